#pragma once

// The loaded media source DLL's answer to whether it can unload: what tests check to see that
// nothing of the DLL is left alive.

#include "BoundedWait.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace MediaSourceModule
{
    // DllCanUnloadNow of the loaded media source DLL, E_FAIL when it is not loaded.
    inline HRESULT CanUnloadNow()
    {
        HMODULE Module = GetModuleHandleW(MediaSourceIdentity::ModuleFileName);
        if(!Module)
            return E_FAIL;
        using PlainFunction = HRESULT(STDAPICALLTYPE*)();
        auto Function = reinterpret_cast<PlainFunction>(GetProcAddress(Module, "DllCanUnloadNow"));
        return Function ? Function() : E_FAIL;
    }

    // The platform releases a finished work item (and the operation it holds) shortly after
    // the operation's last event: S_OK once DllCanUnloadNow answers it, waiting at most two
    // seconds.
    inline HRESULT CanUnloadSoon()
    {
        HRESULT Result = CanUnloadNow();
        WaitUntil([&] { return (Result = CanUnloadNow()) != S_FALSE; }, std::chrono::seconds(2));
        return Result;
    }
}
