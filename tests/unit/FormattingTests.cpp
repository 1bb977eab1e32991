// Value texts of the trace lines and the owning PROPVARIANT, on real platform objects.

#include "NotImplementedAttributes.h"
#include "Common/ComObject.h"
#include "Common/ComPtr.h"
#include "DebugOutput.h"
#include "Common/Error.h"
#include "Common/Formatting.h"
#include "HostFormatting.h"
#include "Common/NameTables.h"
#include "PlatformFixture.h"
#include "Common/PropVariant.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfobjects.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    // Data1 holds the bytes 4E 56 31 32, which read in memory order as "NV12". The remaining
    // fields are the common tail of media subtype GUIDs, and the text of a GUID gets its FourCC
    // part only with that tail.
    constexpr GUID Nv12 { 0x3231564E, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
    // A small number instead of four letters: 22 is 0x16 followed by three zero bytes, so the
    // expected FourCC text is the single character \x16.
    constexpr GUID Rgb32 { 22, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
    // Same Data1 as Nv12 but the last byte is 0x72 instead of 0x71. This one byte must be enough
    // to suppress the FourCC part.
    constexpr GUID NotFourCc { 0x3231564E, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x72 } };

    // COM offers no direct way to read a count, so this adds a reference and returns what Release
    // reports, which is the count before the call. Tests compare it with a base value taken
    // earlier and don't rely on absolute numbers.
    ULONG ReferenceCount(IUnknown* Object)
    {
        Object->AddRef();
        return Object->Release();
    }

    // An event whose getters fail as scripted; a failed getter must only drop its part. Its
    // attribute store is never consulted by the description.
    class ScriptedEvent final : public ComObjectT<ScriptedEvent, QiImplemented<IMFMediaEvent, NotImplementedAttributesT<IMFMediaEvent>>, QiAlias<IMFAttributes, IMFMediaEvent>>
    {
    public:
        // Each result decides whether its getter succeeds, and tests set them directly before
        // asking for the description. By default everything succeeds.
        HRESULT TypeResult = S_OK, ExtendedTypeResult = S_OK, StatusResult = S_OK, ValueResult = S_OK;
        // MEExtendedType by default, because the description asks for the extended type for this
        // event type only.
        MediaEventType Type = MEExtendedType;

        HRESULT STDMETHODCALLTYPE GetType(MediaEventType* Value) override
        {
            if(SUCCEEDED(TypeResult))
                *Value = Type;
            return TypeResult;
        }
        HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* Value) override
        {
            // A null GUID obtained successfully is still printed, as all zeros. That keeps it
            // distinguishable from a failed getter, whose part is missing altogether.
            if(SUCCEEDED(ExtendedTypeResult))
                *Value = GUID_NULL;
            return ExtendedTypeResult;
        }
        HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* Value) override
        {
            // The event's own status, not the result of this call, which is StatusResult. It is a
            // failure code because a status of S_OK is not shown; the expected text is "Status
            // 0x80004005".
            if(SUCCEEDED(StatusResult))
                *Value = E_FAIL;
            return StatusResult;
        }
        // A failing getter may leave something behind; the description must still release it.
        HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* Value) override
        {
            Value->vt = VT_LPWSTR;
            // Allocated with CoTaskMemAlloc because PropVariantClear frees a VT_LPWSTR with the
            // matching CoTaskMemFree. The two characters are the "x" and its terminator.
            Value->pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(2 * sizeof(wchar_t)));
            Value->pwszVal[0] = L'x';
            Value->pwszVal[1] = 0;
            // The value is already filled at this point, even when a failure is returned. With
            // E_FAIL the caller therefore holds a string that it must free but not print.
            return ValueResult;
        }

    };

    // The tests on the platform's own objects (attributes, media events) run on the platform.
    class MediaFoundation : public PlatformFixture
    {
    };
}

TEST(Formatting, HexDumpText)
{
    // One byte more than the 192 that are shown. Each byte equals its index, so the last one shown
    // is 191, or 0xBF.
    std::vector<uint8_t> Bytes(193);
    for(size_t Index = 0; Index < Bytes.size(); ++Index)
        Bytes[Index] = static_cast<uint8_t>(Index);
    const uint8_t Sample[] = { 0x00, 0x1F, 0xA0 };
    EXPECT_EQ(HexDumpText(Sample, 3), "00 1F A0");
    EXPECT_EQ(HexDumpText(Sample, 0), "");
    // A null pointer gives an empty text even with a nonzero count.
    EXPECT_EQ(HexDumpText(nullptr, 5), "");

    // 192 items are shown whole; one more byte adds "..." right after the last item.
    const std::string Whole = HexDumpText(Bytes.data(), 192);
    // Each item takes two digits and a space, with no space after the last: 192 * 3 - 1 = 575
    // characters.
    EXPECT_EQ(Whole.size(), 192u * 3 - 1);
    EXPECT_EQ(Whole.substr(Whole.size() - 5), "BE BF");
    EXPECT_EQ(HexDumpText(Bytes.data(), 193), Whole + "...");
}

