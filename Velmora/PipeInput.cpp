/*
 * Turns a stream of raw video frames into timed feed steps. A reading thread takes an empty
 * buffer, fills it with one whole frame outside the lock, queues it and sets an event; Next takes
 * the oldest queued frame once it is due and returns the previous buffer to the thread. With all
 * buffers queued or handed out the thread stops reading, so no frame is dropped. Both sides share
 * one reference-counted state, which lets the destructor give up on a read it cannot cancel. The
 * end of the stream is reported only after the queue is drained.
 */
#include "PipeInput.h"

#include "Common/Error.h"
#include "ConsoleWriter.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace
{
    // One buffer handed out, one read ahead and one being read.
    constexpr int BufferCount = 3;
    // The most asked of one ReadFile: pipes deliver what they have, files up to this.
    constexpr DWORD ReadChunk = 1 << 20;
    constexpr DWORD StopWaitMilliseconds = 200;
    constexpr DWORD StopWaitStep = 10;
}

// Reverses the colour order and adds an opaque alpha: the bytes 10, 20, 30 become 30, 20, 10, 255.
// Target needs four bytes for each pixel and must not overlap Source.
void ConvertRgb24ToBgra(const uint8_t* Source, uint8_t* Target, size_t Pixels) noexcept
{
    for(size_t Index = 0; Index < Pixels; ++Index)
    {
        Target[Index * 4 + 0] = Source[Index * 3 + 2];
        Target[Index * 4 + 1] = Source[Index * 3 + 1];
        Target[Index * 4 + 2] = Source[Index * 3 + 0];
        Target[Index * 4 + 3] = 0xFF;
    }
}

// Rows are taken as packed, without padding, and counted in 64 bits so that large sizes do not
// wrap. The half-height colour plane of NV12 is rounded up: 4 x 3 takes 12 + 4 * 2 = 20 bytes.
uint64_t PipeInput::RawFrameBytes(RawFrameFormat Format, uint32_t Width, uint32_t Height) noexcept
{
    const uint64_t Pixels = static_cast<uint64_t>(Width) * Height;
    switch(Format)
    {
    case RawFrameFormat::Bgra:
        return Pixels * 4;
    case RawFrameFormat::Rgb24:
        return Pixels * 3;
    case RawFrameFormat::Nv12:
        return Pixels + static_cast<uint64_t>(Width) * ((Height + 1) / 2);
    case RawFrameFormat::Yuy2:
        return Pixels * 2;
    }
    return 0;
}

Feed::PixelFormat PipeInput::HandedLayout(RawFrameFormat Format) noexcept
{
    switch(Format)
    {
    case RawFrameFormat::Nv12:
        return Feed::PixelFormat::Nv12;
    case RawFrameFormat::Yuy2:
        return Feed::PixelFormat::Yuy2;
    case RawFrameFormat::Bgra:
    case RawFrameFormat::Rgb24:
        break;
    }
    return Feed::PixelFormat::Bgra;
}

uint32_t PipeInput::HandedStride(RawFrameFormat Format, uint32_t Width) noexcept
{
    return Feed::RowBytes(HandedLayout(Format), Width);
}

// What the reading thread and the input share. The thread holds it too, so that a thread left
// in a read outlives the input safely. A buffer belongs to whoever took its index out of Free
// (the thread while it reads into it, the input while it is handed out); Filled holds the
// buffers read and not yet handed, oldest first.
struct PipeInput::Shared
{
    // Borrowed: nothing here closes it. It and the sizes below are set before the thread starts
    // and not changed afterwards, so both sides read them without the lock.
    HANDLE Input = nullptr;
    RawFrameFormat Format = RawFrameFormat::Bgra;
    Feed::PixelFormat Layout = Feed::PixelFormat::Bgra;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Stride = 0;
    size_t RawBytes = 0;
    size_t HandedBytes = 0;
    std::vector<uint8_t> Staging;  // an RGB24 frame as read; the thread's alone
    std::vector<uint8_t> Buffers[BufferCount];
    UniqueEvent Wake = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
    std::atomic<bool> Stop = false;

