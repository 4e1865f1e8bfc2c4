/*
 * Copies parameter values between the engine's store, three in-memory snapshots and a ValueTree.
 * save and load move values between the store and one slot, while toValueTree and fromValueTree
 * convert the whole set under prefixed keys from a table built on first use. The same three
 * participation tests guard the loops in both directions, so an index without a host parameter in
 * the given layer is skipped everywhere. The hasState flag separates an empty slot from one whose
 * values happen to be zero: load refuses an empty slot, and the tree gets values only for a filled
 * one.
 */
#include "processor/LoudnessStateSlots.h"

#include "params/PluginParamCatalogue.h"
#include "params/PluginParams.h"
#include "processor/LoudnessStateSerializationBase.h"
#include "processor/PluginAudioParameterState.h"

#include <cmath>

namespace
{
// The slot keys as identifiers, made once: every save writes them all.
struct SlotKeys
{
    SlotKeys()
    {
        // The prefix names the kind, so a float and an int with equal ids would still get
        // different keys.
        for (int i = 0; i < FloatParam::count; ++i)
            floats[static_cast<size_t> (i)] = "f_" + PluginParams::getFloatParamId (i);
        for (int i = 0; i < IntParam::count; ++i)
            ints[static_cast<size_t> (i)] = "i_" + PluginParams::getIntParamId (i);
        for (int i = 0; i < BoolParam::count; ++i)
            bools[static_cast<size_t> (i)] = "b_" + PluginParams::getBoolParamId (i);
    }

    std::array<juce::Identifier, FloatParam::count> floats;
    std::array<juce::Identifier, IntParam::count> ints;
    std::array<juce::Identifier, BoolParam::count> bools;
};

const SlotKeys& keys()
{
    // Built on the first call and only read afterwards; the language guards the construction if
    // two threads arrive together.
    static const SlotKeys table;
    return table;
}

const juce::Identifier& floatKey (int index) { return keys().floats[static_cast<size_t> (index)]; }
const juce::Identifier& intKey (int index) { return keys().ints[static_cast<size_t> (index)]; }
const juce::Identifier& boolKey (int index) { return keys().bools[static_cast<size_t> (index)]; }

// Empty record with hasState set: what a restored slot starts from.
LoudnessStateSlots::Slot filledSlot()
{
    LoudnessStateSlots::Slot slot;
    slot.hasState = true;
    return slot;
}
} // namespace

bool LoudnessStateSlots::floatTakesPart (int index, const PluginAudioParameterState& layer) noexcept
{
    // Tests the layer passed in, whereas the serialiser asks the table of registered parameters.
    // The outputs are ruled out first, even if the layer has host parameters for them.
    return index != FloatParam::gainReduction && index != FloatParam::gainChangeWrite
        && layer.getFloatParameter (index) != nullptr;
}

bool LoudnessStateSlots::intTakesPart (int index, const PluginAudioParameterState& layer) noexcept
{
    return layer.getIntParameter (index) != nullptr;
}

bool LoudnessStateSlots::boolTakesPart (int index, const PluginAudioParameterState& layer) noexcept
{
    return layer.getBoolParameter (index) != nullptr;
}

void LoudnessStateSlots::save (StateSlot slot, const PluginParams& engine, const PluginAudioParameterState& layer)
{
    // An index outside 0 to 2 lands on slot A here, through operator[], and would overwrite that
    // snapshot.
    auto& record = (*this)[slot];
    // Replaces the whole record before copying, so a parameter that no longer takes part does not
    // keep a value from an earlier save.
    record = filledSlot();

    for (int i = 0; i < FloatParam::count; ++i)
        if (floatTakesPart (i, layer))
            record.values.floatValues[static_cast<size_t> (i)] = engine.floatValues[static_cast<size_t> (i)];

    for (int i = 0; i < IntParam::count; ++i)
        if (intTakesPart (i, layer))
            record.values.intValues[static_cast<size_t> (i)] = engine.intValues[static_cast<size_t> (i)];

    for (int i = 0; i < BoolParam::count; ++i)
        if (boolTakesPart (i, layer))
            record.values.boolValues[static_cast<size_t> (i)] = engine.boolValues[static_cast<size_t> (i)];
}

bool LoudnessStateSlots::load (StateSlot slot, PluginParams& engine, const PluginAudioParameterState& layer) const
{
    const auto& record = (*this)[slot];
    if (! record.hasState)
        return false;

    // A copy: listeners may save into this very slot while it is being applied.
    const auto values = record.values;

    // The values go in one at a time and not silently, so a listener that reacts during this loop
    // still sees the ints and bools from before the load.
    for (int i = 0; i < FloatParam::count; ++i)
        if (floatTakesPart (i, layer))
            engine.setFloat (i, values.floatValues[static_cast<size_t> (i)], false);

    for (int i = 0; i < IntParam::count; ++i)
        if (intTakesPart (i, layer))
            engine.setInt (i, values.intValues[static_cast<size_t> (i)], false);

    for (int i = 0; i < BoolParam::count; ++i)
        if (boolTakesPart (i, layer))
            engine.setBool (i, values.boolValues[static_cast<size_t> (i)], false);

    return true;
}

