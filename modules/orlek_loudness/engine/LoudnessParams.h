// The engine's typed face of the parameter store: named getters and setters over
// the float, int and bool parameters, the look-ahead length that relative time
// settings refer to, the source and target range parameters chosen by loudness
// type, and the test for float parameters that only drive the visualisation.
// The engine (Loudness) derives from it, so every engine class reads parameters
// through these accessors or directly by index. It adds one record of its own:
// the parameter context the interface shows briefly after a change.
//
// Every setter goes through the store's setter with the flag false, so every
// listener, the engine included, reacts as to any other change.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "engine/LoudnessEnums.h"
#include "params/PluginParams.h"

class LoudnessParams : public PluginParams
{
public:
    // What the interface shows for a short time after a parameter changed. Times
    // are milliseconds of getCounter<COUNTER_TYPE_SAMPLE>() truncated to whole
    // milliseconds; 64-bit, since the counter is a steady clock that may run for weeks.
    // The thread that changed a parameter, a reconfiguration and the render
    // thread (clearing an expired record) all write it: each field is stored
    // and loaded whole; a reader may see one change's fields beside another's
    // for a moment, which a highlight survives.
    struct ParamContext
    {
        enum Kind : int
        {
            none = 0,
            floatParam = 1,
            intParam = 2,
            boolParam = 3
        };

        bool enabled = true;
        std::atomic<int> kind { none };
        std::atomic<int> index { -1 };
        std::chrono::steady_clock::time_point constructed = std::chrono::steady_clock::now();
        std::atomic<std::int64_t> endMs { 0 };
        std::atomic<std::int64_t> startMs { 0 };
        std::int64_t durationMs = 3000;
    };

    // Tolerances of equal and equalUI.
    static constexpr float LOUDNESS_INC = 0.001f;
    static constexpr float LOUDNESS_INC_UI = 0.01f;

    LoudnessParams();
    ~LoudnessParams() override;

    // The look-ahead length (ms) that relative time settings (unit 3) refer to as
    // 100 %: lookaheadPercent of the timing window, as a whole number of samples,
    // never longer than the window; 0 under low-latency timing or without a rate.
    float getLookaheadMsForRelativeUnits() const override;

    // The look-ahead budget in samples: the timing window at the current rate,
    // rounded up; 0 under low-latency timing or without a rate.
    int getLookaheadBudget() const;

    // The look-ahead in samples: lookaheadPercent (limited to 0 ... 100) of the
    // budget, rounded up to a whole sample and never more than the budget.
    int getLookahead() const;

    // Blocks of look-ahead that a low-latency timing leaves to prediction: with no
    // budget and a look-ahead mode other than "OFF", lookaheadPercent of windowMs
    // in whole samples, divided into whole blocks; else 0.
    int getVirtualLookaheadBlocks (float windowMs) const;

    // The leveler's attack and release in samples by their units (samples, ms,
    // beats of the real-time tempo, look-ahead percent), not rounded; callers
    // take max (0, ceil (value)). Single precision throughout, as the block
    // size converts, so that a time and a block size of the same length agree
    // to the sample.
    float getAttack() const;
    float getRelease() const;

    // The holds in whole samples by the same units (beats have no hold), never below 0.
    float getAttackHold() const;
    float getReleaseHold() const;

#define ORLEK_BOOL_ACCESSORS(Name, id)                                   \
    virtual bool get##Name() const { return boolValues[BoolParam::id]; } \
    virtual void set##Name (bool value) { setBool (BoolParam::id, value, false); }

    // True when sidechainModeV2 is any mode but "Disabled"; the setter writes the
    // bool sidechain, whose change the engine answers by resetting the companion.
    virtual bool getSidechain() const;
    virtual void setSidechain (bool value) { setBool (BoolParam::sidechain, value, false); }

    ORLEK_BOOL_ACCESSORS (Bypass, bypass)
    ORLEK_BOOL_ACCESSORS (DelayCompensation, delayCompensation)
    ORLEK_BOOL_ACCESSORS (DeltaField, deltaField)
    ORLEK_BOOL_ACCESSORS (HistogramHold, histogramHold)
    ORLEK_BOOL_ACCESSORS (RangeAuto, rangeAuto)
    ORLEK_BOOL_ACCESSORS (RangePerPanel, rangePerPanel)
    ORLEK_BOOL_ACCESSORS (MiniMode, miniMode)
    ORLEK_BOOL_ACCESSORS (Breath, breath)
    ORLEK_BOOL_ACCESSORS (DetectorEQLowPassEnabled, detectorEQLowPassEnabled)
    ORLEK_BOOL_ACCESSORS (DetectorEQMidBandEnabled, detectorEQMidBandEnabled)
    ORLEK_BOOL_ACCESSORS (DetectorEQHighPassEnabled, detectorEQHighPassEnabled)
    ORLEK_BOOL_ACCESSORS (ShowThresholds, showThresholds)
    ORLEK_BOOL_ACCESSORS (ShowTransfer, showTransfer)
    ORLEK_BOOL_ACCESSORS (ShowDetectorEQ, showDetectorEQ)
    ORLEK_BOOL_ACCESSORS (ShowContour, showContour)
    ORLEK_BOOL_ACCESSORS (ShowPeakMeter, showPeakMeter)
    ORLEK_BOOL_ACCESSORS (ShowHistoryPeak, showHistoryPeak)
    ORLEK_BOOL_ACCESSORS (ShowSpectrumPeak, showSpectrumPeak)
    ORLEK_BOOL_ACCESSORS (ShowCompanion, showCompanion)
    ORLEK_BOOL_ACCESSORS (PlaybackLoop, playbackLoop)
    ORLEK_BOOL_ACCESSORS (AnalyzeAll, analyzeAll)
    ORLEK_BOOL_ACCESSORS (PlayCalibrationSignal, playCalibrationSignal)
    ORLEK_BOOL_ACCESSORS (AdaptiveSPL, adaptiveSPL)
    ORLEK_BOOL_ACCESSORS (LearnSource, learnSource)
    ORLEK_BOOL_ACCESSORS (LearnTarget, learnTarget)
    ORLEK_BOOL_ACCESSORS (ShowStats, showStats)
    ORLEK_BOOL_ACCESSORS (CompensationLearn, compensationLearn)
    ORLEK_BOOL_ACCESSORS (ShowAxis, showAxis)
    ORLEK_BOOL_ACCESSORS (ShowAxisLines, showAxisLines)
    ORLEK_BOOL_ACCESSORS (ShowAltAxis, showAltAxis)
    ORLEK_BOOL_ACCESSORS (ShowAltAxisLines, showAltAxisLines)
    ORLEK_BOOL_ACCESSORS (ShowParamContext, showParamContext)
    ORLEK_BOOL_ACCESSORS (VibeCheck, vibeCheck)