    SrwLock Lock;
    CONDITION_VARIABLE FreeChanged = CONDITION_VARIABLE_INIT;
    std::vector<int> Free GUARDED_BY(Lock);    // reserved for every buffer: never reallocated
    std::vector<int> Filled GUARDED_BY(Lock);  // reserved for every buffer: never reallocated
    bool Ended GUARDED_BY(Lock) = false;
    uint64_t FramesRead GUARDED_BY(Lock) = 0;
    uint64_t TrailingBytes GUARDED_BY(Lock) = 0;  // read at the end, less than a frame
    HRESULT ReadFailure GUARDED_BY(Lock) = S_OK;  // a read that failed before the end

    // The buffer Held (when there is one, not -1) back to the reading thread.
    void GiveBack(int& Held) noexcept REQUIRES(Lock)
    {
        if(Held < 0)
            return;
        Free.push_back(Held);
        Held = -1;
        WakeConditionVariable(&FreeChanged);
    }

    enum class Outcome
    {
        Whole,
        Ended,
        Failed,
        Stopped,
    };

    // Reads exactly Bytes into Target unless the input ends, fails or the input is stopped first.
    Outcome ReadExactly(uint8_t* Target, size_t Bytes, size_t& Got, HRESULT& Failure) noexcept
    {
        // Short reads are normal for a pipe, so the count goes on until the frame is complete. A
        // BGRA frame of 1920 x 1080 has 8,294,400 bytes and takes at least eight reads of up to 1
        // MiB.
        Got = 0;
        while(Got < Bytes)
        {
            if(Stop.load())
                return Outcome::Stopped;
            DWORD Read = 0;
            const DWORD Asked = static_cast<DWORD>(std::min<size_t>(Bytes - Got, ReadChunk));
            if(!ReadFile(Input, Target + Got, Asked, &Read, nullptr))
            {
                const DWORD Error = GetLastError();
                if(Error == ERROR_BROKEN_PIPE || Error == ERROR_HANDLE_EOF)
                    return Outcome::Ended;
                if(Error == ERROR_OPERATION_ABORTED && Stop.load())
                    return Outcome::Stopped;
                Failure = HRESULT_FROM_WIN32(Error);
                return Outcome::Failed;
            }
            // At the end of a file ReadFile succeeds with zero bytes; without this test the loop
            // would spin forever.
            if(Read == 0)
                return Outcome::Ended;
            Got += Read;
        }
        return Outcome::Whole;
    }

    void Run() noexcept
    {
        TRACE_SITE("PipeInput::Shared::Run");
        for(;;)
        {
            int Index = -1;
            {
                ExclusiveLockGuard Guard(Lock);
                while(!Stop.load() && Free.empty())
                    SleepConditionVariableSRW(&FreeChanged, &Lock.native(), INFINITE, 0);
                if(Stop.load())
                    return;
                Index = Free.back();
                Free.pop_back();
            }
            // The lock is not held during the read, which may block for long; the index being out
            // of Free keeps the buffer the thread's alone.
            uint8_t* Target = Format == RawFrameFormat::Rgb24 ? Staging.data() : Buffers[Index].data();
            size_t Got = 0;
            HRESULT Failure = S_OK;
            const Outcome Result = ReadExactly(Target, RawBytes, Got, Failure);
            if(Result == Outcome::Stopped)
                return;
            if(Result == Outcome::Whole && Format == RawFrameFormat::Rgb24)
                ConvertRgb24ToBgra(Staging.data(), Buffers[Index].data(), static_cast<size_t>(Width) * Height);
            {
                ExclusiveLockGuard Guard(Lock);
                if(Result == Outcome::Whole)
                {
                    Filled.push_back(Index);
                    ++FramesRead;
                }
                else
                {
                    // A partial frame is discarded, keeping only its byte count. The end and its
                    // details are set under one lock so that Next sees them together.
                    Free.push_back(Index);
                    Ended = true;
                    TrailingBytes = Got;
                    ReadFailure = Failure;
                }
            }
            // Set for the end too, or a caller waiting on the event would learn of it only by its
            // time limit.
            Wake.SetEvent();
            if(Result != Outcome::Whole)
            {
                Trace(Site, L"the input ended: %hs, 0x%08X\n", Result == Outcome::Ended ? "end" : "failed", static_cast<unsigned>(Failure));
                return;
            }
        }
    }

