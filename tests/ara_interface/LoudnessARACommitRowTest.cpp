// The Leveling page's ARA commit row: the rule from the target's situation to
// both buttons (one table), then the row over real targets of a document built
// through the fake host: its place at the page's foot, the progress button of
// a running task, a task on another target, and the clicks.
#include "ARAInterfaceFixture.h"
#include "DisplayRequired.h"

#include "ara/LoudnessARAAudioSource.h"

namespace loudness_ara_commit_row_test
{
namespace
{
using Feature = LoudnessGuiTabLevelerFeature;

// These strings are the tooltips expected word for word, so a change of wording in the row's rule
// has to be repeated here. Several are used both by the table and by the tests over real targets
// below.
const juce::String startText = "Start leveling the selected ARA target, which passes its audio through until then";
const juce::String startFirst = "Start leveling the selected ARA target first";
const juce::String stopText = "Stop leveling the selected ARA target and discard any frozen render, so it passes its "
                              "audio through again";
// Ends without a full stop, as unfreezeText does, because the note on the levels above is appended
// to it and brings its own ". " at the front.
const juce::String freezeText = "Freeze the ARA target to render its leveled audio for playback and lock its "
                                "processing settings";
const juce::String unfreezeText = "Unfreeze the ARA target to resume live processing and adjust its settings";
// Two separate reasons to wait: otherTask is expected while another target is busy, ownTask on the
// button that does not show the progress of the target's own task.
const juce::String otherTask = "Wait for the task running on another ARA target to finish";
const juce::String ownTask = "Wait for the selected ARA target's task to finish, or cancel it";
// selectFirst and loading go into the table as the state's blocked text and are expected back
// unchanged on the button they block, so the rule passes on the reason it is given.
const juce::String selectFirst = "Select an ARA target first";
const juce::String loading = "Wait for the selected ARA target to finish loading";
} // namespace

// Needs no window, document or display: plain values go into two static functions,
// getLevelsAboveNote and getCommitRowButtons, and the resulting pair of buttons is compared. A new
// case of the rule belongs in this table; the tests further down show that real targets reach it.
TEST (LoudnessARACommitRow, ButtonsFollowTheTargetsSituation)
{
    constexpr auto none = ARA_TARGET_STAGE_NONE;
    constexpr auto started = ARA_TARGET_STAGE_STARTED;
    constexpr auto committed = ARA_TARGET_STAGE_COMMITTED;
    constexpr auto idle = ARA_TARGET_TASK_NONE;
    constexpr auto source = ARA_TARGET_MODE_AUDIO_SOURCE;
    constexpr auto clip = ARA_TARGET_MODE_PLAYBACK_REGION;
    constexpr auto track = ARA_TARGET_MODE_REGION_SEQUENCE;

    struct Case
    {
        const char* name;
        bool target;
        ARATargetStage stage;
        bool shownFrozen, ready; // ready: the frozen result when shown frozen, else ready to load
        // Empty when nothing stands in the way. A blocked text holds back "Start leveling" on a
        // target not started and "Freeze" on a live one, but leaves "Stop leveling" enabled, as
        // the row "started, loading" shows.
        juce::String blocked;
        ARATargetTask task;
        // A fraction of one, shown as a whole percentage with halves going up: 0.125 is 12.5 % and
        // reads 13 %, 0.005 is 0.5 % and reads 1 %. Rounding halves to even would give 12 and 0
        // and fail both rows.
        double progress;
        // Follows "Cancel: " in the progress button's tooltip; when empty, the tooltip is plain
        // "Cancel" without the colon.
        juce::String status;
        // The target's own task takes precedence: the optimise row sets both, and the button still
        // shows progress. Otherwise another target's task blocks both buttons before leveling has
        // started, "Freeze" alone on a live target, and neither button on a frozen one.
        bool otherTask;
        ARATargetMode level;
        // Only levels above the edited one count. With the clip edited, its own started flag adds
        // nothing, so the live clip row with both flags set mentions the track alone; the track
        // level gets no note.
        bool clipStarted, trackStarted; // the levels above
        Feature::CommitButton start, freeze;
    };
    const Case cases[] {
        { "no target", false, none, false, false, selectFirst, idle, 0, {}, false, clip, false, false,
          { "Start leveling", false, selectFirst }, { "Freeze", false, selectFirst } },
        { "not started, loading", true, none, false, false, loading, idle, 0, {}, false, clip, false, false,
          { "Start leveling", false, loading }, { "Freeze", false, startFirst } },
        { "not started, free", true, none, false, true, {}, idle, 0, {}, false, clip, false, false,
          { "Start leveling", true, startText }, { "Freeze", false, startFirst } },
        { "started, loading", true, started, false, false, loading, idle, 0, {}, false, clip, false, false,
          { "Stop leveling", true, stopText }, { "Freeze", false, loading } },
        { "frozen, render not loaded", true, committed, true, false, {}, idle, 0, {}, false, clip, false, false,
          { "Stop leveling", true, stopText }, { "Unfreeze", false, "Wait for the frozen render to load" } },
        { "live source under started clip and track", true, started, false, true, {}, idle, 0, {}, false, source, true, true,
          { "Stop leveling", true, stopText },
          { "Freeze", true, freezeText + ". The clip and track levels above rebuild from the new render." } },
        { "frozen source under started clip and track", true, committed, true, true, {}, idle, 0, {}, false, source, true, true,
          { "Stop leveling", true, stopText },
          { "Unfreeze", true, unfreezeText + ". The clip and track levels above keep building on its frozen render "
                                             "until you freeze this level again." } },
        { "live clip under a started track", true, started, false, true, {}, idle, 0, {}, false, clip, true, true,
          { "Stop leveling", true, stopText },
          { "Freeze", true, freezeText + ". The track level above rebuilds from the new render." } },
        { "frozen clip under a started track", true, committed, true, true, {}, idle, 0, {}, false, clip, false, true,
          { "Stop leveling", true, stopText },
          { "Unfreeze", true, unfreezeText + ". The track level above keeps building on its frozen render until you "
                                             "freeze this level again." } },
        { "track level: no note", true, started, false, true, {}, idle, 0, {}, false, track, true, true,
          { "Stop leveling", true, stopText }, { "Freeze", true, freezeText } },
        { "freeze task", true, started, false, true, {}, ARA_TARGET_TASK_COMMIT, 0.125, "analyzing audio ...", false, clip,
          false, false, { "Stop leveling", false, ownTask }, { "Cancel 13%", true, "Cancel: analyzing audio ..." } },
        { "start task", true, none, false, true, {}, ARA_TARGET_TASK_START, 0.0, {}, false, clip, false, false,
          { "Cancel 0%", true, "Cancel" }, { "Freeze", false, ownTask } },
        { "optimise task at half way", true, started, false, true, {}, ARA_TARGET_TASK_OPTIMIZE, 0.005, {}, true, clip,
          false, false, { "Cancel 1%", true, "Cancel" }, { "Freeze", false, ownTask } },
        { "other task, not started", true, none, false, true, {}, idle, 0, {}, true, clip, false, false,
          { "Start leveling", false, otherTask }, { "Freeze", false, otherTask } },
        { "other task, live", true, started, false, true, {}, idle, 0, {}, true, clip, false, false,
          { "Stop leveling", true, stopText }, { "Freeze", false, otherTask } },
        { "other task, frozen", true, committed, true, true, {}, idle, 0, {}, true, clip, false, false,
          { "Stop leveling", true, stopText }, { "Unfreeze", true, unfreezeText } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Feature::CommitRowState s;
        s.hasTarget = c.target;
        s.stage = c.stage;
        s.shownFrozen = c.shownFrozen;
        // The single ready column feeds two flags, and shownFrozen picks which. A frozen target
        // with ready false gets frozenResultReady false and so a disabled "Unfreeze"; a live one
        // with ready true gets readyToLoad true. The two are not set together.
        s.frozenResultReady = c.shownFrozen && c.ready;
        s.readyToLoad = ! c.shownFrozen && c.ready;
        s.blocked = c.blocked;
        s.task = c.task;
        s.progress = c.progress;
        s.status = c.status;
        s.otherTaskRunning = c.otherTask;
        s.levelsAboveNote = Feature::getLevelsAboveNote (c.level, c.clipStarted, c.trackStarted, c.shownFrozen);
        const auto b = Feature::getCommitRowButtons (s);
        EXPECT_EQ (b.start.text, c.start.text);
        EXPECT_EQ (b.start.enabled, c.start.enabled);
        EXPECT_EQ (b.start.tooltip, c.start.tooltip);
        EXPECT_EQ (b.freeze.text, c.freeze.text);
        EXPECT_EQ (b.freeze.enabled, c.freeze.enabled);
        EXPECT_EQ (b.freeze.tooltip, c.freeze.tooltip);
    }
}

//==============================================================================
class CommitRow : public ARAInterfaceTest
{
protected:
    // Two loaded sources, each with a clip on track "Band"; the source level is edited.
    void build()
    {
        // Has to run before open(), which builds the editor over the bound processor. No target is
        // started here, so the row begins at "Start leveling" and each test brings its targets to
        // the stages it needs.
        first = addSource (makeDrumLoop (2, 48000, 48000.0), 48000.0, true, "Kick");
        second = addSource (makeDrumLoop (2, 48000, 48000.0), 48000.0, true, "Snare");
        prepare (*first.target);
        prepare (*second.target);
        // Both clips share one track, so the sources have separate clips but a common top level.
        // The last test relies on this to tell the edited source's stack from its neighbour's.
        band = addTrack ("Band");
        kick = addClip (addModification (first), band, { 0.0, 1.0, 0.0, 1.0, "Kick" });
        snare = addClip (addModification (second), band, { 2.0, 1.0, 0.0, 1.0, "Snare" });
        bind();
        // Set before the editor opens, so that the source selector is the one laid out in the row
        // and edit() writes to the level being shown.
        processor.currentLevel = ARA_TARGET_MODE_AUDIO_SOURCE;
    }

    // Puts the target straight into the source level's slot instead of picking it in the selector,
    // then refreshes the row by hand because the tab's timer is stopped. The row follows it only
    // while currentLevel is the source level.
    void edit (LoudnessARATarget* target)
    {
        processor.levelTarget (ARA_TARGET_MODE_AUDIO_SOURCE) = target;
        tab().updateLevelerARACommitControls();
    }

    // Both accessors go through the window, so they may be called only after open() has created
    // it.
    juce::TextButton& start() { return tab().getARAStartButton(); }
    juce::TextButton& freeze() { return tab().getARAFreezeButton(); }

    Source first, second;
    ara::ARARegionSequenceRef band = nullptr;
    LoudnessARAPlaybackRegion* kick = nullptr;
    LoudnessARAPlaybackRegion* snare = nullptr;
};

TEST_F (CommitRow, SitsAtTheLevelingPagesFootWithStripSelectorAndButtons)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    ASSERT_TRUE (open()) << "no OpenGL context";
    tab().refreshLayout();
    ASSERT_EQ (tab().getCurrentPageId(), LoudnessGuiTab::PAGE_LEVELING);

    auto& chips = *tab().getStackChips();
    auto& picker = selector (ARA_TARGET_MODE_AUDIO_SOURCE);
    const auto bounds = tab().getLocalBounds();
    EXPECT_EQ (freeze().getComponentID(), "araFreeze");
    EXPECT_EQ (start().getComponentID(), "araStart");

    // One row along the bottom: strip, selector, start, freeze; 2 px in from the edges.
    for (auto* c : { static_cast<juce::Component*> (&chips), static_cast<juce::Component*> (&picker),
                     static_cast<juce::Component*> (&start()), static_cast<juce::Component*> (&freeze()) })
    {
        EXPECT_EQ (c->getHeight(), 22) << c->getComponentID();
        EXPECT_EQ (c->getY(), freeze().getY());
    }
    EXPECT_EQ (freeze().getBottom(), bounds.getBottom() - 4);
    EXPECT_EQ (freeze().getRight(), bounds.getRight() - 4);
    // Counted from the tab's right edge R, the row runs leftwards: "Freeze" from R-204 to R-4, a
    // gap of 12, the start button from R-416 to R-216, another gap, and the selector ending at
    // R-428.
    EXPECT_EQ (freeze().getWidth(), 200);
    EXPECT_EQ (start().getWidth(), 200);
    EXPECT_EQ (freeze().getX() - start().getRight(), 12);
    EXPECT_EQ (picker.getX() - chips.getRight(), 12);
    EXPECT_EQ (start().getX() - picker.getRight(), 12);
    EXPECT_GT (picker.getWidth(), 100);

    // The strip keeps the width of three frozen labels whatever the chips show.
    const juce::Font font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    // The font here has to be the one the strip measures its labels with, otherwise the width
    // expected below drifts away from the real one.
    float widest = 0.0f;
    for (const auto mode : LoudnessARAStackChipComponent::s_chipModes)
        widest = std::max (widest, font.getStringWidthFloat (chips.getChipText (mode, true)));
    // Each chip gets the widest frozen label plus 16 px: a label of 80 px would make the strip 3 *
    // 96 = 288 px wide. Measuring the longer frozen texts keeps the selector beside it from moving
    // when a level is frozen. The tolerance leaves room for rounding to whole pixels.
    EXPECT_NEAR (chips.getWidth(), 3.0f * (widest + 16.0f), 1.0f);

    // The other levels' selectors are not placed on screen.
    for (const auto mode : { ARA_TARGET_MODE_REGION_SEQUENCE, ARA_TARGET_MODE_PLAYBACK_REGION })
        EXPECT_FALSE (bounds.intersects (selector (mode).getBounds())) << mode;

    // The page above ends 8 px (and the row's margin) over the row.
    EXPECT_LE (tab().getGroup ("Visualization").getBottom(), freeze().getY() - 10);

    // While the attached target is shown frozen, the row drops the start button.
    tab().shownFrozenAtLayout = true;
    // The items go into a separate box from the tab's cache and are only counted, so the
    // components keep the places checked above.
    auto& row = *tab().getFlexBoxCache().take();
    tab().appendLevelerARACommitItems (row);
    int buttons = 0;
    // The start button weighs 100 and the freeze button 1, so one sum checks both: exactly 1 means
    // a single "Freeze" and no start button, while a row holding both would give 101.
    for (const auto& item : row.items)
        buttons += item.associatedComponent == &start() ? 100 : item.associatedComponent == &freeze() ? 1 : 0;
    EXPECT_EQ (buttons, 1);
    tab().shownFrozenAtLayout = false;
}

// Walks one target from not started to started, frozen, live again and stopped. Starting and
// freezing run a task and need complete(); unfreezing and stopping take effect within the click.
TEST_F (CommitRow, StartFreezeUnfreezeAndStopThroughTheButtons)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    ASSERT_TRUE (open()) << "no OpenGL context";
    edit (first.target);
    EXPECT_EQ (start().getButtonText(), "Start leveling");
    EXPECT_TRUE (start().isEnabled());
    EXPECT_FALSE (freeze().isEnabled());

