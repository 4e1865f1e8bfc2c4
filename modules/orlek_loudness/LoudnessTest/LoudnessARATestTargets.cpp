// Target control as a user drives it: a target set up for a timing mode,
// started, frozen, stopped or given a task through the processor, and the
// waits for the targets' own threads. What the plug-in expects on the message
// thread runs there through callSync; waits poll every 10 ms for at most 60 s.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARATarget.h"
#include "measurement/LoudnessTypes.h"

#include <chrono>
#include <future>
#include <thread>

// Polls on the calling thread and asks the condition once more at the end, so the condition must
// be cheap and free of side effects. The unsigned subtraction survives a wrap of the millisecond
// counter: from 4294967290 to 10 it gives 16.
bool LoudnessARATest::waitForARACondition (const std::function<bool()>& condition)
{
    const auto start = juce::Time::getMillisecondCounter();

    // A condition that comes true during the last sleep still counts.
    while (! condition() && juce::Time::getMillisecondCounter() - start <= waitLimitMs)
        std::this_thread::sleep_for (std::chrono::milliseconds (waitPollMs));

    return condition();
}

// True means that one single poll found every target ready; an empty list is ready at once. The
// calling thread must not hold a loading lock that another thread needs to finish.
bool LoudnessARATest::waitUntilARATargetsReady (std::initializer_list<LoudnessARATarget*> targets)
{
    const auto allReady = [&targets]
    {
        for (auto* target : targets)
            if (! target->isReady())
                return false;
        return true;
    };

    // Stored before the locks are taken, so the return value tells about the wait alone. The locks
    // are taken after a timeout as well.
    const bool ready = waitForARACondition (allReady);

    // A loading step that holds a target's loading lock has finished once it is free.
    for (auto* target : targets)
        LoudnessARATarget::LoadingProtector::Lock lock (target->loadingResources);

    return ready;
}

// Does the whole Start in one visit to the message thread, without going through
// beginARATargetTask. The wait comes first and outside callSync, so the message thread stays free
// while the target gets ready.
void LoudnessARATest::startARATargetWhenReady (LoudnessAudioProcessor& processor, LoudnessARATarget* target)
{
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&] { return target->isReadyToLoad(); }),
                              "waitForARACondition([&] { return target->isReadyToLoad(); })",
                              "startARATargetWhenReady");

    // Stays false if the load can't be prepared or the task doesn't finish well, so one
    // expectation covers both. It is checked after callSync, so a failure unwinds the test's
    // thread and not the message thread.
    bool started = false;
    PluginTests::callSync ([&]
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        // Lives until the callback ends, and so through both the load and the finishing step.
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (target != nullptr && processor.prepareARATargetLoad (target, false, load, reader))
            started = processor.finishARATargetTask (target, ARA_TARGET_TASK_START,
                                                     processor.runARATargetLoad (target, load));
    });

    LOUDNESS_ARA_TEST_EXPECT (started, "started", "startARATargetWhenReady");
}

void LoudnessARATest::commitARATargetWhenReady (LoudnessAudioProcessor& processor, LoudnessARATarget* target)
{
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&] { return target->isReadyToLoad(); }),
                              "waitForARACondition([&] { return target->isReadyToLoad(); })",
                              "commitARATargetWhenReady");
    commitARATarget (processor, target);
}

// The same steps as a Start, with true handed to prepareARATargetLoad and the commit task to
// finishARATargetTask; the two must agree. It doesn't wait, so the target has to be ready to load
// already, which commitARATargetWhenReady sees to.
void LoudnessARATest::commitARATarget (LoudnessAudioProcessor& processor, LoudnessARATarget* target)
{
    bool committed = false;
    PluginTests::callSync ([&]
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (target != nullptr && processor.prepareARATargetLoad (target, true, load, reader))
            committed = processor.finishARATargetTask (target, ARA_TARGET_TASK_COMMIT,
                                                       processor.runARATargetLoad (target, load));
    });

    LOUDNESS_ARA_TEST_EXPECT (committed, "committed", "commitARATarget");
}

