// The control tab's target selectors and its periodic ARA sync over a
// document built through the fake host: the items and tooltips of the three
// levels, the start-blocked explanation, picks in a selector and in the host,
// and what a tick of the sync asks of the editor.
#include "DisplayRequired.h"
#include "RepaintCounter.h"
#include "ARAInterfaceFixture.h"

#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARARegionSequence.h"

namespace loudness_ara_target_selection_test
{
namespace
{
const char* const dot = "\xc2\xb7";

juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str());
}

} // namespace

class Selectors : public ARAInterfaceTest
{
protected:
    // Track "Band" with two clips named "Verse" (at 5 s and 70 s) of two
    // sources, and track "Empty" without clips.
    void build()
    {
        kick = addSource (makeDrumLoop (2, 48000, 48000.0), 48000.0, true, "Kick");
        snare = addSource (makeDrumLoop (2, 48000, 48000.0), 48000.0, true, "Snare");
        band = addTrack ("Band");
        empty = addTrack ("Empty");
        late = addClip (addModification (snare), band, { 70.0, 1.0, 0.0, 1.0, "Verse" });
        early = addClip (addModification (kick), band, { 5.0, 1.0, 0.0, 1.0, "Verse" });
    }

    int idOf (ARATargetMode mode, const LoudnessARATarget* target)
    {
        const auto& list = mode == ARA_TARGET_MODE_REGION_SEQUENCE ? processor.araDocument->trackTargets
                           : mode == ARA_TARGET_MODE_PLAYBACK_REGION ? processor.araDocument->clipTargets
                                                                      : processor.araDocument->sourceTargets;
        const auto found = std::find (list.begin(), list.end(), target);
        return found == list.end() ? 0 : (int) (found - list.begin()) + 1;
    }

    std::array<LoudnessARATarget*, 3> stackOf (LoudnessARAPlaybackRegion* clip) const
    {
        return LoudnessARAAudioProcessor::stackOf (clip);
    }

    void select (std::vector<ara::ARAPlaybackRegion*> regions)
    {
        ara::ViewSelection selection;
        selection.playbackRegions = std::move (regions);
        processor.getEditorView()->setSelection (selection);
    }

    Source kick, snare;
    ara::ARARegionSequenceRef band = nullptr, empty = nullptr;
    LoudnessARAPlaybackRegion* early = nullptr;
    LoudnessARAPlaybackRegion* late = nullptr;
};

TEST_F (Selectors, ItemsOfTheThreeLevelsAndTheirTooltips)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    bind();
    ASSERT_TRUE (open()) << "no OpenGL context";

    const auto* bandTarget = trackOf (band);
    EXPECT_EQ (itemsOf (ARA_TARGET_MODE_REGION_SEQUENCE),
               (std::vector<std::pair<int, juce::String>> { { idOf (ARA_TARGET_MODE_REGION_SEQUENCE, bandTarget), "Band" },
                                                            { idOf (ARA_TARGET_MODE_REGION_SEQUENCE, trackOf (empty)), "Empty" } }));

    // Clips under their track's header, by their start, equal names told apart by the start.
    const auto earlyLabel = "Verse " + utf8 (dot) + " 00:00:05";
    const auto lateLabel = "Verse " + utf8 (dot) + " 00:01:10";
    EXPECT_EQ (itemsOf (ARA_TARGET_MODE_PLAYBACK_REGION),
               (std::vector<std::pair<int, juce::String>> { { 0, "Band" },
                                                            { idOf (ARA_TARGET_MODE_PLAYBACK_REGION, early), earlyLabel },
                                                            { idOf (ARA_TARGET_MODE_PLAYBACK_REGION, late), lateLabel } }));

    // The selected clip's tooltip names its track.
    processor.currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
    pick (idOf (ARA_TARGET_MODE_PLAYBACK_REGION, early));
    EXPECT_EQ (selector (ARA_TARGET_MODE_PLAYBACK_REGION).getTooltip(), "Band :: " + earlyLabel);
    EXPECT_EQ (selector (ARA_TARGET_MODE_AUDIO_SOURCE).getTooltip(), "Kick");

    // A source without a name has no item; the next keeps its list position's id.
    kick.target->setARATargetName ("");
    tab().araTargetsChanged();
    EXPECT_EQ (itemsOf (ARA_TARGET_MODE_AUDIO_SOURCE),
               (std::vector<std::pair<int, juce::String>> { { 2, "Snare" } }));
    EXPECT_EQ (idOf (ARA_TARGET_MODE_AUDIO_SOURCE, snare.target), 2);

    // Nothing selected.
    auto& sources = selector (ARA_TARGET_MODE_AUDIO_SOURCE);
    sources.setSelectedId (0, juce::dontSendNotification);
    LoudnessGuiTab::updateARATargetTooltip (sources);
    EXPECT_EQ (sources.getTooltip(), "Select target for ARA processing");
}