    // Calling onClick directly skips the button's enabled state, so the checks of isEnabled()
    // before it are what show that a user could click.
    start().onClick();
    // The click only starts the task. It has to finish and be followed up on this thread before
    // the stage can be read.
    complete (*first.target);
    EXPECT_EQ (stageOf (*first.target), ARA_TARGET_STAGE_STARTED);
    tab().updateLevelerARACommitControls();
    EXPECT_EQ (start().getButtonText(), "Stop leveling");
    EXPECT_EQ (freeze().getButtonText(), "Freeze");
    EXPECT_TRUE (freeze().isEnabled());

    freeze().onClick();
    complete (*first.target);
    EXPECT_EQ (stageOf (*first.target), ARA_TARGET_STAGE_COMMITTED);
    tab().updateLevelerARACommitControls();
    EXPECT_EQ (freeze().getButtonText(), "Unfreeze");
    EXPECT_TRUE (freeze().isEnabled());
    EXPECT_EQ (freeze().getTooltip(), unfreezeText);

    // Another target's task leaves "Unfreeze" and "Stop leveling" available.
    {
        // Held in its own block: the destructor releases the task and waits for it, so the second
        // target is idle again before the next click.
        HeldTask task (*second.target, processor, ARA_TARGET_TASK_OPTIMIZE);
        ASSERT_TRUE (task.started);
        tab().updateLevelerARACommitControls();
        EXPECT_TRUE (freeze().isEnabled());
        EXPECT_EQ (freeze().getButtonText(), "Unfreeze");
        EXPECT_TRUE (start().isEnabled());
        EXPECT_EQ (start().getButtonText(), "Stop leveling");
    }

