// Commit and live audition: the three levels of one clip stack (source, clip,
// track), one after the other, through what a user does to a level while
// listening: Start and audition live, Freeze and play the frozen render,
// Unfreeze and Freeze again, change the level and freeze again, and freeze
// while another instance plays the same level. The analysis histograms must
// count every analysed block once through all of it. After the walk: bypassed
// levels reloaded over the frozen ones below, a source frozen anew rebuilding
// the levels above it, and the source's and the modification's frozen renders
// through a store, a reset and a restore of the document archive.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARATarget.h"
#include "measurement/LoudnessTypes.h"

#include <mutex>
#include <sstream>

namespace
{
using Histograms = std::vector<std::vector<std::int32_t>>;

// The window the leveler follows: its SOURCE histograms are what an analysis fills.
LoudnessWindowType levelerWindow (const Loudness& engine)
{
    // The choice depends on the channel link and timing mode settings, so two histogram copies can
    // be compared only if neither setting changed between them.
    return currentLoudnessType (engine.boolValues[BoolParam::channelLink], engine.intValues[IntParam::timingModeV3]);
}

// Per channel of the engine's main histograms, the SOURCE counts of the
// leveler's window (a linked window: channel 0's for every channel).
Histograms copyAnalyzedSourceHistograms (Loudness& engine)
{
    // Held until the copy is complete, so the counts of all channels belong to one state of the
    // history.
    const std::lock_guard historyLock (engine.historyMutex);
    const auto& histograms = engine.history.getLoudnessHistograms();
    const auto window = levelerWindow (engine);

    Histograms copy;
    for (int channel = 0; channel < histograms.getChannelCount(); ++channel)
    {
        const auto& counts = histograms.getHistogramCounts (isLinkedLoudnessType (window) ? 0 : channel, window,
                                                            MEASUREMENT_TYPE_SOURCE);
        // The counts are copied by value: the caller keeps a snapshot that later analysis or
        // playback cannot alter, which is what makes the before and after comparisons meaningful.
        copy.emplace_back (counts.begin(), counts.end());
    }
    return copy;
}

// The same histograms counted afresh from the analysed timeline, one value per
// block row; null when a row lacks the window's cell.
bool rebuildSourceHistograms (Loudness& engine, Histograms& rebuilt)
{
    // The timeline lock is taken first, the history mutex second, and both are held to the end, so
    // that rows and bin layout stay fixed while counting. A thread nesting these two the other way
    // round could deadlock with this one.
    const Loudness::TimelineProtector::Lock timelineLock (engine.timeline);
    const std::lock_guard historyLock (engine.historyMutex);

    const auto& histograms = engine.history.getLoudnessHistograms();
    const auto& timeline = timelineLock->timeline;
    const auto window = levelerWindow (engine);
    // Index of the last bin. It serves below both to size the result and as the upper limit of the
    // counted range.
    const int lastBin = histograms.getBucketCount() - 1;
    const float minimum = histograms.getMinValue();
    const float maximum = histograms.getUpperValue() - histograms.getStep();

    // assign drops whatever the caller passed in, so the count starts from zero. After a return of
    // false the result is only partly filled and means nothing.
    rebuilt.assign ((size_t) histograms.getChannelCount(), std::vector<std::int32_t> ((size_t) lastBin + 1, 0));
    for (int channel = 0; channel < histograms.getChannelCount(); ++channel)
    {
        // The histograms may have more channels than the timeline; the surplus ones read the
        // timeline's last channel. With six histogram channels over a timeline of two, channel 5
        // reads channel 1.
        const int timelineChannel = isLinkedLoudnessType (window) ? 0 : std::min (channel, timeline.getChannelCount() - 1);
        for (int row = 0; row < timeline.getBlockCount(); ++row)
        {
            const auto* cell = timeline.getMeasurement (row, window, timelineChannel);
            if (cell == nullptr)
                return false;

            const float value = cell->getMeasurement (MEASUREMENT_TYPE_SOURCE);
            // Values below the minimum, or at or above minimum + lastBin * step, are skipped
            // rather than clamped into an edge bin; a NaN fails both comparisons and is skipped
            // too. The conversion truncates: with a minimum of -70, a step of 0.5 and a scale of
            // 2, a value of -68.2 gives 1.8 * 2 = 3.6 and lands in bin 3.
            if (value >= minimum && value < minimum + (float) lastBin * histograms.getStep())
                ++rebuilt[(size_t) channel][(size_t) ((std::clamp (value, minimum, maximum) - minimum) * histograms.getScale())];
        }
    }
    return true;
}

// Sums in 64 bits because the bins are 32-bit counts, whose total over all channels could exceed
// their own type.
std::int64_t binSum (const Histograms& histograms)
{
    std::int64_t sum = 0;
    for (const auto& channel : histograms)
        for (const auto count : channel)
            sum += count;
    return sum;
}
} // namespace

