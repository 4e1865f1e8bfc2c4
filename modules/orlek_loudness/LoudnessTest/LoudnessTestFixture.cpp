// The file-driven fixture of the engine self-tests: a WAV file from the
// working directory through this engine, then two reference meters of our own
// on what went in and what came out.
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/LoudnessMeter.h"
#include "measurement/LoudnessTypes.h"

#include <cmath>

namespace
{
using LoudnessCommon::minusInfinity;

// The result is linear amplitude: -20 dB gives 0.1 and 0 dB gives 1. Minus infinity is mapped
// explicitly to 0, so silence stays exact.
float dbToGain (float db)
{
    return std::isinf (db) && db < 0.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

// Values the fast analysis does not resolve count as no value on both sides.
float floorForFastPath (float value)
{
    // NaN and both infinities also end up as minusInfinity; a value of exactly -70 is kept.
    return ! std::isfinite (value) || value < -70.0f ? minusInfinity : value;
}

// As a window turns to digital silence, a meter's running energy may keep a residue of
// rounding for a block (-145 dB after a drum loop at -1 dBFS, thousands of dB down after
// longer silence) where another meter reads exact silence: below any level a meter shows,
// both count as no value.
float floorRoundingResidue (float value)
{
    return ! std::isfinite (value) || value < -120.0f ? minusInfinity : value;
}

int roundUp (int value, int multiple)
{
    // Integer division drops the remainder: 1001 with a multiple of 512 becomes 1512 / 512 = 2, so
    // 1024, and 1024 itself stays 1024. A multiple of zero or less returns the value as it is,
    // which avoids a division by zero.
    return multiple <= 0 ? value : (value + multiple - 1) / multiple * multiple;
}

// A meter channel as after a pause: every window starts from the first block heard.
void armStartup (LoudnessMeter::LoudnessChannel& meterChannel)
{
    meterChannel.gated.fill (true);
    meterChannel.sinceEdge.fill (0);
}
} // namespace

void LoudnessTest::prepareEngine (double sampleRate, int blockSize, const juce::AudioChannelSet& layout)
{
    const int channelTotal = layout.size();
    updateChannelSet (layout);
    updatePlayback (sampleRate, blockSize, channelTotal, channelTotal);
    setLatencyBpm (getRealtimeBpm());
    // The lock is taken only after the channel set, playback and tempo are in place, and is handed
    // on as proof that the context is held.
    Context::Lock lock (context);
    updateLatencyWithLockedContext (lock, channelTotal, channelTotal, sampleRate, true);
}

int LoudnessTest::getLatencySamples()
{
    return getOutputDelaySamples();
}

int LoudnessTest::getLatencySamples (Loudness& engine)
{
    return engine.getOutputDelaySamples();
}

// Milliseconds of the momentary window the reference meters must use for a timing mode. Modes
// outside 1 to 4 get 25 ms, which is 1200 samples at 48 kHz.
int LoudnessTest::referenceMomentaryMs (int timingMode) noexcept
{
    switch (timingMode)
    {
        case 1: return 100;
        case 2:
        case 3:
        case 4: return 400;
        default: return 25;
    }
}

// Runs one file through the engine, then has evaluateType compare the timeline with the reference
// meters and averages the timeline per type and channel. False means only that no reader could be
// made for the file; mismatches are reported through the test expectations, not the return value.
bool LoudnessTest::readFile (ReadFileArgs&& args)
{
    // The previous reader goes first, so its file is released before the next one is opened.
    m_reader.reset();
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (args.filePath));
    m_reader.reset (formatManager.createReaderFor (file));
    if (m_reader == nullptr)
        return false;

    // Lengths are int from here on, so the file times its loop count, plus delay and padding, has
    // to fit in one.
    const int length = (int) m_reader->lengthInSamples;
    const int channelTotal = (int) m_reader->numChannels;
    const double rate = m_reader->sampleRate;

    // The rate divided by 1000 is samples per millisecond: 480 samples at 48 kHz are 10 ms.
    const auto lookaheadMs = (float) ((double) args.lookaheadSamples / (rate / 1000.0));
    setFloat (FloatParam::lookaheadBudgetMs, lookaheadMs, false);
    setInt (IntParam::lookaheadBudgetUnits, 1, false);
    setFloat (FloatParam::lookaheadMsV2, lookaheadMs, false);

