// The engine's offline fast analysis: a buffer already in memory is cut into
// chunks per loudness type, measured by one worker per hardware thread with
// private meters and written block by block into the engine's timeline,
// histograms and source history. Used by the audio-file loader.

#include "engine/Loudness.h"
#include "engine/LoudnessTimelineUpdates.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <queue>
#include <thread>

namespace
{
// A meter's windows need one window plus 100 ms and a block to be full.
float preRollWindowMs (LoudnessWindowType type, float blockMs) noexcept
{
    switch (type)
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_MOMENTARY_LINKED:
            return 400.0f;
        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_SHORT_TERM_LINKED:
            return 3000.0f;
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
            return 300.0f;
        default:
            return blockMs;
    }
}

// Measured blocks a worker writes under one taking of the engine locks.
constexpr int writeBatch = 32;

long long roundUpToBlocks (long long samples, int blockSize) noexcept
{
    return samples <= 0 ? 0 : (samples + blockSize - 1) / blockSize * blockSize;
}

// The linked type of an algorithm (5-9, 11 for the algorithms 0-5).
LoudnessWindowType linkedTypeOf (LoudnessAlgorithmType algorithm) noexcept
{
    return algorithm == LOUDNESS_ALGORITHM_INTEGRATED ? LOUDNESS_TYPE_INTEGRATED_LINKED
                                                      : static_cast<LoudnessWindowType> ((int) LOUDNESS_TYPE_MOMENTARY_LINKED + (int) algorithm);
}
} // namespace

//==============================================================================
int Loudness::getFastAnalysisPreRoll() const
{
    const double rate = getUsableSampleRate();
    const int blockSize = getBlocksize();

    if (rate <= 0.0 || blockSize <= 0)
        return 0;

    const float blockMs = (float) blockSize * 1000.0f / (float) rate;
    const float x = getAnalyzeAll() ? 3.0f * (float) rate + (float) blockSize
                                    : (preRollWindowMs (getCurrentLoudnessType(), blockMs) / 1000.0f + 0.1f) * (float) rate
                                          + (float) blockSize;
    return (int) roundUpToBlocks ((long long) x, blockSize);
}

std::vector<Loudness::FastAnalysisChunk> Loudness::getFastAnalysisChunks (int sampleCount) const
{
    std::vector<FastAnalysisChunk> chunks;
    const double rate = getUsableSampleRate();
    const int blockSize = getBlocksize();

    if (rate <= 0.0 || blockSize <= 0 || sampleCount <= 0)
        return chunks;

    // Positions are ints: a buffer whose padded length would not fit is cut at the last whole block.
    const long long padded = std::min (roundUpToBlocks (sampleCount, blockSize),
                                       (long long) std::numeric_limits<int>::max() / blockSize * blockSize);
    // At least one block, so that a very low rate cannot queue empty chunks without end.
    const long long windowChunk = std::max (roundUpToBlocks ((long long) (30.0 * rate), blockSize), (long long) blockSize);

    const auto queueType = [&] (LoudnessWindowType type)
    {
        const bool integrated = type == LOUDNESS_TYPE_INTEGRATED || type == LOUDNESS_TYPE_INTEGRATED_LINKED;
        const long long length = integrated ? padded : windowChunk;

        for (long long start = 0; start < padded; start += length)
            chunks.push_back ({ type, (int) start, (int) std::min (start + length, padded) });
    };

    if (getAnalyzeAll())
        for (const auto type : EnumLoudnessTypes)
            queueType (type);
    else
        queueType (getCurrentLoudnessType());

    return chunks;
}

