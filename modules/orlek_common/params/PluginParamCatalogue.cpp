/*
 * Holds the fixed descriptions of the float, int and bool parameters and answers lookups on them.
 * A parameter is identified by its kind and its row number in that kind's table; reset runs and
 * host order store those numbers, so moving a row means changing them too. A linear search turns
 * an id string into a row number, which then leads to the row. Int rows may point to a list of
 * value texts, from which display texts and the clamping limit are derived. The tables are
 * constant, so the calls need no particular order.
 */
#include "params/PluginParamCatalogue.h"

#include <algorithm>

namespace
{
// Value texts. The text at position k names value k.
constexpr const char* unitsATexts[] = { "Samples", "Time (ms)", "Beats" };
// The three fields are the texts, the flag that sends each text through juce::translate, and a
// fallback text for "no selection", which a row's own no-selection text overrides. Int rows 0, 1
// and 28 (block size, look-ahead budget and attack budget units) share this list, so a change here
// reaches all three. Each of them defaults to 1, "Time (ms)".
constexpr IntChoiceList unitsAChoices { unitsATexts, true, "samples" };
// Same three positions as the list above, but value 1 counts seconds instead of milliseconds. The
// number alone therefore does not tell the unit: 1 means ms for the block size and seconds for the
// history time.
constexpr const char* unitsBTexts[] = { "Samples", "Time (secs)", "Beats" };
// Used by int row 2, historyLengthUnits, whose host range 0 to 2 covers exactly these three texts.
// The no-selection text "time (secs)" is translated when the presentation is built, just as the
// texts are.
constexpr IntChoiceList unitsBChoices { unitsBTexts, true, "time (secs)" };
// Minutes are inserted at position 2, which moves "Beats" from 2 to 3 compared with the list
// before. A value of the older units parameter cannot be copied over as it stands: 2 means beats
// there and minutes here, while 0 and 1 agree.
constexpr const char* unitsCTexts[] = { "Samples", "Time (secs)", "Time (mins)", "Beats" };
// Used by int row 3, historyLengthUnitsV2, with default 1 (seconds) and host range 0 to 3. The
// host maximum has to stay the number of texts minus one, here 4 - 1 = 3, so a fifth unit would
// need both the text and the row changed.
constexpr IntChoiceList unitsCChoices { unitsCTexts, true, "time (secs)" };
// Here the "Attack: " part belongs to each text, so it is translated together with the unit as one
// string. A prefix given in the table row would be put in front untranslated. Value 3 takes the
// attack from the look-ahead instead of a fixed time.
constexpr const char* unitsDTexts[] = { "Attack: samples", "Attack: ms", "Attack: beats", "Attack: look-ahead" };
// Used by int row 4, attackUnits, with default 1 ("Attack: ms") and host range 0 to 3. Each unit
// has its own float rows: 17 for samples, 18 for ms, 19 and 20 for beats, and 21 and 22 for the
// look-ahead.
constexpr IntChoiceList unitsDChoices { unitsDTexts, true, "samples" };
// Mirrors the attack texts position by position, so the same number selects the same unit for
// attack and release. Keep the two arrays in step when a unit is added, or 3 would stop meaning
// look-ahead in one of them.
constexpr const char* unitsETexts[] = { "Release: samples", "Release: ms", "Release: beats", "Release: look-ahead" };
// Used by int row 5, releaseUnits, with default 1 ("Release: ms") and host range 0 to 3. The times
// that go with these units are float rows 23 to 28, laid out in the same order as the attack rows
// 17 to 22.
constexpr IntChoiceList unitsEChoices { unitsETexts, true, "samples" };
// Eight meter values, positions 0 to 7. The longer list that follows starts with the same eight in
// the same order, so a number from this list names the same value there. Reordering one without
// the other would break that.
constexpr const char* meterListATexts[] = { "Integrated (LUFS)", "History Average", "History Peak", "History Min", "Global Average", "Global Peak", "Global Min", "Source" };
// From this list on the translate flag is false, so the texts reach the presentation exactly as
// written. Used by int row 14, meterType, which belongs to PARAM_RESET_NEVER: no reset run
// contains it, so its default 0, "Integrated (LUFS)", is not put back by the main reset.
constexpr IntChoiceList meterListAChoices { meterListATexts, false, "" };
// Repeats the eight shorter entries and appends three differences at positions 8, 9 and 10. Each
// of these names its two terms, for example PSR as true peak minus short-term. New entries belong
// at the end, so that the existing numbers keep their meaning.
constexpr const char* meterListBTexts[] = { "Integrated (LUFS)", "History Average", "History Peak", "History Min", "Global Average", "Global Peak", "Global Min", "Source", "PSR (True Peak - Short-Term)", "PLR (True Peak - Integrated)", "Crest (Peak - RMS)" };
// Used by int row 15, meterTypeV2. With eleven texts clampToChoices allows 0 to 10 for it, while
// row 14 with the shorter list stops at 7: a value of 9 stays 9 here and becomes 7 there.
constexpr IntChoiceList meterListBChoices { meterListBTexts, false, "" };
// Starts at 6 dB/oct and then goes in uneven steps: 6, 12, 18, 24, 36, 48. The slope cannot be
// computed as 6 * (k + 1) past position 3: position 4 is 36, not 30. Code that needs the number
// has to map the positions one by one.
constexpr const char* slopesATexts[] = { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
// Shared by int rows 50 and 52, the detector EQ low-pass and high-pass slopes. Both default to 1,
// which is 12 dB/oct here, and both are offered to the host with the range 0 to 5.
constexpr IntChoiceList slopesAChoices { slopesATexts, false, "" };
// The same slopes without the 6 dB/oct entry, so each one sits one position lower than in the list
// above: 24 dB/oct is 3 there and 2 here. A slope number must not be passed between the two kinds
// of filter without that shift.
constexpr const char* slopesBTexts[] = { "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
// Shared by int rows 54 and 55, the equalizer utility filters. Their default 0 gives 12 dB/oct,
// the same slope that default 1 gives in the detector EQ. Both rows are outside host registration
// and outside the reset runs.
constexpr IntChoiceList slopesBChoices { slopesBTexts, false, "" };
// Filter shapes of the equalizer bands. The first three agree with the detector EQ mid band list
// further down, but position 3 does not: it is "Notch" here and "Band-pass" there.
constexpr const char* bandTypesTexts[] = { "Bell", "Low shelf", "High shelf", "Notch", "Tilt" };
// Shared by the eight int rows 56 to 63, one per equalizer band, all with default 0, "Bell". A
// text added, removed or moved here therefore changes the meaning of the value for every band at
// once.
constexpr IntChoiceList bandTypesChoices { bandTypesTexts, false, "" };
// These are the short endings of a longer display text. The table row supplies "Linear rate: " as
// prefix, so value 1 is shown as "Linear rate: Peak" and value 2 as "Linear rate: Fixed".
constexpr const char* rateModeTexts[] = { "OFF", "Peak", "Fixed" };
// Used by int row 6, rateMode, with default 0 and host range 0 to 2. The row carries its own
// no-selection text, "Disabled", which takes precedence over the third field here. The rates that
// belong to it are float rows 40 and 41.
constexpr IntChoiceList rateModeChoices { rateModeTexts, false, "" };
// Nine ways, positions 0 to 8. "OFF" is an ordinary value at position 0, so it is in the list in
// addition to the row's no-selection text "Disabled"; the two are separate fields of the
// presentation.
constexpr const char* lookaheadModeTexts[] = { "OFF", "Offset", "Avg", "Peak", "Floor", "Percentile", "Trimmed Mean", "Weighted Average", "Trend" };
// Used by int row 8, lookaheadModeV2, with default 1 ("Offset") and host range 0 to 8. The older
// row 7 stops at 3 for the host and points to no list, so it gets an empty presentation and its
// values are not clamped.
constexpr IntChoiceList lookaheadModeChoices { lookaheadModeTexts, false, "" };
// The first five types are repeated in their linked form five positions later: 0 "Momentary"
// becomes 5 "Momentary (Linked)", 4 "Peak" becomes 9. Integrated breaks the pattern, with 10
// unlinked and 11 linked, so "add five" holds for 0 to 4 and not for 10.
constexpr const char* loudnessWindowTypeTexts[] = { "Momentary", "Short term", "RMS", "True Peak", "Peak", "Momentary (Linked)", "Short term (Linked)", "RMS (Linked)", "True Peak (Linked)", "Peak (Linked)", "Integrated", "Integrated (Linked)" };
// Used by int row 10, loudnessTypeV2. Its default 5 is "Momentary (Linked)", not the first entry.
// The row is not registered with the host, so its host range of 0 to 0 is no limit on the value;
// the twelve texts are, giving 0 to 11.
constexpr IntChoiceList loudnessWindowTypeChoices { loudnessWindowTypeTexts, false, "" };
// Four distributions, positions 0 to 3. The texts are complete phrases, so the row needs no prefix
// to make them readable on their own.
constexpr const char* loudnessDistributionTypeTexts[] = { "Uniform distribution", "Normal distribution", "Reference distribution", "Source distribution" };
// Used by int row 11, distributionType, default 1, "Normal distribution". The floats that describe
// the fitted distribution are rows 100 and 107 to 110; of these only the skew in row 100 is put
// back by a reset.
constexpr IntChoiceList loudnessDistributionTypeChoices { loudnessDistributionTypeTexts, false, "" };
// After "None" the entries come in pairs: the odd positions 1, 3 and 5 show loudness and the even
// positions 2, 4 and 6 show the delta of the same view. Adding one to an odd value therefore
// switches from loudness to delta.
constexpr const char* loudnessRasterTypeTexts[] = { "None", "Histogram: loudness", "Histogram: delta", "History: loudness", "History: delta", "Combined: loudness", "Combined: delta" };
// Used by int row 12, rasterType. Default 3 is "History: loudness", and the host range 0 to 6
// spans all seven texts. An eighth text without a higher host maximum in the row could not be
// reached from the host.
constexpr IntChoiceList loudnessRasterTypeChoices { loudnessRasterTypeTexts, false, "" };
// Position 0 means no motion pattern, and 1 to 5 pick one. Whether the field is on at all is also
// a separate bool, deltaField in bool row 3, so "None" here is not the only switch.
constexpr const char* deltaFieldTypeTexts[] = { "None", "Swirl", "Pull", "Spiral", "Wave", "Polar" };
// Used by int row 13, deltaFieldType, default 1, "Swirl", host range 0 to 5. It is restored in the
// second main reset list, while the raster type is restored in the first. The coefficients of the
// field are float rows 69 to 71.
constexpr IntChoiceList deltaFieldTypeChoices { deltaFieldTypeTexts, false, "" };
// "Bypass" appears here as an output choice at position 1 and also as the separate bool row 1.
// They are two parameters with two values, and setting one does not change the other in these
// tables.
constexpr const char* outputTypeTexts[] = { "Normal", "Bypass", "Delta" };
// Used by int row 16, outputType, with default 0, "Normal", and host range 0 to 2. As an example
// of the limit, clampToChoices (16, 7) returns 2, which is "Delta", and clampToChoices (16, -1)
// returns 0.
constexpr IntChoiceList outputTypeChoices { outputTypeTexts, false, "" };
// The first text contains a character outside ASCII, the single angle mark between "Source" and
// "Target". This is why texts are decoded with String::fromUTF8 and why this source has to stay
// stored as UTF-8.
constexpr const char* dynamicsTypeTexts[] = { "Source › Target", "Compression: downward", "Compression: upward", "Expansion: downward", "Expansion: upward", "Soft Limiting" };
// Used by int row 17, dynamicsType, default 0, the mapping from source to target. The values 1 to
// 4 combine compression or expansion with a direction. Thresholds and ratios for them are float
// rows 85 to 88.
constexpr IntChoiceList dynamicsTypeChoices { dynamicsTypeTexts, false, "" };
// Positions 0 to 4, growing over three versions of the parameter: the host range of row 18 ends at
// 2, that of row 19 at 3, and that of row 20 at 4. The texts here are tied to the newest row
// alone.
constexpr const char* levelerLowLevelTypeTexts[] = { "Disabled", "Hold", "Bypass", "Gate", "Target" };
// Used by int row 20, lowLevelTypeV3, default 1, "Hold". Rows 18 and 19 have a null list pointer,
// so getIntParamPresentation gives them no texts. The level below which the choice matters is
// float row 151, with its knee in row 152.
constexpr IntChoiceList levelerLowLevelTypeChoices { levelerLowLevelTypeTexts, false, "" };
// Positions 0 and 1, "None" and "Auto", are common to the three layout lists. From position 2 on
// the texts name the panel's own signal first and then what it is laid over, so 3 and 4 mean other
// pairs in each list.
constexpr const char* layoutSourceModeTexts[] = { "None", "Auto", "Source only", "Source over Target", "Source over Output" };
// Used by int row 21, layoutSourceMode, with default 1, "Auto", and host range 0 to 4. Rows 21 to
// 23 are reset together by a single run, in the order source, target, output.
constexpr IntChoiceList layoutSourceModeChoices { layoutSourceModeTexts, false, "" };
// Value 3 is "Target over Source" and value 4 "Target over Output". The other signal follows the
// order source, target, output with the panel's own signal left out.
constexpr const char* layoutTargetModeTexts[] = { "None", "Auto", "Target only", "Target over Source", "Target over Output" };
// Used by int row 22, layoutTargetMode. It is a list of its own and not shared with row 21,
// because only the first two texts agree. Default 1 and host range 0 to 4 are the same as for the
// source panel.
constexpr IntChoiceList layoutTargetModeChoices { layoutTargetModeTexts, false, "" };
// By the same scheme 3 is "Output over Source" and 4 "Output over Target". Value 4 thus refers to
// the target here, but to the output in the two lists before.
constexpr const char* layoutOutputModeTexts[] = { "None", "Auto", "Output only", "Output over Source", "Output over Target" };
// Used by int row 23, layoutOutputMode, default 1, host range 0 to 4. When a layout is added, all
// three lists and the host maximum of the three rows have to grow together to keep the panels
// alike.
constexpr IntChoiceList layoutOutputModeChoices { layoutOutputModeTexts, false, "" };
// Two ways to decide what is left out of the adaptive ranges. Only value 1 refers to a level that
// can be set, the adaptive threshold in float row 97.
constexpr const char* adaptiveTypeTexts[] = { "Silence", "Threshold" };
// Used by int row 24, adaptiveType, default 0, "Silence", host range 0 to 1. In the first reset
// list it is restored directly before float row 97, so a listener sees the type arrive first and
// its threshold second.
constexpr IntChoiceList adaptiveTypeChoices { adaptiveTypeTexts, false, "" };
// Two independent choices folded into one number: 0 and 1 are natural, 2 and 3 inertial, and
// within each pair the even value is dithered and the odd one direct. Value 2 is therefore
// inertial and dithered.
constexpr const char* ballisticsTypeTexts[] = { "Natural: dithered", "Natural: direct", "Inertial: dithered", "Inertial: direct" };
// Used by int row 25, ballisticsType, default 0, "Natural: dithered", host range 0 to 3. The
// amount of dither is a separate value, float row 8. Row 25 is reset before row 24, against the
// order of their numbers.
constexpr IntChoiceList ballisticsTypeChoices { ballisticsTypeTexts, false, "" };
// As with the attack units, the "Limiter: " part is inside the texts and not in the row's prefix.
// Adding a prefix to the row as well would show it twice, since the prefix is put in front of each
// text without a check.
constexpr const char* limiterModeTexts[] = { "Limiter: Disabled", "Limiter: True Peak", "Limiter: Peak" };
// Used by int row 26, limiterMode. Default 1 is "Limiter: True Peak", so the limiter is on in the
// default state. Look-ahead, threshold and ceiling follow in float rows 9 to 11 and are reset
// right after this row.
constexpr IntChoiceList limiterModeChoices { limiterModeTexts, false, "" };
// Two descriptions of the same distribution. Value 0 goes with the float rows 107 and 108, its
// minimum and maximum, and value 1 with rows 109 and 110, its loudness and range.
constexpr const char* distributionRangeTypeTexts[] = { "Min/Max", "Loudness/Range" };
// Used by int row 27, distributionRangeType, default 1, "Loudness/Range". The type itself is
// restored by the main reset, but the four floats it chooses between are marked PARAM_RESET_NEVER
// and keep their values.
constexpr IntChoiceList distributionRangeTypeChoices { distributionRangeTypeTexts, false, "" };
// Short endings again: the row decides which side of the gate they belong to. Value 1 reads "Gate
// attack: ms" for one parameter and "Gate release: ms" for the other, from the same text.
constexpr const char* gateModeTexts[] = { "sync", "ms", "ms-soft" };
// Shared by int rows 29 and 30, which differ in their prefix. Both default to 0, "sync", with host
// range 0 to 2. The times for the ms modes are float rows 139 to 142; the first reset list
// restores these floats before the two modes.
constexpr IntChoiceList gateModeChoices { gateModeTexts, false, "" };
// Powers of two from 128 on: position k stands for 128 * 2^k samples, so 0 is 128, 3 is 1024 and 9
// is 65536. An entry left out in the middle would break this relation for everything after it.
constexpr const char* fftWindowSizeTypeTexts[] = { "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768", "65536" };
// Used by int row 31, fftWindowSize. The parameter holds the position and not the size: default 6
// means 128 * 64 = 8192 samples. A size passed by mistake would be clamped, so clampToChoices (31,
// 1024) returns 9, which is 65536 samples.
constexpr IntChoiceList fftWindowSizeTypeChoices { fftWindowSizeTypeTexts, false, "" };
// The window shapes. Kaiser at position 4 is the one with a shape value of its own, float row 143
// (kaiserBeta, default 6); the others in the list are fully given by their name.
constexpr const char* fftWindowTypeTexts[] = { "Rect", "Hann", "Hamming", "Blackman", "Kaiser" };
// Used by int row 32, fftWindowType, default 1, "Hann". Rows 31 and 32 are restored by one run,
// size before type, whereas the Kaiser value waits until the second main list.
constexpr IntChoiceList fftWindowTypeChoices { fftWindowTypeTexts, false, "" };
// Frequency axes, each with the "FFT Scale: " part written out. Because the translate flag of the
// list is false, the whole text including that part is shown as it stands here.
constexpr const char* fftScaleTypeTexts[] = { "FFT Scale: Linear", "FFT Scale: Log", "FFT Scale: Note", "FFT Scale: Mel" };
// Used by int row 33, fftScaleTypeV2, default 1, "FFT Scale: Log". The older row 69 also defaults
// to 1 but has no list. The reset restores row 69 directly before row 33, so the newer parameter
// arrives last.
constexpr IntChoiceList fftScaleTypeChoices { fftScaleTypeTexts, false, "" };
// Value 1 only makes sense together with int row 35, channelIndex, which says which channel is
// selected. That row has no text list, so its value is a plain number that clampToChoices does not
// limit.
constexpr const char* channelModeTexts[] = { "Channel-linked", "Channel-select" };
// Used by int row 34, channelMode, default 0, "Channel-linked". Rows 34 and 35 are both marked
// PARAM_RESET_NEVER, so a reset cannot leave the mode and the channel number out of step by
// restoring just one of them.
constexpr IntChoiceList channelModeChoices { channelModeTexts, false, "" };
// Two orientations, 0 and 1. As the positions are the values, swapping the two texts would turn
// the default from vertical to horizontal without any change in the table row.
constexpr const char* rasterOrientationTexts[] = { "Vertical", "Horizontal" };
// Used by int row 36, rasterOrientation, default 0, "Vertical". It is not registered with the
// host, unlike the raster type in row 12, and it is restored by a run of its own in the second
// main list.
constexpr IntChoiceList rasterOrientationChoices { rasterOrientationTexts, false, "" };
// Nine entries, positions 0 to 8, mixing equal-loudness contours and weighting filters. The two
// lists that follow split these into filters and contours with other numbers, so a value from one
// list must be mapped and not copied into another.
constexpr const char* loudnessContourTypeTexts[] = { "None (Flat)", "K-weighting (LUFS)", "ECMA-418 (Precise)", "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)", "Fletcher-Munson (Classic)", "ITU-R 468 (Broadcast)", "A-Weighting (Environmental)", "C-Weighting (High-SPL)" };
// Used by int row 37, loudnessContourType, default 3, "ISO 226:2003 (Modern)". It is the list with
// "None (Flat)" at position 0, so analysis can run without a contour, which the two narrower lists
// do not offer.
constexpr IntChoiceList loudnessContourTypeChoices { loudnessContourTypeTexts, false, "" };
// The filter entries of the long list, closed up: "K-weighting" is 1 there and 0 here, "ITU-R 468"
// is 6 there and 2 here, and "C-Weighting" is 8 there and 4 here. No single offset converts
// between them.
constexpr const char* iirContourTypeTexts[] = { "K-weighting", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting" };
// Used by int row 39, IIRContourTypeV2, default 0, "K-weighting", host range 0 to 4. The older row
// 38 ends at 3 for the host and has no texts. Both are restored in the last run of the first reset
// list.
constexpr IntChoiceList iirContourTypeChoices { iirContourTypeTexts, false, "" };
// The three equal-loudness contours. They stand in the same order as positions 3 to 5 of the long
// list, so here a fixed offset works: position k corresponds to k + 3 there.
constexpr const char* splContourTypeTexts[] = { "ISO 226:2003", "ISO 226:2023", "Fletcher-Munson" };
// Used by int row 40, SPLContourType, default 1, "ISO 226:2023". That is a different edition from
// the default of row 37, which is ISO 226:2003. The two levels of the contour are float rows 144
// and 145.
constexpr IntChoiceList splContourTypeChoices { splContourTypeTexts, false, "" };
// The choice affects delay as well as sound: a linear phase filter has to wait for later samples,
// while a minimum phase one need not. The order puts the variant without added delay at position
// 0.
constexpr const char* phaseModeTexts[] = { "Minimum Phase", "Linear Phase" };
// Used by int row 41, phaseMode, default 0, "Minimum Phase". Its row has the latency column set
// and the latencyDeferred column not set, in contrast to the look-ahead budget rows, where both
// are set.
constexpr IntChoiceList phaseModeChoices { phaseModeTexts, false, "" };
// The first three are meant for speakers and the last two for headphones, so the group can be told
// from the number: 0 to 2 or 3 to 4. A new speaker signal in the middle would move that border and
// the values after it.
constexpr const char* calibrationSignalTypeTexts[] = { "Speakers: Pink Noise (Band-Limited)", "Speakers: Sine Wave at 1 kHz", "Speakers: Pink Noise (Full Bandwidth)", "Headphones: Dialog (Male)", "Headphones: Dialog (Female)" };
// Used by int row 43, calibrationSignalTypeV2, default 0. It is the one row in the int table with
// the highlight column set, which getIntParamPresentation passes on. The signal is started by
// another parameter, bool row 65.
constexpr IntChoiceList calibrationSignalTypeChoices { calibrationSignalTypeTexts, false, "" };
// Four modes, positions 0 to 3. Positions 0 and 1 share the word "Compensated" and position 3 is
// the plain "Gain Control", so the plain form is the last entry and not the default.
constexpr const char* trueGainModeTexts[] = { "Compensated Gain Control", "Compensated AGC", "Translation Check", "Gain Control" };
// Used by int row 45, trueGainModeV2, default 0, "Compensated Gain Control". Its predecessor, row
// 44, has no list. Both lie in the run of int rows 41 to 46, where rows are restored by rising
// number, so the older one comes first.
constexpr IntChoiceList trueGainModeChoices { trueGainModeTexts, false, "" };
// Position 0 is off, and 1 and 2 choose how the gain change is written. The published value itself
// is a separate parameter, float row 196, which is registered for the plug-in only, like this
// mode.
constexpr const char* gainChangeWriteModeTexts[] = { "Gain Write: Disabled", "Gain Write: Native", "Gain Write: Compatibility" };
// Used by int row 46, gainChangeWriteMode, default 0, host range 0 to 2. In the host order table
// it stands at the very end, after the bool parameters and apart from the other int rows.
constexpr IntChoiceList gainChangeWriteModeChoices { gainChangeWriteModeTexts, false, "" };
// Three ways to treat deviations inside the tolerance. The width they work with is float row 150,
// in LU, with default 1.5.
constexpr const char* toleranceModeTexts[] = { "Dead Zone", "LRA Scaling", "Adaptive" };
// Used by int row 47, toleranceMode, host range 0 to 2. The default is 1, "LRA Scaling", and not
// the dead zone at position 0, so an unset value of zero would not be the same as the default.
constexpr IntChoiceList toleranceModeChoices { toleranceModeTexts, false, "" };
// Positions 0 to 3 cover the range of the older sidechain mode, whose host maximum is 3, and the
// two "Trg" entries come after them as 4 and 5. Appending kept the first four numbers in place.
constexpr const char* sidechainModeTexts[] = { "Disabled", "Engage", "Disengage", "Direct", "Engage Trg", "Disengage Trg" };
// Used by int row 49, sidechainModeV2, default 0, "Disabled", host range 0 to 5, registered for
// the application only. The threshold and knee it works with are float rows 153 and 154, which
// have the same registration.
constexpr IntChoiceList sidechainModeChoices { sidechainModeTexts, false, "" };
// Shapes of the detector mid band. Position 3 is "Band-pass", where the equalizer bands have
// "Notch", and there is no "Tilt", so the values 3 and 4 must not be carried over from an
// equalizer band.
constexpr const char* detectorEQMidBandShapeTexts[] = { "Bell", "Low shelf", "High shelf", "Band-pass" };
// Used by int row 51, detectorEQMidBandShape, default 0, "Bell", host range 0 to 3. The row sits
// between the two slope rows 50 and 52, and the run 50 to 53 restores all four detector choices in
// one go.
constexpr IntChoiceList detectorEQMidBandShapeChoices { detectorEQMidBandShapeTexts, false, "" };
// Position 0 turns monitoring off and 1 to 4 pick a point of the detector path. Position 4 is a
// difference, wet minus dry, and not a tap of the signal before or after a stage.
constexpr const char* detectorEQMonitorModeTexts[] = { "Monitor Off", "Detector (Post Mix)", "Pre-EQ", "Post-EQ", "Delta (Wet - Dry)" };
// Used by int row 53, detectorEQMonitorMode, default 0, host range 0 to 4. As the default is
// "Monitor Off", a main reset also ends any listening to the detector signal.
constexpr IntChoiceList detectorEQMonitorModeChoices { detectorEQMonitorModeTexts, false, "" };
// Two values, so the int parameter works like a switch: 0 is automatic and 1 manual. It remains an
// int with a text list, which lets a third mode be appended without changing the kind of the
// parameter.
constexpr const char* responseModeTexts[] = { "Auto", "Manual" };
// Used by int row 64, responseMode, default 0, "Auto", host range 0 to 1. It opens the run 64 to
// 68 and is therefore restored before the timing modes and the guard mode.
constexpr IntChoiceList responseModeChoices { responseModeTexts, false, "" };
// The windows grow from 25 to 3000 ms over positions 0 to 3, but position 4 goes back to 300 ms. A
// higher value is thus not always a longer window, and comparing values does not compare
// durations.
constexpr const char* timingModeTexts[] = { "Tight (25ms)", "Focus (100ms)", "Present (400ms)", "Deep (3000ms)", "Traditional (300ms)" };
// Used by int row 67, timingModeV3, default 2, "Present (400ms)", host range 0 to 4. It replaces
// rows 65 and 66, which have no texts and the host maxima 7 and 3. Their numbers cannot be assumed
// to mean these windows.
constexpr IntChoiceList timingModeChoices { timingModeTexts, false, "" };
// The positions can be read as two flags: 1 guards tails, 2 guards transients, and 3 = 1 + 2
// guards both. An additional guard at position 4 would fit that reading, while a reordering would
// lose it.
constexpr const char* guardModeTexts[] = { "Disabled", "Tail Guard", "Transient Guard", "Dual Guard" };
// Used by int row 68, guardMode, default 1, "Tail Guard", host range 0 to 3. The levels and the
// window of the guards are float rows 192 to 195, restored in the first list before this row.
constexpr IntChoiceList guardModeChoices { guardModeTexts, false, "" };
// Only the source of the learning is chosen here; there is no "off" entry. Whether learning runs
// is a separate switch, compensationLearn in bool row 86.
constexpr const char* compensationModeTexts[] = { "Average", "Integrated" };
// Used by int row 70, compensationMode, default 1, "Integrated", host range 0 to 1. Learned gain
// and target are float rows 197 and 198, which the first reset list restores ahead of this mode.
constexpr IntChoiceList compensationModeChoices { compensationModeTexts, false, "" };
// The two entries of the list before, moved up by one to make room for "None": "Integrated" is 1
// there and 2 here. Value 1 means integrated in one parameter and average in the other.
constexpr const char* optimizerCompensationModeTexts[] = { "None", "Average", "Integrated" };
// Used by int row 71, optimizerCompensationMode, whose prefix completes the text: default 0 is
// shown as "Compensation: None". Rows 70 and 71 are reset by the same run although their numbers
// mean different things.
constexpr IntChoiceList optimizerCompensationModeChoices { optimizerCompensationModeTexts, false, "" };
// The relation of the signal to the reference: equal to it, not above it, or not below it. The
// offset in dB that shifts this relation is float row 205.
constexpr const char* syncModeTexts[] = { "Match", "Ceiling", "Floor" };
// Used by int row 72, syncMode, default 0, "Match". Rows 72 to 74 form one run in the second main
// list, and the sync floats 205 and 206 follow much later in that same list.
constexpr IntChoiceList syncModeChoices { syncModeTexts, false, "" };
// Again readable as two flags: 1 is the main signal, 2 the reference, and 3 = 1 + 2 requires both.
// Position 0 requires neither.
constexpr const char* syncThresholdModeTexts[] = { "Off", "Main", "Reference", "Both" };
// Used by int row 73, syncThresholdMode. Its default is the last entry, 3, "Both", so the
// strictest setting is what a main reset restores.
constexpr IntChoiceList syncThresholdModeChoices { syncThresholdModeTexts, false, "" };
// Says what the gain does while the reference has nothing to follow. Position 0 keeps it where it
// is and position 1 lets it go.
constexpr const char* syncQuietReferenceModeTexts[] = { "Hold", "Release" };
// Used by int row 74, syncQuietReferenceMode, default 0, "Hold". It is the last row of the int
// table; a parameter added after it becomes row 75 and leaves every number used in the reset and
// host lists as it is.
constexpr IntChoiceList syncQuietReferenceModeChoices { syncQuietReferenceModeTexts, false, "" };

// Columns: id, display name, short label, description, default, reset group,
// host registration, host min, host max, host interval, latency,
// latencyDeferred, automatable, meta, host category.
constexpr std::array<FloatParamInfo, FloatParam::count> floatTable { {
    { "blockSize", "Blocksize (samples)", "Blocksize",
      "Blocksize in samples. Determines frequency of loudness evaluation. Lower values result in higher resolution gain envelope at the expense of more CPU usage.",
      64.0f, PARAM_RESET_BLOCK_SIZE, PARAM_HOST_BOTH, 32.0f, 2048.0f, 1.0f, true, true, false, false, PARAM_CATEGORY_GENERIC }, // 0
    { "blockSizeMs", "Blocksize (ms)", "Blocksize",
      "Blocksize in milliseconds. Determines frequency of loudness evaluation. Lower values result in higher resolution gain envelope at the expense of more CPU usage.",
      1.0f, PARAM_RESET_BLOCK_SIZE, PARAM_HOST_BOTH, 0.1f, 40.0f, 0.01f, true, true, false, false, PARAM_CATEGORY_GENERIC }, // 1
    { "blockSizeBeatsNum", "Blocksize (beats numerator)", "Blocksize",
      "Blocksize numerator, relative to host BPM. Determines frequency of loudness evaluation. Lower values result in higher resolution gain envelope at the expense of more CPU usage.",
      1.0f, PARAM_RESET_BLOCK_SIZE, PARAM_HOST_BOTH, 1.0f, 64.0f, 0.01f, true, true, false, false, PARAM_CATEGORY_GENERIC }, // 2
    { "blockSizeBeatsDen", "Blocksize (beats denominator)", "/ ",
      "Blocksize denominator, relative to host BPM. Determines frequency of loudness evaluation. Lower values result in higher resolution gain envelope at the expense of more CPU usage.",
      4.0f, PARAM_RESET_BLOCK_SIZE, PARAM_HOST_BOTH, 1.0f, 64.0f, 0.01f, true, true, false, false, PARAM_CATEGORY_GENERIC }, // 3
    { "lookaheadBudget", "Look-ahead budget (samples)", "Budget",
      "Look-ahead budget in samples. The most look-ahead the leveler may use; it is reported to the host as latency.",
      256.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, true, true, true, false, PARAM_CATEGORY_GENERIC }, // 4
    { "lookaheadBudgetMs", "Look-ahead budget (ms)", "Budget",
      "Look-ahead budget in milliseconds. The most look-ahead the leveler may use; it is reported to the host as latency.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, true, true, true, false, PARAM_CATEGORY_GENERIC }, // 5
    { "lookaheadBudgetBeatsNum", "Look-ahead budget (beats numerator)", "Budget",
      "Look-ahead budget numerator, relative to host BPM. The most look-ahead the leveler may use; it is reported to the host as latency.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, true, true, true, false, PARAM_CATEGORY_GENERIC }, // 6
    { "lookaheadBudgetBeatsDen", "Look-ahead budget (beats denominator)", "/ ",
      "Look-ahead budget denominator, relative to host BPM. The most look-ahead the leveler may use; it is reported to the host as latency.",
      4.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, true, true, true, false, PARAM_CATEGORY_GENERIC }, // 7
    { "ditherStrength", "Dither strength", "Dither",
      "Dither strength. Amount of random variation added to the gain envelope to hide stepping.",
      0.04f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 1.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 8
    { "limiterLookaheadMs", "Limiter look-ahead (ms)", "Limiter look-ahead",
      "Limiter look-ahead in milliseconds. How far ahead the limiter sees peaks coming.",
      3.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 40.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 9
    { "limiterThreshold", "Limiter threshold (dB)", "Threshold",
      "Limiter threshold in dB. Peaks above this level are reduced.",
      -1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -40.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 10
    { "limiterCeiling", "Limiter ceiling (dB)", "Ceiling",
      "Limiter ceiling in dB. The output never exceeds this level.",
      -1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -40.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 11
    { "historyLength", "History time (samples)", "History",
      "History time in samples. Length of the loudness history and histogram window.",
      44100.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 4410.0f, 441000.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 12
    { "historyLengthSecs", "History time (secs)", "History",
      "History time in seconds. Length of the loudness history and histogram window.",
      5.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.1f, 10.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 13
    { "historyLengthMins", "History time (mins)", "History",
      "History time in minutes. Length of the loudness history and histogram window.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.1f, 20.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 14
    { "historyLengthBeatsNum", "History time (beats numerator)", "History",
      "History time numerator, relative to host BPM. Length of the loudness history and histogram window.",
      4.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 1.0f, 16.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 15
    { "historyLengthBeatsDen", "History time (beats denominator)", "/ ",
      "History time denominator, relative to host BPM. Length of the loudness history and histogram window.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 1.0f, 16.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 16
    { "attack", "Attack (samples)", "Attack",
      "Attack time in samples. How quickly the gain follows when it has to fall.",
      2048.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 65536.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 17
    { "attackMs", "Attack (ms)", "Attack",
      "Attack time in milliseconds. How quickly the gain follows when it has to fall.",
      50.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 18
    { "attackBeatsNum", "Attack (beats numerator)", "Attack",
      "Attack numerator, relative to host BPM. How quickly the gain follows when it has to fall.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 32.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 19
    { "attackBeatsDen", "Attack (beats denominator)", "/ ",
      "Attack denominator, relative to host BPM. How quickly the gain follows when it has to fall.",
      16.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 1.0f, 32.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 20
    { "attackLookaheadRatio", "Attack look-ahead V1", "Attack look-ahead",
      "Legacy attack look-ahead ratio. Attack time in milliseconds is this ratio times the current look-ahead duration.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, true, PARAM_CATEGORY_GENERIC }, // 21
    { "attackLookaheadPercent", "Attack look-ahead (%)", "Attack look-ahead",
      "Attack look-ahead percentage. Attack time in milliseconds is this percentage of the current look-ahead duration.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 22
    { "release", "Release (samples)", "Release",
      "Release time in samples. How quickly the gain recovers when it may rise again.",
      2048.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 65536.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 23
    { "releaseMs", "Release (ms)", "Release",
      "Release time in milliseconds. How quickly the gain recovers when it may rise again.",
      50.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 24
    { "releaseBeatsNum", "Release (beats numerator)", "Release",
      "Release numerator, relative to host BPM. How quickly the gain recovers when it may rise again.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 32.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 25
    { "releaseBeatsDen", "Release (beats denominator)", "/ ",
      "Release denominator, relative to host BPM. How quickly the gain recovers when it may rise again.",
      16.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 1.0f, 32.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 26
    { "releaseLookaheadRatio", "Release look-ahead V1", "Release look-ahead",
      "Legacy release look-ahead ratio. Release time in milliseconds is this ratio times the current look-ahead duration.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, true, PARAM_CATEGORY_GENERIC }, // 27
    { "releaseLookaheadPercent", "Release look-ahead (%)", "Release look-ahead",
      "Release look-ahead percentage. Release time in milliseconds is this percentage of the current look-ahead duration.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 28
    { "sourceMinLUFS", "Source min (LUFS)", "Source min",
      "Source range minimum in LUFS. Loudness at the low end of the source range.",
      -30.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 29
    { "sourceMaxLUFS", "Source max (LUFS)", "Source max",
      "Source range maximum in LUFS. Loudness at the high end of the source range.",
      -10.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 30
    { "targetMinLUFS", "Target min (LUFS)", "Target min",
      "Target range minimum in LUFS. Loudness at the low end of the target range.",
      -30.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 31
    { "targetMaxLUFS", "Target max (LUFS)", "Target max",
      "Target range maximum in LUFS. Loudness at the high end of the target range.",
      -10.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 32
    { "sourceMinDBFS", "Source min (dBFS)", "Source min",
      "Source range minimum in dBFS. Level at the low end of the source range when measuring sample levels.",
      -40.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 6.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 33
    { "sourceMaxDBFS", "Source max (dBFS)", "Source max",
      "Source range maximum in dBFS. Level at the high end of the source range when measuring sample levels.",
      -3.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 6.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 34
    { "targetMinDBFS", "Target min (dBFS)", "Target min",
      "Target range minimum in dBFS. Level at the low end of the target range when measuring sample levels.",
      -40.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 6.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 35
    { "targetMaxDBFS", "Target max (dBFS)", "Target max",
      "Target range maximum in dBFS. Level at the high end of the target range when measuring sample levels.",
      -3.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 6.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 36
    { "knee", "Knee (dB)", "Knee",
      "Knee width in dB of the transfer function between the source and target ranges.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 37
    { "lookaheadMs", "Lookahead V1 (ms)", "Look-ahead",
      "Legacy look-ahead in milliseconds",
      50.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 38
    { "lookaheadMsV2", "Lookahead (ms)", "Look-ahead",
      "Look-ahead in milliseconds",
      50.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 39
    { "attackRate", "Attack rate (dB/s)", "Attack rate",
      "Attack rate in dB per second. Fastest fall of the gain in linear rate mode.",
      20.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.01f, 500.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 40
    { "releaseRate", "Release rate (dB/s)", "Release rate",
      "Release rate in dB per second. Fastest rise of the gain in linear rate mode.",
      20.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.01f, 500.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 41
    { "attackHold", "Attack hold (samples)", "Attack hold",
      "Attack hold in samples. Time the gain waits before the attack begins.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 65536.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 42
    { "attackHoldMs", "Attack hold (ms)", "Attack hold",
      "Attack hold in milliseconds. Time the gain waits before the attack begins.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 43
    { "attackHoldLookaheadRatio", "Attack hold look-ahead V1", "Attack hold look-ahead",
      "Legacy attack hold look-ahead ratio. Attack hold in milliseconds is this ratio times the current look-ahead duration.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, true, PARAM_CATEGORY_GENERIC }, // 44
    { "attackHoldLookaheadPercent", "Attack hold look-ahead (%)", "Attack hold look-ahead",
      "Attack hold look-ahead percentage. Attack hold in milliseconds is this percentage of the current look-ahead duration.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 45
    { "releaseHold", "Release hold (samples)", "Release hold",
      "Release hold in samples. Time the gain waits before the release begins.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 65536.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 46
    { "releaseHoldMs", "Release hold (ms)", "Release hold",
      "Release hold in milliseconds. Time the gain waits before the release begins.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 47
    { "releaseHoldLookaheadRatio", "Release hold look-ahead V1", "Release hold look-ahead",
      "Legacy release hold look-ahead ratio. Release hold in milliseconds is this ratio times the current look-ahead duration.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, true, PARAM_CATEGORY_GENERIC }, // 48
    { "releaseHoldLookaheadPercent", "Release hold look-ahead (%)", "Release hold look-ahead",
      "Release hold look-ahead percentage. Release hold in milliseconds is this percentage of the current look-ahead duration.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 200.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 49
    { "sourceR", "Source color (red)", "Source red",
      "Source color, red component from 0 to 255. Part of the theme colors.",
      61.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 50
    { "sourceG", "Source color (green)", "Source green",
      "Source color, green component from 0 to 255. Part of the theme colors.",
      130.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 51
    { "sourceB", "Source color (blue)", "Source blue",
      "Source color, blue component from 0 to 255. Part of the theme colors.",
      113.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 52
    { "normalR", "Normal color (red)", "Normal red",
      "Normal color, red component from 0 to 255. Part of the theme colors.",
      241.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 53
    { "normalG", "Normal color (green)", "Normal green",
      "Normal color, green component from 0 to 255. Part of the theme colors.",
      241.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 54
    { "normalB", "Normal color (blue)", "Normal blue",
      "Normal color, blue component from 0 to 255. Part of the theme colors.",
      241.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 55
    { "targetR", "Target color (red)", "Target red",
      "Target color, red component from 0 to 255. Part of the theme colors.",
      114.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 56
    { "targetG", "Target color (green)", "Target green",
      "Target color, green component from 0 to 255. Part of the theme colors.",
      151.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 57
    { "targetB", "Target color (blue)", "Target blue",
      "Target color, blue component from 0 to 255. Part of the theme colors.",
      142.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 58
    { "outputR", "Output color (red)", "Output red",
      "Output color, red component from 0 to 255. Part of the theme colors.",
      74.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 59
    { "outputG", "Output color (green)", "Output green",
      "Output color, green component from 0 to 255. Part of the theme colors.",
      84.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 60
    { "outputB", "Output color (blue)", "Output blue",
      "Output color, blue component from 0 to 255. Part of the theme colors.",
      81.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 255.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 61
    { "loudnessMin", "Loudness axis min (LUFS)", "Loudness min",
      "Lower end of the loudness axis of the visualization in LUFS.",
      -60.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 62
    { "loudnessMax", "Loudness axis max (LUFS)", "Loudness max",
      "Upper end of the loudness axis of the visualization in LUFS.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 63
    { "deltaMin", "Delta axis min (dB)", "Delta min",
      "Lower end of the gain delta axis of the visualization in dB.",
      -70.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 70.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 64
    { "deltaMax", "Delta axis max (dB)", "Delta max",
      "Upper end of the gain delta axis of the visualization in dB.",
      70.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 70.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 65
    { "sampleMin", "Sample axis min (dBFS)", "Sample min",
      "Lower end of the sample level axis of the visualization in dBFS.",
      -40.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 66
    { "sampleMax", "Sample axis max (dBFS)", "Sample max",
      "Upper end of the sample level axis of the visualization in dBFS.",
      -3.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 67
    { "bucketCount", "Bucket count", "Buckets",
      "Number of histogram buckets. A negative value derives the count from the bucket size.",
      -1.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 68
    { "deltaX", "Delta field X", "Delta X",
      "Delta field X coefficient. Shapes the motion of the delta field visualization.",
      4.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -20.0f, 20.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 69
    { "deltaY", "Delta field Y", "Delta Y",
      "Delta field Y coefficient. Shapes the motion of the delta field visualization.",
      4.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -20.0f, 20.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 70
    { "deltaT", "Delta field T", "Delta T",
      "Delta field T coefficient. Shapes the motion of the delta field visualization.",
      4.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -20.0f, 20.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 71
    { "inputGain", "Input gain V1 (dB)", "Input gain",
      "Legacy input gain in dB, applied before measurement.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -24.0f, 24.0f, 0.01f, false, false, true, true, PARAM_CATEGORY_GENERIC }, // 72
    { "inputGainV2", "Input gain (dB)", "Input gain",
      "Input gain in dB, applied before measurement.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -24.0f, 24.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_INPUT_GAIN }, // 73
    { "outputGain", "Output gain V1 (dB)", "Output gain",
      "Legacy output gain in dB, applied after leveling.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -24.0f, 24.0f, 0.01f, false, false, true, true, PARAM_CATEGORY_GENERIC }, // 74
    { "outputGainV2", "Output gain (dB)", "Output gain",
      "Output gain in dB, applied after leveling.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -24.0f, 24.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_OUTPUT_GAIN }, // 75
    { "chordGain", "Chord gain (dB)", "Chord gain",
      "Level in dB of the chord played by the calibration and test signals.",
      -18.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 76
    { "trueGain", "TrueGain V1 (dB)", "TrueGain",
      "Legacy TrueGain in dB.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 77
    { "trueGainV2", "TrueGain V2 (dB)", "TrueGain",
      "Legacy TrueGain in dB, second version.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 78
    { "trueGainV3", "TrueGain (dB)", "TrueGain",
      "TrueGain in dB. Gain applied by the TrueGain mode.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 79
    { "trueGainMin", "TrueGain min (dB)", "TrueGain min",
      "Lower end of the TrueGain range in dB.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 80
    { "trueGainMax", "TrueGain max (dB)", "TrueGain max",
      "Upper end of the TrueGain range in dB.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 81
    { "referenceOffsetMin", "Reference offset min (dB)", "Offset min",
      "Lower end of the reference offset range in dB.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 82
    { "referenceOffsetMax", "Reference offset max (dB)", "Offset max",
      "Upper end of the reference offset range in dB.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 83
    { "dryWet", "Dry/wet (%)", "Dry/wet",
      "Dry/wet mix in percent. 100% applies the full leveling gain, 0% passes the input unchanged.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 100.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 84
    { "thresholdLUFS", "Threshold (LUFS)", "Threshold",
      "Dynamics threshold in LUFS for compression and expansion.",
      -30.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 85
    { "thresholdDBFS", "Threshold (dBFS)", "Threshold",
      "Dynamics threshold in dBFS for compression and expansion of sample levels.",
      -40.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 86
    { "ratioCompress", "Compression ratio", "Ratio",
      "Compression ratio above or below the threshold.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 87
    { "ratioExpand", "Expansion ratio", "Ratio",
      "Expansion ratio above or below the threshold.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 88
    { "bpm", "BPM", "BPM",
      "BPM for all tempo-relative parameters.",
      128.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 60.0f, 200.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 89
    { "bucketSize", "Bucket size (dB)", "Bucket size",
      "Width of one histogram bucket in dB.",
      4.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 1.0f, 64.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 90
    { "shaderParam1", "Shader parameter 1", "Shader 1",
      "Shader parameter 1. Free parameter of the visualization shader, from 0 to 1.",
      0.3f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 1.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 91
    { "shaderParam2", "Shader parameter 2", "Shader 2",
      "Shader parameter 2. Free parameter of the visualization shader, from 0 to 1.",
      0.75f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 1.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 92
    { "shaderParam3", "Shader parameter 3", "Shader 3",
      "Shader parameter 3. Free parameter of the visualization shader, from 0 to 1.",
      0.2f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 1.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 93
    { "panelParam1", "Panel parameter 1", "Panel 1",
      "Panel parameter 1. Free parameter of the panel drawing, from 0 to 1.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 1.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 94
    { "panelParam2", "Panel parameter 2", "Panel 2",
      "Panel parameter 2. Free parameter of the panel drawing, from 0 to 1.",
      0.6f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 1.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 95
    { "panelParam3", "Panel parameter 3", "Panel 3",
      "Panel parameter 3. Free parameter of the panel drawing, from 0 to 1.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 1.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 96
    { "adaptiveThreshold", "Adaptive threshold (LUFS)", "Adaptive threshold",
      "Adaptive threshold in LUFS. Loudness below this level does not adapt the ranges.",
      -70.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 97
    { "sourceMinPercentile", "Source min percentile (%)", "Min percentile",
      "Percentile of the analysed source loudness that sets the low end of the source range.",
      10.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 98
    { "sourceMaxPercentile", "Source max percentile (%)", "Max percentile",
      "Percentile of the analysed source loudness that sets the high end of the source range.",
      95.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 99
    { "distributionSkew", "Distribution skew", "Skew",
      "Skew of the loudness distribution fitted to the source.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 100
    { "gainReduction", "Gain reduction", "Gain reduction",
      "Gain reduction. Read-only parameter supported by some DAWs.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -35.0f, 35.0f, 0.01f, false, false, false, false, PARAM_CATEGORY_GAIN_REDUCTION_METER }, // 101
    { "maxRangePositive", "Max positive range (dB)", "Max boost",
      "Largest gain increase in dB the leveler may apply.",
      60.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 60.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 102
    { "maxRangeNegative", "Max negative range (dB)", "Max cut",
      "Largest gain decrease in dB the leveler may apply.",
      -60.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -60.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 103
    { "rmsWindowMs", "RMS window (ms)", "RMS window",
      "Length of the RMS measurement window in milliseconds.",
      150.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 104
    { "momentaryWindowMs", "Momentary window (ms)", "Momentary window",
      "Length of the momentary loudness gating block in milliseconds.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 105
    { "shortTermWindowMs", "Short-term window (ms)", "Short-term window",
      "Length of the short-term loudness window in milliseconds.",
      3000.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 106
    { "distributionMin", "Distribution min (LUFS)", "Distribution min",
      "Low end of the fitted loudness distribution in LUFS.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 107
    { "distributionMax", "Distribution max (LUFS)", "Distribution max",
      "High end of the fitted loudness distribution in LUFS.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 108
    { "distributionLoudness", "Distribution loudness (LUFS)", "Distribution loudness",
      "Centre loudness of the fitted loudness distribution in LUFS.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 109
    { "distributionRange", "Distribution range (LU)", "Distribution range",
      "Width of the fitted loudness distribution in LU.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 110
    { "limiterLookaheadMomentary", "Limiter look-ahead, momentary (ms)", "Look-ahead",
      "Limiter look-ahead in milliseconds for the momentary loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 111
    { "limiterLookaheadShortTerm", "Limiter look-ahead, short-term (ms)", "Look-ahead",
      "Limiter look-ahead in milliseconds for the short-term loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 112
    { "limiterLookaheadRMS", "Limiter look-ahead, RMS (ms)", "Look-ahead",
      "Limiter look-ahead in milliseconds for the RMS loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 113
    { "limiterLookaheadTruePeak", "Limiter look-ahead, true peak (ms)", "Look-ahead",
      "Limiter look-ahead in milliseconds for the true peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 114
    { "limiterLookaheadPeak", "Limiter look-ahead, peak (ms)", "Look-ahead",
      "Limiter look-ahead in milliseconds for the peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 115
    { "limiterLookaheadIntegrated", "Limiter look-ahead, integrated (ms)", "Look-ahead",
      "Limiter look-ahead in milliseconds for the integrated loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 116
    { "limiterAttackMomentary", "Limiter attack, momentary (ms)", "Attack",
      "Limiter attack in milliseconds for the momentary loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 117
    { "limiterAttackShortTerm", "Limiter attack, short-term (ms)", "Attack",
      "Limiter attack in milliseconds for the short-term loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 118
    { "limiterAttackRMS", "Limiter attack, RMS (ms)", "Attack",
      "Limiter attack in milliseconds for the RMS loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 119
    { "limiterAttackTruePeak", "Limiter attack, true peak (ms)", "Attack",
      "Limiter attack in milliseconds for the true peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 120
    { "limiterAttackPeak", "Limiter attack, peak (ms)", "Attack",
      "Limiter attack in milliseconds for the peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 121
    { "limiterAttackIntegrated", "Limiter attack, integrated (ms)", "Attack",
      "Limiter attack in milliseconds for the integrated loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 122
    { "limiterThresholdMomentary", "Limiter threshold, momentary (dB)", "Threshold",
      "Limiter threshold in dB for the momentary loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 123
    { "limiterThresholdShortTerm", "Limiter threshold, short-term (dB)", "Threshold",
      "Limiter threshold in dB for the short-term loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 124
    { "limiterThresholdRMS", "Limiter threshold, RMS (dB)", "Threshold",
      "Limiter threshold in dB for the RMS loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 125
    { "limiterThresholdTruePeak", "Limiter threshold, true peak (dB)", "Threshold",
      "Limiter threshold in dB for the true peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 126
    { "limiterThresholdPeak", "Limiter threshold, peak (dB)", "Threshold",
      "Limiter threshold in dB for the peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 127
    { "limiterThresholdIntegrated", "Limiter threshold, integrated (dB)", "Threshold",
      "Limiter threshold in dB for the integrated loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 128
    { "limiterCeilingMomentary", "Limiter ceiling, momentary (dB)", "Ceiling",
      "Limiter ceiling in dB for the momentary loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 129
    { "limiterCeilingShortTerm", "Limiter ceiling, short-term (dB)", "Ceiling",
      "Limiter ceiling in dB for the short-term loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 130
    { "limiterCeilingRMS", "Limiter ceiling, RMS (dB)", "Ceiling",
      "Limiter ceiling in dB for the RMS loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 131
    { "limiterCeilingTruePeak", "Limiter ceiling, true peak (dB)", "Ceiling",
      "Limiter ceiling in dB for the true peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 132
    { "limiterCeilingPeak", "Limiter ceiling, peak (dB)", "Ceiling",
      "Limiter ceiling in dB for the peak loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 133
    { "limiterCeilingIntegrated", "Limiter ceiling, integrated (dB)", "Ceiling",
      "Limiter ceiling in dB for the integrated loudness type.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 134
    { "attackBudget", "Attack budget (samples)", "Attack budget",
      "Attack budget in samples. Part of the look-ahead budget reserved for the attack.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 135
    { "attackBudgetMs", "Attack budget (ms)", "Attack budget",
      "Attack budget in milliseconds. Part of the look-ahead budget reserved for the attack.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 136
    { "attackBudgetBeatsNum", "Attack budget (beats numerator)", "Attack budget",
      "Attack budget numerator, relative to host BPM. Part of the look-ahead budget reserved for the attack.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 137
    { "attackBudgetBeatsDen", "Attack budget (beats denominator)", "/ ",
      "Attack budget denominator, relative to host BPM. Part of the look-ahead budget reserved for the attack.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 138
    { "gateAttackMs", "Gate attack (ms)", "Gate attack",
      "Gate attack in milliseconds. How quickly the gate closes.",
      50.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 139
    { "gateReleaseMs", "Gate release (ms)", "Gate release",
      "Gate release in milliseconds. How quickly the gate opens again.",
      50.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 140
    { "gateAttackHoldMs", "Gate attack hold (ms)", "Gate attack hold",
      "Gate attack hold in milliseconds. Time the gate waits before closing.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 141
    { "gateReleaseHoldMs", "Gate release hold (ms)", "Gate release hold",
      "Gate release hold in milliseconds. Time the gate waits before opening.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 3000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 142
    { "kaiserBeta", "Kaiser beta", "Kaiser β",
      "Kaiser beta. Determines the shape of the Kaiser window used for FFT analysis.",
      6.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 143
    { "referenceSPL", "Reference SPL (dB)", "Reference SPL",
      "Reference sound pressure level in dB SPL of the equal-loudness contour.",
      83.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 144
    { "targetSPL", "Target SPL (dB)", "Target SPL",
      "Target sound pressure level in dB SPL of the equal-loudness contour.",
      83.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 145
    { "contourWeight", "Contour weight (%)", "Contour weight",
      "How strongly the loudness contour weights the measurement, in percent.",
      30.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 146
    { "calibrationOffset", "Calibration offset (dB)", "Calibration",
      "Calibration offset in dB between digital level and sound pressure level.",
      -18.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 147
    { "targetLoudness", "Target loudness V1 (LUFS)", "Target",
      "Legacy target loudness in LUFS.",
      -16.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -40.0f, 0.0f, 0.01f, false, false, true, true, PARAM_CATEGORY_GENERIC }, // 148
    { "targetLoudnessV2", "Target loudness (LUFS)", "Target",
      "Target loudness in LUFS. The loudness the leveler aims for.",
      -16.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -60.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 149
    { "targetTolerance", "Target tolerance (LU)", "Tolerance",
      "Target tolerance in LU. Deviation from the target that the leveler accepts.",
      1.5f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 40.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 150
    { "lowLevelThreshold", "Low-level threshold (LUFS)", "Low-level threshold",
      "Low-level threshold in LUFS. Below it the low-level type decides what the leveler does.",
      -60.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 151
    { "lowLevelKnee", "Low-level knee (dB)", "Low-level knee",
      "Knee width in dB around the low-level threshold.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 12.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 152
    { "sidechainThreshold", "Sidechain threshold (LUFS)", "Sidechain threshold",
      "Sidechain threshold in LUFS. The sidechain mode acts when the sidechain crosses it.",
      -60.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, -70.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 153
    { "sidechainKnee", "Sidechain knee (dB)", "Sidechain knee",
      "Knee width in dB around the sidechain threshold.",
      1.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0.0f, 12.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 154
    { "detectorEQLowPassFreq", "Detector EQ low-pass frequency (Hz)", "Low-pass",
      "Cut-off frequency in Hz of the detector EQ low-pass filter.",
      20000.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 20.0f, 20000.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 155
    { "detectorEQMidBandFreq", "Detector EQ mid band frequency (Hz)", "Mid band",
      "Centre frequency in Hz of the detector EQ mid band.",
      1000.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 20.0f, 20000.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 156
    { "detectorEQHighPassFreq", "Detector EQ high-pass frequency (Hz)", "High-pass",
      "Cut-off frequency in Hz of the detector EQ high-pass filter.",
      90.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 20.0f, 20000.0f, 1.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 157
    { "detectorEQMidBandGain", "Detector EQ mid band gain (dB)", "Gain",
      "Gain in dB of the detector EQ mid band.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, -18.0f, 18.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 158
    { "detectorEQMidBandQ", "Detector EQ mid band Q", "Q",
      "Quality factor of the detector EQ mid band.",
      0.707f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0.2f, 20.0f, 0.001f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 159
    { "detectorEQTrim", "Detector EQ trim (dB)", "Trim",
      "Level trim in dB after the detector EQ.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, -24.0f, 24.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 160
    { "detectorEQMix", "Detector EQ mix (%)", "Mix",
      "Mix in percent between the unfiltered and the equalized detector signal.",
      100.0f, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0.0f, 100.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 161
    { "EQWeight", "Equalizer weight (%)", "EQ weight",
      "Equalizer weight in percent.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 162
    { "eqUtilLpFreq", "Equalizer utility low-pass frequency (Hz)", "Low-pass",
      "Cut-off frequency in Hz of the utility low-pass filter.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 163
    { "eqUtilHpFreq", "Equalizer utility high-pass frequency (Hz)", "High-pass",
      "Cut-off frequency in Hz of the utility high-pass filter.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 164
    { "eqUtilLpQ", "Equalizer utility low-pass Q", "Q",
      "Quality factor of the utility low-pass filter.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 165
    { "eqUtilHpQ", "Equalizer utility high-pass Q", "Q",
      "Quality factor of the utility high-pass filter.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 166
    { "eqBand1Freq", "Equalizer band 1 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 1.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 167
    { "eqBand2Freq", "Equalizer band 2 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 2.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 168
    { "eqBand3Freq", "Equalizer band 3 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 3.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 169
    { "eqBand4Freq", "Equalizer band 4 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 4.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 170
    { "eqBand5Freq", "Equalizer band 5 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 5.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 171
    { "eqBand6Freq", "Equalizer band 6 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 6.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 172
    { "eqBand7Freq", "Equalizer band 7 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 7.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 173
    { "eqBand8Freq", "Equalizer band 8 frequency (Hz)", "Freq",
      "Frequency in Hz of equalizer band 8.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 174
    { "eqBand1Gain", "Equalizer band 1 gain (dB)", "Gain",
      "Gain in dB of equalizer band 1.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 175
    { "eqBand2Gain", "Equalizer band 2 gain (dB)", "Gain",
      "Gain in dB of equalizer band 2.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 176
    { "eqBand3Gain", "Equalizer band 3 gain (dB)", "Gain",
      "Gain in dB of equalizer band 3.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 177
    { "eqBand4Gain", "Equalizer band 4 gain (dB)", "Gain",
      "Gain in dB of equalizer band 4.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 178
    { "eqBand5Gain", "Equalizer band 5 gain (dB)", "Gain",
      "Gain in dB of equalizer band 5.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 179
    { "eqBand6Gain", "Equalizer band 6 gain (dB)", "Gain",
      "Gain in dB of equalizer band 6.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 180
    { "eqBand7Gain", "Equalizer band 7 gain (dB)", "Gain",
      "Gain in dB of equalizer band 7.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 181
    { "eqBand8Gain", "Equalizer band 8 gain (dB)", "Gain",
      "Gain in dB of equalizer band 8.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 182
    { "eqBand1Q", "Equalizer band 1 Q", "Q",
      "Quality factor of equalizer band 1.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 183
    { "eqBand2Q", "Equalizer band 2 Q", "Q",
      "Quality factor of equalizer band 2.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 184
    { "eqBand3Q", "Equalizer band 3 Q", "Q",
      "Quality factor of equalizer band 3.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 185
    { "eqBand4Q", "Equalizer band 4 Q", "Q",
      "Quality factor of equalizer band 4.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 186
    { "eqBand5Q", "Equalizer band 5 Q", "Q",
      "Quality factor of equalizer band 5.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 187
    { "eqBand6Q", "Equalizer band 6 Q", "Q",
      "Quality factor of equalizer band 6.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 188
    { "eqBand7Q", "Equalizer band 7 Q", "Q",
      "Quality factor of equalizer band 7.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 189
    { "eqBand8Q", "Equalizer band 8 Q", "Q",
      "Quality factor of equalizer band 8.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 190
    { "lookaheadPercent", "Look-ahead (%)", "Look-ahead",
      "Look-ahead in percent of the look-ahead budget.",
      50.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 100.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 191
    { "tailPercentile", "Tail percentile (%)", "Tail percentile",
      "Percentile of the recent loudness below which the tail guard treats a level as a decaying tail.",
      20.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 100.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 192
    { "transientPercentile", "Transient percentile (%)", "Transient percentile",
      "Percentile of the recent loudness above which the transient guard treats a level as a transient.",
      95.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 100.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 193
    { "guardWindowMs", "Guard window (ms)", "Guard window",
      "Length in milliseconds of the window the guard modes look back over.",
      1250.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 100.0f, 10000.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 194
    { "tailSuppressionDb", "Tail suppression (dB)", "Tail suppression",
      "How much in dB the tail guard holds the gain back on decaying tails.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 12.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 195
    { "gainChangeWrite", "Gain change write", "Gain Change Write",
      "Gain change write. Output-only automation parameter which publishes the latest signed gain change for host automation capture. Select a gain change write mode and record in Write/Touch mode when supported by the DAW.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_PLUGIN, -35.0f, 35.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 196
    { "compensationGainDeltaDb", "Compensation gain delta (dB)", "Compensation",
      "Learned compensation gain in dB added to the leveler's gain.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -12.0f, 12.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 197
    { "compensationTargetLoudness", "Compensation target loudness (LUFS)", "Compensation target",
      "Loudness in LUFS that the learned compensation aims for.",
      -14.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 198
    { "secondaryLoudness", "Secondary loudness (LUFS)", "Secondary",
      "Secondary target loudness in LUFS.",
      -16.0f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, -60.0f, 0.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 199
    { "secondaryTolerance", "Secondary tolerance (LU)", "Secondary tolerance",
      "Tolerance in LU around the secondary target loudness.",
      1.5f, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0.0f, 40.0f, 0.01f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 200
    { "programChangeProgram", "Program change program", "Program",
      "Program number sent with a program change.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 201
    { "programChangeBankMSB", "Program change bank MSB", "Bank MSB",
      "Bank select most significant byte sent with a program change.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 202
    { "programChangeBankLSB", "Program change bank LSB", "Bank LSB",
      "Bank select least significant byte sent with a program change.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 203
    { "programChangeChannel", "Program change channel", "Channel",
      "MIDI channel of program changes.",
      0.0f, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 204
    { "syncOffset", "Sync offset (dB)", "Sync offset",
      "Offset in dB between the synchronised loudness and the reference.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 205
    { "syncAlignmentMs", "Sync alignment (ms)", "Alignment",
      "Time alignment in milliseconds between the main and the reference signal.",
      0.0f, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0.0f, 0.0f, 0.0f, false, false, true, false, PARAM_CATEGORY_GENERIC }, // 206
} };

// Columns: id, display name, description, default, reset group, host
// registration, host min, host max, latency, latencyDeferred, automatable,
// meta, choice texts, text prefix, no-selection text, highlighted.
constexpr std::array<IntParamInfo, IntParam::count> intTable { {
    { "blockSizeUnits", "Blocksize Units",
      "Blocksize unit type. Allows you to configure block size relative to samples, milliseconds, or BPM. Note that BPM is evaluated at the time you press apply.",
      1, PARAM_RESET_BLOCK_SIZE, PARAM_HOST_BOTH, 0, 2, true, true, false, false, &unitsAChoices, "", "", false }, // 0
    { "lookaheadBudgetUnits", "Look-ahead Budget Units",
      "Look-ahead budget unit type. Allows you to configure the look-ahead budget relative to samples, milliseconds, or BPM.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, true, true, true, false, &unitsAChoices, "", "", false }, // 1
    { "historyLengthUnits", "History Time Units V1",
      "Legacy history time unit type: samples, seconds or beats.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, true, &unitsBChoices, "", "", false }, // 2
    { "historyLengthUnitsV2", "History Time Units",
      "History time unit type. Allows you to configure the history time in samples, seconds, minutes or beats.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, false, &unitsCChoices, "", "", false }, // 3
    { "attackUnits", "Attack Units",
      "Attack unit type. Allows you to configure the attack in samples, milliseconds, beats or relative to the look-ahead.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, false, &unitsDChoices, "", "", false }, // 4
    { "releaseUnits", "Release Units",
      "Release unit type. Allows you to configure the release in samples, milliseconds, beats or relative to the look-ahead.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, false, &unitsEChoices, "", "", false }, // 5
    { "rateMode", "Rate Mode",
      "Linear rate mode. Limits how fast the gain may change, following the peaks or at a fixed rate.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, false, &rateModeChoices, "Linear rate: ", "Disabled", false }, // 6
    { "lookaheadMode", "Look-ahead Mode V1",
      "Legacy look-ahead mode.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, true, nullptr, "", "", false }, // 7
    { "lookaheadModeV2", "Look-ahead Mode",
      "Look-ahead mode. How the loudness ahead of the playback position is summarised for the leveler.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 8, false, false, true, false, &lookaheadModeChoices, "", "Disabled", false }, // 8
    { "loudnessType", "Loudness Type V1",
      "Legacy loudness type.",
      5, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, nullptr, "", "", false }, // 9
    { "loudnessTypeV2", "Loudness Type",
      "Loudness type. The measurement the leveler and the meters follow.",
      5, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &loudnessWindowTypeChoices, "", "", false }, // 10
    { "distributionType", "Distribution Type",
      "Distribution type. The loudness distribution the source range is mapped through.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &loudnessDistributionTypeChoices, "", "", false }, // 11
    { "rasterType", "Raster Type",
      "Raster type. What the visualization draws behind the traces.",
      3, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 6, false, false, true, false, &loudnessRasterTypeChoices, "", "", false }, // 12
    { "deltaFieldType", "Delta Field Type",
      "Delta field type. The motion pattern of the delta field visualization.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 5, false, false, true, false, &deltaFieldTypeChoices, "", "", false }, // 13
    { "meterType", "Meter Type V1",
      "Legacy meter type.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &meterListAChoices, "", "", false }, // 14
    { "meterTypeV2", "Meter Type",
      "Meter type. The value the meter shows.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &meterListBChoices, "", "", false }, // 15
    { "outputType", "Output Type",
      "Output type. Normal output, bypass, or the difference between output and input.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, false, &outputTypeChoices, "", "", false }, // 16
    { "dynamicsType", "Dynamics Type",
      "Dynamics type. How the source range is mapped onto the target range.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &dynamicsTypeChoices, "", "", false }, // 17
    { "lowLevelType", "Low-Level Type V1",
      "Legacy low-level type, first version.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, true, nullptr, "", "", false }, // 18
    { "lowLevelTypeV2", "Low-Level Type V2",
      "Legacy low-level type, second version.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, true, nullptr, "", "", false }, // 19
    { "lowLevelTypeV3", "Low-Level Type",
      "Low-level type. What the leveler does while the loudness is below the low-level threshold.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 4, false, false, true, false, &levelerLowLevelTypeChoices, "", "", false }, // 20
    { "layoutSourceMode", "Layout Source Mode",
      "Layout of the source panel.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 4, false, false, true, false, &layoutSourceModeChoices, "", "", false }, // 21
    { "layoutTargetMode", "Layout Target Mode",
      "Layout of the target panel.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 4, false, false, true, false, &layoutTargetModeChoices, "", "", false }, // 22
    { "layoutOutputMode", "Layout Output Mode",
      "Layout of the output panel.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 4, false, false, true, false, &layoutOutputModeChoices, "", "", false }, // 23
    { "adaptiveType", "Adaptive Type",
      "Adaptive type. Whether the adaptive ranges ignore silence or everything below the adaptive threshold.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 1, false, false, true, false, &adaptiveTypeChoices, "", "", false }, // 24
    { "ballisticsType", "Ballistics Type",
      "Ballistics type. Natural or inertial gain movement, dithered or direct.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, false, &ballisticsTypeChoices, "", "", false }, // 25
    { "limiterMode", "Limiter Mode",
      "Limiter mode. Disabled, true peak or sample peak limiting.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, false, &limiterModeChoices, "", "", false }, // 26
    { "distributionRangeType", "Distribution Range Type",
      "Distribution range type. Whether the distribution is given by its ends or by loudness and range.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &distributionRangeTypeChoices, "", "", false }, // 27
    { "attackBudgetUnits", "Attack Budget Units",
      "Attack budget unit type. Allows you to configure the attack budget relative to samples, milliseconds, or BPM.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &unitsAChoices, "", "", false }, // 28
    { "gateAttackMode", "Gate Attack Mode",
      "Gate attack mode. Synchronised with the leveler, in milliseconds, or in milliseconds with a soft curve.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, false, &gateModeChoices, "Gate attack: ", "", false }, // 29
    { "gateReleaseMode", "Gate Release Mode",
      "Gate release mode. Synchronised with the leveler, in milliseconds, or in milliseconds with a soft curve.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, false, &gateModeChoices, "Gate release: ", "", false }, // 30
    { "fftWindowSize", "FFT Window Size",
      "FFT window size in samples.",
      6, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &fftWindowSizeTypeChoices, "", "", false }, // 31
    { "fftWindowType", "FFT Window Type",
      "FFT window type.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &fftWindowTypeChoices, "", "", false }, // 32
    { "fftScaleTypeV2", "FFT Scale Type",
      "FFT scale type. The frequency axis of the spectrum.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &fftScaleTypeChoices, "", "", false }, // 33
    { "channelMode", "Channel Mode",
      "Channel mode. Measure all channels linked, or one selected channel.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &channelModeChoices, "", "", false }, // 34
    { "channelIndex", "Channel Index",
      "Channel index. The channel measured in channel-select mode.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, nullptr, "", "", false }, // 35
    { "rasterOrientation", "Raster Orientation",
      "Raster orientation of the visualization.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &rasterOrientationChoices, "", "", false }, // 36
    { "loudnessContourType", "Loudness Contour Type",
      "Loudness contour type. The equal-loudness contour or weighting used for contour analysis.",
      3, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &loudnessContourTypeChoices, "", "", false }, // 37
    { "IIRContourType", "IIR Contour Type V1",
      "Legacy IIR contour type.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, true, nullptr, "", "", false }, // 38
    { "IIRContourTypeV2", "IIR Contour Type",
      "IIR contour type. The weighting filter applied before loudness measurement.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 4, false, false, true, false, &iirContourTypeChoices, "", "", false }, // 39
    { "SPLContourType", "SPL Contour Type",
      "SPL contour type. The equal-loudness contour used for adaptive SPL.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &splContourTypeChoices, "", "", false }, // 40
    { "phaseMode", "Phase Mode",
      "Phase mode. Minimum phase adds no latency; linear phase keeps the phase response intact.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, true, false, true, false, &phaseModeChoices, "", "", false }, // 41
    { "calibrationSignalType", "Calibration Signal Type V1",
      "Legacy calibration signal type.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, nullptr, "", "", false }, // 42
    { "calibrationSignalTypeV2", "Calibration Signal Type",
      "Calibration signal type. The signal played while calibrating.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &calibrationSignalTypeChoices, "", "", true }, // 43
    { "trueGainMode", "TrueGain Mode V1",
      "Legacy TrueGain mode.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, nullptr, "", "", false }, // 44
    { "trueGainModeV2", "TrueGain Mode",
      "TrueGain mode. How the TrueGain is applied and compensated.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &trueGainModeChoices, "", "", false }, // 45
    { "gainChangeWriteMode", "Gain Change Write Mode",
      "Gain change write mode. Disabled, native automation writing, or a compatibility mode for hosts without it.",
      0, PARAM_RESET_MAIN, PARAM_HOST_PLUGIN, 0, 2, false, false, true, false, &gainChangeWriteModeChoices, "", "", false }, // 46
    { "toleranceMode", "Tolerance Mode",
      "Tolerance mode. How deviations inside the target tolerance are treated.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 2, false, false, true, false, &toleranceModeChoices, "", "", false }, // 47
    { "sidechainMode", "Sidechain Mode V1",
      "Legacy sidechain mode.",
      0, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0, 3, false, false, true, true, nullptr, "", "", false }, // 48
    { "sidechainModeV2", "Sidechain Mode",
      "Sidechain mode. How the sidechain signal engages or disengages the leveler.",
      0, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0, 5, false, false, true, false, &sidechainModeChoices, "", "", false }, // 49
    { "detectorEQLowPassSlope", "Detector EQ Low-pass Slope",
      "Slope of the detector EQ low-pass filter.",
      1, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0, 5, false, false, true, false, &slopesAChoices, "", "", false }, // 50
    { "detectorEQMidBandShape", "Detector EQ Mid Band Shape",
      "Shape of the detector EQ mid band.",
      0, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0, 3, false, false, true, false, &detectorEQMidBandShapeChoices, "", "", false }, // 51
    { "detectorEQHighPassSlope", "Detector EQ High-pass Slope",
      "Slope of the detector EQ high-pass filter.",
      1, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0, 5, false, false, true, false, &slopesAChoices, "", "", false }, // 52
    { "detectorEQMonitorMode", "Detector EQ Monitor Mode",
      "Detector EQ monitor mode. Lets you listen to the detector signal before or after the EQ.",
      0, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, 0, 4, false, false, true, false, &detectorEQMonitorModeChoices, "", "", false }, // 53
    { "eqUtilLpSlope", "Equalizer Utility Low-pass Slope",
      "Slope of the equalizer utility low-pass filter.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &slopesBChoices, "", "", false }, // 54
    { "eqUtilHpSlope", "Equalizer Utility High-pass Slope",
      "Slope of the equalizer utility high-pass filter.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &slopesBChoices, "", "", false }, // 55
    { "eqBand1Type", "Equalizer Band 1 Type",
      "Filter type of equalizer band 1.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 56
    { "eqBand2Type", "Equalizer Band 2 Type",
      "Filter type of equalizer band 2.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 57
    { "eqBand3Type", "Equalizer Band 3 Type",
      "Filter type of equalizer band 3.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 58
    { "eqBand4Type", "Equalizer Band 4 Type",
      "Filter type of equalizer band 4.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 59
    { "eqBand5Type", "Equalizer Band 5 Type",
      "Filter type of equalizer band 5.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 60
    { "eqBand6Type", "Equalizer Band 6 Type",
      "Filter type of equalizer band 6.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 61
    { "eqBand7Type", "Equalizer Band 7 Type",
      "Filter type of equalizer band 7.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 62
    { "eqBand8Type", "Equalizer Band 8 Type",
      "Filter type of equalizer band 8.",
      0, PARAM_RESET_NEVER, PARAM_HOST_NONE, 0, 0, false, false, true, false, &bandTypesChoices, "", "", false }, // 63
    { "responseMode", "Response Mode",
      "Response mode. Automatic or manual response settings.",
      0, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 1, false, false, true, false, &responseModeChoices, "", "", false }, // 64
    { "timingMode", "Timing Mode V1",
      "Legacy timing mode, first version.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 7, true, false, true, true, nullptr, "", "", false }, // 65
    { "timingModeV2", "Timing Mode V2",
      "Legacy timing mode, second version.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, true, nullptr, "", "", false }, // 66
    { "timingModeV3", "Timing Mode",
      "Timing mode. The loudness window the leveler reacts to, from tight to deep.",
      2, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 4, true, false, true, true, &timingModeChoices, "", "", false }, // 67
    { "guardMode", "Guard Mode",
      "Guard mode. Protects decaying tails, transients, or both, from being leveled.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 3, false, false, true, false, &guardModeChoices, "", "", false }, // 68
    { "fftScaleType", "FFT Scale Type V1",
      "Legacy FFT scale type.",
      1, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, nullptr, "", "", false }, // 69
    { "compensationMode", "Compensation Mode",
      "Compensation mode. Learn the compensation from the average or the integrated loudness.",
      1, PARAM_RESET_MAIN, PARAM_HOST_BOTH, 0, 1, false, false, true, false, &compensationModeChoices, "", "", false }, // 70
    { "optimizerCompensationMode", "Compensation",
      "Compensation applied by the optimizer: none, average or integrated loudness.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &optimizerCompensationModeChoices, "Compensation: ", "", false }, // 71
    { "syncMode", "Relationship",
      "Relationship between the signal and the reference: match, ceiling or floor.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &syncModeChoices, "", "", false }, // 72
    { "syncThresholdMode", "Threshold Mode",
      "Threshold mode. Which signals must cross their threshold before synchronising.",
      3, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &syncThresholdModeChoices, "", "", false }, // 73
    { "syncQuietReferenceMode", "Quiet Reference",
      "What happens while the reference is quiet: hold the gain or release it.",
      0, PARAM_RESET_MAIN, PARAM_HOST_NONE, 0, 0, false, false, true, false, &syncQuietReferenceModeChoices, "", "", false }, // 74
} };

// Columns: id, display name, short label, description, default in the
// application, default in the plug-in, reset group, host registration,
// latency, latencyDeferred, automatable, meta.
constexpr std::array<BoolParamInfo, BoolParam::count> boolTable { {
    { "sidechain", "Sidechain", "Sidechain",
      "Sidechain enable/disable",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 0
    { "bypass", "Bypass", "Bypass",
      "Bypass enable/disable. If enabled, the audio passes through unchanged.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 1
    { "delayCompensation", "Delay Compensation", "Delay compensation",
      "Delay compensation enable/disable. If enabled, the plugin reports its look-ahead to the host as latency.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_PLUGIN, true, true, false, false }, // 2
    { "deltaField", "Delta Field", "Delta field",
      "Delta field enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 3
    { "histogramHold", "Histogram Hold", "Histogram hold",
      "Histogram hold enable/disable. The histogram will continuously accumulate samples while hold is enabled. Otherwise, samples are cycled out according to the configured history time.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 4
    { "rangeAuto", "Auto Range", "Auto range",
      "Auto range enable/disable. If enabled, the display ranges follow the measured loudness.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 5
    { "rangePerPanel", "Range Per Panel", "Range per panel",
      "Range per panel enable/disable. If enabled, each panel keeps its own display range.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 6
    { "preferDark", "Dark Mode", "Dark mode",
      "Dark mode enable/disable. When enabled, theme colors have their brightness inverted.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 7
    { "miniMode", "Mini Mode", "Mini mode",
      "Mini mode enable/disable. If enabled, the interface shows a compact view.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 8
    { "breath", "Breath Residual", "Breath residual",
      "Breath residual enable/disable. If enabled, quiet passages keep a little of their natural level movement.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 9
    { "showThresholds", "Show Thresholds", "Show thresholds",
      "Show thresholds enable/disable.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 10
    { "showMeter", "Show Meter", "Show meter",
      "Show meter enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 11
    { "showTransfer", "Show Transfer Function", "Show transfer",
      "Show transfer function enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 12
    { "showContour", "Show Loudness Contour", "Show contour",
      "Show loudness contour enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 13
    { "showStats", "Show Stats", "Show statistics",
      "Show statistics enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 14
    { "showAxis", "Show Axis", "Show axis labels",
      "Show axis labels enable/disable.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 15
    { "showAxisLines", "Show Axis Lines", "Show axis lines",
      "Show axis lines enable/disable.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 16
    { "showAltAxis", "Show Alt Axis", "Show alt axis labels",
      "Show alternative axis labels enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 17
    { "showAltAxisLines", "Show Alt Axis Lines", "Show alt axis lines",
      "Show alternative axis lines enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 18
    { "showPeakMeter", "Show Peak Meter", "Show peak meter",
      "Show peak meter enable/disable.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 19
    { "showParamContext", "Show Param Context", "Show param context",
      "Show parameter context enable/disable. If enabled, controls show what their value means in context.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 20
    { "vibeCheck", "Enable Vibe Check", "Vibe Check",
      "Vibe check enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 21
    { "snapshotEnableSrc", "Enable Source Snapshot", "source",
      "Enable source snapshot. If enabled, a snapshot of the source measurement is taken.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 22
    { "snapshotEnableTrg", "Enable Target Snapshot", "target",
      "Enable target snapshot. If enabled, a snapshot of the target measurement is taken.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 23
    { "snapshotEnableOut", "Enable Output Snapshot", "output",
      "Enable output snapshot. If enabled, a snapshot of the output measurement is taken.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 24
    { "snapshotFillSrc", "Fill Source Snapshot", "fill",
      "Fill source snapshot enable/disable. If enabled, the source snapshot is drawn filled.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 25
    { "snapshotFillTrg", "Fill Target Snapshot", "fill",
      "Fill target snapshot enable/disable. If enabled, the target snapshot is drawn filled.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 26
    { "snapshotFillOut", "Fill Output Snapshot", "fill",
      "Fill output snapshot enable/disable. If enabled, the output snapshot is drawn filled.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 27
    { "snapshotShowSrc", "Show Source Snapshot", "show",
      "Show source snapshot enable/disable.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 28
    { "snapshotShowTrg", "Show Target Snapshot", "show",
      "Show target snapshot enable/disable.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 29
    { "snapshotShowOut", "Show Output Snapshot", "show",
      "Show output snapshot enable/disable.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 30
    { "learnSource", "Learn Source Range", "Learn",
      "Learn source range. If enabled, the source range is learned from the incoming audio.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 31
    { "learnTarget", "Learn Target Range", "Learn",
      "Learn target range. If enabled, the target range is learned from the incoming audio.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 32
    { "hostBPM", "Host BPM", "Host BPM",
      "Host BPM enable/disable. If enabled, the plugin will use host BPM to configure tempo-relative parameters. Otherwise, the BPM parameter will be used",
      false, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 33
    { "milkMode", "Milk Mode", "Milk mode",
      "Milk mode enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 34
    { "adaptiveStartup", "Adaptive Startup", "Adaptive startup",
      "Adaptive startup enable/disable. If enabled, the ranges adapt quickly while little audio has been measured.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 35
    { "adaptiveEdges", "Adaptive Edges", "Adaptive edges",
      "Adaptive edges enable/disable. If enabled, the ends of the ranges adapt to the measured loudness.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 36
    { "liveMonitoring", "Live Monitoring", "Live monitoring",
      "Live monitoring. If enabled, the plugin will actively monitor the input signal for analysis. Otherwise, only during timeline/arrangement playback",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 37
    { "resetOnPlay", "Reset on Play", "Reset on play",
      "Reset on play. If enabled, measurement state and visualization history will reset as if the reset button was pressed when host transport changes from stopped or paused to playing.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 38
    { "playbackLoop", "Playback Loop", "Loop",
      "Playback loop enable/disable. If enabled, audio file playback starts again at the end.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 39
    { "timingLowLatency", "Timing Low Latency", "LL",
      "Low-latency timing. If enabled, timing uses the selected loudness window with no real look-ahead budget.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, true, false, true, true }, // 40
    { "channelLink", "Channel-Link", "Channel link",
      "Channel-link enable/disable. If enabled, all channels are measured and leveled together.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 41
    { "channelLinkMomentary", "Channel-Link (Momentary)", "Momentary link",
      "Channel-link for momentary loudness. If enabled, all channels are measured together.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 42
    { "channelLinkShortTerm", "Channel-Link (Short Term)", "Short term link",
      "Channel-link for short term loudness. If enabled, all channels are measured together.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 43
    { "channelLinkRMS", "Channel-Link (RMS)", "RMS link",
      "Channel-link for RMS loudness. If enabled, all channels are measured together.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 44
    { "channelLinkTruePeak", "Channel-Link (True Peak)", "True Peak link",
      "Channel-link for true peak loudness. If enabled, all channels are measured together.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 45
    { "channelLinkPeak", "Channel-Link (Peak)", "Peak link",
      "Channel-link for peak loudness. If enabled, all channels are measured together.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 46
    { "channelLinkIntegrated", "Channel-Link (Integrated)", "Integrated link",
      "Channel-link for integrated loudness. If enabled, all channels are measured together.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 47
    { "thresholdLinkMomentary", "Threshold-Link (Momentary)", "Momentary link",
      "Threshold-link for momentary loudness. If enabled, limiter threshold+ceiling will be linked.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 48
    { "thresholdLinkShortTerm", "Threshold-Link (Short Term)", "Short term link",
      "Threshold-link for short term loudness. If enabled, limiter threshold+ceiling will be linked.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 49
    { "thresholdLinkRMS", "Threshold-Link (RMS)", "RMS link",
      "Threshold-link for RMS loudness. If enabled, limiter threshold+ceiling will be linked.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 50
    { "thresholdLinkTruePeak", "Threshold-Link (True Peak)", "True Peak link",
      "Threshold-link for true peak loudness. If enabled, limiter threshold+ceiling will be linked.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 51
    { "thresholdLinkPeak", "Threshold-Link (Peak)", "Peak link",
      "Threshold-link for peak loudness. If enabled, limiter threshold+ceiling will be linked.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 52
    { "thresholdLinkIntegrated", "Threshold-Link (Integrated)", "Integrated link",
      "Threshold-link for integrated loudness. If enabled, limiter threshold+ceiling will be linked.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 53
    { "enableMomentary", "Enable Momentary", "Momentary enable",
      "Enable momentary loudness. If enabled, momentary loudness is analyzed.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 54
    { "enableShortTerm", "Enable Short Term", "Short term enable",
      "Enable short term loudness. If enabled, short term loudness is analyzed.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 55
    { "enableRMS", "Enable RMS", "RMS enable",
      "Enable RMS loudness. If enabled, RMS loudness is analyzed.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 56
    { "enableTruePeak", "Enable True Peak", "True Peak enable",
      "Enable true peak loudness. If enabled, true peak loudness is analyzed.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 57
    { "enablePeak", "Enable Peak", "Peak enable",
      "Enable peak loudness. If enabled, peak loudness is analyzed.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 58
    { "enableIntegrated", "Enable Integrated", "Integrated enable",
      "Enable integrated loudness. If enabled, integrated loudness is analyzed.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 59
    { "enableGainCorrection", "Enable Gain Correction", "Gain correction",
      "Gain correction enable/disable. If enabled, the leveler applies its gain.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 60
    { "enableMakeupGain", "Enable Makeup Gain", "Makeup gain",
      "Makeup gain enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 61
    { "applyGain", "Apply Gain", "Apply gain",
      "Apply gain enable/disable. If enabled, the analysed gain is applied to the audio file.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 62
    { "thresholdLink", "Threshold-Link", "Threshold link",
      "Threshold-link. If enabled, limiter threshold+ceiling will be linked.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 63
    { "analyzeAll", "Analyze All", "Analyze all",
      "Analyze all. If enabled, all loudness types will be analyzed (slower). Otherwise, only the current loudness type will be analyzed (faster).",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 64
    { "playCalibrationSignal", "Play Calibration Signal", "Play calibration signal",
      "Play calibration signal. If enabled, the calibration signal replaces the input.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 65
    { "adaptiveSPL", "Adaptive SPL", "Adaptive SPL",
      "Adaptive SPL enable/disable. If enabled, the loudness contour follows the measured sound pressure level.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 66
    { "barMode", "Bar Mode", "Bar mode",
      "Bar mode enable/disable. If enabled, the histories are drawn as bars.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 67
    { "detectorEQLowPassEnabled", "Detector EQ Low-pass Enabled", "",
      "Detector EQ low-pass enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false, true, false }, // 68
    { "detectorEQMidBandEnabled", "Detector EQ Mid Band Enabled", "",
      "Detector EQ mid band enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false, true, false }, // 69
    { "detectorEQHighPassEnabled", "Detector EQ High-pass Enabled", "",
      "Detector EQ high-pass enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false, true, false }, // 70
    { "eqUtilLpEnabled", "Equalizer Utility Low-pass Enabled", "",
      "Equalizer utility low-pass enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 71
    { "eqUtilHpEnabled", "Equalizer Utility High-pass Enabled", "",
      "Equalizer utility high-pass enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 72
    { "eqAdaptiveQ", "Equalizer Adaptive Q", "Adaptive Q",
      "Equalizer adaptive Q enable/disable. If enabled, the Q of each band follows its gain.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 73
    { "eqBand1Enabled", "Equalizer Band 1 Enabled", "",
      "Equalizer band 1 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 74
    { "eqBand2Enabled", "Equalizer Band 2 Enabled", "",
      "Equalizer band 2 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 75
    { "eqBand3Enabled", "Equalizer Band 3 Enabled", "",
      "Equalizer band 3 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 76
    { "eqBand4Enabled", "Equalizer Band 4 Enabled", "",
      "Equalizer band 4 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 77
    { "eqBand5Enabled", "Equalizer Band 5 Enabled", "",
      "Equalizer band 5 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 78
    { "eqBand6Enabled", "Equalizer Band 6 Enabled", "",
      "Equalizer band 6 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 79
    { "eqBand7Enabled", "Equalizer Band 7 Enabled", "",
      "Equalizer band 7 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 80
    { "eqBand8Enabled", "Equalizer Band 8 Enabled", "",
      "Equalizer band 8 enable/disable.",
      false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false, true, false }, // 81
    { "showDetectorEQ", "Show Detector EQ", "Show detector EQ",
      "Show detector EQ enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false, true, false }, // 82
    { "showHistoryPeak", "Show History Peak", "Show history peak",
      "Show history peak enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, false }, // 83
    { "showSpectrumPeak", "Show Spectrum Peak", "Show spectrum peak",
      "Show spectrum peak enable/disable.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false, true, false }, // 84
    { "showCompanion", "Show Companion", "Show companion",
      "Show companion. Draws the other input (main or sidechain) as a thinner, lighter history trace while a sidechain is active.",
      true, true, PARAM_RESET_MAIN, PARAM_HOST_PLUGIN, false, false, true, false }, // 85
    { "compensationLearn", "Learn Compensation", "Learn",
      "Learn compensation. If enabled, the compensation gain is learned from the incoming audio.",
      false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false, true, true }, // 86
} };

// The order in which resetParams applies defaults. Listeners react to each
// default as it arrives, so this order is part of what a reset does.
constexpr ParamRun resetMainFirst[] = {
    { PARAM_KIND_FLOAT, 17, 22 },
    { PARAM_KIND_FLOAT, 42, 45 },
    { PARAM_KIND_INT, 4, 4 },
    { PARAM_KIND_FLOAT, 23, 28 },
    { PARAM_KIND_FLOAT, 46, 49 },
    { PARAM_KIND_INT, 5, 5 },
    { PARAM_KIND_FLOAT, 139, 142 },
    { PARAM_KIND_INT, 29, 30 },
    { PARAM_KIND_FLOAT, 148, 150 },
    { PARAM_KIND_FLOAT, 197, 200 },
    { PARAM_KIND_FLOAT, 151, 154 },
    { PARAM_KIND_FLOAT, 191, 195 },
    { PARAM_KIND_INT, 47, 49 },
    { PARAM_KIND_INT, 64, 68 },
    { PARAM_KIND_INT, 70, 71 },
    { PARAM_KIND_INT, 31, 32 },
    { PARAM_KIND_INT, 69, 69 },
    { PARAM_KIND_INT, 33, 33 },
    { PARAM_KIND_INT, 37, 37 },
    { PARAM_KIND_INT, 41, 46 },
    { PARAM_KIND_BOOL, 31, 32 },
    { PARAM_KIND_BOOL, 86, 86 },
    { PARAM_KIND_FLOAT, 29, 30 },
    { PARAM_KIND_FLOAT, 33, 34 },
    { PARAM_KIND_FLOAT, 40, 41 },
    { PARAM_KIND_INT, 6, 6 },
    { PARAM_KIND_INT, 21, 23 },
    { PARAM_KIND_INT, 25, 25 },
    { PARAM_KIND_INT, 24, 24 },
    { PARAM_KIND_FLOAT, 97, 97 },
    { PARAM_KIND_INT, 12, 12 },
    { PARAM_KIND_FLOAT, 4, 7 },
    { PARAM_KIND_INT, 1, 1 },
    { PARAM_KIND_INT, 28, 28 },
    { PARAM_KIND_INT, 16, 16 },
    { PARAM_KIND_INT, 50, 53 },
    { PARAM_KIND_INT, 17, 17 },
    { PARAM_KIND_INT, 27, 27 },
    { PARAM_KIND_INT, 18, 20 },
    { PARAM_KIND_FLOAT, 85, 86 },
    { PARAM_KIND_FLOAT, 102, 103 },
    { PARAM_KIND_FLOAT, 87, 88 },
    { PARAM_KIND_FLOAT, 135, 138 },
    { PARAM_KIND_FLOAT, 37, 39 },
    { PARAM_KIND_INT, 7, 8 },
    { PARAM_KIND_INT, 26, 26 },
    { PARAM_KIND_FLOAT, 9, 11 },
    { PARAM_KIND_FLOAT, 8, 8 },
    { PARAM_KIND_FLOAT, 98, 100 },
    { PARAM_KIND_INT, 11, 11 },
    { PARAM_KIND_BOOL, 1, 1 },
    { PARAM_KIND_BOOL, 9, 10 },
    { PARAM_KIND_BOOL, 12, 12 },
    { PARAM_KIND_BOOL, 82, 82 },
    { PARAM_KIND_BOOL, 19, 19 },
    { PARAM_KIND_BOOL, 83, 85 },
    { PARAM_KIND_BOOL, 13, 13 },
    { PARAM_KIND_BOOL, 39, 39 },
    { PARAM_KIND_BOOL, 11, 11 },
    { PARAM_KIND_BOOL, 14, 15 },
    { PARAM_KIND_BOOL, 17, 17 },
    { PARAM_KIND_BOOL, 16, 16 },
    { PARAM_KIND_BOOL, 18, 18 },
    { PARAM_KIND_BOOL, 20, 21 },
    { PARAM_KIND_BOOL, 68, 70 },
    { PARAM_KIND_BOOL, 22, 30 },
    { PARAM_KIND_BOOL, 35, 36 },
    { PARAM_KIND_BOOL, 42, 53 },
    { PARAM_KIND_BOOL, 40, 41 },
    { PARAM_KIND_BOOL, 54, 59 },
    { PARAM_KIND_BOOL, 63, 63 },
    { PARAM_KIND_FLOAT, 31, 32 },
    { PARAM_KIND_FLOAT, 35, 36 },
    { PARAM_KIND_INT, 9, 10 },
    { PARAM_KIND_INT, 38, 40 }
};

// Each run names a kind and its first and last row, both included: { FLOAT, 0, 3 } stands for the
// four block size values. These are the five rows marked PARAM_RESET_BLOCK_SIZE, kept out of the
// two main lists so that they can be restored on their own. The units in int row 0 come last, when
// the values they choose between are already in place.
constexpr ParamRun resetBlockSize[] = {
    { PARAM_KIND_FLOAT, 0, 3 },
    { PARAM_KIND_INT, 0, 0 }
};

// Continues resetMainFirst. Between them the two lists name each row marked PARAM_RESET_MAIN
// exactly once and no row marked PARAM_RESET_NEVER, so a new main parameter needs an entry in one
// of them. The runs are ordered on purpose and not by number: the output gains 74 and 75 come
// before the input gains 72 and 73, and float 147 comes before 145 and 146. Inside a run the rows
// follow each other by number.
constexpr ParamRun resetMainSecond[] = {
    { PARAM_KIND_FLOAT, 12, 16 },
    { PARAM_KIND_INT, 2, 3 },
    { PARAM_KIND_INT, 13, 13 },
    { PARAM_KIND_INT, 36, 36 },
    { PARAM_KIND_INT, 72, 74 },
    { PARAM_KIND_FLOAT, 50, 61 },
    { PARAM_KIND_FLOAT, 77, 79 },
    { PARAM_KIND_FLOAT, 74, 75 },
    { PARAM_KIND_FLOAT, 72, 73 },
    { PARAM_KIND_FLOAT, 76, 76 },
    { PARAM_KIND_FLOAT, 101, 101 },
    { PARAM_KIND_FLOAT, 196, 196 },
    { PARAM_KIND_FLOAT, 84, 84 },
    { PARAM_KIND_FLOAT, 155, 161 },
    { PARAM_KIND_FLOAT, 104, 104 },
    { PARAM_KIND_FLOAT, 143, 144 },
    { PARAM_KIND_FLOAT, 147, 147 },
    { PARAM_KIND_FLOAT, 145, 146 },
    { PARAM_KIND_FLOAT, 105, 106 },
    { PARAM_KIND_FLOAT, 62, 68 },
    { PARAM_KIND_FLOAT, 90, 90 },
    { PARAM_KIND_FLOAT, 89, 89 },
    { PARAM_KIND_FLOAT, 69, 71 },
    { PARAM_KIND_FLOAT, 91, 96 },
    { PARAM_KIND_FLOAT, 205, 206 },
    { PARAM_KIND_BOOL, 0, 0 },
    { PARAM_KIND_BOOL, 2, 6 },
    { PARAM_KIND_BOOL, 33, 33 },
    { PARAM_KIND_BOOL, 7, 8 },
    { PARAM_KIND_BOOL, 34, 34 },
    { PARAM_KIND_BOOL, 67, 67 },
    { PARAM_KIND_BOOL, 37, 38 },
    { PARAM_KIND_BOOL, 60, 62 },
    { PARAM_KIND_BOOL, 65, 66 },
    { PARAM_KIND_BOOL, 64, 64 }
};

// Host parameters in host index order over both editions.
constexpr ParamRef hostOrderTable[] = {
    { PARAM_KIND_INT, 0 } /* blockSizeUnits */,
    { PARAM_KIND_INT, 2 } /* historyLengthUnits */,
    { PARAM_KIND_INT, 3 } /* historyLengthUnitsV2 */,
    { PARAM_KIND_INT, 13 } /* deltaFieldType */,
    { PARAM_KIND_INT, 21 } /* layoutSourceMode */,
    { PARAM_KIND_INT, 22 } /* layoutTargetMode */,
    { PARAM_KIND_INT, 23 } /* layoutOutputMode */,
    { PARAM_KIND_INT, 25 } /* ballisticsType */,
    { PARAM_KIND_INT, 24 } /* adaptiveType */,
    { PARAM_KIND_INT, 38 } /* IIRContourType */,
    { PARAM_KIND_INT, 39 } /* IIRContourTypeV2 */,
    { PARAM_KIND_INT, 12 } /* rasterType */,
    { PARAM_KIND_INT, 5 } /* releaseUnits */,
    { PARAM_KIND_INT, 6 } /* rateMode */,
    { PARAM_KIND_INT, 4 } /* attackUnits */,
    { PARAM_KIND_INT, 29 } /* gateAttackMode */,
    { PARAM_KIND_INT, 30 } /* gateReleaseMode */,
    { PARAM_KIND_INT, 7 } /* lookaheadMode */,
    { PARAM_KIND_INT, 8 } /* lookaheadModeV2 */,
    { PARAM_KIND_INT, 18 } /* lowLevelType */,
    { PARAM_KIND_INT, 19 } /* lowLevelTypeV2 */,
    { PARAM_KIND_INT, 20 } /* lowLevelTypeV3 */,
    { PARAM_KIND_INT, 26 } /* limiterMode */,
    { PARAM_KIND_INT, 65 } /* timingMode */,
    { PARAM_KIND_INT, 66 } /* timingModeV2 */,
    { PARAM_KIND_INT, 67 } /* timingModeV3 */,
    { PARAM_KIND_INT, 47 } /* toleranceMode */,
    { PARAM_KIND_INT, 48 } /* sidechainMode */,
    { PARAM_KIND_INT, 49 } /* sidechainModeV2 */,
    { PARAM_KIND_INT, 64 } /* responseMode */,
    { PARAM_KIND_INT, 68 } /* guardMode */,
    { PARAM_KIND_INT, 70 } /* compensationMode */,
    { PARAM_KIND_INT, 16 } /* outputType */,
    { PARAM_KIND_INT, 50 } /* detectorEQLowPassSlope */,
    { PARAM_KIND_INT, 51 } /* detectorEQMidBandShape */,
    { PARAM_KIND_INT, 52 } /* detectorEQHighPassSlope */,
    { PARAM_KIND_INT, 53 } /* detectorEQMonitorMode */,
    { PARAM_KIND_FLOAT, 12 } /* historyLength */,
    { PARAM_KIND_FLOAT, 13 } /* historyLengthSecs */,
    { PARAM_KIND_FLOAT, 14 } /* historyLengthMins */,
    { PARAM_KIND_FLOAT, 15 } /* historyLengthBeatsNum */,
    { PARAM_KIND_FLOAT, 16 } /* historyLengthBeatsDen */,
    { PARAM_KIND_FLOAT, 50 } /* sourceR */,
    { PARAM_KIND_FLOAT, 51 } /* sourceG */,
    { PARAM_KIND_FLOAT, 52 } /* sourceB */,
    { PARAM_KIND_FLOAT, 53 } /* normalR */,
    { PARAM_KIND_FLOAT, 54 } /* normalG */,
    { PARAM_KIND_FLOAT, 55 } /* normalB */,
    { PARAM_KIND_FLOAT, 56 } /* targetR */,
    { PARAM_KIND_FLOAT, 57 } /* targetG */,
    { PARAM_KIND_FLOAT, 58 } /* targetB */,
    { PARAM_KIND_FLOAT, 59 } /* outputR */,
    { PARAM_KIND_FLOAT, 60 } /* outputG */,
    { PARAM_KIND_FLOAT, 61 } /* outputB */,
    { PARAM_KIND_FLOAT, 90 } /* bucketSize */,
    { PARAM_KIND_FLOAT, 69 } /* deltaX */,
    { PARAM_KIND_FLOAT, 70 } /* deltaY */,
    { PARAM_KIND_FLOAT, 71 } /* deltaT */,
    { PARAM_KIND_FLOAT, 91 } /* shaderParam1 */,
    { PARAM_KIND_FLOAT, 92 } /* shaderParam2 */,
    { PARAM_KIND_FLOAT, 93 } /* shaderParam3 */,
    { PARAM_KIND_FLOAT, 94 } /* panelParam1 */,
    { PARAM_KIND_FLOAT, 95 } /* panelParam2 */,
    { PARAM_KIND_FLOAT, 96 } /* panelParam3 */,
    { PARAM_KIND_FLOAT, 89 } /* bpm */,
    { PARAM_KIND_FLOAT, 8 } /* ditherStrength */,
    { PARAM_KIND_FLOAT, 0 } /* blockSize */,
    { PARAM_KIND_FLOAT, 1 } /* blockSizeMs */,
    { PARAM_KIND_FLOAT, 2 } /* blockSizeBeatsNum */,
    { PARAM_KIND_FLOAT, 3 } /* blockSizeBeatsDen */,
    { PARAM_KIND_FLOAT, 62 } /* loudnessMin */,
    { PARAM_KIND_FLOAT, 63 } /* loudnessMax */,
    { PARAM_KIND_FLOAT, 97 } /* adaptiveThreshold */,
    { PARAM_KIND_FLOAT, 64 } /* deltaMin */,
    { PARAM_KIND_FLOAT, 65 } /* deltaMax */,
    { PARAM_KIND_FLOAT, 66 } /* sampleMin */,
    { PARAM_KIND_FLOAT, 67 } /* sampleMax */,
    { PARAM_KIND_FLOAT, 23 } /* release */,
    { PARAM_KIND_FLOAT, 24 } /* releaseMs */,
    { PARAM_KIND_FLOAT, 25 } /* releaseBeatsNum */,
    { PARAM_KIND_FLOAT, 26 } /* releaseBeatsDen */,
    { PARAM_KIND_FLOAT, 27 } /* releaseLookaheadRatio */,
    { PARAM_KIND_FLOAT, 28 } /* releaseLookaheadPercent */,
    { PARAM_KIND_FLOAT, 41 } /* releaseRate */,
    { PARAM_KIND_FLOAT, 46 } /* releaseHold */,
    { PARAM_KIND_FLOAT, 47 } /* releaseHoldMs */,
    { PARAM_KIND_FLOAT, 48 } /* releaseHoldLookaheadRatio */,
    { PARAM_KIND_FLOAT, 49 } /* releaseHoldLookaheadPercent */,
    { PARAM_KIND_FLOAT, 9 } /* limiterLookaheadMs */,
    { PARAM_KIND_FLOAT, 10 } /* limiterThreshold */,
    { PARAM_KIND_FLOAT, 11 } /* limiterCeiling */,
    { PARAM_KIND_FLOAT, 17 } /* attack */,
    { PARAM_KIND_FLOAT, 18 } /* attackMs */,
    { PARAM_KIND_FLOAT, 19 } /* attackBeatsNum */,
    { PARAM_KIND_FLOAT, 20 } /* attackBeatsDen */,
    { PARAM_KIND_FLOAT, 21 } /* attackLookaheadRatio */,
    { PARAM_KIND_FLOAT, 22 } /* attackLookaheadPercent */,
    { PARAM_KIND_FLOAT, 40 } /* attackRate */,
    { PARAM_KIND_FLOAT, 42 } /* attackHold */,
    { PARAM_KIND_FLOAT, 43 } /* attackHoldMs */,
    { PARAM_KIND_FLOAT, 44 } /* attackHoldLookaheadRatio */,
    { PARAM_KIND_FLOAT, 45 } /* attackHoldLookaheadPercent */,
    { PARAM_KIND_FLOAT, 139 } /* gateAttackMs */,
    { PARAM_KIND_FLOAT, 141 } /* gateAttackHoldMs */,
    { PARAM_KIND_FLOAT, 140 } /* gateReleaseMs */,
    { PARAM_KIND_FLOAT, 142 } /* gateReleaseHoldMs */,
    { PARAM_KIND_FLOAT, 29 } /* sourceMinLUFS */,
    { PARAM_KIND_FLOAT, 30 } /* sourceMaxLUFS */,
    { PARAM_KIND_FLOAT, 33 } /* sourceMinDBFS */,
    { PARAM_KIND_FLOAT, 34 } /* sourceMaxDBFS */,
    { PARAM_KIND_FLOAT, 102 } /* maxRangePositive */,
    { PARAM_KIND_FLOAT, 103 } /* maxRangeNegative */,
    { PARAM_KIND_FLOAT, 191 } /* lookaheadPercent */,
    { PARAM_KIND_FLOAT, 148 } /* targetLoudness */,
    { PARAM_KIND_FLOAT, 149 } /* targetLoudnessV2 */,
    { PARAM_KIND_FLOAT, 150 } /* targetTolerance */,
    { PARAM_KIND_FLOAT, 199 } /* secondaryLoudness */,
    { PARAM_KIND_FLOAT, 200 } /* secondaryTolerance */,
    { PARAM_KIND_FLOAT, 151 } /* lowLevelThreshold */,
    { PARAM_KIND_FLOAT, 152 } /* lowLevelKnee */,
    { PARAM_KIND_FLOAT, 153 } /* sidechainThreshold */,
    { PARAM_KIND_FLOAT, 154 } /* sidechainKnee */,
    { PARAM_KIND_FLOAT, 192 } /* tailPercentile */,
    { PARAM_KIND_FLOAT, 193 } /* transientPercentile */,
    { PARAM_KIND_FLOAT, 194 } /* guardWindowMs */,
    { PARAM_KIND_FLOAT, 195 } /* tailSuppressionDb */,
    { PARAM_KIND_FLOAT, 197 } /* compensationGainDeltaDb */,
    { PARAM_KIND_FLOAT, 101 } /* gainReduction */,
    { PARAM_KIND_FLOAT, 31 } /* targetMinLUFS */,
    { PARAM_KIND_FLOAT, 32 } /* targetMaxLUFS */,
    { PARAM_KIND_FLOAT, 35 } /* targetMinDBFS */,
    { PARAM_KIND_FLOAT, 36 } /* targetMaxDBFS */,
    { PARAM_KIND_FLOAT, 72 } /* inputGain */,
    { PARAM_KIND_FLOAT, 73 } /* inputGainV2 */,
    { PARAM_KIND_FLOAT, 74 } /* outputGain */,
    { PARAM_KIND_FLOAT, 75 } /* outputGainV2 */,
    { PARAM_KIND_FLOAT, 84 } /* dryWet */,
    { PARAM_KIND_FLOAT, 155 } /* detectorEQLowPassFreq */,
    { PARAM_KIND_FLOAT, 156 } /* detectorEQMidBandFreq */,
    { PARAM_KIND_FLOAT, 157 } /* detectorEQHighPassFreq */,
    { PARAM_KIND_FLOAT, 158 } /* detectorEQMidBandGain */,
    { PARAM_KIND_FLOAT, 159 } /* detectorEQMidBandQ */,
    { PARAM_KIND_FLOAT, 160 } /* detectorEQTrim */,
    { PARAM_KIND_FLOAT, 161 } /* detectorEQMix */,
    { PARAM_KIND_FLOAT, 196 } /* gainChangeWrite */,
    { PARAM_KIND_BOOL, 3 } /* deltaField */,
    { PARAM_KIND_BOOL, 67 } /* barMode */,
    { PARAM_KIND_BOOL, 7 } /* preferDark */,
    { PARAM_KIND_BOOL, 15 } /* showAxis */,
    { PARAM_KIND_BOOL, 16 } /* showAxisLines */,
    { PARAM_KIND_BOOL, 33 } /* hostBPM */,
    { PARAM_KIND_BOOL, 2 } /* delayCompensation */,
    { PARAM_KIND_BOOL, 19 } /* showPeakMeter */,
    { PARAM_KIND_BOOL, 22 } /* snapshotEnableSrc */,
    { PARAM_KIND_BOOL, 23 } /* snapshotEnableTrg */,
    { PARAM_KIND_BOOL, 24 } /* snapshotEnableOut */,
    { PARAM_KIND_BOOL, 25 } /* snapshotFillSrc */,
    { PARAM_KIND_BOOL, 26 } /* snapshotFillTrg */,
    { PARAM_KIND_BOOL, 27 } /* snapshotFillOut */,
    { PARAM_KIND_BOOL, 28 } /* snapshotShowSrc */,
    { PARAM_KIND_BOOL, 29 } /* snapshotShowTrg */,
    { PARAM_KIND_BOOL, 30 } /* snapshotShowOut */,
    { PARAM_KIND_BOOL, 35 } /* adaptiveStartup */,
    { PARAM_KIND_BOOL, 36 } /* adaptiveEdges */,
    { PARAM_KIND_BOOL, 20 } /* showParamContext */,
    { PARAM_KIND_BOOL, 10 } /* showThresholds */,
    { PARAM_KIND_BOOL, 83 } /* showHistoryPeak */,
    { PARAM_KIND_BOOL, 60 } /* enableGainCorrection */,
    { PARAM_KIND_BOOL, 9 } /* breath */,
    { PARAM_KIND_BOOL, 85 } /* showCompanion */,
    { PARAM_KIND_BOOL, 21 } /* vibeCheck */,
    { PARAM_KIND_BOOL, 40 } /* timingLowLatency */,
    { PARAM_KIND_BOOL, 41 } /* channelLink */,
    { PARAM_KIND_BOOL, 86 } /* compensationLearn */,
    { PARAM_KIND_BOOL, 63 } /* thresholdLink */,
    { PARAM_KIND_BOOL, 4 } /* histogramHold */,
    { PARAM_KIND_BOOL, 5 } /* rangeAuto */,
    { PARAM_KIND_BOOL, 6 } /* rangePerPanel */,
    { PARAM_KIND_BOOL, 1 } /* bypass */,
    { PARAM_KIND_BOOL, 68 } /* detectorEQLowPassEnabled */,
    { PARAM_KIND_BOOL, 69 } /* detectorEQMidBandEnabled */,
    { PARAM_KIND_BOOL, 70 } /* detectorEQHighPassEnabled */,
    { PARAM_KIND_BOOL, 82 } /* showDetectorEQ */,
    { PARAM_KIND_INT, 46 } /* gainChangeWriteMode */
};

// One search serves the three tables, because it needs nothing from a row but an id field. The
// result is the row number within the table passed in, so it has a meaning only together with the
// kind: "attackUnits" gives 4 in the int table and -1 in the float table. The comparison is by
// content and respects case, which matters for ids such as "EQWeight" and "eqUtilLpQ".
template <typename Table>
int findId (const Table& table, const juce::String& id) noexcept
{
    // Goes through the rows from the front and stops at the first match, so with two equal ids the
    // later row could not be found. An id near the end of the float table costs about two hundred
    // string comparisons, which is a reason to look an id up once and keep the number.
    for (size_t i = 0; i < table.size(); ++i)
        if (id == table[i].id)
            return static_cast<int> (i);
    // -1 can never be a row number, so it marks an unknown id clearly. Callers have to test for it
    // before they go on: floatInfo (-1) does not fail but answers with row 0, and the unknown id
    // would be taken for "blockSize".
    return -1;
}
} // namespace

// Returns a reference to the constant table and not a copy, so it stays valid as long as the
// program runs and costs nothing to call. The array is sized by FloatParam::count: more rows than
// that do not compile, so the count has to change together with the table.
const std::array<FloatParamInfo, FloatParam::count>& PluginParamCatalogue::floats() noexcept { return floatTable; }
// The position in this array is the number used by intInfo, by getIntParamPresentation and by the
// int entries of the reset and host lists. Rows that are not registered with the host carry 0 and
// 0 as host range, so check the registration before reading the range.
const std::array<IntParamInfo, IntParam::count>& PluginParamCatalogue::ints() noexcept { return intTable; }
// Bool rows have two defaults, first the one for the application and then the one for the plug-in.
// They differ in one row, 33, hostBPM: false in the application and true in the plug-in. Code that
// applies defaults has to pick the column that fits the edition it runs in.
const std::array<BoolParamInfo, BoolParam::count>& PluginParamCatalogue::bools() noexcept { return boolTable; }

// Gives a valid row for any number, because it returns a reference and has no way to say "none".
// An index out of range gives row 0, "blockSize", so the caller cannot tell a wrong index from a
// real request for row 0.
const FloatParamInfo& PluginParamCatalogue::floatInfo (int index) noexcept
{
    // The test runs on the signed value before the cast. Cast first, -1 would become a huge
    // size_t, and operator[] of std::array does not check its argument. The upper limit is
    // exclusive: FloatParam::count itself already falls back to row 0.
    return floatTable[index >= 0 && index < FloatParam::count ? static_cast<size_t> (index) : 0];
}

// Falls back to row 0, "blockSizeUnits", for an index out of range. The other two functions that
// take an int row number behave differently in that case: the presentation comes back as built by
// default, and clampToChoices returns the value untouched.
const IntParamInfo& PluginParamCatalogue::intInfo (int index) noexcept
{
    // Both bounds are checked before the conversion to size_t, as in floatInfo. The index must
    // come from the int table: a float row number such as 13 passes the test as well and gives an
    // unrelated row, here deltaFieldType instead of historyLengthSecs.
    return intTable[index >= 0 && index < IntParam::count ? static_cast<size_t> (index) : 0];
}

// Same contract as the two functions above, with "sidechain" as the row given for an index out of
// range. The reference points into the constant table, so it may be kept.
const BoolParamInfo& PluginParamCatalogue::boolInfo (int index) noexcept
{
    // A negative index or one at or above BoolParam::count selects 0. Since row 0 is a real
    // parameter, a result of findBool should be compared with -1 before it is used here.
    return boolTable[index >= 0 && index < BoolParam::count ? static_cast<size_t> (index) : 0];
}

// The span views the constant array and takes its length from it, so runs can be added without a
// change here. The order of the runs is part of the result: it starts with the attack times 17 to
// 22, then the attack holds 42 to 45, and only then the attack units in int row 4.
std::span<const ParamRun> PluginParamCatalogue::resetOrderMainFirst() noexcept { return resetMainFirst; }
// Two runs that cover five parameters, the four float rows 0 to 3 and int row 0. They are offered
// separately because the rows belong to another reset group than those of the two main lists.
std::span<const ParamRun> PluginParamCatalogue::resetOrderBlockSize() noexcept { return resetBlockSize; }
// The runs after the main ones returned by resetOrderMainFirst, beginning with the history times
// and their units. Neither of the two main lists is complete alone, so a full main reset has to go
// through both.
std::span<const ParamRun> PluginParamCatalogue::resetOrderMainSecond() noexcept { return resetMainSecond; }
// The position of an entry is its host index over both editions, so inserting or moving one shifts
// the index of everything behind it. Each row with a registration other than PARAM_HOST_NONE
// appears once, including those meant for the plug-in or the application alone. Kinds are not
// strictly grouped: the list runs through int, float and bool rows and ends with int row 46.
std::span<const ParamRef> PluginParamCatalogue::hostOrder() noexcept { return hostOrderTable; }

// Builds what a selection control needs for an int parameter: one text per value, the text for no
// selection, and the highlight mark. Position in texts equals the parameter value. Translation
// happens during the call, so a result made earlier keeps the old language until it is built
// again. A wrong index and a row without a list both give the presentation in its initial state,
// so the caller cannot tell them apart.
IntParameterPresentation PluginParamCatalogue::getIntParamPresentation (int index)
{
    // Created before the checks, so that the early exits can return it unchanged as the answer for
    // "nothing to show". The fields are filled only once a row with a list has been found.
    IntParameterPresentation presentation;

    // Unlike intInfo this does not fall back to row 0. Doing so would show the texts of the block
    // size units for a parameter that does not exist.
    if (index < 0 || index >= IntParam::count)
        return presentation;

    // The index is known to be in range here, so the unchecked access and the cast are valid. A
    // reference avoids copying the row, and the table outlives the call.
    const auto& info = intTable[static_cast<size_t> (index)];

    // Rows may have no list: this holds for the older versions of several parameters, such as rows
    // 7, 18 and 65, and for channelIndex in row 35, whose value is a plain number. Without this
    // exit the loop below would follow a null pointer.
    if (info.choices == nullptr)
        return presentation;

    // Decoded once ahead of the loop because it is the same for each text. It is not passed
    // through juce::translate, neither here nor later, so a prefix such as "Linear rate: " is
    // shown in the language of the table.
    const juce::String prefix = juce::String::fromUTF8 (info.prefix);

    // The texts must be added in list order and none may be skipped, since the control finds the
    // text of value k at position k. For row 6 the result is "Linear rate: OFF", "Linear rate:
    // Peak", "Linear rate: Fixed".
    for (const char* text : info.choices->texts)
    {
        // The explicit UTF-8 decoding is needed because the plain String constructor for char
        // pointers is meant for ASCII, and the dynamics list has a character outside it. The
        // decoded value is also the key under which the translation is looked up.
        const auto value = juce::String::fromUTF8 (text);
        // Only the value goes to juce::translate, before the prefix is joined on. Translations
        // therefore need an entry for the bare text, such as "Samples", and not for the joined
        // one. With the flag false the text is added as decoded. juce::translate returns its
        // argument when no translation is found, so a missing entry shows the table's own text.
        presentation.texts.add (prefix + (info.choices->translated ? juce::translate (value) : value));
    }

    // The row comes first and the list second, so one parameter can have its own wording while
    // sharing a list: rows 6 and 8 use "Disabled". The test reads the first character, which means
    // both pointers must point to a string and may not be null. This text is translated in either
    // case, whatever the list's translate flag says about the values. If neither text has a
    // character, the field keeps its initial state.
    if (*info.noSelectionText != 0)
        presentation.noSelectionText = juce::translate (juce::String::fromUTF8 (info.noSelectionText));
    else if (*info.choices->noSelectionText != 0)
        presentation.noSelectionText = juce::translate (juce::String::fromUTF8 (info.choices->noSelectionText));

    // Copied from the row and not from the list, so two parameters that share a list could differ
    // in it. It is reached only for rows with a list; for a row without one the mark in the table
    // has no effect on the presentation.
    presentation.highlight = info.highlight;
    // Returned by value, so the caller owns its texts and may change them without touching the
    // constant tables.
    return presentation;
}

// Brings a value into the range of the row's text list, from 0 to the last position. The limit
// comes from the number of texts and not from the host range, so it also works for rows that are
// not registered and carry 0 and 0 there. For row 8 with nine texts, 12 becomes 8, -3 becomes 0
// and 5 stays 5.
int PluginParamCatalogue::clampToChoices (int index, int value) noexcept
{
    // With no such row there is no limit to apply, so the value goes back as it came. An unchanged
    // result therefore does not prove that the index was valid.
    if (index < 0 || index >= IntParam::count)
        return value;

    // The count belongs to the list the row points to. Shared lists give the same limit to all
    // their rows, for example 2 for rows 0, 1 and 28 with their three unit texts.
    const int size = intTable[static_cast<size_t> (index)].choiceCount();
    // The test for a size above 0 is required: with 0 the upper limit would be -1, below the lower
    // one, and std::clamp has undefined behaviour when its limits are reversed. Such a value is
    // returned unchanged. For two texts the range is 0 to 1, so 5 becomes 1.
    return size > 0 ? std::clamp (value, 0, size - 1) : value;
}

// Returns the row number that floatInfo expects, or -1 for an id the float table does not have.
// For example "blockSizeMs" gives 1. Ids of older versions are separate rows: "inputGain" gives 72
// and "inputGainV2" gives 73.
int PluginParamCatalogue::findFloat (const juce::String& id) noexcept { return findId (floatTable, id); }
// Searches the int table only, so the id of a units or mode parameter belongs here and that of its
// time value in findFloat. "attackUnits" gives 4, while "attackMs" gives -1. The number fits
// intInfo, getIntParamPresentation and clampToChoices.
int PluginParamCatalogue::findInt (const juce::String& id) noexcept { return findId (intTable, id); }
// Completes the three searches. An id whose kind is not known has to be tried in each of them, and
// the one that does not return -1 tells the kind as well as the row. "bypass" gives 1 here and -1
// in the other two.
int PluginParamCatalogue::findBool (const juce::String& id) noexcept { return findId (boolTable, id); }
