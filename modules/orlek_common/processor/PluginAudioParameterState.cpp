/*
 * Connects the values of a PluginParams store with the parameters a JUCE host sees. Registration
 * walks the catalogue in host order, creates one host parameter per visited entry, copies its
 * range to the store and fills tables that lead from host index to own index and on to the
 * parameter. Changes from inside go through the set methods to publishToHost, under a
 * ScopedPublishing mark; all others reach parameterValueChanged unmarked and are passed on through
 * its hooks. On the message thread a change may also be written to the value tree as an undo step.
 * Undo, redo and a restored state take the way back, from tree property to parameter, with a flag
 * that keeps them from being recorded again.
 */
#include "processor/PluginAudioParameterState.h"

#include "params/PluginParamCatalogue.h"
#include "params/PluginParams.h"
#include "files/PluginXmlReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

namespace
{
juce::AudioProcessorParameter::Category toHostCategory (ParamHostCategory category) noexcept
{
    // There is no default branch: the generic category leaves the switch, and so would a value
    // without a case, so both end up as the generic parameter below.
    switch (category)
    {
        case PARAM_CATEGORY_INPUT_GAIN: return juce::AudioProcessorParameter::inputGain;
        case PARAM_CATEGORY_OUTPUT_GAIN: return juce::AudioProcessorParameter::outputGain;
        case PARAM_CATEGORY_GAIN_REDUCTION_METER: return juce::AudioProcessorParameter::compressorLimiterGainReductionMeter;
        case PARAM_CATEGORY_GENERIC: break;
    }
    return juce::AudioProcessorParameter::genericParameter;
}

// Equal within float precision, so a value that snaps to what the host holds is
// not sent again; non-finite values only equal themselves.
bool hostValuesMatch (float a, float b) noexcept
{
    // The difference of two equal infinities is NaN and would fail the test below, so they are
    // compared directly. A NaN matches nothing here and is therefore sent.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    // The absolute limit serves values at or next to zero, where a relative one shrinks to
    // nothing. The relative limit grows with the values: near 1000 it is about 0.00012, near 0.5
    // about 0.00000006.
    const float difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
}

// A host parameter whose value, as hosts and format wrappers read it, is the
// one its instance holds (PluginAudioParameterState::getHeldHostValue).
template <typename Base>
class HeldValueParameter : public Base
{
public:
    // Whatever follows the owner goes to the base constructor unchanged. The state is kept by
    // reference, so it has to exist for as long as anything reads the parameter's value.
    template <typename... Args>
    explicit HeldValueParameter (PluginAudioParameterState& owner, Args&&... args)
        : Base (std::forward<Args> (args)...), state (owner)
    {
    }

    // The index is asked for on every call because the parameter gets it only when it is added to
    // the processor. Before that it is -1.
    float getValue() const override { return state.getHeldHostValue (this->getParameterIndex()); }

private:
    PluginAudioParameterState& state;
};

// An int host parameter that hosts see as stepped: JUCE's int parameter says it
// is continuous, so hosts would draw sliders and write values between the
// steps. Its range, default and normalised values are the int parameter's own,
// so saved states and host automation keep their meaning.
class SteppedAudioParameterInt final : public HeldValueParameter<juce::AudioParameterInt>
{
public:
    using HeldValueParameter::HeldValueParameter;

    bool isDiscrete() const override { return true; }
};

// The value texts of an int whose presentation names every value of its host
// range (a choice); empty for an int shown as a number.
juce::StringArray choiceTexts (int index, int min, int max)
{
    // All or nothing: with four texts the range 0 to 3 yields four choices, while 0 to 4 yields
    // none, as value 4 has no name. An empty text inside the range also rejects the whole list.
    // The first entry belongs to min, so a caller must subtract min from a value to find its text.
    const auto texts = PluginParams::getIntParamPresentation (index).texts;
    if (min < 0 || max >= texts.size())
        return {};

    juce::StringArray choices;
    for (int value = min; value <= max; ++value)
    {
        if (texts[value].isEmpty())
            return {};
        choices.add (texts[value]);
    }
    return choices;
}

float clampProportion (float p) noexcept
{
    // A NaN proportion (from a host) reads as the start of the range.
    if (! (p > 0.0f))
        return 0.0f;
    // NaN has to be gone by now: std::min would return it unchanged, since its comparison with 1
    // is false.
    return std::min (p, 1.0f);
}

// The steady clock does not jump when the system time is set. Its start is arbitrary, so only the
// difference of two readings means anything.
std::int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

// Sets a flag for the lifetime of the scope and puts the previous value back,
// also when the guarded call throws.
class ScopedFlag
{
public:
    // exchange reads the old value and writes the new one in a single step. Nested scopes work
    // because an inner one puts back the true it found, and only the outermost returns the flag to
    // false.
    ScopedFlag (std::atomic<bool>& f, bool value) : flag (f), previous (f.exchange (value)) {}
    ~ScopedFlag() { flag.store (previous); }

    // A copy would put the previous value back a second time, possibly after another scope has set
    // the flag.
    ScopedFlag (const ScopedFlag&) = delete;
    ScopedFlag& operator= (const ScopedFlag&) = delete;

private:
    std::atomic<bool>& flag;
    const bool previous;
};

// Callers rely on -1 giving nullptr: they pass it to say that a parameter is not of this table's
// kind, and then try the next kind.
template <typename Table>
auto* tableEntry (const Table& table, int index) noexcept
{
    return index >= 0 && index < static_cast<int> (table.size()) ? table[static_cast<size_t> (index)] : nullptr;
}

// Returns -1 both for a host index beyond the map and for a gap inside it, which registration
// fills with -1. That result can go straight into tableEntry.
int mapEntry (const std::vector<int>& map, int hostIndex) noexcept
{
    return hostIndex >= 0 && hostIndex < static_cast<int> (map.size()) ? map[static_cast<size_t> (hostIndex)] : -1;
}
} // namespace

