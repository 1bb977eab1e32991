// The frame feed: how long a producer's frame takes to reach a sample, what the camera shows of
// producers faster and slower than it, and the reader's copy beside a bare copy of the same bytes.

#include "Measures.h"
#include "Sections.h"
#include "Common/Compat.h"
#include "Common/Error.h"
#include "Common/Handles.h"
#include "Feed/FeedLayout.h"
#include "Feed/FeedReader.h"
#include "Feed/FeedSecurity.h"
#include "VelmoraFeed.h"
#include "Feed/FeedPicture.h"
#include "VideoMediaSource/FramePainter.h"
#include "VideoMediaSource/VideoMediaSourceResourceSet.h"
#include "VideoMediaSource/MediaSourceAttributes.h"

#include <mfapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace SourceClient;

namespace Bench
{
    namespace
    {
        // Tells the source whose producers may write, as the host does through the camera.
        void TellUser(IMFMediaSource* Source, const std::vector<BYTE>& Sid)
        {
            ComPtr<IKsControl> Control;
            Check(Source->QueryInterface(__uuidof(IKsControl), Control.put_void()), "IKsControl");
            KSPROPERTY Property {};
            Property.Set = Feed::PropertySet;
            Property.Id = Feed::UserSid;
            Property.Flags = 0x2;  // KSPROPERTY_TYPE_SET
            ULONG Returned = 0;
            // KsProperty takes its data through one writable pointer for gets and sets alike,
            // hence the const_cast on the SID of a set.
            Check(Control->KsProperty(&Property, sizeof(Property), const_cast<BYTE*>(Sid.data()), static_cast<ULONG>(Sid.size()), &Returned),
                  "the feed's user property");
        }

        // Kernel and user time of the calling thread, in seconds: FILETIME counts 100 ns units, so
        // 1e7 of them make one second. It can only see its own caller, which is why the producer
        // measures itself and publishes the value. A failed query gives 0.
        double ThreadCpuSeconds()
        {
            FILETIME Creation, Exit, Kernel, User;
            if(!GetThreadTimes(GetCurrentThread(), &Creation, &Exit, &Kernel, &User))
                return 0;
            const auto Ticks = [](const FILETIME& Time) { return (static_cast<uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime; };
            return static_cast<double>(Ticks(Kernel) + Ticks(User)) / 1e7;
        }

        // Each producer frame carries its number in its own pixels: three bands of 40 blocks (32
        // bits of the number, 8 of a check), black or white, at the top, in the middle and at the
        // bottom, and the rest of the picture in a colour of the number. A picture whose bands or
        // rows disagree is a torn frame; one without a valid band is no producer frame at all.
        constexpr uint32_t BlockWidth = 32;
        constexpr uint32_t BandHeight = 16;
        // 40 blocks of 32 pixels take 1280 pixels, exactly one row of the picture; more bits or
        // wider blocks would run into the next row, which the assertion below rules out.
        constexpr uint32_t MarkBits = 40;
        static_assert(MarkBits * BlockWidth <= Width);
        // The top rows of the bands: with a height of 720 they are 0, 352 and 704, so the last
        // band ends on the last row.
        constexpr uint32_t Bands[] = { 0, (Height - BandHeight) / 2, Height - BandHeight };

        // The top byte of a 32-bit product that wraps by design. Number 1 gives 0x9E. DecodeBand
        // computes it again from the number it read, so a band put together from two frames is
        // unlikely to pass.
        uint32_t CheckOf(uint32_t Number) { return (Number * 0x9E3779B1u) >> 24; }
        // Distinct for numbers less than 512 apart, each channel a multiple of 32 apart.
        uint32_t BodyColour(uint32_t Number)
        {
            // Nine bits of the number, three to a channel, lowest in red. Number 10 is 001 010 in
            // its low six bits: red 2 * 32 + 16 = 80, green 1 * 32 + 16 = 48, blue 16. Channels
            // stay between 16 and 240.
            const uint32_t Code = Number % 512;
            return ((Code & 7) * 32 + 16) << 16 | (((Code >> 3) & 7) * 32 + 16) << 8 | (((Code >> 6) & 7) * 32 + 16);
        }
        bool InBand(uint32_t Y)
        {
            for(const uint32_t Top : Bands)
                if(Y >= Top && Y < Top + BandHeight)
                    return true;
            return false;
        }

        // Fills the whole picture with the body colour first and then draws the bands over it, so
        // the order matters. Pixels must already hold Width * Height entries; it is never resized
        // here.
        void PaintMarked(std::vector<uint32_t>& Pixels, uint32_t Number)
        {
            std::fill(Pixels.begin(), Pixels.end(), 0xFF000000u | BodyColour(Number));
            // The number lies in bits 0 to 31 and its check in bits 32 to 39, and bit 0 is the
            // leftmost block. Number 1 makes 0x9E00000001: blocks 0, 33 to 36 and 39 are white,
            // the rest black.
            const uint64_t Bits = static_cast<uint64_t>(CheckOf(Number)) << 32 | Number;
            for(const uint32_t Top : Bands)
                for(uint32_t Y = Top; Y < Top + BandHeight; ++Y)
                    for(uint32_t Bit = 0; Bit < MarkBits; ++Bit)
                        std::fill_n(Pixels.begin() + Y * Width + Bit * BlockWidth, BlockWidth, (Bits >> Bit & 1) ? 0xFFFFFFFFu : 0xFF000000u);
        }

        // A delivered sample's picture, top row first: the memory path's bottom-up ARGB32 buffer
        // locked in place, the GPU path's texture copied to a staging texture and mapped.
        class SamplePicture
        {
        public:
            // A null device stands for the memory path: no staging texture is made, and Read then
            // refuses a sample that comes as a texture.
            explicit SamplePicture(ID3D11Device* Device)
            {
                if(!Device)
                    return;
                D3D11_TEXTURE2D_DESC Description = FramePainter::FrameTextureDescription(Width, Height);
                Description.Usage = D3D11_USAGE_STAGING;
                Description.BindFlags = 0;
                Description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
                Check(Device->CreateTexture2D(&Description, nullptr, m_Staging.put()), "CreateTexture2D (staging)");
                Device->GetImmediateContext(m_Context.put());
            }
            SamplePicture(const SamplePicture&) = delete;
            SamplePicture& operator=(const SamplePicture&) = delete;
            ~SamplePicture() { Release(); }

            // Leaves the picture mapped or locked for At until Release, the next Read or the
            // destructor. The buffer is kept in m_Buffer meanwhile, since a locked pointer is good
            // only as long as its buffer.
            void Read(IMFSample* Sample)
            {
                Release();
                Check(Sample->GetBufferByIndex(0, m_Buffer.put()), "GetBufferByIndex");
                if(auto Surface = m_Buffer.try_as<IMFDXGIBuffer>())
                {
                    if(!m_Staging)
                        throw std::runtime_error("a texture sample on the memory path");
                    ComPtr<ID3D11Texture2D> Texture;
                    UINT Subresource = 0;
                    Check(Surface->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void()), "GetResource");
                    Check(Surface->GetSubresourceIndex(&Subresource), "GetSubresourceIndex");
                    // The sample names its own subresource, which need not be 0 when the texture
                    // is an array; the copy always lands in subresource 0 of the staging texture.
                    // Map without the do-not-wait flag then blocks until the GPU has finished this
                    // copy.
                    m_Context->CopySubresourceRegion(m_Staging.get(), 0, 0, 0, 0, Texture.get(), Subresource, nullptr);
                    D3D11_MAPPED_SUBRESOURCE Mapped {};
                    Check(m_Context->Map(m_Staging.get(), 0, D3D11_MAP_READ, 0, &Mapped), "Map");
                    // Set only once Map has succeeded, so that Release never unmaps a texture that
                    // was not mapped.
                    m_Mapped = true;
                    m_Top = static_cast<const uint8_t*>(Mapped.pData);
                    // The driver's row pitch may be larger than Width * 4, so rows are stepped by
                    // it and not by the picture's width.
                    m_Stride = static_cast<ptrdiff_t>(Mapped.RowPitch);
                    return;
                }
                BYTE* Data = nullptr;
                DWORD Length = 0;
                Check(m_Buffer->Lock(&Data, nullptr, &Length), "Lock");
                // Set before the length is checked: if that check throws, the next Release or the
                // destructor still unlocks the buffer.
                m_Locked = true;
                if(Length != Width * Height * 4)
                    throw std::runtime_error("a memory sample of another size");
                // The last row in memory is the top of the picture. At 1280x720 it starts 719 *
                // 5120 = 3,681,280 bytes in, and the stride of -5120 walks back from there, so At
                // uses the same sum for both paths.
                m_Top = Data + static_cast<ptrdiff_t>(Height - 1) * Width * 4;
                m_Stride = -static_cast<ptrdiff_t>(Width) * 4;
            }
            uint32_t At(uint32_t X, uint32_t Y) const
            {
                // Gives 0xRRGGBB: the mask drops the top byte, so alpha takes no part in any
                // comparison. X and Y are not checked, and a picture must have been read and not
                // yet released.
                uint32_t Pixel = 0;
                std::memcpy(&Pixel, m_Top + static_cast<ptrdiff_t>(Y) * m_Stride + X * 4, 4);
                return Pixel & 0xFFFFFF;
            }
            // Unmaps or unlocks what Read took, and lets the sample's buffer go.
            void Release()
            {
                // Unmap and Unlock come before m_Buffer is let go, since Unlock is called through
                // it. The flags are cleared afterwards, which makes a second call do nothing.
                if(m_Mapped)
                    m_Context->Unmap(m_Staging.get(), 0);
                if(m_Locked)
                    m_Buffer->Unlock();
                m_Mapped = m_Locked = false;
                m_Buffer = nullptr;
                m_Top = nullptr;
            }

        private:
            ComPtr<ID3D11Texture2D> m_Staging;
            ComPtr<ID3D11DeviceContext> m_Context;
            ComPtr<IMFMediaBuffer> m_Buffer;
            bool m_Mapped = false;
            bool m_Locked = false;
            const uint8_t* m_Top = nullptr;
            ptrdiff_t m_Stride = 0;
        };

