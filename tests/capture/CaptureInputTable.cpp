// What capture mode makes of the inputs people hand it: every channel count,
// WAVs written to a pipe, 64-bit float WAVs and compressed files cut short.
// Each case is a file maker, the exit code and the whole of standard error,
// run as scripts/run.sh runs the program.
#include "../app/StandaloneProcess.h"

#include "ClaimingAudioFiles.h"
#include "OpusTestFile.h"
#include "ScopedProcessState.h"
#include "TestSignals.h"

#include "capture/PluginCaptureAudioFile.h"
#include "files/LoudnessAudioFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>

namespace capture_input_table
{
namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 2.0;
constexpr int frames = (int) (rate * seconds);

// A quiet sine on every channel, well below any target: leveling moves it.
juce::AudioBuffer<float> quietSine (int channels, int length = frames)
{
    const auto interleaved = testsignals::sine (channels, rate, 997.0, -36.0, length / rate);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, interleaved[(size_t) (i * channels + c)]);
    return buffer;
}

bool write (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& samples, int bits,
            int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned) samples.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

bool writeWav (const juce::File& file, int channels, int bits = 32)
{
    juce::WavAudioFormat wav;
    return write (wav, file, quietSine (channels), bits);
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

void putUint32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        static_cast<unsigned char*> (bytes.getData())[at + (size_t) i] = (unsigned char) (value >> (8 * i));
}

size_t chunkSizeOffset (const juce::MemoryBlock& bytes, const char* chunk)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, chunk, 4) == 0)
            return i + 4;
    return 0;
}

// A WAV whose header says what a writer to a pipe says: RIFF and data sizes
// it could not know (one writer puts all ones, another the whole frames up to
// 0x7ffff000).
void writePipeWav (const juce::File& file, int channels, int bits, juce::uint32 dataSize, juce::uint32 riffSize)
{
    writeWav (file, channels, bits);
    auto bytes = bytesOf (file);
    putUint32 (bytes, 4, riffSize);
    putUint32 (bytes, chunkSizeOffset (bytes, "data"), dataSize);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// A WAV of 64-bit float samples, written byte by byte; extensible with a
// channel mask, or the plain float format.
void writeFloat64Wav (const juce::File& file, int channels, bool extensible)
{
    const auto samples = quietSine (channels);
    juce::MemoryOutputStream out;
    const int fmtSize = extensible ? 40 : 16;
    const auto dataSize = (juce::uint32) (frames * channels * 8);
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 8 + fmtSize + 8 + dataSize));
    out.write ("WAVEfmt ", 8);
    out.writeInt (fmtSize);
    out.writeShort ((short) (extensible ? 0xfffe : 3));
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * channels * 8);
    out.writeShort ((short) (channels * 8));
    out.writeShort (64);
    if (extensible)
    {
        out.writeShort (22);
        out.writeShort (64);
        out.writeInt (channels == 2 ? 3 : 0);
        const unsigned char floatFormat[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        out.write (floatFormat, 16);
    }
    out.write ("data", 4);
    out.writeInt ((int) dataSize);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeDouble ((double) samples.getSample (c, i));
    file.replaceWithData (out.getData(), out.getDataSize());
}

void cutInHalf (const juce::File& file)
{
    const auto bytes = bytesOf (file);
    file.replaceWithData (bytes.getData(), bytes.getSize() / 2);
}

struct Case
{
    std::string name; // the input file's name
    std::function<void (const juce::File&)> make;
    int exitCode;
    std::string error; // the whole of standard error, as a regular expression
    int channels = 2;
    int length = frames; // the frames written, before any cut
};

// Compressed files are cut long after their first pages of audio.
constexpr int compressedLength = 8 * (int) rate;

