/*
 * Takes a requested parameter value through three steps: bring it within the parameter's limit,
 * compare the result with the stored value, and only on a difference store it and tell the
 * listeners. Resets use the same path by feeding catalogue defaults to the setters, while
 * syncState works on values already put in place and announces them against an earlier store.
 * Float limits are published through their enabled flag, so setFloat can clamp on one thread while
 * setFloatLimit moves the ends on another. The rest derives a block size from stored values,
 * sample rate and tempo, keeps a millisecond counter and looks up texts.
 */
#include "params/PluginParams.h"

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

namespace
{
// Pointers to the same-named flag of the three row types.
struct LatencyFlag
{
    bool FloatParamInfo::*f;
    bool IntParamInfo::*i;
    bool BoolParamInfo::*b;
};

// Copies one catalogue flag into a table per kind. Row i of the catalogue lands in slot i, so the
// catalogue rows must stand in index order and number at least as many as the slots.
PluginParams::ParamFlags flagsFromCatalogue (LatencyFlag flag)
{
    PluginParams::ParamFlags flags;

    for (size_t i = 0; i < flags.floats.size(); ++i)
        flags.floats[i] = PluginParamCatalogue::floats()[i].*flag.f;
    for (size_t i = 0; i < flags.ints.size(); ++i)
        flags.ints[i] = PluginParamCatalogue::ints()[i].*flag.i;
    for (size_t i = 0; i < flags.bools.size(); ++i)
        flags.bools[i] = PluginParamCatalogue::bools()[i].*flag.b;

    return flags;
}

// Marks a tempo as unknown. getBlocksize has to test for it before dividing: 60000 / -infinity is
// minus zero, which would make a beat last no time at all.
constexpr float noTempo = -std::numeric_limits<float>::infinity();
constexpr float beatMsWithoutTempo = 468.75f; // one beat at 128 BPM
constexpr int smallestBlocksize = 32;

inline bool inRange (int index, int count) noexcept { return index >= 0 && index < count; }
} // namespace

// The range test comes first in each case, so && keeps a bad index from reaching the array. An
// unknown kind or an index out of range counts as an unset flag.
bool PluginParams::ParamFlags::get (int kind, int index) const noexcept
{
    switch (kind)
    {
        case PARAM_KIND_FLOAT: return inRange (index, FloatParam::count) && floats[static_cast<size_t> (index)];
        case PARAM_KIND_INT: return inRange (index, IntParam::count) && ints[static_cast<size_t> (index)];
        case PARAM_KIND_BOOL: return inRange (index, BoolParam::count) && bools[static_cast<size_t> (index)];
        default: return false;
    }
}

// Both flag tables are const, so they can only be filled in the initialiser list. No limit is
// enabled at this point, so the first values set are stored as given.
PluginParams::PluginParams()
    : latency (flagsFromCatalogue (LatencyFlag { &FloatParamInfo::latency, &IntParamInfo::latency, &BoolParamInfo::latency })),
      latencyDeferred (flagsFromCatalogue (
          LatencyFlag { &FloatParamInfo::latencyDeferred, &IntParamInfo::latencyDeferred, &BoolParamInfo::latencyDeferred })),
      realtimeBpm (noTempo),
      latencyBpm (noTempo)
{
}

PluginParams::~PluginParams() = default;

namespace
{
// Puts low in bits 0 to 31 and high in bits 32 to 63, so one atomic store moves both. The cast to
// 64 bits must come before the shift, as shifting a 32-bit value by 32 is undefined. Ends 0.0 and
// 1.0 pack to 0x3F80000000000000.
std::uint64_t packEnds (float low, float high) noexcept
{
    return std::bit_cast<std::uint32_t> (low) | (static_cast<std::uint64_t> (std::bit_cast<std::uint32_t> (high)) << 32);
}

float lowEnd (std::uint64_t ends) noexcept { return std::bit_cast<float> (static_cast<std::uint32_t> (ends)); }
float highEnd (std::uint64_t ends) noexcept { return std::bit_cast<float> (static_cast<std::uint32_t> (ends >> 32)); }

// A value within a limit's ends; equal or crossed ends pin it to the low one.
float clampToEnds (float low, float high, float value) noexcept
{
    // An infinity is handed back as it is here, where std::clamp would have moved it to one of the
    // ends.
    if (! std::isfinite (value))
        return value;

    // std::clamp needs low <= high. Written as a negated less-than, the test also catches a NaN
    // end, which a plain low >= high would let through.
    if (! (low < high))
        return low;

    return std::clamp (value, low, high);
}
} // namespace

