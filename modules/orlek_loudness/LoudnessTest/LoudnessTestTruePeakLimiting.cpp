// "True Peak Limiting": the limiter in true-peak mode holds a ceiling of
// -1 dBTP on pulses whose inter-sample peaks lie near 0 dBTP while their
// samples stay near -3 dBFS, one pulse at every sample position of the engine's
// block grid, and pulls no more than 0.5 dB below it. The limiter's look-ahead
// follows the processor's look-ahead budget down to zero with low-latency timing.
#include "LoudnessTest/LoudnessTest.h"

#include "files/LoudnessFileCheck.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>
#include <sstream>

namespace
{
constexpr int truePeakLimitingGroup = 37;
} // namespace

void LoudnessTest::startTruePeakLimitingTests (PluginTests* tests)
{
    // At 48 kHz these are engine blocks of 48 and 240 samples, so the pulses are tried on a fine
    // and on a coarse grid.
    for (const float blockSizeMs : { 1.0f, 5.0f })
    {
        std::ostringstream name;
        name << "True peak ceiling across block boundaries (blockSizeMs: " << blockSizeMs << ")";
        // The block size is captured by value, so the case can still run after this loop has
        // ended.
        queueFixtureCase (tests, "True Peak Limiting", name.str(), truePeakLimitingGroup,
                          [blockSizeMs] (LoudnessTest& test) { test.runTruePeakLimitingTest (blockSizeMs); });
    }

    // The fixture passed in is ignored, because this test builds a processor of its own.
    queueFixtureCase (tests, "True Peak Limiting", "Limiter lookahead follows the lookahead budget", truePeakLimitingGroup,
                      [] (LoudnessTest&) { runLimiterLookaheadBudgetTest(); });
}

