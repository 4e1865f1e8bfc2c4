// The enumerations that the measurement and engine classes share, each with the
// display texts of the int parameter that carries it (in value order) and an
// Enum... table of its values in visiting order. The interface builds its choice
// lists from these tables and the engine switches on the enumerators.
//
// Defined elsewhere and only gathered here: LoudnessWindowType,
// LoudnessAlgorithmType, MeasurementType, MeasurementBasis and IIRContourType
// (measurement/LoudnessTypes.h), the detector-equaliser shapes, slopes and
// monitor modes (measurement/LoudnessDetectorEQ.h, LoudnessDetectorEQMonitor.h)
// and CounterType (params/PluginParams.h).
#pragma once

#include <array>

#include "measurement/LoudnessDetectorEQ.h"
#include "measurement/LoudnessDetectorEQMonitor.h"
#include "measurement/LoudnessTypes.h"

//==============================================================================
// Loudness types (int loudnessTypeV2; older loudnessType): texts in LoudnessTypes.h.
inline constexpr std::array<LoudnessAlgorithmType, LOUDNESS_ALGORITHM_COUNT> EnumLoudnessAlgorithmTypes {
    LOUDNESS_ALGORITHM_MOMENTARY, LOUDNESS_ALGORITHM_SHORT_TERM, LOUDNESS_ALGORITHM_RMS,
    LOUDNESS_ALGORITHM_TRUE_PEAK, LOUDNESS_ALGORITHM_PEAK,       LOUDNESS_ALGORITHM_INTEGRATED
};

// Texts are looked up by the enumerator's value. The array size comes from the count, so a surplus
// text fails to compile, but a forgotten one does not: the last entry is then a null pointer,
// which a string built from it would read. Add the text in the same change as the enumerator.
inline constexpr std::array<const char*, LOUDNESS_ALGORITHM_COUNT> EnumLoudnessAlgorithmTypeTexts {
    "Momentary", "Short term", "RMS", "True Peak", "Peak", "Integrated"
};

// Holds enumerators, not texts, so a forgotten entry would be filled with the value 0 and a loop
// over the table would visit that signal twice and miss the new one.
inline constexpr std::array<MeasurementType, MEASUREMENT_TYPE_COUNT> EnumMeasurementTypes {
    MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_NORMAL, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT
};

// The names of the signals as the snapshot file writes them.
inline constexpr std::array<const char*, MEASUREMENT_TYPE_COUNT> EnumMeasurementTypeTexts {
    "Source", "Normal", "Target", "Output"
};

//==============================================================================
// int timingModeV3 (timingMode and timingModeV2 are older forms).
enum TimingMode : int
{
    // The number is what the int parameter carries and also the index into the text and window
    // tables. Renumbering a mode changes the meaning of a value already held. With int as the
    // underlying type, a cast from an unknown number such as 7 is well defined but matches no
    // enumerator, so a switch still has to cope with it.
    TIMING_MODE_TIGHT = 0,
    TIMING_MODE_FOCUS = 1,
    TIMING_MODE_PRESENT = 2,
    // The longest window, 3000 ms, although it is not the last mode.
    TIMING_MODE_DEEP = 3,
    // Breaks the rising order of the windows: its 300 ms lie between Focus (100) and Present
    // (400). Comparing two modes by value therefore says nothing about which window is longer;
    // compare timingModeWindowMs() instead.
    TIMING_MODE_TRADITIONAL = 4,
    // Not a mode but the size of the tables below and the upper limit in timingModeWindowMs(), so
    // it has to stay one above the last value.
    TIMING_MODE_COUNT = 5
};

inline constexpr std::array<TimingMode, TIMING_MODE_COUNT> EnumTimingModes {
    TIMING_MODE_TIGHT, TIMING_MODE_FOCUS, TIMING_MODE_PRESENT, TIMING_MODE_DEEP, TIMING_MODE_TRADITIONAL
};

