#pragma once

// Pools of reference-counted COM elements. An element is never handed back explicitly: when the
// last reference held outside the pool goes, the element marks itself free and tells its pool.
//
// A static pool (TryGet) has a fixed number of elements; a consumer that finds none free waits on
// the pool's event. A dynamic pool (Get) makes a new element whenever none is free and never
// shrinks.
//
// Writing an element class:
//
//     class Record : public ComObjectT<Record, IUnknown>, public Pool::ElementT<Record>
//     {
//     public:
//         // The pool-aware release replaces the ordinary one.
//         ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(); }
//
//         // Optional steps; declared in the element class they hide the empty defaults.
//         void ResetElement() noexcept;     // when the element becomes free
//         void TeardownElement() noexcept;  // before the element is destroyed with its pool
//     };
//
// The COM base may also be an intermediate class that is itself a ComObjectT (an operation
// base): the element class overrides Release the same way.
// If the steps or the destructor are private, befriend Pool::ElementT<Record>.
//
// Pools are created with MakeComObject, then Initialize; every element holds a reference to its
// pool, so a pool must be cleared before its last reference is dropped.
//
// Ownership: the pool keeps its elements by plain pointer and counts no reference on them; an
// element's reference count is the number of its holders outside the pool (hand-outs and
// GetElements). The last of those releases, the pool's scans and Clear all decide under the
// pool's lock, so exactly one of them returns or destroys an element, and never one that is
// still held or still being reset. The reset step runs outside the lock, with the element marked
// as resetting: a scan does not hand it out and Clear leaves it to the thread that resets it.
//
// Lock order: the pool's lock is the innermost lock of a release; reset steps and teardown steps
// run outside it, so they may release elements of other pools.
//
// Cost: taking and returning an element are constant time (free elements are kept on a list of
// their own); only Clear and GetElements visit every element.

#include "Common/ComObject.h"
#include "Common/Handles.h"

#include <mferror.h>

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pool
{
    struct IPool : public IUnknown
    {
        // An element of this pool has just become free.
        virtual HRESULT STDMETHODCALLTYPE OnElementReleased(IUnknown* Element) = 0;
    };

    namespace Strategy
    {
        // Fixed size; TryGet may find nothing.
        struct StaticStrategy
        {
        };
        // Grows on demand; Get always gives an element.
        struct DynamicStrategy
        {
        };
    }

    template <typename Derived, typename Element, typename Strategy>
    class BasePoolT;
}

DECLARE_INTERFACE_UUID(Pool::IPool, "e406fd69-0291-433c-9272-d4f8204b999d")

namespace Pool
{
    template <typename Element>
    class ElementT
    {
    public:
        ElementT(const ElementT&) = delete;
        ElementT& operator=(const ElementT&) = delete;

        // Whether the element is handed out (for diagnostics and tests; it may change at once).
        bool IsInUse() noexcept
        {
            if(!m_PoolLock)
                return false;
            SharedLockGuard Guard(*m_PoolLock);
            return m_State != State::Free;
        }

        // The default steps do nothing.
        void ResetElement() noexcept {}
        void TeardownElement() noexcept {}

    protected:
        ElementT() noexcept = default;
        ~ElementT() = default;

        // The pool-aware release, in place of the COM base's. Returns the new count.
        ULONG ReleaseToPool() noexcept
        {
            Element* Self = static_cast<Element*>(this);
            ULONG Count = 0;
            if(Self->DecrementUnlessLast(Count))
                return Count;
            if(!m_PoolLock)
            {
                // Never attached to a pool: an ordinary object.
                Count = Self->DecrementReference();
                if(Count == 0)
                    delete Self;
                return Count;
            }
            // Possibly the last reference: decided where the pool hands out references.
            const ComPtr<IPool> Owner = m_Pool;
            IUnknown* const Unknown = Self->PrimaryUnknown();
            bool Destroy = false;
            {
                ExclusiveLockGuard Guard(*m_PoolLock);
                Count = Self->DecrementReference();
                if(Count != 0 || m_State == State::Resetting)
                    return Count;  // handed out again meanwhile, or its return runs elsewhere
                if(m_Detached)
                    Destroy = true;
                else if(m_State == State::Free)
                    return 0;  // a GetElements reference on a free element
                else
                    m_State = State::Resetting;
            }
            if(Destroy)
            {
                DestroyDetached(Self);
                return 0;
            }
            try
            {
                Self->ResetElement();
            }
            catch(...)
            {
                LogCaught(__FILE__, __LINE__);
            }
            bool Detached = false;
            {
                ExclusiveLockGuard Guard(*m_PoolLock);
                m_State = State::Free;
                Detached = m_Detached;
                Destroy = Detached && Self->ReferenceCountNow() == 0;
                if(!Detached)
                {
                    m_NextFree = *m_FreeHead;
                    *m_FreeHead = Self;
                }
            }
            if(Destroy)
                DestroyDetached(Self);
            else if(!Detached)
                Owner->OnElementReleased(Unknown);
            return 0;
        }

