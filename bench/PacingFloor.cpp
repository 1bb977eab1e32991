/*
 * Measures how late work-queue timers fire against a fixed schedule while other threads draw.
 * Measure starts the drawing threads, arms the first timer and blocks on an event; from there the
 * callback carries the loop, recording a tick, waking the drawers and arming its successor. Since
 * one timer at most is outstanding, the tick counter and the figures go without a lock, and
 * Measure reads them only after the event is set. Each drawing thread guards its pending index,
 * stop flag and timings with its own mutex.
 */
#include "PacingFloor.h"

#include "Common/AsyncCallback.h"
#include "Floor.h"
#include "SourceClient.h"

#include <mfapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace
{
    using SourceClient::Check;

    constexpr int64_t FinalWaitTicks = 20'000;  // as the source: the last 2 ms are waited out

    // Draws one frame each time it is told to, on its own thread and device.
    class DrawingThread
    {
    public:
        DrawingThread(uint32_t Width, uint32_t Height) : m_Thread([this, Width, Height] { Run(Width, Height); }) {}
        ~DrawingThread()
        {
            {
                // Set under the mutex so that the change cannot fall between the thread's check of
                // the flag and its going to sleep; the notification would be lost there and join
                // would hang.
                std::lock_guard<std::mutex> Guard(m_Mutex);
                m_Stop = true;
            }
            m_Changed.notify_all();
            m_Thread.join();
        }
        // How long each drawing took, once the thread has stopped.
        std::vector<double> DrawMilliseconds()
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            return m_DrawMilliseconds;
        }
        void Draw(uint32_t Index)
        {
            {
                std::lock_guard<std::mutex> Guard(m_Mutex);
                // One slot, not a queue: a tick that arrives during a drawing overwrites an index
                // not yet taken, so a slow drawer skips frames instead of falling behind. Index 4
                // is stored as 5, which keeps 0 free.
                m_Pending = Index + 1;
            }
            m_Changed.notify_all();
        }

    private:
        void Run(uint32_t Width, uint32_t Height)
        {
            try
            {
                SourceClient::Device Graphics = SourceClient::Device::Create();
                FloorRenderer Floor(Graphics.D3dDevice.get(), Width, Height, 25, 1);
                Floor.SetWaitForGpu(false);
                const LONGLONG Origin = MFGetSystemTime();
                for(;;)
                {
                    uint32_t Index = 0;
                    {
                        std::unique_lock<std::mutex> Guard(m_Mutex);
                        m_Changed.wait(Guard, [this] { return m_Stop || m_Pending != 0; });
                        if(m_Stop)
                            return;
                        Index = std::exchange(m_Pending, 0) - 1;
                    }
                    const LONGLONG Begin = MFGetSystemTime();
                    Floor.Frame(Index, Origin, static_cast<LONGLONG>(Index) * 400'000);
                    const LONGLONG End = MFGetSystemTime();
                    // Locked only after the drawing, so that Draw, called from the timer callback,
                    // does not wait for a frame to finish.
                    std::lock_guard<std::mutex> Guard(m_Mutex);
                    m_DrawMilliseconds.push_back(static_cast<double>(End - Begin) / 10'000.0);
                }
            }
            catch(...)
            {
                // A drawing failure only lightens the load; the ticks still count.
            }
        }

        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        uint32_t m_Pending = 0;  // the index to draw, plus one; 0: nothing
        bool m_Stop = false;
        std::vector<double> m_DrawMilliseconds;
        std::thread m_Thread;  // last: started once the rest is made
    };
}

PacingFloor::Result PacingFloor::Measure(uint32_t Frames, int64_t FrameDuration, Arming How, uint32_t Width, uint32_t Height, uint32_t Drawing)
{
    Result Figures;
    Figures.LatenessMilliseconds.reserve(Frames);
    std::vector<std::unique_ptr<DrawingThread>> Drawers;
    for(uint32_t Index = 0; Index < Drawing; ++Index)
        Drawers.push_back(std::make_unique<DrawingThread>(Width, Height));
    // The drawing threads make their devices first, so that the first ticks are not read
    // against a start-up.
    Sleep(500);

    const UniqueEvent Done = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    std::atomic<HRESULT> Failure { S_OK };
    const int64_t Origin = MFGetSystemTime();
    uint32_t Tick = 1;
    auto Callback = MakeComObject<MF::AsyncCallback>();
    const auto Arm = [&](MF::AsyncCallback* Target) {
        const int64_t Remaining = Origin + Tick * FrameDuration - MFGetSystemTime();
        // With 395,000 units (39.5 ms) left, RoundedUp waits 40 ms and EarlyThenWait 38 ms, which
        // leaves about 1.5 ms to wait out in the callback. The result can be zero or negative when
        // the due time is near or past, hence the lower bound of 1 below: the platform reads a
        // negative timeout as relative milliseconds.
        const int64_t Wait = How == Arming::RoundedUp ? (Remaining + 9'999) / 10'000 : Remaining / 10'000 - 1;
        MFWORKITEM_KEY Key = 0;
        // Counted before scheduling, because the callback may already run on another thread when
        // the call returns. A timer armed again for the same tick counts too.
        ++Figures.Timers;
        const HRESULT Result = MFScheduleWorkItem(Target, nullptr, -std::max<int64_t>(Wait, 1), &Key);
        if(FAILED(Result))
        {
            Failure = Result;
            SetEvent(Done.get());
        }
    };
    // Each tick runs on the platform's thread: the next timer is armed from the callback, as
    // the source arms its own from its wake-up.
    Callback->SetHandler([&](MF::AsyncCallback* Target, IMFAsyncResult*) {
        // Reckoned from Origin, not from the previous tick, so one late tick does not push back
        // those after it: tick 3 at 400,000 units is due 120 ms after Origin.
        const int64_t Due = Origin + Tick * FrameDuration;
        if(How == Arming::EarlyThenWait)
        {
            if(Due - MFGetSystemTime() > FinalWaitTicks)
            {
                Arm(Target);
                return;
            }
            while(MFGetSystemTime() < Due)
                SwitchToThread();
        }
        else if(MFGetSystemTime() < Due)
        {
            Arm(Target);
            return;
        }
        const int64_t Now = MFGetSystemTime();
        Figures.LatenessMilliseconds.push_back(static_cast<double>(Now - Due) / 10'000.0);
        if(Now < Due)
            ++Figures.Early;
        for(const auto& Drawer : Drawers)
            Drawer->Draw(Tick);
        if(++Tick > Frames)
        {
            SetEvent(Done.get());
            return;
        }
        Arm(Target);
    });
    Arm(Callback.get());
    // The nominal length plus 20 s of slack: 750 frames of 40 ms give 50,000 ms.
    const DWORD Limit = static_cast<DWORD>(Frames * (FrameDuration / 10'000) + 20'000);
    if(WaitForSingleObject(Done.get(), Limit) != WAIT_OBJECT_0)
        throw std::runtime_error("the pacing floor's timer loop did not finish");
    Check(Failure, "MFScheduleWorkItem");
    // The handler holds references to this function's locals, so it is replaced by one that
    // captures nothing before they go out of scope.
    Callback->SetHandler([](MF::AsyncCallback*, IMFAsyncResult*) {});
    for(const auto& Drawer : Drawers)
    {
        const std::vector<double> Times = Drawer->DrawMilliseconds();
        Figures.DrawMilliseconds.insert(Figures.DrawMilliseconds.end(), Times.begin(), Times.end());
    }
    return Figures;
}
