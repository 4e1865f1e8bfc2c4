#include "ProcessorProductTestSupport.h"
#include "app/PluginCommandLine.h"
#include "engine/LoudnessAudioThreadScope.h"
#include "processor/ProcessorTestSupport.h"

#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace loudness_processor_reactions_test
{
namespace
{
// The end of "limiterLookaheadMs"'s host range for a timing window at a rate.
float limiterRangeEnd (double sampleRate, float windowMs)
{
    // Rounds the window up to whole samples and converts back to milliseconds. At 44100 Hz a 25 ms
    // window is 1102.5 samples, which becomes 1103, or about 25.011 ms; at 48000 Hz it is exactly
    // 1200 samples and stays 25 ms.
    const float ms = static_cast<float> (std::ceil (sampleRate / 1000.0 * windowMs) / sampleRate * 1000.0);
    // Long windows stop at the limiter's own maximum, so they all give the same range end whatever
    // the rate.
    return std::min (ms, LoudnessAudioProcessor::maxLimiterLookaheadMs);
}

// Presets and themes are two instances of one template on the same engine, with the same method
// names. Binding to one of them first decides which list a call such as findMatchingPreset works
// on.
LoudnessPresets<PRESET_TYPE_PRESETS>& presetsOf (Loudness& engine) { return engine; }
LoudnessPresets<PRESET_TYPE_THEMES>& themesOf (Loudness& engine) { return engine; }

// A read-only view of the engine's stored values. Tests read through it and compare with the host
// parameters, while changes go through the engine's setters or the host side so that the reactions
// run.
const PluginParams& storeOf (const LoudnessAudioProcessor& processor) { return processor.engine; }

// Sets the product setting "loadPresetVisuals" for the scope.
class ScopedLoadPresetVisuals
{
public:
    // The settings lock lives only for this body and is taken afresh in the destructor. Code
    // running inside the scope can therefore lock the settings itself.
    explicit ScopedLoadPresetVisuals (bool on)
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        previous = settings->loadPresetVisuals;
        settings->loadPresetVisuals = on;
    }

    ~ScopedLoadPresetVisuals()
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->loadPresetVisuals = previous;
    }

    // A copy would write the previous setting back a second time, possibly over a later change, so
    // copying is ruled out.
    ScopedLoadPresetVisuals (const ScopedLoadPresetVisuals&) = delete;
    ScopedLoadPresetVisuals& operator= (const ScopedLoadPresetVisuals&) = delete;

private:
    // Holds what the constructor read; the initial value here is always overwritten before the
    // destructor uses it.
    bool previous = true;
};

// Position of the named entry in a list, -1 when absent.
int indexOf (const juce::var& list, const juce::String& name)
{
    // The first match wins if a name occurs twice. A juce::var that is not an array has size 0, so
    // it ends in -1 as well.
    for (int i = 0; i < list.size(); ++i)
        if (list[i].getProperty ("name", {}).toString() == name)
            return i;
    return -1;
}
} // namespace

//==============================================================================
TEST (LoudnessProcessorReactions, ProgramsAreThePresets)
{
    LoudnessAudioProcessor processor;
    const auto list = processor.engine.getPresetsList();
    ASSERT_TRUE (list.isArray());
    ASSERT_GT (list.size(), 1);

    EXPECT_EQ (processor.getNumPrograms(), list.size());

    // "Full Reset" (program 0) brings back the defaults, which match another program.
    const int defaultsProgram = presetsOf (processor.engine).findMatchingPreset() - 1;
    // findMatchingPreset counts from 1, hence the subtraction when it becomes a program index.
    // Requiring more than 0 rules out both no match (0 - 1 = -1) and program 0 itself.
    ASSERT_GT (defaultsProgram, 0);

    for (int k = 0; k < list.size(); ++k)
    {
        EXPECT_EQ (processor.getProgramName (k), list[k].getProperty ("name", {}).toString());

        processor.setCurrentProgram (k);
        // Program 0 is the exception: after loading it, the values equal those of the defaults'
        // program, and the current program is found by matching values, so that index is reported
        // instead of 0.
        EXPECT_EQ (processor.getCurrentProgram(), k == 0 ? defaultsProgram : k) << processor.getProgramName (k);
    }

    // Indices outside the list change nothing and have no name.
    const auto before = static_cast<const PluginParameterState&> (storeOf (processor));
    // One index below the range, the first one past its end and one far beyond it.
    for (const int k : { -1, list.size(), 1000 })
    {
        processor.setCurrentProgram (k);
        processor.changeProgramName (k, "x");
        EXPECT_EQ (processor.getProgramName (k), juce::String());
    }
    // The earlier state is a copy, not a reference, so this compares against values taken before
    // the invalid calls. Comparing all three kinds catches a change to a single parameter.
    EXPECT_EQ (storeOf (processor).floatValues, before.floatValues);
    EXPECT_EQ (storeOf (processor).intValues, before.intValues);
    EXPECT_EQ (storeOf (processor).boolValues, before.boolValues);
}

// Loading a program writes a whole set of values, yet listeners should get one layout notification
// for the lot. The log is created before the change, so a second notification would be counted
// too.
TEST (LoudnessProcessorReactions, ProgramChangeTellsTheEngineListenersOnce)
{
    LoudnessAudioProcessor processor;
    ScopedEngineLog log (processor.engine);

    processor.setCurrentProgram (3);
    EXPECT_EQ (log.layoutChangedCount, 1);
}

// What a host's display hears: the program-changed flag of each change note.
struct ProgramChangeLog : juce::AudioProcessorListener
{
    // The base class requires this override; value changes do not matter to the count kept here.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Change notes also report other things, such as latency, so only those with the program
        // flag set are added.
        programChanges += details.programChanged ? 1 : 0;
    }

    int programChanges = 0;
};

