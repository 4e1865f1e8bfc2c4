// File playback: positions, the channel map between file and output layouts,
// the fades, the resampler that appears when the rates differ, and blocks past
// the end that still run through the engine so that its latency tail drains.
#include "files/FileTestSupport.h"

#include "files/LoudnessAudioFilePlaybackState.h"
#include "processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

namespace loudness_audio_file_playback_state_test
{
namespace
{
struct PlaybackFixture : filetests::ProcessorFixture
{
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        audioFile.fadeEnabled = false;
    }

    bool load (int channels, double rate, int length)
    {
        const auto file = folder.file ("tone.wav");
        return filetests::writeFile (file, filetests::sine (channels, rate, 1000.0, 0.25f, length), rate)
            && ProcessorFixture::load (file);
    }
};
} // namespace

TEST_F (PlaybackFixture, ChannelMapFollowsTheLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set file; Set output; std::vector<int> map; bool identity; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), { 0, 1 }, true },
        { Set::mono(), Set::stereo(), { 0, 0 }, false },
        { Set::stereo(), Set::mono(), { LoudnessAudioFilePlaybackState::mixStereoToMono }, false },
        // 5.1 in the framework's order: L, R, C, LFE, Ls, Rs.
        { Set::create5point1(), Set::stereo(), { 0, 1 }, false },
        { Set::stereo(), Set::create5point1(), { 0, 1, -1, -1, -1, -1 }, false },
        { Set::create5point1(), Set::createLCR(), { 0, 1, 2 }, false },
        { Set::createLCR(), Set::create5point1(), { 0, 1, 2, -1, -1, -1 }, false },
    };

    for (const auto& c : cases)
    {
        playback.initialize (nullptr, c.output, 48000.0, c.file, 48000.0, c.file.size(), 100, 512);
        EXPECT_EQ (playback.getChannelMap(), c.map) << c.file.getDescription() << " to " << c.output.getDescription();
        EXPECT_EQ (playback.isIdentityMap(), c.identity);
    }
}

TEST_F (PlaybackFixture, StereoFileMixesIntoAMonoOutput)
{
    ASSERT_TRUE (load (2, 48000.0, 4096));
    playback.initialize (&audioFile, juce::AudioChannelSet::mono(), 48000.0, audioFile.getLayout(), 48000.0, 2, 4096, 512);
    playback.directMode = true;

    juce::AudioBuffer<float> mono (1, 512);
    playback.pullMapped (mono, 512);
    const auto& samples = audioFile.getSamples();
    for (int i = 0; i < 512; i += 37)
        EXPECT_FLOAT_EQ (mono.getSample (0, i), 0.5f * (samples.getSample (0, i) + samples.getSample (1, i)));
}

TEST_F (PlaybackFixture, PositionsClampAndTheResamplerAppearsOnlyForDifferentRates)
{
    ASSERT_TRUE (load (2, 44100.0, 4410));

    playback.setNextReadPosition (-5);
    EXPECT_EQ (playback.getNextReadPosition(), 0);
    playback.setNextReadPosition (std::int64_t { 1 } << 40);
    EXPECT_EQ (playback.getNextReadPosition(), 2147483647);

    playback.initialize (&audioFile, audioFile.getLayout(), 48000.0, audioFile.getLayout(), 44100.0, 2, 4410, 512);
    ASSERT_NE (playback.getResampler(), nullptr);
    EXPECT_EQ (playback.getResampler()->getOutputRate(), 48000.0);

    playback.initialize (&audioFile, audioFile.getLayout(), 44100.0, audioFile.getLayout(), 44100.0, 2, 4410, 512);
    EXPECT_EQ (playback.getResampler(), nullptr);

    // The file's length and the engine's latency tail.
    int tail = 0;
    {
        Loudness::Context::Lock lock (processor.engine.context);
        tail = lock->processingDelaySamples + lock->extraLatency;
    }
    ASSERT_GT (tail, 0);
    EXPECT_EQ (playback.getTotalLength(), 4410 + tail);
}

TEST_F (PlaybackFixture, BlocksPastTheEndRunThroughTheEngineAndDrainItsTail)
{
    ASSERT_TRUE (load (2, 48000.0, 2048));
    playback.initialize (&audioFile, audioFile.getLayout(), 48000.0, audioFile.getLayout(), 48000.0, 2, 2048, 512);
    ASSERT_GT (playback.getTotalLength(), 2048); // the engine's latency tail

    const int total = (int) playback.getTotalLength() + 4096;
    juce::AudioBuffer<float> out (2, total);
    for (int start = 0; start < total; start += 512)
        playback.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, start, std::min (512, total - start)));

    // The file's sound comes out delayed by the tail and is followed by silence.
    EXPECT_GT (out.getMagnitude (0, 0, (int) playback.getTotalLength()), 0.05f);
    EXPECT_LT (out.getMagnitude (0, (int) playback.getTotalLength() + 512, 2048), 1.0e-6f);
    EXPECT_EQ (playback.getNextReadPosition(), total);
}