void LoudnessStateSlots::writeSlotState (juce::ValueTree& slotTree, const PluginParameterState& values,
                                         const PluginAudioParameterState& layer)
{
    for (int i = 0; i < FloatParam::count; ++i)
        if (floatTakesPart (i, layer))
            slotTree.setProperty (floatKey (i), static_cast<double> (values.floatValues[static_cast<size_t> (i)]), nullptr);

    // load() hands juce::var a plain number instead of the store's own value type.
    for (int i = 0; i < IntParam::count; ++i)
        if (intTakesPart (i, layer))
            slotTree.setProperty (intKey (i), values.intValues[static_cast<size_t> (i)].load(), nullptr);

    for (int i = 0; i < BoolParam::count; ++i)
        if (boolTakesPart (i, layer))
            slotTree.setProperty (boolKey (i), values.boolValues[static_cast<size_t> (i)].load(), nullptr);
}

juce::ValueTree LoudnessStateSlots::toValueTree (int activeSlot, const PluginAudioParameterState& layer) const
{
    juce::ValueTree slotsTree (slotsType);
    // Written as given; the range check happens on the way back, in fromValueTree.
    slotsTree.setProperty (activeSlotKey, activeSlot, nullptr);

    for (int s = SLOT_A; s <= SLOT_C; ++s)
    {
        const auto& record = slots[static_cast<size_t> (s)];

        juce::ValueTree slotTree (slotType);
        // Each record carries its own index, so restoring does not depend on the order of the
        // children.
        slotTree.setProperty (slotKey, s, nullptr);
        // An empty slot still gets a record, with hasState false and no values, which the reader
        // skips.
        slotTree.setProperty (hasStateKey, record.hasState, nullptr);
        if (record.hasState)
            writeSlotState (slotTree, record.values, layer);

        slotsTree.appendChild (slotTree, nullptr);
    }

    return slotsTree;
}

int LoudnessStateSlots::fromValueTree (const juce::ValueTree& slotsTree, const PluginAudioParameterState& layer)
{
    // Clearing the flag is enough to empty a slot: the old values stay in memory, but load and
    // toValueTree ignore them, and a slot filled below is replaced as a whole.
    for (auto& record : slots)
        record.hasState = false;

    using Reader = LoudnessStateSerializationCommon;

    // A missing key reads as 0, which is A. A stored 2.7 is truncated to 2 and gives C, while 7 or
    // -1 falls back to A.
    const int activeSlot = validSlot (Reader::readInt (slotsTree.getProperty (activeSlotKey, 0)));

    // Every child counts as a slot record, whatever its type.
    for (const auto& slotTree : slotsTree)
    {
        // The default of -1 makes a record without an index fail the range test below, where a
        // default of 0 would send it to slot A.
        const int s = Reader::readInt (slotTree.getProperty (slotKey, -1));
        // Tested directly instead of through validSlot, which would turn a wrong index into A and
        // let a stray record replace that slot.
        if (s < SLOT_A || s > SLOT_C || ! static_cast<bool> (slotTree.getProperty (hasStateKey, false)))
            continue;

        // Built apart from the slot and starting from zeros, so a key missing from the record
        // gives 0 or false and not the value the slot held before.
        auto record = filledSlot();

        for (int i = 0; i < FloatParam::count; ++i)
        {
            if (! floatTakesPart (i, layer))
                continue;
            const auto& key = floatKey (i);
            if (! slotTree.hasProperty (key))
                continue;

            // A value that is not finite counts as missing.
            double number = 0.0;
            // Checked as a double and again as a float: 1e300 passes the first test but not the
            // second, and the value stays 0.
            if (Reader::readFinite (slotTree.getProperty (key), number) && std::isfinite (static_cast<float> (number)))
                record.values.floatValues[static_cast<size_t> (i)] = static_cast<float> (number);
        }

        for (int i = 0; i < IntParam::count; ++i)
        {
            if (! intTakesPart (i, layer))
                continue;
            const auto& key = intKey (i);
            // A present but unreadable value counts as 0 before it is limited to the choices; an
            // absent key skips the limit and leaves the record's 0.
            if (slotTree.hasProperty (key))
                record.values.intValues[static_cast<size_t> (i)] =
                    PluginParamCatalogue::clampToChoices (i, Reader::readInt (slotTree.getProperty (key)));
        }

        for (int i = 0; i < BoolParam::count; ++i)
        {
            if (! boolTakesPart (i, layer))
                continue;
            const auto& key = boolKey (i);
            // Uses the framework's own conversion to bool, not the 0.5 threshold with which
            // applyPass reads the unprefixed keys.
            if (slotTree.hasProperty (key))
                record.values.boolValues[static_cast<size_t> (i)] = static_cast<bool> (slotTree.getProperty (key));
        }

        // The finished record replaces the slot in one assignment, so two records for the same
        // slot are not merged.
        slots[static_cast<size_t> (s)] = record;
    }

    // Only the range has been checked: the active slot may be an empty one, for which load answers
    // false.
    return activeSlot;
}
