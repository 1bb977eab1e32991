/*
 * Looks one function up in mfplat.dll once per process and calls it through an atomic pointer, so
 * Now takes no lock and never starts the loading itself.
 */
#include "SystemClock.h"

#include "Common/Error.h"

#include <atomic>

namespace
{
    using SystemTimeFunction = LONGLONG(WINAPI*)();

    INIT_ONCE Once = INIT_ONCE_STATIC_INIT;
    HRESULT Resolved = E_UNEXPECTED;  // written inside the one-time initialisation only
    std::atomic<SystemTimeFunction> Function { nullptr };

    BOOL CALLBACK ResolveOnce(PINIT_ONCE, PVOID, PVOID*) noexcept
    {
        const HMODULE Library = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if(!Library)
        {
            // The callback returns TRUE on failure too: FALSE would leave the initialisation
            // undone, and the next Resolve would run it again.
            Resolved = HresultFromLastError();
            return TRUE;
        }
        const auto Found = reinterpret_cast<SystemTimeFunction>(reinterpret_cast<void*>(GetProcAddress(Library, "MFGetSystemTime")));
        if(!Found)
        {
            // Taken before FreeLibrary, which may overwrite the last error.
            Resolved = HresultFromLastError();
            FreeLibrary(Library);
            return TRUE;
        }
        // Pairs with the acquire load in Now.
        Function.store(Found, std::memory_order_release);
        Resolved = S_OK;
        return TRUE;
    }
}

HRESULT SystemClock::Resolve() noexcept
{
    if(!InitOnceExecuteOnce(&Once, ResolveOnce, nullptr, nullptr))
        return HresultFromLastError();
    return Resolved;
}

int64_t SystemClock::Now() noexcept
{
    const SystemTimeFunction Found = Function.load(std::memory_order_acquire);
    return Found ? static_cast<int64_t>(Found()) : 0;
}