        // Reads one pixel for each block, at its centre, where a neighbouring block's colour is
        // farthest away: block 0 of the top band is read at (16, 8). The green byte decides, white
        // from 128 up. A check that does not fit the number gives no value.
        std::optional<uint32_t> DecodeBand(const SamplePicture& Picture, uint32_t Top)
        {
            uint64_t Bits = 0;
            for(uint32_t Bit = 0; Bit < MarkBits; ++Bit)
                if((Picture.At(Bit * BlockWidth + BlockWidth / 2, Top + BandHeight / 2) >> 8 & 0xFF) >= 128)
                    Bits |= uint64_t { 1 } << Bit;
            const auto Number = static_cast<uint32_t>(Bits);
            if((Bits >> 32) != CheckOf(Number))
                return std::nullopt;
            return Number;
        }

        // Compares the three colour bytes one by one, so differences cannot add up across
        // channels. With a tolerance of 0 it demands equal colours.
        bool Close(uint32_t A, uint32_t B, int Tolerance)
        {
            for(const int Shift : { 0, 8, 16 })
                if(std::abs(static_cast<int>(A >> Shift & 0xFF) - static_cast<int>(B >> Shift & 0xFF)) > Tolerance)
                    return false;
            return true;
        }

        struct Judgement
        {
            enum class Kind
            {
                Unmarked,  // no producer frame (the pattern)
                Torn,      // bands or rows of different frames
                Marked,
            } What = Kind::Unmarked;
            // The top band's number, set for Torn as well as Marked; for Unmarked it stays 0 and
            // means nothing.
            uint32_t Number = 0;
        };

        // Exact where the path copies the producer's pixels as they are; else within a few codes.
        Judgement Judge(const SamplePicture& Picture, int Tolerance)
        {
            // The top band alone decides whether the picture counts as marked at all; the other
            // two are then held against it.
            const std::optional<uint32_t> Top = DecodeBand(Picture, Bands[0]);
            if(!Top)
                return {};
            // Starts out as Torn, so each early return below reports a torn picture, and only
            // getting through all the checks turns it into Marked.
            Judgement Result { Judgement::Kind::Torn, *Top };
            // An unreadable band compares unequal to the top one too, since an empty optional
            // differs from any value.
            for(const uint32_t Band : { Bands[1], Bands[2] })
                if(DecodeBand(Picture, Band) != Top)
                    return Result;
            const uint32_t Body = BodyColour(*Top);
            // Each row outside the bands is tested near its left and right ends, and every eighth
            // row also in the middle. That finds a tear between any two of these rows, or within a
            // row between its ends, without reading all 921,600 pixels.
            for(uint32_t Y = 0; Y < Height; ++Y)
            {
                if(InBand(Y))
                    continue;
                if(!Close(Picture.At(2, Y), Body, Tolerance) || !Close(Picture.At(Width - 3, Y), Body, Tolerance) ||
                   (Y % 8 == 0 && !Close(Picture.At(Width / 2, Y), Body, Tolerance)))
                    return Result;
            }
            Result.What = Judgement::Kind::Marked;
            return Result;
        }

