/*
 * Keeps loudness values per channel, type and signal in rings of limited length, with histograms
 * that count the same values. The audio thread's values wait in two queues; disperse() hands over
 * those that are due, and each task's apply() calls back into the update methods. An update counts
 * the value, takes expired ones out of both ring and histogram, and appends to the ring. The ring
 * lengths are in blocks and come from computeLengths(), which resetMeasurementHistory() runs
 * before it sizes anything. The guard and learn windows follow the same scheme but belong to a
 * RollingWindows object that can be exchanged.
 */
#include "LoudnessHistory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr float historyMinimum = LOUDNESS_MIN;
constexpr float loudnessMaximum = 20.0f;
constexpr float deltaMaximum = 70.0f;
// A span of 1.0 takes 100 buckets, so the delta histograms, whose range ends 50 higher than that
// of the loudness ones, need about 5000 more.
constexpr float bucketStep = 0.01f;
constexpr float historyBeatMsWithoutTempo = 468.75f;

bool isHistoryType (int type) noexcept { return type >= 0 && type < LOUDNESS_TYPE_COUNT; }
bool isHistorySignal (int measurement) noexcept { return measurement >= 0 && measurement < MEASUREMENT_TYPE_COUNT; }

// max(length, block) / block in whole blocks. The length comes from parameters
// and tempo, so it is taken in 64 bits, a non-finite one counts as no length,
// and the result is kept within an int.
int samplesToBlocks (float lengthSamples, int blockSize)
{
    const std::int64_t block = std::max (blockSize, 1);
    const float rounded = std::ceil (lengthSamples);
    // The upper limit lies just below the largest 64-bit integer, so the cast that follows is
    // defined however long the length is.
    const double length = std::isfinite (rounded) ? std::clamp ((double) rounded, 0.0, 9.0e18) : 0.0;
    // Raising the length to one block first makes the result at least 1. The division then drops a
    // partial block: with blocks of 512, 100 samples give 1 and 48000 samples give 93, not 94.
    const std::int64_t blocks = std::max ((std::int64_t) length, block) / block;
    return (int) std::min<std::int64_t> (blocks, INT_MAX);
}

// Fills a queue's ring once and empties it again, so that its memory is mapped
// in by the thread that builds the history, not page by page by the audio
// thread's first blocks. The time base stays.
template <typename Task>
void mapInQueue (LoudnessDispersal<Task>& queue)
{
    const double time = queue.getTimeBase();
    for (std::size_t i = 0; i < LoudnessDispersal<Task>::queueCapacity; ++i)
        queue.enqueue (time, Task {}, false);
    queue.discard();
}
} // namespace

//==============================================================================
void UpdateLoudnessTask::apply (LoudnessHistory& history) const
{
    const auto type = static_cast<LoudnessWindowType> (loudnessType);
    const auto measurement = static_cast<MeasurementType> (measurementType);

    history.updateLoudness (channel, type, measurement, value);
    // The companion value only counts when the task carries the source signal; for other signals
    // it is ignored.
    if (measurement == MEASUREMENT_TYPE_SOURCE)
        history.updateCompanionLoudness (channel, type, companionValue);
}

// Both deltas travel in one task, so the target and output rings grow in step, which
// updateLoudnessDelta relies on when it expires them in pairs.
void UpdateLoudnessDeltaTask::apply (LoudnessHistory& history) const
{
    history.updateLoudnessDelta (channel, static_cast<LoudnessWindowType> (loudnessType), targetDelta, outputDelta);
}

//==============================================================================
LoudnessHistory::LoudnessHistory (Owner newOwner, RollingWindows& windows)
    : owner (std::move (newOwner)), rollingWindows (&windows), loudnessDispersal (*this), deltaDispersal (*this)
{
    // Every block on the audio thread queues its values here.
    mapInQueue (loudnessDispersal);
    mapInQueue (deltaDispersal);
}

LoudnessHistory::~LoudnessHistory() = default;

