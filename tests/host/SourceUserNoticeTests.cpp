// How the host tells the camera's media source its user: the retries while no source answers and
// the one line said about it, the checks of a told source, a new source told again, and a source
// that admits another user. The camera is a scripted one; the clock is the test's.

#include "NotImplementedAttributes.h"
#include "Common/ComObject.h"
#include "Feed/FeedLayout.h"
#include "FeedTestSupport.h"
#include "Feed/FeedSecurity.h"
#include "SourceUserNotice.h"

#include <gtest/gtest.h>

#include <mferror.h>

#include <cstring>
#include <vector>

namespace
{
    // A virtual camera whose SendCameraProperty plays a source: a set takes the user (or answers
    // SetResult), a get answers what the source knows (or GetResult).
    class ScriptedCamera final : public ComObjectT<ScriptedCamera, QiImplemented<IMFVirtualCamera, NotImplementedAttributesT<IMFVirtualCamera>>>
    {
    public:
        HRESULT SetResult = S_OK;
        HRESULT GetResult = S_OK;
        uint32_t Generation = 1;
        bool UserKnown = false;
        std::vector<BYTE> User;
        unsigned Sets = 0;
        unsigned Gets = 0;
        bool Malformed = false;  // a call that was not the feed's property, or carried a payload

        HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID Set, ULONG Id, ULONG Flags, void* Payload, ULONG PayloadLength, void* Data, ULONG DataLength,
                                                     ULONG* Written) override
        {
            if(!IsEqualGUID(Set, Feed::PropertySet) || Id != Feed::UserSid || Payload || PayloadLength || !Written)
                Malformed = true;
            if(Flags == 0x2)
            {
                ++Sets;
                if(FAILED(SetResult))
                    return SetResult;
                User.assign(static_cast<BYTE*>(Data), static_cast<BYTE*>(Data) + DataLength);
                UserKnown = true;
                *Written = 0;
                return S_OK;
            }
            if(Flags != 0x1 || DataLength != sizeof(Feed::FeedState))
                Malformed = true;
            ++Gets;
            if(FAILED(GetResult))
                return GetResult;
            const Feed::FeedState State { UserKnown ? 1u : 0u, Generation };
            std::memcpy(Data, &State, sizeof(State));
            *Written = sizeof(State);
            return S_OK;
        }

        // Nothing else is called.
        HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY*, DEVPROPTYPE, const BYTE*, ULONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Remove() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Shutdown() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG, IMFCameraSyncObject**) override { return E_NOTIMPL; }
    };

    class SourceUserNoticeTest : public testing::Test
    {
    protected:
        ComPtr<ScriptedCamera> Camera = MakeComObject<ScriptedCamera>();
        // Steps at the times of a second apart from Start, for Seconds seconds; the output said.
        std::string Run(SourceUserNotice& Notice, ULONGLONG From, unsigned Seconds)
        {
            FeedTest::StdoutCapture Capture;
            for(unsigned Second = 0; Second < Seconds; ++Second)
            {
                const DWORD Wait = Notice.Step(From + Second * 1000ull);
                EXPECT_LE(Wait, SourceUserNotice::RetryMilliseconds);
            }
            return Capture.Text();
        }
        static size_t Count(const std::string& Text, const char* Needle)
        {
            size_t Found = 0;
            for(size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + 1))
                ++Found;
            return Found;
        }
    };

    TEST_F(SourceUserNoticeTest, SilentSourceIsTriedEachSecondAndSaidOnceAfterTheLimit)
    {
        Camera->SetResult = MF_E_INVALIDREQUEST;
        Camera->GetResult = MF_E_INVALIDREQUEST;
        SourceUserNotice Notice(Camera);
        // Taken after the notice's own start, so the first step is due.
        const ULONGLONG Start = GetTickCount64();
        EXPECT_EQ(Count(Run(Notice, Start, 9), "Note, the camera's media source has not answered"), 0u);
        const std::string Later = Run(Notice, Start + 10'000, 6);
        EXPECT_EQ(Count(Later, "Note, the camera's media source has not answered for 10 s (0xC00D36B2): no application has opened the camera yet"), 1u) << Later;
        EXPECT_EQ(Camera->Sets, 15u);
        // The source comes: told at the next step, with the process token's user.
        Camera->SetResult = S_OK;
        Camera->GetResult = S_OK;
        Run(Notice, Start + 16'000, 1);
        EXPECT_TRUE(Notice.Told());
        EXPECT_EQ(Camera->User, Feed::ProcessUserSid());
        EXPECT_FALSE(Camera->Malformed);
    }

    TEST_F(SourceUserNoticeTest, ToldSourceIsCheckedAndEveryNewSourceToldAgain)
    {
        SourceUserNotice Notice(Camera);
        // Taken after the notice's own start, so the first step is due.
        const ULONGLONG Start = GetTickCount64();
        Run(Notice, Start, 5);
        EXPECT_EQ(Camera->Sets, 1u);
        EXPECT_GE(Camera->Gets, 4u);
        // A new source instance that knows no user, then one that took the feed up anew, then
        // none at all for a while: each is told again, and only then.
        Camera->UserKnown = false;
        Run(Notice, Start + 5'000, 3);
        EXPECT_EQ(Camera->Sets, 2u);
        Camera->Generation = 2;
        Run(Notice, Start + 8'000, 3);
        EXPECT_EQ(Camera->Sets, 3u);
        Camera->GetResult = Camera->SetResult = MF_E_INVALIDREQUEST;
        const std::string Gone = Run(Notice, Start + 11'000, 3);
        EXPECT_FALSE(Notice.Told());
        Camera->GetResult = Camera->SetResult = S_OK;
        Camera->UserKnown = false;
        Run(Notice, Start + 14'000, 2);
        EXPECT_TRUE(Notice.Told());
        EXPECT_TRUE(Camera->UserKnown);
        // A source that answered once is not said to be silent.
        EXPECT_EQ(Count(Gone, "Note,"), 0u);
        EXPECT_FALSE(Camera->Malformed);
    }

    TEST_F(SourceUserNoticeTest, SourceOfAnotherUserIsSaidOnceAndItsSuccessorTold)
    {
        Camera->SetResult = E_ACCESSDENIED;
        Camera->UserKnown = true;
        SourceUserNotice Notice(Camera);
        // Taken after the notice's own start, so the first step is due.
        const ULONGLONG Start = GetTickCount64();
        const std::string Said = Run(Notice, Start, 5);
        EXPECT_EQ(Count(Said, "Warning, the camera's media source admits another user's programs to its feed"), 1u) << Said;
        EXPECT_EQ(Camera->Sets, 1u);
        EXPECT_FALSE(Notice.Told());
        // The camera opened anew: a source that knows no user yet takes this one.
        Camera->UserKnown = false;
        Camera->SetResult = S_OK;
        Run(Notice, Start + 5'000, 2);
        EXPECT_TRUE(Notice.Told());
        EXPECT_EQ(Camera->Sets, 2u);
    }
}
