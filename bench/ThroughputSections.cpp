// Throughput: the floors, and the source's catch-up read against them on both paths, at each
// frame size and in each format.

#include "Measures.h"
#include "Sections.h"
#include "VideoMediaSource/ColorConversion.h"

#include <mfapi.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace SourceClient;

namespace Bench
{
    namespace
    {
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

        // A floor's rate rows: frames per second, milliseconds per frame and, where given, the
        // process's CPU milliseconds per frame.
        void AddFloorRate(Report& Figures, const std::string& Prefix, double Rate, const char* Note, const double* CpuMilliseconds)
        {
            Figures.Add(Prefix + "_fps", Rate, "fps", Note);
            Figures.Add(Prefix + "_ms_per_frame", 1000.0 / Rate, "ms");
            if(CpuMilliseconds)
                Figures.Add(Prefix + "_cpu_ms_per_frame", *CpuMilliseconds, "ms");
        }
    }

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
        AddFloorRate(Figures, "floor_gpu", Result.Gpu, "draw + CopySubresourceRegion + flush + GPU wait", &Cpu);
        AddGrowth(Figures, "floor_gpu", GpuGrowth, 100);
        // What the source's GPU path does where the context has no Flush1 (Wine's): the
        // frame is flushed and not waited for. Its catch-up is also read against this floor.
        Gpu.SetWaitForGpu(false);
        Result.GpuFlushOnly = FloorRate(Gpu, Frames, &Cpu);
        Gpu.SetWaitForGpu(true);
        AddFloorRate(Figures, "floor_gpu_flush_only", Result.GpuFlushOnly, "draw + CopySubresourceRegion + flush, no GPU wait", nullptr);
        Figures.Add("bare_copy_gpu_ms", BareMilliseconds(Gpu, &FloorRenderer::BareCopy, 200), "ms", "CopySubresourceRegion + flush + GPU wait");
        FloorRenderer Memory(nullptr, Width, Height, 25, 1);
        GrowthTrace MemoryGrowth;
        Result.Memory = FloorRate(Memory, Frames, &Cpu, &MemoryGrowth);
        AddFloorRate(Figures, "floor_memory", Result.Memory, "draw + CopyPixels per row, bottom-up", &Cpu);
        AddGrowth(Figures, "floor_memory", MemoryGrowth, 100);
        Figures.Add("bare_copy_memory_ms", BareMilliseconds(Memory, &FloorRenderer::BareCopy, 200), "ms", "memcpy of 3,686,400 bytes");
        Figures.Add("bare_new_buffer_memory_ms", BareMilliseconds(Memory, &FloorRenderer::BareNewBuffer, 200), "ms",
                    "MFCreateMemoryBuffer + Lock + memcpy + release");
        return Result;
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

    void FormatsSection(Report& Figures, const Options& Settings)
    {
        Figures.Section("formats (ARGB32 and NV12 at two sizes, rate raised so every frame is due, 4 requests outstanding)");
        MeasureFormats(Figures, Settings);
        MeasureConversion(Figures);
    }
}
