// Measurements must not depend on the engine's block size, and block sizes
// given in milliseconds or beats must convert to the expected sample counts.
// The two grid walkers are shared with the attack and release conversions.
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/LoudnessTypes.h"

#include <cmath>

// Queues three cases and holds their bodies. The walkers runMsTest and runBeatsTest only produce
// rates, durations and expected counts and hand each row to a callback, which sets the parameters
// and compares getBlocksize() with the count. The plain case reads the pink noise at one block
// size, copies the timeline, doubles the size, reads again and compares the two copies block by
// block. Parameters live on the shared fixture, so each callback sets the unit, the rate and the
// duration before it asks for the size.
void LoudnessTest::startBlocksizeTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Blocksize test", "Blocksize-base", GROUP_BLOCKSIZE,
                      [] (LoudnessTest& test) { test.runBlocksizeTest(); });
}

void LoudnessTest::startBlocksizeMsTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Blocksize test (ms)", "Blocksize-ms", GROUP_BLOCKSIZE_MS,
                      [] (LoudnessTest& test) { test.runBlocksizeMsTest(); });
}

void LoudnessTest::startBlocksizeBeatsTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Blocksize test (beats)", "Blocksize-beats", GROUP_BLOCKSIZE_BEATS,
                      [] (LoudnessTest& test) { test.runBlocksizeBeatsTest(); });
}

void LoudnessTest::runMsTest (const std::function<void (float, float, int)>& check)
{
    // Fixed counts, not computed: each is the duration in samples rounded up.
    struct Row
    {
        float rate;
        float ms;
        int expected;
    };
    // At 44100 Hz, 5 ms is 220.5 samples, hence 221. 10 ms is exactly 441, so a conversion whose
    // rounding error lands just above it would give 442 and fail.
    constexpr Row rows[] = { { 44100.0f, 5.0f, 221 },  { 44100.0f, 10.0f, 441 }, { 44100.0f, 100.0f, 4410 },
                             { 22050.0f, 5.0f, 111 },  { 22050.0f, 10.0f, 221 }, { 22050.0f, 100.0f, 2205 } };

    for (const auto& row : rows)
        check (row.rate, row.ms, row.expected);
}

void LoudnessTest::runBeatsTest (const std::function<void (float, float, float, float, int)>& check)
{
    // Pairs of numerator and denominator; 2.5 covers fractions that are not whole.
    constexpr float fractions[][2] = { { 1.0f, 1.0f },  { 1.0f, 2.5f },  { 1.0f, 16.0f },
                                       { 2.5f, 1.0f },  { 2.5f, 2.5f },  { 2.5f, 16.0f },
                                       { 16.0f, 1.0f }, { 16.0f, 2.5f }, { 16.0f, 16.0f } };

    for (const float rate : { 44100.0f, 22050.0f })
        for (const float bpm : { 128.0f, 128.5f, 256.0f })
            for (const auto& fraction : fractions)
            {
                // In single precision and in this order, as the engine converts:
                // at 44100 Hz, 128.5 BPM and 16/1 double precision would give one more.
                const float numerator = fraction[0];
                const float denominator = fraction[1];
                const float msPerBeat = 60000.0f / bpm;
                const float perDenominator = msPerBeat / denominator;
                const float samplesPerMs = rate / 1000.0f;
                // At 128 BPM and 1/1 this is 468.75 ms * 44.1 = 20671.875, so 20672. For 128.5 BPM
                // and 16/1 the exact value is about 329463.035, while floats that large are 1/32
                // apart, so regrouping the factors can change the rounded-up count.
                const float samples = (perDenominator * numerator) * samplesPerMs;
                int expected = (int) std::ceil (samples);
                // A block holds at least one sample, so a count of 0 becomes 1.
                if (expected < 2)
                    expected = 1;
                check (rate, bpm, numerator, denominator, expected);
            }
}

void LoudnessTest::runBlocksizeMsTest()
{
    runMsTest ([this] (float rate, float ms, int expected)
    {
        // The unit picks which duration parameter counts, here milliseconds. The size is read only
        // once the rate is set, since 5 ms is 221 samples at 44100 Hz but 111 at 22050 Hz.
        setInt (IntParam::blockSizeUnits, 1, false);
        setFloat (FloatParam::blockSizeMs, ms, false);
        setCurrentSampleRate (rate);
        LOUDNESS_TEST_EXPECT (getBlocksize() == expected, "getBlocksize() == expected", "operator()");
    });
}

void LoudnessTest::runBlocksizeBeatsTest()
{
    runBeatsTest ([this] (float rate, float bpm, float numerator, float denominator, int expected)
    {
        setInt (IntParam::blockSizeUnits, 2, false);
        setCurrentSampleRate (rate);
        // The size in beats also depends on the tempo, so it has to be in place before
        // getBlocksize() is called.
        setLatencyBpm (bpm);
        setFloat (FloatParam::blockSizeBeatsNum, numerator, false);
        setFloat (FloatParam::blockSizeBeatsDen, denominator, false);
        LOUDNESS_TEST_EXPECT (getBlocksize() == expected, "getBlocksize() == expected", "operator()");
    });
}

void LoudnessTest::runBlocksizeTest()
{
    setDirectLeveler();

    // Returns a copy taken under the lock, so prev is still there to compare after the second
    // read.
    const auto snapshot = [this]
    {
        TimelineProtector::Lock lock (timeline);
        return lock->timeline;
    };

    // Fills the timeline for the first snapshot; the second pass starts from what the first pass
    // read.
    readPinkNoiseUnchanged ("runBlocksizeTest");

    // Starting from size B, the passes compare B with 2B and then 2B with 4B.
    for (int pass = 0; pass < 2; ++pass)
    {
        const int blockSize = getBlocksize();
        auto prev = snapshot();
        setFloat (FloatParam::blockSize, (float) (2 * blockSize), false);
        readPinkNoiseUnchanged ("runBlocksizeTest");
        auto curr = snapshot();

        // Block j of the doubled size ends at the same sample as block 2j + 1
        // of the single size. Peaks depend on where blocks start and are left out.
        for (const auto type : EnumLoudnessTypes)
        {
            if (isPeakLoudnessType (type))
                continue;

            const bool linked = isLinkedLoudnessType (type);
            for (int j = 0; j < curr.getBlockCount(); ++j)
            {
                // Linked types are compared through channel 0 alone.
                const int channelCountCurr = linked ? 1 : curr.getChannelCount();
                const int channelCountPrev = linked ? 1 : prev.getChannelCount();
                LOUDNESS_TEST_EXPECT (channelCountCurr == channelCountPrev, "channelCountCurr == channelCountPrev",
                                      "operator()");

                // With an odd number of single blocks the last doubled block reaches past them: 5
                // single blocks make 3 doubled ones, and j = 2 asks for block 5, which needs a
                // count of 6.
                prev.ensureBlockCount (2 * j + 2);
                for (int c = 0; c < channelCountCurr; ++c)
                {
                    const auto* current = curr.getMeasurement (j, type, c);
                    const auto* previous = prev.getMeasurement (2 * j + 1, type, c);
                    // Stands in for a missing measurement, so two missing ones compare equal.
                    const LoudnessMeasurement noValue;
                    const auto& measurementCurr = current != nullptr ? *current : noValue;
                    const auto& measurementPrev = previous != nullptr ? *previous : noValue;
                    LOUDNESS_TEST_EXPECT (measurementCurr.values == measurementPrev.values,
                                          "measurementCurr == measurementPrev", "operator()");
                }
            }
        }
    }
}
