/*
 * Loads presets and themes from JSON text into a parameter store and checks which values arrive,
 * which are filtered, converted or limited, and who is notified. A typical test makes the load
 * settings, brings the store into a known state, calls loadPreset or resetForPresetLoad and then
 * reads params and the counters of listener. The load settings live outside the loaders, so they
 * have to be made before the call they are to affect. Where a test reaches into the resource store
 * itself, it holds the lock in a block that ends before a loader is called.
 */
#include "PresetsTestFixture.h"

#include <cmath>

namespace loudness_presets_test
{
namespace
{
// One expected parameter; kind decides which array the index belongs to. The value is a double for
// all three kinds: it is cast to int for an int, compared within 1e-4 for a float and taken as
// true for a bool when it is not 0.
struct Expect
{
    ParamKind kind;
    int index;
    double value;
};

void expectValues (const PluginParams& params, const std::vector<Expect>& expected, const char* description)
{
    for (const auto& e : expected)
    {
        switch (e.kind)
        {
            case PARAM_KIND_INT: EXPECT_EQ (params.intValues[(size_t) e.index], (int) e.value) << description << ": int " << e.index; break;
            case PARAM_KIND_FLOAT: EXPECT_NEAR (params.floatValues[(size_t) e.index], e.value, 1e-4) << description << ": float " << e.index; break;
            case PARAM_KIND_BOOL: EXPECT_EQ (params.boolValues[(size_t) e.index], e.value != 0) << description << ": bool " << e.index; break;
        }
    }
}

// Compares two whole stores. NaN is unequal to itself, so it is matched explicitly; without that,
// two equal stores with a NaN parameter would count as different. std::equal takes its length from
// a, so b must hold at least as many floats.
bool sameValues (const PluginParameterState& a, const PluginParameterState& b)
{
    return a.intValues == b.intValues && a.boolValues == b.boolValues
        && std::equal (a.floatValues.begin(), a.floatValues.end(), b.floatValues.begin(),
                       [] (float x, float y) { return x == y || (std::isnan (x) && std::isnan (y)); });
}

// One preset applied to a store at its defaults under given load settings.
struct LoadCase
{
    const char* description;
    bool visuals;
    bool ranges;
    PresetType type;
    const char* preset;
    std::vector<Expect> expected;
};

// The gain rows turn on the default targetSPL of 83. In a coupled mode trueGainV3 3 becomes
// targetSPL 83 + 3 = 86; in direct mode targetSPL 73 becomes trueGainV3 83 - 73 = 10 and targetSPL
// itself stays 83; targetSPL 0 would give 83 and is limited to 48. Forced ranges let
// targetLoudnessV2 in but not gainReduction. The number 1e999 overflows to infinity, so deltaY
// keeps its default of 4.
const LoadCase loadCases[] = {
    { "visuals off", false, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"historyLengthUnitsV2": 2, "timingModeV3": 4}, "parametersFloat": {"deltaX": 9, "sourceR": 10}})",
      { { PARAM_KIND_INT, IntParam::historyLengthUnitsV2, 1 }, { PARAM_KIND_INT, IntParam::timingModeV3, 4 },
        { PARAM_KIND_FLOAT, FloatParam::deltaX, 4 }, { PARAM_KIND_FLOAT, FloatParam::sourceR, 61 } } },
    { "visuals on", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"historyLengthUnitsV2": 2}, "parametersFloat": {"deltaX": 9, "sourceR": 10}})",
      { { PARAM_KIND_INT, IntParam::historyLengthUnitsV2, 2 }, { PARAM_KIND_FLOAT, FloatParam::deltaX, 9 },
        { PARAM_KIND_FLOAT, FloatParam::sourceR, 10 } } },
    { "ranges off", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"dynamicsType": 3}, "parametersFloat": {"targetLoudnessV2": -20, "gainReduction": 5, "gainChangeWrite": 5}})",
      { { PARAM_KIND_INT, IntParam::dynamicsType, 0 }, { PARAM_KIND_FLOAT, FloatParam::targetLoudnessV2, -16 },
        { PARAM_KIND_FLOAT, FloatParam::gainReduction, 0 }, { PARAM_KIND_FLOAT, FloatParam::gainChangeWrite, 0 } } },
    { "ranges off, forced by the preset", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersFloat": {"targetLoudnessV2": -20, "gainReduction": 5}, "options": {"version": 2, "forceLoadPresetRanges": true}})",
      { { PARAM_KIND_FLOAT, FloatParam::targetLoudnessV2, -20 }, { PARAM_KIND_FLOAT, FloatParam::gainReduction, 0 } } },
    { "ranges on", true, true, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"dynamicsType": 3}, "parametersFloat": {"targetLoudnessV2": -20}})",
      { { PARAM_KIND_INT, IntParam::dynamicsType, 3 }, { PARAM_KIND_FLOAT, FloatParam::targetLoudnessV2, -20 } } },
    { "legacy key without version", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"7": 3}, "parametersFloat": {"57": 6.5}, "parametersBool": {"1": true}})",
      { { PARAM_KIND_INT, IntParam::lookaheadMode, 3 }, { PARAM_KIND_FLOAT, FloatParam::deltaX, 6.5 },
        { PARAM_KIND_BOOL, BoolParam::bypass, 1 } } },
    { "legacy key with version 2", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"7": 3}, "options": {"version": 2}})", { { PARAM_KIND_INT, IntParam::lookaheadMode, 1 } } },
    { "legacy key with version 3", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"7": 3}, "options": {"version": 3}})", { { PARAM_KIND_INT, IntParam::lookaheadMode, 1 } } },
    { "trueGainV3 in a coupled mode sets targetSPL", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"trueGainModeV2": 1}, "parametersFloat": {"trueGainV3": 3}})",
      { { PARAM_KIND_FLOAT, FloatParam::targetSPL, 86 }, { PARAM_KIND_FLOAT, FloatParam::trueGainV3, 0 } } },
    { "targetSPL in direct mode sets trueGainV3", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersFloat": {"targetSPL": 73}})",
      { { PARAM_KIND_FLOAT, FloatParam::trueGainV3, 10 }, { PARAM_KIND_FLOAT, FloatParam::targetSPL, 83 } } },
    { "targetSPL difference beyond 48 dB", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersFloat": {"targetSPL": 0}})", { { PARAM_KIND_FLOAT, FloatParam::trueGainV3, 48 } } },
    { "scaleLookahead takes the window after the pass's ints", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"timingModeV3": 4}, "parametersFloat": {"lookaheadBudgetMs": 0.1}, "options": {"version": 2, "scaleLookahead": true}})",
      { { PARAM_KIND_FLOAT, FloatParam::lookaheadBudgetMs, 30 } } },
    { "values the store would take unchecked are limited", true, false, PRESET_TYPE_PRESETS,
      R"({"parametersInt": {"limiterMode": 9}, "parametersFloat": {"rmsWindowMs": 1e9, "deltaY": 1e999}})",
      { { PARAM_KIND_INT, IntParam::limiterMode, 2 }, { PARAM_KIND_FLOAT, FloatParam::rmsWindowMs, 30000 },
        { PARAM_KIND_FLOAT, FloatParam::deltaY, 4 } } },
    { "a theme sets only its colours, whatever the settings", false, false, PRESET_TYPE_THEMES,
      R"({"parametersInt": {"timingModeV3": 4}, "parametersFloat": {"sourceR": 1, "outputB": 2, "deltaX": 9}, "parametersBool": {"bypass": true}})",
      { { PARAM_KIND_FLOAT, FloatParam::sourceR, 1 }, { PARAM_KIND_FLOAT, FloatParam::outputB, 2 },
        { PARAM_KIND_FLOAT, FloatParam::deltaX, 4 }, { PARAM_KIND_INT, IntParam::timingModeV3, 2 },
        { PARAM_KIND_BOOL, BoolParam::bypass, 0 } } },
};
} // namespace