// Asked anew on each call. A missing callback or a negative count gives 0, which turns the
// per-channel loops into no-ops.
int LoudnessHistory::getChannelCount() const
{
    return owner.channelCount ? std::max (owner.channelCount(), 0) : 0;
}

// Read from the parameters at each use, so a change applies from the next value on and needs no
// reset.
bool LoudnessHistory::histogramHold() const noexcept
{
    return owner.params.boolValues[BoolParam::histogramHold];
}

// The lower end and the bucket width are the same for each histogram set up here; callers choose
// the upper end and which types and signals get storage.
void LoudnessHistory::initializeHistograms (LoudnessHistograms& histograms, int channelCount, float maximum,
                                            const LoudnessHistograms::StorageLayout& layout)
{
    histograms.initialize (channelCount, historyMinimum, maximum, bucketStep, owner.engine, layout);
}

double LoudnessHistory::getDispersalNow() const
{
    if (owner.clock)
        return owner.clock();

    // Without a clock the counter is scaled by a thousandth of the sample rate: at 48000 Hz a
    // counter of 500 gives 24000.
    const auto& params = owner.params;
    return (double) params.getCurrentSampleRate() / 1000.0 * params.getCounter<COUNTER_TYPE_SAMPLE>();
}

//==============================================================================
void LoudnessHistory::computeLengths()
{
    const auto& params = owner.params;
    const int blockSize = std::max (params.getBlocksize(), 1);
    const float sampleRate = params.getCurrentSampleRate();
    const float bpm = params.getLatencyBpm();
    const auto& f = params.floatValues;

    float length = 0.0f;
    switch (params.intValues[IntParam::historyLengthUnitsV2])
    {
        case HISTORY_LENGTH_UNITS_SAMPLES:
            length = f[FloatParam::historyLength];
            break;

        case HISTORY_LENGTH_UNITS_MINUTES:
            length = f[FloatParam::historyLengthMins] * 60.0f * sampleRate;
            break;

        case HISTORY_LENGTH_UNITS_BEATS:
        {
            // An infinite tempo would make the beat 0 ms long and shrink the history to a single
            // block, so a fixed beat length takes over. It equals a beat at 128 bpm.
            const float beatMs = std::isinf (bpm) ? historyBeatMsWithoutTempo : 60000.0f / bpm;
            // At 120 bpm a beat is 500 ms; with a numerator of 4, a denominator of 1 and 48000 Hz
            // that makes 2000 ms, or 96000 samples.
            length = (beatMs / f[FloatParam::historyLengthBeatsDen]) * f[FloatParam::historyLengthBeatsNum]
                   * (sampleRate / 1000.0f);
            break;
        }

        default:
            // Seconds are also the fallback for a units value that none of the cases above names.
            length = f[FloatParam::historyLengthSecs] * sampleRate;
            break;
    }

    historyCount = samplesToBlocks (length, blockSize);
    // The guard window has its own length in milliseconds: 3000 ms at 48000 Hz are 144000 samples,
    // or 281 blocks of 512.
    guardHistoryCount = samplesToBlocks (sampleRate * f[FloatParam::guardWindowMs] / 1000.0f, blockSize);

    // Roughly how many blocks one display column covers at 90 columns per second.
    const double perColumn = std::ceil ((double) sampleRate / 90.0 / (double) blockSize);
    // A quarter of the history caps the step, so a short history is not skipped over in a few
    // strides. At 48000 Hz and blocks of 64 a column covers 9 blocks, but a history of 20 blocks
    // limits the step to 5.
    const double step = std::min ((double) (historyCount >> 2), perColumn);
    // A history of fewer than 4 blocks makes the quarter 0; the step still has to be at least 1.
    historyStep = step >= 2.0 ? (int) step : 1;
}

