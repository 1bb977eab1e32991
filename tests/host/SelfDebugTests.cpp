// Self-debugging pieces at their own level: option values, the debugging process's command
// line, the serve side's argument walk, the host's filter, and the exception description over
// records laid out in a fake debuggee memory, hostile ones among them.

#include "DebugPort.h"
#include "Common/Error.h"
#include "FakeDebuggeeMemory.h"
#include "Common/Handles.h"
#include "ParentProcessDebug.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Exercises the self-debugging code without a real debuggee: a fake memory holds throw
    // records, strings and module ranges, and a scripted port plays debug events into the loop.
    // The first helpers lay out a throw, run one description and collect what was written, what
    // the filter saw and whether a dump is wanted. Later tests build on these with string
    // decoding, the event loop, the console handler and dump files. Most cases are table rows that
    // start from fresh state, while the console test drives a static flag and has to reset it. The
    // dump tests use the real file system and remove the files and folders they make.
    constexpr uint64_t ImageBase = 0x140000000;
    // Lies far below the image range, so an object address can't be mistaken for an address inside
    // the module that PutThrow registers.
    constexpr uint64_t ObjectAddress = 0x10000;
    const std::wstring ModulePath = L"C:\\Program Files\\Velmora\\Velmora.exe";

    // A new empty folder in the temporary folder; the test removes it.
    std::wstring TemporaryFolder(const wchar_t* Name)
    {
        // GetTempPathW returns a path that ends in a backslash, so the name is appended directly.
        // The process identifier and tick count keep runs apart; a folder that already exists
        // makes CreateDirectoryW fail and is reported as a test failure.
        wchar_t Temp[MAX_PATH] {};
        EXPECT_GT(GetTempPathW(MAX_PATH, Temp), 0u);
        const std::wstring Folder = std::wstring(Temp) + Name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
        EXPECT_TRUE(CreateDirectoryW(Folder.c_str(), nullptr));
        return Folder;
    }

    // Builds a record as the debugger would receive it. The parameter count starts at zero and
    // serves as the write index, so after the loop it equals the number of values given. The
    // caller must not pass more than EXCEPTION_MAXIMUM_PARAMETERS (15) values, the size of the
    // array.
    EXCEPTION_RECORD MakeRecord(DWORD Code, std::initializer_list<uint64_t> Parameters)
    {
        EXCEPTION_RECORD Record {};
        Record.ExceptionCode = Code;
        for(uint64_t Parameter : Parameters)
            Record.ExceptionInformation[Record.NumberParameters++] = static_cast<ULONG_PTR>(Parameter);
        return Record;
    }

    // The other compiler's throw records at image-relative offsets 0x1000.. of ImageBase.
    EXCEPTION_RECORD PutThrow(FakeDebuggeeMemory& Memory, const std::string& TypeName, const std::vector<uint8_t>& Object, uint32_t ClaimedSize)
    {
        // The tables are chained by offsets from ImageBase, not by addresses: word 3 here gives
        // 0x1100, where the array lies; its word 1 gives 0x1200, the catchable type; that one's
        // word 1 gives 0x1300, the type descriptor, and its word 5 the object size. Changing one
        // offset means moving the matching PutValue too.
        const uint32_t Throw[4] { 0, 0, 0, 0x1100 };
        const uint32_t Array[2] { 1, 0x1200 };
        const uint32_t Catchable[7] { 0, 0x1300, 0, 0, 0, ClaimedSize, 0 };
        Memory.PutValue(ImageBase + 0x1000, Throw);
        Memory.PutValue(ImageBase + 0x1100, Array);
        Memory.PutValue(ImageBase + 0x1200, Catchable);
        // The name starts 16 bytes in, after two 8-byte pointers, which leaves 1008 bytes for it.
        // A shorter name is ended by the zero fill; one of 1008 or more fills the rest and has no
        // terminator, which a later test relies on.
        std::vector<uint8_t> Descriptor(1024, 0);
        std::memcpy(Descriptor.data() + 16, TypeName.data(), std::min<size_t>(TypeName.size(), 1024 - 16));
        Memory.Put(ImageBase + 0x1300, Descriptor);
        Memory.Put(ObjectAddress, Object);
        Memory.AddModule(ImageBase, 0x100000, ModulePath);
        // The parameter order matters to tests that alter the record afterwards: index 1 is the
        // object's address, index 2 the throw information, index 3 the image base that the offsets
        // are added to.
        return MakeRecord(0xE06D7363, { 0x19930520, ObjectAddress, ImageBase + 0x1000, ImageBase });
    }

    // Lays each word out lowest byte first, as x64 memory holds it: 0x80070005 becomes 05 00 07
    // 80. Object sizes in the tables are therefore four times the number of words.
    std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> Words)
    {
        std::vector<uint8_t> Result;
        for(uint32_t Word : Words)
            for(int Shift = 0; Shift < 32; Shift += 8)
                Result.push_back(static_cast<uint8_t>(Word >> Shift));
        return Result;
    }

    // One description: what was written, what the filter saw, the result and the text.
    struct Described
    {
        std::vector<std::wstring> Lines;
        // Stays empty when the filter was not called at all, which tests tell apart from a filter
        // that was called and declined.
        std::optional<ParentProcessDebug::ExceptionData> Seen;
        std::vector<uint8_t> SeenBytes;
        bool DumpWanted = false;
        std::wstring ExceptionText;
    };

    // Runs one description with recording hooks. FilterAnswer is what the filter returns, so false
    // shows the path where an exception is declined. The memory and record are only read, so a
    // test can change them and describe again.
    Described Describe(const FakeDebuggeeMemory& Memory, const EXCEPTION_RECORD& Record, bool FilterAnswer = true)
    {
        Described Result;
        ParentProcessDebug Debug;
        Debug.Output = [&](const wchar_t* Text) { Result.Lines.push_back(Text); };
        Debug.ExceptionFilter = [&](const ParentProcessDebug::ExceptionData& Data) {
            Result.Seen = Data;
            // Data.Data is a bare pointer, so the bytes are copied while the callback runs. Later
            // checks use this copy and don't depend on how long the described buffer lives.
            Result.SeenBytes.assign(Data.Data, Data.Data + Data.DataSize);
            return FilterAnswer;
        };
        // Ten characters and the terminator fit into the 16 units. The text goes in as the plain
        // exception code and is passed on by reference: a recognised HRESULT replaces it,
        // otherwise the code stays, as in 0xE06D7363.
        wchar_t Text[16];
        swprintf(Text, 16, L"0x%08X", static_cast<unsigned>(Record.ExceptionCode));
        Result.ExceptionText = Text;
        Result.DumpWanted = Debug.DescribeException(Memory, Record, Result.ExceptionText);
        return Result;
    }
}

TEST(SelfDebugOptions, MinidumpTypeFromValue)
{
    // Names are matched without regard to case, numbers are taken as decimal or with 0x, and
    // whatever doesn't parse gives 0, the same as Normal. Full is 0x1826, which is 6182 in
    // decimal, so the last row spells the same type as a number.
    const std::pair<const wchar_t*, DWORD> Cases[] {
        { L"", 0 }, { L"Normal", 0 }, { L"NORMAL", 0 }, { L"Full", 0x1826 }, { L"full", 0x1826 },
        { L"0x10", 16 }, { L"16", 16 }, { L"abc", 0 }, { L"0x", 0 }, { L"6182", 6182 },
    };
    for(const auto& [Value, Expected] : Cases)
        EXPECT_EQ(ParentProcessDebug::MinidumpTypeFromValue(Value), Expected) << Value;
}