// A restore brings back the program the state was saved with, and an edit that
// leaves the matched preset tells the host so at the next poll, once.
TEST (LoudnessProcessorReactions, ProgramFollowsRestoresAndEdits)
{
    LoudnessAudioProcessor processor;
    ProgramChangeLog log;
    processor.addListener (&log);

    const auto list = processor.engine.getPresetsList();
    // Programs are looked up by name, so the test does not depend on their place in the list.
    const int saved = indexOf (list, "Leveling - Focus (look-ahead)");
    const int other = indexOf (list, "Leveling - Deep (look-ahead)");
    // More than 0 excludes a missing name (-1) and also program 0, which would report a different
    // program after loading.
    ASSERT_GT (saved, 0);
    ASSERT_GT (other, 0);

    processor.setCurrentProgram (saved);
    ASSERT_EQ (processor.getCurrentProgram(), saved);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // Moves to another program first; otherwise the restore below would have nothing to bring back
    // and would pass without doing anything.
    processor.setCurrentProgram (other);
    ASSERT_EQ (processor.getCurrentProgram(), other);

    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_EQ (processor.getCurrentProgram(), saved);
    // The log has been listening since before both setCurrentProgram calls, so a total of 1 means
    // that only the restore told the host and the host's own program choices were not echoed.
    EXPECT_EQ (log.programChanges, 1);

    // A value every leveling preset names, changed as a host or the interface would.
    log.programChanges = 0;
    processor.engine.setFloat (FloatParam::lookaheadPercent, 80.0f);
    // Calls the poll directly instead of waiting for its timer, which makes the moment of matching
    // exact and needs no running message loop.
    processor.programMatchFollower.timerCallback();
    EXPECT_NE (processor.getCurrentProgram(), saved);
    EXPECT_EQ (log.programChanges, 1);

    // Nothing changed since: the next poll tells nothing.
    processor.programMatchFollower.timerCallback();
    EXPECT_EQ (log.programChanges, 1);

    // The log is declared after the processor and so is destroyed before it. Removing it here
    // keeps the processor from holding a pointer to a dead listener.
    processor.removeListener (&log);
}