    freeze().onClick();
    tab().updateLevelerARACommitControls();
    EXPECT_FALSE (first.target->isShownFrozen());
    EXPECT_EQ (freeze().getButtonText(), "Freeze");

    // Live: another target's task blocks "Freeze" only.
    {
        HeldTask task (*second.target, processor, ARA_TARGET_TASK_OPTIMIZE);
        ASSERT_TRUE (task.started);
        tab().updateLevelerARACommitControls();
        EXPECT_FALSE (freeze().isEnabled());
        EXPECT_EQ (freeze().getTooltip(), otherTask);
        EXPECT_TRUE (start().isEnabled());
    }

    // The row is not refreshed by hand after this click, so the click itself has to bring the
    // button's text up to date.
    start().onClick();
    EXPECT_EQ (stageOf (*first.target), ARA_TARGET_STAGE_NONE);
    EXPECT_EQ (start().getButtonText(), "Start leveling");
}

TEST_F (CommitRow, TheProgressButtonShowsTheTaskAndOnlyCancelsIt)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    ASSERT_TRUE (open()) << "no OpenGL context";
    edit (first.target);

    // The target is not started in either round, so a freeze task here shows that the task's kind,
    // not the stage, decides which button carries the progress.
    for (const auto task : { ARA_TARGET_TASK_COMMIT, ARA_TARGET_TASK_START })
    {
        SCOPED_TRACE ((int) task);
        const auto stage = stageOf (*first.target);
        HeldTask held (*first.target, processor, task);
        ASSERT_TRUE (held.started);
        held.report (0.125, "analyzing audio ...");
        tab().updateLevelerARACommitControls();

        auto& progress = task == ARA_TARGET_TASK_COMMIT ? freeze() : start();
        auto& idle = task == ARA_TARGET_TASK_COMMIT ? start() : freeze();
        EXPECT_EQ (progress.getButtonText(), "Cancel 13%");
        EXPECT_EQ (progress.getTooltip(), "Cancel: analyzing audio ...");
        EXPECT_TRUE (progress.isEnabled());
        EXPECT_FALSE (idle.isEnabled());
        EXPECT_EQ (idle.getTooltip(), ownTask);

        // The click sets the cancel flag and nothing else.
        progress.onClick();
        // Setting this flag also ends the held task's wait, so finish() below need not rely on its
        // own release. The destructor's later call to finish() then returns at once.
        EXPECT_TRUE (LoudnessARATarget::EditorTaskProtector::Lock (first.target->editorTask)->cancelRequested);
        EXPECT_EQ (stageOf (*first.target), stage);
        held.finish();
        // Checked a second time because following up a finished task is where a stage could
        // change; a cancelled one has to leave it alone.
        EXPECT_EQ (stageOf (*first.target), stage);
        tab().updateLevelerARACommitControls();
        EXPECT_EQ (progress.getButtonText(), task == ARA_TARGET_TASK_COMMIT ? "Freeze" : "Start leveling");
    }
}

