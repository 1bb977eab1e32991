// A DLL planted beside a copy of Velmora.exe under the names of system libraries. Loaded, it
// leaves a file "<its path>.loaded" behind; it exports nothing the program could use.

#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID)
{
    if(Reason == DLL_PROCESS_ATTACH)
    {
        wchar_t Path[MAX_PATH] {};
        if(GetModuleFileNameW(Instance, Path, MAX_PATH))
        {
            const std::wstring Marker = std::wstring(Path) + L".loaded";
            const HANDLE File = CreateFileW(Marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if(File != INVALID_HANDLE_VALUE)
                CloseHandle(File);
        }
    }
    return TRUE;
}
