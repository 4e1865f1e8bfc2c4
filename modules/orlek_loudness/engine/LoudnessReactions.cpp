// The engine's answers to its own parameter changes, its parameter reset and
// its analysis reset. Which parameter does what is data (the tables below);
// the bodies only carry the steps out.
#include "engine/Loudness.h"

#include "engine/LoudnessAudioThreadScope.h"
#include "engine/LoudnessLearn.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace
{
// A change handler checks the index, looks it up in a table built at compile time, marks the
// parameter context and the meter generation where the table says so, then switches on the one
// Reaction stored for that index. On the audio thread the cases call deferReactions or
// resetContextWithoutWaiting in place of the helpers that take the context, history or timeline
// locks. Older parameter forms convert their value and write the current parameter instead. The
// reset code below clears the analysis before it resets the parameters, and tells the listeners
// before and after.
enum Reaction : std::uint8_t
{
    // Has to stay the first entry: the tables start out value-initialised, so a parameter that no
    // line below names reads as 0 and lands in the default branch of its switch.
    REACTION_NONE,
    REACTION_LATENCY,           // latency update, no force
    REACTION_LATENCY_FORCED,    // latency update with force
    REACTION_SCHEDULED_TARGETS, // drop every scheduled target
    REACTION_HISTORY_TRIM,
    REACTION_HISTORY_REBUILD,
    REACTION_PREDICTIVE,        // predictive reset, rolling window kept
    REACTION_PREDICTIVE_WINDOW, // predictive reset with the guard window cleared
    REACTION_GUARD_WINDOW,      // predictive reset with the window, then history trim
    REACTION_KAISER,
    REACTION_COLOUR,
    REACTION_MIGRATE,
    REACTION_DISTRIBUTION_BOUNDS,
    REACTION_DISTRIBUTION_CENTRE,
    REACTION_TIMING,            // latency update, then the loudness type changed
    REACTION_LOUDNESS_TYPE,
    REACTION_LEARN,
    REACTION_SIDECHAIN_MODE,
    REACTION_COMPENSATION_MODE,
    REACTION_COMPANION,
    REACTION_PREFER_DARK,
    REACTION_LOW_LATENCY,
    REACTION_COMPENSATION_LEARN,
    REACTION_SNAPSHOT_ENABLE
};

// Three arrays indexed by the parameter's own index, one table for each of the float, int and bool
// lists. The tables are constexpr objects, so an index outside the list stops the build instead of
// writing past the array.
template <std::size_t count>
struct ReactionTable
{
    // Holds one reaction per parameter, so a parameter that needs two steps needs a combined
    // entry. REACTION_GUARD_WINDOW, for example, stands for a predictive reset followed by a
    // history trim.
    std::array<Reaction, count> reaction {};
    // Separate from the reaction: a parameter can show in the context and still have
    // REACTION_NONE, or the reverse.
    std::array<bool, count> context {}; // shows in the parameter context
    std::array<bool, count> meters {};  // raises the meter generation

    // A later call for the same index replaces the earlier reaction without notice, so the order
    // of the set lines matters when lists overlap.
    constexpr void set (std::initializer_list<int> indices, Reaction r)
    {
        for (int i : indices)
            reaction[(std::size_t) i] = r;
    }

    // Both ends are included and everything declared between them is covered. A parameter inserted
    // inside such a stretch of the list takes the reaction too, and reordering the list changes
    // what a range means. With first above last nothing is set.
    constexpr void setRange (int first, int last, Reaction r)
    {
        for (int i = first; i <= last; ++i)
            reaction[(std::size_t) i] = r;
    }

    // Static because it is handed the flag array to fill, context or meters. It can turn flags on
    // but not off, so overlapping lists do no harm and their order is free.
    static constexpr void mark (std::array<bool, count>& flags, std::initializer_list<int> indices)
    {
        for (int i : indices)
            flags[(std::size_t) i] = true;
    }

    // Inclusive at both ends, and tied to the declaration order of the parameters in the same way
    // as setRange.
    static constexpr void markRange (std::array<bool, count>& flags, int first, int last)
    {
        for (int i = first; i <= last; ++i)
            flags[(std::size_t) i] = true;
    }
};

// The lambda runs at compile time, so a handler's lookup at run time is a plain array read with no
// set-up and no lock.
constexpr auto floatReactions = []
{
    using namespace FloatParam;
    ReactionTable<FloatParam::count> t;
    using T = decltype (t);

    T::markRange (t.context, sourceMinLUFS, knee);
    T::mark (t.context, { thresholdLUFS, thresholdDBFS, ratioCompress, ratioExpand, sourceMinPercentile,
                          sourceMaxPercentile, lowLevelKnee, sidechainKnee });
    T::markRange (t.context, distributionMin, distributionRange);
    T::markRange (t.context, limiterThresholdMomentary, limiterCeilingIntegrated);
    T::markRange (t.context, detectorEQLowPassFreq, detectorEQTrim);
    T::markRange (t.context, eqUtilLpFreq, eqBand8Q);

    T::mark (t.meters, { adaptiveThreshold, rmsWindowMs, momentaryWindowMs, shortTermWindowMs, compensationGainDeltaDb });
    // Begins where the detector EQ range for the context begins but names its own last parameter.
    // When a detector EQ parameter is added, check both ranges.
    T::markRange (t.meters, detectorEQLowPassFreq, detectorEQMix);

    t.setRange (blockSize, lookaheadBudgetBeatsDen, REACTION_LATENCY);
    t.setRange (attackBudget, attackBudgetBeatsDen, REACTION_LATENCY);
    // compensationGainDeltaDb is also marked for the meters above, so a change to it raises the
    // meter generation and then drops the scheduled targets.
    t.set ({ targetLoudnessV2, targetTolerance, lowLevelThreshold, lowLevelKnee, sidechainThreshold, sidechainKnee,
             secondaryLoudness, secondaryTolerance, maxRangePositive, maxRangeNegative, compensationGainDeltaDb },
           REACTION_SCHEDULED_TARGETS);
    t.setRange (historyLength, historyLengthBeatsDen, REACTION_HISTORY_TRIM);
    t.set ({ lookaheadPercent, tailPercentile, transientPercentile, tailSuppressionDb }, REACTION_PREDICTIVE);
    // The one float whose reaction also clears the window and trims the history; the four in the
    // line above keep the rolling window.
    t.set ({ guardWindowMs }, REACTION_GUARD_WINDOW);
    t.set ({ kaiserBeta }, REACTION_KAISER);
    t.setRange (sourceR, outputB, REACTION_COLOUR);
    // Every parameter listed here needs a row in floatMigrations. Without one the migrate loop
    // finds no match and the change has no effect on the current parameter.
    t.set ({ trueGain, trueGainV2, targetLoudness, lookaheadMs, inputGain, outputGain, attackLookaheadRatio,
             releaseLookaheadRatio, attackHoldLookaheadRatio, releaseHoldLookaheadRatio },
           REACTION_MIGRATE);
    // The two distribution pairs describe the same thing in different ways. The reaction records
    // which pair moved, so updateDistributionCaches knows which one to read as its input.
    t.set ({ distributionMin, distributionMax }, REACTION_DISTRIBUTION_BOUNDS);
    t.set ({ distributionLoudness, distributionRange }, REACTION_DISTRIBUTION_CENTRE);
    return t;
}();

constexpr auto intReactions = []
{
    using namespace IntParam;
    ReactionTable<IntParam::count> t;
    using T = decltype (t);

    T::mark (t.context, { detectorEQLowPassSlope, detectorEQMidBandShape, detectorEQHighPassSlope, eqUtilLpSlope,
                          eqUtilHpSlope });
    T::markRange (t.context, eqBand1Type, eqBand8Type);

    // The older meterType and IIRContourType are marked along with their V2 forms, so moving an
    // old form raises the meter generation itself, before the migration writes the new one.
    T::mark (t.meters, { meterType, meterTypeV2, adaptiveType, loudnessContourType, IntParam::IIRContourType, IIRContourTypeV2,
                         SPLContourType, detectorEQLowPassSlope, detectorEQMidBandShape, detectorEQHighPassSlope,
                         guardMode, compensationMode, optimizerCompensationMode });

    t.set ({ blockSizeUnits, lookaheadBudgetUnits, attackBudgetUnits }, REACTION_LATENCY);
    // The forced variant passes true to updateLatencyFromCurrentContext; the unit parameters in
    // the line above pass false.
    t.set ({ phaseMode }, REACTION_LATENCY_FORCED);
    t.set ({ timingModeV3 }, REACTION_TIMING);
    t.set ({ loudnessTypeV2 }, REACTION_LOUDNESS_TYPE);
    t.set ({ fftWindowSize, fftWindowType }, REACTION_HISTORY_REBUILD);
    t.set ({ historyLengthUnitsV2 }, REACTION_HISTORY_TRIM);
    t.set ({ toleranceMode }, REACTION_LEARN);
    t.set ({ lowLevelTypeV3 }, REACTION_SCHEDULED_TARGETS);
    // guardMode clears the window but, unlike guardWindowMs in the float table, does not trim the
    // history.
    t.set ({ lookaheadModeV2, guardMode }, REACTION_PREDICTIVE_WINDOW);
    t.set ({ sidechainModeV2 }, REACTION_SIDECHAIN_MODE);
    t.set ({ compensationMode }, REACTION_COMPENSATION_MODE);
    // Each of these needs a row in intMigrations, as the float forms need one in floatMigrations.
    t.set ({ lowLevelType, lowLevelTypeV2, timingMode, timingModeV2, historyLengthUnits, IntParam::IIRContourType, meterType,
             calibrationSignalType, sidechainMode, trueGainMode, fftScaleType, lookaheadMode, loudnessType },
           REACTION_MIGRATE);
    return t;
}();

constexpr auto boolReactions = []
{
    using namespace BoolParam;
    ReactionTable<BoolParam::count> t;
    using T = decltype (t);

    T::markRange (t.context, detectorEQLowPassEnabled, eqBand8Enabled);
    T::mark (t.meters, { adaptiveEdges, detectorEQLowPassEnabled, detectorEQMidBandEnabled, detectorEQHighPassEnabled,
                         compensationLearn });

    t.set ({ preferDark }, REACTION_PREFER_DARK);
    t.set ({ sidechain, showCompanion }, REACTION_COMPANION);
    t.setRange (channelLinkMomentary, channelLinkIntegrated, REACTION_COMPANION);
    t.setRange (enableMomentary, enableIntegrated, REACTION_COMPANION);
    t.set ({ histogramHold }, REACTION_HISTORY_REBUILD);
    t.set ({ timingLowLatency }, REACTION_LOW_LATENCY);
    t.set ({ delayCompensation, enableGainCorrection }, REACTION_LATENCY_FORCED);
    t.set ({ channelLink }, REACTION_LOUDNESS_TYPE);
    t.set ({ compensationLearn }, REACTION_COMPENSATION_LEARN);
    // Must remain the only bool with this reaction: the migrate case in boolChanged uses no table
    // and writes trueGainModeV2 whatever the index is.
    t.set ({ applyGain }, REACTION_MIGRATE);
    // boolChanged turns these indices into bit shifts by subtracting snapshotEnableSrc, so the
    // three must stay next to each other in the parameter list, in this order.
    t.set ({ snapshotEnableSrc, snapshotEnableTrg, snapshotEnableOut }, REACTION_SNAPSHOT_ENABLE);
    return t;
}();

//==============================================================================
// Older parameter forms and the current parameter each is written to.
struct FloatMigration
{
    int from;
    int to;
    // Multiplies the incoming value before it is written. Every row uses 1.0 at present, so values
    // pass through unchanged.
    float scale;
};

// Each old form points straight at the current parameter, not at the next older one: trueGain goes
// to trueGainV3 without passing through trueGainV2. Where two old forms share a target, the one
// moved last decides its value.
constexpr FloatMigration floatMigrations[] {
    { FloatParam::trueGain, FloatParam::trueGainV3, 1.0f },
    { FloatParam::trueGainV2, FloatParam::trueGainV3, 1.0f },
    { FloatParam::targetLoudness, FloatParam::targetLoudnessV2, 1.0f },
    { FloatParam::lookaheadMs, FloatParam::lookaheadMsV2, 1.0f },
    { FloatParam::inputGain, FloatParam::inputGainV2, 1.0f },
    { FloatParam::outputGain, FloatParam::outputGainV2, 1.0f },
    // The first look-ahead forms once held ratios; as parameters they take the
    // percentages' own range (0 to 200, default 100), so a host moving one sets
    // that percentage across the whole range. A saved state holding a ratio is
    // converted where it is read (times 100), not here.
    { FloatParam::attackLookaheadRatio, FloatParam::attackLookaheadPercent, 1.0f },
    { FloatParam::releaseLookaheadRatio, FloatParam::releaseLookaheadPercent, 1.0f },
    { FloatParam::attackHoldLookaheadRatio, FloatParam::attackHoldLookaheadPercent, 1.0f },
    { FloatParam::releaseHoldLookaheadRatio, FloatParam::releaseHoldLookaheadPercent, 1.0f },
};

struct IntMigration
{
    int from;
    int to;
    // Receives whatever value the old parameter was given, so a converter for a renumbered list
    // must also return a valid entry for numbers outside the old list.
    int (*convert) (int);
};

// For lists whose numbering did not change. It does no range check; the value goes on to setInt as
// it came.
int sameValue (int value) { return value; }

// The second low-level type list gained "Off" ... at 1.
int toLowLevelTypeV3 (int value)
{
    switch (value)
    {
        // 0 keeps its place and 1, 2 and 3 each move up by one to make room for the new entry. Any
        // other number, negative ones included, becomes that entry, 1.
        case 0: return 0;
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        default: return 1;
    }
}

// The first timing list held each window twice, the second time in low-latency form.
int timingModeToV3 (int value)
{
    // Indexed by value - 1. Old values 1 and 5 both give 2, and 3 and 7 both give 4; what tells
    // them apart is the timingLowLatency flag, which intChanged sets for 4 to 7. The old value 4
    // gives 1 with that flag on.
    constexpr int modes[] { 2, 3, 4, 1, 2, 3, 4 };
    // The range test comes first, so the array is not read for 0, negative numbers or anything
    // above 7; those fall back to 1.
    return value >= 1 && value <= 7 ? modes[value - 1] : 1;
}

// 1, 2 and 3 become 2, 3 and 4. Everything else, 0 included, becomes 1.
int timingModeV2ToV3 (int value) { return value >= 1 && value <= 3 ? value + 1 : 1; }

int toHistoryLengthUnitsV2 (int value)
{
    // The old 2 becomes 3, 1 stays 1, and any other number falls back to 0.
    if (value == 2)
        return 3;
    return value == 1 ? 1 : 0;
}

// The second contour list inserted one entry after "None".
int toIIRContourTypeV2 (int value) { return value > 0 ? value + 1 : value; }

// The migrate loop in intChanged compares every row's from with the changed index, so row order is
// free and a second row for the same old parameter would write a second target.
constexpr IntMigration intMigrations[] {
    { IntParam::lowLevelType, IntParam::lowLevelTypeV3, &toLowLevelTypeV3 },
    { IntParam::lowLevelTypeV2, IntParam::lowLevelTypeV3, &toLowLevelTypeV3 },
    { IntParam::timingMode, IntParam::timingModeV3, &timingModeToV3 },
    { IntParam::timingModeV2, IntParam::timingModeV3, &timingModeV2ToV3 },
    { IntParam::historyLengthUnits, IntParam::historyLengthUnitsV2, &toHistoryLengthUnitsV2 },
    { IntParam::IIRContourType, IntParam::IIRContourTypeV2, &toIIRContourTypeV2 },
    { IntParam::meterType, IntParam::meterTypeV2, &sameValue },
    { IntParam::calibrationSignalType, IntParam::calibrationSignalTypeV2, &sameValue },
    { IntParam::sidechainMode, IntParam::sidechainModeV2, &sameValue },
    { IntParam::trueGainMode, IntParam::trueGainModeV2, &sameValue },
    { IntParam::fftScaleType, IntParam::fftScaleTypeV2, &sameValue },
    { IntParam::lookaheadMode, IntParam::lookaheadModeV2, &sameValue },
    { IntParam::loudnessType, IntParam::loudnessTypeV2, &sameValue },
};

// The default covers the output switch. It would also answer for any unrelated index, so call it
// only for the three snapshot enable parameters, as boolChanged does.
MeasurementType snapshotSignal (int boolIndex)
{
    switch (boolIndex)
    {
        case BoolParam::snapshotEnableSrc: return MEASUREMENT_TYPE_SOURCE;
        case BoolParam::snapshotEnableTrg: return MEASUREMENT_TYPE_TARGET;
        default: return MEASUREMENT_TYPE_OUTPUT;
    }
}
} // namespace

