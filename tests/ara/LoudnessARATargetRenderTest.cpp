// Rendering a block of a loaded target on the audio thread: the target
// samples a placement plays in a host block, and blocks of playback states
// placed, continued, moved, switched between frozen and live, and mapped to
// the host's channels.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

namespace loudness_ara_target_render_test
{
namespace
{
constexpr double rate = 48000.0;

TEST (LoudnessARATargetRenderTest, ValidPlaybackRenderRanges)
{
    using R = juce::Range<std::int64_t>;
    struct Case
    {
        const char* what;
        R clip, target, block, placement, expected;
    };

    const Case cases[] {
        { "the block inside the placement", { 0, 10000 }, { 1000, 2000 }, { 100, 200 }, { 0, 1000 }, { 1100, 1200 } },
        { "the block off the placement", { 0, 10000 }, { 1000, 2000 }, { 2000, 2100 }, { 0, 1000 }, {} },
        { "double speed: twice the target samples", { 0, 10000 }, { 0, 2000 }, { 0, 512 }, { 0, 1000 }, { 0, 1024 } },
        { "the block over the placement's start", { 0, 10000 }, { 500, 1500 }, { 900, 1100 }, { 1000, 2000 },
          { 500, 600 } },
        { "clipped", { 1150, 1180 }, { 1000, 2000 }, { 100, 200 }, { 0, 1000 }, { 1150, 1180 } },
        { "an empty clip", {}, { 1000, 2000 }, { 100, 200 }, { 0, 1000 }, {} },
        { "an empty target", { 0, 10000 }, {}, { 100, 200 }, { 0, 1000 }, {} },
    };

    for (const auto& c : cases)
    {
        const auto result = LoudnessARATarget::getValidPlaybackRenderRange (c.clip, c.target, c.block, c.placement);
        EXPECT_EQ (result, c.expected) << c.what;
    }
}

class ARATargetBlockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        target.prepareToPlay (&processor, rate, nullptr);
        target.engine.setInt (IntParam::blockSizeUnits, 0);
        target.engine.setFloat (FloatParam::blockSize, 256.0f);
        target.audioFile.progressReceiver = &receiver.receiver;
    }

    void TearDown() override
    {
        target.audioFile.progressReceiver = nullptr;
        target.releaseProcessor (&processor);
    }

    void load (juce::AudioBuffer<float> samples)
    {
        BufferReader reader (std::move (samples), rate);
        LoudnessAudioFilePlaybackState player (processor);
        ASSERT_TRUE (target.audioFile.loadARA (player, &reader, { 0, reader.lengthInSamples }, false));
        target.audioFile.terminatePlayback (player);
        target.prepareLoadedTargetPlaybackStates();
    }

    LoudnessAudioFilePlaybackState& mainState() { return *target.getPlaybackState (&processor, nullptr); }
    LoudnessAudioFilePlaybackState& placementState()
    {
        return *target.getPlacementPlaybackState (&processor, reinterpret_cast<const LoudnessARAPlaybackRegion*> (&tag));
    }

