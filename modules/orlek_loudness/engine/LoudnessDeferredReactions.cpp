// Parameter changes a host makes from its audio thread. The reactions of
// LoudnessReactions.cpp ask reactsOnAudioThread() and, when it is true, take
// one of two ways instead of their usual body:
// - a reset of the own processing context (scheduled targets, predictive
//   models, learning) is carried out at once when the context's lock (and for
//   the guard window the history's) is free, else recorded and applied by the
//   next block before anything reads the context;
// - a reaction that rebuilds (latency and context, histories, companion,
//   snapshots, range caches) or that hands a theme to the message thread
//   (posting a message locks the framework's queue and may grow it) is
//   recorded and run by the reaction worker with
//   the same body the message thread runs, landing between two blocks: a
//   context rebuild sets the reconfiguring flag, so blocks meanwhile pass the
//   audio through without locking; the others take their locks as usual.
#include "engine/Loudness.h"

#include "engine/LoudnessAudioThreadScope.h"

#include <juce_events/juce_events.h>

namespace
{
// Set while the thread is inside a block call or a host's change that comes
// with one (LoudnessAudioThreadScope). Only for that long: a thread that once
// processed a block (a host's worker pool, an offline render, a test's worker)
// makes its later changes as any other thread does, reacting there and then.
thread_local bool audioThreadMark = false;
} // namespace

bool Loudness::isAudioThread() noexcept
{
    return audioThreadMark;
}

LoudnessAudioThreadScope::LoudnessAudioThreadScope() noexcept : previous (audioThreadMark)
{
    audioThreadMark = true;
}

LoudnessAudioThreadScope::~LoudnessAudioThreadScope()
{
    audioThreadMark = previous;
}

bool Loudness::reactsOnAudioThread() const
{
    // The reaction worker is never marked, so what it runs reacts in full. A
    // host whose message thread also renders (an offline bounce) keeps the
    // message thread's reactions there and then.
    return audioThreadMark && ! juce::MessageManager::existsAndIsCurrentThread();
}

//==============================================================================
void Loudness::startReactionWorker()
{
    if (reactionWorkerOwner != nullptr)
        return;

    reactionWorkerOwner = std::make_unique<LoudnessReactionWorker> (
        [this] (std::uint32_t reactions)
        {
            if (reactionGuard)
                reactionGuard ([this, reactions] { runDeferredReactions (reactions); });
            else
                runDeferredReactions (reactions);
        });
    reactionWorker.store (reactionWorkerOwner.get());

    // What the audio thread recorded before there was a worker.
    if (const auto early = reactionsWithoutWorker.exchange (0); early != 0)
        reactionWorkerOwner->post (early);
}

void Loudness::setReactionGuard (ReactionGuard guard)
{
    reactionGuard = std::move (guard);
}

void Loudness::stopReactionWorker()
{
    reactionWorker.store (nullptr);
    reactionWorkerOwner.reset();
}

void Loudness::waitForPendingReconfiguration()
{
    if (auto* worker = reactionWorker.load())
        worker->waitUntilIdle();
}

void Loudness::deferReactions (std::uint32_t reactions) noexcept
{
    if (auto* worker = reactionWorker.load())
        worker->post (reactions);
    else
        reactionsWithoutWorker.fetch_or (reactions);
}