// While a restore holds the state lock on a host thread, writing the values
// the matcher reads, the message thread's poll leaves the match alone and
// does not wait; once the restore is done, the next poll matches.
TEST (LoudnessProcessorReactions, ProgramPollNeverMatchesDuringARestore)
{
    LoudnessAudioProcessor processor;
    ProgramChangeLog log;
    processor.addListener (&log);

    const int saved = indexOf (processor.engine.getPresetsList(), "Leveling - Focus (look-ahead)");
    ASSERT_GT (saved, 0);
    processor.setCurrentProgram (saved);
    ASSERT_EQ (processor.getCurrentProgram(), saved);
    // Starts the count afresh, so the zero expected during the lock and the one after it concern
    // the edit alone.
    log.programChanges = 0;

    // Two signals order the threads: one tells the test that the lock is taken, the other keeps it
    // taken until the poll has been checked.
    std::promise<void> held;
    std::promise<void> release;
    std::thread host ([&]
    {
        // A separate thread has to own the lock, because the point is how the message thread
        // behaves when somebody else has it.
        const std::lock_guard lock (processor.stateLock);
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the poll could run before the other thread has the lock and would then
    // match normally.
    held.get_future().wait();

    processor.engine.setFloat (FloatParam::lookaheadPercent, 80.0f);
    // The release is signalled only further down, so a poll that waited for the lock would hang
    // the test here. Returning at all shows that it merely tries.
    processor.programMatchFollower.timerCallback();
    EXPECT_EQ (processor.getCurrentProgram(), saved);
    EXPECT_EQ (log.programChanges, 0);

    release.set_value();
    // The signal alone does not mean the lock is free; joining does, since the guard has been
    // destroyed by the time the thread ends.
    host.join();

    // The edit made during the lock was not lost, only postponed: this poll finds the changed
    // value and reports it once.
    processor.programMatchFollower.timerCallback();
    EXPECT_NE (processor.getCurrentProgram(), saved);
    EXPECT_EQ (log.programChanges, 1);

    processor.removeListener (&log);
}

// A rebuilding change the host makes on its audio thread is carried out by the
// engine's reaction worker, which then moves the host ranges that follow the
// latency. Restores and programs (under the state lock) and preparations (under
// the preparation lock) change those parameters and ranges on host threads:
// the worker's reactions run with both held, so they never overlap.
TEST (LoudnessProcessorReactions, ReactionsHandedOnFromTheAudioThreadHoldTheStateAndPreparationLocks)
{
    LoudnessAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Stands in the engine's listener list and, while the worker's reaction is running, records
    // whether the two locks could have been taken by someone else.
    struct LockProbe : LoudnessListener
    {
        explicit LockProbe (LoudnessAudioProcessor& p) : processor (p) {}

        // On the worker: another thread tries the processor's locks meanwhile.
        void latencyChanged (int, int, double, bool) override
        {
            // The attempt must come from a different thread, as a try by the owning thread would
            // say nothing reliable. launch::async forces a new thread, and get() keeps the
            // callback from returning until both attempts are done.
            const auto [state, prepare] = std::async (std::launch::async, [this]
            {
                // Trying instead of locking avoids a deadlock: the worker holds the locks while it
                // waits for this very thread. A lock that is obtained after all is released when
                // the lambda returns.
                const std::unique_lock stateLock (processor.stateLock, std::try_to_lock);
                const std::unique_lock prepareLock (processor.prepareLock, std::try_to_lock);
                return std::pair { stateLock.owns_lock(), prepareLock.owns_lock() };
            }).get();
            stateTaken = state;
            prepareTaken = prepare;
            ++calls;
        }

        LoudnessAudioProcessor& processor;
        // Written on the worker and read on the test's thread, hence atomic.
        std::atomic<int> calls { 0 };
        std::atomic<bool> stateTaken { false };
        std::atomic<bool> prepareTaken { false };
    };

    LockProbe probe (processor);
    processor.engine.loudnessListeners.attach (&probe);

    std::thread audio ([&]
    {
        // Marks this thread as the audio thread for the engine, so the block size change is handed
        // to the worker instead of being carried out here.
        const LoudnessAudioThreadScope audioThread;
        processor.engine.setFloat (FloatParam::blockSize, 256.0f);
    });
    // Joining comes first, so that the change has surely been handed on when the next line waits
    // for the worker to finish it.
    audio.join();
    processor.engine.waitForPendingReconfiguration();
    // The probe is destroyed before the processor, so it has to leave the engine's list first, and
    // only after the worker is done calling it.
    processor.engine.loudnessListeners.detach (&probe);

    // Both flags start as false, so the two checks below mean something only if the probe was
    // really called.
    EXPECT_EQ (probe.calls.load(), 1);
    EXPECT_FALSE (probe.stateTaken.load());
    EXPECT_FALSE (probe.prepareTaken.load());
}

// The host's audio thread never builds a host range (that allocates): a timing
// change there that needs one not built yet - here the rate moved without the
// ranges - is left to the reaction worker, which brings range and limit to it.
TEST (LoudnessProcessorReactions, AudioThreadTimingChangeNeedingANewRangeIsFinishedByTheWorker)
{
    LoudnessAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto& engine = processor.engine;
    // Starts from a wide window, timing mode 1 with 100 ms, and lets the worker settle, so the
    // later change has a clear range to move away from.
    engine.setBool (BoolParam::timingLowLatency, false);
    engine.setInt (IntParam::timingModeV3, 1);
    engine.waitForPendingReconfiguration();
    auto* limiterLookahead = processor.getFloatParameter (FloatParam::limiterLookaheadMs);
    ASSERT_NE (limiterLookahead, nullptr);
    ASSERT_FLOAT_EQ (limiterLookahead->getNormalisableRange().end, limiterRangeEnd (48000.0, 100.0f));

    // Changes only the engine's rate; the host ranges still belong to 48000 Hz, so none exists yet
    // for the new rate.
    engine.setCurrentSampleRate (44100.0f);
    std::thread audio ([&]
    {
        const LoudnessAudioThreadScope audioThread;
        engine.setInt (IntParam::timingModeV3, 0);
    });
    audio.join();
    engine.waitForPendingReconfiguration();

    const float expected = limiterRangeEnd (44100.0, 25.0f);
    // The 25 ms window ends at 25 ms for 48000 Hz but at about 25.011 ms for 44100 Hz. If the two
    // were equal, a range left over from the old rate would go unnoticed.
    ASSERT_NE (expected, limiterRangeEnd (48000.0, 25.0f));
    EXPECT_FLOAT_EQ (limiterLookahead->getNormalisableRange().end, expected);
    // The engine clamps to this limit and the host scales by the range above, so both have to
    // arrive at the same end.
    EXPECT_FLOAT_EQ (engine.getFloatLimit (FloatParam::limiterLookaheadMs).max, expected);
}

TEST (LoudnessProcessorReactions, ChangeProgramNameRenamesTheListEntry)
{
    LoudnessAudioProcessor processor;
    // Kept because the new name goes into a list shared by other processors, not into this one
    // alone.
    const auto original = processor.getProgramName (2);

    processor.changeProgramName (2, "Renamed");
    EXPECT_EQ (processor.getProgramName (2), "Renamed");
    EXPECT_EQ (processor.engine.getPresetsList()[2].getProperty ("name", {}).toString(), "Renamed");
    // A neighbouring program still agrees with its own list entry, so the rename hit the index it
    // was given.
    EXPECT_EQ (processor.getProgramName (3), processor.engine.getPresetsList()[3].getProperty ("name", {}).toString());

    // The list is process-wide: put the name back.
    processor.changeProgramName (2, original);
    EXPECT_EQ (processor.getProgramName (2), original);
}

TEST (LoudnessProcessorReactions, ProgramLoadsTheHintedThemeOnlyWithLoadPresetVisuals)
{
    LoudnessAudioProcessor processor;
    auto& themes = themesOf (processor.engine);

    const auto presets = processor.engine.getPresetsList();
    const auto themeList = processor.engine.getThemesList();
    const int program = indexOf (presets, "Leveling - Deep (look-ahead)");
    ASSERT_GE (program, 0);
    const auto hinted = presets[program].getProperty ("themeNameHint", {}).toString();
    const int hintedTheme = indexOf (themeList, hinted);
    const int otherTheme = indexOf (themeList, "Orlek Green");
    ASSERT_GE (hintedTheme, 0);
    ASSERT_GE (otherTheme, 0);
    // With the same theme on both sides, the two passes below could not be told apart.
    ASSERT_NE (hintedTheme, otherTheme);

    for (const bool visuals : { false, true })
    {
        // Lives for one pass only, so the setting is back to its earlier value before the next
        // pass changes it.
        const ScopedLoadPresetVisuals setting (visuals);
        // Each pass begins from the same theme, and the check after it proves the starting point
        // before the program is loaded.
        themes.loadPreset (themes.findPreset ("Orlek Green"), true);
        ASSERT_EQ (themes.findMatchingPreset(), otherTheme + 1);

        processor.setCurrentProgram (program);

        // The match counts from 1, hence the + 1 on the list index. With visuals off the starting
        // theme must survive; with visuals on the preset's hinted theme replaces it. The program
        // itself loads either way.
        EXPECT_EQ (themes.findMatchingPreset(), (visuals ? hintedTheme : otherTheme) + 1) << "visuals " << visuals;
        EXPECT_EQ (processor.getCurrentProgram(), program);
    }
}

//==============================================================================
TEST (LoudnessProcessorReactions, LookaheadWindowByTimingMode)
{
    // The window does not grow steadily with the mode number: mode 4 has 300 ms, less than mode 3.
    // Modes 5 and -1 get the same 25 ms as mode 0.
    const std::pair<int, float> cases[] = { { 0, 25.0f }, { 1, 100.0f }, { 2, 400.0f }, { 3, 3000.0f },
                                            { 4, 300.0f }, { 5, 25.0f }, { -1, 25.0f } };

    for (const auto& [mode, window] : cases)
        EXPECT_EQ (LoudnessAudioProcessor::getLookaheadWindowMs (mode), window) << mode;
}

// Runs all cases on one processor in table order, so the range has to widen, stay and shrink
// again, and the stored value has to follow each time.
TEST (LoudnessProcessorReactions, LookaheadRangeFollowsTheTiming)
{
    struct Case
    {
        int timingMode;
        bool lowLatency;
        float expectedEnd; // of the registered "limiterLookaheadMs"
    };

    // At 48000 Hz mode 0 gives 25 ms, while the windows of modes 1 to 4 (100, 400, 3000 and 300
    // ms) all stop at 40 ms. Low latency leaves 0.01 ms instead of 0, which keeps the range's end
    // above its start, as juce::NormalisableRange requires.
    const Case cases[] = {
        { 0, false, 25.0f }, { 1, false, 40.0f }, { 2, false, 40.0f }, { 3, false, 40.0f },
        { 4, false, 40.0f }, { 2, true, 0.01f },
    };

    LoudnessAudioProcessor processor;
    auto& engine = processor.engine;
    engine.setCurrentSampleRate (48000.0f);

    auto* limiterLookahead = processor.getFloatParameter (FloatParam::limiterLookaheadMs);
    ASSERT_NE (limiterLookahead, nullptr);
    // Read before the first change, since replacing the range must move its end only and keep the
    // step size.
    const float interval = limiterLookahead->range.interval;

    for (const auto& c : cases)
    {
        engine.setBool (BoolParam::timingLowLatency, c.lowLatency);
        engine.setInt (IntParam::timingModeV3, c.timingMode);
        processor.updateLookaheadRange();

        EXPECT_FLOAT_EQ (limiterLookahead->getNormalisableRange().start, 0.0f);
        EXPECT_FLOAT_EQ (limiterLookahead->getNormalisableRange().end, c.expectedEnd) << c.timingMode << " " << c.lowLatency;
        EXPECT_FLOAT_EQ (limiterLookahead->getNormalisableRange().interval, interval);

        // The engine has its own copy of the bound. If it differed from the host range, a value
        // accepted on one side would be altered or out of range on the other.
        const auto& limit = engine.getFloatLimit (FloatParam::limiterLookaheadMs);
        EXPECT_TRUE (limit.enabled);
        EXPECT_FLOAT_EQ (limit.min, 0.0f);
        EXPECT_FLOAT_EQ (limit.max, c.expectedEnd);

        // The engine's value stays inside the new range, and the host shows it.
        const float value = storeOf (processor).floatValues[FloatParam::limiterLookaheadMs];
        // The last case is the hard one: the end drops from 40 ms to 0.01 ms, so a larger value
        // has to be pulled down.
        EXPECT_LE (value, c.expectedEnd);
        EXPECT_FLOAT_EQ (limiterLookahead->get(), value);
    }
}

namespace
{
// What a plug-in format's wrapper hears of the processor's parameters, and on
// which thread.
struct AnnouncementLog : juce::AudioProcessorListener
{
    // The value is the normalised one, from 0 to 1, as the host receives it, so it can change
    // while the value in milliseconds does not.
    struct Heard
    {
        int hostIndex;
        float value;
        std::thread::id thread;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int hostIndex, float value) override
    {
        // Announcements come from the test's thread as well as from the threads that process
        // blocks, so each access to the list is locked.
        const std::lock_guard<std::mutex> lock (mutex);
        heard.push_back ({ hostIndex, value, std::this_thread::get_id() });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<Heard> taken()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Hands over the entries and leaves an empty list, so each call returns only what was
        // heard since the one before.
        return std::exchange (heard, {});
    }

    std::mutex mutex;
    std::vector<Heard> heard;
};
} // namespace

// A range change that leaves the value in place moves only its normalised form.
// The host hears it again, once and silently: with the next block, on the thread
// that processes it, or on the message thread, whichever comes first. In the
// plug-in editions it is the block alone, which hands it to the host as an
// output change of that block: the VST3 controller belongs to the host's
// threads, and the LV2 wrapper reads what the host is setting on the audio
// thread without a lock.
TEST (LoudnessProcessorReactions, NarrowedRangeClampsAndReannouncesSilently)
{
    struct Case
    {
        const char* name;
        PluginEdition::Kind edition;
        juce::AudioProcessor::WrapperType wrapper;
        bool messageThreadAnnounces;
    };
    const Case cases[] = {
        { "application", PluginEdition::application, juce::AudioProcessor::wrapperType_Standalone, true },
        { "LV2", PluginEdition::plugin, juce::AudioProcessor::wrapperType_LV2, false },
        { "VST3", PluginEdition::plugin, juce::AudioProcessor::wrapperType_VST3, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedEdition edition (c.edition);
        // The wrapper type is picked up during construction, so it has to be set before the
        // processor exists. It is reset right after, or the next processor built on this thread
        // could take it over.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        LoudnessAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, c.wrapper);

        auto& engine = processor.engine;
        engine.setCurrentSampleRate (48000.0f);
        engine.setBool (BoolParam::timingLowLatency, false);
        engine.setInt (IntParam::timingModeV3, 2); // 400 ms: the full 40 ms
        processor.updateLookaheadRange();

        auto* parameter = processor.getFloatParameter (FloatParam::limiterLookaheadMs);
        ASSERT_NE (parameter, nullptr);
        // 10 ms fits both the 40 ms and the 25 ms range, so narrowing keeps the value and moves
        // only its normalised form, from 10/40 = 0.25 to 10/25 = 0.4.
        engine.setFloat (FloatParam::limiterLookaheadMs, 10.0f);
        processor.prepareToPlay (48000.0, 256);

        // Blocks are processed in place, so the buffer needs as many channels as the larger of
        // inputs and outputs. Its 256 samples match the prepared block size.
        juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;
        const auto processOnAThread = [&]
        {
            std::thread audio ([&] {
                buffer.clear();
                processor.processBlock (buffer, midi);
            });
            // Has to be read before the join, because a joined std::thread no longer reports the
            // id it had.
            const auto id = audio.get_id();
            audio.join();
            return id;
        };
        // One block and one message thread update run before the log is attached, so announcements
        // left over from the setup are out of the way.
        processOnAThread();
        processor.handleUpdateNowIfNeeded();

        AnnouncementLog log;
        processor.addListener (&log);
        // Empties the log and counts only the look-ahead's entries; other parameters may be
        // announced in between. Each counted entry must carry the expected thread and the new
        // normalised value, 10/25 = 0.4.
        const auto limiterHeard = [&] (std::thread::id expectedThread)
        {
            int count = 0;
            for (const auto& heard : log.taken())
            {
                if (heard.hostIndex != parameter->getParameterIndex())
                    continue;
                ++count;
                EXPECT_EQ (heard.thread, expectedThread);
                EXPECT_FLOAT_EQ (heard.value, 10.0f / 25.0f);
            }
            return count;
        };

        engine.setInt (IntParam::timingModeV3, 0); // 25 ms
        EXPECT_FLOAT_EQ (parameter->get(), 10.0f);
        EXPECT_FLOAT_EQ (hostSide (*parameter).getValue(), 10.0f / 25.0f);
        // The change is so far only marked as pending; the next block or the message thread
        // delivers it and clears the mark.
        EXPECT_TRUE (processor.lookaheadAnnouncementPending.load());
        // The timing's own change is heard at once; the look-ahead's not yet.
        EXPECT_EQ (limiterHeard (std::this_thread::get_id()), 0);

        // Taken after the timing change, so that the later comparison concerns the announcement
        // alone: telling the host again must not add an undo step.
        const int undoSteps = processor.getUndoManager().getNumActionsInCurrentTransaction();
        // Runs a pending update right here, as the message loop would. The application announces
        // at this point; in the plug-in cases the call must leave the announcement for the block.
        processor.handleUpdateNowIfNeeded();
        EXPECT_EQ (limiterHeard (std::this_thread::get_id()), c.messageThreadAnnounces ? 1 : 0);

        const auto audioThread = processOnAThread();
        // The counterpart of the check above: exactly one of the two routes reports the change,
        // never both and never neither.
        EXPECT_EQ (limiterHeard (audioThread), c.messageThreadAnnounces ? 0 : 1);
        EXPECT_FALSE (processor.lookaheadAnnouncementPending.load());
        EXPECT_EQ (processor.getUndoManager().getNumActionsInCurrentTransaction(), undoSteps);
        EXPECT_FLOAT_EQ (storeOf (processor).floatValues[FloatParam::limiterLookaheadMs], 10.0f);

        // Once told, the host hears nothing more of it.
        processOnAThread();
        processor.handleUpdateNowIfNeeded();
        EXPECT_EQ (limiterHeard (audioThread), 0);

        // A value above the new end is clamped in the engine and on the host.
        engine.setInt (IntParam::timingModeV3, 2);
        // 30 ms is legal in the 40 ms range but lies above the 25 ms end that the next line
        // brings, so this time the value itself must change.
        engine.setFloat (FloatParam::limiterLookaheadMs, 30.0f);
        engine.setInt (IntParam::timingModeV3, 0);
        EXPECT_FLOAT_EQ (storeOf (processor).floatValues[FloatParam::limiterLookaheadMs], 25.0f);
        EXPECT_FLOAT_EQ (parameter->get(), 25.0f);

        processor.removeListener (&log);
        processor.releaseResources();
    }
}

// A format's wrapper keeps what it tells the host for the host's threads: a
// value the plug-in moves on a thread of its own - the reaction worker
// finishing a timing change of the host's audio thread (the look-ahead it
// clamps), and for VST3 a thread the framework started (a plug-in's own
// message thread) - reaches the wrapper only with the next block, on the
// thread that processes it, while a host's thread saves and restores the
// state and reads every value meanwhile.
TEST (LoudnessProcessorReactions, ValuesMovedOnThePluginsOwnThreadsAreToldWithTheNextBlock)
{
    for (const auto format : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (format));
        const bool vst3 = format == juce::AudioProcessor::wrapperType_VST3;
        const ScopedEdition edition (PluginEdition::plugin);
        juce::AudioProcessor::setTypeOfNextNewPlugin (format);
        LoudnessAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor.prepareToPlay (48000.0, 256);
        auto& engine = processor.engine;
        engine.setBool (BoolParam::timingLowLatency, false);
        engine.setInt (IntParam::timingModeV3, 2); // 400 ms: the full 40 ms
        engine.waitForPendingReconfiguration();
        auto* lookahead = processor.getFloatParameter (FloatParam::limiterLookaheadMs);
        auto* bpm = processor.getFloatParameter (FloatParam::bpm);
        ASSERT_NE (lookahead, nullptr);
        ASSERT_NE (bpm, nullptr);
        engine.setFloat (FloatParam::limiterLookaheadMs, 30.0f);

        AnnouncementLog log;
        processor.addListener (&log);
        juce::MemoryBlock restored;
        std::mutex restoredMutex;
        std::atomic<bool> hosting { true };
        std::thread host ([&]
        {
            while (hosting)
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                {
                    const std::lock_guard lock (restoredMutex);
                    if (restored.getSize() > 0)
                        processor.setStateInformation (restored.getData(), (int) restored.getSize());
                }
                for (auto* parameter : processor.getParameters())
                    (void) parameter->getValue();
            }
        });
        std::vector<std::thread::id> hostThreads { std::this_thread::get_id(), host.get_id() };

        // The rate moved without the ranges: the worker builds them and clamps the look-ahead.
        engine.setCurrentSampleRate (44100.0f);
        std::thread audio ([&]
        {
            const LoudnessAudioThreadScope audioThread;
            engine.setInt (IntParam::timingModeV3, 0);
        });
        hostThreads.push_back (audio.get_id());
        audio.join();
        engine.waitForPendingReconfiguration();
        ASSERT_LT (lookahead->get(), 30.0f);

        // A plug-in's framework runs its messages on a thread it started, while
        // no editor ties them to a host's run loop; the host restores what it
        // holds now, again and again, while that thread moves the tempo.
        struct FrameworkThread : juce::Thread
        {
            explicit FrameworkThread (Loudness& e) : juce::Thread ("framework"), engine (e) {}
            void run() override
            {
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                for (int k = 0; k < 200; ++k)
                    engine.setFloat (FloatParam::bpm, k % 2 == 0 ? 98.0f : 97.0f);
            }
            Loudness& engine;
        } framework (engine);
        if (vst3)
        {
            {
                const std::lock_guard lock (restoredMutex);
                processor.getStateInformation (restored);
            }
            ASSERT_TRUE (framework.startThread());
            const bool ended = framework.waitForThreadToExit (10000);
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            ASSERT_TRUE (ended);
            const std::lock_guard lock (restoredMutex);
            restored.reset();
        }

        const auto others = [&] (const std::vector<AnnouncementLog::Heard>& heard)
        {
            std::vector<int> told;
            for (const auto& h : heard)
                if (std::find (hostThreads.begin(), hostThreads.end(), h.thread) == hostThreads.end())
                    told.push_back (h.hostIndex);
            return told;
        };
        EXPECT_EQ (others (log.taken()), std::vector<int> {}) << "heard on the plug-in's own threads";

        juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;
        std::thread block ([&] { processor.processBlock (buffer, midi); });
        const auto blockThread = block.get_id();
        block.join();
        hosting = false;
        host.join();

        std::vector<int> toldWithTheBlock;
        for (const auto& heard : log.taken())
            if (heard.thread == blockThread)
                toldWithTheBlock.push_back (heard.hostIndex);
        for (auto* told : { lookahead, bpm })
        {
            if (told == lookahead || vst3)
            {
                EXPECT_NE (std::find (toldWithTheBlock.begin(), toldWithTheBlock.end(), told->getParameterIndex()), toldWithTheBlock.end())
                    << told->getName (64);
            }
        }

        processor.removeListener (&log);
        processor.releaseResources();
    }
}

//==============================================================================
TEST (LoudnessProcessorReactions, HostAutomationOfLatencyDeferredParametersIsDropped)
{
    // Covers parameters whose changes are deferred because of latency: a value automated by the
    // host is ignored, while the same parameter arriving as restored state is applied.
    LoudnessAudioProcessor processor;
    int checked = 0;

    // Two values of the parameter's range other than the current one: the first
    // is automated, the second arrives as a restored state property.
    const auto twoOtherValues = [] (const juce::NormalisableRange<float>& range, float current)
    {
        std::vector<float> values;
        for (const float proportion : { 0.0f, 0.3f, 0.6f, 1.0f })
        {
            // Snapping matters for coarse ranges, where several proportions land on one legal
            // value. With a range of 0 to 2 in steps of 1 and a current value of 1, the four
            // proportions give 0, 1, 1 and 2, so 0 and 2 are kept.
            const float value = range.snapToLegalValue (range.convertFrom0to1 (proportion));
            // The proportions rise, so equal snapped values are neighbours and comparing with the
            // last one kept is enough to avoid duplicates.
            if (value != current && (values.empty() || values.back() != value) && values.size() < 2)
                values.push_back (value);
        }
        return values;
    };

    for (int index = 0; index < FloatParam::count; ++index)
    {
        auto* parameter = processor.getFloatParameter (index);
        // Skips indices without a host parameter before asking about deferral, so the calls below
        // have a parameter to work on.
        if (parameter == nullptr || ! storeOf (processor).latencyDeferred.get (PARAM_KIND_FLOAT, index))
            continue;

        const float before = storeOf (processor).floatValues[static_cast<size_t> (index)];
        const auto values = twoOtherValues (parameter->getNormalisableRange(), before);
        ASSERT_EQ (values.size(), 2u) << index;

        // This is the path host automation takes; the engine's stored value must stay as it was.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[0]));
        EXPECT_FLOAT_EQ (storeOf (processor).floatValues[static_cast<size_t> (index)], before) << index;

        // The second value differs from both the current and the automated one, so its arrival
        // cannot be mistaken for a late effect of the automation.
        processor.applyAudioParameterStateProperty (parameter->paramID, static_cast<double> (values[1]));
        EXPECT_FLOAT_EQ (storeOf (processor).floatValues[static_cast<size_t> (index)], values[1]) << index;
        ++checked;
    }

    for (int index = 0; index < IntParam::count; ++index)
    {
        auto* parameter = processor.getIntParameter (index);
        if (parameter == nullptr || ! storeOf (processor).latencyDeferred.get (PARAM_KIND_INT, index))
            continue;

        const int before = storeOf (processor).intValues[static_cast<size_t> (index)];
        std::vector<int> values;
        // Takes the first two integers of the range that differ from the current one: with a range
        // of 0 to 3 and a current value of 0, these are 1 and 2. The loop stops early, so a wide
        // range costs nothing.
        for (int v = parameter->getRange().getStart(); v <= parameter->getRange().getEnd() && values.size() < 2; ++v)
            if (v != before)
                values.push_back (v);
        ASSERT_EQ (values.size(), 2u) << index;

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (values[0])));
        EXPECT_EQ (storeOf (processor).intValues[static_cast<size_t> (index)], before) << index;

        processor.applyAudioParameterStateProperty (parameter->paramID, values[1]);
        EXPECT_EQ (storeOf (processor).intValues[static_cast<size_t> (index)], values[1]) << index;
        ++checked;
    }

    // If no parameter were deferred, both loops would skip everything and pass without checking
    // anything.
    EXPECT_GT (checked, 0);

    // An ordinary parameter follows host automation.
    auto* target = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (target, nullptr);
    target->setValueNotifyingHost (target->convertTo0to1 (-18.0f));
    EXPECT_FLOAT_EQ (storeOf (processor).floatValues[FloatParam::targetLoudnessV2], -18.0f);
}

