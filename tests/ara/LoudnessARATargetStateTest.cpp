// A target's persistent state and frozen result: what a frozen target stores,
// restoring a stage, restoring a frozen state on load (committing, or
// rebuilding the render with the frozen parameters), and attaching a target to
// a processor.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

namespace loudness_ara_target_state_test
{
namespace
{
// Checks how a target keeps a frozen parameter tree beside its live engine settings, and what
// happens to both when it is stored, restored, loaded or attached. Stage, frozen tree and the
// released flag sit behind the target's lock; while the flag is false the frozen result is in
// force, and once it is true the live settings are. Some tests write these fields directly to get
// a starting point, others let the target set them and read them back. The attach tests swap the
// processor's interface set and must swap it back before the target is destroyed.
constexpr double rate = 48000.0;

// Writes the fields directly and makes no render, so the target claims to be committed without
// frozen audio. A ValueTree is a shared handle: a later change to the caller's tree would also
// change the frozen one.
void setFrozen (LoudnessARATarget& target, const juce::ValueTree& tree, bool released)
{
    LoudnessARATarget::TargetProtector::Lock lock (target.target);
    lock->stage = ARA_TARGET_STAGE_COMMITTED;
    lock->frozenParameters = tree;
    lock->frozenSettingsReleased = released;
}

TEST (LoudnessARATargetStateTest, AFrozenTargetWithDisplayOnlyChangesStoresItsFrozenTreeAlone)
{
    RecordingTarget target;
    const auto frozen = target.createParameterTree();
    setFrozen (target, frozen, false);

    // These two settings do not affect the audio, so they must not count as a departure from the
    // frozen tree, nor show up in the stored one.
    target.engine.setFloat (FloatParam::historyLength, 96000.0f);
    target.engine.setBool (BoolParam::preferDark, ! target.engine.boolValues[BoolParam::preferDark]);

    const auto state = target.createTargetState();
    EXPECT_EQ (state.stage, ARA_TARGET_STAGE_COMMITTED);
    // The stored parameters already are the frozen tree, so a second copy beside them is not
    // needed.
    EXPECT_FALSE (state.frozenParameters.isValid());
    EXPECT_TRUE (state.parameters.isEquivalentTo (frozen));
    // ValueTree's == asks whether both handles share one tree, while isEquivalentTo compares
    // contents. Together the checks demand equal contents in a separate tree.
    EXPECT_FALSE (state.parameters == frozen); // a copy
}

TEST (LoudnessARATargetStateTest, RestoringAStage)
{
    struct Case
    {
        const char* what;
        ARATargetStage stage;
        bool withOtherTree;
        bool frozenTreeValid;
        bool frozenIsCurrent;
        bool released;
    };

    const Case cases[] {
        { "frozen without a tree: the current settings, in force", ARA_TARGET_STAGE_COMMITTED, false, true, true, false },
        { "frozen with other audio settings: released", ARA_TARGET_STAGE_COMMITTED, true, true, false, true },
        { "live", ARA_TARGET_STAGE_STARTED, true, false, false, true },
        { "pass-through", ARA_TARGET_STAGE_NONE, false, false, false, true },
    };

    for (const auto& c : cases)
    {
        RecordingTarget target;
        juce::ValueTree tree;
        // Without another tree an invalid one is passed, which for the committed stage means the
        // current settings are taken as the frozen ones.
        if (c.withOtherTree)
        {
            tree = target.createParameterTree();
            // Changes only the tree; the engine keeps its own value, so the comparison of audio
            // parameters below must fail for this row.
            tree.setProperty ("targetLoudnessV2", -31.0, nullptr);
        }

        // Only the committed stage keeps a tree: the live row passes a valid one and still ends
        // without frozen parameters.
        target.restoreARATargetStage (c.stage, tree);

        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        EXPECT_EQ (lock->stage, c.stage) << c.what;
        EXPECT_EQ (lock->frozenParameters.isValid(), c.frozenTreeValid) << c.what;
        if (c.frozenTreeValid)
        {
            EXPECT_EQ (LoudnessARATarget::audioParametersMatch (lock->frozenParameters, target.createParameterTree()),
                       c.frozenIsCurrent)
                << c.what;
        }
        EXPECT_EQ (lock->frozenSettingsReleased, c.released) << c.what;
    }
}

TEST (LoudnessARATargetStateTest, RestoringAFrozenStateOnLoad)
{
    struct Case
    {
        const char* what;
        bool otherFrozenSettings;
        bool released;
    };

    for (const auto& c : { Case { "the frozen settings in force: committed", false, false },
                           Case { "other frozen settings: rebuilt, released", true, true } })
    {
        LoudnessAudioProcessor processor { "OrlekTest" };
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        RecordingTarget target;
        target.prepareToPlay (&processor, rate, nullptr);

        auto frozen = target.createParameterTree();
        // Must come before setFrozen, and differs from the engine's live value, so the target has
        // a pending change from the start.
        if (c.otherFrozenSettings)
            frozen.setProperty ("targetLoudnessV2", -30.0, nullptr);
        setFrozen (target, frozen, false);
        EXPECT_EQ (target.hasPendingParameterChange(), c.otherFrozenSettings) << c.what;

        const auto samples = makeSteppedNoise (2, 9600, 2400);
        BufferReader reader (samples, rate);
        LoudnessAudioFilePlaybackState state (processor);
        juce::MemoryBlock analysis;
        // The analysis block is empty, so the load has no stored analysis to start from.
        const auto result = target.loadPersistentTarget (state, reader, analysis, ARA_TARGET_STAGE_COMMITTED);

        EXPECT_TRUE (result.succeeded) << c.what;
        EXPECT_EQ (result.analysis.getSize(), 0u) << c.what;
        EXPECT_TRUE (target.hasCommittedARAState()) << c.what;
        // At least the 9600 source samples; the render may be longer.
        EXPECT_GE (target.audioFile.getRenderLength(), 9600) << c.what;
        {
            LoudnessARATarget::TargetProtector::Lock lock (target.target);
            EXPECT_EQ (lock->frozenSettingsReleased, c.released) << c.what;
        }
        // In the second case the render is made with the frozen -30 while the live settings
        // differ, so a commit exists but is not current.
        EXPECT_EQ (target.isCommitCurrent(), ! c.released) << c.what;
        // The engine must be back out of offline rendering after the load, including when the
        // render was rebuilt.
        EXPECT_FALSE (target.engine.offlineRender.load()) << c.what;

        // A render made with -30 LUFS as its target is quieter than the live settings' one.
        if (c.otherFrozenSettings)
        {
            juce::AudioBuffer<float> rendered (2, 9600);
            // Copies the render from its first sample. The levels are then compared over samples
            // 4800 to 9599, the second half of the source, which leaves the start out.
            ASSERT_TRUE (target.audioFile.copyARARender (rendered.getArrayOfWritePointers(), 2, 0, 0, 9600));
            EXPECT_LT (rendered.getRMSLevel (0, 4800, 4800), samples.getRMSLevel (0, 4800, 4800)) << c.what;
        }

        // State and processor are locals of this pass, so the target lets go of both while they
        // still exist.
        target.audioFile.terminatePlayback (state);
        target.releaseProcessor (&processor);
    }
}

//==============================================================================
class AttachTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The processor takes back its own set before the target goes.
        giveBack();
        target.releaseProcessor (&processor);
    }

