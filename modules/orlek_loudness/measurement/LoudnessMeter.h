// Measures one multichannel stream block by block in every loudness type at
// once: per channel and linked across channels, momentary, short-term, RMS,
// true peak, sample peak and integrated, plus an optional loudness range. The
// engine owns five per processing context and the offline analysis one per
// work chunk. Input runs through the meter's detector equaliser first.
//
// Not thread-safe: the owner serialises every call (the engine holds its
// context lock).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "LoudnessDetectorEQ.h"
#include "LoudnessEbur128.h"
#include "LoudnessPeakHistory.h"
#include "LoudnessTypes.h"

class LoudnessMeter
{
public:
    // Bits of the type mask: bit t for LoudnessWindowType t.
    static constexpr unsigned perChannelTypeMask = 0x41F; // types 0-4 and 10
    static constexpr unsigned linkedTypeMask = 0xBE0;     // types 5-9 and 11
    static constexpr unsigned allTypesMask = 0xFFF;

    // The measurement of one input channel, or of all channels linked.
    struct LoudnessChannel
    {
        using Values = std::array<float, LOUDNESS_ALGORITHM_COUNT>;

        LoudnessChannel();
        ~LoudnessChannel();
        LoudnessChannel (LoudnessChannel&& other) noexcept;
        LoudnessChannel& operator= (LoudnessChannel&& other) noexcept;
        LoudnessChannel (const LoudnessChannel&) = delete;
        LoudnessChannel& operator= (const LoudnessChannel&) = delete;

        // Weighted: momentary, short-term, peaks and LUFS integrated.
        // Plain (unweighted): RMS and dB integrated. Null when they could not be made.
        ebur128_state* weightedState = nullptr;
        ebur128_state* plainState = nullptr;

        // Per LoudnessAlgorithmType.
        Values current;   // the latest block's value
        Values sum;       // finite values since the last reset
        Values maximum;
        Values count;
        Values gateLevel; // block level last compared with the adaptive threshold

        std::array<LoudnessPeakHistory, LOUDNESS_ALGORITHM_COUNT> peakHistories; // 3 and 4 are fed
        std::array<bool, LOUDNESS_ALGORITHM_COUNT> gated {};
        std::array<int, LOUDNESS_ALGORITHM_COUNT> sinceEdge {}; // samples since the last edge, capped

        // The meter's call that last fed weightedState (0: none yet).
        std::uint64_t weightedFedBy = 0;

        // The integrated value is recomputed only when a new gating block was stored.
        ebur128_state* cachedState = nullptr;
        float cachedIntegrated = LOUDNESS_NONE;
        std::uint64_t cachedBlockCount = 0;
        bool cacheValid = false;

    private:
        void destroyStates() noexcept;
    };

    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter (LoudnessMeter&&) = default;
    LoudnessMeter& operator= (LoudnessMeter&&) = default;
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    // Prepares the meter for a stream. A call with the same channel count, rate,
    // block size and gain-correction flag keeps the states and resets them; any
    // difference rebuilds them. type selects the initial mask (12: all types).
    // blockSize is the largest block addSamples will be given.
    void initialize (int channels, double sampleRate, LoudnessWindowType type, int blockSize, bool gainCorrection,
                     const std::optional<juce::AudioChannelSet>& layout);

    // Maps the memory the states measure into now. The states' sample rings are
    // left unwritten by initialize, which keeps building a meter cheap; a meter
    // that measures on the audio thread calls this first, so that its first
    // seconds do not take page faults (slow, and slower still while other
    // threads of the process map and unmap memory). States an initialize kept
    // are mapped already and are not written again.
    void prefault() noexcept { prefault (allTypesMask); }

    // prefault for the states that measuring the types (a type mask) feeds:
    // the per-channel ones, the linked ones, or both.
    void prefault (unsigned types) noexcept;

    // Gives the pages of the states' sample rings back to the system: a meter
    // kept for later use holds no memory meanwhile. What the rings held is
    // lost, so the next use must start with initialize (which resets them).
    void releasePages() noexcept;

    // Measures one block of one channel; null samples are silence, and so are
    // NaN and infinite samples, which would otherwise stay in the filter and
    // window states for good. Call for
    // channels 0 ... n - 1 of each block in order with the same count; the linked
    // values are measured in the call for the last channel.
    //
    // twin: a meter of as many channels whose latest call took the same
    // channel, samples and count (the engine's source meter for its guard
    // meter). Where both weigh alike (same weighting, no detector equaliser)
    // this meter takes the weighted samples twin made instead of weighting them
    // again, with the same values.
    void addSamples (int channel, const float* samples, int count, const LoudnessMeter* twin = nullptr);
    void addSamples (int channel, const double* samples, int count, const LoudnessMeter* twin = nullptr);

    // The latest value, or with accumulated the mean (maximum for peak types) since initialize.
    // Throws std::out_of_range for a per-channel type on a channel the meter does not have.
    float getMeasurement (int channel, LoudnessWindowType type, bool accumulated) const;