//==============================================================================
void Loudness::floatChanged (int index, float, float newValue, bool silent)
{
    // A silent change stops here: no context record, no meter generation, no reaction and no
    // migration of an older form. Whoever changes values silently has to bring the dependent state
    // up to date itself.
    if (silent || index < 0 || index >= FloatParam::count)
        return;

    const auto i = (std::size_t) index;

    // This and the meter generation run on the calling thread, the audio thread included, and
    // before the reaction.
    if (floatReactions.context[i])
        updateParamContext (ParamContext::floatParam, index);

    if (floatReactions.meters[i])
        meterGeneration.fetch_add (1);

    // On the audio thread, what would allocate or wait is handed on (see LoudnessAudioThreadScope).
    const bool audioThread = reactsOnAudioThread();

    switch (floatReactions.reaction[i])
    {
        case REACTION_LATENCY:
            if (audioThread)
                deferReactions (DEFER_LATENCY);
            else
                updateLatencyFromCurrentContext (false);
            break;

        case REACTION_SCHEDULED_TARGETS:
            if (audioThread)
                resetContextWithoutWaiting (RESET_SCHEDULED_TARGETS);
            else
                invalidateLevelerScheduledTargets();
            break;

        case REACTION_HISTORY_TRIM:
            if (audioThread)
                deferReactions (DEFER_HISTORY_TRIM);
            else
                trimHistory();
            break;

        case REACTION_PREDICTIVE:
            if (audioThread)
                resetContextWithoutWaiting (RESET_PREDICTIVE);
            else
                resetPredictiveControl (false);
            break;

        case REACTION_GUARD_WINDOW:
            if (audioThread)
            {
                // Both steps go out in a single call, so the two bits are recorded together. The
                // direct path below runs the same two steps in sequence.
                deferReactions (DEFER_PREDICTIVE_WINDOW | DEFER_HISTORY_TRIM);
                break;
            }
            // resetPredictiveControl releases the context lock before trimHistory takes the
            // history lock, so the two are not held at once here.
            resetPredictiveControl (true);
            trimHistory();
            break;

        case REACTION_KAISER:
        {
            if (audioThread)
            {
                deferReactions (DEFER_KAISER);
                break;
            }
            // Context first, then history. This is the one place among these reactions that holds
            // both, so keep that order in any code that needs the two together; the opposite order
            // could deadlock against it.
            Context::Lock contextLock (context);
            const std::lock_guard historyLock (historyMutex);
            history.resetMeasurementHistory (true, true);
            break;
        }

        case REACTION_COLOUR:
            // One bit serves all the colour parameters, because applyThemeColours reads every slot
            // afresh. A host sweeping several colours can therefore be answered by a single run.
            if (audioThread)
                deferReactions (LoudnessDeferredTheme::colours);
            else
                applyThemeColours();
            break;

        // Not deferred: the write happens at once, on the audio thread too. Moving inputGain to
        // -6, for example, calls setFloat on inputGainV2 with -6 * 1.0.
        case REACTION_MIGRATE:
            for (const auto& m : floatMigrations)
                if (m.from == index)
                    setFloat (m.to, newValue * m.scale, false);
            break;

        case REACTION_DISTRIBUTION_BOUNDS:
            if (audioThread)
                deferReactions (DEFER_DISTRIBUTION_BOUNDS);
            else
                updateDistributionCaches (true);
            break;

        case REACTION_DISTRIBUTION_CENTRE:
            if (audioThread)
                deferReactions (DEFER_DISTRIBUTION_CENTRE);
            else
                updateDistributionCaches (false);
            break;

        // Reached by REACTION_NONE and by reactions that the float table does not hand out.
        default: break;
    }
}