    // Configuring from the file has to come before the delay is read below. Without this flag the
    // engine keeps the setup it already has.
    if (args.prepareFromFile)
    {
        updateChannelSet (m_reader->getChannelLayout());
        updatePlayback (rate, getBlocksize(), channelTotal, channelTotal);
        setLatencyBpm (getRealtimeBpm());
        Context::Lock lock (context);
        updateLatencyWithLockedContext (lock, channelTotal, channelTotal, rate, false);
    }

    if (args.analyze)
    {
        clearAnalysis();
        LoudnessOptimizationState::startAnalyzing();
    }

    // The fast path's output lines up with its input, so it needs no delay. Otherwise the input is
    // lengthened by the delay, so that the end of the audio still comes out.
    const int delay = args.fastAnalyze ? 0 : getLatencySamples();
    const int blockSize = getBlocksize();
    const int loopedLength = args.loopCount * length;

    inputBuffer.setSize (channelTotal, loopedLength + delay);
    // The reads below fill only the looped part; the delay's worth of samples after it must be
    // silence.
    inputBuffer.clear();
    for (int k = 0; k < args.loopCount; ++k)
    {
        m_reader->read (&inputBuffer, k * length, length, 0, true, true);
        // The gain grows by copy: with -6 dB per loop the copies play at 0, -6 and -12 dB. The
        // first copy is fixed at unit gain, which also avoids the NaN that zero times an infinite
        // step would give.
        const float copyDb = (float) k * args.loopGainDb;
        const float copyGain = k == 0 ? 1.0f : dbToGain (copyDb);
        if (copyGain != 1.0f)
            for (int c = 0; c < channelTotal; ++c)
                juce::FloatVectorOperations::multiply (inputBuffer.getWritePointer (c, k * length), copyGain, length);
    }

    // The block loop copies full blocks without checking for a remainder, so the length must be a
    // whole number of blocks. The added samples are cleared.
    inputBuffer.setSize (channelTotal, roundUp (inputBuffer.getNumSamples(), blockSize), true, true);
    outputBuffer.makeCopyOf (inputBuffer);
    // One spare block of silence: evaluateType reads a block starting at p + delay, which may
    // begin just before the input's length and run past it.
    outputBuffer.setSize (channelTotal, inputBuffer.getNumSamples() + blockSize, true, true);

    juce::AudioBuffer<float> input;
    input.makeCopyOf (inputBuffer);
    // The gain goes to a separate copy, which feeds both the engine and the input meter;
    // inputBuffer keeps the level before this gain.
    input.applyGain (dbToGain (args.gainDb));
    const int inputLength = input.getNumSamples();

    if (args.fastAnalyze)
    {
        juce::AudioBuffer<float> whole;
        whole.makeCopyOf (input);
        fastAnalyze (whole, [] (float) { return true; });
        for (int c = 0; c < channelTotal; ++c)
            outputBuffer.copyFrom (c, 0, whole, c, 0, whole.getNumSamples());
    }
    else
    {
        juce::AudioBuffer<float> block (channelTotal, blockSize);
        for (int p = 0; p < inputLength; p += blockSize)
        {
            // The engine works in place on this one block, so it is refilled from the untouched
            // input every round.
            for (int c = 0; c < channelTotal; ++c)
                block.copyFrom (c, 0, input, c, p, blockSize);

            // A block counts as tail only if it starts at or after the end of the audio. With 1000
            // samples and blocks of 512, the block at 512 is not tail and the one at 1024 is.
            if (args.markTail)
                tailFlush.exchange (p >= loopedLength);

            if (args.onBlock)
                args.onBlock (p, block);

            processBlockImpl<float> (context, true, channelTotal, channelTotal, block, block, block, p, false);

            for (int c = 0; c < channelTotal; ++c)
                outputBuffer.copyFrom (c, p, block, c, 0, blockSize);
        }

        // Lowered again so the flag does not carry over into later processing.
        tailFlush.exchange (false);
    }

    // The reference meters use the windows of the engine's timing mode.
    const int momentaryMs = referenceMomentaryMs (intValues[IntParam::timingModeV3]);

    // The order is RMS, momentary, short-term, and evaluateType relies on these positions. At 48
    // kHz the outer two are 14400 and 144000 samples.
    const int windowSamples[3] = { (int) (300.0 * rate / 1000.0), (int) (momentaryMs * rate / 1000.0),
                                   (int) (3000.0 * rate / 1000.0) };

    // Held until the return, since evaluateType and the averaging both work on the table by
    // reference and take no lock themselves.
    TimelineProtector::Lock timelineLock (timeline);