//==============================================================================
ARATargetStage LoudnessARATest::stageOfARATarget (LoudnessARATarget* target)
{
    // The temporary lock lives until the end of the return expression, so the stage is read under
    // it. The answer is a snapshot: another thread may move the target on as soon as it returns.
    return LoudnessARATarget::TargetProtector::Lock (target->target)->stage;
}

bool LoudnessARATest::isCommitPending (LoudnessARATarget* target)
{
    return ! target->isCommitCurrent();
}

// Runs a Start or a Commit from preparation to finish inside one synchronous call, so the caller
// sees the outcome at once instead of waiting for a background load.
bool LoudnessARATest::runARATargetTaskNow (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                           ARATargetTask task)
{
    // Stays false when the target is null or the preparation fails; in both cases neither the load
    // nor the finishing step runs.
    bool finished = false;
    PluginTests::callSync ([&]
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        // The commit flag selects a freezing load, anything else a plain one. The load's result is
        // handed to finishARATargetTask even when it is a failure, so that step decides what the
        // task returns.
        if (target != nullptr && processor.prepareARATargetLoad (target, task == ARA_TARGET_TASK_COMMIT, load, reader))
            finished = processor.finishARATargetTask (target, task, processor.runARATargetLoad (target, load));
    });
    return finished;
}

// Prepares and runs a load without finishARATargetTask, so no Start or Commit is concluded by it.
// Unlike runARATargetTaskNow it does not change threads itself; a caller that needs the load on
// the message thread has to wrap it in callSync.
bool LoudnessARATest::loadARATargetNow (LoudnessAudioProcessor& processor, LoudnessARATarget* target, bool freeze)
{
    LoudnessAudioProcessor::ARATargetLoad load;
    std::unique_ptr<juce::AudioFormatReader> reader;
    return processor.prepareARATargetLoad (target, freeze, load, reader) && processor.runARATargetLoad (target, load);
}

void LoudnessARATest::notifyEngineParametersChanged (Loudness& engine)
{
    // Sends the notification without touching a parameter. The tests use it to announce a bypass
    // they set directly on the engine, and also on its own, to see that a notification without a
    // change has no effect.
    PluginTests::callSync ([&engine]
    { engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); }); });
}

void LoudnessARATest::expectAudibleRender (const juce::AudioBuffer<float>& render, const std::string& label)
{
    // Takes the peak over the whole buffer, including what follows the clip's last sample. The
    // limit of 0.001 is -60 dB relative to full scale, so a silent render fails.
    const float peak = peakOf (render, render.getNumSamples());
    std::ostringstream text;
    text << label << ": peak=" << peak << " (minimum " << 0.001f << ")";
    const auto message = text.str();
    LOUDNESS_ARA_TEST_EXPECT (peak > 0.001f, message.c_str(), "operator()");
}

