// The engine's optimisation run: every analysed block's source loudness is
// re-expressed as its percentile within the whole timeline of its (type,
// channel), computed on a snapshot by one thread per pair and written back as
// the NORMAL signal. Started, stopped and cleared through the engine's
// optimisation-state operations.

#include "engine/Loudness.h"
#include "engine/LoudnessTimelineUpdates.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>

// Shared by the call that starts a run and the run itself.
struct Loudness::OptimizationRun
{
    // Nothing in the run sets this back to false; every task reads it before writing a block, so a
    // cancel takes effect within about one block per task.
    std::atomic<bool> cancelled { false };
    std::atomic<int> progressCount { 0 }; // blocks finished by any task
    // Called from the thread of runOptimization, not from the caller's thread; returning false
    // cancels the run.
    std::function<bool (float)> progress;
};

//==============================================================================
std::vector<std::pair<LoudnessWindowType, int>> Loudness::getOptimizationPairs (int timelineChannels) const
{
    std::vector<std::pair<LoudnessWindowType, int>> pairs;

    const auto addType = [&] (LoudnessWindowType type)
    {
        // A linked type is represented by channel 0 alone. Any other type gets one pair per
        // channel, so two channels give (type, 0) and (type, 1).
        if (isLinkedLoudnessType (type))
            pairs.emplace_back (type, 0);
        else
            for (int c = 0; c < timelineChannels; ++c)
                pairs.emplace_back (type, c);
    };

    if (getAnalyzeAll())
        for (const auto type : EnumLoudnessTypes)
            addType (type);
    else
        addType (getCurrentLoudnessType());

    return pairs;
}

void Loudness::startOptimizing()
{
    startOptimizing (false, false, [] (float) { return true; });
}

bool Loudness::startOptimizing (bool, bool, std::function<bool (float)> progress)
{
    stopOptimizing();
    stopAnalyzing();
    // Must precede the launch: runOptimization writes its results back only while the state is
    // OPTIMIZING, so a short run started earlier could end up discarding them.
    setOptimizationState (OPTIMIZATION_STATE_OPTIMIZING);

    auto run = std::make_shared<OptimizationRun>();
    run->progress = std::move (progress);

    std::future<void> previous;
    {
        TimelineProtector::Lock lock (timeline);
        // The launched run begins by taking this same lock, so it can't copy the timeline before
        // its future is stored. The old future is moved out rather than overwritten, because
        // destroying a future from std::async blocks until its task ends, and that wait would then
        // happen with the lock held.
        previous = std::exchange (lock->optimizerTask,
                                  std::async (std::launch::async, &Loudness::runOptimization, std::ref (*this), run));
    }

    // Waited for only now: a previous run still ending needs the timeline lock.
    if (previous.valid())
        previous.wait();

    return run->cancelled.load();
}

void Loudness::clearOptimization()
{
    stopOptimizing();
    setOptimizationState (OPTIMIZATION_STATE_ANALYZED);
}

