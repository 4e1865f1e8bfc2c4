// The staged settings: edits stay in their widgets until Apply, Discard puts
// them back, the buttons follow whether anything differs, and a latency
// setting changed elsewhere (on any thread) discards the staged edits on the
// message thread.
#include "StandardInterfaceFixture.h"

#include "files/FileTestSupport.h"

#include <thread>

namespace loudness_gui_standard_staging_test
{
namespace
{
// Counts the store's changes of one float.
struct FloatChangeCounter : PluginParamsListener
{
    explicit FloatChangeCounter (int i) : index (i) {}
    void floatChanged (int i, float, float, bool) override
    {
        if (i == index)
            ++changes;
    }
    int index;
    std::atomic<int> changes { 0 };
};
} // namespace

class LoudnessGuiStandardStaging : public StandardInterfaceFixture
{
protected:
    juce::Slider& slider (int i) { return *standard().m_components.sliders[(size_t) i]; }
    juce::ComboBox& units() { return *standard().m_components.comboBoxes[IntParam::blockSizeUnits]; }
    bool applyEnabled() { return standard().m_applyButton->isEnabled(); }
    bool discardEnabled() { return standard().m_discardButton->isEnabled(); }
};

TEST_F (LoudnessGuiStandardStaging, EditsEnableBothButtonsOnlyWhileSomethingDiffers)
{
    auto& ms = slider (FloatParam::blockSizeMs);
    const float live = engine().floatValues[FloatParam::blockSizeMs];

    // A widget off by less than 0.001 from its parameter counts as unchanged.
    engine().setFloat (FloatParam::blockSizeMs, live + 0.0004f);
    pumpMessages();
    EXPECT_NE ((float) ms.getValue(), engine().floatValues[FloatParam::blockSizeMs]);
    standard().checkSettingsChanges();
    EXPECT_FALSE (applyEnabled());
    EXPECT_FALSE (discardEnabled());

    // A real edit enables both, and nothing reaches the parameter.
    ms.setValue (live + 1.0, juce::sendNotificationSync);
    EXPECT_TRUE (applyEnabled());
    EXPECT_TRUE (discardEnabled());
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::blockSizeMs], live + 0.0004f);

    // Brought back by hand: both disabled again.
    ms.setValue (live, juce::sendNotificationSync);
    EXPECT_FALSE (applyEnabled());

    // Discard puts every staged widget back and ends with both disabled.
    units().setSelectedItemIndex ((engine().intValues[IntParam::blockSizeUnits] + 1) % 3, juce::sendNotificationSync);
    ms.setValue (live + 2.0, juce::sendNotificationSync);
    ASSERT_TRUE (discardEnabled());
    standard().m_discardButton->onClick();
    EXPECT_EQ (units().getSelectedItemIndex(), engine().intValues[IntParam::blockSizeUnits]);
    EXPECT_NEAR (ms.getValue(), engine().floatValues[FloatParam::blockSizeMs], 0.001);
    EXPECT_FALSE (applyEnabled());
    EXPECT_FALSE (discardEnabled());
}

TEST_F (LoudnessGuiStandardStaging, HostMovesReachBoundSlidersOnly)
{
    auto* blockSize = processor.getFloatParameter (FloatParam::blockSize);
    auto* target = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (blockSize, nullptr);
    ASSERT_NE (target, nullptr);

    const double blockSizeShown = slider (FloatParam::blockSize).getValue();
    blockSize->setValueNotifyingHost (blockSize->convertTo0to1 (256.0f));
    target->setValueNotifyingHost (target->convertTo0to1 (-31.0f));

    EXPECT_EQ (slider (FloatParam::blockSize).getValue(), blockSizeShown);
    EXPECT_NEAR (slider (FloatParam::targetLoudnessV2).getValue(), -31.0, 0.01);
}

