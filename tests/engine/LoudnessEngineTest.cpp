#include "engine/Loudness.h"

#include "app/PluginCommandLine.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace loudness_engine_test
{
namespace
{
// Engines built with the default constructor use the process's shared settings
// storage; under "--unit-tests" it has no file, so no test here touches a user's
// settings whatever HOME is.
class UnitTestArguments : public ::testing::Environment
{
public:
    void SetUp() override
    {
        PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
        PluginCommandLine::resetCachedPredicates();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new UnitTestArguments());

// Every notification as a line of text, in order of arrival.
struct RecordingListener : LoudnessListener
{
    explicit RecordingListener (std::string listenerName = {}) : name (std::move (listenerName)) {}

    void paramsResetting (bool, bool, bool) override { record ("paramsResetting"); }
    void paramsReset (bool, bool, bool) override { record ("paramsReset"); }
    void layoutChanged() override { record ("layoutChanged"); }

    void optimizationStateChanged (OptimizationState from, OptimizationState to) override
    {
        record ("optimization " + std::to_string (from) + "->" + std::to_string (to));
    }

    void playbackStateChanged (PlaybackState from, PlaybackState to) override
    {
        record ("playback " + std::to_string (from) + "->" + std::to_string (to));
    }

    void record (const std::string& event) { events.push_back (name.empty() ? event : name + " " + event); }

    std::string name;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// A settings file in a fresh temporary folder, removed at the end with the lock
// file beside it.
struct TemporarySettings
{
    TemporarySettings()
    {
        static std::atomic<int> counter { 0 };
        const auto id = juce::String (getpid()) + "-" + juce::String (++counter);
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orlek-engine-test-" + id, "", false);
        folder.createDirectory();
        lockName = "Orlek-settings-engine-test-" + id;
    }

    ~TemporarySettings() { folder.deleteRecursively(); }

    juce::File folder;
    juce::File file = folder.getChildFile ("engine.global.settings");
    juce::String lockName;
};

// An engine without a settings file and with its own storage.
struct FilelessEngine
{
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-engine-test-fileless" };
    std::unique_ptr<Loudness> engine = std::make_unique<Loudness> (storage);
};

// Counts the parameter reactions that reach an engine.
class CountingEngine : public Loudness
{
public:
    using Loudness::Loudness;

    void floatChanged (int index, float oldValue, float newValue, bool silent) override
    {
        ++reactions;
        Loudness::floatChanged (index, oldValue, newValue, silent);
    }

    void intChanged (int index, int oldValue, int newValue, bool silent) override
    {
        ++reactions;
        Loudness::intChanged (index, oldValue, newValue, silent);
    }

    void boolChanged (int index, bool oldValue, bool newValue, bool silent) override
    {
        ++reactions;
        Loudness::boolChanged (index, oldValue, newValue, silent);
    }

    int reactions = 0;
};
} // namespace

//==============================================================================
TEST (LoudnessEngine, FreshEngineHasNoChannelsAndInitialStates)
{
    Loudness engine; // the shared storage, fileless under "--unit-tests"

    EXPECT_EQ (engine.getPlaybackState(), PLAYBACK_STATE_INITIAL);
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_CLEARED);
    EXPECT_EQ (engine.meterGeneration.load(), 1);
    EXPECT_EQ (engine.getChannelCount(), 0);
    EXPECT_TRUE (engine.jumpOnReset());
    EXPECT_FALSE (engine.jumpOnDiscontinuity());

    {
        Loudness::Context::Lock context (engine.context);
        EXPECT_EQ (context->inputChannelCount, 0);
        EXPECT_EQ (context->outputChannelCount, 0);
        EXPECT_EQ (context->latencySamples, 0);
        EXPECT_EQ (context->meterGenerationStamp, 0);
        EXPECT_EQ (context->reconfigureGeneration, 1); // raised once by the constructor

        // The history reads the engine's own context's rolling windows.
        const std::lock_guard history (engine.historyMutex);
        EXPECT_EQ (&engine.history.getRollingWindows(), &context->rollingWindows.get());
    }

    EXPECT_EQ (engine.lookAndFeelManagerInUse, &engine.ownLookAndFeelManager); // no application manager here
}

// The constructor applies every default without reacting to it, and only then
// joins the store's listener list, once, at its end.
TEST (LoudnessEngine, ConstructionResetsParametersWithoutReactions)
{
    PluginGlobalsStorage storage (juce::File(), "Orlek-settings-engine-test-fileless");
    CountingEngine engine (storage);

    PluginParams defaults;
    defaults.resetParams (true, true, true);
    EXPECT_EQ (engine.floatValues, defaults.floatValues);
    EXPECT_EQ (engine.intValues, defaults.intValues);
    EXPECT_EQ (engine.boolValues, defaults.boolValues);

    EXPECT_EQ (engine.reactions, 0);
    EXPECT_EQ (engine.listeners.size(), 1);

    engine.setBool (BoolParam::showStats, ! engine.getShowStats());
    EXPECT_EQ (engine.reactions, 1);

    RecordingListener late;
    engine.loudnessListeners.attach (&late);
    EXPECT_TRUE (late.events.empty()); // nothing was told before anyone could listen
    engine.loudnessListeners.detach (&late);
}

//==============================================================================
// Each setter call of the table, through the engine or through the base whose
// table it overrides, and what every listener hears: one (old, new) per change,
// nothing for the same value again.
TEST (LoudnessEngine, StateSettersNotifyEveryListenerOncePerChange)
{
    FilelessEngine f;
    auto& engine = *f.engine;
    RecordingListener first ("a"), second ("b");
    engine.loudnessListeners.attach (&first);
    engine.loudnessListeners.attach (&second);

    PluginPlaybackState& playbackBase = engine;
    LoudnessOptimizationState& optimizationBase = engine;

    struct Step
    {
        std::function<void()> call;
        const char* expected; // nullptr: nobody is told
    };

    const Step steps[] = {
        { [&] { engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME); }, "playback 0->2" },
        { [&] { engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME); }, nullptr },
        { [&] { playbackBase.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE); }, "playback 2->3" },
        { [&] { playbackBase.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE); }, nullptr },
        { [&] { engine.setPlaybackState (PLAYBACK_STATE_NO_TIMELINE, nullptr); }, "playback 3->1" },
        { [&] { engine.setOptimizationState (OPTIMIZATION_STATE_CLEARED); }, nullptr },
        { [&] { optimizationBase.startOpening(); }, "optimization 0->1" },
        { [&] { optimizationBase.startAnalyzing(); }, "optimization 1->2" },
        { [&] { optimizationBase.startAnalyzing(); }, nullptr },
        { [&] { optimizationBase.finishOptimizing(); }, "optimization 2->5" },
        { [&] { engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZED); }, "optimization 5->3" },
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        first.events.clear();
        second.events.clear();
        steps[i].call();

        const auto expected = steps[i].expected != nullptr ? Events { steps[i].expected } : Events {};
        EXPECT_EQ (first.events.size(), expected.size()) << "step " << i;
        EXPECT_EQ (second.events.size(), expected.size()) << "step " << i;

        if (steps[i].expected != nullptr)
        {
            EXPECT_EQ (first.events, Events { std::string ("a ") + steps[i].expected }) << "step " << i;
            EXPECT_EQ (second.events, Events { std::string ("b ") + steps[i].expected }) << "step " << i;
        }
    }

    EXPECT_EQ (engine.getPlaybackState(), PLAYBACK_STATE_NO_TIMELINE);
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);

    engine.loudnessListeners.detach (&first);
    engine.loudnessListeners.detach (&second);
}