// The milliseconds in brackets are typed by hand and not derived from TimingModeWindowsMs; a
// changed window needs both tables edited.
inline constexpr std::array<const char*, TIMING_MODE_COUNT> EnumTimingModeTexts {
    "Tight (25ms)", "Focus (100ms)", "Present (400ms)", "Deep (3000ms)", "Traditional (300ms)"
};

// Indexed by the mode's value, not by a position on screen: entry 4 is the 300 of Traditional. A
// forgotten entry would become a window of 0 ms without a compiler error.
inline constexpr std::array<int, TIMING_MODE_COUNT> TimingModeWindowsMs { 25, 100, 400, 3000, 300 };

// The timing window of a mode in milliseconds; 25 for any value outside the modes.
inline constexpr int timingModeWindowMs (int mode) noexcept
{
    // The range is tested before the cast because operator[] does not check its index, and -1 as a
    // size_t would be a huge one. Mode 3 gives 3000, while -1 and 5 (the count) both fall back to
    // entry 0, which is 25.
    return mode >= 0 && mode < TIMING_MODE_COUNT ? TimingModeWindowsMs[(size_t) mode] : TimingModeWindowsMs[0];
}

//==============================================================================
// int lookaheadModeV2 (older lookaheadMode).
enum LookaheadMode : int
{
    LOOKAHEAD_MODE_OFF = 0,
    LOOKAHEAD_MODE_OFFSET = 1,
    LOOKAHEAD_MODE_AVG = 2,
    LOOKAHEAD_MODE_PEAK = 3,
    LOOKAHEAD_MODE_FLOOR = 4,
    LOOKAHEAD_MODE_PERCENTILE = 5,
    LOOKAHEAD_MODE_TRIMMED_MEAN = 6,
    LOOKAHEAD_MODE_WEIGHTED_AVERAGE = 7,
    LOOKAHEAD_MODE_TREND = 8,
    // Counts OFF as well, so eight of the nine values name a look-ahead method.
    LOOKAHEAD_MODE_COUNT = 9
};

inline constexpr std::array<LookaheadMode, LOOKAHEAD_MODE_COUNT> EnumLookaheadModes {
    LOOKAHEAD_MODE_OFF,          LOOKAHEAD_MODE_OFFSET,           LOOKAHEAD_MODE_AVG,
    LOOKAHEAD_MODE_PEAK,         LOOKAHEAD_MODE_FLOOR,            LOOKAHEAD_MODE_PERCENTILE,
    LOOKAHEAD_MODE_TRIMMED_MEAN, LOOKAHEAD_MODE_WEIGHTED_AVERAGE, LOOKAHEAD_MODE_TREND
};

// The position is the value: LOOKAHEAD_MODE_PERCENTILE is 5 and finds "Percentile" as the sixth
// text. Sorting the texts for display would attach them to the wrong modes.
inline constexpr std::array<const char*, LOOKAHEAD_MODE_COUNT> EnumLookaheadModeTexts {
    "OFF", "Offset", "Avg", "Peak", "Floor", "Percentile", "Trimmed Mean", "Weighted Average", "Trend"
};

//==============================================================================
// int guardMode.
enum GuardMode : int
{
    GUARD_MODE_DISABLED = 0,
    GUARD_MODE_TAIL = 1,
    GUARD_MODE_TRANSIENT = 2,
    // The value equals GUARD_MODE_TAIL | GUARD_MODE_TRANSIENT (1 | 2 = 3). A new mode belongs
    // after it, since inserting one before it would shift the number and end that relation.
    GUARD_MODE_DUAL = 3,
    GUARD_MODE_COUNT = 4
};

inline constexpr std::array<GuardMode, GUARD_MODE_COUNT> EnumGuardModes {
    GUARD_MODE_DISABLED, GUARD_MODE_TAIL, GUARD_MODE_TRANSIENT, GUARD_MODE_DUAL
};

// These texts carry the word "Guard" themselves, except for "Disabled", so they can be shown
// without a prefix.
inline constexpr std::array<const char*, GUARD_MODE_COUNT> EnumGuardModeTexts {
    "Disabled", "Tail Guard", "Transient Guard", "Dual Guard"
};