    static DWORD WINAPI ThreadProcedure(void* Parameter) noexcept
    {
        // Takes over the heap copy made by the constructor; its reference keeps Shared alive until
        // the thread returns, even after the input is gone.
        const std::unique_ptr<std::shared_ptr<Shared>> Owner(static_cast<std::shared_ptr<Shared>*>(Parameter));
        (*Owner)->Run();
        return 0;
    }
};

PipeInput::PipeInput(HANDLE Input, RawFrameFormat Format, uint32_t Width, uint32_t Height, uint32_t RateNumerator, uint32_t RateDenominator)
    : m_Shared(std::make_shared<Shared>()), m_Period(static_cast<int64_t>(10'000'000ll * RateDenominator / RateNumerator))
{
    TRACE_SITE("PipeInput::PipeInput");
    Shared& State = *m_Shared;
    State.Input = Input;
    State.Format = Format;
    State.Layout = HandedLayout(Format);
    State.Width = Width;
    State.Height = Height;
    State.Stride = HandedStride(Format, Width);
    const uint64_t Handed = Feed::FrameBytes(static_cast<uint32_t>(State.Layout), Width, Height, State.Stride);
    REQUIRE_TRACED(Handed != 0 && RateNumerator != 0 && RateDenominator != 0 && m_Period > 0, E_INVALIDARG);
    State.RawBytes = static_cast<size_t>(RawFrameBytes(Format, Width, Height));
    State.HandedBytes = static_cast<size_t>(Handed);
    if(Format == RawFrameFormat::Rgb24)
        State.Staging.resize(State.RawBytes);
    {
        ExclusiveLockGuard Guard(State.Lock);
        // With the capacity reserved, the later push_back calls cannot allocate and so cannot
        // throw inside the noexcept functions that make them.
        State.Free.reserve(BufferCount);
        State.Filled.reserve(BufferCount);
        for(int Index = 0; Index < BufferCount; ++Index)
        {
            State.Buffers[Index].resize(State.HandedBytes);
            State.Free.push_back(Index);
        }
    }
    auto Parameter = std::make_unique<std::shared_ptr<Shared>>(m_Shared);
    // Started last: the thread reads the state at once, and an exception after this would skip the
    // destructor that stops it.
    m_Thread.reset(CreateThread(nullptr, 0, &Shared::ThreadProcedure, Parameter.get(), 0, nullptr));
    if(!m_Thread)
        FailTraced(Site, HresultFromLastError(), "CreateThread");
    static_cast<void>(Parameter.release());  // the thread owns it now
}

PipeInput::~PipeInput()
{
    TRACE_SITE("PipeInput::~PipeInput");
    m_Shared->Stop.store(true);
    {
        // Taking the lock closes the gap between the thread's test of Stop and its sleep; a
        // wake-up sent in that gap would be lost and leave the thread asleep.
        ExclusiveLockGuard Guard(m_Shared->Lock);
        WakeAllConditionVariable(&m_Shared->FreeChanged);
    }
    // Cancelled again at every step: the thread may enter its read just after a cancellation.
    for(DWORD Waited = 0; Waited < StopWaitMilliseconds; Waited += StopWaitStep)
    {
        CancelSynchronousIo(m_Thread.get());
        if(WaitForSingleObject(m_Thread.get(), StopWaitStep) == WAIT_OBJECT_0)
            return;
    }
    Trace(Site, L"the reading thread is in a read that could not be cancelled: left to end with the process\n");
}

HANDLE PipeInput::WakeEvent() const noexcept
{
    return m_Shared->Wake.get();
}