//==============================================================================
void LoudnessARATest::runARACommitAuditionTest (TimingMode timingMode)
{
    // Shared by all calls of this test, so runs with different timing modes go one after the other
    // even when started from several threads.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARACommitAuditionTest";

    ARAClipDocument clip ("Live Audition", "live-audition");
    if (! openARAClipDocument (clip, timingMode, 1024, false, false))
        return;

    auto& processor = clip.processor;
    const int channels = clip.channelCount;
    // Buffers are allocated with the longer-lived renderLength, while comparisons cover the clip's
    // sampleCount samples.
    const int length = clip.sampleCount;

    juce::AudioBuffer<float> sourceBuffer (channels, clip.renderLength);
    // Memory from the AudioBuffer constructor is not initialised, and the read below is asked for
    // length samples only; clearing gives anything beyond them a defined value.
    sourceBuffer.clear();
    LOUDNESS_ARA_TEST_EXPECT (clip.audioSourceHost.readSamples (sourceBuffer, length),
                              "audioSourceHost.readSamples(sourceBuffer, sampleCount)", function);

    // Holds the last frozen render of each level. The render at index 0 is the input that level 1
    // is compared with, and the one at index 1 that of level 2.
    std::array<juce::AudioBuffer<float>, 3> committedRenders;

    // Demands a peak difference of exactly zero, because a stored render that is merely played
    // back undergoes no arithmetic that could excuse a rounding error.
    const auto expectExact = [&] (const juce::AudioBuffer<float>& render, const juce::AudioBuffer<float>& stored,
                                  const std::string& label)
    {
        const auto message = label + ": peakDelta=" + fixed6 (measureRenderDelta (render, 0, stored, length).peak);
        LOUDNESS_ARA_TEST_EXPECT (measureRenderDelta (render, 0, stored, length).peak == 0.0f, message.c_str(),
                                  function);
    };

    const auto expectSameHistograms = [&] (const Histograms& now, const Histograms& before, const std::string& label)
    { LOUDNESS_ARA_TEST_EXPECT (now == before, label.c_str(), function); };

    // The order matters: a level takes the frozen result of the one below as its input, so each
    // pass has to leave its level committed before the next begins.
    for (size_t level = 0; level < clip.targets.size(); ++level)
    {
        auto* target = clip.targets[level];
        auto& engine = target->engine;
        const std::string name = ARAClipDocument::targetNames[level];
        const bool isRegion = target == static_cast<LoudnessARATarget*> (clip.playbackRegionTarget);
        const auto& input = level == 0 ? sourceBuffer : committedRenders[level - 1];
        // The clip level's frozen render is kept in the audio modification's file, not in the
        // playback region's own. The source and the track keep theirs in their own file.
        auto& renderFile = isRegion ? static_cast<LoudnessARATarget*> (clip.audioModificationTarget)->audioFile
                                    : target->audioFile;

        LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([target] { return target->isReadyToLoad(); }),
                                  "waitForARACondition(isTargetReadyToLoad)", function);
        // Freezing the level below must not have started this one, or the Start tested next would
        // not begin from an untouched level.
        LOUDNESS_ARA_TEST_EXPECT (stageOfARATarget (target) == ARA_TARGET_STAGE_NONE,
                                  "target->getARATargetStage() == ARA_TARGET_STAGE_NONE", function);

        // A level never started plays its input as the host gives it.
        if (level == 0)
            expectRenderMatches (renderARAClipTarget (clip, target), 0, sourceBuffer, length,
                                 name + " not started versus raw source");

        // Live audition.
        LOUDNESS_ARA_TEST_EXPECT (runARATargetTaskNow (processor, target, ARA_TARGET_TASK_START), "started", function);
        LOUDNESS_ARA_TEST_EXPECT (stageOfARATarget (target) == ARA_TARGET_STAGE_STARTED,
                                  "target->getARATargetStage() == ARA_TARGET_STAGE_STARTED", function);
        LOUDNESS_ARA_TEST_EXPECT (target->holdsLoadedAudio(), "target->getAudioFile().isFileLoaded()", function);
        // Started but not frozen means that audio is loaded while no render exists yet; the two
        // checks together tell this state from a frozen one.
        LOUDNESS_ARA_TEST_EXPECT (target->audioFile.getRenderLength() <= 0,
                                  "! target->getAudioFile().isARARendered()", function);
        LOUDNESS_ARA_TEST_EXPECT (! target->isCommitCurrent(), "target->isCommitPending()", function);

        const auto liveHistograms = copyAnalyzedSourceHistograms (engine);
        // Guards the comparisons that follow: with an empty analysis, all of them would compare
        // zeros with zeros and pass.
        LOUDNESS_ARA_TEST_EXPECT (binSum (liveHistograms) > 0, "histogramBinSum(h0) > 0", function);
        Histograms rebuilt;
        LOUDNESS_ARA_TEST_EXPECT (rebuildSourceHistograms (engine, rebuilt), "timeline cell out of range", function);
        // A block analysed twice shows up here, since the rebuilt count takes each timeline row
        // once: a bin that 40 rows fall into would hold 80 instead of 40.
        expectSameHistograms (rebuilt, liveHistograms, name + " analysis counts each block once");

        const auto audition = renderARAClipTarget (clip, target);
        expectAudibleRender (audition, name + " uncommitted audition");
        // The level has to change its input audibly. Otherwise the later match between audition
        // and frozen render would also hold for a level that just passes audio through.
        expectRenderDiffers (audition, 0, input, length, name + " uncommitted audition versus its input", 0.01f);

        // Freeze: the render file holds the leveled result; a clip's own file closes.
        commitARATarget (processor, target);
        LOUDNESS_ARA_TEST_EXPECT (renderFile.getRenderLength() > 0, "renderFile.isARARendered()", function);
        // The equality checks both directions: the clip must have let go of its audio, and the
        // source and the track must still hold theirs.
        LOUDNESS_ARA_TEST_EXPECT (target->holdsNoAudio() == isRegion,
                                  "target->getAudioFile().isFileClosed() == (level is the PlaybackRegion)", function);
        LOUDNESS_ARA_TEST_EXPECT (target->isFrozenResultReady(), "target->isFrozenResultReady()", function);
        const auto frozenHistograms = copyAnalyzedSourceHistograms (engine);
        expectSameHistograms (frozenHistograms, liveHistograms, name + " analysis after freezing");

        // Frozen playback is the stored render, sample for sample, and runs no engine block.
        const auto processedBefore = engine.processedSamples.load();
        const auto committed = renderARAClipTarget (clip, target);
        expectRenderMatches (audition, 0, committed, length, name + " uncommitted audition versus committed render");

        // A separate copy of the first frozen render. It has to outlive the render file's content,
        // which the second Freeze below writes anew.
        juce::AudioBuffer<float> stored (channels, clip.renderLength);
        stored.clear();
        LOUDNESS_ARA_TEST_EXPECT (renderFile.copyARARender (stored.getArrayOfWritePointers(), channels, 0, 0, length),
                                  "renderFile.readARARender(stored, channels, 0, 0, sampleCount)", function);
        expectExact (committed, stored, name + " committed playback versus stored render");
        // Matching audio alone would not show that the engine was left out, because a live render
        // can match the frozen one too; the unchanged sample counter does.
        LOUDNESS_ARA_TEST_EXPECT (engine.processedSamples.load() == processedBefore,
                                  "engine sample counter unchanged by committed playback", function);

        // Unfreeze plays live again; a second Freeze gives the first render back.
        PluginTests::callSync ([&] { processor.uncommitARATarget (target); });
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })",
                                  function);
        // Unfreezing does not forget the commit: the target still has its committed state, which
        // is merely no longer the current one.
        LOUDNESS_ARA_TEST_EXPECT (target->hasCommittedARAState() && ! target->isCommitCurrent(),
                                  "target->hasCommittedARAState() && ! target->isCommitCurrent()", function);
        expectRenderMatches (renderARAClipTarget (clip, target), 0, committed, length,
                             name + " unfrozen playback versus frozen render");

        commitARATarget (processor, target);
        LOUDNESS_ARA_TEST_EXPECT (target->isFrozenResultReady(), "target->isFrozenResultReady()", function);
        expectExact (renderARAClipTarget (clip, target), stored, name + " refrozen playback versus first frozen render");
        // By now the level has been played frozen, live and frozen again. Had any live pass fed
        // the analysis, the counts would have grown.
        expectSameHistograms (copyAnalyzedSourceHistograms (engine), frozenHistograms,
                              name + " analysis after frozen, live, and refrozen playback");

        // Checked at the source level only, because the clip level's Freeze later writes its
        // render into the modification. Up to here nothing but the source has been frozen.
        if (level == 0)
            LOUDNESS_ARA_TEST_EXPECT (! clip.audioModificationTarget->hasPersistentState.load(),
                                      "! audioModificationTarget->hasPersistentResult()", function);

        // A notification without a change keeps the Freeze; a real change does not.
        notifyEngineParametersChanged (engine);
        LOUDNESS_ARA_TEST_EXPECT (target->isFrozenResultReady(), "target->isFrozenResultReady()", function);

        adjustARATargetLevel (engine, 6.0f);
        LOUDNESS_ARA_TEST_EXPECT (! target->isCommitCurrent(), "target->isCommitPending()", function);
        // The clip's own file was closed by its Freeze, so it is told to load its input again
        // before it can be auditioned; the other two levels kept their audio.
        if (isRegion)
            PluginTests::callSync ([&] { clip.playbackRegionTarget->loadModificationResult (&processor, false); });
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })",
                                  function);
        const auto adjusted = renderARAClipTarget (clip, target);
        expectAudibleRender (adjusted, name + " adjusted audition");
        // Compares with the render frozen before the change: playback that still served the old
        // file would be equal to it and fail here.
        expectRenderDiffers (adjusted, 0, committed, length, name + " adjusted audition versus stale committed render",
                             0.01f);

        commitARATarget (processor, target);
        LOUDNESS_ARA_TEST_EXPECT (target->isFrozenResultReady(), "target->isFrozenResultReady()", function);
        // Stores the render made after the level change, so the next level's input and the archive
        // steps refer to the adjusted result and not to the first Freeze.
        committedRenders[level] = renderARAClipTarget (clip, target);
        expectRenderMatches (adjusted, 0, committedRenders[level], length,
                             name + " adjusted audition versus recommitted render");

        if (isRegion)
        {
            // Puts the clip back to live playback, so that the Freeze below starts from an
            // unfrozen level. The source and the track are committed again from their frozen
            // state.
            PluginTests::callSync ([&] { processor.uncommitARATarget (target); });
            LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })",
                                      function);
        }

        // A Freeze while another instance plays the level is the Freeze without it.
        {
            LoudnessAudioProcessor otherProcessor ("OrlekTest");
            otherProcessor.setRateAndBufferSizeDetails (clip.sampleRate, 1024);
            // Gives the second instance its own playback state on the target. That state refers to
            // a processor local to this block, so it has to be released before the block ends.
            target->prepareToPlay (&otherProcessor, clip.sampleRate, nullptr);

            std::atomic<int> otherItemBlockCount { 0 };
            bool committedDuringPlayback = false;
            {
                // The inner scope ends the playing thread before anything it uses is released: the
                // lambda refers to the target, the processor and the counter by reference.
                ARACaseThreads threads;
                threads.start ([&]
                { playTargetOnOtherProcessor (clip, target, otherProcessor, threads.stop, otherItemBlockCount); });
                committedDuringPlayback = runARATargetTaskNow (processor, target, ARA_TARGET_TASK_COMMIT);
                // Must come before releaseResources below, or the thread could still be inside
                // processBlock while its playback state is taken away.
                threads.stopAndJoin();
            }

            target->releaseResources (&otherProcessor, nullptr);
            PluginTests::callSync ([&]
            {
                // The modification is not one of the three levels in clip.targets, so it is
                // released separately. A target left out here could keep a state for a processor
                // that no longer exists.
                static_cast<LoudnessARATarget*> (clip.audioModificationTarget)->releaseProcessor (&otherProcessor);
                for (auto* each : clip.targets)
                    each->releaseProcessor (&otherProcessor);
            });

            LOUDNESS_ARA_TEST_EXPECT (committedDuringPlayback, "committed", function);
            // Without a single block played, the Freeze would have run uncontested and the
            // comparison below would show nothing about playback by another instance.
            LOUDNESS_ARA_TEST_EXPECT (otherItemBlockCount.load() > 0, "otherItemBlockCount.load() > 0", function);
            expectRenderMatches (renderARAClipTarget (clip, target), 0, committedRenders[level], length,
                                 name + " Commit during another item's playback versus Commit without playback");
        }
    }

    // Runs with all three levels frozen. The source and clip renders are passed on as references
    // for the bypassed levels above them.
    runARACommitAuditionArchiveSteps (clip, committedRenders[0], committedRenders[1]);
}

