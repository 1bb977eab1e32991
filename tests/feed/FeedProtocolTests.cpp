// The feed's two ends in one process: the producer library writing, the reader taking. Frames
// of every format arrive whole; what the library refuses is never written; what the reader is
// handed in the section's fields is judged before a byte is copied; liveness, epochs and the
// counts; the served format as producers read it; the errors of opening; the camera record; and
// the reader's refusal of objects someone else made first.

#include "FeedTestKit.h"
#include "Common/Handles.h"
#include "Feed/FeedLayout.h"
#include "Feed/CameraRecord.h"
#include "Feed/FeedReader.h"
#include "VelmoraFeed.hpp"

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <cwctype>
#include <random>
#include <thread>

namespace
{
    using Take = Feed::FeedReader::Take;
    // MFGetSystemTime counts in units of 100 nanoseconds, so one second is 10,000,000 of them. The
    // heartbeat tests add multiples and halves of this to a time from Now.
    constexpr int64_t Second = 10'000'000;

    // Both ends must be measured on one clock: the tests compare these values with the times found
    // in frames, and hand them to TakeNewest as the moment of the take. A clock with another
    // origin would make a live producer look silent.
    int64_t Now() { return static_cast<int64_t>(MFGetSystemTime()); }

    // A reader on a link of its own with this user granted, as the source is once the host told it.
    class FeedProtocolTest : public testing::Test
    {
    protected:
        // The order matters. Open makes the objects that GrantUser then admits this user to. A
        // producer that comes before Open gets VELMORA_FEED_E_NOT_OPENED, and one that comes
        // between the two calls gets VELMORA_FEED_E_ACCESS_DENIED, as the FeedOpen tests show.
        void SetUp() override
        {
            m_Reader.Open(Feed::LinkHash(m_Link));
            const std::vector<BYTE> User = Feed::ProcessUserSid();
            ASSERT_HRESULT_SUCCEEDED(m_Reader.GrantUser(User.data(), User.size()));
        }
        // Zero is enough as the time-out here, because SetUp has already opened the reader and
        // granted the user, so there is nothing left to wait for. The result goes back unjudged,
        // and the caller decides whether a failure ends the test.
        HRESULT OpenProducer(Velmora::FeedProducer& Producer, uint32_t Timeout = 0) { return Producer.OpenLink(m_Link.c_str(), Timeout); }

        // GoogleTest builds a new fixture for each test, so each test asks for a link of its own.
        // Declared before the reader, the link is also destroyed after it.
        const std::wstring m_Link = FeedTestKit::UniqueLink();
        Feed::FeedReader m_Reader;
    };

    // One frame layout to try, either accepted or refused. What is only the label that
    // SCOPED_TRACE adds to a failure, and the four numbers go unchanged into VelmoraFeedFrame.
    struct FrameCase
    {
        const char* What;
        uint32_t Format, Width, Height, Stride;
    };
    // The padded BGRA case has 1079 rows for a reason. If the last row is counted without its
    // padding, 1078 * 7684 + 7680 = 8,291,032 bytes, which is below the 7680 * 1080 = 8,294,400 of
    // the whole-slot case. A 1080th row at that stride would come to 8,298,716 and pass it.
    const FrameCase Layouts[] = {
        { "BGRA 640x360", VELMORA_FEED_FORMAT_BGRA, 640, 360, 2560 },
        { "BGRA 1920x1080 with a padded stride", VELMORA_FEED_FORMAT_BGRA, 1920, 1079, 7680 + 4 },
        { "BGRA 1920x1080 (a whole slot)", VELMORA_FEED_FORMAT_BGRA, 1920, 1080, 7680 },
        { "BGRA 1x1", VELMORA_FEED_FORMAT_BGRA, 1, 1, 4 },
        { "NV12 1280x720", VELMORA_FEED_FORMAT_NV12, 1280, 720, 1280 },
        { "NV12 2x2 with a padded stride", VELMORA_FEED_FORMAT_NV12, 2, 2, 64 },
        { "YUY2 1920x1080", VELMORA_FEED_FORMAT_YUY2, 1920, 1080, 3840 },
        { "YUY2 2x1", VELMORA_FEED_FORMAT_YUY2, 2, 1, 4 },
    };

