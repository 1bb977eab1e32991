#include "ParentProcessDebug.h"

#include "Error.h"
#include "Handles.h"

#include <dbghelp.h>
#include <psapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace
{
    constexpr DWORD ThrownObjectCode = 0xE06D7363;   // the platform compiler's C++ throw
    constexpr DWORD GccThrownObjectCode = 0x20474343; // a GCC C++ throw (Itanium ABI exception object)
    constexpr DWORD OriginateErrorCode = 0x40080201; // the Windows Runtime's originate-error notice

    constexpr size_t TextLength = 4096;    // report line and parts, terminator included
    constexpr size_t ObjectLength = 8192;  // copy of the thrown object, and of a message
    constexpr size_t DescriptorLength = 1024;
    constexpr size_t DescriptorNameOffset = 16;
    constexpr size_t HexDumpBytes = 20;

    // The Itanium ABI exception object as libstdc++ lays it out on x86_64 Windows: the exception
    // record's one parameter is the address of the unwinder header, which closes the
    // __cxa_exception block (its std::type_info pointer 80 bytes before it) and is followed by
    // the thrown object (64 bytes after it: the header's size with the SEH private words).
    constexpr uint64_t GccExceptionClass = 0x474E5543432B2B00; // "GNUCC++\0", a primary exception
    constexpr int64_t GccTypeInfoOffset = -80;
    constexpr uint64_t GccObjectOffset = 64;
    constexpr size_t GccTypeNameOffset = 8; // std::type_info: vtable, then the name pointer
    // GCC records no object size: an object of an unrecognised type is shown through this window.
    constexpr size_t GccObjectWindow = HexDumpBytes;

    // Thrown objects that carry an HRESULT.
    struct RecognisedType
    {
        const char* TypeName;
        const wchar_t* PartText;
        size_t ValueOffset;
        size_t MinimalSize;
        bool ExactSize;
        bool HasMessage;       // ComException: UTF-8 message address at offset 8
        size_t GccObjectSize;  // bytes to read of a GCC thrown object of this type; 0 for other compilers' types
    };
    constexpr RecognisedType RecognisedTypes[] {
        { ".J", L"HRESULT", 0, 4, true, false, 0 },
        { ".?AV_com_error@@", L"_com_error", 8, 12, false, false, 0 },
        { ".?AVCAtlException@ATL@@", L"ATL::CAtlException", 0, 4, false, false, 0 },
        { ".?AUhresult_error@winrt@@", L"winrt::hresult_error", 12, 24, false, false, 0 },
        { ".?AVComException@@", L"ComException", 24, 28, false, true, 0 },
        // The host's own exception, by each compiler's name for it: its HRESULT is the first field.
        { ".?AVHresultError@@", L"HresultError", 0, 4, false, false, 0 },
        { "12HresultError", L"HresultError", 0, 4, false, false, sizeof(HresultError) },
    };
    constexpr size_t ComExceptionMessageOffset = 8;

    const RecognisedType* FindRecognisedType(const std::string& TypeName)
    {
        const auto Found = std::find_if(std::begin(RecognisedTypes), std::end(RecognisedTypes),
            [&](const RecognisedType& Type) { return TypeName == Type.TypeName; });
        return Found != std::end(RecognisedTypes) ? Found : nullptr;
    }

    // A record claims any number of parameters; only those it has and the array holds count.
    uint64_t Parameter(const EXCEPTION_RECORD& Record, size_t Index)
    {
        const size_t Count = std::min<size_t>(Record.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
        return Index < Count ? static_cast<uint64_t>(Record.ExceptionInformation[Index]) : 0;
    }

    template <typename Value>
    Value LoadAt(const uint8_t* Bytes, size_t Offset)
    {
        Value Result;
        std::memcpy(&Result, Bytes + Offset, sizeof(Result));
        return Result;
    }

    // Reads exactly Size bytes, or reports failure.
    bool ReadExactly(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t Address, void* Buffer, size_t Size)
    {
        return Memory.Read(Address, Buffer, Size) == Size;
    }

    // A zero-terminated narrow text of at most Capacity - 1 bytes; empty when no terminator is
    // found within what could be read.
    std::string ReadNarrowText(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t Address, size_t Capacity)
    {
        std::vector<char> Buffer(Capacity);
        const size_t Read = Memory.Read(Address, Buffer.data(), Buffer.size() - 1);
        const auto End = std::find(Buffer.begin(), Buffer.begin() + static_cast<ptrdiff_t>(Read), '\0');
        if(End == Buffer.begin() + static_cast<ptrdiff_t>(Read))
            return {};
        return std::string(Buffer.begin(), End);
    }

    std::wstring FormatPart(const wchar_t* Format, ...)
    {
        wchar_t Buffer[TextLength];
        va_list Arguments;
        va_start(Arguments, Format);
        const size_t Length = FormatTruncated(Buffer, std::size(Buffer), Format, Arguments);
        va_end(Arguments);
        return std::wstring(Buffer, Length);
    }

    std::wstring HexDumpPart(const uint8_t* Bytes, size_t Size)
    {
        // "%u": the system's C runtime of older Windows does not know the "z" size modifier. The
        // size is at most the 8192 bytes of the copy.
        std::wstring Part = FormatPart(L"%u bytes: ", static_cast<unsigned>(Size));
        const size_t Shown = std::min(Size, HexDumpBytes);
        for(size_t Index = 0; Index < Shown; ++Index)
            Part += FormatPart(Index + 1 < Shown ? L"%02X " : L"%02X", Bytes[Index]);
        if(Size > HexDumpBytes)
            Part += L"...";
        return Part;
    }

    // A message of a thrown object, UTF-8 in the debuggee. A failed conversion is thrown.
    std::wstring WideFromUtf8(const std::string& Text)
    {
        if(Text.empty())
            return {};
        const int Size = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
        CHECK_LAST_ERROR(Size > 0);
        std::wstring Wide(static_cast<size_t>(Size), L'\0');
        CHECK_LAST_ERROR(MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Wide.data(), Size) == Size);
        return Wide;
    }

    // What one thrown object tells: the parts list and the filter's view of it.
    struct ThrownObject
    {
        std::wstring ModulePath;
        std::string TypeName;
        uint64_t ObjectAddress = 0;
        size_t ObjectSize = 0;
        bool IsGcc = false;
    };

    // The records behind a thrown object of the platform compiler, as 32-bit offsets from the
    // image base of the module that threw.
    void ReadThrowInformation(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t ThrowInformation, uint64_t ImageBase,
        ThrownObject& Object)
    {
        if(ThrowInformation == 0)
            return;
        std::array<uint8_t, 16> Throw;
        std::array<uint8_t, 8> CatchableTypes;
        std::array<uint8_t, 28> Catchable;
        std::vector<uint8_t> Descriptor(DescriptorLength);
        if(!ReadExactly(Memory, ThrowInformation, Throw.data(), Throw.size()))
            return;
        if(!ReadExactly(Memory, ImageBase + LoadAt<uint32_t>(Throw.data(), 12), CatchableTypes.data(), CatchableTypes.size()))
            return;
        if(!ReadExactly(Memory, ImageBase + LoadAt<uint32_t>(CatchableTypes.data(), 4), Catchable.data(), Catchable.size()))
            return;
        if(!ReadExactly(Memory, ImageBase + LoadAt<uint32_t>(Catchable.data(), 4), Descriptor.data(), Descriptor.size()))
            return;
        // The name ends at its terminator or at the end of the copy, whichever comes first.
        const auto NameBegin = Descriptor.begin() + DescriptorNameOffset;
        const auto NameEnd = std::find(NameBegin, Descriptor.end(), uint8_t { 0 });
        Object.TypeName.assign(NameBegin, NameEnd);
        Object.ObjectSize = LoadAt<uint32_t>(Catchable.data(), 20);
    }

    // A GCC thrown object: the unwinder header, its __cxa_exception block and std::type_info.
    void ReadGccException(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t Header, ThrownObject& Object)
    {
        uint64_t ExceptionClass = 0;
        uint64_t TypeInfo = 0;
        uint64_t TypeName = 0;
        if(Header == 0 || !ReadExactly(Memory, Header, &ExceptionClass, sizeof(ExceptionClass)) || ExceptionClass != GccExceptionClass)
            return;
        if(!ReadExactly(Memory, Header + GccTypeInfoOffset, &TypeInfo, sizeof(TypeInfo)) || TypeInfo == 0)
            return;
        Object.ModulePath = Memory.ModulePath(TypeInfo);
        if(!ReadExactly(Memory, TypeInfo + GccTypeNameOffset, &TypeName, sizeof(TypeName)) || TypeName == 0)
            return;
        Object.TypeName = ReadNarrowText(Memory, TypeName, DescriptorLength - DescriptorNameOffset);
        // A leading "*" marks a type local to its translation unit; the name proper follows.
        if(!Object.TypeName.empty() && Object.TypeName.front() == '*')
            Object.TypeName.erase(0, 1);
        Object.ObjectAddress = Header + GccObjectOffset;
        const RecognisedType* Type = FindRecognisedType(Object.TypeName);
        Object.ObjectSize = Type && Type->GccObjectSize ? Type->GccObjectSize : GccObjectWindow;
    }
}