//==============================================================================
PluginAudioParameterState::ScopedPublishing::ScopedPublishing (PluginAudioParameterState& state, bool silent) noexcept
    : previousSilent (s_silentChangeState), previousPublishing (s_publishingState)
{
    // Both marks are static and hold the address of a state, so another instance that compares
    // them with itself is not affected. A scope that is not silent clears the silent mark instead
    // of inheriting it: a normal change made inside a silent one can still be recorded.
    s_silentChangeState = silent ? &state : nullptr;
    s_publishingState = &state;
}

PluginAudioParameterState::ScopedPublishing::~ScopedPublishing()
{
    // The marks return to what the enclosing scope had set, so scopes must end in the reverse
    // order of their creation.
    s_silentChangeState = previousSilent;
    s_publishingState = previousPublishing;
}

//==============================================================================
PluginAudioParameterState::PluginAudioParameterState (juce::AudioProcessor& processorToUse, ParameterCounts)
    : processor (processorToUse),
      valueTreeState (processorToUse, &undoManager),
      clock (steadyMilliseconds)
{
    // Listeners belong to the ValueTree object, so this stays attached when the
    // processor gives the tree its type or a loaded state replaces it.
    valueTreeState.state.addListener (this);
}

PluginAudioParameterState::~PluginAudioParameterState()
{
    // The parameters belong to the processor, not to this object. One that changed later would
    // otherwise call a listener that no longer exists.
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);

    if (valueTreeState.state.isValid())
        valueTreeState.state.removeListener (this);
}

//==============================================================================
void PluginAudioParameterState::visitParameters (const ParameterVisitor& visitor)
{
    // Takes the edition in force at the time of the call, so the edition has to be settled before
    // parameters are registered.
    visitParameters (visitor, PluginEdition::get());
}

// Reports the parameters an edition registers, with their ranges, and changes nothing itself.
// registerParameters, applyModeAndLatencyRanges and the registered sets all use this walk, so they
// agree on what exists.
void PluginAudioParameterState::visitParameters (const ParameterVisitor& visitor, PluginEdition::Kind edition)
{
    // Every float is linear: no skew centre, no symmetric skew.
    const float noCentre = std::numeric_limits<float>::infinity();
    const bool notSymmetric = false;

    // The order of this walk is the order in which registerParameters adds parameters, and so it
    // decides their host indices. Reordering the catalogue's list moves them.
    for (const auto& entry : PluginParamCatalogue::hostOrder())
    {
        const int index = entry.index;

        switch (entry.kind)
        {
            case PARAM_KIND_FLOAT:
            {
                const auto& info = PluginParamCatalogue::floatInfo (index);
                const auto range = info.hostRange (edition);
                // A visitor may leave out the kinds it has no interest in. Calling an empty
                // std::function would throw, hence the second test.
                if (range.registered && visitor.floatVisitor)
                    visitor.floatVisitor (index, range.min, range.max, range.interval, info.automatable, noCentre, notSymmetric);
                break;
            }
            case PARAM_KIND_INT:
            {
                const auto& info = PluginParamCatalogue::intInfo (index);
                const auto range = info.hostRange (edition);
                if (range.registered && visitor.intVisitor)
                    visitor.intVisitor (index, range.min, range.max, info.automatable);
                break;
            }
            case PARAM_KIND_BOOL:
            {
                const auto& info = PluginParamCatalogue::boolInfo (index);
                if (isRegisteredIn (info.host, edition) && visitor.boolVisitor)
                    visitor.boolVisitor (index, info.automatable);
                break;
            }
        }
    }
}

// Gives a store its limits without creating host parameters. Floats are touched only where
// latencyDeferred marks them; ints and bools get their limits whenever the index lies inside the
// store.
void PluginAudioParameterState::applyModeAndLatencyRanges (PluginParams& parameters)
{
    ParameterVisitor visitor;

    visitor.floatVisitor = [&parameters] (const int& index, const float& min, const float& max,
                                          const float& interval, const bool&, const float&, const bool&)
    {
        // setFloatLimit gets the bounds in ascending order even if the catalogue lists them
        // reversed, and an interval that is not negative.
        if (index >= 0 && index < FloatParam::count && parameters.latencyDeferred.floats[(size_t) index])
            parameters.setFloatLimit (index, std::min (min, max), std::max (min, max), std::max (interval, 0.0f));
    };

    visitor.intVisitor = [&parameters] (const int& index, const int& min, const int& max, const bool&)
    {
        if (index >= 0 && index < IntParam::count)
            parameters.setIntLimit (index, std::min (min, max), std::max (min, max));
    };

    visitor.boolVisitor = [&parameters] (const int& index, const bool&)
    {
        if (index >= 0 && index < BoolParam::count)
            parameters.setBoolLimit (index, false, true);
    };

    // The edition is named explicitly, so the ranges are the plug-in's even when another edition
    // is running.
    visitParameters (visitor, PluginEdition::plugin);
}

