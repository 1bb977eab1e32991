// The feed across processes, as it runs: producers in processes of their own (FeedProducer.exe,
// and the example ColourBars.exe) and the reader here in the source's place. The DACL keeps
// another process of the same user out until the user is granted; a second producer is refused
// while the first lives and taken once it is gone, also when it died holding the lock; a
// producer killed in the middle of a slot write, or anywhere while it hammers frames, leaves the
// reader its last whole frame and the next producer is picked up; frames taken while a writer
// hammers are never torn.

#include "FeedTestKit.h"
#include "Feed/CameraRecord.h"
#include "Feed/FeedReader.h"
#include "VelmoraFeed.hpp"

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mfidl.h>

#include <cstdio>
#include <random>

namespace
{
    using Take = Feed::FeedReader::Take;

    int64_t Now() { return static_cast<int64_t>(MFGetSystemTime()); }

    std::wstring Quoted(const std::wstring& Text) { return L"\"" + Text + L"\""; }

    class FeedProcessTest : public testing::Test
    {
    protected:
        void SetUp() override { m_Reader.Open(Feed::LinkHash(m_Link)); }
        void Grant()
        {
            const std::vector<BYTE> User = Feed::ProcessUserSid();
            ASSERT_HRESULT_SUCCEEDED(m_Reader.GrantUser(User.data(), User.size()));
        }
        // The producer program in Mode; Extra follows the link on its command line.
        FeedTestKit::ChildProcess Producer(const wchar_t* Mode, const std::wstring& Extra = L"")
        {
            return FeedTestKit::ChildProcess(L"" FEED_PRODUCER_PROGRAM, std::wstring(Mode) + L" " + Quoted(m_Link) + (Extra.empty() ? L"" : L" " + Extra));
        }
        // The producer program's "open": its exit status is VelmoraFeedOpenLink's HRESULT.
        HRESULT OpenInAnotherProcess()
        {
            FeedTestKit::ChildProcess Child = Producer(L"open");
            EXPECT_TRUE(Child.Started());
            return static_cast<HRESULT>(Child.Wait(30000));
        }

        // Takes until Until holds or Milliseconds pass; every fresh frame must be stamped whole.
        template <typename Condition>
        void TakeStamped(DWORD Milliseconds, Condition Until)
        {
            const ULONGLONG Start = GetTickCount64();
            while(GetTickCount64() - Start < Milliseconds && !Until())
            {
                const Take Result = m_Reader.TakeNewest(Now());
                if(Result == Take::Fresh)
                {
                    ++m_Fresh;
                    const Feed::FeedFrame& Frame = m_Reader.Frame();
                    if(!FeedTestKit::IsStamped(Frame.Pixels, Frame.Bytes, Frame.FrameNumber))
                    {
                        ++m_Torn;
                        ADD_FAILURE() << "frame " << Frame.FrameNumber << " taken torn";
                    }
                }
            }
        }

        const std::wstring m_Link = FeedTestKit::UniqueLink();
        Feed::FeedReader m_Reader;
        uint64_t m_Fresh = 0;
        uint64_t m_Torn = 0;
    };

    TEST_F(FeedProcessTest, AnotherProcessOfTheUserIsAdmittedOnlyOnceGranted)
    {
        EXPECT_EQ(OpenInAnotherProcess(), VELMORA_FEED_E_ACCESS_DENIED);
        Grant();
        EXPECT_EQ(OpenInAnotherProcess(), S_OK);
    }

    TEST_F(FeedProcessTest, SecondProducerIsRefusedWhileTheFirstLivesAndTakenOnceItIsGone)
    {
        Grant();
        FeedTestKit::ReadyEvent Ready;
        FeedTestKit::ChildProcess First = Producer(L"hold", Ready.Name());
        ASSERT_TRUE(Ready.Wait(30000)) << "the first producer did not open the feed";
        EXPECT_EQ(OpenInAnotherProcess(), VELMORA_FEED_E_BUSY);
        Velmora::FeedProducer Here;
        EXPECT_EQ(Here.OpenLink(m_Link.c_str(), 300), VELMORA_FEED_E_BUSY);
        // Killed holding the lock: abandoned, and the next producer takes it.
        First.Kill();
        EXPECT_EQ(OpenInAnotherProcess(), S_OK);
        ASSERT_HRESULT_SUCCEEDED(Here.OpenLink(m_Link.c_str(), 0));
        const uint32_t Pixel = 0;
        ASSERT_HRESULT_SUCCEEDED(Here.Write({ VELMORA_FEED_FORMAT_BGRA, 1, 1, 4, &Pixel, 0 }));
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
    }

