#pragma once

// A sample's road through the stream, for the pools that recycle samples: taken (waiting on the
// pool's event when all are out, and taking the sample the moment it is signalled, as the
// stream's wake-up does), held by its record while two later frames are taken, sent to a
// consumer through an event queue and let go by the record; the consumer takes it out of the
// event and lets it go. Counts the samples (or their buffers) handed out while an earlier record
// still held them.

#include "Common/ComPtr.h"
#include "SourceClient.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <atomic>
#include <deque>
#include <functional>
#include <stdexcept>
#include <thread>

namespace SampleRoundTrip
{
    struct Result
    {
        int HandedOutWhileHeld = 0;
        int Frames = 0;  // taken before the run ended (all of them, unless no sample came back)
    };

    inline IMFMediaBuffer* FirstBuffer(IMFSample* Sample)
    {
        ComPtr<IMFMediaBuffer> Buffer;
        Sample->GetBufferByIndex(0, Buffer.put());
        return Buffer.get();  // the sample keeps it; only the address is compared
    }

    inline Result Run(const std::function<HRESULT(IMFSample**)>& Take, HANDLE SampleAvailable, size_t RecordsHeld, int Frames)
    {
        ComPtr<IMFMediaEventQueue> Queue;
        if(FAILED(MFCreateEventQueue(Queue.put())))
            throw std::runtime_error("MFCreateEventQueue");
        std::atomic<bool> Done { false };
        std::thread Consumer([&] {
            while(!Done.load())
            {
                ComPtr<IMFMediaEvent> Event;
                if(FAILED(Queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put())))
                {
                    SwitchToThread();
                    continue;
                }
                // Taken out of the event and let go at once.
                SourceClient::SampleOf(Event.get());
            }
        });
        Result Outcome;
        std::deque<ComPtr<IMFSample>> Held;
        for(; Outcome.Frames < Frames; ++Outcome.Frames)
        {
            ComPtr<IMFSample> Sample;
            HRESULT Taken = Take(Sample.put());
            for(int Wait = 0; Taken == MF_E_SAMPLEALLOCATOR_EMPTY && Wait < 100; ++Wait)
            {
                WaitForSingleObject(SampleAvailable, 100);
                Taken = Take(Sample.put());
            }
            if(FAILED(Taken))
                break;
            for(const ComPtr<IMFSample>& Other : Held)
                if(Other.get() == Sample.get() || FirstBuffer(Other.get()) == FirstBuffer(Sample.get()))
                    ++Outcome.HandedOutWhileHeld;
            Held.push_back(std::move(Sample));
            if(Held.size() < RecordsHeld)
                continue;
            PROPVARIANT Value {};
            Value.vt = VT_UNKNOWN;
            Value.punkVal = Held.front().get();
            Queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &Value);
            Held.pop_front();
        }
        Held.clear();
        Done = true;
        Consumer.join();
        Queue->Shutdown();
        return Outcome;
    }
}