// The pixels are a view into the held buffer, good until Next hands a newer frame or reports the
// end. m_Held must be a valid index.
FeedFrame PipeInput::HeldFrame(bool Repeated) const noexcept
{
    const Shared& State = *m_Shared;
    FeedFrame Frame;
    Frame.Format = State.Layout;
    Frame.Width = State.Width;
    Frame.Height = State.Height;
    Frame.Stride = State.Stride;
    Frame.Pixels = std::span<const uint8_t>(State.Buffers[m_Held].data(), State.HandedBytes);
    Frame.Repeated = Repeated;
    return Frame;
}

FeedStep PipeInput::Next(int64_t Now)
{
    Shared& State = *m_Shared;
    FeedStep Step;
    uint64_t FramesRead = 0, TrailingBytes = 0;
    HRESULT ReadFailure = S_OK;
    {
        ExclusiveLockGuard Guard(State.Lock);
        // The first frame goes out as soon as it is read; later ones wait for their due time.
        if(!State.Filled.empty() && (!m_Started || Now >= m_NextDue))
        {
            // Only now may the thread overwrite the previous frame, so the caller must be done
            // with it before calling Next.
            State.GiveBack(m_Held);
            m_Held = State.Filled.front();
            State.Filled.erase(State.Filled.begin());
            Step.Kind = FeedStepKind::Frame;
            Step.Time = m_Started ? m_NextDue : Now;
            Step.Frame = HeldFrame(false);
            m_NextDue = NextCadenceTime(Step.Time, m_Period, Now);
            m_LastHanded = Now;
            m_Started = true;
            return Step;
        }
        if(State.Filled.empty() && State.Ended)
        {
            State.GiveBack(m_Held);
            Step.Kind = FeedStepKind::Ended;
            if(m_EndReported)
                return Step;
            // The end is returned at every later call, but the summary is printed once; its
            // numbers are copied so that the console is written to without the lock.
            m_EndReported = true;
            FramesRead = State.FramesRead;
            TrailingBytes = State.TrailingBytes;
            ReadFailure = State.ReadFailure;
        }
        else
        {
            // Handed again only while the next frame is not due: a pipe that is late is silent.
            const int64_t RepeatDue = m_LastHanded + RepeatInterval;
            const bool Early = Now < m_NextDue;
            if(m_Held >= 0 && Early && Now >= RepeatDue)
            {
                Step.Kind = FeedStepKind::Frame;
                Step.Time = RepeatDue;
                Step.Frame = HeldFrame(true);
                // m_NextDue is left alone, so repeats do not shift the cadence; the wait for the
                // next repeat counts from this call, not from RepeatDue.
                m_LastHanded = Now;
                return Step;
            }
            // The event tells when a frame comes; the time bounds a caller that does not wait on it.
            Step.Time = Now + RepeatInterval;
            // A queued frame here is one not yet due. With Now 100, RepeatInterval 50 and
            // m_NextDue 120, the step asks for 120 rather than 150.
            if(!State.Filled.empty())
                Step.Time = std::min(Step.Time, m_NextDue);
            if(m_Held >= 0 && Early)
                Step.Time = std::min(Step.Time, RepeatDue);
            return Step;
        }
    }
    const auto Frames = static_cast<unsigned long long>(FramesRead);
    const wchar_t* Plural = FramesRead == 1 ? L"" : L"s";
    // Checked first, because a failed read can also leave part of a frame behind.
    if(FAILED(ReadFailure))
        ConsoleWriter::WriteLineFormat(L"Warning, standard input could not be read after %llu frame%ls, the feed ends: 0x%08X", Frames, Plural,
                                       static_cast<unsigned>(ReadFailure));
    else if(TrailingBytes != 0)
        ConsoleWriter::WriteLineFormat(L"Feed: standard input ended after %llu frame%ls; the %llu bytes after them, less than a frame of %llu bytes, were left out",
                                       Frames, Plural, static_cast<unsigned long long>(TrailingBytes), static_cast<unsigned long long>(State.RawBytes));
    else
        ConsoleWriter::WriteLineFormat(L"Feed: standard input ended after %llu frame%ls", Frames, Plural);
    return Step;
}