//==============================================================================
// int toleranceMode.
enum ToleranceMode : int
{
    TOLERANCE_MODE_DEAD_ZONE = 0,
    TOLERANCE_MODE_LRA_SCALING = 1,
    TOLERANCE_MODE_ADAPTIVE = 2,
    TOLERANCE_MODE_COUNT = 3
};

inline constexpr std::array<ToleranceMode, TOLERANCE_MODE_COUNT> EnumToleranceModes {
    TOLERANCE_MODE_DEAD_ZONE, TOLERANCE_MODE_LRA_SCALING, TOLERANCE_MODE_ADAPTIVE
};

inline constexpr std::array<const char*, TOLERANCE_MODE_COUNT> EnumToleranceModeTexts {
    "Dead Zone", "LRA Scaling", "Adaptive"
};

//==============================================================================
// int compensationMode.
enum CompensationMode : int
{
    // The two values pair up by number with those of MeasurementSource below (average 0,
    // integrated 1), yet the types are separate. Renumbering one enumeration alone would break a
    // plain cast between them.
    COMPENSATION_MODE_AVERAGE = 0,
    COMPENSATION_MODE_INTEGRATED = 1,
    COMPENSATION_MODE_COUNT = 2
};

inline constexpr std::array<CompensationMode, COMPENSATION_MODE_COUNT> EnumCompensationModes {
    COMPENSATION_MODE_AVERAGE, COMPENSATION_MODE_INTEGRATED
};

inline constexpr std::array<const char*, COMPENSATION_MODE_COUNT> EnumCompensationModeTexts { "Average", "Integrated" };

// The range of "compensationGainDeltaDb" (dB), and of what learning may reach.
inline constexpr float COMPENSATION_GAIN_MIN = -12.0f;
// Both limits are in decibels and lie evenly around 0, which is no change. As amplitude factors,
// 10^(dB / 20), they are about 0.25 and 3.98.
inline constexpr float COMPENSATION_GAIN_MAX = 12.0f;

// Where the leveler's global correction takes its measurement from.
enum MeasurementSource : int
{
    MEASUREMENT_SOURCE_OUTPUT_AVERAGE = 0,
    MEASUREMENT_SOURCE_OUTPUT_INTEGRATED = 1,
    MEASUREMENT_SOURCE_COUNT = 2
};

// Unlike the parameter enumerations around it, this one has no text table, so a choice list cannot
// be filled from here without adding one.
inline constexpr std::array<MeasurementSource, MEASUREMENT_SOURCE_COUNT> EnumMeasurementSources {
    MEASUREMENT_SOURCE_OUTPUT_AVERAGE, MEASUREMENT_SOURCE_OUTPUT_INTEGRATED
};

//==============================================================================
// int lowLevelTypeV3 (older lowLevelType, lowLevelTypeV2).
enum LevelerLowLevelType : int
{
    LOW_LEVEL_TYPE_DISABLED = 0,
    LOW_LEVEL_TYPE_HOLD = 1,
    LOW_LEVEL_TYPE_BYPASS = 2,
    LOW_LEVEL_TYPE_GATE = 3,
    LOW_LEVEL_TYPE_TARGET = 4,
    LOW_LEVEL_TYPE_COUNT = 5
};

inline constexpr std::array<LevelerLowLevelType, LOW_LEVEL_TYPE_COUNT> EnumLevelerLowLevelTypes {
    LOW_LEVEL_TYPE_DISABLED, LOW_LEVEL_TYPE_HOLD, LOW_LEVEL_TYPE_BYPASS, LOW_LEVEL_TYPE_GATE, LOW_LEVEL_TYPE_TARGET
};

inline constexpr std::array<const char*, LOW_LEVEL_TYPE_COUNT> EnumLevelerLowLevelTypeTexts {
    "Disabled", "Hold", "Bypass", "Gate", "Target"
};