bool ParentProcessDebug::DescribeException(const DebuggeeMemory& Memory, const EXCEPTION_RECORD& Record, std::wstring& ExceptionText) const
{
    ExceptionData Data;
    std::vector<std::wstring> Parts;
    std::vector<uint8_t> ObjectBytes;

    if(Record.ExceptionCode == OriginateErrorCode)
    {
        if(!Output)
            return false;
        const uint64_t Length = static_cast<uint32_t>(Parameter(Record, 1));
        std::vector<wchar_t> Message(TextLength);
        const size_t Size = static_cast<size_t>(std::min<uint64_t>(Length * 2, Message.size() * sizeof(wchar_t)));
        const size_t Read = Memory.Read(Parameter(Record, 2), Message.data(), Size);
        if(Read == 0)
            return false;
        const size_t Units = std::min({ Read / sizeof(wchar_t), static_cast<size_t>(Length), Message.size() - 1 });
        const auto End = std::find(Message.begin(), Message.begin() + static_cast<ptrdiff_t>(Units), L'\0');
        *End = L'\0';
        Output(Message.data());
        return false;
    }

    if(Record.ExceptionCode == ThrownObjectCode || Record.ExceptionCode == GccThrownObjectCode)
    {
        ThrownObject Object;
        if(Record.ExceptionCode == ThrownObjectCode)
        {
            const uint64_t ImageBase = Parameter(Record, 3);
            Object.ModulePath = Memory.ModulePath(ImageBase);
            Object.ObjectAddress = Parameter(Record, 1);
            ReadThrowInformation(Memory, Parameter(Record, 2), ImageBase, Object);
        }
        else
        {
            Object.IsGcc = true;
            ReadGccException(Memory, Parameter(Record, 0), Object);
        }
        Data.ModulePath = Object.ModulePath;
        Data.TypeName = Object.TypeName;
        if(!Data.ModulePath.empty())
            Parts.push_back(FormatPart(L"Module %ls", PathFindFileNameW(Data.ModulePath.c_str())));

        bool Recognised = false;
        if(Object.ObjectSize != 0)
        {
            ObjectBytes.resize(std::min(Object.ObjectSize, ObjectLength));
            const size_t Read = Memory.Read(Object.ObjectAddress, ObjectBytes.data(), ObjectBytes.size());
            if(Read != 0)
            {
                ObjectBytes.resize(Read);
                Data.Data = ObjectBytes.data();
                Data.DataSize = ObjectBytes.size();
                const RecognisedType* Type = FindRecognisedType(Data.TypeName);
                // A type name is recognised only as the compiler that names it so throws it:
                // the Itanium names as GCC and clang throw, the others as the platform compiler does.
                if(Type && (Type->GccObjectSize != 0) == Object.IsGcc)
                {
                    Recognised = true;
                    Parts.push_back(Type->PartText);
                    const bool SizeHolds = Type->ExactSize ? Read == Type->MinimalSize : Read >= Type->MinimalSize;
                    if(SizeHolds)
                    {
                        Data.Value = LoadAt<uint32_t>(Data.Data, Type->ValueOffset);
                        const std::wstring Value = FormatPart(L"0x%08X", Data.Value);
                        Parts.push_back(Value);
                        ExceptionText = Value;
                        const uint64_t MessageAddress = Type->HasMessage ? LoadAt<uint64_t>(Data.Data, ComExceptionMessageOffset) : 0;
                        if(MessageAddress != 0)
                        {
                            std::vector<char> Message(ObjectLength);
                            const size_t MessageRead = Memory.Read(MessageAddress, Message.data(), Message.size());
                            if(MessageRead != 0)
                            {
                                Message[std::min(MessageRead, Message.size() - 1)] = '\0';
                                std::wstring Text = WideFromUtf8(Message.data());
                                if(Text.size() > TextLength - 1)
                                    Text.resize(TextLength - 1);
                                Parts.push_back(std::move(Text));
                            }
                        }
                    }
                }
                else
                    Parts.push_back(HexDumpPart(Data.Data, Data.DataSize));
            }
        }
        if(!Recognised && !Data.TypeName.empty())
            Parts.push_back(FormatPart(L"Type %hs", Data.TypeName.c_str()));
    }
    else
        Data.Value = Record.ExceptionCode;

    if(ExceptionFilter && !ExceptionFilter(Data))
        return false;
    std::wstring Joined;
    for(size_t Index = 0; Index < Parts.size(); ++Index)
        Joined += (Index ? L", " : L"") + Parts[Index];
    const std::wstring Line = FormatPart(L"Exception: %ls", Joined.c_str());
    Output(Line.c_str());
    return true;
}

