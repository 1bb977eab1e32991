/*
 * Turns a section handle into a mapped view and guards the header fields that fix the layout. A
 * new section gets those fields from WriteHeaderConstants; JudgeHeader compares the fields of a
 * mapped header with this build's constants. The two depend on one order: Magic is written last
 * and read first.
 */
#include "Feed/FeedSection.h"

#include "Common/Error.h"

namespace Feed
{
    UniqueMappedView MapSection(HANDLE Section, DWORD Access)
    {
        // A view of the layout's size fails on a smaller section; the region query confirms it.
        UniqueMappedView View(MapViewOfFile(Section, Access, 0, 0, static_cast<SIZE_T>(SectionBytes)));
        if(!View)
        {
            const DWORD Error = GetLastError();
            // Windows may report a view longer than the section as either of these errors, so both
            // become the length error. A last error of 0 is replaced because HRESULT_FROM_WIN32
            // would turn it into S_OK.
            FAIL_HR(Error == ERROR_ACCESS_DENIED || Error == ERROR_INVALID_PARAMETER
                        ? HRESULT_FROM_WIN32(ERROR_BAD_LENGTH)
                        : HRESULT_FROM_WIN32(Error == ERROR_SUCCESS ? ERROR_NOT_ENOUGH_MEMORY : Error));
        }
        MEMORY_BASIC_INFORMATION Region {};
        if(VirtualQuery(View.get(), &Region, sizeof(Region)) != sizeof(Region) || Region.RegionSize < SectionBytes)
            FAIL_HR(HRESULT_FROM_WIN32(ERROR_BAD_LENGTH));
        return View;
    }

    HeaderState JudgeHeader(const Header& Head) noexcept
    {
        // Zero is judged before the other fields are read, since they may be half written while
        // Magic is still 0.
        const uint32_t MagicRead = Load(Head.Magic);
        if(MagicRead == 0)
            return HeaderState::Blank;
        const bool Matches = MagicRead == Magic && Load(Head.Version) == Version && Load(Head.HeaderBytes) == HeaderBytes
                          && Load(Head.SlotCount) == SlotCount && Load(Head.SlotPixelBytes) == SlotPixelBytes
                          && Load(Head.MaximumWidth) == MaximumWidth && Load(Head.MaximumHeight) == MaximumHeight;
        return Matches ? HeaderState::Matching : HeaderState::Foreign;
    }

    void WriteHeaderConstants(Header& Head) noexcept
    {
        Store(Head.Version, Version, std::memory_order_relaxed);
        Store(Head.HeaderBytes, HeaderBytes, std::memory_order_relaxed);
        Store(Head.SlotCount, SlotCount, std::memory_order_relaxed);
        Store(Head.SlotPixelBytes, SlotPixelBytes, std::memory_order_relaxed);
        Store(Head.MaximumWidth, MaximumWidth, std::memory_order_relaxed);
        Store(Head.MaximumHeight, MaximumHeight, std::memory_order_relaxed);
        Store(Head.Magic, Magic);
    }
}