//==============================================================================
// int sidechainModeV2 (older sidechainMode).
enum SidechainMode : int
{
    SIDECHAIN_MODE_DISABLED = 0,
    SIDECHAIN_MODE_ENGAGE = 1,
    SIDECHAIN_MODE_DISENGAGE = 2,
    SIDECHAIN_MODE_DIRECT = 3,
    // The target variants follow at the end instead of standing beside their partners: Engage is 1
    // and its variant 4, Disengage is 2 and its variant 5. A test meant for both forms has to name
    // both, as a range such as 1 to 2 catches only the plain ones.
    SIDECHAIN_MODE_ENGAGE_TARGET = 4,
    SIDECHAIN_MODE_DISENGAGE_TARGET = 5,
    SIDECHAIN_MODE_COUNT = 6
};

inline constexpr std::array<SidechainMode, SIDECHAIN_MODE_COUNT> EnumSidechainModes {
    SIDECHAIN_MODE_DISABLED, SIDECHAIN_MODE_ENGAGE,        SIDECHAIN_MODE_DISENGAGE,
    SIDECHAIN_MODE_DIRECT,   SIDECHAIN_MODE_ENGAGE_TARGET, SIDECHAIN_MODE_DISENGAGE_TARGET
};

// "Trg" is the target variant; the texts follow the values, so the variants come after "Direct".
inline constexpr std::array<const char*, SIDECHAIN_MODE_COUNT> EnumSidechainModeTexts {
    "Disabled", "Engage", "Disengage", "Direct", "Engage Trg", "Disengage Trg"
};

//==============================================================================
// int rateMode, shown after RateModeTextPrefix.
enum RateMode : int
{
    RATE_MODE_OFF = 0,
    RATE_MODE_PEAK = 1,
    RATE_MODE_FIXED = 2,
    RATE_MODE_COUNT = 3
};

inline constexpr std::array<RateMode, RATE_MODE_COUNT> EnumRateModes { RATE_MODE_OFF, RATE_MODE_PEAK, RATE_MODE_FIXED };
inline constexpr std::array<const char*, RATE_MODE_COUNT> EnumRateModeTexts { "OFF", "Peak", "Fixed" };
// The trailing space belongs to the prefix, giving "Linear rate: Peak". Prefix and text are both
// plain char pointers, which + cannot join, so one of them has to become a string object first.
inline constexpr const char* RateModeTextPrefix = "Linear rate: ";

//==============================================================================
// int responseMode.
enum ResponseMode : int
{
    RESPONSE_MODE_AUTO = 0,
    RESPONSE_MODE_MANUAL = 1,
    RESPONSE_MODE_COUNT = 2
};

inline constexpr std::array<ResponseMode, RESPONSE_MODE_COUNT> EnumResponseModes { RESPONSE_MODE_AUTO, RESPONSE_MODE_MANUAL };
inline constexpr std::array<const char*, RESPONSE_MODE_COUNT> EnumResponseModeTexts { "Auto", "Manual" };

//==============================================================================
// int ballisticsType.
enum BallisticsType : int
{
    // The value combines two choices: value / 2 tells natural (0) from inertial (1), and value % 2
    // tells dithered (0) from direct (1). Inertial dithered is 2, hence 1 and 0. A fifth type put
    // between these would upset both patterns.
    BALLISTICS_TYPE_NATURAL_DITHERED = 0,
    BALLISTICS_TYPE_NATURAL_DIRECT = 1,
    BALLISTICS_TYPE_INERTIAL_DITHERED = 2,
    BALLISTICS_TYPE_INERTIAL_DIRECT = 3,
    BALLISTICS_TYPE_COUNT = 4
};

inline constexpr std::array<BallisticsType, BALLISTICS_TYPE_COUNT> EnumBallisticsTypes {
    BALLISTICS_TYPE_NATURAL_DITHERED, BALLISTICS_TYPE_NATURAL_DIRECT, BALLISTICS_TYPE_INERTIAL_DITHERED,
    BALLISTICS_TYPE_INERTIAL_DIRECT
};