TEST(Formatting, PropVariantTextByType)
{
    char Narrow[] = "narrow text";
    wchar_t Wide[] = L"A\u4E2DB";
    // The constants can't be passed through the non-const Data pointer or stored in puuid, so the
    // rows point to writable copies.
    GUID Nv12Copy = Nv12, Rgb32Copy = Rgb32, OtherCopy = NotFourCc;
    // A made-up address that must never be dereferenced. Only its digits are checked, padded to 16
    // hexadecimal places.
    IUnknown* const Pointer = reinterpret_cast<IUnknown*>(0x12345678ABCull);
    uint8_t Bytes[] = { 0xDE, 0xAD };

    struct Case
    {
        const char* Label;
        VARTYPE Type;
        // The lambdas capture nothing, so they convert to this plain function pointer; whatever a
        // row needs from the test arrives through Data.
        void (*Fill)(PROPVARIANT&, void*);
        void* Data;
        const char* Expected;
    };
    // The VT_UI8 rows show when the two 32-bit halves are added: 1280 * 2^32 + 720 = 5497558139600
    // is followed by "1280 720". The plain number stands alone when the upper half is zero, as for
    // 25, or when the top byte of either half is set, as in 0x01000001 or 0xFF000000. VT_BOOL and
    // VT_VECTOR | VT_I4 give just the type name, and an empty byte vector still ends with ", ".
    auto Cases = std::vector<Case> {
        { "empty", VT_EMPTY, [](PROPVARIANT&, void*) {}, nullptr, "Type VT_EMPTY" },
        { "i2", VT_I2, [](PROPVARIANT& V, void*) { V.iVal = -2; }, nullptr, "Type VT_I2, -2" },
        { "i4", VT_I4, [](PROPVARIANT& V, void*) { V.lVal = -70000; }, nullptr, "Type VT_I4, -70000" },
        { "r4", VT_R4, [](PROPVARIANT& V, void*) { V.fltVal = 1.5f; }, nullptr, "Type VT_R4, 1.5" },
        { "r8", VT_R8, [](PROPVARIANT& V, void*) { V.dblVal = 25.0 / 3; }, nullptr, "Type VT_R8, 8.33333" },
        { "ui2", VT_UI2, [](PROPVARIANT& V, void*) { V.uiVal = 65535; }, nullptr, "Type VT_UI2, 65535" },
        { "ui4", VT_UI4, [](PROPVARIANT& V, void*) { V.ulVal = 7; }, nullptr, "Type VT_UI4, 7" },
        { "i8", VT_I8, [](PROPVARIANT& V, void*) { V.hVal.QuadPart = -5000000000ll; }, nullptr, "Type VT_I8, -5000000000" },
        { "bool", VT_BOOL, [](PROPVARIANT& V, void*) { V.boolVal = VARIANT_TRUE; }, nullptr, "Type VT_BOOL" },
        { "ui8 small", VT_UI8, [](PROPVARIANT& V, void*) { V.uhVal.QuadPart = 25; }, nullptr, "Type VT_UI8, 25" },
        { "ui8 frame size", VT_UI8, [](PROPVARIANT& V, void*) { V.uhVal.QuadPart = (1280ull << 32) | 720; }, nullptr,
          "Type VT_UI8, 5497558139600, 0x00000500 0x000002D0, 1280 720" },
        { "ui8 frame rate", VT_UI8, [](PROPVARIANT& V, void*) { V.uhVal.QuadPart = (25ull << 32) | 1; }, nullptr,
          "Type VT_UI8, 107374182401, 0x00000019 0x00000001, 25 1" },
        { "ui8 top byte", VT_UI8, [](PROPVARIANT& V, void*) { V.uhVal.QuadPart = 0x0100000100000001ull; }, nullptr, "Type VT_UI8, 72057598332895233" },
        { "ui8 low top byte", VT_UI8, [](PROPVARIANT& V, void*) { V.uhVal.QuadPart = 0x00000001FF000000ull; }, nullptr, "Type VT_UI8, 8573157376" },
        { "unknown", VT_UNKNOWN, [](PROPVARIANT& V, void* D) { V.punkVal = static_cast<IUnknown*>(D); }, Pointer, "Type VT_UNKNOWN, 0x0000012345678ABC" },
        { "lpstr", VT_LPSTR, [](PROPVARIANT& V, void* D) { V.pszVal = static_cast<char*>(D); }, Narrow, "Type VT_LPSTR, narrow text" },
        { "lpstr null", VT_LPSTR, [](PROPVARIANT&, void*) {}, nullptr, "Type VT_LPSTR, (null)" },
        // A character the narrow set cannot show becomes "?"; the rest stays.
        { "lpwstr", VT_LPWSTR, [](PROPVARIANT& V, void* D) { V.pwszVal = static_cast<wchar_t*>(D); }, Wide, "Type VT_LPWSTR, A?B" },
        { "lpwstr null", VT_LPWSTR, [](PROPVARIANT&, void*) {}, nullptr, "Type VT_LPWSTR, (null)" },
        { "clsid nv12", VT_CLSID, [](PROPVARIANT& V, void* D) { V.puuid = static_cast<CLSID*>(D); }, &Nv12Copy,
          "Type VT_CLSID, {3231564E-0000-0010-8000-00AA00389B71}, FourCC NV12" },
        { "clsid rgb32", VT_CLSID, [](PROPVARIANT& V, void* D) { V.puuid = static_cast<CLSID*>(D); }, &Rgb32Copy,
          "Type VT_CLSID, {00000016-0000-0010-8000-00AA00389B71}, FourCC \x16" },
        { "clsid other", VT_CLSID, [](PROPVARIANT& V, void* D) { V.puuid = static_cast<CLSID*>(D); }, &OtherCopy,
          "Type VT_CLSID, {3231564E-0000-0010-8000-00AA00389B72}" },
        { "clsid null", VT_CLSID, [](PROPVARIANT&, void*) {}, nullptr, "Type VT_CLSID, (null)" },
        { "blob vector", VT_VECTOR | VT_UI1, [](PROPVARIANT& V, void* D) { V.caub = { 2, static_cast<UCHAR*>(D) }; }, Bytes,
          "Type VT_VECTOR | VT_UI1, 2 elements, DE AD" },
        { "empty vector", VT_VECTOR | VT_UI1, [](PROPVARIANT&, void*) {}, nullptr, "Type VT_VECTOR | VT_UI1, 0 elements, " },
        { "unshown type", VT_VECTOR | VT_I4, [](PROPVARIANT&, void*) {}, nullptr, "Type VT_VECTOR | VT_I4" },
    };
    for(const Case& Item : Cases)
    {
        // A bare PROPVARIANT: the test owns the pointed-to data.
        PROPVARIANT Value {};
        // Rows with an empty Fill rely on the zeroed union for their null pointer or zero count.
        // Value must not be cleared afterwards: PropVariantClear would release the made-up
        // interface pointer and free memory that belongs to local variables.
        Value.vt = Item.Type;
        Item.Fill(Value, Item.Data);
        EXPECT_EQ(PropVariantText(Value), Item.Expected) << Item.Label;
    }
}