//==============================================================================
float PluginParams::limitFloat (const FloatLimit& limit, float value) noexcept
{
    return limit.enabled ? clampToEnds (limit.min, limit.max, value) : value;
}

// Does no range check of its own: setInt tests the index first and syncState loops within the
// count. With a limit of 2 to 8, 11 becomes 8 and 5 stays 5.
int PluginParams::limitInt (int index, int value) const noexcept
{
    const auto& limit = intLimits[static_cast<size_t> (index)];

    if (! limit.enabled)
        return value;

    if (limit.max <= limit.min)
        return limit.min;

    return std::clamp (value, limit.min, limit.max);
}

// The condition groups as enabled && (low == high). Ends true and true turn any request into true;
// ends false and true return the request unchanged.
bool PluginParams::limitBool (int index, bool value) const noexcept
{
    const auto& limit = boolLimits[static_cast<size_t> (index)];
    return limit.enabled && limit.low == limit.high ? limit.low : value;
}

void PluginParams::announceFloat (int index, float oldValue, float newValue, bool silent)
{
    listeners.notify ([&] (PluginParamsListener& l) { l.floatChanged (index, oldValue, newValue, silent); });
}

void PluginParams::announceInt (int index, int oldValue, int newValue, bool silent)
{
    listeners.notify ([&] (PluginParamsListener& l) { l.intChanged (index, oldValue, newValue, silent); });
}

void PluginParams::announceBool (int index, bool oldValue, bool newValue, bool silent)
{
    listeners.notify ([&] (PluginParamsListener& l) { l.boolChanged (index, oldValue, newValue, silent); });
}

//==============================================================================
void PluginParams::setFloat (int index, float value, bool silent, const PluginParams*)
{
    if (! inRange (index, FloatParam::count))
        return;

    // A limited parameter is one the host and the engine rely on being in range:
    // a non-finite value from outside data is refused rather than stored.
    // Read here rather than through getFloatLimit: every host and block change passes.
    const auto& limit = floatLimits[static_cast<size_t> (index)];
    // The acquire pairs with the release store in setFloatLimit: a thread that sees the flag set
    // also sees ends at least as new as those written before it.
    if (limit.enabled.load (std::memory_order_acquire))
    {
        if (! std::isfinite (value))
            return;

        // Both ends come from this single load. Loading them separately could pair the low end of
        // one limit with the high end of the next while the limit moves.
        const auto ends = limit.ends.load (std::memory_order_relaxed);
        value = clampToEnds (lowEnd (ends), highEnd (ends), value);
    }
    // Another thread may store the value meanwhile (a host's beside the message thread).
    const float oldValue = loadFloat (floatValues[static_cast<size_t> (index)]);

    // NaN never equals anything, so NaN over NaN is announced again; -0 equals 0.
    if (oldValue == value)
        return;

    // Stored before it is announced, so a listener that reads the store finds the new value, and
    // one that sets the same value again stops at the comparison above. With a limit of 0 to 1 and
    // 0 stored, a request for 5 stores 1 and announces 0 to 1.
    storeFloat (floatValues[static_cast<size_t> (index)], value);
    announceFloat (index, oldValue, value, silent);
}

void PluginParams::setInt (int index, int value, bool silent, const PluginParams*)
{
    if (! inRange (index, IntParam::count))
        return;

    // Limiting comes before the comparison, so a request that clamps to the value already held
    // stays quiet: with a limit of 0 to 10 and 10 stored, 15 becomes 10 and nothing is announced.
    value = limitInt (index, value);
    const int oldValue = loadValue (intValues[static_cast<size_t> (index)]);

    if (oldValue == value)
        return;

    storeValue (intValues[static_cast<size_t> (index)], value);
    announceInt (index, oldValue, value, silent);
}

