/*
 * Saves an engine's registered parameters as properties of a tree and restores them, upgrading
 * older keys on the way. A save walks floats, ints and bools by index and takes each value from
 * the host parameter if the source has one, otherwise from the store. A restore runs two passes
 * over the current keys, latency parameters first, and then the legacy conversions, which depend
 * on what the passes left in the store. Both directions share one table of property ids and one
 * test for the output floats. Numbers from the tree go through the finite checks and are brought
 * into range before a setter sees them.
 */
#include "processor/LoudnessStateSerializationBase.h"

#include "engine/Loudness.h"
#include "params/PluginParamCatalogue.h"
#include "params/PluginParams.h"
#include "processor/PluginAudioParameterState.h"
#include "processor/PluginFloatParameter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
// The ids as identifiers, made once: every save and restore looks them all up.
struct ParameterIds
{
    // Each id sits at its parameter's own index, so the arrays can be indexed with the same enum
    // values as the store.
    ParameterIds()
    {
        for (int i = 0; i < FloatParam::count; ++i)
            floats[static_cast<size_t> (i)] = PluginParams::getFloatParamId (i);
        for (int i = 0; i < IntParam::count; ++i)
            ints[static_cast<size_t> (i)] = PluginParams::getIntParamId (i);
        for (int i = 0; i < BoolParam::count; ++i)
            bools[static_cast<size_t> (i)] = PluginParams::getBoolParamId (i);
    }

    std::array<juce::Identifier, FloatParam::count> floats;
    std::array<juce::Identifier, IntParam::count> ints;
    std::array<juce::Identifier, BoolParam::count> bools;
};

const ParameterIds& ids()
{
    // Built on the first call, which the language makes thread-safe, and constant afterwards, so
    // the references handed out stay valid while the program runs.
    static const ParameterIds table;
    return table;
}

const juce::Identifier& floatId (int index) { return ids().floats[static_cast<size_t> (index)]; }
const juce::Identifier& intId (int index) { return ids().ints[static_cast<size_t> (index)]; }
const juce::Identifier& boolId (int index) { return ids().bools[static_cast<size_t> (index)]; }

// Shared by reader and writer, so that both treat the same two floats as outputs: set to 0 on
// restore, removed from the tree on save.
bool isStoredOutputFloat (int index) noexcept
{
    return index == FloatParam::gainReduction || index == FloatParam::gainChangeWrite;
}

// A stored float: the property as a double narrowed to float; false when it is
// absent or not finite.
bool readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float& result)
{
    double value = 0.0;
    if (! tree.hasProperty (key) || ! LoudnessStateSerializationCommon::readFinite (tree.getProperty (key), value))
        return false;

    // A finite double can still lie beyond the float range, 1e300 for example, hence the second
    // check after narrowing. In that case result has already been overwritten, so callers may use
    // it only when the answer is true.
    result = static_cast<float> (value);
    return std::isfinite (result);
}

// A stored float kept within its host parameter's range, so that a crafted
// state gives no engine a value a host could not: an engine whose limit
// records cover only some floats (an ARA target's) would take any number.
float clampToHostRange (int index, float value) noexcept
{
    // std::clamp needs its lower bound first, so the ends are sorted in case a range is declared
    // reversed. A float without a registered range passes through unchanged.
    const auto range = PluginParamCatalogue::floatInfo (index).hostRange (PluginEdition::get());
    return range.registered ? std::clamp (value, std::min (range.min, range.max), std::max (range.min, range.max)) : value;
}

// Truncated toward zero and kept inside the int range.
int truncateToInt (double value) noexcept
{
    // Casting a double outside the int range is undefined, so the clamp comes before the cast;
    // both limits are exact as doubles. -2.7 gives -2 and 3e9 gives 2147483647. A NaN would pass
    // through the clamp, so callers must have ruled it out.
    constexpr double lowest = static_cast<double> (std::numeric_limits<int>::lowest());
    constexpr double highest = static_cast<double> (std::numeric_limits<int>::max());
    return static_cast<int> (std::clamp (std::trunc (value), lowest, highest));
}

