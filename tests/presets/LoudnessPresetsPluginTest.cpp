// What the plug-in adds to preset loading: a preset that would change how the
// audio was analysed drops the analysis before it is applied, and the reset
// before a load keeps "rasterType" while the processor is bound to ARA.
#include "PresetsTestFixture.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"

#include <string>
#include <vector>

namespace loudness_presets_plugin_test
{
namespace
{
// Switches the edition for one scope. The initialiser stores the old kind before the body sets the
// new one, and the destructor puts it back, so a later test does not inherit the edition even when
// a case leaves its scope early.
struct ScopedEdition
{
    explicit ScopedEdition (PluginEdition::Kind kind) : previous (PluginEdition::get()) { PluginEdition::set (kind); }
    ~ScopedEdition() { PluginEdition::set (previous); }
    PluginEdition::Kind previous;
};

// Turns each reset notice into text so that a whole sequence can be compared at once.
// std::to_string prints a bool as 0 or 1, so a notice with no flag set reads "resetting 000" and
// one with only the main group set reads "resetting 100".
struct ResetListener : LoudnessListener
{
    void paramsResetting (bool mainGroup, bool blockSizeGroup, bool silent) override
    {
        events.push_back ("resetting " + std::to_string (mainGroup) + std::to_string (blockSizeGroup)
                          + std::to_string (silent));
    }

    std::vector<std::string> events;
};

// An engine whose analysis-relevant settings are momentary timing (0), the
// contour 1, channel link on and analyse-all off.
class PluginPresets : public PresetsTestFixture
{
protected:
    void SetUp() override
    {
        PresetsTestFixture::SetUp();
        engine.setInt (IntParam::timingModeV3, 0, false);
        engine.setInt (IntParam::IIRContourTypeV2, 1, false);
        engine.setBool (BoolParam::channelLink, true, false);
        engine.setBool (BoolParam::analyzeAll, false, false);
        engine.loudnessListeners.attach (&resetListener);
    }

    void TearDown() override
    {
        // Detached while both objects are alive: resetListener is declared after engine and is
        // destroyed first, so the engine would otherwise be left with a pointer to a dead
        // listener.
        engine.loudnessListeners.detach (&resetListener);
        PresetsTestFixture::TearDown();
    }

    // Gives the loader view of the engine by implicit conversion. Calls through it act on the
    // engine's own parameters, not on the fixture's params and presets.
    LoudnessPresets<PRESET_TYPE_PRESETS>& enginePresets() { return engine; }

    Loudness engine;
    ResetListener resetListener;
};
} // namespace

TEST_F (PluginPresets, AnalysisResetOnlyForAnAnalysisAndAnotherAnalysisSetting)
{
    struct Case
    {
        const char* description;
        OptimizationState state;
        const char* preset;
        bool expected;
    };
    // A row expects true only when two things meet: the state is analysed, optimising or finished,
    // and the preset brings a value that differs from one of the four set in SetUp. Timing 3
    // against 0 counts, timing 0 against 0 does not, but channelLink false in the same preset
    // still does. The name Full Reset turns the answer to false even with a differing timing.
    const Case cases[] = {
        { "cleared", OPTIMIZATION_STATE_CLEARED, R"({"parametersInt": {"timingModeV3": 3}})", false },
        { "opening", OPTIMIZATION_STATE_OPENING, R"({"parametersInt": {"timingModeV3": 3}})", false },
        { "analysing", OPTIMIZATION_STATE_ANALYZING, R"({"parametersInt": {"timingModeV3": 3}})", false },
        { "analysed, other timing", OPTIMIZATION_STATE_ANALYZED, R"({"parametersInt": {"timingModeV3": 3}})", true },
        { "optimising, other timing", OPTIMIZATION_STATE_OPTIMIZING, R"({"parametersInt": {"timingModeV3": 3}})", true },
        { "finished, other timing", OPTIMIZATION_STATE_FINISHED, R"({"parametersInt": {"timingModeV3": 3}})", true },
        { "Full Reset", OPTIMIZATION_STATE_FINISHED, R"({"name": "Full Reset", "parametersInt": {"timingModeV3": 3}})", false },
        { "no options: read as version 1", OPTIMIZATION_STATE_ANALYZED, R"({"name": "P", "parametersBool": {"channelLink": false}})", true },
        { "options without a version", OPTIMIZATION_STATE_ANALYZED, R"({"options": {}, "parametersInt": {"IIRContourTypeV2": 2}})", true },
        { "same timing, other channel link", OPTIMIZATION_STATE_ANALYZED,
          R"({"options": {"version": 2}, "parametersInt": {"timingModeV3": 0}, "parametersBool": {"channelLink": false}})", true },
        { "other analyse-all", OPTIMIZATION_STATE_ANALYZED, R"({"parametersBool": {"analyzeAll": true}})", true },
        { "the same analysis settings", OPTIMIZATION_STATE_ANALYZED,
          R"({"parametersInt": {"timingModeV3": 0, "IIRContourTypeV2": 1}, "parametersBool": {"channelLink": true, "analyzeAll": false}})", false },
        { "floats only", OPTIMIZATION_STATE_FINISHED,
          R"({"parametersFloat": {"targetLoudnessV2": -30, "thresholdLUFS": -50, "blockSize": 2048}})", false },
        { "other ints and bools", OPTIMIZATION_STATE_FINISHED,
          R"({"parametersInt": {"rasterType": 1, "dynamicsType": 2}, "parametersBool": {"showStats": true}})", false },
        { "parameters that are no objects", OPTIMIZATION_STATE_FINISHED, R"({"parametersInt": [3], "parametersBool": 1})", false },
        { "void preset", OPTIMIZATION_STATE_FINISHED, nullptr, false },
    };

    for (const auto& c : cases)
    {
        // The last row leaves the state at finished, and the check after the loop compares with
        // exactly that, so rows added at the end must keep this state.
        engine.setOptimizationState (c.state);
        const juce::var preset = c.preset != nullptr ? juce::JSON::parse (c.preset) : juce::var();
        EXPECT_EQ (enginePresets().presetRequiresAnalysisReset (preset), c.expected) << c.description;
    }

    // Asking changes nothing.
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_FINISHED);
    EXPECT_TRUE (resetListener.events.empty());
}

