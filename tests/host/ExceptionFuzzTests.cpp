// Random exception records described over a fake debuggee memory of random bytes: the
// description never crashes, never asks for more than a bounded read, and hands the filter only
// bytes it read.

#include "FakeDebuggeeMemory.h"
#include "ParentProcessDebug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr uint64_t ImageBase = 0x140000000;
    constexpr size_t ImageSize = 0x10000;
    constexpr size_t LargestSaneRead = 1 << 20;

    // Regions of random bytes. Each read copies only what one region holds from the address on;
    // every request is recorded and checked for a sane size and a real buffer.
    class RandomMemory final : public FakeDebuggeeMemory
    {
    public:
        explicit RandomMemory(std::mt19937_64& Random)
        {
            // The image: 32-bit words that are mostly offsets inside it, so chains of
            // image-relative records resolve to more records.
            std::vector<uint8_t> Image(ImageSize);
            for(size_t Offset = 0; Offset + 4 <= Image.size(); Offset += 4)
            {
                const uint32_t Word = Random() % 4 == 0 ? static_cast<uint32_t>(Random()) : static_cast<uint32_t>(Random() % ImageSize);
                std::memcpy(Image.data() + Offset, &Word, 4);
            }
            // Now and then a type name of a recognised thrown object at a random place.
            static const char* const Names[] = { ".J", ".?AV_com_error@@", ".?AVComException@@", ".?AUhresult_error@winrt@@", "12HresultError" };
            for(int Count = 0; Count < 4; ++Count)
            {
                const char* Name = Names[Random() % std::size(Names)];
                const size_t At = Random() % (ImageSize - 64);
                std::memcpy(Image.data() + At, Name, std::strlen(Name) + (Random() % 2));
            }
            Put(ImageBase, std::move(Image));
            AddModule(ImageBase, ImageSize, L"C:\\Velmora\\Velmora.exe");
            for(int Count = 0; Count < 6; ++Count)
            {
                std::vector<uint8_t> Bytes(Random() % 2048);
                for(uint8_t& Byte : Bytes)
                    Byte = static_cast<uint8_t>(Random());
                // Some words point into the image or into other regions.
                for(size_t Offset = 0; Offset + 8 <= Bytes.size(); Offset += 8)
                    if(Random() % 3 == 0)
                    {
                        const uint64_t Pointer = Random() % 2 ? ImageBase + Random() % ImageSize : Base(Random() % 6) + Random() % 256;
                        std::memcpy(Bytes.data() + Offset, &Pointer, 8);
                    }
                Put(Base(Count), std::move(Bytes));
            }
        }
        static uint64_t Base(uint64_t Index) { return 0x10000 + Index * 0x100000; }

        size_t Read(uint64_t Address, void* Buffer, size_t Size) const override
        {
            ++Reads;
            if(!Buffer || Size > LargestSaneRead)
                ++BadRequests;
            return FakeDebuggeeMemory::Read(Address, Buffer, Size);
        }

        mutable uint64_t Reads = 0;
        mutable uint64_t BadRequests = 0;
    };

    uint64_t RandomParameter(std::mt19937_64& Random)
    {
        switch(Random() % 6)
        {
        case 0: return Random();
        case 1: return ImageBase;
        case 2: return ImageBase + Random() % ImageSize;
        case 3: return RandomMemory::Base(Random() % 6) + Random() % 64;
        case 4: return 0x19930520 + Random() % 3;
        default: return Random() % 0x100;
        }
    }

    TEST(ExceptionFuzz, RandomRecordsOverRandomMemoryAreDescribedSafely)
    {
        constexpr int Records = 20000;
        static const DWORD Codes[] = { 0xE06D7363, 0x20474343, 0x40080201, 0xC0000005, 0x80000003, 0x406D1388, 0xE0434352, 0xC0000409 };
        std::mt19937_64 Random(20261222);
        uint64_t Lines = 0, Reads = 0, FilterCalls = 0;
        std::unique_ptr<RandomMemory> Memory;
        for(int Index = 0; Index <= Records; ++Index)
        {
            // A fresh memory now and then keeps the cases apart without the cost of one per record.
            if(Index % 50 == 0)
            {
                if(Memory)
                {
                    Reads += Memory->Reads;
                    EXPECT_EQ(Memory->BadRequests, 0u) << "a read without a buffer or of an absurd size";
                }
                if(Index == Records)
                    break;
                Memory = std::make_unique<RandomMemory>(Random);
            }
            EXCEPTION_RECORD Record {};
            Record.ExceptionCode = Random() % 5 == 0 ? static_cast<DWORD>(Random()) : Codes[Random() % std::size(Codes)];
            Record.ExceptionFlags = static_cast<DWORD>(Random() % 3);
            Record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(RandomParameter(Random)));
            Record.NumberParameters = static_cast<DWORD>(Random() % (EXCEPTION_MAXIMUM_PARAMETERS + 1));
            for(DWORD Parameter = 0; Parameter < Record.NumberParameters; ++Parameter)
                Record.ExceptionInformation[Parameter] = static_cast<ULONG_PTR>(RandomParameter(Random));

            ParentProcessDebug Debug;
            Debug.Output = [&](const wchar_t* Text) {
                ++Lines;
                ASSERT_NE(Text, nullptr);
                EXPECT_LT(wcslen(Text), 16384u);
            };
            Debug.ExceptionFilter = [&](const ParentProcessDebug::ExceptionData& Data) {
                ++FilterCalls;
                EXPECT_LE(Data.DataSize, 8192u);
                if(Data.DataSize)
                {
                    EXPECT_NE(Data.Data, nullptr);
                    // Touch every byte the filter is offered: it must all be readable.
                    volatile uint8_t Sum = 0;
                    for(size_t Byte = 0; Byte < Data.DataSize; ++Byte)
                        Sum = static_cast<uint8_t>(Sum + Data.Data[Byte]);
                }
                return Random() % 4 != 0;
            };
            std::wstring Text = L"0x00000000";
            Debug.DescribeException(*Memory, Record, Text);
            EXPECT_LT(Text.size(), 64u);
            if(HasFatalFailure())
                return;
        }
        printf("[ fuzz ] %d exception records, %llu reads, %llu lines, %llu filter calls\n", Records,
               static_cast<unsigned long long>(Reads), static_cast<unsigned long long>(Lines),
               static_cast<unsigned long long>(FilterCalls));
    }
}
