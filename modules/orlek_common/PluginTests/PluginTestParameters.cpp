// The parameter cases of "Orlek Common": a reset with an exclusion, and every
// host-registered parameter's mirrored range, clamping and coverage by the reset.
#include "PluginTests/PluginTest.h"

#include "PluginTests/PluginTestRequire.h"
#include "PluginTests/PluginTests.h"
#include "params/PluginParams.h"
#include "processor/PluginAudioProcessor.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// The equality test lets two equal infinite limits match, since their difference would be NaN.
bool closeTo (float a, float b)
{
    return a == b || std::abs (a - b) < 0.001f;
}

// Notes which parameters were reported as changed, ignoring the values. Flags are not cleared once
// set, so a fresh listener is needed for each reset that is to be measured.
class ResetCoverageListener : public PluginParamsListener
{
public:
    void floatChanged (int index, float, float, bool) override { mark (floats, index); }
    void intChanged (int index, int, int, bool) override { mark (ints, index); }
    void boolChanged (int index, bool, bool, bool) override { mark (bools, index); }

    std::array<bool, FloatParam::count> floats {};
    std::array<bool, IntParam::count> ints {};
    std::array<bool, BoolParam::count> bools {};

private:
    template <std::size_t n>
    static void mark (std::array<bool, n>& flags, int index)
    {
        // An index outside the array is ignored rather than written past its end.
        if (index >= 0 && (std::size_t) index < n)
            flags[(std::size_t) index] = true;
    }
};

// Ties the attachment to a scope, so the listener is detached on every way out, an exception
// included. It holds references, so the store and the listener must both outlive it.
class ScopedPluginParamsListener
{
public:
    ScopedPluginParamsListener (PluginParams& store_, PluginParamsListener& listener_) : store (store_), listener (listener_)
    {
        store.listeners.attach (&listener);
    }

    ~ScopedPluginParamsListener() { store.listeners.detach (&listener); }

    // A copy would detach the same listener a second time.
    ScopedPluginParamsListener (const ScopedPluginParamsListener&) = delete;
    ScopedPluginParamsListener& operator= (const ScopedPluginParamsListener&) = delete;

private:
    PluginParams& store;
    PluginParamsListener& listener;
};

struct Dirtied
{
    std::string entry; // kind and identifier
    // These numbers are local to this test and choose the listener's flag array in the last loop.
    int kind = 0;      // 0 float, 1 int, 2 bool
    int index = 0;
};

std::string listText (const std::vector<std::string>& entries)
{
    // Each entry starts with its own line break, so the text can follow a colon directly, and an
    // empty list adds nothing.
    std::string text;

    for (const auto& entry : entries)
        text += "\n  " + entry;

    return text;
}
} // namespace

void PluginTest::queueParameterTests (PluginTests* tests)
{
    tests->queueTest ("Orlek Common", "Common parameter reset exclusions", [] { runParameterResetExclusionsTest(); });
    tests->queueTest ("Orlek Common", "Common registered parameter reset coverage", [] { runParameterResetCoverageTest(); });
}

void PluginTest::runParameterResetExclusionsTest()
{
    PluginParams params;
    params.resetParams (true, true, true);

    const float originalR = params.floatValues[(std::size_t) FloatParam::sourceR];
    const float originalG = params.floatValues[(std::size_t) FloatParam::sourceG];
    // Gives a value one away from the default: 255 would become 254 and 0 would become 1.
    const auto moved = [] (float value) { return value > 0.0f ? value - 1.0f : value + 1.0f; };
    const float movedR = moved (originalR);

    params.setFloat (FloatParam::sourceR, movedR, false);
    params.setFloat (FloatParam::sourceG, moved (originalG), false);

    // The block-size group stays out of this reset (second flag false).
    params.resetParams (true, false, true, [] (int kind, int index)
                        { return kind == PARAM_KIND_FLOAT && index == FloatParam::sourceR; });

    pluginTestRequire (params.floatValues[(std::size_t) FloatParam::sourceR] == movedR, "expected reset exclusions to preserve excluded parameters");
    // The counterpart to the check above: a reset that did nothing at all would pass that one but
    // fail here.
    pluginTestRequire (params.floatValues[(std::size_t) FloatParam::sourceG] == originalG, "expected reset exclusions not to suppress other parameters");
}

