// The control tab's ARA side in the plug-in edition: the registration with the
// processor's ARA document and the host's view selection, the stack chip strip
// and the three target selectors (one per level), the start-blocked
// explanation and the periodic sync of the attached target's freeze and task
// state. The commit row that shows strip, selector and buttons is in
// LoudnessARACommitRow.cpp.
//
// Everything runs on the message thread. The sync only polls: it reads each
// target's state under the target's own locks, one at a time, and never waits
// on a task.
#include "pages/LoudnessGuiTab.h"

#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARATarget.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>

namespace
{
constexpr std::array<ARATargetMode, 3> targetLevels { ARA_TARGET_MODE_REGION_SEQUENCE, ARA_TARGET_MODE_PLAYBACK_REGION,
                                                ARA_TARGET_MODE_AUDIO_SOURCE };

const std::vector<LoudnessARATarget*>& targetsOf (const LoudnessAudioProcessor& processor, ARATargetMode mode)
{
    static const std::vector<LoudnessARATarget*> none;
    const auto* document = processor.araDocument;
    if (document == nullptr)
        return none;
    switch (mode)
    {
        case ARA_TARGET_MODE_REGION_SEQUENCE: return document->trackTargets;
        case ARA_TARGET_MODE_PLAYBACK_REGION: return document->clipTargets;
        case ARA_TARGET_MODE_AUDIO_SOURCE: return document->sourceTargets;
        default: return none;
    }
}

// Position + 1 of target in list; 0 when it is not there.
int idOf (const std::vector<LoudnessARATarget*>& list, const LoudnessARATarget* target)
{
    if (target == nullptr)
        return 0;
    const auto found = std::find (list.begin(), list.end(), target);
    return found == list.end() ? 0 : (int) (found - list.begin()) + 1;
}

ARATargetTask taskOf (LoudnessARATarget* target)
{
    if (target == nullptr)
        return ARA_TARGET_TASK_NONE;
    return LoudnessARATarget::EditorTaskProtector::Lock (target->editorTask)->task;
}

// Makes button the only control that takes clicks while on, gives the
// interface back otherwise.
void setModal (juce::Component& button, bool on)
{
    const bool modal = button.isCurrentlyModal (false);
    if (on && ! modal)
        button.enterModalState (false, nullptr, false);
    else if (! on && modal)
        button.exitModalState (0);
}
} // namespace

//==============================================================================
juce::ComboBox* LoudnessGuiTab::getTargetSelector (ARATargetMode mode) const noexcept
{
    return mode >= 0 && mode < ARA_TARGET_MODE_COUNT ? targetSelectors[(size_t) mode].get() : nullptr;
}

juce::TextButton& LoudnessGuiTab::getARAStartButton()
{
    if (araStartButton == nullptr)
    {
        araStartButton = &getButton ("Start leveling", "levelerARAStart");
        araStartButton->setComponentID ("araStart");
        araStartButton->getProperties().set ("highlight", true);
    }
    return *araStartButton;
}

juce::TextButton& LoudnessGuiTab::getARAFreezeButton()
{
    if (araFreezeButton == nullptr)
    {
        araFreezeButton = &getButton ("Freeze", "levelerARAFreeze");
        araFreezeButton->setComponentID ("araFreeze");
        araFreezeButton->getProperties().set ("highlight", true);
    }
    return *araFreezeButton;
}

void LoudnessGuiTab::requestARALayoutRefresh()
{
    if (auto* shownEditor = getInterfaces().editor)
        shownEditor->requestRefresh (true);
}

//==============================================================================
// Registration and setup

void LoudnessGuiTab::setupARAStrip()
{
    // A second attachment replaces what the first made.
    for (auto& selector : targetSelectors)
        selector.reset();
    stackChips.reset();
    stackLevels.reset();

    auto* manager = getInterfaces().lookAndFeelManager;
    if (! araProcessor.isBoundToARA() || manager == nullptr)
        return;

    stackLevels = std::make_unique<LoudnessARAStackChipComponent::ProcessorLevels<LoudnessAudioProcessor>> (
        araProcessor, getInterfaces().editor);
    stackChips = std::make_unique<LoudnessARAStackChipComponent> (*stackLevels, *manager);
    stackChips->onLevelChanged = [this] { updateLevelerARACommitControls(); };
    addAndMakeVisible (*stackChips);

    for (const auto mode : targetLevels)
    {
        auto selector = std::make_unique<juce::ComboBox>();
        selector->setScrollWheelEnabled (true);
        selector->setEditableText (false);
        selector->setJustificationType (juce::Justification::centredLeft);
        selector->setTextWhenNothingSelected (TRANS ("default"));
        selector->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
        selector->getProperties().set ("middleTruncate", true);
        selector->onChange = [this] { araTargetPicked(); };
        addAndMakeVisible (*selector);
        targetSelectors[(size_t) mode] = std::move (selector);
    }
}

