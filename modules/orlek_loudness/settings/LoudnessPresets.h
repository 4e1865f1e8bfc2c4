// Applies preset and theme objects to the engine's parameters and finds which
// preset or theme the current parameters correspond to. Two instances are bases
// of the engine: LoudnessPresets<PRESET_TYPE_PRESETS> for presets and
// LoudnessPresets<PRESET_TYPE_THEMES> for themes. The processor's program
// interface, the interface's preset and theme choosers, the preset manager and
// browser and capture mode call them.
//
// A load never writes into the list it was given an entry of: it works on a
// copy, so readers of the shared lists on other threads never see it change.
// Loads and look-ups take the resource store's mutex themselves, briefly, and
// never hold it across a parameter setter; call them without holding it.
#pragma once

#include "params/PluginParams.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class LoudnessParams;
class LoudnessResourceStore;

enum PresetType : int
{
    PRESET_TYPE_PRESETS = 0,
    PRESET_TYPE_THEMES = 1
};

template <PresetType presetType>
class LoudnessPresets;

// What a load needs of the engine besides its parameter store. The engine fills
// it when it is built; a parameter store used on its own (tools, tests) keeps the
// defaults: a bulk-change counter of the presets object's own, no audio thread to
// wait for, the store's own resets and no ARA binding.
struct LoudnessPresetEngine
{
    LoudnessParams* params = nullptr;

    // The engine's count of bulk changes in progress (its learning pauses while
    // it is above 0).
    std::atomic<int>* bulkChangeCounter = nullptr;

    // Takes and releases the engine's context lock once, so a block that the audio
    // thread is processing finishes before parameters change.
    std::function<void()> lockContextOnce;

    // The engine's filtered reset (main group, block-size group, silent, filter);
    // the store's when empty. The three-flag reset is the store's virtual one.
    std::function<void (bool, bool, bool, const PluginParams::ResetFilter&)> resetParams;

    // The presets instance, whose default preset follows every "Full Reset".
    LoudnessPresets<PRESET_TYPE_PRESETS>* presets = nullptr;

    // Plug-in build: whether the owning processor is bound to an ARA document
    // controller; "rasterType" is then left alone by loads and matching.
    std::function<bool()> isBoundToARA;

    // The engine's optimisation state (an OptimizationState, read atomically);
    // without it the store holds no analysis.
    std::function<int()> optimizationState;
};

template <PresetType presetType>
class LoudnessPresets
{
public:
    LoudnessPresets() = default;
    virtual ~LoudnessPresets() = default;

    LoudnessPresets (const LoudnessPresets&) = delete;
    LoudnessPresets& operator= (const LoudnessPresets&) = delete;

    // Called by the engine's constructor (or by whoever owns a bare store).
    void bindEngine (const LoudnessPresetEngine& access);

    // Applies a preset (presets instance) or a theme (themes instance); a void
    // preset is ignored. useLoadSettings makes the presets instance honour
    // "loadPresetVisuals" and "loadPresetRanges"; the themes instance ignores it.
    void loadPreset (juce::var preset, bool useLoadSettings);

    // Presets instance: resets what the coming load may set, when
    // "resetOnPresetLoad" is on.
    void resetForPresetLoad (juce::var preset);

    // Presets instance: whether loading the preset would change how the audio
    // was analysed while an analysis exists (optimisation state above
    // "analysing"): it stores another "IIRContourTypeV2" or "timingModeV3", or
    // another "channelLink" or "analyzeAll", than the engine's. "Full Reset"
    // never does. Changes nothing.
    bool presetRequiresAnalysisReset (juce::var preset) const;

    // Presets instance: after a full reset, loads the user's default preset
    // unfiltered, or records the factory default name.
    void loadDefaultPresetAfterReset();

    // A copy of the first entry of the list (presets or themes) whose "name" is
    // name, or void.
    juce::var findPreset (const std::string& name) const;

    // 1 + the index of the entry whose parameters agree with the current values
    // (ties broken by presetMatchHint), 0 when none does; sets matchedIndex.
    int findMatchingPreset();

    // True when the preset's "options" object says "forceLoadPresetRanges".
    static bool presetForcesLoadPresetRanges (const juce::var& preset);

    // The parameter index (kind 0 int, 1 float, 2 bool) that a preset key names,
    // or -1. Keys made only of digits are legacy positions, honoured for version 1.
    int parseParameter (int version, const juce::String& key, int kind) const;

    static bool isFloatPresetRangeParam (int index) noexcept;
    static bool isFloatVisualParam (int index) noexcept;
    static bool isIntVisualParam (int index) noexcept;
    static bool isIntRangeParam (int index) noexcept;

    // Reset filters: true for a parameter that the reset before a load leaves
    // unchanged. They read the load settings under the product settings lock.
    static bool excludeParam (int kind, int index);
    static bool excludeParamWithoutPresetRanges (int kind, int index);
    static bool excludeARAParam (int kind, int index);
    static bool excludeARAParamWithoutPresetRanges (int kind, int index);

    // The loudness window length in ms that "scaleLookahead" multiplies by:
    // 3000 for short-term ("timingModeV3" 3), 300 for RMS (4), else 400.
    static float getWindowLengthMs (const PluginParameterState& values) noexcept;

    // A copy of a preset with its legacy keys converted (the options say no
    // version, or version 1): every key that names a parameter is written under
    // its current id, in ascending id order, and the version becomes 2. Other
    // presets come back as an unchanged copy.
    juce::var convertLegacyKeys (const juce::var& preset) const;

    // The name of the last preset or theme loaded; breaks ties in matching.
    std::string getPresetMatchHint() const;
    void setPresetMatchHint (std::string hint);

    LoudnessParams* engine = nullptr;

    // The list index of the last match, 0 when none; for the presets instance the
    // processor's current program.
    std::atomic<int> matchedIndex { 0 };

    // The "forceLoadPresetRanges" option of the last preset loaded (presets instance).
    std::atomic<bool> loadedPresetForcesLoadPresetRanges { false };

private:
    struct LoadSettings
    {
        bool visuals = true;
        bool ranges = false;
    };

    static LoadSettings readLoadSettings();
    static bool excludeWith (int kind, int index, bool withoutPresetRanges, bool ara);

    void loadPresetImpl (const juce::var& preset, bool useLoadSettings, bool allowFullReset);
    void applySweep (const juce::var& preset, bool useLoadSettings, bool force, bool scaleLookahead, bool latencyPass);
    void enterBulkChange();
    void leaveBulkChange();
    bool boundToARA() const;
    void resetAll();
    int parseParameter (const LoudnessResourceStore& store, int version, const juce::String& key, int kind) const;

    LoudnessPresetEngine access;
    std::atomic<int> ownBulkChangeCounter { 0 };

    // The hint is written by loads and read by state saving, possibly on other threads.
    mutable std::mutex hintMutex;
    std::string presetMatchHint;
};

extern template class LoudnessPresets<PRESET_TYPE_PRESETS>;
extern template class LoudnessPresets<PRESET_TYPE_THEMES>;
