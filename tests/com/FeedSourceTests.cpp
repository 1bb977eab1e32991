// The media source's end of the frame feed, driven as the frame server drives it (the camera's
// symbolic link in the activation attributes, the user told through the feed's property) with a
// producer of the project's library in the same process: the camera shows the producer's picture
// scaled to its frame and letterboxed, on both drawing paths, and its pattern again once the
// producer has gone; nobody may write before the user is told; the property takes one user.

#include "PlatformFixture.h"
#include "Common/Handles.h"
#include "Feed/FeedLayout.h"
#include "Feed/FeedSecurity.h"
#include "FramePicture.h"
#include "MediaSourceClient.h"
#include "SamplePixels.h"
#include "SourceClient.h"
#include "VelmoraFeed.h"
#include "VideoMediaSource/MediaSourceAttributes.h"
#include "Watchdog.h"

#include <d3d10.h>
#include <d3d11.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <thread>
#include <vector>

using namespace MediaSourceClient;

namespace
{
    constexpr UINT32 Width = 1280;
    constexpr UINT32 Height = 720;

    // The calling process's user, as the host tells it to the source.
    std::vector<BYTE> SidOf(const wchar_t* Text)
    {
        PSID Sid = nullptr;
        std::vector<BYTE> Bytes;
        if(ConvertStringSidToSidW(Text, &Sid))
        {
            Bytes.assign(static_cast<BYTE*>(Sid), static_cast<BYTE*>(Sid) + GetLengthSid(Sid));
            LocalFree(Sid);
        }
        return Bytes;
    }

    KSPROPERTY MakeProperty(ULONG Id, ULONG Flags)
    {
        KSPROPERTY Property {};
        Property.Set = Feed::PropertySet;
        Property.Id = Id;
        Property.Flags = Flags;
        return Property;
    }

    // Whether two pixels differ by at most Tolerance in each channel.
    bool Near(uint32_t A, uint32_t B, int Tolerance = 3)
    {
        for(int Shift : { 0, 8, 16 })
            if(std::abs(static_cast<int>((A >> Shift) & 0xFF) - static_cast<int>((B >> Shift) & 0xFF)) > Tolerance)
                return false;
        return true;
    }

