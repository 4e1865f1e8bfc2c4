// Ogg Vorbis and Opus inputs of more than two channels, and chained files (two
// encoded files joined end to end) whose links agree, run as scripts/run.sh
// runs the program. Each WAVE channel carries a tone of its own in each link,
// stored in the channel Vorbis's order gives its speaker; the leveled output
// must hold the tones in WAVE order, declare the layout's channel mask, and
// match, channel by channel, the leveled output of the same links as ffmpeg
// decodes them into a WAV.
#include "../app/StandaloneProcess.h"

#include "OpusTestFile.h"
#include "TonePower.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace capture_ogg_channels_table
{
namespace
{
constexpr double rate = 48000.0;
constexpr int linkFrames = 48000; // one second in each link

// Speakers by their bit in a WAV's channel mask.
enum Speaker : int { FL = 0, FR = 1, FC = 2, LFE = 3, BL = 4, BR = 5, BC = 8, SL = 9, SR = 10 };

// The speakers of each channel count in the order Vorbis stores them (which
// Opus's surround mapping takes over).
const std::vector<std::vector<int>> vorbisOrder = {
    { FC },
    { FL, FR },
    { FL, FC, FR },
    { FL, FR, BL, BR },
    { FL, FC, FR, BL, BR },
    { FL, FC, FR, BL, BR, LFE },
    { FL, FC, FR, SL, SR, BC, LFE },
    { FL, FC, FR, SL, SR, BL, BR, LFE },
};

// A speaker's channel in WAVE order: the mask's bits below it.
int waveChannel (int channels, int speaker)
{
    std::uint32_t mask = 0;
    for (const int s : vorbisOrder[(size_t) channels - 1])
        mask |= 1u << s;
    int index = 0;
    for (int bit = 0; bit < speaker; ++bit)
        index += (mask >> bit) & 1u;
    return index;
}

// The tone of WAVE channel w in link k; no tone is a multiple of another.
// The encoders keep only the lowest frequencies of an LFE channel.
double toneHz (int channels, int link, int w)
{
    if (channels >= 6 && w == 3)
        return 45.0 + 10.0 * link;
    return 250.0 + 120.0 * w + 60.0 * link;
}

enum class Codec { vorbis, opus };

struct OggCase
{
    const char* name;
    Codec codec;
    int channels;
    int links;
    std::optional<std::uint32_t> mask; // the output declares it; none: a plain header
};

void PrintTo (const OggCase& c, std::ostream* os) { *os << c.name; }

const OggCase cases[] = {
    { "Vorbis3", Codec::vorbis, 3, 1, 0x7 },
    { "VorbisQuad", Codec::vorbis, 4, 1, 0x33 },
    { "Vorbis50", Codec::vorbis, 5, 1, 0x37 },
    { "Vorbis51", Codec::vorbis, 6, 1, 0x3f },
    { "Vorbis61", Codec::vorbis, 7, 1, 0x70f },
    { "Vorbis71", Codec::vorbis, 8, 1, 0x63f },
    { "Opus3", Codec::opus, 3, 1, 0x7 },
    { "Opus51", Codec::opus, 6, 1, 0x3f },
    { "Opus71", Codec::opus, 8, 1, 0x63f },
    // Chains whose links agree are read across their whole length.
    { "VorbisStereoChain", Codec::vorbis, 2, 2, std::nullopt },
    { "Vorbis51Chain", Codec::vorbis, 6, 2, 0x3f },
    { "OpusMonoChain", Codec::opus, 1, 2, std::nullopt },
    { "OpusStereoChain", Codec::opus, 2, 2, std::nullopt },
    { "Opus51Chain", Codec::opus, 6, 2, 0x3f },
};

// One link: each speaker's tone at -20 dBFS in the channel Vorbis stores it in.
bool writeLink (const juce::File& file, Codec codec, int channels, int link)
{
    juce::AudioBuffer<float> samples (channels, linkFrames);
    for (int v = 0; v < channels; ++v)
    {
        const double hz = toneHz (channels, link, waveChannel (channels, vorbisOrder[(size_t) channels - 1][(size_t) v]));
        for (int i = 0; i < linkFrames; ++i)
            samples.setSample (v, i, (float) (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
    }

    file.deleteFile();
    if (codec == Codec::opus)
        return testsupport::writeOpus (file, samples);

    juce::OggVorbisAudioFormat vorbis;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (vorbis.createWriterFor (stream.get(), rate, (unsigned) channels, 16, {}, 8));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (samples, 0, linkFrames);
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& samples)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true);
}

// The format tag of a WAV's format chunk (0xfffe extensible) and, in an
// extensible one, its channel mask.
std::pair<int, std::optional<std::uint32_t>> declaredLayout (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const auto word = [data] (size_t at) { return (std::uint32_t) data[at] | (std::uint32_t) data[at + 1] << 8
                                                  | (std::uint32_t) data[at + 2] << 16 | (std::uint32_t) data[at + 3] << 24; };
    for (size_t at = 12; at + 8 + 24 <= bytes.getSize(); at += 8 + word (at + 4) + (word (at + 4) & 1))
        if (std::memcmp (data + at, "fmt ", 4) == 0)
        {
            const int tag = data[at + 8] | data[at + 9] << 8;
            return { tag, tag == 0xfffe ? std::optional<std::uint32_t> (word (at + 28)) : std::nullopt };
        }
    return { 0, std::nullopt };
}

// The power of a tone in samples [from, from + length) of a channel.
double powerAt (const juce::AudioBuffer<float>& samples, int channel, int from, int length, double hz)
{
    return capturetests::tonePower (samples, channel, from, length, hz, rate);
}

class CaptureOggChannels : public ::testing::TestWithParam<OggCase>
{
};

TEST_P (CaptureOggChannels, EveryChannelComesInWaveOrderFromEveryLink)
{
    const auto& c = GetParam();
    StandaloneProcess process;
    const auto& folder = process.workingDirectory;
    const auto input = folder.getChildFile (c.codec == Codec::opus ? "in.opus" : "in.ogg");

    // The links joined end to end, as cat joins two files; and each link as
    // ffmpeg decodes it into WAVE order (its own Vorbis decoder reorders the
    // channels, its libvorbis one does not), joined into one WAV of the
    // layout. Link by link, since ffmpeg does not cut a chain's links as
    // their last pages say.
    juce::MemoryBlock joined;
    juce::AudioBuffer<float> decodedLinks (c.channels, 0);
    for (int k = 0; k < c.links; ++k)
    {
        const auto part = folder.getChildFile ("link" + juce::String (k) + input.getFileExtension());
        ASSERT_TRUE (writeLink (part, c.codec, c.channels, k));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (part.loadFileAsData (bytes));
        joined.append (bytes.getData(), bytes.getSize());

        const auto decodedPart = folder.getChildFile ("link" + juce::String (k) + ".wav");
        juce::ChildProcess ffmpeg;
        ASSERT_TRUE (ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-c:a",
                                                       c.codec == Codec::opus ? "libopus" : "vorbis", "-i",
                                                       part.getFullPathName(), "-c:a", "pcm_f32le",
                                                       decodedPart.getFullPathName() },
                                   juce::ChildProcess::wantStdErr));
        const auto ffmpegErrors = ffmpeg.readAllProcessOutput();
        ASSERT_EQ (ffmpeg.getExitCode(), 0u) << ffmpegErrors;
        juce::AudioBuffer<float> samples;
        ASSERT_TRUE (readWav (decodedPart, samples));
        ASSERT_EQ (samples.getNumChannels(), c.channels);
        const int at = decodedLinks.getNumSamples();
        decodedLinks.setSize (c.channels, at + samples.getNumSamples(), true);
        for (int ch = 0; ch < c.channels; ++ch)
            decodedLinks.copyFrom (ch, at, samples, ch, 0, samples.getNumSamples());
    }
    ASSERT_TRUE (input.replaceWithData (joined.getData(), joined.getSize()));

    const auto decoded = folder.getChildFile ("decoded.wav");
    {
        const auto layout = c.mask ? juce::AudioChannelSet::fromWaveChannelMask ((juce::int32) *c.mask)
                                   : juce::AudioChannelSet::canonicalChannelSet (c.channels);
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (decoded);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, layout, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (decodedLinks, 0, decodedLinks.getNumSamples()));
    }

    const auto level = [&process] (const juce::File& in, const char* out)
    {
        return process.run ({ "--capture", "--novideo", "--inputPath=" + in.getFullPathName().toStdString(),
                              std::string ("--outputPath=") + out },
                            120.0);
    };
    const auto result = level (input, "out.wav");
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "");
    const auto reference = level (decoded, "reference.wav");
    ASSERT_EQ (reference.exitCode, 0) << reference.err;

    const auto [tag, mask] = declaredLayout (folder.getChildFile ("out.wav"));
    EXPECT_EQ (tag, c.mask ? 0xfffe : 3);
    EXPECT_EQ (mask, c.mask);

    juce::AudioBuffer<float> out, expected;
    ASSERT_TRUE (readWav (folder.getChildFile ("out.wav"), out));
    ASSERT_TRUE (readWav (folder.getChildFile ("reference.wav"), expected));
    ASSERT_EQ (out.getNumChannels(), c.channels);
    ASSERT_EQ (out.getNumSamples(), c.links * linkFrames);
    ASSERT_EQ (expected.getNumChannels(), c.channels);
    ASSERT_EQ (expected.getNumSamples(), out.getNumSamples());

    for (int w = 0; w < c.channels; ++w)
    {
        SCOPED_TRACE ("WAVE channel " + std::to_string (w + 1));

        // Each link's own tone of the channel, far above every other channel's.
        for (int k = 0; k < c.links; ++k)
        {
            const int from = k * linkFrames + linkFrames / 4, length = linkFrames / 2;
            const double own = powerAt (out, w, from, length, toneHz (c.channels, k, w));
            for (int other = 0; other < c.channels; ++other)
            {
                if (other == w)
                    continue;
                EXPECT_GT (own, 1000.0 * powerAt (out, w, from, length, toneHz (c.channels, k, other)))
                    << "link " << k + 1 << ": the tone of channel " << other + 1;
            }
        }

        // The leveled channel is the one leveled from ffmpeg's decoding, within -40 dB.
        double difference = 0.0, power = 0.0;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const double e = expected.getSample (w, i);
            difference += (out.getSample (w, i) - e) * (out.getSample (w, i) - e);
            power += e * e;
        }
        EXPECT_LT (difference, 1.0e-4 * power) << "leveled " << 10.0 * std::log10 (difference / power)
                                               << " dB off ffmpeg's decoding, leveled";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CaptureOggChannels, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<OggCase>& param) { return std::string (param.param.name); });
} // namespace
} // namespace capture_ogg_channels_table
