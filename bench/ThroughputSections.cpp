// Throughput: the floors, and the source's catch-up read against them on both paths, at each
// frame size and in each format.

#include "Measures.h"
#include "Sections.h"
#include "VideoMediaSource/ColorConversion.h"

#include <mfapi.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace SourceClient;

namespace Bench
{
    namespace
    {
        // The CPU conversion alone: a drawn-like BGRA picture into NV12 and YUY2 on one thread, in
        // every variant this machine runs, beside a bare copy of the picture's bytes. The jobs are
        // timed in turns, one call each per round, so that all see the same machine; each figure is
        // the median of its rounds, so a moment taken by other work on the machine does not count.
        void MeasureConversion(Report& Figures)
        {
            using ColorConversion::Variant;
            struct Size
            {
                UINT32 Width, Height;
                const char* Name;
            };
            struct Job
            {
                std::string Key;
                std::function<void()> Run;
                std::vector<double> Milliseconds;
            };
            // The variant in a key: its name in lower case.
            const auto KeyName = [](Variant Which) {
                std::string Name = ColorConversion::NameOf(Which);
                for(char& Character : Name)
                    Character = static_cast<char>(tolower(static_cast<unsigned char>(Character)));
                return Name;
            };
            const Variant Chosen = ColorConversion::Chosen();
            Figures.Add("convert_variant", static_cast<double>(Chosen), "", std::string("the one the source uses here: ") + ColorConversion::NameOf(Chosen));
            for(const Size& Item : { Size { 1280, 720, "720p" }, Size { 1920, 1080, "1080p" } })
            {
                const size_t PictureBytes = static_cast<size_t>(Item.Width) * Item.Height * 4;
                std::vector<uint8_t> Picture(PictureBytes);
                for(size_t Index = 0; Index < Picture.size(); ++Index)
                    Picture[Index] = static_cast<uint8_t>(Index * 7 + Index / 4096);
                std::vector<uint8_t> Target(PictureBytes);
                const ColorConversion::BgraPicture Source { Picture.data(), static_cast<ptrdiff_t>(Item.Width) * 4, Item.Width, Item.Height };
                uint8_t* const Luma = Target.data();
                uint8_t* const Chroma = Target.data() + static_cast<size_t>(Item.Width) * Item.Height;
                const std::string SizeName = Item.Name;
                std::vector<Job> Jobs;
                Jobs.push_back({ "convert_bare_copy_" + SizeName, [&] { std::memcpy(Target.data(), Picture.data(), PictureBytes); }, {} });
                for(const Variant Which : ColorConversion::Variants)
                {
                    if(!ColorConversion::IsSupported(Which))
                        continue;
                    const std::string Name = KeyName(Which);
                    Jobs.push_back({ "convert_nv12_" + SizeName + "_" + Name,
                                     [&, Which] { ColorConversion::BgraToNv12(Which, Source, ColorConversion::Matrix::Bt709, Luma, Item.Width, Chroma, Item.Width); }, {} });
                    Jobs.push_back({ "convert_yuy2_" + SizeName + "_" + Name,
                                     [&, Which] { ColorConversion::BgraToYuy2(Which, Source, ColorConversion::Matrix::Bt709, Target.data(), Item.Width * 2); }, {} });
                }
                constexpr int WarmUp = 5, Rounds = 100;
                for(int Round = 0; Round < WarmUp + Rounds; ++Round)
                    for(Job& Each : Jobs)
                    {
                        const auto Begin = std::chrono::steady_clock::now();
                        Each.Run();
                        const double Elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count();
                        if(Round >= WarmUp)
                            Each.Milliseconds.push_back(Elapsed);
                    }
                const auto Median = [&](const std::string& Key) {
                    for(const Job& Each : Jobs)
                        if(Each.Key == Key)
                            return Percentile(Each.Milliseconds, 0.5);
                    throw std::logic_error("no such conversion job");
                };
                const double Copy = Median("convert_bare_copy_" + SizeName);
                Figures.Add("convert_bare_copy_" + SizeName + "_ms", Copy, "ms", "memcpy of the picture's " + std::to_string(PictureBytes) + " BGRA bytes");
                const std::string ChosenName = KeyName(Chosen);
                for(const char* Layout : { "nv12", "yuy2" })
                {
                    const std::string Key = std::string("convert_") + Layout + "_" + SizeName;
                    const double Milliseconds = Median(Key + "_" + ChosenName);
                    Figures.Add(Key + "_ms", Milliseconds, "ms", std::string("BT.709, one frame on one thread, ") + ColorConversion::NameOf(Chosen));
                    Figures.Add(Key + "_copy_ratio", Copy > 0 ? Milliseconds / Copy : 0, "x", "over the bare copy");
                }
                for(const Job& Each : Jobs)
                    if(Each.Key.rfind("convert_bare_copy_", 0) != 0)
                        Figures.Add(Each.Key + "_ms", Percentile(Each.Milliseconds, 0.5), "ms", "this variant");
            }
        }