    // Killed with slot 1 odd and half written: the reader keeps frame 3 and never takes the
    // slot; the next producer takes the abandoned lock, writes its first frame into that very
    // slot, and the reader takes it.
    TEST_F(FeedProcessTest, ProducerKilledInTheMiddleOfASlotWrite)
    {
        Grant();
        FeedTestKit::ReadyEvent Ready;
        FeedTestKit::ChildProcess Dying = Producer(L"die-mid-write", Ready.Name());
        ASSERT_TRUE(Ready.Wait(30000));
        ASSERT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
        EXPECT_EQ(m_Reader.Frame().FrameNumber, 3u);
        EXPECT_TRUE(FeedTestKit::IsStamped(m_Reader.Frame().Pixels, m_Reader.Frame().Bytes, 3));
        Dying.Kill();
        FeedTestKit::RawSection Section(m_Link);
        ASSERT_TRUE(Section.IsOpen());
        EXPECT_EQ(Feed::Load(Section.Head().Slots[1].Sequence) % 2, 1u) << "the killed write left the slot odd";
        for(int Index = 0; Index < 100; ++Index)
            ASSERT_EQ(m_Reader.TakeNewest(Now()), Take::Repeated);
        EXPECT_EQ(m_Reader.Frame().FrameNumber, 3u);

        Velmora::FeedProducer Next;
        ASSERT_HRESULT_SUCCEEDED(Next.OpenLink(m_Link.c_str(), 5000));
        std::vector<uint8_t> Data(32 * 32 * 4);
        FeedTestKit::Stamp(Data.data(), Data.size(), 1);
        ASSERT_HRESULT_SUCCEEDED(Next.Write({ VELMORA_FEED_FORMAT_BGRA, 32, 32, 128, Data.data(), 0 }));
        EXPECT_EQ(Feed::NewestSlot(Feed::Load(Section.Head().Newest)), 1u);
        EXPECT_EQ(Feed::Load(Section.Head().Slots[1].Sequence) % 2, 0u);
        ASSERT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
        EXPECT_EQ(m_Reader.Frame().FrameNumber, 1u);
        EXPECT_EQ(m_Reader.Frame().Width, 32u);
        EXPECT_TRUE(FeedTestKit::IsStamped(m_Reader.Frame().Pixels, m_Reader.Frame().Bytes, 1));
    }

    // Producers killed at random moments of their hammering; each next one is picked up.
    TEST_F(FeedProcessTest, ProducersKilledAnywhereAreFollowedByTheNext)
    {
        Grant();
        std::mt19937 Random(0x5EED);
        constexpr int Rounds = 6;
        for(int Round = 0; Round < Rounds; ++Round)
        {
            SCOPED_TRACE("round " + std::to_string(Round));
            FeedTestKit::ReadyEvent Ready;
            FeedTestKit::ChildProcess Hammer = Producer(L"hammer", Round % 2 ? L"640 360 " + Ready.Name() : L"48 32 " + Ready.Name());
            ASSERT_TRUE(Ready.Wait(30000));
            const uint64_t FreshBefore = m_Fresh;
            // This producer's frames are taken (a new epoch: its numbers from 1 again).
            TakeStamped(20000, [&] { return m_Fresh > FreshBefore + 10; });
            EXPECT_GT(m_Fresh, FreshBefore + 10) << "the producer of this round was not picked up";
            TakeStamped(30 + Random() % 200, [] { return false; });
            Hammer.Kill();
            TakeStamped(50, [] { return false; });
        }
        const Feed::FeedReader::Counts Counts = m_Reader.GetCounts();
        std::printf("[ killed ] %d producers killed while writing: %llu frames taken whole, %llu reads refused as torn, %llu taken torn\n",
                    Rounds, static_cast<unsigned long long>(m_Fresh), static_cast<unsigned long long>(Counts.Torn), static_cast<unsigned long long>(m_Torn));
    }

    // A writer in another process hammering frames whose every word is the frame's number, the
    // reader taking as fast as it can: every frame taken is uniform.
    TEST_F(FeedProcessTest, FramesTakenWhileAWriterHammersAreNeverTorn)
    {
        Grant();
        struct Size
        {
            uint32_t Width, Height;
        };
        for(const Size Frame : { Size { 64, 64 }, Size { 1920, 1080 } })
        {
            SCOPED_TRACE(std::to_string(Frame.Width) + "x" + std::to_string(Frame.Height));
            FeedTestKit::ReadyEvent Ready;
            FeedTestKit::ChildProcess Hammer = Producer(L"hammer", std::to_wstring(Frame.Width) + L" " + std::to_wstring(Frame.Height) + L" " + Ready.Name());
            ASSERT_TRUE(Ready.Wait(30000));
            const uint64_t FreshBefore = m_Fresh, TornBefore = m_Reader.GetCounts().Torn, TornTakenBefore = m_Torn;
            TakeStamped(3000, [] { return false; });
            Hammer.Kill();
            const uint64_t Fresh = m_Fresh - FreshBefore, Refused = m_Reader.GetCounts().Torn - TornBefore;
            std::printf("[ torn ] %ux%u for 3 s: %llu frames taken (%llu of them torn); %llu reads refused as torn\n", Frame.Width, Frame.Height,
                        static_cast<unsigned long long>(Fresh), static_cast<unsigned long long>(m_Torn - TornTakenBefore), static_cast<unsigned long long>(Refused));
            EXPECT_GT(Fresh, 10u);
            // Small frames go round the three slots within a copy's time: the lock had work to do.
            if(Frame.Width == 64)
            {
                EXPECT_GT(Refused, 0u);
            }
        }
        EXPECT_EQ(m_Torn, 0u);
    }