// Sets the store's limits, creates the host parameters and fills the lookup tables in one pass. In
// each visitor the limit comes before the parameter, so the default handed to the host is the
// value the store holds under its new limits.
void PluginAudioParameterState::registerParameters (PluginParams& store)
{
    const auto addHostParameter = [this] (juce::RangedAudioParameter* parameter, std::vector<int>& map, int index)
    {
        // The processor takes ownership here and assigns the host index, so the index can be read
        // only after this call.
        processor.addParameter (parameter);
        parameter->addListener (this);

        // Each kind has its own map over the common host indices. If a float is added at 0 and an
        // int at 1, the int map becomes -1 followed by the int's own index, and the -1 says that
        // host index 0 is not an int.
        const auto hostIndex = static_cast<size_t> (parameter->getParameterIndex());
        if (map.size() <= hostIndex)
            map.resize (hostIndex + 1, -1);
        map[hostIndex] = index;
    };

    ParameterVisitor visitor;

    visitor.floatVisitor = [this, &store, addHostParameter] (const int& index, const float& min, const float& max,
                                                             const float& interval, const bool& automatable,
                                                             const float& centre, const bool& symmetric)
    {
        const bool inStore = index >= 0 && index < FloatParam::count;

        if (inStore)
            store.setFloatLimit (index, std::min (min, max), std::max (min, max), std::max (interval, 0.0f));

        // A skew of 1 is linear. The symmetric form bends both halves of the range around the
        // middle by 0.5.
        float skew = symmetric ? 0.5f : 1.0f;
        bool symmetricSkew = symmetric;

        if (std::isfinite (centre))
        {
            // Picks the skew that puts the centre at proportion 0.5; the constant is the logarithm
            // of 0.5 with its sign. For 0 to 100 with centre 25 the ratio is 0.25, its logarithm
            // -1.386 and the skew 0.5, and back again 0.5 to the power 1 / 0.5 is 0.25. The centre
            // must lie strictly between min and max.
            skew = -0.6931472f / std::log ((centre - min) / (max - min));
            symmetricSkew = false;
        }

        const auto& info = PluginParamCatalogue::floatInfo (index);
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withCategory (toHostCategory (info.category))
                                    .withMeta (info.meta)
                                    .withAutomatable (automatable);

        // The identifier is what a saved state names the parameter by, so changing it cuts the
        // link to states saved earlier. The 1 is JUCE's version hint for the parameter.
        auto* parameter = new HeldValueParameter<PluginFloatParameter> (*this, juce::ParameterID { PluginParams::getFloatParamId (index), 1 },
                                                         PluginParams::getFloatParamName (index),
                                                         createFloatRange (min, max, interval, skew, symmetricSkew),
                                                         inStore ? store.floatValues[static_cast<size_t> (index)].load()
                                                                 : 0.0f,
                                                         attributes);
        // The table only borrows the pointer; the processor becomes the owner in addHostParameter.
        if (inStore)
            floatParameters[static_cast<size_t> (index)] = parameter;

        addHostParameter (parameter, hostToFloat, index);
    };

    visitor.intVisitor = [this, &store, addHostParameter] (const int& index, const int& min, const int& max,
                                                           const bool& automatable)
    {
        const bool inStore = index >= 0 && index < IntParam::count;

        if (inStore)
            store.setIntLimit (index, std::min (min, max), std::max (min, max));

        auto attributes = juce::AudioParameterIntAttributes()
                              .withMeta (PluginParamCatalogue::intInfo (index).meta)
                              .withAutomatable (automatable);

        // A choice shows its value texts, and a host may type them back; a number
        // typed for it still counts.
        const int low = std::min (min, max);
        if (const auto texts = choiceTexts (index, low, std::max (min, max)); ! texts.isEmpty())
            attributes = attributes
                             .withStringFromValueFunction ([texts, low] (int value, int maximumLength)
                                                           {
                                                               // The functions outlive this visit, so they hold
                                                               // copies of the texts and of low. Subtracting low
                                                               // turns a value into a position: with a range
                                                               // starting at 1, value 1 shows the first text.
                                                               const auto text = texts[value - low];
                                                               // A maximum length of zero or less means no limit.
                                                               return maximumLength > 0 ? text.substring (0, maximumLength) : text;
                                                           })
                             .withValueFromStringFunction ([texts, low] (const juce::String& text)
                                                           {
                                                               // The text must match exactly, apart from spaces
                                                               // around it. With low at 1, the second text is found
                                                               // at position 1 and gives 2. A typed 7 that is no
                                                               // text gives 7, and a word without a leading number
                                                               // gives 0.
                                                               const int position = texts.indexOf (text.trim());
                                                               return position >= 0 ? position + low : text.getIntValue();
                                                           });

        auto* parameter = new SteppedAudioParameterInt (*this, juce::ParameterID { PluginParams::getIntParamId (index), 1 },
                                                        PluginParams::getIntParamName (index),
                                                        min, max,
                                                        inStore ? store.intValues[static_cast<size_t> (index)].load()
                                                                : 0,
                                                        attributes);
        if (inStore)
            intParameters[static_cast<size_t> (index)] = parameter;

        addHostParameter (parameter, hostToInt, index);
    };

    visitor.boolVisitor = [this, &store, addHostParameter] (const int& index, const bool& automatable)
    {
        const bool inStore = index >= 0 && index < BoolParam::count;

        if (inStore)
            store.setBoolLimit (index, false, true);

        const auto attributes = juce::AudioParameterBoolAttributes()
                                    .withMeta (PluginParamCatalogue::boolInfo (index).meta)
                                    .withAutomatable (automatable);

        auto* parameter = new HeldValueParameter<juce::AudioParameterBool> (*this, juce::ParameterID { PluginParams::getBoolParamId (index), 1 },
                                                        PluginParams::getBoolParamName (index),
                                                        inStore && store.boolValues[static_cast<size_t> (index)],
                                                        attributes);
        if (inStore)
            boolParameters[static_cast<size_t> (index)] = parameter;

        addHostParameter (parameter, hostToBool, index);
    };

    visitParameters (visitor);
}