// Step 1 of the reader for one pass: the parameters whose latency flag equals latencyPass.
void applyPass (PluginParams& store, const juce::ValueTree& tree, bool latencyPass)
{
    const auto& registered = PluginAudioParameterState::getRegisteredParameters();

    for (int i = 0; i < FloatParam::count; ++i)
    {
        // The calls with true and with false split the registered parameters between them by their
        // latency flag.
        if (! registered.registeredFloats.test (static_cast<size_t> (i)) || store.latency.floats[static_cast<size_t> (i)] != latencyPass)
            continue;

        // Outputs of the engine, never settings: whatever the tree says, they start at 0.
        if (isStoredOutputFloat (i))
        {
            store.setFloat (i, 0.0f, true);
            continue;
        }

        if (float value = 0.0f; readFloat (tree, floatId (i), value))
            store.setFloat (i, clampToHostRange (i, value), true);
    }

    for (int i = 0; i < IntParam::count; ++i)
    {
        if (! registered.registeredInts.test (static_cast<size_t> (i)) || store.latency.ints[static_cast<size_t> (i)] != latencyPass)
            continue;

        // The int travels as a float, exact up to 16777216 in magnitude, then loses its fraction
        // and is clamped: 2.9 becomes 2 before the choices are applied.
        if (float value = 0.0f; readFloat (tree, intId (i), value))
            store.setInt (i, PluginParamCatalogue::clampToChoices (i, truncateToInt (value)), true);
    }

    for (int i = 0; i < BoolParam::count; ++i)
    {
        if (! registered.registeredBools.test (static_cast<size_t> (i)) || store.latency.bools[static_cast<size_t> (i)] != latencyPass)
            continue;

        // Stored bools read as 1 or 0; a value of exactly 0.5 counts as false.
        if (float value = 0.0f; readFloat (tree, boolId (i), value))
            store.setBool (i, value > 0.5f, true);
    }
}

// The conversions of keys written by earlier versions, in their fixed order.
// Each sets its parameter only when that parameter is registered.
void applyLegacyConversions (PluginParams& store, const juce::ValueTree& tree)
{
    // Presence is asked of the tree, not the store, so no conversion here influences the test of a
    // later one. A key holding a non-finite value still counts as present.
    const auto has = [&tree] (const juce::Identifier& key) { return tree.hasProperty (key); };
    const auto readInt = [&tree] (const juce::Identifier& key)
    { return LoudnessStateSerializationCommon::readInt (tree.getProperty (key)); };

    const auto setInt = [&store] (int index, int value)
    {
        if (PluginAudioParameterState::registersIntParameter (index))
            store.setInt (index, PluginParamCatalogue::clampToChoices (index, value), true);
    };
    const auto setFloat = [&store] (int index, float value)
    {
        // The finite check is repeated because the caller's factor can overflow: 1e37 times 100 no
        // longer fits a float.
        if (PluginAudioParameterState::registersFloatParameter (index) && std::isfinite (value))
            store.setFloat (index, clampToHostRange (index, value), true);
    };
    const auto setBool = [&store] (int index, bool value)
    {
        if (PluginAudioParameterState::registersBoolParameter (index))
            store.setBool (index, value, true);
    };

    // The numbering is carried over as it is; only the clamp to the newer parameter's choices can
    // alter it.
    if (has (intId (IntParam::lookaheadMode)) && ! has (intId (IntParam::lookaheadModeV2)))
        setInt (IntParam::lookaheadModeV2, readInt (intId (IntParam::lookaheadMode)));

    if (has (intId (IntParam::timingMode)) && ! has (intId (IntParam::timingModeV3)))
    {
        // The old single number held two settings. 1 to 3 and 5 to 7 both map to modes 2 to 4, and
        // 4 maps to 1; anything else falls back to 1. The low-latency half is recovered separately
        // below. The oldest key is tried first, so timingModeV2 counts only when timingMode is
        // absent.
        static constexpr std::array<int, 7> modes { 2, 3, 4, 1, 2, 3, 4 };
        const int v = readInt (intId (IntParam::timingMode));
        setInt (IntParam::timingModeV3, v >= 1 && v <= 7 ? modes[static_cast<size_t> (v - 1)] : 1);
    }
    else if (has (intId (IntParam::timingModeV2)) && ! has (intId (IntParam::timingModeV3)))
    {
        // Shifted up by one: 1, 2, 3 become 2, 3, 4, and any other number becomes 1.
        const int v = readInt (intId (IntParam::timingModeV2));
        setInt (IntParam::timingModeV3, v >= 1 && v <= 3 ? v + 1 : 1);
    }

    // Not part of the chain above: the flag is derived even when the tree already has
    // timingModeV3. An old 5 therefore gives mode 2 with low latency, an old 1 the same mode
    // without it.
    if (has (intId (IntParam::timingMode)) && ! has (boolId (BoolParam::timingLowLatency)))
    {
        const int v = readInt (intId (IntParam::timingMode));
        setBool (BoolParam::timingLowLatency, v >= 4 && v <= 7);
    }

    if (! has (intId (IntParam::lowLevelTypeV3)) && (has (intId (IntParam::lowLevelTypeV2)) || has (intId (IntParam::lowLevelType))))
    {
        // Choice 1 is left out of the table: 0 stays, 1 to 3 become 2 to 4, and only numbers above
        // 3 land on 1. A negative number leaves the current value alone. When both older keys
        // exist, lowLevelTypeV2 is the one read.
        static constexpr std::array<int, 4> types { 0, 2, 3, 4 };
        const int v = readInt (intId (has (intId (IntParam::lowLevelTypeV2)) ? IntParam::lowLevelTypeV2 : IntParam::lowLevelType));
        if (v >= 0)
            setInt (IntParam::lowLevelTypeV3, v <= 3 ? types[static_cast<size_t> (v)] : 1);
    }

    if (has (intId (IntParam::sidechainMode)) && ! has (intId (IntParam::sidechainModeV2)))
        setInt (IntParam::sidechainModeV2, readInt (intId (IntParam::sidechainMode)));

    if (has (intId (IntParam::historyLengthUnits)) && ! has (intId (IntParam::historyLengthUnitsV2)))
    {
        const int v = readInt (intId (IntParam::historyLengthUnits));
        // 2 moves to 3, 1 stays, and everything else becomes 0.
        setInt (IntParam::historyLengthUnitsV2, v == 2 ? 3 : (v == 1 ? 1 : 0));
    }

    if (has (intId (IntParam::IIRContourType)) && ! has (intId (IntParam::IIRContourTypeV2)))
    {
        const int v = readInt (intId (IntParam::IIRContourType));
        // Positive numbers move up by one, so 1 becomes 2 and nothing old maps to the new 1; 0
        // stays 0.
        setInt (IntParam::IIRContourTypeV2, v > 0 ? v + 1 : v);
    }

    const auto convertFloat = [&] (int from, int to, float factor)
    {
        // A newer key in the tree wins over the older one, and an unreadable old value converts
        // nothing.
        if (float value = 0.0f; ! has (floatId (to)) && readFloat (tree, floatId (from), value))
            setFloat (to, value * factor);
    };

    // Buckets of 36 became sizes of 25.
    convertFloat (FloatParam::bucketCount, FloatParam::bucketSize, 0.6944444f);
    // A factor of 1 only changes the key, though the value is still clamped to the newer
    // parameter's range.
    convertFloat (FloatParam::targetLoudness, FloatParam::targetLoudnessV2, 1.0f);
    // Ratios become percentages, so 0.5 is restored as 50.
    convertFloat (FloatParam::attackLookaheadRatio, FloatParam::attackLookaheadPercent, 100.0f);
    convertFloat (FloatParam::releaseLookaheadRatio, FloatParam::releaseLookaheadPercent, 100.0f);
    convertFloat (FloatParam::attackHoldLookaheadRatio, FloatParam::attackHoldLookaheadPercent, 100.0f);
    convertFloat (FloatParam::releaseHoldLookaheadRatio, FloatParam::releaseHoldLookaheadPercent, 100.0f);

    // From here on a missing key is given a definite value instead of keeping the store's current
    // one, so even an empty tree changes these parameters.
    if (! has (intId (IntParam::ballisticsType)))
        setInt (IntParam::ballisticsType, 3);

    // Taken from the store, not the tree: the passes have already restored the ceiling, so the
    // threshold follows the restored value, or the current one if the tree had no ceiling.
    if (! has (floatId (FloatParam::limiterThreshold)))
        setFloat (FloatParam::limiterThreshold, store.floatValues[FloatParam::limiterCeiling]);

    if (! has (boolId (BoolParam::thresholdLink)))
        setBool (BoolParam::thresholdLink, true);

    if (! has (boolId (BoolParam::showCompanion)))
        setBool (BoolParam::showCompanion, false);
}
} // namespace

