#pragma once

// What a client of the registered media source needs in tests: the class, event reading with
// bounded waits, positions, the module's unload checks and the platform's serial-queue habit.

#include "BoundedWait.h"
#include "Common/Compat.h"
#include "Common/ComPtr.h"
#include "VideoMediaSource/MediaSourceIdentity.h"
#include "MediaSourceModule.h"
#include "PlatformProbes.h"

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace MediaSourceClient
{
    inline const CLSID MediaSourceClass = MediaSourceIdentity::ClassIdentifier;

    struct ReceivedEvent
    {
        MediaEventType Type = MEUnknown;
        HRESULT Status = S_OK;
        VARTYPE ValueType = VT_EMPTY;
        LONGLONG Position = 0;    // VT_I8 values
        float Rate = 0;           // VT_R4 values
        ComPtr<IUnknown> Object;  // VT_UNKNOWN values
    };

    // The next event of Generator, or MF_E_NO_EVENTS_AVAILABLE once Timeout has passed.
    inline HRESULT NextEvent(IMFMediaEventGenerator* Generator, ReceivedEvent& Received, std::chrono::milliseconds Timeout = std::chrono::seconds(5))
    {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        for(;;)
        {
            ComPtr<IMFMediaEvent> Event;
            const HRESULT Result = Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put());
            if(Result == MF_E_NO_EVENTS_AVAILABLE && std::chrono::steady_clock::now() < Deadline)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if(FAILED(Result))
                return Result;
            Received = {};
            Event->GetType(&Received.Type);
            Event->GetStatus(&Received.Status);
            PROPVARIANT Value;
            PropVariantInit(&Value);
            Event->GetValue(&Value);
            Received.ValueType = Value.vt;
            if(Value.vt == VT_I8)
                Received.Position = Value.hVal.QuadPart;
            if(Value.vt == VT_R4)
                Received.Rate = Value.fltVal;
            if(Value.vt == VT_UNKNOWN)
                Received.Object = Value.punkVal;
            PropVariantClear(&Value);
            return S_OK;
        }
    }

    struct ExpectedEvent
    {
        MediaEventType Type;
        HRESULT Status;
        VARTYPE ValueType;
        // Compared when given and ValueType is VT_I8.
        std::optional<LONGLONG> Position = std::nullopt;
    };

    // Reads as many events as Expected holds and compares them in order; Kept receives them.
    inline void ExpectEvents(IMFMediaEventGenerator* Generator, const std::vector<ExpectedEvent>& Expected, std::vector<ReceivedEvent>* Kept = nullptr)
    {
        for(const ExpectedEvent& Item : Expected)
        {
            ReceivedEvent Received;
            ASSERT_EQ(NextEvent(Generator, Received), S_OK) << "waiting for event " << Item.Type;
            EXPECT_EQ(Received.Type, Item.Type);
            EXPECT_EQ(Received.Status, Item.Status) << "event " << Received.Type;
            EXPECT_EQ(Received.ValueType, Item.ValueType) << "event " << Received.Type;
            if(Item.ValueType == VT_I8 && Item.Position)
            {
                EXPECT_EQ(Received.Position, *Item.Position);
            }
            if(Kept)
                Kept->push_back(std::move(Received));
        }
    }

    // As ExpectEvents; then the queue must stay empty for Quiet.
    inline void ExpectOnlyEvents(IMFMediaEventGenerator* Generator, const std::vector<ExpectedEvent>& Expected, std::vector<ReceivedEvent>* Kept = nullptr,
                                 std::chrono::milliseconds Quiet = std::chrono::milliseconds(100))
    {
        const bool FailedBefore = testing::Test::HasFatalFailure();
        ExpectEvents(Generator, Expected, Kept);
        if(!FailedBefore && testing::Test::HasFatalFailure())
            return;
        ReceivedEvent Extra;
        EXPECT_EQ(NextEvent(Generator, Extra, Quiet), MF_E_NO_EVENTS_AVAILABLE) << "unexpected event " << Extra.Type;
    }

    inline PROPVARIANT Position(LONGLONG Value)
    {
        PROPVARIANT Result;
        PropVariantInit(&Result);
        Result.vt = VT_I8;
        Result.hVal.QuadPart = Value;
        return Result;
    }

    inline PROPVARIANT EmptyPosition()
    {
        PROPVARIANT Result;
        PropVariantInit(&Result);
        return Result;
    }

    // The type handler of the presentation's first stream.
    inline void FirstStreamHandler(IMFPresentationDescriptor* Presentation, ComPtr<IMFMediaTypeHandler>& Handler)
    {
        BOOL Selected = FALSE;
        ComPtr<IMFStreamDescriptor> StreamDescriptor;
        ASSERT_EQ(Presentation->GetStreamDescriptorByIndex(0, &Selected, StreamDescriptor.put()), S_OK);
        ASSERT_EQ(StreamDescriptor->GetMediaTypeHandler(Handler.put()), S_OK);
    }

    using MediaSourceModule::CanUnloadNow;
    using MediaSourceModule::CanUnloadSoon;

    // The name of a case run on both paths: true is the GPU path.
    inline std::string PathName(const testing::TestParamInfo<bool>& Info) { return Info.param ? "Gpu" : "Memory"; }

    // Measured anew on every call.
    using PlatformProbes::PlatformKeepsSerialItems;
}