void Loudness::intChanged (int index, int, int newValue, bool silent)
{
    if (silent || index < 0 || index >= IntParam::count)
        return;

    const auto i = (std::size_t) index;

    if (intReactions.context[i])
        updateParamContext (ParamContext::intParam, index);

    if (intReactions.meters[i])
        meterGeneration.fetch_add (1);

    // On the audio thread, what would allocate or wait is handed on (see LoudnessAudioThreadScope).
    const bool audioThread = reactsOnAudioThread();

    switch (intReactions.reaction[i])
    {
        case REACTION_LATENCY:
            if (audioThread)
                deferReactions (DEFER_LATENCY);
            else
                updateLatencyFromCurrentContext (false);
            break;

        case REACTION_LATENCY_FORCED:
            if (audioThread)
                deferReactions (DEFER_LATENCY_FORCED);
            else
                updateLatencyFromCurrentContext (true);
            break;

        case REACTION_TIMING:
            if (audioThread)
            {
                // The same pair of steps as below, recorded in one call.
                deferReactions (DEFER_LATENCY | DEFER_LOUDNESS_TYPE);
                break;
            }
            updateLatencyFromCurrentContext (false);
            handleLoudnessTypeChange();
            break;

        case REACTION_LOUDNESS_TYPE:
            if (audioThread)
                deferReactions (DEFER_LOUDNESS_TYPE);
            else
                handleLoudnessTypeChange();
            break;

        case REACTION_HISTORY_REBUILD:
            if (audioThread)
                deferReactions (DEFER_HISTORY_REBUILD);
            else
                rebuildHistory();
            break;

        case REACTION_HISTORY_TRIM:
            if (audioThread)
                deferReactions (DEFER_HISTORY_TRIM);
            else
                trimHistory();
            break;

        case REACTION_LEARN:
            if (audioThread)
                resetContextWithoutWaiting (RESET_LEARN);
            else
                resetLearnGeneration();
            break;

        case REACTION_SCHEDULED_TARGETS:
            if (audioThread)
                resetContextWithoutWaiting (RESET_SCHEDULED_TARGETS);
            else
                invalidateLevelerScheduledTargets();
            break;

        case REACTION_PREDICTIVE_WINDOW:
            if (audioThread)
                resetContextWithoutWaiting (RESET_PREDICTIVE_WINDOW);
            else
                resetPredictiveControl (true);
            break;

        case REACTION_SIDECHAIN_MODE:
            if (audioThread)
            {
                // The two touch different state, so their order does not matter.
                resetContextWithoutWaiting (RESET_PREDICTIVE_WINDOW);
                deferReactions (DEFER_COMPANION_REINIT);
                break;
            }
            // Clears the window as well, then asks for the companion history to be reinitialised.
            // The bool switches that touch the companion pass false instead.
            resetPredictiveControl (true);
            resetCompanion (true);
            break;

        case REACTION_COMPENSATION_MODE:
            // Runs on the calling thread in either case, and before the scheduled targets are
            // dropped. Only the dropping differs between the audio thread and other threads.
            LoudnessLearn::handleCompensationModeChange (*this, static_cast<CompensationMode> (newValue));
            if (audioThread)
                resetContextWithoutWaiting (RESET_SCHEDULED_TARGETS);
            else
                invalidateLevelerScheduledTargets();
            break;

        // An old timingMode takes two writes. For the value 5, timingModeV3 is set to 2 first and
        // timingLowLatency is then set to true; for the value 2 they become 3 and false.
        case REACTION_MIGRATE:
            for (const auto& m : intMigrations)
                if (m.from == index)
                    setInt (m.to, m.convert (newValue), false);

            // The first timing list carried low-latency timing in its upper half.
            if (index == IntParam::timingMode)
                setBool (BoolParam::timingLowLatency, newValue >= 4 && newValue <= 7, false);
            break;

        default: break;
    }
}

