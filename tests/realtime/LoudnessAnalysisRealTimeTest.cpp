// Block processing beside the offline analysis: a thread hands the engine
// 64-sample blocks at a device's pace while the analysis measures on every
// core. No block may wait for an engine lock that the analysis holds; the
// waits are counted by the engine's locks themselves (core/LockWaitStats.h),
// not measured in time, so the result does not depend on the machine's load.
// The test creates threads and belongs to the thread-sanitiser run.

#include "AllocationCount.h"
#include "core/LockWaitStats.h"
#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace loudness_analysis_real_time_test
{
namespace
{
juce::AudioBuffer<float> programme (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (29);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.05f * (float) (1 + (i / 24000 + c) % 6));
    return buffer;
}

// An engine whose positioned blocks write their measurements into the analysed
// timeline (as a test run's do), so that a block has rows to write.
class RecordingEngine : public Loudness
{
public:
    using Loudness::Loudness;
    bool recordsPositionedBlocks() const override { return true; }
};

struct Written
{
    std::vector<LoudnessMeasurement> timeline;
    std::vector<std::int32_t> learnCounts;

    static Written of (Loudness& engine)
    {
        Written w;
        Loudness::TimelineProtector::Lock timelineLock (engine.timeline);
        const std::lock_guard historyLock (engine.historyMutex);
        w.timeline = timelineLock->timeline.copyMeasurements();
        auto& learn = engine.history.getLearnHistograms();
        for (const auto type : EnumLoudnessTypes)
            for (const auto measurement : EnumMeasurementTypes)
                if (learn.isStored (type, measurement))
                    for (int c = 0; c < (isLinkedLoudnessType (type) ? 1 : 2); ++c)
                    {
                        const auto& counts = learn.getHistogramCounts (c, type, measurement);
                        w.learnCounts.insert (w.learnCounts.end(), counts.begin(), counts.end());
                    }
        return w;
    }

    bool operator== (const Written& other) const
    {
        return timeline.size() == other.timeline.size() && learnCounts == other.learnCounts
            && std::memcmp (timeline.data(), other.timeline.data(), timeline.size() * sizeof (LoudnessMeasurement)) == 0;
    }
};
} // namespace

// Blocks processed while the analysis's writer lends its locks leave the rows
// and learn-window values they would have written queued, and the next holder
// of the locks applies them: the result is the one of blocks that took the
// locks themselves.
TEST (LoudnessAnalysisRealTime, BlocksOnLentLocksLoseNoMeasurement)
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 64;
    const auto buffer = programme (2, (int) rate);

    const auto run = [&] (bool lend)
    {
        PluginGlobalsStorage storage { juce::File(), "Orlek-settings-analysis-lent-locks-test" };
        RecordingEngine engine { storage };
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        engine.setFloat (FloatParam::blockSize, 512.0f, true);
        engine.updatePlayback (rate, hostBlock, 2, 2);

        juce::AudioBuffer<float> block (2, hostBlock);
        const auto process = [&] (int first) {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, buffer, c, first, hostBlock);
            engine.processBlockImpl<float> (engine.context, true, 2, 2, block, block, block, first, false);
        };

        const int half = buffer.getNumSamples() / 2 / hostBlock * hostBlock;
        for (int first = 0; first < half; first += hostBlock)
            process (first);

        if (lend)
        {
            // What the analysis's writer does around a slice of writing.
            engine.deferredRecordsStore = std::make_unique<Loudness::DeferredRecords>();
            engine.deferredRecords.store (engine.deferredRecordsStore.get());
            if (! engine.analysisGate.tryLend())
            {
                ADD_FAILURE() << "the locks could not be taken lent";
                return Written {};
            }
            Loudness::TimelineProtector::Lock timelineLock (engine.timeline, std::defer_lock);
            const auto before = timelineLock->timeline.copyMeasurements();

            std::atomic<bool> done { false };
            std::thread audio ([&] {
                for (int first = half; first + hostBlock <= buffer.getNumSamples(); first += hostBlock)
                    process (first);
                done.store (true);
            });

            // Blocks that wait for the locks instead of borrowing them would wait for good.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (! done.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            EXPECT_TRUE (done.load()) << "blocks waited for the locks lent to them";
            if (! done.load())
            {
                while (! engine.analysisGate.tryEndLend())
                    std::this_thread::yield();
                audio.join();
                return Written {};
            }
            audio.join();

            // Nothing the writer writes was touched meanwhile.
            const auto during = timelineLock->timeline.copyMeasurements();
            EXPECT_EQ (during.size(), before.size());
            EXPECT_EQ (std::memcmp (during.data(), before.data(), std::min (during.size(), before.size()) * sizeof (LoudnessMeasurement)), 0);
            EXPECT_GT (engine.deferredRecords.load()->tail.load(), 0u);

            EXPECT_TRUE (engine.analysisGate.tryEndLend());
        }
        else
        {
            for (int first = half; first + hostBlock <= buffer.getNumSamples(); first += hostBlock)
                process (first);
        }

        // The next block takes the locks and applies the queue first; the
        // reference run processes the same block.
        process (0);
        return Written::of (engine);
    };

    const auto reference = run (false);
    const auto lent = run (true);
    EXPECT_GT (reference.timeline.size(), 0u);
    EXPECT_TRUE (lent == reference);
}

