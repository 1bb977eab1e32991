// The reader against a hostile producer process (FeedHostile.h) that writes random and
// adversarial header and slot fields straight into the section, thousands of cases, while this
// process takes frames as fast as it can: the reader never faults (run under Wine's heap checking
// by FeedFuzz.sh), every frame it takes passes the feed's validation as taken, a frame the
// producer made to be refused is never taken, and a frame written whole is never taken torn.
// Rounds end by themselves or with the producer killed at a random moment; each next producer
// is taken up as it comes.

#include "FeedHostile.h"
#include "FeedTestKit.h"
#include "Feed/FeedReader.h"

#include <gtest/gtest.h>

#include <mfapi.h>

#include <cstdio>
#include <random>

namespace
{
    struct Tally
    {
        uint64_t Takes = 0, Fresh = 0, Repeated = 0, NoSignal = 0;
        uint64_t HonestTaken = 0, FlippedTaken = 0, DirtyTaken = 0, RandomTaken = 0;
        uint64_t Faults = 0;  // frames taken that must not have been
    };

    // Checks the frame of a Fresh take; false when it is one the reader must never have taken.
    bool Judge(const Feed::FeedFrame& Frame, Tally& Counts)
    {
        const uint64_t Expected = Feed::FrameBytes(static_cast<uint32_t>(Frame.Format), Frame.Width, Frame.Height, Frame.Stride);
        if(Expected == 0 || Expected != Frame.Bytes)
            return false;
        const uint64_t Tag = Frame.FrameNumber & FeedHostile::Tags;
        if(Tag == FeedHostile::Refused)
            return false;
        if(Tag == FeedHostile::Honest || Tag == FeedHostile::Flipped)
        {
            ++(Tag == FeedHostile::Honest ? Counts.HonestTaken : Counts.FlippedTaken);
            return FeedTestKit::IsStamped(Frame.Pixels, Frame.Bytes, Frame.FrameNumber);
        }
        ++(Tag == FeedHostile::Dirty ? Counts.DirtyTaken : Counts.RandomTaken);
        return true;
    }

    TEST(FeedFuzz, HostileProducerNeverGetsAFrameThrough)
    {
        const std::wstring Link = FeedTestKit::UniqueLink();
        Feed::FeedReader Reader;
        Reader.Open(Feed::LinkHash(Link));
        const std::vector<BYTE> User = Feed::ProcessUserSid();
        ASSERT_HRESULT_SUCCEEDED(Reader.GrantUser(User.data(), User.size()));

        constexpr uint32_t Rounds = 10;
        constexpr uint32_t CasesPerRound = 5000;
        std::mt19937 Random(0xFEEDu);
        Tally Counts;
        uint32_t Killed = 0, CasesRun = 0;
        for(uint32_t Round = 0; Round < Rounds; ++Round)
        {
            FeedTestKit::ReadyEvent Ready;
            FeedTestKit::ChildProcess Hostile(L"" FEED_PRODUCER_PROGRAM, L"hostile \"" + Link + L"\" " + std::to_wstring(1000 + Round) + L" "
                                                                               + std::to_wstring(CasesPerRound) + L" " + Ready.Name());
            ASSERT_TRUE(Hostile.Started());
            ASSERT_TRUE(Ready.Wait(30000)) << "the hostile producer of round " << Round << " did not start";
            // Odd rounds: killed at a random moment, wherever it is in its case.
            const bool Kill = Round % 2 == 1;
            const ULONGLONG Start = GetTickCount64();
            const ULONGLONG KillAt = Start + 100 + Random() % 800;  // a round runs for about a second
            DWORD Status = STILL_ACTIVE;
            while(Status == STILL_ACTIVE && GetTickCount64() - Start < 120000)
            {
                for(int Take = 0; Take < 64; ++Take)
                {
                    ++Counts.Takes;
                    switch(Reader.TakeNewest(static_cast<int64_t>(MFGetSystemTime())))
                    {
                    case Feed::FeedReader::Take::Fresh:
                        ++Counts.Fresh;
                        if(!Judge(Reader.Frame(), Counts))
                        {
                            ++Counts.Faults;
                            const Feed::FeedFrame& Frame = Reader.Frame();
                            ADD_FAILURE() << "taken: number 0x" << std::hex << Frame.FrameNumber << std::dec << ", format " << static_cast<uint32_t>(Frame.Format)
                                          << ", " << Frame.Width << "x" << Frame.Height << " stride " << Frame.Stride << ", " << Frame.Bytes << " bytes";
                        }
                        break;
                    case Feed::FeedReader::Take::Repeated:
                        ++Counts.Repeated;
                        break;
                    case Feed::FeedReader::Take::NoSignal:
                        ++Counts.NoSignal;
                        break;
                    }
                }
                if(Kill && GetTickCount64() >= KillAt)
                {
                    Hostile.Kill();
                    ++Killed;
                    break;
                }
                Status = Hostile.Wait(0);
            }
            if(Status != STILL_ACTIVE)
            {
                EXPECT_EQ(Status, 0u) << "round " << Round << ": the hostile producer did not end as it should";
                CasesRun += CasesPerRound;
            }
        }
        const Feed::FeedReader::Counts Reads = Reader.GetCounts();
        std::printf("[ fuzz ] %u rounds (%u killed at random), %u cases run whole; %llu takes: %llu fresh, %llu repeated, %llu no signal; "
                    "reads refused: %llu torn, %llu invalid; taken: %llu honest, %llu flipped, %llu dirty, %llu random; %llu taken wrongly\n",
                    Rounds, Killed, CasesRun, static_cast<unsigned long long>(Counts.Takes), static_cast<unsigned long long>(Counts.Fresh),
                    static_cast<unsigned long long>(Counts.Repeated), static_cast<unsigned long long>(Counts.NoSignal),
                    static_cast<unsigned long long>(Reads.Torn), static_cast<unsigned long long>(Reads.Invalid),
                    static_cast<unsigned long long>(Counts.HonestTaken), static_cast<unsigned long long>(Counts.FlippedTaken),
                    static_cast<unsigned long long>(Counts.DirtyTaken), static_cast<unsigned long long>(Counts.RandomTaken),
                    static_cast<unsigned long long>(Counts.Faults));
        EXPECT_EQ(Counts.Faults, 0u);
        // The cases reached the reader: frames were taken, and reads were refused for each reason.
        EXPECT_GT(Counts.HonestTaken, 0u);
        EXPECT_GT(Reads.Torn, 0u);
        EXPECT_GT(Reads.Invalid, 0u);
    }
}
