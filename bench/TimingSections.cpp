// Timing: start-up and pacing, each beside the same work done here, and the cost of a request.

#include "Measures.h"
#include "Sections.h"
#include "PacingFloor.h"
#include "BackgroundLoad.h"

#include <algorithm>
#include <mfapi.h>
#include <mferror.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace SourceClient;

namespace Bench
{
    namespace
    {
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

        // The bare timer's lateness, its early ticks and the timers it armed per tick.
        void AddTimerFloor(Report& Figures, const std::string& Prefix, const PacingFloor::Result& Floor, uint32_t Frames)
        {
            AddLateness(Figures, Prefix, Floor.LatenessMilliseconds);
            Figures.Add(Prefix + "_early_ticks", Floor.Early, "ticks", "must be 0");
            Figures.Add(Prefix + "_timers_per_tick", static_cast<double>(Floor.Timers) / Frames, "timers");
        }

        // The bare timer loop while the picture is drawn on another thread at the same rate: armed a
        // millisecond early with the rest waited out (the floor the source is read against), and,
        // for scale, rounded up to whole milliseconds.
        void PacingFloorSection(Report& Figures, uint32_t Frames)
        {
            Figures.Section("pacing floor (bare MFScheduleWorkItem loop at 25 fps, the picture drawn beside it)");
            const PacingFloor::Result Floor = PacingFloor::Measure(Frames, FrameDuration, PacingFloor::Arming::EarlyThenWait, Width, Height);
            AddTimerFloor(Figures, "pacing_floor", Floor, Frames);
            // A median drawing longer than the period: no source drawing its frames in order can keep up.
            Figures.Add("pacing_floor_draw_median_ms", Percentile(Floor.DrawMilliseconds, 0.5), "ms", "over 40 ms, the drawing cannot keep up at 25 fps");
            Figures.Add("pacing_floor_draw_p99_ms", Percentile(Floor.DrawMilliseconds, 0.99), "ms",
                        "a drawing longer than a frame period (40 ms) makes the source's next frame late");
            Figures.Add("pacing_floor_draw_worst_ms", Floor.DrawMilliseconds.empty() ? 0 : *std::max_element(Floor.DrawMilliseconds.begin(), Floor.DrawMilliseconds.end()), "ms");
            const PacingFloor::Result Rounded = PacingFloor::Measure(Frames, FrameDuration, PacingFloor::Arming::RoundedUp, Width, Height);
            AddLateness(Figures, "pacing_floor_rounded_up", Rounded.LatenessMilliseconds);
        }

        // The source's pacing at 25 fps on the GPU path, 3 requests outstanding, all frames of the
        // run against their due times. Returns the steady frames' lateness p99.
        double SourcePacing(Report& Figures, const std::string& Prefix, uint32_t Frames)
        {
            Session Client(true);
            Client.Start();
            std::vector<double> Lateness;
            std::vector<double> Steady;
            uint32_t Early = 0;
            uint32_t StartUpFrames = 0;
            LONGLONG FirstArrival = 0;
            const ProcessFigures Before = ProcessFigures::Now();
            const HRESULT Status = Client.Run(Frames, 3, [&](const Delivered& Item, IMFSample*) {
                // Against the origin the source reports (CreatedBefore, the earliest possible one,
                // for a source that reports none: lateness is then never under-reported).
                const LONGLONG Due = Client.Origin + static_cast<LONGLONG>(Item.Token) * FrameDuration;
                Lateness.push_back(Milliseconds(Item.SampleTime - Due));
                if(Item.SampleTime < Due)
                    ++Early;
                // A frame due before the first sample arrived could not be on time: it fell due while
                // the stream was being made and started, and goes out as a catch-up frame.
                if(FirstArrival == 0)
                    FirstArrival = Item.ArrivalTime;
                if(Due <= FirstArrival)
                    ++StartUpFrames;
                else
                    Steady.push_back(Lateness.back());
            });
            const ProcessFigures After = ProcessFigures::Now();
            if(FAILED(Status))
                throw std::runtime_error("pacing run failed");
            Client.Shutdown();
            Figures.Add(Prefix + "_frames", Frames, "frames");
            Figures.Add(Prefix + "_origin_bracket_ms", Milliseconds(Client.CreatedAfter - Client.CreatedBefore), "ms",
                        "CoCreateInstance duration; origin taken as its start");
            Figures.Add(Prefix + "_origin_reported", Client.Origin != Client.CreatedBefore ? 1 : 0, "", "1: lateness against the origin the source reports");
            AddLateness(Figures, Prefix, Lateness);
            Figures.Add(Prefix + "_startup_frames", StartUpFrames, "frames", "due before the first sample arrived");
            AddLateness(Figures, Prefix + "_steady", Steady);
            // Where the worst frame fell: the first frames draw on a fresh device, which is slow.
            if(!Lateness.empty())
                Figures.Add(Prefix + "_worst_frame", static_cast<double>(std::max_element(Lateness.begin(), Lateness.end()) - Lateness.begin()), "frame",
                            "its place in the run, from 0");
            Figures.Add(Prefix + "_early_samples", Early, "samples", "must be 0");
            Figures.Add(Prefix + "_cpu_ms_per_frame", (After.CpuSeconds - Before.CpuSeconds) * 1000.0 / Frames, "ms");
            return Percentile(Steady, 0.99);
        }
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