    class FeedSourceTest : public PlatformFixture, public testing::WithParamInterface<bool>
    {
    protected:
        void SetUp() override
        {
            m_Bound = std::make_unique<Watchdog>("the test", std::chrono::seconds(90));
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            m_Link = SourceClient::NewSymbolicLink();
            ASSERT_EQ(CoCreateInstance(MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFActivate), m_Activate.put_void()), S_OK);
            ASSERT_EQ(m_Activate->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, m_Link.c_str()), S_OK);
            ASSERT_EQ(m_Activate->ActivateObject(__uuidof(IMFMediaSourceEx), m_Source.put_void()), S_OK);
            m_Control = m_Source.as<IKsControl>();
            if(GetParam())
            {
                m_Graphics = SourceClient::Device::Create();
                ASSERT_EQ(m_Source->SetD3DManager(m_Graphics.Manager.get()), S_OK);
            }
        }

        void TearDown() override
        {
            if(m_Producer)
                VelmoraFeedClose(m_Producer);
            m_Producer = nullptr;
            {
                Watchdog Bound("the source's Shutdown", std::chrono::seconds(10));
                if(m_Source)
                    m_Source->Shutdown();
            }
            m_Stream = nullptr;
            m_Control = nullptr;
            m_Source = nullptr;
            m_Activate = nullptr;
            m_Graphics = {};
            PlatformFixture::TearDown();
            m_Bound.reset();
        }

        HRESULT SetUser(const std::vector<BYTE>& Sid)
        {
            const KSPROPERTY Property = MakeProperty(Feed::UserSid, 0x2 /* set */);
            ULONG Returned = 0;
            return m_Control->KsProperty(const_cast<KSPROPERTY*>(&Property), sizeof(Property), const_cast<BYTE*>(Sid.data()), static_cast<ULONG>(Sid.size()), &Returned);
        }
        HRESULT GetState(Feed::FeedState& State, ULONG Length = sizeof(Feed::FeedState), ULONG* Returned = nullptr)
        {
            const KSPROPERTY Property = MakeProperty(Feed::UserSid, 0x1 /* get */);
            ULONG Written = 0;
            const HRESULT Result = m_Control->KsProperty(const_cast<KSPROPERTY*>(&Property), sizeof(Property), Length ? &State : nullptr, Length, &Written);
            if(Returned)
                *Returned = Written;
            return Result;
        }

        void Start()
        {
            ComPtr<IMFPresentationDescriptor> Presentation;
            ASSERT_EQ(m_Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
            PROPVARIANT Empty = EmptyPosition();
            ASSERT_EQ(m_Source->Start(Presentation.get(), &GUID_NULL, &Empty), S_OK);
            for(;;)
            {
                ReceivedEvent Event;
                ASSERT_EQ(NextEvent(m_Source.get(), Event), S_OK);
                if(Event.Type == MENewStream)
                    m_Stream = Event.Object.as<IMFMediaStream>();
                if(Event.Type == MESourceStarted)
                {
                    ASSERT_EQ(Event.Status, S_OK);
                    break;
                }
            }
            ASSERT_TRUE(m_Stream);
        }

        // Requests a frame and reads its picture; empty when none came.
        FramePixels NextPicture(uint32_t& Index)
        {
            Index = m_Requested;
            EXPECT_EQ(m_Stream->RequestSample(SourceClient::MakeToken(m_Requested++).get()), S_OK);
            for(;;)
            {
                ReceivedEvent Event;
                if(NextEvent(m_Stream.get(), Event) != S_OK)
                    return {};
                if(Event.Type == MEMediaSample)
                    return ReadSamplePixels(Event.Object.as<IMFSample>().get(), m_Graphics.D3dDevice.get(), Width, Height);
            }
        }

        // Pictures until Accept takes one, at most Count; whether one was taken.
        template <typename Predicate>
        bool PictureComes(Predicate&& Accept, int Count)
        {
            for(int Attempt = 0; Attempt < Count; ++Attempt)
            {
                uint32_t Index = 0;
                const FramePixels Frame = NextPicture(Index);
                if(Frame.Pixels.empty())
                    return false;
                if(Accept(Frame, Index))
                    return true;
            }
            return false;
        }

        std::unique_ptr<Watchdog> m_Bound;
        std::wstring m_Link;
        SourceClient::Device m_Graphics;
        ComPtr<IMFActivate> m_Activate;
        ComPtr<IMFMediaSourceEx> m_Source;
        ComPtr<IKsControl> m_Control;
        ComPtr<IMFMediaStream> m_Stream;
        VelmoraFeed* m_Producer = nullptr;
        uint32_t m_Requested = 0;
    };

    // The feed's property: a get tells its state (the KS convention for a buffer too small or
    // none), a set takes a well-formed SID of its exact length and nothing else, and the first
    // user told is the one kept.
    TEST_P(FeedSourceTest, ThePropertyTakesOneWellFormedUser)
    {
        Feed::FeedState State { 7, 7 };
        ULONG Returned = 0;
        EXPECT_EQ(GetState(State, 0, &Returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        EXPECT_EQ(Returned, sizeof(Feed::FeedState));
        EXPECT_EQ(GetState(State, 4), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_EQ(GetState(State), S_OK);
        EXPECT_EQ(State.UserKnown, 0u);

        const std::vector<BYTE> User = Feed::ProcessUserSid();
        ASSERT_FALSE(User.empty());
        std::vector<BYTE> Longer = User;
        Longer.push_back(0);
        std::vector<BYTE> Damaged = User;
        Damaged[1] = 200;  // more sub-authorities than the bytes hold
        const std::vector<BYTE> Refused[] { {}, { 1, 2, 3, 4 }, Longer, Damaged, std::vector<BYTE>(100, 1) };
        for(const std::vector<BYTE>& Item : Refused)
            EXPECT_EQ(SetUser(Item), E_INVALIDARG) << Item.size() << " bytes";
        ASSERT_EQ(GetState(State), S_OK);
        EXPECT_EQ(State.UserKnown, 0u) << "a refused user was taken";

        EXPECT_EQ(SetUser(User), S_OK);
        EXPECT_EQ(SetUser(User), S_OK) << "telling the same user again";
        EXPECT_EQ(SetUser(SidOf(L"S-1-5-18")), E_ACCESSDENIED) << "another user replaced the first";
        ASSERT_EQ(GetState(State), S_OK);
        EXPECT_EQ(State.UserKnown, 1u);

        KSPROPERTY Other = MakeProperty(99, 0x1);
        ULONG Written = 0;
        EXPECT_EQ(m_Control->KsProperty(&Other, sizeof(Other), &State, sizeof(State), &Written), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    }

    // No producer can open the camera's feed before the user is told; then the camera shows the
    // producer's 4:3 picture in the middle of its 16:9 frame with black bars beside it, and once
    // the producer has gone silent, the pattern again.
    TEST_P(FeedSourceTest, ShowsTheProducersPictureAndThePatternOnceItHasGone)
    {
        Start();
        VelmoraFeed* Early = nullptr;
        EXPECT_EQ(VelmoraFeedOpenLink(m_Link.c_str(), 0, &Early), VELMORA_FEED_E_ACCESS_DENIED);
        EXPECT_FALSE(Early);
        ASSERT_EQ(SetUser(Feed::ProcessUserSid()), S_OK);
        ASSERT_EQ(VelmoraFeedOpenLink(m_Link.c_str(), 2000, &m_Producer), S_OK);
        VelmoraFeedCameraFormat Format {};
        ASSERT_EQ(VelmoraFeedGetCameraFormat(m_Producer, &Format), S_OK);
        EXPECT_EQ(Format.Format, VELMORA_FEED_FORMAT_BGRA);
        EXPECT_EQ(Format.Width, Width);
        EXPECT_EQ(Format.Height, Height);

        // A 640x480 picture of one colour, written as a producer writes, 25 times a second.
        constexpr uint32_t Colour = 0x2080C0;
        std::vector<uint32_t> Picture(640 * 480, 0xFF000000 | Colour);
        std::atomic<bool> Writing { true };
        std::thread Producer([&] {
            while(Writing)
            {
                const VelmoraFeedFrame Frame { VELMORA_FEED_FORMAT_BGRA, 640, 480, 640 * 4, Picture.data(), 0 };
                VelmoraFeedWriteFrame(m_Producer, &Frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        // 640x480 fills 960x720 of the frame: bars of 160 columns on either side.
        const bool Shown = PictureComes(
            [&](const FramePixels& Frame, uint32_t) {
                return Near(Frame.At(640, 360), Colour) && Near(Frame.At(170, 10), Colour) && Near(Frame.At(1109, 710), Colour) &&
                       Frame.At(150, 360) == 0 && Frame.At(1130, 360) == 0 && Frame.At(0, 0) == 0;
            },
            50);
        Writing = false;
        Producer.join();
        EXPECT_TRUE(Shown) << "the producer's picture never came, placed and letterboxed";
        VelmoraFeedClose(m_Producer);
        m_Producer = nullptr;

        // Two seconds after its last frame the producer counts as gone: the pattern.
        const bool Pattern = PictureComes(
            [&](const FramePixels& Frame, uint32_t Index) { return CheckFramePicture(Frame, Index, 25, 1).empty(); }, 150);
        EXPECT_TRUE(Pattern) << "the pattern never came back";
    }

    // A user told before the first start is granted when the start opens the feed.
    TEST_P(FeedSourceTest, AUserToldBeforeTheStartIsGrantedByIt)
    {
        ASSERT_EQ(SetUser(Feed::ProcessUserSid()), S_OK);
        Start();
        EXPECT_EQ(VelmoraFeedOpenLink(m_Link.c_str(), 2000, &m_Producer), S_OK);
        Feed::FeedState State {};
        ASSERT_EQ(GetState(State), S_OK);
        EXPECT_EQ(State.UserKnown, 1u);
        EXPECT_NE(State.ConsumerGeneration, 0u);
    }

    // The reads the source's reader refuses are published in its attributes, from 0 at the
    // start: a slot made torn (its sequence odd) and then invalid (a kind no slot has) under the
    // newest frame's name is counted as such, and the camera goes on showing the frame before.
    TEST_P(FeedSourceTest, PublishesTheReadsItsReaderRefused)
    {
        ASSERT_EQ(SetUser(Feed::ProcessUserSid()), S_OK);
        Start();
        const auto Attributes = m_Source.as<IMFAttributes>();
        const auto Refused = [&] {
            UINT64 Torn = UINT64_MAX, Invalid = UINT64_MAX;
            EXPECT_EQ(Attributes->GetUINT64(FeedTornReadsAttribute, &Torn), S_OK);
            EXPECT_EQ(Attributes->GetUINT64(FeedInvalidReadsAttribute, &Invalid), S_OK);
            return std::pair { Torn, Invalid };
        };
        EXPECT_EQ(Refused(), std::pair(uint64_t { 0 }, uint64_t { 0 }));
        ASSERT_EQ(VelmoraFeedOpenLink(m_Link.c_str(), 2000, &m_Producer), S_OK);
        wchar_t Name[Feed::NameCapacity];
        Feed::ObjectName(Name, Feed::LinkHash(m_Link), Feed::SectionSuffix);
        const UniqueHandle Section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Name));
        ASSERT_TRUE(Section) << GetLastError();
        const UniqueMappedView View(MapViewOfFile(Section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_TRUE(View) << GetLastError();
        auto& Head = *static_cast<Feed::Header*>(View.get());

        const auto Write = [&](uint32_t Colour) {
            const std::vector<uint32_t> Picture(static_cast<size_t>(Width) * Height, 0xFF000000 | Colour);
            const VelmoraFeedFrame Frame { VELMORA_FEED_FORMAT_BGRA, Width, Height, Width * 4, Picture.data(), 0 };
            ASSERT_EQ(VelmoraFeedWriteFrame(m_Producer, &Frame), S_OK);
        };
        constexpr uint32_t Shown = 0x2080C0, Spoilt = 0xC08020;
        ASSERT_NO_FATAL_FAILURE(Write(Shown));
        ASSERT_TRUE(PictureComes([&](const FramePixels& Frame, uint32_t) { return Near(Frame.At(640, 360), Shown); }, 50));

        // The newer frame's slot spoilt in the way under test, then pictures until one was refused.
        const auto Spoil = [&](const std::function<void(Feed::SlotHeader&)>& Change, bool Torn) {
            ASSERT_NO_FATAL_FAILURE(Write(Spoilt));
            Change(Head.Slots[Feed::NewestSlot(Feed::Load(Head.Newest))]);
            const std::pair<uint64_t, uint64_t> Before = Refused();
            bool Counted = false;
            for(int Attempt = 0; Attempt < 10 && !Counted; ++Attempt)
            {
                uint32_t Index = 0;
                const FramePixels Frame = NextPicture(Index);
                ASSERT_FALSE(Frame.Pixels.empty());
                EXPECT_TRUE(Near(Frame.At(640, 360), Shown)) << "a refused read was shown, picture " << Index;
                const std::pair<uint64_t, uint64_t> Now = Refused();
                Counted = Torn ? Now.first > Before.first : Now.second > Before.second;
                EXPECT_EQ(Torn ? Now.second : Now.first, Torn ? Before.second : Before.first) << "counted as the other refusal";
            }
            EXPECT_TRUE(Counted) << (Torn ? "the torn reads were not published" : "the invalid reads were not published");
        };
        Spoil([](Feed::SlotHeader& Slot) { Feed::Store(Slot.Sequence, Feed::Load(Slot.Sequence) + 1); }, true);
        Spoil([](Feed::SlotHeader& Slot) { Feed::Store(Slot.Kind, 99u); }, false);
    }

    INSTANTIATE_TEST_SUITE_P(BothPaths, FeedSourceTest, testing::Bool(), PathName);
}