//==============================================================================
bool Loudness::fastAnalyze (juce::AudioBuffer<float>& buffer, std::function<bool (float)> progress, int workerCount)
{
    const double rate = getUsableSampleRate();
    const int blockSize = getBlocksize();

    // Without a rate the core measures at, or without a block, nothing could be measured.
    if (rate <= 0.0 || blockSize <= 0)
        return false;

    startAnalyzing();

    const int bufferChannels = buffer.getNumChannels();
    const long long bufferSamples = buffer.getNumSamples();
    const bool histogramHold = getHistogramHold();
    const bool adaptiveStartup = getAdaptiveStartup();
    const bool learnSource = getLearnSource();
    const bool learnTarget = getLearnTarget();
    const bool gainCorrection = getGainCorrection();
    const auto layout = channelLayout;
    const long long paddedSamples = roundUpToBlocks (bufferSamples, blockSize);

    int meterChannels = 0;
    int delay = 0;
    LoudnessDetectorEQ::Params detectorEQParams;
    {
        Context::Lock lock (context);
        meterChannels = lock->inputChannelCount;
        delay = lock->processingDelaySamples;
    }

    {
        TimelineProtector::Lock lock (timeline);
        auto& table = lock->timeline;
        const long long blocks = (paddedSamples + std::max (delay, 0)) / blockSize + 1;
        const long long entries = blocks * (long long) table.getStride();

        if (blocks >= 1 && blocks <= std::numeric_limits<int>::max()
            && entries > (long long) table.getMeasurements().capacity())
            table.getMeasurements().reserve ((std::size_t) entries);
    }

    {
        Context::Lock lock (context);
        detectorEQParams = getMeterDetectorEQParams (*lock);
    }

    const int preRoll = getFastAnalysisPreRoll();

    if (! histogramHold)
    {
        const std::lock_guard<std::mutex> historyLock (historyMutex);
        history.getLoudnessHistograms().clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
        history.getLearnHistograms().clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
        history.getRollingWindows().learnWindow.channels.clear();
    }

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::queue<FastAnalysisChunk, std::deque<FastAnalysisChunk>> chunks;
    bool done = false; // under queueMutex
    std::atomic<bool> cancelled { false };
    // In samples; 64-bit because all twelve types of a long buffer exceed an int.
    std::atomic<long long> progressCount { 0 };
    long long totalWork = 0;
    std::atomic<int> runningWorkers { 0 };

    for (const auto& chunk : getFastAnalysisChunks ((int) std::min (bufferSamples, (long long) std::numeric_limits<int>::max())))
    {
        chunks.push (chunk);
        totalWork += chunk.end - chunk.start;
    }

    const auto measureChunk = [&] (const FastAnalysisChunk& chunk)
    {
        const juce::ScopedNoDenormals noDenormals;

        LoudnessMeter meter;
        meter.initialize (meterChannels, rate, chunk.type, blockSize, gainCorrection, layout);

        if (learnSource || learnTarget)
            meter.typeMask |= 1u << linkedTypeOf (loudnessAlgorithmOf (chunk.type));

        configureMeter (meter, detectorEQParams, 1.0f);

        if (chunk.start == 0 && adaptiveStartup)
            armAdaptiveStartup (meter);

        const bool linked = isLinkedLoudnessType (chunk.type);
        const float* channelZero = bufferChannels > 0 ? buffer.getReadPointer (0) : nullptr;

        // Measured blocks are written a few at a time: taking the three engine
        // locks for every block made the workers queue on them instead of measuring.
        std::vector<int> pendingBlocks;
        std::vector<float> pendingValues; // per pending block: one value per channel (one when linked)
        pendingBlocks.reserve ((std::size_t) writeBatch);
        pendingValues.reserve ((std::size_t) writeBatch * (std::size_t) std::max (meterChannels, 1));

        const auto writePending = [&]
        {
            if (pendingBlocks.empty())
                return;

            Context::Lock contextLock (context);
            TimelineProtector::Lock timelineLock (timeline);
            const std::lock_guard<std::mutex> historyLock (historyMutex);

            const int valueCount = linked ? 1 : meterChannels;
            const int recorded = linked ? 1 : std::min (meterChannels, timelineLock->timeline.getChannelCount());
            auto& histograms = history.getLoudnessHistograms();

            for (std::size_t p = 0; p < pendingBlocks.size(); ++p)
            {
                const int block = pendingBlocks[p];
                const int blockState = getProcessBlockState (block);

                performLearn (history, getLearnSource(), false, *contextLock, true);

                for (int c = 0; c < recorded; ++c)
                {
                    const float value = pendingValues[p * (std::size_t) valueCount + (std::size_t) c];
                    LoudnessMeasurement measurement;
                    measurement.setMeasurement (MEASUREMENT_TYPE_SOURCE, value);

                    LoudnessTimelineUpdates::updateLoudnessMeasurement (history, *timelineLock, block, chunk.type, c,
                                                                        measurement, MEASUREMENT_TYPE_SOURCE,
                                                                        blockState == PROCESS_BLOCK_STATE_ANALYZING
                                                                            || blockState == PROCESS_BLOCK_STATE_OPTIMIZED);

                    if (blockState == PROCESS_BLOCK_STATE_LIVE || blockState == PROCESS_BLOCK_STATE_TEST)
                        LoudnessHistory::addHistorySample (history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, chunk.type),
                                                           histograms, c, chunk.type, MEASUREMENT_TYPE_SOURCE, value,
                                                           history.getHistoryCount(), histogramHold);
                }

                progressCount.fetch_add (blockSize);
            }

            pendingBlocks.clear();
            pendingValues.clear();
        };

        for (long long pos = std::max (0LL, (long long) chunk.start - preRoll);
             getOptimizationState() == OPTIMIZATION_STATE_ANALYZING && pos < chunk.end; pos += blockSize)
        {
            const bool beyondBuffer = pos + blockSize > bufferSamples;

            for (int i = 0; i < meterChannels; ++i)
            {
                const float* samples = nullptr;

                if (! beyondBuffer)
                {
                    if (i < bufferChannels)
                        samples = buffer.getReadPointer (i) + pos;
                    else if (bufferChannels == 1 && i == 1)
                        samples = channelZero + pos;
                }

                meter.addSamples (i, samples, blockSize);
            }

            if (pos < chunk.start)
                continue;

            if (cancelled.load())
                return;

            pendingBlocks.push_back ((int) (pos / blockSize));
            const int valueCount = linked ? 1 : meterChannels;
            for (int c = 0; c < valueCount; ++c)
                pendingValues.push_back (meter.getMeasurement (c, chunk.type, false));

            if ((int) pendingBlocks.size() >= writeBatch)
                writePending();
        }

        if (! cancelled.load())
            writePending();
    };

    const auto worker = [&]
    {
        // Whatever ends a worker (also a failed allocation) must not take the process with it.
        try
        {
            for (;;)
            {
                if (cancelled.load())
                    break;

                FastAnalysisChunk chunk;
                {
                    std::unique_lock<std::mutex> lock (queueMutex);
                    queueCondition.wait (lock, [&] { return ! chunks.empty() || done; });

                    if (chunks.empty())
                        break;

                    chunk = chunks.front();
                    chunks.pop();
                }

                measureChunk (chunk);
            }
        }
        catch (...)
        {
        }

        runningWorkers.fetch_sub (1);
    };

    const auto finish = [&]
    {
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            done = true;
        }
        queueCondition.notify_all();
    };

    // Asked before any worker starts, so that refusing at once writes nothing.
    if (totalWork > 0 && progress && ! progress (0.0f))
        return false;

    if (workerCount <= 0)
        workerCount = (int) std::max (1u, std::thread::hardware_concurrency());

    std::vector<std::thread> workers;
    workers.reserve ((std::size_t) workerCount);
    runningWorkers.store (workerCount);

    for (int i = 0; i < workerCount; ++i)
    {
        try
        {
            workers.emplace_back (worker);
        }
        catch (...)
        {
            // Fewer workers than asked for still finish the queue.
            runningWorkers.fetch_sub (workerCount - i);
            break;
        }
    }

    if (workers.empty())
    {
        finish();
        return false;
    }

    bool stoppedEarly = false;

    while (progressCount.load() < totalWork)
    {
        if (progress && ! progress ((float) progressCount.load() / (float) totalWork))
        {
            finish();
            cancelled.store (true);
            break;
        }

        // Work that is no longer measured is never counted: end as on a cancellation.
        if (runningWorkers.load() <= 0 || getOptimizationState() != OPTIMIZATION_STATE_ANALYZING)
        {
            stoppedEarly = progressCount.load() < totalWork;
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    finish();

    for (auto& thread : workers)
        thread.join();

    return ! cancelled.load() && ! stoppedEarly && progressCount.load() >= totalWork;
}
