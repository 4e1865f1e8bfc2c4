// Start and Freeze on the targets' own editor task threads: they freeze every
// level as the direct start and commit do, and a Start that is cancelled,
// overlapped by a save, cut off by the release of its processor or overtaken
// by the deletion of its clip leaves its target in a defined state. The
// interrupted Starts read the host slowly (10 ms a read) so that the case
// comes in while they still load.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARATarget.h"

#include <array>
#include <mutex>

namespace
{
constexpr const char* taskThreadFunction = "runARATaskThreadTest";
constexpr int slowReadMs = 10;

// The temporary lock lives until the end of the return expression, so the task is copied while it
// is held. The answer may be out of date as soon as the caller has it.
ARATargetTask taskOf (LoudnessARATarget* target)
{
    return LoudnessARATarget::EditorTaskProtector::Lock (target->editorTask)->task;
}

bool fileLoaded (LoudnessARATarget* target)
{
    // Relies on the order of the state enum: READY and every state after it count as loaded.
    return target->audioFile.getState() >= AUDIO_FILE_STATE_READY;
}

// Samples of the file's own: its loaded buffer and every part's buffers.
std::int64_t ownSampleCount (LoudnessARATarget* target)
{
    const auto& file = target->audioFile;
    // Widened before the multiplication, so a long buffer with many channels can't overflow an
    // int. Two channels of 48000 samples count as 96000, an empty buffer as 0.
    const auto count = [] (const juce::AudioBuffer<float>& buffer)
    { return (std::int64_t) buffer.getNumChannels() * buffer.getNumSamples(); };

    std::int64_t total = count (file.getSamples());
    for (const auto& group : file.parts.groups)
        for (const auto& entry : group.entries)
            total += count (entry.audio) + count (entry.rendered);
    return total;
}

// Waits until the running task has made progress or ended; whether it still
// runs at that moment. A task that made no progress within the wait's limit
// is not part way, though it still runs.
bool waitPartWay (LoudnessARATarget* target)
{
    // Progress and task are read under one lock, so they belong to the same moment. The wait also
    // stops when no task is left, so a Start that fails early doesn't use up the whole limit.
    const bool moved = LoudnessARATest::waitForARACondition ([target]
    {
        const LoudnessARATarget::EditorTaskProtector::Lock lock (target->editorTask);
        return lock->progress > 0.0 || lock->task == ARA_TARGET_TASK_NONE;
    });
    // The task is read afresh after the wait, since the condition is also met by a task that has
    // ended.
    return moved && taskOf (target) != ARA_TARGET_TASK_NONE;
}

// Only sets the flag, under the lock of the editor task. The task may still be running on return,
// so a caller that needs it gone must wait for it.
void requestCancel (LoudnessARATarget* target)
{
    PluginTests::callSync ([target] { LoudnessARATarget::EditorTaskProtector::Lock (target->editorTask)->cancelRequested = true; });
}

// The host's reads slowed down for the life of the scope, back to full speed
// on every way out.
class SlowHostReads
{
public:
    // Keeps a reference, so the audio source must outlive this object.
    explicit SlowHostReads (LoudnessARATestAudioSource& sourceIn) : source (sourceIn) { source.readDelayMs = slowReadMs; }
    // Harmless after an earlier end(), as it just sets the delay to 0 again.
    ~SlowHostReads() { end(); }

    // A copy would put the host back to full speed when it was destroyed, while the original still
    // counted on slow reads.
    SlowHostReads (const SlowHostReads&) = delete;
    SlowHostReads& operator= (const SlowHostReads&) = delete;

    void end() { source.readDelayMs = 0; }

private:
    LoudnessARATestAudioSource& source;
};

// A Start begun on target through processor while the host reads slowly, and
// the wait until it is part way.
struct InterruptedStart
{
    bool begun = false;
    bool partWay = false;
};

// The caller must hold a SlowHostReads across this call and the interruption that follows; at full
// speed the Start could be over before the case comes in.
InterruptedStart beginSlowStart (LoudnessAudioProcessor& processor, LoudnessARATarget* target)
{
    InterruptedStart start;
    start.begun = LoudnessARATest::beginARATargetTaskWhenReady (processor, target, ARA_TARGET_TASK_START);
    // Not waited for if the Start was refused, so partWay is true only when begun is true as well.
    start.partWay = start.begun && waitPartWay (target);
    return start;
}
} // namespace