// The Freeze button tells of the started levels above only when the
// remembered clip and track are the edited source's own: a remembered clip of
// another source sits on no stack of this one.
TEST_F (CommitRow, TheLevelsAboveNoteNamesOnlyTheEditedTargetsOwnStack)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    ASSERT_TRUE (open()) << "no OpenGL context";
    auto* track = trackOf (band);
    // The casts give the list a single element type, since the four pointers are of different
    // classes. Restoring the stage directly avoids running a start task for each target, and the
    // empty tree brings no frozen settings.
    for (LoudnessARATarget* target : { (LoudnessARATarget*) first.target, (LoudnessARATarget*) kick,
                                       (LoudnessARATarget*) snare, (LoudnessARATarget*) track })
        target->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    // The same started track stays remembered in both cases. With the other source's clip the note
    // drops the track as well, although the track also holds a clip of the edited source: the
    // stack is followed through the remembered clip.
    processor.levelTarget (ARA_TARGET_MODE_REGION_SEQUENCE) = track;

    struct Case
    {
        const char* what;
        LoudnessARAPlaybackRegion* clip;
        juce::String tooltip;
    };
    const Case cases[] {
        { "its own clip", kick, freezeText + ". The clip and track levels above rebuild from the new render." },
        { "another source's clip", snare, freezeText },
    };
    for (const auto& c : cases)
    {
        processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) = c.clip;
        // The clip was changed behind the tab's back, so the row is refreshed to compute the
        // tooltip from the new stack.
        edit (first.target);
        EXPECT_TRUE (freeze().isEnabled()) << c.what;
        EXPECT_EQ (freeze().getTooltip(), c.tooltip) << c.what;
    }
}
} // namespace loudness_ara_commit_row_test