// Threads that change a state together: every real change is reported once with
// its true predecessor, so the reported changes chain from the first state to the
// last, and each state is entered as often as it is left (the first and the last
// excepted).
TEST (LoudnessEngine, ConcurrentStateChangesReportEachChangeOnce)
{
    constexpr int states = 3;
    constexpr int threads = 4;
    constexpr int changesPerThread = 20000;

    struct Counts : LoudnessListener
    {
        std::array<std::atomic<int>, 8> entered {}, left {};

        void count (int from, int to)
        {
            ++left[(size_t) std::clamp (from, 0, 7)];
            ++entered[(size_t) std::clamp (to, 0, 7)];
        }

        void optimizationStateChanged (OptimizationState from, OptimizationState to) override { count (from, to); }
        void playbackStateChanged (PlaybackState from, PlaybackState to) override { count (from, to); }
    };

    struct Case
    {
        const char* name;
        std::function<void (Loudness&, int)> set;
        std::function<int (const Loudness&)> get;
    };

    const Case cases[] = {
        { "optimization", [] (Loudness& e, int s) { e.setOptimizationState ((OptimizationState) s); },
          [] (const Loudness& e) { return (int) e.getOptimizationState(); } },
        { "playback", [] (Loudness& e, int s) { e.setPlaybackState ((PlaybackState) s); },
          [] (const Loudness& e) { return (int) e.getPlaybackState(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FilelessEngine f;
        auto& engine = *f.engine;
        Counts counts;
        engine.loudnessListeners.attach (&counts);

        const int first = c.get (engine);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&, t]
            {
                for (int i = 0; i < changesPerThread; ++i)
                    c.set (engine, (i + t) % states);
            });
        for (auto& w : workers)
            w.join();

        engine.loudnessListeners.detach (&counts);
        const int last = c.get (engine);

        for (int s = 0; s < 8; ++s)
            EXPECT_EQ (counts.entered[(size_t) s].load() - counts.left[(size_t) s].load(),
                       (s == last ? 1 : 0) - (s == first ? 1 : 0)) << "state " << s;
    }
}

// The snapshot menu on the engine: export writes a file only for a captured
// signal, import enables and fills another signal from it, copy enables and
// copies; a damaged file changes nothing.
TEST (LoudnessEngine, SnapshotMenuExportsImportsAndCopies)
{
    FilelessEngine f;
    auto& engine = *f.engine;
    engine.updatePlayback (48000.0, 512, 2, 2);
    ASSERT_EQ (engine.snapshots.getChannelCount(), 2);

    const std::vector<int> counts { 4, 0, 9, 1 };
    {
        const std::lock_guard lock (engine.snapshotMutex);
        engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_TARGET, 0, 4, counts.data(), false);
        engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_TARGET, 1, 4, counts.data(), false);
    }

    const auto captured = [&engine] (MeasurementType m, int channel)
    {
        const std::lock_guard lock (engine.snapshotMutex);
        const auto& data = engine.snapshots.getMeasurementData (m).captured;
        const int* p = data.buckets[(size_t) channel];
        return p != nullptr ? std::vector<int> (p, p + data.bucketCount) : std::vector<int> {};
    };

    const juce::TemporaryFile empty (".xml"), exported (".xml"), damaged (".xml");
    EXPECT_EQ (engine.exportSnapshot (MEASUREMENT_TYPE_OUTPUT, empty.getFile()), "");
    EXPECT_FALSE (empty.getFile().exists());
    ASSERT_EQ (engine.exportSnapshot (MEASUREMENT_TYPE_TARGET, exported.getFile()), "");
    ASSERT_TRUE (exported.getFile().existsAsFile());

    ASSERT_TRUE (damaged.getFile().replaceWithText ("<Other/>"));
    EXPECT_NE (engine.importSnapshot (MEASUREMENT_TYPE_SOURCE, damaged.getFile()), "");
    EXPECT_FALSE (engine.getSnapshotEnable (MEASUREMENT_TYPE_SOURCE));
    EXPECT_TRUE (captured (MEASUREMENT_TYPE_SOURCE, 0).empty());

    EXPECT_EQ (engine.importSnapshot (MEASUREMENT_TYPE_SOURCE, exported.getFile()), "");
    EXPECT_TRUE (engine.getSnapshotEnable (MEASUREMENT_TYPE_SOURCE));
    EXPECT_EQ (captured (MEASUREMENT_TYPE_SOURCE, 0), counts);
    EXPECT_EQ (captured (MEASUREMENT_TYPE_SOURCE, 1), counts);

    engine.copySnapshot (MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_OUTPUT);
    EXPECT_TRUE (engine.getSnapshotEnable (MEASUREMENT_TYPE_OUTPUT));
    EXPECT_EQ (captured (MEASUREMENT_TYPE_OUTPUT, 1), counts);
}

