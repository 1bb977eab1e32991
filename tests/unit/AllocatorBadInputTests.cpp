// Null and invalid arguments on every COM method of the video sample allocator, made directly:
// each answers a failure, and the allocator still initialises and hands out samples afterwards.

#include "PlatformFixture.h"
#include "SourceClient.h"
#include "VideoSampleAllocator/VideoSampleAllocator.h"

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>

#include <chrono>
#include <functional>

namespace
{
    // Adds a graphics device to the platform fixture. The device is made after the base's set-up
    // and dropped before the base's tear-down, so it lives only while the base's set-up is in
    // force.
    class AllocatorBadInput : public PlatformFixture
    {
    protected:
        void SetUp() override
        {
            // A fatal failure in the base only returns from the base's own SetUp; this macro makes
            // it end this one too, so no device is created on a platform that did not come up.
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            m_Graphics = SourceClient::Device::Create();
        }
        void TearDown() override
        {
            // Members are destroyed only after TearDown has returned, which would be too late for
            // the device, so it is emptied by hand ahead of the base's tear-down.
            m_Graphics = {};
            PlatformFixture::TearDown();
        }

        // Builds the least a caller has to say about a video format: major type, subtype and frame
        // size. The returned pointer owns the type, so a temporary made inside a call's argument
        // list lives until that call has returned.
        static ComPtr<IMFMediaType> VideoType(const GUID& Subtype, UINT32 Width, UINT32 Height)
        {
            ComPtr<IMFMediaType> Type;
            // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do
            // not compile in a function that returns one.
            EXPECT_EQ(MFCreateMediaType(Type.put()), S_OK);
            Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            Type->SetGUID(MF_MT_SUBTYPE, Subtype);
            // Both numbers share one 64-bit attribute, the width in the upper half: 64 x 36 is
            // stored as 0x0000004000000024.
            MFSetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, Width, Height);
            return Type;
        }

