#pragma once

// The shutdown state of an asynchronous media object: one word that every public method checks
// before it touches the object. The word is guarded by the owner's data lock; callers hold it
// (shared to check, exclusive to shut down).

#include "Common/Error.h"

#include <mferror.h>

#include <string>

namespace MF
{
    class ShutdownAware
    {
    public:
        // Throws the stored failure, with its trace line, once the object has been shut down.
        void ThrowIfShutdown() const
        {
            const TraceSite Site { __FILE__, __LINE__, m_CheckTag.c_str() };
            if(FAILED(m_ShutdownState))
                FailTraced(Site, m_ShutdownState, "m_ShutdownState");
        }

        // The one transition, usable to shut down; a second call throws the stored failure.
        void Shutdown()
        {
            const TraceSite Site { __FILE__, __LINE__, m_ShutdownTag.c_str() };
            if(FAILED(m_ShutdownState))
                FailTraced(Site, m_ShutdownState, "m_ShutdownState");
            m_ShutdownState = MF_E_SHUTDOWN;
        }

        bool IsShutdown() const noexcept { return FAILED(m_ShutdownState); }

        // The word itself, for objects that share it (a stream reports its source's).
        HRESULT ShutdownState() const noexcept { return m_ShutdownState; }

    protected:
        // OwnerTypeName names the owner in the trace tags ("class VideoMediaSource"); the tags
        // keep the form that trace readers know ("MF::ShutdownAwareT<class VideoMediaSource>::
        // NotShutdownNeeded" for the check).
        explicit ShutdownAware(const char* OwnerTypeName) :
            m_CheckTag(std::string("MF::ShutdownAwareT<") + OwnerTypeName + ">::NotShutdownNeeded"),
            m_ShutdownTag(std::string("MF::ShutdownAwareT<") + OwnerTypeName + ">::Shutdown")
        {
        }
        ~ShutdownAware() = default;

        HRESULT m_ShutdownState = S_OK;

    private:
        const std::string m_CheckTag;
        const std::string m_ShutdownTag;
    };
}