TEST(Formatting, LongVectorIsCutAt192Items)
{
    std::vector<uint8_t> Bytes(200, 0xAB);
    PROPVARIANT Value {};
    Value.vt = VT_VECTOR | VT_UI1;
    Value.caub = { static_cast<ULONG>(Bytes.size()), Bytes.data() };
    // The count in the text stays the true 200 although fewer items follow. The first "AB" is
    // already here, so the loop starts at 1 and adds 191 more, 192 in total.
    std::string Expected = "Type VT_VECTOR | VT_UI1, 200 elements, AB";
    for(int Index = 1; Index < 192; ++Index)
        Expected += " AB";
    EXPECT_EQ(PropVariantText(Value), Expected + "...");
}

TEST(Formatting, OverlongStringsAreCutToOnePieceAndMarked)
{
    const std::string NarrowLong(20000, 'n');
    const std::wstring WideLong(20000, L'w');
    struct Case
    {
        VARTYPE Type;
        char Letter;
    };
    for(const Case& Item : { Case { VT_LPSTR, 'n' }, Case { VT_LPWSTR, 'w' } })
    {
        PROPVARIANT Value {};
        Value.vt = Item.Type;
        // The const_casts only satisfy the non-const members of PROPVARIANT. The strings keep
        // ownership of their buffers, and Value is never cleared.
        if(Item.Type == VT_LPSTR)
            Value.pszVal = const_cast<char*>(NarrowLong.c_str());
        else
            Value.pwszVal = const_cast<wchar_t*>(WideLong.c_str());
        const std::string Prefix = Item.Type == VT_LPSTR ? "Type VT_LPSTR, " : "Type VT_LPWSTR, ";
        const std::string Text = PropVariantText(Value);
        // The limit applies to the string alone, without the type prefix: 8188 letters plus the
        // three dots make 8191 characters.
        ASSERT_EQ(Text.size(), Prefix.size() + 8191) << Item.Letter;
        EXPECT_EQ(Text, Prefix + std::string(8188, Item.Letter) + "...");
    }
}