// The two flags are independent: reinitialize rebuilds the rings, resetHistograms the histograms.
// With neither, the existing values are kept as far as the new lengths allow, and the ones that
// leave are also taken out of their histograms unless histogramHold keeps them.
void LoudnessHistory::resetMeasurementHistory (bool reinitialize, bool resetHistograms)
{
    // Has to come first, since the ring sizes, the leveler state and both rolling windows below
    // use the counts it sets.
    computeLengths();

    const int n = getChannelCount();
    const auto& params = owner.params;

    if (reinitialize)
    {
        for (auto& signal : measurementHistory)
            for (auto& history : signal)
                history.initialize (n, historyCount);

        targetDeltaHistory.initialize (n, historyCount);
        outputDeltaHistory.initialize (n, historyCount);

        // With an unchanged channel count the existing storage is resized and emptied; only
        // another count needs a full initialization.
        if (peakHistoryChannelCount == n)
        {
            peakHistory.resize ((unsigned long) historyCount);
            peakHistory.clear();
        }
        else
        {
            peakHistory.initialize ((unsigned long) historyCount, (unsigned long) n);
            peakHistoryChannelCount = n;
        }

        // The audio thread adds each block's output peak: the queues are mapped in here.
        peakHistory.mapIn();
    }

    const auto blockAdvance = (double) std::max (params.getBlocksize(), 1);
    loudnessDispersal.setBlockAdvance (blockAdvance);
    // Values queued before the reset belong to the old history and must not be applied to the new
    // one.
    loudnessDispersal.discard();
    deltaDispersal.setBlockAdvance (blockAdvance);
    deltaDispersal.discard();

    levelerState.reset (n, std::max (guardHistoryCount, 0));

    if (resetHistograms)
    {
        initializeHistograms (loudnessHistograms, n, loudnessMaximum, LoudnessHistograms::StorageLayout::everything());
        initializeHistograms (deltaHistograms, n, deltaMaximum, LoudnessHistograms::StorageLayout::everything());
    }

    // When rings and histograms were both just rebuilt they are empty, so there is nothing to
    // expire.
    const bool rebuilt = reinitialize && resetHistograms;
    const bool hold = histogramHold();

    if (n >= 1)
    {
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        {
            for (int c = 0; c < n; ++c)
            {
                for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
                {
                    auto& history = measurementHistory[(std::size_t) m][(std::size_t) t];
                    // Expiring comes before the resize because resize is given no histogram:
                    // values it dropped would stay counted for good. With histogramHold that is
                    // wanted, so the step is skipped.
                    if (! rebuilt && ! hold)
                        expireHistorySamples (history, loudnessHistograms, c, static_cast<LoudnessWindowType> (t),
                                              static_cast<MeasurementType> (m), historyCount);
                    history.resize (c, historyCount);
                }
            }
        }
    }

    const auto type = params.getCurrentLoudnessType();
    // Both windows follow the current loudness type. The guard window uses its own length, the
    // learn window spans the whole history.
    resetRollingWindow (rollingWindows->guardWindow, type, guardHistoryCount, reinitialize, resetHistograms);
    resetRollingWindow (rollingWindows->learnWindow, type, historyCount, reinitialize, resetHistograms);

    for (int c = 0; c < n; ++c)
    {
        targetDeltaHistory.resize (c, historyCount);
        outputDeltaHistory.resize (c, historyCount);
    }

    resetCompanionHistory (reinitialize);

    // Without reinitialize the peak history has not been touched yet and takes its new length
    // here.
    if (peakHistory.windowLength != (std::uint64_t) historyCount)
        peakHistory.resize ((unsigned long) historyCount);
}