void Loudness::boolChanged (int index, bool, bool newValue, bool silent)
{
    if (silent || index < 0 || index >= BoolParam::count)
        return;

    const auto i = (std::size_t) index;

    if (boolReactions.context[i])
        updateParamContext (ParamContext::boolParam, index);

    if (boolReactions.meters[i])
        meterGeneration.fetch_add (1);

    // On the audio thread, what would allocate or wait is handed on (see LoudnessAudioThreadScope).
    const bool audioThread = reactsOnAudioThread();

    switch (boolReactions.reaction[i])
    {
        case REACTION_PREFER_DARK:
            if (audioThread)
            {
                // Carries no value, only the fact that the preference changed, whereas the direct
                // path below passes newValue on.
                deferReactions (LoudnessDeferredTheme::preferDark);
                break;
            }
            // The manager carries a change from another thread over to the message thread.
            lookAndFeelManagerInUse->applyTheme (std::nullopt, newValue);
            updateLayout();
            break;

        case REACTION_COMPANION:
            if (audioThread)
                deferReactions (DEFER_COMPANION);
            else
                resetCompanion (false);
            break;

        case REACTION_HISTORY_REBUILD:
            if (audioThread)
                deferReactions (DEFER_HISTORY_REBUILD);
            else
                rebuildHistory();
            break;

        case REACTION_LOW_LATENCY:
            if (audioThread)
            {
                // Records the latency update and the predictive reset with its window together,
                // matching the two calls below.
                deferReactions (DEFER_LATENCY | DEFER_PREDICTIVE_WINDOW);
                break;
            }
            updateLatencyFromCurrentContext (false);
            resetPredictiveControl (true);
            break;

        case REACTION_LATENCY_FORCED:
            if (audioThread)
                deferReactions (DEFER_LATENCY_FORCED);
            else
                updateLatencyFromCurrentContext (true);
            break;

        case REACTION_LOUDNESS_TYPE:
            if (audioThread)
                deferReactions (DEFER_LOUDNESS_TYPE);
            else
                handleLoudnessTypeChange();
            break;

        case REACTION_COMPENSATION_LEARN:
            // As with the compensation mode, the learn handler runs first on whichever thread made
            // the change, and the scheduled targets are dropped afterwards.
            LoudnessLearn::handleCompensationLearnChange (*this, newValue);
            if (audioThread)
                resetContextWithoutWaiting (RESET_SCHEDULED_TARGETS);
            else
                invalidateLevelerScheduledTargets();
            break;

        case REACTION_MIGRATE:
            // applyGain on meant "apply the true gain" (mode 0), off "no gain" (mode 2).
            setInt (IntParam::trueGainModeV2, newValue ? 0 : 2, false);
            break;

        case REACTION_SNAPSHOT_ENABLE:
        {
            if (audioThread)
            {
                // One bit per enable parameter, in their order (source, target, output).
                const auto signal = (std::uint32_t) (index - BoolParam::snapshotEnableSrc);
                // On and off each start a run of three bits, and the shift picks the signal.
                // Switching the target on (signal 1) gives DEFER_SNAPSHOT_ON << 1, so neither run
                // may share its next two bits with another reaction.
                deferReactions ((newValue ? DEFER_SNAPSHOT_ON : DEFER_SNAPSHOT_OFF) << signal);
                break;
            }
            const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
            snapshots.notifyEnabled (snapshotSignal (index), newValue);
            break;
        }

        default: break;
    }
}

