#pragma once

// What the benchmark's sections share: the frame size and period, the statistics, the floor's
// frame rate, the commit charge traced over a run and the catch-up run.

#include "Floor.h"
#include "Report.h"
#include "SourceClient.h"

#include <d3d11.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Bench
{
    constexpr UINT32 Width = 1280;
    constexpr UINT32 Height = 720;
    constexpr LONGLONG FrameDuration = 400'000;  // 25 fps, 100-ns units

    inline double Milliseconds(LONGLONG Ticks) { return static_cast<double>(Ticks) / 10'000.0; }

    double Percentile(std::vector<double> Values, double Fraction);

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
                m_Points.push_back({ Done, static_cast<double>(SourceClient::ProcessFigures::PrivateBytesNow()) });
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
    double FloorRate(FloorRenderer& Floor, uint32_t Frames, double* CpuMillisecondsPerFrame, GrowthTrace* Growth = nullptr);

    void AddGrowth(Report& Figures, const std::string& Prefix, const GrowthTrace& Growth, uint32_t From);

    double BareMilliseconds(FloorRenderer& Floor, void (FloorRenderer::*Move)(), uint32_t Count);

    void AddLateness(Report& Figures, const std::string& Prefix, const std::vector<double>& Lateness);

    struct CatchUp
    {
        double FramesPerSecond = 0;
        double CpuMillisecondsPerFrame = 0;
        uint32_t NotDue = 0;  // frames that were not yet due when requested
    };

    // Requests Frames samples of a started source whose backlog lies in the past: each frame
    // counts as due only when its latest possible due time had passed before it was requested.
    CatchUp RunCatchUp(SourceClient::Session& Client, uint32_t Frames, uint32_t Window, LONGLONG Period = FrameDuration);

    struct CatchUpBesideFloor
    {
        CatchUp Source;
        double FloorFramesPerSecond = 0;
        double FloorCpuMillisecondsPerFrame = 0;
        double Ratio() const { return Source.FramesPerSecond > 0 ? FloorFramesPerSecond / Source.FramesPerSecond : 0; }
    };

    // The catch-up of a started source and its floor drawn here, taken in turns of Turn frames
    // (Frames of each in all, each after 30 frames of warm-up; which goes first alternates), so
    // that both see the same machine: a ratio of two figures taken minutes apart on a shared
    // machine reads the load that changed between them. Every ratio of a source's catch-up to its
    // floor is taken this way.
    CatchUpBesideFloor RunCatchUpBesideFloor(SourceClient::Session& Client, FloorRenderer& Floor, uint32_t Frames, uint32_t Window,
                                             LONGLONG Period = FrameDuration, uint32_t Turn = 25);

    // Whether the device's immediate context offers Flush1, with which the source waits for its copies.
    bool HasFlush1(ID3D11Device* Device);
}
