// The processor's three parameter snapshots A, B and C, between which the user
// switches to compare settings. The processor owns one (with the index of the
// active slot), the interface's A/B/C buttons switch through it, a parameter
// reset refills it and the saved state carries it as the "ABSlotsStringIDs" child.
// Only host-registered parameters take part, never the two output floats
// "gainReduction" and "gainChangeWrite". No lock of its own: message thread, or
// the state calls under the processor's state lock.
#pragma once

#include "params/PluginParameterState.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

class PluginParams;
class PluginAudioParameterState;

enum StateSlot : int
{
    SLOT_A = 0,
    SLOT_B = 1,
    SLOT_C = 2
};

class LoudnessStateSlots
{
public:
    struct Slot
    {
        PluginParameterState values; // by store index; non-participants stay 0 (false)
        bool hasState = false;
    };

    static constexpr int numSlots = 3;

    static inline const juce::Identifier slotsType { "ABSlotsStringIDs" };
    static inline const juce::Identifier slotType { "ABSlot" };
    static inline const juce::Identifier activeSlotKey { "activeSlot" };
    static inline const juce::Identifier slotKey { "slot" };
    static inline const juce::Identifier hasStateKey { "hasState" };

    // Whether a parameter takes part: it has a host parameter in the layer and is
    // not one of the output floats.
    static bool floatTakesPart (int index, const PluginAudioParameterState& layer) noexcept;
    static bool intTakesPart (int index, const PluginAudioParameterState& layer) noexcept;
    static bool boolTakesPart (int index, const PluginAudioParameterState& layer) noexcept;

    // Clears the slot's values, marks it as holding a snapshot and copies every
    // taking-part value from the store.
    void save (StateSlot slot, const PluginParams& engine, const PluginAudioParameterState& layer);

    // False (and nothing changed) for an empty slot. Otherwise applies the
    // taking-part values through the store's setters, not silent, floats, ints,
    // then bools in index order, and answers true.
    bool load (StateSlot slot, PluginParams& engine, const PluginAudioParameterState& layer) const;

    // The "f_", "i_" and "b_" properties of every taking-part parameter, without
    // undo, notifying every listener of the tree.
    static void writeSlotState (juce::ValueTree& slotTree, const PluginParameterState& values,
                                const PluginAudioParameterState& layer);

    // The "ABSlotsStringIDs" child: the active slot and one "ABSlot" per slot, A to C.
    juce::ValueTree toValueTree (int activeSlot, const PluginAudioParameterState& layer) const;

    // Empties every slot, then fills those that the child's slot records name with
    // "hasState" true (a later record for the same slot wins). Returns the child's
    // active slot, A when it is missing or out of range.
    int fromValueTree (const juce::ValueTree& slotsTree, const PluginAudioParameterState& layer);

    // An index outside 0..2 answers A.
    Slot& operator[] (int slot) noexcept { return slots[static_cast<size_t> (validSlot (slot))]; }
    const Slot& operator[] (int slot) const noexcept { return slots[static_cast<size_t> (validSlot (slot))]; }

    static int validSlot (int slot) noexcept { return slot >= SLOT_A && slot <= SLOT_C ? slot : SLOT_A; }

private:
    std::array<Slot, numSlots> slots {};
};