namespace
{
// A device's 64-sample blocks of a programme, looped, handed to an engine's own
// context one call at a time.
struct HostBlocks
{
    static constexpr int length = 64;

    Loudness& engine;
    const juce::AudioBuffer<float>& programme;
    juce::AudioBuffer<float> block { 2, length };
    long long position = 0;

    void processNext()
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, programme, c, (int) (position % (programme.getNumSamples() - length)), length);
        engine.processBlockImpl<float> (engine.context, true, 2, 2, block, block, block, position, false);
        position += length;
    }
};

// Analyses of a programme of the given length, one after the other for at
// least runTime, while a thread processes 64-sample blocks at a device's
// pace; the analysis's writer pauses for writerPause at its locks. Counts
// the blocks that waited for a lock the analysis held.
void expectNoBlockWaitsBesideAnalyses (int programmeSeconds, std::chrono::milliseconds runTime,
                                       std::chrono::microseconds writerPause)
{
    ASSERT_TRUE (LockWaitStats::counted) << "lock waits are counted only where the tests are built";

    constexpr double rate = 48000.0;
    constexpr int hostBlock = HostBlocks::length;

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-analysis-real-time-test" };
    Loudness engine { storage };
    engine.setInt (IntParam::blockSizeUnits, 0, true);
    engine.setFloat (FloatParam::blockSize, 512.0f, true);
    // Every type, with learning: the most the analysis writes.
    engine.setBool (BoolParam::analyzeAll, true, true);
    engine.setBool (BoolParam::learnSource, true, true);
    engine.updatePlayback (rate, hostBlock, 2, 2);

    const auto buffer = programme (2, (int) rate * programmeSeconds);

    // Blocks before the analysis starts take whatever first-call work there is.
    HostBlocks blocks { engine, buffer };
    const auto processNext = [&blocks] { blocks.processNext(); };
    const auto& position = blocks.position;
    for (int i = 0; i < 100; ++i)
        processNext();

    auto& counts = LockWaitStats::counts();
    const auto waitsBefore = counts.audioWaitsForAnalysis.load();

    std::atomic<bool> running { true };
    std::atomic<long long> calls { 0 };
    std::thread audio ([&] {
        const LockWaitStats::ScopedRole role (LockWaitStats::Role::audio);
        // A device's thread runs at real-time priority where the system grants it.
        sched_param priority {};
        priority.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> (hostBlock / rate));
        auto due = std::chrono::steady_clock::now();
        while (running.load())
        {
            std::this_thread::sleep_until (due);
            due = std::max (due + period, std::chrono::steady_clock::now() - period);
            processNext();
            calls.fetch_add (1);
        }
    });

    LockWaitStats::writerLockPauseMicroseconds.store ((int) writerPause.count());
    int analyses = 0;
    int complete = 0;
    const auto end = std::chrono::steady_clock::now() + runTime;
    while (std::chrono::steady_clock::now() < end)
    {
        complete += engine.fastAnalyze (const_cast<juce::AudioBuffer<float>&> (buffer), {}, 0) ? 1 : 0;
        ++analyses;
    }
    LockWaitStats::writerLockPauseMicroseconds.store (0);

    running.store (false);
    audio.join();

    EXPECT_EQ (complete, analyses);
    EXPECT_GE (analyses, 1);
    EXPECT_GT (calls.load(), 1000); // blocks were processed throughout
    EXPECT_EQ (counts.audioWaitsForAnalysis.load() - waitsBefore, 0u)
        << "of " << calls.load() << " blocks during " << analyses << " analyses";

    // Every block the audio thread handed over was processed, none dropped on the way.
    EXPECT_EQ (engine.processedSamples.load() / (std::uint64_t) engine.getBlocksize(),
               (std::uint64_t) position / (std::uint64_t) engine.getBlocksize());
}
} // namespace

