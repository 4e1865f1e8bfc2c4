#include "EditorTestSupport.h"

#include "app/PluginEdition.h"
#include "look/PluginUiScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
class ScopedScaleText
{
public:
    explicit ScopedScaleText (const juce::String& text) : previous (PluginUiScale::getScaleFactorText())
    {
        PluginUiScale::setScaleFactorText (text);
    }
    ~ScopedScaleText()
    {
        PluginUiScale::setScaleFactorText (previous);
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

private:
    juce::String previous;
};
} // namespace

TEST (LoudnessAudioProcessorEditor, TenParameterChangesMakeOneContentRefresh)
{
    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    auto* counter = new RefreshCounter();
    editor->replaceContent (std::unique_ptr<juce::Component> (counter));
    pumpMessages();
    counter->counts = { 0, 0 };

    auto* target = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (target, nullptr);
    for (int i = 0; i < 10; ++i)
        target->setValueNotifyingHost (target->convertTo0to1 (-30.0f + (float) i));
    pumpMessages();

    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_PARAMETERS], 1);
    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_LAYOUT], 0);

    // A layout change with parameter changes around it: one layout refresh, no separate parameter refresh.
    counter->counts = { 0, 0 };
    target->setValueNotifyingHost (target->convertTo0to1 (-20.0f));
    processor.layoutChanged();
    for (int i = 0; i < 5; ++i)
        editor->requestRefresh (false);
    pumpMessages();

    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_LAYOUT], 1);
    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_PARAMETERS], 0);
}

TEST (LoudnessAudioProcessorEditor, CommandKeysToggleTheSnapshotParameters)
{
    const PluginEdition::Kind previousEdition = PluginEdition::get();
    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    auto& engine = processor.engine;

    using Mods = juce::ModifierKeys;
    const int command = Mods::commandModifier;
    const struct
    {
        int key;
        int modifiers;
        bool consumed;
        std::function<bool()> read; // the parameter the key toggles, or none
    } cases[] {
        { '2', command, true, [&] { return engine.getSnapshotEnable (MEASUREMENT_TYPE_TARGET); } },
        { juce::KeyPress::numberPad1, command, true, [&] { return engine.getSnapshotEnable (MEASUREMENT_TYPE_SOURCE); } },
        { '3', command | Mods::altModifier, true, [&] { return engine.getSnapshotFill (MEASUREMENT_TYPE_OUTPUT); } },
        { '1', command | Mods::shiftModifier, true, [&] { return engine.getSnapshotShow (MEASUREMENT_TYPE_SOURCE); } },
        { '1', command | Mods::shiftModifier | Mods::altModifier, false, {} },
        { '2', 0, false, {} },
        { '4', command, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::KeyPress (c.key, c.modifiers, 0).getTextDescription().toStdString());
        const bool before = c.read ? c.read() : false;

        EXPECT_EQ (editor->keyPressed (juce::KeyPress (c.key, c.modifiers, 0)), c.consumed);
        if (c.read)
        {
            EXPECT_NE (c.read(), before);
            editor->keyPressed (juce::KeyPress (c.key, c.modifiers, 0));
            EXPECT_EQ (c.read(), before);
        }
    }

    // Undo and redo are the standalone application's; a host keeps its own.
    PluginEdition::set (PluginEdition::plugin);
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('z', command, 0)));
    PluginEdition::set (PluginEdition::application);
    processor.getUndoManager().clearUndoHistory();
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', command, 0)));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Y', command, 0)));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Z', command | Mods::shiftModifier, 0)));
    PluginEdition::set (previousEdition);
}

TEST (LoudnessAudioProcessorEditor, OpensAtTheDefaultSizeAndCannotShrinkBelowIt)
{
    LoudnessAudioProcessor processor;
    const ScopedScaleText scale ("100%");
    auto editor = createEditor (processor);

    EXPECT_EQ (editor->getWidth(), 1024);
    EXPECT_EQ (editor->getHeight(), 576);
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1024);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 576);
    EXPECT_EQ (editor->getContent()->getBounds(), editor->getLocalBounds());
}

TEST (LoudnessAudioProcessorEditor, ScaleSettingRescalesAndReturnsToTheDefaultSize)
{
    // The processor loads the settings file; the scale is set after it.
    LoudnessAudioProcessor processor;
    const ScopedScaleText scale ("120%");
    auto editor = createEditor (processor);
    EXPECT_FLOAT_EQ (editor->getScaleFactor(), 1.2f);

    editor->setSize (1300, 700);
    PluginUiScale::setScaleFactorText ("100%");
    editor->refreshScaleFactor (-1, -1);
    EXPECT_FLOAT_EQ (editor->getScaleFactor(), 1.0f);
    EXPECT_EQ (editor->getBounds().getWidth(), 1024);
    EXPECT_EQ (editor->getBounds().getHeight(), 576);

    // The same setting again changes nothing.
    editor->setSize (1300, 700);
    editor->refreshScaleFactor (-1, -1);
    EXPECT_EQ (editor->getWidth(), 1300);
}

TEST (LoudnessAudioProcessorEditor, EditorOpenFlagFollowsTheLastEditor)
{
    LoudnessAudioProcessor processor;
    auto first = createEditor (processor);
    auto second = createEditor (processor);
    EXPECT_TRUE (processor.engine.editorOpen.load());
    EXPECT_EQ (processor.engine.lastEditor.load(), second.get());

    first.reset();
    EXPECT_TRUE (processor.engine.editorOpen.load());
    second.reset();
    EXPECT_FALSE (processor.engine.editorOpen.load());
    EXPECT_EQ (processor.engine.lastEditor.load(), nullptr);
    EXPECT_EQ (processor.editors.size(), 0);
}

TEST (LoudnessAudioProcessorEditor, PublishesItsInterfaceSet)
{
    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    const auto& set = editor->getInterfaces();

    EXPECT_EQ (set.loudness, &processor.engine);
    EXPECT_EQ (set.lookAndFeelManager, processor.engine.lookAndFeelManagerInUse);
    EXPECT_EQ (set.processor, &processor);
    EXPECT_EQ (set.audioFile, &processor.audioFileModel);
    EXPECT_EQ (set.editor, editor.get());
    ASSERT_NE (editor->getGui(), nullptr);
    EXPECT_EQ (set.guiStandard, &editor->getGui()->getStandard());
    EXPECT_EQ (set.guiComponents, &editor->getGui()->getStandard().m_components);
    EXPECT_EQ (set.guiRanges, &editor->getGui()->getStandard().m_ranges);

    // Another content takes the interface's place and its parts leave the set.
    editor->replaceContent (std::make_unique<juce::Component>());
    EXPECT_EQ (editor->getGui(), nullptr);
    EXPECT_EQ (editor->getInterfaces().guiStandard, nullptr);

    // The windowing system is not to deliver drops to the editor.
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/tmp/a.wav" }));
}
