/*
 * Turns numeric codes and flag sets into the names of their constants. Plain codes are looked up
 * as a whole, while flag sets are taken apart bit by bit in FlagSetText, which passes its names to
 * JoinText. VarTypeName uses both ways, because a variant type is a base code with modifier bits
 * on top.
 */
#include "HostNameTables.h"

#include "Common/NameTables.h"

#include <iterator>
#include <vector>

namespace
{
    // Compared as 16-bit values.
    constexpr ValueNameRow VarTypeTable[] = {
        { 0, "VT_EMPTY" },
        { 1, "VT_NULL" },
        { 2, "VT_I2" },
        { 3, "VT_I4" },
        { 4, "VT_R4" },
        { 5, "VT_R8" },
        { 6, "VT_CY" },
        { 7, "VT_DATE" },
        { 8, "VT_BSTR" },
        { 9, "VT_DISPATCH" },
        { 10, "VT_ERROR" },
        { 11, "VT_BOOL" },
        { 12, "VT_VARIANT" },
        { 13, "VT_UNKNOWN" },
        { 14, "VT_DECIMAL" },
        { 16, "VT_I1" },
        { 17, "VT_UI1" },
        { 18, "VT_UI2" },
        { 19, "VT_UI4" },
        { 20, "VT_I8" },
        { 21, "VT_UI8" },
        { 22, "VT_INT" },
        { 23, "VT_UINT" },
        { 24, "VT_VOID" },
        { 25, "VT_HRESULT" },
        { 26, "VT_PTR" },
        { 27, "VT_SAFEARRAY" },
        { 28, "VT_CARRAY" },
        { 29, "VT_USERDEFINED" },
        { 30, "VT_LPSTR" },
        { 31, "VT_LPWSTR" },
        { 36, "VT_RECORD" },
        { 37, "VT_INT_PTR" },
        { 38, "VT_UINT_PTR" },
        { 64, "VT_FILETIME" },
        { 65, "VT_BLOB" },
        { 66, "VT_STREAM" },
        { 67, "VT_STORAGE" },
        { 68, "VT_STREAMED_OBJECT" },
        { 69, "VT_STORED_OBJECT" },
        { 70, "VT_BLOB_OBJECT" },
        { 71, "VT_CF" },
        { 72, "VT_CLSID" },
        { 73, "VT_VERSIONED_STREAM" },
    };
    // Adding or removing a row breaks the build until this count is changed with it.
    static_assert(std::size(VarTypeTable) == 44);

    // These bits are combined with a base type, so they are looked up as flags and kept out of
    // VarTypeTable.
    constexpr ValueNameRow VarTypeModifierTable[] = {
        { 0x1000, "VT_VECTOR" },
        { 0x2000, "VT_ARRAY" },
        { 0x4000, "VT_BYREF" },
    };
    // The three modifier rows together: 0x1000 | 0x2000 | 0x4000. A new modifier row needs its bit
    // here and taken out of the 0x8FFF in VarTypeName.
    constexpr uint32_t VarTypeModifierMask = 0x7000;

    // The row of value 0 has to stay first, since FlagSetText looks only there for the name of 0.
    constexpr ValueNameRow AdapterFlagTable[] = {
        { 0, "DXGI_ADAPTER_FLAG_NONE" },
        { 1, "DXGI_ADAPTER_FLAG_REMOTE" },
        { 2, "DXGI_ADAPTER_FLAG_SOFTWARE" },
    };

    constexpr ValueNameRow AdapterFlag3Table[] = {
        { 0, "DXGI_ADAPTER_FLAG3_NONE" },
        { 0x1, "DXGI_ADAPTER_FLAG3_REMOTE" },
        { 0x2, "DXGI_ADAPTER_FLAG3_SOFTWARE" },
        { 0x4, "DXGI_ADAPTER_FLAG3_ACG_COMPATIBLE" },
        { 0x8, "DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES" },
        { 0x10, "DXGI_ADAPTER_FLAG3_SUPPORT_NON_MONITORED_FENCES" },
        { 0x20, "DXGI_ADAPTER_FLAG3_KEYED_MUTEX_CONFORMANCE" },
    };

    constexpr ValueNameRow ConsoleControlEventTable[] = {
        { 0, "CTRL_C_EVENT" },
        { 1, "CTRL_BREAK_EVENT" },
        { 2, "CTRL_CLOSE_EVENT" },
        { 5, "CTRL_LOGOFF_EVENT" },
        { 6, "CTRL_SHUTDOWN_EVENT" },
    };
}

std::string VarTypeName(VARTYPE Value)
{
    // Split into modifiers and base: 0x1011 has the modifier 0x1000 and the base 0x0011, which is
    // 17, and reads "VT_VECTOR | VT_UI1".
    const uint32_t Type = Value;
    if((Type & VarTypeModifierMask) == 0)
        return ExactLookupText(VarTypeTable, Type);
    // 0x8000 stays with the base, so such a base is shown in hexadecimal.
    return FlagSetText(VarTypeModifierTable, Type & VarTypeModifierMask) + " | " + ExactLookupText(VarTypeTable, Type & 0x8FFF);
}

std::string AdapterFlagsText(uint32_t Value)
{
    return FlagSetText(AdapterFlagTable, Value);
}

std::string AdapterFlags3Text(uint32_t Value)
{
    return FlagSetText(AdapterFlag3Table, Value);
}

std::string ConsoleControlEventName(uint32_t Value)
{
    return ExactLookupText(ConsoleControlEventTable, Value);
}

std::string FlagSetText(std::span<const ValueNameRow> Rows, uint32_t Value)
{
    if(Value == 0 && !Rows.empty() && Rows.front().Value == 0)
        return Rows.front().Name;
    std::vector<std::string> Items;
    // The bits not named yet. With the AdapterFlag3Table rows, 0x42 first gives the name of 0x2,
    // and the 0x40 left over is added as "0x40".
    uint32_t Remaining = Value;
    for(const ValueNameRow& Row : Rows)
    {
        // A row of value 0 is skipped here too, so it never shows up next to real flags. One
        // shared bit is enough for a match, which suits rows of a single bit.
        if((Row.Value & Remaining) == 0)
            continue;
        Items.emplace_back(Row.Name);
        Remaining &= ~Row.Value;
    }
    if(Remaining != 0)
        Items.push_back(ExactLookupText({}, Remaining)); // no rows: the bits as "0x%X"
    // Reached only for a Value of 0 whose rows do not start with a name for 0.
    if(Items.empty())
        Items.emplace_back("0");
    return JoinText(Items, " | ");
}

std::string JoinText(std::span<const std::string> Items, std::string_view Separator)
{
    // An upper bound for the reserve: it counts one separator more than is written.
    size_t Length = 0;
    for(const std::string& Item : Items)
        Length += Item.size() + Separator.size();
    std::string Text;
    Text.reserve(Length);
    for(const std::string& Item : Items)
    {
        // Addresses are compared, not texts, so a later item equal to the first still gets its
        // separator.
        if(&Item != &Items.front())
            Text.append(Separator);
        Text.append(Item);
    }
    return Text;
}