void PluginParams::setBool (int index, bool value, bool silent, const PluginParams*)
{
    if (! inRange (index, BoolParam::count))
        return;

    value = limitBool (index, value);
    const bool oldValue = loadValue (boolValues[static_cast<size_t> (index)]);

    if (oldValue == value)
        return;

    storeValue (boolValues[static_cast<size_t> (index)], value);
    announceBool (index, oldValue, value, silent);
}

// The ends may come in either order: 1 and -1 give -1 to 1. The stored value is not touched here,
// so it meets the new limit only at the next setFloat or syncState.
void PluginParams::setFloatLimit (int index, float a, float b, float interval)
{
    if (! inRange (index, FloatParam::count))
        return;

    auto& limit = floatLimits[static_cast<size_t> (index)];
    limit.ends.store (packEnds (std::min (a, b), std::max (a, b)), std::memory_order_relaxed);
    limit.interval.store (std::max (interval, 0.0f), std::memory_order_relaxed);
    // Must stay the last store. Set earlier, the flag could let another thread clamp to ends not
    // yet written, which start as 0 and 0 and would pin the value to 0.
    limit.enabled.store (true, std::memory_order_release);
}

void PluginParams::setIntLimit (int index, int a, int b)
{
    if (inRange (index, IntParam::count))
        intLimits[static_cast<size_t> (index)] = { std::min (a, b), std::max (a, b), true };
}

// The two ends are not sorted as for the other kinds, since limitBool only asks whether they are
// equal.
void PluginParams::setBoolLimit (int index, bool low, bool high)
{
    if (inRange (index, BoolParam::count))
        boolLimits[static_cast<size_t> (index)] = { low, high, true };
}

PluginParams::FloatLimit PluginParams::getFloatLimit (int index) const noexcept
{
    if (! inRange (index, FloatParam::count))
        return {};

    const auto& limit = floatLimits[static_cast<size_t> (index)];
    // Loaded before the ends and the interval, so that a true flag vouches for what is read after
    // it.
    const bool enabled = limit.enabled.load (std::memory_order_acquire);
    const auto ends = limit.ends.load (std::memory_order_relaxed);
    return { lowEnd (ends), highEnd (ends), limit.interval.load (std::memory_order_relaxed), enabled };
}

// The reference points into the array, so it shows later changes of the limit rather than a
// snapshot. An index out of range gets one shared, disabled limit instead.
const PluginParams::IntLimit& PluginParams::getIntLimit (int index) const noexcept
{
    static const IntLimit none;
    return inRange (index, IntParam::count) ? intLimits[static_cast<size_t> (index)] : none;
}

const PluginParams::BoolLimit& PluginParams::getBoolLimit (int index) const noexcept
{
    static const BoolLimit none;
    return inRange (index, BoolParam::count) ? boolLimits[static_cast<size_t> (index)] : none;
}

//==============================================================================
void PluginParams::resetParams (bool mainGroup, bool blockSizeGroup, bool silent)
{
    // Passes an empty filter, which keeps nothing back.
    resetParams (mainGroup, blockSizeGroup, silent, ResetFilter());
}

void PluginParams::resetParams (bool mainGroup, bool blockSizeGroup, bool silent, const ResetFilter& filter)
{
    if (mainGroup)
        applyDefaults (PluginParamCatalogue::resetOrderMainFirst(), silent, filter);
    // Runs between the two main groups. With both groups chosen, the second main defaults are set
    // and announced after the block size ones; a merged main pass would change the order listeners
    // see.
    if (blockSizeGroup)
        applyDefaults (PluginParamCatalogue::resetOrderBlockSize(), silent, filter);
    if (mainGroup)
        applyDefaults (PluginParamCatalogue::resetOrderMainSecond(), silent, filter);
}

void PluginParams::applyDefaults (std::span<const ParamRun> runs, bool silent, const ResetFilter& filter)
{
    const auto edition = PluginEdition::get();

    for (const auto& run : runs)
    {
        // Both ends of a run are included: first 5 and last 7 reset 5, 6 and 7.
        for (int index = run.first; index <= run.last; ++index)
        {
            // The filter is tested before it is called, because calling an empty std::function
            // throws. A kept parameter is neither set nor announced.
            if (filter && filter (run.kind, index))
                continue;

            switch (run.kind)
            {
                // Going through the setters means a default outside the limit ends up at the
                // nearest end, and a parameter already at its default causes no announcement.
                case PARAM_KIND_FLOAT: setFloat (index, PluginParamCatalogue::floatInfo (index).defaultValue, silent); break;
                case PARAM_KIND_INT: setInt (index, PluginParamCatalogue::intInfo (index).defaultValue, silent); break;
                case PARAM_KIND_BOOL: setBool (index, PluginParamCatalogue::boolInfo (index).defaultValue (edition), silent); break;
            }
        }
    }
}

