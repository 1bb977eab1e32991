#pragma once

// Habits of the platform that tests adjust their checks to, measured at run time: a work item
// state whose last release is seen, a callback that only counts its runs, and the probe of
// whether serial work queues keep the items that ran on them.

#include <windows.h>

#include <mfapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace PlatformProbes
{
    // An object whose last release sets Released. The flag is shared with the caller, so a
    // platform that lets the object go late never writes into a gone frame.
    class ReleaseProbe final : public IUnknown
    {
    public:
        explicit ReleaseProbe(std::shared_ptr<std::atomic<bool>> Released) : m_Released(std::move(Released)) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Count; }
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        std::atomic<ULONG> m_Count { 1 };
        const std::shared_ptr<std::atomic<bool>> m_Released;
    };

    // A callback of static lifetime that does nothing but count its runs; its reference count
    // is not kept, so a platform that holds it for good costs nothing.
    class NoCallback final : public IMFAsyncCallback
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
        {
            ++Ran;
            return S_OK;
        }

        std::atomic<uint32_t> Ran { 0 };
    };

    // Whether the platform keeps the state of a work item that ran on a serial work queue
    // (Wine 8 does), measured on every call by posting one item. RunTimeout is how long to wait
    // first for the item to have run (zero: not at all); its release is then awaited for half a
    // second. A kept probe stays allocated: that is the platform's cost, not a leak of the test.
    bool PlatformKeepsSerialItems(std::chrono::milliseconds RunTimeout = std::chrono::milliseconds(0));

    // Whether Media Foundation is started in this process: a work queue can be allocated only
    // then (measured under Wine; after a shutdown the answer can stay yes while the platform's
    // pending items keep it alive).
    bool MediaFoundationStarted();
}