        // A producer in this process writing marked frames every Period ticks from Start, each
        // with the system time just before its write, which is the frame's write time.
        class Producer
        {
        public:
            Producer(VelmoraFeed* Library, std::vector<std::atomic<int64_t>>& WriteTimes, std::atomic<uint32_t>& NextNumber, double Period)
                : m_Feed(Library), m_WriteTimes(WriteTimes), m_NextNumber(NextNumber), m_Period(Period)
            {
                // Started in the constructor's body, when the members that Write uses have been
                // initialised. The write times, the next number and the feed belong to the caller
                // and must outlive this object.
                m_Thread = std::thread([this] { Write(); });
            }
            Producer(const Producer&) = delete;
            Producer& operator=(const Producer&) = delete;
            // Ends the thread without reporting a failed write, as a destructor must not throw
            // while another exception unwinds. The failure is seen only by a caller that uses
            // Stop.
            ~Producer() { Join(); }
            // Stops the writes; a failed write is thrown here.
            void Stop()
            {
                // The join comes before the look at m_Failure: the thread writes that plain field,
                // and only its end makes reading it here free of a race.
                Join();
                if(m_Failure != S_OK)
                    Check(m_Failure, "VelmoraFeedWriteFrame");
            }
            // May be read while the thread runs. It is brought up to date after each successful
            // write, so the frame in progress is not in it yet.
            double CpuSeconds() const { return m_Cpu.load(); }
            std::vector<double> WriteMilliseconds() const { return m_WriteMilliseconds; }  // after Stop

