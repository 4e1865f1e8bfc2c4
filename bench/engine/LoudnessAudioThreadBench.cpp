// The audio thread beside the offline fast analysis: 64-sample host blocks
// handed to an engine at a device's pace (one every 1.33 ms), at real-time
// priority where the system grants it, in loops of one run so that they can
// be compared side by side:
//   - a fixed computation instead of the engine, nothing else running (the
//     machine's own hiccups: preemption by the hypervisor, interrupts);
//   - with nothing else running in the program;
//   - while the same engine is analysed (the audio-file loader's case);
//   - while another engine of the program is analysed (the cores, caches and
//     memory bus are shared, the engine is not);
//   - while another process analyses (not even the address space is shared).
// Besides each call's time the loops count what the thread did during the
// call: its page faults and context switches (getrusage of the thread), its
// allocations (the tests' counter), its waits for engine locks (the engine's
// own lock counters) and its CPU time, so that an outlier can be told apart
// as the program's own or the machine's. ORLEK_BENCH_AUDIO_CPU=<n> pins the
// audio thread to one core. A loop's outliers are printed with their start on
// the monotonic clock, to be found in a trace (perf record -k mono).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "AllocationCount.h"
#include "core/LockWaitStats.h"
#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

namespace loudness_audio_thread_bench
{
namespace
{
constexpr double audioRate = 48000.0;
constexpr int hostBlock = 64;
constexpr double budgetSeconds = hostBlock / audioRate;

double clockSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

// One block-processing call and what the audio thread did during it.
struct AudioCall
{
    double start = 0.0;   // monotonic clock, seconds
    double seconds = 0.0; // wall clock
    double cpuSeconds = 0.0;
    long minorFaults = 0;
    long majorFaults = 0;
    long involuntarySwitches = 0;
    long voluntarySwitches = 0;
    long allocations = 0;
    std::uint64_t lockWaits = 0;
    std::uint64_t lockWaitsForAnalysis = 0;
};

struct AudioLoop
{
    std::vector<AudioCall> calls;
    bool realtime = false;
    int cpu = -1;
};

// Runs a call on a thread of its own at a device's pace, until keepGoing
// (asked before every call with the calls made so far) says no. The call is
// handed the host block (a stretch of the programme) and its position.
using AudioCallback = std::function<void (juce::AudioBuffer<float>&, long long)>;

AudioLoop runAudioThread (const AudioCallback& process, const juce::AudioBuffer<float>& programme,
                          const std::function<bool (std::size_t)>& keepGoing)
{
    AudioLoop loop;
    // Room for the records, mapped in before the first call.
    loop.calls.resize (20000);
    loop.calls.clear();

    std::thread audio ([&] {
        const LockWaitStats::ScopedRole role (LockWaitStats::Role::audio);

        if (const char* cpu = std::getenv ("ORLEK_BENCH_AUDIO_CPU"); cpu != nullptr && *cpu != 0)
        {
            cpu_set_t set;
            CPU_ZERO (&set);
            CPU_SET (std::atoi (cpu), &set);
            if (pthread_setaffinity_np (pthread_self(), sizeof (set), &set) == 0)
                loop.cpu = std::atoi (cpu);
        }

        sched_param realtime {};
        realtime.sched_priority = std::max (1, sched_get_priority_max (SCHED_FIFO) - 10);
        loop.realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realtime) == 0;

        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (budgetSeconds));
        juce::AudioBuffer<float> block (2, hostBlock);
        const int frames = programme.getNumSamples();
        auto& waits = LockWaitStats::counts();
        testsupport::AllocationCount allocations;

        auto due = std::chrono::steady_clock::now();
        long long position = 0;
        while (keepGoing (loop.calls.size()))
        {
            std::this_thread::sleep_until (due);
            due += period;
            const int first = (int) (position % (frames - hostBlock));
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, programme, c, first, hostBlock);

            AudioCall call;
            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);
            const long allocationsBefore = allocations.count();
            const auto waitsBefore = waits.audioWaits.load();
            const auto analysisWaitsBefore = waits.audioWaitsForAnalysis.load();
            const double cpuBefore = clockSeconds (CLOCK_THREAD_CPUTIME_ID);

            call.start = clockSeconds (CLOCK_MONOTONIC);
            process (block, position);
            call.seconds = clockSeconds (CLOCK_MONOTONIC) - call.start;

