// The processor's reactions: store to host, host to store, engine
// notifications, the look-ahead host range, programs, and the hooks of file
// mode, capture and the gain-change write.
#include "processor/LoudnessAudioProcessor.h"

#include "ara/LoudnessARATarget.h"
#include "engine/LoudnessAudioThreadScope.h"

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"

#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
// A normalised value as the host hands it back, bit for bit.
std::uint64_t floatBits (float value) noexcept
{
    return std::bit_cast<std::uint32_t> (value);
}

// A count or block phase that wraps, compared with another.
bool notAfter (std::uint32_t count, std::uint32_t other) noexcept
{
    return static_cast<std::int32_t> (count - other) <= 0;
}

void raiseTo (std::atomic<std::uint32_t>& count, std::uint32_t value) noexcept
{
    auto now = count.load (std::memory_order_acquire);
    while (! notAfter (value, now) && ! count.compare_exchange_weak (now, value, std::memory_order_acq_rel))
    {
    }
}

std::uintptr_t currentThreadToken() noexcept
{
    return reinterpret_cast<std::uintptr_t> (juce::Thread::getCurrentThreadId());
}

// The floats whose host range follows the timing, in the order they are updated.
constexpr std::array<int, 3> lookaheadRangeFloats { FloatParam::lookaheadMs, FloatParam::lookaheadMsV2,
                                                    FloatParam::limiterLookaheadMs };

bool isLookaheadRangeFloat (int index) noexcept
{
    return std::find (lookaheadRangeFloats.begin(), lookaheadRangeFloats.end(), index) != lookaheadRangeFloats.end();
}

bool isLookaheadBudgetFloat (int index) noexcept
{
    switch (index)
    {
        case FloatParam::lookaheadBudget:
        case FloatParam::lookaheadBudgetMs:
        case FloatParam::lookaheadBudgetBeatsNum:
        case FloatParam::lookaheadBudgetBeatsDen:
        case FloatParam::attackBudget:
        case FloatParam::attackBudgetMs:
        case FloatParam::attackBudgetBeatsNum:
        case FloatParam::attackBudgetBeatsDen:
            return true;
        default:
            return false;
    }
}

bool isOutputFloat (int index) noexcept
{
    return index == FloatParam::gainReduction || index == FloatParam::gainChangeWrite;
}

// The host-facing side of a parameter: the typed classes hide these overrides.
juce::AudioProcessorParameter& hostSide (juce::AudioProcessorParameter& parameter) { return parameter; }
const juce::AudioProcessorParameter& hostSide (const juce::AudioProcessorParameter& parameter) { return parameter; }

LoudnessPresets<PRESET_TYPE_PRESETS>& presetsOf (Loudness& engine) { return engine; }
LoudnessPresets<PRESET_TYPE_THEMES>& themesOf (Loudness& engine) { return engine; }

// A host's (or the device's) block thread that is not also the message thread
// (a host that renders offline there): what would lock or allocate waits.
bool onHostAudioThread()
{
    return Loudness::isAudioThread() && ! juce::MessageManager::existsAndIsCurrentThread();
}

// Inside a plug-in format's wrapper (VST3, LV2), whose host changes arrive on the host's threads.
bool isPluginWrapper (juce::AudioProcessor::WrapperType type) noexcept
{
    return type == juce::AudioProcessor::wrapperType_VST3 || type == juce::AudioProcessor::wrapperType_LV2;
}
} // namespace

//==============================================================================
// Store to host

void LoudnessAudioProcessor::floatChanged (int index, float, float newValue, bool silent)
{
    // The output floats change with every block and never take part in matching.
    if (! isOutputFloat (index))
        programMatchStale.store (true, std::memory_order_release);

    if (setFloatParameter (index, newValue, silent) && isLookaheadBudgetFloat (index))
        updateLookaheadRange();
}

void LoudnessAudioProcessor::intChanged (int index, int, int newValue, bool silent)
{
    programMatchStale.store (true, std::memory_order_release);

    if (! setIntParameter (index, newValue, silent))
        return;

    if (index == IntParam::lookaheadBudgetUnits || index == IntParam::attackBudgetUnits || index == IntParam::timingModeV3)
        updateLookaheadRange();
}

void LoudnessAudioProcessor::boolChanged (int index, bool, bool newValue, bool silent)
{
    programMatchStale.store (true, std::memory_order_release);

    if (setBoolParameter (index, newValue, silent) && index == BoolParam::timingLowLatency)
        updateLookaheadRange();
}

//==============================================================================
// Host to store

void LoudnessAudioProcessor::parameterValueChangedImpl (int hostIndex, float normalisedValue)
{
    int kind = -1;
    int index = -1;

    if (const int f = getFloatIndexForHost (hostIndex); f >= 0)
        kind = PARAM_KIND_FLOAT, index = f;
    else if (const int i = getIntIndexForHost (hostIndex); i >= 0)
        kind = PARAM_KIND_INT, index = i;
    else if (const int b = getBoolIndexForHost (hostIndex); b >= 0)
        kind = PARAM_KIND_BOOL, index = b;

    if (kind < 0)
        return;

    // The restore's values belong to the own engine, not to a shown target's.
    if (s_restoringStateProcessor == this && attachedTarget != nullptr)
        return;

    // A block's value, as the host set it, comes back through the controller
    // unless the controller passed it on already (a value the host set on its
    // own thread), whatever the instance makes of it here.
    if (wrapperType == wrapperType_VST3 && hostIndex < maxHostParameters && isHostBlockChange() && ! isOffTheBlockThread()
        && currentThreadToken() != controllerThread.load (std::memory_order_acquire))
    {
        const auto slot = static_cast<std::size_t> (hostIndex);
        const auto bits = floatBits (normalisedValue) + 1u;
        const bool passedOn = hostValueTaken[slot].load (std::memory_order_acquire) == bits
                           || (changesLeftUntaken[slot].load (std::memory_order_acquire) & 0xffffffffu) == bits;
        blockValuesComingBack[slot].store (passedOn ? 0u : bits, std::memory_order_release);
    }

    // The host sends back a value the instance told it and has moved since:
    // the instance keeps its own, and tells it.
    if (! applyingStateProperty && s_restoringStateProcessor != this && isStaleToldValue (hostIndex, normalisedValue))
    {
        republishStoreValue (kind, index);
        return;
    }

    // Settings that rebuild the engine change only through a restored state or
    // undo; host automation of them is dropped, and the host is told the
    // value the instance keeps (the one a saved state holds).
    if (! applyingStateProperty && engine.latencyDeferred.get (kind, index))
    {
        settleOwnValueOnHeldValue (hostIndex);
        valuePublished (hostIndex, true);
        return;
    }

    std::optional<LoudnessAudioThreadScope> audioThread;
    if (isHostBlockChange())
        audioThread.emplace();
    const float before = getHeldHostValue (hostIndex);
    PluginAudioProcessor::parameterValueChangedImpl (hostIndex, normalisedValue);
    if (applyingStateProperty || hostIndex >= maxHostParameters)
        return;
    hostValueTaken[static_cast<std::size_t> (hostIndex)].store (std::uint64_t { std::bit_cast<std::uint32_t> (normalisedValue) } + 1u,
                                                               std::memory_order_release);
    // A value the store holds already (a told value coming back) changes nothing.
    const float held = getHeldHostValue (hostIndex);
    if (held != before)
        hostValueTakenByStore (hostIndex);

    // A host keeps the normalised value it set, the instance the look-ahead
    // the timing allows (low latency holds it at zero): once the range moves,
    // the host would show another value than the instance holds. The instance
    // tells the host its own, as every value it moves.
    if (kind == PARAM_KIND_FLOAT && isLookaheadRangeFloat (index))
        if (const auto& built = getFloatParameter (index)->range;
            std::abs (held - normalisedValue) * (built.end - built.start) > built.interval)
            valuePublished (hostIndex, true);
}