//==============================================================================
TEST (LoudnessEngine, ProcessBlockStateTruthTable)
{
    FilelessEngine f;
    auto& engine = *f.engine;

    struct Case
    {
        bool tailFlush;
        OptimizationState optimization;
        PlaybackState playback;
        int blockIndex;
        bool testProcess; // started with "--test"
        int expected;
    };

    const Case cases[] = {
        // The tail flush wins over everything.
        { true, OPTIMIZATION_STATE_ANALYZING, PLAYBACK_STATE_TIMELINE_REALTIME, 5, true, 0 },
        { true, OPTIMIZATION_STATE_FINISHED, PLAYBACK_STATE_TIMELINE_OFFLINE, -1, false, 0 },
        // Analysing only counts on a running timeline.
        { false, OPTIMIZATION_STATE_ANALYZING, PLAYBACK_STATE_TIMELINE_REALTIME, -1, false, 1 },
        { false, OPTIMIZATION_STATE_ANALYZING, PLAYBACK_STATE_TIMELINE_OFFLINE, 3, true, 1 },
        { false, OPTIMIZATION_STATE_ANALYZING, PLAYBACK_STATE_NO_TIMELINE, -1, false, 0 },
        { false, OPTIMIZATION_STATE_ANALYZING, PLAYBACK_STATE_INITIAL, 7, true, 3 },
        // An optimised timeline plays back.
        { false, OPTIMIZATION_STATE_FINISHED, PLAYBACK_STATE_TIMELINE_REALTIME, -1, false, 2 },
        { false, OPTIMIZATION_STATE_FINISHED, PLAYBACK_STATE_TIMELINE_OFFLINE, 2, true, 2 },
        { false, OPTIMIZATION_STATE_FINISHED, PLAYBACK_STATE_NO_TIMELINE, 4, false, 0 },
        { false, OPTIMIZATION_STATE_OPTIMIZING, PLAYBACK_STATE_TIMELINE_OFFLINE, -1, false, 0 },
        // "--test" marks positioned blocks only.
        { false, OPTIMIZATION_STATE_ANALYZED, PLAYBACK_STATE_TIMELINE_REALTIME, 7, true, 3 },
        { false, OPTIMIZATION_STATE_CLEARED, PLAYBACK_STATE_INITIAL, 0, true, 3 },
        { false, OPTIMIZATION_STATE_CLEARED, PLAYBACK_STATE_INITIAL, -1, true, 0 },
        { false, OPTIMIZATION_STATE_CLEARED, PLAYBACK_STATE_INITIAL, 0, false, 0 },
    };

    for (const auto& c : cases)
    {
        auto arguments = juce::StringArray { "--unit-tests" };
        if (c.testProcess)
            arguments.add ("--test");
        PluginCommandLine::setArguments (arguments);
        PluginCommandLine::resetCachedPredicates();

        engine.tailFlush = c.tailFlush;
        engine.setOptimizationState (c.optimization);
        engine.setPlaybackState (c.playback);

        EXPECT_EQ (engine.getProcessBlockState (c.blockIndex), c.expected)
            << "flush " << c.tailFlush << ", optimisation " << c.optimization << ", playback " << c.playback
            << ", block " << c.blockIndex << ", --test " << c.testProcess;
    }

    PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
    PluginCommandLine::resetCachedPredicates();
}

