/*
 * Turns bytes, variants and media events into one-line narrow texts for tracing. Each value is
 * split into pieces that are gathered in a vector and put together by JoinText with ", ".
 * MediaEventDescription nests the text of PropVariantText, which in turn takes the text of a byte
 * vector from HexDumpText. Formatted text goes through Piece and raw strings through LimitedPiece,
 * so both end in "..." when they are cut.
 */
#include "HostFormatting.h"

#include "HostNameTables.h"
#include "Common/NameTables.h"
#include "Common/PropVariant.h"

#include <mfobjects.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

namespace
{
    // Capacity of the buffer of one formatted piece, terminator included.
    constexpr size_t PieceLength = 8192;
    // The longest text that fits a piece's buffer together with its terminator: 8,191 characters.
    constexpr size_t PieceLimit = PieceLength - 1;
    constexpr size_t HexDumpLimit = 192;
    constexpr const char NullText[] = "(null)";
    constexpr const char CutMark[] = "...";

    // A text too long for one piece keeps its start and ends with "...", so a reader sees that
    // it was cut.
    std::string LimitedPiece(std::string Text)
    {
        // The mark takes its room from the text: 8,191 - 3 leaves 8,188 characters, and with "..."
        // the result is 8,191 long again. std::size counts the terminator of CutMark, hence the -
        // 1.
        if(Text.size() > PieceLimit)
        {
            Text.resize(PieceLimit - (std::size(CutMark) - 1));
            Text += CutMark;
        }
        return Text;
    }

    // Formats into a stack buffer and measures the full length separately, because the cut text
    // alone does not tell that something is missing.
    std::string Piece(const char* Format, ...)
    {
        char Buffer[PieceLength];
        va_list Arguments;
        va_start(Arguments, Format);
        // Formatting uses up a va_list, so the measuring call gets a copy and Arguments stays
        // fresh for FormatTruncated.
        va_list Measure;
        va_copy(Measure, Arguments);
        const int Needed = _vscprintf(Format, Measure);
        va_end(Measure);
        size_t Length = FormatTruncated(Buffer, std::size(Buffer), Format, Arguments);
        va_end(Arguments);
        if(Needed > static_cast<int>(PieceLimit))
        {
            // The mark replaces the last three characters, at 8,188 to 8,190, so the length stays
            // within the limit.
            Length = PieceLimit;
            std::memcpy(Buffer + Length - (std::size(CutMark) - 1), CutMark, std::size(CutMark) - 1);
        }
        return std::string(Buffer, Length);
    }

    // Characters the narrow character set cannot show become "?": the rest of the text stays
    // readable, where the runtime's own "%ls" conversion would drop the whole piece.
    std::string NarrowText(const wchar_t* Text)
    {
        if(!Text)
            return NullText;
        const size_t Length = std::wcslen(Text);
        // WideCharToMultiByte fails for a length of 0, so an empty text is answered before the
        // call.
        if(Length == 0)
            return {};
        // Longer than a piece can show: convert only what can be shown (and a little more, so
        // the cut is marked).
        const int Count = static_cast<int>(Length > PieceLimit ? PieceLimit + 1 : Length);
        // The first call only measures. Count leaves out the terminator, so Size does too, and the
        // second call has to fill exactly Size bytes.
        const int Size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Text, Count, nullptr, 0, "?", nullptr);
        CHECK_LAST_ERROR(Size > 0);
        std::string Result(static_cast<size_t>(Size), '\0');
        CHECK_LAST_ERROR(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Text, Count, Result.data(), Size, "?", nullptr) == Size);
        return LimitedPiece(std::move(Result));
    }

    // Media Foundation packs two 32-bit numbers, such as a frame size, into one 64-bit value. A
    // value is taken for such a pair when its high half is not 0 and both halves are below 2^24:
    // 1920 x 1080 is 0x0000078000000438 and passes, a plain 30 does not. The number alone decides,
    // so a plain 4,294,967,296 passes too, as 1 and 0.
    bool IsPackedPair(uint64_t Value)
    {
        return (Value >> 32) != 0 && (Value & 0xFF000000FF000000ull) == 0;
    }

    // {xxxxxxxx-0000-0010-8000-00AA00389B71}: a format identified by its FourCC in Data1.
    bool IsFourCcGuid(const GUID& Value)
    {
        // Data1 of Base is not compared, since it is the part that differs from format to format.
        constexpr GUID Base { 0, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
        return Value.Data2 == Base.Data2 && Value.Data3 == Base.Data3 && std::memcmp(Value.Data4, Base.Data4, sizeof Base.Data4) == 0;
    }

    std::string GuidPiece(const GUID& Value)
    {
        return Piece("%ls", GuidText(Value).c_str());
    }

    // Appends the value's own text to Parts: nothing for a type without a case here, several parts
    // for a packed pair or a FourCC format.
    void AddValueParts(const PROPVARIANT& Value, std::vector<std::string>& Parts)
    {
        switch(Value.vt)
        {
        case VT_I2:
            Parts.push_back(Piece("%d", Value.iVal));
            break;
        case VT_I4:
            Parts.push_back(Piece("%d", Value.lVal));
            break;
        case VT_R4:
            Parts.push_back(Piece("%g", static_cast<double>(Value.fltVal)));
            break;
        case VT_R8:
            Parts.push_back(Piece("%g", Value.dblVal));
            break;
        // Both types hold an interface pointer, of which only the address is shown; the object is
        // not called.
        case VT_DISPATCH:
        case VT_UNKNOWN:
            Parts.push_back(Piece("0x%p", static_cast<void*>(Value.punkVal)));
            break;
        case VT_UI2:
            Parts.push_back(Piece("%u", static_cast<unsigned>(Value.uiVal)));
            break;
        case VT_UI4:
            Parts.push_back(Piece("%u", static_cast<unsigned>(Value.ulVal)));
            break;
        case VT_I8:
            Parts.push_back(Piece("%I64d", static_cast<long long>(Value.hVal.QuadPart)));
            break;
        case VT_UI8:
        {
            // A frame size of 1920 x 1080 gives three parts: "8246337209400", "0x00000780
            // 0x00000438" and "1920 1080".
            const uint64_t Number = Value.uhVal.QuadPart;
            Parts.push_back(Piece("%I64u", static_cast<unsigned long long>(Number)));
            if(IsPackedPair(Number))
            {
                const auto High = static_cast<unsigned>(Number >> 32);
                const auto Low = static_cast<unsigned>(Number & 0xFFFFFFFFu);
                Parts.push_back(Piece("0x%08X 0x%08X", High, Low));
                Parts.push_back(Piece("%u %u", High, Low));
            }
            break;
        }
        case VT_LPSTR:
            Parts.push_back(Value.pszVal ? LimitedPiece(Value.pszVal) : std::string(NullText));
            break;
        case VT_LPWSTR:
            Parts.push_back(NarrowText(Value.pwszVal));
            break;
        case VT_CLSID:
            if(!Value.puuid)
            {
                Parts.push_back(NullText);
                break;
            }
            Parts.push_back(GuidPiece(*Value.puuid));
            if(IsFourCcGuid(*Value.puuid))
            {
                // The fifth byte stays 0 and ends the text. Data1 is copied in memory order, low
                // byte first, so 0x3231564E reads "NV12".
                char FourCc[5] {};
                std::memcpy(FourCc, &Value.puuid->Data1, 4);
                Parts.push_back(Piece("FourCC %hs", FourCc));
            }
            break;
        case VT_VECTOR | VT_UI1:
        {
            // The full number of elements is shown, even when the dump stops earlier.
            const ULONG Count = Value.caub.cElems;
            Parts.push_back(Piece("%u elements, %hs", static_cast<unsigned>(Count), HexDumpText(Value.caub.pElems, Count).c_str()));
            break;
        }
        default:
            break;
        }
    }
}