inline constexpr std::array<const char*, BALLISTICS_TYPE_COUNT> EnumBallisticsTypeTexts {
    "Natural: dithered", "Natural: direct", "Inertial: dithered", "Inertial: direct"
};

//==============================================================================
// int limiterMode.
enum LimiterMode : int
{
    LIMITER_MODE_DISABLED = 0,
    LIMITER_MODE_TRUE_PEAK = 1,
    LIMITER_MODE_PEAK = 2,
    LIMITER_MODE_COUNT = 3
};

inline constexpr std::array<LimiterMode, LIMITER_MODE_COUNT> EnumLimiterModes {
    LIMITER_MODE_DISABLED, LIMITER_MODE_TRUE_PEAK, LIMITER_MODE_PEAK
};

// The prefix is already part of each text here, unlike the rate and gate modes, which keep theirs
// in a separate constant. Adding one on display would double it.
inline constexpr std::array<const char*, LIMITER_MODE_COUNT> EnumLimiterModeTexts {
    "Limiter: Disabled", "Limiter: True Peak", "Limiter: Peak"
};

//==============================================================================
// ints gateAttackMode and gateReleaseMode, shown after their prefixes.
enum GateMode : int
{
    // One enumeration serves both attack and release, so a mode added here enters the tables of
    // both parameters and needs handling on both sides.
    GATE_MODE_SYNC = 0,
    GATE_MODE_MS = 1,
    GATE_MODE_MS_SOFT = 2,
    GATE_MODE_COUNT = 3
};

inline constexpr std::array<GateMode, GATE_MODE_COUNT> EnumGateModes { GATE_MODE_SYNC, GATE_MODE_MS, GATE_MODE_MS_SOFT };
inline constexpr std::array<const char*, GATE_MODE_COUNT> EnumGateModeTexts { "sync", "ms", "ms-soft" };
inline constexpr const char* GateAttackModeTextPrefix = "Gate attack: ";
// The mode texts are the same for both parameters, so only the prefix tells "Gate release: ms"
// from "Gate attack: ms".
inline constexpr const char* GateReleaseModeTextPrefix = "Gate release: ";

//==============================================================================
// int outputType.
enum OutputType : int
{
    OUTPUT_TYPE_NORMAL = 0,
    OUTPUT_TYPE_BYPASS = 1,
    OUTPUT_TYPE_DELTA = 2,
    OUTPUT_TYPE_COUNT = 3
};

inline constexpr std::array<OutputType, OUTPUT_TYPE_COUNT> EnumOutputTypes { OUTPUT_TYPE_NORMAL, OUTPUT_TYPE_BYPASS, OUTPUT_TYPE_DELTA };
inline constexpr std::array<const char*, OUTPUT_TYPE_COUNT> EnumOutputTypeTexts { "Normal", "Bypass", "Delta" };

//==============================================================================
// int adaptiveType.
enum AdaptiveType : int
{
    ADAPTIVE_TYPE_SILENCE = 0,
    ADAPTIVE_TYPE_THRESHOLD = 1,
    ADAPTIVE_TYPE_COUNT = 2
};

inline constexpr std::array<AdaptiveType, ADAPTIVE_TYPE_COUNT> EnumAdaptiveTypes { ADAPTIVE_TYPE_SILENCE, ADAPTIVE_TYPE_THRESHOLD };
inline constexpr std::array<const char*, ADAPTIVE_TYPE_COUNT> EnumAdaptiveTypeTexts { "Silence", "Threshold" };

//==============================================================================
// int trueGainModeV2 (older trueGainMode).
enum TrueGainMode : int
{
    // Value 0 is a mode of its own and not a disabled state as in GuardMode or LimiterMode. The
    // list has no off value, so an int that starts at zero selects compensated gain control.
    TRUE_GAIN_MODE_COMPENSATED_GAIN_CONTROL = 0,
    TRUE_GAIN_MODE_COMPENSATED_AGC = 1,
    TRUE_GAIN_MODE_TRANSLATION_CHECK = 2,
    TRUE_GAIN_MODE_GAIN_CONTROL = 3,
    TRUE_GAIN_MODE_COUNT = 4
};

