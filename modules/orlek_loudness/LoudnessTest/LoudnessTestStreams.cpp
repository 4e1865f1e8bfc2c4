// "Streams with contexts of their own" of the group "Discontinuity": further
// streams processed beside the engine's own, each through a context of its own.
#include "LoudnessTest/LoudnessTest.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// At 44100 Hz a block is 10 ms. Both streams switch amplitude on a block border: 52920 / 441 = 120
// and 83790 / 441 = 190.
constexpr int streamBlock = 441;
constexpr int streamBlocks = 300;
constexpr int streamLength = streamBlock * streamBlocks; // 3 s at 44100 Hz
// 100 s at 44100 Hz, far beyond the 132300 samples of the first stream, so the two streams never
// share a position.
constexpr long long secondStreamOffset = 4410000;

using Stream = juce::AudioBuffer<float>;

// A sine whose amplitude switches once; channel 1 is half of channel 0.
Stream makeStream (float w, float fs, int switchAt, float before, float after)
{
    Stream stream (2, streamLength);

    for (int n = 0; n < streamLength; ++n)
    {
        // w is an angular frequency in radians per second: 6283.1855 gives 1000 Hz and 1382.3008
        // gives 220 Hz. The sine's phase runs on across switchAt, so only the level jumps.
        const float x = (n < switchAt ? before : after) * std::sin ((float) n * w / fs);
        stream.setSample (0, n, x);
        stream.setSample (1, n, x * 0.5f);
    }

    return stream;
}

// Compares bit patterns, not values: 0.0 and -0.0 count as different. Both buffers must hold two
// channels of streamLength samples.
bool matches (const Stream& a, const Stream& b)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (std::size_t) streamLength) != 0)
            return false;

    return true;
}

void copyBlock (const Stream& from, int fromStart, Stream& to, int toStart)
{
    for (int c = 0; c < 2; ++c)
        to.copyFrom (c, toStart, from, c, fromStart, streamBlock);
}
} // namespace