void LoudnessAudioProcessor::noteControllerThread() noexcept
{
    controllerThread.store (currentThreadToken(), std::memory_order_release);
}

void LoudnessAudioProcessor::noteBlockStart() noexcept
{
    blockThread.store (currentThreadToken(), std::memory_order_release);
    lastBlockStartMs.store (juce::Time::getMillisecondCounter(), std::memory_order_release);
}

bool LoudnessAudioProcessor::isOffTheBlockThread() const noexcept
{
    const auto blocks = blockThread.load (std::memory_order_acquire);
    return blocks != 0 && blocks != currentThreadToken();
}

bool LoudnessAudioProcessor::isHostChangeLeftToBlocks() const noexcept
{
    // While the host runs blocks, they bring every value it sets, in the order
    // it set them; what its controller passes on besides may come late, an
    // older value of the host's or one the instance told. It is left alone: a
    // host parameter reads as the value the instance holds (getHeldHostValue),
    // so the block's change is never taken for no change.
    return ! applyingStateProperty && isControllerPassOnWhileBlocksRun();
}

void LoudnessAudioProcessor::hostChangeLeftToBlocks (int hostIndex, float normalisedValue) noexcept
{
    if (hostIndex < 0 || hostIndex >= maxHostParameters)
        return;
    const auto slot = static_cast<std::size_t> (hostIndex);
    // A block's value coming back never gets here (isBlockValueComingBack):
    // this is the host's newest set of that parameter.
    const auto order = leftChangeArrivals.fetch_add (1, std::memory_order_acq_rel);
    changesLeftUntaken[slot].store ((floatBits (normalisedValue) + 1u) | (std::uint64_t { order } << 32), std::memory_order_release);
    changesLeftUntakenPending.store (true, std::memory_order_release);
    changesLeftToBlocks[slot / 64].fetch_or (std::uint64_t { 1 } << (slot % 64), std::memory_order_release);
    changesLeftToBlocksPending.store (true, std::memory_order_release);
}

void LoudnessAudioProcessor::settleChangesLeftToBlocks() noexcept
{
    if (! changesLeftToBlocksPending.load (std::memory_order_relaxed)
        || ! changesLeftToBlocksPending.exchange (false, std::memory_order_acquire))
        return;
    // The host's blocks bring what it set: a change left to them is theirs.
    for (std::size_t word = 0; word < changesLeftToBlocks.size(); ++word)
        for (auto bits = changesLeftToBlocks[word].exchange (0, std::memory_order_acquire); bits != 0; bits &= bits - 1)
        {
            const int hostIndex = static_cast<int> (word * 64) + std::countr_zero (bits);
            changesLeftUntaken[static_cast<std::size_t> (hostIndex)].store (0, std::memory_order_release);
            settleOwnValueOnHeldValue (hostIndex);
        }
}

bool LoudnessAudioProcessor::isBlockValueComingBack (int hostIndex, float normalisedValue) noexcept
{
    if (s_keeperWritesController)
        return true;
    if (wrapperType != wrapperType_VST3 || hostIndex < 0 || hostIndex >= maxHostParameters || applyingStateProperty
        || s_restoringStateProcessor == this || ! isOffTheBlockThread()
        || currentThreadToken() != controllerThread.load (std::memory_order_acquire))
        return false;
    auto expected = floatBits (normalisedValue) + 1u;
    return blockValuesComingBack[static_cast<std::size_t> (hostIndex)].compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
}

void LoudnessAudioProcessor::blockValueCameBack (int hostIndex, float normalisedValue) noexcept
{
    if (hostIndex < 0 || hostIndex >= maxHostParameters)
        return;
    auto expected = floatBits (normalisedValue) + 1u;
    blockValuesComingBack[static_cast<std::size_t> (hostIndex)].compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
}