// Brings one window to the given length, with the same two flags as resetMeasurementHistory.
// Without a rebuild its values survive, except those the new length pushes out.
void LoudnessHistory::resetRollingWindow (RollingWindow& window, LoudnessWindowType type, int length,
                                          bool reinitialize, bool resetHistograms)
{
    const int n = getChannelCount();

    if (reinitialize)
    {
        window.windowType = type;
        window.channels.initialize (n, length);
        window.length = length;

        // The audio thread appends a value per block to the window: its rings
        // and their running statistics are mapped in here, instead of page by
        // page during the first pass of block calls. Falling values fill the
        // running maximum's queue, rising ones the minimum's.
        for (const float direction : { -1.0f, 1.0f })
        {
            for (int c = 0; c < n; ++c)
                for (int i = 0; i < length; ++i)
                    window.channels.addSample (c, direction * (float) i);
            // Emptied after each direction, so the rising pass starts from empty queues and no
            // warm-up value remains in the window.
            window.channels.clear();
        }
    }

    if (resetHistograms)
        initializeHistograms (window.histograms, n, loudnessMaximum,
                              LoudnessHistograms::StorageLayout::only (type, MEASUREMENT_TYPE_NORMAL));

    const bool rebuilt = reinitialize && resetHistograms;
    for (int c = 0; c < n; ++c)
    {
        // The values are taken out under window.windowType, the type the window keeps for its
        // content.
        if (! rebuilt)
            expireHistorySamples (window.channels, window.histograms, c, window.windowType, MEASUREMENT_TYPE_NORMAL,
                                  length);
        window.channels.resize (c, length);
    }

    window.length = length;
}

// Switches to another set of windows without emptying them. Each is first fitted to the current
// lengths, as its own may stem from other settings. Only a pointer is kept, so the caller's object
// has to outlive its use here.
void LoudnessHistory::setStreamRollingWindows (RollingWindows& windows)
{
    const auto fit = [] (RollingWindow& window, int length)
    {
        // A window that already has the right length is left alone, which makes the usual switch
        // cheap.
        if (window.length == length)
            return;

        for (int c = 0; c < window.channels.getChannelCount(); ++c)
        {
            expireHistorySamples (window.channels, window.histograms, c, window.windowType, MEASUREMENT_TYPE_NORMAL,
                                  length);
            window.channels.resize (c, length);
        }
        window.length = length;
    };

    fit (windows.guardWindow, guardHistoryCount);
    fit (windows.learnWindow, historyCount);
    // Switched last, once both windows have the lengths that later updates assume.
    rollingWindows = &windows;
}

void LoudnessHistory::updateRollingWindowLoudness (RollingWindow& window, int length, int channel,
                                                   LoudnessWindowType type, float value)
{
    // The window's histograms store one type only, so a value of another type cannot join the old
    // ones: rings and histograms start over with the new type, and this value becomes the first.
    if (type != window.windowType)
    {
        const int n = getChannelCount();
        window.windowType = type;
        window.channels.initialize (n, length);
        window.length = length;
        initializeHistograms (window.histograms, n, loudnessMaximum,
                              LoudnessHistograms::StorageLayout::only (type, MEASUREMENT_TYPE_NORMAL));
    }

    window.histograms.addValue (channel, type, MEASUREMENT_TYPE_NORMAL, value);
    expireHistorySamples (window.channels, window.histograms, channel, type, MEASUREMENT_TYPE_NORMAL, length);
    window.channels.addSample (channel, value);
}

void LoudnessHistory::resetCompanionHistory (bool reinitialize)
{
    const auto& params = owner.params;
    // The companion exists only while it is shown and a sidechain is present; otherwise its rings
    // and histograms are released, and updateCompanionLoudness drops what arrives.
    if (! params.getShowCompanion() || ! params.getSidechain())
    {
        companion.reset();
        return;
    }

    const auto layout = LoudnessHistograms::StorageLayout::only (params.getCurrentLoudnessType(), MEASUREMENT_TYPE_SOURCE);
    const int n = getChannelCount();

    // The layout holds the current loudness type, so choosing another type also rebuilds the
    // companion, even when the caller asked for no reinitialization.
    if (reinitialize || ! companion || companion->layout != layout)
    {
        companion.reset();
        companion.emplace();
        companion->layout = layout;
        initializeHistograms (companion->histograms, n, loudnessMaximum, layout);

        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            if (layout.storesType (t))
                companion->channels[(std::size_t) t].initialize (n, historyCount);
    }

    const bool hold = histogramHold();
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
    {
        if (! layout.storesType (t))
            continue;

        auto& history = companion->channels[(std::size_t) t];
        for (int c = 0; c < n; ++c)
        {
            // As for the main history, values leave the histogram before the ring is resized. On a
            // companion that was just built this finds empty rings and does nothing.
            if (! hold)
                expireHistorySamples (history, companion->histograms, c, static_cast<LoudnessWindowType> (t),
                                      MEASUREMENT_TYPE_SOURCE, historyCount);
            history.resize (c, historyCount);
        }
    }
}