TEST (LoudnessProcessorReactions, HostChangesTellTheEngineListenersExceptForOutputs)
{
    LoudnessAudioProcessor processor;
    ScopedEngineLog log (processor.engine);

    auto* target = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (target, nullptr);
    target->setValueNotifyingHost (target->convertTo0to1 (-20.0f));
    EXPECT_EQ (log.parametersChangedCount, 1);

    // The parameter may not be registered, in which case there is nothing to check. When it is,
    // the count stays at 1, because an output written by the host side is not an edit.
    if (auto* gainReduction = processor.getFloatParameter (FloatParam::gainReduction))
    {
        gainReduction->setValueNotifyingHost (0.5f);
        EXPECT_EQ (log.parametersChangedCount, 1);
    }

    // A silent publish of this processor is not passed on.
    {
        // The braces end the publishing scope directly after the change. -21 differs from the
        // earlier -20, so the count stays put because of the scope and not because the value was
        // the same.
        const PluginAudioParameterState::ScopedPublishing silent (processor, true);
        target->setValueNotifyingHost (target->convertTo0to1 (-21.0f));
    }
    EXPECT_EQ (log.parametersChangedCount, 1);

    EXPECT_TRUE (processor.isAudioParameterStatePropertyIgnored (PARAM_KIND_FLOAT, FloatParam::gainReduction));
    EXPECT_TRUE (processor.isAudioParameterStatePropertyIgnored (PARAM_KIND_FLOAT, FloatParam::gainChangeWrite));
    EXPECT_FALSE (processor.isAudioParameterStatePropertyIgnored (PARAM_KIND_FLOAT, FloatParam::targetLoudnessV2));
    // An index means something only together with its kind. The same number under the integer or
    // boolean kind names a different parameter, which must not be ignored.
    EXPECT_FALSE (processor.isAudioParameterStatePropertyIgnored (PARAM_KIND_INT, FloatParam::gainReduction));
    EXPECT_FALSE (processor.isAudioParameterStatePropertyIgnored (PARAM_KIND_BOOL, FloatParam::gainChangeWrite));
}