    private:
        template <typename, typename, typename>
        friend class BasePoolT;

        enum class State : uint8_t
        {
            Free,
            InUse,
            Resetting,  // its last holder's release runs the reset step
        };

        static void DestroyDetached(Element* Self) noexcept
        {
            try
            {
                Self->TeardownElement();
            }
            catch(...)
            {
                LogCaught(__FILE__, __LINE__);
            }
            delete Self;
        }

        // The pool holds its own lock, which is this one under another name: it states so before
        // it reads or writes the fields below. No check.
        void PoolHoldsLock() const noexcept ASSERT_CAPABILITY(m_PoolLock) {}

        // Set once, before the element is published to any other thread.
        ComPtr<IPool> m_Pool;
        SrwLock* m_PoolLock = nullptr;  // the pool's lock; alive while m_Pool is held
        Element** m_FreeHead = nullptr;  // the pool's list of free elements, guarded by its lock
        State m_State GUARDED_BY(m_PoolLock) = State::Free;
        Element* m_NextFree GUARDED_BY(m_PoolLock) = nullptr;  // the next free element while this one is free
        bool m_Detached GUARDED_BY(m_PoolLock) = false;  // the pool was cleared: the element goes with its last holder
    };

    template <typename Derived, typename Element, typename Strategy>
    class BasePoolT
    {
        static constexpr bool IsStatic = std::is_same_v<Strategy, ::Pool::Strategy::StaticStrategy>;
        static constexpr bool IsDynamic = std::is_same_v<Strategy, ::Pool::Strategy::DynamicStrategy>;
        static_assert(IsStatic || IsDynamic, "Strategy is StaticStrategy or DynamicStrategy");
        static_assert(std::is_base_of_v<ElementT<Element>, Element>, "elements derive from Pool::ElementT");
        using Base = ElementT<Element>;
        using State = typename Base::State;

    public:
        BasePoolT(const BasePoolT&) = delete;
        BasePoolT& operator=(const BasePoolT&) = delete;

        // Creates the event and Count free elements. Memory exhaustion is thrown; the elements
        // made so far stay in the pool.
        void Initialize(size_t Count)
        {
            {
                UniqueEvent Event = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
                ExclusiveLockGuard EventGuard(m_EventLock);
                m_Event = std::move(Event);
            }
            ExclusiveLockGuard Guard(m_Lock);
            m_Elements.reserve(m_Elements.size() + Count);
            const size_t First = m_Elements.size();
            for(size_t Index = 0; Index < Count; ++Index)
            {
                Element* Item = NewElement(State::Free);
                // The pool counts no reference: a free element has no holder.
                Item->DecrementReference();
            }
            // Onto the free list in creation order: the first made is handed out first.
            for(size_t Index = m_Elements.size(); Index > First; --Index)
            {
                Element* Item = m_Elements[Index - 1];
                Base& Entry = *Item;
                Entry.PoolHoldsLock();
                Entry.m_NextFree = m_FreeHead;
                m_FreeHead = Item;
            }
        }

        // A free element, now in use, with a reference for the caller; null when all are in use.
        ComPtr<Element> TryGet() noexcept
            requires IsStatic
        {
            return Scan();
        }

        // A free or new element, now in use, with a reference for the caller.
        ComPtr<Element> Get()
            requires IsDynamic
        {
            if(auto Found = Scan())
                return Found;
            // The first caller to reach the growing path looks once more, so an element returned
            // meanwhile is used before the pool grows.
            if(m_GrowingCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1)
            {
                if(auto Found = Scan())
                {
                    m_GrowingCount.fetch_sub(1, std::memory_order_acq_rel);
                    return Found;
                }
            }
            m_GrowingCount.fetch_sub(1, std::memory_order_acq_rel);
            ExclusiveLockGuard Guard(m_Lock);
            if(m_Closed)
                throw HresultError(MF_E_SHUTDOWN);
            // Created with the caller's reference.
            return AttachComPtr(NewElement(State::InUse));
        }