//==============================================================================
void Loudness::resetParams (bool mainGroup, bool blockSizeGroup, bool silent)
{
    // An empty filter keeps nothing back, so customVisualRange is cleared too when mainGroup is
    // set.
    resetParams (mainGroup, blockSizeGroup, silent, PluginParams::ResetFilter());
}

// The steps depend on their order: raise the depth, wait for the context, announce, clear the
// analysis, reset the values, tidy up, announce again, lower the depth. The depth is still raised
// while listeners run, so a reset started from a listener counts as nested and does not wait.
void Loudness::resetParams (bool mainGroup, bool blockSizeGroup, bool silent, const PluginParams::ResetFilter& filter)
{
    // Only the outermost reset waits for a block in progress; nested ones (and
    // resets inside a preset load, which raises the same count) do not.
    if (paramResetDepth.fetch_add (1) < 1)
    {
        // The lock lives for one pass of the loop, so the context is taken and released twice and
        // is not held during the reset itself. The depth was raised beforehand, so it is already
        // visible to whoever takes the context after these waits.
        for (int i = 0; i < 2; ++i)
            Context::Lock lock (context);
    }

    loudnessListeners.notify ([=] (LoudnessListener& listener)
                              { listener.paramsResetting (mainGroup, blockSizeGroup, silent); });

    clearAnalysis();
    PluginParams::resetParams (mainGroup, blockSizeGroup, silent, filter);

    if (mainGroup)
    {
        // Comes after the values are reset, so that a context record left by the reset's own
        // changes does not stay on show.
        clearParamContext();

        // A filter that returns true for rangeAuto keeps the custom range. The filter is tested
        // for being empty before it is called.
        if (! (filter && filter (PARAM_KIND_BOOL, BoolParam::rangeAuto)))
            customVisualRange = false;
    }

    loudnessListeners.notify ([=] (LoudnessListener& listener)
                              { listener.paramsReset (mainGroup, blockSizeGroup, silent); });

    // fetch_sub returns the count before the subtraction. The outermost reset sees 1 and leaves 0;
    // a result below 1 means the count had already reached zero, and storing 0 keeps it from
    // staying negative.
    if (paramResetDepth.fetch_sub (1) < 1)
        paramResetDepth.store (0);
}

