// What the leveler learns from what it has heard, as plain records: the learned
// loudness windows of each channel and of the whole stream, the per-channel
// predictive models of where the loudness is heading, and the global correction
// (compensation) that is learned from the output meter.
//
// Every LoudnessContext holds one LearnContext (guarded by the context mutex) and
// the engine keeps a published copy for readers outside the audio thread. The
// global-correction records live in the leveler feature's process state; their
// learn state is shared between the audio thread and the parameter reactions on
// the message thread, so its fields are atomics that stay copyable.
#pragma once

#include <atomic>
#include <limits>
#include <vector>

#include "engine/LoudnessEnums.h"
#include "measurement/LoudnessTypes.h"

//==============================================================================
// The leveler's learned state of one stream.
struct LearnContextLeveler
{
    // A learned loudness window: its centre (integrated loudness, LUFS) and width
    // (loudness range, LU). {-inf, -inf} means nothing learned yet.
    struct LraState
    {
        float loudness = -std::numeric_limits<float>::infinity();
        float range = -std::numeric_limits<float>::infinity();

        // Finite centre and a finite, non-negative width.
        bool isUsable() const noexcept;
    };

    // A channel's model of where its loudness is heading.
    struct PredictiveState
    {
        bool valid = false;                                            // a finite loudness was seen since the reset
        float lastLoudness = -std::numeric_limits<float>::infinity(); // LUFS
        float trend = 0.0f;                                            // dB per block
        float variance = 0.0f;                                         // dB^2, of the change around trend
        float slope = 0.0f;                                            // dB per second
        float slopeVariance = 0.0f;                                    // (dB per second)^2
        float confidence = 0.0f;                                       // 0 ... 1
    };

    // One-sided 95 % point of the normal distribution: the margin of the "Peak"
    // and "Floor" predictions.
    static constexpr float predictionZ = 1.6448536f;

    // A prediction never moves further than this from the last observed loudness.
    static constexpr float maxPredictionDb = 12.0f;

    //==============================================================================
    // Feeds one block's loudness (LUFS) into channel's entry of states (one of the
    // two predictive vectors of this record); timeConstantSeconds smooths the
    // slope. A channel outside the vector is ignored.
    void observePredictiveLoudness (std::vector<PredictiveState>& states, float loudness, float timeConstantSeconds,
                                    int channel);

    // The loudness steps blocks ahead of a valid state (fewer than one step counts
    // as one): the upper form for LOOKAHEAD_MODE_PEAK, the lower form for
    // LOOKAHEAD_MODE_FLOOR, the last loudness for LOOKAHEAD_MODE_OFF, the plain
    // form otherwise; -inf for an invalid state.
    static float predictLoudness (const PredictiveState& state, float secondsPerBlock, int steps,
                                  LookaheadMode mode) noexcept;

    // The same from channel's entry of states; -inf when the channel has none.
    float predictLoudness (const std::vector<PredictiveState>& states, int channel, int steps,
                           LookaheadMode mode) const noexcept;

    // The window the gain law reads for channel: its own entry when it has one,
    // else the stream-wide window.
    const LraState& getLraState (int channel) const noexcept;

    // Every window back to {-inf, -inf} and every predictive entry fresh; the
    // vectors keep their sizes.
    void reset() noexcept;

    // Every predictive entry of both vectors fresh.
    void resetPredictiveStates() noexcept;

    // Channel's entries of both predictive vectors fresh (where it has them).
    void resetPredictiveState (int channel) noexcept;

    // Refills all three per-channel vectors with channelCount fresh entries when
    // any of them has another size (a negative count counts as 0).
    void resizeChannels (int channelCount);

    // Sizes the per-channel vectors and sets secondsPerBlock to blockSize /
    // sampleRate (0 when the rate is not positive), as a context configuration does.
    void configure (int channelCount, int blockSize, float sampleRate);

    //==============================================================================
    LraState lraState;                                      // the union of the channels' windows
    float secondsPerBlock = 0.0f;                            // block size / sample rate
    std::vector<LraState> lraStates;                        // one per channel
    std::vector<PredictiveState> sourcePredictiveStates;   // the loudness the gain law levels
    std::vector<PredictiveState> detectorPredictiveStates; // the detector loudness
};