TEST_F (Selectors, PickingATargetTakesItsWholeStack)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    bind();
    ASSERT_TRUE (open()) << "no OpenGL context";

    processor.currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
    pick (idOf (ARA_TARGET_MODE_PLAYBACK_REGION, late));
    EXPECT_EQ (processor.levelTargets, stackOf (late));
    EXPECT_EQ (processor.attachedTarget, late);
    for (const auto mode : { ARA_TARGET_MODE_REGION_SEQUENCE, ARA_TARGET_MODE_PLAYBACK_REGION, ARA_TARGET_MODE_AUDIO_SOURCE })
        EXPECT_EQ (selector (mode).getSelectedId(), idOf (mode, processor.levelTarget (mode))) << mode;

    // A source selects the clip on it and that clip's track.
    processor.currentLevel = ARA_TARGET_MODE_AUDIO_SOURCE;
    pick (idOf (ARA_TARGET_MODE_AUDIO_SOURCE, kick.target));
    EXPECT_EQ (processor.levelTargets, stackOf (early));
    EXPECT_EQ (processor.attachedTarget, kick.target);

    // An id outside the list is ignored.
    const auto before = processor.levelTargets;
    selector (ARA_TARGET_MODE_AUDIO_SOURCE).addItem ("stray", 99);
    pick (99);
    EXPECT_EQ (processor.levelTargets, before);
}

TEST_F (Selectors, TheHostsSelectionIsFollowedOnceUnlessOneRegionPlays)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    bind();
    ASSERT_TRUE (open()) << "no OpenGL context";
    processor.currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;

    select ({ late });
    EXPECT_EQ (processor.levelTargets, stackOf (late));
    EXPECT_EQ (selector (ARA_TARGET_MODE_PLAYBACK_REGION).getSelectedId(), idOf (ARA_TARGET_MODE_PLAYBACK_REGION, late));

    // The user picks another clip; the same host selection again changes nothing.
    pick (idOf (ARA_TARGET_MODE_PLAYBACK_REGION, early));
    select ({ late });
    EXPECT_EQ (processor.levelTargets, stackOf (early));
    EXPECT_EQ (selector (ARA_TARGET_MODE_PLAYBACK_REGION).getSelectedId(), idOf (ARA_TARGET_MODE_PLAYBACK_REGION, early));

    // An instance that plays exactly one region never follows.
    bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, refOf (early));
    select ({ late });
    EXPECT_EQ (processor.levelTargets, stackOf (early));
}

// A host selection from before the editor closed is not followed when it
// opens again: here the instance played one region while the host selected
// another, and plays none by the time the editor reopens.
TEST_F (Selectors, ASelectionFromBeforeACloseIsNotFollowedOnReopening)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    bind();
    bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, refOf (early));
    ASSERT_TRUE (open()) << "no OpenGL context";
    processor.currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
    pick (idOf (ARA_TARGET_MODE_PLAYBACK_REGION, early));
    select ({ late });
    ASSERT_EQ (processor.levelTargets, stackOf (early));

    window.reset();
    auto* view = processor.getEditorView();
    EXPECT_TRUE (view->getViewSelection().playbackRegions.empty());
    EXPECT_TRUE (view->getHiddenRegionSequences().empty());

    bound->playbackRendererInterface->removePlaybackRegion (bound->playbackRendererRef, refOf (early));
    ASSERT_TRUE (open()) << "no OpenGL context";
    EXPECT_EQ (processor.levelTargets, stackOf (early));
    EXPECT_EQ (selector (ARA_TARGET_MODE_PLAYBACK_REGION).getSelectedId(), idOf (ARA_TARGET_MODE_PLAYBACK_REGION, early));
}