TEST(SelfDebugOptions, DebuggerCommandLine)
{
    // An invented handle value: only its number matters, since it is printed in decimal into the
    // command line and not used as a handle. A null handle is printed as 0, so the argument
    // positions stay the same.
    const auto Event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(428));
    EXPECT_EQ(ParentProcessDebug::DebuggerCommandLine(L"C:\\App\\Velmora.exe", true, 4312, 6182, Event),
        L"\"C:\\App\\Velmora.exe\" -DisableDebugOutput -ParentProcessDebug 4312 6182 428");
    EXPECT_EQ(ParentProcessDebug::DebuggerCommandLine(L"C:\\App\\Velmora.exe", false, 7, 0, nullptr),
        L"\"C:\\App\\Velmora.exe\" -ParentProcessDebug 7 0 0");
}

// Only the exact option with a process identifier makes a debugging process; the hook is not
// called otherwise.
TEST(SelfDebugOptions, ServeAsDebuggerNeedsTheExactOption)
{
    // The rows cover an absent option, two wrong spellings by case, an identifier of 0, a missing
    // one, one that is not a number, and the option without its dash. The option is compared with
    // regard to case, unlike the minidump type.
    const std::vector<std::vector<std::wstring>> Cases {
        { L"Velmora.exe" },
        { L"Velmora.exe", L"-parentprocessdebug", L"1234", L"0", L"0" },
        { L"Velmora.exe", L"-PARENTPROCESSDEBUG", L"1234" },
        { L"Velmora.exe", L"-ParentProcessDebug", L"0" },
        { L"Velmora.exe", L"-ParentProcessDebug" },
        { L"Velmora.exe", L"-ParentProcessDebug", L"abc", L"1", L"2" },
        { L"Velmora.exe", L"ParentProcessDebug", L"1234" },
    };
    for(const auto& Arguments : Cases)
    {
        bool Configured = false;
        // The hook would run before an attach, so a flag that stays false shows that the walk
        // ended at the arguments and no process was touched.
        EXPECT_FALSE(ParentProcessDebug::ServeAsDebugger(Arguments, [&](ParentProcessDebug&) { Configured = true; })) << Arguments.back();
        EXPECT_FALSE(Configured);
    }
}

// A process that cannot be debugged: the hook has run, and the failure to attach is thrown.
TEST(SelfDebugOptions, ServeAsDebuggerThrowsWhenAttachFails)
{
    bool DisableDebugOutput = false;
    try
    {
        // The identifier fits into 32 bits, so the argument walk accepts it and the failure comes
        // from attaching. The output option stands before the debug option, in the order
        // DebuggerCommandLine writes them.
        ParentProcessDebug::ServeAsDebugger({ L"Velmora.exe", L"-DisableDebugOutput", L"-ParentProcessDebug", L"4294967292", L"0", L"0" },
            [&](ParentProcessDebug& Debug) { DisableDebugOutput = Debug.DisableDebugOutput; });
        // Reached only if the call returns normally; without it a missing exception would pass
        // unnoticed, because the checks on the code sit in the catch block.
        ADD_FAILURE() << "no failure thrown";
    }
    catch(const HresultError& Error)
    {
        EXPECT_LT(Error.code(), 0);
    }
    // The variable starts false and is set only from inside the hook, so true shows both that the
    // hook ran before the attach failed and that the option had already been applied by then.
    EXPECT_TRUE(DisableDebugOutput);
}

TEST(SelfDebugFilter, HostExceptionFilter)
{
    struct Case
    {
        const wchar_t* ModulePath;
        const char* TypeName;
        uint32_t Value;
        bool Reported;
    };
    // A throw is dropped only when module, type and value fit together. D3DSCache.dll drops
    // 0x80004005 but not 0x80070057, and d3d11.dll the reverse. The module is compared by its
    // whole file name without regard to case: a bare d3d11.dll matches, xd3d11.dll does not.
    // 0x406D1388 is dropped only with no module.
    const Case Cases[] {
        { L"", "", 0x406D1388, false },
        { L"C:\\Windows\\System32\\D3DSCache.dll", ".?AV_com_error@@", 0x80004005, false },
        { L"C:\\Windows\\System32\\d3dscache.DLL", ".?AV_com_error@@", 0x887A0033, false },
        { L"C:\\Windows\\System32\\d3d11.dll", ".?AV_com_error@@", 0x80070057, false },
        { L"C:\\Windows\\System32\\D3D11.dll", ".?AV_com_error@@", 0x887A0005, false },
        { L"d3d11.dll", ".?AV_com_error@@", 0x887A0005, false },
        { L"C:\\App\\Velmora.exe", ".?AV_com_error@@", 0x887A0005, true },
        { L"C:\\Windows\\System32\\d3d11.dll", ".?AV_com_error@@", 0x80004005, true },
        { L"C:\\Windows\\System32\\d3d11.dll", ".J", 0x887A0005, true },
        { L"C:\\Windows\\System32\\D3DSCache.dll", ".?AV_com_error@@", 0x80070057, true },
        { L"C:\\Windows\\System32\\xd3d11.dll", ".?AV_com_error@@", 0x887A0005, true },
        { L"C:\\App\\Velmora.exe", "", 0x406D1388, true },
        { L"", "", 0xC0000005, true },
    };
    for(const Case& Item : Cases)
    {
        ParentProcessDebug::ExceptionData Data;
        Data.ModulePath = Item.ModulePath;
        Data.TypeName = Item.TypeName;
        Data.Value = Item.Value;
        // The filter's answer means "report it", so true is an exception that goes on to the
        // report and the dump.
        EXPECT_EQ(HostExceptionFilter(Data), Item.Reported) << Item.ModulePath << " " << Item.TypeName << " " << std::hex << Item.Value;
    }
}