        private:
            void Join() noexcept
            {
                m_Stopping = true;
                if(m_Thread.joinable())
                    m_Thread.join();
            }
            void Write()
            {
                std::vector<uint32_t> Pixels(static_cast<size_t>(Width) * Height);
                const double CpuBefore = ThreadCpuSeconds();
                const LONGLONG Start = MFGetSystemTime();
                // Each due time is counted from Start and not from the write before, so a late
                // wake-up delays one frame and does not add up over the run. Index 0 is due at
                // once.
                for(uint64_t Index = 0; !m_Stopping; ++Index)
                {
                    // The number comes from the camera and outlives this producer: the producer of
                    // the next run goes on where this one ended, so numbers keep rising over all
                    // runs.
                    const uint32_t Number = m_NextNumber.load();
                    // The number is also the index of the write time. When the room is used up the
                    // thread ends with E_BOUNDS, which Stop then throws.
                    if(Number >= m_WriteTimes.size())
                    {
                        m_Failure = E_BOUNDS;
                        return;
                    }
                    // Painted before the wait, so that its cost neither delays the write nor
                    // counts as part of the frame's latency.
                    PaintMarked(Pixels, Number);
                    // Slept to within two milliseconds of the write, then waited out.
                    const auto Due = Start + static_cast<LONGLONG>(std::llround(static_cast<double>(Index) * m_Period));
                    // A stop ends the wait early, but the frame already painted is still written
                    // once before the outer loop sees the flag.
                    for(LONGLONG Left = Due - MFGetSystemTime(); Left > 0 && !m_Stopping; Left = Due - MFGetSystemTime())
                    {
                        // Times are in 100 ns ticks: 20'000 is 2 ms and 10'000 is 1 ms. With
                        // 400,000 ticks left it sleeps 39 ms, with 25,000 left 1 ms; below that it
                        // only yields, because Sleep is too coarse to hit the due time.
                        if(Left > 20'000)
                            Sleep(static_cast<DWORD>(Left / 10'000 - 1));
                        else
                            SwitchToThread();
                    }
                    const LONGLONG Written = MFGetSystemTime();
                    // Stored before the frame is handed over: the consumer can meet the frame as
                    // soon as it is written and looks up its time by this number.
                    m_WriteTimes[Number].store(Written);
                    const VelmoraFeedFrame Frame { VELMORA_FEED_FORMAT_BGRA, Width, Height, Width * 4, Pixels.data(), Written };
                    if(const HRESULT Result = VelmoraFeedWriteFrame(m_Feed, &Frame); FAILED(Result))
                    {
                        m_Failure = Result;
                        return;
                    }
                    m_WriteMilliseconds.push_back(Milliseconds(MFGetSystemTime() - Written));
                    // Moves on only after a successful write, so no number is spent on a frame
                    // that never reached the feed.
                    m_NextNumber.store(Number + 1);
                    m_Cpu.store(ThreadCpuSeconds() - CpuBefore);
                }
            }

            VelmoraFeed* const m_Feed;
            std::vector<std::atomic<int64_t>>& m_WriteTimes;
            std::atomic<uint32_t>& m_NextNumber;
            const double m_Period;
            std::atomic<bool> m_Stopping { false };
            std::atomic<double> m_Cpu { 0 };
            // This and m_WriteMilliseconds are plain fields that the thread writes; they may be
            // read only after the join. What is read during the run is atomic.
            HRESULT m_Failure = S_OK;
            std::vector<double> m_WriteMilliseconds;
            std::thread m_Thread;
        };

        // What the samples of one run showed.
        struct RunFigures
        {
            std::vector<double> Latency;     // first showing of each producer frame: sample time less write time
            std::vector<double> DueLessWrite;  // the same frames: the due time of the sample less the write time
            std::vector<double> Lateness;    // every sample: its time less its due time
            // Every measured sample adds one here and one to exactly one of Shown, Repeated, Torn,
            // Unmarked and OutOfOrder, so those five sum up to this.
            uint32_t Samples = 0;
            uint32_t Shown = 0;       // distinct producer frames
            uint32_t Repeated = 0;    // samples showing the frame of the sample before
            uint32_t Dropped = 0;     // producer frame numbers skipped between two shown
            uint32_t Torn = 0;
            uint32_t Unmarked = 0;
            uint32_t OutOfOrder = 0;
            // Holds differences between two readings, and only for the shown, repeated and dropped
            // frames; its other fields stay zero.
            VelmoraFeedStatus Reader {};  // the reader's counts over the run
            double ProcessCpu = 0, ProducerCpu = 0, ConsumerCpu = 0;  // seconds
            std::vector<double> WriteMilliseconds;
        };

        VelmoraFeedStatus StatusOf(VelmoraFeed* Feed)
        {
            VelmoraFeedStatus Status {};
            Check(VelmoraFeedGetStatus(Feed, &Status), "VelmoraFeedGetStatus");
            return Status;
        }

        // One path's camera (1280x720 ARGB32 at 25 fps, activated with a link of its own and told
        // this process's user) fed by a producer in this process, its samples judged by their
        // pictures.
        class FedCamera
        {
        public:
            // MostFrames limits the producer frames of all runs together, not of one run, because
            // the numbering never starts again.
            FedCamera(bool Gpu, uint32_t MostFrames)
                : m_Link(SourceClient::NewSymbolicLink()), m_Client(Gpu, m_Link), m_WriteTimes(MostFrames), m_Picture(Gpu ? m_Client.Graphics.D3dDevice.get() : nullptr),
                  m_Tolerance(Gpu ? 8 : 0)
            {
                // The user is named before the feed is opened for writing, since it is this
                // property that tells the source whose producers may write.
                TellUser(m_Client.Source.get(), Feed::ProcessUserSid());
                m_Client.Start();
                Check(VelmoraFeedOpenLink(m_Link.c_str(), 5000, &m_Feed), "VelmoraFeedOpenLink");
            }
            FedCamera(const FedCamera&) = delete;
            FedCamera& operator=(const FedCamera&) = delete;
            ~FedCamera()
            {
                // No producer is left at this point: each one lives inside a single Run, which
                // joins its thread on every way out, so nothing writes to the feed while it is
                // closed.
                VelmoraFeedClose(m_Feed);
                m_Client.Shutdown();
            }

            // Frames samples while the producer writes every Period ticks, after WarmUp samples
            // that take the source from its pattern (and the catch-up of its start) to the feed.
            RunFigures Run(double Period, uint32_t WarmUp, uint32_t Frames)
            {
                // The producer starts before the warm-up and keeps writing through the measured
                // samples, with no gap between the two.
                Producer Writer(m_Feed, m_WriteTimes, m_NextNumber, Period);
                RunFigures Result;
                // Without figures Take only remembers the last marked frame. The first measured
                // sample is thus compared with a real predecessor instead of being counted as new
                // by default.
                Check(m_Client.Run(WarmUp, 3, [&](const Delivered&, IMFSample* Sample) { Take(Sample, nullptr, {}); }), "the feed's warm-up");
                // All starting values are read after the warm-up, so that its cost and its pattern
                // frames stay out of the differences. The process time is read last here and first
                // after the run, which keeps the readings themselves out of it.
                const VelmoraFeedStatus Before = StatusOf(m_Feed);
                const double ProducerBefore = Writer.CpuSeconds();
                const double ConsumerBefore = ThreadCpuSeconds();
                const double ProcessBefore = ProcessFigures::Now().CpuSeconds;
                Check(m_Client.Run(Frames, 3, [&](const Delivered& Item, IMFSample* Sample) { Take(Sample, &Result, Item); }), "the feed's run");
                Result.ProcessCpu = ProcessFigures::Now().CpuSeconds - ProcessBefore;
                Result.ConsumerCpu = ThreadCpuSeconds() - ConsumerBefore;
                Result.ProducerCpu = Writer.CpuSeconds() - ProducerBefore;
                // Read while the producer is still writing, so that no time without new frames
                // gets into the reader's counts.
                const VelmoraFeedStatus After = StatusOf(m_Feed);
                // Called explicitly and not left to the destructor, because only this way does a
                // failed write end the measurement with an error.
                Writer.Stop();
                // Every write since the producer started, so the warm-up's writes are among them,
                // unlike in the other figures.
                Result.WriteMilliseconds = Writer.WriteMilliseconds();
                Result.Reader.FramesShown = After.FramesShown - Before.FramesShown;
                Result.Reader.FramesRepeated = After.FramesRepeated - Before.FramesRepeated;
                Result.Reader.FramesDropped = After.FramesDropped - Before.FramesDropped;
                return Result;
            }

            // The reads the source's reader refused since its feed opened (torn, invalid).
            std::pair<uint64_t, uint64_t> RefusedReads()
            {
                const auto Attributes = m_Client.Source.as<IMFAttributes>();
                UINT64 Torn = 0, Invalid = 0;
                Check(Attributes->GetUINT64(FeedTornReadsAttribute, &Torn), "FeedTornReadsAttribute");
                Check(Attributes->GetUINT64(FeedInvalidReadsAttribute, &Invalid), "FeedInvalidReadsAttribute");
                return { Torn, Invalid };
            }

        private:
            void Take(IMFSample* Sample, RunFigures* Figures, const Delivered& Item)
            {
                // The picture is released straight after it has been judged, so the sample's
                // buffer is not held on to while the figures are worked out.
                m_Picture.Read(Sample);
                const Judgement Seen = Judge(m_Picture, m_Tolerance);
                m_Picture.Release();
                const bool Marked = Seen.What == Judgement::Kind::Marked;
                if(Figures)
                {
                    ++Figures->Samples;
                    // The token counts frame periods from the client's origin: at 25 fps, token 25
                    // is due one second after it.
                    const LONGLONG Due = m_Client.Origin + static_cast<LONGLONG>(Item.Token) * FrameDuration;
                    Figures->Lateness.push_back(Milliseconds(Item.SampleTime - Due));
                    // The order of the cases matters: a torn picture carries a number too, but one
                    // that must not be compared, so it is sorted out before the numbers are looked
                    // at.
                    if(Seen.What == Judgement::Kind::Torn)
                        ++Figures->Torn;
                    else if(!Marked)
                        ++Figures->Unmarked;
                    else if(m_LastShown && Seen.Number == *m_LastShown)
                        ++Figures->Repeated;
                    else if(m_LastShown && Seen.Number < *m_LastShown)
                        ++Figures->OutOfOrder;
                    else
                    {
                        ++Figures->Shown;
                        // Only the numbers in between are missed: frame 13 after frame 10 gives 13
                        // - 10 - 1 = 2. With no frame shown before there is nothing to compare
                        // with, and nothing is counted as dropped.
                        if(m_LastShown)
                            Figures->Dropped += Seen.Number - *m_LastShown - 1;
                        const LONGLONG Written = m_WriteTimes[Seen.Number].load();
                        // Latency runs to the time the sample was stamped with, while the next
                        // figure runs to the time it was due; the two differ by the sample's
                        // lateness.
                        Figures->Latency.push_back(Milliseconds(Item.SampleTime - Written));
                        Figures->DueLessWrite.push_back(Milliseconds(Due - Written));
                    }
                }
                // Torn and unmarked samples leave the last number as it is, so a repeat or a gap
                // is still recognised across them. This also runs in the warm-up.
                if(Marked)
                    m_LastShown = Seen.Number;
            }

            // The order of these members is part of the constructor: the client is made from the
            // link, and the picture takes the device of the client, so both must be declared
            // before what uses them.
            std::wstring m_Link;
            Session m_Client;
            VelmoraFeed* m_Feed = nullptr;
            // Given its full size once in the constructor. Atomics can be neither copied nor
            // moved, so the vector cannot grow, and the producer thread holds a reference to it.
            std::vector<std::atomic<int64_t>> m_WriteTimes;
            std::atomic<uint32_t> m_NextNumber { 0 };
            SamplePicture m_Picture;
            // 8 on the GPU path and 0 on the memory path. Body colours that differ do so by at
            // least 32 in some channel, so a tolerance of 8 cannot take one frame's colour for
            // another's.
            const int m_Tolerance;
            // Kept from one run to the next, as the frame numbers are; empty only until the first
            // marked sample.
            std::optional<uint32_t> m_LastShown;
        };

        // Both give 0 for a run without values, where the iterator of the standard algorithm must
        // not be dereferenced.
        double Largest(const std::vector<double>& Values) { return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end()); }
        double Least(const std::vector<double>& Values) { return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end()); }

