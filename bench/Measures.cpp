#include "Measures.h"

#include <d3d11_3.h>
#include <mfapi.h>

#include <chrono>
#include <stdexcept>

using namespace SourceClient;

namespace Bench
{
    double Percentile(std::vector<double> Values, double Fraction)
    {
        if(Values.empty())
            return 0;
        std::sort(Values.begin(), Values.end());
        const size_t Index = std::min(Values.size() - 1, static_cast<size_t>(Fraction * static_cast<double>(Values.size() - 1) + 0.5));
        return Values[Index];
    }

    // Frames per second of the floor over Frames frames, after a few frames of warm-up, with its
    // CPU time and, when Growth is given, the trace of the commit charge: what the platform itself
    // keeps for these calls, beside which the cost run's growth is read.
    double FloorRate(FloorRenderer& Floor, uint32_t Frames, double* CpuMillisecondsPerFrame, GrowthTrace* Growth)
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

    void AddLateness(Report& Figures, const std::string& Prefix, const std::vector<double>& Lateness)
    {
        Figures.Add(Prefix + "_lateness_median_ms", Percentile(Lateness, 0.5), "ms");
        Figures.Add(Prefix + "_lateness_p99_ms", Percentile(Lateness, 0.99), "ms");
        Figures.Add(Prefix + "_lateness_worst_ms", Lateness.empty() ? 0 : *std::max_element(Lateness.begin(), Lateness.end()), "ms");
    }

    // Requests Frames samples of a started source whose backlog lies in the past: each frame
    // counts as due only when its latest possible due time had passed before it was requested.
    CatchUp RunCatchUp(Session& Client, uint32_t Frames, uint32_t Window, LONGLONG Period)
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

    CatchUpBesideFloor RunCatchUpBesideFloor(Session& Client, FloorRenderer& Floor, uint32_t Frames, uint32_t Window, LONGLONG Period, uint32_t Turn)
    {
        CatchUpBesideFloor Result;
        // Both warm up alike: the first drawings on a fresh device or resource set are slow.
        constexpr uint32_t WarmUp = 30;
        if(FAILED(Client.Run(WarmUp, Window, [](const Delivered&, IMFSample*) {})))
            throw std::runtime_error("catch-up warm-up failed");
        const LONGLONG Origin = MFGetSystemTime();
        for(uint32_t Index = 0; Index < WarmUp; ++Index)
            Floor.Frame(Index, Origin, Index * FrameDuration);
        double SourceSeconds = 0, FloorSeconds = 0, SourceCpu = 0, FloorCpu = 0;
        uint32_t FloorIndex = WarmUp;
        const auto FloorTurn = [&](uint32_t Count) {
            const auto Begin = std::chrono::steady_clock::now();
            const ProcessFigures Before = ProcessFigures::Now();
            for(const uint32_t End = FloorIndex + Count; FloorIndex < End; ++FloorIndex)
                Floor.Frame(FloorIndex, Origin, FloorIndex * FrameDuration);
            FloorCpu += ProcessFigures::Now().CpuSeconds - Before.CpuSeconds;
            FloorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
        };
        const auto SourceTurn = [&](uint32_t Count) {
            const CatchUp Part = RunCatchUp(Client, Count, Window, Period);
            SourceSeconds += Count / Part.FramesPerSecond;
            SourceCpu += Part.CpuMillisecondsPerFrame * Count / 1000.0;
            Result.Source.NotDue += Part.NotDue;
        };
        // Floor, source, source, floor, ...: a load that grows or fades over the run weighs on
        // both alike.
        for(uint32_t Done = 0, Round = 0; Done < Frames; Done += Turn, ++Round)
        {
            const uint32_t Count = std::min(Turn, Frames - Done);
            if(Round % 2 == 0)
            {
                FloorTurn(Count);
                SourceTurn(Count);
            }
            else
            {
                SourceTurn(Count);
                FloorTurn(Count);
            }
        }
        Result.Source.FramesPerSecond = Frames / SourceSeconds;
        Result.Source.CpuMillisecondsPerFrame = SourceCpu * 1000.0 / Frames;
        Result.FloorFramesPerSecond = Frames / FloorSeconds;
        Result.FloorCpuMillisecondsPerFrame = FloorCpu * 1000.0 / Frames;
        return Result;
    }

    // Whether the device's immediate context offers Flush1, with which the source waits for its copies.
    bool HasFlush1(ID3D11Device* Device)
    {
        ComPtr<ID3D11DeviceContext> Context;
        Device->GetImmediateContext(Context.put());
        return static_cast<bool>(Context.try_as<ID3D11DeviceContext3>());
    }
}