TEST(Formatting, MediaTimeText)
{
    struct Case
    {
        int64_t Value;
        const char* Expected;
    };
    // Values count units of 100 ns, 10,000,000 to the second, and the last four digits are what
    // remains below a millisecond. So 1'234'567'890'123 is 123456.7890123 s, or 34 h 17 min 36 s,
    // then 789 and 0123. Hours grow past two digits and don't wrap into days. INT64_MIN has no
    // positive counterpart in int64_t, so its row, ending in 5808 rather than 5807, catches a
    // plain negation.
    const Case Cases[] = {
        { 0, "00:00:00.000 0000" },
        { 1, "00:00:00.000 0001" },
        { 1'234'567'890'123, "34:17:36.789 0123" },
        { -5'000'000, "-00:00:00.500 0000" },
        { 36'000'000'000ll * 100, "100:00:00.000 0000" },
        { 599'999'999, "00:00:59.999 9999" },
        { INT64_MAX, "256204778:48:05.477 5807" },
        { INT64_MIN, "-256204778:48:05.477 5808" },
    };
    for(const Case& Item : Cases)
        EXPECT_EQ(MediaTimeText(Item.Value), Item.Expected) << Item.Value;
}

TEST(PropVariant, StartsEmptyAndCopiesDeeply)
{
    MF::PropVariant Value;
    EXPECT_TRUE(Value.IsEmpty());
    const PROPVARIANT Zero {};
    // Compares every byte, not just vt, so the reserved fields and the whole union must start out
    // zero too.
    EXPECT_EQ(std::memcmp(static_cast<PROPVARIANT*>(&Value), &Zero, sizeof Zero), 0);

    wchar_t Text[] = L"first";
    PROPVARIANT Source {};
    Source.vt = VT_LPWSTR;
    Source.pwszVal = Text;
    Value.CopyFrom(Source);
    // Stops the test here on a wrong type, since pwszVal below would otherwise read a different
    // member of the union.
    ASSERT_EQ(Value.vt, VT_LPWSTR);
    EXPECT_NE(Value.pwszVal, Text);
    EXPECT_STREQ(Value.pwszVal, L"first");

    // Copying into a value that holds something fails and changes neither.
    wchar_t* const Held = Value.pwszVal;
    try
    {
        // CopyFrom asserts IsEmpty() and raises E_UNEXPECTED as an HresultError. Assignment, in
        // contrast, accepts a value that already holds something.
        Value.CopyFrom(Source);
        ADD_FAILURE() << "CopyFrom into a non-empty value succeeded";
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), E_UNEXPECTED);
        EXPECT_NE(Error.message().find(L"Assert failed, expression IsEmpty()"), std::wstring::npos) << Error.message();
    }
    // The same pointer as before shows that the held string was neither freed nor replaced by a
    // new copy.
    EXPECT_EQ(Value.pwszVal, Held);
    EXPECT_EQ(Source.pwszVal, Text);

    EXPECT_EQ(Value.Clear(), S_OK);
    EXPECT_TRUE(Value.IsEmpty());
}