std::string HexDumpText(const uint8_t* Data, size_t Count)
{
    if(!Data)
        Count = 0;
    const size_t Shown = Count < HexDumpLimit ? Count : HexDumpLimit;
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string Text;
    // Two digits and a blank for each byte, plus the mark, so the text does not grow while it is
    // filled.
    Text.reserve(Shown * 3 + std::size(CutMark));
    for(size_t Index = 0; Index < Shown; ++Index)
    {
        if(Index != 0)
            Text += ' ';
        Text += Digits[Data[Index] >> 4];
        Text += Digits[Data[Index] & 0xF];
    }
    if(Count > Shown)
        Text += CutMark;
    return Text;
}

std::string PropVariantText(const PROPVARIANT& Value)
{
    // The type comes first, so a VT_UI4 of 30 reads "Type VT_UI4, 30" and a type without its own
    // text still shows its name.
    std::vector<std::string> Parts;
    Parts.push_back(Piece("Type %hs", VarTypeName(Value.vt).c_str()));
    AddValueParts(Value, Parts);
    return JoinText(Parts, ", ");
}

std::string MediaEventDescription(IMFMediaEvent* Event)
{
    if(!Event)
        return {};
    std::vector<std::string> Parts;
    // A part whose getter fails is left out; the failure is not reported.
    MediaEventType Type = MEUnknown;
    if(SUCCEEDED(Event->GetType(&Type)))
    {
        Parts.push_back(Piece("Type %hs", MediaEventTypeName(Type).c_str()));
        GUID ExtendedType;
        // The extended type is asked for only when the event's type says that it has one.
        if(Type == MEExtendedType && SUCCEEDED(Event->GetExtendedType(&ExtendedType)))
            Parts.push_back(Piece("ExtendedType %ls", GuidText(ExtendedType).c_str()));
    }
    HRESULT Status = S_OK;
    if(SUCCEEDED(Event->GetStatus(&Status)) && Status != 0)
        Parts.push_back(Piece("Status 0x%08X", static_cast<unsigned>(Status)));
    MF::PropVariant Value;
    // An event without a value reports success and VT_EMPTY, so it still gets a "Value" part.
    const HRESULT ValueResult = Event->GetValue(&Value);
    if(SUCCEEDED(ValueResult))
        Parts.push_back(Piece("Value %hs", PropVariantText(Value).c_str()));
    // The text already stands in Parts as a copy, so the variant's contents can be released before
    // the join.
    Value.Clear();
    return JoinText(Parts, ", ");
}

std::wstring FormatWideText(size_t Capacity, const wchar_t* Format, ...)
{
    // The string is made Capacity long so that the terminator has room too, then shrunk to the
    // length written. Unlike Piece, a cut text gets no mark here.
    std::wstring Text(Capacity, L'\0');
    va_list Arguments;
    va_start(Arguments, Format);
    const size_t Length = FormatTruncated(Text.data(), Capacity, Format, Arguments);
    va_end(Arguments);
    Text.resize(Length);
    return Text;
}
