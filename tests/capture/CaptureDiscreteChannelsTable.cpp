// Files of more channels than any named layout holds (9 to 64), whose channels
// carry no speaker positions: each is measured as a channel of its own with
// weight 1, wherever it lies. One file per channel count, in which each
// channel in turn sounds alone for half a second; run as scripts/run.sh runs
// the program, and measured by orlek-file-check as run.sh measures its files.
#include "../app/StandaloneProcess.h"

#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

namespace capture_discrete_channels_table
{
namespace
{
constexpr double rate = 24000.0;
constexpr int slot = (int) rate / 2; // the frames each channel sounds alone

// The same -36 dBFS sine in channel k during slot k, silence elsewhere; as
// 16-bit WAV, which names no positions past eight channels.
void writeChannelTurns (const juce::File& file, int channels, int turns)
{
    const auto tone = testsignals::sine (1, rate, 997.0, -36.0, (double) slot / rate);
    juce::AudioBuffer<float> buffer (channels, turns * slot);
    buffer.clear();
    for (int k = 0; k < turns; ++k)
        for (int i = 0; i < slot; ++i)
            buffer.setSample (k % channels, k * slot + i, tone[(size_t) i]);

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

// The integrated loudness orlek-file-check prints for a file ("nan" stays NaN).
double checkedIntegrated (const juce::File& file)
{
    juce::ChildProcess tool;
    if (! tool.start (juce::StringArray { ORLEK_FILE_CHECK_PATH, "measure", file.getFullPathName() }))
        return -1000.0;
    const auto text = tool.readAllProcessOutput().toStdString();
    std::smatch match;
    if (! std::regex_search (text, match, std::regex ("integrated (\\S+) LUFS")))
        return -1000.0;
    return std::strtod (match[1].str().c_str(), nullptr);
}

TEST (CaptureDiscreteChannels, EveryChannelIsMeasuredWithWeightOne)
{
    // The file check of one channel alone sounding for as long is the yardstick.
    StandaloneProcess process;
    const auto mono = process.workingDirectory.getChildFile ("mono.wav");
    writeChannelTurns (mono, 1, 9);
    const double monoIntegrated = checkedIntegrated (mono);
    ASSERT_TRUE (std::isfinite (monoIntegrated)) << monoIntegrated;

    for (const int channels : { 9, 12, 16, 64 })
    {
        SCOPED_TRACE (juce::String (channels) + " channels");
        const auto input = process.workingDirectory.getChildFile ("c" + juce::String (channels) + ".wav");
        writeChannelTurns (input, channels, channels);

        // Each turn is the same tone in one more channel: the whole file reads
        // as the one channel alone for as long.
        EXPECT_NEAR (checkedIntegrated (input) - monoIntegrated, 0.0, 0.2) << "orlek-file-check measure";

        // The linked momentary source loudness, row by row.
        const auto csv = process.workingDirectory.getChildFile ("m.csv");
        const auto result = process.run ({ "--capture", "--novideo", "--inputPath=" + input.getFullPathName().toStdString(),
                                           "--outputPath=out.wav", "--measurementsPath=m.csv", "--channelLink=1",
                                           "--timingModeV3=0" },
                                         180.0);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err, "");

        juce::StringArray rows;
        rows.addLines (csv.loadFileAsString().trimEnd());
        ASSERT_GT (rows.size(), channels * 10);
        const double rowsPerFrame = (double) rows.size() / (double) (channels * slot);

        // Near the end of each turn the 400 ms window holds that channel alone:
        // every channel reads as the first one does.
        const auto sourceAt = [&] (int k)
        {
            const int row = (int) ((k * slot + slot - (int) (0.02 * rate)) * rowsPerFrame);
            const double linear = juce::StringArray::fromTokens (rows[row], ",", "")[1].getDoubleValue();
            return linear > 0.0 ? 20.0 * std::log10 (linear) : -1000.0;
        };
        const double first = sourceAt (0);
        EXPECT_GT (first, -45.0);
        for (int k = 1; k < channels; ++k)
            EXPECT_NEAR (sourceAt (k), first, 0.1) << "channel " << k + 1;
    }
}
} // namespace
} // namespace capture_discrete_channels_table