TEST_F (Selectors, StartBlockedExplanation)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    auto unloaded = addSource (makeDrumLoop (2, 48000, 48000.0), 48000.0, false, "Unloaded");
    prepare (*kick.target);
    bind();
    ASSERT_TRUE (open()) << "no OpenGL context";
    auto& t = tab();

    const juce::String noClips = "This track has no clips to level. ARA processes the clips on a track, not audio routed into it";
    const juce::String nothing = "Nothing to level here: the track has no clips. ARA processes the clips on a track, not "
                                 "audio routed into it";
    struct Case
    {
        ARATargetMode level;
        LoudnessARATarget* target;
        juce::String expected;
    };
    const Case cases[] {
        { ARA_TARGET_MODE_AUDIO_SOURCE, kick.target, {} },
        { ARA_TARGET_MODE_AUDIO_SOURCE, unloaded.target, "Wait for the selected ARA target to finish loading" },
        { ARA_TARGET_MODE_REGION_SEQUENCE, trackOf (empty), noClips },
        { ARA_TARGET_MODE_AUDIO_SOURCE, nullptr, "Select an ARA target first" },
        { ARA_TARGET_MODE_REGION_SEQUENCE, nullptr, "Select an ARA target first" },
    };
    for (const auto& c : cases)
    {
        processor.currentLevel = c.level;
        EXPECT_EQ (t.getARAStartBlockedTooltip (c.target), c.expected) << c.level;
    }

    // A level without targets: the last text, whatever the level.
    for (const auto mode : { ARA_TARGET_MODE_REGION_SEQUENCE, ARA_TARGET_MODE_PLAYBACK_REGION, ARA_TARGET_MODE_AUDIO_SOURCE })
    {
        processor.currentLevel = mode;
        const auto document = std::exchange (processor.araDocument, nullptr);
        EXPECT_EQ (t.getARAStartBlockedTooltip (nullptr), nothing) << mode;
        processor.araDocument = document;
    }
}

//==============================================================================
class Sync : public Selectors
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testsupport::displayAvailable());

        build();
        prepare (*kick.target);
        prepare (*snare.target);
        bind();
        ASSERT_TRUE (open()) << "no OpenGL context";
        processor.currentLevel = ARA_TARGET_MODE_AUDIO_SOURCE;
        pick (idOf (ARA_TARGET_MODE_AUDIO_SOURCE, kick.target));
        ASSERT_EQ (processor.attachedTarget, kick.target);
        tab().refreshLayout();

        // Whatever the opening asked for is done.
        tab().updateARAFreezeState();
        pumpMessages();
        takeLayoutRequest();
        tab().updateARAFreezeState();
        ASSERT_FALSE (takeLayoutRequest());
        repaints = new RepaintCounter(); // the strip owns it
        tab().getStackChips()->setCachedComponentImage (repaints);
        repaints->count = 0; // installing it asked for one
    }

    // Lets what a finished task posted run, and forgets the requests it made.
    void settle()
    {
        pumpMessages();
        takeLayoutRequest();
    }

    // n ticks; the layout requests among them.
    int tick (int n = 1)
    {
        int requests = 0;
        for (int i = 0; i < n; ++i)
        {
            tab().updateARAFreezeState();
            requests += takeLayoutRequest() ? 1 : 0;
        }
        return requests;
    }

    RepaintCounter* repaints = nullptr;
};

TEST_F (Sync, IdleTicksAskForNothing)
{
    EXPECT_EQ (tick (50), 0);
    EXPECT_EQ (repaints->count, 0);
}

TEST_F (Sync, AFreezeAsksForOneLayout)
{
    ASSERT_TRUE (processor.beginARATargetTask (kick.target, ARA_TARGET_TASK_START));
    complete (*kick.target);
    settle();
    EXPECT_EQ (tick (5), 0); // live: nothing the sync observes changed

    ASSERT_TRUE (processor.beginARATargetTask (kick.target, ARA_TARGET_TASK_COMMIT));
    complete (*kick.target);
    settle();
    ASSERT_TRUE (kick.target->isShownFrozen());

    // One request; the layout then stores what it showed and no more follow.
    EXPECT_EQ (tick(), 1);
    tab().shownFrozenAtLayout = true;
    EXPECT_EQ (tick (20), 0);
}

TEST_F (Sync, ARunningFreezesButtonIsTheOnlyControlThatTakesClicks)
{
    auto& freeze = tab().getARAFreezeButton();
    auto& picker = selector (ARA_TARGET_MODE_AUDIO_SOURCE);
    ASSERT_TRUE (freeze.isShowing());
    {
        HeldTask task (*kick.target, processor, ARA_TARGET_TASK_COMMIT);
        ASSERT_TRUE (task.started);
        task.report (0.5, "rendering ...");
        EXPECT_EQ (tick(), 1);
        EXPECT_TRUE (freeze.isCurrentlyModal (false));
        EXPECT_EQ (freeze.getButtonText(), "Cancel 50%");
        EXPECT_TRUE (picker.isCurrentlyBlockedByAnotherModalComponent());
        EXPECT_TRUE (tab().getARAStartButton().isCurrentlyBlockedByAnotherModalComponent());
        EXPECT_FALSE (freeze.isCurrentlyBlockedByAnotherModalComponent());
        EXPECT_EQ (tick (5), 0);
        EXPECT_TRUE (freeze.isCurrentlyModal (false));
    }

    // One tick after the task ended every control takes clicks again, and a relayout follows.
    EXPECT_EQ (tick(), 1);
    EXPECT_FALSE (freeze.isCurrentlyModal (false));
    EXPECT_FALSE (picker.isCurrentlyBlockedByAnotherModalComponent());
}
} // namespace loudness_ara_target_selection_test
