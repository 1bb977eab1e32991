#pragma once

// The benchmark's sections, run by wmain in this order, each adding its figures to the report.

#include "Report.h"
#include "SourceClient.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace Bench
{
    // The command line's settings; the defaults are the full run's.
    struct Options
    {
        uint32_t PacingSeconds = 30;
        uint32_t CatchUpFrames = 600;
        uint32_t FloorFrames = 2000;
        uint32_t PlatformCallCount = 20'000;
        uint32_t CostFrames = 10'000;
        uint32_t FormatFrames = 200;
        uint32_t FeedFrames = 500;  // the feed's samples at the camera's rate, on each path
        uint32_t LoadThreads = 0;  // the pacing under load's busy threads; 0: half the processors
        bool CostOnGpu = true;
        std::wstring JsonPath;
        // The comma-separated section names to run (ParseOptions refuses any other name).
        std::wstring Sections = L"startup,pacing,pacingload,requests,floors,platform,catchup,cost,scaling,formats,conversion,feed";
        bool Has(std::wstring_view Section) const
        {
            for(size_t From = 0; From <= Sections.size();)
            {
                const size_t Comma = std::min(Sections.find(L',', From), Sections.size());
                if(std::wstring_view(Sections).substr(From, Comma - From) == Section)
                    return true;
                From = Comma + 1;
            }
            return false;
        }
    };

    // Timing: start-up and pacing, each beside its floor.

    // Time from CoCreateInstance to the first sample, beside the floor of the same objects made
    // and the first picture drawn by the benchmark itself.
    void StartUpSection(Report& Figures);
    // The source's pacing at 25 fps, then the bare timer's under the same drawing load.
    void PacingSection(Report& Figures, uint32_t Frames);
    // The same, source and bare timer, while Threads other threads do real work beside them.
    void LoadedPacingSection(Report& Figures, uint32_t Frames, uint32_t Threads);
    // The cost of one RequestSample with 1 and with 1,000 requests outstanding, in turns.
    void RequestsSection(Report& Figures);

    // Throughput: the floors, catch-up against them, at each frame size and in each format.

    // The same picture drawn here with the same calls and nothing else, on both paths.
    void FloorsSection(Report& Figures, uint32_t Frames);
    // Catch-up of the two sources made at the start of the run, whose backlog has fallen due
    // since, each beside its path's floor taken in turns with it.
    void CatchUpSection(Report& Figures, SourceClient::Session& GpuClient, SourceClient::Session& MemoryClient, uint32_t Frames);
    // Catch-up at 1280x720 and at the largest size the source offers, both paths, each read
    // against the floor of the same size measured just before it: how the cost grows with the
    // work. The frame rate is raised so that every frame is due at once.
    void ScalingSection(Report& Figures, uint32_t Frames);
    // ARGB32 and NV12 at two sizes on both paths against the ARGB32 floor.
    void FormatsSection(Report& Figures, const Options& Settings);
    // The CPU conversion alone at two sizes, in each variant the machine runs, beside a bare copy
    // of the picture's bytes.
    void ConversionSection(Report& Figures);

    // The frame feed: producer-to-sample latency on both paths at the camera's rate (Frames
    // samples each), with producers twice and half as fast, CPU per frame, torn frames counted
    // by the reader and in the pictures, and the reader's copy beside a bare copy.
    void FeedSection(Report& Figures, uint32_t Frames);

    // Memory: what the platform keeps per call, and the long run's cost.

    // The memory the platform keeps per call for the calls the frame path makes besides drawing.
    void PlatformSection(Report& Figures, uint32_t Calls);
    // A long run at a raised frame rate: CPU, memory and handles at two checkpoints, the growth
    // per frame, and the share of the process's memory the source's pools hold.
    void CostSection(Report& Figures, const Options& Settings);
}