std::vector<Case> cases()
{
    const std::string cutWholeFile = "Capture input is cut short: [a-z0-9.]+ holds (\\d+) of the 384000 frames its "
                                     "header declares; only those are leveled\\.\n";
    const std::string cutOgg = "Capture input is cut short: [a-z0-9.]+ ends before its last page; only the (\\d+) "
                               "frames it holds are leveled\\.\n";

    std::vector<Case> table;
    // Every channel count up to 16 is leveled: beyond eight, the file's channels
    // carry no speaker positions and are measured one by one.
    for (int channels = 1; channels <= 16; ++channels)
        table.push_back ({ juce::String ("c" + juce::String (channels) + ".wav").toStdString(),
                           [channels] (const juce::File& f) { writeWav (f, channels); }, 0, "", channels });
    // Twelve channels whose header names them (a 7.1.4 channel mask).
    table.push_back ({ "mask714.wav",
                       [] (const juce::File& f)
                       {
                           using Set = juce::AudioChannelSet;
                           Set layout;
                           for (auto type : { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurround,
                                              Set::rightSurround, Set::leftSurroundSide, Set::rightSurroundSide,
                                              Set::topFrontLeft, Set::topFrontRight, Set::topRearLeft, Set::topRearRight })
                               layout.addChannel (type);
                           f.deleteFile();
                           auto stream = std::make_unique<juce::FileOutputStream> (f);
                           juce::WavAudioFormat wav;
                           std::unique_ptr<juce::AudioFormatWriter> writer (
                               wav.createWriterFor (stream.get(), rate, layout, 32, {}, 0));
                           ASSERT_NE (writer, nullptr);
                           stream.release();
                           writer->writeFromAudioSampleBuffer (quietSine (12), 0, frames);
                       },
                       0, "", 12 });
    table.push_back ({ "c65.wav", [] (const juce::File& f) { writeWav (f, 65); }, 1,
                       "Capture input has 65 channels, more than the 64 the leveler measures: c65\\.wav\n", 65 });

    // Written to a pipe: the length unknown when the header was written.
    table.push_back ({ "pipe-float.wav", [] (const juce::File& f) { writePipeWav (f, 2, 32, 0xffffffffu, 0xffffffffu); },
                       0, "" });
    table.push_back ({ "pipe-16bit-mono.wav", [] (const juce::File& f) { writePipeWav (f, 1, 16, 0xffffffffu, 0xffffffffu); },
                       0, "", 1 });
    table.push_back ({ "pipe-sox.wav", [] (const juce::File& f) { writePipeWav (f, 1, 16, 0x7ffff000u, 0x7ffff000u + 36); },
                       0, "", 1 });

    table.push_back ({ "float64.wav", [] (const juce::File& f) { writeFloat64Wav (f, 2, false); }, 0, "" });
    table.push_back ({ "float64-extensible.wav", [] (const juce::File& f) { writeFloat64Wav (f, 2, true); }, 0, "" });

    // Integer samples of a depth that is not whole bytes, in the bytes that hold them.
    for (const int bits : { 12, 20 })
        for (const int channels : { 1, 2 })
            table.push_back ({ ("b" + juce::String (bits) + "c" + juce::String (channels) + ".wav").toStdString(),
                               [bits, channels] (const juce::File& f)
                               { testsupport::writeIntegerWav (f, quietSine (channels), bits); },
                               0, "", channels });

    // Compressed files cut short: what they hold is leveled, and said so.
    table.push_back ({ "cut.flac",
                       [] (const juce::File& f)
                       {
                           juce::FlacAudioFormat flac;
                           write (flac, f, quietSine (2, compressedLength), 16);
                           cutInHalf (f);
                       },
                       0, cutWholeFile, 2, compressedLength });
    table.push_back ({ "cut.ogg",
                       [] (const juce::File& f)
                       {
                           juce::OggVorbisAudioFormat vorbis;
                           write (vorbis, f, quietSine (2, compressedLength), 16, 5);
                           cutInHalf (f);
                       },
                       0, cutOgg, 2, compressedLength });
    table.push_back ({ "cut.opus",
                       [] (const juce::File& f)
                       {
                           testsupport::writeOpus (f, quietSine (2, compressedLength));
                           cutInHalf (f);
                       },
                       0, cutOgg, 2, compressedLength });
    return table;
}

// Level in dB of a channel's samples [from, to).
double levelDb (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    return juce::Decibels::gainToDecibels ((double) buffer.getRMSLevel (channel, from, to - from), -300.0);
}

// One case; a failed check ends the case, not the table.
void runCase (const Case& c)
{
    {
        SCOPED_TRACE (c.name);
        StandaloneProcess process;
        const auto file = [&process] (const std::string& name) { return process.workingDirectory.getChildFile (name); };
        c.make (file (c.name));
        file ("out.wav").replaceWithText ("old");

        const auto result = process.run ({ "--capture", "--novideo", "--inputPath=" + c.name, "--outputPath=out.wav",
                                           "--measurementsPath=m.csv" },
                                         120.0);
        ASSERT_EQ (result.exitCode, c.exitCode) << result.err;
        std::smatch match;
        ASSERT_TRUE (std::regex_match (result.err, match, std::regex (c.error))) << result.err;

        if (c.exitCode != 0)
        {
            EXPECT_EQ (file ("out.wav").loadFileAsString(), "old");
            EXPECT_FALSE (file ("m.csv").exists());
            return;
        }

        // The frames the input holds: all, or the count its line names.
        const int held = match.size() > 1 ? std::stoi (match[1].str()) : c.length;
        if (match.size() > 1)
        {
            EXPECT_TRUE (held > c.length / 8 && held < c.length) << held;
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file ("out.wav")));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int) reader->numChannels, c.channels);
        ASSERT_EQ (reader->lengthInSamples, held);
        juce::AudioBuffer<float> output (c.channels, held);
        reader->read (&output, 0, held, 0, true, true);

        // Every channel is leveled: louder than the quiet input by more than a
        // decibel over the last half second it holds, and not silent at its end.
        const double inputDb = levelDb (quietSine (1), 0, frames / 2, frames);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            EXPECT_GT (levelDb (output, ch, held - (int) rate / 2, held), inputDb + 1.0) << "channel " << ch;
            EXPECT_GT (levelDb (output, ch, held - 480, held), -80.0) << "channel " << ch;
        }

        // The measurements follow the input's loudness.
        juce::StringArray rows;
        rows.addLines (file ("m.csv").loadFileAsString().trimEnd());
        ASSERT_GT (rows.size(), 10);
        double largestSource = 0.0;
        for (const auto& row : rows)
            largestSource = std::max (largestSource, juce::StringArray::fromTokens (row, ",", "")[1].getDoubleValue());
        EXPECT_GT (largestSource, 0.0);
    }
}