void LoudnessARATest::playTargetOnOtherProcessor (ARAClipDocument& clip, LoudnessARATarget* target,
                                                  LoudnessAudioProcessor& otherProcessor, const std::atomic<bool>& stop,
                                                  std::atomic<int>& blockCount)
{
    juce::AudioBuffer<float> block (clip.channelCount, 1024);
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);

    // Loops over the clip until told to stop. The wrap keeps the remainder: with a render length
    // of 100000 the position goes from 99328 to 352, so the next round uses other block borders
    // than the first.
    for (std::int64_t p = 0; ! stop.load(); p = (p + 1024) % clip.renderLength)
    {
        // The buffer is reused, so output of the previous block must not enter the next as input.
        // The flag check saves clearing a buffer that nothing has written to.
        if (! block.hasBeenCleared())
            block.clear();
        position.setTimeInSamples (p);

        // Each kind of target has its own processBlock: the source also needs the region that
        // places it on the timeline, and the track takes a further argument, left empty here.
        if (target == static_cast<LoudnessARATarget*> (clip.audioSourceTarget))
            clip.audioSourceTarget->processBlock (&otherProcessor, block, position, *clip.playbackRegionTarget);
        else if (target == static_cast<LoudnessARATarget*> (clip.playbackRegionTarget))
            clip.playbackRegionTarget->processBlock (&otherProcessor, block, position);
        else
            clip.regionSequenceTarget->processBlock (&otherProcessor, block, position, {});

        // Counted after the block is done, so a value above zero means that at least one block was
        // played to its end.
        blockCount.fetch_add (1);
    }
}

