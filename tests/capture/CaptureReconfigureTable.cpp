// A change of the leveler's look-ahead or block size during a capture run
// rebuilds the engine. Each case runs the program on a marked tone (short
// silent gaps at known frames) with one such change and checks, as a user
// would, that the output lines up with the input sample for sample (silent
// exactly where the input is, its gain never jumping but once, at the
// change) and that every row of the measurements file has its values.
#include "../app/StandaloneProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace capture_reconfigure_table
{
namespace
{
constexpr double rate = 16000.0;
constexpr int frames = 10 * (int) rate;
constexpr float amplitude = 0.25f;

// Gaps of 20 ms, two of them just after the change at 3 s.
juce::AudioBuffer<float> markedTone()
{
    juce::AudioBuffer<float> tone (1, frames);
    for (int i = 0; i < frames; ++i)
        tone.setSample (0, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate + 0.3));
    for (const double start : { 1.5, 2.9, 3.05, 4.0, 6.0, 8.3 })
        tone.clear (0, (int) (start * rate), (int) (0.02 * rate));
    return tone;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    return samples;
}

juce::StringArray rowsOf (const juce::File& csv)
{
    juce::StringArray rows;
    rows.addLines (csv.loadFileAsString().trimEnd());
    return rows;
}

struct Run
{
    StandaloneProcess::Result result;
    juce::AudioBuffer<float> output;
    juce::StringArray rows;
};

Run capture (const std::vector<std::string>& changes)
{
    StandaloneProcess process;
    const auto file = [&process] (const char* name) { return process.workingDirectory.getChildFile (name); };
    writeWav (file ("in.wav"), markedTone());

    std::vector<std::string> arguments { "--capture", "--novideo", "--inputPath=in.wav", "--outputPath=out.wav",
                                         "--measurementsPath=m.csv" };
    arguments.insert (arguments.end(), changes.begin(), changes.end());
    Run run;
    run.result = process.run (arguments, 120.0);
    run.output = readWav (file ("out.wav"));
    run.rows = rowsOf (file ("m.csv"));
    return run;
}

TEST (CaptureReconfigureTable, AChangeDuringTheRunKeepsTheOutputAlignedAndEveryRowFilled)
{
    const auto input = markedTone();
    // The rows of a run without a change: one per block of the output.
    const int rowCount = capture ({}).rows.size();
    ASSERT_GT (rowCount, 100);

    const std::vector<std::vector<std::string>> cases {
        { "--timingModeV3=3,3" },                        // 400 ms to 3 s of look-ahead
        { "--timingModeV3=3", "--timingModeV3=2,3" },    // 3 s to 400 ms
        { "--timingModeV3=3,7" },                        // late: the warm-up does not reach the start
        { "--timingModeV3=0,3" },                        // to 25 ms
        { "--timingLowLatency=1,3" },                    // to no look-ahead
        { "--blockSizeMs=2,3" },                         // the same block: rebuilt all the same
        { "--blockSizeMs=5,3" },                         // a longer engine block
        // After an optimisation the file is written from its analysed blocks.
        { "--load=1,0", "--optimize=1,0.2", "--timingLowLatency=1,6" },
    };

    // One case; a failed check ends the case, not the table.
    const auto check = [&input, rowCount] (const std::vector<std::string>& changes)
    {
        const auto run = capture (changes);
        ASSERT_EQ (run.result.exitCode, 0) << run.result.err;
        EXPECT_EQ (run.result.err, "");
        ASSERT_EQ (run.output.getNumChannels(), 1);
        ASSERT_EQ (run.output.getNumSamples(), frames);

        // Silent exactly where the input is: nothing shifted, lost or repeated.
        int mismatched = 0, firstMismatch = -1;
        for (int i = 0; i < frames; ++i)
            if ((input.getSample (0, i) == 0.0f) != (run.output.getSample (0, i) == 0.0f) && mismatched++ == 0)
                firstMismatch = i;
        EXPECT_EQ (mismatched, 0) << "first at frame " << firstMismatch;

        // The tone's own samples times a positive gain that moves smoothly but
        // where the rebuilt leveler takes over: a sample out of place would
        // give a wild or negative ratio.
        int steps = 0, notPositive = 0;
        double previousGain = 0.0, largestStep = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const double in = input.getSample (0, i);
            if (std::abs (in) < 0.2 * amplitude)
                continue;
            const double gain = run.output.getSample (0, i) / in;
            if (! (gain > 0.0))
            {
                ++notPositive;
                previousGain = 0.0;
                continue;
            }
            if (previousGain > 0.0)
            {
                const double step = std::abs (std::log (gain / previousGain));
                largestStep = std::max (largestStep, step);
                steps += step > 0.15 ? 1 : 0;
            }
            previousGain = gain;
        }
        EXPECT_EQ (notPositive, 0);
        EXPECT_LE (steps, 1);
        EXPECT_LT (largestStep, 0.5);

        // Every block's measurements, each row with its values.
        ASSERT_EQ (run.rows.size(), rowCount);
        int empty = 0;
        for (int r = 0; r < run.rows.size(); ++r)
        {
            const auto fields = juce::StringArray::fromTokens (run.rows[r], ",", "");
            ASSERT_EQ (fields.size(), 6) << run.rows[r];
            EXPECT_EQ (fields[0].getIntValue(), r);
            if (fields[1].getDoubleValue() <= 0.0 || fields[2].getDoubleValue() <= 0.0 || fields[3].getDoubleValue() <= 0.0)
                ++empty;
        }
        EXPECT_EQ (empty, 0);
    };

    for (const auto& changes : cases)
    {
        std::string name;
        for (const auto& option : changes)
            name += option + " ";
        SCOPED_TRACE (name);
        check (changes);
    }
}
} // namespace
} // namespace capture_reconfigure_table
