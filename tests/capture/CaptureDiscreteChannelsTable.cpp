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
#include <cstdint>
#include <cstring>
#include <optional>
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

//==============================================================================
// Layouts in and out: the leveled WAV declares the speaker positions the input
// declared (an extensible header with the input's channel mask; a plain header
// where the input had none), and the leveler measures the input with those
// positions, as the file check measures the file.

// The tone on every channel as a 32-bit float WAV, written here so that any
// mask can be given: an extensible header with it, or a plain one without.
void writeMaskedWav (const juce::File& file, int channels, std::optional<std::uint32_t> mask, double seconds)
{
    const auto tone = testsignals::sine (1, rate, 997.0, -20.0, seconds);
    const int frames = (int) tone.size();
    const auto dataBytes = (std::uint32_t) (frames * channels * 4);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) ((mask ? 60 : 36) + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (mask ? 40 : 16);
    out.writeShort ((short) (mask ? 0xfffe : 3));
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * channels * 4);
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    if (mask)
    {
        out.writeShort (22);
        out.writeShort (32);
        out.writeInt ((int) *mask);
        const unsigned char floatFormat[] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        out.write (floatFormat, sizeof (floatFormat));
    }
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeFloat (tone[(size_t) i]);
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// The same tone through the framework's writer of another format.
void writeOtherFormat (const juce::File& file, juce::AudioFormat& format, int channels, double seconds)
{
    const auto tone = testsignals::sine (1, rate, 997.0, -20.0, seconds);
    juce::AudioBuffer<float> buffer (channels, (int) tone.size());
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, tone[(size_t) i]);
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned) channels, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

// Names a FLAC's layout in a Vorbis comment, as encoders of surround FLAC do:
// a comment block put after the stream information block.
void nameFlacLayout (const juce::File& file, std::uint32_t mask)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* data = static_cast<unsigned char*> (bytes.getData());
    ASSERT_EQ (std::memcmp (data, "fLaC", 4), 0);
    const auto last = (data[4] & 0x80) != 0;
    data[4] &= 0x7f; // the stream information is no longer the last block

    const auto comment = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x" + juce::String::toHexString ((int) mask).toUpperCase();
    juce::MemoryOutputStream body;
    body.writeInt (4);
    body.write ("test", 4);
    body.writeInt (1);
    body.writeInt ((int) comment.getNumBytesAsUTF8());
    body.write (comment.toRawUTF8(), comment.getNumBytesAsUTF8());
    juce::MemoryOutputStream block;
    block.writeByte ((char) (4 | (last ? 0x80 : 0)));
    block.writeByte ((char) (body.getDataSize() >> 16));
    block.writeByte ((char) (body.getDataSize() >> 8));
    block.writeByte ((char) body.getDataSize());
    block << body.getMemoryBlock();
    bytes.insert (block.getData(), block.getDataSize(), 8 + 34);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// What a WAV's format chunk declares: its tag (0xfffe extensible) and, in an
// extensible one, the channel mask.
struct Declared
{
    int tag = 0;
    std::optional<std::uint32_t> mask;
};

Declared declaredLayout (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const auto word = [data] (size_t at) { return (std::uint32_t) data[at] | (std::uint32_t) data[at + 1] << 8
                                                  | (std::uint32_t) data[at + 2] << 16 | (std::uint32_t) data[at + 3] << 24; };
    Declared declared;
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const auto size = word (at + 4);
        if (std::memcmp (data + at, "fmt ", 4) == 0 && at + 8 + 24 <= bytes.getSize())
        {
            declared.tag = data[at + 8] | data[at + 9] << 8;
            if (declared.tag == 0xfffe)
                declared.mask = word (at + 8 + 20);
            return declared;
        }
        at += 8 + size + (size & 1);
    }
    return declared;
}

// The linked momentary source loudness the leveler measured at 80 % of the
// run, in LUFS (a steady tone: its integrated loudness); -1000 for none.
double measuredSource (const juce::File& csv)
{
    juce::StringArray rows;
    rows.addLines (csv.loadFileAsString().trimEnd());
    if (rows.size() < 10)
        return -2000.0;
    const double linear = juce::StringArray::fromTokens (rows[rows.size() * 4 / 5], ",", "")[1].getDoubleValue();
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -1000.0;
}

struct LayoutCase
{
    const char* name;
    const char* file;
    int channels;
    std::optional<std::uint32_t> mask; // in the input's header (a FLAC's comment); none: plain (or not a WAV)
    std::optional<std::uint32_t> written; // the mask the output declares; none: a plain header
    // The mask of an extensible WAV of the same samples that measures the
    // same, in and out; none: no such comparison.
    std::optional<std::uint32_t> sameAs = {};
    // The run's whole standard error, "$DIR" for the working directory.
    const char* error = "";
};

