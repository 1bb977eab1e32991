/*
 * Walks the DXGI adapters by index and prints each as one line. ListAdapters reduces the newer or
 * older description to a common AdapterLineData, which AdapterLineText turns into text without
 * calling DXGI itself. Each line is written before the next adapter is asked for.
 */
#include "AdapterList.h"

#include "Common/ComPtr.h"
#include "ConsoleWriter.h"
#include "Common/Error.h"
#include "HostFormatting.h"
#include "HostNameTables.h"

#include <dxgi1_6.h>

#include <iterator>
#include <vector>

namespace
{
    std::wstring Widen(const std::string& Text)
    {
        return std::wstring(Text.begin(), Text.end()); // the flag names are ASCII
    }
}

// The line is built as wide text and written as UTF-8, so a description in any script is shown
// as it is rather than through the narrow character set.
std::wstring AdapterLineText(UINT Index, const AdapterLineData& Data)
{
    std::vector<std::wstring> Parts;
    Parts.push_back(Data.Description ? Data.Description : L"");
    Parts.push_back(FormatWideText(TraceBufferLength, L"Vendor 0x%04X", Data.VendorId));
    // The high half is signed decimal, the low half eight hex digits: HighPart 0 and LowPart
    // 0xC3F2 give "Adapter 0.0000C3F2".
    Parts.push_back(FormatWideText(TraceBufferLength, L"Adapter %d.%08X", static_cast<int>(Data.AdapterLuid.HighPart), static_cast<unsigned>(Data.AdapterLuid.LowPart)));
    if(Data.Flags != 0)
        Parts.push_back(L"Flags " + Widen(Data.Extended ? AdapterFlags3Text(Data.Flags) : AdapterFlagsText(Data.Flags)));
    std::wstring Line = FormatWideText(TraceBufferLength, L"Adapter %u: ", Index);
    for(size_t Part = 0; Part < Parts.size(); ++Part)
    {
        if(Part > 0)
            Line += L", ";
        Line += Parts[Part];
    }
    return Line;
}

void ListAdapters()
{
    TRACE_SITE("ListAdapters");
    ComPtr<IDXGIFactory2> Factory;
    CHECK_TRACED(CreateDXGIFactory2(0, __uuidof(IDXGIFactory2), Factory.put_void()));
    for(UINT Index = 0;; ++Index)
    {
        ComPtr<IDXGIAdapter1> Adapter;
        const HRESULT Result = Factory->EnumAdapters1(Index, Adapter.put());
        // Running past the last adapter is the normal way out; any other failure is thrown by the
        // check below.
        if(Result == DXGI_ERROR_NOT_FOUND)
            break;
        CHECK_TRACED(Result);
        AdapterLineData Data;
        // Both descriptions are declared outside the branches because Data.Description only points
        // into one of them, and must stay valid until the line is written.
        DXGI_ADAPTER_DESC3 Description3 {};
        DXGI_ADAPTER_DESC1 Description1 {};
        if(const ComPtr<IDXGIAdapter4> Adapter4 = Adapter.try_as<IDXGIAdapter4>())
        {
            CHECK_TRACED(Adapter4->GetDesc3(&Description3));
            // The true selects the FLAG3 name table in AdapterLineText; the older description
            // passes false.
            Data = { Description3.Description, Description3.VendorId, Description3.AdapterLuid, static_cast<UINT>(Description3.Flags), true };
        }
        else
        {
            CHECK_TRACED(Adapter->GetDesc1(&Description1));
            Data = { Description1.Description, Description1.VendorId, Description1.AdapterLuid, Description1.Flags, false };
        }
        ConsoleWriter::WriteLine(AdapterLineText(Index, Data));
    }
}
