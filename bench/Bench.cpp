// The frame path's figures, measured in one run on the registered media source, each beside a
// floor measured here: catch-up throughput of both paths beside the same picture drawn here, the
// bare copy, pacing at 25 fps beside a bare timer loop under the same drawing load, CPU per frame,
// memory and handles at two checkpoints with the source's own pool bytes, start-up beside the same
// objects made here, and catch-up at each frame size the source offers. Printed as a table and
// as JSON.
//
//   VelmoraBench.exe [-PacingSeconds:N] [-CatchUpFrames:N] [-FloorFrames:N] [-PlatformCalls:N] [-CostFrames:N]
//                    [-CostPath:Gpu|Memory] [-FormatFrames:N]
//                    [-Sections:startup,pacing,floors,platform,catchup,cost,scaling,formats] [-Json:<file>]

#include "ColorConversion.h"
#include "CommandLine.h"
#include "Floor.h"
#include "PacingFloor.h"
#include "PlatformCalls.h"
#include "Report.h"
#include "SourceClient.h"
#include "VideoMediaSource/MediaSourceAttributes.h"

#include <d3d11_3.h>
#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

using namespace SourceClient;

namespace
{
    constexpr UINT32 Width = 1280;
    constexpr UINT32 Height = 720;
    constexpr LONGLONG FrameDuration = 400'000;  // 25 fps, 100-ns units

    struct Options
    {
        uint32_t PacingSeconds = 30;
        uint32_t CatchUpFrames = 600;
        uint32_t FloorFrames = 2000;
        uint32_t PlatformCallCount = 20'000;
        uint32_t CostFrames = 10'000;
        uint32_t FormatFrames = 200;
        bool CostOnGpu = true;
        std::wstring JsonPath;
        std::wstring Sections = L"startup,pacing,floors,platform,catchup,cost,scaling,formats";
        bool Has(const wchar_t* Section) const { return Sections.find(Section) != std::wstring::npos; }
    };

    // "-Name:Value" options, split as the host splits its own; names are matched exactly.
    Options ParseOptions(int Count, wchar_t** Arguments)
    {
        Options Result;
        for(int Index = 1; Index < Count; ++Index)
        {
            const SplitOptionResult Option = SplitOption(Arguments[Index]);
            if(!Option.IsOption)
                throw std::runtime_error("unknown option");
            const std::wstring_view Name = Option.Name;
            const std::wstring Value(Option.Value);
            const auto Number = [&] { return static_cast<uint32_t>(std::max(1L, wcstol(Value.c_str(), nullptr, 10))); };
            if(Name == L"PacingSeconds")
                Result.PacingSeconds = Number();
            else if(Name == L"CatchUpFrames")
                Result.CatchUpFrames = Number();
            else if(Name == L"FloorFrames")
                Result.FloorFrames = Number();
            else if(Name == L"PlatformCalls")
                Result.PlatformCallCount = Number();
            else if(Name == L"CostFrames")
                Result.CostFrames = std::max<uint32_t>(Number(), 1000);
            else if(Name == L"FormatFrames")
                Result.FormatFrames = Number();
            else if(Name == L"CostPath")
                Result.CostOnGpu = _wcsicmp(Value.c_str(), L"Memory") != 0;
            else if(Name == L"Sections")
                Result.Sections = Value;
            else if(Name == L"Json")
                Result.JsonPath = Value;
            else
                throw std::runtime_error("unknown option");
        }
        return Result;
    }