TEST (CaptureInputTable, EveryInputIsLeveledAsFarAsItGoesOrRefusedWithOneLine)
{
    for (const auto& c : cases())
        runCase (c);
}

// A folder of its own for a test's files, removed with what it holds.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::TemporaryFile file;
    juce::File folder = file.getFile();
};

// Reading takes memory in proportion to the audio a file holds, not to what a
// header declares; a 64-bit float WAV reads as its samples rounded to float.
TEST (CaptureInputTable, ReadingHoldsWhatTheFileHolds)
{
    const ScratchFolder scratch;
    const auto& folder = scratch.folder;

    struct Read
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        int channels;
    };
    const Read reads[] = {
        { "pipe-float.wav", [] (const juce::File& f) { writePipeWav (f, 2, 32, 0xffffffffu, 0xffffffffu); }, 2 },
        { "pipe-16bit-mono.wav", [] (const juce::File& f) { writePipeWav (f, 1, 16, 0xffffffffu, 0xffffffffu); }, 1 },
        { "pipe-sox.wav", [] (const juce::File& f) { writePipeWav (f, 1, 16, 0x7ffff000u, 0x7ffff000u + 36); }, 1 },
        { "float64.wav", [] (const juce::File& f) { writeFloat64Wav (f, 2, false); }, 2 },
    };
    for (const auto& r : reads)
    {
        SCOPED_TRACE (r.name);
        const auto file = folder.getChildFile (r.name);
        r.make (file);

        PluginCaptureAudioFile capture;
        PluginCaptureAudioFile::InputInfo info;
        juce::AudioBuffer<float> samples;
        ASSERT_EQ (capture.readAudioFile (file.getFullPathName(), 1, info, samples),
                   PluginCaptureAudioFile::ReadResult::ok);
        EXPECT_EQ (info.declaredFrames, frames);
        EXPECT_EQ (info.fileFrames, frames);
        EXPECT_EQ (info.channels, r.channels);
        EXPECT_EQ (samples.getNumSamples(), frames);
        EXPECT_EQ (samples.getNumChannels(), r.channels);

        const auto input = quietSine (r.channels);
        const float tolerance = juce::String (r.name).contains ("16bit") || juce::String (r.name).contains ("sox")
                                  ? 1.0f / 16384.0f
                                  : 0.0f;
        for (int ch = 0; ch < r.channels; ++ch)
            for (int i = 0; i < frames; i += 97)
                ASSERT_NEAR (samples.getSample (ch, i), input.getSample (ch, i), tolerance) << i;
    }
}

// Files whose header or last page claims far more than they hold are read
// with memory for what they hold: with 1 GiB to spare, reading by the claim
// would fail.
TEST (CaptureInputTable, ReadingTakesMemoryForWhatTheFileHolds)
{
    const ScratchFolder scratch;
    const auto& folder = scratch.folder;

    struct Read
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        std::int64_t declared, held;
    };
    const Read reads[] = {
        { "long.rf64.wav", testsupport::writeRf64, testsupport::claimedFrames, 24000 },
        { "long.aiff", [] (const juce::File& f) { testsupport::writeLongAiff (f); }, testsupport::claimedFrames, 48000 },
        { "long.ogg",
          [] (const juce::File& f)
          {
              juce::OggVorbisAudioFormat vorbis;
              ASSERT_TRUE (write (vorbis, f, quietSine (2, 5 * (int) rate), 16, 5));
              testsupport::claimAnHour (f, 0);
          },
          3600 * (std::int64_t) rate, 240192 },
        { "long.opus",
          [] (const juce::File& f)
          {
              ASSERT_TRUE (testsupport::writeOpus (f, quietSine (2, 5 * (int) rate)));
              testsupport::claimAnHour (f, 312);
          },
          3600 * (std::int64_t) rate, 240648 },
    };
    for (const auto& r : reads)
    {
        SCOPED_TRACE (r.name);
        const auto file = folder.getChildFile (r.name);
        r.make (file);

        PluginCaptureAudioFile capture;
        LoudnessAudioFile::registerFormats (capture.formatManager);
        PluginCaptureAudioFile::InputInfo info;
        juce::AudioBuffer<float> samples;
        {
            testsupport::ScopedAddressSpaceHeadroom headroom (1u << 30);
            ASSERT_NO_THROW (
                ASSERT_EQ (capture.readAudioFile (file.getFullPathName(), 1, info, samples),
                           PluginCaptureAudioFile::ReadResult::ok));
        }
        EXPECT_EQ (info.declaredFrames, r.declared);
        EXPECT_EQ (info.fileFrames, r.held);
        EXPECT_EQ (samples.getNumSamples(), r.held);
        EXPECT_GT (samples.getMagnitude (0, (int) r.held - 4800, 4800), 0.001f);
    }
}
} // namespace
} // namespace capture_input_table
