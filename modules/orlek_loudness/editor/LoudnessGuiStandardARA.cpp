// What the standard interface of the plug-in edition adds for ARA: the page it
// shows while the host has not bound ARA, the reduced view while the attached
// target is frozen, the question before a preset load that would discard the
// shown analysis and the question before settings are applied over a started
// target. The questions are non-blocking boxes: their answers come later, so
// they re-check what they were asked about (the engine the interface shows,
// by generation, and the attached target) before they act. Message thread only.
#include "editor/LoudnessGuiStandard.h"

#include "app/PluginEdition.h"
#include "ara/LoudnessARATarget.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessSettingsStore.h"

#include <algorithm>

namespace
{
// The insets of the frozen view's drawing rectangle inside the "Visualization" group.
constexpr float frozenInsetLeft = 12.0f;
constexpr float frozenInsetTop = 19.0f;
constexpr float frozenInsetRight = 12.0f;
constexpr float frozenInsetBottom = 5.0f;

// The frozen view's gap above the commit row and the row's least height.
constexpr float frozenRowGap = 8.0f;
constexpr float frozenRowMinHeight = 26.0f;

constexpr float notBoundFontHeight = 24.0f;
constexpr float notBoundAlpha = 0.5f;

// The level's word inside a sentence.
juce::String levelWord (ARATargetMode mode)
{
    switch (mode)
    {
        case ARA_TARGET_MODE_REGION_SEQUENCE:
            return "track";
        case ARA_TARGET_MODE_PLAYBACK_REGION:
            return "clip";
        case ARA_TARGET_MODE_AUDIO_SOURCE:
            return "source";
        default:
            break;
    }
    return {};
}

bool isStarted (LoudnessARATarget& target)
{
    return LoudnessARATarget::TargetProtector::Lock (target.target)->stage != ARA_TARGET_STAGE_NONE;
}

} // namespace

//==============================================================================
// Layout

LoudnessARATarget* LoudnessGuiStandard::getAttachedARATarget() const
{
    auto* owner = getInterfaces().processor;
    return owner != nullptr && owner->isBoundToARA() ? owner->attachedTarget : nullptr;
}

void LoudnessGuiStandard::trackARAFrozenState()
{
    auto* target = getAttachedARATarget();
    const bool frozen = target != nullptr && target->isShownFrozen();
    if (frozen == shownFrozenAtLayout)
        return;

    shownFrozenAtLayout = frozen;
    if (auto* ownerEditor = getInterfaces().editor)
        ownerEditor->requestLayoutRefresh();
}

bool LoudnessGuiStandard::showsARANotBoundPage() const
{
    auto* owner = getInterfaces().processor;
    return PluginEdition::isPlugin() && owner != nullptr && ! owner->isBoundToARA();
}

void LoudnessGuiStandard::layOutARANotBoundPage()
{
    placeVisualization ({});
    if (auto* viz = m_visualization.get())
    {
        viz->toFront (false);
        if (! viz->isVisible())
            viz->setVisible (true);
    }

    auto* label = getLabel ("ARANotBound");
    label->setText ("This plug-in requires ARA 2 support.", juce::dontSendNotification);
    if (auto* manager = getInterfaces().lookAndFeelManager)
    {
        const auto font = manager->getFancyFont (notBoundFontHeight);
        if (label->getFont() != font)
            label->setFont (font);
    }
    label->setBounds (getLocalBounds());
    label->setJustificationType (juce::Justification::centred);
    label->setAlpha (notBoundAlpha);
    label->toFront (false);
}

