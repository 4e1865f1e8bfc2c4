// What an audio file holds, told by its first bytes rather than by its name:
// the capture's reader picks the format that reads a file by this, and falls
// back to the file's extension only where the bytes name no format known here.
// A file's name says little (a WAV saved as ".wave" or without an extension,
// Opus voice messages named ".ogg" or ".oga", a FLAC behind ID3v2 tags).
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

struct PluginAudioFileContent
{
    enum class Kind
    {
        unknown,   // bytes of no format named below
        wav,       // RIFF, RF64 or BW64 WAVE
        aiff,      // FORM AIFF or AIFC
        flac,      // a native FLAC stream
        oggVorbis, // an Ogg file whose first link holds a Vorbis stream (beside others, if any)
        oggOpus,   // ... an Opus stream
        ogg        // ... neither
    };

    Kind kind = Kind::unknown;
    bool bw64 = false;           // a WAV whose first chunk is BW64 (laid out as RF64)
    bool aifc = false;           // an AIFF-C
    // Where the format's own bytes start: past the ID3v2 tags that taggers put
    // in front of any file (as many as there are, with their footers).
    juce::int64 start = 0;
    // The layout a FLAC names in its WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment.
    std::optional<juce::uint32> flacChannelMask;

    static PluginAudioFileContent of (juce::InputStream& in);
    static PluginAudioFileContent of (const juce::File& file);

    // The file's bytes from start on, as if the tags in front were not there;
    // what the readers of its format take. None when it cannot be opened.
    std::unique_ptr<juce::InputStream> open (const juce::File& file) const;

    // The manager's format that reads the file this content is of: the one
    // registered for the usual extension of its kind; for unknown content
    // the first that takes the file's extension. None when no format does,
    // or for a kind that none reads.
    juce::AudioFormat* findFormat (juce::AudioFormatManager& manager, const juce::File& file) const;

    // The speaker layout of a reader of this content: the one its header (a
    // WAV's channel mask) or its comment (a FLAC's) names; where it names none
    // (a plain WAV header, AIFF, FLAC, a mask with reserved bits set) the one
    // its channel count names, as
    // channelCountLayout gives it; the reader's own for the other formats.
    juce::AudioChannelSet layoutOf (juce::AudioFormatReader& reader) const;

    // The speakers a channel mask's bits name: front left (bit 0) to top back
    // right (bit 17). The bits above are reserved.
    static constexpr juce::uint32 definedSpeakers = 0x3ffff;

    // Whether a mask sets only bits of defined speakers: one with a reserved
    // bit set is no layout, and is read as no mask at all.
    static bool namesSpeakersOnly (juce::uint32 mask);

    // The layout a channel mask names (its set bits in WAVE order), empty when
    // it does not name exactly channels positions or sets a reserved bit.
    static juce::AudioChannelSet maskLayout (juce::uint32 mask, int channels);

    // The layout FLAC defines for a file of that many channels, which WAVE
    // gives the same channels: mono, stereo, FL FR FC, FL FR BL BR, FL FR FC
    // BL BR, 5.1, FL FR FC LFE BC SL SR (6.1) and FL FR FC LFE BL BR SL SR
    // (7.1); discrete channels past eight.
    static juce::AudioChannelSet channelCountLayout (int channels);
};
