// An ARA target's audio file: loading a reader's range into whole engine
// blocks and analysing it, the refusals and failures of a load, block playback
// at the end of the audio and around fades, raw sample reads, and the frozen
// render with its passes, stops, partial last block and clip gains.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace loudness_audio_file_ara_test
{
namespace
{
// Loads samples from in-memory readers into a target's audio file and compares what comes back
// with the source or with an earlier result. A load copies the range into a buffer of whole engine
// blocks, analyses it and, when asked to freeze, renders it too. From there the tests take one of
// two paths: block playback through a playback state, or a render that is copied out afterwards.
// Progress callbacks tie the stages together, since they record how far the work came and can stop
// it by answering false. The processor and target must be prepared before a load and released
// after playback has ended.
constexpr double rate = 48000.0;

// A target's file with its receiver, a processor that plays it and a player.
struct TargetFile
{
    TargetFile()
    {
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        // As a host prepares a target: the engine takes over the processor's layout.
        target.prepareToPlay (&processor, rate, nullptr);
        // These two settings give engine blocks of 256 samples, on which the expected numbers
        // below rest: 1000 samples are padded to 1024, and a pass over 4096 samples takes 16
        // blocks.
        target.engine.setInt (IntParam::blockSizeUnits, 0, false);
        target.engine.setFloat (FloatParam::blockSize, 256.0f, false);
        target.audioFile.progressReceiver = &receiver.receiver;
        target.engine.loudnessListeners.attach (&layouts);
    }

    // The receiver and the layout counter are declared after the target and so are destroyed
    // before it. They are unhooked here because the target would otherwise keep pointers to dead
    // objects. Playback ends before the processor is released, as the state still refers to that
    // processor.
    ~TargetFile()
    {
        target.audioFile.progressReceiver = nullptr;
        target.engine.loudnessListeners.detach (&layouts);
        target.audioFile.terminatePlayback (state);
        target.releaseProcessor (&processor);
    }

    // The reader lives only for this call. Whatever a test does afterwards has to work from the
    // file's own copy of the samples.
    bool load (juce::AudioBuffer<float> samples, bool freeze = false)
    {
        BufferReader reader (std::move (samples), rate);
        return target.audioFile.loadARA (state, &reader, { 0, reader.lengthInSamples }, freeze);
    }

    // The declaration order matters: the playback state is constructed from the processor, so the
    // processor has to come first.
    LoudnessAudioProcessor processor { "OrlekTest" };
    RecordingTarget target;
    LoudnessAudioFilePlaybackState state { processor };
    RecordingReceiver receiver;
    LayoutCounter layouts;
};

TEST (LoudnessAudioFileARATest, LoadingARangeTable)
{
    struct Case
    {
        const char* what;
        std::function<bool (TargetFile&)> load;
        bool result;
        AudioFileState fileState;
        int bufferLength;  // -1: not checked
        bool stopOpening;  // the engine's opening ended (cleared) and the listeners told
    };

    const auto buffer = makeSteppedNoise (2, 1000, 400);

    // The rows fall into two groups. A request refused before opening leaves the state at NONE
    // with no samples. A failure after opening leaves OPENING and has to end the engine's opening
    // as well; the buffer length then tells whether the failure came before the allocation (0) or
    // after it (1024).
    const Case cases[] {
        { "1000 samples at block 256", [&] (TargetFile& f) { return f.load (buffer); }, true, AUDIO_FILE_STATE_READY,
          1024, false },
        { "no reader", [] (TargetFile& f) { return f.target.audioFile.loadARA (f.state, nullptr, { 0, 10 }, false); },
          false, AUDIO_FILE_STATE_NONE, 0, false },
        { "an empty range",
          [&] (TargetFile& f)
          {
              // The range is 1000 samples long but starts at 2000, beyond the reader's 1000
              // samples, so nothing is left of it once it is limited to the reader.
              BufferReader reader (buffer, rate);
              return f.target.audioFile.loadARA (f.state, &reader, { 2000, 3000 }, false);
          },
          false, AUDIO_FILE_STATE_NONE, 0, false },
        { "a range longer than 2^31 - 1 samples",
          [] (TargetFile& f)
          {
              // 3,000,000,000 is above 2,147,483,647, the largest 32-bit signed sample count. The
              // read counter has to stay at 0, which shows that the refusal comes before any
              // sample is fetched.
              ClaimingReader reader (2, 3'000'000'000LL, false);
              const bool loaded = f.target.audioFile.loadARA (f.state, &reader, { 0, reader.lengthInSamples }, false);
              EXPECT_EQ (reader.reads, 0);
              return loaded;
          },
          false, AUDIO_FILE_STATE_NONE, 0, false },
        { "a buffer that cannot be allocated",
          [] (TargetFile& f)
          {
              // This length still fits a 32-bit signed count, so it gets past the length check. 64
              // channels of 2,000,000,000 four-byte floats would need 512 billion bytes, so the
              // allocation is what fails.
              ClaimingReader reader (64, 2'000'000'000LL, false);
              return f.target.audioFile.loadARA (f.state, &reader, { 0, reader.lengthInSamples }, false);
          },
          false, AUDIO_FILE_STATE_OPENING, 0, true },
        { "a failing read",
          [] (TargetFile& f)
          {
              // The length is harmless here, so the buffer is already sized to 1024 when the read
              // fails, and it keeps that size.
              ClaimingReader reader (2, 1000, true);
              return f.target.audioFile.loadARA (f.state, &reader, { 0, reader.lengthInSamples }, false);
          },
          false, AUDIO_FILE_STATE_OPENING, 1024, true },
        { "a stop while reading",
          [&] (TargetFile& f)
          {
              // Reading takes the progress from 0 to 0.5, so a stop at 0.2 falls into the reading
              // and not into the analysis.
              f.receiver.stopAt = 0.2;
              return f.load (buffer);
          },
          false, AUDIO_FILE_STATE_OPENING, 1024, true },
    };

    for (const auto& c : cases)
    {
        TargetFile f;
        // Set to a state other than CLEARED beforehand, so that finding CLEARED afterwards proves
        // that the failed load ended the opening.
        f.target.engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZED, nullptr);
        // The count is compared with its own earlier value, since setting up the target may
        // already have raised it.
        const int layoutsBefore = f.layouts.layouts;

        EXPECT_EQ (c.load (f), c.result) << c.what;
        EXPECT_EQ (f.target.audioFile.getState(), c.fileState) << c.what;
        if (c.bufferLength >= 0)
        {
            EXPECT_EQ (f.target.audioFile.getSamples().getNumSamples(), c.bufferLength) << c.what;
        }
        if (c.stopOpening)
        {
            EXPECT_EQ (f.target.engine.getOptimizationState(), OPTIMIZATION_STATE_CLEARED) << c.what;
            EXPECT_GT (f.layouts.layouts, layoutsBefore) << c.what;
        }
    }
}

TEST (LoudnessAudioFileARATest, ALoadedRangeIsPaddedWithSilenceAndReadFromItsStart)
{
    TargetFile f;
    const auto source = makeRamp (2, 3000);
    BufferReader reader (source, rate);
    ASSERT_TRUE (f.target.audioFile.loadARA (f.state, &reader, { 500, 1500 }, false));

    const auto& samples = f.target.audioFile.getSamples();
    // 1000 samples need four blocks of 256, hence 1024 in the buffer, while getLength still
    // reports the 1000 that were asked for.
    ASSERT_EQ (samples.getNumSamples(), 1024);
    EXPECT_EQ (f.target.audioFile.getLength(), 1000);
    for (int c = 0; c < 2; ++c)
    {
        // Checking both ends pins the offset and the length: range [500, 1500) puts source sample
        // 500 at 0 and source sample 1499 at 999.
        EXPECT_EQ (samples.getSample (c, 0), source.getSample (c, 500));
        EXPECT_EQ (samples.getSample (c, 999), source.getSample (c, 1499));
        for (int n = 1000; n < 1024; ++n)
            ASSERT_EQ (samples.getSample (c, n), 0.0f) << n;
    }
}

TEST (LoudnessAudioFileARATest, PartsComeOnlyFromATrackReaderReadWhole)
{
    struct Case
    {
        const char* what;
        juce::Range<std::int64_t> range;
        int partReads;
    };

    // What counts is the range after it has been limited to the reader. { -50, 5000 } becomes { 0,
    // 1000 } and so reads the parts, while { 0, 900 } and { 100, 1000 } each miss some of the
    // audio and do not.
    const Case cases[] {
        { "from 0 over the whole reader", { 0, 1000 }, 1 },
        { "from 0, shorter", { 0, 900 }, 0 },
        { "from 100 to the end", { 100, 1000 }, 0 },
        { "beyond the reader on both sides", { -50, 5000 }, 1 },
    };

    for (const auto& c : cases)
    {
        TargetFile f;
        PartsBufferReader reader (makeRamp (1, 1000), rate);
        // Plants a leftover group, so that the empty list checked below shows that a load drops
        // the groups of an earlier one, with or without reading parts.
        f.target.audioFile.parts.groups.resize (1);
        ASSERT_TRUE (f.target.audioFile.loadARA (f.state, &reader, c.range, false)) << c.what;
        EXPECT_EQ (reader.partReads, c.partReads) << c.what;
        EXPECT_EQ (f.target.audioFile.parts.segments.size(), (size_t) c.partReads) << c.what;
        EXPECT_TRUE (f.target.audioFile.parts.groups.empty()) << c.what;
    }
}

TEST (LoudnessAudioFileARATest, ProgressReadsToAHalfThenAnalysesToTheEnd)
{
    TargetFile f;
    ASSERT_TRUE (f.load (makeSteppedNoise (2, 48000, 4800)));

    // Starts below zero so that a first report of 0 passes the comparison.
    double last = -1.0;
    bool sawReading = false, sawAnalysing = false;
    for (const auto& r : f.receiver.reports)
    {
        EXPECT_GE (r.progress, last) << r.status;
        last = r.progress;
        // The two stages meet at 0.5: reading has to stay strictly below it, while the analysis
        // may report exactly 0.5. Any third status text fails in the else branch.
        if (r.status == "reading audio samples ...")
        {
            sawReading = true;
            EXPECT_LT (r.progress, 0.5);
        }
        else
        {
            EXPECT_EQ (r.status, "analyzing audio ...");
            sawAnalysing = true;
            EXPECT_GE (r.progress, 0.5);
            EXPECT_LE (r.progress, 1.0);
        }
    }
    // Without these two flags the loop would also pass if one of the stages had reported nothing.
    EXPECT_TRUE (sawReading);
    EXPECT_TRUE (sawAnalysing);
    EXPECT_EQ (f.receiver.statuses.front(), "reading audio samples ...");
}

TEST (LoudnessAudioFileARATest, AFailedAnalysisNeverStartsTheRender)
{
    TargetFile f;
    ASSERT_TRUE (f.load (makeSteppedNoise (2, 48000, 4800)));

    // A stop at the analysis's first report (a later one may never come: a
    // short analysis reports every 10 ms). The render would report from 0.5
    // on, with the engine's offline-render flag set.
    std::vector<double> seen;
    // Latched over the reports, so a flag that was set only for a moment during the callbacks is
    // still noticed.
    bool rendering = false;
    const bool processed = f.target.audioFile.performARAProcessing (f.state, [&seen, &rendering, &f] (double p)
    {
        seen.push_back (p);
        rendering = rendering || f.target.engine.offlineRender.load();
        return false;
    }, false);

    EXPECT_FALSE (processed);
    ASSERT_FALSE (seen.empty());
    // The analysis has the progress below 0.5 to itself, so a single report at or above 0.5 would
    // mean that the render had begun. The check for an empty list comes first because max_element
    // would otherwise return the end iterator, which must not be dereferenced.
    EXPECT_LT (*std::max_element (seen.begin(), seen.end()), 0.5);
    EXPECT_FALSE (rendering);
    EXPECT_FALSE (f.target.audioFile.hasRender());
    EXPECT_FALSE (f.target.engine.offlineRender.load());
}

// The analysis shows its histograms as loudness histograms while it runs;
// the raster the user chose for the target comes back after every load,
// audition and re-freeze. The histograms stay held, with the analysis in them.
TEST (LoudnessAudioFileARATest, TheTargetsRasterComesBackAfterEveryAnalysis)
{
    TargetFile f;
    auto& engine = f.target.engine;
    engine.setInt (IntParam::rasterType, 3);

    // Checks the three things that have to hold together after an analysis: the chosen raster
    // value is back, the hold is on, and the source histogram has entries. The history is read
    // under its mutex.
    const auto expectView = [&engine]
    {
        EXPECT_EQ (engine.intValues[IntParam::rasterType].load(), 3);
        EXPECT_TRUE (engine.getHistogramHold());
        const std::lock_guard lock (engine.historyMutex);
        EXPECT_GT (engine.history.getLoudnessHistograms().getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 0);
    };

    ASSERT_TRUE (f.load (makeSteppedNoise (2, 48000, 4800)));
    expectView();
    // This call and the loadARA below take no reader. They work on the samples already loaded, so
    // the first load has to succeed before them.
    ASSERT_TRUE (f.target.audioFile.auditionARA (f.state));
    expectView();
    ASSERT_TRUE (f.target.audioFile.loadARA (f.state));
    expectView();
}

TEST (LoudnessAudioFileARATest, AMonoFileFillsTheSecondChannelOfARawRead)
{
    TargetFile f;
    const auto mono = makeRamp (1, 1000);
    ASSERT_TRUE (f.load (mono));

    juce::AudioBuffer<float> destination (3, 100);
    destination.applyGain (0.0f);
    // The fill with 7 makes untouched samples visible. The read has to write the mono signal to
    // channels 0 and 1 and has to overwrite channel 2 with zeros instead of leaving the old
    // contents.
    for (int c = 0; c < 3; ++c)
        juce::FloatVectorOperations::fill (destination.getWritePointer (c), 7.0f, 100);

    ASSERT_TRUE (f.target.audioFile.readARASourceSamples (destination, 200, 100));
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ (destination.getSample (0, i), mono.getSample (0, 200 + i));
        ASSERT_EQ (destination.getSample (1, i), mono.getSample (0, 200 + i));
        ASSERT_EQ (destination.getSample (2, i), 0.0f);
    }

    // Outside the loaded audio, or asking more than the destination holds.
    EXPECT_FALSE (f.target.audioFile.readARASourceSamples (destination, 950, 100));
    EXPECT_FALSE (f.target.audioFile.readARASourceSamples (destination, -1, 10));
    EXPECT_FALSE (f.target.audioFile.readARASourceSamples (destination, 0, 101));
}

//==============================================================================
// Block playback of a loaded file, as the frozen render and the renderers play it.
class ARAFilePlaybackTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so the tests below can
    // rely on a loaded file.
    void SetUp() override { ASSERT_TRUE (f.load (makeSteppedNoise (2, 2000, 500))); }

    void play (int blocks = 1)
    {
        for (int i = 0; i < blocks; ++i)
        {
            block.clear();
            f.target.audioFile.processBlock (f.state, block, false);
        }
    }

    // Plays until the end of the audio has been reached (at most 1000 blocks).
    void playToTheEnd()
    {
        // The limit ends the loop even if the position never reaches the total length; the checks
        // after the call then fail instead of the test hanging.
        for (int i = 0; i < 1000 && f.state.getNextReadPosition() < f.state.getTotalLength(); ++i)
            play();
    }

    TargetFile f;
    juce::AudioBuffer<float> block { 2, 512 };
};

TEST_F (ARAFilePlaybackTest, TheEndLoopsOrPauses)
{
    struct Case
    {
        const char* what;
        bool loop;
        bool fades;
        bool playingAfter;
        AudioFadeState fadeAfter;
    };

    const Case cases[] {
        { "loop with fades: a fade-out first", true, true, true, AUDIO_FADE_STATE_OUT },
        { "loop without fades: straight back", true, false, true, AUDIO_FADE_STATE_STEADY },
        { "no loop: paused at once", false, true, false, AUDIO_FADE_STATE_STEADY },
    };

    for (const auto& c : cases)
    {
        f.target.engine.setBool (BoolParam::playbackLoop, c.loop, false);
        f.target.audioFile.fadeEnabled = c.fades;
        // The rows share one state, which still stands where the row before left it. The block
        // played next takes the jump to 0 while the transport is stopped, so each row starts from
        // the beginning of the file.
        f.state.seekRequest = 0;
        play();
        f.processor.setNonRealtime (true); // the transport plays

        playToTheEnd();

        // The processor's non-realtime flag stands for the running transport here, so reaching the
        // end without a loop has to clear it.
        EXPECT_EQ (f.processor.isNonRealtime(), c.playingAfter) << c.what;
        EXPECT_EQ (f.state.fade.getState(), c.fadeAfter) << c.what;
        // The jump back to 0 is pending in all three rows, also when playback has paused, so that
        // the next start begins at the top.
        EXPECT_EQ (f.state.seekRequest.load(), 0) << c.what;
        if (c.loop)
        {
            EXPECT_EQ (f.state.markers[0], -1) << c.what;
        }

        // The loop restarts at 0 once a fade-out has ended.
        if (c.loop)
        {
            // 40 blocks of 512 are 20480 samples, far more than the 7200 of a 150 ms fade-out, so
            // the pending jump has been carried out by then and the request is back at -1.
            play (40);
            EXPECT_LT (f.state.getNextReadPosition(), f.state.getTotalLength()) << c.what;
            EXPECT_EQ (f.state.seekRequest.load(), -1) << c.what;
        }

        // Stops the transport and ends a fade that a looping row may have left running, as either
        // would change how the next row begins.
        f.processor.setNonRealtime (false);
        f.state.fade.setState (AUDIO_FADE_STATE_STEADY);
    }
}

TEST_F (ARAFilePlaybackTest, AJumpAskedDuringAFadeOutWaitsForItsEnd)
{
    f.target.audioFile.fadeEnabled = true;
    f.processor.setNonRealtime (true);
    play (2);

    f.state.startFadeOut (rate);
    f.state.seekRequest = 1500;

    // 150 ms at 48 kHz is 7200 samples: fourteen blocks of 512 and part of a fifteenth.
    for (int i = 0; i < 14; ++i)
    {
        play();
        ASSERT_EQ (f.state.seekRequest.load(), 1500) << i;
        ASSERT_EQ (f.state.fade.getState(), AUDIO_FADE_STATE_OUT) << i;
    }

    // After fourteen blocks 7168 samples of the fade have passed. The fifteenth takes it to 7680,
    // beyond 7200, so the fade turns round within this block. The jump stays pending until the
    // block after it.
    play();
    EXPECT_EQ (f.state.fade.getState(), AUDIO_FADE_STATE_IN); // the transport still plays
    EXPECT_EQ (f.state.seekRequest.load(), 1500);

    // Cleared by hand so that the value seen after the next block can only come from the jump.
    f.state.discontinuity = false;
    play();
    EXPECT_EQ (f.state.seekRequest.load(), -1);
    EXPECT_TRUE (f.state.discontinuity);
    // One block read from 1500 ends at 2012. The upper bound of 2524 leaves room for reading ahead
    // by less than one more block of 512, yet still rules out a read that went on from the old
    // position or started again at 0.
    EXPECT_GE (f.state.previousBlockEnd, 1500 + 512); // read on from the asked position
    EXPECT_LT (f.state.previousBlockEnd, 1500 + 1024);

    f.processor.setNonRealtime (false);
}

//==============================================================================
// The frozen render.
class ARAFrozenRenderTest : public ::testing::Test
{
protected:
    // Renders with the progress recorded; stops (answers false) at stopAt.
    bool render (double stopAt = 2.0)
    {
        // Both records restart with each render, so a test that renders several times judges only
        // the latest one.
        progress.clear();
        flagDuringRender = false;
        return f.target.audioFile.performARARender (f.state, [this, stopAt] (double p)
        {
            progress.push_back (p);
            flagDuringRender = flagDuringRender || f.target.engine.offlineRender.load();
            // Progress does not go beyond 1, so the default stopAt of 2.0 lets the render finish,
            // while a stopAt of 1.0 refuses the very last report.
            return p < stopAt;
        });
    }

    // Copies the whole render, including the padding of its last block: 1000 loaded samples give
    // 1024 here. The copy is independent of the file, so it can be compared with a later render.
    // The check is an EXPECT because googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    juce::AudioBuffer<float> renderCopy()
    {
        const int length = f.target.audioFile.getRenderLength();
        juce::AudioBuffer<float> copy (f.target.audioFile.getChannelCount(), length);
        EXPECT_TRUE (f.target.audioFile.copyARARender (copy.getArrayOfWritePointers(), copy.getNumChannels(), 0, 0,
                                                       length));
        return copy;
    }

    TargetFile f;
    std::vector<double> progress;
    bool flagDuringRender = false;
};

TEST_F (ARAFrozenRenderTest, ProgressSharesThePassesAndEndsAtOne)
{
    ASSERT_TRUE (f.load (makeSteppedNoise (2, 4096, 1000)));

    struct Case
    {
        const char* what;
        bool learn;
        double firstPassEnd;
    };

    // With learning there are two passes of 16 blocks, each worth half of the progress. That makes
    // 16 reports below 0.5, report number 16 at exactly 0.5, and with the closing 1.0 a total of
    // 16 + 16 + 1 = 33. Without learning it is 16 + 1 = 17.
    for (const auto& c : { Case { "with compensation learning", true, 0.5 }, Case { "without", false, 1.0 } })
    {
        f.target.engine.setBool (BoolParam::compensationLearn, c.learn, false);
        ASSERT_TRUE (render()) << c.what;
        ASSERT_FALSE (progress.empty());
        EXPECT_EQ (progress.back(), 1.0) << c.what;
        EXPECT_EQ (progress.front(), 0.0) << c.what;

        // 4096 samples are 16 blocks per pass.
        const auto firstPass = std::count_if (progress.begin(), progress.end(),
                                              [&c] (double p) { return p < c.firstPassEnd; });
        EXPECT_EQ (firstPass, 16) << c.what;
        if (c.learn)
        {
            EXPECT_EQ (progress[16], 0.5) << c.what;
            EXPECT_EQ ((int) progress.size(), 33) << c.what;
        }
        else
        {
            EXPECT_EQ ((int) progress.size(), 17) << c.what;
        }
        // The flag has to be up during the render and down again afterwards, or the engine would
        // still take itself to be rendering offline.
        EXPECT_TRUE (flagDuringRender) << c.what;
        EXPECT_FALSE (f.target.engine.offlineRender.load()) << c.what;
    }
}

TEST_F (ARAFrozenRenderTest, AStopHalfWayKeepsThePreviousRender)
{
    ASSERT_TRUE (f.load (makeSteppedNoise (2, 4096, 1000)));
    ASSERT_TRUE (render());
    const auto before = renderCopy();

    // Changes the target loudness first, so that the new render would not simply repeat the old
    // one. Equal samples after the stop then show that the earlier render was kept.
    f.target.engine.setFloat (FloatParam::targetLoudnessV2, -30.0f, false);
    EXPECT_FALSE (render (0.5));
    EXPECT_TRUE (flagDuringRender);
    EXPECT_FALSE (f.target.engine.offlineRender.load());

    const auto after = renderCopy();
    ASSERT_EQ (after.getNumSamples(), before.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < after.getNumSamples(); ++n)
            ASSERT_EQ (after.getSample (c, n), before.getSample (c, n)) << n;
}

// A Freeze with compensation learning plays the value its measuring pass
// learned and holds it: a change of mode keeps it, and once stored, a Freeze
// with that fixed compensation renders the same audio.
TEST_F (ARAFrozenRenderTest, AFreezeWithLearningPlaysAndHoldsWhatItLearned)
{
    // Long enough for the output meter to measure (two seconds).
    ASSERT_TRUE (f.load (makeSteppedNoise (2, (int) (2 * rate), 1000)));
    auto& engine = f.target.engine;
    // Reads the engine's value anew at each call, so the same lambda shows it before and after the
    // change of mode.
    const auto live = [&engine] { return engine.getProcessState().globalCorrectionLearnState.liveGainDeltaDb.load(); };

    engine.setCompensationLearn (true);
    ASSERT_TRUE (render());
    const float learned = live();
    // A learned value of 0 would make the comparisons below hold even if nothing had been learned
    // or kept.
    ASSERT_NE (learned, 0.0f);
    const auto learnedRender = renderCopy();

    // Switches to a different mode and back again. The detour tests that the value is held, and
    // the return makes sure that the second render runs in the same mode as the first.
    const int mode = engine.intValues[IntParam::compensationMode];
    engine.setInt (IntParam::compensationMode, mode == 0 ? 1 : 0, false);
    EXPECT_EQ (live(), learned);
    engine.setInt (IntParam::compensationMode, mode, false);

    // Switching learning off turns the held live value into the fixed compensation, which the next
    // line checks. The second render then needs no measuring pass to arrive at the same gain.
    engine.setCompensationLearn (false);
    ASSERT_EQ (engine.getCompensationGainDeltaDb(), learned);
    ASSERT_TRUE (render());
    const auto fixedRender = renderCopy();
    ASSERT_EQ (fixedRender.getNumSamples(), learnedRender.getNumSamples());
    // The two renders are compared by their largest difference and not bit for bit. The limit of
    // 1e-4 lies 80 dB below full scale.
    float peakDelta = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < fixedRender.getNumSamples(); ++n)
            peakDelta = std::max (peakDelta, std::abs (fixedRender.getSample (c, n) - learnedRender.getSample (c, n)));
    EXPECT_LE (peakDelta, 1e-4f);
}