TEST (LoudnessAnalysisRealTime, BlocksNeverWaitForTheAnalysis)
{
    expectNoBlockWaitsBesideAnalyses (120, std::chrono::seconds (10), std::chrono::microseconds (0));
}

// The writer preempted just after it took the engine locks or just before it
// gives them back: blocks that come meanwhile still never wait for it.
TEST (LoudnessAnalysisRealTime, BlocksNeverWaitForAWriterPreemptedAtItsLocks)
{
    expectNoBlockWaitsBesideAnalyses (20, std::chrono::seconds (2), std::chrono::microseconds (2000));
}

// An analysis restarts the learn window before it writes. While blocks run the
// next block clears it (the analysis never holds the locks for it); when none
// run, the analysis clears it itself. Either way the window the analysis
// starts from holds nothing from before.
TEST (LoudnessAnalysisRealTime, TheLearnWindowRestartsWhetherOrNotBlocksRun)
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = HostBlocks::length;

    for (const bool blocksRun : { false, true })
    {
        SCOPED_TRACE (blocksRun ? "blocks running" : "no blocks");
        PluginGlobalsStorage storage { juce::File(), "Orlek-settings-analysis-real-time-test" };
        Loudness engine { storage };
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        engine.setFloat (FloatParam::blockSize, 512.0f, true);
        engine.setBool (BoolParam::learnSource, true, true);
        engine.updatePlayback (rate, hostBlock, 2, 2);

        const auto buffer = programme (2, (int) rate * 20);
        HostBlocks blocks { engine, buffer };
        const auto processNext = [&blocks] { blocks.processNext(); };

        const auto learnCount = [&engine]
        {
            const std::lock_guard historyLock (engine.historyMutex);
            std::int64_t total = 0;
            for (const auto& channel : engine.history.getRollingWindows().learnWindow.channels.channels)
                total += channel.sampleCount;
            return total;
        };

        for (int i = 0; i < 8000; ++i) // 1000 engine blocks
            processNext();
        const auto before = learnCount();
        ASSERT_GT (before, 500);

        auto& counts = LockWaitStats::counts();
        const auto waitsBefore = counts.audioWaitsForAnalysis.load();
        std::atomic<bool> running { blocksRun };
        std::thread audio ([&] {
            const LockWaitStats::ScopedRole role (LockWaitStats::Role::audio);
            while (running.load())
            {
                processNext();
                std::this_thread::sleep_for (std::chrono::microseconds (1333));
            }
        });
        // The thread has processed blocks before the restart is asked.
        while (blocksRun && ! engine.blocksRunning())
            std::this_thread::yield();

        {
            const LockWaitStats::ScopedRole role (LockWaitStats::Role::analysis);
            engine.restartLearnWindowForAnalysis();
        }
        running.store (false);
        audio.join();

        EXPECT_EQ (engine.learnRestartState.load(), Loudness::learnRestartIdle);
        // At most the few engine blocks processed between the restart and the thread's end.
        EXPECT_LT (learnCount(), before / 10);
        EXPECT_EQ (counts.audioWaitsForAnalysis.load() - waitsBefore, 0u);
    }
}