TEST (LoudnessProcessorReactions, GainChangeWriteHostChangesAreNotPassedOn)
{
    // The edition is set before the processor is constructed, so its parameters are created for
    // the plug-in edition, where this one is expected to be registered.
    const ScopedEdition edition (PluginEdition::plugin);
    LoudnessAudioProcessor processor;
    ScopedEngineLog log (processor.engine);

    auto* gainChangeWrite = processor.getFloatParameter (FloatParam::gainChangeWrite);
    ASSERT_NE (gainChangeWrite, nullptr);
    gainChangeWrite->setValueNotifyingHost (0.75f);
    EXPECT_EQ (log.parametersChangedCount, 0);

    // Clearing has to reach both the host's parameter and the engine's store; the exact comparison
    // with 0 is intended.
    processor.clearGainChangeWrite();
    EXPECT_EQ (gainChangeWrite->get(), 0.0f);
    EXPECT_EQ (storeOf (processor).floatValues[FloatParam::gainChangeWrite], 0.0f);
}

//==============================================================================
TEST (LoudnessProcessorReactions, EditorCommandsAreCoalesced)
{
    LoudnessAudioProcessor processor;
    ScopedFakeEditor first (processor);
    ScopedFakeEditor second (processor);

    // Twenty calls in a row leave one posted command, because a refresh that is still pending in
    // an editor covers the later ones.
    for (int i = 0; i < 20; ++i)
        processor.parametersChanged();

    for (const auto* editor : { &first, &second })
    {
        EXPECT_EQ (editor->count (0), 1);
        EXPECT_EQ (editor->count (1), 0);
    }

    // A layout change wants the layout command and a parameters refresh as well. The second is
    // already pending, so only the first is posted.
    processor.layoutChanged();
    EXPECT_EQ (first.count (1), 1);
    EXPECT_EQ (first.count (0), 1); // its parameters refresh is still pending

    // Once the editor has handled its commands, the next burst posts again.
    first.parametersRefreshPending = false;
    // Clearing both flags imitates an editor that has done its work. The next two layout changes
    // then post each command once more, bringing both counts to 2.
    first.layoutRefreshPending = false;
    processor.layoutChanged();
    processor.layoutChanged();
    EXPECT_EQ (first.count (1), 2);
    EXPECT_EQ (first.count (0), 2);
    // The second editor's flags were never cleared, so it receives nothing new: pending commands
    // are tracked per editor.
    EXPECT_EQ (second.count (1), 1);
    EXPECT_EQ (second.count (0), 1);
}

