// Host automation arriving on the audio thread: every host parameter of the
// application's processor gets random values from the thread that processes
// its blocks. What the reactions do there allocates nothing and waits for no
// lock (every other step another thread holds each lock a reaction could
// want, from the engine's context to the processor's state lock), and once
// what they handed on has landed, the processor's output is the output of a
// run in which the same values arrive from the message thread: the audio, the
// leveler's learned and predicted state after every block, and in the end the
// histories' lengths and contents and the snapshots.
#include "AllocationCount.h"
#include "TestSignals.h"
#include "app/PluginCommandLine.h"
#include "engine/LoudnessAudioThreadScope.h"
#include "processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

// One automation step: a host parameter and the normalised value it gets.
struct Step
{
    int parameter;
    float value;
};

// Every host parameter twice, each pass in its own random order, with random values.
std::vector<Step> makeScript (int parameterCount, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (0.0f, 1.0f);
    std::vector<Step> steps;

    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<int> order ((std::size_t) parameterCount);
        for (int i = 0; i < parameterCount; ++i)
            order[(std::size_t) i] = i;
        std::shuffle (order.begin(), order.end(), random);

        for (const int p : order)
            steps.push_back ({ p, value (random) });
    }
    return steps;
}

// Holds, on a thread of its own, every lock that a thread other than the audio
// thread may hold for long, until told to let go. A reaction that waited for
// one of them would keep the audio thread from telling it, so the holder lets
// go by itself after a while and reports that it had to.
class LockHolder
{
public:
    explicit LockHolder (LoudnessAudioProcessor& p) : processor (p) {}

    void hold()
    {
        released = std::promise<void>();
        auto held = std::make_shared<std::promise<void>>();
        auto heldFuture = held->get_future();
        worker = std::thread ([this, held, release = released.get_future()]
        {
            auto& engine = processor.engine;
            const std::lock_guard<std::recursive_mutex> state (processor.stateLock);
            const std::lock_guard<std::recursive_mutex> prepare (processor.prepareLock);
            Loudness::Context::Lock context (engine.context);
            Loudness::TimelineProtector::Lock timeline (engine.timeline);
            const std::lock_guard history (engine.historyMutex);
            const std::lock_guard<std::mutex> snapshots (engine.snapshotMutex);
            held->set_value();

            if (release.wait_for (std::chrono::seconds (2)) != std::future_status::ready)
                waited = true;
        });
        heldFuture.wait();
    }

    void release()
    {
        released.set_value();
        worker.join();
    }

    bool someoneWaited() const { return waited; }

private:
    LoudnessAudioProcessor& processor;
    std::promise<void> released;
    std::thread worker;
    bool waited = false;
};

// Runs on the message thread (the test's own) what the audio thread asks of it.
class MessageThreadSetter
{
public:
    // Audio thread: has the message thread make the change and waits for it.
    void set (juce::AudioProcessorParameter& parameter, float value)
    {
        std::unique_lock<std::mutex> lock (mutex);
        request = [&parameter, value] { parameter.setValueNotifyingHost (value); };
        changed.notify_all();
        changed.wait (lock, [this] { return request == nullptr; });
    }

    void finish()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        finished = true;
        changed.notify_all();
    }

    // Message thread: serves requests until finish().
    void serve()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            changed.wait (lock, [this] { return request != nullptr || finished; });
            if (request == nullptr)
                return;
            request();
            request = nullptr;
            changed.notify_all();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> request;
    bool finished = false;
};

struct Outcome
{
    std::vector<float> output; // both channels, block after block
    std::vector<float> state;  // the leveler's state after every block, then the histories and snapshots
    long allocations = 0;      // on the audio thread while automating
    bool lockWaited = false;
};