// A stream started on a file that holds its render plays that render from the
// start, before any renderer has placed it.
TEST_F (ARAFrozenRenderTest, AStartedStreamPlaysTheRender)
{
    ASSERT_TRUE (f.load (makeSteppedNoise (2, 4096, 1000), true));
    const auto rendered = renderCopy();
    ASSERT_EQ (rendered.getNumSamples(), 4096);

    // A fade-in would scale the first samples, and the exact comparison below would fail.
    f.target.audioFile.fadeEnabled = false;
    f.target.audioFile.startPlayback (f.state, 0);

    juce::AudioBuffer<float> block (2, 512);
    // Eight blocks of 512 cover the 4096 samples. No jump is asked for, so each block has to go on
    // where the one before ended.
    for (int start = 0; start < 4096; start += 512)
    {
        block.clear();
        f.target.audioFile.processBlock (f.state, block, false);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                ASSERT_EQ (block.getSample (c, n), rendered.getSample (c, start + n)) << c << " " << start + n;
    }
}

// The frozen render plays the loaded samples at their own rate: a file at
// 44.1 kHz renders the same whether the host runs at 44.1 or at 48 kHz, where
// its playback state resamples.
TEST (LoudnessAudioFileARATest, AFrozenRenderBypassesThePlaybackResampler)
{
    // 8192 is a multiple of 256, so the render needs no padding and has exactly the loaded length.
    const auto samples = makeSteppedNoise (2, 8192, 2000);

    // Builds its own processor and target for each host rate, since TargetFile is fixed at 48 kHz.
    // The result is copied into a buffer of its own before the target is taken down, and the
    // receiver is unhooked first because it is destroyed before the target.
    const auto renderAt = [&samples] (double hostRate, bool& resampled)
    {
        LoudnessAudioProcessor processor { "OrlekTest" };
        processor.setRateAndBufferSizeDetails (hostRate, 512);
        processor.prepareToPlay (hostRate, 512);
        RecordingTarget target;
        target.prepareToPlay (&processor, hostRate, nullptr);
        target.engine.setInt (IntParam::blockSizeUnits, 0, false);
        target.engine.setFloat (FloatParam::blockSize, 256.0f, false);
        RecordingReceiver receiver;
        target.audioFile.progressReceiver = &receiver.receiver;

        LoudnessAudioFilePlaybackState state { processor };
        BufferReader reader (samples, 44100.0);
        juce::AudioBuffer<float> rendered;
        // If the load fails, the buffer returned stays empty and the length checks at the end
        // catch it.
        if (target.audioFile.loadARA (state, &reader, { 0, reader.lengthInSamples }, true))
        {
            resampled = state.getResampler() != nullptr;
            rendered.setSize (2, target.audioFile.getRenderLength());
            target.audioFile.copyARARender (rendered.getArrayOfWritePointers(), 2, 0, 0, rendered.getNumSamples());
        }

        target.audioFile.progressReceiver = nullptr;
        target.audioFile.terminatePlayback (state);
        target.releaseProcessor (&processor);
        return rendered;
    };

    bool resampled = false;
    const auto atFileRate = renderAt (44100.0, resampled);
    EXPECT_FALSE (resampled);
    const auto atOtherRate = renderAt (48000.0, resampled);
    // Confirms that the second run really had a resampler in its playback state. Without one,
    // equal renders would say nothing about bypassing it.
    EXPECT_TRUE (resampled);

    ASSERT_EQ (atFileRate.getNumSamples(), 8192);
    ASSERT_EQ (atOtherRate.getNumSamples(), 8192);
    // Rules out that the two renders are equal only because both are silent.
    EXPECT_GT (atFileRate.getMagnitude (0, 0, 8192), 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 8192; ++n)
            ASSERT_EQ (atOtherRate.getSample (c, n), atFileRate.getSample (c, n)) << c << " " << n;
}