inline constexpr std::array<TrueGainMode, TRUE_GAIN_MODE_COUNT> EnumTrueGainModes {
    TRUE_GAIN_MODE_COMPENSATED_GAIN_CONTROL, TRUE_GAIN_MODE_COMPENSATED_AGC, TRUE_GAIN_MODE_TRANSLATION_CHECK,
    TRUE_GAIN_MODE_GAIN_CONTROL
};

inline constexpr std::array<const char*, TRUE_GAIN_MODE_COUNT> EnumTrueGainModeTexts {
    "Compensated Gain Control", "Compensated AGC", "Translation Check", "Gain Control"
};

//==============================================================================
// int gainChangeWriteMode.
enum GainChangeWriteMode : int
{
    GAIN_CHANGE_WRITE_MODE_DISABLED = 0,
    GAIN_CHANGE_WRITE_MODE_NATIVE = 1,
    GAIN_CHANGE_WRITE_MODE_COMPATIBILITY = 2,
    GAIN_CHANGE_WRITE_MODE_COUNT = 3
};

inline constexpr std::array<GainChangeWriteMode, GAIN_CHANGE_WRITE_MODE_COUNT> EnumGainChangeWriteModes {
    GAIN_CHANGE_WRITE_MODE_DISABLED, GAIN_CHANGE_WRITE_MODE_NATIVE, GAIN_CHANGE_WRITE_MODE_COMPATIBILITY
};

inline constexpr std::array<const char*, GAIN_CHANGE_WRITE_MODE_COUNT> EnumGainChangeWriteModeTexts {
    "Gain Write: Disabled", "Gain Write: Native", "Gain Write: Compatibility"
};

//==============================================================================
// int IIRContourTypeV2 (older IIRContourType): the weighting of the measurement core.
inline constexpr std::array<IIRContourType, IIR_CONTOUR_COUNT> EnumIIRContourTypes {
    IIR_CONTOUR_K_WEIGHTING, IIR_CONTOUR_ECMA418, IIR_CONTOUR_ITU468, IIR_CONTOUR_A_WEIGHTING, IIR_CONTOUR_C_WEIGHTING
};

// The positions differ from those of LoudnessContourType below: "ECMA-418" is entry 1 here, while
// 1 there is K-weighting. Convert between the two by name, not by casting the number.
inline constexpr std::array<const char*, IIR_CONTOUR_COUNT> EnumIIRContourTypeTexts {
    "K-weighting", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting"
};

// int loudnessContourType: names only; the contour choices after ISO 226 and
// Fletcher-Munson build no filter.
enum LoudnessContourType : int
{
    LOUDNESS_CONTOUR_NONE = 0,
    LOUDNESS_CONTOUR_K_WEIGHTING = 1,
    LOUDNESS_CONTOUR_ECMA418 = 2,
    LOUDNESS_CONTOUR_ISO226_2003 = 3,
    LOUDNESS_CONTOUR_ISO226_2023 = 4,
    LOUDNESS_CONTOUR_FLETCHER_MUNSON = 5,
    LOUDNESS_CONTOUR_ITU468 = 6,
    LOUDNESS_CONTOUR_A_WEIGHTING = 7,
    LOUDNESS_CONTOUR_C_WEIGHTING = 8,
    LOUDNESS_CONTOUR_COUNT = 9
};

inline constexpr std::array<LoudnessContourType, LOUDNESS_CONTOUR_COUNT> EnumLoudnessContourTypes {
    LOUDNESS_CONTOUR_NONE,        LOUDNESS_CONTOUR_K_WEIGHTING,     LOUDNESS_CONTOUR_ECMA418,
    LOUDNESS_CONTOUR_ISO226_2003, LOUDNESS_CONTOUR_ISO226_2023,     LOUDNESS_CONTOUR_FLETCHER_MUNSON,
    LOUDNESS_CONTOUR_ITU468,      LOUDNESS_CONTOUR_A_WEIGHTING,     LOUDNESS_CONTOUR_C_WEIGHTING
};