TEST (LoudnessProcessorReactions, ParameterResetRefillsTheSlotsAndTellsEveryEditor)
{
    LoudnessAudioProcessor processor;
    ScopedFakeEditor editor (processor);

    // Starts away from slot A, so the reset's return to it can be seen.
    processor.activeSlot = SLOT_C;
    processor.engine.setFloat (FloatParam::targetLoudnessV2, -16.0f);

    for (int round = 1; round <= 2; ++round)
    {
        // Each slot first holds values of its own that no default equals, so a
        // slot the reset leaves alone shows.
        for (const auto slot : { SLOT_A, SLOT_B, SLOT_C })
        {
            auto& record = processor.stateSlots[slot];
            record.hasState = false;
            // Gives each slot and round a number range of its own. For a slot numbered 1 in round
            // 2 the base is 2200, so float 3 holds 2203.25 and integer 3 holds 2203.
            const int base = 1000 * (slot + 1) + 100 * round;
            for (size_t index = 0; index < record.values.floatValues.size(); ++index)
                record.values.floatValues[index] = static_cast<float> (base) + static_cast<float> (index) + 0.25f;
            for (size_t index = 0; index < record.values.intValues.size(); ++index)
                record.values.intValues[index] = base + static_cast<int> (index);
            // A boolean has no out-of-the-way value, so it gets the opposite of its default for
            // the current edition.
            for (size_t index = 0; index < record.values.boolValues.size(); ++index)
                record.values.boolValues[index] = ! PluginParamCatalogue::bools()[index].defaultValue (PluginEdition::get());
        }

        processor.engine.resetParams (true, true, false);

        EXPECT_EQ (processor.activeSlot, SLOT_A);
        // The command is posted once for each reset, although the test clears no flag between
        // rounds.
        EXPECT_EQ (editor.count (3), round);

        const PluginParameterState& store = storeOf (processor);
        int compared = 0;
        for (const auto slot : { SLOT_A, SLOT_B, SLOT_C })
        {
            const auto& record = processor.stateSlots[slot];
            EXPECT_TRUE (record.hasState);
            for (int index = 0; index < FloatParam::count; ++index)
            {
                // Only parameters that take part in the slots are compared; the others may keep
                // the values filled in above.
                if (LoudnessStateSlots::floatTakesPart (index, processor))
                {
                    EXPECT_EQ (record.values.floatValues[static_cast<size_t> (index)], store.floatValues[static_cast<size_t> (index)])
                        << slot << " float " << index;
                    ++compared;
                }
            }
            for (int index = 0; index < IntParam::count; ++index)
            {
                if (LoudnessStateSlots::intTakesPart (index, processor))
                {
                    EXPECT_EQ (record.values.intValues[static_cast<size_t> (index)], store.intValues[static_cast<size_t> (index)])
                        << slot << " int " << index;
                    ++compared;
                }
            }
            for (int index = 0; index < BoolParam::count; ++index)
            {
                if (LoudnessStateSlots::boolTakesPart (index, processor))
                {
                    EXPECT_EQ (record.values.boolValues[static_cast<size_t> (index)], store.boolValues[static_cast<size_t> (index)])
                        << slot << " bool " << index;
                    ++compared;
                }
            }
        }
        // Guards against a filter that leaves out too much: over the three slots, more than 300
        // comparisons must have run in this round.
        EXPECT_GT (compared, 3 * 100);
    }
}

