// The producers the feed's tests run in processes of their own, one per mode:
//   open LINK                       opens the feed once (no waiting); the exit status is the HRESULT
//   hold LINK READY                 opens it, sets the event READY and holds the writer lock
//   hammer LINK WIDTH HEIGHT READY  writes BGRA frames as fast as it can, every 32-bit word the frame's number
//   die-mid-write LINK READY        writes three frames, then starts a fourth by hand and stops half-way
//   hostile LINK SEED CASES READY   writes adversarial bytes straight into the section (FeedHostile.h)
// and, for the end-to-end tests, producers whose every frame carries the stand-in's stamp
// (FeedStamp.h), run for SECONDS:
//   stamp NAME RUN WIDTH HEIGHT RATE SECONDS [WIDTH2 HEIGHT2]
//                                   opens the camera NAME's feed (waiting up to 30 s) and writes
//                                   stamped BGRA frames at RATE, the second size from half-way on;
//                                   prints "opened", then "written N" (or "open failed 0x%08X"); the
//                                   exit status is the open's HRESULT (or the first failed write's);
//                                   VELMORA_PRODUCER_OPEN_MS sets the open's time-out
//   stamp-pipe RUN WIDTH HEIGHT RATE SECONDS [NAME]
//                                   writes stamped BGRA frames at RATE to standard output, raw, as
//                                   a tool writing raw video to a pipe does; with NAME, only once
//                                   the camera NAME is published (up to 60 s), so no frame waits in
//                                   the pipe while the camera starts
//   stamp-picture PATH NUMBER WIDTH HEIGHT
//                                   writes a stamped picture (run 0, time 0) as a 24-bit BMP file
// Each mode ends by itself within a minute, should the test that started it be gone.

#include "Feed/CameraRecord.h"
#include "FeedHostile.h"
#include "FeedStamp.h"
#include "FeedTestKit.h"
#include "VelmoraFeed.h"

#include <mfapi.h>
#include <mfidl.h>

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

namespace
{
    uint32_t Number(const wchar_t* Text) { return static_cast<uint32_t>(std::wcstoul(Text, nullptr, 10)); }

