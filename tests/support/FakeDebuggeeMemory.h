#pragma once

// A debuggee memory made of separate regions, for the exception description's tests: a read
// copies only what one region holds from the address on, and at most what the caller's buffer
// takes; a module is an address range with a path.

#include "DebuggeeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class FakeDebuggeeMemory : public ParentProcessDebug::DebuggeeMemory
{
public:
    void Put(uint64_t Address, std::vector<uint8_t> Bytes) { m_Regions[Address] = std::move(Bytes); }
    template <typename Value>
    void PutValue(uint64_t Address, const Value& Item)
    {
        std::vector<uint8_t> Bytes(sizeof(Item));
        std::memcpy(Bytes.data(), &Item, sizeof(Item));
        Put(Address, std::move(Bytes));
    }
    void PutText(uint64_t Address, const std::string& Text, size_t Size)
    {
        std::vector<uint8_t> Bytes(Size, 0);
        std::memcpy(Bytes.data(), Text.data(), std::min(Text.size(), Size));
        Put(Address, std::move(Bytes));
    }
    void AddModule(uint64_t Base, uint64_t Size, std::wstring Path) { m_Modules.push_back({ Base, Size, std::move(Path) }); }

    size_t Read(uint64_t Address, void* Buffer, size_t Size) const override
    {
        auto Region = m_Regions.upper_bound(Address);
        if(Region == m_Regions.begin())
            return 0;
        --Region;
        const uint64_t Offset = Address - Region->first;
        if(Offset >= Region->second.size())
            return 0;
        const size_t Count = std::min<size_t>(Size, Region->second.size() - Offset);
        std::memcpy(Buffer, Region->second.data() + Offset, Count);
        return Count;
    }
    std::wstring ModulePath(uint64_t Address) const override
    {
        for(const Module& Item : m_Modules)
            if(Address >= Item.Base && Address < Item.Base + Item.Size)
                return Item.Path;
        return {};
    }

private:
    struct Module
    {
        uint64_t Base;
        uint64_t Size;
        std::wstring Path;
    };
    std::map<uint64_t, std::vector<uint8_t>> m_Regions;
    std::vector<Module> m_Modules;
};