size_t ParentProcessDebug::ProcessMemory::Read(uint64_t Address, void* Buffer, size_t Size) const
{
    if(Size == 0 || Address == 0)
        return 0;
    SIZE_T Read = 0;
    if(ReadProcessMemory(m_Process, reinterpret_cast<LPCVOID>(Address), Buffer, Size, &Read))
        return Read;
    // The range runs into memory that cannot be read: take the readable pages at its start.
    constexpr uint64_t PageSize = 0x1000;
    size_t Total = 0;
    while(Total < Size)
    {
        const uint64_t Here = Address + Total;
        const size_t Chunk = static_cast<size_t>(std::min<uint64_t>(Size - Total, PageSize - Here % PageSize));
        Read = 0;
        if(!ReadProcessMemory(m_Process, reinterpret_cast<LPCVOID>(Here), static_cast<uint8_t*>(Buffer) + Total, Chunk, &Read) || Read != Chunk)
            break;
        Total += Chunk;
    }
    return Total;
}

std::wstring ParentProcessDebug::ProcessMemory::ModulePath(uint64_t Address) const
{
    if(Address == 0)
        return {};
    SymRefreshModuleList(m_Process);
    IMAGEHLP_MODULEW64 Module {};
    Module.SizeOfStruct = sizeof(Module);
    if(SymGetModuleInfoW64(m_Process, Address, &Module))
        return Module.ImageName;
    // The symbol handler may know no module of the debuggee; ask the process itself, by the base
    // of the image that holds the address.
    MEMORY_BASIC_INFORMATION Region {};
    if(!VirtualQueryEx(m_Process, reinterpret_cast<LPCVOID>(Address), &Region, sizeof(Region)) || Region.Type != MEM_IMAGE)
        return {};
    wchar_t Path[MAX_PATH] {};
    const DWORD Length = GetModuleFileNameExW(m_Process, static_cast<HMODULE>(Region.AllocationBase), Path, static_cast<DWORD>(std::size(Path)));
    return std::wstring(Path, Length);
}

bool ParentProcessDebug::DescribeException(HANDLE Process, const EXCEPTION_RECORD& Record, std::wstring& ExceptionText) const
{
    const ProcessMemory Memory(Process);
    return DescribeException(Memory, Record, ExceptionText);
}