TEST_F (ARAFrozenRenderTest, APartialLastBlockRendersAndSilenceFollows)
{
    ASSERT_TRUE (f.load (makeSteppedNoise (2, 1000, 300)));
    ASSERT_TRUE (render());

    const auto rendered = renderCopy();
    ASSERT_EQ (rendered.getNumSamples(), 1024);
    for (int c = 0; c < 2; ++c)
    {
        // Three full blocks end at 768. The fourth holds the last 232 loaded samples, up to 1000,
        // followed by 24 samples of padding, which have to come out as exact zeros.
        EXPECT_GT (rendered.getMagnitude (c, 768, 232), 0.0f) << c;
        EXPECT_EQ (rendered.getMagnitude (c, 1000, 24), 0.0f) << c;
    }
}

// Two clips overlapping over [1000, 3000) of a 4000-sample track: the mix is
// their sum there, each clip's share its own samples.
class ARAClipGainsTest : public ARAFrozenRenderTest
{
protected:
    void SetUp() override
    {
        const auto a = makeSteppedNoise (2, 3000, 700, 7);
        const auto b = makeSteppedNoise (2, 3000, 900, 11);
        juce::AudioBuffer<float> mix (2, 4000);
        mix.clear();
        for (int c = 0; c < 2; ++c)
        {
            // The first clip fills [0, 3000) and the second [1000, 4000), so both sound in [1000,
            // 3000).
            mix.addFrom (c, 0, a, c, 0, 3000);
            mix.addFrom (c, 1000, b, c, 0, 3000);
        }
        ASSERT_TRUE (f.load (mix));

        // Filled only after the load, because a load empties the groups.
        auto& parts = f.target.audioFile.parts;
        parts.segments = { { &first, 0, 3000 }, { &second, 1000, 4000 } };
        LoudnessAudioFile::Parts::Group group;
        group.start = 1000;
        group.end = 3000;
        group.entries.resize (2);
        group.entries[0].owner = &first;
        group.entries[0].audio.setSize (2, 2000);
        group.entries[1].owner = &second;
        group.entries[1].audio.setSize (2, 2000);
        for (int c = 0; c < 2; ++c)
        {
            // A group's audio counts from the start of the overlap. Track position 1000 is sample
            // 1000 of the first clip but sample 0 of the second, so the two copies begin at
            // different offsets.
            group.entries[0].audio.copyFrom (c, 0, a, c, 1000, 2000);
            group.entries[1].audio.copyFrom (c, 0, b, c, 0, 2000);
        }
        parts.groups.push_back (std::move (group));
    }

