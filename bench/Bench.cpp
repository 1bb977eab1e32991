// The frame path's figures, measured in one run on the registered media source, each beside a
// floor measured here: catch-up throughput of both paths beside the same picture drawn here, the
// bare copy, pacing at 25 fps beside a bare timer loop under the same drawing load, and both again
// with other threads kept busy (by default half the processors), CPU per frame,
// memory and handles at two checkpoints with the source's own pool bytes, start-up beside the same
// objects made here, catch-up at each frame size the source offers, the cost of a request with
// few and many outstanding, and the frame feed: a producer's frames to the samples showing them
// on both paths, and the reader's copy beside a bare copy. Printed as a table and as JSON.
//
//   VelmoraBench.exe [-PacingSeconds:N] [-CatchUpFrames:N] [-FloorFrames:N] [-PlatformCalls:N] [-CostFrames:N]
//                    [-CostPath:Gpu|Memory] [-FormatFrames:N] [-LoadThreads:N] [-FeedFrames:N]
//                    [-Sections:startup,pacing,pacingload,requests,floors,platform,catchup,cost,scaling,formats,conversion,feed]
//                    [-Json:<file>]

#include "Common/CommandLine.h"
#include "BackgroundLoad.h"
#include "Measures.h"
#include "Report.h"
#include "Sections.h"
#include "SourceClient.h"

#include <mfapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace Bench;

namespace
{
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
            else if(Name == L"FeedFrames")
                Result.FeedFrames = std::max<uint32_t>(Number(), 100);
            else if(Name == L"LoadThreads")
                Result.LoadThreads = Number();
            else if(Name == L"CostPath")
                Result.CostOnGpu = _wcsicmp(Value.c_str(), L"Memory") != 0;
            else if(Name == L"Sections")
            {
                Result.Sections = Value;
                // Every name must be a section: a misspelt one would silently measure less.
                for(size_t From = 0; From <= Value.size();)
                {
                    const size_t Comma = std::min(Value.find(L',', From), Value.size());
                    const std::wstring_view Section = std::wstring_view(Value).substr(From, Comma - From);
                    if(!Section.empty() && !Options().Has(Section))
                        throw std::runtime_error("unknown section in -Sections");
                    From = Comma + 1;
                }
            }
            else if(Name == L"Json")
                Result.JsonPath = Value;
            else
                throw std::runtime_error("unknown option");
        }
        return Result;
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
        SourceClient::Session GpuCatchUp(true);
        SourceClient::Session MemoryCatchUp(false);
        if(Settings.Has(L"pacing"))
            PacingSection(Figures, Settings.PacingSeconds * 25);
        if(Settings.Has(L"pacingload"))
            LoadedPacingSection(Figures, Settings.PacingSeconds * 25, Settings.LoadThreads ? Settings.LoadThreads : BackgroundLoad::DefaultThreads());
        if(Settings.Has(L"requests"))
            RequestsSection(Figures);
        if(Settings.Has(L"floors"))
            FloorsSection(Figures, Settings.FloorFrames);
        if(Settings.Has(L"platform"))
            PlatformSection(Figures, Settings.PlatformCallCount);
        if(Settings.Has(L"catchup"))
            CatchUpSection(Figures, GpuCatchUp, MemoryCatchUp, Settings.CatchUpFrames);
        if(Settings.Has(L"cost"))
            CostSection(Figures, Settings);
        if(Settings.Has(L"scaling"))
            ScalingSection(Figures, Settings.CatchUpFrames);
        if(Settings.Has(L"formats"))
            FormatsSection(Figures, Settings);
        if(Settings.Has(L"conversion"))
            ConversionSection(Figures);
        if(Settings.Has(L"feed"))
            FeedSection(Figures, Settings.FeedFrames);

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