    // The example producer, run as a user runs it, by the camera's name: the camera's format,
    // size and rate matched, and the bars where they belong in every frame taken.
    TEST(FeedExample, ColourBarsFeedTheCameraInItsFormat)
    {
        struct FormatCase
        {
            Feed::PixelFormat Format;
            const char* Name;
        };
        for(const FormatCase Each : { FormatCase { Feed::PixelFormat::Bgra, "BGRA" }, FormatCase { Feed::PixelFormat::Nv12, "NV12" },
                                      FormatCase { Feed::PixelFormat::Yuy2, "YUY2" } })
        {
            SCOPED_TRACE(Each.Name);
            const std::wstring Name = FeedTestKit::UniqueName(L"Colour bars camera");
            const std::wstring Link = FeedTestKit::UniqueLink();
            Feed::PublishedCameraRecord Record;
            Record.Publish(Name, Link);
            Feed::FeedReader Reader;
            Reader.Open(Feed::LinkHash(Link));
            const std::vector<BYTE> User = Feed::ProcessUserSid();
            ASSERT_HRESULT_SUCCEEDED(Reader.GrantUser(User.data(), User.size()));
            constexpr uint32_t Width = 640, Height = 360;
            Reader.SetServedFormat({ Each.Format, Width, Height, 30, 1 });
            Reader.SetStreaming(true);
            Reader.TakeNewest(Now());

            FeedTestKit::ChildProcess Example(L"" COLOUR_BARS_PROGRAM, Quoted(Name) + L" 2");
            ASSERT_TRUE(Example.Started());
            uint64_t Checked = 0;
            DWORD Status = STILL_ACTIVE;
            const ULONGLONG Start = GetTickCount64();
            while((Status = Example.Wait(0)) == STILL_ACTIVE && GetTickCount64() - Start < 60000)
            {
                if(Reader.TakeNewest(Now()) != Take::Fresh)
                {
                    Sleep(2);
                    continue;
                }
                const Feed::FeedFrame& Frame = Reader.Frame();
                ASSERT_EQ(Frame.Format, Each.Format);
                ASSERT_EQ(Frame.Width, Width);
                ASSERT_EQ(Frame.Height, Height);
                // Column x of frame n shows bar ((x + 4 n) mod width) * 8 / width, on every row.
                auto BarAt = [&](uint32_t X) { return static_cast<int>(((X + (Frame.FrameNumber * 4) % Width) % Width) * 8 / Width); };
                static const uint8_t Bgra[8][4] = { { 255, 255, 255, 255 }, { 0, 255, 255, 255 }, { 255, 255, 0, 255 }, { 0, 255, 0, 255 },
                                                    { 255, 0, 255, 255 }, { 0, 0, 255, 255 }, { 255, 0, 0, 255 }, { 0, 0, 0, 255 } };
                int Luma[8] = { -1, -1, -1, -1, -1, -1, -1, -1 };
                for(const uint32_t Row : { 0u, Height / 2, Height - 1 })
                    for(uint32_t X = 0; X < Width; X += 3)
                    {
                        const int Bar = BarAt(X);
                        if(Each.Format == Feed::PixelFormat::Bgra)
                        {
                            ASSERT_EQ(std::memcmp(Frame.Pixels + Row * Frame.Stride + X * 4, Bgra[Bar], 4), 0)
                                << "frame " << Frame.FrameNumber << ", column " << X << ", row " << Row << ": not bar " << Bar;
                            continue;
                        }
                        const int Y = Each.Format == Feed::PixelFormat::Nv12 ? Frame.Pixels[Row * Frame.Stride + X] : Frame.Pixels[Row * Frame.Stride + X * 2];
                        if(Luma[Bar] < 0)
                            Luma[Bar] = Y;
                        ASSERT_EQ(Y, Luma[Bar]) << "frame " << Frame.FrameNumber << ", column " << X << ": bar " << Bar << " is not uniform";
                    }
                // White to black: each bar darker than the one before.
                for(int Bar = 1; Bar < 8 && Each.Format != Feed::PixelFormat::Bgra; ++Bar)
                {
                    ASSERT_GE(Luma[Bar], 0);
                    ASSERT_LT(Luma[Bar], Luma[Bar - 1]) << "frame " << Frame.FrameNumber << ", bar " << Bar;
                }
                ++Checked;
            }
            EXPECT_EQ(Status, 0u) << "ColourBars.exe did not end as it should";
            // About 2 s at the camera's 30 fps.
            EXPECT_GE(Checked, 20u);
            EXPECT_LE(Reader.GetCounts().Shown, 70u) << "faster than the camera's rate";
        }
    }
}
