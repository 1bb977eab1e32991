#pragma once

// The listing of the graphics adapters that DXGI reports ("-EnumerateAdapters").

#include <windows.h>

#include <string>

// What one adapter line shows, from either generation of the adapter description.
struct AdapterLineData
{
    const wchar_t* Description = L"";
    UINT VendorId = 0;
    LUID AdapterLuid {};
    UINT Flags = 0;
    bool Extended = false; // Flags are DXGI_ADAPTER_FLAG3 values (DXGI_ADAPTER_DESC3)
};

// "Adapter <index>: <description>, Vendor 0x%04X, Adapter %d.%08X[, Flags <names>]".
std::wstring AdapterLineText(UINT Index, const AdapterLineData& Data);

// Writes one line per adapter in DXGI's order. A failure ends the listing where it happened
// (the lines written stay) and is thrown.
void ListAdapters();
