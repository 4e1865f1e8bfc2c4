// Writes an Opus file of the samples at 48 kHz through libopusenc, for the tests
// that read Opus input (the test binaries that include it link libopusenc).
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <opusenc.h>

#include <vector>

namespace testsupport
{
// The channel mapping family is 0 for mono and stereo and 1 (surround, in
// Vorbis's channel order) beyond, unless given (255: discrete channels).
inline bool writeOpus (const juce::File& file, const juce::AudioBuffer<float>& samples, int mappingFamily = -1)
{
    const int channels = samples.getNumChannels();
    int error = 0;
    OggOpusComments* comments = ope_comments_create();
    OggOpusEnc* encoder = ope_encoder_create_file (file.getFullPathName().toRawUTF8(), comments, 48000, channels,
                                                   mappingFamily >= 0 ? mappingFamily : channels > 2 ? 1 : 0, &error);
    ope_comments_destroy (comments);
    if (encoder == nullptr)
        return false;

    std::vector<float> interleaved ((size_t) (samples.getNumSamples() * channels));
    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (i * channels + c)] = samples.getSample (c, i);

    const bool ok = ope_encoder_write_float (encoder, interleaved.data(), samples.getNumSamples()) == OPE_OK
                 && ope_encoder_drain (encoder) == OPE_OK;
    ope_encoder_destroy (encoder);
    return ok;
}
} // namespace testsupport
