#pragma once

// The shutdown state of an asynchronous media object: one word that every public method checks
// before it touches the object. The word is guarded by the owner's data lock; callers hold it
// (shared to check, exclusive to shut down).
//
// Requirements on T: a static constexpr char array TraceTypeName naming T in trace tags.

#include "Error.h"
#include "TraceTag.h"

#include <mferror.h>

namespace MF
{
    template <typename T>
    class ShutdownAwareT
    {
    public:
        // Throws the stored failure, with its trace line, once the object has been shut down.
        // Its trace line keeps the check's established tag, which trace readers search for.
        void ThrowIfShutdown() const
        {
            TEMPLATE_TRACE_SITE("MF::ShutdownAwareT<", T::TraceTypeName, ">::NotShutdownNeeded");
            if(FAILED(m_ShutdownState))
                FailTraced(Site, m_ShutdownState, "m_ShutdownState");
        }

        // The one transition, usable to shut down; a second call throws the stored failure.
        void Shutdown()
        {
            TEMPLATE_TRACE_SITE("MF::ShutdownAwareT<", T::TraceTypeName, ">::Shutdown");
            if(FAILED(m_ShutdownState))
                FailTraced(Site, m_ShutdownState, "m_ShutdownState");
            m_ShutdownState = MF_E_SHUTDOWN;
        }

        bool IsShutdown() const noexcept { return FAILED(m_ShutdownState); }

        // The word itself, for objects that share it (a stream reports its source's).
        HRESULT ShutdownState() const noexcept { return m_ShutdownState; }

    protected:
        ShutdownAwareT() noexcept = default;
        ~ShutdownAwareT() = default;

        HRESULT m_ShutdownState = S_OK;
    };
}
