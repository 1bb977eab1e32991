// The producers the feed's tests run in processes of their own, one per mode:
//   open LINK                       opens the feed once (no waiting); the exit status is the HRESULT
//   hold LINK READY                 opens it, sets the event READY and holds the writer lock
//   hammer LINK WIDTH HEIGHT READY  writes BGRA frames as fast as it can, every 32-bit word the frame's number
//   die-mid-write LINK READY        writes three frames, then starts a fourth by hand and stops half-way
//   hostile LINK SEED CASES READY   writes adversarial bytes straight into the section (FeedHostile.h)
// Each mode ends by itself within a minute, should the test that started it be gone.

#include "FeedHostile.h"
#include "FeedTestKit.h"
#include "VelmoraFeed.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
    constexpr DWORD Lifetime = 60000;

    void SetReady(const wchar_t* Name)
    {
        HANDLE Event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Name);
        if(Event)
        {
            SetEvent(Event);
            CloseHandle(Event);
        }
    }

    VelmoraFeedFrame BgraFrame(const std::vector<uint8_t>& Data, uint32_t Width, uint32_t Height)
    {
        return VelmoraFeedFrame { VELMORA_FEED_FORMAT_BGRA, Width, Height, Width * 4, Data.data(), 0 };
    }

    int Hammer(VelmoraFeed* Feed, uint32_t Width, uint32_t Height, const wchar_t* Ready)
    {
        std::vector<uint8_t> Data(static_cast<size_t>(Width) * Height * 4);
        const ULONGLONG Start = GetTickCount64();
        for(uint64_t Number = 1; GetTickCount64() - Start < Lifetime; ++Number)
        {
            FeedTestKit::Stamp(Data.data(), Data.size(), Number);
            const VelmoraFeedFrame Frame = BgraFrame(Data, Width, Height);
            const HRESULT Result = VelmoraFeedWriteFrame(Feed, &Frame);
            if(FAILED(Result))
                return static_cast<int>(Result);
            if(Number == 1)
                SetReady(Ready);
        }
        return 0;
    }

    // Three frames of 64x64, the third (slot 0) the newest; then slot 1 made odd and half written
    // as frame 4, never finished.
    int DieMidWrite(VelmoraFeed* Feed, const std::wstring& Link, const wchar_t* Ready)
    {
        std::vector<uint8_t> Data(64 * 64 * 4);
        for(uint64_t Number = 1; Number <= 3; ++Number)
        {
            FeedTestKit::Stamp(Data.data(), Data.size(), Number);
            const VelmoraFeedFrame Frame = BgraFrame(Data, 64, 64);
            if(const HRESULT Result = VelmoraFeedWriteFrame(Feed, &Frame); FAILED(Result))
                return static_cast<int>(Result);
        }
        FeedTestKit::RawSection Section(Link);
        if(!Section.IsOpen())
            return 2;
        Feed::SlotHeader& Slot = Section.Head().Slots[1];
        Feed::Store(Slot.Sequence, (Feed::Load(Slot.Sequence) + 1) | 1);
        Feed::Store(Slot.FrameNumber, uint64_t { 4 });
        FeedTestKit::Stamp(Section.Pixels(1), Data.size() / 2, 4);
        SetReady(Ready);
        Sleep(Lifetime);
        return 0;
    }
}

int wmain(int Count, wchar_t** Arguments)
{
    if(Count < 3)
        return 1;
    const std::wstring Mode = Arguments[1];
    const std::wstring Link = Arguments[2];
    if(Mode == L"hostile" && Count == 6)
        return FeedHostile::Run(Link, std::wcstoull(Arguments[3], nullptr, 10), std::wcstoul(Arguments[4], nullptr, 10), Arguments[5]);

    VelmoraFeed* Feed = nullptr;
    const HRESULT Opened = VelmoraFeedOpenLink(Link.c_str(), Mode == L"open" ? 0 : 10000, &Feed);
    if(Mode == L"open" || FAILED(Opened))
    {
        VelmoraFeedClose(Feed);
        return static_cast<int>(Opened);
    }
    int Status = 1;
    if(Mode == L"hold" && Count == 4)
    {
        SetReady(Arguments[3]);
        Sleep(Lifetime);
        Status = 0;
    }
    else if(Mode == L"hammer" && Count == 6)
        Status = Hammer(Feed, std::wcstoul(Arguments[3], nullptr, 10), std::wcstoul(Arguments[4], nullptr, 10), Arguments[5]);
    else if(Mode == L"die-mid-write" && Count == 4)
        Status = DieMidWrite(Feed, Link, Arguments[3]);
    VelmoraFeedClose(Feed);
    return Status;
}