// When no block has come for a while the analysis does its learn steps
// itself, holding the own context, timeline and history locks. A block that
// comes while it holds them borrows them between two steps and does not wait
// for the hold to end, however long the analysis keeps them: here it pauses
// in its hold (a preempted analysis) until well after the block is done.
TEST (LoudnessAnalysisRealTime, ABlockDuringTheAnalysisOwnLearnStepsDoesNotWaitForThem)
{
    ASSERT_TRUE (LockWaitStats::counted) << "lock waits are counted only where the tests are built";

    constexpr double rate = 48000.0;
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-analysis-learn-hold-test" };
    Loudness engine { storage };
    engine.setInt (IntParam::blockSizeUnits, 0, true);
    engine.setFloat (FloatParam::blockSize, 512.0f, true);
    engine.setBool (BoolParam::learnSource, true, true);
    engine.updatePlayback (rate, HostBlocks::length, 2, 2);

    const auto buffer = programme (2, (int) rate * 20);
    HostBlocks blocks { engine, buffer };
    for (int i = 0; i < 8000; ++i) // 1000 engine blocks: the learn window has something to learn from
        blocks.processNext();

    // Blocks stop: the analysis does its steps itself, pausing just after it
    // lent the locks and just before it gives them back.
    while (engine.blocksRunning())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    LockWaitStats::writerLockPauseMicroseconds.store (1000000);

    constexpr long long owedSteps = 100000;
    std::thread analysis ([&] {
        const LockWaitStats::ScopedRole role (LockWaitStats::Role::analysis);
        engine.performAnalysisLearnSteps (owedSteps);
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while ((engine.learnHoldState.load() & Loudness::learnHoldLent) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const bool held = (engine.learnHoldState.load() & Loudness::learnHoldLent) != 0;
    EXPECT_TRUE (held) << "the analysis never took its locks for the learn steps";

    auto& counts = LockWaitStats::counts();
    const auto waitsBefore = counts.audioWaits.load();
    const auto analysisWaitsBefore = counts.audioWaitsForAnalysis.load();
    const auto stepsBefore = engine.analysisLearnSteps.load();
    {
        const LockWaitStats::ScopedRole role (LockWaitStats::Role::audio);
        blocks.processNext();
    }
    // Still paused in the hold: the block ran on the borrowed locks.
    const bool stillHeld = (engine.learnHoldState.load() & Loudness::learnHoldLent) != 0;
    const auto stepsAfterBlock = engine.analysisLearnSteps.load();
    LockWaitStats::writerLockPauseMicroseconds.store (0);
    analysis.join();

    EXPECT_EQ (counts.audioWaitsForAnalysis.load() - analysisWaitsBefore, 0u);
    EXPECT_EQ (counts.audioWaits.load() - waitsBefore, 0u);
    EXPECT_TRUE (held && stillHeld) << "the block came after the analysis gave its locks back";
    // The block took a few of the steps itself, as blocks that run do.
    EXPECT_LT (stepsAfterBlock, stepsBefore);
    EXPECT_EQ (engine.analysisLearnSteps.load(), 0);
    EXPECT_EQ (engine.learnHoldState.load(), 0);
}

// A device's blocks beside an analysis of the same engine touch only memory
// that was mapped in before they ran, and allocate nothing: on a busy or
// virtualised machine a page fault costs a block call as much as a lock wait.
// The first call is left out (the thread's own stack grows into it). The
// faults are counted by the kernel for the block thread alone, not timed.
TEST (LoudnessAnalysisRealTime, BlocksBesideAnAnalysisTakeNoPageFaultAndAllocateNothing)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;

    constexpr double rate = 48000.0;
    const auto buffer = programme (2, (int) rate * 30);

    // Memory freed by earlier tests goes back to the system, so that what the
    // engine is built in is as fresh as in a new process.
    malloc_trim (0);

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-analysis-faults-test" };
    Loudness engine { storage };
    engine.updatePlayback (rate, HostBlocks::length, 2, 2);

    std::atomic<bool> blocksDone { false };
    std::thread analyses ([&] {
        while (! blocksDone.load())
            engine.fastAnalyze (const_cast<juce::AudioBuffer<float>&> (buffer), {}, 0);
    });

    long faults = -1;
    long allocations = -1;
    std::thread audio ([&] {
        HostBlocks blocks { engine, buffer };
        blocks.processNext();

        testsupport::AllocationCount counter;
        rusage before {}, after {};
        getrusage (RUSAGE_THREAD, &before);
        // Twenty seconds of a device's blocks: every ring the blocks fill has
        // gone once round, and the analyses ran beside them.
        for (int i = 0; i < 15000; ++i)
            blocks.processNext();
        getrusage (RUSAGE_THREAD, &after);
        counter.stop();

        faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
        allocations = counter.count();
        blocksDone.store (true);
    });
    audio.join();
    analyses.join();

    EXPECT_EQ (faults, 0);
    EXPECT_EQ (allocations, 0);
}
} // namespace loudness_analysis_real_time_test