    // One producer stays open through all the layouts, so the frame numbers run on from 1 while
    // format, size and stride change under the reader. A field left over from the frame before
    // would show as a mismatch in the next round.
    TEST_F(FeedProtocolTest, FramesOfEveryLayoutArriveWhole)
    {
        Velmora::FeedProducer Producer;
        ASSERT_HRESULT_SUCCEEDED(OpenProducer(Producer));
        // The seed is fixed, so each run writes the same bytes and a failure can be repeated.
        std::mt19937 Random(7);
        uint64_t Number = 0;
        for(const FrameCase& Layout : Layouts)
        {
            SCOPED_TRACE(Layout.What);
            // The buffer is made exactly as long as FrameBytes says, with no spare bytes behind
            // it. Zero is that function's answer for a layout it refuses, hence the check before
            // the buffer is sized.
            const uint64_t Bytes = Feed::FrameBytes(Layout.Format, Layout.Width, Layout.Height, Layout.Stride);
            ASSERT_NE(Bytes, 0u);
            std::vector<uint8_t> Data(static_cast<size_t>(Bytes));
            for(uint8_t& Byte : Data)
                Byte = static_cast<uint8_t>(Random());
            // A time 1.2345 ms in the past, and not zero, since zero asks the library to use its
            // own clock. Being different from the moment of the write, it proves that the caller's
            // time comes through unchanged.
            const int64_t Written = Now() - 12345;
            ASSERT_HRESULT_SUCCEEDED(Producer.Write({ Layout.Format, Layout.Width, Layout.Height, Layout.Stride, Data.data(), Written }));
            ++Number;
            ASSERT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
            // The frame is the reader's own description of what it last took. It is replaced by a
            // take that answers Fresh, and after Repeated it still holds the earlier frame, which
            // the last check of this round relies on.
            const Feed::FeedFrame& Frame = m_Reader.Frame();
            EXPECT_EQ(static_cast<uint32_t>(Frame.Format), Layout.Format);
            EXPECT_EQ(Frame.Width, Layout.Width);
            EXPECT_EQ(Frame.Height, Layout.Height);
            EXPECT_EQ(Frame.Stride, Layout.Stride);
            EXPECT_EQ(Frame.Bytes, Bytes);
            EXPECT_EQ(Frame.FrameNumber, Number);
            EXPECT_EQ(Frame.Time, Written);
            EXPECT_EQ(std::memcmp(Frame.Pixels, Data.data(), Data.size()), 0);
            // Nothing newer: the same frame again, nothing copied over it.
            EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Repeated);
            EXPECT_EQ(m_Reader.Frame().FrameNumber, Number);
        }
        // A frame written with no time of its own gets the time of the write.
        const int64_t Before = Now();
        // A 1x1 BGRA frame with a stride of 4 is four bytes long, so a single 32-bit value is the
        // complete picture.
        const uint32_t Pixel = 0;
        ASSERT_HRESULT_SUCCEEDED(Producer.Write({ VELMORA_FEED_FORMAT_BGRA, 1, 1, 4, &Pixel, 0 }));
        ASSERT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
        // The exact time can't be known, so it is held between a reading taken before the write
        // and one taken after the take.
        EXPECT_GE(m_Reader.Frame().Time, Before);
        EXPECT_LE(m_Reader.Frame().Time, Now());
    }

    // The refusal is checked from three sides: the result of each write, the reader, which must
    // still find no frame at all, and the library's own count, which must not include the refused
    // writes.
    TEST_F(FeedProtocolTest, LayoutsTheFeedDoesNotTakeAreNeverWritten)
    {
        Velmora::FeedProducer Producer;
        ASSERT_HRESULT_SUCCEEDED(OpenProducer(Producer));
        // The extra 8192 bytes give the case with stride 7681 real memory behind it: 1079 * 7681 +
        // 7680 = 8,295,479 bytes, 1079 more than 7680 * 1080. The two wrapping strides describe
        // far more than the buffer holds, so they have to be refused by arithmetic, before a pixel
        // is read.
        std::vector<uint8_t> Data(Feed::SlotPixelBytes + 8192);
        // The last two rows catch a size worked out in 32 bits. With stride 0xFFFFFFFF, 1079
        // strides wrap to -1079, and adding a row of 7680 gives a harmless-looking 6601. With
        // stride 0x01000000, the 256 strides before the last row make exactly 2^32, which wraps to
        // 0 and leaves only the 16 bytes of one row.
        const FrameCase Refused[] = {
            { "no format", VELMORA_FEED_FORMAT_NONE, 64, 64, 256 },
            { "format 4", 4, 64, 64, 256 },
            { "width 0", VELMORA_FEED_FORMAT_BGRA, 0, 64, 256 },
            { "height 0", VELMORA_FEED_FORMAT_BGRA, 64, 0, 256 },
            { "width 1921", VELMORA_FEED_FORMAT_BGRA, 1921, 2, 7684 },
            { "height 1081", VELMORA_FEED_FORMAT_BGRA, 2, 1081, 8 },
            { "NV12 of odd width", VELMORA_FEED_FORMAT_NV12, 63, 64, 64 },
            { "NV12 of odd height", VELMORA_FEED_FORMAT_NV12, 64, 63, 64 },
            { "YUY2 of odd width", VELMORA_FEED_FORMAT_YUY2, 63, 64, 128 },
            { "a stride shorter than a row", VELMORA_FEED_FORMAT_BGRA, 64, 64, 255 },
            { "one byte more than a slot", VELMORA_FEED_FORMAT_BGRA, 1920, 1080, 7681 },
            { "a stride that wraps at 32 bits when multiplied", VELMORA_FEED_FORMAT_BGRA, 1920, 1080, 0xFFFFFFFFu },
            { "a stride whose product is a multiple of 2^32", VELMORA_FEED_FORMAT_BGRA, 4, 257, 0x01000000u },
        };
        for(const FrameCase& Layout : Refused)
        {
            SCOPED_TRACE(Layout.What);
            // The pixel pointer is valid in each of these cases, so E_INVALIDARG can only come
            // from the layout. A null pointer has a result of its own, E_POINTER, checked below.
            EXPECT_EQ(Producer.Write({ Layout.Format, Layout.Width, Layout.Height, Layout.Stride, Data.data(), 0 }), E_INVALIDARG);
        }
        EXPECT_EQ(Producer.Write({ VELMORA_FEED_FORMAT_BGRA, 2, 2, 8, nullptr, 0 }), E_POINTER);
        // The C function is called directly here because a null frame can't be passed through the
        // wrapper's Write, which is given a frame and not a pointer to one.
        EXPECT_EQ(VelmoraFeedWriteFrame(Producer.get(), nullptr), E_POINTER);
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::NoSignal) << "a refused frame reached the section";
        VelmoraFeedStatus Status {};
        ASSERT_HRESULT_SUCCEEDED(Producer.Status(Status));
        EXPECT_EQ(Status.FramesWritten, 0u);
    }

    // A good frame first; then the section's fields altered as a hostile producer would, each
    // alteration refused before a byte is copied: the good frame stays.
    TEST_F(FeedProtocolTest, ReaderJudgesEverySlotFieldBeforeCopying)
    {
        // No FeedProducer takes part in this test. The test maps the section itself and plays the
        // producer, since the library would refuse to write such fields. Mapping works only
        // because SetUp has already granted this user.
        FeedTestKit::RawSection Section(m_Link);
        ASSERT_TRUE(Section.IsOpen());
        Feed::Header& Head = Section.Head();
        std::vector<uint8_t> Good(64 * 64 * 4);
        FeedTestKit::Stamp(Good.data(), Good.size(), 1);
        // Frame 1 in slot 0, written by the sequence lock.
        auto WriteGood = [&](uint32_t Slot, uint64_t Number) {
            // Setting the low bit and adding one always gives the next even value: 0 becomes 2,
            // and 2 becomes 4. Even means that the slot is at rest. The reader runs on this same
            // thread, after the writing, so no odd value is needed in between.
            Feed::SlotHeader& Header = Head.Slots[Slot];
            Feed::Store(Header.Sequence, (Feed::Load(Header.Sequence) | 1) + 1);
            // A consistent 64x64 BGRA frame: the stride is 64 * 4 = 256 and Bytes is 256 * 64 =
            // 16,384. The sequence is loaded again and put back, because the assignment replaces
            // the whole header, including the value just stored.
            Header = Feed::SlotHeader { Feed::Load(Header.Sequence), 1, 1, 64, 64, 256, 64 * 64 * 4, Number, Now(), {} };
            std::memcpy(Section.Pixels(Slot), Good.data(), Good.size());
            // Newest packs the frame number together with the slot index, and is how the reader
            // finds the slot. It is stored after the header and the pixels, so that it names a
            // finished frame.
            Feed::Store(Head.Newest, Feed::NewestValue(Number, Slot));
            // Without a recent heartbeat the reader would answer NoSignal whatever the slot holds,
            // and the judging of the fields would not be tested.
            Feed::Store(Head.ProducerHeartbeat, Now());
        };
        WriteGood(0, 1);
        ASSERT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);

        // Apply is a plain function pointer, so the lambdas in the table can capture nothing. They
        // work on Newest or on slot 1 alone and leave slot 0, the source of the good frame, as it
        // is.
        struct Alteration
        {
            const char* What;
            void (*Apply)(Feed::Header&);
            bool Torn;  // refused as torn rather than invalid
        };
        // Where a layout field is altered, Bytes is usually altered to match, so the mismatch
        // can't be what gets it refused. Stride 255 goes with 255 * 63 + 256: 63 strides and a
        // last row. For the wrapping stride, 0x04104105 * 63 is 2^32 + 59, so Bytes becomes 59 +
        // 256 = 315, just what a 32-bit calculation would expect. NV12 with 63 rows has 31 chroma
        // rows, 94 in all: 93 strides of 256 and a last row of 64.
        const Alteration Alterations[] = {
            { "slot index 3", [](Feed::Header& H) { Feed::Store(H.Newest, Feed::NewestValue(2, 3)); }, false },
            { "slot index 255", [](Feed::Header& H) { Feed::Store(H.Newest, Feed::NewestValue(2, 255)); }, false },
            { "an odd sequence", [](Feed::Header& H) { H.Slots[1].Sequence |= 1; }, true },
            { "kind empty", [](Feed::Header& H) { H.Slots[1].Kind = 0; }, false },
            { "kind 2", [](Feed::Header& H) { H.Slots[1].Kind = 2; }, false },
            { "Newest naming another frame number (a stale slot)", [](Feed::Header& H) { H.Slots[1].FrameNumber += 1000; }, false },
            { "Bytes one more", [](Feed::Header& H) { ++H.Slots[1].Bytes; }, false },
            { "Bytes one less", [](Feed::Header& H) { --H.Slots[1].Bytes; }, false },
            { "Bytes a whole slot", [](Feed::Header& H) { H.Slots[1].Bytes = Feed::SlotPixelBytes; }, false },
            { "width past the maximum", [](Feed::Header& H) { H.Slots[1].Width = 1921; H.Slots[1].Stride = 7684; H.Slots[1].Bytes = 7684 * 63 + 7684; }, false },
            { "a stride shorter than a row", [](Feed::Header& H) { H.Slots[1].Stride = 255; H.Slots[1].Bytes = 255 * 63 + 256; }, false },
            { "a stride wrapping at 32 bits, Bytes the wrapped value",
              [](Feed::Header& H) { H.Slots[1].Stride = 0x04104105u; H.Slots[1].Bytes = static_cast<uint32_t>(0x04104105ull * 63 + 256); }, false },
            { "format 9", [](Feed::Header& H) { H.Slots[1].Format = 9; }, false },
            { "NV12 of odd height", [](Feed::Header& H) { H.Slots[1].Format = 2; H.Slots[1].Height = 63; H.Slots[1].Bytes = 256 * 93 + 64; }, false },
        };
        // The number goes up for every alteration, so each bad frame claims to be newer than frame
        // 1 and can't be passed over as already seen. After the 14 alterations it stands at 15.
        uint64_t Number = 1;
        for(const Alteration& Each : Alterations)
        {
            SCOPED_TRACE(Each.What);
            // A valid frame 2 in slot 1 (not yet named), then altered, then named.
            ++Number;
            // The header is rebuilt completely in each round, so no alteration carries over into
            // the next. Slot 1 is given no pixels: were anything copied from it, the IsStamped
            // check below would fail.
            Feed::SlotHeader& Header = Head.Slots[1];
            Header = Feed::SlotHeader { (Feed::Load(Header.Sequence) | 1) + 1, 1, 1, 64, 64, 256, 64 * 64 * 4, Number, Now(), {} };
            // Newest is stored before Apply runs because the two slot-index cases overwrite it.
            // Stored afterwards, it would undo them. The reader isn't called until both are done,
            // so it can't see the state in between.
            Feed::Store(Head.Newest, Feed::NewestValue(Number, 1));
            Each.Apply(Head);
            Feed::Store(Head.ProducerHeartbeat, Now());
            // The counters run on through the whole test, so each round compares the difference.
            // This way a refusal is charged to the alteration that caused it.
            const Feed::FeedReader::Counts Before = m_Reader.GetCounts();
            // Repeated, and not NoSignal: the producer's heartbeat is fresh and the reader still
            // has frame 1 to show. The checks that follow make sure that its number and pixels are
            // untouched.
            EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Repeated);
            EXPECT_EQ(m_Reader.Frame().FrameNumber, 1u);
            EXPECT_TRUE(FeedTestKit::IsStamped(m_Reader.Frame().Pixels, m_Reader.Frame().Bytes, 1));
            const Feed::FeedReader::Counts After = m_Reader.GetCounts();
            // Refused on both tries, for the reason expected.
            EXPECT_EQ(After.Torn - Before.Torn, Each.Torn ? 2u : 0u);
            EXPECT_EQ(After.Invalid - Before.Invalid, Each.Torn ? 0u : 2u);
        }
        // A valid newer frame is taken after all that; then one older than it is refused (it would
        // show frames out of order).
        WriteGood(2, Number + 1);
        // Frame 16 in slot 2 is taken although the last good number was 1, so the refused frames
        // left nothing behind that blocks a later one. Frame 15, written next into slot 0, is well
        // formed and refused for its number alone.
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
        EXPECT_EQ(m_Reader.Frame().FrameNumber, Number + 1);
        const uint64_t InvalidBefore = m_Reader.GetCounts().Invalid;
        WriteGood(0, Number);
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Repeated);
        EXPECT_EQ(m_Reader.Frame().FrameNumber, Number + 1);
        EXPECT_EQ(m_Reader.GetCounts().Invalid - InvalidBefore, 2u);
    }

    // Time is passed to TakeNewest as an argument, so silence and clock differences are tested at
    // once, without sleeping. The order of the takes matters: the counts checked further down are
    // the sum of all the takes before them.
    TEST_F(FeedProtocolTest, LivenessEpochsAndCounts)
    {
        std::vector<uint8_t> Data(16 * 16 * 4);
        const VelmoraFeedFrame Frame { VELMORA_FEED_FORMAT_BGRA, 16, 16, 64, Data.data(), 0 };
        Velmora::FeedProducer First;
        ASSERT_HRESULT_SUCCEEDED(OpenProducer(First));
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::NoSignal) << "a producer without a frame yet";
        ASSERT_HRESULT_SUCCEEDED(First.Write(Frame));
        // Read after the write, so it lies at or just after the heartbeat the write left. The
        // limits are tested half a second beyond on either side, which leaves room for that small
        // difference.
        const int64_t Written = Now();
        EXPECT_EQ(m_Reader.TakeNewest(Written), Take::Fresh);
        EXPECT_EQ(m_Reader.TakeNewest(Written), Take::Repeated);
        // Silent for longer than the limit: no signal; a heartbeat far ahead of the source's clock
        // is as wrong as an old one.
        EXPECT_EQ(m_Reader.TakeNewest(Written + Feed::ProducerSilenceLimit + Second / 2), Take::NoSignal);
        EXPECT_EQ(m_Reader.TakeNewest(Written - Feed::ProducerSilenceLimit - Second / 2), Take::NoSignal);
        // Back at the present time the same frame is shown again: NoSignal was the answer for that
        // moment and did not throw the frame away.
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Repeated);
        // Frames 2, 3 and 4 written before the next take: 4 shown, 2 and 3 dropped.
        for(int Index = 0; Index < 3; ++Index)
            ASSERT_HRESULT_SUCCEEDED(First.Write(Frame));
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
        EXPECT_EQ(m_Reader.Frame().FrameNumber, 4u);
        // Shown is 2, for frames 1 and 4. Repeated is 2, for the second take at Written and the
        // take after the silent ones. The NoSignal takes count in neither. Dropped is 4 - 1 - 1 =
        // 2, the numbers passed over between the two frames shown.
        const Feed::FeedReader::Counts Counts = m_Reader.GetCounts();
        EXPECT_EQ(Counts.Shown, 2u);
        EXPECT_EQ(Counts.Repeated, 2u);
        EXPECT_EQ(Counts.Dropped, 2u);
        // Published for producers to read.
        VelmoraFeedStatus Status {};
        // The same counts as seen from the other end: the reader publishes them and the producer
        // library reads them back. FramesWritten is the producer's own, 4.
        ASSERT_HRESULT_SUCCEEDED(First.Status(Status));
        EXPECT_EQ(Status.FramesWritten, 4u);
        EXPECT_EQ(Status.FramesShown, 2u);
        EXPECT_EQ(Status.FramesRepeated, 2u);
        EXPECT_EQ(Status.FramesDropped, 2u);
        EXPECT_EQ(Status.ConsumerGeneration, m_Reader.State().ConsumerGeneration);

        // The next producer starts a new epoch: its numbers start at 1 again and are taken, and
        // its predecessor's frame is not shown for it.
        First.Close();
        Velmora::FeedProducer Next;
        ASSERT_HRESULT_SUCCEEDED(OpenProducer(Next));
        // The old frame is still newer by number than anything the next producer has written, yet
        // it isn't repeated. A reader that judged by number alone would go on showing it, and
        // would then refuse the new frame 1.
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::NoSignal);
        ASSERT_HRESULT_SUCCEEDED(Next.Write(Frame));
        EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
        EXPECT_EQ(m_Reader.Frame().FrameNumber, 1u);
        EXPECT_EQ(m_Reader.GetCounts().Dropped, 2u) << "numbers of another epoch are not compared";
    }

    // One feed written from several threads at once (and closed from a thread that did not open
    // it): the library serialises the writes, so no frame taken mixes two writers' pixels and no
    // write is lost from the count.
    TEST_F(FeedProtocolTest, WritesFromManyThreadsStayWhole)
    {
        Velmora::FeedProducer Producer;
        ASSERT_HRESULT_SUCCEEDED(OpenProducer(Producer));
        // Four writers of 400 frames each make 1600 writes, the number that FramesWritten must
        // reach exactly.
        constexpr int Writers = 4, FramesEach = 400;
        std::atomic<int> Failures { 0 };
        std::atomic<bool> Done { false };
        std::vector<std::thread> Threads;
        for(int Writer = 0; Writer < Writers; ++Writer)
            Threads.emplace_back([&, Writer] {
                std::vector<uint8_t> Data(128 * 64 * 4);
                // Each writer fills its frame with one value of its own, 0xA0000000 to 0xA0000003.
                // The first word of a taken frame therefore tells who wrote it, and any other
                // value further on shows that two writes were mixed.
                FeedTestKit::Stamp(Data.data(), Data.size(), 0xA0000000u + Writer);
                for(int Frame = 0; Frame < FramesEach; ++Frame)
                    if(FAILED(Producer.Write({ VELMORA_FEED_FORMAT_BGRA, 128, 64, 512, Data.data(), 0 })))
                        ++Failures;
            });
        uint64_t Taken = 0, Mixed = 0;
        // While this thread runs, it alone uses the reader and the two counters, which is why the
        // counters need not be atomic. They are read again only after the join.
        std::thread Reader([&] {
            const auto TakeOne = [&] {
                if(m_Reader.TakeNewest(Now()) != Take::Fresh)
                    return;
                ++Taken;
                const Feed::FeedFrame& Frame = m_Reader.Frame();
                uint32_t First = 0;
                std::memcpy(&First, Frame.Pixels, 4);
                // The range is checked as well as the uniform stamp, because a frame evenly filled
                // with a value that no writer used would otherwise pass as whole.
                if(First < 0xA0000000u || First >= 0xA0000000u + Writers || !FeedTestKit::IsStamped(Frame.Pixels, Frame.Bytes, First))
                    ++Mixed;
            };
            while(!Done)
                TakeOne();
            // A reader that ran only once the writers were done still judges the last frame.
            TakeOne();
        });
        for(std::thread& Thread : Threads)
            Thread.join();
        // Set only after all the writers have been joined, so the reader's last take, which
        // follows the loop, comes after the final write.
        Done = true;
        Reader.join();
        EXPECT_EQ(Failures.load(), 0);
        EXPECT_GT(Taken, 0u);
        EXPECT_EQ(Mixed, 0u);
        VelmoraFeedStatus Status {};
        ASSERT_HRESULT_SUCCEEDED(Producer.Status(Status));
        EXPECT_EQ(Status.FramesWritten, static_cast<uint64_t>(Writers) * FramesEach);

        // Windows lets only the thread that owns a mutex release it, and the writer lock is a
        // named mutex. A close that simply released it on the calling thread would fail here, and
        // the next producer, opening with no time to wait, would find the feed busy.
        std::thread([&] { Producer.Close(); }).join();
        Velmora::FeedProducer Next;
        EXPECT_HRESULT_SUCCEEDED(OpenProducer(Next)) << "the lock was let go by a close on another thread";
    }

    // A producer pacing itself by the camera: a take since the last wait answers at once and
    // only once, a waiter on another thread is woken by the take that follows whichever comes
    // first, and with nobody waiting a take sets no event (no kernel call for each frame).
    TEST_F(FeedProtocolTest, WaitTakenMissesNoTakeAndTakesSetNoEventWithoutAWaiter)
    {
        Velmora::FeedProducer Producer;
        ASSERT_HRESULT_SUCCEEDED(OpenProducer(Producer));
        // The event is opened by its name, with the right to wait and nothing more, so the test
        // can look at it without going through the library.
        wchar_t Name[Feed::NameCapacity];
        Feed::ObjectName(Name, Feed::LinkHash(m_Link), Feed::TakenEventSuffix);
        const UniqueHandle Event(OpenEventW(SYNCHRONIZE, FALSE, Name));
        ASSERT_TRUE(Event) << GetLastError();
        uint32_t Pixel = 0;
        // The pixel changes from call to call, and every take must answer Fresh, so each call
        // stands for exactly one take of a new frame.
        const auto WriteAndTake = [&] {
            ++Pixel;
            EXPECT_HRESULT_SUCCEEDED(Producer.Write({ VELMORA_FEED_FORMAT_BGRA, 1, 1, 4, &Pixel, 0 }));
            EXPECT_EQ(m_Reader.TakeNewest(Now()), Take::Fresh);
        };
        WriteAndTake();
        // A time-out of zero only polls the event. This check comes before the first
        // VelmoraFeedWaitTaken, while there has been no waiter yet.
        EXPECT_EQ(WaitForSingleObject(Event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a take with nobody waiting set the event";
        // The event was just seen not to be set, so this S_OK can't come from it. The wait has to
        // notice the take in some other way, by comparing with what it saw last, and remember it,
        // so that the next call answers S_FALSE.
        EXPECT_EQ(VelmoraFeedWaitTaken(Producer.get(), 0), S_OK) << "the take before the wait was missed";
        EXPECT_EQ(VelmoraFeedWaitTaken(Producer.get(), 0), S_FALSE) << "the same take answered twice";

        // The take races the waiter's start: before its count, between count and wait, or after.
        int Missed = 0;
        // Each round has one take and one waiter that uses it up, so the next round begins with no
        // take outstanding. Were one left over, it would answer the next waiter and hide a miss.
        for(int Round = 0; Round < 300; ++Round)
        {
            // E_PENDING is neither of the wait's normal answers, so a result that was not stored
            // would count as missed too. The waiter gives up after two seconds, so a missed take
            // is counted and does not hang the test.
            std::atomic<HRESULT> Waited = E_PENDING;
            std::thread Waiter([&] { Waited = VelmoraFeedWaitTaken(Producer.get(), 2000); });
            // In two rounds of three this thread first offers its time slice, which shifts the
            // take relative to the waiter's start. No order is forced, and each one has to work.
            if(Round % 3 != 0)
                std::this_thread::yield();
            WriteAndTake();
            Waiter.join();
            Missed += Waited.load() != S_OK;
        }
        EXPECT_EQ(Missed, 0) << "waiters that missed the take after them";
    }

    // The format travels the other way, from the source to the producers. Streaming as a producer
    // reads it depends on two things, the source's flag and its heartbeat, and the test takes them
    // away one after the other.
    TEST_F(FeedProtocolTest, ProducersReadTheServedFormat)
    {
        Velmora::FeedProducer Producer;
        ASSERT_HRESULT_SUCCEEDED(OpenProducer(Producer));
        VelmoraFeedCameraFormat Format {};
        ASSERT_HRESULT_SUCCEEDED(Producer.CameraFormat(Format));
        EXPECT_EQ(Format.Streaming, 0u);
        EXPECT_EQ(Format.Format, VELMORA_FEED_FORMAT_NONE);
        EXPECT_EQ(VelmoraFeedWaitTaken(Producer.get(), 0), S_FALSE) << "nothing happened yet";

        // The rate is a fraction, 30000 / 1001, about 29.97 frames a second. Numerator and
        // denominator must both arrive as they were set.
        m_Reader.SetServedFormat({ Feed::PixelFormat::Nv12, 1280, 720, 30000, 1001 });
        m_Reader.SetStreaming(true);
        EXPECT_EQ(VelmoraFeedWaitTaken(Producer.get(), 0), S_OK) << "a change of format sets the taken event";
        m_Reader.TakeNewest(Now());  // the source draws: its heartbeat
        ASSERT_HRESULT_SUCCEEDED(Producer.CameraFormat(Format));
        EXPECT_EQ(Format.Streaming, 1u);
        EXPECT_EQ(Format.Format, VELMORA_FEED_FORMAT_NV12);
        EXPECT_EQ(Format.Width, 1280u);
        EXPECT_EQ(Format.Height, 720u);
        EXPECT_EQ(Format.RateNumerator, 30000u);
        EXPECT_EQ(Format.RateDenominator, 1001u);
        // A source that stopped drawing streams nothing, whatever its flag says.
        m_Reader.TakeNewest(Now() - 3 * Second);
        ASSERT_HRESULT_SUCCEEDED(Producer.CameraFormat(Format));
        EXPECT_EQ(Format.Streaming, 0u);
        // The heartbeat is made fresh again before the flag is cleared, so the zero read next can
        // only come from the flag.
        m_Reader.TakeNewest(Now());
        m_Reader.SetStreaming(false);
        ASSERT_HRESULT_SUCCEEDED(Producer.CameraFormat(Format));
        EXPECT_EQ(Format.Streaming, 0u);
        EXPECT_EQ(Format.Format, VELMORA_FEED_FORMAT_NV12) << "the last type chosen stays readable";
        EXPECT_EQ(VelmoraFeedGetCameraFormat(Producer.get(), nullptr), E_POINTER);
        EXPECT_EQ(VelmoraFeedGetCameraFormat(nullptr, &Format), E_POINTER);
    }

    // What stands in the way, in the order a producer meets it, each with its documented result.
    TEST(FeedOpen, ReportsWhatStandsInTheWay)
    {
        // Each step removes one obstacle and expects the next: no record, then a record without a
        // section, then a section that does not admit this user, and last a lock that is held. The
        // order of Publish, Open and GrantUser is therefore the test itself.
        const std::wstring Name = FeedTestKit::UniqueName(L"Feed camera");
        const std::wstring Link = FeedTestKit::UniqueLink();
        Velmora::FeedProducer Producer;
        EXPECT_EQ(Producer.Open(Name.c_str(), 0), VELMORA_FEED_E_NO_CAMERA);
        // With a time-out the library may wait, but when nothing changes it must still report the
        // obstacle it met, not a general time-out.
        EXPECT_EQ(Producer.Open(Name.c_str(), 100), VELMORA_FEED_E_NO_CAMERA);
        Feed::PublishedCameraRecord Record;
        Record.Publish(Name, Link);
        EXPECT_EQ(Producer.Open(Name.c_str(), 100), VELMORA_FEED_E_NOT_OPENED);
        Feed::FeedReader Reader;
        Reader.Open(Feed::LinkHash(Link));
        EXPECT_EQ(Producer.Open(Name.c_str(), 100), VELMORA_FEED_E_ACCESS_DENIED);
        // A failed open leaves the wrapper empty, so the same object can be used for the next
        // attempt.
        EXPECT_FALSE(Producer);
        const std::vector<BYTE> User = Feed::ProcessUserSid();
        ASSERT_HRESULT_SUCCEEDED(Reader.GrantUser(User.data(), User.size()));
        ASSERT_HRESULT_SUCCEEDED(Producer.Open(Name.c_str(), 0));
        // A second producer, while the first holds the lock.
        Velmora::FeedProducer Other;
        EXPECT_EQ(Other.Open(Name.c_str(), 0), VELMORA_FEED_E_BUSY);
        EXPECT_EQ(Other.OpenLink(Link.c_str(), 200), VELMORA_FEED_E_BUSY);
        Producer.Close();
        EXPECT_HRESULT_SUCCEEDED(Other.OpenLink(Link.c_str(), 0));
        // The name is found whatever the case of its ASCII letters.
        std::wstring Upper = Name;
        for(wchar_t& Character : Upper)
            Character = static_cast<wchar_t>(towupper(Character));
        // Other holds the writer lock itself since the open above. It has to let go before the
        // feed can be opened again with no waiting time.
        Other.Close();
        EXPECT_HRESULT_SUCCEEDED(Other.Open(Upper.c_str(), 0));
    }

    // A producer that starts before the source admits it waits for it within its time-out.
    TEST(FeedOpen, WaitsForTheSourceWithinTheTimeOut)
    {
        const std::wstring Name = FeedTestKit::UniqueName(L"Feed camera");
        const std::wstring Link = FeedTestKit::UniqueLink();
        // The record and the reader belong to the test, not to the thread. As locals of the thread
        // they would be gone when it ended, perhaps before the producer had finished opening.
        Feed::PublishedCameraRecord Record;
        Feed::FeedReader Reader;
        // The pauses let the waiting producer meet each obstacle in turn: no camera, not opened,
        // access denied. All three are cleared after about 450 ms, far inside the 20 seconds it is
        // given.
        std::thread Source([&] {
            Sleep(150);
            Record.Publish(Name, Link);
            Sleep(150);
            Reader.Open(Feed::LinkHash(Link));
            Sleep(150);
            const std::vector<BYTE> User = Feed::ProcessUserSid();
            Reader.GrantUser(User.data(), User.size());
        });
        Velmora::FeedProducer Producer;
        const HRESULT Result = Producer.Open(Name.c_str(), 20000);
        // Joined before the result is judged: a std::thread destroyed while still joinable ends
        // the process, and the thread uses the test's locals by reference.
        Source.join();
        EXPECT_HRESULT_SUCCEEDED(Result);
    }

    TEST(FeedOpen, RefusesBadArgumentsAndOtherVersions)
    {
        // A value that is neither null nor a real feed. Finding null afterwards proves that a
        // failed open clears the caller's pointer and does not leave it as it was.
        VelmoraFeed* Feed = reinterpret_cast<VelmoraFeed*>(1);
        EXPECT_EQ(VelmoraFeedOpen(nullptr, 0, &Feed), E_POINTER);
        EXPECT_EQ(Feed, nullptr);
        EXPECT_EQ(VelmoraFeedOpen(L"", 0, &Feed), E_INVALIDARG);
        EXPECT_EQ(VelmoraFeedOpen(L"x", 0, nullptr), E_POINTER);
        EXPECT_EQ(VelmoraFeedOpenLink(nullptr, 0, &Feed), E_POINTER);
        EXPECT_EQ(VelmoraFeedOpenLink(L"", 0, &Feed), E_INVALIDARG);
        // One character past the limit, the smallest length that must be refused. The record test
        // below shows that a link of exactly the maximum length is accepted.
        const std::wstring TooLong(Feed::MaximumLinkLength + 1, L'x');
        EXPECT_EQ(VelmoraFeedOpenLink(TooLong.c_str(), 0, &Feed), E_INVALIDARG);
        // Closing nothing succeeds. The producer program relies on this: after a failed open it
        // calls VelmoraFeedClose without first checking the pointer.
        EXPECT_EQ(VelmoraFeedClose(nullptr), S_OK);
        EXPECT_EQ(VelmoraFeedWaitTaken(nullptr, 0), E_POINTER);
        VelmoraFeedStatus Status;
        EXPECT_EQ(VelmoraFeedGetStatus(nullptr, &Status), E_POINTER);

        // A section of another layout version.
        const std::wstring Link = FeedTestKit::UniqueLink();
        Feed::FeedReader Reader;
        // The reader makes a valid section and grants this user first, so the version, altered
        // afterwards, is the only thing left to refuse. Without the grant the open would end in
        // access denied.
        Reader.Open(Feed::LinkHash(Link));
        const std::vector<BYTE> User = Feed::ProcessUserSid();
        ASSERT_HRESULT_SUCCEEDED(Reader.GrantUser(User.data(), User.size()));
        FeedTestKit::RawSection Section(Link);
        ASSERT_TRUE(Section.IsOpen());
        Feed::Store(Section.Head().Version, Feed::Version + 1);
        EXPECT_EQ(VelmoraFeedOpenLink(Link.c_str(), 1000, &Feed), VELMORA_FEED_E_VERSION);
        EXPECT_EQ(Feed, nullptr);
    }

    // Follows one record through its life. The name must be unknown before it is published,
    // resolve to the link while it is, and be unknown again once withdrawn.
    TEST(FeedCameraRecord, PublishedReadAndWithdrawn)
    {
        const std::wstring Name = FeedTestKit::UniqueName(L"Record");
        const std::wstring Link = FeedTestKit::UniqueLink();
        std::wstring Read;
        EXPECT_EQ(Feed::ReadCameraRecord(Name, Read), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        Feed::PublishedCameraRecord Record;
        Record.Publish(Name, Link);
        ASSERT_HRESULT_SUCCEEDED(Feed::ReadCameraRecord(Name, Read));
        EXPECT_EQ(Read, Link);
        // A second host's camera of the same name is refused while the first is published.
        Feed::PublishedCameraRecord SecondHost;
        try
        {
            // The refusal comes as an exception, so getting past this call is itself the failure.
            // The error code is checked too, since any other HresultError would mean that the
            // publishing failed for an unrelated reason.
            SecondHost.Publish(Name, L"another link");
            ADD_FAILURE() << "a second record of the same name was published";
        }
        catch(const HresultError& Error)
        {
            EXPECT_EQ(Error.code(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        }
        Record.Withdraw();
        EXPECT_EQ(Feed::ReadCameraRecord(Name, Read), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(Feed::ReadCameraRecord(L"", Read), E_INVALIDARG);
        const std::wstring LongLink(Feed::MaximumLinkLength + 1, L'x');
        EXPECT_THROW(Record.Publish(Name, LongLink), HresultError);
        // The same object publishes again right after a refused attempt, so the refusal must leave
        // neither the object nor the name in use. The link has exactly the maximum length, which
        // must come back uncut.
        Record.Publish(Name, std::wstring(Feed::MaximumLinkLength, L'y'));
        ASSERT_HRESULT_SUCCEEDED(Feed::ReadCameraRecord(Name, Read));
        EXPECT_EQ(Read.size(), Feed::MaximumLinkLength);
    }

    // A mapping under a record's name that is not a record: refused, whatever it holds.
    TEST(FeedCameraRecord, MalformedRecordsAreRefused)
    {
        // Spoil receives a valid record and breaks one thing in it. Where it is null there is no
        // room for a record, and the mapping is filled with a byte pattern instead.
        struct Case
        {
            const char* What;
            DWORD MappingBytes;
            void (*Spoil)(Feed::CameraRecord&);
        };
        // The records start with the link "link" and length 4. The missing terminator is made by
        // writing to Link[4], just behind the text, and the one inside by clearing Link[1], so
        // that the text ends after one character although the length still says 4.
        const Case Cases[] = {
            { "another magic", sizeof(Feed::CameraRecord), [](Feed::CameraRecord& R) { R.Magic = 0x12345678; } },
            { "another version", sizeof(Feed::CameraRecord), [](Feed::CameraRecord& R) { R.Version = 2; } },
            { "length 0", sizeof(Feed::CameraRecord), [](Feed::CameraRecord& R) { R.LinkLength = 0; } },
            { "a length past the maximum", sizeof(Feed::CameraRecord), [](Feed::CameraRecord& R) { R.LinkLength = Feed::MaximumLinkLength + 1; } },
            { "no terminator", sizeof(Feed::CameraRecord), [](Feed::CameraRecord& R) { R.Link[R.LinkLength] = L'z'; } },
            { "a terminator inside", sizeof(Feed::CameraRecord), [](Feed::CameraRecord& R) { R.Link[1] = L'\0'; } },
            { "a mapping smaller than a record", 64, nullptr },
        };
        for(const Case& Each : Cases)
        {
            SCOPED_TRACE(Each.What);
            const std::wstring Name = FeedTestKit::UniqueName(L"Spoilt");
            // The mapping is made under the very name that ReadCameraRecord derives from the
            // camera's name, so the reader finds it and has to judge the contents.
            wchar_t ObjectName[Feed::NameCapacity];
            Feed::CameraRecordName(ObjectName, Feed::LinkHash(Name));
            UniqueHandle Mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, Each.MappingBytes, ObjectName));
            ASSERT_TRUE(Mapping);
            UniqueMappedView View(MapViewOfFile(Mapping.get(), FILE_MAP_WRITE, 0, 0, Each.MappingBytes));
            ASSERT_TRUE(View);
            if(Each.Spoil)
            {
                auto& Record = *static_cast<Feed::CameraRecord*>(View.get());
                // The empty braces clear the whole link, which supplies the terminator after the
                // four characters. The copy of 8 bytes is those four characters at two bytes each,
                // without a terminator.
                Record = { Feed::CameraRecordMagic, Feed::CameraRecordVersion, 1, 4, {} };
                std::memcpy(Record.Link, L"link", 8);
                Each.Spoil(Record);
            }
            else
                std::memset(View.get(), 0x5A, Each.MappingBytes);
            // A value that no record holds, so the check after the read shows that a refused
            // record leaves the caller's string alone.
            std::wstring Read = L"untouched";
            EXPECT_EQ(Feed::ReadCameraRecord(Name, Read), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
            EXPECT_EQ(Read, L"untouched");
            VelmoraFeed* Feed = nullptr;
            // The same spoilt record met through the library: a name that exists but can't be read
            // as a record is reported as a version problem, not as a missing camera.
            EXPECT_EQ(VelmoraFeedOpen(Name.c_str(), 0, &Feed), VELMORA_FEED_E_VERSION);
        }
    }

    // Objects someone else made under the feed's names before the source: a section smaller than
    // the layout, one of another layout, a writer lock or taken event made first (a squatter);
    // and a section the source takes up (a producer of an earlier source still holds it).
    TEST(FeedReaderOpen, JudgesObjectsThatExistedBefore)
    {
        // Builds the full object name from the link and a suffix the way the feed does, so that
        // the objects made below are the ones the reader comes upon.
        auto Name = [](const std::wstring& Link, const wchar_t* Suffix) {
            wchar_t Buffer[Feed::NameCapacity];
            Feed::ObjectName(Buffer, Feed::LinkHash(Link), Suffix);
            return std::wstring(Buffer);
        };
        // Uses a new reader for each attempt and expects an exception with exactly this code. The
        // reader must also say that it is not open, so a failure half-way can't pass for an open
        // feed.
        auto OpenFails = [](const std::wstring& Link, HRESULT Expected) {
            Feed::FeedReader Reader;
            try
            {
                Reader.Open(Feed::LinkHash(Link));
                ADD_FAILURE() << "opened";
            }
            catch(const HresultError& Error)
            {
                EXPECT_EQ(Error.code(), Expected);
            }
            EXPECT_FALSE(Reader.IsOpen());
        };
        {
            SCOPED_TRACE("a section smaller than the layout");
            const std::wstring Link = FeedTestKit::UniqueLink();
            UniqueHandle Small(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, Name(Link, Feed::SectionSuffix).c_str()));
            ASSERT_TRUE(Small);
            OpenFails(Link, Feed::E_SectionTooSmall);
        }
        // CreateFileMappingW takes the size as two 32-bit halves, so SectionBytes is split into
        // its high and low part. The section has the right size and, being new, is filled with
        // zeros.
        const auto MakeSection = [&](const std::wstring& Link) {
            return UniqueHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(Feed::SectionBytes >> 32),
                                                   static_cast<DWORD>(Feed::SectionBytes), Name(Link, Feed::SectionSuffix).c_str()));
        };
        {
            SCOPED_TRACE("a section of another layout");
            const std::wstring Link = FeedTestKit::UniqueLink();
            UniqueHandle Section = MakeSection(Link);
            ASSERT_TRUE(Section);
            UniqueMappedView View = Feed::MapSection(Section.get(), FILE_MAP_WRITE);
            Feed::WriteHeaderConstants(*static_cast<Feed::Header*>(View.get()));
            // All the header's constants are right except this one. The version number matches, so
            // the reader must compare the slot size as well; trusting it would put the pixels of
            // the later slots at the wrong offsets.
            static_cast<Feed::Header*>(View.get())->SlotPixelBytes = 4096;
            OpenFails(Link, Feed::E_SectionVersion);
        }
        for(const wchar_t* Suffix : { Feed::WriterLockSuffix, Feed::TakenEventSuffix })
        {
            SCOPED_TRACE(Suffix);
            const std::wstring Link = FeedTestKit::UniqueLink();
            const std::wstring ObjectName = Name(Link, Suffix);
            // Comparing the pointers is enough here, because Suffix is a copy of one of the two
            // constants in the loop's list. The mutex and the event are each made with the type
            // the feed expects, so the refusal is for having existed before, not for being the
            // wrong kind of object.
            UniqueHandle Squatter(Suffix == Feed::WriterLockSuffix ? CreateMutexW(nullptr, TRUE, ObjectName.c_str()) : CreateEventW(nullptr, FALSE, FALSE, ObjectName.c_str()));
            ASSERT_TRUE(Squatter);
            OpenFails(Link, Feed::E_ObjectSquatted);
            // Nothing of the refused open is left: once the squatter is gone the name is free.
            Squatter.reset();
            Feed::FeedReader Reader;
            EXPECT_NO_THROW(Reader.Open(Feed::LinkHash(Link)));
        }
        {
            SCOPED_TRACE("a section taken up");
            const std::wstring Link = FeedTestKit::UniqueLink();
            // This handle keeps the section alive under its name, as a producer left over from an
            // earlier source would, so Open finds an existing section with valid constants and
            // takes it up.
            UniqueHandle Section = MakeSection(Link);
            ASSERT_TRUE(Section);
            UniqueMappedView View = Feed::MapSection(Section.get(), FILE_MAP_READ | FILE_MAP_WRITE);
            auto& Head = *static_cast<Feed::Header*>(View.get());
            Feed::WriteHeaderConstants(Head);
            // The values an earlier source might have left. The generation must go on from there,
            // 41 to 42, so that producers can tell a new source from the old one, while the note
            // that the user is known must not be inherited.
            Head.ConsumerGeneration = 41;
            Head.UserKnown = 1;
            Feed::FeedReader Reader;
            Reader.Open(Feed::LinkHash(Link));
            EXPECT_EQ(Reader.State().ConsumerGeneration, 42u);
            EXPECT_EQ(Feed::Load(Head.ConsumerGeneration), 42u);
            EXPECT_EQ(Feed::Load(Head.UserKnown), 0u) << "this source has not been told the user";
            // The source's descriptor now: this user is not admitted until granted again.
            EXPECT_FALSE(FeedTestKit::RawSection(Link).IsOpen());
            // Windows checks access when a handle is opened, so the view mapped earlier still
            // reads the header while a new RawSection is turned away. Granting the user must then
            // admit new openings again.
            const std::vector<BYTE> User = Feed::ProcessUserSid();
            ASSERT_HRESULT_SUCCEEDED(Reader.GrantUser(User.data(), User.size()));
            EXPECT_TRUE(FeedTestKit::RawSection(Link).IsOpen());
        }
    }
}