        std::string Number(double Value)
        {
            char Text[32];
            snprintf(Text, sizeof(Text), "%.1f", Value);
            return Text;
        }

        // The camera at the producer's rate, then producers twice as fast and half as fast.
        void MeasurePath(Report& Figures, bool Gpu, uint32_t Frames)
        {
            const std::string Prefix = Gpu ? "feed_gpu" : "feed_memory";
            const uint32_t Slower = std::max<uint32_t>(Frames / 2, 50);
            // Room for the numbers of all three runs with some to spare. For 100 frames Slower is
            // 50: the runs take about 150, 2 * 75 = 150 and 75 / 2 = 38 numbers, some 338 in all,
            // and there is room for 200 + 150 + 400 = 750.
            FedCamera Camera(Gpu, Frames * 2 + Slower * 3 + 400);
            // The producer's clock is its own: a period longer by one part in Frames takes its
            // writes once through every phase of the camera's period over the run (and gives one
            // repeated frame where the phase wraps).
            const double Period = static_cast<double>(FrameDuration) * (1.0 + 1.0 / Frames);
            // With 100 frames the period is 40.4 ms instead of 40 ms: each write falls 0.4 ms
            // later in the camera's period, which makes 40 ms, one whole period, over the run.
            const RunFigures Same = Camera.Run(Period, 50, Frames);
            // Half the period means twice the rate. All three runs share one camera, and each has
            // a warm-up of its own in which the change of rate settles.
            const RunFigures Fast = Camera.Run(Period / 2, 25, Slower);
            const RunFigures Slow = Camera.Run(Period * 2, 25, Slower);
            // Read once after the last run, as these counts go back to the opening of the feed and
            // cover the warm-ups too.
            const auto [TornReads, InvalidReads] = Camera.RefusedReads();

            const double PeriodMilliseconds = Milliseconds(FrameDuration);
            // One period of 40 ms and 3 ms on top: 43 ms at 25 fps.
            const double Goal = PeriodMilliseconds + 3;
            const double P99 = Percentile(Same.Latency, 0.99);
            Figures.Add(Prefix + "_samples", Same.Samples, "samples", "producer at the camera's rate, its phase swept once over the period");
            Figures.Add(Prefix + "_latency_median_ms", Percentile(Same.Latency, 0.5), "ms", "sample time less write time, period " + Number(PeriodMilliseconds) + " ms");
            Figures.Add(Prefix + "_latency_p99_ms", P99, "ms", "goal: within one frame period + 3 ms (" + Number(Goal) + " ms)");
            Figures.Add(Prefix + "_latency_worst_ms", Largest(Same.Latency), "ms");
            Figures.Add(Prefix + "_latency_p99_over_goal_ms", P99 - Goal, "ms", "at most 0: the goal holds");
            Figures.Add(Prefix + "_due_less_write_min_ms", Least(Same.DueLessWrite), "ms", "latest write still shown at a due time: about the draw's lead");
            Figures.Add(Prefix + "_due_less_write_max_ms", Largest(Same.DueLessWrite), "ms", "less the period: the draw's lead");
            Figures.Add(Prefix + "_lateness_median_ms", Percentile(Same.Lateness, 0.5), "ms", "sample time less due time");
            Figures.Add(Prefix + "_lateness_p99_ms", Percentile(Same.Lateness, 0.99), "ms");
            Figures.Add(Prefix + "_write_median_ms", Percentile(Same.WriteMilliseconds, 0.5), "ms", "VelmoraFeedWriteFrame of 3,686,400 bytes");
            Figures.Add(Prefix + "_write_p99_ms", Percentile(Same.WriteMilliseconds, 0.99), "ms", "part of the latency: the frame is newest once written");
            Figures.Add(Prefix + "_shown", Same.Shown, "frames", "distinct producer frames in the pictures");
            Figures.Add(Prefix + "_repeated", Same.Repeated, "samples", "about 1 expected, where the phase wraps");
            Figures.Add(Prefix + "_dropped", Same.Dropped, "frames");
            Figures.Add(Prefix + "_reader_repeated", static_cast<double>(Same.Reader.FramesRepeated), "takes", "the reader's count over the run");
            Figures.Add(Prefix + "_reader_dropped", static_cast<double>(Same.Reader.FramesDropped), "frames", "the reader's count over the run");
            // Turns the seconds of a whole run into milliseconds per sample: 2 s over 100 samples
            // are 20 ms each.
            const double PerFrame = 1000.0 / Same.Samples;
            Figures.Add(Prefix + "_cpu_ms_per_frame", Same.ProcessCpu * PerFrame, "ms", "the process: source, producer and consumer");
            Figures.Add(Prefix + "_producer_cpu_ms_per_frame", Same.ProducerCpu * PerFrame, "ms", "painting and writing the marked frame");
            Figures.Add(Prefix + "_consumer_cpu_ms_per_frame", Same.ConsumerCpu * PerFrame, "ms", "requests and the picture's checks");
            // A remainder, not a measurement: the time of any other thread in the process counts
            // as the source's, and an error in the three readings ends up here.
            Figures.Add(Prefix + "_source_cpu_ms_per_frame", (Same.ProcessCpu - Same.ProducerCpu - Same.ConsumerCpu) * PerFrame, "ms",
                        "the process less producer and consumer");

            // The runs are passed as pointers, so the tuples do not copy their vectors of values.
            for(const auto& [Run, Name, Rate] : { std::tuple { &Fast, "faster", 2.0 }, std::tuple { &Slow, "slower", 0.5 } })
            {
                const std::string Key = Prefix + "_" + Name;
                // Producer frames during the run beyond the camera's (faster) or camera frames
                // beyond the producer's (slower).
                const double Expected = Run->Samples * std::abs(Rate - 1);
                Figures.Add(Key + "_producer_fps", 25 * Rate, "fps");
                Figures.Add(Key + "_latency_median_ms", Percentile(Run->Latency, 0.5), "ms");
                Figures.Add(Key + "_latency_p99_ms", Percentile(Run->Latency, 0.99), "ms");
                Figures.Add(Key + "_shown", Run->Shown, "frames", "of " + std::to_string(Run->Samples) + " samples");
                // For 50 samples the faster producer makes 50 * |2 - 1| = 50 frames too many, to
                // be dropped, and the slower one leaves 50 * |0.5 - 1| = 25 samples without a new
                // frame, to be repeated.
                Figures.Add(Key + "_repeated", Run->Repeated, "samples", Rate > 1 ? "0 expected" : "about " + Number(Expected) + " expected");
                Figures.Add(Key + "_dropped", Run->Dropped, "frames", Rate > 1 ? "about " + Number(Expected) + " expected" : "0 expected");
                Figures.Add(Key + "_reader_repeated", static_cast<double>(Run->Reader.FramesRepeated), "takes");
                Figures.Add(Key + "_reader_dropped", static_cast<double>(Run->Reader.FramesDropped), "frames");
            }
            Figures.Add(Prefix + "_torn_pictures", Same.Torn + Fast.Torn + Slow.Torn, "samples", "must be 0: bands or rows of different frames, all runs");
            Figures.Add(Prefix + "_torn_reads", static_cast<double>(TornReads), "reads", "the source's reader refused as torn (none shown), all runs");
            Figures.Add(Prefix + "_invalid_reads", static_cast<double>(InvalidReads), "reads", "must be 0: the reader refused a field of the producer's");
            Figures.Add(Prefix + "_unmarked_samples", Same.Unmarked + Fast.Unmarked + Slow.Unmarked, "samples", "must be 0: the pattern while a producer writes");
            Figures.Add(Prefix + "_out_of_order", Same.OutOfOrder + Fast.OutOfOrder + Slow.OutOfOrder, "samples", "must be 0: an older frame after a newer one");
        }