//==============================================================================
TEST (LoudnessProcessorReactions, CaptureSuffixes)
{
    // The numbers 5, 7 and -1 have no suffix of their own and share one fallback, on both sides of
    // the known range.
    const std::pair<int, const char*> cases[] = {
        { 0, "" }, { 1, "-720p" }, { 2, "-rda-landscape" }, { 3, "-rda-square" },
        { 4, "-rda-vertical" }, { 5, "-unknown" }, { 7, "-unknown" }, { -1, "-unknown" },
    };

    for (const auto& [type, suffix] : cases)
        EXPECT_EQ (LoudnessAudioProcessor::getCaptureSuffix (type), suffix) << type;
}

TEST (LoudnessProcessorReactions, FloatDefaultValues)
{
    LoudnessAudioProcessor processor;

    auto* target = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (target, nullptr);
    // The host keeps its default in normalised form, so it is converted back to the parameter's
    // own unit before the comparison.
    const float hostDefault = target->convertFrom0to1 (hostSide (*target).getDefaultValue());
    // Moves the current value 3 below the default; otherwise returning the current value would
    // pass as well.
    processor.engine.setFloat (FloatParam::targetLoudnessV2, hostDefault - 3.0f);
    EXPECT_FLOAT_EQ (processor.getFloatParamDefaultValue (FloatParam::targetLoudnessV2), hostDefault);

    int unregistered = -1;
    for (int index = 0; index < FloatParam::count && unregistered < 0; ++index)
        if (processor.getFloatParameter (index) == nullptr)
            unregistered = index;
    ASSERT_GE (unregistered, 0);
    // Without a host parameter there is no host default to ask for, so the engine's stored value
    // is the answer.
    EXPECT_FLOAT_EQ (processor.getFloatParamDefaultValue (unregistered),
                     storeOf (processor).floatValues[static_cast<size_t> (unregistered)]);

    // Covers the index below the range, the first one past its end and one chosen as a plain
    // number; all of them give 0.
    for (const int outside : { -1, static_cast<int> (FloatParam::count), 300 })
        EXPECT_EQ (processor.getFloatParamDefaultValue (outside), 0.0f);
}