// What the reactions reset or resize, as numbers: in the own context the
// learned windows, predictive models and scheduled targets; in the history its
// lengths and the fill of the guard and learn windows.
void traceEngineState (Loudness& engine, std::vector<float>& trace)
{
    Loudness::Context::Lock context (engine.context);
    {
        const std::lock_guard historyLock (engine.historyMutex);
        auto& history = engine.history;
        trace.push_back ((float) history.getHistoryCount());
        trace.push_back ((float) history.getGuardHistoryCount());
        auto& windows = history.getRollingWindows();
        for (const auto* window : { &windows.guardWindow, &windows.learnWindow })
            for (const auto& channel : window->channels.channels)
                trace.insert (trace.end(), { (float) channel.values.size(), (float) channel.sampleCount });
    }

    const auto& learn = context->learnContext.get().leveler;
    trace.push_back (context->learnContext.get().learned ? 1.0f : 0.0f);
    trace.push_back (learn.lraState.loudness);
    trace.push_back (learn.lraState.range);
    for (const auto* states : { &learn.sourcePredictiveStates, &learn.detectorPredictiveStates })
        for (const auto& p : *states)
            trace.insert (trace.end(), { p.valid ? 1.0f : 0.0f, p.lastLoudness, p.trend, p.slope, p.confidence });

    for (const auto& channel : context->channels)
        trace.insert (trace.end(), { channel.leveler.scheduledTargetValid ? 1.0f : 0.0f, channel.appliedGainDb });
}

// What the rebuilding reactions leave: history lengths, every history ring
// (with its queued values applied) and which snapshots hold or await data.
void traceRecords (Loudness& engine, std::vector<float>& trace)
{
    Loudness::TimelineProtector::Lock timeline (engine.timeline);
    {
        const std::lock_guard historyLock (engine.historyMutex);
        auto& history = engine.history;
        history.flushDispersal (0.0);
        trace.push_back ((float) history.getHistoryCount());
        trace.push_back ((float) history.getGuardHistoryCount());

        for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
            for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
                for (const auto& channel : history.getMeasurementHistory ((MeasurementType) m, (LoudnessWindowType) t).channels)
                {
                    trace.push_back ((float) channel.values.size());
                    trace.insert (trace.end(), channel.values.begin(), channel.values.end());
                }

        trace.push_back (history.getCompanion() != nullptr ? 1.0f : 0.0f);
    }

    const std::lock_guard<std::mutex> snapshotLock (engine.snapshotMutex);
    for (const auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
    {
        const auto& data = engine.snapshots.getMeasurementData (m);
        for (const bool pending : data.pending)
            trace.push_back (pending ? 1.0f : 0.0f);
        for (const auto* buckets : data.captured.buckets)
            trace.push_back (buckets != nullptr ? 1.0f : 0.0f);
    }
}

// The first index where two traces differ bit for bit (minus infinity and NaN included), or their size.
std::size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto n = std::min (a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return i;
    return a.size() == b.size() ? a.size() : n;
}

// Prepares a processor and runs the script, one step before each block, from
// the audio thread or through the message thread.
Outcome runAutomation (int blockSize, const std::vector<float>& noise, bool fromAudioThread)
{
    // As in a fresh process: the command line's answers are read again at their first use.
    PluginCommandLine::resetCachedPredicates();

    LoudnessAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    const auto& parameters = processor.getParameters();
    const auto script = makeScript (parameters.size(), 7);

    Outcome outcome;
    LockHolder locks (processor);
    MessageThreadSetter messageThread;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::size_t position = 0;

        const auto processNext = [&]
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, noise[(position + (std::size_t) i) % noise.size()] * (c == 0 ? 1.0f : -0.5f));
            position += (std::size_t) blockSize;
            processor.processBlock (buffer, midi);
        };

        // One block first: from the next on, whatever the preparation left
        // to a first use would count.
        processNext();

        testsupport::AllocationCount counter;
        counter.stop();

        for (std::size_t s = 0; s < script.size(); ++s)
        {
            auto& parameter = *parameters[script[s].parameter];

            if (fromAudioThread)
            {
                const bool holding = s % 2 == 0;
                if (holding)
                    locks.hold();

                counter.start();
                {
                    // The host's change between two blocks, as a plug-in
                    // wrapper hands it over on the host's audio thread.
                    const LoudnessAudioThreadScope audioThread;
                    parameter.setValueNotifyingHost (script[s].value);
                }
                counter.stop();
                outcome.allocations += counter.count();

                if (holding)
                    locks.release();

                // What was handed on lands before the next block, as a
                // message-thread change would have.
                processor.engine.waitForPendingReconfiguration();
            }
            else
            {
                messageThread.set (parameter, script[s].value);
            }

            counter.start();
            processNext();
            counter.stop();
            if (fromAudioThread)
                outcome.allocations += counter.count();

            for (int c = 0; c < 2; ++c)
                outcome.output.insert (outcome.output.end(), buffer.getReadPointer (c),
                                       buffer.getReadPointer (c) + blockSize);

            traceEngineState (processor.engine, outcome.state);
        }

        messageThread.finish();
    });

    messageThread.serve();
    audio.join();

    outcome.lockWaited = locks.someoneWaited();
    traceRecords (processor.engine, outcome.state);
    return outcome;
}

