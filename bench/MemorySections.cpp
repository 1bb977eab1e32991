// Memory: what the platform keeps per call, and the cost of a long run with the source's pools.

#include "Measures.h"
#include "Sections.h"
#include "PlatformCalls.h"
#include "VideoMediaSource/MediaSourceAttributes.h"

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

using namespace SourceClient;

namespace Bench
{
    namespace
    {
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
    }

    // The memory the platform keeps per call for the calls the frame path makes besides drawing.
    void PlatformSection(Report& Figures, uint32_t Calls)
    {
        Figures.Section("platform (commit charge kept per call, each call completed before the next)");
        for(const PlatformCalls::Figure& Figure : PlatformCalls::Measure(Calls))
            Figures.Add(Figure.Key, Figure.BytesPerCall, "bytes", Figure.What);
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
}