TEST_F(MediaFoundation, PropVariantAssignmentReleasesWhatItHeld)
{
    ComPtr<IMFAttributes> First, Second;
    ASSERT_EQ(MFCreateAttributes(First.put(), 0), S_OK);
    ASSERT_EQ(MFCreateAttributes(Second.put(), 0), S_OK);
    // Both bases are taken before any variant exists, so each later difference is a reference held
    // by Value.
    const ULONG FirstBase = ReferenceCount(First.get());
    const ULONG SecondBase = ReferenceCount(Second.get());
    {
        PROPVARIANT Source {};
        Source.vt = VT_UNKNOWN;
        // Source borrows the pointer without AddRef and is never cleared, so it adds nothing to
        // the counts.
        Source.punkVal = First.get();
        MF::PropVariant Value;
        Value = Source;
        EXPECT_EQ(ReferenceCount(First.get()), FirstBase + 1);

        // Merely swaps the borrowed pointer; the reference to First is dropped by the assignment
        // that follows.
        Source.punkVal = Second.get();
        Value = Source;
        EXPECT_EQ(ReferenceCount(First.get()), FirstBase);
        EXPECT_EQ(ReferenceCount(Second.get()), SecondBase + 1);
        EXPECT_EQ(Value.punkVal, Second.get());

        // A string held before is replaced by a copy of the new string.
        wchar_t Text[] = L"second";
        PROPVARIANT StringSource {};
        StringSource.vt = VT_LPWSTR;
        StringSource.pwszVal = Text;
        Value = StringSource;
        EXPECT_EQ(ReferenceCount(Second.get()), SecondBase);
        ASSERT_EQ(Value.vt, VT_LPWSTR);
        EXPECT_STREQ(Value.pwszVal, L"second");
        EXPECT_NE(Value.pwszVal, Text);

        // Assigned to itself, the value stays.
        Value = static_cast<const PROPVARIANT&>(Value);
        ASSERT_EQ(Value.vt, VT_LPWSTR);
        EXPECT_STREQ(Value.pwszVal, L"second");

        // Source still points to Second, so Value leaves the block holding a reference, which
        // gives its destructor something to release.
        Value = Source;
    }
    // The destructor releases the last value.
    EXPECT_EQ(ReferenceCount(Second.get()), SecondBase);
}

TEST(PropVariant, ClearFailureIsTracedAndRaisedButNeverEscapesTheDestructor)
{
    // Declared outside the block so that it outlives Value and also records the trace line written
    // by the destructor.
    DebugOutputCapture Capture;
    {
        MF::PropVariant Value;
        Value.vt = 0x7FFF; // no such type: the platform refuses to clear it
        try
        {
            Value.Clear();
            ADD_FAILURE() << "Clear of an invalid type succeeded";
        }
        catch(const HresultError& Error)
        {
            // Failure codes are negative as HRESULT. The exact code is left to the platform.
            EXPECT_LT(Error.code(), 0);
        }
        const auto Lines = Capture.LinesContaining(L"PropVariantClear(this)");
        // Must stop the test on a mismatch, because front() below needs at least one line.
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(TraceTag(Lines.front()), L"MF::PropVariantT<1>::Clear");
        // rfind with position 0 matches only at the start, so this is a prefix test. "0x8" accepts
        // any failure code that begins with that digit.
        EXPECT_EQ(TraceMessage(Lines.front()).rfind(L"Exception, 0x8", 0), 0u) << Lines.front();
        EXPECT_NE(TraceMessage(Lines.front()).find(L", expression PropVariantClear(this)\n"), std::wstring::npos);
        // The platform may reset a value it refused to clear; give the destructor the same
        // invalid value, which it must survive without letting the failure out.
        Value.vt = 0x7FFF;
    }
    // One line from the explicit Clear and one from the destructor, which traces its failure too
    // but must not throw.
    EXPECT_EQ(Capture.LinesContaining(L"PropVariantClear(this)").size(), 2u);
}