// Builds the conversion between a value and its 0 to 1 proportion. An interval that divides 1 into
// whole steps, such as 0.1 or 0.25, gets its own functions with exact decimal snapping; any other
// interval, and zero, uses JUCE's standard range.
juce::NormalisableRange<float> PluginAudioParameterState::createFloatRange (float min, float max, float interval,
                                                                           float skew, bool symmetricSkew) const
{
    if (interval > 0.0f)
    {
        // Counts the steps per unit and checks that they fill it. For 0.01 this is 100 and the
        // product is 1 within tolerance. For 0.3 it is 3, which gives only 0.9, and for 2 it is 1,
        // which gives 2; both are turned down.
        const double steps = std::round (1.0 / static_cast<double> (interval));

        if (steps >= 1.0 && std::abs (static_cast<double> (interval) * steps - 1.0) <= 0.000001)
        {
            const auto fromProportion = [skew, symmetricSkew] (float start, float end, float proportion)
            {
                float p = clampProportion (proportion);

                if (symmetricSkew)
                {
                    // d is the distance from the middle, from -1 to 1. With -10 to 10 and skew
                    // 0.5, proportion 0.75 gives d = 0.5, bent to 0.25, and so the value 2.5. A d
                    // of zero is left alone because its logarithm is infinite.
                    float d = 2.0f * p - 1.0f;

                    if (skew != 1.0f && d != 0.0f)
                        d = (d < 0.0f ? -1.0f : 1.0f) * std::exp (std::log (std::abs (d)) / skew);

                    return start + (end - start) / 2.0f * (1.0f + d);
                }

                // Zero is left out for the same reason and simply yields the start of the range.
                if (skew != 1.0f && p > 0.0f)
                    p = std::exp (std::log (p) / skew);

                return start + (end - start) * p;
            };

            const auto toProportion = [skew, symmetricSkew] (float start, float end, float value)
            {
                // In a range of zero width, the start divides 0 by 0. clampProportion turns that
                // NaN into 0.
                const float p = clampProportion ((value - start) / (end - start));

                if (skew == 1.0f)
                    return p;

                if (symmetricSkew)
                {
                    // Undoes the symmetric branch above: 2.5 in -10 to 10 is proportion 0.625, so
                    // d = 0.25, which skew 0.5 turns into 0.5 and the result into 0.75.
                    const float d = 2.0f * p - 1.0f;
                    return (1.0f + (d < 0.0f ? -1.0f : 1.0f) * std::pow (std::abs (d), skew)) / 2.0f;
                }

                return std::pow (p, skew);
            };

            // Counts whole steps from the start and divides in double precision, so
            // the result is the float nearest the decimal value, not start plus
            // accumulated float steps.
            const auto decimalSnap = [interval, steps] (float start, float end, float value)
            {
                // Adding a half before floor picks the nearest step: from 0 with interval 0.1, the
                // value 0.33 is 3.3 steps, 3.8 with the half, so 3, and the result is 3 / 10.
                const float stepCount = std::floor ((value - start) / interval + 0.5f);
                const double scaledStart = static_cast<double> (start) * steps;
                const double roundedStart = std::round (scaledStart);

                float result;
                // Dividing whole numbers works only if the start is itself a whole number of
                // steps. A start of -0.5 with ten steps per unit is -5, so eight steps up give 3 /
                // 10. A start of 0.05 is half a step off and takes the plain float sum.
                if (std::abs (scaledStart - roundedStart) < 0.001)
                    result = static_cast<float> ((roundedStart + static_cast<double> (stepCount)) / steps);
                else
                    result = interval * stepCount + start;

                // Written as a negation so that a NaN result also lands on the start. An empty or
                // reversed range has nothing else to offer.
                if (start >= end || ! (result > start))
                    return start;
                // The last step can overshoot when the range is not a whole number of steps: in 0
                // to 0.97 with interval 0.1, the value 0.97 snaps to 1.0 and is brought back to
                // 0.97.
                if (result >= end)
                    return end;
                return result;
            };

            juce::NormalisableRange<float> range (min, max, fromProportion, toProportion, decimalSnap);
            // The constructor that takes functions does not set these three. They are filled in
            // for code that reads them from the range; the conversions use the functions and do
            // not apply the skew a second time.
            range.interval = interval;
            range.skew = skew;
            range.symmetricSkew = symmetricSkew;
            return range;
        }
    }

    return juce::NormalisableRange<float> (min, max, interval, skew, symmetricSkew);
}

const PluginAudioParameterState::RegisteredParameters& PluginAudioParameterState::getRegisteredParameters()
{
    return getRegisteredParameters (PluginEdition::get());
}

