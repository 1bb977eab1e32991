// Runs under its own debugging process (with "-Debug"), then works through its arguments after
// "--", one action each, and writes one line per step to standard output.

#include "Common/CommandLine.h"
#include "Common/Error.h"
#include "ParentProcessDebug.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
    // Each character from 0x80 up becomes '?'. The whole line goes out in a single WriteFile with
    // no buffer kept in the process, so lines written before an action that ends the process are
    // not lost.
    void WriteLine(const std::wstring& Text)
    {
        std::string Bytes;
        for(wchar_t Character : Text)
            Bytes += static_cast<char>(Character < 0x80 ? Character : '?');
        Bytes += "\r\n";
        DWORD Written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
    }

    // Exceptions raised by the actions below are resumed by this handler once the debugger has
    // seen them, as a catch handler of the other compiler would end them.
    constexpr DWORD ResumedCodes[] { 0xE06D7363, 0x40080201, 0xE0000001, 0x406D1388 };
    // The raises in this program pass flags 0 and are continuable, so continuing makes
    // RaiseException return and the action goes on. Other codes, such as an access violation's,
    // pass to the next handler.
    LONG CALLBACK ResumeRaised(EXCEPTION_POINTERS* Pointers)
    {
        for(DWORD Code : ResumedCodes)
            if(Pointers->ExceptionRecord->ExceptionCode == Code)
                return EXCEPTION_CONTINUE_EXECUTION;
        return EXCEPTION_CONTINUE_SEARCH;
    }

    // The other compiler's throw records: 32-bit offsets from an image base.
    struct ThrowRecords
    {
        uint32_t ThrowInformation[4];   // [3]: catchable type array
        uint32_t CatchableTypeArray[2]; // [0]: count, [1]: first catchable type
        uint32_t CatchableType[7];      // [1]: type descriptor, [5]: object size
        uint8_t TypeDescriptor[1024];   // decorated name at offset 16
    };
    ThrowRecords g_Records; // lies in this program's image

    // Links the records by offsets from ImageBase, so they must lie above it and less than 4 GiB
    // away. With Records 0x5000 past the base, the three links are 0x5010, 0x5018 and 0x5034.
    void RaiseThrown(ThrowRecords& Records, uint64_t ImageBase, const char* TypeName, const void* Object, uint32_t ObjectSize)
    {
        // Clears what an earlier, longer type name left. The copy below writes at most 1007
        // characters from offset 16, so the last byte stays zero and ends the name.
        std::memset(&Records, 0, sizeof(Records));
        const auto Offset = [&](const void* Address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Address) - ImageBase); };
        Records.ThrowInformation[3] = Offset(Records.CatchableTypeArray);
        Records.CatchableTypeArray[0] = 1;
        Records.CatchableTypeArray[1] = Offset(Records.CatchableType);
        Records.CatchableType[1] = Offset(Records.TypeDescriptor);
        Records.CatchableType[5] = ObjectSize;
        std::strncpy(reinterpret_cast<char*>(Records.TypeDescriptor + 16), TypeName, sizeof(Records.TypeDescriptor) - 17);
        // ImageBase goes along because a reader must add it to each offset to find the records.
        const ULONG_PTR Parameters[4] { 0x19930520, reinterpret_cast<ULONG_PTR>(Object), reinterpret_cast<ULONG_PTR>(Records.ThrowInformation), ImageBase };
        RaiseException(0xE06D7363, 0, 4, Parameters);
    }

    void RaiseThrownHere(const char* TypeName, const void* Object, uint32_t ObjectSize)
    {
        RaiseThrown(g_Records, reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)), TypeName, Object, ObjectSize);
    }

    // Raises a throw of the other compiler as if a loaded system module had thrown it: the
    // records lie in memory just above that module's image, within reach of 32-bit offsets.
    void RaiseThrownFromModule(const wchar_t* ModuleName, const char* TypeName, const void* Object, uint32_t ObjectSize)
    {
        const HMODULE Module = LoadLibraryW(ModuleName);
        if(!Module)
        {
            WriteLine(L"No module " + std::wstring(ModuleName));
            return;
        }
        const auto Base = reinterpret_cast<uintptr_t>(Module);
        const auto* Headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(Base + reinterpret_cast<const IMAGE_DOS_HEADER*>(Base)->e_lfanew);
        // VirtualAlloc rounds a reservation's address down to 64 KiB, which could land inside the
        // image, so the image's end is rounded up first: 0x12345000 becomes 0x12350000.
        uintptr_t Address = (Base + Headers->OptionalHeader.SizeOfImage + 0xFFFF) & ~uintptr_t { 0xFFFF };
        void* Memory = nullptr;
        // Steps over occupied ranges 64 KiB at a time, through at most 256 MiB, to stay within
        // reach of the offsets.
        for(int Attempt = 0; Attempt < 4096 && !Memory; ++Attempt, Address += 0x10000)
            Memory = VirtualAlloc(reinterpret_cast<void*>(Address), sizeof(ThrowRecords), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if(!Memory)
        {
            WriteLine(L"No memory near the module");
            return;
        }
        // The raise returns only after a debugger has had its turn, so the records stay readable
        // until then and can be freed afterwards.
        RaiseThrown(*static_cast<ThrowRecords*>(Memory), Base, TypeName, Object, ObjectSize);
        VirtualFree(Memory, 0, MEM_RELEASE);
    }

    void RaiseOriginateError(const wchar_t* Message)
    {
        // wcslen stops at the first zero, so the originate action passes 20, the length of "The
        // camera is in use", although more text follows in memory.
        const ULONG_PTR Parameters[3] { static_cast<ULONG_PTR>(E_ACCESSDENIED), wcslen(Message), reinterpret_cast<ULONG_PTR>(Message) };
        RaiseException(0x40080201, 0, 3, Parameters);
    }

    // The image file of a loaded and freed copy of this program can be opened exclusively only
    // when no process (a debugger among them) holds a handle to it.
    void CheckImageFileReleased()
    {
        wchar_t Own[MAX_PATH] {};
        GetModuleFileNameW(nullptr, Own, MAX_PATH);
        std::wstring Copy = Own;
        Copy.replace(Copy.size() - 4, 4, L"-image.dll");
        if(!CopyFileW(Own, Copy.c_str(), FALSE))
        {
            WriteLine(L"Copy failed");
            return;
        }
        // Maps the copy without running its entry point or loading its imports. A debugger still
        // gets the load event, with a file handle that it must close itself.
        if(const HMODULE Module = LoadLibraryExW(Copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES))
            FreeLibrary(Module);
        else
            WriteLine(L"Load failed");
        // Share mode 0 makes this open fail while another handle has the file open for reading, so
        // a handle kept from the load event shows up here.
        const HANDLE File = CreateFileW(Copy.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if(File != INVALID_HANDLE_VALUE)
        {
            CloseHandle(File);
            WriteLine(L"Image file released");
        }
        else
            WriteLine(L"Image file locked, error " + std::to_wstring(GetLastError()));
        DeleteFileW(Copy.c_str());
    }

    // In a 64-bit build Message lies at offset 8 and Result at 24, and Padding fills the object to
    // 32 bytes.
    struct ComExceptionObject
    {
        void* VirtualTable;
        const char* Message;
        void* Reserved;
        HRESULT Result;
        uint32_t Padding;
    };

    // The table is built at the first call and shared afterwards, so iterators that main takes
    // from separate calls belong to one map and can be compared.
    const std::map<std::wstring, std::function<void()>>& Actions()
    {
        static const std::map<std::wstring, std::function<void()>> Table {
            { L"narrow-done", [] { OutputDebugStringA("Done.\r\n"); } },
            { L"narrow-blanks", [] { OutputDebugStringA(" .. \t.\r\n"); } },
            { L"narrow-empty", [] { OutputDebugStringA(""); } },
            { L"narrow-long", [] {
                std::string Text;
                for(int Index = 0; Index < 9999; ++Index)
                    Text += static_cast<char>('0' + Index % 10);
                OutputDebugStringA(Text.c_str()); // 10,000 bytes with the terminator
            } },
            { L"wide-done", [] { OutputDebugStringW(L"Wide done.\n"); } },
            { L"breakpoint", [] { DebugBreak(); } },
            { L"thread-name", [] {
                const ULONG_PTR Parameters[4] { 0x1000, reinterpret_cast<ULONG_PTR>("Worker"), static_cast<ULONG_PTR>(-1), 0 };
                RaiseException(0x406D1388, 0, 4, Parameters);
            } },
            { L"raise-custom", [] { RaiseException(0xE0000001, 0, 0, nullptr); } },
            { L"originate", [] { RaiseOriginateError(L"The camera is in use\0ignored after the zero"); } },
            { L"throw-hresult", [] {
                static const HRESULT Value = E_ACCESSDENIED;
                RaiseThrownHere(".J", &Value, sizeof(Value));
            } },
            { L"throw-com-error", [] {
                // The error code lies at byte 8, after eight zero bytes in the place of a 64-bit
                // virtual table pointer.
                static const uint32_t Object[4] { 0, 0, 0x887A0005, 0 };
                RaiseThrownHere(".?AV_com_error@@", Object, sizeof(Object));
            } },
            { L"throw-com-error-d3d11", [] {
                static const uint32_t Object[4] { 0, 0, 0x887A0005, 0 };
                RaiseThrownFromModule(L"d3d11.dll", ".?AV_com_error@@", Object, sizeof(Object));
            } },
            { L"throw-com-exception", [] {
                static const ComExceptionObject Object { nullptr, "Device lost", nullptr, E_FAIL, 0 };
                RaiseThrownHere(".?AVComException@@", &Object, sizeof(Object));
            } },
            { L"throw-unknown16", [] {
                static const uint8_t Object[16] { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F };
                RaiseThrownHere(".?AVUnknownThing@@", Object, sizeof(Object));
            } },
            { L"throw-hresult-error", [] {
                try
                {
                    // A real throw must reach its catch, so this compiler's own exception code has
                    // to stay out of ResumedCodes.
                    throw HresultError(E_ACCESSDENIED);
                }
                catch(const HresultError& Error)
                {
                    WriteLine(L"Caught HresultError");
                }
            } },
            { L"throw-int", [] {
                try
                {
                    throw 0x01020304;
                }
                catch(int)
                {
                    WriteLine(L"Caught int");
                }
            } },
            { L"access-violation", [] { *static_cast<volatile int*>(nullptr) = 1; } },
            { L"image-file", [] { CheckImageFileReleased(); } },
            { L"wait-undebugged", [] {
                // Polls for up to 10 seconds (200 times 50 ms) and stops early once the debugger
                // has detached.
                for(int Attempt = 0; Attempt < 200 && IsDebuggerPresent(); ++Attempt)
                    Sleep(50);
                WriteLine(IsDebuggerPresent() ? L"Still debugged" : L"Undebugged");
            } },
        };
        return Table;
    }
}

int main()
{
    const std::vector<std::wstring> Arguments = ProcessArguments();
    for(const std::wstring& Argument : Arguments)
        if(Argument == L"-ParentProcessDebug")
            WriteLine(L"Debugger command line: " + std::wstring(GetCommandLineW()));
    try
    {
        // A process that served as the debugger ends here and performs none of the actions.
        if(ParentProcessDebug::ServeAsDebugger(Arguments, ConfigureDebugger))
            return 0;
    }
    COM_CATCH_RETURN()
    ParentProcessDebug::LaunchDebugger(Arguments);
    // Must come before the first action: without a debugger to handle it, a raise such as
    // raise-custom would otherwise end the process.
    AddVectoredExceptionHandler(0, ResumeRaised);
    WriteLine(IsDebuggerPresent() ? L"Debugged" : L"Not debugged");

    bool Acting = false;
    for(const std::wstring& Argument : Arguments)
    {
        if(!Acting)
        {
            // Arguments up to and including the first "--" are skipped. A later "--" is looked up
            // like an action and reported as unknown.
            Acting = Argument == L"--";
            continue;
        }
        const auto Found = Actions().find(Argument);
        if(Found == Actions().end())
        {
            WriteLine(L"Unknown action " + Argument);
            continue;
        }
        // Actions run in argument order, and a repeated name runs again. One that ends the process
        // leaves no "After" line, which shows where the run stopped.
        Found->second();
        WriteLine(L"After " + Argument);
    }
    return 0;
}
