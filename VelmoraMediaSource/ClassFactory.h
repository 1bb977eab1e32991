#pragma once

// The generic class factory: one instance creator, counted in the module object count while it
// lives, and LockServer over the same count.

#include "ComObject.h"
#include "Error.h"

template <typename T>
struct ClassFactoryTraits;

template <typename T>
class ClassFactory final : public ComObjectT<ClassFactory<T>, IClassFactory>
{
public:
    using InstanceCreator = HRESULT (*)(REFIID InterfaceIdentifier, void** Object) noexcept;

    explicit ClassFactory(InstanceCreator Creator) noexcept : m_Creator(Creator) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID InterfaceIdentifier, void** Object) override
    {
        try
        {
            if(Outer)
                FAIL_HR(CLASS_E_NOAGGREGATION);
            if(!Object)
                FAIL_HR(E_POINTER);
            *Object = nullptr;
            CHECK_HR(m_Creator(InterfaceIdentifier, Object));
            return S_OK;
        }
        COM_CATCH_RETURN()
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL Lock) override
    {
        static constexpr TraceSite Site { __FILE__, __LINE__, ClassFactoryTraits<T>::LockServerTag };
        Trace(Site, L"this 0x%p, Lock %d\n", this->TraceAddress(), Lock);
        if(Lock)
            Module::AddObject();
        else
            Module::RemoveObject();
        return S_OK;
    }

private:
    const InstanceCreator m_Creator;
};