const PluginAudioParameterState::RegisteredParameters&
    PluginAudioParameterState::getRegisteredParameters (PluginEdition::Kind edition)
{
    // One set per edition, so tests that switch the edition see the right one.
    static const std::array<RegisteredParameters, 2> sets = []
    {
        // Built on the first call and shared from then on; C++ makes concurrent first calls wait
        // for the one that builds. Only the catalogue is read, so no instance is needed.
        std::array<RegisteredParameters, 2> result;

        for (const auto kind : { PluginEdition::application, PluginEdition::plugin })
        {
            // The edition's numeric value is the array position, so the two editions must be 0 and
            // 1, with plugin as 1 to suit the choice in the return below.
            auto& set = result[static_cast<size_t> (kind)];
            ParameterVisitor visitor;
            visitor.floatVisitor = [&set] (const int& index, const float&, const float&, const float&, const bool&,
                                           const float&, const bool&) { set.registeredFloats.set (static_cast<size_t> (index)); };
            visitor.intVisitor = [&set] (const int& index, const int&, const int&, const bool&)
            { set.registeredInts.set (static_cast<size_t> (index)); };
            visitor.boolVisitor = [&set] (const int& index, const bool&)
            { set.registeredBools.set (static_cast<size_t> (index)); };
            visitParameters (visitor, kind);
        }

        return result;
    }();

    return sets[edition == PluginEdition::plugin ? 1 : 0];
}

// Answers from the catalogue for the current edition, not from an instance's tables, so it holds
// even before registerParameters has run. The range test comes first because the set must not be
// asked for a position it does not have. The int and bool versions work alike.
bool PluginAudioParameterState::registersFloatParameter (int index)
{
    return index >= 0 && index < FloatParam::count && getRegisteredParameters().registeredFloats.test (static_cast<size_t> (index));
}

bool PluginAudioParameterState::registersIntParameter (int index)
{
    return index >= 0 && index < IntParam::count && getRegisteredParameters().registeredInts.test (static_cast<size_t> (index));
}

bool PluginAudioParameterState::registersBoolParameter (int index)
{
    return index >= 0 && index < BoolParam::count && getRegisteredParameters().registeredBools.test (static_cast<size_t> (index));
}

PluginFloatParameter* PluginAudioParameterState::getFloatParameter (int index) const noexcept
{
    return tableEntry (floatParameters, index);
}

juce::AudioParameterInt* PluginAudioParameterState::getIntParameter (int index) const noexcept
{
    return tableEntry (intParameters, index);
}

juce::AudioParameterBool* PluginAudioParameterState::getBoolParameter (int index) const noexcept
{
    return tableEntry (boolParameters, index);
}

// These translate a host index into the index within one kind, and give -1 when the host index
// belongs to another kind or to none.
int PluginAudioParameterState::getFloatIndexForHost (int hostIndex) const noexcept { return mapEntry (hostToFloat, hostIndex); }
int PluginAudioParameterState::getIntIndexForHost (int hostIndex) const noexcept { return mapEntry (hostToInt, hostIndex); }
int PluginAudioParameterState::getBoolIndexForHost (int hostIndex) const noexcept { return mapEntry (hostToBool, hostIndex); }

//==============================================================================
bool PluginAudioParameterState::setFloatParameter (int index, float value, bool silent)
{
    // False means that the host does not know this parameter and nothing was done. True only says
    // that it does: it is returned as well when the value was already in place and nothing was
    // sent.
    auto* parameter = getFloatParameter (index);
    if (parameter == nullptr)
        return false;

    // The mark must be set before anything is published, because parameterValueChanged runs inside
    // that call and would otherwise take the change for one from the host.
    const ScopedPublishing publishing (*this, silent);

    const auto& range = parameter->getNormalisableRange();
    // Snapping comes before the comparison. With steps of 0.1, a request for 0.33 while the
    // parameter is at 0.3 sends nothing.
    const float snapped = range.snapToLegalValue (value);

    if (! hostValuesMatch (snapped, parameter->get()))
        publishToHost (*parameter, range.convertTo0to1 (snapped));

    return true;
}

bool PluginAudioParameterState::setIntParameter (int index, int value, bool silent)
{
    auto* parameter = getIntParameter (index);
    if (parameter == nullptr)
        return false;

    const ScopedPublishing publishing (*this, silent);

    // The range is applied by the conversion, not by this test: 12 on a range of 0 to 10 goes out
    // as 1.0.
    if (parameter->get() != value)
        publishToHost (*parameter, parameter->convertTo0to1 (static_cast<float> (value)));

    return true;
}

bool PluginAudioParameterState::setBoolParameter (int index, bool value, bool silent)
{
    auto* parameter = getBoolParameter (index);
    if (parameter == nullptr)
        return false;

    const ScopedPublishing publishing (*this, silent);

    if (parameter->get() != value)
        publishToHost (*parameter, value ? 1.0f : 0.0f);

    return true;
}

// Both ways end in parameterValueChanged, so the caller must hold a ScopedPublishing for this
// state. They differ in whether the host hears of the change during this call.
void PluginAudioParameterState::publishToHost (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    if (isHostToldLater())
    {
        // setValue informs no listener, so the step that setValueNotifyingHost would trigger is
        // made by hand.
        parameter.setValue (normalisedValue);
        parameterValueChanged (parameter.getParameterIndex(), normalisedValue);
        valuePublished (parameter.getParameterIndex(), true);
        return;
    }

    parameter.setValueNotifyingHost (normalisedValue);
    // The flag is true here when the publishing happens inside parameterValueChangedImpl, as an
    // answer to a change that is still being applied.
    valuePublished (parameter.getParameterIndex(), s_applyingChangeState == this);
}

void PluginAudioParameterState::valuePublished (int, bool) noexcept
{
}