void LoudnessARATest::runARACommitAuditionArchiveSteps (ARAClipDocument& clip,
                                                        const juce::AudioBuffer<float>& committedSource,
                                                        const juce::AudioBuffer<float>& committedRegion)
{
    // Carries the calling test's name, so failures in these steps are reported under the test they
    // belong to.
    constexpr const char* function = "runARACommitAuditionTest";
    auto& processor = clip.processor;
    const int channels = clip.channelCount;
    const int length = clip.sampleCount;
    LoudnessARATarget* source = clip.audioSourceTarget;
    LoudnessARATarget* modification = clip.audioModificationTarget;
    LoudnessARATarget* region = clip.playbackRegionTarget;
    LoudnessARATarget* track = clip.regionSequenceTarget;

    const auto bypassAndReloadTarget = [&] (LoudnessARATarget* target)
    {
        // Setting the bypass on the engine and sending the notification are separate steps; the
        // wait afterwards lets any load this triggers end before the next one is run by hand.
        target->engine.setBypass (true);
        notifyEngineParametersChanged (target->engine);
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })",
                                  "operator()");

        bool loaded = false;
        // Loads without freezing, so the bypass is heard in live playback while the render of the
        // last Freeze stays in place.
        PluginTests::callSync ([&] { loaded = loadARATargetNow (processor, target, false); });
        LOUDNESS_ARA_TEST_EXPECT (loaded, "loaded", "operator()");
    };

    const auto recommitSourceWithBypass = [&] (bool bypass)
    {
        source->engine.setBypass (bypass);
        notifyEngineParametersChanged (source->engine);
        commitARATarget (processor, source);
        // The levels above rebuild after the source's commit. Without this wait, the copies taken
        // next could still hold renders made from the previous source.
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ modification, track, region }),
                                  "waitUntilARATargetsReady({ audioModificationTarget, regionSequenceTarget, playbackRegionTarget })",
                                  "operator()");
    };

    // Copies the stored render rather than playing the target, so the result does not depend on
    // whether the target currently plays live or frozen.
    const auto committedRender = [&] (LoudnessARATarget* target)
    { return copyCommittedARARender (target, channels, 0, length); };

    // Bypassed levels reloaded over frozen ones play what the level below froze.
    bypassAndReloadTarget (region);
    expectRenderMatches (renderARAClipTarget (clip, region), 0, committedSource, length,
                         "bypassed PlaybackRegion versus committed AudioSource render");
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ modification }),
                              "waitUntilARATargetsReady({ audioModificationTarget })", function);
    // The clip's bypass was not committed, so the modification must still hold the leveled render.
    // The track check below relies on it: the bypassed track has to play that render, not the
    // bypassed clip.
    LOUDNESS_ARA_TEST_EXPECT (modification->audioFile.getRenderLength() > 0,
                              "audioModificationTarget->getAudioFile().isARARendered()", function);

    bypassAndReloadTarget (track);
    expectRenderMatches (renderARAClipTarget (clip, track), 0, committedRegion, length,
                         "bypassed RegionSequence versus committed PlaybackRegion render");

    // A source frozen anew rebuilds the levels above it.
    const auto previousModificationRender = committedRender (modification);
    // Bypassing the source changes its frozen render, which gives the levels above a new input and
    // makes a missing rebuild visible.
    recommitSourceWithBypass (true);
    LOUDNESS_ARA_TEST_EXPECT (region->holdsLoadedAudio(), "playbackRegionTarget->getAudioFile().isFileLoaded()",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (track->hasCommittedARAState() && track->audioFile.getRenderLength() > 0,
                              "regionSequenceTarget->hasCommittedARAState() && regionSequenceTarget->getAudioFile().isARARendered()",
                              function);

    const auto rebuiltModificationRender = committedRender (modification);
    // A difference is required here because a modification that had not been rebuilt would return
    // its previous render unchanged.
    expectRenderDiffers (rebuiltModificationRender, 0, previousModificationRender, length,
                         "rebuilt AudioModification render versus render on the previous source commit", 0.001f);

    // The clip has been bypassed since the first of these steps. With the bypass lifted, its own
    // Freeze is expected to equal the automatic rebuild, so the rebuild must have used the clip's
    // committed leveling in spite of the bypass.
    region->engine.setBypass (false);
    notifyEngineParametersChanged (region->engine);
    commitARATarget (processor, region);
    expectRenderMatches (rebuiltModificationRender, 0, committedRender (region), length,
                         "rebuilt AudioModification render versus clip recommitted on the new source render");

    // Brings the source's leveling back and waits for the rebuild, so that the renders saved below
    // belong to the settings that go into the archive.
    recommitSourceWithBypass (false);

    // The source's and the modification's Freeze through a store, a reset and a restore.
    const auto savedSourceRender = committedRender (source);
    const auto savedModificationRender = committedRender (modification);

    LoudnessARATestArchive archive;
    // The archive has to be written before the reset, while the source and the modification still
    // have their committed states.
    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);

    // The track and the clip are stopped before the source is reset beneath them, so that no level
    // above is still working from it.
    stopARATargets (processor, { track, region });
    clip.audioSourceTarget->invalidateAnalysis();
    source->restoreARATargetStage (ARA_TARGET_STAGE_NONE, juce::ValueTree());
    // Confirms that the reset took effect. If the old commit had survived, the checks after
    // reopening would pass without anything having been restored.
    LOUDNESS_ARA_TEST_EXPECT (! source->hasCommittedARAState(), "! audioSourceTarget->hasCommittedARAState()",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (! clip.audioModificationTarget->hasPersistentState.load(),
                              "! audioModificationTarget->hasPersistentResult()", function);

    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ source, modification }),
                              "waitUntilARATargetsReady({ audioSourceTarget, audioModificationTarget })", function);

    for (const auto& [targetName, target] : { std::pair<const char*, LoudnessARATarget*> { "AudioSource", source },
                                              std::pair<const char*, LoudnessARATarget*> { "AudioModification", modification } })
    {
        // Both states are read once, so the message reports the very values that the check judges.
        // The committed and rendered flags only add detail to a failure.
        const bool ready = target->isReady();
        const bool current = target->isCommitCurrent();
        const auto message = std::string (targetName) + " restored commit: ready=" + flag (ready) + ", committed="
                           + flag (target->hasCommittedARAState()) + ", rendered="
                           + flag (target->audioFile.getRenderLength() > 0) + ", pending=" + flag (! current);
        LOUDNESS_ARA_TEST_EXPECT (ready && current, message.c_str(), function);
    }

    // The restored render is compared with the copy taken before the reset, so a commit that
    // reports itself as current but holds other audio still fails.
    expectRenderMatches (committedRender (source), 0, savedSourceRender, length,
                         "AudioSource restored commit versus saved render");
    expectRenderMatches (committedRender (modification), 0, savedModificationRender, length,
                         "AudioModification restored commit versus saved render");
}