// Expects the new values to be in this store already. With a limit of 0 to 10 and 12 held here, a
// previous store holding 4 gives an announcement of 4 to 10; with null the parameter's own value
// is compared, giving 12 to 10.
void PluginParams::syncState (const PluginParams* previous, bool silent)
{
    // Latency parameters first, so listeners reconfigure before the rest arrives.
    for (const bool latencyPass : { true, false })
    {
        for (int i = 0; i < FloatParam::count; ++i)
        {
            const auto k = static_cast<size_t> (i);

            // The first pass takes the flagged parameters and the second the others, so each is
            // handled once. All three kinds finish the latency pass before any other parameter is
            // announced.
            if (latency.floats[k] != latencyPass)
                continue;

            const float limited = limitFloat (getFloatLimit (i), floatValues[k]);
            const float compared = previous != nullptr ? previous->floatValues[k] : floatValues[k];

            // NaN equals nothing, itself included, so a NaN on either side counts as a difference.
            if (! (limited == compared))
            {
                storeFloat (floatValues[k], limited);
                announceFloat (i, compared, limited, silent);
            }
        }

        for (int i = 0; i < IntParam::count; ++i)
        {
            const auto k = static_cast<size_t> (i);

            if (latency.ints[k] != latencyPass)
                continue;

            const int limited = limitInt (i, intValues[k]);
            const int compared = previous != nullptr ? previous->intValues[k] : intValues[k];

            if (limited != compared)
            {
                intValues[k] = limited;
                announceInt (i, compared, limited, silent);
            }
        }

        for (int i = 0; i < BoolParam::count; ++i)
        {
            const auto k = static_cast<size_t> (i);

            if (latency.bools[k] != latencyPass)
                continue;

            const bool limited = limitBool (i, boolValues[k]);
            const bool compared = previous != nullptr ? previous->boolValues[k] : boolValues[k];

            if (limited != compared)
            {
                boolValues[k] = limited;
                announceBool (i, compared, limited, silent);
            }
        }
    }
}

void PluginParams::notifyPresetLoaded()
{
    listeners.notify (&PluginParamsListener::presetLoaded);
}

//==============================================================================
int PluginParams::getBlocksize() const
{
    const float rate = getCurrentSampleRate();
    const float samplesPerMs = rate / 1000.0f;
    float samples = 0.0f;

    switch (intValues[IntParam::blockSizeUnits])
    {
        case 1:
            samples = samplesPerMs * floatValues[FloatParam::blockSizeMs];
            break;

        case 2:
        {
            const float bpm = getLatencyBpm();
            // At 120 BPM a beat is 500 ms, so 1/4 beat is 125 ms, or 6000 samples at 48000 Hz;
            // with no tempo it is 117.1875 ms, or 5625. A tempo of 0 makes the beat infinite, and
            // the range check below then returns 32.
            const float beatMs = std::isinf (bpm) ? beatMsWithoutTempo : 60000.0f / bpm;
            samples = ((beatMs / floatValues[FloatParam::blockSizeBeatsDen]) * floatValues[FloatParam::blockSizeBeatsNum])
                    * samplesPerMs;
            break;
        }

        case 3:
            // blockSize is a percentage of the lookahead here: 50 with 20 ms gives 10 ms. The
            // absolute value makes -50 give the same size as 50.
            samples = samplesPerMs * std::abs (floatValues[FloatParam::blockSize] * 0.01f * getLookaheadMsForRelativeUnits());
            break;

        default:
            samples = floatValues[FloatParam::blockSize];
            break;
    }

    // Rounds up, so 100.2 samples become 101. 32.2 becomes 33 and passes the check below, while 32
    // or less takes the minimum. NaN fails both comparisons and takes it too.
    const float rounded = std::ceil (samples);

    // Also refuses what an int cannot hold, which would otherwise overflow the cast.
    if (! (rounded >= 33.0f && rounded < 2147483648.0f))
        return smallestBlocksize;

    // The cast fits: the largest float below 2147483648 is 2147483520.
    return static_cast<int> (rounded);
}