// Brings one tree property to the parameter with that identifier, for a restore as well as for
// undo and redo. A value equal to the current one is not sent.
void PluginAudioParameterState::applyAudioParameterStateProperty (const juce::Identifier& name, const juce::var& value)
{
    juce::AudioProcessorParameter* target = nullptr;

    for (auto* parameter : processor.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
        {
            if (withId->paramID == name.toString())
            {
                target = parameter;
                break;
            }
        }
    }

    // A property that names no parameter is passed over, so a tree may carry other entries.
    if (target == nullptr)
        return;

    const auto kind = findKind (target->getParameterIndex());
    if (kind.kind >= 0 && isAudioParameterStatePropertyIgnored (kind.kind, kind.index))
        return;

    // The -1 makes the lookup fail for the other kinds, which leads on to the next branch. A void
    // property stands for the current value.
    if (auto* floatParameter = getFloatParameter (kind.kind == PARAM_KIND_FLOAT ? kind.index : -1))
    {
        const auto& range = floatParameter->getNormalisableRange();
        const float current = floatParameter->get();
        const float wanted = range.snapToLegalValue (value.isVoid() ? current : static_cast<float> (static_cast<double> (value)));

        if (wanted != current || std::isnan (wanted) || std::isnan (current))
            sendFromStateProperty (*floatParameter, range.convertTo0to1 (wanted));
    }
    else if (auto* intParameter = getIntParameter (kind.kind == PARAM_KIND_INT ? kind.index : -1))
    {
        const auto& range = intParameter->getNormalisableRange();
        const int min = static_cast<int> (range.start);
        // std::clamp needs a lower bound that is not above the upper one, so a reversed range is
        // reduced to its start.
        const int max = std::max (min, static_cast<int> (range.end));
        const int current = intParameter->get();

        int wanted = current;
        if (value.isDouble())
        {
            // Converted only once inside the range: a huge or NaN double has no int value.
            const double d = static_cast<double> (value);
            // 3.7 becomes 3, and 1e20 on a range of 0 to 10 becomes 10. NaN keeps the current
            // value.
            if (! std::isnan (d))
                wanted = static_cast<int> (std::clamp (d, static_cast<double> (min), static_cast<double> (max)));
        }
        else if (! value.isVoid())
        {
            wanted = static_cast<int> (value);
        }
        // Values that came in as integers or text have not been limited yet.
        wanted = std::clamp (wanted, min, max);

        if (wanted != current)
            sendFromStateProperty (*intParameter, intParameter->convertTo0to1 (static_cast<float> (wanted)));
    }
    else if (auto* boolParameter = getBoolParameter (kind.kind == PARAM_KIND_BOOL ? kind.index : -1))
    {
        const bool current = boolParameter->get();
        const bool wanted = value.isVoid() ? current : static_cast<bool> (value);

        if (wanted != current)
            sendFromStateProperty (*boolParameter, wanted ? 1.0f : 0.0f);
    }
}

// The flag stops parameterValueChanged from writing the value back into the tree it came from. No
// publishing mark is set, so the change otherwise passes through the same steps as one from the
// host.
void PluginAudioParameterState::sendFromStateProperty (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    const ScopedFlag applying (applyingStateProperty, true);
    parameter.setValueNotifyingHost (normalisedValue);
}

void PluginAudioParameterState::maybeBeginUndoTransaction (const juce::String& name)
{
    // During undo or redo the manager is replaying its own history, which a new transaction would
    // disturb.
    if (undoManager.isPerformingUndoRedo())
        return;

    const std::int64_t now = clock();

    // The gap is measured from the last recorded change, not from the start of the transaction, so
    // a long drag stays one undo step as long as no pause exceeds undoGroupingMs. Zero means that
    // no change has been recorded yet, or that the state was just replaced.
    if (lastTransactionTime == 0 || now - lastTransactionTime > undoGroupingMs)
        undoManager.beginNewTransaction (name);

    lastTransactionTime = now;
}

void PluginAudioParameterState::setMillisecondClock (MillisecondClock newClock)
{
    // An empty function selects the steady clock again, so maybeBeginUndoTransaction does not call
    // an empty one.
    clock = newClock != nullptr ? std::move (newClock) : MillisecondClock (steadyMilliseconds);
}

void PluginAudioParameterState::reportStateProblem (const juce::String& problem)
{
    std::cerr << "The saved state was not restored: " << problem << std::endl;
}

void PluginAudioParameterState::setStateInformation (const void* data, int sizeInBytes)
{
    // setLastRestoreReport locks stateLock again while it is held here, so the mutex has to be a
    // recursive one.
    const std::lock_guard lock (stateLock);
    // Cleared first, so that a restore that fails below does not leave the previous report
    // standing.
    setLastRestoreReport ({});

    juce::String error;
    auto loaded = PluginXmlReader::parseStateTree (data, sizeInBytes > 0 ? static_cast<std::size_t> (sizeInBytes) : 0, error);
    if (! loaded.isValid())
    {
        reportStateProblem (error);
        return;
    }

    // A tree of another type is not this processor's state. Parameters, tree and undo history stay
    // as they are.
    if (loaded.getType() != valueTreeState.state.getType())
        return;

    setLastRestoreReport ({ true, {} });
    // This exchanges the tree and clears the undo history, whose steps refer to the old one. The
    // parameters do not follow by themselves, so the loop below sends them each property.
    valueTreeState.replaceState (loaded);

    auto& tree = valueTreeState.state;
    // Only what the state names is applied; this loop leaves a parameter it does not mention at
    // its current value.
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        applyAudioParameterStateProperty (name, tree.getProperty (name));
    }
}

PluginAudioParameterState::RestoreReport PluginAudioParameterState::getLastRestoreReport() const
{
    const std::lock_guard lock (stateLock);
    return lastRestoreReport;
}