        // Catch-up of ARGB32 and NV12 at 1280x720 and 1920x1080 on both paths: the listed type with
        // its rate raised so every frame is due, beside the floor (the ARGB32 picture drawn and moved
        // here at that size, flushed only on the GPU path as the source's frames where the context has
        // no Flush1) taken in turns with it; for NV12 the difference includes the read-back and the
        // conversion.
        void MeasureFormats(Report& Figures, const Options& Settings)
        {
            struct Format
            {
                const GUID& Subtype;
                const char* Name;
            };
            constexpr UINT32 Rate = 100'000;
            // The floor draws on a device of its own, as the source's client hands the source its own.
            const Device FloorDevice = Device::Create();
            for(const auto& [Width, Height, SizeName] : { std::tuple { 1280u, 720u, "720p" }, std::tuple { 1920u, 1080u, "1080p" } })
                for(const bool Gpu : { true, false })
                {
                    const std::string Path = Gpu ? "gpu" : "memory";
                    for(const Format& Item : { Format { MFVideoFormat_ARGB32, "argb32" }, Format { MFVideoFormat_NV12, "nv12" } })
                    {
                        Session Client(Gpu);
                        Client.Start(Rate, 1, Width, Height, true, &Item.Subtype);
                        FloorRenderer Floor(Gpu ? FloorDevice.D3dDevice.get() : nullptr, Width, Height, Rate, 1);
                        Floor.SetWaitForGpu(false);
                        const CatchUpBesideFloor Result = RunCatchUpBesideFloor(Client, Floor, Settings.FormatFrames, 4, 10'000'000 / Rate);
                        Client.Shutdown();
                        const std::string Key = std::string("format_") + Item.Name + "_" + SizeName + "_" + Path;
                        Figures.Add(Key + "_fps", Result.Source.FramesPerSecond, "fps");
                        Figures.Add(Key + "_floor_ratio", Result.Ratio(), "x",
                                    Gpu ? "time per frame over the ARGB32 floor's (flush only), in turns" : "time per frame over the ARGB32 floor's, in turns");
                        Figures.Add(Key + "_cpu_ms_per_frame", Result.Source.CpuMillisecondsPerFrame, "ms",
                                    "floor " + std::to_string(Result.FloorCpuMillisecondsPerFrame).substr(0, 5) + " ms");
                        Figures.Add(Key + "_frames_not_due", Result.Source.NotDue, "frames", "must be 0 for an honest figure");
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
    void FloorsSection(Report& Figures, uint32_t Frames)
    {
        Figures.Section("floors (the same picture drawn here, nothing else)");
        Device Graphics = Device::Create();
        FloorRenderer Gpu(Graphics.D3dDevice.get(), Width, Height, 25, 1);
        double Cpu = 0;
        GrowthTrace GpuGrowth;
        AddFloorRate(Figures, "floor_gpu", FloorRate(Gpu, Frames, &Cpu, &GpuGrowth), "draw + CopySubresourceRegion + flush + GPU wait", &Cpu);
        AddGrowth(Figures, "floor_gpu", GpuGrowth, 100);
        // What the source's GPU path does where the context has no Flush1 (Wine's): the
        // frame is flushed and not waited for.
        Gpu.SetWaitForGpu(false);
        const double FlushOnly = FloorRate(Gpu, Frames, &Cpu);
        Gpu.SetWaitForGpu(true);
        AddFloorRate(Figures, "floor_gpu_flush_only", FlushOnly, "draw + CopySubresourceRegion + flush, no GPU wait", nullptr);
        Figures.Add("bare_copy_gpu_ms", BareMilliseconds(Gpu, &FloorRenderer::BareCopy, 200), "ms", "CopySubresourceRegion + flush + GPU wait");
        FloorRenderer Memory(nullptr, Width, Height, 25, 1);
        GrowthTrace MemoryGrowth;
        AddFloorRate(Figures, "floor_memory", FloorRate(Memory, Frames, &Cpu, &MemoryGrowth), "draw + CopyPixels per row, bottom-up", &Cpu);
        AddGrowth(Figures, "floor_memory", MemoryGrowth, 100);
        Figures.Add("bare_copy_memory_ms", BareMilliseconds(Memory, &FloorRenderer::BareCopy, 200), "ms", "memcpy of 3,686,400 bytes");
        Figures.Add("bare_new_buffer_memory_ms", BareMilliseconds(Memory, &FloorRenderer::BareNewBuffer, 200), "ms",
                    "MFCreateMemoryBuffer + Lock + memcpy + release");
    }

    // Catch-up of the two sources made at the start of the run, whose backlog has fallen due
    // since, each beside its path's floor taken in turns with it.
    void CatchUpSection(Report& Figures, Session& GpuClient, Session& MemoryClient, uint32_t Frames)
    {
        Figures.Section("catch-up (every frame already due, 4 requests outstanding, each beside its floor in turns)");
        for(Session* Client : { &GpuClient, &MemoryClient })
        {
            const bool Gpu = Client == &GpuClient;
            const std::string Name = Gpu ? "gpu" : "memory";
            Client->Start();
            const double Backlog = static_cast<double>(MFGetSystemTime() - Client->CreatedAfter) / FrameDuration;
            // The floor of the path the source takes: on the GPU path waiting for the GPU where the
            // context has Flush1 (the source then waits for its copies), flushed only elsewhere.
            Device FloorDevice;
            if(Gpu)
                FloorDevice = Device::Create();
            FloorRenderer Floor(Gpu ? FloorDevice.D3dDevice.get() : nullptr, Width, Height, 25, 1);
            const bool Waits = Gpu && HasFlush1(Client->Graphics.D3dDevice.get());
            Floor.SetWaitForGpu(Waits);
            const CatchUpBesideFloor Result = RunCatchUpBesideFloor(*Client, Floor, Frames, 4);
            char Note[96];
            snprintf(Note, sizeof(Note), "backlog at start %.0f frames", Backlog);
            Figures.Add("catchup_" + Name + "_fps", Result.Source.FramesPerSecond, "fps", Note);
            Figures.Add("catchup_" + Name + "_ms_per_frame", 1000.0 / Result.Source.FramesPerSecond, "ms");
            Figures.Add("catchup_" + Name + "_floor_ratio", Result.Ratio(), "x",
                        !Gpu ? "time per frame over the floor's, in turns" : Waits ? "over the GPU floor (waited for), in turns" : "over the flush-only GPU floor (no Flush1), in turns");
            Figures.Add("catchup_" + Name + "_cpu_ms_per_frame", Result.Source.CpuMillisecondsPerFrame, "ms");
            Figures.Add("catchup_" + Name + "_floor_cpu_ms_per_frame", Result.FloorCpuMillisecondsPerFrame, "ms");
            Figures.Add("catchup_" + Name + "_frames_not_due", Result.Source.NotDue, "frames", "must be 0 for an honest figure");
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
                Session Client(Gpu);
                Client.Start(Rate, 1, SizeWidth, SizeHeight);
                Device FloorDevice;
                if(Gpu)
                    FloorDevice = Device::Create();
                // The source's GPU path here has no Flush1: its floor is the flush-only one.
                FloorRenderer Renderer(Gpu ? FloorDevice.D3dDevice.get() : nullptr, SizeWidth, SizeHeight, Rate, 1);
                Renderer.SetWaitForGpu(false);
                const CatchUpBesideFloor Result = RunCatchUpBesideFloor(Client, Renderer, Frames, 4, 10'000'000 / Rate);
                Client.Shutdown();
                Figures.Add(Prefix + "_floor_ratio", Result.Ratio(), "x", "time per frame over the floor's, in turns");
                Figures.Add(Prefix + "_cpu_ms_per_frame", Result.Source.CpuMillisecondsPerFrame, "ms");
                Figures.Add(Prefix + "_floor_cpu_ms_per_frame", Result.FloorCpuMillisecondsPerFrame, "ms");
                Figures.Add(Prefix + "_frames_not_due", Result.Source.NotDue, "frames", "must be 0 for an honest figure");
            }
    }

    void FormatsSection(Report& Figures, const Options& Settings)
    {
        Figures.Section("formats (ARGB32 and NV12 at two sizes, rate raised so every frame is due, 4 requests outstanding)");
        MeasureFormats(Figures, Settings);
    }

    void ConversionSection(Report& Figures)
    {
        Figures.Section("conversion (the CPU conversion alone, each variant, beside a bare copy; medians of 100 rounds)");
        MeasureConversion(Figures);
    }
}