    // Only the addresses of these two are used, as distinct owners for the clips.
    int first = 0, second = 0;
};

TEST_F (ARAClipGainsTest, AnOverlappingClipsShareIsItsOwnSamplesTimesTheLevelersGain)
{
    f.target.engine.setFloat (FloatParam::targetLoudnessV2, -10.0f, false);
    ASSERT_TRUE (render());

    // Passes and gains: the gains take the last third of the progress.
    const auto passes = std::count_if (progress.begin(), progress.end(), [] (double p) { return p < 0.5; });
    // 4000 samples are padded to 4096, which makes 16 blocks and so 16 reports from the pass over
    // the mix.
    EXPECT_EQ (passes, 16);

    const auto rendered = renderCopy();
    const auto& group = f.target.audioFile.parts.groups.front();
    ASSERT_EQ (group.entries[0].rendered.getNumSamples(), 2000);
    ASSERT_EQ (group.entries[1].rendered.getNumSamples(), 2000);

    // The mix's render over the overlap is the sum of the rendered shares:
    // the same gain, at the same positions, applied to each clip.
    double largestError = 0.0;
    // Guards the sum check: shares that were merely copied, together with an unchanged mix, would
    // add up correctly too.
    double largestGainStep = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 2000; ++n)
        {
            // Index n counts within the group, so the matching position in the render is 1000 + n.
            const double sum = group.entries[0].rendered.getSample (c, n) + group.entries[1].rendered.getSample (c, n);
            largestError = std::max (largestError, std::abs (sum - rendered.getSample (c, 1000 + n)));
            const double own = group.entries[0].audio.getSample (c, n) + group.entries[1].audio.getSample (c, n);
            largestGainStep = std::max (largestGainStep, std::abs (sum - own));
        }

    EXPECT_LT (largestError, 1.0e-4);
    EXPECT_GT (largestGainStep, 1.0e-3); // the leveler did change the level
}