// Writes the buffer as 24-bit WAV or FLAC and returns false when the file cannot be opened, no
// writer can be made or the write fails. FileOutputStream continues at the end of an existing
// file, so the target should not exist yet.
bool LoudnessTest::writeFileCheckFixture (const juce::File& file, const juce::AudioBuffer<float>& buffer, int sampleRate,
                                          bool flac, const juce::AudioChannelSet& layout)
{
    juce::WavAudioFormat wavFormat;
    juce::FlacAudioFormat flacFormat;
    juce::AudioFormat& format = flac ? static_cast<juce::AudioFormat&> (flacFormat) : wavFormat;

    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (stream->failedToOpen())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer;
    // An empty layout means that none was given, and the channel count alone then describes the
    // file.
    if (layout.size() > 0)
        writer.reset (format.createWriterFor (stream.get(), sampleRate, layout, 24, {}, 0));
    else
        writer.reset (format.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));

    // When createWriterFor fails, the stream still belongs to the caller, so its unique_ptr
    // deletes it on this return.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now and completes the file when it goes

    return writer->writeFromFloatArrays (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

// Plays a file of pulses through the engine and measures the true peak of the result with the same
// file check that measured the input. The upper bound catches overshoot, the lower one an output
// that was muted or turned down too far.
void LoudnessTest::runTruePeakLimitingTest (float blockSizeMs)
{
#define CEILING_EXPECT(condition, text) LOUDNESS_TEST_EXPECT (condition, text, "runTruePeakLimitingTest")
    constexpr int sampleRate = 48000;
    constexpr double ceilingDb = -1.0;

    setInt (IntParam::blockSizeUnits, 1, false);
    setFloat (FloatParam::blockSizeMs, blockSizeMs, false);
    setInt (IntParam::limiterMode, 1, false); // "Limiter: True Peak"
    setFloat (FloatParam::limiterThreshold, -1.0f, false);
    setFloat (FloatParam::limiterCeiling, -1.0f, false);
    setFloat (FloatParam::limiterLookaheadMs, 3.0f, false);
    // Low-latency timing would take the 3 ms of look-ahead away, as runLimiterLookaheadBudgetTest
    // checks.
    setBool (BoolParam::timingLowLatency, false, false);

    // B pulses P + 1 samples apart, P a multiple of the block: pulse k sits at
    // position k of its block, so the pulses visit every position of the grid.
    const int B = (int) std::lround (blockSizeMs * sampleRate / 1000.0f);
    // The integer division rounds up to the smallest multiple of B that is at least 4800 samples,
    // or 100 ms. B = 48 gives 4799 / 48 + 1 = 100 blocks and B = 240 gives 20, so P is 4800 in
    // both cases.
    const int P = B * (4799 / B + 1);
    // The last pulse is centred at B * P + B - 1, so its tail still fits before the end. B = 48
    // gives 49 * 4800 = 235200 samples, or 4.9 seconds.
    const int N = (B + 1) * P;

    juce::AudioBuffer<float> source (2, N);
    source.clear();
    for (int k = 0; k < B; ++k)
    {
        // With B = 48, pulse 0 is centred at 4800, position 0 of its block, and pulse 1 at 9601,
        // position 1.
        const int c = P + k * (P + 1);
        for (int i = c - 33; i <= c + 33; ++i)
        {
            // The half-sample shift puts the crest midway between samples c and c + 1. The sine
            // below is a cosine at a quarter of the sample rate, so the samples at t = -0.5 and
            // 0.5 reach about 0.707, or -3 dBFS, while the curve between them reaches 1.0.
            const double t = i - c - 0.5;
            // The window is zero at t = -33.5, the first of the 67 samples written, so the pulse
            // starts without a step that would add peaks of its own.
            const double window = std::cos (M_PI * t / 67.0);
            const auto sample = (float) (window * window * std::sin (M_PI * t / 2.0 + M_PI / 2.0));
            source.setSample (0, i, sample);
            source.setSample (1, i, sample);
        }
    }

    const juce::TemporaryFile input (".wav");
    CEILING_EXPECT (writeFileCheckFixture (input.getFile(), source, sampleRate, false, {}),
                    "writeFileCheckFixture(input.getFile(), source, sampleRate, false)");

    const auto inputPath = input.getFile().getFullPathName();
    CEILING_EXPECT (readFile ({ inputPath.toRawUTF8(), false, 1, 0.0f, sampleRate / 10, true, 0.0f, false, false }),
                    "readFile(inputPath.toRawUTF8(), false, 1, 0.0f, sampleRate / 10, true, 0.0f, false, false)");

    // The input has to exceed the ceiling clearly, here with more than -0.5 dBTP, or the checks on
    // the output would prove nothing about the limiter.
    CEILING_EXPECT (LoudnessFileCheck::measure (input.getFile(), {}).values[LoudnessFileCheck::TruePeak] > ceilingDb + 0.5,
                    "LoudnessFileCheck::measure(input.getFile()).values[LoudnessFileCheck::TruePeak] > ceilingDb + 0.5");

    // The output lags the input by the latency, so the copy starts there. If fewer than N samples
    // follow, the end of the copy stays silent.
    const int latency = getLatencySamples();
    juce::AudioBuffer<float> output (outputBuffer.getNumChannels(), N);
    output.clear();
    if (! outputBuffer.hasBeenCleared())
        for (int j = 0; j < output.getNumChannels(); ++j)
            output.copyFrom (j, 0, outputBuffer, j, latency, std::min (N, outputBuffer.getNumSamples() - latency));

    const juce::TemporaryFile limited (".wav");
    CEILING_EXPECT (writeFileCheckFixture (limited.getFile(), output, sampleRate, false, {}),
                    "writeFileCheckFixture(limited.getFile(), output, sampleRate, false)");

    const double truePeakDb = LoudnessFileCheck::measure (limited.getFile(), {}).values[LoudnessFileCheck::TruePeak];
    CEILING_EXPECT (truePeakDb <= ceilingDb, "truePeakDb <= ceilingDb");
    CEILING_EXPECT (truePeakDb > ceilingDb - 0.5, "truePeakDb > ceilingDb - 0.5");

    limited.deleteTemporaryFile();
    input.deleteTemporaryFile();
#undef CEILING_EXPECT
}

// Reads the look-ahead actually in use back from the engine, first with a budget and then without
// one.
void LoudnessTest::runLimiterLookaheadBudgetTest()
{
#define BUDGET_EXPECT(condition, text) LOUDNESS_TEST_EXPECT (condition, text, "runLimiterLookaheadBudgetTest")
    auto processor = std::make_unique<LoudnessAudioProcessor> ("Gainwright");
    processor->setRateAndBufferSizeDetails (48000.0, 480);
    processor->prepareToPlay (48000.0, 480);
    auto& loudness = processor->engine;

    loudness.setBool (BoolParam::timingLowLatency, false, false);
    loudness.setFloat (FloatParam::limiterLookaheadMs, 3.0f, false);
    BUDGET_EXPECT (LoudnessParams::equal (loudness.getLimiterLookaheadMs(), 3.0f, LOUDNESS_INC_UI),
                   "LoudnessParams::equal(loudness.getLimiterLookaheadMs(), 3.0f, LOUDNESS_INC_UI)");

    // Low-latency timing leaves no look-ahead budget, and the limiter's follows it.
    loudness.setBool (BoolParam::timingLowLatency, true, false);
    // The look-ahead parameter is not set again after the 3 ms above, so the drop comes from the
    // timing switch alone.
    BUDGET_EXPECT (loudness.getLimiterLookaheadMs() <= LOUDNESS_INC_UI, "loudness.getLimiterLookaheadMs() <= LOUDNESS_INC_UI");

    processor->releaseResources();
    processor.reset();
#undef BUDGET_EXPECT
}