void PluginTest::runParameterResetCoverageTest()
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();
    // Starts from the values a reset gives, so a parameter moved away from its "before" value is
    // one that the later reset has to change back.
    params.resetParams (true, true, true);

    std::vector<Dirtied> dirtied;
    std::vector<std::string> couldNotDirty;

    for (int index = 0; index < FloatParam::count; ++index)
    {
        const auto* parameter = processor.getFloatParameter (index);

        // Indices without a host parameter are skipped and appear in neither list.
        if (parameter == nullptr)
            continue;

        const auto id = PluginParams::getFloatParamId (index).toStdString();
        const auto& range = parameter->getNormalisableRange();
        const auto limit = params.getFloatLimit (index);
        const float before = params.floatValues[(std::size_t) index];

        pluginTestRequire (limit.enabled, "expected mirrored float range for " + id);
        pluginTestRequire (closeTo (limit.min, range.start) && closeTo (limit.max, range.end) && closeTo (limit.interval, range.interval),
                           "expected matching float range for " + id);

        // An infinite or empty range has no outside to clamp from and no second end to move to, so
        // the mirrored range is all that is checked for it.
        if (! (std::isfinite (limit.min) && std::isfinite (limit.max) && limit.min < limit.max))
            continue;

        const float span = limit.max - limit.min;
        // One whole span beyond each end is tried: for limits 0 and 10 that is -10 and 20. The
        // expected value is snapped because an end need not lie on the interval: with an interval
        // of 3, the upper end 10 snaps to 9.
        params.setFloat (index, limit.min - span, true);
        pluginTestRequire (closeTo (params.floatValues[(std::size_t) index], range.snapToLegalValue (limit.min)), "expected lower float clamping for " + id);
        params.setFloat (index, limit.max + span, true);
        pluginTestRequire (closeTo (params.floatValues[(std::size_t) index], range.snapToLegalValue (limit.max)), "expected upper float clamping for " + id);

        // The clamping checks left the value at the upper end, so it is now put at the end that
        // differs from "before".
        params.setFloat (index, closeTo (before, limit.min) ? limit.max : limit.min, true);

        // Uses the same threshold as closeTo, so a range narrower than 0.001 ends up in
        // couldNotDirty and fails the test further down.
        if (std::abs (params.floatValues[(std::size_t) index] - before) >= 0.001f)
            dirtied.push_back ({ "float " + id, 0, index });
        else
            couldNotDirty.push_back ("float " + id);
    }

    for (int index = 0; index < IntParam::count; ++index)
    {
        const auto* parameter = processor.getIntParameter (index);

        if (parameter == nullptr)
            continue;

        const auto id = PluginParams::getIntParamId (index).toStdString();
        const auto& range = parameter->getNormalisableRange();
        const auto limit = params.getIntLimit (index);
        const int before = params.intValues[(std::size_t) index];
        const int lo = (int) range.start;
        const int end = (int) range.end;
        // A range whose end lies below its start is expected to be mirrored as a single value:
        // start 0 and end -1 give lo = 0 and hi = 0. The test below then skips the rest.
        const int hi = std::max (lo, end);

        pluginTestRequire (limit.enabled, "expected mirrored int range for " + id);
        pluginTestRequire (limit.min == lo && limit.max == hi, "expected matching int range for " + id);

        if (end <= lo)
            continue;

        // Without this guard lo - 1 would overflow, which is undefined for a signed int. The upper
        // end is guarded the same way.
        if (lo != std::numeric_limits<int>::min())
        {
            params.setInt (index, lo - 1, true);
            pluginTestRequire (params.intValues[(std::size_t) index] == lo, "expected lower int clamping for " + id);
        }

        if (hi != std::numeric_limits<int>::max())
        {
            params.setInt (index, hi + 1, true);
            pluginTestRequire (params.intValues[(std::size_t) index] == hi, "expected upper int clamping for " + id);
        }

        // With a range of 0 to 4, a value of 0 moves to 4 and any other moves to 0.
        params.setInt (index, before == lo ? hi : lo, true);

        if (params.intValues[(std::size_t) index] != before)
            dirtied.push_back ({ "int " + id, 1, index });
        else
            couldNotDirty.push_back ("int " + id);
    }

    for (int index = 0; index < BoolParam::count; ++index)
    {
        if (processor.getBoolParameter (index) == nullptr)
            continue;

        const auto id = PluginParams::getBoolParamId (index).toStdString();
        const auto limit = params.getBoolLimit (index);
        const bool before = params.boolValues[(std::size_t) index];

        pluginTestRequire (limit.enabled, "expected mirrored bool range for " + id);
        pluginTestRequire (! limit.low && limit.high, "expected standard bool range for " + id);

        // The standard range admits both values and so cannot show clamping. Narrowed to true
        // alone, it must turn the false set next into true.
        params.setBoolLimit (index, true, true);
        params.setBool (index, false, true);
        const bool pinned = params.boolValues[(std::size_t) index];
        // Must be restored before the next set: if "before" is true, the false written there would
        // be pinned to true and the parameter would count as not dirtied.
        params.setBoolLimit (index, false, true);
        pluginTestRequire (pinned, "expected bool clamping for " + id);

        params.setBool (index, ! before, true);

        if (params.boolValues[(std::size_t) index] != before)
            dirtied.push_back ({ "bool " + id, 2, index });
        else
            couldNotDirty.push_back ("bool " + id);
    }

    // With nothing dirtied, the reset check at the end would pass without having tested anything.
    pluginTestRequire (! dirtied.empty(), "expected at least one registered parameter to be dirtied");
    pluginTestRequire (couldNotDirty.empty(), "reset coverage test could not dirty " + std::to_string (couldNotDirty.size())
                                                  + " registered parameter(s):" + listText (couldNotDirty));

    ResetCoverageListener listener;
    {
        // Attached after the dirtying, so the flags record the reset and not the changes made
        // above.
        const ScopedPluginParamsListener attached (params, listener);
        params.resetParams (true, true, true);
    }

    std::vector<std::string> notReset;

    for (const auto& d : dirtied)
    {
        const bool seen = d.kind == 0 ? listener.floats[(std::size_t) d.index]
                        : d.kind == 1 ? listener.ints[(std::size_t) d.index]
                                      : listener.bools[(std::size_t) d.index];

        // The reported change is what counts here; the value itself is not compared. Misses are
        // collected so that one failure message names them all.
        if (! seen)
            notReset.push_back (d.entry);
    }

    pluginTestRequire (notReset.empty(), "resetParams did not reset " + std::to_string (notReset.size())
                                             + " dirty registered parameter(s):" + listText (notReset));
}