TEST_F (PlaybackFixture, StreamEndsAtTheFileLengthPlusTheReportedLatency)
{
    // With a look-ahead the input is delayed as long as the output; the stream
    // must not add both.
    ASSERT_TRUE (load (2, 48000.0, 4800));

    int inputDelay = 0;
    int reported = 0;
    {
        Loudness::Context::Lock lock (processor.engine.context);
        inputDelay = lock->latencySamples;
        reported = lock->processingDelaySamples + lock->extraLatency;
    }
    ASSERT_GT (inputDelay, 0);
    EXPECT_EQ (playback.getTotalLength(), 4800 + reported);
}

TEST_F (PlaybackFixture, FlushRequestPreRollsAndCarriesTheRestOfTheBlockOver)
{
    ASSERT_TRUE (load (1, 48000.0, 4096));
    juce::AudioBuffer<float> out (1, 100);
    const auto pull = [&] { playback.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 100)); };

    struct Step { int seekTo; int preRoll; bool flush; int pending; int readPosition; };
    const Step steps[] = {
        { 0, -1, true, 412, 612 },     // one engine block of pre-roll, then a whole block: 100 delivered
        { -1, -1, false, 312, 712 },   // delivered from what was carried over
        { 1000, 50, true, 412, 1150 }, // a chosen pre-roll; the flush drops what was pending
        { 2000, -1, false, 0, 2100 },  // without a request every call reads what it asks for
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.readPosition);
        if (step.seekTo >= 0)
            playback.setNextReadPosition (step.seekTo);
        playback.preRoll = step.preRoll;
        playback.flushRequest = step.flush;

        pull();
        EXPECT_FALSE (playback.flushRequest);
        EXPECT_EQ (playback.preRoll, -1);
        EXPECT_EQ (playback.pendingCount, step.pending);
        EXPECT_EQ (playback.getNextReadPosition(), step.readPosition);
    }
}

TEST_F (PlaybackFixture, FlushedPullDeliversWhatAContinuousPullDeliversSampleBySample)
{
    // Noise, so that a sample taken from the wrong place shows at once.
    const int length = 48000;
    juce::AudioBuffer<float> noise (2, length);
    juce::Random random (80);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            noise.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    const auto file = folder.file ("noise.wav");
    ASSERT_TRUE (filetests::writeFile (file, noise, 48000.0));

    // Each case plays the file in two new processors. One pulls with a flush
    // request; the other reads the pre-roll as an ordinary block and drops it,
    // so its engine sees the same input from the same position in the same state.
    struct Player
    {
        LoudnessAudioProcessor processor;
        filetests::RecordingReceiver receiver;
    };
    const auto makePlayer = [&file, length]
    {
        auto player = std::make_unique<Player>();
        player->processor.engine.setInt (IntParam::blockSizeUnits, 0);
        player->processor.engine.setFloat (FloatParam::blockSize, 512.0f);
        player->processor.audioFileModel.progressReceiver = &player->receiver.receiver;
        player->processor.audioFileModel.fadeEnabled = false;
        auto& model = player->processor.audioFileModel;
        EXPECT_TRUE (model.loadFiles (player->processor.filePlayback, { file.getFullPathName() }, true));
        player->processor.filePlayback.initialize (&model, model.getLayout(), 48000.0, model.getLayout(), 48000.0, 2, length, 512);
        return player;
    };

    struct Case { int seekTo; int preRoll; int preRollSamples; };
    const Case cases[] = { { 30000, -1, 512 }, { 3000, 50, 50 } };
    int warmUpSamples = 0;
    {
        const auto probe = makePlayer();
        warmUpSamples = (int) probe->processor.filePlayback.getTotalLength() - length + 2048;
    }
    const int pull = 100;
    const int pulls = 14; // past what one flushed read carries over

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seekTo);
        const auto flushedPlayer = makePlayer();
        const auto continuousPlayer = makePlayer();
        auto& flushed = flushedPlayer->processor.filePlayback;
        auto& continuous = continuousPlayer->processor.filePlayback;

        // Both first play alike for longer than the engine's latency, so that
        // what comes out around the flush is sound, not the silence a new
        // engine starts with.
        juce::AudioBuffer<float> warmUp (2, 480);
        for (int played = 0; played < warmUpSamples; played += 480)
            for (auto* state : { &flushed, &continuous })
                state->getNextAudioBlock (juce::AudioSourceChannelInfo (&warmUp, 0, 480));

        flushed.setNextReadPosition (c.seekTo);
        flushed.preRoll = c.preRoll;
        flushed.flushRequest = true;

        continuous.setNextReadPosition (c.seekTo);
        juce::AudioBuffer<float> dropped (2, c.preRollSamples);
        continuous.getNextAudioBlock (juce::AudioSourceChannelInfo (&dropped, 0, c.preRollSamples));

        juce::AudioBuffer<float> flushedOut (2, pull * pulls);
        juce::AudioBuffer<float> continuousOut (2, pull * pulls);
        for (int k = 0; k < pulls; ++k)
        {
            flushed.getNextAudioBlock (juce::AudioSourceChannelInfo (&flushedOut, k * pull, pull));
            continuous.getNextAudioBlock (juce::AudioSourceChannelInfo (&continuousOut, k * pull, pull));
        }
        EXPECT_EQ (flushed.getNextReadPosition(), continuous.getNextReadPosition());

        EXPECT_GT (continuousOut.getMagnitude (0, pull * pulls), 0.01f);
        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < pull * pulls; ++i)
            {
                if (flushedOut.getSample (ch, i) != continuousOut.getSample (ch, i) && ++differing <= 3)
                    ADD_FAILURE() << "channel " << ch << " sample " << i << ": flushed " << flushedOut.getSample (ch, i)
                                  << ", continuous " << continuousOut.getSample (ch, i);
            }
        }
        EXPECT_EQ (differing, 0);
    }
}