void LoudnessAudioProcessor::takeHostChangesLeftToBlocks (bool mayWait)
{
    // The block's thread settles them itself, at its next block.
    if (! changesLeftUntakenPending.load (std::memory_order_acquire) || ! isOffTheBlockThread() || Loudness::isAudioThread()
        || ! changesLeftUntakenPending.exchange (false, std::memory_order_acq_rel))
        return;

    // What the last blocks handed the reaction worker lands first, as it
    // would have before another block: the host's changes came after them.
    // Only where no lock of the worker's is held (a host's save or program).
    if (mayWait && ! s_onReactionWorker)
        engine.waitForPendingReconfiguration();

    // In the order the host set them: a change a later one moves (a first
    // version's followers) ends as the host left it.
    std::array<std::uint64_t, maxHostParameters> left {};
    std::array<int, maxHostParameters> order {};
    int count = 0;
    for (int hostIndex = 0; hostIndex < maxHostParameters; ++hostIndex)
        if ((left[static_cast<std::size_t> (hostIndex)] = changesLeftUntaken[static_cast<std::size_t> (hostIndex)].load (std::memory_order_acquire)) != 0)
            order[static_cast<std::size_t> (count++)] = hostIndex;
    const auto newest = leftChangeArrivals.load (std::memory_order_acquire);
    const auto age = [&] (int hostIndex) { return newest - static_cast<std::uint32_t> (left[static_cast<std::size_t> (hostIndex)] >> 32); };
    std::sort (order.begin(), order.begin() + count, [&] (int a, int b) { return age (a) > age (b); });

    bool taken = false;
    for (int k = 0; k < count; ++k)
    {
        const int hostIndex = order[static_cast<std::size_t> (k)];
        auto expected = left[static_cast<std::size_t> (hostIndex)];
        // A block that started meanwhile has settled it.
        if (changesLeftUntaken[static_cast<std::size_t> (hostIndex)].compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
        {
            takeHostChange (hostIndex, std::bit_cast<float> (static_cast<std::uint32_t> ((expected & 0xffffffffu) - 1u)));
            taken = true;
        }
    }

    // No block may come to tell the host what they moved.
    if (auto* keeper = hostViewKeeper.load (std::memory_order_acquire); taken && keeper != nullptr)
        keeper->tellMovedNow (*this);
}

void LoudnessAudioProcessor::dropHostChangesLeftToBlocks() noexcept
{
    changesLeftUntakenPending.store (false, std::memory_order_release);
    for (auto& left : changesLeftUntaken)
        left.store (0, std::memory_order_release);
}

bool LoudnessAudioProcessor::isControllerPassOnWhileBlocksRun() const noexcept
{
    // A block within the last quarter second: the host runs them.
    constexpr std::uint32_t runningMs = 250;
    return isPluginWrapper (wrapperType) && isOffTheBlockThread()
        && currentThreadToken() == controllerThread.load (std::memory_order_acquire)
        && juce::Time::getMillisecondCounter() - lastBlockStartMs.load (std::memory_order_acquire) < runningMs;
}

bool LoudnessAudioProcessor::isHostToldLater() const noexcept
{
    // A block's thread tells through the block's outputs, a host's thread
    // through the controller; the plug-in's own threads leave it to the blocks.
    if (! isPluginWrapper (wrapperType) || Loudness::isAudioThread())
        return false;
    // JUCE's LV2 wrapper hears a value beside the block's own changes with no
    // lock, which only the block's thread may do.
    if (s_onReactionWorker)
        return true;
    if (wrapperType != wrapperType_VST3)
        return false;
    // The framework's own message thread is one of its threads; a host's
    // thread that runs the messages (its run loop, once an editor is open) is
    // not. Asked on the message thread alone: the first ask which thread this
    // is allocates, and a host's block thread applies its changes before the
    // block marks it.
    return juce::MessageManager::existsAndIsCurrentThread() && ! isHostsMessageThread();
}

bool LoudnessAudioProcessor::isHostBlockChange() const
{
    // A plug-in wrapper applies a host's changes away from the message thread
    // on the thread of the block they come with, before that block (the first
    // one too, before processBlock has marked the thread): they react as on the
    // audio thread. A restore's own changes are not the host's.
    return isPluginWrapper (wrapperType) && s_restoringStateProcessor != this && ! applyingStateProperty
        && ! juce::MessageManager::existsAndIsCurrentThread();
}


void LoudnessAudioProcessor::parameterValueChangedCompleted (int hostIndex, float)
{
    if (s_silentChangeState == static_cast<PluginAudioParameterState*> (this))
        return;

    const auto& parameters = getParameters();
    if (hostIndex < 0 || hostIndex >= parameters.size())
        return;

    if (PluginAudioParameterState::isMeterCategory (parameters[hostIndex]->getCategory()))
        return;

    if (isOutputFloat (getFloatIndexForHost (hostIndex)))
        return;

    // The listeners of the engine the change went to (the interface follows it).
    std::optional<LoudnessAudioThreadScope> audioThread;
    if (isHostBlockChange())
        audioThread.emplace();
    shownEngine().loudnessListeners.notify ([] (LoudnessListener& l) { l.parametersChanged(); });
}

void LoudnessAudioProcessor::parameterGestureChanged (int, bool)
{
}

bool LoudnessAudioProcessor::isAudioParameterStatePropertyIgnored (int kind, int index) const
{
    return kind == PARAM_KIND_FLOAT && isOutputFloat (index);
}

//==============================================================================
// Look-ahead range

void LoudnessAudioProcessor::updateLookaheadRange()
{
    // One thread at a time reads the timing and moves the ranges and limits to
    // it, so no thread is left with an older reading than another's. A host's
    // audio thread does not wait: finding another thread at it (or a range not
    // kept yet), it leaves the update to the reaction worker, which reads the
    // timing as it is then. Nothing that calls out runs under the lock.
    const bool audioThread = onHostAudioThread();
    std::unique_lock lock (lookaheadRangeMutex, std::defer_lock);
    if (! audioThread)
        lock.lock();
    else if (! lock.try_lock())
        return leaveLookaheadRangeToWorker();

    const PluginParams& params = engine;
    const double sampleRate = params.getCurrentSampleRate();

    // The end of the ranges for a timing: zero in low latency, else the
    // look-ahead window in whole samples at the engine's rate.
    const auto windowEndMs = [sampleRate] (bool lowLatency, int timingMode)
    {
        const double samples = lowLatency ? 0.0 : std::ceil (sampleRate / 1000.0 * getLookaheadWindowMs (timingMode));
        return static_cast<float> (std::max (samples, 0.0) / sampleRate * 1000.0);
    };
    const auto rangeEnd = [] (int index, const PluginFloatParameter& parameter, float windowMs)
    {
        const float end = std::max (parameter.range.interval, windowMs);
        return index == FloatParam::limiterLookaheadMs ? std::min (end, maxLimiterLookaheadMs) : end;
    };

    // Every timing's ranges at this rate are kept ready, so that the audio
    // thread, which cannot allocate, finds the one a timing change needs: each
    // mode's window, and low latency's, which is the same in every mode.
    if (! audioThread)
        for (const int index : lookaheadRangeFloats)
            if (auto* parameter = getFloatParameter (index))
            {
                parameter->keepRange (0.0f, rangeEnd (index, *parameter, windowEndMs (true, 0)));
                for (int mode = 0; mode < timingModeCount; ++mode)
                    parameter->keepRange (0.0f, rangeEnd (index, *parameter, windowEndMs (false, mode)));
            }

    // A host's thread may move the values meanwhile.
    const float windowMs = windowEndMs (PluginParams::loadValue (params.boolValues[BoolParam::timingLowLatency]),
                                        PluginParams::loadValue (params.intValues[IntParam::timingModeV3]));

    struct Before
    {
        float plain = 0.0f;
        float normalised = 0.0f;
    };
    std::array<Before, lookaheadRangeFloats.size()> before {};

    for (std::size_t i = 0; i < lookaheadRangeFloats.size(); ++i)
    {
        const int index = lookaheadRangeFloats[i];
        auto* parameter = getFloatParameter (index);
        if (parameter == nullptr)
            continue;

        before[i] = { parameter->get(), hostSide (*parameter).getValue() };

        const float end = rangeEnd (index, *parameter, windowMs);
        if (! parameter->selectRange (0.0f, end))
        {
            if (audioThread)
                return leaveLookaheadRangeToWorker();

            parameter->keepRange (0.0f, end);
            parameter->selectRange (0.0f, end);
        }

        // A normalised value told before the move is no longer this one's
        // (isStaleToldValue).
        if (hostSide (*parameter).getValue() != before[i].normalised)
        {
            noteMovedOnHostsThread (parameter->getParameterIndex());
            countMove (parameter->getParameterIndex());
        }

        const float low = std::min (end, 0.0f);
        const float high = std::max (end, 0.0f);
        const float step = std::max (parameter->range.interval, 0.0f);
        if (const auto limit = engine.getFloatLimit (index);
            ! limit.enabled || limit.min != low || limit.max != high || limit.interval != step)
            engine.setFloatLimit (index, low, high, step);
    }

    lock.unlock();

    bool reannounce = false;

    for (std::size_t i = 0; i < lookaheadRangeFloats.size(); ++i)
    {
        const int index = lookaheadRangeFloats[i];
        auto* parameter = getFloatParameter (index);
        if (parameter == nullptr)
            continue;

        engine.setFloat (index, params.floatValues[static_cast<size_t> (index)]);

        if (parameter->get() == before[i].plain && hostSide (*parameter).getValue() != before[i].normalised)
            reannounce = true;
    }

    if (! reannounce)
        return;

    lookaheadAnnouncementPending.store (true, std::memory_order_release);

    if (wrapperType == wrapperType_VST3 || wrapperType == wrapperType_LV2)
        return;

    // Posting to the message thread locks its queue and grows it: from a
    // host's audio thread the reaction worker posts.
    if (onHostAudioThread())
    {
        lookaheadPostPending.store (true, std::memory_order_release);
        engine.wakeReactionWorker();
        return;
    }

    postLookaheadAnnouncement();
}

void LoudnessAudioProcessor::postLookaheadAnnouncement()
{
    {
        const std::lock_guard<std::mutex> lock (asyncMutex);
        asyncPending = true;
    }
    triggerAsyncUpdate();
}

void LoudnessAudioProcessor::leaveLookaheadRangeToWorker() noexcept
{
    lookaheadRangePending.store (true, std::memory_order_release);
    engine.wakeReactionWorker();
}

void LoudnessAudioProcessor::runAudioThreadLeftovers()
{
    if (lookaheadRangePending.exchange (false, std::memory_order_acquire))
        updateLookaheadRange();
    if (lookaheadPostPending.exchange (false, std::memory_order_acquire))
        postLookaheadAnnouncement();
    if (editorRefreshPending.exchange (false, std::memory_order_acquire))
        parametersChanged();
}

void LoudnessAudioProcessor::handleAsyncUpdate()
{
    {
        const std::lock_guard<std::mutex> lock (asyncMutex);
        asyncRunning = true;
        asyncPending = false;
    }

    announceLookaheadRanges();

    const std::lock_guard<std::mutex> lock (asyncMutex);
    asyncRunning = false;
}

namespace
{
// Takes a pending announcement, once, wherever it runs first, and tells the
// host of the parameters' current values through announce, silent and
// publishing: the host hears them, the store and the undo history do not.
template <typename Announce>
void announceOnce (std::atomic<bool>& pending, PluginAudioParameterState* state, Announce&& announce)
{
    if (! pending.load (std::memory_order_relaxed) || ! pending.exchange (false, std::memory_order_acquire))
        return;

    const juce::ScopedValueSetter<PluginAudioParameterState*> silentMarker (PluginAudioParameterState::s_silentChangeState, state);
    const juce::ScopedValueSetter<PluginAudioParameterState*> publishingMarker (PluginAudioParameterState::s_publishingState, state);
    announce();
}
} // namespace

void LoudnessAudioProcessor::announceLookaheadRanges()
{
    announceOnce (lookaheadAnnouncementPending, this, [this]
    {
        for (const int index : lookaheadRangeFloats)
            if (auto* parameter = getFloatParameter (index))
                tellHostValue (parameter->getParameterIndex());
    });
}

void LoudnessAudioProcessor::requestHostValuesAnnouncement() noexcept
{
    if (wrapperType == wrapperType_LV2)
        hostValuesAnnouncementPending.store (true, std::memory_order_release);
}

void LoudnessAudioProcessor::announceHostValues()
{
    announceOnce (hostValuesAnnouncementPending, this, [this]
    {
        for (auto* parameter : getParameters())
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
    });
}

void LoudnessAudioProcessor::valuePublished (int hostIndex, bool insideChange) noexcept
{
    if (! isPluginWrapper (wrapperType) || hostIndex < 0 || hostIndex >= maxHostParameters)
        return;

    // A restore's values reach the host with the state itself (the VST3 host
    // reads them back, the LV2 edition announces every value after one).
    if (s_restoringStateProcessor == this || applyingStateProperty)
        return;

    // Readings the plug-in reports every block are not settings to repeat.
    const auto& parameters = getParameters();
    if (hostIndex >= parameters.size() || isMeterCategory (parameters[hostIndex]->getCategory())
        || isOutputFloat (getFloatIndexForHost (hostIndex)))
        return;

    // On the message thread outside a host's change the wrappers pass a value on as it comes.
    if (! insideChange && juce::MessageManager::existsAndIsCurrentThread())
        return;

    const auto slot = static_cast<std::size_t> (hostIndex);
    noteMovedOnHostsThread (hostIndex);
    countMove (hostIndex);
    movedValues[slot / 64].fetch_or (std::uint64_t { 1 } << (slot % 64), std::memory_order_release);
    movedValuesPending.store (true, std::memory_order_release);
}

void LoudnessAudioProcessor::announceMovedValues()
{
    announceOnce (movedValuesPending, this, [this]
    {
        const auto& parameters = getParameters();
        for (std::size_t word = 0; word < movedValues.size(); ++word)
        {
            if (movedValues[word].load (std::memory_order_relaxed) == 0)
                continue;

            // The values as they are now: a later move of the same parameter is told once.
            for (auto bits = movedValues[word].exchange (0, std::memory_order_acquire); bits != 0; bits &= bits - 1)
            {
                const int hostIndex = static_cast<int> (word * 64) + std::countr_zero (bits);
                if (hostIndex < parameters.size())
                    tellHostValue (hostIndex);
            }
        }
    });
}

void LoudnessAudioProcessor::noteMovedOnHostsThread (int hostIndex) noexcept
{
    // A host's change off the block's thread runs as the blocks' own do
    // (Loudness::isAudioThread), so the thread itself tells which it is.
    if (wrapperType != wrapperType_VST3 || hostIndex < 0 || hostIndex >= maxHostParameters
        || blockThread.load (std::memory_order_acquire) == currentThreadToken() || isHostToldLater()
        || juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto slot = static_cast<std::size_t> (hostIndex);
    movedOnHostsThread[slot / 64].fetch_or (std::uint64_t { 1 } << (slot % 64), std::memory_order_acq_rel);
}

std::bitset<LoudnessAudioProcessor::maxHostParameters> LoudnessAudioProcessor::takeMovedOnHostsThread() noexcept
{
    // A value the host set since, which the instance has yet to take, is the
    // one the host shows: the move is older.
    std::bitset<maxHostParameters> moved;
    for (std::size_t word = 0; word < movedOnHostsThread.size(); ++word)
        for (auto bits = movedOnHostsThread[word].exchange (0, std::memory_order_acq_rel); bits != 0; bits &= bits - 1)
            if (const auto slot = word * 64 + static_cast<std::size_t> (std::countr_zero (bits));
                changesLeftUntaken[slot].load (std::memory_order_acquire) == 0
                && ! isHostValueOnItsWay (hostValueOnItsWay[slot].load (std::memory_order_acquire)))
                moved.set (slot);
    return moved;
}

void LoudnessAudioProcessor::countMove (int hostIndex) noexcept
{
    if (hostIndex >= 0 && hostIndex < maxHostParameters)
        moveCounts[static_cast<std::size_t> (hostIndex)].fetch_add (1, std::memory_order_acq_rel);
}

void LoudnessAudioProcessor::tellHostValue (int hostIndex)
{
    const auto& parameters = getParameters();
    if (hostIndex < 0 || hostIndex >= maxHostParameters || hostIndex >= parameters.size())
        return;

    // The moves and the tell counted before the value is read: a move after
    // the count is told again with the next block, and a value of the host's
    // own the store takes after the count makes this tell an older one.
    const auto slot = static_cast<std::size_t> (hostIndex);
    const std::uint64_t moves = moveCounts[slot].load (std::memory_order_acquire);
    const std::uint32_t count = tellCounts[slot].fetch_add (1, std::memory_order_acq_rel) + 1;
    // A value of the host's own on its way to the store: this tell may not have it.
    if (isHostValueOnItsWay (hostValueOnItsWay[slot].load (std::memory_order_acquire)))
        raiseTo (supersededTells[slot], count);
    const float value = getHeldHostValue (hostIndex);

    // Recorded first: the host may hand the value to the controller at once.
    tells[slot][count % recentTells].store (floatBits (value) | (std::uint64_t { count } << 32), std::memory_order_release);
    toldMoves[slot].store (floatBits (value) | (moves << 32), std::memory_order_release);
    parameters[hostIndex]->sendValueChangedMessageToListeners (value);
}

std::uint64_t LoudnessAudioProcessor::findTellOnItsWay (std::size_t slot, std::uint32_t bits, bool& superseded) const noexcept
{
    // Handed over or overwritten: a host never hands over a tell older than one it has.
    const auto handed = handedOverTells[slot].load (std::memory_order_acquire);
    const auto older = supersededTells[slot].load (std::memory_order_acquire);

    // Of the tells of that value, the oldest a host's value came after none
    // of: the host hands its slot's values over in the order they came, and
    // one told after the host's own has that value too. Else one it came after.
    std::uint64_t fresh = 0;
    std::uint64_t stale = 0;
    for (const auto& tell : tells[slot])
    {
        const auto record = tell.load (std::memory_order_acquire);
        const auto count = static_cast<std::uint32_t> (record >> 32);
        if (record == 0 || static_cast<std::uint32_t> (record) != bits || notAfter (count, handed))
            continue;
        auto& pick = notAfter (count, older) ? stale : fresh;
        if (pick == 0 || notAfter (count, static_cast<std::uint32_t> (pick >> 32)))
            pick = record;
    }
    superseded = fresh == 0 && stale != 0;
    return fresh != 0 ? fresh : stale;
}

bool LoudnessAudioProcessor::isHostValueOnItsWay (std::uint64_t onItsWay) const noexcept
{
    // A value handed to the controller at phase q comes to the store with the
    // changes of the next block that starts, or with the one after it when
    // that block's changes were gathered already: tells from then on have it.
    if (onItsWay == 0)
        return false;
    const auto handed = static_cast<std::uint32_t> (onItsWay >> 32) - 1u;
    return ! notAfter ((handed | 1u) + 2u, blockPhase.load (std::memory_order_acquire));
}

void LoudnessAudioProcessor::hostValueTakenByStore (int hostIndex) noexcept
{
    if (hostIndex < 0 || hostIndex >= maxHostParameters)
        return;
    const auto slot = static_cast<std::size_t> (hostIndex);
    raiseTo (supersededTells[slot], tellCounts[slot].load (std::memory_order_acquire));
    hostValueOnItsWay[slot].store (0, std::memory_order_release);
}

LoudnessAudioProcessor::HandOver LoudnessAudioProcessor::takeHandOver (int hostIndex, float normalisedValue,
                                                                      std::uint32_t& moveCount, float& restoreValue) noexcept
{
    if (hostIndex < 0 || hostIndex >= maxHostParameters)
        return HandOver::hosts;
    const auto slot = static_cast<std::size_t> (hostIndex);
    const auto bits = static_cast<std::uint32_t> (floatBits (normalisedValue));

    bool superseded = false;
    if (const auto tell = findTellOnItsWay (slot, bits, superseded); tell != 0)
    {
        const auto count = static_cast<std::uint32_t> (tell >> 32);
        raiseTo (handedOverTells[slot], count);
        if (superseded)
        {
            // The controller goes back to what the host's view holds: the
            // host's own value on its way, or the store's.
            const auto onItsWay = hostValueOnItsWay[slot].load (std::memory_order_acquire);
            restoreValue = isHostValueOnItsWay (onItsWay) ? std::bit_cast<float> (static_cast<std::uint32_t> (onItsWay))
                                                           : getHeldHostValue (hostIndex);
            return HandOver::stale;
        }
        const auto told = toldMoves[slot].load (std::memory_order_acquire);
        if (count == tellCounts[slot].load (std::memory_order_acquire) && static_cast<std::uint32_t> (told) == bits)
        {
            moveCount = static_cast<std::uint32_t> (told >> 32);
            return HandOver::told;
        }
        // Its edit coming back is older than the store's value, whatever moves come meanwhile.
        moveCount = moveCounts[slot].load (std::memory_order_acquire) + 0x80000000u;
        return HandOver::olderTold;
    }

    // The host's own: every value told so far is older. Unless the store took
    // it already (the controller passed it on), it comes with a later block.
    raiseTo (supersededTells[slot], tellCounts[slot].load (std::memory_order_acquire));
    if (hostValueTaken[slot].load (std::memory_order_acquire) != std::uint64_t { bits } + 1u)
        hostValueOnItsWay[slot].store (bits | (std::uint64_t { blockPhase.load (std::memory_order_acquire) + 1u } << 32),
                                       std::memory_order_release);
    return HandOver::hosts;
}

void LoudnessAudioProcessor::settleTellsAfterRestore() noexcept
{
    // A host reads every value back after a restore; a VST3 host's controller
    // takes the restored values first, and those writes are no hand-overs of
    // values told before: every tell so far is done with, and the instance
    // holds what the host is handed.
    const int count = std::min (maxHostParameters, getParameters().size());
    for (int hostIndex = 0; hostIndex < count; ++hostIndex)
    {
        const auto slot = static_cast<std::size_t> (hostIndex);
        const auto tellsSoFar = tellCounts[slot].load (std::memory_order_acquire);
        raiseTo (supersededTells[slot], tellsSoFar);
        raiseTo (handedOverTells[slot], tellsSoFar);
        hostValueOnItsWay[slot].store (0, std::memory_order_release);
        hostValueTaken[slot].store (floatBits (getHeldHostValue (hostIndex)) + 1u, std::memory_order_release);
        toldMoves[slot].store (0, std::memory_order_release);
        for (auto& until : echoUntil[slot])
            until.store (0, std::memory_order_release);
    }
}

void LoudnessAudioProcessor::expectEditEcho (int hostIndex, float normalisedValue, std::uint32_t moveCount) noexcept
{
    if (hostIndex < 0 || hostIndex >= maxHostParameters)
        return;
    const auto slot = static_cast<std::size_t> (hostIndex);
    const auto echo = echoesExpected[slot].fetch_add (1, std::memory_order_acq_rel) % editEchoes;
    echoUntil[slot][echo].store (0, std::memory_order_release);
    echoedMoves[slot][echo].store (floatBits (normalisedValue) | (std::uint64_t { moveCount } << 32), std::memory_order_release);
    echoUntil[slot][echo].store (unboundedEcho, std::memory_order_release);
}

void LoudnessAudioProcessor::boundEditEcho (int hostIndex) noexcept
{
    if (hostIndex < 0 || hostIndex >= maxHostParameters)
        return;
    // Edited before this phase: the host gathers the value for the block
    // after the one that runs or starts now, at the latest.
    const auto slot = static_cast<std::size_t> (hostIndex);
    const auto echo = (echoesExpected[slot].load (std::memory_order_acquire) - 1u) % editEchoes;
    const std::uint64_t last = std::uint64_t { blockPhase.load (std::memory_order_acquire) + 2u };
    auto expected = unboundedEcho;
    echoUntil[slot][echo].compare_exchange_strong (expected, last + 1, std::memory_order_acq_rel);
}

bool LoudnessAudioProcessor::isStaleToldValue (int hostIndex, float normalisedValue) noexcept
{
    if (hostIndex < 0 || hostIndex >= maxHostParameters)
        return false;
    const auto slot = static_cast<std::size_t> (hostIndex);
    const auto bits = static_cast<std::uint32_t> (floatBits (normalisedValue));
    const auto moves = moveCounts[slot].load (std::memory_order_acquire);

    // A host's controller that passes on what it is handed (JUCE's while the
    // host is not playing) passes on the told values it is handed, late: the
    // store has that value already or has moved on since, and the host may
    // have set its own over it. None is the host's.
    if (isOffTheBlockThread())
    {
        bool superseded = false;
        if (findTellOnItsWay (slot, bits, superseded) != 0)
            return true;
    }

    // The value last told, handed back after the instance moved the parameter
    // again (the move is told with the next block): the keeper's edit sends it
    // back with a later block, and a host that hands the controller a block's
    // outputs late while it is not playing has the controller pass it on.
    const auto told = toldMoves[slot].load (std::memory_order_acquire);
    if ((told >> 32) != 0 && static_cast<std::uint32_t> (told) == bits && static_cast<std::uint32_t> (told >> 32) != moves)
        return true;

    // A change of the parameter while the keeper's edits are on their way is
    // one of them coming back, possibly after a newer value was told (or the
    // range moved: the value is then another one's), or a change of the
    // host's own, which ends them all. The host sends its edits back in the
    // order it took them, each at most once.
    const auto phase = blockPhase.load (std::memory_order_acquire);
    bool stale = false;
    bool matched = false;
    for (std::size_t echo = 0; echo < editEchoes; ++echo)
    {
        if (echoUntil[slot][echo].load (std::memory_order_acquire) == 0)
            continue;
        const auto echoed = echoedMoves[slot][echo].load (std::memory_order_acquire);
        const auto until = echoUntil[slot][echo].load (std::memory_order_acquire);
        if (until == 0
            || (until != unboundedEcho && static_cast<std::int32_t> (phase - static_cast<std::uint32_t> (until - 1)) > 0))
            continue;
        if (! matched && static_cast<std::uint32_t> (echoed) == bits)
        {
            matched = true;
            stale = static_cast<std::uint32_t> (echoed >> 32) != moves;
            echoUntil[slot][echo].store (0, std::memory_order_release);
        }
    }
    if (! matched)
        for (auto& until : echoUntil[slot])
            until.store (0, std::memory_order_release);
    return stale;
}

void LoudnessAudioProcessor::republishStoreValue (int kind, int index)
{
    const PluginParams& store = getAutomatedParams();
    if (kind == PARAM_KIND_FLOAT)
        setFloatParameter (index, store.floatValues[static_cast<std::size_t> (index)], true);
    else if (kind == PARAM_KIND_INT)
        setIntParameter (index, store.intValues[static_cast<std::size_t> (index)], true);
    else if (kind == PARAM_KIND_BOOL)
        setBoolParameter (index, store.boolValues[static_cast<std::size_t> (index)], true);
}

void LoudnessAudioProcessor::addListener (juce::AudioProcessorListener* listener)
{
    PluginAudioProcessor::addListener (listener);
    if (auto* keeper = hostViewKeeper.load(); keeper != nullptr && listener != nullptr)
        keeper->listenerAdded (*this, *listener);
}

void LoudnessAudioProcessor::removeListener (juce::AudioProcessorListener* listener)
{
    if (auto* keeper = hostViewKeeper.load(); keeper != nullptr && listener != nullptr)
        keeper->listenerRemoved (*this, *listener);
    PluginAudioProcessor::removeListener (listener);
}

float LoudnessAudioProcessor::getFloatParamDefaultValue (int index) const
{
    if (const auto* parameter = getFloatParameter (index))
        return parameter->convertFrom0to1 (hostSide (*parameter).getDefaultValue());

    if (index >= 0 && index < FloatParam::count)
        return static_cast<const PluginParams&> (engine).floatValues[static_cast<size_t> (index)];

    return 0.0f;
}

//==============================================================================
// Interface manager

void LoudnessAudioProcessor::interfacesChanging()
{
    if (loudness == nullptr)
        return;

    loudness->loudnessListeners.detach (static_cast<LoudnessListener*> (this));
    static_cast<PluginParams&> (*loudness).listeners.detach (static_cast<PluginParamsListener*> (this));
}

void LoudnessAudioProcessor::interfacesChanged()
{
    shownEnginePointer.store (loudness, std::memory_order_release);

    if (loudness == nullptr)
        return;

    static_cast<PluginParams&> (*loudness).listeners.attach (static_cast<PluginParamsListener*> (this));
    loudness->loudnessListeners.attach (static_cast<LoudnessListener*> (this));
}

void LoudnessAudioProcessor::observerDetaching (LoudnessInterfaceObserver*)
{
    interfacesChanging();
}

//==============================================================================
// Engine notifications

void LoudnessAudioProcessor::paramsResetting (bool, bool, bool)
{
    // A reset of an attached ARA target's engine stops leveling it.
    if (attachedTarget != nullptr && audioFile == &attachedTarget->audioFile)
    {
        auto* target = attachedTarget;
        target->stopEditorTaskThread (nullptr);
        target->followEditorTaskThread();
        target->restoreARATargetStage (ARA_TARGET_STAGE_NONE, {});
        closeAttachedARATarget();
        target->rebuildTargetsAbove();
        attachedTargetReset = true;
        return;
    }

    // A reset always leaves file mode.
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    closeFileLocked();
}

void LoudnessAudioProcessor::paramsReset (bool, bool, bool)
{
    activeSlot = SLOT_A;
    for (const auto slot : { SLOT_A, SLOT_B, SLOT_C })
        stateSlots.save (slot, engine, *this);

    editors.forEach ([] (EditorLink& link) { link.postCommand (EditorLink::COMMAND_PARAMS_RESET); });
}

void LoudnessAudioProcessor::channelSetChanged (std::optional<juce::AudioChannelSet> channelSet)
{
    if (! showsOwnEngine())
        return;

    const bool hasInputs = getBusCount (true) > 0;
    if (channelSet.has_value() && (hasInputs || getBusCount (false) > 0))
        setChannelLayoutOfBus (hasInputs, 0, *channelSet);

    reinitialiseFilePlayback (channelSet);
}

void LoudnessAudioProcessor::latencySamplesChanged (int samples)
{
    engineLatencySamples.store (samples, std::memory_order_relaxed);
    reportLatency();
}

bool LoudnessAudioProcessor::isEngineOutputHeard() const noexcept
{
    return ! PluginEdition::isPlugin();
}

void LoudnessAudioProcessor::reportLatency()
{
    // A host compensates whatever is reported: a delay the output does not have
    // would put this track early against every other one.
    setLatencySamples (isEngineOutputHeard() ? getEngineLatencySamples() : 0);
}

void LoudnessAudioProcessor::parametersChanged()
{
    // The registry's lock and the editors' messages: from a host's audio
    // thread the reaction worker tells them.
    if (onHostAudioThread())
    {
        editorRefreshPending.store (true, std::memory_order_release);
        engine.wakeReactionWorker();
        return;
    }

    editors.forEach ([] (EditorLink& link) { link.requestRefresh (false); });
}

void LoudnessAudioProcessor::layoutChanged()
{
    editors.forEach ([] (EditorLink& link) { link.requestRefresh (true); });
}

void LoudnessAudioProcessor::latencyChanged (int, int, double, bool)
{
    updateLookaheadRange();
}

//==============================================================================
// Programs: the presets list

int LoudnessAudioProcessor::getNumPrograms()
{
    const auto list = engine.getPresetsList();
    return list.isArray() ? list.size() : 0;
}

int LoudnessAudioProcessor::getCurrentProgram()
{
    return presetsOf (shownEngine()).matchedIndex.load();
}

void LoudnessAudioProcessor::setCurrentProgram (int index)
{
    // What the host set before choosing the program came first.
    takeHostChangesLeftToBlocks (true);
    const auto list = engine.getPresetsList();
    if (! list.isArray() || index < 0 || index >= list.size())
        return;

    const juce::var preset = list[index];

    // The program goes to the engine the host automates (an attached ARA
    // target's, else the own); when its reset stops leveling the attached
    // target, that target's state is published afterwards. It loads a state as
    // a restore does, on whatever thread the host uses: the reaction worker
    // and the match poll wait for it.
    changeSettings ([this, &preset]
    {
        auto& shown = shownEngine();
        auto& presets = presetsOf (shown);
        auto& themes = themesOf (shown);

        {
            std::unique_lock<std::recursive_mutex> lock (stateLock);
            presets.resetForPresetLoad (preset);

            bool loadVisuals = false;
            {
                const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
                loadVisuals = settings->loadPresetVisuals;
            }

            if (loadVisuals)
                themes.loadPreset (themes.findPreset (preset.getProperty ("themeNameHint", {}).toString().toStdString()), true);

            presets.loadPreset (preset, true);
            presets.findMatchingPreset();
        }

        shown.loudnessListeners.notify ([] (LoudnessListener& l) { l.layoutChanged(); });
    });

    // Every value may have changed at once: the VST3 keeper has the host read them again.
    programLoaded.store (true, std::memory_order_release);
}

void LoudnessAudioProcessor::refreshProgramMatch()
{
    programMatchStale.store (false, std::memory_order_relaxed);

    auto& presets = presetsOf (shownEngine());
    const int before = presets.matchedIndex.load();
    presets.findMatchingPreset();

    if (presets.matchedIndex.load() != before)
        programChangeUntold.store (true, std::memory_order_relaxed);

    tellHostOfProgramChange();
}

bool LoudnessAudioProcessor::isHostsMessageThread() noexcept
{
    // A thread this library started (the plug-in wrappers' own message thread
    // among them) is never one the host called in on.
    return juce::MessageManager::existsAndIsCurrentThread() && juce::Thread::getCurrentThread() == nullptr;
}

void LoudnessAudioProcessor::tellHostOfProgramChange()
{
    // The host shows the program it last heard of; it asks getCurrentProgram
    // again. The wrappers hand that news to the host from the message thread,
    // at once when it is asked for there and otherwise later, from there. In a
    // host the message thread is the plug-in's own until the host lends its UI
    // thread (an open editor's run loop), and a VST3 host may be called back
    // only on that thread: from another the call races its teardown of the
    // instance. So the news waits for the host's thread; a restore's is not
    // missed meanwhile, since a VST3 host reads the program again with the
    // state it hands the controller.
    if (! programChangeUntold.load (std::memory_order_relaxed) || ! isHostsMessageThread())
        return;

    if (programChangeUntold.exchange (false, std::memory_order_relaxed))
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void LoudnessAudioProcessor::ProgramMatchFollower::stopForGood()
{
    stopped = true;
    stopTimer();
    // A tick on the message thread itself cannot be running meanwhile.
    while (ticksRunning.load() > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

void LoudnessAudioProcessor::ProgramMatchFollower::timerCallback()
{
    // Counted before it looks at stopped: a processor going away either sees
    // this tick running and waits for it, or the tick sees it stopped.
    ++ticksRunning;
    const juce::ScopeGuard leave { [this] { --ticksRunning; } };
    if (stopped)
        return;

    processor.tellHostOfProgramChange();

    // Acquired: what the editing thread did before its edit - a host's thread
    // setting up the plug-in format's own side among it - is done before the
    // match reads what it set.
    if (! processor.programMatchStale.load (std::memory_order_acquire))
        return;

    // A state restore or slot switch writes the values the matcher reads under
    // stateLock on a host thread (a restore matches them itself once done). The
    // poll never matches while one runs, and never waits for one on the message
    // thread: finding the lock taken, it tries again at the next tick.
    const std::unique_lock lock (processor.stateLock, std::try_to_lock);
    if (lock.owns_lock())
        processor.refreshProgramMatch();
}

const juce::String LoudnessAudioProcessor::getProgramName (int index)
{
    const auto list = engine.getPresetsList();
    if (! list.isArray() || index < 0 || index >= list.size())
        return {};

    return list[index].getProperty ("name", {}).toString();
}

void LoudnessAudioProcessor::changeProgramName (int index, const juce::String& newName)
{
    // The store's lists are replaced as a whole, never edited in place, so readers
    // on other threads never see half a change. Nothing is written to the file.
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    const auto list = store->presets.getProperty (LoudnessResourceStore::presetsKey, {});
    const auto* entries = list.getArray();

    if (entries == nullptr || index < 0 || index >= entries->size())
        return;

    auto* entry = entries->getReference (index).getDynamicObject();
    if (entry == nullptr)
        return;

    auto renamed = entry->clone();
    renamed->setProperty ("name", newName);

    juce::Array<juce::var> changed (*entries);
    changed.set (index, juce::var (renamed.get()));
    LoudnessResourceStore::setResourceList (store->presets, LoudnessResourceStore::presetsKey, juce::var (changed));
}

//==============================================================================
// File mode

void LoudnessAudioProcessor::loadAudioFiles (const juce::StringArray& paths)
{
    // A file plays through the engine: its buffers are built now, off the audio thread.
    engine.setBuffersWanted (true);
    engine.resetMeters();

    std::unique_lock<std::recursive_mutex> lock (stateLock);
    loadFilesLocked (paths);

    if (getAudioFileState() >= 2)
    {
        lock.unlock();
        notifyEngineListeners ([] (LoudnessListener& l) { l.layoutChanged(); });
    }
    else
    {
        // A failed load leaves no file open, and the interface learns of it even
        // when there was no file to close.
        const bool fileWasOpen = getAudioFileState() != 0;
        closeAudioFile();
        lock.unlock();

        if (! fileWasOpen)
            notifyEngineListeners ([] (LoudnessListener& l) { l.layoutChanged(); });
    }
}

void LoudnessAudioProcessor::closeAudioFile()
{
    if (closeAttachedARATarget())
    {
        if (auto* shown = loudness)
        {
            shown->resetMeters();
            shown->loudnessListeners.notify ([] (LoudnessListener& l) { l.layoutChanged(); });
        }
        return;
    }

    if (getAudioFileState() == 0)
        return;

    {
        const std::lock_guard<std::recursive_mutex> lock (stateLock);
        closeFileLocked();
    }

    engine.resetMeters();
    notifyEngineListeners ([] (LoudnessListener& l) { l.layoutChanged(); });
}

int LoudnessAudioProcessor::getAudioFileState() const
{
    return audioFileModel.getState();
}

bool LoudnessAudioProcessor::isFilePlaybackFading() const
{
    return filePlayback.fade.getState() != AUDIO_FADE_STATE_STEADY;
}

bool LoudnessAudioProcessor::loadFilesLocked (const juce::StringArray& paths)
{
    return audioFileModel.loadFiles (filePlayback, paths, true);
}

void LoudnessAudioProcessor::closeFileLocked()
{
    audioFileModel.close (&filePlayback);
}

void LoudnessAudioProcessor::reinitialiseFilePlayback (const std::optional<juce::AudioChannelSet>& channelSet)
{
    auto& file = audioFileModel;
    filePlayback.initialize (file.getState() >= AUDIO_FILE_STATE_READY ? &file : nullptr, channelSet, getSampleRate(),
                             file.getLayout(), file.getSampleRate(), file.getChannelCount(), file.getLength(),
                             getBlockSize());
}

//==============================================================================
// Capture mode

juce::String LoudnessAudioProcessor::getCaptureSuffix (int captureType)
{
    switch (captureType)
    {
        case 0: return {};
        case 1: return "-720p";
        case 2: return "-rda-landscape";
        case 3: return "-rda-square";
        case 4: return "-rda-vertical";
        default: return "-unknown";
    }
}

void LoudnessAudioProcessor::prepareCapture()
{
    // Asked every block: the name is looked up only while a writer is missing.
    if (captureVideo.videoWrite && ! captureVideo.hasAllWriters())
        captureVideo.prepare (getCaptureName(), &LoudnessAudioProcessor::getCaptureSuffix);
}

void LoudnessAudioProcessor::captureFrames (EditorLink& editorLink)
{
    const auto processed = engine.processedSamples.load (std::memory_order_relaxed);
    captureVideo.captureFrames (getSampleRate(), processed - std::min (processed, captureSamplesFedAgain),
                                [&editorLink] { return editorLink.captureFrame(); },
                                [&editorLink] (int view) { return editorLink.getCaptureImage (view); });
}

//==============================================================================
// Gain-change write

void LoudnessAudioProcessor::updateGainChangeWrite (float appliedGainDb, int lastSampleIndex, bool hostPlaying)
{
    gainChangeWriteFeature.updateGainChangeWrite (appliedGainDb, lastSampleIndex, hostPlaying);
}

void LoudnessAudioProcessor::endGainChangeWrite()
{
    gainChangeWriteFeature.stop();
}

void LoudnessAudioProcessor::clearGainChangeWrite()
{
    gainChangeWriteFeature.reset();
}
