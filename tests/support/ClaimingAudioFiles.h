// Audio files whose headers claim more than they hold, or whose samples the
// framework's readers take wrongly, written byte by byte for the capture
// tests: an RF64 and an AIFF that declare two thousand million frames, an Ogg
// file whose last page claims an hour, integer WAVs of odd depths.
#pragma once

#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <ogg/ogg.h>

#include <cmath>
#include <cstring>

namespace testsupport
{
// The frames the long files below declare.
inline constexpr juce::int64 claimedFrames = 2000000000;

// A 997 Hz tone at -12 dBFS at 48 kHz as 16-bit integers, interleaved, little-endian.
inline juce::MemoryBlock toneBytes (int channels, int frames)
{
    const auto interleaved = testsignals::sine (channels, 48000.0, 997.0, -12.0, frames / 48000.0);
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames * channels; ++i)
        out.writeShort ((short) std::lround (interleaved[(size_t) i] * 32767.0f));
    return out.getMemoryBlock();
}

// An RF64 WAV of eight 16-bit channels holding 24000 frames whose ds64 chunk
// declares claimedFrames.
inline void writeRf64 (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 (claimedFrames * 16 + 72); // the RIFF size
    out.writeInt64 (claimedFrames * 16);      // the data size
    out.writeInt64 (claimedFrames);           // the frames
    out.writeInt (0);                         // no table
    out.write ("fmt ", 4);
    out.writeInt (16);
    for (const int value : { 1, 8 })
        out.writeShort ((short) value);
    out.writeInt (48000);
    out.writeInt (48000 * 16);
    for (const int value : { 16, 16 })
        out.writeShort ((short) value);
    out.write ("data", 4);
    out.writeInt (-1);
    out << toneBytes (8, 24000);
    file.replaceWithData (out.getData(), out.getDataSize());
}

// A mono AIFF holding 48000 16-bit frames whose header, as one written to a
// pipe, declares claimedFrames; or whose header says its samples are of
// another depth (in the same two bytes), and declares what it holds.
inline void writeLongAiff (const juce::File& file, int bits = 16)
{
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (0x7ffff000);
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (1);
    out.writeIntBigEndian (bits == 16 ? (int) claimedFrames : 48000);
    out.writeShortBigEndian ((short) bits);
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate48k, 10);
    out.write ("SSND", 4);
    out.writeIntBigEndian (-1);
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
    const auto tone = toneBytes (1, 48000);
    const auto* bytes = static_cast<const char*> (tone.getData());
    for (size_t i = 0; i + 1 < tone.getSize(); i += 2)
    {
        out.writeByte (bytes[i + 1]);
        out.writeByte (bytes[i]);
    }
    file.replaceWithData (out.getData(), out.getDataSize());
}

// Rewrites the position of an Ogg file's last page to claim an hour at 48 kHz,
// or the frames given (as the codec counts them: Opus adds its pre-skip), with
// the page's checksum.
inline void claimAnHour (const juce::File& file, juce::int64 preSkip, juce::int64 frames = 3600 * 48000)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* data = static_cast<unsigned char*> (bytes.getData());
    size_t last = 0;
    for (size_t i = 0; i + 27 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, "OggS", 4) == 0)
            last = i;
    const juce::int64 position = frames + preSkip;
    for (int b = 0; b < 8; ++b)
        data[last + 6 + (size_t) b] = (unsigned char) (position >> (8 * b));
    ogg_page page;
    page.header = data + last;
    page.header_len = 27 + data[last + 26];
    page.body = page.header + page.header_len;
    page.body_len = (long) (bytes.getSize() - last) - page.header_len;
    ogg_page_checksum_set (&page);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// A 48 kHz WAV of integer samples of any depth up to 31 bits, each in the
// whole bytes that hold it (high bits first, the padding zero) and every frame
// frameBytes long (0: just the samples).
inline void writeIntegerWav (const juce::File& file, const juce::AudioBuffer<float>& samples, int bits,
                             int frameBytes = 0)
{
    const int channels = samples.getNumChannels();
    const int container = (bits + 7) / 8;
    const int align = frameBytes > 0 ? frameBytes : container * channels;
    juce::MemoryOutputStream data;
    for (int i = 0; i < samples.getNumSamples(); ++i)
    {
        int written = 0;
        for (int c = 0; c < channels; ++c)
        {
            const auto scaled = (juce::int32) std::lround (samples.getSample (c, i) * (float) ((1 << (bits - 1)) - 1));
            const auto value = (juce::uint32) scaled << (32 - bits);
            for (int b = 0; b < container && written < align; ++b, ++written)
                data.writeByte ((char) (value >> (8 * (4 - container + b))));
        }
        for (; written < align; ++written)
            data.writeByte (0);
    }
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + data.getDataSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (48000);
    out.writeInt (48000 * align);
    out.writeShort ((short) align);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) data.getDataSize());
    out << data.getMemoryBlock();
    file.replaceWithData (out.getData(), out.getDataSize());
}
} // namespace testsupport