void Loudness::runDeferredReactions (std::uint32_t reactions)
{
    // The order in which the message thread runs them within one reaction.
    if ((reactions & (DEFER_LATENCY | DEFER_LATENCY_FORCED)) != 0)
        updateLatencyFromCurrentContext ((reactions & DEFER_LATENCY_FORCED) != 0);

    if ((reactions & DEFER_LOUDNESS_TYPE) != 0)
        handleLoudnessTypeChange();

    if ((reactions & DEFER_PREDICTIVE_WINDOW) != 0)
        resetPredictiveControl (true);

    if ((reactions & DEFER_KAISER) != 0)
    {
        Context::Lock contextLock (context);
        const std::lock_guard historyLock (historyMutex);
        history.resetMeasurementHistory (true, true);
    }
    else if ((reactions & DEFER_HISTORY_REBUILD) != 0)
    {
        rebuildHistory();
    }

    if ((reactions & DEFER_HISTORY_TRIM) != 0)
        trimHistory();

    if ((reactions & (DEFER_COMPANION_REINIT | DEFER_COMPANION)) != 0)
        resetCompanion ((reactions & DEFER_COMPANION_REINIT) != 0);

    // A snapshot switched off at any point drops what it held; one that is on
    // now is armed again, as the two changes in turn would have left it.
    constexpr int enables[] { BoolParam::snapshotEnableSrc, BoolParam::snapshotEnableTrg, BoolParam::snapshotEnableOut };
    constexpr MeasurementType signals[] { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
    for (std::uint32_t k = 0; k < 3; ++k)
    {
        const bool off = (reactions & (DEFER_SNAPSHOT_OFF << k)) != 0;
        const bool on = (reactions & (DEFER_SNAPSHOT_ON << k)) != 0 && boolValues[(std::size_t) enables[k]];
        if (! off && ! on)
            continue;

        const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
        if (off)
            snapshots.notifyEnabled (signals[k], false);
        if (on)
            snapshots.notifyEnabled (signals[k], true);
    }

    if ((reactions & DEFER_DISTRIBUTION_BOUNDS) != 0)
        updateDistributionCaches (true);
    if ((reactions & DEFER_DISTRIBUTION_CENTRE) != 0)
        updateDistributionCaches (false);

    // The theme as the parameters hold it now: the manager posts it to the
    // message thread from here, and the layout follows it there.
    if ((reactions & LoudnessDeferredTheme::colours) != 0)
        applyThemeColours();
    else if ((reactions & LoudnessDeferredTheme::preferDark) != 0)
        lookAndFeelManagerInUse->applyTheme (std::nullopt, getPreferDark());

    if ((reactions & LoudnessDeferredTheme::preferDark) != 0)
        updateLayout();
}

void Loudness::wakeReactionWorker() noexcept
{
    deferReactions (loudnessDeferredWake);
}

//==============================================================================
void Loudness::resetContextWithoutWaiting (std::uint32_t resets)
{
    Context::Lock lock (context, std::try_to_lock);

    if (lock.ownsLock())
    {
        std::unique_lock<HistoryMutex> historyLock (historyMutex, std::defer_lock);
        if ((resets & RESET_PREDICTIVE_WINDOW) == 0 || historyLock.try_lock())
        {
            applyContextResets (*lock, resets, historyLock.owns_lock());
            return;
        }
    }

    pendingContextResets.fetch_or (resets);
}

void Loudness::applyPendingContextResets (LoudnessContext& ownContext, bool historyHeld)
{
    if (pendingContextResets.load (std::memory_order_relaxed) == 0)
        return;

    if (const auto resets = pendingContextResets.exchange (0); resets != 0)
        applyContextResets (ownContext, resets, historyHeld);
}

void Loudness::applyContextResets (LoudnessContext& ownContext, std::uint32_t resets, bool historyLocked)
{
    // Each of these sets its fields to their starting values, so together they
    // leave the same context in whatever order the changes came.
    if ((resets & RESET_LEARN) != 0)
    {
        resetLearnContext (ownContext);
        ++ownContext.learnGeneration;
    }

    if ((resets & (RESET_PREDICTIVE | RESET_PREDICTIVE_WINDOW)) != 0)
    {
        const bool clearWindow = (resets & RESET_PREDICTIVE_WINDOW) != 0;
        invalidateLevelerPredictiveControl (ownContext, false);

        if (clearWindow)
        {
            if (historyLocked)
            {
                clearGuardWindow();
            }
            else
            {
                const std::lock_guard historyLock (historyMutex);
                clearGuardWindow();
            }
        }

        ++ownContext.predictiveGeneration;
        if (clearWindow)
            ++ownContext.rollingWindowGeneration;
    }

    if ((resets & RESET_SCHEDULED_TARGETS) != 0)
    {
        for (auto& record : ownContext.channels)
            record.leveler.clear();

        ++ownContext.scheduledTargetGeneration;
    }
}