class LoudnessPresetsTest : public PresetsTestFixture
{
};

TEST_F (LoudnessPresetsTest, LoadTable)
{
    for (const auto& c : loadCases)
    {
        // Back to the defaults for every row, since a filtered parameter keeps what it had and
        // would otherwise show the value of an earlier row.
        params.resetParams (true, true, true);
        setLoadSettings (c.visuals, c.ranges, true);
        const auto preset = juce::JSON::parse (c.preset);
        // Mistyped JSON would parse to void, and loading void changes nothing, so a row that
        // expects defaults would pass without testing anything.
        ASSERT_TRUE (preset.isObject()) << c.description;

        if (c.type == PRESET_TYPE_THEMES)
            themes.loadPreset (preset, true);
        else
            presets.loadPreset (preset, true);

        expectValues (params, c.expected, c.description);
    }
}

TEST_F (LoudnessPresetsTest, LegacyKeysAreConvertedOnACopy)
{
    setList (PRESET_TYPE_PRESETS, R"([{"name": "Old", "parametersInt": {"7": 3}}])");
    juce::var shared;
    {
        // Held just long enough to take the reference. Copying a var that holds an object shares
        // the object, so shared still points into the list, and a change made through it would
        // show up there.
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        shared = store->presets["presets"][0]; // the store's own object, as the interface hands it out
    }

    // The result gains the named key beside the numeric one and is marked as version 2. Numeric
    // keys are not honoured under version 2, so the "7" that remains has no effect there.
    const auto converted = presets.convertLegacyKeys (shared);
    EXPECT_EQ (static_cast<int> (converted["parametersInt"]["lookaheadMode"]), 3);
    EXPECT_TRUE (converted["parametersInt"].hasProperty ("7"));
    EXPECT_EQ (static_cast<int> (converted["options"]["version"]), 2);

    presets.loadPreset (shared, true);
    EXPECT_EQ (params.intValues[IntParam::lookaheadMode], 3);
    EXPECT_EQ (presets.getPresetMatchHint(), "Old");

    // The list entry stays as it was.
    EXPECT_EQ (juce::JSON::toString (getList (PRESET_TYPE_PRESETS)[0], true), R"({"name": "Old", "parametersInt": {"7": 3}})");
}