void Loudness::clearAnalysis()
{
    // Cleared whatever the optimisation state is, before the early return further down can end the
    // method.
    referenceDistributions[0].clear();

    // The state is read again for each test, because each of these calls may move it on. A
    // finished optimisation is cleared first, a running one stopped next, and a running analysis
    // last.
    if (getOptimizationState() >= OPTIMIZATION_STATE_FINISHED)
        clearOptimization();
    if (getOptimizationState() == OPTIMIZATION_STATE_OPTIMIZING)
        stopOptimizing();
    if (getOptimizationState() == OPTIMIZATION_STATE_ANALYZING)
        stopAnalyzing();

    // Below ANALYZED the method leaves the timeline and histograms as they are and does not set
    // the CLEARED state.
    if (getOptimizationState() < OPTIMIZATION_STATE_ANALYZED)
        return;

    {
        // Timeline before history, both released at the end of this block and so before the state
        // change is announced. Other code that needs both must take them in the same order.
        TimelineProtector::Lock timelineLock (timeline);
        const std::lock_guard historyLock (historyMutex);

        // A negative channel count frees the table and keeps its shape.
        timelineLock->timeline.initialize (-1);

        history.getLoudnessHistograms().clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
        history.getDeltaHistograms().clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);

        // The learning window belongs to the history, so its histograms and channels are emptied
        // under the same history lock as the main histograms.
        auto& learnWindow = history.getRollingWindows().learnWindow;
        learnWindow.histograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
        learnWindow.channels.clear();
    }

    // Listeners hear of it with no engine lock held.
    setOptimizationState (OPTIMIZATION_STATE_CLEARED);
}

