#include "ReliabilityFixture.h"

namespace
{
    using PlainFunction = HRESULT(STDAPICALLTYPE*)();

    // A work item state that tells when the platform lets it go.
    class ReleaseProbe final : public IUnknown
    {
    public:
        explicit ReleaseProbe(std::atomic<bool>& Released) : m_Released(Released) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override
        {
            if(Interface != __uuidof(IUnknown))
                return *Object = nullptr, E_NOINTERFACE;
            *Object = this;
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Count; }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const ULONG Count = --m_Count;
            if(Count == 0)
            {
                m_Released = true;
                delete this;
            }
            return Count;
        }

    private:
        std::atomic<ULONG> m_Count { 1 };
        std::atomic<bool>& m_Released;
    };

    class NoCallback final : public IMFAsyncCallback
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override
        {
            if(Interface != __uuidof(IUnknown) && Interface != __uuidof(IMFAsyncCallback))
                return *Object = nullptr, E_NOINTERFACE;
            *Object = this;
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override { return S_OK; }
    };
}

HRESULT ReliabilityFixture::CanUnloadNow()
{
    HMODULE Module = GetModuleHandleW(L"VelmoraMediaSource.dll");
    if(!Module)
        return E_FAIL;
    auto Function = reinterpret_cast<PlainFunction>(GetProcAddress(Module, "DllCanUnloadNow"));
    return Function ? Function() : E_FAIL;
}

HRESULT ReliabilityFixture::CanUnloadSoon()
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    HRESULT Result = CanUnloadNow();
    while(Result == S_FALSE && std::chrono::steady_clock::now() < Deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Result = CanUnloadNow();
    }
    return Result;
}

bool ReliabilityFixture::PlatformKeepsSerialItems()
{
    static const bool Keeps = [] {
        DWORD Queue = 0;
        if(FAILED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &Queue)))
            return false;
        static NoCallback Callback;
        // Static: a platform that lets the probe go late must not write into a gone frame.
        static std::atomic<bool> Released { false };
        auto* State = new ReleaseProbe(Released);
        MFPutWorkItem2(Queue, 0, &Callback, State);
        State->Release();
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while(!Released && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MFUnlockWorkQueue(Queue);
        // A kept probe stays allocated: that is the platform's cost, not a leak of the test.
        return !Released.load();
    }();
    return Keeps;
}

bool ReliabilityFixture::WaitForLines(const DebugOutputCapture& Capture, const std::wstring& Fragment, size_t Count,
                                      std::chrono::milliseconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while(Capture.LinesContaining(Fragment).size() < Count)
    {
        if(std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
