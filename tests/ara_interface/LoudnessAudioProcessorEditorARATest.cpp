// The plug-in edition's editor over a processor bound through the fake host:
// the snapshot keys act on the engine the interface shows (an attached
// target's), and an editor whose construction fails leaves the count of open
// editors as it found it, so the processor still takes back what it shows.
#include "ara/ARALevelsFixture.h"
#include "editor/EditorTestSupport.h"

#include "AllocationCount.h"
#include "editor/LoudnessGui.h"

#include <gtest/gtest.h>

#include <array>
#include <new>

namespace loudness_audio_processor_editor_ara_test
{
namespace
{
constexpr double rate = 48000.0;

constexpr std::array<MeasurementType, 3> measurements { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET,
                                                        MEASUREMENT_TYPE_OUTPUT };

// The nine snapshot flags of an engine: enable, fill and show of each measurement.
std::array<bool, 9> snapshotFlagsOf (Loudness& engine)
{
    std::array<bool, 9> flags {};
    for (size_t i = 0; i < measurements.size(); ++i)
    {
        flags[3 * i] = engine.getSnapshotEnable (measurements[i]);
        flags[3 * i + 1] = engine.getSnapshotFill (measurements[i]);
        flags[3 * i + 2] = engine.getSnapshotShow (measurements[i]);
    }
    return flags;
}
} // namespace

class PluginEditorARA : public ARALevelsTest
{
protected:
    ~PluginEditorARA() override { editor.reset(); }

    // A track holding one clip of a loaded source, the processor bound in all three roles.
    void buildAndBind()
    {
        source = addSource (makeDrumLoop (2, 48000, rate), rate);
        prepare (*source.target);
        const auto trackRef = addTrack ("Song");
        clip = addClip (addModification (source), trackRef, { 0.0, 0.5, 0.0, 0.5, "Verse" });
        prepare (*clip);
        const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
        bound = processor.bindToARA (doc(), roles, roles);
        ASSERT_NE (bound, nullptr);
    }

    Source source;
    LoudnessARAPlaybackRegion* clip = nullptr;
    const ara::ARAPlugInExtensionInstance* bound = nullptr;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};

TEST_F (PluginEditorARA, SnapshotKeysToggleTheShownTargetsEngineAndLeaveTheProcessorsOwn)
{
    buildAndBind();
    editor = createEditor (processor);
    ASSERT_NE (editor, nullptr);
    pumpMessages();

    // The clip shown, as picking it in the interface does.
    clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    processor.currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
    processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) = clip;
    processor.updateARATarget (editor.get());
    pumpMessages();
    ASSERT_EQ (editor->getInterfaces().loudness, &clip->engine);

    const auto command = juce::ModifierKeys::commandModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    struct Case
    {
        juce::KeyPress key;
        size_t flag; // index into snapshotFlagsOf
    };
    const Case cases[] {
        { juce::KeyPress ('2', command, 0), 3 },                      // target enable
        { juce::KeyPress ('2', command | alt, 0), 4 },                // target fill
        { juce::KeyPress ('2', command | shift, 0), 5 },              // target show
        { juce::KeyPress (juce::KeyPress::numberPad1, command, 0), 0 }, // source enable
        { juce::KeyPress ('3', command | alt, 0), 7 },                // output fill
    };

    for (const auto& [key, flag] : cases)
    {
        const auto own = snapshotFlagsOf (processor.engine);
        auto shown = snapshotFlagsOf (clip->engine);

        EXPECT_TRUE (editor->keyPressed (key)) << key.getTextDescription();

        shown[flag] = ! shown[flag];
        EXPECT_EQ (snapshotFlagsOf (clip->engine), shown) << key.getTextDescription();
        EXPECT_EQ (snapshotFlagsOf (processor.engine), own) << key.getTextDescription();
    }
}

TEST_F (PluginEditorARA, AnEditorWhoseBuildFailsLeavesTheCountAndTheProcessorShowsItsClip)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;

    buildAndBind();
    clip->engineSynced = true;
    bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, refOf (clip));
    auto* view = processor.getEditorView();
    ASSERT_NE (view, nullptr);

    // The interface cannot be made: the editor's construction throws.
    {
        const testsupport::AllocationFailure refused (sizeof (LoudnessGui));
        EXPECT_THROW (processor.createEditor(), std::bad_alloc);
        EXPECT_TRUE (refused.happened());
    }

    EXPECT_EQ (processor.editorCount, 0);
    EXPECT_FALSE (view->isEditorOpen());
    EXPECT_EQ (processor.editor, nullptr);
    EXPECT_EQ (processor.loudness, &clip->engine);
    EXPECT_EQ (processor.attachedTarget, static_cast<LoudnessARATarget*> (clip));

    // The next editor counts from there and, closing as the last one, hands
    // the rendered clip back to the processor.
    editor = createEditor (processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (processor.editorCount, 1);
    pumpMessages();
    editor.reset();
    EXPECT_EQ (processor.editorCount, 0);
    EXPECT_EQ (processor.loudness, &clip->engine);
    EXPECT_EQ (processor.attachedTarget, static_cast<LoudnessARATarget*> (clip));
}
} // namespace loudness_audio_processor_editor_ara_test