        // A reference on every element, in creation order.
        std::vector<ComPtr<Element>> GetElements()
        {
            SharedLockGuard Guard(m_Lock);
            return std::vector<ComPtr<Element>>(m_Elements.begin(), m_Elements.end());
        }

        size_t GetCount() noexcept
        {
            SharedLockGuard Guard(m_Lock);
            return m_Elements.size();
        }

        // The auto-reset event set whenever an element becomes free; null before Initialize and
        // after Clear. The pool keeps ownership.
        HANDLE Event() noexcept
        {
            SharedLockGuard Guard(m_EventLock);
            return m_Event.get();
        }

        // Closes the pool: free elements that nobody holds are torn down and destroyed; every
        // other element is detached and goes with its last holder (after its reset step, if that
        // is running). Then the event is closed; a caller with a wait registered on it signals it
        // first or waits on a handle of its own.
        void Clear()
        {
            ComPtr<Derived> Self(static_cast<Derived*>(this));
            std::vector<Element*> Unheld;
            {
                ExclusiveLockGuard Guard(m_Lock);
                m_Closed = true;
                m_FreeHead = nullptr;
                for(Element* Item : m_Elements)
                {
                    Base& Entry = *Item;
                    Entry.PoolHoldsLock();
                    Entry.m_Detached = true;
                    if(Entry.m_State == State::Free && Item->ReferenceCountNow() == 0)
                        Unheld.push_back(Item);
                }
                m_Elements.clear();
            }
            // Outside the lock: each element releases its reference to this pool as it goes.
            for(Element* Item : Unheld)
                Base::DestroyDetached(Item);
            ExclusiveLockGuard EventGuard(m_EventLock);
            m_Event.reset();
        }

    protected:
        BasePoolT() noexcept = default;
        ~BasePoolT() = default;

        // OnElementReleased: takes only the event's own lock, so that a release racing with
        // Clear never sets a closed handle.
        void SignalElementReleased() noexcept
        {
            SharedLockGuard Guard(m_EventLock);
            if(m_Event)
                m_Event.SetEvent();
        }

    private:
        // A free element, taken for the caller: the head of the free list.
        ComPtr<Element> Scan() noexcept
        {
            ExclusiveLockGuard Guard(m_Lock);
            Element* Item = m_FreeHead;
            if(!Item)
                return nullptr;
            Base& Entry = *Item;
            Entry.PoolHoldsLock();
            m_FreeHead = std::exchange(Entry.m_NextFree, nullptr);
            Entry.m_State = State::InUse;
            return ComPtr<Element>(Item);
        }

        // With m_Lock held exclusively: a new element with its creation reference.
        Element* NewElement(State Initial) REQUIRES(m_Lock)
        {
            // Room first, so that an element once made is never lost to a failed append; the room
            // grows by half at a time, so that growing one by one stays cheap.
            if(m_Elements.size() == m_Elements.capacity())
                m_Elements.reserve(m_Elements.size() + std::max<size_t>(16, m_Elements.size() / 2));
            Element* Item = new Element();
            Base& Entry = *Item;
            Entry.m_Pool = static_cast<IPool*>(static_cast<Derived*>(this));
            Entry.m_PoolLock = &m_Lock;
            Entry.m_FreeHead = &m_FreeHead;
            Entry.PoolHoldsLock();
            Entry.m_State = Initial;
            m_Elements.push_back(Item);
            return Item;
        }

        SrwLock m_Lock;
        std::vector<Element*> m_Elements GUARDED_BY(m_Lock);  // no reference counted
        Element* m_FreeHead GUARDED_BY(m_Lock) = nullptr;     // free elements, most recently freed first
        bool m_Closed GUARDED_BY(m_Lock) = false;
        SrwLock m_EventLock;
        UniqueEvent m_Event GUARDED_BY(m_EventLock);
        std::atomic<long> m_GrowingCount { 0 };
    };

    template <typename Element, typename Strategy>
    class PoolT : public ComObjectT<PoolT<Element, Strategy>, IPool>, public BasePoolT<PoolT<Element, Strategy>, Element, Strategy>
    {
    public:
        PoolT() noexcept = default;

        // The element argument is not otherwise used.
        HRESULT STDMETHODCALLTYPE OnElementReleased(IUnknown* Released) override
        {
            this->SignalElementReleased();
            return S_OK;
        }
    };
}