            call.cpuSeconds = clockSeconds (CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
            call.lockWaits = waits.audioWaits.load() - waitsBefore;
            call.lockWaitsForAnalysis = waits.audioWaitsForAnalysis.load() - analysisWaitsBefore;
            call.allocations = allocations.count() - allocationsBefore;
            getrusage (RUSAGE_THREAD, &after);
            call.minorFaults = after.ru_minflt - before.ru_minflt;
            call.majorFaults = after.ru_majflt - before.ru_majflt;
            call.involuntarySwitches = after.ru_nivcsw - before.ru_nivcsw;
            call.voluntarySwitches = after.ru_nvcsw - before.ru_nvcsw;

            loop.calls.push_back (call);
            position += hostBlock;
        }
    });
    audio.join();
    return loop;
}

// An engine as the standalone application prepares it for a device of 64-sample blocks.
struct AudioEngine
{
    explicit AudioEngine (const char* name) : storage { juce::File(), name } { engine.updatePlayback (audioRate, hostBlock, 2, 2); }

    PluginGlobalsStorage storage;
    Loudness engine { storage };

    AudioCallback process()
    {
        return [this] (juce::AudioBuffer<float>& block, long long position) {
            engine.processBlockImpl<float> (engine.context, true, 2, 2, block, block, block, position, false);
        };
    }
};

// The machine's part: the same pace and priority with a fixed computation of
// about a block call's length that touches no memory beyond its block.
AudioCallback fixedComputation()
{
    return [] (juce::AudioBuffer<float>& block, long long) {
        float sum = 0.0f;
        for (int round = 0; round < 50; ++round)
            for (int c = 0; c < 2; ++c)
            {
                const float* samples = block.getReadPointer (c);
                for (int i = 0; i < hostBlock; ++i)
                    sum = sum * 0.999f + samples[i];
            }
        benchmark::DoNotOptimize (sum);
    };
}

// The analysis is started from a thread of normal priority, as the file
// loader does, also when the benchmark itself was started at real-time
// priority: a thread inherits its creator's policy, and an analysis at
// real-time priority would compete with the audio thread for the cores.
void runAtNormalPriority()
{
    sched_param normal {};
    pthread_setschedparam (pthread_self(), SCHED_OTHER, &normal);
}

void printLoop (const char* what, const AudioLoop& loop)
{
    std::vector<double> durations;
    AudioCall total;
    long callsFaulting = 0, callsSwitched = 0, callsAllocating = 0, callsWaiting = 0;
    for (const auto& call : loop.calls)
    {
        durations.push_back (call.seconds);
        total.minorFaults += call.minorFaults;
        total.majorFaults += call.majorFaults;
        total.involuntarySwitches += call.involuntarySwitches;
        total.voluntarySwitches += call.voluntarySwitches;
        total.allocations += call.allocations;
        total.lockWaits += call.lockWaits;
        total.lockWaitsForAnalysis += call.lockWaitsForAnalysis;
        callsFaulting += (call.minorFaults + call.majorFaults) > 0 ? 1 : 0;
        callsSwitched += call.involuntarySwitches > 0 ? 1 : 0;
        callsAllocating += call.allocations > 0 ? 1 : 0;
        callsWaiting += call.lockWaits > 0 ? 1 : 0;
    }
    std::sort (durations.begin(), durations.end());

    const auto percentile = [&durations] (double p) {
        return durations.empty() ? 0.0 : durations[std::min (durations.size() - 1, (std::size_t) ((double) durations.size() * p))];
    };
    const double worst = durations.empty() ? 0.0 : durations.back();
    const auto over = durations.end() - std::upper_bound (durations.begin(), durations.end(), budgetSeconds / 2.0);

    std::printf ("  audio thread, %s (%s priority%s): %zu calls of %d samples, worst %.1f us of a %.1f us budget (%.3f), "
                 "99.9th percentile %.1f us, 99th %.1f us, median %.1f us, %td calls over half the budget\n",
                 what, loop.realtime ? "real-time" : "normal", loop.cpu >= 0 ? (", core " + std::to_string (loop.cpu)).c_str() : "",
                 loop.calls.size(), hostBlock, worst * 1.0e6, budgetSeconds * 1.0e6, worst / budgetSeconds, percentile (0.999) * 1.0e6,
                 percentile (0.99) * 1.0e6, percentile (0.5) * 1.0e6, over);
    std::printf ("    during all calls: %ld minor and %ld major page faults (in %ld calls), %ld involuntary and %ld voluntary context "
                 "switches (involuntary in %ld calls), %ld allocations (in %ld calls), %llu lock waits (in %ld calls; %llu for the "
                 "analysis)\n",
                 total.minorFaults, total.majorFaults, callsFaulting, total.involuntarySwitches, total.voluntarySwitches, callsSwitched,
                 total.allocations, callsAllocating, (unsigned long long) total.lockWaits, callsWaiting,
                 (unsigned long long) total.lockWaitsForAnalysis);

    // The slowest calls (those over a quarter of the budget, at most eight),
    // with what the thread did in each.
    std::vector<std::size_t> order (loop.calls.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort (order.begin(), order.end(), [&loop] (std::size_t a, std::size_t b) { return loop.calls[a].seconds > loop.calls[b].seconds; });
    const double loopStart = loop.calls.empty() ? 0.0 : loop.calls.front().start;
    for (std::size_t i = 0; i < std::min<std::size_t> (order.size(), 8); ++i)
    {
        const auto& call = loop.calls[order[i]];
        if (call.seconds <= budgetSeconds / 4.0)
            break;
        std::printf ("    slow call %zu at %.1f ms (monotonic %.6f s): %.1f us, %.1f us of CPU; %ld/%ld page faults, %ld/%ld "
                     "context switches (involuntary/voluntary), %ld allocations, %llu lock waits\n",
                     order[i], (call.start - loopStart) * 1.0e3, call.start, call.seconds * 1.0e6, call.cpuSeconds * 1.0e6,
                     call.minorFaults, call.majorFaults, call.involuntarySwitches, call.voluntarySwitches, call.allocations,
                     (unsigned long long) call.lockWaits);
    }
}
} // namespace