void PluginAudioParameterState::setLastRestoreReport (RestoreReport report)
{
    const std::lock_guard lock (stateLock);
    // Copied before the move on the next line, which may leave the report's list empty.
    unshownRestoreReport = report.notTaken;
    lastRestoreReport = std::move (report);
}

bool PluginAudioParameterState::hasUnshownRestoreReport() const
{
    const std::lock_guard lock (stateLock);
    return ! unshownRestoreReport.isEmpty();
}

juce::StringArray PluginAudioParameterState::takeUnshownRestoreReport()
{
    const std::lock_guard lock (stateLock);
    juce::StringArray taken;
    // Swapping hands over the list and leaves an empty one behind, so a report is given out once.
    // hasUnshownRestoreReport only looks, and getLastRestoreReport still returns the full report
    // afterwards.
    taken.swapWith (unshownRestoreReport);
    return taken;
}

//==============================================================================
float PluginAudioParameterState::getHeldHostValue (int hostIndex) noexcept
{
    // At most one kind knows the host index; for the others the lookups pass -1 along and give
    // nullptr. The value is read with get, not getValue, because getValue of these parameters
    // calls this method and would never return.
    if (const auto* parameter = getFloatParameter (getFloatIndexForHost (hostIndex)))
        return parameter->convertTo0to1 (parameter->get());
    if (const auto* parameter = getIntParameter (getIntIndexForHost (hostIndex)))
        return parameter->convertTo0to1 (static_cast<float> (parameter->get()));
    if (const auto* parameter = getBoolParameter (getBoolIndexForHost (hostIndex)))
        return parameter->get() ? 1.0f : 0.0f;
    return 0.0f;
}

void PluginAudioParameterState::settleOwnValueOnHeldValue (int hostIndex) noexcept
{
    const auto& parameters = processor.getParameters();
    if (hostIndex < 0 || hostIndex >= parameters.size())
        return;

    // The parameter's setValue proper writes its own value and tells no
    // listener. A thread publishing meanwhile writes the store before the
    // parameter: a value held again after the write means the parameter
    // has it, else it is written once more.
    juce::AudioProcessorParameter& parameter = *parameters[hostIndex];
    // The limit ends the loop even if another thread keeps writing, or if a value does not come
    // out of the conversion exactly as it went in.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const float held = getHeldHostValue (hostIndex);
        // The qualified name calls this class's version, which reads the parameter itself, while
        // the call above goes to an override if there is one. Equal results mean that the two
        // agree.
        if (PluginAudioParameterState::getHeldHostValue (hostIndex) == held)
            return;
        parameter.setValue (held);
    }
}

void PluginAudioParameterState::takeHostChange (int hostIndex, float normalisedValue)
{
    const auto& parameters = processor.getParameters();
    if (hostIndex < 0 || hostIndex >= parameters.size())
        return;
    // Without this mark, parameterValueChanged could leave the change to the blocks once more
    // instead of applying it.
    const juce::ScopedValueSetter<PluginAudioParameterState*> taking (s_takingLeftChange, this);
    // The parameter takes the value first, then the listener step is called by hand, since
    // setValue does not trigger it. The code that applies the change can thus already read the new
    // value from the parameter.
    parameters[hostIndex]->setValue (normalisedValue);
    parameterValueChanged (hostIndex, normalisedValue);
}

// Every change of a registered parameter comes through here, on whichever thread made it. It is
// either settled, left for later, or applied, recorded if allowed, and completed, in that order.
void PluginAudioParameterState::parameterValueChanged (int hostIndex, float normalisedValue)
{
    // Changes this state publishes, and those it is just taking up, skip the deferral: they must
    // take effect now.
    if (s_publishingState != this && s_takingLeftChange != this)
    {
        if (isBlockValueComingBack (hostIndex, normalisedValue))
        {
            settleOwnValueOnHeldValue (hostIndex);
            return;
        }
        if (isHostChangeLeftToBlocks())
        {
            hostChangeLeftToBlocks (hostIndex, normalisedValue);
            return;
        }
        // Changes left before this one came first.
        takeHostChangesLeftToBlocks();
    }

    // A change this state is publishing itself is already in the store.
    if (s_publishingState != this)
    {
        // While this is set, publishToHost can tell valuePublished that a value was sent in
        // response to an incoming change.
        const juce::ScopedValueSetter<PluginAudioParameterState*> applying (s_applyingChangeState, this);
        parameterValueChangedImpl (hostIndex, normalisedValue);
    }

    const auto kind = findKind (hostIndex);
    const bool ignored = kind.kind >= 0 && isAudioParameterStatePropertyIgnored (kind.kind, kind.index);

    // The tree and the undo history belong to the message thread; host threads only
    // change the store, and the next saved state picks their values up.
    const auto& parameters = processor.getParameters();
    // The order of the tests matters: the index is checked before it is used. The last two protect
    // recordChangeLocked, which picks its table by kind and casts to a reference, which would
    // throw for a parameter without an identifier. Silent changes, meters, ignored parameters and
    // values that come from the tree leave no undo step.
    const bool record = juce::MessageManager::existsAndIsCurrentThread()
                     && s_silentChangeState != this
                     && ! serializingState
                     && ! applyingStateProperty
                     && hostIndex >= 0 && hostIndex < parameters.size()
                     && ! isMeterCategory (parameters[hostIndex]->getCategory())
                     && ! undoManager.isPerformingUndoRedo()
                     && ! ignored
                     && kind.kind >= 0
                     && dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[hostIndex]) != nullptr;

    if (record)
        recordChange (hostIndex, kind);

    // Runs for recorded and unrecorded changes alike, this state's own included, but not for those
    // that returned early above.
    parameterValueChangedCompleted (hostIndex, normalisedValue);
}