void LoudnessGuiTab::setupARAViewSelection()
{
    if (stackChips == nullptr)
        return;

    araTargetsChanged();

    if (auto* view = araProcessor.getEditorView())
    {
        if (! viewListenerRegistered)
        {
            view->addListener (this);
            viewListenerRegistered = true;
        }
        onNewSelection (view->getViewSelection());
    }
}

void LoudnessGuiTab::detachARA()
{
    if (! araProcessor.isBoundToARA())
        return;

    // Only the tab that shows the targets detaches them: a page that never
    // set up (the preset manager's) leaves the editor's target alone, and so
    // does the tab of an editor that closes while another still shows it.
    if (stackChips != nullptr && araProcessor.editorCount <= 1)
    {
        auto* const attached = araProcessor.attachedTarget;
        araProcessor.attachedTarget = nullptr;
        if (idOf (targetsOf (araProcessor, ARA_TARGET_MODE_PLAYBACK_REGION), attached) > 0)
            if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (attached))
                clip->releaseFrozenEngine();
    }

    if (documentListenerRegistered && araProcessor.araDocument != nullptr)
        araProcessor.araDocument->removeDocumentListener (this);
    documentListenerRegistered = false;

    if (viewListenerRegistered)
        if (auto* view = araProcessor.getEditorView())
            view->removeListener (this);
    viewListenerRegistered = false;

    // The running task's button must not stay modal once the tab is gone.
    for (auto* button : { araStartButton, araFreezeButton })
        if (button != nullptr)
            setModal (*button, false);
}

//==============================================================================
// The document's and the host's notifications

void LoudnessGuiTab::araTargetsChanged()
{
    for (const auto mode : targetLevels)
        if (auto* selector = getTargetSelector (mode))
        {
            selector->clear (juce::dontSendNotification);
            addARATargetItems (*selector, mode);
        }

    araProcessor.updateARATargetSelections (getInterfaces().editor);
    updateARATargetSelectors();
    updateLevelerARACommitControls();
}

void LoudnessGuiTab::araDocumentWillBeDestroyed()
{
    documentListenerRegistered = false;
}

void LoudnessGuiTab::onNewSelection (const ara::ViewSelection& selection)
{
    if (! araProcessor.followARAViewSelection (selection, getInterfaces().editor))
        return;
    updateARATargetSelectors();
    updateLevelerARACommitControls();
}

//==============================================================================
// Selectors

void LoudnessGuiTab::addARATargetItems (juce::ComboBox& selector, ARATargetMode mode)
{
    const auto& list = targetsOf (araProcessor, mode);

    if (mode == ARA_TARGET_MODE_REGION_SEQUENCE || mode == ARA_TARGET_MODE_AUDIO_SOURCE)
    {
        // A nameless target keeps its id, so ids stay list position + 1.
        int id = 1;
        for (auto* target : list)
        {
            const auto name = target->getARATargetName();
            if (! name.empty())
                selector.addItem (juce::String::fromUTF8 (name.c_str()), id);
            ++id;
        }
        return;
    }

    if (mode != ARA_TARGET_MODE_PLAYBACK_REGION)
        return;

    // Clips, grouped under their track.
    for (auto* track : targetsOf (araProcessor, ARA_TARGET_MODE_REGION_SEQUENCE))
    {
        const auto entries = track->getARATargetListEntries();
        if (entries.empty())
            continue;
        const auto trackName = track->getARATargetName();
        if (! trackName.empty())
            selector.addSectionHeading (juce::String::fromUTF8 (trackName.c_str()));
        for (const auto& entry : entries)
        {
            const int id = idOf (list, entry.target);
            if (id > 0 && ! entry.label.empty())
                selector.addItem (juce::String::fromUTF8 (entry.label.c_str()), id);
        }
    }
}