    if (args.analyze && getAnalyzeAll())
    {
        for (const auto type : EnumLoudnessTypes)
            evaluateType (timelineLock->timeline, type, args, input, length, delay, rate, windowSamples);
    }
    else
    {
        // Only this type's external results are refreshed; those of the other types keep their
        // earlier values.
        evaluateType (timelineLock->timeline, getCurrentLoudnessType(), args, input, length, delay, rate, windowSamples);
    }

    const auto& table = timelineLock->timeline;
    for (const auto type : EnumLoudnessTypes)
    {
        const int n = table.getChannelCount (type);
        for (int c = 0; c < n; ++c)
        {
            double sums[3] = {};
            int counts[3] = {};
            for (int row = 0; row < table.getBlockCount(); ++row)
            {
                const auto* measurement = table.getMeasurement (row, type, c);
                if (measurement == nullptr)
                    continue;

                const MeasurementType kinds[3] = { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET,
                                                   MEASUREMENT_TYPE_OUTPUT };
                for (int k = 0; k < 3; ++k)
                {
                    const float value = measurement->getMeasurement (kinds[k]);
                    // Infinite values are left out for each kind separately, so silence does not
                    // pull a mean to minus infinity: -20, minus infinity and -24 average to -22.
                    // It is a plain mean of the decibel values, not of energy.
                    if (! std::isinf (value))
                    {
                        sums[k] += value;
                        ++counts[k];
                    }
                }
            }

            const auto mean = [&] (int k) { return counts[k] > 0 ? (float) (sums[k] / counts[k]) : minusInfinity; };
            averageMeasurements.source[type][c] = mean (0);
            averageMeasurements.target[type][c] = mean (1);
            averageMeasurements.output[type][c] = mean (2);
        }
    }

    return true;
}