// Thrown objects of the other compiler: the report line, the text for the dump name and what
// the filter sees.
TEST(SelfDebugDescription, ThrownObjects)
{
    struct Case
    {
        const char* TypeName;
        std::vector<uint8_t> Object;
        const wchar_t* Line;
        const wchar_t* Text;
        uint32_t Value;
    };
    // Sixteen bytes are below the 20 that a report prints, so the whole object is shown and no
    // dots follow.
    std::vector<uint8_t> Sixteen(16);
    for(size_t Index = 0; Index < Sixteen.size(); ++Index)
        Sixteen[Index] = static_cast<uint8_t>(Index);
    // Thirty-two bytes exceed the limit: the report names the full size, prints the first 20
    // bytes, 00 to 13, and ends them with dots.
    std::vector<uint8_t> ThirtyTwo(32);
    for(size_t Index = 0; Index < ThirtyTwo.size(); ++Index)
        ThirtyTwo[Index] = static_cast<uint8_t>(Index);
    // Each recognised type has its HRESULT at its own offset: byte 0 for the plain HRESULT, the
    // ATL type and HresultError, byte 8 for _com_error, byte 12 for the winrt type. An object too
    // short for that offset still gets its type name, but the value stays 0 and the text stays the
    // exception code. Unrecognised types get their bytes and raw type name instead.
    const Case Cases[] {
        { ".J", Bytes({ 0x80070005 }), L"Exception: Module Velmora.exe, HRESULT, 0x80070005", L"0x80070005", 0x80070005 },
        // ".J" is taken only with exactly four bytes.
        { ".J", Bytes({ 0x80070005, 0 }), L"Exception: Module Velmora.exe, HRESULT", L"0xE06D7363", 0 },
        { ".?AV_com_error@@", Bytes({ 0, 0, 0x887A0005, 0 }), L"Exception: Module Velmora.exe, _com_error, 0x887A0005", L"0x887A0005", 0x887A0005 },
        { ".?AV_com_error@@", Bytes({ 0, 0 }), L"Exception: Module Velmora.exe, _com_error", L"0xE06D7363", 0 },
        { ".?AVCAtlException@ATL@@", Bytes({ 0x8007000E }), L"Exception: Module Velmora.exe, ATL::CAtlException, 0x8007000E", L"0x8007000E", 0x8007000E },
        { ".?AUhresult_error@winrt@@", Bytes({ 0, 0, 0, 0x80004001, 0, 0 }), L"Exception: Module Velmora.exe, winrt::hresult_error, 0x80004001", L"0x80004001", 0x80004001 },
        { ".?AVUnknownThing@@", Sixteen, L"Exception: Module Velmora.exe, 16 bytes: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F, Type .?AVUnknownThing@@", L"0xE06D7363", 0 },
        { ".?AVUnknownThing@@", ThirtyTwo, L"Exception: Module Velmora.exe, 32 bytes: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13..., Type .?AVUnknownThing@@", L"0xE06D7363", 0 },
        // Our own type as the platform compiler throws it: the HRESULT, then the message and the
        // place (56 bytes on x64).
        { ".?AVHresultError@@", Bytes({ 0x80070005, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1000, 0, 42, 0 }), L"Exception: Module Velmora.exe, HresultError, 0x80070005",
          L"0x80070005", 0x80070005 },
        { ".?AVHresultError@@", { 0x05, 0x00 }, L"Exception: Module Velmora.exe, HresultError", L"0xE06D7363", 0 },
        // The GCC name of our type is recognised only as GCC throws it.
        { "12HresultError", Bytes({ 0x80070005 }), L"Exception: Module Velmora.exe, 4 bytes: 05 00 07 80, Type 12HresultError", L"0xE06D7363", 0 },
    };
    for(const Case& Item : Cases)
    {
        FakeDebuggeeMemory Memory;
        // The claimed size equals the real one here, so these rows test recognition alone; sizes
        // that don't match come in a later test.
        const EXCEPTION_RECORD Record = PutThrow(Memory, Item.TypeName, Item.Object, static_cast<uint32_t>(Item.Object.size()));
        const Described Result = Describe(Memory, Record);
        EXPECT_EQ(Result.Lines, std::vector<std::wstring> { Item.Line }) << Item.TypeName;
        EXPECT_TRUE(Result.DumpWanted);
        EXPECT_EQ(Result.ExceptionText, Item.Text) << Item.TypeName;
        // Stops the test before the optional is dereferenced below, if the filter was not called.
        ASSERT_TRUE(Result.Seen);
        EXPECT_EQ(Result.Seen->ModulePath, ModulePath);
        EXPECT_EQ(Result.Seen->TypeName, Item.TypeName);
        EXPECT_EQ(Result.Seen->Value, Item.Value) << Item.TypeName;
        // The filter gets the whole object, including the bytes that the report line cuts off
        // after the first 20.
        EXPECT_EQ(Result.SeenBytes, Item.Object);
    }
}

