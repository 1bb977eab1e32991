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
//         ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(DecrementReference()); }
//
//         // Optional steps; declared in the element class they hide the empty defaults.
//         void ResetElement() noexcept;     // when the element becomes free
//         void TeardownElement() noexcept;  // on each element when the pool is cleared
//     };
//
// The COM base may also be an intermediate class that is itself a ComObjectT (an operation
// base): the element class overrides Release the same way, DecrementReference being protected.
// If the steps are private, befriend Pool::ElementT<Record> and the pool:
// `template <typename, typename, typename> friend class Pool::BasePoolT;`.
//
// Pools are created with MakeComObject, then Initialize; elements hold a reference to their pool
// until Clear, so a pool must be cleared before its last reference is dropped.
//
// Lock order: pool lock, then element lock. An element's release holds no lock of its own while
// it calls into the pool.

#include "ComObject.h"
#include "Handles.h"

#include <atomic>
#include <cstddef>
#include <type_traits>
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
            auto Guard = m_Lock.lock_shared();
            return m_InUse != 0;
        }

        // The default steps do nothing.
        void ResetElement() noexcept {}
        void TeardownElement() noexcept {}

    protected:
        ElementT() noexcept = default;
        ~ElementT() = default;

        // The pool-aware release: Count is the reference count just lowered by the element's
        // COM base. At 0 the element is destroyed; at 1 only the pool's reference is left and
        // the element goes back to its pool. Returns Count.
        ULONG ReleaseToPool(ULONG Count) noexcept
        {
            Element* Self = static_cast<Element*>(this);
            if(Count == 0)
            {
                delete Self;
                return 0;
            }
            if(Count != 1)
                return Count;
            ComPtr<IPool> Owner;
            {
                auto Guard = m_Lock.lock_shared();
                // A reference that was not handed out by the pool (GetElements) going away
                // frees nothing: the element is already free.
                if(!m_InUse)
                    return Count;
                Owner = m_Pool;
            }
            if(!Owner)
                return Count;
            // Taken before the element is free: once it is, the pool's Clear may destroy it.
            IUnknown* Unknown = Self->PrimaryUnknown();
            try
            {
                Self->ResetElement();
            }
            catch(...)
            {
                LogCaught(__FILE__, __LINE__);
            }
            {
                auto Guard = m_Lock.lock_exclusive();
                m_InUse = 0;
            }
            Owner->OnElementReleased(Unknown);
            return Count;
        }

    private:
        template <typename, typename, typename>
        friend class BasePoolT;

        void Attach(IPool* Owner, bool InUse) noexcept
        {
            auto Guard = m_Lock.lock_exclusive();
            m_Pool = Owner;
            m_InUse = InUse ? 1 : 0;
        }
        // The test-and-set of a scan.
        bool TryTake() noexcept
        {
            auto Guard = m_Lock.lock_exclusive();
            if(m_InUse)
                return false;
            m_InUse = 1;
            return true;
        }
        void Detach() noexcept
        {
            ComPtr<IPool> Owner;
            auto Guard = m_Lock.lock_exclusive();
            Owner = std::move(m_Pool);
            m_Pool = nullptr;
        }

        SrwLock m_Lock;
        ComPtr<IPool> m_Pool;  // guarded by m_Lock; null once the pool has been cleared
        ULONG m_InUse = 0;     // guarded by m_Lock
    };

    template <typename Derived, typename Element, typename Strategy>
    class BasePoolT
    {
        static constexpr bool IsStatic = std::is_same_v<Strategy, ::Pool::Strategy::StaticStrategy>;
        static constexpr bool IsDynamic = std::is_same_v<Strategy, ::Pool::Strategy::DynamicStrategy>;
        static_assert(IsStatic || IsDynamic, "Strategy is StaticStrategy or DynamicStrategy");
        static_assert(std::is_base_of_v<ElementT<Element>, Element>, "elements derive from Pool::ElementT");

    public:
        BasePoolT(const BasePoolT&) = delete;
        BasePoolT& operator=(const BasePoolT&) = delete;

        // Creates the event and Count free elements. Memory exhaustion is thrown; the elements
        // made so far stay in the pool.
        void Initialize(size_t Count)
        {
            auto Guard = m_Lock.lock_exclusive();
            {
                UniqueEvent Event = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
                auto EventGuard = m_EventLock.lock_exclusive();
                m_Event = std::move(Event);
            }
            m_Elements.reserve(m_Elements.size() + Count);
            for(size_t Index = 0; Index < Count; ++Index)
                AppendElement(false);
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
            auto Guard = m_Lock.lock_exclusive();
            return AppendElement(true);
        }

        // A reference on every element, in creation order.
        std::vector<ComPtr<Element>> GetElements()
        {
            auto Guard = m_Lock.lock_shared();
            return m_Elements;
        }

        size_t GetCount() noexcept
        {
            auto Guard = m_Lock.lock_shared();
            return m_Elements.size();
        }

        // The auto-reset event set whenever an element becomes free; null before Initialize and
        // after Clear. The pool keeps ownership.
        HANDLE Event() noexcept
        {
            auto Guard = m_EventLock.lock_shared();
            return m_Event.get();
        }

        // Detaches and releases every element and closes the event. An element still held
        // outside survives and is destroyed when its holder releases it.
        void Clear()
        {
            ComPtr<Derived> Self(static_cast<Derived*>(this));
            auto Guard = m_Lock.lock_exclusive();
            for(auto& Item : m_Elements)
            {
                ElementT<Element>& Base = *Item.get();
                Base.Detach();
                try
                {
                    Item->TeardownElement();
                }
                catch(...)
                {
                    LogCaught(__FILE__, __LINE__);
                }
            }
            std::vector<ComPtr<Element>> Elements = std::move(m_Elements);
            m_Elements.clear();
            Elements.clear();
            auto EventGuard = m_EventLock.lock_exclusive();
            m_Event.reset();
        }

    protected:
        BasePoolT() noexcept = default;
        ~BasePoolT() = default;

        // OnElementReleased: takes only the event's own lock, so that a release racing with
        // Clear never sets a closed handle.
        void SignalElementReleased() noexcept
        {
            auto Guard = m_EventLock.lock_shared();
            if(m_Event)
                m_Event.SetEvent();
        }

    private:
        // With m_Lock held shared: the first free element, taken for the caller.
        ComPtr<Element> Scan() noexcept
        {
            auto Guard = m_Lock.lock_shared();
            for(const auto& Item : m_Elements)
            {
                ElementT<Element>& Base = *Item.get();
                if(Base.TryTake())
                    return Item;
            }
            return nullptr;
        }

        // With m_Lock held exclusively.
        ComPtr<Element> AppendElement(bool InUse)
        {
            ComPtr<Element> Item = MakeComObject<Element>();
            ElementT<Element>& Base = *Item.get();
            Base.Attach(static_cast<IPool*>(static_cast<Derived*>(this)), InUse);
            m_Elements.push_back(Item);
            return Item;
        }

        SrwLock m_Lock;
        std::vector<ComPtr<Element>> m_Elements;  // guarded by m_Lock; the pool's references
        SrwLock m_EventLock;
        UniqueEvent m_Event;  // guarded by m_EventLock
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