// Each row loads one preset into an analysed engine and then tells from the recorded notices, the
// optimisation state and the values what happened. In the standalone row the link still becomes
// false, so leaving out the reset does not keep the preset from being applied.
TEST_F (PluginPresets, PluginLoaderDropsTheAnalysisBeforeApplyingSuchAPreset)
{
    struct Case
    {
        const char* description;
        PluginEdition::Kind edition;
        const char* preset;
        bool resets;
        bool link; // after the load
    };
    const Case cases[] = {
        { "plug-in, other channel link", PluginEdition::plugin, R"({"name": "P", "parametersBool": {"channelLink": false}})", true, false },
        { "plug-in, same analysis settings", PluginEdition::plugin, R"({"name": "P", "parametersBool": {"channelLink": true}})", false, true },
        { "standalone, other channel link", PluginEdition::application, R"({"name": "P", "parametersBool": {"channelLink": false}})", false, false },
    };

    for (const auto& c : cases)
    {
        const ScopedEdition edition (c.edition);
        // The first row leaves the link off; without this line the second row's true would differ
        // from the engine and cause a reset.
        engine.setBool (BoolParam::channelLink, true, false);
        // A probe for parameter resets: 50 is not the default of 100, so it survives only if the
        // load resets no parameters.
        engine.setFloat (FloatParam::dryWet, 50.0f, false);
        engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZED);
        // Cleared after the setters, so the list holds only what the load itself sends.
        resetListener.events.clear();

        enginePresets().loadPreset (juce::JSON::parse (c.preset), true);

        // The reset notifies, clears the analysis and resets no parameter; the
        // preset's own value is applied after it.
        const std::vector<std::string> expected = c.resets ? std::vector<std::string> { "resetting 000" }
                                                           : std::vector<std::string> {};
        EXPECT_EQ (resetListener.events, expected) << c.description;
        EXPECT_EQ (engine.getOptimizationState(), c.resets ? OPTIMIZATION_STATE_CLEARED : OPTIMIZATION_STATE_ANALYZED)
            << c.description;
        EXPECT_FLOAT_EQ (engine.floatValues[FloatParam::dryWet], 50.0f) << c.description;
        EXPECT_EQ (engine.boolValues[BoolParam::channelLink], c.link) << c.description;
    }
}

// Two probes separate the outcomes. Bound with a reset gives rasterType 1 and dryWet 100, so the
// reset ran and passed over rasterType; bound without a reset gives 1 and 50, so nothing was
// reset. Looking at rasterType alone could not tell these apart.
TEST_F (PluginPresets, ResetBeforeLoadKeepsRasterTypeOnlyWhileBoundToARA)
{
    struct Case
    {
        const char* description;
        bool bound;
        bool resetOnLoad;
        const char* preset;
        int expectedRasterType; // changed to 1 beforehand; 3 is the default
        bool resets;            // "dryWet", changed to 50 beforehand, back at 100
    };
    const Case cases[] = {
        { "unbound", false, true, R"({"name": "P"})", 3, true },
        { "unbound, preset forces its ranges", false, true, R"({"name": "P", "options": {"forceLoadPresetRanges": true}})", 3, true },
        { "bound", true, true, R"({"name": "P"})", 1, true },
        { "bound, preset forces its ranges", true, true, R"({"name": "P", "options": {"forceLoadPresetRanges": true}})", 1, true },
        { "bound, no reset before loads", true, false, R"({"name": "P"})", 1, false },
        { "unbound, no reset before loads", false, false, R"({"name": "P"})", 1, false },
        { "unbound, Full Reset", false, true, R"({"name": "Full Reset"})", 1, false },
    };

    for (const auto& c : cases)
    {
        LoudnessPresetEngine access;
        access.params = &params;
        access.presets = &presets;
        access.isBoundToARA = [bound = c.bound] { return bound; };
        presets.bindEngine (access);

        // Visuals and ranges are both on, so neither of those filters has a say in what the reset
        // keeps.
        setLoadSettings (true, true, c.resetOnLoad);
        params.setInt (IntParam::rasterType, 1);
        params.setFloat (FloatParam::dryWet, 50.0f);

        // Runs the reset without the load that would follow, so the preset's own values cannot
        // mask the result.
        presets.resetForPresetLoad (juce::JSON::parse (c.preset));

        EXPECT_EQ (params.intValues[IntParam::rasterType], c.expectedRasterType) << c.description;
        EXPECT_FLOAT_EQ (params.floatValues[FloatParam::dryWet], c.resets ? 100.0f : 50.0f) << c.description;
    }
}

TEST_F (PluginPresets, AnEngineAsksTheProcessorThatShowsItAboutTheBinding)
{
    // An engine that no processor shows is not bound: its reset before a load
    // returns "rasterType" to its default.
    setLoadSettings (true, true, true);
    // Moved away from its default of 3, so that a return to 3 proves the reset reached it.
    engine.setInt (IntParam::rasterType, 1, false);
    EXPECT_FALSE (engine.isProcessorBoundToARA());
    enginePresets().resetForPresetLoad (juce::JSON::parse (R"({"name": "P"})"));
    EXPECT_EQ (engine.intValues[IntParam::rasterType], 3);
}
} // namespace loudness_presets_plugin_test