TEST_F (LoudnessPresetsTest, FullResetWithAndWithoutDefaultPreset)
{
    LoudnessParams fresh;
    fresh.resetParams (true, true, true);
    const auto fullReset = presets.findPreset ("Full Reset");
    ASSERT_TRUE (fullReset.isObject());

    struct Case
    {
        const char* description;
        const char* defaultPreset; // null: none stored
        // Full Reset itself notifies once, and a stored default preset is loaded inside it and
        // notifies again, which makes 2.
        int expectedPresetLoaded;
        const char* expectedHint;
        float expectedDeltaX;
    };
    // The last row guards against endless nesting: a default preset that is itself named Full
    // Reset does not start another reset, so the count stops at 2 and its deltaX of 8 arrives.
    const Case cases[] = {
        { "no default preset", nullptr, 1, "", 4.0f },
        { "default preset, applied unfiltered", R"({"name": "Mine", "parametersFloat": {"deltaX": 7}})", 2, "Mine", 7.0f },
        { "default preset named Full Reset ends", R"({"name": "Full Reset", "parametersFloat": {"deltaX": 8}})", 2, "Full Reset", 8.0f },
    };

    setLoadSettings (false, false, true); // filters would keep deltaX out of an ordinary load
    for (const auto& c : cases)
    {
        {
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            store->defaultPreset = c.defaultPreset != nullptr ? juce::JSON::parse (c.defaultPreset) : juce::var();
        }

        // Brings the store and the flag into a state that Full Reset has to undo. Without these
        // changes the comparison with fresh could hold even if nothing had been reset.
        params.setFloat (FloatParam::targetLoudnessV2, -30.0f);
        params.setInt (IntParam::timingModeV3, 4);
        params.setBool (BoolParam::bypass, true);
        presets.loadedPresetForcesLoadPresetRanges = true;
        listener.presetsLoaded = 0;

        presets.loadPreset (fullReset, true);

        EXPECT_EQ (listener.presetsLoaded, c.expectedPresetLoaded) << c.description;
        EXPECT_EQ (presets.getPresetMatchHint(), c.expectedHint) << c.description;
        EXPECT_FALSE (presets.loadedPresetForcesLoadPresetRanges) << c.description;
        EXPECT_FLOAT_EQ (params.floatValues[FloatParam::deltaX], c.expectedDeltaX) << c.description;

        // deltaX was checked above and may come from the default preset, so it is returned to its
        // default before everything is compared with fresh.
        params.setFloat (FloatParam::deltaX, 4.0f);
        EXPECT_TRUE (sameValues (params, fresh)) << c.description;
    }
}