    // Frames at Rate a second for Seconds, each drawn by Draw(frame number, pixels, width,
    // height) just before Write takes it; paced on the feed's clock, never in a burst.
    template <typename DrawFunction, typename WriteFunction>
    int Paced(uint32_t Rate, uint32_t Seconds, DrawFunction&& Draw, WriteFunction&& Write)
    {
        const LONGLONG Period = 10'000'000LL / (Rate ? Rate : 1);
        const LONGLONG Start = MFGetSystemTime();
        const LONGLONG End = Start + Seconds * 10'000'000LL;
        uint32_t Frame = 0;
        for(LONGLONG Due = Start; Due < End; Due += Period)
        {
            const LONGLONG Now = MFGetSystemTime();
            if(Due > Now)
                Sleep(static_cast<DWORD>((Due - Now) / 10'000));
            else if(Now - Due > Period)
                Due = Now;  // late: on from now, no burst
            ++Frame;
            Draw(Frame, Due - Start >= (End - Start) / 2);
            if(const int Status = Write(Frame); Status != 0)
                return Status;
        }
        return 0;
    }

    int StampToCamera(const wchar_t* Name, uint32_t Run, uint32_t Width, uint32_t Height, uint32_t Rate, uint32_t Seconds, uint32_t Width2, uint32_t Height2)
    {
        VelmoraFeed* Feed = nullptr;
        // VELMORA_PRODUCER_OPEN_MS: the open's time-out, 30 s unless set.
        wchar_t Timeout[16] {};
        const DWORD Length = GetEnvironmentVariableW(L"VELMORA_PRODUCER_OPEN_MS", Timeout, 16);
        const HRESULT Opened = VelmoraFeedOpen(Name, Length && Length < 16 ? Number(Timeout) : 30000, &Feed);
        if(FAILED(Opened))
        {
            std::printf("open failed 0x%08X\n", static_cast<unsigned>(Opened));
            return static_cast<int>(Opened);
        }
        std::printf("opened\n");
        std::fflush(stdout);
        std::vector<uint8_t> Data(static_cast<size_t>(Feed::MaximumWidth) * Feed::MaximumHeight * 4);
        uint32_t W = Width, H = Height;
        const int Status = Paced(
            Rate, Seconds,
            [&](uint32_t Frame, bool SecondHalf) {
                W = SecondHalf && Width2 ? Width2 : Width;
                H = SecondHalf && Height2 ? Height2 : Height;
                FeedStamp::Draw(Data.data(), W, H, static_cast<size_t>(W) * 4,
                                FeedStamp::Code { Run, Frame, static_cast<uint32_t>(MFGetSystemTime()), W, H });
            },
            [&](uint32_t Frame) {
                (void)Frame;
                // The stamp's time is the clock just before the write: the library stamps the slot the same way.
                const VelmoraFeedFrame Written { VELMORA_FEED_FORMAT_BGRA, W, H, W * 4, Data.data(), 0 };
                const HRESULT Result = VelmoraFeedWriteFrame(Feed, &Written);
                return FAILED(Result) ? static_cast<int>(Result) : 0;
            });
        VelmoraFeedStatus Counts {};
        VelmoraFeedGetStatus(Feed, &Counts);
        std::printf("written %llu\n", static_cast<unsigned long long>(Counts.FramesWritten));
        std::fflush(stdout);
        VelmoraFeedClose(Feed);
        return Status;
    }

    int StampToPipe(uint32_t Run, uint32_t Width, uint32_t Height, uint32_t Rate, uint32_t Seconds, const wchar_t* Camera)
    {
        std::wstring Link;
        for(int Attempt = 0; Camera && Attempt < 600 && FAILED(Feed::ReadCameraRecord(Camera, Link)); ++Attempt)
            Sleep(100);
        const HANDLE Output = GetStdHandle(STD_OUTPUT_HANDLE);
        std::vector<uint8_t> Data(static_cast<size_t>(Width) * Height * 4);
        return Paced(
            Rate, Seconds,
            [&](uint32_t Frame, bool) {
                FeedStamp::Draw(Data.data(), Width, Height, static_cast<size_t>(Width) * 4,
                                FeedStamp::Code { Run, Frame, static_cast<uint32_t>(MFGetSystemTime()), Width, Height });
            },
            [&](uint32_t) {
                for(size_t At = 0; At < Data.size();)
                {
                    DWORD Written = 0;
                    if(!WriteFile(Output, Data.data() + At, static_cast<DWORD>(Data.size() - At), &Written, nullptr) || Written == 0)
                        return 3;  // the reader went away
                    At += Written;
                }
                return 0;
            });
    }

    int StampPicture(const wchar_t* Path, uint32_t Picture, uint32_t Width, uint32_t Height)
    {
        std::vector<uint8_t> Bgra(static_cast<size_t>(Width) * Height * 4);
        FeedStamp::Draw(Bgra.data(), Width, Height, static_cast<size_t>(Width) * 4, FeedStamp::Code { 0, Picture, 0, Width, Height });
        const uint32_t RowBytes = (Width * 3 + 3) & ~3u;
        BITMAPFILEHEADER File {};
        BITMAPINFOHEADER Info {};
        File.bfType = 0x4D42;
        File.bfOffBits = sizeof(File) + sizeof(Info);
        File.bfSize = File.bfOffBits + RowBytes * Height;
        Info.biSize = sizeof(Info);
        Info.biWidth = static_cast<LONG>(Width);
        Info.biHeight = static_cast<LONG>(Height);  // bottom-up
        Info.biPlanes = 1;
        Info.biBitCount = 24;
        Info.biSizeImage = RowBytes * Height;
        std::vector<uint8_t> Rows(static_cast<size_t>(RowBytes) * Height);
        for(uint32_t Y = 0; Y < Height; ++Y)
            for(uint32_t X = 0; X < Width; ++X)
                for(uint32_t Channel = 0; Channel < 3; ++Channel)
                    Rows[static_cast<size_t>(Height - 1 - Y) * RowBytes + X * 3 + Channel] = Bgra[(static_cast<size_t>(Y) * Width + X) * 4 + Channel];
        FILE* Out = _wfopen(Path, L"wb");
        if(!Out)
            return 2;
        const bool Whole = std::fwrite(&File, sizeof(File), 1, Out) == 1 && std::fwrite(&Info, sizeof(Info), 1, Out) == 1 &&
                           std::fwrite(Rows.data(), Rows.size(), 1, Out) == 1;
        return std::fclose(Out) == 0 && Whole ? 0 : 2;
    }
}

int wmain(int Count, wchar_t** Arguments)
{
    if(Count < 3)
        return 1;
    const std::wstring Mode = Arguments[1];
    if(Mode == L"stamp" && (Count == 8 || Count == 10))
        return StampToCamera(Arguments[2], Number(Arguments[3]), Number(Arguments[4]), Number(Arguments[5]), Number(Arguments[6]), Number(Arguments[7]),
                             Count == 10 ? Number(Arguments[8]) : 0, Count == 10 ? Number(Arguments[9]) : 0);
    if(Mode == L"stamp-pipe" && (Count == 7 || Count == 8))
        return StampToPipe(Number(Arguments[2]), Number(Arguments[3]), Number(Arguments[4]), Number(Arguments[5]), Number(Arguments[6]),
                           Count == 8 ? Arguments[7] : nullptr);
    if(Mode == L"stamp-picture" && Count == 6)
        return StampPicture(Arguments[2], Number(Arguments[3]), Number(Arguments[4]), Number(Arguments[5]));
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