//==============================================================================
void LoudnessHistory::addHistorySample (LoudnessHistoryChannels& channels, LoudnessHistograms& histograms, int channel,
                                        LoudnessWindowType type, MeasurementType measurement, float value, int length,
                                        bool keepHistogram)
{
    histograms.addValue (channel, type, measurement, value);

    // With keepHistogram set, values stay counted after they have left the ring, so the histogram
    // can cover more than length blocks.
    if (! keepHistogram)
        expireHistorySamples (channels, histograms, channel, type, measurement, length);

    channels.addSample (channel, value);
}

// The batch form of addHistorySample: it gives the ring and histogram the values one by one in the
// same order, but goes through a batch for the histogram and updates the channel statistics once
// at the end.
void LoudnessHistory::addHistorySamples (LoudnessHistoryChannels& channels, LoudnessHistograms::SlotBatch& batch,
                                         int channel, const float* values, int count, int length, bool keepHistogram)
{
    if (count <= 0)
        return;

    // Without a ring for this channel the values are still counted, but there is nothing to expire
    // or append to.
    if (! channels.hasChannel (channel))
    {
        for (int i = 0; i < count; ++i)
            batch.add (values[i]);
        return;
    }

    // Each value: counted, the ring expired to length (checked for emptiness
    // too, as expireHistorySamples does), appended.
    auto& ring = channels.channels[(std::size_t) channel].values;
    for (int i = 0; i < count; ++i)
    {
        batch.add (values[i]);

        if (! keepHistogram)
        {
            // A full ring of the history's length: its oldest value leaves and
            // the append takes its slot.
            if (! ring.empty() && ring.full() && (std::int64_t) ring.size() == (std::int64_t) length)
            {
                // The oldest value has to be read before the append, which overwrites it.
                batch.remove (ring.front());
                ring.push_back (values[i]);
                continue;
            }

            // Covers a ring that is longer than length, or whose capacity differs from it. With 10
            // values and a length of 8, three leave and the append brings it back to 8.
            while (! ring.empty() && (std::int64_t) ring.size() >= (std::int64_t) length)
            {
                batch.remove (ring.front());
                ring.pop_front();
            }
        }

        ring.push_back (values[i]);
    }

    // The loop wrote to the ring directly, past the channel's statistics, so they catch up here.
    // This must stay after the loop and cover exactly the values appended.
    channels.addToStatistics (channel, values, count);
}

void LoudnessHistory::expireHistorySamples (LoudnessHistoryChannels& channels, LoudnessHistograms& histograms,
                                            int channel, LoudnessWindowType type, MeasurementType measurement,
                                            int length)
{
    if (! channels.hasChannel (channel))
        return;

    // Checked for emptiness too: a length of 0 or less must not loop forever.
    const auto& ring = channels.channels[(std::size_t) channel].values;
    float oldest = 0.0f;
    // Stops one short of length to leave room for the value the caller appends next: with a length
    // of 4 and 6 values stored, three leave and the append makes 4. Each removed value is handed
    // back in oldest, so the histogram gives up the same value that was once counted.
    while (! ring.empty() && (std::int64_t) ring.size() >= (std::int64_t) length
           && channels.removeOldest (channel, oldest))
        histograms.removeValue (channel, type, measurement, oldest);
}