//==============================================================================
// The learn state of one stream (a LoudnessContext) or the engine's published copy.
struct LearnContext
{
    // The prediction steps blocks ahead for channel's entry of
    // sourcePredictiveStates / detectorPredictiveStates; -inf without a valid entry.
    float predictFutureSourceLoudness (int channel, int steps, LookaheadMode mode) const noexcept;
    float predictFutureDetectorLoudness (int channel, int steps, LookaheadMode mode) const noexcept;

    // learned false and the leveler's windows and predictions fresh, sizes kept.
    void reset() noexcept;

    // learned false and every learned window back to {-inf, -inf}; the
    // predictive models are kept.
    void resetLearnedWindows() noexcept;

    bool learned = false; // set by the first learning step after a reset
    LearnContextLeveler leveler;
};

//==============================================================================
// A std::atomic that can be copied (by value, with a load and a store), so the
// record holding it stays copyable, as the render thread's copy of the process
// state requires. Reads and writes are sequentially consistent.
template <typename T>
struct CopyableAtomic : std::atomic<T>
{
    CopyableAtomic (T value = T {}) noexcept : std::atomic<T> (value) {}
    CopyableAtomic (const CopyableAtomic& other) noexcept : std::atomic<T> (other.load()) {}

    CopyableAtomic& operator= (const CopyableAtomic& other) noexcept
    {
        this->store (other.load());
        return *this;
    }

    CopyableAtomic& operator= (T value) noexcept
    {
        this->store (value);
        return *this;
    }
};

//==============================================================================
// How the global correction is learned; rebuilt from the parameters by the
// leveler's process-state refresh on the thread that processes (the audio
// thread, or a render thread on its own copy). GainwrightFeature exposes it as
// GainwrightFeature::GlobalCorrectionConfig.
struct GlobalCorrectionConfig
{
    using MeasurementSource = ::MeasurementSource;

    CompensationMode compensationMode = COMPENSATION_MODE_AVERAGE;
    MeasurementSource measurementSource = MEASUREMENT_SOURCE_OUTPUT_AVERAGE;
    LoudnessWindowType measurementLoudnessType = LOUDNESS_TYPE_ALL; // none before the first refresh
    MeasurementBasis accumulatedMeasurementBasis = MEASUREMENT_BASIS_LUFS;
    bool learnEnabled = false;
    bool requiresIntegratedMeasurement = false;
    float globalCorrectionGainDeltaDb = 0.0f; // the correction in force, dB
};

// Learning progress of the global correction. Written by the per-block step on
// the audio thread and by the compensation reactions on the thread that changed
// the parameter, read by the next block: every field is atomic, so a reaction's
// change is seen by the next block without a lock. GainwrightFeature exposes it
// as GainwrightFeature::GlobalCorrectionLearnState.
struct GlobalCorrectionLearnState
{
    CopyableAtomic<CompensationMode> compensationMode { COMPENSATION_MODE_AVERAGE };
    CopyableAtomic<bool> learnEnabled { false };
    CopyableAtomic<float> liveGainDeltaDb { 0.0f };    // the correction learned so far
    CopyableAtomic<int> resetCount { 0 };              // restarts from a fresh value
    CopyableAtomic<float> displayGainDeltaDb { 0.0f }; // what the compensation row shows while learning
    CopyableAtomic<bool> holdCommitted { false };      // a committed value that learning keeps
    CopyableAtomic<bool> correctionPass { false };     // an export pass measuring the output

    // The correction in force summed over the values the output meter has
    // averaged (one per counted value), and the meter's count of them at the
    // last step, for the measurement type and source tracked: written by the
    // per-block step alone.
    CopyableAtomic<double> meteredCorrectionSumDb { 0.0 };
    CopyableAtomic<double> meteredCount { 0.0 };
    CopyableAtomic<int> meteredType { LOUDNESS_TYPE_ALL };
    CopyableAtomic<int> meteredSource { -1 };
};