bool PluginParams::getPreferDark() const
{
    return boolValues[BoolParam::preferDark];
}

// Goes through setBool, so listeners hear of it only when the preference really changes.
void PluginParams::setPreferDark (bool preferDark)
{
    setBool (BoolParam::preferDark, preferDark, false);
}

float PluginParams::getCurrentSampleRate() const
{
    return currentSampleRate.load (std::memory_order_relaxed);
}

void PluginParams::setCurrentSampleRate (float sampleRate)
{
    // Unit conversions divide by the rate: never below 1, and NaN counts as below.
    currentSampleRate.store (sampleRate >= 1.0f ? sampleRate : 1.0f, std::memory_order_relaxed);
}

float PluginParams::getRealtimeBpm() const
{
    return realtimeBpm.load (std::memory_order_relaxed);
}

// Leaves the latency tempo alone, so a change here does not move the size getBlocksize returns.
void PluginParams::setRealtimeBpm (float bpm)
{
    realtimeBpm.store (bpm, std::memory_order_relaxed);
}

float PluginParams::getLatencyBpm() const
{
    return latencyBpm.load (std::memory_order_relaxed);
}

// Writes the realtime tempo directly, not through the virtual setRealtimeBpm, so an override of
// that is not called. These are two separate stores, so another thread may briefly see the new
// latency tempo beside the old realtime one.
void PluginParams::setLatencyBpm (float bpm)
{
    latencyBpm.store (bpm, std::memory_order_relaxed);
    realtimeBpm.store (bpm, std::memory_order_relaxed);
}

float PluginParams::getLookaheadMsForRelativeUnits() const
{
    return floatValues[FloatParam::lookaheadMsV2];
}

// In capture mode 96000 processed samples at 48000 Hz read as 2000 ms. The whole count is divided
// by the current rate, so a change of rate rescales the time already counted.
double PluginParams::getSampleCounterMs() const
{
    // Set on the first call and shared by all instances, so steady time counts from that call and
    // not from the construction of a store.
    static const auto start = std::chrono::steady_clock::now();

    // Captures advance by processed audio, so a slow capture still yields real-time pictures.
    if (PluginCommandLine::isCapture())
        return static_cast<double> (processedSamples.load (std::memory_order_relaxed))
             / static_cast<double> (getCurrentSampleRate()) * 1000.0;

    // Taken in nanoseconds and divided as a double to keep fractions: 1500000 ns gives 1.5 ms,
    // where a cast to whole milliseconds would give 1.
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
    return static_cast<double> (nanoseconds) / 1000000.0;
}

//==============================================================================
IntParameterPresentation PluginParams::getIntParamPresentation (int index)
{
    return PluginParamCatalogue::getIntParamPresentation (index);
}

// The texts are decoded as UTF-8 because juce::String's plain char pointer constructor is meant
// for ASCII only.
juce::String PluginParams::getFloatParamId (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::floatInfo (index).id); }
juce::String PluginParams::getFloatParamName (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::floatInfo (index).name); }
juce::String PluginParams::getFloatParamLabel (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::floatInfo (index).label); }
juce::String PluginParams::getFloatParamDescription (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::floatInfo (index).description); }
juce::String PluginParams::getIntParamId (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::intInfo (index).id); }
juce::String PluginParams::getIntParamName (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::intInfo (index).name); }
juce::String PluginParams::getIntParamDescription (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::intInfo (index).description); }
juce::String PluginParams::getBoolParamId (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::boolInfo (index).id); }
juce::String PluginParams::getBoolParamName (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::boolInfo (index).name); }
juce::String PluginParams::getBoolParamLabel (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::boolInfo (index).label); }
juce::String PluginParams::getBoolParamDescription (int index) { return juce::String::fromUTF8 (PluginParamCatalogue::boolInfo (index).description); }

// Only the catalogue decides here: neither the stored value nor a limit from setIntLimit plays a
// part.
int PluginParams::clampToChoices (int index, int value) const noexcept
{
    return PluginParamCatalogue::clampToChoices (index, value);
}