void LoudnessARATest::runARATaskThreadTest()
{
    // Runs of this test take turns: the lock is held until the function returns, on the early
    // returns too.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    // A: every level frozen directly (A1), then through tasks (A2), rendered
    // the same.
    std::array<juce::AudioBuffer<float>, 3> references;
    // The direct pass has to come first, since it fills the references that the pass by tasks is
    // compared with.
    for (const bool byTasks : { false, true })
    {
        ARAClipDocument clip (byTasks ? "Task Thread" : "Task Thread Reference",
                              byTasks ? "task-thread" : "task-thread-reference");
        if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
            return;

        // The index picks the target, its name and its reference alike, so clip.targets may hold
        // no more entries than the three references.
        for (size_t index = 0; index < clip.targets.size(); ++index)
        {
            auto* target = clip.targets[index];
            const std::string name = ARAClipDocument::targetNames[index];

            if (byTasks)
            {
                // The chain stops at the first step that fails. The commit begins only once the
                // Start has ended, and the frozen result is asked for only after the commit's own
                // task has ended.
                const bool frozen = beginARATargetTaskWhenReady (clip.processor, target, ARA_TARGET_TASK_START)
                                    && waitForARATargetTask (target)
                                    && beginARATargetTaskWhenReady (clip.processor, target, ARA_TARGET_TASK_COMMIT)
                                    && waitForARATargetTask (target) && target->isFrozenResultReady();
                LOUDNESS_ARA_TEST_EXPECT (frozen, (name + " freezes with tasks on threads of their own").c_str(),
                                          taskThreadFunction);
            }
            else
            {
                startARATargetWhenReady (clip.processor, target);
                commitARATargetWhenReady (clip.processor, target);
            }

            // Asked of the playback region alone, in both passes: once frozen it must neither
            // report audio nor have any samples left in its buffers.
            if (target == static_cast<LoudnessARATarget*> (clip.playbackRegionTarget))
                LOUDNESS_ARA_TEST_EXPECT (target->holdsNoAudio() && ownSampleCount (target) == 0,
                                          (name + (byTasks ? " frozen by a task" : " frozen") + " holds no audio of its own").c_str(),
                                          taskThreadFunction);

            // The render below needs the frozen result to be loadable, which may come later than
            // the commit itself.
            LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([target] { return target->isReadyToLoad(); }),
                                      "waitForARACondition([&] { return target->isReadyToLoad(); })", taskThreadFunction);

            auto render = renderARAClipTarget (clip, target);
            if (byTasks)
                expectRenderMatches (render, 0, references[index], references[index].getNumSamples(),
                                     name + " frozen by tasks on threads of their own");
            else
            {
                expectRenderSounds (render, clip.sampleCount, name + " frozen");
                // Moved only after the check above, which still reads the render.
                references[index] = std::move (render);
            }

            // Each level is stopped before the next one starts, so a render doesn't have an
            // earlier level of this loop still started.
            stopARATargets (clip.processor, { target });
        }
    }

    // B: Starts on one clip cut short.
    {
        // The three cases share this document, so each must leave the clip at pass-through before
        // the next begins its own Start.
        ARAClipDocument clip ("Task Thread Cancel", "task-thread-cancel");
        if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
            return;
        LoudnessARATarget* region = clip.playbackRegionTarget;

        {
            SlowHostReads slow (clip.audioSourceHost);
            const auto start = beginSlowStart (clip.processor, region);
            requestCancel (region);
            // Waited for while the reads are still slow, so the Start can't run to its end at full
            // speed before it notices the cancel.
            const bool ended = waitForARATargetTask (region);
            slow.end();

            const bool loaded = fileLoaded (region);
            const auto stage = stageOfARATarget (region);
            // All the observed values go into the message, so a failure shows which of the
            // conditions did not hold.
            const auto text = std::string ("cancelled Start: begun=") + flag (start.begun) + ", partWay="
                              + flag (start.partWay) + ", ended=" + flag (ended) + ", fileLoaded=" + flag (loaded)
                              + ", stage=" + std::to_string ((int) stage);
            // A cancelled Start leaves no trace: no task, no loaded file, and the stage still at
            // pass-through.
            LOUDNESS_ARA_TEST_EXPECT (start.begun && start.partWay && ended && taskOf (region) == ARA_TARGET_TASK_NONE
                                          && ! loaded && stage == ARA_TARGET_STAGE_NONE,
                                      text.c_str(), taskThreadFunction);
        }

        {
            SlowHostReads slow (clip.audioSourceHost);
            const auto start = beginSlowStart (clip.processor, region);
            // The first Start still occupies the target, so this one is expected to be refused.
            const bool begunSecond = beginARATargetTaskWhenReady (clip.processor, region, ARA_TARGET_TASK_START);

            LoudnessARATestArchive archive;
            bool saved = false;
            PluginTests::callSync ([&] { saved = clip.save (archive); });
            // Read before the host is back to full speed. Afterwards the Start could end by
            // itself, and a task cut off by the save could not be told from a finished one.
            const bool runningAfterSave = taskOf (region) != ARA_TARGET_TASK_NONE;
            slow.end();

            const bool ended = waitForARATargetTask (region);
            // The save must not have disturbed the Start: it runs on to a loaded file and the
            // started stage, as it would have done alone.
            const bool started = fileLoaded (region) && stageOfARATarget (region) == ARA_TARGET_STAGE_STARTED;
            const auto text = std::string ("save during a Start: begun=") + flag (start.begun) + ", partWay="
                              + flag (start.partWay) + ", begunSecond=" + flag (begunSecond) + ", saved=" + flag (saved)
                              + ", runningAfterSave=" + flag (runningAfterSave) + ", ended=" + flag (ended)
                              + ", started=" + flag (started);
            LOUDNESS_ARA_TEST_EXPECT (start.begun && start.partWay && ! begunSecond && saved && runningAfterSave && ended
                                          && started,
                                      text.c_str(), taskThreadFunction);
        }

        // The Start above succeeded, so the clip is put back to pass-through for the next case.
        stopARATargets (clip.processor, { region });

        {
            // Declared after the clip: it goes first on every way out.
            LoudnessAudioProcessor second ("OrlekTest");
            setARAMainBusLayout (second, juce::AudioChannelSet::stereo());
            // Only stores the clip's rate and a block size of 1024 in the processor; it does not
            // prepare it for playback.
            second.setRateAndBufferSizeDetails (clip.sampleRate, 1024);

            SlowHostReads slow (clip.audioSourceHost);
            // Begun through the second processor, so that releasing it takes away the one this
            // Start works with while clip.processor stays in place.
            const auto start = beginSlowStart (second, region);
            PluginTests::callSync ([&]
            {
                // The processor is released from all four levels, not just from the clip whose
                // Start is running. The casts give the list a single element type.
                for (auto* target : { static_cast<LoudnessARATarget*> (clip.audioModificationTarget),
                                      static_cast<LoudnessARATarget*> (clip.audioSourceTarget), region,
                                      static_cast<LoudnessARATarget*> (clip.regionSequenceTarget) })
                    target->releaseProcessor (&second);
            });
            slow.end();

            // No wait here, unlike in the cancelled case: the task must already be gone when
            // releaseProcessor has returned.
            const bool running = taskOf (region) != ARA_TARGET_TASK_NONE;
            const bool loaded = fileLoaded (region);
            const auto stage = stageOfARATarget (region);
            const auto text = std::string ("processor released during a Start: begun=") + flag (start.begun)
                              + ", partWay=" + flag (start.partWay) + ", running=" + flag (running)
                              + ", fileLoaded=" + flag (loaded) + ", stage=" + std::to_string ((int) stage);
            LOUDNESS_ARA_TEST_EXPECT (start.begun && start.partWay && ! running && ! loaded
                                          && stage == ARA_TARGET_STAGE_NONE,
                                      text.c_str(), taskThreadFunction);
        }
    }

    // C: the clip deleted during its own Start (C1), then during its track's (C2).
    for (const bool trackTask : { false, true })
    {
        // A new document for each pass, because the clip is deleted in it.
        ARAClipDocument clip (trackTask ? "Task Thread Track Delete" : "Task Thread Clip Delete",
                              trackTask ? "task-thread-track-delete" : "task-thread-clip-delete");
        if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
            return;
        LoudnessARATarget* track = clip.regionSequenceTarget;
        // In the first pass this is the clip itself, so the pointer must not be used once
        // deleteClip has run. The track outlives the deletion and can still be asked.
        LoudnessARATarget* taskTarget = trackTask ? track : static_cast<LoudnessARATarget*> (clip.playbackRegionTarget);

        // Declared outside the scope of the slow reads, because the message and the check after it
        // still need the result.
        InterruptedStart start;
        {
            SlowHostReads slow (clip.audioSourceHost);
            start = beginSlowStart (clip.processor, taskTarget);
            // The deletion comes in while the reads are still slow, so it has to deal with a Start
            // that is part way.
            PluginTests::callSync ([&clip] { clip.deleteClip(); });
        }

        // Stays true in the first pass, where the target of the task is gone and can't be queried.
        // In the second the track's Start must end with no file loaded and the stage at
        // pass-through.
        bool trackLeft = true;
        if (trackTask)
            trackLeft = waitForARATargetTask (track) && taskOf (track) == ARA_TARGET_TASK_NONE && ! fileLoaded (track)
                        && stageOfARATarget (track) == ARA_TARGET_STAGE_NONE;

        // The count of live readers is there for whoever reads a failure; the check does not
        // depend on it.
        const auto text = std::string ("clip deleted during ") + (trackTask ? "its track's" : "its own")
                          + " Start: begun=" + flag (start.begun) + ", partWay=" + flag (start.partWay)
                          + ", trackLeft=" + flag (trackLeft)
                          + ", liveReaders=" + std::to_string (clip.audioSourceHost.liveReaderCount.load());
        LOUDNESS_ARA_TEST_EXPECT (start.begun && start.partWay && trackLeft, text.c_str(), taskThreadFunction);

        // Does no work of its own: it makes the test wait for one more turn of callSync before the
        // clip's document is destroyed at the end of the pass.
        PluginTests::callSync ([] {});
    }
}