// Uses the engine's own context to make a reference output, then requires fresh, interleaved,
// metered and reset contexts to reproduce it bit for bit. One context shared by two streams is the
// counterexample that must not match. The last part feeds the detector separately to show that the
// gain depends on the detector input alone.
void LoudnessTest::runStreamContextTest()
{
#define STREAM_EXPECT(condition) PluginTest::expect (condition, #condition, sourceName, __LINE__, "runStreamContextTest")
    const float fs = getCurrentSampleRate();

    // The range parameters of the leveler's current loudness type; every timing
    // mode chooses the LUFS ones.
    setFloat (FloatParam::sourceMinLUFS, -40.0f, false);
    setFloat (FloatParam::sourceMaxLUFS, -10.0f, false);
    setFloat (FloatParam::targetMinLUFS, -30.0f, false);
    setFloat (FloatParam::targetMaxLUFS, -20.0f, false);
    setFloat (FloatParam::attack, 2205.0f, false);
    setFloat (FloatParam::release, 8820.0f, false);
    setInt (IntParam::toleranceMode, 2, false);
    setInt (IntParam::guardMode, 3, false);

    updatePlayback (fs, streamBlock, 2, 2);

    // Puts the engine's own context back to a prepared state. It runs before both passes of the
    // first stream through that context, since the second pass must repeat the first exactly. The
    // lock is held until the latency update has returned.
    const auto reprepare = [this, fs]
    {
        setLatencyBpm (getRealtimeBpm());
        Context::Lock lock (context);
        updateLatencyWithLockedContext (lock, 2, 2, fs, true);
    };
    reprepare();

    const Stream firstStream = makeStream (6283.1855f, fs, 52920, 0.5f, 0.05f);
    const Stream secondStream = makeStream (1382.3008f, fs, 83790, 0.02f, 0.3f);

    // Scratch buffer shared by the lambdas below. It is input, detector input and output at once
    // in processBlockOf, so each block must be copied in before the call and copied out after it.
    Stream block (2, streamBlock);

    // Block i of stream through the context into block i of out.
    const auto processBlockOf = [&] (Context& processContext, bool metered, const Stream& stream, long long offset, int i, Stream& out)
    {
        copyBlock (stream, streamBlock * i, block, 0);
        // The position is that of the block's first sample within the whole timeline: block 2 of
        // the second stream starts at 4410000 + 882 = 4410882.
        processBlockImpl<float> (processContext, metered, 2, 2, block, block, block, offset + (long long) streamBlock * i, false);
        copyBlock (block, 0, out, streamBlock * i);
    };

    const auto processStream = [&] (Context& processContext, const Stream& stream, long long offset)
    {
        Stream out (2, streamLength);
        // Only the engine's own context, recognised by its address, is processed as metered.
        for (int i = 0; i < streamBlocks; ++i)
            processBlockOf (processContext, &processContext == &context, stream, offset, i, out);
        return out;
    };

    const Stream firstAlone = processStream (context, firstStream, 0);
    // Without an audible change by the leveler, the comparisons with this reference would prove
    // nothing.
    STREAM_EXPECT (!matches(firstAlone, firstStream));

    // Snapshot of the meters after the only metered run so far. Every run up to the checks against
    // it passes false for metered and must leave these values exactly as they are.
    const float peakLatestDb = getPeakLatestDb();
    const float gainDeltaLatestDb = getLatestGainDeltaDb();
    // The processed-sample counter itself: the counter in milliseconds follows
    // the clock outside capture mode.
    const auto processedSampleCount = [this] { return (double) processedSamples.load(); };
    const double processedSamplesBefore = processedSampleCount();

    auto firstContext = std::make_unique<Context>();
    auto secondContext = std::make_unique<Context>();
    STREAM_EXPECT (matches(processStream(*firstContext, firstStream, 0), firstAlone));

    const Stream secondAlone = processStream (*secondContext, secondStream, secondStreamOffset);
    STREAM_EXPECT (!matches(secondAlone, secondStream));
    STREAM_EXPECT (!matches(secondAlone, firstAlone));

    auto firstTogetherContext = std::make_unique<Context>();
    auto secondTogetherContext = std::make_unique<Context>();
    Stream firstTogether (2, streamLength), secondTogether (2, streamLength);

    // Alternating block by block makes any state kept outside the contexts leak from one stream
    // into the other, which the bitwise comparison would show.
    for (int i = 0; i < streamBlocks; ++i)
    {
        processBlockOf (*firstTogetherContext, false, firstStream, 0, i, firstTogether);
        processBlockOf (*secondTogetherContext, false, secondStream, secondStreamOffset, i, secondTogether);
    }

    STREAM_EXPECT (matches(firstTogether, firstAlone));
    STREAM_EXPECT (matches(secondTogether, secondAlone));

    // The same alternation through a single context must spoil both outputs, which shows that the
    // processing really depends on what a context carries.
    auto sharedContext = std::make_unique<Context>();
    Stream firstShared (2, streamLength), secondShared (2, streamLength);

    for (int i = 0; i < streamBlocks; ++i)
    {
        processBlockOf (*sharedContext, false, firstStream, 0, i, firstShared);
        processBlockOf (*sharedContext, false, secondStream, secondStreamOffset, i, secondShared);
    }

    STREAM_EXPECT (!matches(firstShared, firstAlone));
    STREAM_EXPECT (!matches(secondShared, secondAlone));

    STREAM_EXPECT (getPeakLatestDb() == peakLatestDb);
    STREAM_EXPECT (getLatestGainDeltaDb() == gainDeltaLatestDb);
    STREAM_EXPECT (processedSampleCount() == processedSamplesBefore);

    // A separate context with metered set must give the same audio yet move the meters, so
    // metering follows the flag and not the context.
    auto meteredContext = std::make_unique<Context>();
    Stream secondMetered (2, streamLength);

    for (int i = 0; i < streamBlocks; ++i)
        processBlockOf (*meteredContext, true, secondStream, secondStreamOffset, i, secondMetered);

    STREAM_EXPECT (matches(secondMetered, secondAlone));
    STREAM_EXPECT (getLatestGainDeltaDb() != gainDeltaLatestDb);
    STREAM_EXPECT (processedSampleCount() > processedSamplesBefore);

    reprepare();

    Stream firstBeside (2, streamLength), secondBeside (2, streamLength);

    for (int i = 0; i < streamBlocks; ++i)
    {
        processBlockOf (context, true, firstStream, 0, i, firstBeside);
        // This context still carries its earlier run. Block 0 takes its position back to 4410000,
        // and the output must equal the reference again.
        processBlockOf (*secondTogetherContext, false, secondStream, secondStreamOffset, i, secondBeside);
    }

    STREAM_EXPECT (matches(firstBeside, firstAlone));
    STREAM_EXPECT (matches(secondBeside, secondAlone));

    {
        // Both contexts stay locked while the second takes over the engine's setup and is then
        // emptied. The scope releases the locks before the context processes audio again.
        Context::Lock ownLock (context);
        Context::Lock secondaryLock (*secondTogetherContext);
        followEngineContext (*secondaryLock);
        resetLoudness (*secondaryLock, {});
        resetFifos (*secondaryLock, 0, 0.0);
    }

    STREAM_EXPECT (matches(processStream(*secondTogetherContext, secondStream, secondStreamOffset), secondAlone));
    STREAM_EXPECT (derivesGainFromInput());

    // With the detector input fixed to the first stream, the output is linear in
    // the main input.
    const auto processWithSidechain = [&] (const Stream& x)
    {
        // A new context for each call gives every run the same starting state, so with the same
        // detector input all four runs get the same gains.
        auto freshContext = std::make_unique<Context>();
        Stream out (2, streamLength), sidechain (2, streamBlock);

        for (int i = 0; i < streamBlocks; ++i)
        {
            copyBlock (x, streamBlock * i, block, 0);
            copyBlock (firstStream, streamBlock * i, sidechain, 0);
            processBlockImpl<float> (*freshContext, false, 2, 2, block, sidechain, block, (long long) streamBlock * i, false);
            copyBlock (block, 0, out, streamBlock * i);
        }

        return out;
    };

    // If the output is gain times input, the outputs of (first - second) and second add up to that
    // of first: with gain 0.5 and samples 0.4 and 0.1, 0.15 + 0.05 = 0.2. An input of constant 1
    // yields the gain curve itself.
    Stream differenceStream (2, streamLength), unitStream (2, streamLength);

    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < streamLength; ++n)
        {
            differenceStream.setSample (c, n, firstStream.getSample (c, n) - secondStream.getSample (c, n));
            unitStream.setSample (c, n, 1.0f);
        }

    const Stream wholeOutput = processWithSidechain (firstStream);
    const Stream partOutput = processWithSidechain (secondStream);
    const Stream differenceOutput = processWithSidechain (differenceStream);
    const Stream unitOutput = processWithSidechain (unitStream);
    STREAM_EXPECT (!matches(wholeOutput, firstStream));
    STREAM_EXPECT (!matches(partOutput, secondStream));

    const int latency = getLatencySamples();
    float largestSumError = 0.0f;
    float largestGainError = 0.0f;

    if (latency < streamLength)
    {
        // Output sample n belongs to input sample n - latency, so the comparison starts at
        // latency, where that index is 0.
        for (int c = 0; c < 2; ++c)
            for (int n = latency; n < streamLength; ++n)
            {
                const float sumError = std::abs ((differenceOutput.getSample (c, n) + partOutput.getSample (c, n)) - wholeOutput.getSample (c, n));
                const float gainError = std::abs ((unitOutput.getSample (c, n) * secondStream.getSample (c, n - latency)) - partOutput.getSample (c, n));
                // A NaN is kept, so that the checks below fail on it.
                if (! (sumError <= largestSumError))
                    largestSumError = sumError;
                if (! (gainError <= largestGainError))
                    largestGainError = gainError;
            }
    }

    // The difference and the sum are rounded in float, so these checks allow a small error instead
    // of asking for equal bits.
    STREAM_EXPECT (largestSumError <= 1.0e-5f);
    STREAM_EXPECT (largestGainError <= 1.0e-5f);
#undef STREAM_EXPECT
}