        SourceClient::Device m_Graphics;
    };

    // Runs the bad calls without a device manager, then repeats the initialising ones with one,
    // and last uses the same allocator properly, so that anything a refused call left behind would
    // show.
    TEST_F(AllocatorBadInput, EveryMethodRefusesBadArgumentsAndTheAllocatorStaysUsable)
    {
        auto Allocator = AttachComPtr(new VideoSampleAllocator());
        // A live COM object of the wrong kind: the allocator has to refuse it for what it is, not
        // for being null.
        ComPtr<IMFAttributes> NotAManager;
        ASSERT_EQ(MFCreateAttributes(NotAManager.put(), 1), S_OK);
        ComPtr<IMFMediaType> Audio;
        ASSERT_EQ(MFCreateMediaType(Audio.put()), S_OK);
        Audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        // Names a major type and a subtype that the good initialisation uses too, so the absent
        // frame size is what is left to refuse.
        ComPtr<IMFMediaType> NoSize;
        ASSERT_EQ(MFCreateMediaType(NoSize.put()), S_OK);
        NoSize->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        NoSize->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
        ComPtr<IMFSample> Sample;
        LONG Free = 0;

        // The calls are stored rather than made, since some run twice. They capture by reference,
        // so the objects they use are declared before the table and outlive it.
        struct Case
        {
            // Also steers the second pass, which picks the entries whose name contains
            // "Initialize"; a renamed entry can drop out of it unnoticed.
            const char* Name;
            std::function<HRESULT()> Call;
        };
        // The huge size is there for arithmetic: at 4 bytes a pixel one row of 0x7FFFFFFF pixels
        // takes 8,589,934,588 bytes, which no longer fits in 32 bits.
        const Case Cases[] = {
            { "QueryInterface(null)", [&] { return Allocator->QueryInterface(__uuidof(IMFVideoSampleAllocator), nullptr); } },
            { "SetDirectXManager(attributes)", [&] { return Allocator->SetDirectXManager(NotAManager.get()); } },
            { "AllocateSample(null)", [&] { return Allocator->AllocateSample(nullptr); } },
            { "AllocateSample before initialisation", [&] { return Allocator->AllocateSample(Sample.put()); } },
            { "GetFreeSampleCount(null)", [&] { return Allocator->GetFreeSampleCount(nullptr); } },
            { "InitializeSampleAllocator(null type)", [&] { return Allocator->InitializeSampleAllocator(2, nullptr); } },
            { "InitializeSampleAllocatorEx(null type)", [&] { return Allocator->InitializeSampleAllocatorEx(2, 2, nullptr, nullptr); } },
            { "InitializeSampleAllocatorEx(no samples)",
              [&] { return Allocator->InitializeSampleAllocatorEx(0, 0, nullptr, VideoType(MFVideoFormat_ARGB32, 64, 64).get()); } },
            { "InitializeSampleAllocator(audio)", [&] { return Allocator->InitializeSampleAllocator(2, Audio.get()); } },
            { "InitializeSampleAllocator(no frame size)", [&] { return Allocator->InitializeSampleAllocator(2, NoSize.get()); } },
            { "InitializeSampleAllocator(zero size)",
              [&] { return Allocator->InitializeSampleAllocator(2, VideoType(MFVideoFormat_ARGB32, 0, 0).get()); } },
            { "InitializeSampleAllocator(huge size)",
              [&] { return Allocator->InitializeSampleAllocator(2, VideoType(MFVideoFormat_ARGB32, 0x7FFFFFFF, 0x7FFFFFFF).get()); } },
            { "InitializeSampleAllocator(unknown subtype)",
              [&] { return Allocator->InitializeSampleAllocator(2, VideoType(GUID_FROM_TEXT("12345678-0000-0010-8000-00AA00389B71"), 64, 64).get()); } },
            { "Invoke(null)", [&] { return Allocator->Invoke(nullptr); } },
        };
        for(const Case& Item : Cases)
        {
            const HRESULT Result = Item.Call();
            // Any failure code will do here; S_FALSE would not, since it counts as success.
            EXPECT_TRUE(FAILED(Result)) << Item.Name << " answered 0x" << std::hex << Result;
        }
        // The calls without a device manager failed for want of one or for their arguments; with
        // one, a sound initialisation still works and the pool counts right.
        ASSERT_EQ(Allocator->SetDirectXManager(m_Graphics.Manager.get()), S_OK);
        // In the first pass the missing manager alone could explain a refusal. With a manager set,
        // these entries have to fail for their own arguments.
        for(const Case& Item : Cases)
            if(std::string(Item.Name).find("Initialize") != std::string::npos)
            {
                EXPECT_TRUE(FAILED(Item.Call())) << Item.Name << " with a device manager";
            }
        ASSERT_EQ(Allocator->InitializeSampleAllocator(3, VideoType(MFVideoFormat_ARGB32, 64, 36).get()), S_OK);
        ASSERT_EQ(Allocator->GetFreeSampleCount(&Free), S_OK);
        EXPECT_EQ(Free, 3);
        ASSERT_EQ(Allocator->AllocateSample(Sample.put()), S_OK);
        ASSERT_EQ(Allocator->GetFreeSampleCount(&Free), S_OK);
        EXPECT_EQ(Free, 2);
        // Drops the test's only reference, which is what sends the sample back to the pool.
        Sample = nullptr;
        // The platform hands a released tracked sample back on one of its own threads.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The comma expression sleeps 5 ms and yields true, and it is reached only while the count
        // is not yet 3 and time remains. At the deadline the loop just ends and the check below
        // reports the count.
        do
            ASSERT_EQ(Allocator->GetFreeSampleCount(&Free), S_OK);
        while(Free != 3 && std::chrono::steady_clock::now() < Deadline && (Sleep(5), true));
        EXPECT_EQ(Free, 3) << "the sample came back when released";
        // A null callback is a valid argument, answered with success, which is why it is not among
        // the bad calls.
        EXPECT_EQ(Allocator->SetCallback(nullptr), S_OK);
        EXPECT_EQ(Allocator->UninitializeSampleAllocator(), S_OK);
        EXPECT_EQ(Allocator->UninitializeSampleAllocator(), S_OK) << "twice is harmless";
        // Here the exact code matters: after use and shutdown the allocator has to say that it is
        // not initialised, not merely fail.
        EXPECT_EQ(Allocator->AllocateSample(Sample.put()), MF_E_NOT_INITIALIZED);
    }
}