// Returns once the processor has accepted or refused the task, not when the work is done. Callers
// that need the result go on to waitForARATargetTask.
bool LoudnessARATest::beginARATargetTaskWhenReady (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                                   ARATargetTask task)
{
    // Optimising needs no loaded input; the other tasks wait for one (unchecked).
    if (task != ARA_TARGET_TASK_OPTIMIZE)
        waitForARACondition ([&] { return target->isReadyToLoad(); });

    bool began = false;
    PluginTests::callSync ([&] { began = processor.beginARATargetTask (target, task); });
    return began;
}

bool LoudnessARATest::waitForARATargetTask (LoudnessARATarget* target)
{
    const bool finished = waitForARACondition ([target]
    {
        // The temporary lock lasts to the end of this statement: the task is read under it, and it
        // is free again before the poll sleeps, so the task's thread can take it.
        return LoudnessARATarget::EditorTaskProtector::Lock (target->editorTask)->task == ARA_TARGET_TASK_NONE;
    });

    // Whatever the finished task posted to the message thread has run.
    PluginTests::callSync ([] {});
    return finished;
}

// All stops share one callback, so no other message gets in between two of them.
void LoudnessARATest::stopARATargets (LoudnessAudioProcessor& processor, std::initializer_list<LoudnessARATarget*> targets)
{
    PluginTests::callSync ([&]
    {
        for (auto* target : targets)
            processor.stopARATarget (target, {});
    });
}

// Keeps the loading lock on a second thread while the function runs on the caller's, so the caller
// meets a lock it doesn't own. The function must not wait for that lock, for instance through
// waitUntilARATargetsReady: it is released only after the function returns.
void LoudnessARATest::runWhileARATargetLoadingLocked (LoudnessARATarget* target, const std::function<void()>& function)
{
    std::promise<void> locked;
    std::promise<void> release;
    auto lockedSignal = locked.get_future();
    auto releaseSignal = release.get_future().share();

    std::thread holder ([target, &locked, releaseSignal]
    {
        LoudnessARATarget::LoadingProtector::Lock lock (target->loadingResources);
        locked.set_value();
        releaseSignal.wait();
    });

    // Without this wait the function could start before the other thread has the lock.
    lockedSignal.wait();

    // The destructor also runs when the function throws; leaving with a joinable thread would
    // terminate the process. It signals first and joins second, because the thread ends only after
    // the signal.
    struct ReleaseOnExit
    {
        std::promise<void>& release;
        std::thread& holder;
        ~ReleaseOnExit()
        {
            release.set_value();
            holder.join();
        }
    } releaseOnExit { release, holder };

    function();
}

void LoudnessARATest::startARATargetLoadingThread (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                                   const std::function<void()>& function)
{
    LoudnessARATarget::LoadingLock lock (target->loadingResources);
    // The closure copies the function, since this method can return before the loading thread
    // calls it. Whatever the function itself refers to must last until then.
    target->startLoadingThread (lock, &processor, {}, [function]
    {
        function();
        return false; // reported as a failed load
    });
}

// Deep picks the short-term window, traditional the RMS window, and other modes the momentary one,
// each in its linked form if the link is on. The window's type then decides between the dBFS and
// the LUFS threshold. Mode and link must be those the engine is set to, or the threshold lands in
// a parameter the leveler doesn't read.
int LoudnessARATest::thresholdParameterFor (TimingMode timingMode, bool channelLink) noexcept
{
    // The leveler's detector window follows the timing mode and the link.
    int window = channelLink ? LOUDNESS_TYPE_MOMENTARY_LINKED : LOUDNESS_TYPE_MOMENTARY;
    if (timingMode == TIMING_MODE_DEEP)
        window = channelLink ? LOUDNESS_TYPE_SHORT_TERM_LINKED : LOUDNESS_TYPE_SHORT_TERM;
    else if (timingMode == TIMING_MODE_TRADITIONAL)
        window = channelLink ? LOUDNESS_TYPE_RMS_LINKED : LOUDNESS_TYPE_RMS;

    return isPeakLoudnessType (window) ? FloatParam::thresholdDBFS : FloatParam::thresholdLUFS;
}

