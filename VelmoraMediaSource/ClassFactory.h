#pragma once

// The generic class factory: one instance creator, counted in the module object count while it
// lives, and LockServer over the same count.

#include "Common/ComObject.h"
#include "Common/Error.h"

class ClassFactory final : public ComObjectT<ClassFactory, IClassFactory>
{
public:
    using InstanceCreator = HRESULT (*)(REFIID InterfaceIdentifier, void** Object) noexcept;

    // LockServerTag: the static tag LockServer traces under, naming the class it creates.
    ClassFactory(InstanceCreator Creator, const char* LockServerTag) noexcept : m_Creator(Creator), m_LockServerTag(LockServerTag) {}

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
        const TraceSite Site { __FILE__, __LINE__, m_LockServerTag };
        Trace(Site, L"this 0x%p, Lock %d\n", this->TraceAddress(), Lock);
        if(Lock)
            Module::AddObject();
        else
            Module::RemoveObject();
        return S_OK;
    }

private:
    const InstanceCreator m_Creator;
    const char* const m_LockServerTag;
};