        // A timed job of the reader's round: its times, and what it adds to the round's feed drawing.
        struct Job
        {
            // The stem of the figures' names and also what Find looks the job up by, so the two
            // uses must stay in step.
            std::string Key;
            std::string Note;
            // Captures the locals of MeasureTakeAndDrawing by reference, so a job must not outlive
            // that call.
            std::function<void()> Run;
            std::vector<double> Milliseconds;
        };

        // The longest of every 16 drawings in a row, with a millisecond's margin, at least 2 ms:
        // how the stream picks how long before its due time it takes and draws a feed frame.
        double LeadOf(const std::vector<double>& Drawings)
        {
            // The window moves on by one drawing at a time: 200 drawings give 185 windows, and the
            // median of their leads is returned. A longest drawing of 0.6 ms gives 1.6 and so the
            // floor of 2 ms; one of 3.2 ms gives 4.2 ms.
            std::vector<double> Leads;
            for(size_t End = 16; End <= Drawings.size(); ++End)
                Leads.push_back(std::max(2.0, *std::max_element(Drawings.begin() + static_cast<ptrdiff_t>(End - 16), Drawings.begin() + static_cast<ptrdiff_t>(End)) + 1.0));
            return Percentile(Leads, 0.5);
        }

        // The reader's take of a slot of the camera's size against a bare copy of the same slot's
        // bytes, and the steps of a feed frame's drawing on both paths after it: each round, in
        // turns, the producer writes a frame (not timed) before the take and before the copy, so
        // that both find the slot as a write leaves it, and every job runs once.
        void MeasureTakeAndDrawing(Report& Figures)
        {
            // Reader and producer sit on this one thread, with no camera between them, so a write
            // can never overlap a take. The link is a new one, which keeps this feed apart from
            // those of the cameras.
            const std::wstring Link = SourceClient::NewSymbolicLink();
            const uint64_t Hash = Feed::LinkHash(Link);
            Feed::FeedReader Reader;
            // The reader is opened, given the user and told the format before the producer opens
            // the same link, in the order a source and its producer would come.
            Reader.Open(Hash);
            const std::vector<BYTE> User = Feed::ProcessUserSid();
            Check(Reader.GrantUser(User.data(), User.size()), "GrantUser");
            Reader.SetServedFormat({ Feed::PixelFormat::Bgra, Width, Height, 25, 1 });
            VelmoraFeed* Writer = nullptr;
            Check(VelmoraFeedOpenLink(Link.c_str(), 5000, &Writer), "VelmoraFeedOpenLink");
            // Closes the producer's side on every way out, exceptions included. It is declared
            // after the reader and is therefore destroyed before it.
            const std::unique_ptr<VelmoraFeed, HRESULT(WINAPI*)(VelmoraFeed*)> Owner(Writer, VelmoraFeedClose);
            // The same section mapped here once more, for the bare copy's source.
            wchar_t Name[Feed::NameCapacity];
            Feed::ObjectName(Name, Hash, Feed::SectionSuffix);
            const UniqueHandle Section(OpenFileMappingW(FILE_MAP_READ, FALSE, Name));
            if(!Section)
                Check(HRESULT_FROM_WIN32(GetLastError()), "OpenFileMappingW");
            // Zero offsets and a length of 0 map the section as a whole, so the offset of any slot
            // can be added to its base. The view is declared after its handle and goes first.
            const UniqueMappedView View(MapViewOfFile(Section.get(), FILE_MAP_READ, 0, 0, 0));
            if(!View)
                Check(HRESULT_FROM_WIN32(GetLastError()), "MapViewOfFile");
            const auto* Base = static_cast<const uint8_t*>(View.get());
            const auto* Head = reinterpret_cast<const Feed::Header*>(Base);

            std::vector<uint32_t> Pixels(static_cast<size_t>(Width) * Height);
            const auto Bytes = static_cast<size_t>(Width) * Height * 4;
            const auto Target = std::make_unique<uint8_t[]>(Feed::SlotPixelBytes);
            // Writes to the whole target before the rounds begin, so that page faults of first use
            // do not count as cost of the bare copy.
            std::memset(Target.get(), 0, Feed::SlotPixelBytes);
            uint32_t Written = 0;
            // Pixels keeps the frame written last, and the check after a take compares against it.
            // Numbers start at 1 and rise by two in each round.
            const auto WriteOne = [&] {
                PaintMarked(Pixels, ++Written);
                const VelmoraFeedFrame Frame { VELMORA_FEED_FORMAT_BGRA, Width, Height, Width * 4, Pixels.data(), 0 };
                Check(VelmoraFeedWriteFrame(Writer, &Frame), "VelmoraFeedWriteFrame");
            };
            uint32_t NotFresh = 0, Wrong = 0;

            // The drawing of the frame taken, as the stream's painters draw it, and its steps.
            FramePainter::Settings Picture;
            Picture.Width = Width;
            Picture.Height = Height;
            Picture.FrameRateNumerator = 25;
            Picture.FrameRateDenominator = 1;
            // One set is enough, as each painter's set is taken once below and kept for all
            // rounds.
            Picture.SetCount = 1;
            Picture.ShowsFeed = true;
            const Device Graphics = Device::Create();
            ComPtr<FramePainter> GpuPainter, MemoryPainter;
            // What the painters' constructors throw is turned into an HRESULT, so that Check
            // reports it like any other failure of the bench.
            try
            {
                GpuPainter = MakeComObject<FramePainter>(Picture, Graphics.D3dDevice.get());
                MemoryPainter = MakeComObject<FramePainter>(Picture, nullptr);
            }
            catch(...)
            {
                Check(HresultFromCaught(__FILE__, __LINE__), "FramePainter");
            }
            ComPtr<FramePainter::ResourceSet> GpuSet = GpuPainter->TryTakeSet(), MemorySet = MemoryPainter->TryTakeSet();
            if(!GpuSet || !MemorySet)
                Check(E_UNEXPECTED, "FramePainter::TryTakeSet");
            ComPtr<ID3D11DeviceContext> Context;
            Graphics.D3dDevice->GetImmediateContext(Context.put());
            const D3D11_TEXTURE2D_DESC Description = FramePainter::FrameTextureDescription(Width, Height);
            ComPtr<ID3D11Texture2D> SampleTexture, DrawnTexture;
            Check(Graphics.D3dDevice->CreateTexture2D(&Description, nullptr, SampleTexture.put()), "CreateTexture2D");
            Check(Graphics.D3dDevice->CreateTexture2D(&Description, nullptr, DrawnTexture.put()), "CreateTexture2D");
            // For a comparison only: the picture drawn straight into a mapped staging texture.
            D3D11_TEXTURE2D_DESC StagingDescription = Description;
            // A staging texture may have no bind flags, so those of the frame texture are cleared
            // along with its misc flags; CPU write access is what lets the job map it for drawing.
            StagingDescription.Usage = D3D11_USAGE_STAGING;
            StagingDescription.BindFlags = 0;
            StagingDescription.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
            StagingDescription.MiscFlags = 0;
            ComPtr<ID3D11Texture2D> UploadTexture;
            Check(Graphics.D3dDevice->CreateTexture2D(&StagingDescription, nullptr, UploadTexture.put()), "CreateTexture2D (staging)");
            ComPtr<IMFSample> MemorySample;
            ComPtr<IMFMediaBuffer> MemoryBuffer;
            Check(MFCreateSample(MemorySample.put()), "MFCreateSample");
            Check(MFCreateAlignedMemoryBuffer(static_cast<DWORD>(Bytes), MF_16_BYTE_ALIGNMENT, MemoryBuffer.put()), "MFCreateAlignedMemoryBuffer");
            Check(MemorySample->AddBuffer(MemoryBuffer.get()), "AddBuffer");
            const auto Scratch = std::make_unique<FeedPicture::Scratch>();
            const auto Drawn = std::make_unique<uint8_t[]>(Bytes);
            // An auto-reset event that nothing waits for: after the first call it stays set, and
            // the job times the bare call without waking a thread.
            const UniqueHandle Event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            // Filled in each round after the take. What points at it, so the painters' jobs see
            // the new frame without being changed themselves.
            FeedPicture::Frame Shown;
            FramePainter::Content What;
            What.Feed = &Shown;
            // The drawing code reports failures by exceptions of its own; they are caught here,
            // inside the timed work, and passed on through Check.
            const auto Drawing = [&](const auto& Work) {
                try
                {
                    Work();
                }
                catch(...)
                {
                    Check(HresultFromCaught(__FILE__, __LINE__), "the feed frame's drawing");
                }
            };

            // The order of the jobs is part of the method: the rounds below rely on the take being
            // at 0, the bare copy at 1 and all drawings behind them.
            std::vector<Job> Jobs;
            Jobs.push_back({ "feed_copy_take", "FeedReader::TakeNewest of a 1280x720 BGRA slot", [&] {
                                const Feed::FeedReader::Take Taken = Reader.TakeNewest(MFGetSystemTime());
                                if(Taken != Feed::FeedReader::Take::Fresh)
                                    ++NotFresh;
                            }, {} });
            Jobs.push_back({ "feed_copy_bare", "memcpy of the same slot's 3,686,400 bytes", [&] {
                                // The newest slot is looked up each time, because a write moves
                                // it. The index is held to the last slot, so the copy stays inside
                                // the mapped slots whatever the header says.
                                const uint32_t Slot = std::min(Feed::NewestSlot(Feed::Load(Head->Newest)), Feed::SlotCount - 1);
                                std::memcpy(Target.get(), Base + Feed::PixelOffset(Slot), Bytes);
                            }, {} });
            Jobs.push_back({ "feed_copy_set_event", "SetEvent, what a take adds while a producer waits for it", [&] { SetEvent(Event.get()); }, {} });
            Jobs.push_back({ "feed_draw_gpu", "the painter's feed frame into a sample texture, flushed (as the stream times it, less the take)", [&] {
                                Drawing([&] {
                                    GpuPainter->DrawToTexture(GpuSet.get(), 0, 0, SampleTexture.get(), 0, What);
                                    GpuPainter->FlushCopy(GpuSet.get());
                                });
                            }, {} });
            // This job and the next two split the GPU drawing into steps and hand their results
            // on: the picture in Drawn is uploaded to DrawnTexture, which is then copied to the
            // sample texture. They must stay in this order.
            Jobs.push_back({ "feed_draw_gpu_picture", "step: the frame into the picture in memory (FeedPicture::Draw)", [&] {
                                Drawing([&] { CHECK_HR(FeedPicture::Draw(Shown, { Drawn.get(), static_cast<ptrdiff_t>(Width) * 4, Width, Height }, *Scratch)); });
                            }, {} });
            Jobs.push_back({ "feed_draw_gpu_upload", "step: UpdateSubresource of the picture into a frame texture", [&] {
                                Context->UpdateSubresource(DrawnTexture.get(), 0, nullptr, Drawn.get(), Width * 4, 0);
                            }, {} });
            Jobs.push_back({ "feed_draw_gpu_copy", "step: CopySubresourceRegion into a sample texture + Flush", [&] {
                                Context->CopySubresourceRegion(SampleTexture.get(), 0, 0, 0, 0, DrawnTexture.get(), 0, nullptr);
                                Context->Flush();
                            }, {} });
            Jobs.push_back({ "feed_draw_gpu_mapped", "other way: drawn into a mapped staging texture, copied into a sample texture + Flush", [&] {
                                Drawing([&] {
                                    D3D11_MAPPED_SUBRESOURCE Mapped {};
                                    // Mapping blocks while the GPU still reads this texture for
                                    // the copy of the round before, so such a wait would show up
                                    // in this job's time.
                                    CHECK_HR(Context->Map(UploadTexture.get(), 0, D3D11_MAP_WRITE, 0, &Mapped));
                                    const HRESULT Result = FeedPicture::Draw(Shown, { static_cast<uint8_t*>(Mapped.pData), static_cast<ptrdiff_t>(Mapped.RowPitch), Width, Height }, *Scratch);
                                    // Unmapped before the result is checked: if the check threw
                                    // first, the texture would stay mapped.
                                    Context->Unmap(UploadTexture.get(), 0);
                                    CHECK_HR(Result);
                                    Context->CopySubresourceRegion(SampleTexture.get(), 0, 0, 0, 0, UploadTexture.get(), 0, nullptr);
                                    Context->Flush();
                                });
                            }, {} });
            Jobs.push_back({ "feed_draw_memory", "the painter's feed frame into a memory sample, bottom-up", [&] {
                                Drawing([&] { MemoryPainter->DrawToMemorySample(MemorySet.get(), 0, 0, MemorySample.get(), What); });
                            }, {} });

            constexpr int WarmUp = 10, Rounds = 200;
            // The first 10 of the 210 rounds are not timed, but fresh and correct takes are
            // checked in them as well.
            for(int Round = 0; Round < WarmUp + Rounds; ++Round)
            {
                // Which of the take and the bare copy goes first alternates, so that neither
                // always follows the other's traffic; the drawings follow, on the frame taken.
                const bool TakeFirst = Round % 2 == 0;
                for(size_t Turn = 0; Turn < Jobs.size(); ++Turn)
                {
                    // In odd rounds the first two turns are swapped: turn 0 runs the copy, turn 1
                    // the take. From turn 2 on, turn and index are the same.
                    const size_t Index = Turn < 2 && !TakeFirst ? 1 - Turn : Turn;
                    // The take and the copy each get a newly written frame. Without the second
                    // write the one that goes second would find the slot already read, and a
                    // second take would have no fresh frame.
                    if(Index < 2)
                        WriteOne();
                    // The frame the take holds, for the drawings after it.
                    if(Index == 2)
                    {
                        // Only the description and the pointer are copied; the pixels stay with
                        // the reader. That holds for the round's drawings, as the next take comes
                        // only in the next round.
                        const Feed::FeedFrame& Taken = Reader.Frame();
                        Shown = { Taken.Format, Taken.Width, Taken.Height, Taken.Stride, Taken.Pixels };
                    }
                    const auto Begin = std::chrono::steady_clock::now();
                    Jobs[Index].Run();
                    const double Elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count();
                    // Compared after the clock has stopped and before anything else is written,
                    // while Pixels is still the frame just taken. The size is tested first, so
                    // memcmp runs only over pixels of the expected length.
                    if(Index == 0 && (Reader.Frame().Bytes != Bytes || std::memcmp(Reader.Frame().Pixels, Pixels.data(), Bytes) != 0))
                        ++Wrong;
                    if(Round >= WarmUp)
                        Jobs[Index].Milliseconds.push_back(Elapsed);
                }
            }
            // What the GPU did last is done before its resources go.
            Context->Flush();
            // Throws for an unknown key, so a renamed job stops the bench instead of giving a
            // figure of zero.
            const auto Find = [&](const char* Key) -> const Job& {
                for(const Job& Each : Jobs)
                    if(Each.Key == Key)
                        return Each;
                throw std::logic_error("no such feed job");
            };
            const Feed::FeedReader::Counts Counts = Reader.GetCounts();
            const double Take = Percentile(Find("feed_copy_take").Milliseconds, 0.5);
            const double Copy = Percentile(Find("feed_copy_bare").Milliseconds, 0.5);
            for(const Job& Each : Jobs)
            {
                Figures.Add(Each.Key + "_ms", Percentile(Each.Milliseconds, 0.5), "ms", Each.Note + ", median of " + std::to_string(Rounds));
                Figures.Add(Each.Key + "_p99_ms", Percentile(Each.Milliseconds, 0.99), "ms");
                // The ratio is printed after the last of the three feed_copy jobs, to stand below
                // the figures it is made of.
                if(Each.Key == "feed_copy_set_event")
                    Figures.Add("feed_copy_ratio", Copy > 0 ? Take / Copy : 0, "x", "take over the bare copy; goal: within 1.3x");
            }
            // The stream's rule for how early a feed frame is taken, read from these drawings.
            for(const char* Path : { "gpu", "memory" })
            {
                const std::vector<double>& Takes = Find("feed_copy_take").Milliseconds;
                const std::vector<double>& Draws = Find((std::string("feed_draw_") + Path).c_str()).Milliseconds;
                // Take and drawing are added round by round, not as two medians: each job has one
                // time per timed round, so the same index is the same round. The keys name the
                // painters' whole drawings, not the steps.
                std::vector<double> Whole(Draws.size());
                for(size_t Index = 0; Index < Whole.size(); ++Index)
                    Whole[Index] = Takes[Index] + Draws[Index];
                Figures.Add(std::string("feed_draw_") + Path + "_lead_ms", LeadOf(Whole), "ms",
                            "the longest take + drawing of 16 in a row + 1 ms, at least 2: how early the stream would take a frame");
            }
            Figures.Add("feed_copy_takes_not_fresh", NotFresh, "takes", "must be 0");
            Figures.Add("feed_copy_takes_wrong", Wrong, "takes", "must be 0: the copy differs from the frame written");
            Figures.Add("feed_copy_torn_reads", static_cast<double>(Counts.Torn), "reads", "must be 0: nothing writes during a take here");
            Figures.Add("feed_copy_invalid_reads", static_cast<double>(Counts.Invalid), "reads", "must be 0");
            // The sets are given back before their painters are closed.
            GpuSet = nullptr;
            MemorySet = nullptr;
            GpuPainter->Close();
            MemoryPainter->Close();
        }
    }

    void FeedSection(Report& Figures, uint32_t Frames)
    {
        Figures.Section("feed (a producer in this process at the camera's rate, twice and half as fast; 1280x720 ARGB32 at 25 fps)");
        // Each path makes its own camera, which is shut down before the next measurement starts,
        // so they do not load each other. A failure in one throws and leaves out the rest.
        MeasurePath(Figures, true, Frames);
        MeasurePath(Figures, false, Frames);
        MeasureTakeAndDrawing(Figures);
    }
}
