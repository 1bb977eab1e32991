#pragma once

// The shared base of every COM object of the project: atomic reference count, QueryInterface
// over an interface list, agility (IAgileObject and a free-threaded IMarshal) and the module
// object count.

#include "Common/ComPtr.h"
#include "Common/Compat.h"

#include <objidl.h>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace Module
{
    // Objects of this module that are alive, plus LockServer locks.
    std::atomic<long>& ObjectCount() noexcept;
    inline void AddObject() noexcept { ObjectCount().fetch_add(1, std::memory_order_relaxed); }
    inline void RemoveObject() noexcept { ObjectCount().fetch_sub(1, std::memory_order_release); }
}

// An interface list entry that answers Interface through the base Via, which derives from it
// (IMFMediaSource through IMFMediaSourceEx), without deriving from Interface a second time.
template <typename Interface, typename Via>
struct QiAlias
{
};

// An interface list entry for Interface, derived from through Implementation, a mix-in that
// implements some of its methods (MF::AttributeStoreForwarderT).
template <typename Interface, typename Implementation>
struct QiImplemented
{
};

namespace Details
{
    // Type: what the object derives from for Entry; Interface: what Entry answers.
    template <typename Entry>
    struct EntryBase
    {
        using Type = Entry;
        using Interface = Entry;
    };
    template <typename Interface, typename Via>
    struct EntryBase<QiAlias<Interface, Via>>
    {
        struct Type
        {
        };
    };
    template <typename EntryInterface, typename Implementation>
    struct EntryBase<QiImplemented<EntryInterface, Implementation>>
    {
        static_assert(std::is_base_of_v<EntryInterface, Implementation>);
        using Type = Implementation;
        using Interface = EntryInterface;
    };

    template <typename Entry>
    struct First;
    template <typename Entry, typename... Rest>
    struct First<void(Entry, Rest...)>
    {
        using Type = Entry;
    };
}

template <typename Derived, typename... Entries>
class ComObjectT : public Details::EntryBase<Entries>::Type...
{
    using Primary = typename Details::First<void(Entries...)>::Type;
    static_assert(!std::is_empty_v<typename Details::EntryBase<Primary>::Type>, "the first entry must be an interface");
    using PrimaryBase = typename Details::EntryBase<Primary>::Type;
    using PrimaryInterface = typename Details::EntryBase<Primary>::Interface;

public:
    ComObjectT(const ComObjectT&) = delete;
    ComObjectT& operator=(const ComObjectT&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID InterfaceIdentifier, void** Object) override
    {
        if(!Object)
            return E_POINTER;
        *Object = nullptr;
        if(InterfaceIdentifier == __uuidof(IUnknown) || InterfaceIdentifier == __uuidof(IAgileObject))
            *Object = PrimaryUnknown();
        else if(InterfaceIdentifier == __uuidof(IMarshal))
            return QueryMarshaler(Object);
        else
            (FindEntry<Entries>(InterfaceIdentifier, Object) || ...);
        if(!*Object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return static_cast<ULONG>(m_ReferenceCount.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG Count = DecrementReference();
        if(Count == 0)
            delete static_cast<Derived*>(this);
        return Count;
    }

    // A new reference unless the count has already reached 0 (the object is being destroyed):
    // for a child that reaches its owner through a plain back pointer.
    bool TryAddRef() noexcept
    {
        long Count = m_ReferenceCount.load(std::memory_order_relaxed);
        while(Count > 0)
            if(m_ReferenceCount.compare_exchange_weak(Count, Count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        return false;
    }

    // For classes that replace Release (pool elements): lowers the count unless this is the
    // last reference, and returns whether it did (the new count in Count). The last release is
    // then the caller's, made under a lock of its own.
    bool DecrementUnlessLast(ULONG& Count) noexcept
    {
        long Current = m_ReferenceCount.load(std::memory_order_relaxed);
        while(Current > 1)
            if(m_ReferenceCount.compare_exchange_weak(Current, Current - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            {
                Count = static_cast<ULONG>(Current - 1);
                return true;
            }
        return false;
    }
    // The count as it is now (pool elements, under their pool's lock).
    long ReferenceCountNow() const noexcept { return m_ReferenceCount.load(std::memory_order_acquire); }
    // For classes that replace Release (pool elements): lowers the count and returns it.
    ULONG DecrementReference() noexcept
    {
        return static_cast<ULONG>(m_ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1);
    }

    // The address that traces show for the object: its primary interface pointer.
    void* TraceAddress() noexcept { return PrimaryUnknown(); }
    IUnknown* PrimaryUnknown() noexcept { return static_cast<PrimaryInterface*>(static_cast<PrimaryBase*>(static_cast<Derived*>(this))); }

protected:
    ComObjectT() noexcept { Module::AddObject(); }
    virtual ~ComObjectT()
    {
        if(IUnknown* Marshaler = m_Marshaler.load(std::memory_order_acquire))
            Marshaler->Release();
        Module::RemoveObject();
    }

private:
    template <typename Entry>
    bool FindEntry(REFIID InterfaceIdentifier, void** Object) noexcept
    {
        if constexpr(std::is_empty_v<typename Details::EntryBase<Entry>::Type>)
            return MatchAlias(static_cast<Entry*>(nullptr), InterfaceIdentifier, Object);
        else
        {
            using Base = typename Details::EntryBase<Entry>::Type;
            using Interface = typename Details::EntryBase<Entry>::Interface;
            if(InterfaceIdentifier != __uuidof(Interface))
                return false;
            *Object = static_cast<Interface*>(static_cast<Base*>(static_cast<Derived*>(this)));
            return true;
        }
    }
    template <typename Interface, typename Via>
    bool MatchAlias(QiAlias<Interface, Via>*, REFIID InterfaceIdentifier, void** Object) noexcept
    {
        if(InterfaceIdentifier != __uuidof(Interface))
            return false;
        *Object = static_cast<Interface*>(static_cast<Via*>(static_cast<Derived*>(this)));
        return true;
    }

    // The free-threaded marshaler, aggregated on first request.
    HRESULT QueryMarshaler(void** Object) noexcept
    {
        IUnknown* Marshaler = m_Marshaler.load(std::memory_order_acquire);
        if(!Marshaler)
        {
            IUnknown* Created = nullptr;
            const HRESULT Result = CoCreateFreeThreadedMarshaler(PrimaryUnknown(), &Created);
            if(FAILED(Result))
                return Result;
            if(m_Marshaler.compare_exchange_strong(Marshaler, Created, std::memory_order_acq_rel))
                Marshaler = Created;
            else
                Created->Release();
        }
        return Marshaler->QueryInterface(__uuidof(IMarshal), Object);
    }

    std::atomic<long> m_ReferenceCount { 1 };
    std::atomic<IUnknown*> m_Marshaler { nullptr };
};

// Creates a COM object with its first reference owned by the result.
template <typename T, typename... Arguments>
ComPtr<T> MakeComObject(Arguments&&... Values)
{
    return AttachComPtr(new T(std::forward<Arguments>(Values)...));
}