TEST_F (PlaybackFixture, ShareKeysProcessOnlyTheirOwnersParts)
{
    ASSERT_TRUE (load (1, 48000.0, 2048));
    const int mine = 0, theirs = 0;
    audioFile.parts.segments = { { &mine, 0, 2048 } };
    playback.ownContext = true;

    // Long enough for the engine's latency tail to bring the file out.
    const int total = (int) playback.getTotalLength() + 2048;
    juce::AudioBuffer<float> out (1, total);
    for (const auto* key : { (const void*) &theirs, (const void*) &mine })
    {
        playback.shareKeys = { key };
        playback.setNextReadPosition (0);
        for (int start = 0; start < total; start += 512)
            playback.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, start, std::min (512, total - start)));

        if (key == &mine)
            EXPECT_GT (out.getMagnitude (0, 0, total), 0.05f);
        else
            EXPECT_EQ (out.getMagnitude (0, 0, total), 0.0f); // the file is all someone else's
    }
}

TEST_F (PlaybackFixture, FadeOutStartsWhereTheFadeInStood)
{
    playback.fadeCounter = 1000;
    playback.fade.setState (AUDIO_FADE_STATE_IN);
    playback.startFadeOut (48000.0);
    EXPECT_EQ (playback.fadeCounter, 6200);
    EXPECT_EQ (playback.fade.getState(), AUDIO_FADE_STATE_OUT);

    playback.startFadeOut (48000.0); // already fading out: nothing changes
    EXPECT_EQ (playback.fadeCounter, 6200);
}

TEST_F (PlaybackFixture, StartAndPauseSwitchTheProcessorToOfflineAndBack)
{
    ASSERT_TRUE (load (2, 48000.0, 48000));

    audioFile.startPlayback (playback, 1000);
    EXPECT_TRUE (processor.isNonRealtime());
    EXPECT_EQ (playback.seekRequest.load(), 512); // rounded down to a block

    audioFile.pausePlayback (playback, true);
    EXPECT_FALSE (processor.isNonRealtime());

    audioFile.fadeEnabled = true;
    audioFile.startPlayback (playback, -1);
    EXPECT_EQ (playback.fade.getState(), AUDIO_FADE_STATE_IN);
    audioFile.terminatePlayback (playback);
    EXPECT_EQ (playback.fade.getState(), AUDIO_FADE_STATE_STEADY);
    EXPECT_EQ (playback.file, nullptr);
    EXPECT_FALSE (processor.isNonRealtime());
}

TEST_F (PlaybackFixture, CloseRestoresTheEngineAndDoesNothingWithoutAFile)
{
    processor.engine.setInt (IntParam::rasterType, 3);
    processor.engine.setHistogramHold (false);

    audioFile.close (&playback); // state 0: nothing happens
    EXPECT_EQ (processor.engine.intValues[IntParam::rasterType], 3);

    ASSERT_TRUE (load (1, 48000.0, 4800));
    EXPECT_EQ (processor.engine.intValues[IntParam::rasterType], 1);
    EXPECT_TRUE (processor.engine.getHistogramHold());

    audioFile.close (&playback);
    EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_NONE);
    EXPECT_EQ (audioFile.getSamples().getNumSamples(), 0);
    EXPECT_EQ (processor.engine.intValues[IntParam::rasterType], 3);
    EXPECT_FALSE (processor.engine.getHistogramHold());
}

TEST (LoudnessAudioFileTitle, LongNamesAreCutAfterSeventyTwoCharacters)
{
    const juce::String exact = juce::String::repeatedString ("é", 75);
    const juce::String longer = juce::String::repeatedString ("é", 76);
    EXPECT_EQ (LoudnessAudioFile::makeTitle (exact.toRawUTF8()), exact);
    EXPECT_EQ (LoudnessAudioFile::makeTitle (longer.toRawUTF8()), juce::String::repeatedString ("é", 72) + "...");
    EXPECT_EQ (LoudnessAudioFile::makeTitle (nullptr), "Orlek Gainwright");
}
} // namespace loudness_audio_file_playback_state_test