// The four loops of one run, over the given programme (stereo, 48 kHz).
void compareAudioThreadBesideAnalysis (juce::AudioBuffer<float>& programme)
{
    // The same engine analysed: the loop runs as long as the analysis.
    AudioLoop analysed;
    {
        AudioEngine audio { "Orlek-settings-fast-analysis-audio" };
        std::atomic<bool> analysing { true };
        std::thread analysis ([&] {
            runAtNormalPriority();
            audio.engine.fastAnalyze (programme, {}, 0);
            analysing.store (false);
        });
        analysed = runAudioThread (audio.process(), programme, [&] (std::size_t) { return analysing.load(); });
        analysis.join();
    }

    // Nothing beside: as many calls.
    const std::size_t callCount = std::max<std::size_t> (analysed.calls.size(), 100);
    AudioLoop alone;
    {
        AudioEngine audio { "Orlek-settings-fast-analysis-audio-alone" };
        alone = runAudioThread (audio.process(), programme, [&] (std::size_t calls) { return calls < callCount; });
    }

    // A fixed computation, nothing beside: as many calls.
    const AudioLoop machine = runAudioThread (fixedComputation(), programme, [&] (std::size_t calls) { return calls < callCount; });

    // Another engine of the program analysed.
    AudioLoop besideOther;
    {
        AudioEngine audio { "Orlek-settings-fast-analysis-audio-other" };
        AudioEngine analysedEngine { "Orlek-settings-fast-analysis-other" };
        std::atomic<bool> analysing { true };
        std::thread analysis ([&] {
            runAtNormalPriority();
            analysedEngine.engine.fastAnalyze (programme, {}, 0);
            analysing.store (false);
        });
        besideOther = runAudioThread (audio.process(), programme, [&] (std::size_t) { return analysing.load(); });
        analysis.join();
    }

    // Another process analysing: a child of this one, made when this process
    // runs no other thread.
    AudioLoop besideProcess;
    bool processRan = false;
    {
        std::fflush (stdout);
        if (const pid_t child = fork(); child == 0)
        {
            runAtNormalPriority();
            AudioEngine analysedEngine { "Orlek-settings-fast-analysis-process" };
            analysedEngine.engine.fastAnalyze (programme, {}, 0);
            _exit (0);
        }
        else if (child > 0)
        {
            processRan = true;
            AudioEngine audio { "Orlek-settings-fast-analysis-audio-process" };
            besideProcess = runAudioThread (audio.process(), programme, [child] (std::size_t) {
                int status = 0;
                return waitpid (child, &status, WNOHANG) == 0;
            });
        }
    }

    printLoop ("fixed computation, nothing beside", machine);
    printLoop ("nothing beside", alone);
    printLoop ("while its engine is analysed", analysed);
    printLoop ("while another engine is analysed", besideOther);
    if (processRan)
        printLoop ("while another process analyses", besideProcess);
    else
        std::printf ("  audio thread while another process analyses: no process could be started\n");
}
} // namespace loudness_audio_thread_bench