// JUCE's listener interface demands this method. The start or end of a gesture changes no value,
// so there is nothing to do.
void PluginAudioParameterState::parameterGestureChanged (int, bool)
{
}

void PluginAudioParameterState::parameterValueChangedImpl (int, float)
{
}

void PluginAudioParameterState::parameterValueChangedCompleted (int, float)
{
}

// This class ignores no property; the answer affects both applying a property and recording a
// change.
bool PluginAudioParameterState::isAudioParameterStatePropertyIgnored (int, int) const
{
    return false;
}

void PluginAudioParameterState::recordChange (int hostIndex, const HostKind& kind)
{
    // A host may save or restore the state on its own thread meanwhile. Waiting
    // for it here, inside the parameter's listener lock that its restore also
    // takes, would deadlock both, so a busy lock defers the record.
    std::unique_lock lock (stateLock, std::try_to_lock);

    if (! lock.owns_lock())
    {
        {
            // The inner scope releases the list before the update is triggered. Several triggers
            // may merge into one callback, which loses nothing because recordDeferredChanges
            // empties the whole list.
            const std::lock_guard deferred (deferredRecords.mutex);
            deferredRecords.changes.emplace_back (hostIndex, kind);
        }
        deferredRecords.triggerAsyncUpdate();
        return;
    }

    recordChangeLocked (hostIndex, kind);
}

void PluginAudioParameterState::recordDeferredChanges()
{
    std::vector<std::pair<int, HostKind>> changes;
    {
        const std::lock_guard deferred (deferredRecords.mutex);
        // Swapping keeps the lock short, and the list's mutex is released before stateLock is
        // taken, so the two are not held together here.
        changes.swap (deferredRecords.changes);
    }

    // No parameter lock is held here, so waiting for a save or restore is safe.
    // A restore that came first already holds the value: the record then finds
    // nothing to change.
    const std::lock_guard lock (stateLock);
    for (const auto& [hostIndex, kind] : changes)
        recordChangeLocked (hostIndex, kind);
}

// The caller holds stateLock and has checked the index, the kind and the identifier.
void PluginAudioParameterState::recordChangeLocked (int hostIndex, const HostKind& kind)
{
    auto* parameter = processor.getParameters()[hostIndex];
    const auto id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameter).paramID;

    // The value is read now, not when the change was made. If a parameter went to 0.2 and then 0.5
    // while both records were deferred, the first writes 0.5 and the second finds nothing to
    // change.
    juce::var value;
    if (kind.kind == PARAM_KIND_FLOAT)
        value = static_cast<double> (floatParameters[static_cast<size_t> (kind.index)]->get());
    else if (kind.kind == PARAM_KIND_INT)
        value = intParameters[static_cast<size_t> (kind.index)]->get();
    else
        value = boolParameters[static_cast<size_t> (kind.index)]->get();

    // Has to come before the property is set, so that the change falls into the new transaction,
    // which carries at most 64 characters of the parameter's name.
    maybeBeginUndoTransaction (parameter->getName (64));

    auto& tree = valueTreeState.state;
    if (! tree.isValid())
        return;

    // Every listener hears it, this one included: outside undo and redo that is a
    // no-op here, and redo replays the action with the same listeners, so redo
    // reaches the parameters the way undo does.
    tree.setProperty (id, value, &undoManager);
}

void PluginAudioParameterState::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Tree writes made while the state is being saved copy parameter values and must not be sent
    // back to the parameters.
    if (serializingState)
        return;

    // Outside undo and redo the tree follows the parameters, so there is nothing to pass on. The
    // comparison also leaves out child trees, whose changes reach this listener too.
    if (tree == valueTreeState.state && undoManager.isPerformingUndoRedo())
        applyAudioParameterStateProperty (property, tree.getProperty (property));
}

void PluginAudioParameterState::valueTreeRedirected (juce::ValueTree& tree)
{
    // The next change after a state was replaced starts its own transaction, however soon it
    // comes.
    if (tree == valueTreeState.state)
        lastTransactionTime = 0;
}

// Registration enters a host index in just one of the three maps, so the order of the tests does
// not affect the result. An index found in none gives the default HostKind, which callers
// recognise by a negative kind.
PluginAudioParameterState::HostKind PluginAudioParameterState::findKind (int hostIndex) const noexcept
{
    if (const int index = getFloatIndexForHost (hostIndex); index >= 0)
        return { PARAM_KIND_FLOAT, index };
    if (const int index = getIntIndexForHost (hostIndex); index >= 0)
        return { PARAM_KIND_INT, index };
    if (const int index = getBoolIndexForHost (hostIndex); index >= 0)
        return { PARAM_KIND_BOOL, index };
    return {};
}

// Meters show what the processing does and are not edits, so their changes stay out of the undo
// history.
bool PluginAudioParameterState::isMeterCategory (juce::AudioProcessorParameter::Category category) noexcept
{
    switch (category)
    {
        case juce::AudioProcessorParameter::inputMeter:
        case juce::AudioProcessorParameter::outputMeter:
        case juce::AudioProcessorParameter::compressorLimiterGainReductionMeter:
        case juce::AudioProcessorParameter::expanderGateGainReductionMeter:
        case juce::AudioProcessorParameter::analysisMeter:
        case juce::AudioProcessorParameter::otherMeter:
            return true;
        default:
            return false;
    }
}