//==============================================================================
void LoudnessHistory::updateLoudness (int channel, LoudnessWindowType type, MeasurementType measurement, float value)
{
    // Both enums are cast from the plain numbers in a task and index arrays below, so values out
    // of range are dropped here.
    if (! isHistoryType (type) || ! isHistorySignal (measurement))
        return;

    auto& history = measurementHistory[(std::size_t) measurement][(std::size_t) type];

    // NORMAL feeds the leveler's view of the recent past, so its histogram always
    // forgets with the ring, whatever histogramHold says.
    if (measurement == MEASUREMENT_TYPE_NORMAL)
    {
        loudnessHistograms.addValue (channel, type, measurement, value);
        expireHistorySamples (history, loudnessHistograms, channel, type, measurement, historyCount);
        history.addSample (channel, value);
        return;
    }

    // The other signals follow histogramHold: while it is on, their histograms keep counting
    // values that have left the ring.
    addHistorySample (history, loudnessHistograms, channel, type, measurement, value, historyCount, histogramHold());
}

void LoudnessHistory::updateCompanionLoudness (int channel, LoudnessWindowType type, float value)
{
    // A companion stores a single loudness type, while updates come in for whichever type the task
    // names; the others end here.
    if (! companion || ! companion->layout.storesType (type))
        return;

    auto& history = companion->channels[(std::size_t) type];
    companion->histograms.addValue (channel, type, MEASUREMENT_TYPE_SOURCE, value);

    if (! histogramHold())
        expireHistorySamples (history, companion->histograms, channel, type, MEASUREMENT_TYPE_SOURCE, historyCount);

    history.addSample (channel, value);
}

void LoudnessHistory::updateLoudnessDelta (int channel, LoudnessWindowType type, float targetDelta, float outputDelta)
{
    deltaHistograms.addValue (channel, type, MEASUREMENT_TYPE_TARGET, targetDelta);
    deltaHistograms.addValue (channel, type, MEASUREMENT_TYPE_OUTPUT, outputDelta);

    // The target ring alone decides when to expire, and the output ring follows it value by value.
    if (! histogramHold() && targetDeltaHistory.hasChannel (channel))
    {
        const auto& ring = targetDeltaHistory.channels[(std::size_t) channel].values;
        float oldest = 0.0f;
        while (! ring.empty() && (std::int64_t) ring.size() >= (std::int64_t) historyCount
               && targetDeltaHistory.removeOldest (channel, oldest))
        {
            // The target's value has to be taken out before the next call, which reuses oldest for
            // the output's value.
            deltaHistograms.removeValue (channel, type, MEASUREMENT_TYPE_TARGET, oldest);
            if (outputDeltaHistory.removeOldest (channel, oldest))
                deltaHistograms.removeValue (channel, type, MEASUREMENT_TYPE_OUTPUT, oldest);
        }
    }

    targetDeltaHistory.addSample (channel, targetDelta);
    outputDeltaHistory.addSample (channel, outputDelta);
}

//==============================================================================
void LoudnessHistory::disperse()
{
    // While an export or an offline render runs, nothing is applied and the tasks stay in their
    // queues. A flag that was not supplied counts as not running.
    if (owner.exportInProgress != nullptr && owner.exportInProgress->load (std::memory_order_acquire))
        return;
    if (owner.offlineRender != nullptr && owner.offlineRender->load (std::memory_order_acquire))
        return;

    // Read once, so both queues are applied up to the same moment and loudness and delta values
    // stay aligned.
    const double now = getDispersalNow();
    loudnessDispersal.applyDue (now);
    deltaDispersal.applyDue (now);
}

// Takes the time from the caller instead of getDispersalNow, and unlike disperse() pays no heed to
// an export or offline render in progress.
void LoudnessHistory::flushDispersal (double time)
{
    loudnessDispersal.flush (time, true);
    deltaDispersal.flush (time, true);
}

// Resets only the peaks of the main and delta histories. Their rings and histograms keep their
// values, and the rolling windows, the companion and the peak history are not touched.
void LoudnessHistory::resetLoudnessPeakHold()
{
    for (auto& signal : measurementHistory)
        for (auto& history : signal)
            history.resetPeaks();

    targetDeltaHistory.resetPeaks();
    outputDeltaHistory.resetPeaks();
}