TEST(SelfDebugDescription, ComExceptionMessage)
{
    FakeDebuggeeMemory Memory;
    // The object's layout as the description reads it: the message pointer at byte 8 and the
    // HRESULT at byte 24, so 28 of the 32 bytes are needed for both.
    std::vector<uint8_t> Object(32, 0);
    const uint64_t MessageAddress = 0x20000;
    const uint32_t Value = 0x80004005;
    std::memcpy(Object.data() + 8, &MessageAddress, 8);
    std::memcpy(Object.data() + 24, &Value, 4);
    const EXCEPTION_RECORD Record = PutThrow(Memory, ".?AVComException@@", Object, 32);
    Memory.PutText(MessageAddress, "Device lost", 8192);
    EXPECT_EQ(Describe(Memory, Record).Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, ComException, 0x80004005, Device lost" });

    // A message without a terminator within 8192 bytes, and one that runs into unreadable
    // memory: both are cut, the report fits its 4096-unit buffer.
    Memory.Put(MessageAddress, std::vector<uint8_t>(10000, 'm'));
    const Described Long = Describe(Memory, Record);
    ASSERT_EQ(Long.Lines.size(), 1u);
    // One unit of the 4096 goes to the terminator. The message alone would fill the buffer, so
    // this also shows that the cut applies to the finished line with its prefix, not to the
    // message by itself.
    EXPECT_EQ(Long.Lines[0].size(), 4095u);
    // rfind with position 0 can match only at the start, so this checks the prefix and the first
    // characters of the message.
    EXPECT_EQ(Long.Lines[0].rfind(L"Exception: Module Velmora.exe, ComException, 0x80004005, mmm", 0), 0u);
    // Four bytes without a terminator: the read ends where the stored bytes end, and what was read
    // up to there is kept.
    Memory.Put(MessageAddress, { 'L', 'o', 's', 't' });
    EXPECT_EQ(Describe(Memory, Record).Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, ComException, 0x80004005, Lost" });

    // An unreadable message is left out.
    std::memset(Object.data() + 8, 0x7F, 8);
    // The changed pointer has to be put into the fake memory again, because the description reads
    // from there. The HRESULT at byte 24 is untouched, so it still appears in the report.
    Memory.Put(ObjectAddress, Object);
    EXPECT_EQ(Describe(Memory, Record).Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, ComException, 0x80004005" });
}

// Records that lie or cannot be read give a shorter report, never a read past a buffer.
TEST(SelfDebugDescription, HostileAndBrokenRecords)
{
    {
        // The object claims 4 GiB: at most 8192 bytes are read, and only what is there.
        FakeDebuggeeMemory Memory;
        // The claimed size is only an upper bound. The report gives the 24 bytes that could be
        // read as the size, then shows 20 of them followed by dots.
        const EXCEPTION_RECORD Record = PutThrow(Memory, ".?AVBig@@", std::vector<uint8_t>(24, 0xAB), 0xFFFFFFFF);
        const Described Result = Describe(Memory, Record);
        EXPECT_EQ(Result.Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, 24 bytes: AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB..., Type .?AVBig@@" });
    }
    {
        // A type name without a terminator is cut at the end of its 1024-byte descriptor.
        FakeDebuggeeMemory Memory;
        // Of the 2000 characters, PutThrow stores 1024 - 16 = 1008, and the reader has to stop
        // there because no zero follows. The empty object with size 0 leaves out the bytes part of
        // the line.
        const EXCEPTION_RECORD Record = PutThrow(Memory, std::string(2000, 'T'), {}, 0);
        const Described Result = Describe(Memory, Record);
        ASSERT_TRUE(Result.Seen);
        EXPECT_EQ(Result.Seen->TypeName, std::string(1008, 'T'));
        EXPECT_EQ(Result.Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, Type " + std::wstring(1008, L'T') });
    }
    {
        // The catchable type lies nowhere readable: type and size unknown, the module remains.
        FakeDebuggeeMemory Memory;
        EXCEPTION_RECORD Record = PutThrow(Memory, ".J", Bytes({ 0x80070005 }), 4);
        // Redirects the one catchable type to ImageBase + 0x7FFFFFF0, where nothing is stored. The
        // module is still found, because the image base comes from the record itself and not from
        // the tables.
        const uint32_t Array[2] { 1, 0x7FFFFFF0 };
        Memory.PutValue(ImageBase + 0x1100, Array);
        const Described Result = Describe(Memory, Record);
        EXPECT_EQ(Result.Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe" });
        EXPECT_EQ(Result.ExceptionText, L"0xE06D7363");
    }
    {
        // The object cannot be read: no recognition, the type part still comes.
        FakeDebuggeeMemory Memory;
        EXCEPTION_RECORD Record = PutThrow(Memory, ".J", Bytes({ 0x80070005 }), 4);
        // Points the object's address at empty memory. The type is still read from the image, but
        // .J counts as an HRESULT only with its four bytes, so the raw type name is printed.
        Record.ExceptionInformation[1] = 0x5000000;
        EXPECT_EQ(Describe(Memory, Record).Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, Type .J" });
    }
    {
        // Fewer parameters than a throw has, or more than a record holds: nothing is read
        // from outside the record.
        FakeDebuggeeMemory Memory;
        EXCEPTION_RECORD Record = PutThrow(Memory, ".J", Bytes({ 0x80070005 }), 4);
        // The values are still in the array, but the count says that only two are valid. The
        // record is then not treated as a throw, and even the module is missing from the line.
        Record.NumberParameters = 2;
        EXPECT_EQ(Describe(Memory, Record).Lines, std::vector<std::wstring> { L"Exception: " });
        // A count above the array's 15 entries must not be used as a loop bound. The four real
        // values are in place, so the normal report results.
        Record.NumberParameters = 1000;
        EXPECT_EQ(Describe(Memory, Record).Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, HRESULT, 0x80070005" });
    }
    {
        // No throw information: only the module.
        FakeDebuggeeMemory Memory;
        EXCEPTION_RECORD Record = PutThrow(Memory, ".J", Bytes({ 0x80070005 }), 4);
        // With a null throw information address there is no way to the type or the size, so the
        // object is not described although its address is valid.
        Record.ExceptionInformation[2] = 0;
        EXPECT_EQ(Describe(Memory, Record).Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe" });
    }
}

// The host's filter as the description hands it a throw from the graphics runtime.
TEST(SelfDebugDescription, FilteredThrowIsNeitherReportedNorDumped)
{
    FakeDebuggeeMemory Memory;
    const EXCEPTION_RECORD Record = PutThrow(Memory, ".?AV_com_error@@", Bytes({ 0, 0, 0x887A0005, 0 }), 16);
    ParentProcessDebug Debug;
    std::vector<std::wstring> Lines;
    Debug.Output = [&](const wchar_t* Text) { Lines.push_back(Text); };
    Debug.ExceptionFilter = HostExceptionFilter;
    // Starts as the dump name's default text, the way Describe sets it, because this test calls
    // DescribeException directly.
    std::wstring Text = L"0xE06D7363";
    EXPECT_TRUE(Debug.DescribeException(Memory, Record, Text));
    EXPECT_EQ(Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, _com_error, 0x887A0005" });

    // Answers reads from the same fake memory but names another module for any address. Record and
    // bytes thus stay identical between the two calls, and only the module decides the different
    // outcome. It keeps a reference, so the wrapped memory must outlive it.
    class GraphicsModule final : public ParentProcessDebug::DebuggeeMemory
    {
    public:
        explicit GraphicsModule(const FakeDebuggeeMemory& Memory) : m_Memory(Memory) {}
        size_t Read(uint64_t Address, void* Buffer, size_t Size) const override { return m_Memory.Read(Address, Buffer, Size); }
        std::wstring ModulePath(uint64_t) const override { return L"C:\\windows\\system32\\d3d11.dll"; }

    private:
        const FakeDebuggeeMemory& m_Memory;
    };
    Lines.clear();
    // The first call may have replaced the text with the HRESULT, so it is set back to give the
    // second call the same start.
    Text = L"0xE06D7363";
    EXPECT_FALSE(Debug.DescribeException(GraphicsModule(Memory), Record, Text));
    EXPECT_TRUE(Lines.empty());
}

// Codes that are not thrown objects: the filter sees the code; the report has no parts.
TEST(SelfDebugDescription, OtherCodes)
{
    FakeDebuggeeMemory Memory;
    // For a code that is not a throw, the value the filter sees is the exception code itself,
    // whereas an unrecognised thrown object gives 0. The parameters 1 and 0 don't show up in the
    // report.
    const Described Crash = Describe(Memory, MakeRecord(0xC0000005, { 1, 0 }));
    EXPECT_EQ(Crash.Lines, std::vector<std::wstring> { L"Exception: " });
    EXPECT_TRUE(Crash.DumpWanted);
    EXPECT_EQ(Crash.ExceptionText, L"0xC0000005");
    ASSERT_TRUE(Crash.Seen);
    EXPECT_EQ(Crash.Seen->Value, 0xC0000005u);
    EXPECT_TRUE(Crash.Seen->ModulePath.empty() && Crash.Seen->TypeName.empty() && Crash.Seen->DataSize == 0 && !Crash.Seen->Data);

    // A filter that declines suppresses both the line and the dump, so the one answer controls
    // them together.
    const Described Declined = Describe(Memory, MakeRecord(0xC0000005, {}), false);
    EXPECT_TRUE(Declined.Lines.empty());
    EXPECT_FALSE(Declined.DumpWanted);
}

// The originate-error notice is passed on as it is, bounded by its length, its terminator and
// the 4095-unit buffer; never a report, never a dump.
TEST(SelfDebugDescription, OriginateErrorNotice)
{
    // Copies two bytes for each unit and adds no terminator, so a row's text ends in memory
    // exactly where its string ends unless it contains a zero itself.
    const auto Wide = [](const std::wstring& Text) {
        std::vector<uint8_t> Result(Text.size() * 2);
        std::memcpy(Result.data(), Text.data(), Result.size());
        return Result;
    };
    struct Case
    {
        std::wstring Stored;
        uint64_t Length;
        std::wstring Expected;
        bool Written;
    };
    // The smallest limit wins. A length of 3 cuts the sentence to "The"; the embedded zero ends
    // "Short" although the length says 10; and 0x1770, the low half of the large length, is 6000
    // units, which the buffer then cuts to 4095. A length of 0 writes no line, not an empty one.
    const Case Cases[] {
        { L"The camera is in use", 20, L"The camera is in use", true },
        { L"The camera is in use", 3, L"The", true },
        { std::wstring(L"Short\0rest", 10), 10, L"Short", true },
        { std::wstring(6000, L'w'), 0xFFFFFFFF00001770, std::wstring(4095, L'w'), true }, // the high half of the length is not part of it
        { L"x", 0, L"", false },
    };
    for(const Case& Item : Cases)
    {
        FakeDebuggeeMemory Memory;
        Memory.Put(0x30000, Wide(Item.Stored));
        // The notice's parameters are the HRESULT, the length in units and the text's address, in
        // this order.
        const Described Result = Describe(Memory, MakeRecord(0x40080201, { 0x80070005, Item.Length, 0x30000 }));
        EXPECT_EQ(Result.Lines, Item.Written ? std::vector<std::wstring> { Item.Expected } : std::vector<std::wstring> {}) << Item.Length;
        EXPECT_FALSE(Result.DumpWanted);
        // The filter is not asked about a notice, so it can't suppress one; only a missing or
        // empty text does.
        EXPECT_FALSE(Result.Seen);
    }
    FakeDebuggeeMemory Empty;
    EXPECT_TRUE(Describe(Empty, MakeRecord(0x40080201, { 0, 5, 0x30000 })).Lines.empty());
}

// A GCC throw: the unwinder header, the exception block before it, the type information and
// the object after it, as libstdc++ lays them out.
TEST(SelfDebugDescription, GccThrownObjects)
{
    // The block starts 80 bytes (0x50) before this, at 0x50000, and the object lies 64 bytes
    // (0x40) after it, at 0x50090. The record carries only the header's address, so the reader has
    // to work in both directions from here.
    constexpr uint64_t Header = 0x50050;
    constexpr uint64_t TypeInfo = ImageBase + 0x2000;
    constexpr uint64_t NameAddress = ImageBase + 0x3000;
    const auto Put = [&](FakeDebuggeeMemory& Memory, const std::string& Name, const std::vector<uint8_t>& Object) {
        std::vector<uint8_t> Block(80 + 64 + Object.size(), 0);
        std::memcpy(Block.data(), &TypeInfo, 8);
        // The exception class is the first field of the unwinder header and marks the throw as one
        // from GCC's C++ runtime. Without this value the block before the header and the object
        // after it are not read as such.
        const uint64_t Class = 0x474E5543432B2B00;
        std::memcpy(Block.data() + 80, &Class, 8);
        std::copy(Object.begin(), Object.end(), Block.begin() + 80 + 64);
        Memory.Put(Header - 80, Block);
        // The type information begins with its virtual table pointer, and the pointer to the
        // mangled name follows at byte 8.
        const uint64_t TypeInfoWords[2] { ImageBase + 0x100, NameAddress };
        Memory.PutValue(TypeInfo, TypeInfoWords);
        Memory.PutText(NameAddress, Name, Name.size() + 1);
        // A GCC throw's record has no image base, so the module must be found from an address
        // inside the image. The type information at ImageBase + 0x2000 lies within the range
        // registered here.
        Memory.AddModule(ImageBase, 0x100000, ModulePath);
    };
    {
        FakeDebuggeeMemory Memory;
        std::vector<uint8_t> Object = Bytes({ 0x80070005 });
        // Pads the object to the real type's size, with the HRESULT in its first four bytes and
        // zeros after it, so the object is as long in memory as a genuine one.
        Object.resize(sizeof(HresultError), 0);
        Put(Memory, "12HresultError", Object);
        const Described Result = Describe(Memory, MakeRecord(0x20474343, { Header }));
        EXPECT_EQ(Result.Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, HresultError, 0x80070005" });
        EXPECT_EQ(Result.ExceptionText, L"0x80070005");
        ASSERT_TRUE(Result.Seen);
        EXPECT_EQ(Result.Seen->TypeName, "12HresultError");
        EXPECT_EQ(Result.Seen->Value, 0x80070005u);
    }
    {
        // Another type: a window of the object's bytes; a type local to its unit loses its "*".
        FakeDebuggeeMemory Memory;
        // A GCC throw doesn't tell the object's size, so a fixed window of 20 bytes is shown out
        // of the 24 stored, and the line gives 20 as the size with no dots behind it.
        Put(Memory, "*N12_GLOBAL__N_15LocalE", std::vector<uint8_t>(24, 0x11));
        const Described Result = Describe(Memory, MakeRecord(0x20474343, { Header }));
        EXPECT_EQ(Result.Lines, std::vector<std::wstring> { L"Exception: Module Velmora.exe, 20 bytes: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11, Type N12_GLOBAL__N_15LocalE" });
        EXPECT_EQ(Result.ExceptionText, L"0x20474343");
    }
    {
        // A foreign exception class or an unreadable header: nothing but the bare report.
        FakeDebuggeeMemory Memory;
        Put(Memory, "12HresultError", Bytes({ 0x80070005 }));
        // Overwrites only the exception class at the start of the header. The type information and
        // the object stay valid, so the bare report comes from the class check alone.
        Memory.PutValue(Header, uint64_t { 0x1122334455667788 });
        EXPECT_EQ(Describe(Memory, MakeRecord(0x20474343, { Header })).Lines, std::vector<std::wstring> { L"Exception: " });
        EXPECT_EQ(Describe(Memory, MakeRecord(0x20474343, { 0x90000 })).Lines, std::vector<std::wstring> { L"Exception: " });
        EXPECT_EQ(Describe(Memory, MakeRecord(0x20474343, {})).Lines, std::vector<std::wstring> { L"Exception: " });
    }
}

namespace
{
    constexpr uint64_t StringAddress = 0x40000;

    // Adds no terminator; rows that need one include it in the string by giving an explicit
    // length.
    std::vector<uint8_t> WideBytes(const std::wstring& Text)
    {
        std::vector<uint8_t> Result(Text.size() * sizeof(wchar_t));
        std::memcpy(Result.data(), Text.data(), Result.size());
        return Result;
    }

    // The pointer is an address in the fake debuggee, formed from a number. It must not be
    // dereferenced in this process, only passed to the memory's Read.
    OUTPUT_DEBUG_STRING_INFO DebugString(bool Wide, WORD Length)
    {
        OUTPUT_DEBUG_STRING_INFO Information {};
        Information.lpDebugStringData = reinterpret_cast<LPSTR>(static_cast<uintptr_t>(StringAddress));
        Information.fUnicode = Wide ? 1 : 0;
        Information.nDebugStringLength = Length;
        return Information;
    }
}

// Debug strings as a debugger receives them: the narrow length counts bytes, and the bytes are in
// the ANSI code page (OutputDebugStringA's), the same text in different code pages giving
// different characters; the wide one may count bytes or units, so a wide read reaches as far as
// units would and the text ends at its first zero unit. What lies in memory ends where the
// debuggee's readable memory ends.
TEST(SelfDebugStrings, NarrowAndWideStrings)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Stored; // empty: nothing readable at the address
        bool Wide;
        WORD Length;
        std::wstring Expected;
        UINT CodePage = CP_ACP;
    };
    const std::string Long(10000, 'x');
    const std::wstring LongWide(10000, L'w');
    // The text loses the blanks, dots and line ends at its end, so "Done.\r\n" gives "Done" and a
    // string of nothing else gives an empty result. A text is cut at 8191 units. "Wide done.\n"
    // with its terminator is 12 units or 24 bytes, and both lengths give the same text, whereas a
    // length of 3 reaches no further than three units.
    const Case Cases[] {
        { "narrow", { 'D', 'o', 'n', 'e', '.', '\r', '\n', 0 }, false, 8, L"Done" },
        { "narrow empty", { 0 }, false, 1, L"" },
        { "narrow only blanks and dots", { ' ', '.', '\t', '\n', 0 }, false, 5, L"" },
        { "narrow unterminated, memory ends", { 'a', 'b', 'c' }, false, 10, L"abc" },
        { "narrow cut by its length", { 'a', 'b', 'c', 'd', 0 }, false, 2, L"ab" },
        { "narrow overlong", std::vector<uint8_t>(Long.begin(), Long.end()), false, 10000, std::wstring(8191, L'x') },
        { "narrow Western European", { 0xE9, 't', 0xE9, 0 }, false, 4, L"\u00E9t\u00E9", 1252 },
        { "narrow UTF-8 bytes read in a single-byte page", { 0xC3, 0xA9, 't', 0 }, false, 4, L"\u00C3\u00A9t", 1252 },
        { "narrow Japanese (double-byte)", { 0x83, 0x4A, 'a', 0x83, 0x4C, 0 }, false, 6, L"\u30AB" L"a" L"\u30AD", 932 },
        { "narrow Cyrillic", { 0xCF, 0xF0, 0xE8, 0 }, false, 4, L"\u041F\u0440\u0438", 1251 },
        { "narrow in a page where the byte is text", { 0xE9, 0 }, false, 2, L"\u0439", 1251 },
        { "narrow unreadable", {}, false, 8, L"" },
        { "narrow zero length", { 'a', 0 }, false, 0, L"" },
        { "wide counted in units", WideBytes(std::wstring(L"Wide done.\n", 12)), true, 12, L"Wide done" },
        { "wide counted in bytes", WideBytes(std::wstring(L"Wide done.\n", 12)), true, 24, L"Wide done" },
        { "wide never read past its units", WideBytes(std::wstring(L"abcdef", 7)), true, 3, L"abc" },
        { "wide empty", WideBytes(std::wstring(1, L'\0')), true, 1, L"" },
        { "wide unterminated, memory ends", WideBytes(L"abc"), true, 40, L"abc" },
        { "wide memory ends inside a unit", { 'a', 0, 'b', 0, 'c' }, true, 40, L"ab" },
        { "wide overlong", WideBytes(LongWide), true, 10000, std::wstring(8191, L'w') },
        { "wide unreadable", {}, true, 12, L"" },
        { "wide less than a unit readable", { 'a' }, true, 12, L"" },
    };
    for(const Case& Item : Cases)
    {
        FakeDebuggeeMemory Memory;
        if(!Item.Stored.empty())
            Memory.Put(StringAddress, Item.Stored);
        // The code page matters only to the narrow rows. The byte 0xE9 gives a different character
        // in page 1252 than in 1251, which is why those rows name their page and don't depend on
        // the system's.
        EXPECT_EQ(ParentProcessDebug::DebugStringText(Memory, DebugString(Item.Wide, Item.Length), Item.CodePage), Item.Expected) << Item.Name;
    }
    // By default the narrow text is read in this system's ANSI code page.
    FakeDebuggeeMemory Memory;
    Memory.Put(StringAddress, { 'O', 'K', 0xE9, 0 });
    wchar_t InAnsi[4] {};
    // The expected text is converted with the system's own page, so the check holds whatever
    // character that page gives for 0xE9. The assertion makes sure that the three units compared
    // below were really produced.
    ASSERT_EQ(MultiByteToWideChar(GetACP(), 0, "OK\xE9", 3, InAnsi, 4), 3);
    EXPECT_EQ(ParentProcessDebug::DebugStringText(Memory, DebugString(false, 4)), std::wstring(InAnsi, 3));
}

namespace
{
    constexpr const wchar_t* DumpFolder = L"C:\\Dumps";

    // A debuggee played from a script of debug events; records what the loop continues, what
    // it dumps, and whether it asked for the process.
    class ScriptedPort final : public ParentProcessDebug::DebugPort
    {
    public:
        std::vector<DEBUG_EVENT> Script;
        FakeDebuggeeMemory DebuggeeMemory;
        bool OpenFails = false;
        bool DumpFails = false;

        std::vector<std::pair<DWORD, DWORD>> Continued; // event code, continue status
        std::vector<std::wstring> Dumps;                // name parts after the executable and process
        // Counts the events handed out and is also the index of the next one, so a test can tell
        // how far the loop got.
        size_t Waited = 0;

        bool WaitForEvent(DEBUG_EVENT& Event) override
        {
            // A used-up script looks like a failed wait, so a loop that doesn't stop at an exit
            // event ends here and doesn't hang the test.
            if(Waited >= Script.size())
                return false;
            Event = Script[Waited++];
            return true;
        }
        void ContinueEvent(const DEBUG_EVENT& Event, DWORD ContinueStatus) override { Continued.emplace_back(Event.dwDebugEventCode, ContinueStatus); }
        void ProcessCreated(const CREATE_PROCESS_DEBUG_INFO&) override { m_Known = true; }
        // The process is known after its creation event, or once a caller asks for it with Open.
        // Without Open an unknown process gives null, which is how a debug string before the
        // creation event is dropped, while an exception opens the process and may throw here.
        const ParentProcessDebug::DebuggeeMemory* Memory(bool Open) override
        {
            if(!m_Known && Open)
            {
                if(OpenFails)
                    FAIL_HR(E_ACCESSDENIED);
                m_Known = true;
            }
            return m_Known ? &DebuggeeMemory : nullptr;
        }
        // Records the name between "<folder>\\<executable>-4312-" and ".dmp".
        void WriteMinidump(const DEBUG_EVENT&, const std::wstring& Path) override
        {
            // Throws before the name is recorded, so Dumps lists only the dumps that succeeded.
            if(DumpFails)
                FAIL_HR(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
            const std::wstring Start = std::wstring(DumpFolder) + L"\\SelfDebugTests.exe-4312-";
            EXPECT_EQ(Path.rfind(Start, 0), 0u);
            EXPECT_TRUE(Path.ends_with(L".dmp"));
            // Cuts off the start checked above and the four characters of ".dmp". What is left is,
            // for example, "DebugException-0-0xC0000005": the running number and the text from the
            // description.
            Dumps.push_back(Path.substr(Start.size(), Path.size() - Start.size() - 4));
        }

    private:
        bool m_Known = false;
    };

    DEBUG_EVENT Created()
    {
        DEBUG_EVENT Event {};
        Event.dwDebugEventCode = CREATE_PROCESS_DEBUG_EVENT;
        return Event;
    }
    DEBUG_EVENT Exited(DWORD Code)
    {
        DEBUG_EVENT Event {};
        Event.dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
        Event.u.ExitProcess.dwExitCode = Code;
        return Event;
    }
    // The record has no parameters, so its report is the bare "Exception: ". FirstChance is false
    // for the second notice, the one a debugger gets when the debuggee's own handlers have not
    // taken the exception.
    DEBUG_EVENT Raised(DWORD Code, bool FirstChance = true)
    {
        DEBUG_EVENT Event {};
        Event.dwDebugEventCode = EXCEPTION_DEBUG_EVENT;
        Event.u.Exception.ExceptionRecord.ExceptionCode = Code;
        Event.u.Exception.dwFirstChance = FirstChance;
        return Event;
    }
    DEBUG_EVENT Other(DWORD Code)
    {
        DEBUG_EVENT Event {};
        Event.dwDebugEventCode = Code;
        return Event;
    }
    // A debug string the loop's memory holds: "Done.\r\n" narrow at StringAddress, "Wi.\n"
    // wide at WideStringAddress.
    constexpr uint64_t WideStringAddress = StringAddress + 0x1000;
    // Length is passed on unchanged, so the caller chooses the unit it counts in. The wide event
    // gets its own address because both strings lie in the port's memory at the same time.
    DEBUG_EVENT Printed(bool Wide, WORD Length)
    {
        DEBUG_EVENT Event {};
        Event.dwDebugEventCode = OUTPUT_DEBUG_STRING_EVENT;
        Event.u.DebugString = DebugString(Wide, Length);
        if(Wide)
            Event.u.DebugString.lpDebugStringData = reinterpret_cast<LPSTR>(static_cast<uintptr_t>(WideStringAddress));
        return Event;
    }

    std::wstring DumpLine(const wchar_t* Name) { return std::wstring(L"Minidump: ") + DumpFolder + L"\\SelfDebugTests.exe-4312-" + Name + L".dmp"; }
    constexpr DWORD Continue = DBG_CONTINUE;
    constexpr DWORD NotHandled = DBG_EXCEPTION_NOT_HANDLED;
}

// The debug loop over scripted events: what it forwards, reports and dumps, how it continues
// each event, and where it stops.
TEST(SelfDebugLoop, EventHandling)
{
    // The rows fill the fields by position and leave the trailing flags out where they are false,
    // so the order of the fields must not change.
    struct Case
    {
        const char* Name;
        std::vector<DEBUG_EVENT> Script;
        std::vector<std::pair<DWORD, DWORD>> Continued;
        std::vector<std::wstring> Lines;
        std::vector<std::wstring> Dumps;
        bool ExitSeen = false;
        bool DisableDebugOutput = false;
        bool OpenFails = false;
        bool DumpFails = false;
    };
    // Exceptions are continued as not handled, so that the debuggee's own handlers get them; only
    // the breakpoint is swallowed. In the first row the same string is sent before and after the
    // creation event, but "Done" appears once. A process that can't be opened leaves its event
    // uncontinued, while a failed dump costs one line and the loop goes on.
    const Case Cases[] {
        { "output is forwarded once the process is known; the exit is not continued",
          { Printed(false, 8), Created(), Printed(false, 8), Printed(true, 12), Other(LOAD_DLL_DEBUG_EVENT), Exited(0) },
          { { OUTPUT_DEBUG_STRING_EVENT, Continue }, { CREATE_PROCESS_DEBUG_EVENT, Continue }, { OUTPUT_DEBUG_STRING_EVENT, Continue },
            { OUTPUT_DEBUG_STRING_EVENT, Continue }, { LOAD_DLL_DEBUG_EVENT, Continue } },
          { L"Done", L"Wi" }, {}, true },
        { "disabled output: strings are dropped, exceptions still reported",
          { Created(), Printed(false, 8), Raised(0xE0000001), Exited(1) },
          { { CREATE_PROCESS_DEBUG_EVENT, Continue }, { OUTPUT_DEBUG_STRING_EVENT, Continue }, { EXCEPTION_DEBUG_EVENT, NotHandled } },
          { L"Exception: ", DumpLine(L"DebugException-0-0xE0000001") }, { L"DebugException-0-0xE0000001" }, true, true },
        { "a breakpoint is continued silently",
          { Created(), Raised(0x80000003), Exited(0) },
          { { CREATE_PROCESS_DEBUG_EVENT, Continue }, { EXCEPTION_DEBUG_EVENT, Continue } }, {}, {}, true },
        { "Ctrl+C and Ctrl+Break go on to the debuggee's handler, unreported, undumped",
          { Created(), Raised(DBG_CONTROL_C), Raised(DBG_CONTROL_BREAK), Raised(DBG_CONTROL_C, false), Exited(0) },
          { { CREATE_PROCESS_DEBUG_EVENT, Continue }, { EXCEPTION_DEBUG_EVENT, NotHandled }, { EXCEPTION_DEBUG_EVENT, NotHandled },
            { EXCEPTION_DEBUG_EVENT, NotHandled } },
          {}, {}, true },
        { "a crash is reported and dumped at both chances, numbered in order",
          { Created(), Raised(0xC0000005), Raised(0xC0000005, false), Exited(0xC0000005) },
          { { CREATE_PROCESS_DEBUG_EVENT, Continue }, { EXCEPTION_DEBUG_EVENT, NotHandled }, { EXCEPTION_DEBUG_EVENT, NotHandled } },
          { L"Exception: ", DumpLine(L"DebugException-0-0xC0000005"), L"Exception: ", DumpLine(L"DebugException-1-0xC0000005") },
          { L"DebugException-0-0xC0000005", L"DebugException-1-0xC0000005" }, true },
        { "an exception before the creation event opens the process",
          { Raised(0xC0000005), Exited(0) },
          { { EXCEPTION_DEBUG_EVENT, NotHandled } }, { L"Exception: ", DumpLine(L"DebugException-0-0xC0000005") }, { L"DebugException-0-0xC0000005" }, true },
        { "a process that cannot be opened ends the watch at that event",
          { Raised(0xC0000005), Exited(0) }, {}, {}, {}, false, false, true },
        { "a dump that cannot be written is one error line; the watch goes on",
          { Created(), Raised(0xE0000001), Printed(false, 8), Exited(0) },
          { { CREATE_PROCESS_DEBUG_EVENT, Continue }, { EXCEPTION_DEBUG_EVENT, NotHandled }, { OUTPUT_DEBUG_STRING_EVENT, Continue } },
          { L"Exception: ",
            std::wstring(L"Error, the minidump ") + DumpFolder + L"\\SelfDebugTests.exe-4312-DebugException-0-0xE0000001.dmp could not be written: 0x80070005",
            L"Done" },
          {}, true, false, false, true },
        { "a failed wait ends the watch",
          { Created(), Other(CREATE_THREAD_DEBUG_EVENT) },
          { { CREATE_PROCESS_DEBUG_EVENT, Continue }, { CREATE_THREAD_DEBUG_EVENT, Continue } }, {}, {}, false },
    };
    for(const Case& Item : Cases)
    {
        // A new port and a new debugger object for each row, so the dump number starts at 0 again
        // and no process is known yet.
        ScriptedPort Port;
        Port.Script = Item.Script;
        Port.OpenFails = Item.OpenFails;
        Port.DumpFails = Item.DumpFails;
        Port.DebuggeeMemory.Put(StringAddress, { 'D', 'o', 'n', 'e', '.', '\r', '\n', 0 });
        Port.DebuggeeMemory.Put(WideStringAddress, WideBytes(std::wstring(L"Wi.\n", 5)));
        ParentProcessDebug Debug;
        Debug.DisableDebugOutput = Item.DisableDebugOutput;
        Debug.DumpFolder = DumpFolder;
        std::vector<std::wstring> Lines;
        Debug.Output = [&](const wchar_t* Text) { Lines.push_back(Text); };
        std::optional<DWORD> ExitCode;
        // Stays empty if no exit was reported, which keeps a watch that ended early apart from an
        // exit with code 0.
        Debug.ProcessExit = [&](DWORD, DWORD Code) { ExitCode = Code; };
        Debug.HandleEvents(Port, 4312);
        EXPECT_EQ(Port.Continued, Item.Continued) << Item.Name;
        EXPECT_EQ(Lines, Item.Lines) << Item.Name;
        EXPECT_EQ(Port.Dumps, Item.Dumps) << Item.Name;
        EXPECT_EQ(ExitCode.has_value(), Item.ExitSeen) << Item.Name;
        if(Item.ExitSeen)
        {
            // Each row that expects an exit has the exit event as its last one, so its code can be
            // taken from the back of the script.
            EXPECT_EQ(*ExitCode, Item.Script.back().u.ExitProcess.dwExitCode) << Item.Name;
        }
        // Nothing is waited for after the event that ended the watch.
        EXPECT_EQ(Port.Waited, Item.OpenFails ? Item.Script.size() - 1 : Item.Script.size()) << Item.Name;
    }
}

// The debugging process never stops on a console event: Ctrl+C and Ctrl+Break are left to the
// debuggee at once; closing, logoff and shutdown hold the handler until the watch has ended.
TEST(SelfDebugConsole, HandlerWaitsForTheWatchOnClosing)
{
    // The flag is shared by the whole process, so it is set explicitly and not assumed. With the
    // watch marked as running, Ctrl+C and Ctrl+Break must return at once; a handler that waited
    // here would block the test itself.
    ParentProcessDebug::SetWatchEnded(false);
    for(DWORD Type : { CTRL_C_EVENT, CTRL_BREAK_EVENT })
        EXPECT_TRUE(ParentProcessDebug::DebuggerHandlerRoutine(Type)) << Type;
    for(DWORD Type : { CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT })
    {
        // The previous round left the flag set, and the handler would then return at once and fail
        // the first wait.
        ParentProcessDebug::SetWatchEnded(false);
        const UniqueEvent Returned = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
        BOOL Answer = FALSE;
        // The handler blocks, so it runs on its own thread. The answer is written before the event
        // is set and read only after the join, so the two threads don't race for it.
        std::thread Handler([&] {
            Answer = ParentProcessDebug::DebuggerHandlerRoutine(Type);
            ::SetEvent(Returned.get());
        });
        // The timeout is the expected result: the handler must still be waiting after 300 ms. Each
        // closing event therefore costs the test at least that long.
        EXPECT_EQ(WaitForSingleObject(Returned.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "returned while the watch runs: " << Type;
        ParentProcessDebug::SetWatchEnded(true);
        // The bound is generous because the handler should return soon after the flag is set; it
        // only keeps a slow machine from failing the test.
        EXPECT_EQ(WaitForSingleObject(Returned.get(), 10000), WAIT_OBJECT_0) << Type;
        Handler.join();
        EXPECT_TRUE(Answer) << Type;
    }
}

namespace
{
    // A dump writer whose attempt with exception information writes part of a dump and fails;
    // the attempt without writes a whole small one.
    BOOL WINAPI FailingFirstWriter(HANDLE, DWORD, HANDLE File, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION Exception,
        PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION)
    {
        DWORD Written = 0;
        if(Exception)
        {
            // Much longer than the ten bytes of the second attempt, so anything left over from
            // this one would show behind them.
            const std::vector<char> Partial(4096, 'X');
            WriteFile(File, Partial.data(), static_cast<DWORD>(Partial.size()), &Written, nullptr);
            // A dump writer reports its failure through FALSE and the thread's last error, so the
            // error is set last, after WriteFile could have changed it.
            SetLastError(ERROR_PARTIAL_COPY);
            return FALSE;
        }
        return WriteFile(File, "MDMP-whole", 10, &Written, nullptr);
    }
}

// A dump written again without exception information replaces what the failed attempt wrote.
TEST(SelfDebugDump, SecondAttemptStartsOnAnEmptyFile)
{
    const UniqueEvent Release = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    const UniqueEvent Ready = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    DWORD ThreadIdentifier = 0;
    // Gives the dump a live thread other than the calling one. It waits until released, so its
    // identifier remains valid while the dump is written.
    std::thread Waiting([&] {
        ThreadIdentifier = GetCurrentThreadId();
        ::SetEvent(Ready.get());
        WaitForSingleObject(Release.get(), INFINITE);
    });
    // The identifier is written before Ready is set, so it may be read only after this wait.
    WaitForSingleObject(Ready.get(), INFINITE);
    EXCEPTION_RECORD Record = MakeRecord(0xC0000005, { 1, 0 });
    // In a folder made on demand, two levels deep.
    const std::wstring Folder = TemporaryFolder(L"VelmoraDumpTest");
    const std::wstring File = Folder + L"\\Velmora\\Dumps\\SelfDebugDumpTest-DebugException-0.dmp";
    EXPECT_NO_THROW(ParentProcessDebug::WriteMinidump(GetCurrentProcessId(), GetCurrentProcess(), ThreadIdentifier, Record, File, 0, FailingFirstWriter));
    ::SetEvent(Release.get());
    // Joined before the checks that can return early, because destroying a thread object that is
    // still joinable ends the whole program. A failure thrown by the writer is caught above, so
    // this line is still reached.
    Waiting.join();

    std::string Content;
    {
        // The inner scope closes the handle before the file is deleted; it was opened without
        // sharing for deletion, so DeleteFileW would fail while it is open.
        const UniqueFileHandle Dump(CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(static_cast<bool>(Dump));
        // Has room for the failed attempt's 4096 bytes and the ten of the second one, so leftovers
        // would end up in Content and fail the comparison.
        char Buffer[8192];
        DWORD Read = 0;
        ReadFile(Dump.get(), Buffer, sizeof(Buffer), &Read, nullptr);
        Content.assign(Buffer, Read);
    }
    // From the inside out, because RemoveDirectoryW removes only empty folders.
    DeleteFileW(File.c_str());
    RemoveDirectoryW((Folder + L"\\Velmora\\Dumps").c_str());
    RemoveDirectoryW((Folder + L"\\Velmora").c_str());
    RemoveDirectoryW(Folder.c_str());
    EXPECT_EQ(Content, "MDMP-whole");
}

// A dump whose folder cannot be made (a file stands where it would go) is thrown, naming the
// failure; the default folder is the user's local application data, not the program's folder.
TEST(SelfDebugDump, UnwritableFolderIsAFailure)
{
    const std::wstring Folder = TemporaryFolder(L"VelmoraDumpBlocked");
    const std::wstring Blocker = Folder + L"\\Velmora";
    {
        // Creates an empty file under the name of the folder that the dump path needs. It is
        // closed at the end of the scope, so the failure comes from the file being there and not
        // from an open handle.
        const UniqueFileHandle File(CreateFileW(Blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(static_cast<bool>(File));
    }
    EXCEPTION_RECORD Record = MakeRecord(0xE0000001, {});
    // Starts as success, so a call that doesn't throw fails the check below as well.
    HRESULT Result = S_OK;
    try
    {
        ParentProcessDebug::WriteMinidump(GetCurrentProcessId(), GetCurrentProcess(), 0, Record, Blocker + L"\\Dumps\\x.dmp", 0);
    }
    catch(const HresultError& Error)
    {
        Result = Error.code();
    }
    EXPECT_TRUE(FAILED(Result));
    // The file has to go first, otherwise the temporary folder is not empty and stays behind.
    DeleteFileW(Blocker.c_str());
    RemoveDirectoryW(Folder.c_str());

    wchar_t LocalData[MAX_PATH] {};
    // Without this variable there is nothing to compare with, so the test stops here and doesn't
    // check against an empty path.
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", LocalData, MAX_PATH), 0u);
    EXPECT_EQ(ParentProcessDebug::DefaultDumpFolder(), std::wstring(LocalData) + L"\\Velmora\\Dumps");
}