TEST (LoudnessProcessorReactions, FailedFileLoadLeavesFileModeOff)
{
    // Tasks run inline, without a progress window.
    PluginCommandLine::setArguments ({ "--test" });
    // The answers derived from the arguments are cached, so new arguments take effect only after
    // the cache is reset.
    PluginCommandLine::resetCachedPredicates();

    LoudnessAudioProcessor processor;
    ScopedEngineLog log (processor.engine);
    ScopedFakeEditor editor (processor);

    // A load that opens nothing leaves no file open and asks for a new layout;
    // the window showed the file's name while it tried and the product's after.
    processor.loadAudioFiles ({ "/nonexistent/file.wav" });
    EXPECT_EQ (processor.getAudioFileState(), 0);
    EXPECT_GE (log.layoutChangedCount, 1);
    // Stops the test if fewer than two titles arrived, since the checks below read the first and
    // the last entry.
    ASSERT_GE (editor.titles.size(), 2) << editor.titles.joinIntoString ("|");
    // The title shows the file's name without its directory.
    EXPECT_EQ (editor.titles[0], "file.wav");
    EXPECT_EQ (editor.titles[editor.titles.size() - 1], "Orlek Gainwright");

    // Closing without an open file does nothing.
    const int before = log.layoutChangedCount;
    processor.closeAudioFile();
    EXPECT_EQ (log.layoutChangedCount, before);

    // Arguments and cached answers belong to the whole process, so they are cleared again for the
    // tests that follow.
    PluginCommandLine::setArguments ({});
    PluginCommandLine::resetCachedPredicates();
}

TEST (LoudnessProcessorReactions, UnsubscribesWhenAnObserverDetaches)
{
    LoudnessAudioProcessor processor;
    LoudnessInterfaceObserver observer;

    processor.attachObserver (&observer);
    EXPECT_EQ (observer.processor, &processor);
    // Attaching sets the observer's processor but gives it no editor.
    EXPECT_EQ (observer.editor, nullptr);

    // Detaching unsubscribes the processor from the engine, as the protocol says.
    processor.detachObserver (&observer);
    processor.engine.setFloat (FloatParam::targetLoudnessV2, -17.0f);
    // The engine took the new value, but the unsubscribed processor did not hear of it, so the
    // host's parameter stays behind.
    EXPECT_NE (processor.getFloatParameter (FloatParam::targetLoudnessV2)->get(), -17.0f);

    // This call subscribes the processor to the engine again. The next value, -15, differs from
    // the missed -17, so the match comes from the new change.
    processor.interfacesChanged();
    processor.engine.setFloat (FloatParam::targetLoudnessV2, -15.0f);
    EXPECT_FLOAT_EQ (processor.getFloatParameter (FloatParam::targetLoudnessV2)->get(), -15.0f);
}
} // namespace loudness_processor_reactions_test