//==============================================================================
bool LoudnessStateSerializationCommon::readFinite (const juce::var& value, double& result) noexcept
{
    // A void var converts to 0, so without this test a missing property would pass for a stored
    // zero. On failure result keeps what the caller put there.
    if (value.isVoid() || value.isUndefined())
        return false;

    const auto number = static_cast<double> (value);
    if (! std::isfinite (number))
        return false;

    result = number;
    return true;
}

int LoudnessStateSerializationCommon::readInt (const juce::var& value) noexcept
{
    // Read through a double so that neither a huge number nor a NaN overflows.
    double number = 0.0;
    // A missing or non-finite value gives 0, indistinguishable from a stored 0; a caller that
    // cares must test for the property first.
    return readFinite (value, number) ? truncateToInt (number) : 0;
}

namespace
{
// A host parameter reads as the value the instance holds.
float hostValue (const juce::AudioProcessorParameter& parameter)
{
    // Called through the base class because JUCE's int and bool parameters declare getValue
    // private. The result is normalised to 0..1.
    return parameter.getValue();
}

using HostValue = LoudnessStateSerializationCommon::HostValue;

// What the instance holds, in the parameter's own terms: a value the host set
// and the instance did not take (a setting that only a restore changes, a
// change it has yet to take) is never saved. The parameter's own value while
// the two agree, so a saved value stays exact; the one it was last given when
// asked for that.

float valueOf (const PluginFloatParameter& parameter, HostValue which)
{
    const float held = hostValue (parameter);
    // The comparison is made in normalised terms, since that is how the held value arrives.
    // Converting back through the range can round, so that path is taken only when the two differ.
    return which == HostValue::lastGiven || parameter.convertTo0to1 (parameter.get()) == held ? parameter.get()
                                                                                            : parameter.convertFrom0to1 (held);
}

int valueOf (const juce::AudioParameterInt& parameter, HostValue which)
{
    const float held = hostValue (parameter);
    // The conversion back yields a float that may fall just short of the integer, such as
    // 2.9999998, so it is rounded, not truncated.
    return which == HostValue::lastGiven || parameter.convertTo0to1 (static_cast<float> (parameter.get())) == held
             ? parameter.get()
             : juce::roundToInt (parameter.convertFrom0to1 (held));
}

bool valueOf (const juce::AudioParameterBool& parameter, HostValue which)
{
    return which == HostValue::lastGiven ? parameter.get() : hostValue (parameter) >= 0.5f;
}
} // namespace