//==============================================================================
bool Loudness::isPastStartup() const
{
    // A steady clock is used, so adjusting the system time neither shortens nor extends the three
    // seconds. At exactly three seconds the answer is already true.
    return std::chrono::steady_clock::now() - paramContext.constructed >= std::chrono::seconds (3);
}

void Loudness::updateParamContext (int kind, int index)
{
    // Parameter changes in the first three seconds leave no context record, though their reactions
    // still run.
    if (! isPastStartup())
        return;

    const auto now = getParamContextCounterMs();

    // The times first: a reader that finds the record expired clears it, and
    // must not clear this one.
    if (paramContext.index == -1 || paramContext.kind != kind)
        paramContext.startMs = now;
    // Every change pushes the end out, while the start moves only after a clear or a change of
    // kind. With a duration of 2000, a float moved at 5000 and another at 6000 give a start of
    // 5000 and an end of 8000.
    paramContext.endMs = now + paramContext.durationMs;

    paramContext.kind = kind;
    // Written last. The start test above compares against the previous kind and index, so neither
    // may be overwritten before it.
    paramContext.index = index;
}

void Loudness::clearParamContext()
{
    if (! isPastStartup())
        return;

    paramContext.kind = ParamContext::none;
    // -1 marks the record as empty, which makes the next updateParamContext take a new start time
    // even if the kind is the same as before.
    paramContext.index = -1;
    paramContext.endMs = getParamContextCounterMs();
}

