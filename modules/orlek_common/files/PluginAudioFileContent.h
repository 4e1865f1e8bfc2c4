// What an audio file holds, told by its first bytes rather than by its name:
// the capture's reader picks the format that reads a file by this, and falls
// back to the file's extension only where the bytes name no format known here.
// A file's name says little (a WAV saved as ".wave" or without an extension,
// Opus voice messages named ".ogg" or ".oga", a FLAC behind an ID3v2 tag).
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

struct PluginAudioFileContent
{
    enum class Kind
    {
        unknown,   // bytes of no format named below
        wav,       // RIFF, RF64 or BW64 WAVE
        aiff,      // FORM AIFF or AIFC
        flac,      // a native FLAC stream, also behind ID3v2 tags
        oggVorbis, // an Ogg stream whose first page starts a Vorbis stream
        oggOpus,   // ... an Opus stream
        ogg        // ... a stream of another codec
    };

    Kind kind = Kind::unknown;
    bool bw64 = false;           // a WAV whose first chunk is BW64 (laid out as RF64)
    bool aifc = false;           // an AIFF-C

    static PluginAudioFileContent of (juce::InputStream& in);
    static PluginAudioFileContent of (const juce::File& file);

    // The manager's format that reads the file this content is of: the one
    // registered for the usual extension of its kind; for unknown content
    // the first that takes the file's extension. None when no format does,
    // or for a kind that none reads.
    juce::AudioFormat* findFormat (juce::AudioFormatManager& manager, const juce::File& file) const;
};