//==============================================================================
// The optimiser's task is stood in for by a future that a helper thread
// fulfils later; the destructor must not return before it has.
TEST (LoudnessEngine, DestructionWaitsForRunningOptimization)
{
    RecordingListener listener;
    std::atomic<bool> taskDone { false };
    std::promise<void> task;
    std::thread worker;

    {
        FilelessEngine f;
        f.engine->loudnessListeners.attach (&listener);

        {
            Loudness::TimelineProtector::Lock timeline (f.engine->timeline);
            timeline->optimizerTask = task.get_future();
        }

        f.engine->setOptimizationState (OPTIMIZATION_STATE_OPTIMIZING);

        worker = std::thread ([&]
                              {
                                  std::this_thread::sleep_for (std::chrono::milliseconds (50));
                                  taskDone = true;
                                  task.set_value();
                              });

        f.engine.reset();
        EXPECT_TRUE (taskDone);
    }

    worker.join();
    EXPECT_EQ (listener.events, (Events { "optimization 0->4", "optimization 4->3" }));
}

// Without a running optimisation the destructor only ends the analysis state.
TEST (LoudnessEngine, DestructionEndsAnalysisState)
{
    RecordingListener listener;
    {
        FilelessEngine f;
        f.engine->loudnessListeners.attach (&listener);
    }
    EXPECT_EQ (listener.events, (Events { "optimization 0->3" }));
}