class LoudnessHostAutomation : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite()
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    static void TearDownTestSuite() { initialiser.reset(); }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

TEST_P (LoudnessHostAutomation, AudioThreadReactionsNeitherAllocateNorWaitAndEndWhereMessageThreadOnesEnd)
{
    const int blockSize = GetParam();
    const auto noise = testsignals::noise (1, sampleRate, 2.0, 0.3, 5);

    const auto audio = runAutomation (blockSize, noise, true);
    const auto message = runAutomation (blockSize, noise, false);

    EXPECT_EQ (audio.allocations, 0);
    EXPECT_FALSE (audio.lockWaited) << "a reaction on the audio thread waited for a lock another thread held";

    EXPECT_EQ (firstDifference (audio.output, message.output), message.output.size())
        << "the outputs part at block " << firstDifference (audio.output, message.output) / (2u * (std::size_t) blockSize);
    EXPECT_EQ (firstDifference (audio.state, message.state), message.state.size())
        << "the engine states part at value " << firstDifference (audio.state, message.state) << " of "
        << message.state.size();

    // The run did something: the engine's output is not the silence it starts with.
    EXPECT_GT (*std::max_element (message.output.begin(), message.output.end()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (HostBlocks, LoudnessHostAutomation, ::testing::Values (32, 512),
                          [] (const ::testing::TestParamInfo<int>& block) { return std::to_string (block.param); });

namespace
{
void runMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Counts the engine's layout notifications, from whichever thread they come.
struct LayoutLog : LoudnessListener
{
    explicit LayoutLog (Loudness& e) : engine (e) { engine.loudnessListeners.attach (this); }
    ~LayoutLog() override { engine.loudnessListeners.detach (this); }

    void layoutChanged() override { ++count; }

    Loudness& engine;
    std::atomic<int> count { 0 };
};

class LoudnessHostThemeAutomation : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { initialiser.reset(); }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

// The theme colours and the dark preference moved by a host on its audio
// thread: the audio thread neither posts the theme to the message thread nor
// tells the interface of the layout itself (a post locks the framework's queue
// and grows its storage when it was empty; the listeners are behind a lock),
// so nothing of it shows before the engine's worker has carried it on, and
// then all of it does.
TEST_F (LoudnessHostThemeAutomation, ThemeChangesOnTheAudioThreadReachTheMessageThreadThroughTheWorker)
{
    PluginCommandLine::resetCachedPredicates();
    LoudnessAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);

    auto& manager = *processor.engine.lookAndFeelManagerInUse;
    runMessages();
    const auto sourceBefore = manager.getConfiguredColour (0);
    auto* red = processor.getFloatParameter (FloatParam::sourceR);
    auto* dark = processor.getBoolParameter (BoolParam::preferDark);
    ASSERT_NE (red, nullptr);
    ASSERT_NE (dark, nullptr);
    const int newRed = sourceBefore.getRed() == 200 ? 100 : 200;
    const bool newDark = ! dark->get();

    LayoutLog layout (processor.engine);
    // While the worker stands still, what reaches the message thread or the
    // listeners came from the audio thread itself.
    processor.engine.stopReactionWorker();

    long allocations = -1;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        // The host's changes after that block, as a plug-in wrapper hands
        // them over on the host's audio thread.
        const LoudnessAudioThreadScope audioThread;
        testsupport::AllocationCount counter;
        red->setValueNotifyingHost (red->convertTo0to1 ((float) newRed));
        dark->setValueNotifyingHost (newDark ? 1.0f : 0.0f);
        counter.stop();
        allocations = counter.count();
    });
    audio.join();

    runMessages();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (manager.getConfiguredColour (0), sourceBefore);
    EXPECT_EQ (layout.count.load(), 0);

    // A preparation starts the worker again, which takes what was recorded.
    processor.prepareToPlay (sampleRate, 512);
    processor.engine.waitForPendingReconfiguration();
    runMessages();
    EXPECT_EQ (manager.getConfiguredColour (0).getRed(), newRed);
    EXPECT_GE (layout.count.load(), 1);
}
