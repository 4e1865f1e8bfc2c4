// The target base: which parameter changes reach the audio, how a frozen
// target reacts to them, and the deferred updates replayed when a task step
// ends.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace loudness_ara_target_test
{
namespace
{
using Log = std::vector<std::string>;

TEST (LoudnessARATargetTest, AudioParametersMatchIgnoresDisplayOnlyParameters)
{
    // Guards the sourceR case below, which would prove nothing extra if the parameter were already
    // covered by this check.
    ASSERT_FALSE (LoudnessParams::isVisualParamFloat (FloatParam::sourceR)); // index 50 is named on its own

    RecordingTarget target;
    const auto base = target.createParameterTree();
    // If the property were missing, the targetLoudnessV2 case would merely add an unknown one, and
    // those are ignored.
    ASSERT_TRUE (base.hasProperty ("targetLoudnessV2"));

    struct Case
    {
        const char* what;
        // Takes both trees by reference, so a case can edit either copy or replace it with an
        // invalid tree.
        std::function<void (juce::ValueTree& a, juce::ValueTree& b)> change;
        bool matches;
    };

    // A property held by one side only does not count as a difference, while an invalid tree
    // matches nothing but another invalid one. preferDark is set to the opposite of its current
    // value, so the case differs whatever the default is.
    const std::vector<Case> cases {
        { "nothing", [] (auto&, auto&) {}, true },
        { "historyLength", [] (auto&, auto& b) { b.setProperty ("historyLength", 12345.0, nullptr); }, true },
        { "sourceR", [] (auto&, auto& b) { b.setProperty ("sourceR", 0.5, nullptr); }, true },
        { "rasterType", [] (auto&, auto& b) { b.setProperty ("rasterType", 3, nullptr); }, true },
        { "preferDark", [] (auto& a, auto& b)
          { b.setProperty ("preferDark", ! (bool) a["preferDark"], nullptr); }, true },
        { "targetLoudnessV2", [] (auto&, auto& b) { b.setProperty ("targetLoudnessV2", -14.0, nullptr); }, false },
        { "a property only the second has", [] (auto&, auto& b) { b.setProperty ("notAParameter", 1, nullptr); }, true },
        { "a property only the first has", [] (auto& a, auto&) { a.setProperty ("notAParameter", 1, nullptr); }, true },
        { "first invalid", [] (auto& a, auto&) { a = juce::ValueTree(); }, false },
        { "second invalid", [] (auto&, auto& b) { b = juce::ValueTree(); }, false },
        { "both invalid", [] (auto& a, auto& b) { a = juce::ValueTree(); b = juce::ValueTree(); }, true },
    };

    for (const auto& c : cases)
    {
        // Deep copies, because assigning a ValueTree shares its data, and one case's edit would
        // then show up in base and in the cases after it.
        auto a = base.createCopy();
        auto b = base.createCopy();
        c.change (a, b);
        EXPECT_EQ (LoudnessARATarget::audioParametersMatch (a, b), c.matches) << c.what;
        // Each case is repeated with the arguments exchanged, since the answer must not depend on
        // which tree comes first.
        EXPECT_EQ (LoudnessARATarget::audioParametersMatch (b, a), c.matches) << c.what << " (swapped)";
    }
}

TEST (LoudnessARATargetTest, AFrozenTargetKeepsItsRenderForDisplayChangesOnTheMessageThread)
{
    struct Case
    {
        const char* what;
        int floatIndex;
        float value;
        bool onMessageThread;
        bool released;
    };

    // The render survives only when both conditions hold: a display parameter and the message
    // thread. A display change from another thread releases it just as an audio change does.
    const Case cases[] {
        { "display change on the message thread", FloatParam::historyLength, 96000.0f, true, false },
        { "display change from another thread", FloatParam::historyLength, 96000.0f, false, true },
        { "audio change on the message thread", FloatParam::targetLoudnessV2, -14.0f, true, true },
        { "audio change from another thread", FloatParam::targetLoudnessV2, -14.0f, false, true },
    };

    for (const auto& c : cases)
    {
        RecordingTarget target;
        target.audioFile.getStateMachine().setState (AUDIO_FILE_STATE_READY);
        {
            // Builds the frozen condition by hand. The tree is taken before the change, so the
            // only difference later is the parameter the case sets, and the block frees the lock
            // before parametersChanged() runs.
            LoudnessARATarget::TargetProtector::Lock lock (target.target);
            lock->stage = ARA_TARGET_STAGE_COMMITTED;
            lock->frozenParameters = target.createParameterTree();
            lock->frozenSettingsReleased = false;
        }

        // A parameter change, and the notification that follows it.
        const auto change = [&]
        {
            target.engine.setFloat (c.floatIndex, c.value);
            target.parametersChanged();
        };

        // The test's own thread counts as the message thread. The other thread is joined at once,
        // so its work is complete before the flag is read.
        if (c.onMessageThread)
            change();
        else
            std::thread (change).join();

        EXPECT_EQ (LoudnessARATarget::TargetProtector::Lock (target.target)->frozenSettingsReleased, c.released) << c.what;
        target.audioFile.getStateMachine().setState (AUDIO_FILE_STATE_NONE);
    }
}

TEST (LoudnessARATargetTest, ChangesDuringAStepReplayOnceInOrderAfterIt)
{
    RecordingTarget target;
    target.setStage (ARA_TARGET_STAGE_STARTED); // so that the persistent state differs from the last one reported

    {
        // The step lasts as long as this object, so the closing brace is what allows the replay
        // below.
        LoudnessARATarget::EditorTask step (target);
        // Deferred in the reverse of the order expected below, so the replay order must come from
        // the target and not from the order of arrival.
        for (const auto bit : { PENDING_UPDATE_PERSISTENT_STATE, PENDING_UPDATE_RESTART_LOADING,
                                PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT, PENDING_UPDATE_FOLLOW_SHARED_CHANGE,
                                PENDING_UPDATE_REAPPLY_SAVED_STATE })
        {
            target.deferUpdate (bit);
            target.handleUpdateNowIfNeeded(); // a step runs: nothing is replayed
        }
        EXPECT_TRUE (target.takeLog().empty());
    }

    target.handleUpdateNowIfNeeded();
    // Reapplying the saved state comes first and the persistent state report last, so the report
    // is made after the other updates have had their effect. Each entry appears once, although
    // five earlier calls found updates pending.
    EXPECT_EQ (target.takeLog(), (Log { "reapplySavedState", "followSharedChange", "rebuildForChangedInput",
                                        "restartLoading", "shareSavedStateChange", "notifyPersistentStateChanged" }));

    // A second call finds nothing left: replaying clears the pending updates.
    target.handleUpdateNowIfNeeded();
    EXPECT_TRUE (target.takeLog().empty());
}

TEST (LoudnessARATargetTest, PersistentStateReportsOnlyRealChanges)
{
    RecordingTarget target;

    struct Step
    {
        const char* what;
        ARATargetStage stage;
        float targetLoudness;
        bool reported;
    };

    // Each step sets the stage and an audio parameter, then runs the check.
    const Step steps[] {
        { "never started, parameters changed", ARA_TARGET_STAGE_NONE, -20.0f, false },
        { "never started again", ARA_TARGET_STAGE_NONE, -18.0f, false },
        { "started", ARA_TARGET_STAGE_STARTED, -18.0f, true },
        { "started, nothing changed", ARA_TARGET_STAGE_STARTED, -18.0f, false },
        { "started, audio parameter changed", ARA_TARGET_STAGE_STARTED, -16.0f, true },
        { "stopped", ARA_TARGET_STAGE_NONE, -16.0f, true },
        { "stopped, parameters changed", ARA_TARGET_STAGE_NONE, -12.0f, false },
    };

    for (const auto& s : steps)
    {
        target.setStage (s.stage);
        target.engine.setFloat (FloatParam::targetLoudnessV2, s.targetLoudness);
        target.parametersChanged();
        target.handleUpdateNowIfNeeded();

        // Emptied at every step, so a report from an earlier step cannot satisfy a later one.
        const auto log = target.takeLog();
        const bool reported = std::find (log.begin(), log.end(), "notifyPersistentStateChanged") != log.end();
        EXPECT_EQ (reported, s.reported) << s.what;
        EXPECT_EQ (log.front(), "parametersChangedWhileClosed") << s.what; // the file holds no audio
    }
}

TEST (LoudnessARATargetTest, NothingIsReplayedOnceDestructionHasBegun)
{
    RecordingTarget target;
    target.setStage (ARA_TARGET_STAGE_STARTED);
    target.deferUpdate (PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT);
    target.deferUpdate (PENDING_UPDATE_PERSISTENT_STATE);
    // Set after both updates were deferred, so this covers work that is already pending when
    // destruction begins.
    target.destroying = true;
    // Calls the handler directly, so it is the handler itself that has to respect the flag.
    target.handleAsyncUpdate();
    EXPECT_TRUE (target.takeLog().empty());
}

TEST (LoudnessARATargetTest, TargetStateCarriesTheFrozenTreeOnlyWhenItDiffers)
{
    RecordingTarget target;
    const auto frozen = target.createParameterTree();
    {
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        lock->stage = ARA_TARGET_STAGE_COMMITTED;
        // Shares the node with the local handle, which is what lets the identity check at the end
        // tell a copy from the original.
        lock->frozenParameters = frozen;
    }

    // The current parameters equal the frozen ones, so no tree is carried.
    EXPECT_FALSE (target.createTargetState().frozenParameters.isValid());

    // historyLength is display-only, so the parameters still count as equal and the tree stays out
    // of the state.
    target.engine.setFloat (FloatParam::historyLength, 96000.0f);
    EXPECT_FALSE (target.createTargetState().frozenParameters.isValid());

    // An audio parameter now differs from the frozen tree, so the state has to carry it.
    target.engine.setFloat (FloatParam::targetLoudnessV2, -14.0f);
    const auto state = target.createTargetState();
    EXPECT_EQ (state.stage, ARA_TARGET_STAGE_COMMITTED);
    ASSERT_TRUE (state.frozenParameters.isValid());
    EXPECT_TRUE (state.frozenParameters.isEquivalentTo (frozen));
    // For a ValueTree, == compares identity and isEquivalentTo compares content, so the two checks
    // together mean same values in a separate tree.
    EXPECT_FALSE (state.frozenParameters == frozen); // a copy, not the target's own tree
}

TEST (LoudnessARATargetTest, ATargetsEngineIsMarkedAndHeldWithinTheHostRanges)
{
    RecordingTarget target;
    // An engine without a target, used as the contrast: it shows that the mark and the block size
    // limit come from the target and are not engine defaults.
    Loudness plain;

    EXPECT_TRUE (target.engine.araEngine.load());
    EXPECT_FALSE (plain.araEngine.load());
    EXPECT_EQ (target.engine.araProcessor.load(), nullptr);
    EXPECT_FALSE (target.audioFile.fadeEnabled);
    EXPECT_EQ (target.audioFile.getProcessor(), nullptr);
    // Compares addresses: the file must work on the target's own engine, not on a second one.
    EXPECT_EQ (&target.audioFile.getEngine(), &target.engine);

    // The block size is held in its host range; a value outside it is brought back.
    EXPECT_TRUE (target.engine.getFloatLimit (FloatParam::blockSize).enabled);
    EXPECT_FALSE (plain.getFloatLimit (FloatParam::blockSize).enabled);
    // Far above the range, so the stored value must come out as the limit's maximum.
    target.engine.setFloat (FloatParam::blockSize, 1.0e6f);
    EXPECT_EQ (target.engine.floatValues[FloatParam::blockSize], target.engine.getFloatLimit (FloatParam::blockSize).max);
}
} // namespace
} // namespace loudness_ara_target_test