const LayoutCase layoutCases[] = {
    { "5.1 (side)", "side.wav", 6, 0x60f, 0x60f },
    { "back and side pairs, no centre", "pairs.wav", 6, 0x633, 0x633 },
    { "7.1.4", "atmos.wav", 12, 0x2d63f, 0x2d63f },
    { "LFE alone", "lfe.wav", 1, 0x8, 0x8 },
    { "stereo with its mask", "stereo.wav", 2, 0x3, 0x3 },
    { "six channels, plain header", "plain.wav", 6, std::nullopt, std::nullopt },
    { "six channels of AIFF", "six.aiff", 6, std::nullopt, std::nullopt },
    { "six channels of FLAC", "six.flac", 6, std::nullopt, std::nullopt },
    // Seven and eight channels that name no layout are FLAC's, which WAVE
    // gives the same channels: 6.1 with its back centre, 7.1 with its side pair.
    { "seven channels, plain header", "plain7.wav", 7, std::nullopt, std::nullopt, 0x70f },
    { "eight channels, plain header", "plain8.wav", 8, std::nullopt, std::nullopt, 0x63f },
    { "seven channels of FLAC", "seven.flac", 7, std::nullopt, std::nullopt, 0x70f },
    { "eight channels of FLAC", "eight.flac", 8, std::nullopt, std::nullopt, 0x63f },
    { "seven channels of AIFF", "seven.aiff", 7, std::nullopt, std::nullopt, 0x70f },
    { "eight channels of AIFF", "eight.aiff", 8, std::nullopt, std::nullopt, 0x63f },
    // A FLAC that names its layout in a comment.
    { "FLAC naming its back and side pairs", "named.flac", 6, 0x633, 0x633, 0x633 },
    // A mask that sets reserved bits names no layout: the file is read as one
    // without a mask (three channels by their count, FL FR FC as 0x7 names
    // them), with a line, and the output declares no mask.
    { "three channels under a mask with bit 18 set", "bit18.wav", 3, 0x40003, std::nullopt, 0x7,
      "Capture input's channel mask 0x40003 sets bits that name no speaker (0x40000): $DIR/bit18.wav is read as a "
      "file without a mask, its 3 channels in the layout their count names.\n" },
    { "three channels under a mask with bit 31 set", "bit31.wav", 3, 0x80000003, std::nullopt, 0x7,
      "Capture input's channel mask 0x80000003 sets bits that name no speaker (0x80000000): $DIR/bit31.wav is read as "
      "a file without a mask, its 3 channels in the layout their count names.\n" },
    { "FLAC naming a mask with bit 18 set", "bit18.flac", 3, 0x40003, std::nullopt, 0x7,
      "Capture input's channel mask 0x40003 sets bits that name no speaker (0x40000): $DIR/bit18.flac is read as a "
      "file without a mask, its 3 channels in the layout their count names.\n" },
};

TEST (CaptureLayouts, TheOutputDeclaresAndTheLevelerMeasuresTheInputsLayout)
{
    StandaloneProcess process;
    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (c.name);
        const auto input = process.workingDirectory.getChildFile (c.file);
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        if (input.hasFileExtension ("aiff"))
            writeOtherFormat (input, aiff, c.channels, 2.0);
        else if (input.hasFileExtension ("flac"))
        {
            writeOtherFormat (input, flac, c.channels, 2.0);
            if (c.mask)
                nameFlacLayout (input, *c.mask);
        }
        else
            writeMaskedWav (input, c.channels, c.mask, 2.0);

        const auto output = process.workingDirectory.getChildFile ("out.wav");
        const auto csv = process.workingDirectory.getChildFile ("out.csv");
        const auto level = [&process] (const juce::File& in, const char* out, const char* measurements)
        {
            return process.run ({ "--capture", "--novideo", "--inputPath=" + in.getFullPathName().toStdString(),
                                  std::string ("--outputPath=") + out, std::string ("--measurementsPath=") + measurements },
                                120.0);
        };
        const auto result = level (input, "out.wav", "out.csv");
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err, juce::String (c.error).replace ("$DIR", process.workingDirectory.getFullPathName()).toStdString());

        // The same samples in a WAV of the layout's mask are measured alike,
        // by the leveler and by the file check, and so is their output.
        if (c.sameAs)
        {
            const auto reference = process.workingDirectory.getChildFile ("reference.wav");
            writeMaskedWav (reference, c.channels, *c.sameAs, 2.0);
            const auto referenceResult = level (reference, "reference-out.wav", "reference.csv");
            ASSERT_EQ (referenceResult.exitCode, 0) << referenceResult.err;
            EXPECT_NEAR (measuredSource (csv), measuredSource (process.workingDirectory.getChildFile ("reference.csv")), 0.05)
                << "leveler's measure of the input";
            if (! input.hasFileExtension ("aiff"))
            {
                EXPECT_NEAR (checkedIntegrated (input), checkedIntegrated (reference), 0.11) << "file check of the input";
            }
            EXPECT_NEAR (checkedIntegrated (output),
                         checkedIntegrated (process.workingDirectory.getChildFile ("reference-out.wav")), 0.11)
                << "file check of the output";
        }

        const auto declared = declaredLayout (output);
        EXPECT_EQ (declared.tag, c.written ? 0xfffe : 3);
        EXPECT_EQ (declared.mask, c.written);

        // The leveler's measure of the input is the file check's.
        const double checked = checkedIntegrated (input);
        const double measured = measuredSource (csv);
        if (checked == -1000.0)
            continue; // a format the file check does not read (AIFF)
        if (std::isfinite (checked))
            EXPECT_NEAR (measured, checked, 0.15); // the file check prints one decimal
        else
            EXPECT_EQ (measured, -1000.0) << "the file check measures nothing";
    }
}
} // namespace
} // namespace capture_discrete_channels_table
