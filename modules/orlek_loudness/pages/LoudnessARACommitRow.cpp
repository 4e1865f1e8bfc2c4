// The Leveling page's ARA commit row in the plug-in edition: the stack chip
// strip, the current level's target selector, "Start leveling" and "Freeze".
// The row keeps no state of its own: every update reads the remembered target
// of the current level (T) afresh, its stage under the target's lock and its
// task record under the record's lock, one after the other. Every action is
// one of the processor's ARA operations; a click acts at once.
#include "pages/LoudnessGuiTab.h"

#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARATarget.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
using Feature = LoudnessGuiTabLevelerFeature;

constexpr const char* waitForOtherTask = "Wait for the task running on another ARA target to finish";

// An item of the row: no order, basis 0, height 22, growing and shrinking as told.
juce::FlexItem rowItem (juce::Component* component, float width, float grow, const juce::FlexItem::Margin& margin)
{
    // A null component, which getTargetSelector can return, gives an empty item that still holds
    // its place in the row.
    auto item = component != nullptr ? juce::FlexItem (*component) : juce::FlexItem();
    item = item.withFlex (grow, 1.0f, 0.0f).withHeight (22.0f).withMargin (margin);
    // A width of 0 stays unset, so such an item gets its room from its grow factor.
    if (width > 0.0f)
        item = item.withWidth (width);
    return item;
}

juce::FlexItem commitSpacer (float width)
{
    return juce::FlexItem().withWidth (width).withHeight (22.0f).withFlex (0.0f, 1.0f, 0.0f);
}

void apply (juce::TextButton& button, const Feature::CommitButton& state)
{
    // The periodic sync comes through here on each pass while a task runs, so a property is
    // written only when it differs.
    if (button.getButtonText() != state.text)
        button.setButtonText (state.text);
    if (button.isEnabled() != state.enabled)
        button.setEnabled (state.enabled);
    if (button.getTooltip() != state.tooltip)
        button.setTooltip (state.tooltip);
}

void requestCancel (LoudnessARATarget& target)
{
    // This only raises the flag and returns. The button keeps its cancel label until the task in
    // the record is back to none.
    LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->cancelRequested = true;
}
} // namespace

//==============================================================================
juce::String LoudnessGuiTabLevelerFeature::getLevelsAboveNote (ARATargetMode level, bool clipStarted,
                                                               bool trackStarted, bool shownFrozen)
{
    // Levels stack as source, clip, track from the bottom up, and a level's note names only
    // started levels above it. The source level can name both, the clip level only the track, and
    // the track level none, which gives an empty note. With clip and track started over an
    // unfrozen source the result is "The clip and track levels above rebuild from the new render."
    juce::StringArray names;
    if (level == ARA_TARGET_MODE_AUDIO_SOURCE && clipStarted)
        names.add ("clip");
    if ((level == ARA_TARGET_MODE_AUDIO_SOURCE || level == ARA_TARGET_MODE_PLAYBACK_REGION) && trackStarted)
        names.add ("track");
    if (names.isEmpty())
        return {};

    const bool plural = names.size() == 2;
    juce::String note = "The " + names.joinIntoString (" and ") + (plural ? " levels above " : " level above ");
    if (shownFrozen)
        note << (plural ? "keep" : "keeps") << " building on its frozen render until you freeze this level again.";
    else
        note << (plural ? "rebuild" : "rebuilds") << " from the new render.";
    return note;
}