//==============================================================================
TEST (LoudnessEngine, DestructionWritesGlobalsOnlyWhenChanged)
{
    using Settings = LoudnessSettingsStore::Protected;
    const auto renderBPP = [] { return Settings::Lock (LoudnessSettingsStore::settings)->renderBPP; };

    TemporarySettings settings;
    PluginGlobalsStorage storage (settings.file, settings.lockName);
    const auto saved = *Settings::Lock (LoudnessSettingsStore::settings);

    // Unchanged: the file that did not exist still does not.
    std::make_unique<Loudness> (storage).reset();
    EXPECT_FALSE (settings.file.exists());

    // Changed: written, and nothing is left unsaved.
    {
        Loudness engine (storage);
        const int changed = renderBPP() == 16 ? 8 : 16;
        Settings::Lock (LoudnessSettingsStore::settings)->renderBPP = changed;
        ASSERT_TRUE (engine.hasUnsavedChanges());
    }

    ASSERT_TRUE (settings.file.existsAsFile());
    juce::PropertiesFile reader (settings.file, PluginGlobalsStorage::makeOptions());
    EXPECT_EQ (LoudnessSettingsStore::read (reader, true).renderBPP, renderBPP());

    // The destructor of a later engine that changes nothing does not write the
    // file again. (Its construction may: loading merges missing keys back.)
    auto later = std::make_unique<Loudness> (storage);
    settings.file.deleteFile();
    later.reset();
    EXPECT_FALSE (settings.file.exists());

    *Settings::Lock (LoudnessSettingsStore::settings) = saved;
}

//==============================================================================
// updateLayout reaches every listener in order, and a listener that overrides
// nothing takes every notification without disturbing the others.
TEST (LoudnessEngine, UpdateLayoutReachesEveryListener)
{
    FilelessEngine f;
    auto& engine = *f.engine;
    RecordingListener first ("a"), last ("b");
    LoudnessListener silent;

    engine.loudnessListeners.attach (&first);
    engine.loudnessListeners.attach (&silent);
    engine.loudnessListeners.attach (&last);

    engine.updateLayout();
    engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE);
    engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZING);

    // The rest of the interface, which only later operations use.
    silent.paramsResetting (true, true, false);
    silent.paramsReset (true, true, false);
    silent.channelSetChanged (juce::AudioChannelSet::stereo());
    silent.latencySamplesChanged (512);
    silent.parametersChanged();
    silent.latencyChanged (2, 2, 48000.0, true);

    EXPECT_EQ (first.events, (Events { "a layoutChanged", "a playback 0->3", "a optimization 0->2" }));
    EXPECT_EQ (last.events, (Events { "b layoutChanged", "b playback 0->3", "b optimization 0->2" }));

    engine.loudnessListeners.detach (&first);
    engine.loudnessListeners.detach (&silent);
    engine.loudnessListeners.detach (&last);
}
} // namespace loudness_engine_test