// The bracketed additions make these texts differ from those of EnumIIRContourTypeTexts even for
// the same weighting, so the two tables cannot be matched by comparing strings.
inline constexpr std::array<const char*, LOUDNESS_CONTOUR_COUNT> EnumLoudnessContourTypeTexts {
    "None (Flat)",          "K-weighting (LUFS)",        "ECMA-418 (Precise)",
    "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)",   "Fletcher-Munson (Classic)",
    "ITU-R 468 (Broadcast)", "A-Weighting (Environmental)", "C-Weighting (High-SPL)"
};

//==============================================================================
// Detector equaliser (ints detectorEQMidBandShape, detectorEQLowPassSlope,
// detectorEQHighPassSlope, detectorEQMonitorMode): enumerations and texts live
// with the equaliser; these are their visiting orders.
inline constexpr std::array<DetectorEQMidBandShape, DETECTOR_EQ_MID_BAND_SHAPE_COUNT> EnumDetectorEQMidBandShapes {
    DETECTOR_EQ_MID_BAND_SHAPE_BELL, DETECTOR_EQ_MID_BAND_SHAPE_LOW_SHELF, DETECTOR_EQ_MID_BAND_SHAPE_HIGH_SHELF,
    DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS
};

// The slopes rise by 6 dB per octave up to 24 and by 12 after that. The slope therefore cannot be
// computed from the position: (4 + 1) * 6 would be 30, but entry 4 is 36.
inline constexpr std::array<DetectorEQSlope, DETECTOR_EQ_SLOPE_COUNT> EnumDetectorEQSlopes {
    DETECTOR_EQ_SLOPE_6_DB_OCT,  DETECTOR_EQ_SLOPE_12_DB_OCT, DETECTOR_EQ_SLOPE_18_DB_OCT,
    DETECTOR_EQ_SLOPE_24_DB_OCT, DETECTOR_EQ_SLOPE_36_DB_OCT, DETECTOR_EQ_SLOPE_48_DB_OCT
};

inline constexpr std::array<DetectorEQMonitorMode, DETECTOR_EQ_MONITOR_MODE_COUNT> EnumDetectorEQMonitorModes {
    DETECTOR_EQ_MONITOR_MODE_OFF, DETECTOR_EQ_MONITOR_MODE_DETECTOR_POST_MIX, DETECTOR_EQ_MONITOR_MODE_PRE_EQ,
    DETECTOR_EQ_MONITOR_MODE_POST_EQ, DETECTOR_EQ_MONITOR_MODE_DELTA
};

//==============================================================================
// Units of the time settings. Value 3 is the relative unit: a percentage of
// LoudnessParams::getLookaheadMsForRelativeUnits().
enum TimeUnits : int
{
    TIME_UNITS_SAMPLES = 0,
    TIME_UNITS_MS = 1,
    TIME_UNITS_BEATS = 2,
    // Has to stay last: the settings without the relative unit use a text table of three entries,
    // which fits only because samples, ms and beats hold the values 0 to 2.
    TIME_UNITS_LOOKAHEAD = 3,
    TIME_UNITS_COUNT = 4
};

// Contains all four units. A list for a setting that offers three must stop before the last, since
// index 3 lies outside EnumTimeUnitsTexts.
inline constexpr std::array<TimeUnits, TIME_UNITS_COUNT> EnumTimeUnits {
    TIME_UNITS_SAMPLES, TIME_UNITS_MS, TIME_UNITS_BEATS, TIME_UNITS_LOOKAHEAD
};

// blockSizeUnits, lookaheadBudgetUnits and attackBudgetUnits offer the first three.
inline constexpr std::array<const char*, 3> EnumTimeUnitsTexts { "Samples", "Time (ms)", "Beats" };
inline constexpr std::array<const char*, TIME_UNITS_COUNT> EnumAttackUnitsTexts {
    "Attack: samples", "Attack: ms", "Attack: beats", "Attack: look-ahead"
};
// Same order and length as the attack texts; a new time unit needs an entry in both.
inline constexpr std::array<const char*, TIME_UNITS_COUNT> EnumReleaseUnitsTexts {
    "Release: samples", "Release: ms", "Release: beats", "Release: look-ahead"
};