void LoudnessGuiTab::updateARATargetSelectors()
{
    for (const auto mode : targetLevels)
        if (auto* selector = getTargetSelector (mode))
        {
            const int id = idOf (targetsOf (araProcessor, mode), araProcessor.levelTarget (mode));
            if (selector->getSelectedId() != id)
                selector->setSelectedId (id, juce::dontSendNotification);
            updateARATargetTooltip (*selector);
        }

    if (stackChips != nullptr)
        stackChips->update();
}

void LoudnessGuiTab::updateARATargetTooltip (juce::ComboBox& selector)
{
    const int selected = selector.getSelectedId();
    juce::String tooltip = "Select target for ARA processing";

    if (selected != 0)
    {
        juce::String header;
        for (juce::PopupMenu::MenuItemIterator it (*selector.getRootMenu()); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
            {
                header = item.text;
                continue;
            }
            if (item.itemID == selected)
            {
                tooltip = header.isEmpty() ? item.text : header + " :: " + item.text;
                break;
            }
        }
    }

    if (selector.getTooltip() != tooltip)
        selector.setTooltip (tooltip);
}

void LoudnessGuiTab::araTargetPicked()
{
    // Only the current level's selector is ever placed, so a pick is for the current level.
    const auto level = araProcessor.currentLevel;
    auto* selector = getTargetSelector (level);
    if (selector == nullptr)
        return;

    const auto& list = targetsOf (araProcessor, level);
    const int id = selector->getSelectedId();
    if (id < 1 || id > (int) list.size())
        return;

    auto* const shownEditor = getInterfaces().editor;
    auto* const target = list[(size_t) id - 1];
    araProcessor.rememberARATarget (level, target, shownEditor);

    // The whole stack follows: a clip selects its track and source, a track or
    // source a clip on it and that clip's other level.
    araProcessor.followARATargetStack (level, target, shownEditor);

    updateARATargetSelectors();
    updateLevelerARACommitControls();
}

//==============================================================================
// The start-blocked explanation and the periodic sync

juce::String LoudnessGuiTab::getARAStartBlockedTooltip (LoudnessARATarget* target) const
{
    if (target != nullptr)
    {
        if (! target->hasAudioToProcess())
            return "This track has no clips to level. ARA processes the clips on a track, not audio routed into it";
        if (! target->isReadyToLoad())
            return "Wait for the selected ARA target to finish loading";
        return {};
    }

    if (! targetsOf (araProcessor, araProcessor.currentLevel).empty())
        return "Select an ARA target first";
    return "Nothing to level here: the track has no clips. ARA processes the clips on a track, not audio routed into it";
}

void LoudnessGuiTab::updateARAFreezeState()
{
    if (stackChips == nullptr)
        return;

    auto* const attached = araProcessor.attachedTarget;
    if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (attached))
        clip->loadModificationResult (&araProcessor, true);

    // Each observed value asks for a relayout only when it changed; the
    // editor coalesces requests into one refresh.
    const bool shown = attached != nullptr && attached->isShownFrozen();
    const bool ready = shown && attached->isFrozenResultReady();
    if (shown != shownFrozenAtLayout || ready != frozenResultReady)
        requestARALayoutRefresh();
    frozenResultReady = ready;

    stackChips->update();

    auto blocked = getARAStartBlockedTooltip (araProcessor.levelTarget (araProcessor.currentLevel));
    if (blocked != startBlockedTooltip)
    {
        startBlockedTooltip = std::move (blocked);
        requestARALayoutRefresh();
    }

    const auto task = taskOf (attached);
    const bool running = task != ARA_TARGET_TASK_NONE;
    if (running != taskRunning)
    {
        taskRunning = running;
        requestARALayoutRefresh();
    }

    auto& start = getARAStartButton();
    auto& freeze = getARAFreezeButton();
    juce::Component* taskButton = nullptr;
    if (running)
    {
        taskButton = task == ARA_TARGET_TASK_COMMIT ? static_cast<juce::Component*> (&freeze) : &start;
        updateLevelerARACommitControls();
    }

    // A parked button (moved out of the interface by the layout) is not on screen.
    for (auto* button : { static_cast<juce::Component*> (&start), static_cast<juce::Component*> (&freeze) })
        setModal (*button, button == taskButton && button->isShowing() && getLocalBounds().intersects (button->getBounds()));
}