    // Completes the loudness range into loudnessRange (needs setRangeEnabled before initialize).
    void flushLRA();

    // The loudness range in LU from the last flushLRA; minus infinity when there is none.
    float getLRA() const noexcept { return loudnessRange; }

    // Whether a channel takes part in the weighted measurement: it has a
    // position in the layout (an LFE channel has none). Throws
    // std::out_of_range for a channel the meter does not have.
    bool channelIsUsed (int channel) const;

    // Applies the hold length (the longer of the RMS and short-term windows) to the peak histories.
    void configurePeakHistories (LoudnessChannel& channel);

    void resetChannel (LoudnessChannel& channel);
    void cleanup();

    // The core's channel value for a channel type; 0 for channels that are not measured.
    int channelTypeToEbur (juce::AudioChannelSet::ChannelType type) const;

    // Creates the states with the loudness-range capability; takes effect at the next initialize.
    void setRangeEnabled (bool enabled) noexcept { rangeEnabled = enabled; }
    bool isRangeEnabled() const noexcept { return rangeEnabled; }

    int getChannelCount() const noexcept { return (int) perChannel.size(); }

    std::vector<LoudnessChannel> perChannel;
    LoudnessChannel linked;

    // Fields the owner may write between blocks.
    int weighting = IIR_CONTOUR_K_WEIGHTING; // IIRContourType, applied at the next addSamples when pending
    bool weightingPending = true;
    unsigned typeMask = allTypesMask;
    bool rangePending = true;
    bool adaptiveEdges = false;
    int adaptiveType = 0; // 0 "Silence", 1 "Threshold"
    float adaptiveThreshold = LOUDNESS_NONE;
    int rmsWindow = 0;       // samples
    int momentaryWindow = 0; // samples; -1 for the standard 400 ms
    int shortTermWindow = 0; // samples; -1 for the standard 3 s
    int measurementBasis = MEASUREMENT_BASIS_LUFS;

    // Read-only for owners.
    bool gainCorrection = true;
    double sampleRate = 0.0;
    int blockSize = 0;
    float loudnessRange = LOUDNESS_NONE; // LU, from flushLRA
    float rangeChannelCount = 0.0f;
    std::optional<juce::AudioChannelSet> channelLayout;
    LoudnessDetectorEQ detectorEQ;

private:
    // The loudness types one LoudnessChannel measures, per algorithm.
    struct TypeSet
    {
        int momentary, shortTerm, rms, truePeak, peak, integrated;
    };

    static constexpr TypeSet perChannelTypes { 0, 1, 2, 3, 4, 10 };
    static constexpr TypeSet linkedTypes { 5, 6, 7, 8, 9, 11 };

    bool hasType (int type) const noexcept { return (typeMask & (1u << type)) != 0; }
    const float* equalise (int channel, const float* block, int count);
    void applyPendingWeighting() noexcept;
    void measure (LoudnessChannel& channel, const float* frames, int count, unsigned channelCount,
                  const TypeSet& types, bool feedForRange, const LoudnessChannel* like);
    const LoudnessChannel* twinChannel (const LoudnessMeter* twin, const LoudnessChannel& theirs) const noexcept;
    float measureWindow (LoudnessChannel& channel, int algorithm, int count, int window, RunningSum* sum,
                         std::uint64_t standardWindow);
    float measureIntegrated (LoudnessChannel& channel, int count, unsigned channelCount);
    float measureRms (LoudnessChannel& channel, int count, unsigned channelCount);
    float measurePeak (LoudnessChannel& channel, bool truePeak, int count, unsigned channelCount);
    void updateGate (LoudnessChannel& channel, int algorithm, float level) noexcept;
    float blockLevel (ebur128_state* state, int count, unsigned channelCount, bool plainScale);
    void advanceEdge (LoudnessChannel& channel, int algorithm, int count) const noexcept;
    float rangeOf (LoudnessChannel& channel) const;
    void setChannelValues (int channels, const std::optional<juce::AudioChannelSet>& layout);
    int shortTermCap() const noexcept;

    static void record (LoudnessChannel& channel, int algorithm, float value) noexcept;
    static void restartSums (ebur128_state* state, int keep);

    std::vector<float> silence;     // zeros measured in place of a missing block
    std::vector<float> interleaved; // channels x block frames for the linked measurement
    std::vector<float> converted;   // double input converted to float
    std::vector<float> finite;      // a block with its NaN and infinite samples made silent
    double work = 0.0;              // the core's results
    std::uint64_t calls = 0;        // addSamples calls that measured, numbering weightedFedBy
    bool rangeEnabled = false;
    bool statesHaveRange = false; // whether the current states were made with the range capability
    // Which current states prefault has mapped (1: per channel, 2: linked); kept states stay mapped.
    unsigned statesPrefaulted = 0;
};