TEST_F (ARAClipGainsTest, NoGainsWithoutOverlapsOrWithTheSidechainOn)
{
    struct Case
    {
        const char* what;
        std::function<void (TargetFile&)> arrange;
    };

    const Case cases[] {
        { "no overlap", [] (TargetFile& t) { t.target.audioFile.parts.groups.clear(); } },
        { "the sidechain on", [] (TargetFile& t) { t.target.engine.setBool (BoolParam::sidechain, true, true); } },
    };

    for (const auto& c : cases)
    {
        c.arrange (f);
        ASSERT_TRUE (render()) << c.what;

        // The passes alone reach 1.
        const auto passes = std::count_if (progress.begin(), progress.end(), [] (double p) { return p < 1.0; });
        // With no clip gains to follow, the 16 blocks of the single pass spread over the whole
        // range up to 1 instead of only its first half.
        EXPECT_EQ (passes, 16) << c.what;
        for (const auto& group : f.target.audioFile.parts.groups)
            for (const auto& entry : group.entries)
                EXPECT_EQ (entry.rendered.getNumSamples(), 0) << c.what;
    }
}

// A Freeze with compensation learning that is stopped, wherever it stops,
// stores nothing and leaves the learned compensation free again: only a
// finished Freeze holds it. The passes take progress to 2/3, the clip gains
// to just below 1, the last report is 1.
TEST_F (ARAClipGainsTest, AStoppedFreezeWithLearningReleasesTheHeldCompensation)
{
    auto& engine = f.target.engine;
    // A reference into the engine's own state, so the test sees what a render writes and can reset
    // it between the rows.
    auto& hold = engine.getProcessStateForUpdate().globalCorrectionLearnState.holdCommitted;
    engine.setCompensationLearn (true);
    engine.restoredRender = true; // clip gains beside learning

    struct Case
    {
        const char* where;
        double stopAt;
    };
    // Two passes share the progress up to 2/3, so the final one runs from 1/3 to 2/3 and contains
    // 0.5. The clip gains follow between 2/3 and 1, where 0.8 lies. The last row refuses the
    // closing report, when the work itself is done.
    for (const auto& c : { Case { "in the final pass", 0.5 }, Case { "in the clip gains", 0.8 },
                           Case { "at the last report", 1.0 } })
    {
        hold = false;
        EXPECT_FALSE (render (c.stopAt)) << c.where;
        ASSERT_FALSE (progress.empty()) << c.where;
        // Shows that the render got as far as the intended stage and did not give up earlier for
        // another reason.
        EXPECT_GE (progress.back(), c.stopAt) << c.where;
        EXPECT_FALSE (hold.load()) << c.where;
        // No render has finished in this test so far, so there is no earlier one to keep and the
        // length has to be 0. This includes the stop at 1.0, so the render and the clips' shares
        // may be stored only once the last report has been accepted.
        EXPECT_EQ (f.target.audioFile.getRenderLength(), 0) << c.where;
        for (const auto& entry : f.target.audioFile.parts.groups.front().entries)
            EXPECT_EQ (entry.rendered.getNumSamples(), 0) << c.where;
    }

    // The same file renders to the end after three stops, so a stop leaves nothing behind that
    // blocks the next Freeze. This is also the counterpart to the rows above: the hold is set once
    // the render completes.
    ASSERT_TRUE (render());
    EXPECT_TRUE (hold.load());
}