// int historyLengthUnitsV2.
enum HistoryLengthUnits : int
{
    // Only samples has the same number as in TimeUnits: 1 is seconds here and milliseconds there,
    // 2 is minutes against beats, and 3 is beats against look-ahead. A value of one type must not
    // be read as the other.
    HISTORY_LENGTH_UNITS_SAMPLES = 0,
    HISTORY_LENGTH_UNITS_SECONDS = 1,
    HISTORY_LENGTH_UNITS_MINUTES = 2,
    // Beats was 2 in the older parameter, whose texts are at the end of this group, and minutes
    // now holds that number. An old 2 copied unchanged would read as minutes, so it has to be
    // mapped to 3.
    HISTORY_LENGTH_UNITS_BEATS = 3,
    HISTORY_LENGTH_UNITS_COUNT = 4
};

inline constexpr std::array<HistoryLengthUnits, HISTORY_LENGTH_UNITS_COUNT> EnumHistoryLengthUnits {
    HISTORY_LENGTH_UNITS_SAMPLES, HISTORY_LENGTH_UNITS_SECONDS, HISTORY_LENGTH_UNITS_MINUTES, HISTORY_LENGTH_UNITS_BEATS
};

inline constexpr std::array<const char*, HISTORY_LENGTH_UNITS_COUNT> EnumHistoryLengthUnitsTexts {
    "Samples", "Time (secs)", "Time (mins)", "Beats"
};

// The older historyLengthUnits: samples, seconds, beats.
inline constexpr std::array<const char*, 3> EnumHistoryLengthUnitsLegacyTexts { "Samples", "Time (secs)", "Beats" };

//==============================================================================
// Whether and how a timeline runs; the processor sets it, the engine reads it.
enum PlaybackState : int
{
    PLAYBACK_STATE_INITIAL = 0,
    PLAYBACK_STATE_NO_TIMELINE = 1,
    // The two states with a timeline are the last two, and they differ in whether it runs in real
    // time or offline.
    PLAYBACK_STATE_TIMELINE_REALTIME = 2,
    PLAYBACK_STATE_TIMELINE_OFFLINE = 3,
    PLAYBACK_STATE_COUNT = 4
};

inline constexpr std::array<PlaybackState, PLAYBACK_STATE_COUNT> EnumPlaybackStates {
    PLAYBACK_STATE_INITIAL, PLAYBACK_STATE_NO_TIMELINE, PLAYBACK_STATE_TIMELINE_REALTIME, PLAYBACK_STATE_TIMELINE_OFFLINE
};

// What the offline analysis data are doing; 3 and above mean analysis data are held.
enum OptimizationState : int
{
    OPTIMIZATION_STATE_CLEARED = 0,
    OPTIMIZATION_STATE_OPENING = 1,
    OPTIMIZATION_STATE_ANALYZING = 2,
    // The first state in which analysis data are held, so the order of the values matters: with a
    // test for 3 and above, optimizing (4) passes and analyzing (2) does not. A new state has to
    // be placed on the correct side of this one.
    OPTIMIZATION_STATE_ANALYZED = 3,
    OPTIMIZATION_STATE_OPTIMIZING = 4,
    OPTIMIZATION_STATE_FINISHED = 5,
    // Passes a test for 3 and above although it is no state, so it must not be stored as one.
    OPTIMIZATION_STATE_COUNT = 6
};

inline constexpr std::array<OptimizationState, OPTIMIZATION_STATE_COUNT> EnumOptimizationStates {
    OPTIMIZATION_STATE_CLEARED,  OPTIMIZATION_STATE_OPENING,    OPTIMIZATION_STATE_ANALYZING,
    OPTIMIZATION_STATE_ANALYZED, OPTIMIZATION_STATE_OPTIMIZING, OPTIMIZATION_STATE_FINISHED
};