void LoudnessStateSerializationCommon::writeParameters (const PluginParams& store, juce::ValueTree& tree,
                                                        ParameterValueSource source,
                                                        juce::ValueTree::Listener* excludedListener, HostValue which)
{
    if (! tree.isValid())
        return;

    const auto& registered = PluginAudioParameterState::getRegisteredParameters();

    for (int i = 0; i < FloatParam::count; ++i)
    {
        if (! registered.registeredFloats.test (static_cast<size_t> (i)))
            continue;

        if (isStoredOutputFloat (i))
        {
            // Removed and not merely skipped, so a tree that is written again does not keep an old
            // entry.
            tree.removeProperty (floatId (i), nullptr);
            continue;
        }

        const auto* parameter = source != nullptr ? source->getFloatParameter (i) : nullptr;
        // A host thread may move the value meanwhile: loaded whole, as the store writes it.
        const double value = parameter != nullptr ? valueOf (*parameter, which)
                                                  : PluginParameterState::loadFloat (store.floatValues[static_cast<size_t> (i)]);
        // Widening a float to double is exact, so readFloat later narrows it to the same float.
        // The excluded listener is not told of this write; the last argument means no undo.
        tree.setPropertyExcludingListener (excludedListener, floatId (i), value, nullptr);
    }

    for (int i = 0; i < IntParam::count; ++i)
    {
        if (! registered.registeredInts.test (static_cast<size_t> (i)))
            continue;

        const auto* parameter = source != nullptr ? source->getIntParameter (i) : nullptr;
        const int value = parameter != nullptr ? valueOf (*parameter, which) : store.intValues[static_cast<size_t> (i)].load();
        tree.setPropertyExcludingListener (excludedListener, intId (i), value, nullptr);
    }

    for (int i = 0; i < BoolParam::count; ++i)
    {
        if (! registered.registeredBools.test (static_cast<size_t> (i)))
            continue;

        const auto* parameter = source != nullptr ? source->getBoolParameter (i) : nullptr;
        const bool value = parameter != nullptr ? valueOf (*parameter, which) : store.boolValues[static_cast<size_t> (i)].load();
        tree.setPropertyExcludingListener (excludedListener, boolId (i), value, nullptr);
    }
}

void LoudnessStateSerializationCommon::applyParameters (PluginParams& store, const juce::ValueTree& tree)
{
    // Latency parameters first, so the rest is applied against the final latency.
    applyPass (store, tree, true);
    applyPass (store, tree, false);
    // Must stay last: it reads values the passes restored.
    applyLegacyConversions (store, tree);
}

//==============================================================================
template <bool engineOnly>
void LoudnessStateSerializationBase<engineOnly>::writeParametersToState (juce::ValueTree& tree,
                                                                         ParameterValueSource source,
                                                                         juce::ValueTree::Listener* excludedListener,
                                                                         HostValue which) const
    requires (! engineOnly)
{
    if (loudness != nullptr)
        writeParameters (*loudness, tree, source, excludedListener, which);
}

template <bool engineOnly>
void LoudnessStateSerializationBase<engineOnly>::writeParametersToState (juce::ValueTree& tree) const
    requires engineOnly
{
    // With a null source every value comes from the store, so the defaulted HostValue has no
    // effect here.
    if (loudness != nullptr)
        writeParameters (*loudness, tree, nullptr, nullptr);
}

template <bool engineOnly>
void LoudnessStateSerializationBase<engineOnly>::applyParametersFromState (const juce::ValueTree& tree)
{
    if (loudness != nullptr)
        applyParameters (*loudness, tree);
}

// The header declares both instantiations extern, so callers link against these. Members whose
// requires clause does not hold are left out of each one.
template class LoudnessStateSerializationBase<false>;
template class LoudnessStateSerializationBase<true>;