    // Per signal: SOURCE, TARGET and OUTPUT have a parameter each; NORMAL (and any
    // other value) has none, reads false and ignores writes.
    virtual bool getSnapshotEnable (MeasurementType measurement) const;
    virtual void setSnapshotEnable (MeasurementType measurement, bool value);
    virtual bool getSnapshotFill (MeasurementType measurement) const;
    virtual void setSnapshotFill (MeasurementType measurement, bool value);
    virtual bool getSnapshotShow (MeasurementType measurement) const;
    virtual void setSnapshotShow (MeasurementType measurement, bool value);

    ORLEK_BOOL_ACCESSORS (MilkMode, milkMode)
    ORLEK_BOOL_ACCESSORS (BarMode, barMode)
    ORLEK_BOOL_ACCESSORS (HostBPM, hostBPM)
    ORLEK_BOOL_ACCESSORS (AdaptiveStartup, adaptiveStartup)
    ORLEK_BOOL_ACCESSORS (AdaptiveEdges, adaptiveEdges)
    ORLEK_BOOL_ACCESSORS (LiveMonitoring, liveMonitoring)
    ORLEK_BOOL_ACCESSORS (ResetOnPlay, resetOnPlay)

    // Per algorithm 0-5; any other value addresses the Momentary parameter.
    virtual bool getChannelLink (LoudnessAlgorithmType algorithm) const;
    virtual void setChannelLink (LoudnessAlgorithmType algorithm, bool value);
    virtual bool getThresholdLink (LoudnessAlgorithmType algorithm) const;
    virtual void setThresholdLink (LoudnessAlgorithmType algorithm, bool value);

    ORLEK_BOOL_ACCESSORS (ThresholdLink, thresholdLink)

    virtual bool getEnable (LoudnessAlgorithmType algorithm) const;
    virtual void setEnable (LoudnessAlgorithmType algorithm, bool value);

    ORLEK_BOOL_ACCESSORS (GainCorrection, enableGainCorrection)
    ORLEK_BOOL_ACCESSORS (MakeupGain, enableMakeupGain)
    ORLEK_BOOL_ACCESSORS (ApplyGain, applyGain)

#undef ORLEK_BOOL_ACCESSORS

    // The stored compensation gain (dB) of the global correction.
    float getCompensationGainDeltaDb() const noexcept { return floatValues[FloatParam::compensationGainDeltaDb]; }

    // The loudness type the leveler follows: 5 x channelLink + (1 for timingModeV3
    // 3, 2 for 4, else 0).
    LoudnessWindowType getCurrentLoudnessType() const noexcept;

    // Source and target display ranges: the LUFS parameter, or the dBFS one for a
    // peak-scale type (3, 4, 8, 9). LOUDNESS_TYPE_ALL (13) stands for the current
    // type, which is never peak-scale.
    float getSourceMin (LoudnessWindowType type) const;
    void setSourceMin (float value, LoudnessWindowType type);
    float getSourceMax (LoudnessWindowType type) const;
    void setSourceMax (float value, LoudnessWindowType type);
    float getTargetMin (LoudnessWindowType type) const;
    void setTargetMin (float value, LoudnessWindowType type);
    float getTargetMax (LoudnessWindowType type) const;
    void setTargetMax (float value, LoudnessWindowType type);

    // The float parameter behind a range accessor for a type (13: the current type).
    int getRangeParamIndex (FloatParam::Index lufsIndex, FloatParam::Index dbfsIndex, LoudnessWindowType type) const noexcept;

    // True for the float parameters that only drive the visualisation, which preset
    // loading and parameter resets leave alone unless "loadPresetVisuals" is on.
    static bool isVisualParamFloat (int index) noexcept;

    // Equal when identical (so equal infinities match) or closer than the
    // tolerance; a NaN never matches.
    static bool equal (float a, float b, float tolerance = LOUDNESS_INC) noexcept;
    static bool equalUI (float a, float b) noexcept { return equal (a, b, LOUDNESS_INC_UI); }

    // getCounter<COUNTER_TYPE_SAMPLE>() truncated to whole milliseconds, the unit of the parameter context.
    std::int64_t getParamContextCounterMs() const;

    ParamContext paramContext;
};
