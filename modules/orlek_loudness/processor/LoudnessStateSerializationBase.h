// Writes the host-registered parameter values into a saved-state tree by id and
// reads them back, converting the keys of earlier versions. Made on the stack
// wherever parameters are written or read: the processor's serialiser (false)
// takes values from the processor's host parameters; the engine-only one (true)
// writes the engine's stored values, for per-target trees and self-tests.
// Parameters that are not registered are neither written nor read, and every
// other property of the tree stays as it is.
#pragma once

#include "interface/LoudnessInterfaces.h"

#include <juce_data_structures/juce_data_structures.h>

class PluginParams;
class PluginAudioParameterState;

class LoudnessStateSerializationCommon
{
public:
    // The processor whose host parameters supply the values to write; null: the
    // engine's own values.
    using ParameterValueSource = const PluginAudioParameterState*;

    // Which value of a host parameter is written: the one the instance holds
    // (what a saved state keeps), or the one the parameter itself was last
    // given (what the host was shown, for a caller that publishes what differs).
    enum class HostValue
    {
        held,
        lastGiven
    };

    // Writes every registered parameter in index order (floats, ints, bools);
    // "gainReduction" and "gainChangeWrite" are removed instead. A value comes
    // from the source's host parameter when it has one, else from the store.
    static void writeParameters (const PluginParams& store, juce::ValueTree& tree, ParameterValueSource source,
                                 juce::ValueTree::Listener* excludedListener, HostValue which = HostValue::held);

    // The reader: every registered parameter present in the tree, latency ones
    // in a first pass, then the legacy conversions. Changes are silent, so the
    // host bridge does not record them. A missing or non-finite value keeps the
    // current one; enumeration ints are kept inside their choices.
    static void applyParameters (PluginParams& store, const juce::ValueTree& tree);

    // The framework's conversions, made safe: a non-finite number reads as
    // missing (nothing), an integer read never overflows.
    static bool readFinite (const juce::var& value, double& result) noexcept;
    static int readInt (const juce::var& value) noexcept;
};

template <bool engineOnly>
class LoudnessStateSerializationBase : public LoudnessInterfaces<true, false, false, false>,
                                       public LoudnessStateSerializationCommon
{
public:
    explicit LoudnessStateSerializationBase (Loudness* engine = nullptr) noexcept { loudness = engine; }

    // Nothing without an engine. Properties are set without undo, notifying
    // every listener of the tree except the excluded one.
    void writeParametersToState (juce::ValueTree& tree, ParameterValueSource source,
                                 juce::ValueTree::Listener* excludedListener, HostValue which = HostValue::held) const
        requires (! engineOnly);

    // The engine's stored values, notifying every listener of the tree.
    void writeParametersToState (juce::ValueTree& tree) const
        requires engineOnly;

    // Nothing without an engine.
    void applyParametersFromState (const juce::ValueTree& tree);
};

extern template class LoudnessStateSerializationBase<false>;
extern template class LoudnessStateSerializationBase<true>;