LoudnessGuiTabLevelerFeature::CommitRowButtons
    LoudnessGuiTabLevelerFeature::getCommitRowButtons (const CommitRowState& s)
{
    // The buttons are settled in layers: labels and tooltips for the idle state first, then a task
    // on this target, then a task elsewhere. Later layers overwrite earlier ones, so their order
    // matters.
    const bool started = s.hasTarget && s.stage != ARA_TARGET_STAGE_NONE;
    const bool shownFrozen = started && s.shownFrozen;
    // What has to be ready depends on the next click: unfreezing waits for the frozen render,
    // freezing for the target's own loading.
    const bool ready = ! s.hasTarget ? false : shownFrozen ? s.frozenResultReady : s.readyToLoad;
    // A block reason only concerns starting. Dropping it once started keeps "Stop leveling"
    // available while the target is still loading.
    const juce::String blocked = started ? juce::String() : s.blocked;

    CommitRowButtons b;
    b.start.text = started ? "Stop leveling" : "Start leveling";
    b.start.enabled = started || blocked.isEmpty();
    b.freeze.text = shownFrozen ? "Unfreeze" : "Freeze";
    b.freeze.enabled = started && ready;

    // The tooltips carry no closing full stop, so the note can be joined with one.
    const auto withNote = [&s] (juce::String text)
    { return s.levelsAboveNote.isEmpty() ? text : text + ". " + s.levelsAboveNote; };

    if (! s.hasTarget)
    {
        // With no target, getARAStartBlockedTooltip returns a reason in each case, so both buttons
        // are disabled and show the same explanation.
        b.start.tooltip = blocked;
        b.freeze.tooltip = blocked;
    }
    else if (! started)
    {
        b.start.tooltip = blocked.isNotEmpty()
                              ? blocked
                              : juce::String ("Start leveling the selected ARA target, which passes its audio through until then");
        b.freeze.tooltip = "Start leveling the selected ARA target first";
    }
    else
    {
        b.start.tooltip = "Stop leveling the selected ARA target and discard any frozen render, so it passes its "
                          "audio through again";
        if (! ready)
            b.freeze.tooltip = shownFrozen ? "Wait for the frozen render to load"
                                           : "Wait for the selected ARA target to finish loading";
        else if (shownFrozen)
            b.freeze.tooltip = withNote ("Unfreeze the ARA target to resume live processing and adjust its settings");
        else
            b.freeze.tooltip = withNote ("Freeze the ARA target to render its leveled audio for playback and lock its "
                                         "processing settings");
    }

    // A task on the selected target: its button shows the progress and cancels.
    if (s.hasTarget && s.task != ARA_TARGET_TASK_NONE)
    {
        // A commit reports on the Freeze button, any other task on the Start button. A progress of
        // 0.426 reads "Cancel 43%". The button is enabled whatever the readiness above said, since
        // cancelling must stay possible.
        auto& progress = s.task == ARA_TARGET_TASK_COMMIT ? b.freeze : b.start;
        auto& idle = s.task == ARA_TARGET_TASK_COMMIT ? b.start : b.freeze;
        progress.text = "Cancel " + juce::String ((int) std::round (s.progress * 100.0)) + "%";
        progress.tooltip = s.status.isEmpty() ? juce::String ("Cancel") : "Cancel: " + s.status;
        progress.enabled = true;
        idle.enabled = false;
        idle.tooltip = "Wait for the selected ARA target's task to finish, or cancel it";
        // Return before the check below: otherTaskRunning is read from the document's task thread
        // as a whole, so it can be true for this target's own task too and would then disable the
        // Cancel button.
        return b;
    }

    // A task on another target blocks only what would start a task.
    if (s.otherTaskRunning)
    {
        // An unstarted target loses both buttons, a started one only Freeze. A started and frozen
        // target keeps both, because Stop and Unfreeze begin no task.
        if (! started)
        {
            b.start.enabled = false;
            b.start.tooltip = waitForOtherTask;
        }
        if (! shownFrozen)
        {
            b.freeze.enabled = false;
            b.freeze.tooltip = waitForOtherTask;
        }
    }
    return b;
}

//==============================================================================
void LoudnessGuiTabLevelerFeature::updateLevelerARACommitControls()
{
    auto& tab = host();
    auto& processor = tab.getARAProcessor();
    if (! processor.isBoundToARA())
        return;

    const auto level = processor.currentLevel;
    // The range check comes first so that a level outside the modes counts as having no target,
    // which still leads to a tooltip.
    auto* const target = level >= 0 && level < ARA_TARGET_MODE_COUNT ? processor.levelTarget (level) : nullptr;

    CommitRowState s;
    s.hasTarget = target != nullptr;
    s.blocked = tab.getARAStartBlockedTooltip (target);
    if (target != nullptr)
    {
        // The lock is a temporary that ends with this statement, so it is released before the task
        // record is locked below.
        s.stage = LoudnessARATarget::TargetProtector::Lock (target->target)->stage;
        s.shownFrozen = target->isShownFrozen();
        s.frozenResultReady = target->isFrozenResultReady();
        s.readyToLoad = target->isReadyToLoad();
        {
            // The braces end this lock before the calls on the clip and track targets further
            // down.
            const LoudnessARATarget::EditorTaskProtector::Lock task (target->editorTask);
            s.task = task->task;
            s.progress = task->progress;
            s.status = task->status;
        }

        // The note on the levels above, only for the remembered targets of one stack.
        auto* clip = dynamic_cast<ara::ARAPlaybackRegion*> (processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION));
        // The remembered targets may come from different stacks. Unless the clip's own stack
        // equals them, the note could name a track that does not build on this target.
        if (tab.getStackChips() != nullptr && clip != nullptr
            && LoudnessARAAudioProcessor::stackOf (clip) == processor.levelTargets)
        {
            auto* clipTarget = processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION);
            auto* trackTarget = processor.levelTarget (ARA_TARGET_MODE_REGION_SEQUENCE);
            // clipTarget needs no null check, as the cast above already succeeded on the same
            // level's target; the track may be missing and is checked.
            const bool clipStarted = level == ARA_TARGET_MODE_AUDIO_SOURCE && clipTarget->isARATargetStarted();
            const bool trackStarted = level != ARA_TARGET_MODE_REGION_SEQUENCE && trackTarget != nullptr
                                      && trackTarget->isARATargetStarted();
            s.levelsAboveNote = getLevelsAboveNote (level, clipStarted, trackStarted,
                                                    s.stage != ARA_TARGET_STAGE_NONE && s.shownFrozen);
        }
    }
    s.otherTaskRunning = processor.araDocument != nullptr && processor.araDocument->isEditorTaskThreadRunning();

    const auto buttons = getCommitRowButtons (s);
    apply (tab.getARAStartButton(), buttons.start);
    apply (tab.getARAFreezeButton(), buttons.freeze);
}

