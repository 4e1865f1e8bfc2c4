/*
 * Checks how saved parameter values travel between a ValueTree and a PluginParams store, in both
 * directions and for both editions. Restores put a known value in the store, build a tree from a
 * few properties, run Reader::applyParameters and look at the store afterwards; saves run
 * Reader::writeParameters and look at the tree. A Generic supplies the edition and the processor
 * that owns the store, and a new one is built for each restore or edition, so nothing carries over
 * between cases. The long restoreCases table drives one parameterised test, while order, counts,
 * the round trip and the serialiser without an engine have tests of their own.
 */
#include "processor/LoudnessStateSerializationBase.h"

#include "engine/LoudnessEnums.h"
#include "params/ParamsTestSupport.h"
#include "processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace loudness_state_serialization_base_test
{
namespace
{
using paramstest::ScopedEdition;
using Reader = LoudnessStateSerializationCommon;

// A generic processor of the chosen edition: its store holds the defaults and
// the limits of that edition's host registration.
struct Generic
{
    // The explicit constructor sets only the edition; the processor is then built by its default
    // constructor under that edition.
    explicit Generic (PluginEdition::Kind kind) : edition (kind) {}

    // The reference points into the processor, so it must not outlive this Generic.
    PluginParams& store() { return processor.getPluginParams(); }

    // Must stay declared before the processor. Members are built in declaration order, so the
    // edition is chosen before the processor registers its parameters, and the processor is
    // destroyed while the edition object still exists. Swapped, the processor would be built under
    // whatever edition was in force before.
    ScopedEdition edition;
    PluginAudioProcessor processor;
};

// Turns a parameter index into the property key it is saved under. The float, int and bool lists
// are indexed separately, so the same number means a different parameter in each of the three
// helpers.
juce::Identifier floatId (int index) { return PluginParams::getFloatParamId (index); }
juce::Identifier intId (int index) { return PluginParams::getIntParamId (index); }
juce::Identifier boolId (int index) { return PluginParams::getBoolParamId (index); }

// Builds a saved state by hand, with the product identifier as its type. Nothing is filled in: a
// key left out of the list is truly absent from the tree, which the "absent" and "missing" cases
// depend on. A key given twice would keep its last value.
juce::ValueTree makeTree (const std::vector<std::pair<juce::Identifier, juce::var>>& properties)
{
    // A ValueTree is a handle to shared data, so returning it by value hands over this same tree,
    // not a deep copy.
    juce::ValueTree tree (PluginAudioProcessor::productIdentifier);
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

// Reads straight from the store's arrays and widens to double, so that one table column can hold
// the values of all three kinds. A bool becomes 1.0 or 0.0, and a kind that is neither float nor
// int is taken as bool. The index is not checked and must be valid for the kind.
double readValue (const PluginParams& store, int kind, int index)
{
    switch (kind)
    {
        case PARAM_KIND_FLOAT: return store.floatValues[static_cast<size_t> (index)];
        case PARAM_KIND_INT: return store.intValues[static_cast<size_t> (index)];
        default: return store.boolValues[static_cast<size_t> (index)] ? 1.0 : 0.0;
    }
}

// The counterpart of readValue, but it goes through the store's setters and not the arrays. An int
// loses its fraction in the cast, and any value other than 0.0 makes a bool true.
void writeValue (PluginParams& store, int kind, int index, double value)
{
    switch (kind)
    {
        case PARAM_KIND_FLOAT: store.setFloat (index, static_cast<float> (value)); break;
        case PARAM_KIND_INT: store.setInt (index, static_cast<int> (value)); break;
        default: store.setBool (index, value != 0.0); break;
    }
}

// One restore: the tree's properties, the parameter looked at, its value before
// (a sentinel the restore must replace, or keep) and after.
struct RestoreCase
{
    // Becomes the test's name once other characters are turned into underscores, so two rows must
    // differ in more than punctuation or spaces. It also labels the failure messages.
    const char* name;
    PluginEdition::Kind edition;
    // May be empty, for what a restore does when the state says nothing. Order has no meaning
    // here, since the reader looks keys up by name.
    std::vector<std::pair<juce::Identifier, juce::var>> properties;
    // Chooses which of the three arrays the index applies to; a mismatch with the index would
    // silently look at another parameter.
    int kind;
    int index;
    // Has to survive the store exactly, because the test compares it as a double before restoring.
    // For a float parameter, use a value a float holds without rounding, such as -1.0 or 4.0, and
    // one the parameter accepts.
    double before;
    // Equal to the value before when the restore must leave the parameter alone, as in "float nan
    // is missing" (-1 stays -1). Otherwise it should differ, or the case would pass even if
    // nothing were restored.
    double expected;
};

// Holds no state of its own; the test body builds what each row needs.
class RestoreTable : public ::testing::TestWithParam<RestoreCase>
{
};

TEST_P (RestoreTable, AppliesValueAndLegacyConversion)
{
    const auto& c = GetParam();
    Generic generic (c.edition);
    auto& store = generic.store();

    writeValue (store, c.kind, c.index, c.before);
    // Stops the case if the setter limited or changed the starting value, since the comparison
    // after the restore would then prove nothing.
    ASSERT_DOUBLE_EQ (readValue (store, c.kind, c.index), c.before) << c.name;

    const auto tree = makeTree (c.properties);
    // A deep copy is needed: a plain copy of the ValueTree would share its data and always compare
    // as equal, whatever the restore did to it.
    const auto treeBefore = tree.createCopy();
    Reader::applyParameters (store, tree);

    // The tolerance absorbs float rounding in converted values, such as a ratio of 0.25 restored
    // as 25 percent.
    EXPECT_NEAR (readValue (store, c.kind, c.index), c.expected, 1.0e-4) << c.name;
    // The reader never touches the tree: legacy and unknown keys stay for the next save.
    EXPECT_TRUE (tree.isEquivalentTo (treeBefore)) << c.name;
}

// Short names that keep each table row on one line. A row reads: name, edition, saved properties,
// kind, index, value before, value expected. A legacy key that sets two parameters takes two rows:
// timingMode 5 gives timingModeV3 2 in one and timingLowLatency 1 in the other.
constexpr auto app = PluginEdition::application;
constexpr auto plugin = PluginEdition::plugin;
constexpr int F = PARAM_KIND_FLOAT;
constexpr int I = PARAM_KIND_INT;
constexpr int B = PARAM_KIND_BOOL;

// Values as the XML of a saved state holds them: text.
const std::vector<RestoreCase> restoreCases {
    // Current keys, as text and with the reader's conversions.
    { "float as text", app, { { floatId (FloatParam::limiterCeiling), "-3.5" } }, F, FloatParam::limiterCeiling, -1.0, -3.5 },
    { "float not a number reads 0", app, { { floatId (FloatParam::limiterCeiling), "abc" } }, F, FloatParam::limiterCeiling, -1.0, 0.0 },
    { "float nan is missing", app, { { floatId (FloatParam::limiterCeiling), "nan" } }, F, FloatParam::limiterCeiling, -1.0, -1.0 },
    { "float inf is missing", app, { { floatId (FloatParam::limiterCeiling), "inf" } }, F, FloatParam::limiterCeiling, -1.0, -1.0 },
    { "float beyond float range is missing", app, { { floatId (FloatParam::limiterCeiling), "1e300" } }, F, FloatParam::limiterCeiling, -1.0, -1.0 },
    { "float outside the range is limited", app, { { floatId (FloatParam::limiterCeiling), "-100" } }, F, FloatParam::limiterCeiling, -1.0, -40.0 },
    { "int truncated toward zero", app, { { intId (IntParam::rasterType), "2.9" } }, I, IntParam::rasterType, 0, 2 },
    { "int huge is limited", app, { { intId (IntParam::timingModeV3), "1e12" } }, I, IntParam::timingModeV3, 1, 4 },
    { "int negative is limited", app, { { intId (IntParam::timingModeV3), "-7" } }, I, IntParam::timingModeV3, 1, 0 },
    { "bool 0.5 reads false", app, { { boolId (BoolParam::showAxis), "0.5" } }, B, BoolParam::showAxis, 1, 0 },
    { "bool above 0.5 reads true", app, { { boolId (BoolParam::showAxis), "0.51" } }, B, BoolParam::showAxis, 0, 1 },
    { "bool missing keeps", app, {}, B, BoolParam::showAxis, 1, 1 },
    { "gainReduction always 0", app, { { floatId (FloatParam::gainReduction), "-6" } }, F, FloatParam::gainReduction, -3.0, 0.0 },
    { "gainChangeWrite 0 in the plug-in", plugin, { { floatId (FloatParam::gainChangeWrite), "2" } }, F, FloatParam::gainChangeWrite, 1.0, 0.0 },
    { "gainChangeWrite unread in the application", app, { { floatId (FloatParam::gainChangeWrite), "2" } }, F, FloatParam::gainChangeWrite, 1.0, 1.0 },
    { "unregistered float unread", plugin, { { floatId (FloatParam::detectorEQTrim), "3" } }, F, FloatParam::detectorEQTrim, 1.0, 1.0 },

    // Legacy conversions, in table order.
    { "lookaheadMode", app, { { intId (IntParam::lookaheadMode), 2 } }, I, IntParam::lookaheadModeV2, 5, 2 },
    { "lookaheadModeV2 present wins", app, { { intId (IntParam::lookaheadMode), 2 }, { intId (IntParam::lookaheadModeV2), 6 } }, I, IntParam::lookaheadModeV2, 5, 6 },
    { "timingMode 5", app, { { intId (IntParam::timingMode), 5 } }, I, IntParam::timingModeV3, 4, 2 },
    { "timingMode 5 low latency", app, { { intId (IntParam::timingMode), 5 } }, B, BoolParam::timingLowLatency, 0, 1 },
    { "timingMode 2", app, { { intId (IntParam::timingMode), 2 } }, I, IntParam::timingModeV3, 4, 3 },
    { "timingMode 2 low latency", app, { { intId (IntParam::timingMode), 2 } }, B, BoolParam::timingLowLatency, 1, 0 },
    { "timingMode 0", app, { { intId (IntParam::timingMode), 0 } }, I, IntParam::timingModeV3, 4, 1 },
    { "timingMode wins over timingModeV2", app, { { intId (IntParam::timingMode), 4 }, { intId (IntParam::timingModeV2), 3 } }, I, IntParam::timingModeV3, 3, 1 },
    { "timingModeV2 3", app, { { intId (IntParam::timingModeV2), 3 } }, I, IntParam::timingModeV3, 1, 4 },
    { "timingModeV2 0", app, { { intId (IntParam::timingModeV2), 0 } }, I, IntParam::timingModeV3, 4, 1 },
    { "lowLevelTypeV2 wins", app, { { intId (IntParam::lowLevelTypeV2), 1 }, { intId (IntParam::lowLevelType), 3 } }, I, IntParam::lowLevelTypeV3, 0, 2 },
    { "lowLevelType 3", app, { { intId (IntParam::lowLevelType), 3 } }, I, IntParam::lowLevelTypeV3, 0, 4 },
    { "lowLevelType above 3", app, { { intId (IntParam::lowLevelType), 7 } }, I, IntParam::lowLevelTypeV3, 0, 1 },
    { "lowLevelType negative", app, { { intId (IntParam::lowLevelType), -1 } }, I, IntParam::lowLevelTypeV3, 3, 3 },
    { "sidechainMode application", app, { { intId (IntParam::sidechainMode), 2 } }, I, IntParam::sidechainModeV2, 0, 2 },
    { "historyLengthUnits 2", app, { { intId (IntParam::historyLengthUnits), 2 } }, I, IntParam::historyLengthUnitsV2, 1, 3 },
    { "historyLengthUnits 1", app, { { intId (IntParam::historyLengthUnits), 1 } }, I, IntParam::historyLengthUnitsV2, 3, 1 },
    { "historyLengthUnits 0", app, { { intId (IntParam::historyLengthUnits), 0 } }, I, IntParam::historyLengthUnitsV2, 3, 0 },
    { "IIRContourType 2", app, { { intId (IntParam::IIRContourType), 2 } }, I, IntParam::IIRContourTypeV2, 0, 3 },
    { "IIRContourType 0", app, { { intId (IntParam::IIRContourType), 0 } }, I, IntParam::IIRContourTypeV2, 2, 0 },
    { "bucketCount 36", app, { { floatId (FloatParam::bucketCount), "36" } }, F, FloatParam::bucketSize, 4.0, 25.0 },
    { "bucketSize present wins", app, { { floatId (FloatParam::bucketCount), "36" }, { floatId (FloatParam::bucketSize), "8" } }, F, FloatParam::bucketSize, 4.0, 8.0 },
    { "targetLoudness", app, { { floatId (FloatParam::targetLoudness), "-20" } }, F, FloatParam::targetLoudnessV2, -14.0, -20.0 },
    { "attackLookaheadRatio", app, { { floatId (FloatParam::attackLookaheadRatio), "0.5" } }, F, FloatParam::attackLookaheadPercent, 10.0, 50.0 },
    { "releaseLookaheadRatio", app, { { floatId (FloatParam::releaseLookaheadRatio), "0.25" } }, F, FloatParam::releaseLookaheadPercent, 10.0, 25.0 },
    { "attackHoldLookaheadRatio", app, { { floatId (FloatParam::attackHoldLookaheadRatio), "1.5" } }, F, FloatParam::attackHoldLookaheadPercent, 10.0, 150.0 },
    { "releaseHoldLookaheadRatio", app, { { floatId (FloatParam::releaseHoldLookaheadRatio), "0.75" } }, F, FloatParam::releaseHoldLookaheadPercent, 10.0, 75.0 },
    { "ballisticsType absent", app, {}, I, IntParam::ballisticsType, 1, 3 },
    { "limiterThreshold absent follows the ceiling", app, { { floatId (FloatParam::limiterCeiling), "-2" } }, F, FloatParam::limiterThreshold, -10.0, -2.0 },
    { "thresholdLink absent", app, {}, B, BoolParam::thresholdLink, 0, 1 },
    { "thresholdLink present", app, { { boolId (BoolParam::thresholdLink), "0" } }, B, BoolParam::thresholdLink, 1, 0 },
    { "showCompanion absent in the plug-in", plugin, {}, B, BoolParam::showCompanion, 1, 0 },
    { "showCompanion saved in the plug-in", plugin, { { boolId (BoolParam::showCompanion), "1" } }, B, BoolParam::showCompanion, 0, 1 },
    { "showCompanion untouched by the application", app, {}, B, BoolParam::showCompanion, 1, 1 },
    { "sidechainMode never converted by the plug-in", plugin, { { intId (IntParam::sidechainMode), 2 } }, I, IntParam::sidechainModeV2, 1, 1 },
};

// GoogleTest finds this through the argument's namespace, so it must stay beside RestoreCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo (const RestoreCase& c, std::ostream* out) { *out << c.name; }

// Adds one test per table row; a new row needs no other change.
INSTANTIATE_TEST_SUITE_P (LoudnessStateSerialization, RestoreTable, ::testing::ValuesIn (restoreCases),
                          [] (const auto& test)
                          {
                              // GoogleTest accepts only letters, digits and underscores here and
                              // requires names to be unique. "bool 0.5 reads false" becomes
                              // "bool_0_5_reads_false". The cast to unsigned char is needed
                              // because std::isalnum is undefined for negative values.
                              std::string name (test.param.name);
                              for (auto& character : name)
                                  if (! std::isalnum (static_cast<unsigned char> (character)))
                                      character = '_';
                              return name;
                          });

// The first timing list held the four windows twice, the second time with low
// latency: each legacy value restores as the window and the low-latency switch
// it meant. A saved window or switch of the later lists wins over the legacy key.
TEST (LoudnessStateSerialization, LegacyTimingModeRestoresItsWindowAndLowLatency)
{
    struct Case
    {
        // The legacy key, with or without one of the later keys that must win over it.
        std::vector<std::pair<juce::Identifier, juce::var>> properties;
        int window;      // timingModeV3
        bool lowLatency; // timingLowLatency
    };

    // Builds the old key's property as an int; the later keys in the cases below are given as
    // text, so both forms are read.
    const auto legacy = [] (int v) { return std::make_pair (intId (IntParam::timingMode), juce::var (v)); };
    // Values 0 to 3 give the four windows and 4 to 7 the same four with low latency: 6 is 4 + 2,
    // so the window of 2 (deep) with the switch on. Outside that range, -1 and 8 fall back to
    // focus without low latency. The last three cases show that window and switch are decided
    // separately: with legacy 4 and a saved timingModeV3 of 0, the window is the saved one but low
    // latency still comes from the legacy value.
    const std::vector<Case> cases {
        { { legacy (-1) }, TIMING_MODE_FOCUS, false },
        { { legacy (0) }, TIMING_MODE_FOCUS, false },
        { { legacy (1) }, TIMING_MODE_PRESENT, false },
        { { legacy (2) }, TIMING_MODE_DEEP, false },
        { { legacy (3) }, TIMING_MODE_TRADITIONAL, false },
        { { legacy (4) }, TIMING_MODE_FOCUS, true },
        { { legacy (5) }, TIMING_MODE_PRESENT, true },
        { { legacy (6) }, TIMING_MODE_DEEP, true },
        { { legacy (7) }, TIMING_MODE_TRADITIONAL, true },
        { { legacy (8) }, TIMING_MODE_FOCUS, false },
        { { legacy (4), { intId (IntParam::timingModeV3), "0" } }, TIMING_MODE_TIGHT, true },
        { { legacy (4), { boolId (BoolParam::timingLowLatency), "0" } }, TIMING_MODE_FOCUS, false },
        { { legacy (2), { boolId (BoolParam::timingLowLatency), "1" } }, TIMING_MODE_DEEP, true },
    };

    // Every case runs under both editions, because this conversion must not depend on the edition.
    for (const auto edition : { app, plugin })
        for (const auto& c : cases)
        {
            // Lists the saved keys for the trace, since a failure in a loop would not otherwise
            // say which case it belongs to.
            juce::String keys;
            for (const auto& [key, value] : c.properties)
                keys << key.toString() << "=" << value.toString() << " ";
            SCOPED_TRACE ((edition == app ? "application: " : "plug-in: ") + keys.toStdString());

            // Rebuilt for every case, so a value restored by the one before cannot hide a restore
            // that did nothing.
            Generic generic (edition);
            auto& store = generic.store();
            // Values no case restores, so each restore must set both.
            store.setInt (IntParam::timingModeV3, c.window == TIMING_MODE_TIGHT ? TIMING_MODE_DEEP : TIMING_MODE_TIGHT);
            store.setBool (BoolParam::timingLowLatency, ! c.lowLatency);

            Reader::applyParameters (store, makeTree (c.properties));

            EXPECT_EQ (store.intValues[static_cast<size_t> (IntParam::timingModeV3)], c.window);
            EXPECT_EQ (store.boolValues[static_cast<size_t> (BoolParam::timingLowLatency)], c.lowLatency);
        }
}

// The block size and the low-latency switch must reach the store before ordinary parameters do,
// wherever they stand in the tree.
TEST (LoudnessStateSerialization, LatencyParametersAreAppliedInTheFirstPass)
{
    Generic generic (app);
    auto& store = generic.store();
    // These starting values differ from the ones in the tree, so each of the three parameters
    // really changes during the restore.
    store.setFloat (FloatParam::blockSize, 256.0f);
    store.setBool (BoolParam::timingLowLatency, false);
    store.setFloat (FloatParam::limiterCeiling, -1.0f);
    // Created after the setters above, so their changes are not among the recorded events. It
    // refers to the store and, being declared later, is destroyed before it.
    paramstest::ScopedRecorder recorder (store);

    // The ceiling is put first on purpose: a reader that followed the order of the tree would
    // apply it before the other two and fail below.
    const auto tree = makeTree ({ { floatId (FloatParam::limiterCeiling), "-7" },
                                  { floatId (FloatParam::blockSize), "1024" },
                                  { boolId (BoolParam::timingLowLatency), "1" } });
    Reader::applyParameters (store, tree);

    std::vector<std::pair<int, int>> order;
    for (const auto& event : recorder.events)
    {
        // A restore must not produce any event without the silent flag.
        EXPECT_TRUE (event.silent);
        order.emplace_back (event.kind, event.index);
    }

    // Gives the place of the first matching event, or the number of events when there is none.
    const auto position = [&order] (int kind, int index)
    { return std::find (order.begin(), order.end(), std::make_pair (kind, index)) - order.begin(); };

    // Proves the ceiling was recorded at all. Without this, a missing ceiling would get the
    // position past the end and the next comparison would pass for the wrong reason.
    ASSERT_LT (position (F, FloatParam::limiterCeiling), static_cast<long> (order.size()));
    // No separate check is needed for the other two: if either were missing, its position would be
    // the number of events, and this comparison or the next would fail.
    EXPECT_LT (position (B, BoolParam::timingLowLatency), position (F, FloatParam::limiterCeiling));
    EXPECT_LT (position (F, FloatParam::blockSize), position (B, BoolParam::timingLowLatency));
}

TEST (LoudnessStateSerialization, WriterTakesHostValuesKeepsOtherKeysAndDropsOutputs)
{
    for (const auto kind : { app, plugin })
    {
        Generic generic (kind);
        auto& store = generic.store();
        store.setFloat (FloatParam::limiterCeiling, -4.0f);
        store.setInt (IntParam::timingModeV3, 2);

        // One key no parameter owns, and two output floats as an older state might hold them. The
        // writer works on this filled tree, so the test sees what it removes as well as what it
        // adds.
        auto tree = makeTree ({ { "legacyKey", "kept" },
                                { floatId (FloatParam::gainReduction), "-5" },
                                { floatId (FloatParam::gainChangeWrite), "3" } });

        // What the instance holds is saved, as its host parameter reads it,
        // never a value the parameter was handed that the instance did not
        // take (a setting only a restore changes, a told value coming back).
        store.floatValues[FloatParam::limiterCeiling] = -9.0f;
        // The array was assigned directly just before, bypassing setFloat, so -9 is known only to
        // the store's own array. The save must contain that and not the -4 given to the setter.
        Reader::writeParameters (store, tree, &generic.processor, nullptr);

        // Takes no edition argument, so it has to be asked while this Generic keeps its edition in
        // force.
        const auto& registered = PluginAudioParameterState::getRegisteredParameters();
        // With the saved counts expected in SavedCountsPerEdition, the application has 107 + 37 +
        // 36 = 180 registered parameters, and 180 - 1 + 1 + 1 = 181 properties. The plug-in has 99
        // + 32 + 34 = 165, and 165 - 2 + 1 + 0 = 164.
        const int expectedProperties = static_cast<int> (registered.registeredFloats.count() + registered.registeredInts.count()
                                                         + registered.registeredBools.count())
                                     - (kind == plugin ? 2 : 1) // the output floats are removed
                                     + 1                        // "legacyKey"
                                     + (kind == plugin ? 0 : 1); // unregistered "gainChangeWrite" stays
        EXPECT_EQ (tree.getNumProperties(), expectedProperties);
        EXPECT_EQ (tree["legacyKey"].toString(), "kept");
        EXPECT_FALSE (tree.hasProperty (floatId (FloatParam::gainReduction)));
        // The same key is treated differently by edition: the plug-in registers it as an output
        // and drops it, while to the application it is just another unknown key to keep.
        EXPECT_EQ (tree.hasProperty (floatId (FloatParam::gainChangeWrite)), kind == app);
        EXPECT_DOUBLE_EQ (static_cast<double> (tree[floatId (FloatParam::limiterCeiling)]), -9.0);
        EXPECT_EQ (static_cast<int> (tree[intId (IntParam::timingModeV3)]), 2);

        // Without a source the store's own values are written.
        Reader::writeParameters (store, tree, nullptr, nullptr);
        EXPECT_DOUBLE_EQ (static_cast<double> (tree[floatId (FloatParam::limiterCeiling)]), -9.0);
    }
}

// Pins the number of saved parameters, so that adding, removing or unregistering one cannot change
// the saved format unnoticed. A deliberate change has to update these figures.
TEST (LoudnessStateSerialization, SavedCountsPerEdition)
{
    // Counts are in the order float, int, bool, and exclude the output floats the writer drops.
    // Each edition therefore saves fewer floats than it registers.
    const std::pair<PluginEdition::Kind, std::array<int, 3>> expected[] { { app, { 106, 37, 36 } }, { plugin, { 97, 32, 34 } } };

    for (const auto& [kind, counts] : expected)
    {
        Generic generic (kind);
        juce::ValueTree tree (PluginAudioProcessor::productIdentifier);
        Reader::writeParameters (generic.store(), tree, &generic.processor, nullptr);

        // The braces set all three counters to zero before they are added to.
        std::array<int, 3> found {};
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i).toString();
            // The find functions give a negative index for a name that is not in their list, so
            // each property is counted only under the kind that knows it.
            found[0] += PluginParamCatalogue::findFloat (name) >= 0 ? 1 : 0;
            found[1] += PluginParamCatalogue::findInt (name) >= 0 ? 1 : 0;
            found[2] += PluginParamCatalogue::findBool (name) >= 0 ? 1 : 0;
        }
        EXPECT_EQ (found, counts);
    }
}

TEST (LoudnessStateSerialization, WriteThenReadReproducesEveryRegisteredValue)
{
    Generic source (app);
    auto& from = source.store();
    from.setFloat (FloatParam::limiterCeiling, -2.5f);
    from.setFloat (FloatParam::bucketSize, 12.0f);
    from.setInt (IntParam::timingModeV3, 3);
    from.setInt (IntParam::rasterType, 4);
    // Flipped rather than set to a fixed value, so it differs from the default whatever that is,
    // and a restore that skipped it would show.
    from.setBool (BoolParam::showAxis, ! from.boolValues[BoolParam::showAxis]);

    juce::ValueTree tree (PluginAudioProcessor::productIdentifier);
    Reader::writeParameters (from, tree, &source.processor, nullptr);
    // Through XML, as a saved state travels.
    const auto reread = juce::ValueTree::fromXml (*tree.createXml());

    // A second processor that starts from the defaults, so the values set on the source can only
    // arrive through the tree.
    Generic target (app);
    Reader::applyParameters (target.store(), reread);

    const auto& registered = PluginAudioParameterState::getRegisteredParameters();
    for (int i = 0; i < FloatParam::count; ++i)
    {
        // Unregistered parameters are not saved, so there is nothing to compare. gainReduction is
        // registered but left out too: the writer drops it and the reader always sets it to 0.
        if (! (registered.registeredFloats.test (static_cast<size_t> (i)) && i != FloatParam::gainReduction))
            continue;
        // Allows a few units in the last place, as the value has been through text and back. The
        // ints and bools below must match exactly.
        EXPECT_FLOAT_EQ (target.store().floatValues[static_cast<size_t> (i)], from.floatValues[static_cast<size_t> (i)]) << i;
    }
    for (int i = 0; i < IntParam::count; ++i)
    {
        if (! (registered.registeredInts.test (static_cast<size_t> (i))))
            continue;
        EXPECT_EQ (target.store().intValues[static_cast<size_t> (i)], from.intValues[static_cast<size_t> (i)]) << i;
    }
    for (int i = 0; i < BoolParam::count; ++i)
    {
        if (! (registered.registeredBools.test (static_cast<size_t> (i))))
            continue;
        EXPECT_EQ (target.store().boolValues[static_cast<size_t> (i)], from.boolValues[static_cast<size_t> (i)]) << i;
    }
}

// Neither serialiser is given an engine. Each call must return without failing, and the tree must
// still hold just the one property it started with.
TEST (LoudnessStateSerialization, SerialiserWithoutEngineDoesNothing)
{
    auto tree = makeTree ({ { "legacyKey", 1 } });
    // The two variants differ in their interface: this one's write takes two more arguments,
    // passed here as null, while the engine variant takes only the tree.
    LoudnessStateSerializationBase<false> processorSerialiser;
    processorSerialiser.writeParametersToState (tree, nullptr, nullptr);
    processorSerialiser.applyParametersFromState (tree);

    LoudnessStateSerializationBase<true> engineSerialiser;
    engineSerialiser.writeParametersToState (tree);
    // Checked once at the end, so it covers the writes of both variants: a parameter written by
    // either would raise the count above 1.
    EXPECT_EQ (tree.getNumProperties(), 1);
}
} // namespace
} // namespace loudness_state_serialization_base_test
