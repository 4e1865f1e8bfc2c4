// The channel order of Vorbis, which Opus's surround mapping (family 1) takes
// over, against the WAVE order that the rest of the product reads channels in
// (the order of the speaker bits of a WAV's channel mask, and of JUCE's
// channel sets). Vorbis puts the centre between left and right and the LFE
// last: 5.1 is FL FC FR RL RR LFE, where a WAV holds FL FR FC LFE RL RR. The
// readers of both codecs hand their channels on in WAVE order, with the
// layout that order names.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace OggChannelOrder
{
// The speaker bits of the layout Vorbis defines for this channel count, as a
// WAV's channel mask names them; 0 where it defines none (more than eight
// channels: discrete channels in the order they are stored).
juce::uint32 waveMask (int channels);

// The Vorbis channel that WAVE channel waveChannel of a file of this many
// channels is stored in (the same channel where Vorbis defines no order).
int vorbisChannel (int channels, int waveChannel);

// The layout of a file of this many channels: the speakers of waveMask in
// WAVE order, discrete channels where it names none.
juce::AudioChannelSet layout (int channels);
} // namespace OggChannelOrder