void LoudnessGuiTabLevelerFeature::clickARAStart()
{
    auto& processor = host().getARAProcessor();
    auto* const target = processor.levelTarget (processor.currentLevel);
    if (target != nullptr)
    {
        // The state is read again at the click, since it may have changed after the button was
        // last drawn. The task is tested before the stage so that a click on "Cancel" never stops
        // or starts the target instead.
        if (target->getEditorTask() != ARA_TARGET_TASK_NONE)
            requestCancel (*target);
        else if (LoudnessARATarget::TargetProtector::Lock (target->target)->stage != ARA_TARGET_STAGE_NONE)
            processor.stopARATarget (target, {});
        else
            processor.beginARATargetTask (target, ARA_TARGET_TASK_START);
    }
    // Refresh at once so the new label shows without waiting for the next sync.
    updateLevelerARACommitControls();
}

void LoudnessGuiTabLevelerFeature::clickARAFreeze()
{
    auto& processor = host().getARAProcessor();
    auto* const target = processor.levelTarget (processor.currentLevel);
    if (target != nullptr)
    {
        if (target->getEditorTask() != ARA_TARGET_TASK_NONE)
            requestCancel (*target);
        else if (! target->isShownFrozen())
            processor.beginARATargetTask (target, ARA_TARGET_TASK_COMMIT);
        else if (target->isFrozenResultReady())
            processor.uncommitARATarget (target);
    }
    updateLevelerARACommitControls();
}

void LoudnessGuiTabLevelerFeature::appendLevelerARACommitItems (juce::FlexBox& row)
{
    auto& tab = host();
    auto& processor = tab.getARAProcessor();

    if (! processor.isBoundToARA())
    {
        // Outside ARA a single growing blank fills the row, and neither button is created or
        // wired.
        row.items.add (juce::FlexItem().withFlex (1.0f, 1.0f, 0.0f).withHeight (22.0f));
        return;
    }

    auto& start = tab.getARAStartButton();
    auto& freeze = tab.getARAFreezeButton();
    // Each layout assigns the handlers anew, which replaces the earlier ones, so a click still
    // acts once.
    start.onClick = [this] { clickARAStart(); };
    freeze.onClick = [this] { clickARAFreeze(); };
    updateLevelerARACommitControls();

    const auto& margin = tab.getMargin (0);
    if (auto* chips = tab.getStackChips())
    {
        // Room for three chips of the widest frozen label, so the strip keeps
        // its width when the chips switch between plain and frozen labels.
        const juce::Font font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
        float widest = 0.0f;
        for (const auto mode : LoudnessARAStackChipComponent::s_chipModes)
            widest = std::max (widest, font.getStringWidthFloat (chips->getChipText (mode, true)));
        // Each chip gets its text plus 16 pixels: a widest label of 60 gives 3 * 76 = 228 for the
        // strip.
        row.items.add (rowItem (chips, 3.0f * (widest + 16.0f), 0.0f, margin));
        row.items.add (commitSpacer (8.0f));
        // Only the current level's selector is placed, and araTargetPicked relies on that. It is
        // the one growing item here, so it takes the width the fixed items leave.
        row.items.add (rowItem (tab.getTargetSelector (processor.currentLevel), 0.0f, 1.0f, margin));
    }

    // While the layout shows a frozen target the Start button is left out and only "Unfreeze"
    // remains. updateARAFreezeState requests a new layout when the attached target's frozen state
    // differs from this flag.
    if (! tab.shownFrozenAtLayout)
    {
        row.items.add (commitSpacer (8.0f));
        row.items.add (rowItem (&start, 200.0f, 0.0f, margin));
    }
    row.items.add (commitSpacer (8.0f));
    row.items.add (rowItem (&freeze, 200.0f, 0.0f, margin));
}