    // One block of a placement that starts at target sample 0; discontinuity
    // reports whether it was placed anew.
    bool render (LoudnessAudioFilePlaybackState& state, std::int64_t offset, int length = 512)
    {
        state.discontinuity = false;
        output.setSize (output.getNumChannels(), length, false, false, true);
        for (int c = 0; c < output.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (output.getWritePointer (c), 7.0f, length);
        PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock resources (target.renderResources);
        return target.renderLoadedTargetBlock (output, *resources, state, { 0, length }, offset, rate, rate, 0);
    }

    void makeFrozen (bool frozen)
    {
        if (frozen && ! target.audioFile.hasRender())
            target.audioFile.setARARender (juce::AudioBuffer<float> (2, 4096));
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        lock->stage = ARA_TARGET_STAGE_COMMITTED;
        lock->frozenSettingsReleased = ! frozen;
    }

    LoudnessAudioProcessor processor { "OrlekTest" };
    RecordingTarget target;
    RecordingReceiver receiver;
    juce::AudioBuffer<float> output { 2, 512 };
    int tag = 0;
};

TEST_F (ARATargetBlockTest, ABlockBeforeThePlacementRendersNothing)
{
    load (makeSteppedNoise (2, 4096, 1000));
    EXPECT_FALSE (render (mainState(), -1));
    EXPECT_EQ (output.getSample (0, 0), 7.0f);
    EXPECT_EQ (output.getSample (1, 511), 7.0f);
}

TEST_F (ARATargetBlockTest, TheLastBlockRendersTheTailPastTheEndThenNothing)
{
    load (makeSteppedNoise (2, 2000, 500));
    auto& state = mainState();

    // max (256, 32) samples past the 2000 loaded ones: 2256 in all. The last
    // loaded sample plays the source; the tail after it is written with what
    // the engine drains there, silence, since it holds no look-ahead here.
    EXPECT_TRUE (render (state, 1792));
    EXPECT_NE (output.getSample (0, 207), 0.0f);
    EXPECT_NE (output.getSample (0, 207), 7.0f);
    EXPECT_EQ (output.getSample (0, 208), 0.0f); // written
    EXPECT_EQ (output.getSample (0, 463), 0.0f);
    EXPECT_EQ (output.getSample (0, 464), 7.0f); // beyond 2256: untouched

    EXPECT_FALSE (render (state, 2256));
    EXPECT_EQ (output.getSample (0, 0), 7.0f);
}

TEST_F (ARATargetBlockTest, JumpsRepositionContinuousBlocksDoNot)
{
    load (makeSteppedNoise (2, 48000, 4800));
    auto& state = mainState();

    struct Step
    {
        const char* what;
        std::int64_t offset;
        bool placed;
    };

    const Step steps[] {
        { "the first block", 0, true },
        { "the next block", 512, false },
        { "and the next", 1024, false },
        { "a jump ahead", 20000, true },
        { "continuing there", 20512, false },
        { "a jump back", 600, true },
    };

    for (const auto& s : steps)
    {
        EXPECT_TRUE (render (state, s.offset)) << s.what;
        EXPECT_EQ (state.discontinuity, s.placed) << s.what;
        EXPECT_EQ (state.expectedPlacementOffset, s.offset + 512) << s.what;
        EXPECT_TRUE (state.positioned) << s.what;
    }
}

TEST_F (ARATargetBlockTest, SwitchingBetweenFrozenAndLiveRepositionsEveryState)
{
    load (makeSteppedNoise (2, 48000, 4800));
    auto& a = mainState();
    auto& b = placementState();

    for (std::int64_t offset : { 0, 512 })
    {
        render (a, offset);
        render (b, offset);
    }

    struct Step
    {
        const char* what;
        bool frozen;
    };

    std::int64_t offset = 1024;
    for (const auto& s : { Step { "frozen", true }, Step { "live again", false } })
    {
        makeFrozen (s.frozen);
        for (auto* state : { &a, &b })
        {
            EXPECT_TRUE (render (*state, offset)) << s.what;
            EXPECT_TRUE (state->discontinuity) << s.what;
            EXPECT_EQ (state->frozenMode, s.frozen) << s.what;
        }
        offset += 512;

        // The next blocks continue.
        for (auto* state : { &a, &b })
        {
            render (*state, offset);
            EXPECT_FALSE (state->discontinuity) << s.what;
        }
        offset += 512;
    }
}

TEST_F (ARATargetBlockTest, OnlyTheContinuousPlacementIsPrimaryAndResetsTheHistories)
{
    load (makeSteppedNoise (2, 48000, 4800));
    auto& a = mainState();
    auto& b = placementState();

    for (int i = 0; i < 4; ++i)
    {
        render (a, i * 512);
        EXPECT_TRUE (a.primary) << i;
        render (b, 10000 + i * 512);
        EXPECT_FALSE (b.primary) << i;
    }

    // The first one stops: the other takes over.
    render (b, 10000 + 4 * 512);
    EXPECT_TRUE (b.primary);
    render (a, 4 * 512);
    EXPECT_FALSE (a.primary);

    // A jump puts the analysis's histograms back only when the primary state
    // makes it: a source histogram marked as changed since the analysis
    // shows whether it was restored.
    const auto mark = [this]
    {
        const std::lock_guard lock (target.engine.historyMutex);
        auto* h = target.engine.history.getLoudnessHistograms().getHistogram (0, 0, MEASUREMENT_TYPE_SOURCE);
        h->total = -12345;
        h->modified = true;
    };
    const auto marked = [this]
    {
        const std::lock_guard lock (target.engine.historyMutex);
        return target.engine.history.getLoudnessHistograms().getHistogram (0, 0, MEASUREMENT_TYPE_SOURCE)->total
               == -12345;
    };

    render (b, 10000 + 5 * 512); // b goes on, a has stopped in between
    EXPECT_TRUE (b.primary);
    mark();
    render (a, 30000); // a jump, not primary
    EXPECT_FALSE (a.primary);
    EXPECT_TRUE (a.discontinuity);
    EXPECT_TRUE (marked());

    render (b, 20000); // a jump of the primary state
    EXPECT_TRUE (b.primary);
    EXPECT_TRUE (b.discontinuity);
    EXPECT_FALSE (marked());
}

// A 44.1 kHz target on a 48 kHz host plays through its state's resampler: a
// jump moves the resampler to the new source position. The frozen render is
// a ramp, so the output tells where it was read.
TEST_F (ARATargetBlockTest, AJumpRepositionsTheResampler)
{
    constexpr double fileRate = 44100.0;
    BufferReader reader (makeSteppedNoise (2, 88200, 4410), fileRate);
    {
        LoudnessAudioFilePlaybackState player (processor);
        ASSERT_TRUE (target.audioFile.loadARA (player, &reader, { 0, reader.lengthInSamples }, false));
        target.audioFile.terminatePlayback (player);
    }
    target.prepareLoadedTargetPlaybackStates();

    juce::AudioBuffer<float> ramp (2, 88200);
    for (int n = 0; n < ramp.getNumSamples(); ++n)
        for (int c = 0; c < 2; ++c)
            ramp.setSample (c, n, 1.0e-5f * (float) n);
    target.audioFile.setARARender (std::move (ramp));
    makeFrozen (true);

    auto& state = mainState();
    const auto play = [&] (std::int64_t offset)
    {
        PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock resources (target.renderResources);
        return target.renderLoadedTargetBlock (output, *resources, state, { 0, 512 }, offset, rate, fileRate, 0);
    };

    for (std::int64_t offset : { 0, 512, 1024, 40000, 40512, 4096 })
    {
        ASSERT_TRUE (play (offset)) << offset;
        ASSERT_NE (state.getResampler(), nullptr);
        // Host sample offset + j is source sample (offset + j) x 44.1 / 48,
        // once the resampler's filter has started again (its first 200 or so
        // samples after a jump are its start-up).
        for (int j : { 256, 384, 511 })
        {
            const double expected = 1.0e-5 * (double) (offset + j) * fileRate / rate;
            EXPECT_NEAR (output.getSample (0, j), expected, 2.0e-4) << offset << " + " << j;
        }
    }
}

TEST_F (ARATargetBlockTest, AMonoTargetFillsBothStereoChannelsWhenTheStateMaps)
{
    // The engine keeps the processor's stereo layout; the file is mono.
    load (makeSteppedNoise (1, 48000, 4800));
    auto& state = mainState();
    ASSERT_FALSE (state.isIdentityMap());
    ASSERT_EQ (state.getChannelMap(), (std::vector<int> { 0, 0 }));

    for (std::int64_t offset = 0; offset < 8192; offset += 512)
        ASSERT_TRUE (render (state, offset));

    EXPECT_GT (output.getMagnitude (0, 0, 512), 0.0f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (output.getSample (1, i), output.getSample (0, i)) << i;
}

// A mono target laid out narrower or wider than the host block it plays into:
// a mono state under a stereo block (a modification under a mono clip) fills
// left and right, a 7.1 state (its channel mapped to the centre) under a mono
// track's block still plays the source.
TEST_F (ARATargetBlockTest, AMonoTargetLaidOutForAnotherWidthPlaysIntoTheBlock)
{
    struct Case
    {
        const char* what;
        juce::AudioChannelSet layout;
        int outputChannels;
    };
    const Case cases[] {
        { "a mono state under a stereo block", juce::AudioChannelSet::mono(), 2 },
        { "a 7.1 state under a mono block", juce::AudioChannelSet::create7point1(), 1 },
    };

    for (const auto& c : cases)
    {
        target.engine.updateChannelSet (c.layout);
        load (makeSteppedNoise (1, 48000, 4800));
        auto& state = mainState();

        output.setSize (c.outputChannels, 512);
        for (std::int64_t offset = 0; offset < 8192; offset += 512)
            ASSERT_TRUE (render (state, offset)) << c.what;

        EXPECT_GT (output.getMagnitude (0, 0, 512), 0.0f) << c.what;
        for (int channel = 1; channel < c.outputChannels; ++channel)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (output.getSample (channel, i), output.getSample (0, i)) << c.what << " " << i;
    }
}
} // namespace
} // namespace loudness_ara_target_render_test