TEST_F (LoudnessGuiStandardStaging, ApplyClosesTheFileClearsTheAnalysisAndWritesOnce)
{
    filetests::ScratchFolder folder;
    const auto file = folder.file ("programme.wav");
    ASSERT_TRUE (filetests::writeFile (file, filetests::sine (2, 48000.0, 1000.0, 0.25f, 48000), 48000.0));
    filetests::setTestMode (true);
    processor.loadAudioFiles ({ file.getFullPathName() });
    filetests::setTestMode (false);
    ASSERT_GE (processor.getAudioFileState(), 2);
    pumpMessages();

    FloatChangeCounter counter (FloatParam::blockSize);
    engine().listeners.attach (&counter);

    auto& blockSize = slider (FloatParam::blockSize);
    const double wanted = engine().floatValues[FloatParam::blockSize] == 128.0f ? 256.0 : 128.0;
    blockSize.setValue (wanted, juce::sendNotificationSync);
    ASSERT_TRUE (applyEnabled());
    ASSERT_NE (engine().getOptimizationState(), OPTIMIZATION_STATE_CLEARED); // the file was analysed
    standard().m_applyButton->onClick();

    engine().listeners.detach (&counter);
    EXPECT_EQ (processor.getAudioFileState(), 0);
    EXPECT_EQ (engine().getOptimizationState(), OPTIMIZATION_STATE_CLEARED);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::blockSize], (float) wanted);
    EXPECT_EQ (counter.changes.load(), 1);
    EXPECT_FALSE (applyEnabled());
    EXPECT_FALSE (discardEnabled());
}

TEST_F (LoudnessGuiStandardStaging, ALatencySettingChangedOnAWorkerThreadDiscardsOnTheMessageThread)
{
    // A staged edit of the units.
    const int liveUnits = engine().intValues[IntParam::blockSizeUnits];
    units().setSelectedItemIndex ((liveUnits + 1) % 3, juce::sendNotificationSync);
    ASSERT_TRUE (discardEnabled());
    const int stagedUnits = units().getSelectedItemIndex();

    const float newSize = engine().floatValues[FloatParam::blockSize] == 128.0f ? 256.0f : 128.0f;
    std::thread worker ([&] { engine().setFloat (FloatParam::blockSize, newSize); });
    worker.join();

    // The worker left the widgets alone.
    EXPECT_EQ (units().getSelectedItemIndex(), stagedUnits);
    EXPECT_TRUE (discardEnabled());

    pumpMessages();
    EXPECT_EQ (units().getSelectedItemIndex(), liveUnits);
    EXPECT_FLOAT_EQ ((float) slider (FloatParam::blockSize).getValue(), newSize);
    EXPECT_FALSE (applyEnabled());
    EXPECT_FALSE (discardEnabled());

    // The worker thread posts nothing to the Discard button: a button standing
    // in for it while the change arrives is never clicked.
    units().setSelectedItemIndex ((liveUnits + 1) % 3, juce::sendNotificationSync);
    auto standIn = std::make_unique<juce::TextButton>();
    int standInClicks = 0;
    standIn->onClick = [&standInClicks] { ++standInClicks; };
    auto discard = std::exchange (standard().m_discardButton, std::move (standIn));
    std::thread second ([&] { engine().setFloat (FloatParam::blockSize, newSize == 128.0f ? 256.0f : 128.0f); });
    second.join();
    auto standInBack = std::exchange (standard().m_discardButton, std::move (discard));
    pumpMessages();
    EXPECT_EQ (standInClicks, 0);
    EXPECT_EQ (units().getSelectedItemIndex(), liveUnits);

    // A change of a setting that is not about latency leaves staged edits alone.
    units().setSelectedItemIndex ((liveUnits + 1) % 3, juce::sendNotificationSync);
    engine().setFloat (FloatParam::targetLoudnessV2, -19.0f);
    pumpMessages();
    EXPECT_EQ (units().getSelectedItemIndex(), (liveUnits + 1) % 3);
    EXPECT_TRUE (applyEnabled());
}
} // namespace loudness_gui_standard_staging_test