    // Builds a set around the processor's own engine and installs it between interfacesChanging
    // and interfacesChanged, so the swap is announced before and after. Calling it twice is fine:
    // a test may call it and TearDown calls it again.
    void giveBack()
    {
        LoudnessInterfaceSet own;
        own.loudness = &processor.engine;
        own.lookAndFeelManager = processor.engine.lookAndFeelManagerInUse;
        own.processor = &processor;
        processor.interfacesChanging();
        processor.setInterfaces (own);
        processor.interfacesChanged();
    }

    // Declared before the target and so destroyed after it. Without giveBack the processor would
    // still point at the target's engine and audio file once they are gone.
    LoudnessAudioProcessor processor { "OrlekTest" };
    RecordingTarget target;
};

TEST_F (AttachTest, TheProcessorShowsTheTargetAndSyncsItsEngineOnce)
{
    // Set before attaching, so the sync has a layout to hand to the target's engine.
    processor.engine.updateChannelSet (juce::AudioChannelSet::stereo());
    target.engine.setFloat (FloatParam::targetLoudnessV2, -18.0f);

    target.attach (&processor, nullptr);
    EXPECT_EQ (processor.loudness, &target.engine);
    EXPECT_EQ (processor.audioFile, &target.audioFile);
    EXPECT_EQ (target.engine.araProcessor.load(), &processor);
    EXPECT_TRUE (target.engineSynced.load());
    ASSERT_TRUE (target.engine.channelLayout.has_value());
    EXPECT_EQ (*target.engine.channelLayout, juce::AudioChannelSet::stereo());

    // The host's parameter shows the target's value.
    auto* parameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (parameter, nullptr);
    EXPECT_NEAR (parameter->get(), -18.0f, 0.01f);

    // Shown elsewhere and attached again: no second sync.
    giveBack();
    // Gives the target a layout unlike the processor's stereo. A second sync would bring stereo
    // back, so finding mono after attaching shows there was none.
    target.engine.updateChannelSet (juce::AudioChannelSet::mono());
    target.attach (&processor, nullptr);
    ASSERT_TRUE (target.engine.channelLayout.has_value());
    EXPECT_EQ (*target.engine.channelLayout, juce::AudioChannelSet::mono());
}

TEST_F (AttachTest, APreparedProcessorPreparesATargetWithoutAudio)
{
    // The processor is prepared before it is attached, and the target itself never is, so its
    // block size of 256 can only come through attach.
    processor.setRateAndBufferSizeDetails (rate, 256);
    processor.prepareToPlay (rate, 256);
    ASSERT_EQ (processor.engine.hostBlockSize, 256);

    target.attach (&processor, nullptr);
    EXPECT_EQ (target.engine.hostBlockSize, 256);
    EXPECT_EQ (target.engine.getChannelCount(), 2);
}
} // namespace
} // namespace loudness_ara_target_state_test