TEST_F(MediaFoundation, MediaEventDescription)
{
    constexpr GUID Extended { 0x01234567, 0x89AB, 0xCDEF, { 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF } };
    PROPVARIANT Number {};
    Number.vt = VT_UI4;
    Number.ulVal = 7;
    PROPVARIANT Size {};
    Size.vt = VT_UI8;
    Size.uhVal.QuadPart = (1280ull << 32) | 720;
    struct Case
    {
        MediaEventType Type;
        GUID ExtendedType;
        HRESULT Status;
        const PROPVARIANT* Value;
        const char* Expected;
    };
    // Status appears only when it isn't S_OK, and ExtendedType only for MEExtendedType. An event
    // created without a value still reports VT_EMPTY. A type without a known name is printed in
    // hexadecimal: 504 is 0x1F8.
    const Case Cases[] = {
        { MEError, GUID_NULL, E_FAIL, nullptr, "Type MEError, Status 0x80004005, Value Type VT_EMPTY" },
        { MESourceStarted, GUID_NULL, S_OK, nullptr, "Type MESourceStarted, Value Type VT_EMPTY" },
        { MENewStream, GUID_NULL, S_OK, &Size, "Type MENewStream, Value Type VT_UI8, 5497558139600, 0x00000500 0x000002D0, 1280 720" },
        { MEExtendedType, Extended, MF_E_SHUTDOWN, &Number,
          "Type MEExtendedType, ExtendedType {01234567-89AB-CDEF-0123-456789ABCDEF}, Status 0xC00D3E85, Value Type VT_UI4, 7" },
        { static_cast<MediaEventType>(504), GUID_NULL, S_OK, nullptr, "Type 0x1F8, Value Type VT_EMPTY" },
    };
    for(const Case& Item : Cases)
    {
        ComPtr<IMFMediaEvent> Event;
        ASSERT_EQ(MFCreateMediaEvent(Item.Type, Item.ExtendedType, Item.Status, Item.Value, Event.put()), S_OK);
        EXPECT_EQ(MediaEventDescription(Event.get()), Item.Expected);
    }
    // No event gives an empty text instead of an error.
    EXPECT_EQ(MediaEventDescription(nullptr), "");

    // A value too long for one piece is cut there, and the cut is marked.
    const std::wstring Long(20000, L'w');
    PROPVARIANT Text {};
    Text.vt = VT_LPWSTR;
    Text.pwszVal = const_cast<wchar_t*>(Long.c_str());
    ComPtr<IMFMediaEvent> Event;
    ASSERT_EQ(MFCreateMediaEvent(MESourceStarted, GUID_NULL, S_OK, &Text, Event.put()), S_OK);
    const std::string Description = MediaEventDescription(Event.get());
    const std::string Prefix = "Type MESourceStarted, Value Type VT_LPWSTR, ";
    // The limit of 8191 covers the whole value part here, including "Value Type VT_LPWSTR, ", so
    // fewer letters remain than when PropVariantText formats the same string alone.
    ASSERT_EQ(Description.size(), std::string("Type MESourceStarted, ").size() + 8191);
    EXPECT_EQ(Description.substr(0, Prefix.size()), Prefix);
    EXPECT_EQ(Description.substr(Description.size() - 4), "w...");
}

TEST(Formatting, FailedEventGettersOnlyDropTheirParts)
{
    struct Case
    {
        HRESULT Type, ExtendedType, Status, Value;
        const char* Expected;
    };
    // Parts are joined with ", " only between those present, so a dropped part leaves no stray
    // separator at either end. When the type itself can't be read, the extended type is missing
    // too, even though its getter would succeed. With every getter failing the text is empty.
    const Case Cases[] = {
        { S_OK, S_OK, S_OK, S_OK, "Type MEExtendedType, ExtendedType {00000000-0000-0000-0000-000000000000}, Status 0x80004005, Value Type VT_LPWSTR, x" },
        { E_FAIL, S_OK, S_OK, S_OK, "Status 0x80004005, Value Type VT_LPWSTR, x" },
        { S_OK, E_FAIL, S_OK, S_OK, "Type MEExtendedType, Status 0x80004005, Value Type VT_LPWSTR, x" },
        { S_OK, S_OK, E_FAIL, S_OK, "Type MEExtendedType, ExtendedType {00000000-0000-0000-0000-000000000000}, Value Type VT_LPWSTR, x" },
        { S_OK, S_OK, S_OK, E_FAIL, "Type MEExtendedType, ExtendedType {00000000-0000-0000-0000-000000000000}, Status 0x80004005" },
        { E_FAIL, E_FAIL, E_FAIL, E_FAIL, "" },
    };
    for(const Case& Item : Cases)
    {
        // A new object for each row, so no scripted result carries over to the next.
        const auto Event = MakeComObject<ScriptedEvent>();
        Event->TypeResult = Item.Type;
        Event->ExtendedTypeResult = Item.ExtendedType;
        Event->StatusResult = Item.Status;
        Event->ValueResult = Item.Value;
        EXPECT_EQ(MediaEventDescription(Event.get()), Item.Expected);
    }
    // The extended type is asked for only for MEExtendedType.
    const auto Event = MakeComObject<ScriptedEvent>();
    // GetExtendedType would still succeed and yield a printable zero GUID, so its absence from the
    // text comes from the event type alone.
    Event->Type = MEError;
    EXPECT_EQ(MediaEventDescription(Event.get()), "Type MEError, Status 0x80004005, Value Type VT_LPWSTR, x");
}
