/*
 * Drives a PluginAudioProcessor the way a host does and checks its fixed answers, its untouched
 * audio, its saved state and the route from a host parameter to the store. State travels as a
 * binary block holding XML, so the round trip goes processor, block, second processor, second
 * block. Each test builds its own processors, but the two publishing markers are static and shared
 * between them, which is why the last test checks that both end up null.
 */
#include "ProcessorTestSupport.h"

#include "processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

namespace plugin_audio_processor_test
{
TEST (PluginAudioProcessor, GivesNeutralAnswers)
{
    PluginAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "OrlekGainwright");
    EXPECT_EQ (processor.getStateTree().getType().toString(), "OrlekGainwright");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // There is one program, so -1, 1 and 1000 are out of range; selecting or renaming them must do
    // no harm, and the name stays "Default" for any of them.
    for (const int index : { -1, 0, 1, 1000 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "x");
        EXPECT_EQ (processor.getProgramName (index), "Default");
    }
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.hasEditor());
    EXPECT_EQ (processor.createEditor(), nullptr);
    EXPECT_TRUE (processor.supportsDoublePrecisionProcessing());

    // Fatal checks, because the lines below dereference bus 0 on both sides.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.getUndoManager().canUndo());
}

TEST (PluginAudioProcessor, ProcessingLeavesTheAudioUnchanged)
{
    PluginAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    // The channels differ by one step, so swapping them would show: sample 10 is 0.10 on the left
    // and 0.09 on the right.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, 0.01f * static_cast<float> (i - ch));

    // processBlock works in place, so the copy has to be taken before it runs.
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    processor.prepareToPlay (48000.0, 64);
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST (PluginAudioProcessor, StateRoundTripsIntoAFreshProcessor)
{
    // The block outlives the inner scope; the first processor is gone before the second exists, so
    // the values can travel through these bytes alone.
    juce::MemoryBlock saved;
    {
        PluginAudioProcessor processor;
        auto& params = processor.getPluginParams();
        // -19.5 has an exact binary form, which lets the check after loading use plain equality.
        params.setFloat (FloatParam::targetLoudnessV2, -19.5f);
        params.setInt (IntParam::timingModeV3, 4);
        params.setBool (BoolParam::breath, true);
        processor.width = 1300;
        processor.height = 700;
        processor.getStateInformation (saved);
    }

    PluginAudioProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto& params = restored.getPluginParams();

    EXPECT_EQ (params.floatValues[FloatParam::targetLoudnessV2], -19.5f);
    EXPECT_EQ (params.intValues[IntParam::timingModeV3], 4);
    EXPECT_TRUE (params.boolValues[BoolParam::breath]);
    // The host's parameter must follow the loaded value too, not just the store's array.
    EXPECT_EQ (restored.getIntParameter (IntParam::timingModeV3)->get(), 4);
    EXPECT_EQ (restored.width, 1300);
    EXPECT_EQ (restored.height, 700);
    // Loading a state must not leave a step the user could undo.
    EXPECT_FALSE (restored.getUndoManager().canUndo());

    // A second save holds the same values.
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    const auto first = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    const auto second = juce::AudioProcessor::getXmlFromBinary (again.getData(), static_cast<int> (again.getSize()));
    // getXmlFromBinary gives null for a block it cannot read, and both results are dereferenced
    // next.
    ASSERT_TRUE (first != nullptr && second != nullptr);
    EXPECT_TRUE (juce::ValueTree::fromXml (*first).isEquivalentTo (juce::ValueTree::fromXml (*second)));
}

TEST (PluginAudioProcessor, StatesOfAnotherTypeOrNoStateAreIgnored)
{
    PluginAudioProcessor processor;
    const float before = processor.getPluginParams().floatValues[FloatParam::targetLoudnessV2];

    // The type differs from the processor's own in letter case alone, so the match has to be
    // case-sensitive.
    juce::ValueTree lowerCase ("orlekgainwright");
    lowerCase.setProperty ("targetLoudnessV2", -10.0, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*lowerCase.createXml(), block);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    // sizeof counts the closing zero as well, so 12 bytes are handed over that do not follow the
    // layout copyXmlToBinary writes.
    const char garbage[] = "not a state";
    processor.setStateInformation (garbage, static_cast<int> (sizeof (garbage)));

    EXPECT_EQ (processor.getPluginParams().floatValues[FloatParam::targetLoudnessV2], before);
    EXPECT_EQ (processor.getStateTree().getType().toString(), "OrlekGainwright");
}

TEST (PluginAudioProcessor, HostChangesUnderTheSilentMarkerReachTheStoreSilently)
{
    PluginAudioProcessor processor;
    StoreChangeLog log;
    processor.getPluginParams().listeners.attach (&log);

    {
        // Only the silent marker names this state: the change is applied, silently,
        // and not recorded; both markers are back to none afterwards.
        const PluginAudioParameterState::ScopedPublishing publishing (processor, true);
        // Has to come after the scope object is constructed, so that its constructor cannot set
        // the marker again.
        PluginAudioParameterState::s_publishingState = nullptr;
        auto* parameter = processor.getFloatParameter (FloatParam::bpm);
        // The host side speaks in positions from 0 to 1, so the plain 100 is converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (100.0f));
    }

    ASSERT_EQ (log.changes.size(), 1u);
    EXPECT_TRUE (log.changes[0].silent);
    EXPECT_EQ (PluginAudioParameterState::s_silentChangeState, nullptr);
    EXPECT_EQ (PluginAudioParameterState::s_publishingState, nullptr);
    EXPECT_FALSE (processor.getUndoManager().canUndo());
    // The log is destroyed before the processor, so it must leave the listener list first.
    processor.getPluginParams().listeners.detach (&log);
}
} // namespace plugin_audio_processor_test
