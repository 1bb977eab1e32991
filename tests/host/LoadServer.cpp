// Loads a media source DLL as COM loads an in-process server (LoadLibraryExW with the altered
// search path, so its own folder is searched for what it imports), asks it for the media
// source's class object and a source, and prints one line per platform library the DLL may load
// late: "<name>: <path it was loaded from>" ("<name>: not loaded"), then "ClassObject=0x%08X"
// and "Instance=0x%08X". This program itself imports none of those libraries. With "hold" it
// then keeps the DLL loaded until its standard input ends, as the frame server holds it while
// an application uses the camera.
// Usage: LoadServer.exe <path of the DLL> [hold]

#include "VideoMediaSource/MediaSourceIdentity.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <unknwn.h>

#include <cstdio>
#include <cwchar>
#include <initializer_list>

int wmain()
{
    int Count = 0;
    wchar_t** Arguments = CommandLineToArgvW(GetCommandLineW(), &Count);
    const bool Hold = Count == 3 && wcscmp(Arguments[2], L"hold") == 0;
    if(!Arguments || (Count != 2 && !Hold))
    {
        fputs("usage: LoadServer <dll> [hold]\n", stderr);
        return 2;
    }
    if(FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 3;
    const HMODULE Server = LoadLibraryExW(Arguments[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if(!Server)
    {
        printf("LoadLibraryExW failed: %lu\n", GetLastError());
        return 4;
    }
    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto GetClassObject = reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(GetProcAddress(Server, "DllGetClassObject")));
    if(!GetClassObject)
        return 5;
    IClassFactory* Factory = nullptr;
    const HRESULT ClassObject = GetClassObject(MediaSourceIdentity::ClassIdentifier, IID_IClassFactory, reinterpret_cast<void**>(&Factory));
    HRESULT Instance = E_NOINTERFACE;
    IUnknown* Source = nullptr;
    if(SUCCEEDED(ClassObject))
        Instance = Factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&Source));
    for(const wchar_t* Name : { L"mfplat.dll", L"mfsensorgroup.dll", L"d2d1.dll", L"dwrite.dll" })
    {
        wchar_t Path[MAX_PATH] {};
        const HMODULE Module = GetModuleHandleW(Name);
        if(Module && GetModuleFileNameW(Module, Path, MAX_PATH))
            printf("%ls: %ls\n", Name, Path);
        else
            printf("%ls: not loaded\n", Name);
    }
    printf("ClassObject=0x%08X\nInstance=0x%08X\n", static_cast<unsigned>(ClassObject), static_cast<unsigned>(Instance));
    fflush(stdout);
    if(Hold)
    {
        char Buffer[64];
        DWORD Read = 0;
        while(ReadFile(GetStdHandle(STD_INPUT_HANDLE), Buffer, sizeof(Buffer), &Read, nullptr) && Read > 0)
        {
        }
    }
    // The process ends without unloading anything: the source's platform threads may still run.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