TEST_F (LoudnessPresetsTest, SecondIdenticalLoadNotifiesNoParameter)
{
    const auto preset = presets.findPreset ("Broadcast - EBU R 128 Programme");
    ASSERT_TRUE (preset.isObject());

    presets.loadPreset (preset, true);
    EXPECT_GT (listener.changes, 0);
    EXPECT_EQ (listener.presetsLoaded, 1);
    EXPECT_TRUE (presets.loadedPresetForcesLoadPresetRanges);

    // From here the counter covers the second load only. The values are already in place, so no
    // parameter changes, yet presetLoaded is still sent and its count goes from 1 to 2.
    listener.changes = 0;
    presets.loadPreset (preset, true);
    EXPECT_EQ (listener.changes, 0);
    EXPECT_EQ (listener.presetsLoaded, 2);

    // A void preset changes nothing and notifies nobody.
    presets.loadPreset (juce::var(), true);
    EXPECT_EQ (listener.presetsLoaded, 2);
    EXPECT_EQ (presets.getPresetMatchHint(), "Broadcast - EBU R 128 Programme");

    // One that is not an object empties the hint, applies nothing, still notifies.
    presets.loadPreset (juce::var (5), true);
    EXPECT_EQ (listener.changes, 0);
    EXPECT_EQ (listener.presetsLoaded, 3);
    EXPECT_EQ (presets.getPresetMatchHint(), "");
    EXPECT_FALSE (presets.loadedPresetForcesLoadPresetRanges);
}

TEST_F (LoudnessPresetsTest, ResetBeforeLoadKeepsWhatTheFiltersProtect)
{
    struct Case
    {
        const char* description;
        bool visuals;
        bool ranges;
        bool resetOnLoad;
        const char* preset;
        float expectedDeltaX; // visual, changed to 9 beforehand
        float expectedTarget; // range, changed to -30 beforehand
        float expectedDryWet; // neither, changed to 50 beforehand
    };
    // Forced ranges work the other way round in a reset than in a load: a load lets the preset's
    // range values in, while the reset leaves targetLoudnessV2 at -30 instead of returning it to
    // -16. Full Reset is passed over here, so all three probes stay as set, just as with the reset
    // switched off.
    const Case cases[] = {
        { "visuals and ranges off", false, false, true, R"({"name": "P"})", 9.0f, -30.0f, 100.0f },
        { "visuals and ranges on", true, true, true, R"({"name": "P"})", 4.0f, -16.0f, 100.0f },
        { "ranges on, preset forces its ranges", true, true, true, R"({"name": "P", "options": {"forceLoadPresetRanges": true}})", 4.0f, -30.0f, 100.0f },
        { "no reset before loads", true, true, false, R"({"name": "P"})", 9.0f, -30.0f, 50.0f },
        { "Full Reset is reset by its load", true, true, true, R"({"name": "Full Reset"})", 9.0f, -30.0f, 50.0f },
    };

    for (const auto& c : cases)
    {
        setLoadSettings (c.visuals, c.ranges, c.resetOnLoad);
        // The probes are set in each pass because an earlier reset may have returned them to 4,
        // -16 and 100.
        params.setFloat (FloatParam::deltaX, 9.0f);
        params.setFloat (FloatParam::targetLoudnessV2, -30.0f);
        params.setFloat (FloatParam::dryWet, 50.0f);

        presets.resetForPresetLoad (juce::JSON::parse (c.preset));

        EXPECT_FLOAT_EQ (params.floatValues[FloatParam::deltaX], c.expectedDeltaX) << c.description;
        EXPECT_FLOAT_EQ (params.floatValues[FloatParam::targetLoudnessV2], c.expectedTarget) << c.description;
        EXPECT_FLOAT_EQ (params.floatValues[FloatParam::dryWet], c.expectedDryWet) << c.description;
    }

    // The filters are called on the type, without a loader, so they answer from the load settings
    // made here. With everything on, excludeParam lets targetLoudnessV2 through and the variant
    // without preset ranges holds it back.
    setLoadSettings (true, true, true);
    EXPECT_FALSE (LoudnessPresets<PRESET_TYPE_PRESETS>::excludeParam (PARAM_KIND_FLOAT, FloatParam::targetLoudnessV2));
    EXPECT_TRUE (LoudnessPresets<PRESET_TYPE_PRESETS>::excludeParamWithoutPresetRanges (PARAM_KIND_FLOAT, FloatParam::targetLoudnessV2));
    EXPECT_TRUE (LoudnessPresets<PRESET_TYPE_PRESETS>::excludeARAParam (PARAM_KIND_INT, IntParam::rasterType));
    EXPECT_FALSE (LoudnessPresets<PRESET_TYPE_PRESETS>::excludeParamWithoutPresetRanges (PARAM_KIND_BOOL, BoolParam::bypass));
}