void Loudness::resetPredictiveControl (bool clearWindow)
{
    Context::Lock lock (context);
    invalidateLevelerPredictiveControl (*lock, clearWindow);
    // Raised under the same lock as the reset, so code holding the context sees the cleared state
    // and the new generation together. The rolling window has its own counter, which moves only
    // when the window is cleared.
    ++lock->predictiveGeneration;

    if (clearWindow)
        ++lock->rollingWindowGeneration;
}

void Loudness::resetLearnGeneration()
{
    // The learn state and its generation change under one lock, in the same pattern as
    // resetPredictiveControl.
    Context::Lock lock (context);
    resetLearnContext (*lock);
    ++lock->learnGeneration;
}

// Passes false for both flags where rebuildHistory passes true. It takes the history lock itself,
// so callers should not already hold it.
void Loudness::trimHistory()
{
    const std::lock_guard historyLock (historyMutex);
    history.resetMeasurementHistory (false, false);
}

void Loudness::rebuildHistory()
{
    const std::lock_guard historyLock (historyMutex);
    history.resetMeasurementHistory (true, true);
}

// Takes only the history lock. reinitialize is true for a sidechain mode change and false for the
// companion and channel switches.
void Loudness::resetCompanion (bool reinitialize)
{
    const std::lock_guard historyLock (historyMutex);
    history.resetCompanionHistory (reinitialize);
}

void Loudness::applyThemeColours()
{
    // Slots 0-3 are source, normal, target and output, whose red, green and blue
    // parameters follow each other in that order.
    // The change may come from a host's thread (the audio thread hands it to the
    // reaction worker first): the manager brings it onto the message thread. A reconfiguration re-applies the theme on its
    // worker while a host may be moving a colour on its own thread, so the
    // values are loaded whole.
    std::array<juce::Colour, PluginLookAndFeelManager::numSlots> colours;
    for (int slot = 0; slot < PluginLookAndFeelManager::numSlots; ++slot)
    {
        // Three floats per slot: slot 2 reads sourceR + 6, + 7 and + 8. The colour parameters must
        // therefore stay contiguous, in slot order and in red, green, blue order.
        const auto first = (std::size_t) (FloatParam::sourceR + 3 * slot);
        colours[(std::size_t) slot] = PluginLookAndFeelManager::makeConfiguredColour (
            loadFloat (floatValues[first]), loadFloat (floatValues[first + 1]), loadFloat (floatValues[first + 2]));
    }

    // Hands over the colours together with the current dark preference. A change of preference
    // alone goes through boolChanged, which passes no colours.
    lookAndFeelManagerInUse->applyTheme (colours, getPreferDark());
}

void Loudness::updateDistributionCaches (bool fromBounds)
{
    // Read before the timeline lock is taken, and used for whichever pair is written below.
    const auto type = getCurrentLoudnessType();
    TimelineProtector::Lock lock (timeline);

    // The pair the user moved is the input, minimum and maximum or loudness and range. Choosing
    // the wrong branch would write the untouched pair back and lose the change. The lock is passed
    // along, so the setter works under the one already held.
    if (fromBounds)
        setDistributionRange (lock, floatValues[FloatParam::distributionMin], floatValues[FloatParam::distributionMax],
                              type, -1);
    else
        setDistributionLoudness (lock, floatValues[FloatParam::distributionLoudness],
                                 floatValues[FloatParam::distributionRange], type, -1);
}