void LoudnessGuiStandard::layOutFrozenView()
{
    auto* owner = getInterfaces().processor;
    if (owner == nullptr)
        return;

    auto& boxes = getFlexBoxCache();
    auto& column = *boxes.take();
    column.flexDirection = juce::FlexBox::Direction::column;

    column.items.add (juce::FlexItem (*boxes.nextGroup (*this, "Visualization")).withFlex (1.0f, 1.0f, 0.0f).withMargin (getMargin (0)));
    column.items.add (juce::FlexItem().withHeight (frozenRowGap).withFlex (0.0f, 1.0f));

    auto& row = *boxes.take();
    row.flexDirection = juce::FlexBox::Direction::row;
    appendLevelerARACommitItems (row);
    column.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withMinHeight (frozenRowMinHeight).withMargin (getMargin (0)));

    column.performLayout (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), (float) getHeight()));

    // The group stays hidden; only its place is used.
    const auto group = getGroup ("Visualization").getBounds().toFloat();
    placeVisualization ({ group.getX() + frozenInsetLeft, group.getY() + frozenInsetTop,
                          std::max (0.0f, group.getWidth() - frozenInsetLeft - frozenInsetRight),
                          std::max (0.0f, group.getHeight() - frozenInsetTop - frozenInsetBottom) });

    if (auto* viz = m_visualization.get())
        viz->toBack();
}

//==============================================================================
// Questions

bool LoudnessGuiStandard::askBeforePresetLoad (int id, const juce::var& preset)
{
    const auto name = preset.getProperty ("name", {}).toString();

    // A confirmation covers exactly the next load, of exactly the preset it named.
    const bool confirmed = id == confirmedPresetId && name == confirmedPresetName;
    confirmedPresetName.clear();
    confirmedPresetId = 0;

    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (! PluginEdition::isPlugin() || confirmed || engine == nullptr || manager == nullptr)
        return false;

    bool resetOnLoad = false;
    {
        const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        resetOnLoad = settings->resetOnPresetLoad;
    }
    if (resetOnLoad || ! static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (*engine).presetRequiresAnalysisReset (preset))
        return false;

    // The box shows the preset still in force until the user agrees.
    m_presetComboBox->setSelectedId (m_matchedPresetId, juce::dontSendNotification);
    m_presetSelectionChanged = false;
    updatePresetLauncherText();

    juce::String message;
    if (getAttachedARATarget() != nullptr)
    {
        const auto level = levelWord (getInterfaces().processor->currentLevel);
        message = "This preset changes how this " + level + " is analyzed. Loading it returns the " + level
                  + " to passing its audio through unprocessed and discards its analysis and any frozen render.";
    }
    else
    {
        message = "This preset changes how the current audio file is analyzed. Loading it will close the file and "
                  "discard its analysis and optimization.";
    }

    // The answer names the preset by its entry (two presets may share a name)
    // and is void when the interface meanwhile shows another engine.
    const auto generation = engineGeneration;
    manager->showOkCancelBoxAsync (MEASUREMENT_TYPE_NORMAL, juce::MessageBoxIconType::WarningIcon, "Load preset?",
                                   message, "Load Preset", "Cancel", this, [this, id, name, generation]
    {
        const int index = m_presetComboBox->indexOfItemId (id);
        if (index < 0 || m_presetComboBox->getItemText (index) != name)
            return;

        if (generation == engineGeneration)
        {
            confirmedPresetName = name;
            confirmedPresetId = id;
        }
        m_presetComboBox->setSelectedId (id, juce::dontSendNotification);
        m_presetSelectionChanged = true;
        refreshParameters();
        updatePresetLauncherText();
    });
    return true;
}

void LoudnessGuiStandard::applySettingsClicked()
{
    auto* target = getAttachedARATarget();
    auto* manager = getInterfaces().lookAndFeelManager;
    if (target == nullptr || manager == nullptr || ! isStarted (*target))
    {
        applySettingsChanges();
        return;
    }

    const auto level = levelWord (getInterfaces().processor->currentLevel);
    const auto message = "Applying these settings discards its leveling and any frozen render. This " + level
                         + " will pass audio through unprocessed. Press OK to apply, or Cancel to leave it unchanged.";

    // Acts only on the target it asked about: still attached, and no other
    // engine shown in between (a target freed meanwhile cannot pass for it).
    const auto generation = engineGeneration;
    manager->showOkCancelBoxAsync (MEASUREMENT_TYPE_NORMAL, juce::MessageBoxIconType::WarningIcon,
                                   "Apply settings changes", message, "OK", "Cancel", this, [this, target, generation]
    {
        if (generation == engineGeneration && getAttachedARATarget() == target)
            applySettingsChanges();
    });
}

void LoudnessGuiStandard::refreshARACommitRow()
{
    updateLevelerARACommitControls();
}