// Feeds two fresh meters block by block, one with the input and one with the output shifted back
// by the delay, and compares their readings with the timeline row of the same block. The caller
// must hold the timeline lock.
void LoudnessTest::evaluateType (LoudnessTimeline& table, LoudnessWindowType type, const ReadFileArgs& args,
                                 const juce::AudioBuffer<float>& input, int length, int delay, double rate,
                                 const int windowSamples[3])
{
    const int channelTotal = input.getNumChannels();
    const int blockSize = getBlocksize();

    LoudnessMeter inputMeter;
    LoudnessMeter outputMeter;

    for (auto* meter : { &inputMeter, &outputMeter })
    {
        // The block size of 0 makes these meters work without running sums, so they check the
        // engine by the plain buffer sum.
        meter->initialize (channelTotal, rate, type, 0, getGainCorrection(), channelLayout);
        meter->rmsWindow = windowSamples[0];
        meter->momentaryWindow = windowSamples[1];
        meter->shortTermWindow = windowSamples[2];
        for (auto& meterChannel : meter->perChannel)
            meter->configurePeakHistories (meterChannel);
        meter->configurePeakHistories (meter->linked);

        // The adaptive settings are copied from the engine, as different gating would make the
        // readings differ.
        meter->adaptiveType = intValues[IntParam::adaptiveType];
        meter->adaptiveEdges = getAdaptiveEdges();
        meter->adaptiveThreshold = floatValues[FloatParam::adaptiveThreshold];
        if (getAdaptiveStartup())
        {
            for (auto& meterChannel : meter->perChannel)
                armStartup (meterChannel);
            armStartup (meter->linked);
        }
    }

    // A row of the timeline holds what was measured of one block of the input: its source
    // value when it came in, its output value when it left the delay later. A row is
    // recorded as its block leaves, so, past the delay, blocks the tail flag let through
    // have none. The fast path's rows are the input's blocks.
    const int recordedRows = table.getBlockCount();
    {
        // Blocks still inside the delay when the run ends. With a delay of 1000 and blocks of 512
        // that is 2 - 1 = 1; a delay of 512 or less holds none.
        const int heldBlocks = delay == 0 ? 0 : roundUp (delay, blockSize) / blockSize - 1;
        const int recordingBlocks = delay == 0 || args.markTail ? roundUp (length * args.loopCount, blockSize) / blockSize
                                                                 : input.getNumSamples() / blockSize;
        // For 48000 samples, a delay of 1000 and blocks of 512, the padded input is 96 blocks, so
        // 95 rows are expected. With the tail marked only the 94 blocks of audio count, giving 93.
        const int expectedBlocks = recordingBlocks - heldBlocks;
        LOUDNESS_TEST_EXPECT (recordedRows == expectedBlocks,
                              "blockCount == roundUp(lengthInSamples * args.loopCount, blockSize) / blockSize",
                              "operator()");
    }

    const bool linked = isLinkedLoudnessType (type);
    const int inputLength = input.getNumSamples();

    // One block of the timeline against the meters' current values.
    const auto checkBlock = [&] (int block, int slotChannel)
    {
        // May add a row to the table, which is why recordedRows was read before any check ran.
        table.ensureBlockCount (block + 1);
        const auto* slot = table.getMeasurement (block, type, slotChannel);
        const LoudnessMeasurement noValue;
        const auto& measurement = slot != nullptr ? *slot : noValue;
        // A linked type has a single reading, asked for under channel 0.
        const int meterChannel = linked ? 0 : slotChannel;

        // The fast path uses the coarser floor: -90 on one side and silence on the other match
        // there, but not in a block-by-block run.
        const auto floor = args.fastAnalyze ? floorForFastPath : floorRoundingResidue;
        const float lufsInpInt = floor (measurement.getMeasurement (MEASUREMENT_TYPE_SOURCE));
        const float lufsInpExt = floor (inputMeter.getMeasurement (meterChannel, type, false));
        LOUDNESS_TEST_EXPECT (LoudnessParams::equal (lufsInpInt, lufsInpExt),
                              "LoudnessParams::equal(lufsInpInt, lufsInpExt, loudnessType, LOUDNESS_INC, args.fastAnalyze)",
                              "operator()");

        // When analyzing, only the source values are compared.
        if (args.analyze)
            return;

        const float lufsOutInt = floorRoundingResidue (measurement.getMeasurement (MEASUREMENT_TYPE_OUTPUT));
        const float lufsOutExt = floorRoundingResidue (outputMeter.getMeasurement (meterChannel, type, false));
        LOUDNESS_TEST_EXPECT (LoudnessParams::equal (lufsOutInt, lufsOutExt), "LoudnessParams::equal(lufsOutInt, lufsOutExt)",
                              "operator()");

        if (args.expectUnchanged)
            LOUDNESS_TEST_EXPECT (LoudnessParams::equal (floorRoundingResidue (measurement.getMeasurement (MEASUREMENT_TYPE_SOURCE)), lufsOutInt),
                                  "LoudnessParams::equal(lufsInpInt, lufsOutInt)", "operator()");
    };

    if (inputLength > delay && channelTotal > 0)
    {
        for (int block = 0, p = 0; p < inputLength - delay; ++block, p += blockSize)
        {
            const int count = std::min (blockSize, inputLength - p);
            // Blocks without a row still go through the meters, so the final readings cover them,
            // but they are not checked.
            const bool recorded = delay == 0 || block < recordedRows;
            for (int ch = 0; ch < channelTotal; ++ch)
            {
                inputMeter.addSamples (ch, input.getReadPointer (ch, p), count);
                // Reading ahead by the delay makes both meters hear the same moment: with a delay
                // of 1000, input sample 0 is paired with output sample 1000.
                outputMeter.addSamples (ch, outputBuffer.getReadPointer (ch, p + delay), count);

                // A per-channel reading is complete once its own channel is fed. A linked one
                // needs all channels, so it waits until after this loop. The unlinked integrated
                // type is compared with no row.
                if (recorded && ! linked && type != LOUDNESS_TYPE_INTEGRATED)
                    checkBlock (block, ch);
            }

            if (recorded && linked)
                checkBlock (block, 0);
        }
    }

    const int n = linked ? 1 : table.getChannelCount (type);
    for (int c = 0; c < n; ++c)
    {
        // The readings at the end of the run, kept for unchanged() to compare.
        externalInput[type][c] = inputMeter.getMeasurement (c, type, true);
        externalOutput[type][c] = outputMeter.getMeasurement (c, type, true);
    }
}

// Compares the final readings that evaluateType stored for the current type, so readFile must have
// evaluated that type before. The comparison is exact, with no tolerance, and a type without
// channels counts as unchanged.
bool LoudnessTest::unchanged (float, float)
{
    TimelineProtector::Lock timelineLock (timeline);
    const auto type = getCurrentLoudnessType();
    const int n = timelineLock->timeline.getChannelCount (type);

    for (int c = 0; c < n; ++c)
        if (externalOutput[type][c] != externalInput[type][c])
            return false;

    return true;
}