TEST_F (LoudnessPresetsTest, ParseParameterHonoursLegacyPositionsOnlyForVersionOne)
{
    // The result is the parameter's index within its kind, or -1 when the key has no match.
    // Version 1 reads "7" as a list position; versions 0 and 2 do not. Names are matched with
    // their case and within the given kind, so deltax fails, and deltaX fails when asked for as an
    // int.
    const struct
    {
        int version;
        const char* key;
        int kind;
        int expected;
    } cases[] = {
        { 1, "7", PARAM_KIND_INT, IntParam::lookaheadMode },
        { 2, "7", PARAM_KIND_INT, -1 },
        { 0, "7", PARAM_KIND_INT, -1 },
        { 1, "12", PARAM_KIND_INT, -1 },  // "offlineHD" no longer exists
        { 1, "25", PARAM_KIND_INT, -1 },  // beyond the list
        { 1, "", PARAM_KIND_FLOAT, FloatParam::blockSize },
        { 2, "deltaX", PARAM_KIND_FLOAT, FloatParam::deltaX },
        { 2, "deltax", PARAM_KIND_FLOAT, -1 },
        { 2, "deltaX", PARAM_KIND_INT, -1 },
        { 1, "35", PARAM_KIND_BOOL, BoolParam::showParamContext },
    };

    for (const auto& c : cases)
        EXPECT_EQ (presets.parseParameter (c.version, c.key, c.kind), c.expected) << c.version << " " << c.key;
}

TEST_F (LoudnessPresetsTest, NotifiesUnderTheBulkChangeAndWaitsOnlyWhenOutermost)
{
    std::atomic<int> counter { 0 };
    int contextLocks = 0;
    int counterSeenDuringLoad = -1;

    struct Probe : PluginParamsListener
    {
        std::atomic<int>* counter = nullptr;
        int* seen = nullptr;
        // Keeps the highest counter seen, so the deepest level of nested loads is what remains.
        void presetLoaded() override { *seen = std::max (*seen, counter->load()); }
    } probe;
    probe.counter = &counter;
    probe.seen = &counterSeenDuringLoad;
    params.listeners.attach (&probe);

    LoudnessPresetEngine access;
    access.params = &params;
    access.presets = &presets;
    access.bulkChangeCounter = &counter;
    access.lockContextOnce = [&contextLocks] { ++contextLocks; };
    presets.bindEngine (access);

    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        store->defaultPreset = juce::JSON::parse (R"({"name": "Mine"})");
    }
    presets.loadPreset (presets.findPreset ("Full Reset"), true); // nests the default preset's load

    // The probe lives on this stack frame, so it must leave the list before the test returns.
    params.listeners.detach (&probe);
    EXPECT_EQ (contextLocks, 2);
    // The nested load notifies while both loads have raised the counter, hence 2; the outer one
    // alone would give 1. Back at 0 afterwards means that each raise was undone.
    EXPECT_EQ (counterSeenDuringLoad, 2);
    EXPECT_EQ (counter.load(), 0);
}
} // namespace loudness_presets_test