    // The source's pacing at 25 fps, then the bare timer's under the same drawing load.
    void PacingSection(Report& Figures, uint32_t Frames)
    {
        Figures.Section("pacing (GPU path, 3 requests outstanding)");
        SourcePacing(Figures, "pacing", Frames);
        PacingFloorSection(Figures, Frames);
    }

    // The same two, source then floor, while Threads other threads are kept busy.
    void LoadedPacingSection(Report& Figures, uint32_t Frames, uint32_t Threads)
    {
        char Title[160];
        snprintf(Title, sizeof(Title), "pacing under load (the source and the bare timer at once, %u threads converting pictures beside them)", Threads);
        Figures.Section(Title);
        const BackgroundLoad Load(Threads);
        const LONGLONG Begin = MFGetSystemTime();
        // The bare timer runs during the source's run, not after it: on a machine shared with
        // other work the load changes from one half minute to the next, and only at once do both
        // see the same. The source's own drawing is the drawing load beside the timer.
        PacingFloor::Result Floor;
        std::exception_ptr FloorFailure;
        double Source = 0;
        {
            const std::jthread Timer([&] {
                try
                {
                    Floor = PacingFloor::Measure(Frames, FrameDuration, PacingFloor::Arming::EarlyThenWait, Width, Height, 0);
                }
                catch(...)
                {
                    FloorFailure = std::current_exception();
                }
            });
            Source = SourcePacing(Figures, "pacing_load", Frames);
        }
        if(FloorFailure)
            std::rethrow_exception(FloorFailure);
        const double Seconds = static_cast<double>(MFGetSystemTime() - Begin) / 1e7;
        AddTimerFloor(Figures, "pacing_load_floor", Floor, Frames);
        Figures.Add("pacing_load_threads", Threads, "threads", "busy through the run");
        Figures.Add("pacing_load_pictures_per_second", static_cast<double>(Load.Pictures()) / Seconds, "pictures",
                    "320x240 BGRA to NV12, all threads: the load was real work");
        Figures.Add("pacing_load_steady_p99_over_floor_ms", Source - Percentile(Floor.LatenessMilliseconds, 0.99), "ms",
                    "steady lateness p99 less the floor's under the same load");
    }

    // The cost of one RequestSample with 1 and with 1,000 requests outstanding, one of each in
    // every round. The stream is held by its own state (paused), so that nothing is drawn or
    // delivered and the count is exact; a stop of that state ends the round's requests.
    void RequestsSection(Report& Figures)
    {
        constexpr uint32_t Rounds = 200, Many = 1000, Bound = 1024;
        Figures.Section("requests (one RequestSample with 1 and with 1,000 outstanding, the stream paused by its own state; medians of 200 rounds)");
        Session Client(false);
        Client.Start();
        const auto Stream = Client.Stream.as<IMFMediaStream2>();
        LARGE_INTEGER Frequency {};
        QueryPerformanceFrequency(&Frequency);
        const auto Request = [&](IUnknown* Token) {
            LARGE_INTEGER Begin {}, End {};
            QueryPerformanceCounter(&Begin);
            const HRESULT Result = Client.Stream->RequestSample(Token);
            QueryPerformanceCounter(&End);
            Check(Result, "RequestSample");
            return static_cast<double>(End.QuadPart - Begin.QuadPart) * 1e6 / static_cast<double>(Frequency.QuadPart);
        };
        std::vector<double> One, Thousand;
        HRESULT BeyondBound = S_OK;
        std::vector<ComPtr<IUnknown>> Tokens(Bound + 1);
        for(uint32_t Round = 0; Round < Rounds; ++Round)
        {
            for(ComPtr<IUnknown>& Token : Tokens)
                Token = MakeToken(Client.NextToken++);
            Check(Stream->SetStreamState(MF_STREAM_STATE_PAUSED), "SetStreamState (paused)");
            Request(Tokens[0].get());
            One.push_back(Request(Tokens[1].get()));
            for(uint32_t Index = 2; Index < Many; ++Index)
                Request(Tokens[Index].get());
            Thousand.push_back(Request(Tokens[Many].get()));
            if(Round + 1 == Rounds)
            {
                // The bound: the request past it is refused and nothing is queued.
                for(uint32_t Index = Many + 1; Index < Bound; ++Index)
                    Request(Tokens[Index].get());
                BeyondBound = Client.Stream->RequestSample(Tokens[Bound].get());
            }
            Check(Stream->SetStreamState(MF_STREAM_STATE_STOPPED), "SetStreamState (stopped)");
        }
        Client.Shutdown();
        const double Median = Percentile(One, 0.5);
        const double ManyMedian = Percentile(Thousand, 0.5);
        Figures.Add("requests_1_outstanding_us", Median, "us", "the call made while 1 other is outstanding");
        Figures.Add("requests_1_outstanding_p99_us", Percentile(One, 0.99), "us");
        Figures.Add("requests_1000_outstanding_us", ManyMedian, "us", "the call made while 1,000 others are outstanding");
        Figures.Add("requests_1000_outstanding_p99_us", Percentile(Thousand, 0.99), "us");
        Figures.Add("requests_1000_over_1_ratio", Median > 0 ? ManyMedian / Median : 0, "x", "about 1: a request costs the same whatever is outstanding");
        Figures.Add("requests_beyond_bound_refused", BeyondBound == MF_E_SAMPLEALLOCATOR_EMPTY ? 1 : 0, "", "must be 1: the 1,025th answers MF_E_SAMPLEALLOCATOR_EMPTY");
    }
}
