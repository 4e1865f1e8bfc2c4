/*
 * Checks how slot snapshots are taken from the parameter store, put back into it and carried
 * through a juce::ValueTree. Saving copies live values into a slot, and loading writes them back
 * to the store, where a recorder shows which changes were announced. The tree tests cover both
 * directions, including records with missing, malformed or out-of-range entries. The fixture gives
 * each test its own processor and slots, so no state carries over from one test to the next.
 */
#include "processor/LoudnessStateSlots.h"

#include "params/ParamsTestSupport.h"
#include "processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace loudness_state_slots_test
{
namespace
{
using paramstest::ScopedEdition;

// A generic processor stands for the product's: its store and its host layer.
struct LoudnessStateSlotsTest : ::testing::Test
{
    PluginParams& store() { return processor.getPluginParams(); }

    // Declared before the processor, so it is constructed first and destroyed last; moving it
    // below would build the processor without it.
    ScopedEdition edition { PluginEdition::plugin };
    PluginAudioProcessor processor;
    LoudnessStateSlots slots;
};

// The prefix names the value's kind, so a float, an int and a bool with the same id would still
// get different keys. The keys must match those toValueTree writes, or the checks for absent
// properties would pass without proving anything.
juce::Identifier floatKey (int index) { return "f_" + PluginParams::getFloatParamId (index); }
juce::Identifier intKey (int index) { return "i_" + PluginParams::getIntParamId (index); }
juce::Identifier boolKey (int index) { return "b_" + PluginParams::getBoolParamId (index); }

TEST_F (LoudnessStateSlotsTest, LoadOfEmptySlotChangesNothing)
{
    paramstest::ScopedRecorder recorder (store());
    EXPECT_FALSE (slots.load (SLOT_B, store(), processor));
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (LoudnessStateSlotsTest, LoadRightAfterSaveNotifiesNobody)
{
    slots.save (SLOT_B, store(), processor);
    // Created after the save, so that any event it holds comes from load. The slot equals the live
    // values at this point, and writing equal values back must not count as a change.
    paramstest::ScopedRecorder recorder (store());
    EXPECT_TRUE (slots.load (SLOT_B, store(), processor));
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (LoudnessStateSlotsTest, LoadRestoresSettingsButNeverOutputsOrUnregistered)
{
    store().setFloat (FloatParam::limiterCeiling, -3.0f);
    store().setInt (IntParam::timingModeV3, 2);
    store().setBool (BoolParam::showAxis, true);
    slots.save (SLOT_A, store(), processor);

    EXPECT_TRUE (slots[SLOT_A].hasState);
    EXPECT_EQ (slots[SLOT_A].values.floatValues[FloatParam::gainReduction], 0.0f);
    EXPECT_EQ (slots[SLOT_A].values.floatValues[FloatParam::detectorEQTrim], 0.0f); // not registered in the plug-in

    // Each setting moves away from its saved value, so load has to write it back. The last three
    // get values other than 0, which makes an unwanted overwrite visible.
    store().setFloat (FloatParam::limiterCeiling, -8.0f);
    store().setInt (IntParam::timingModeV3, 4);
    store().setBool (BoolParam::showAxis, false);
    store().setFloat (FloatParam::gainReduction, -5.0f);
    store().setFloat (FloatParam::gainChangeWrite, 1.5f);
    store().setFloat (FloatParam::detectorEQTrim, 2.0f);

    // Starts after the six changes above, so the three events counted below belong to load.
    paramstest::ScopedRecorder recorder (store());
    EXPECT_TRUE (slots.load (SLOT_A, store(), processor));

    EXPECT_EQ (store().floatValues[FloatParam::limiterCeiling], -3.0f);
    EXPECT_EQ (store().intValues[IntParam::timingModeV3], 2);
    EXPECT_TRUE (store().boolValues[BoolParam::showAxis]);
    // The slot holds 0 for gainReduction and detectorEQTrim, so a load that copied every value
    // would turn -5 and 2 into 0.
    EXPECT_EQ (store().floatValues[FloatParam::gainReduction], -5.0f);
    EXPECT_EQ (store().floatValues[FloatParam::gainChangeWrite], 1.5f);
    EXPECT_EQ (store().floatValues[FloatParam::detectorEQTrim], 2.0f);

    // Ordinary changes, floats first, then ints, then bools.
    ASSERT_EQ (recorder.events.size(), 3u);
    EXPECT_EQ (recorder.events[0].kind, PARAM_KIND_FLOAT);
    EXPECT_EQ (recorder.events[1].kind, PARAM_KIND_INT);
    EXPECT_EQ (recorder.events[2].kind, PARAM_KIND_BOOL);
    for (const auto& event : recorder.events)
        EXPECT_FALSE (event.silent);
}

// A filled record carries slot and hasState plus 97 + 32 + 34 = 163 values, which makes 165
// properties. Empty slots still get a record, so the tree has three children whatever was saved.
TEST_F (LoudnessStateSlotsTest, TreeHoldsActiveSlotAndOnlyFilledSlotValues)
{
    store().setFloat (FloatParam::limiterCeiling, -6.0f);
    slots.save (SLOT_B, store(), processor);

    const auto tree = slots.toValueTree (SLOT_B, processor);
    EXPECT_EQ (tree.getType(), LoudnessStateSlots::slotsType);
    // The active slot is stored as its index, so SLOT_B becomes 1.
    EXPECT_EQ (static_cast<int> (tree["activeSlot"]), 1);
    ASSERT_EQ (tree.getNumChildren(), 3);

    for (int s = 0; s < 3; ++s)
    {
        const auto child = tree.getChild (s);
        EXPECT_EQ (child.getType().toString(), "ABSlot");
        EXPECT_EQ (static_cast<int> (child["slot"]), s);
        EXPECT_EQ (static_cast<bool> (child["hasState"]), s == SLOT_B);
        EXPECT_EQ (child.hasProperty (floatKey (FloatParam::limiterCeiling)), s == SLOT_B);
        // These hold for the filled slot too: outputs and unregistered parameters get no key at
        // all, not a key with 0.
        EXPECT_FALSE (child.hasProperty (floatKey (FloatParam::gainReduction)));
        EXPECT_FALSE (child.hasProperty (floatKey (FloatParam::gainChangeWrite)));
        EXPECT_FALSE (child.hasProperty (floatKey (FloatParam::detectorEQTrim)));
    }

    // Every registered parameter but the two outputs: 97 floats, 32 ints, 34 bools.
    EXPECT_EQ (tree.getChild (SLOT_B).getNumProperties(), 2 + 97 + 32 + 34);
    EXPECT_DOUBLE_EQ (static_cast<double> (tree.getChild (SLOT_B)[floatKey (FloatParam::limiterCeiling)]), -6.0);
}

// Restore rules, each a list of slot records (properties) in child order.
struct RestoreCase
{
    const char* name;
    juce::var activeSlot; // void: missing
    // The outer list has one entry per child of the tree, the inner one that child's properties as
    // key and value.
    std::vector<std::vector<std::pair<juce::Identifier, juce::var>>> children;
    // The index fromValueTree must return, which can name a slot without state: the first case
    // expects 2 although no slot is filled.
    int expectedActive;
    std::array<bool, 3> expectedHasState;
    // Compared only when slot B ends up filled; in the other cases the number has no effect.
    float expectedCeilingInB;
};

TEST_F (LoudnessStateSlotsTest, RestoreTable)
{
    const juce::Identifier ceiling = floatKey (FloatParam::limiterCeiling);
    // Two cases show the rules at work. An active slot of 7 lies outside 0 to 2 and falls back to
    // 0. With two records for slot 1, the ceiling goes from -4 to -9, and the text values "1" and
    // "-9" are read as true and as a number.
    const std::vector<RestoreCase> cases {
        { "no hasState anywhere", 2, { { { "slot", 0 } }, { { "slot", 1 }, { ceiling, -4 } } }, 2, { false, false, false }, 0.0f },
        { "slot 3 and missing slot ignored", 1, { { { "slot", 3 }, { "hasState", true } }, { { "hasState", true } } }, 1, { false, false, false }, 0.0f },
        { "active out of range gives A", 7, { { { "slot", 1 }, { "hasState", true }, { ceiling, -4 } } }, 0, { false, true, false }, -4.0f },
        { "missing active gives A", {}, {}, 0, { false, false, false }, 0.0f },
        { "later record wins", 1, { { { "slot", 1 }, { "hasState", true }, { ceiling, -4 } }, { { "slot", 1 }, { "hasState", "1" }, { ceiling, "-9" } } }, 1, { false, true, false }, -9.0f },
        { "missing key reads 0", 1, { { { "slot", 1 }, { "hasState", true } } }, 1, { false, true, false }, 0.0f },
        { "non-finite key reads 0", 1, { { { "slot", 1 }, { "hasState", true }, { ceiling, "nan" } } }, 1, { false, true, false }, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Filled slots before the restore: it empties them first.
        for (int s = 0; s < 3; ++s)
            slots.save (static_cast<StateSlot> (s), store(), processor);

        juce::ValueTree tree (LoudnessStateSlots::slotsType);
        // A void entry leaves the property out of the tree entirely, which is how the case without
        // an active slot is built.
        if (! c.activeSlot.isVoid())
            tree.setProperty ("activeSlot", c.activeSlot, nullptr);
        for (const auto& properties : c.children)
        {
            juce::ValueTree child ("Anything"); // the type is not looked at
            for (const auto& [key, value] : properties)
                child.setProperty (key, value, nullptr);
            // Appending keeps the order of the table, on which the case with two records for one
            // slot depends.
            tree.appendChild (child, nullptr);
        }

        EXPECT_EQ (slots.fromValueTree (tree, processor), c.expectedActive) << c.name;
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ (slots[s].hasState, c.expectedHasState[static_cast<size_t> (s)]) << c.name << " slot " << s;
        if (slots[SLOT_B].hasState)
        {
            EXPECT_EQ (slots[SLOT_B].values.floatValues[FloatParam::limiterCeiling], c.expectedCeilingInB) << c.name;
        }
    }
}

TEST_F (LoudnessStateSlotsTest, RestoredValuesAreKeptInsideTheirChoicesAndApplyThroughTheLimits)
{
    juce::ValueTree tree (LoudnessStateSlots::slotsType);
    juce::ValueTree child ("ABSlot");
    child.setProperty ("slot", 2, nullptr);
    child.setProperty ("hasState", true, nullptr);
    // Far above the last choice. The slot is inspected before any load, so fromValueTree itself
    // must bring the value down to the last index, choices - 1.
    child.setProperty (intKey (IntParam::timingModeV3), 99, nullptr);
    child.setProperty (boolKey (BoolParam::showAxis), "1", nullptr);
    tree.appendChild (child, nullptr);

    slots.fromValueTree (tree, processor);
    const int choices = PluginParamCatalogue::intInfo (IntParam::timingModeV3).choiceCount();
    // Without a choice, the expected index below would be -1 and the check would mean nothing.
    ASSERT_GT (choices, 0);
    EXPECT_EQ (slots[SLOT_C].values.intValues[IntParam::timingModeV3], choices - 1);
    EXPECT_TRUE (slots[SLOT_C].values.boolValues[BoolParam::showAxis]);

    // The absent ceiling applies as 0, limited by the store like any change.
    store().setFloat (FloatParam::limiterCeiling, -5.0f);
    // The live ceiling was just set to -5, so reading 0 afterwards shows that load really wrote
    // the absent value.
    EXPECT_TRUE (slots.load (SLOT_C, store(), processor));
    EXPECT_EQ (store().floatValues[FloatParam::limiterCeiling], 0.0f);
    EXPECT_EQ (store().intValues[IntParam::timingModeV3], choices - 1);
}

// A is filled and C stays empty, so the answers tell them apart: if 3 were cut down to the nearest
// slot, it would give C and hasState would be false.
TEST_F (LoudnessStateSlotsTest, IndexOutsideTheSlotsAnswersA)
{
    slots.save (SLOT_A, store(), processor);
    EXPECT_TRUE (slots[-1].hasState);
    EXPECT_TRUE (slots[3].hasState);
    EXPECT_FALSE (slots[SLOT_C].hasState);
}
} // namespace
} // namespace loudness_state_slots_test