// The settings go in before updateLoudnessPlayback, so the latency worked out there already
// includes them. Rate and block size come from the processor, which must have been given both.
void LoudnessARATest::prepareARACommitTestTarget (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                                  const juce::AudioChannelSet& layout, TimingMode timingMode,
                                                  float blockSize)
{
    target->prepareToPlay (&processor, processor.getSampleRate(), nullptr);

    applyLevelingSettings (target->engine, timingMode, blockSize);
    updateLoudnessPlayback (target->engine, layout, processor.getSampleRate(), processor.getBlockSize());
}

void LoudnessARATest::applyLevelingSettings (Loudness& engine, TimingMode timingMode, float blockSize)
{
    constexpr bool silent = false;
    const bool deep = timingMode == TIMING_MODE_DEEP;
    engine.setFloat (FloatParam::blockSize, blockSize, silent);
    engine.setInt (IntParam::blockSizeUnits, 0, silent);
    engine.setInt (IntParam::timingModeV3, timingMode, silent);
    engine.setBool (BoolParam::channelLink, false, silent);
    engine.setFloat (thresholdParameterFor (timingMode, false), -36.0f, silent);
    engine.setFloat (FloatParam::ratioCompress, 4.0f, silent);
    engine.setInt (IntParam::limiterMode, 0, silent);
    // Deep is the one mode with lookahead here: 50 ms, which is 2400 samples at 48000 Hz. Other
    // modes get zero for all three values.
    engine.setInt (IntParam::lookaheadModeV2, deep ? 3 : 0, silent); // Peak, or OFF
    engine.setFloat (FloatParam::lookaheadMsV2, deep ? 50.0f : 0.0f, silent);
    engine.setFloat (FloatParam::lookaheadPercent, deep ? 50.0f : 0.0f, silent);
}

void LoudnessARATest::setARAMainBusLayout (LoudnessAudioProcessor& processor, const juce::AudioChannelSet& layout)
{
    // The main-bus getters of a layout return copies: the buses are set by index.
    auto buses = processor.getBusesLayout();
    // Input and output get the same layout, and other buses keep theirs. The change is to a copy
    // until setBusesLayout accepts it.
    buses.getChannelSet (true, 0) = layout;
    buses.getChannelSet (false, 0) = layout;
    LOUDNESS_ARA_TEST_EXPECT (processor.setBusesLayout (buses), "processor.setBusesLayout(layout)",
                              "setARAMainBusLayout");
}

void LoudnessARATest::updateLoudnessPlayback (Loudness& loudness, const juce::AudioChannelSet& layout,
                                              double sampleRate, int blockSize)
{
    const int channels = layout.size();
    loudness.updateChannelSet (layout);
    loudness.updatePlayback (sampleRate, blockSize, channels, channels);
    loudness.setLatencyBpm (loudness.getRealtimeBpm());
    {
        // The inner block frees the context before the listeners are told, so none of them runs
        // while it is locked.
        Loudness::Context::Lock lock (loudness.context);
        loudness.updateLatencyWithLockedContext (lock, channels, channels, sampleRate, true);
    }
    loudness.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });
}

// The change is relative, so calls add up: a target of -23 raised by 3 becomes -20. The value is
// set before the listeners are notified on the message thread, so they read the new one.
void LoudnessARATest::adjustARATargetLevel (Loudness& loudness, float deltaDb)
{
    loudness.setFloat (FloatParam::targetLoudnessV2, loudness.floatValues[FloatParam::targetLoudnessV2] + deltaDb, false);

    PluginTests::callSync ([&loudness]
    { loudness.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); }); });
}
