// What the plug-in edition leaves out and what it plays unbound: it registers
// no sidechain mode with the host, so a project saved with the sidechain on
// restores without it; and a processor no ARA document has bound, set to play
// silence without ARA, outputs nothing on any channel, the sidechain's included.
// Neither case builds the fake host.
#include "LoudnessTest/LoudnessARATest.h"

#include "engine/Loudness.h"
#include "processor/LoudnessStateSerializationBase.h"
#include "processor/PluginAudioParameterState.h"

#include <cstdint>

void LoudnessARATest::runARASidechainUnavailableTest()
{
    constexpr const char* function = "runARASidechainUnavailableTest";

    const auto& registered = PluginAudioParameterState::getRegisteredParameters();
    LOUDNESS_ARA_TEST_EXPECT (! registered.registeredInts.test (IntParam::sidechainModeV2),
                              "an ARA build registers no sidechain mode", function);

    Loudness engine;
    juce::ValueTree tree ("LoudnessParameterState");
    LoudnessStateSerializationBase<true> (&engine).writeParametersToState (tree);

    // As a project saved with the sidechain on ("Engage") holds it.
    tree.setProperty ("sidechainModeV2", 1, nullptr);
    LoudnessStateSerializationBase<false> (&engine).applyParametersFromState (tree);

    const int mode = engine.intValues[IntParam::sidechainModeV2];
    LOUDNESS_ARA_TEST_EXPECT (static_cast<std::uint32_t> (mode - 1) > 4u,
                              "a project saved with the sidechain on restores without it", function);
}

void LoudnessARATest::runARAUnboundSilenceTest()
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    LoudnessAudioProcessor processor ("OrlekTest");

    // The plug-in hands its input on while unbound; this case checks the
    // option that makes it play silence instead.
    processor.silenceWithoutARA = true;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const int channels = processor.getTotalNumInputChannels();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    float peak = 0.0f;

    for (int block = 0; block < 64; ++block)
    {
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, random.nextFloat() - 0.5f);

        processor.processBlock (buffer, midi);
        peak = louderPeak (peak, peakOf (buffer, blockSize));
    }

    processor.releaseResources();

    const auto message = "an ARA build without ARA plays silence: peak=" + std::to_string (peak);
    LOUDNESS_ARA_TEST_EXPECT (! processor.isBoundToARA() && channels > 0 && peak == 0.0f, message.c_str(),
                              "runARAUnboundSilenceTest");
}