TEST (LoudnessAudioFileARAParts, RenderWithFewerGainsThanOverlapsRendersOnlyTheFirst)
{
    LoudnessAudioFile::Parts parts;
    int owner = 0;
    for (int g = 0; g < 3; ++g)
    {
        LoudnessAudioFile::Parts::Group group;
        group.start = g * 100;
        group.end = g * 100 + 10;
        group.entries.resize (1);
        group.entries[0].owner = &owner;
        group.entries[0].audio.setSize (2, 10);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (group.entries[0].audio.getWritePointer (c), 0.5f, 10);
        // Gives each entry an old result of an unusual size, 1 channel by 3 samples. A rendered
        // entry has to take the size of its audio, 2 by 10, while an entry that was skipped can be
        // recognised by its 3 samples.
        group.entries[0].rendered.setSize (1, 3);
        group.entries[0].rendered.clear();
        parts.groups.push_back (std::move (group));
    }

    // Two gain buffers for three groups, each with one channel for audio that has two, so both
    // kinds of shortage are tested at once.
    std::vector<juce::AudioBuffer<float>> gains (2, juce::AudioBuffer<float> (1, 10));
    for (int i = 0; i < 2; ++i)
        juce::FloatVectorOperations::fill (gains[(size_t) i].getWritePointer (0), (float) (i + 2), 10);

    parts.render (gains);

    for (int g = 0; g < 2; ++g)
    {
        const auto& rendered = parts.groups[(size_t) g].entries[0].rendered;
        ASSERT_EQ (rendered.getNumChannels(), 2);
        ASSERT_EQ (rendered.getNumSamples(), 10);
        // Gains are matched to groups by index: group 0 is multiplied by 2 and gives 0.5 * 2 =
        // 1.0, group 1 by 3 and gives 1.5.
        EXPECT_EQ (rendered.getSample (0, 9), 0.5f * (float) (g + 2));
        EXPECT_EQ (rendered.getSample (1, 9), 0.5f); // the gain has no second channel
    }
    EXPECT_EQ (parts.groups[2].entries[0].rendered.getNumSamples(), 3); // kept as it was
}
} // namespace
} // namespace loudness_audio_file_ara_test