//==============================================================================
void Loudness::computePercentiles (LoudnessTimeline& snapshot, LoudnessWindowType type, int channel, float lower,
                                   float upper, OptimizationRun& run)
{
    const int blocks = snapshot.getBlockCount();
    std::vector<float> values ((std::size_t) blocks);

    for (int b = 0; b < blocks; ++b)
    {
        const auto* slot = snapshot.getMeasurement (b, type, channel);
        values[(std::size_t) b] = slot != nullptr ? slot->getMeasurement (MEASUREMENT_TYPE_SOURCE) : LOUDNESS_NONE;
    }

    // A range covering the whole scale admits every finite value, even one above 0. A narrower
    // range includes both its ends. Either test rejects NaN, which std::sort could not order.
    const bool fullRange = lower <= LOUDNESS_MIN && upper >= 0.0f;
    std::vector<float> sorted;
    sorted.reserve ((std::size_t) blocks);

    for (const float v : values)
        if (fullRange ? std::isfinite (v) : (lower <= v && v <= upper))
            sorted.push_back (v);

    // Only the values matter for the ranks, so equal values need no tie order.
    std::sort (sorted.begin(), sorted.end());
    const int valid = (int) sorted.size();

    for (int b = 0; b < blocks; ++b)
    {
        const float v = values[(std::size_t) b];
        // Counts the valid values strictly below v, so equal values share one rank.
        const auto below = (int) (std::lower_bound (sorted.begin(), sorted.end(), v) - sorted.begin());

        if (run.cancelled.load())
            return;

        // With sorted values -30, -20, -20, -10, a block at -20 has 1 value below it and gets 1 /
        // 3 = 0.33, and -10 gets 3 / 3 = 1. A single valid value is handled apart because the
        // divisor would be 0.
        const float q = valid == 1 ? 0.0f : (float) below / (float) (valid - 1);

        // The tasks share one snapshot without a lock, which relies on each writing only the slots
        // of its own pair.
        if (auto* slot = snapshot.getMeasurement (b, type, channel))
        {
            slot->setMeasurement (MEASUREMENT_TYPE_NORMAL, std::isinf (v) ? LOUDNESS_NONE : q);
            slot->setMeasurement (MEASUREMENT_TYPE_OUTPUT, LOUDNESS_NONE);
        }

        run.progressCount.fetch_add (1);
    }
}

void Loudness::runOptimization (Loudness& engine, std::shared_ptr<OptimizationRun> run)
{
    LoudnessTimeline snapshot;
    {
        TimelineProtector::Lock lock (engine.timeline);
        snapshot = lock->timeline;
    }

    const juce::ScopedNoDenormals noDenormals;
    const int blocks = snapshot.getBlockCount();
    const auto pairs = engine.getOptimizationPairs (snapshot.getChannelCount());

    // Declared after the snapshot, so that if a launch throws, the futures' destructors wait for
    // the running tasks while the snapshot they refer to still exists.
    std::vector<std::future<void>> tasks;
    tasks.reserve (pairs.size());

    for (const auto& [type, channel] : pairs)
        tasks.push_back (std::async (std::launch::async, &Loudness::computePercentiles, std::ref (snapshot), type, channel,
                                     engine.getSourceMin (type), engine.getSourceMax (type), std::ref (*run)));

    const float totalWork = (float) blocks * (float) tasks.size();

    for (std::size_t i = 0; i < tasks.size();)
    {
        if (tasks[i].wait_for (std::chrono::seconds (0)) == std::future_status::ready)
        {
            ++i;
            continue;
        }

        // With 1000 blocks and 2 tasks, 500 finished blocks report 0.25. An empty timeline makes
        // no call, which avoids 0 / 0. After a cancel the loop keeps polling until the tasks have
        // returned, since they still use the snapshot.
        if (run->progress && totalWork > 0.0f && ! run->progress ((float) run->progressCount.load() / totalWork))
            run->cancelled.store (true);

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        i = 0;
    }

    tasks.clear();

    bool finished = false;
    {
        TimelineProtector::Lock lock (engine.timeline);

        if (engine.getOptimizationState() == OPTIMIZATION_STATE_OPTIMIZING && ! run->cancelled.load())
        {
            // Taken inside the timeline lock; code that needs both must keep this order or risk a
            // deadlock.
            const std::lock_guard historyLock (engine.historyMutex);

            for (const auto& [type, channel] : engine.getOptimizationPairs (snapshot.getChannelCount()))
                for (int b = 0; b < blocks; ++b)
                    if (const auto* slot = snapshot.getMeasurement (b, type, channel))
                        for (const auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_NORMAL, MEASUREMENT_TYPE_TARGET,
                                              MEASUREMENT_TYPE_OUTPUT })
                            LoudnessTimelineUpdates::updateLoudnessMeasurement (engine.history, *lock, b, type, channel,
                                                                                *slot, m, true);

            run->progressCount.store (0);
            finished = true;
        }
    }

    // Listeners are told with neither the timeline nor the history lock held.
    if (finished && engine.getOptimizationState() == OPTIMIZATION_STATE_OPTIMIZING)
        engine.setOptimizationState (OPTIMIZATION_STATE_FINISHED);
}
