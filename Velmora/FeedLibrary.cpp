/*
 * Finds the feed library beside the running program, loads it and fills the function pointers the
 * host calls through. The constructor either resolves all five functions or throws, so a finished
 * object has no null pointer among them.
 */
#include "FeedLibrary.h"

#include "Common/Error.h"
#include "FeedError.h"

#include <vector>

namespace
{
    template <typename Function>
    void Resolve(HMODULE Module, const char* Name, Function& Target, const std::wstring& Path)
    {
        TRACE_SITE("FeedLibrary::FeedLibrary");
        // Function is deduced from the member passed in, so the pointer gets the type declared for
        // it in the header. The step through void* avoids compiler warnings about casts between
        // unrelated function types.
        Target = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(Module, Name)));
        if(!Target)
            FailFeed(Site, HresultFromLastError(), "GetProcAddress", L"the feed library %ls has no %hs", Path.c_str(), Name);
    }
}

std::wstring FeedLibrary::LibraryPath()
{
    TRACE_SITE("FeedLibrary::LibraryPath");
    std::vector<wchar_t> Buffer(MAX_PATH);
    for(;;)
    {
        const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if(Length == 0)
            FailTraced(Site, HresultFromLastError(), "GetModuleFileNameW");
        // A result equal to the buffer size means the path was cut short, so only a smaller one is
        // accepted. Otherwise the buffer doubles from 260 up to 33,280 characters before the loop
        // gives up.
        if(Length < Buffer.size())
        {
            std::wstring Path(Buffer.data(), Length);
            const size_t Slash = Path.find_last_of(L"\\/");
            // Keeps the separator: "C:\Tools\Velmora.exe" becomes "C:\Tools\" before the library
            // name is added.
            Path.resize(Slash == std::wstring::npos ? 0 : Slash + 1);
            return Path + L"VelmoraFeed.dll";
        }
        if(Buffer.size() >= 32768)
            FailTraced(Site, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), "GetModuleFileNameW");
        Buffer.resize(Buffer.size() * 2);
    }
}

FeedLibrary::FeedLibrary()
{
    TRACE_SITE("FeedLibrary::FeedLibrary");
    const std::wstring Path = LibraryPath();
    // The full path loads that file; what it imports comes from the system folder only.
    m_Module.reset(LoadLibraryExW(Path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if(!m_Module)
        FailFeed(Site, HresultFromLastError(), "LoadLibraryExW(Path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)",
                 L"the feed library %ls cannot be loaded (it comes with Velmora.exe)", Path.c_str());
    // If a lookup throws, the constructor is left early and m_Module, already built, is destroyed
    // with its handle.
    Resolve(m_Module.get(), "VelmoraFeedOpen", Open, Path);
    Resolve(m_Module.get(), "VelmoraFeedGetCameraFormat", GetCameraFormat, Path);
    Resolve(m_Module.get(), "VelmoraFeedWriteFrame", WriteFrame, Path);
    Resolve(m_Module.get(), "VelmoraFeedGetStatus", GetStatus, Path);
    Resolve(m_Module.get(), "VelmoraFeedClose", Close, Path);
    Trace(Site, L"%ls loaded\n", Path.c_str());
}
