#include "ogg/OggChannelOrder.h"

#include <array>

namespace
{
// For one to eight channels: the WAVE channel mask, and for each WAVE channel
// in turn the Vorbis channel that holds it.
struct Order
{
    juce::uint32 mask;
    std::array<int, 8> vorbis;
};

constexpr std::array<Order, 8> orders { {
    { 0x4, { 0 } },                            // mono: FC
    { 0x3, { 0, 1 } },                         // FL FR
    { 0x7, { 0, 2, 1 } },                      // FL FC FR
    { 0x33, { 0, 1, 2, 3 } },                  // FL FR RL RR
    { 0x37, { 0, 2, 1, 3, 4 } },               // FL FC FR RL RR
    { 0x3f, { 0, 2, 1, 5, 3, 4 } },            // FL FC FR RL RR LFE
    { 0x70f, { 0, 2, 1, 6, 5, 3, 4 } },        // FL FC FR SL SR RC LFE
    { 0x63f, { 0, 2, 1, 7, 5, 6, 3, 4 } },     // FL FC FR SL SR RL RR LFE
} };

bool hasOrder (int channels) { return channels >= 1 && channels <= (int) orders.size(); }
} // namespace

juce::uint32 OggChannelOrder::waveMask (int channels)
{
    return hasOrder (channels) ? orders[(size_t) channels - 1].mask : 0u;
}

int OggChannelOrder::vorbisChannel (int channels, int waveChannel)
{
    if (! hasOrder (channels) || waveChannel < 0 || waveChannel >= channels)
        return waveChannel;
    return orders[(size_t) channels - 1].vorbis[(size_t) waveChannel];
}

juce::AudioChannelSet OggChannelOrder::layout (int channels)
{
    if (channels == 1)
        return juce::AudioChannelSet::mono();
    const auto mask = waveMask (channels);
    if (mask == 0)
        return juce::AudioChannelSet::discreteChannels (channels);
    // A set lists its channels in the order of their types: the WAVE order.
    return juce::AudioChannelSet::fromWaveChannelMask ((juce::int32) mask);
}