    double Milliseconds(LONGLONG Ticks) { return static_cast<double>(Ticks) / 10'000.0; }

    double Percentile(std::vector<double> Values, double Fraction)
    {
        if(Values.empty())
            return 0;
        std::sort(Values.begin(), Values.end());
        const size_t Index = std::min(Values.size() - 1, static_cast<size_t>(Fraction * static_cast<double>(Values.size() - 1) + 0.5));
        return Values[Index];
    }

    // The commit charge every hundred frames of a run. The growth over a range is given without
    // its largest single step, which is reported apart: the platform's Direct3D makes a one-time
    // allocation of 64 MB some 1,600 frames into a device's drawing, in the floor as in the source.
    class GrowthTrace
    {
    public:
        void Frame(uint32_t Done)
        {
            // Only the commit charge: the rest of ProcessFigures (a scan of the system's handle
            // table under Wine) has no place inside the measured loop.
            if(Done % 100 == 0)
                m_Points.push_back({ Done, static_cast<double>(ProcessFigures::PrivateBytesNow()) });
        }
        struct Step
        {
            uint32_t AtFrame = 0;  // the checkpoint that ends the step
            double Bytes = 0;
        };
        Step Largest(uint32_t From) const
        {
            Step Result;
            for(size_t Index = 1; Index < m_Points.size(); ++Index)
                if(m_Points[Index - 1].Frame >= From && m_Points[Index].Bytes - m_Points[Index - 1].Bytes > Result.Bytes)
                    Result = { m_Points[Index].Frame, m_Points[Index].Bytes - m_Points[Index - 1].Bytes };
            return Result;
        }
        // Growth per frame from checkpoint From to the last one, without the largest step.
        double SteadyBytesPerFrame(uint32_t From) const
        {
            const auto First = std::find_if(m_Points.begin(), m_Points.end(), [From](const Point& Item) { return Item.Frame >= From; });
            if(First == m_Points.end() || First->Frame == m_Points.back().Frame)
                return 0;
            return (m_Points.back().Bytes - First->Bytes - Largest(From).Bytes) / (m_Points.back().Frame - First->Frame);
        }

    private:
        struct Point
        {
            uint32_t Frame;
            double Bytes;
        };
        std::vector<Point> m_Points;
    };

    // Frames per second of the floor over Frames frames, after a few frames of warm-up, with its
    // CPU time and, when Growth is given, the trace of the commit charge: what the platform itself
    // keeps for these calls, beside which the cost run's growth is read.
    double FloorRate(FloorRenderer& Floor, uint32_t Frames, double* CpuMillisecondsPerFrame, GrowthTrace* Growth = nullptr)
    {
        const LONGLONG Origin = MFGetSystemTime();
        for(uint32_t Index = 0; Index < 10; ++Index)
            Floor.Frame(Index, Origin, Index * FrameDuration);
        const auto Begin = std::chrono::steady_clock::now();
        const ProcessFigures Before = ProcessFigures::Now();
        for(uint32_t Index = 0; Index < Frames; ++Index)
        {
            Floor.Frame(Index, Origin, Index * FrameDuration);
            if(Growth)
                Growth->Frame(Index + 1);
        }
        const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
        *CpuMillisecondsPerFrame = (ProcessFigures::Now().CpuSeconds - Before.CpuSeconds) * 1000.0 / Frames;
        return Frames / Seconds;
    }

    void AddGrowth(Report& Figures, const std::string& Prefix, const GrowthTrace& Growth, uint32_t From)
    {
        const GrowthTrace::Step Step = Growth.Largest(From);
        Figures.Add(Prefix + "_private_steady_bytes_per_frame", Growth.SteadyBytesPerFrame(From), "bytes",
                    "from frame " + std::to_string(From) + ", without the largest step");
        Figures.Add(Prefix + "_private_largest_step_mb", Step.Bytes / 1048576.0, "MB",
                    "within the 100 frames before frame " + std::to_string(Step.AtFrame));
    }

    double BareMilliseconds(FloorRenderer& Floor, void (FloorRenderer::*Move)(), uint32_t Count)
    {
        for(uint32_t Index = 0; Index < 10; ++Index)
            (Floor.*Move)();
        const auto Begin = std::chrono::steady_clock::now();
        for(uint32_t Index = 0; Index < Count; ++Index)
            (Floor.*Move)();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count() / Count;
    }

    // Time from CoCreateInstance to the first MEMediaSample received, GPU path.
    double StartUpMilliseconds()
    {
        Session Client(true);
        Client.Start();
        LONGLONG Arrival = 0;
        const HRESULT Result = Client.Run(1, 1, [&](const Delivered& Item, IMFSample*) { Arrival = Item.ArrivalTime; });
        if(FAILED(Result))
            throw std::runtime_error("start-up run failed");
        return Milliseconds(Arrival - Client.CreatedBefore);
    }

    // Time from CoCreateInstance to the first sample, beside the floor of the same objects made
    // and the first picture drawn by the benchmark itself.
    void StartUpSection(Report& Figures)
    {
        Figures.Section("start-up (CoCreateInstance to the first MEMediaSample, GPU path)");
        Figures.Add("startup_first_ms", StartUpMilliseconds(), "ms", "first source of the process (DLL load included)");
        std::vector<double> Warm;
        std::vector<double> Floor;
        // Taken in turns, so that both see the same machine.
        for(int Round = 0; Round < 5; ++Round)
        {
            Warm.push_back(StartUpMilliseconds());
            const Device Graphics = Device::Create();
            Floor.push_back(StartUpFloorMilliseconds(Graphics, Width, Height, 4));
        }
        const double Source = Percentile(Warm, 0.5);
        const double Bare = Percentile(Floor, 0.5);
        Figures.Add("startup_ms", Source, "ms", "median of 5 later sources");
        Figures.Add("startup_floor_ms", Bare, "ms", "median of 5: painter, 4 sets, 8 allocator textures, first picture, made here");
        if(Bare > 0)
            Figures.Add("startup_floor_ratio", Source / Bare, "x", "start-up over its floor");
    }

    void AddLateness(Report& Figures, const std::string& Prefix, const std::vector<double>& Lateness)
    {
        Figures.Add(Prefix + "_lateness_median_ms", Percentile(Lateness, 0.5), "ms");
        Figures.Add(Prefix + "_lateness_p99_ms", Percentile(Lateness, 0.99), "ms");
        Figures.Add(Prefix + "_lateness_worst_ms", Lateness.empty() ? 0 : *std::max_element(Lateness.begin(), Lateness.end()), "ms");
    }

    // The bare timer loop while the picture is drawn on another thread at the same rate: armed a
    // millisecond early with the rest waited out (the floor the source is read against), and,
    // for scale, rounded up to whole milliseconds.
    void PacingFloorSection(Report& Figures, uint32_t Frames)
    {
        Figures.Section("pacing floor (bare MFScheduleWorkItem loop at 25 fps, the picture drawn beside it)");
        const PacingFloor::Result Floor = PacingFloor::Measure(Frames, FrameDuration, PacingFloor::Arming::EarlyThenWait, Width, Height);
        AddLateness(Figures, "pacing_floor", Floor.LatenessMilliseconds);
        Figures.Add("pacing_floor_early_ticks", Floor.Early, "ticks", "must be 0");
        Figures.Add("pacing_floor_timers_per_tick", static_cast<double>(Floor.Timers) / Frames, "timers");
        Figures.Add("pacing_floor_draw_p99_ms", Percentile(Floor.DrawMilliseconds, 0.99), "ms",
                    "a drawing longer than a frame period (40 ms) makes the source's next frame late");
        Figures.Add("pacing_floor_draw_worst_ms", Floor.DrawMilliseconds.empty() ? 0 : *std::max_element(Floor.DrawMilliseconds.begin(), Floor.DrawMilliseconds.end()), "ms");
        const PacingFloor::Result Rounded = PacingFloor::Measure(Frames, FrameDuration, PacingFloor::Arming::RoundedUp, Width, Height);
        AddLateness(Figures, "pacing_floor_rounded_up", Rounded.LatenessMilliseconds);
    }

    // The source's pacing at 25 fps, then the bare timer's under the same drawing load.
    void PacingSection(Report& Figures, uint32_t Frames)
    {
        Figures.Section("pacing (GPU path, 3 requests outstanding)");
        Session Client(true);
        Client.Start();
        std::vector<double> Lateness;
        uint32_t Early = 0;
        const ProcessFigures Before = ProcessFigures::Now();
        const HRESULT Status = Client.Run(Frames, 3, [&](const Delivered& Item, IMFSample*) {
            // Against the earliest possible origin: lateness is never under-reported, and
            // a sample before it is early whatever the origin was.
            const LONGLONG Due = Client.CreatedBefore + static_cast<LONGLONG>(Item.Token) * FrameDuration;
            Lateness.push_back(Milliseconds(Item.SampleTime - Due));
            if(Item.SampleTime < Due)
                ++Early;
        });
        const ProcessFigures After = ProcessFigures::Now();
        if(FAILED(Status))
            throw std::runtime_error("pacing run failed");
        Client.Shutdown();
        Figures.Add("pacing_frames", Frames, "frames");
        Figures.Add("pacing_origin_bracket_ms", Milliseconds(Client.CreatedAfter - Client.CreatedBefore), "ms",
                    "CoCreateInstance duration; origin taken as its start");
        AddLateness(Figures, "pacing", Lateness);
        Figures.Add("pacing_early_samples", Early, "samples", "must be 0");
        Figures.Add("pacing_cpu_ms_per_frame", (After.CpuSeconds - Before.CpuSeconds) * 1000.0 / Frames, "ms");
        PacingFloorSection(Figures, Frames);
    }

    struct CatchUp
    {
        double FramesPerSecond = 0;
        double CpuMillisecondsPerFrame = 0;
        uint32_t NotDue = 0;  // frames that were not yet due when requested
    };

    // Requests Frames samples of a started source whose backlog lies in the past: each frame
    // counts as due only when its latest possible due time had passed before it was requested.
    CatchUp RunCatchUp(Session& Client, uint32_t Frames, uint32_t Window, LONGLONG Period = FrameDuration)
    {
        CatchUp Result;
        std::vector<LONGLONG> Arrivals;
        Arrivals.reserve(Frames);
        const LONGLONG Begin = MFGetSystemTime();
        const ProcessFigures Before = ProcessFigures::Now();
        const uint64_t FirstToken = Client.NextToken;
        const HRESULT Status = Client.Run(Frames, Window, [&](const Delivered& Item, IMFSample*) {
            // The first Window requests went out at the beginning, each later one when the sample
            // Window places before it arrived.
            const uint64_t Position = Item.Token - FirstToken;
            const LONGLONG Requested = Position < Window ? Begin : Arrivals[Position - Window];
            const LONGLONG LatestDue = Client.CreatedAfter + static_cast<LONGLONG>(Item.Token) * Period;
            if(LatestDue > Requested)
                ++Result.NotDue;
            Arrivals.push_back(Item.ArrivalTime);
        });
        const ProcessFigures After = ProcessFigures::Now();
        if(FAILED(Status) || Arrivals.empty())
            throw std::runtime_error("catch-up run failed");
        Result.FramesPerSecond = Frames / (static_cast<double>(Arrivals.back() - Begin) / 1e7);
        Result.CpuMillisecondsPerFrame = (After.CpuSeconds - Before.CpuSeconds) * 1000.0 / Frames;
        return Result;
    }

    // Whether the device's immediate context offers Flush1, with which the source waits for its copies.
    bool HasFlush1(ID3D11Device* Device)
    {
        ComPtr<ID3D11DeviceContext> Context;
        Device->GetImmediateContext(Context.put());
        return static_cast<bool>(Context.try_as<ID3D11DeviceContext3>());
    }

    // The CPU conversion alone: a drawn-like BGRA picture into NV12 and YUY2, per frame.
    void MeasureConversion(Report& Figures)
    {
        struct Size
        {
            UINT32 Width, Height;
            const char* Name;
        };
        for(const Size& Item : { Size { 1280, 720, "720p" }, Size { 1920, 1080, "1080p" } })
        {
            std::vector<uint8_t> Picture(static_cast<size_t>(Item.Width) * Item.Height * 4);
            for(size_t Index = 0; Index < Picture.size(); ++Index)
                Picture[Index] = static_cast<uint8_t>(Index * 7 + Index / 4096);
            std::vector<uint8_t> Target(static_cast<size_t>(Item.Width) * Item.Height * 2);
            const ColorConversion::BgraPicture Source { Picture.data(), static_cast<ptrdiff_t>(Item.Width) * 4, Item.Width, Item.Height };
            const auto Time = [&](auto&& Convert) {
                for(int Round = 0; Round < 5; ++Round)
                    Convert();
                constexpr int Rounds = 100;
                const auto Begin = std::chrono::steady_clock::now();
                for(int Round = 0; Round < Rounds; ++Round)
                    Convert();
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count() / Rounds;
            };
            const double Nv12 = Time([&] {
                ColorConversion::BgraToNv12(Source, ColorConversion::Matrix::Bt709, Target.data(), Item.Width,
                                            Target.data() + static_cast<size_t>(Item.Width) * Item.Height, Item.Width);
            });
            const double Yuy2 = Time([&] { ColorConversion::BgraToYuy2(Source, ColorConversion::Matrix::Bt709, Target.data(), Item.Width * 2); });
            Figures.Add(std::string("convert_nv12_") + Item.Name + "_ms", Nv12, "ms", "BGRA to NV12, BT.709, one frame on one thread");
            Figures.Add(std::string("convert_yuy2_") + Item.Name + "_ms", Yuy2, "ms", "BGRA to YUY2, BT.709, one frame on one thread");
        }
    }

    // Catch-up of ARGB32 and NV12 at 1280x720 and 1920x1080 on both paths: the listed type with
    // its rate raised so every frame is due, against the floor (the ARGB32 picture drawn and moved
    // here at that size; for NV12 the difference includes the read-back and the conversion).
    void MeasureFormats(Report& Figures, const Options& Settings)
    {
        struct Format
        {
            const GUID& Subtype;
            const char* Name;
        };
        Device Graphics = Device::Create();
        for(const auto& [Width, Height, SizeName] : { std::tuple { 1280u, 720u, "720p" }, std::tuple { 1920u, 1080u, "1080p" } })
            for(const bool Gpu : { true, false })
            {
                FloorRenderer Floor(Gpu ? Graphics.D3dDevice.get() : nullptr, Width, Height, 25, 1);
                Floor.SetWaitForGpu(false);  // as the source's frames where the context has no Flush1 (Wine)
                double FloorCpu = 0;
                const double FloorFps = FloorRate(Floor, Settings.FormatFrames, &FloorCpu);
                const std::string Path = Gpu ? "gpu" : "memory";
                for(const Format& Item : { Format { MFVideoFormat_ARGB32, "argb32" }, Format { MFVideoFormat_NV12, "nv12" } })
                {
                    Session Client(Gpu);
                    Client.Start(100'000, 1, Width, Height, true, &Item.Subtype);
                    const ProcessFigures Before = ProcessFigures::Now();
                    const LONGLONG Begin = MFGetSystemTime();
                    LONGLONG Last = Begin;
                    if(FAILED(Client.Run(Settings.FormatFrames, 4, [&](const Delivered& Sample, IMFSample*) { Last = Sample.ArrivalTime; })))
                        throw std::runtime_error("format run failed");
                    const ProcessFigures After = ProcessFigures::Now();
                    const double Fps = Settings.FormatFrames / (static_cast<double>(Last - Begin) / 1e7);
                    const std::string Key = std::string("format_") + Item.Name + "_" + SizeName + "_" + Path;
                    Figures.Add(Key + "_fps", Fps, "fps");
                    Figures.Add(Key + "_floor_ratio", FloorFps / Fps, "x", Gpu ? "time per frame over the ARGB32 floor's (flush only)" : "time per frame over the ARGB32 floor's");
                    Figures.Add(Key + "_cpu_ms_per_frame", (After.CpuSeconds - Before.CpuSeconds) * 1000.0 / Settings.FormatFrames, "ms",
                                "floor " + std::to_string(FloorCpu).substr(0, 5) + " ms");
                    Client.Shutdown();
                }
            }
    }

    std::string Megabytes(uint64_t Bytes)
    {
        char Text[32];
        snprintf(Text, sizeof(Text), "%.1f MB", static_cast<double>(Bytes) / (1024.0 * 1024.0));
        return Text;
    }

    // What the source's own pools hold, from what a client sees: the resource sets (one frame
    // surface each: a texture or a memory bitmap) and every distinct sample it delivered (a
    // texture of the allocator or a memory buffer of the pool), each a frame of FrameBytes.
    double SourcePoolBytes(Session& Client, size_t DistinctSamples, uint64_t FrameBytes)
    {
        UINT32 Sets = 0;
        Check(Client.Source.as<IMFAttributes>()->GetUINT32(ResourceSetCount, &Sets), "ResourceSetCount");
        return static_cast<double>((Sets + DistinctSamples) * FrameBytes);
    }

    // A long run at a raised frame rate: CPU, memory and handles at two checkpoints, the growth
    // per frame, and the share of the process's memory the source's pools hold.
    void CostSection(Report& Figures, const Options& Settings)
    {
        Figures.Section(Settings.CostOnGpu ? "cost (GPU path, frame rate raised so every frame is due)"
                                           : "cost (memory path, frame rate raised so every frame is due)");
        Session Client(Settings.CostOnGpu);
        // The picture and its size stay; only the rate at which frames fall due changes.
        Client.Start(100'000, 1);
        std::map<uint32_t, ProcessFigures> Checkpoints;
        std::set<IMFSample*> Samples;
        const ProcessFigures Before = ProcessFigures::Now();
        uint32_t Delivered = 0;
        GrowthTrace Growth;
        const HRESULT Status = Client.Run(Settings.CostFrames, 4, [&](const SourceClient::Delivered&, IMFSample* Sample) {
            ++Delivered;
            if(Delivered == 1000 || Delivered == Settings.CostFrames)
                Checkpoints[Delivered] = ProcessFigures::Now();
            Growth.Frame(Delivered);
            Samples.insert(Sample);
        });
        if(FAILED(Status))
            throw std::runtime_error("cost run failed");
        const ProcessFigures& Early = Checkpoints[1000];
        const ProcessFigures& Late = Checkpoints[Settings.CostFrames];
        const std::string LateName = std::to_string(Settings.CostFrames);
        Figures.Add("cost_cpu_ms_per_frame", (Late.CpuSeconds - Before.CpuSeconds) * 1000.0 / Settings.CostFrames, "ms");
        Figures.Add("cost_working_set_mb_at_1000", Early.WorkingSet / 1048576.0, "MB");
        Figures.Add("cost_working_set_mb_at_" + LateName, Late.WorkingSet / 1048576.0, "MB");
        Figures.Add("cost_private_mb_at_1000", Early.PrivateBytes / 1048576.0, "MB");
        Figures.Add("cost_private_mb_at_" + LateName, Late.PrivateBytes / 1048576.0, "MB",
                    "growth " + Megabytes(Late.PrivateBytes - std::min(Late.PrivateBytes, Early.PrivateBytes)));
        const double PoolBytes = SourcePoolBytes(Client, Samples.size(), static_cast<uint64_t>(Width) * Height * 4);
        Figures.Add("source_pool_bytes", PoolBytes, "bytes",
                    Megabytes(static_cast<uint64_t>(PoolBytes)) + ": resource sets and " + std::to_string(Samples.size()) + " distinct samples");
        Figures.Add("source_pool_share_of_private", Late.PrivateBytes ? PoolBytes / static_cast<double>(Late.PrivateBytes) : 0, "x",
                    "of the process's private bytes at frame " + LateName);
        Figures.Add("cost_handles_at_1000", Early.Handles, "handles");
        Figures.Add("cost_handles_at_" + LateName, Late.Handles, "handles");
        AddGrowth(Figures, "cost", Growth, 1000);
    }

    // The largest frame size the stream offers, by area.
    std::pair<UINT32, UINT32> LargestFrameSize()
    {
        Session Client(false);
        ComPtr<IMFPresentationDescriptor> Presentation;
        Check(Client.Source->CreatePresentationDescriptor(Presentation.put()), "CreatePresentationDescriptor");
        BOOL Selected = FALSE;
        ComPtr<IMFStreamDescriptor> Stream;
        Check(Presentation->GetStreamDescriptorByIndex(0, &Selected, Stream.put()), "GetStreamDescriptorByIndex");
        ComPtr<IMFMediaTypeHandler> Handler;
        Check(Stream->GetMediaTypeHandler(Handler.put()), "GetMediaTypeHandler");
        DWORD Count = 0;
        Check(Handler->GetMediaTypeCount(&Count), "GetMediaTypeCount");
        std::pair<UINT32, UINT32> Largest { Width, Height };
        for(DWORD Index = 0; Index < Count; ++Index)
        {
            ComPtr<IMFMediaType> Type;
            UINT32 TypeWidth = 0, TypeHeight = 0;
            if(SUCCEEDED(Handler->GetMediaTypeByIndex(Index, Type.put())) && SUCCEEDED(MFGetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, &TypeWidth, &TypeHeight)) &&
               static_cast<uint64_t>(TypeWidth) * TypeHeight > static_cast<uint64_t>(Largest.first) * Largest.second)
                Largest = { TypeWidth, TypeHeight };
        }
        Client.Shutdown();
        return Largest;
    }

    // Catch-up at 1280x720 and at the largest size the source offers, both paths, each read
    // against the floor of the same size measured just before it: how the cost grows with the
    // work. The frame rate is raised so that every frame is due at once.
    void ScalingSection(Report& Figures, uint32_t Frames)
    {
        Figures.Section("scaling (catch-up against the floor at each frame size, frame rate raised)");
        const std::pair<UINT32, UINT32> Largest = LargestFrameSize();
        std::vector<std::pair<UINT32, UINT32>> Sizes { { Width, Height } };
        if(Largest != Sizes.front())
            Sizes.push_back(Largest);
        Figures.Add("scaling_largest_pixels", static_cast<double>(Largest.first) * Largest.second, "pixels",
                    std::to_string(Largest.first) + "x" + std::to_string(Largest.second));
        constexpr UINT32 Rate = 100'000;
        for(const auto& [SizeWidth, SizeHeight] : Sizes)
            for(const bool Gpu : { true, false })
            {
                const std::string Prefix = "scaling_" + std::string(Gpu ? "gpu_" : "memory_") + std::to_string(SizeWidth) + "x" + std::to_string(SizeHeight);
                double FloorCpu = 0;
                double Floor = 0;
                {
                    Device Graphics;
                    if(Gpu)
                        Graphics = Device::Create();
                    FloorRenderer Renderer(Gpu ? Graphics.D3dDevice.get() : nullptr, SizeWidth, SizeHeight, Rate, 1);
                    // The source's GPU path here has no Flush1: its floor is the flush-only one.
                    Renderer.SetWaitForGpu(false);
                    Floor = FloorRate(Renderer, Frames, &FloorCpu);
                }
                Session Client(Gpu);
                Client.Start(Rate, 1, SizeWidth, SizeHeight);
                // As the floor, a few frames first: a new device's first drawings are slow.
                if(FAILED(Client.Run(10, 4, [](const Delivered&, IMFSample*) {})))
                    throw std::runtime_error("scaling warm-up failed");
                const CatchUp Result = RunCatchUp(Client, Frames, 4, 10'000'000 / Rate);
                Client.Shutdown();
                Figures.Add(Prefix + "_floor_ratio", Floor / Result.FramesPerSecond, "x", "time per frame over the floor's");
                Figures.Add(Prefix + "_cpu_ms_per_frame", Result.CpuMillisecondsPerFrame, "ms");
                Figures.Add(Prefix + "_floor_cpu_ms_per_frame", FloorCpu, "ms");
                Figures.Add(Prefix + "_frames_not_due", Result.NotDue, "frames", "must be 0 for an honest figure");
            }
    }

    // The floors' frame rates, which the catch-up figures are read against; 0 where not measured.
    struct Floors
    {
        double Gpu = 0;
        double GpuFlushOnly = 0;
        double Memory = 0;
    };

    // The same picture drawn here with the same calls and nothing else, on both paths.
    Floors FloorsSection(Report& Figures, uint32_t Frames)
    {
        Figures.Section("floors (the same picture drawn here, nothing else)");
        Floors Result;
        Device Graphics = Device::Create();
        FloorRenderer Gpu(Graphics.D3dDevice.get(), Width, Height, 25, 1);
        double Cpu = 0;
        GrowthTrace GpuGrowth;
        Result.Gpu = FloorRate(Gpu, Frames, &Cpu, &GpuGrowth);
        Figures.Add("floor_gpu_fps", Result.Gpu, "fps", "draw + CopySubresourceRegion + flush + GPU wait");
        Figures.Add("floor_gpu_ms_per_frame", 1000.0 / Result.Gpu, "ms");
        Figures.Add("floor_gpu_cpu_ms_per_frame", Cpu, "ms");
        AddGrowth(Figures, "floor_gpu", GpuGrowth, 100);
        // What the source's GPU path does where the context has no Flush1 (Wine's): the
        // frame is flushed and not waited for. Its catch-up is also read against this floor.
        Gpu.SetWaitForGpu(false);
        Result.GpuFlushOnly = FloorRate(Gpu, Frames, &Cpu);
        Gpu.SetWaitForGpu(true);
        Figures.Add("floor_gpu_flush_only_fps", Result.GpuFlushOnly, "fps", "draw + CopySubresourceRegion + flush, no GPU wait");
        Figures.Add("floor_gpu_flush_only_ms_per_frame", 1000.0 / Result.GpuFlushOnly, "ms");
        Figures.Add("bare_copy_gpu_ms", BareMilliseconds(Gpu, &FloorRenderer::BareCopy, 200), "ms", "CopySubresourceRegion + flush + GPU wait");
        FloorRenderer Memory(nullptr, Width, Height, 25, 1);
        GrowthTrace MemoryGrowth;
        Result.Memory = FloorRate(Memory, Frames, &Cpu, &MemoryGrowth);
        Figures.Add("floor_memory_fps", Result.Memory, "fps", "draw + CopyPixels per row, bottom-up");
        Figures.Add("floor_memory_ms_per_frame", 1000.0 / Result.Memory, "ms");
        Figures.Add("floor_memory_cpu_ms_per_frame", Cpu, "ms");
        AddGrowth(Figures, "floor_memory", MemoryGrowth, 100);
        Figures.Add("bare_copy_memory_ms", BareMilliseconds(Memory, &FloorRenderer::BareCopy, 200), "ms", "memcpy of 3,686,400 bytes");
        Figures.Add("bare_new_buffer_memory_ms", BareMilliseconds(Memory, &FloorRenderer::BareNewBuffer, 200), "ms",
                    "MFCreateMemoryBuffer + Lock + memcpy + release");
        return Result;
    }

    // The memory the platform keeps per call for the calls the frame path makes besides drawing.
    void PlatformSection(Report& Figures, uint32_t Calls)
    {
        Figures.Section("platform (commit charge kept per call, each call completed before the next)");
        for(const PlatformCalls::Figure& Figure : PlatformCalls::Measure(Calls))
            Figures.Add(Figure.Key, Figure.BytesPerCall, "bytes", Figure.What);
    }

    // Catch-up of the two sources made at the start of the run, whose backlog has fallen due
    // since, each read against its path's floor.
    void CatchUpSection(Report& Figures, Session& GpuClient, Session& MemoryClient, const Floors& Floor, uint32_t Frames)
    {
        Figures.Section("catch-up (every frame already due, 4 requests outstanding)");
        for(Session* Client : { &GpuClient, &MemoryClient })
        {
            const bool Gpu = Client == &GpuClient;
            const std::string Name = Gpu ? "gpu" : "memory";
            Client->Start();
            const double Backlog = static_cast<double>(MFGetSystemTime() - Client->CreatedAfter) / FrameDuration;
            const CatchUp Result = RunCatchUp(*Client, Frames, 4);
            const double PathFloor = Gpu ? Floor.Gpu : Floor.Memory;
            char Note[96];
            snprintf(Note, sizeof(Note), "backlog at start %.0f frames", Backlog);
            Figures.Add("catchup_" + Name + "_fps", Result.FramesPerSecond, "fps", Note);
            Figures.Add("catchup_" + Name + "_ms_per_frame", 1000.0 / Result.FramesPerSecond, "ms");
            if(PathFloor > 0)
                Figures.Add("catchup_" + Name + "_floor_ratio", PathFloor / Result.FramesPerSecond, "x", "time per frame over the floor's");
            if(Gpu && Floor.GpuFlushOnly > 0 && !HasFlush1(Client->Graphics.D3dDevice.get()))
                Figures.Add("catchup_gpu_flush_only_floor_ratio", Floor.GpuFlushOnly / Result.FramesPerSecond, "x",
                            "over the flush-only floor: the source's path without Flush1");
            Figures.Add("catchup_" + Name + "_cpu_ms_per_frame", Result.CpuMillisecondsPerFrame, "ms");
            Figures.Add("catchup_" + Name + "_frames_not_due", Result.NotDue, "frames", "must be 0 for an honest figure");
            Client->Shutdown();
        }
    }

    void FormatsSection(Report& Figures, const Options& Settings)
    {
        Figures.Section("formats (ARGB32 and NV12 at two sizes, rate raised so every frame is due, 4 requests outstanding)");
        MeasureFormats(Figures, Settings);
        MeasureConversion(Figures);
    }
}

int wmain(int Count, wchar_t** Arguments)
{
    try
    {
        const Options Settings = ParseOptions(Count, Arguments);
        if(FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL)))
            throw std::runtime_error("platform start-up failed");
        Report Figures;
        printf("Velmora frame path, %ux%u ARGB32, 25 fps\n", Width, Height);

        if(Settings.Has(L"startup"))
            StartUpSection(Figures);
        // The catch-up sources are made now: their frames fall due while the rest is measured.
        Session GpuCatchUp(true);
        Session MemoryCatchUp(false);
        if(Settings.Has(L"pacing"))
            PacingSection(Figures, Settings.PacingSeconds * 25);
        Floors Floor;
        if(Settings.Has(L"floors"))
            Floor = FloorsSection(Figures, Settings.FloorFrames);
        if(Settings.Has(L"platform"))
            PlatformSection(Figures, Settings.PlatformCallCount);
        if(Settings.Has(L"catchup"))
            CatchUpSection(Figures, GpuCatchUp, MemoryCatchUp, Floor, Settings.CatchUpFrames);
        if(Settings.Has(L"cost"))
            CostSection(Figures, Settings);
        if(Settings.Has(L"scaling"))
            ScalingSection(Figures, Settings.CatchUpFrames);
        if(Settings.Has(L"formats"))
            FormatsSection(Figures, Settings);

        Figures.Finish(Settings.JsonPath);
        MFShutdown();
        CoUninitialize();
        return 0;
    }
    catch(const std::exception& Failure)
    {
        fprintf(stderr, "error: %s\n", Failure.what());
        return 1;
    }
}
