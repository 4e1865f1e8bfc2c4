/*
 * Applies preset and theme entries to the engine's parameter store and finds the list entry that
 * the current values agree with. A load copies the entry under the resource store's lock, keeps
 * its name as the match hint, turns version 1 position keys into ids and then sets the values in
 * two sweeps, parameters flagged in the engine's latency table before the others. Matching takes
 * one copy of the engine's values and undoes the same conversions (true gain against target,
 * window-scaled lookahead), so a change to how a value is applied needs its counterpart there.
 * bindEngine has to come first: without an engine, loads do nothing and matching answers 0.
 * Settings, hint and resource store have separate locks, and matching takes the store's lock last.
 */
#include "settings/LoudnessPresets.h"

#include "app/PluginEdition.h"
#include "engine/LoudnessParams.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresetValidator.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>

namespace
{
const juce::Identifier presetNameId ("name");
const juce::Identifier optionsId ("options");
const juce::Identifier versionId ("version");
const juce::Identifier scaleLookaheadId ("scaleLookahead");
const juce::Identifier forceLoadPresetRangesId ("forceLoadPresetRanges");
// Indexed directly with PARAM_KIND_INT, PARAM_KIND_FLOAT and PARAM_KIND_BOOL, so the order here
// has to follow those constants.
const juce::Identifier parametersIds[3] = { "parametersInt", "parametersFloat", "parametersBool" }; // by kind
// Compared exactly, case included. An entry of this name stands for a reset, so matching passes
// over it.
const char* const fullResetName = "Full Reset";

// The limit itself does not count as agreement: a difference has to be smaller than this. It is
// also the size below which the current true gain is taken as 0 in matching.
constexpr float matchTolerance = 0.01f;

// Id to index of one kind, built once from the catalogue (whose ids live for the
// whole process), so a key costs one hash look-up instead of a scan of the table.
template <typename Table>
std::unordered_map<std::string_view, int> makeIdMap (const Table& table)
{
    std::unordered_map<std::string_view, int> map;
    for (size_t i = 0; i < table.size(); ++i)
        map.emplace (table[i].id, static_cast<int> (i)); // the first index of an id wins
    return map;
}

// Gives -1 for an unknown id. Any kind other than int and float ends up in the bool table, so
// callers have to check a kind that comes from elsewhere. The maps are built on the first call and
// only read afterwards.
int findId (int kind, std::string_view id)
{
    static const auto ints = makeIdMap (PluginParamCatalogue::ints());
    static const auto floats = makeIdMap (PluginParamCatalogue::floats());
    static const auto bools = makeIdMap (PluginParamCatalogue::bools());

    const auto& map = kind == PARAM_KIND_INT ? ints : (kind == PARAM_KIND_FLOAT ? floats : bools);
    const auto found = map.find (id);
    return found != map.end() ? found->second : -1;
}

// The view borrows the identifier's characters and must not outlive them.
std::string_view viewOf (const juce::Identifier& id) noexcept
{
    return std::string_view (id.getCharPointer().getAddress());
}

// The view points into the string, so the string has to stay alive and unchanged while it is used;
// a view of a temporary would dangle.
std::string_view viewOf (const juce::String& text) noexcept
{
    return std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// A key with no characters counts as a legacy position (0).
bool isDigitsOnlyKey (std::string_view key) noexcept
{
    // A sign, a point or a letter makes the key an id: "12" is a position, "-1" and "1.5" are not.
    return std::all_of (key.begin(), key.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

// The position that a digits-only key gives, saturated so that it cannot overflow.
juce::int64 legacyPosition (std::string_view key) noexcept
{
    // "12" gives 1, then 1 * 10 + 2 = 12. Limiting after each digit keeps the value at or below
    // the int maximum, so the next multiplication still fits 64 bits however long the key is.
    juce::int64 position = 0;
    for (char c : key)
        position = std::min<juce::int64> (position * 10 + (c - '0'), std::numeric_limits<int>::max());
    return position;
}

// The parameters whose preset value is a factor of the window length when the entry's options set
// "scaleLookahead". Loading and matching both ask here, so they cannot disagree on the set.
bool isPresetScaledByLookahead (int index) noexcept
{
    return index == FloatParam::lookaheadBudgetMs || index == FloatParam::lookaheadMs
        || index == FloatParam::lookaheadMsV2 || index == FloatParam::attackBudgetMs;
}

// Relies on the colour enumerators being contiguous from sourceR to outputB; an enumerator
// inserted between them becomes a theme colour.
bool isThemeColour (int index) noexcept
{
    return index >= FloatParam::sourceR && index <= FloatParam::outputB;
}

// The equality test comes first because two equal infinities have a difference that is not a
// number and would fail the tolerance test. A value that is not a number agrees with nothing.
bool agrees (float value, float expected) noexcept
{
    return value == expected || std::abs (value - expected) < matchTolerance;
}

// In modes 1 and 2 a preset's true gain is stored as a target: targetSPL = referenceSPL + gain.
bool isCoupledMode (int mode) noexcept { return mode == 1 || mode == 2; }
// In modes 0 and 3 "trueGainV3" itself is stored, and a preset's targetSPL is turned into a gain.
// In a mode that is in neither group, loading skips both keys and matching ignores them.
bool isDirectMode (int mode) noexcept { return mode == 0 || mode == 3; }
} // namespace

//==============================================================================
template <PresetType presetType>
void LoudnessPresets<presetType>::bindEngine (const LoudnessPresetEngine& engineAccess)
{
    // The engine pointer is kept twice for short access, so both have to be replaced together.
    // Hooks in the access structure may be unset; each use tests for that.
    access = engineAccess;
    engine = access.params;
}

// Returns a copy made under the lock, so a load on another thread can replace the hint meanwhile.
template <PresetType presetType>
std::string LoudnessPresets<presetType>::getPresetMatchHint() const
{
    std::lock_guard<std::mutex> lock (hintMutex);
    return presetMatchHint;
}

template <PresetType presetType>
void LoudnessPresets<presetType>::setPresetMatchHint (std::string hint)
{
    std::lock_guard<std::mutex> lock (hintMutex);
    presetMatchHint = std::move (hint);
}

//==============================================================================
template <PresetType presetType>
bool LoudnessPresets<presetType>::presetForcesLoadPresetRanges (const juce::var& preset)
{
    // Missing or malformed options count as not forcing.
    const juce::var options = preset.getProperty (optionsId, {});
    return options.getDynamicObject() != nullptr && static_cast<bool> (options.getProperty (forceLoadPresetRangesId, false));
}

// Tests by enumerator intervals, so the order in FloatParam matters: a parameter added inside one
// of them becomes a range parameter and then follows the "load preset ranges" setting.
template <PresetType presetType>
bool LoudnessPresets<presetType>::isFloatPresetRangeParam (int index) noexcept
{
    return (index >= FloatParam::sourceMinLUFS && index <= FloatParam::targetMaxDBFS)
        || index == FloatParam::sourceMinPercentile || index == FloatParam::sourceMaxPercentile
        || (index >= FloatParam::distributionMin && index <= FloatParam::distributionRange)
        || index == FloatParam::targetLoudness || index == FloatParam::targetLoudnessV2
        || index == FloatParam::targetTolerance
        || index == FloatParam::secondaryLoudness || index == FloatParam::secondaryTolerance;
}

template <PresetType presetType>
bool LoudnessPresets<presetType>::isFloatVisualParam (int index) noexcept
{
    return (index >= FloatParam::historyLength && index <= FloatParam::historyLengthBeatsDen)
        || (index >= FloatParam::sourceR && index <= FloatParam::deltaT)
        || (index >= FloatParam::bucketSize && index <= FloatParam::panelParam3);
}

template <PresetType presetType>
bool LoudnessPresets<presetType>::isIntVisualParam (int index) noexcept
{
    return index == IntParam::historyLengthUnits || index == IntParam::historyLengthUnitsV2
        || index == IntParam::deltaFieldType;
}

template <PresetType presetType>
bool LoudnessPresets<presetType>::isIntRangeParam (int index) noexcept
{
    return index == IntParam::dynamicsType || index == IntParam::distributionRangeType;
}

// Copies both flags under one lock, so they belong together, and gives the lock up on return,
// before the caller touches the engine or the resource store.
template <PresetType presetType>
typename LoudnessPresets<presetType>::LoadSettings LoudnessPresets<presetType>::readLoadSettings()
{
    LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
    return { settings->loadPresetVisuals, settings->loadPresetRanges };
}

// True means that the reset leaves the parameter alone. Bools are never excluded; in ARA the
// raster type is. With withoutPresetRanges the range parameters are excluded whatever the settings
// say; otherwise visuals and ranges are excluded when the setting for loading them is off.
template <PresetType presetType>
bool LoudnessPresets<presetType>::excludeWith (int kind, int index, bool withoutPresetRanges, bool ara)
{
    if (kind == PARAM_KIND_BOOL)
        return false;

    if (ara && kind == PARAM_KIND_INT && index == IntParam::rasterType)
        return true;

    const bool isRange = kind == PARAM_KIND_FLOAT ? isFloatPresetRangeParam (index) : isIntRangeParam (index);
    if (withoutPresetRanges && isRange)
        return true;

    // Parameters in neither group return here, so the settings lock is taken only when the
    // settings can change the answer.
    const bool isVisual = kind == PARAM_KIND_FLOAT ? isFloatVisualParam (index) : isIntVisualParam (index);
    if (! isVisual && ! isRange)
        return false;

    const auto settings = readLoadSettings();
    return (! settings.visuals && isVisual) || (! settings.ranges && isRange);
}

// A reset filter is a plain function that receives just kind and index, so the two extra
// conditions are fixed by having four functions, one for each combination.
template <PresetType presetType>
bool LoudnessPresets<presetType>::excludeParam (int kind, int index)
{
    return excludeWith (kind, index, false, false);
}

template <PresetType presetType>
bool LoudnessPresets<presetType>::excludeParamWithoutPresetRanges (int kind, int index)
{
    return excludeWith (kind, index, true, false);
}

template <PresetType presetType>
bool LoudnessPresets<presetType>::excludeARAParam (int kind, int index)
{
    return excludeWith (kind, index, false, true);
}

template <PresetType presetType>
bool LoudnessPresets<presetType>::excludeARAParamWithoutPresetRanges (int kind, int index)
{
    return excludeWith (kind, index, true, true);
}

// Turns a lookahead factor into milliseconds: a factor of 1.5 means 450 ms in mode 4 and 600 ms in
// a mode not listed here. Takes the values as an argument so that it serves both the live engine
// and a copy of it.
template <PresetType presetType>
float LoudnessPresets<presetType>::getWindowLengthMs (const PluginParameterState& values) noexcept
{
    // Linked or not, the window has the same length.
    switch (values.intValues[IntParam::timingModeV3])
    {
        case 3: return 3000.0f; // short-term
        case 4: return 300.0f;  // RMS
        default: return 400.0f; // momentary
    }
}

//==============================================================================
template <PresetType presetType>
int LoudnessPresets<presetType>::parseParameter (const LoudnessResourceStore& store, int version,
                                                 const juce::String& key, int kind) const
{
    // The caller holds the resource store's lock, since the migration list is read from the store
    // passed in.
    const std::string_view text = viewOf (key);
    if (isDigitsOnlyKey (text))
    {
        // From version 2 on, keys are ids, so a bare number names nothing.
        if (version != 1)
            return -1;

        const auto& list = store.getMigrationList (kind);
        const juce::int64 position = legacyPosition (text);
        if (position >= static_cast<juce::int64> (list.size()))
            return -1; // the key stays a bare number, which names no parameter

        // The list gives the id that stood at this position; the id is then looked up like any
        // other, so one that the catalogue no longer has yields -1.
        return findId (kind, viewOf (list[static_cast<size_t> (position)]));
    }

    return findId (kind, text);
}

// For callers that do not hold the resource store's lock. It is taken just for digits-only keys,
// as ids need the catalogue alone; code that already holds it uses the overload with the store.
template <PresetType presetType>
int LoudnessPresets<presetType>::parseParameter (int version, const juce::String& key, int kind) const
{
    // Needed because findId would treat an unknown kind as bool.
    if (kind < PARAM_KIND_INT || kind > PARAM_KIND_BOOL)
        return -1;

    if (! isDigitsOnlyKey (viewOf (key)))
        return findId (kind, viewOf (key));

    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    return parseParameter (*store, version, key, kind);
}

// Adds an id key for each position key that can be resolved and leaves the position key in place;
// applySweep later skips digits-only keys. The argument is not changed, and an entry that is not
// an object comes back as a plain copy.
template <PresetType presetType>
juce::var LoudnessPresets<presetType>::convertLegacyKeys (const juce::var& preset) const
{
    juce::var copy = preset.clone();
    if (copy.getDynamicObject() == nullptr)
        return copy;

    juce::var options = copy.getProperty (optionsId, {});
    if (options.getDynamicObject() == nullptr)
    {
        // Both variables refer to the same object, so the version written through options at the
        // end also shows up in the copy.
        options = juce::var (new juce::DynamicObject());
        copy.getDynamicObject()->setProperty (optionsId, options);
    }

    // A missing version counts as 1. This also makes a second conversion harmless, since the first
    // one sets version 2.
    if (options.hasProperty (versionId) && static_cast<int> (options.getProperty (versionId, {})) != 1)
        return copy;

    for (int kind = PARAM_KIND_INT; kind <= PARAM_KIND_BOOL; ++kind)
    {
        // The temporary value is gone after this statement, but the pointer stays valid because
        // copy still holds the object.
        auto* parameters = copy.getProperty (parametersIds[kind], {}).getDynamicObject();
        if (parameters == nullptr)
            continue;

        // Ids in ascending byte order; a later key naming the same parameter wins.
        std::map<std::string, juce::var> noted;
        {
            // The results are collected first and written after the loop, because adding
            // properties while iterating over them could invalidate the iteration. The locked
            // store is passed on so that it is not locked again for each key.
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            for (const auto& property : parameters->getProperties())
            {
                const int index = parseParameter (*store, 1, property.name.toString(), kind);
                if (index < 0)
                    continue;

                juce::var value;
                if (kind == PARAM_KIND_INT)
                {
                    int limited = 0;
                    if (! LoudnessPresetValidator::limitInt (index, property.value, limited))
                        continue;
                    value = limited;
                }
                else if (kind == PARAM_KIND_FLOAT)
                {
                    float limited = 0.0f;
                    // Index -1 names no parameter, so just finiteness is tested. The sane range
                    // must wait: with "scaleLookahead" this may still be a factor, and applySweep
                    // limits it after the multiplication.
                    if (! LoudnessPresetValidator::limitFloat (-1, static_cast<double> (property.value), limited))
                        continue;
                    value = static_cast<double> (limited);
                }
                else
                {
                    value = static_cast<bool> (property.value);
                }

                const char* id = kind == PARAM_KIND_INT ? PluginParamCatalogue::intInfo (index).id
                               : (kind == PARAM_KIND_FLOAT ? PluginParamCatalogue::floatInfo (index).id
                                                           : PluginParamCatalogue::boolInfo (index).id);
                noted[id] = value;
            }
        }

        // An existing id key gets its value replaced, a new one is added. If "3" and the id that
        // it stands for are both present, both now give the value of whichever came later in the
        // entry.
        for (const auto& [id, value] : noted)
            parameters->setProperty (juce::Identifier (id.c_str()), value);
    }

    options.getDynamicObject()->setProperty (versionId, 2);
    return copy;
}

//==============================================================================
template <PresetType presetType>
void LoudnessPresets<presetType>::enterBulkChange()
{
    // Uses the counter shared through the access structure when there is one, so that bulk changes
    // of several objects nest in one count.
    auto& counter = access.bulkChangeCounter != nullptr ? *access.bulkChangeCounter : ownBulkChangeCounter;
    // fetch_add returns the value before the addition, so 0 marks the outermost change.
    if (counter.fetch_add (1) < 1 && access.lockContextOnce)
    {
        // Only the outermost change waits for the audio thread's current block.
        access.lockContextOnce();
        access.lockContextOnce();
    }
}

template <PresetType presetType>
void LoudnessPresets<presetType>::leaveBulkChange()
{
    auto& counter = access.bulkChangeCounter != nullptr ? *access.bulkChangeCounter : ownBulkChangeCounter;
    // fetch_sub returns the earlier value: 0 or less means a leave without an enter, and the
    // counter goes back to 0 instead of staying negative, where a later enter would not raise it
    // above 0.
    if (counter.fetch_sub (1) <= 0)
        counter.store (0);
}

template <PresetType presetType>
bool LoudnessPresets<presetType>::boundToARA() const
{
    // An unset hook counts as not bound.
    return access.isBoundToARA && access.isBoundToARA();
}

template <PresetType presetType>
void LoudnessPresets<presetType>::resetAll()
{
    if (engine != nullptr)
        engine->resetParams (true, true, false);
}

// loadPreset does not call this; it has to run before the load, since a reset afterwards would
// overwrite the loaded values. Does nothing for themes.
template <PresetType presetType>
void LoudnessPresets<presetType>::resetForPresetLoad (juce::var preset)
{
    if (presetType != PRESET_TYPE_PRESETS || preset.isVoid() || engine == nullptr)
        return;

    if (preset.getProperty (presetNameId, {}).toString() == fullResetName)
        return; // the load itself resets

    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        if (! settings->resetOnPresetLoad)
            return;
    }

    const bool force = presetForcesLoadPresetRanges (preset);
    const bool ara = boundToARA();
    // The filter names what the reset must not touch. A preset that forces its ranges selects the
    // variants that keep range parameters out of the reset, and ARA those that keep the raster
    // type.
    const PluginParams::ResetFilter filter = ara ? (force ? &excludeARAParamWithoutPresetRanges : &excludeARAParam)
                                                 : (force ? &excludeParamWithoutPresetRanges : &excludeParam);

    // The hook, when set, takes the place of the engine's own reset; never both.
    if (access.resetParams)
        access.resetParams (true, true, false, filter);
    else
        engine->resetParams (true, true, false, filter);
}

// Compares the preset with the values now in the engine, so loadPresetImpl has to ask before it
// applies anything; afterwards the two would agree and a needed reset would go unnoticed.
template <PresetType presetType>
bool LoudnessPresets<presetType>::presetRequiresAnalysisReset (juce::var preset) const
{
    if (presetType != PRESET_TYPE_PRESETS || engine == nullptr || preset.isVoid())
        return false;

    // Without an analysis (state "analysing" or before) there is nothing to reset.
    const int state = access.optimizationState ? access.optimizationState() : OPTIMIZATION_STATE_CLEARED;
    if (state <= OPTIMIZATION_STATE_ANALYZING)
        return false;

    if (preset.getProperty (presetNameId, {}).toString() == fullResetName)
        return false;

    const juce::var options = preset.getProperty (optionsId, {});
    // A missing version means 1, so that position keys are still resolved through the migration
    // list.
    const int version = options.getDynamicObject() != nullptr ? static_cast<int> (options.getProperty (versionId, 1)) : 1;

    // The first difference decides; ints are looked at before bools, and no
    // float parameter changes how the audio is analysed.
    if (auto* ints = preset.getProperty (parametersIds[PARAM_KIND_INT], {}).getDynamicObject())
        for (const auto& property : ints->getProperties())
        {
            // An unknown key gives -1, which equals none of the parameters tested, so it cannot
            // ask for a reset.
            const int index = parseParameter (version, property.name.toString(), PARAM_KIND_INT);
            if ((index == IntParam::IIRContourTypeV2 || index == IntParam::timingModeV3)
                && static_cast<int> (property.value) != engine->intValues[(size_t) index])
                return true;
        }

    if (auto* bools = preset.getProperty (parametersIds[PARAM_KIND_BOOL], {}).getDynamicObject())
        for (const auto& property : bools->getProperties())
        {
            const int index = parseParameter (version, property.name.toString(), PARAM_KIND_BOOL);
            if (index == BoolParam::channelLink && static_cast<bool> (property.value) != engine->boolValues[(size_t) index])
                return true;
            if (index == BoolParam::analyzeAll && static_cast<bool> (property.value) != engine->getAnalyzeAll())
                return true;
        }

    return false;
}

template <PresetType presetType>
void LoudnessPresets<presetType>::loadDefaultPresetAfterReset()
{
    juce::var defaultPreset;
    juce::String factoryName;
    {
        // The copy is taken in its own scope because loadPresetImpl locks the resource store
        // again.
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        defaultPreset = store->defaultPreset.clone();
        factoryName = store->factoryDefaultPresetName;
    }

    if (defaultPreset.isVoid())
    {
        // With no default preset, the values after the reset are taken to be those of the factory
        // default, so its name becomes the hint and the forced ranges of the earlier preset no
        // longer apply.
        setPresetMatchHint (factoryName.toStdString());
        loadedPresetForcesLoadPresetRanges = false;
        return;
    }

    // A default preset named "Full Reset" is applied as it stands: resetting
    // again would load it again, without end.
    loadPresetImpl (defaultPreset, false, false);
}

template <PresetType presetType>
void LoudnessPresets<presetType>::loadPreset (juce::var preset, bool useLoadSettings)
{
    loadPresetImpl (preset, useLoadSettings, true);
}

template <PresetType presetType>
void LoudnessPresets<presetType>::loadPresetImpl (const juce::var& input, bool useLoadSettings, bool allowFullReset)
{
    // Returns before the hint is touched and before the bulk change begins, so there is nothing to
    // undo.
    if (input.isVoid() || engine == nullptr)
        return;

    // Entries of the shared lists are never written to: the load works on a copy
    // taken while the lists cannot change.
    juce::var preset;
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        preset = input.clone();
    }

    const juce::String name = preset.getProperty (presetNameId, {}).toString();
    // Set before any value changes, so a match that runs during the load already prefers this
    // name.
    setPresetMatchHint (name.toStdString());

    bool force = false;
    if constexpr (presetType == PRESET_TYPE_PRESETS)
    {
        force = presetForcesLoadPresetRanges (preset);
        loadedPresetForcesLoadPresetRanges = force;
        // Paired with leaveBulkChange at the end. A return added in between would leave the
        // counter raised, and later loads would no longer wait for the audio thread.
        enterBulkChange();

        // The plug-in drops an analysis that the preset's settings would
        // invalidate: listeners hear of a reset that resets no parameter.
        if (PluginEdition::isPlugin() && presetRequiresAnalysisReset (preset))
            engine->resetParams (false, false, false);
    }

    if (allowFullReset && name == fullResetName)
    {
        // The entry's own parameters are ignored in this branch; the values come from the reset
        // and then from the default preset.
        resetAll();

        LoudnessPresets<PRESET_TYPE_PRESETS>* presets = access.presets;
        if constexpr (presetType == PRESET_TYPE_PRESETS)
            presets = this;

        // A theme object has to reach the preset object through the access structure; when that is
        // unset, the reset stands alone. From a preset load, the default is loaded inside the
        // running bulk change: the counter goes from 1 to 2 and back, without a second wait.
        if (presets != nullptr)
            presets->loadDefaultPresetAfterReset();
    }
    else if (preset.getDynamicObject() != nullptr)
    {
        preset = convertLegacyKeys (preset);

        // Read after the conversion, which makes sure that the options are an object for entries
        // of version 1.
        const bool scaleLookahead = static_cast<bool> (preset.getProperty (optionsId, {}).getProperty (scaleLookaheadId, false));

        // The second sweep sets what the first left clamped against a range that a
        // later parameter of the same preset widened; unchanged values notify nobody.
        for (int sweep = 0; sweep < 2; ++sweep)
        {
            // Say a value of 8 meets an upper limit of 5 that a later key raises to 10: the first
            // sweep leaves 5, the second sets 8.
            applySweep (preset, useLoadSettings, force, scaleLookahead, true);
            applySweep (preset, useLoadSettings, force, scaleLookahead, false);
        }
    }

    // Sent while the bulk change is still open, and also when the entry was not an object and
    // nothing was applied.
    engine->notifyPresetLoaded();

    if constexpr (presetType == PRESET_TYPE_PRESETS)
        leaveBulkChange();
}

template <PresetType presetType>
void LoudnessPresets<presetType>::applySweep (const juce::var& preset, bool useLoadSettings, bool force,
                                              bool scaleLookahead, bool latencyPass)
{
    constexpr bool isTheme = presetType == PRESET_TYPE_THEMES;
    // Themes ignore the load settings: they set colours and nothing else.
    const bool filtered = useLoadSettings && ! isTheme;
    // Read once per call, so all keys of a pass are judged by the same settings and the settings
    // lock is not held while the engine is written to.
    const LoadSettings settings = filtered ? readLoadSettings() : LoadSettings {};
    const bool ara = ! isTheme && boundToARA();

    const auto forEachKey = [&] (int kind, auto&& apply)
    {
        auto* parameters = preset.getProperty (parametersIds[kind], {}).getDynamicObject();
        if (parameters == nullptr)
            return;

        for (const auto& property : parameters->getProperties())
        {
            const std::string_view key = viewOf (property.name);
            if (isDigitsOnlyKey (key))
                continue; // the legacy conversion has added its id

            const int index = findId (kind, key);
            // The two passes split the parameters by the latency flag, so a known key is applied
            // in exactly one of them.
            if (index < 0 || engine->latency.get (kind, index) != latencyPass)
                continue;

            apply (index, property.value);
        }
    };

    if (! isTheme)
    {
        // Ints go first because the floats below depend on two of them, the timing mode and the
        // true gain mode.
        forEachKey (PARAM_KIND_INT, [&] (int index, const juce::var& value)
        {
            // A preset that forces its ranges overrides the range setting, but not the one for
            // visuals.
            if (filtered && ((! settings.visuals && isIntVisualParam (index))
                             || (! settings.ranges && ! force && isIntRangeParam (index))))
                return;
            if (ara && index == IntParam::rasterType)
                return;

            int limited = 0;
            if (LoudnessPresetValidator::limitInt (index, value, limited))
                engine->setInt (index, limited, false);
        });
    }

    // Taken after the ints of this pass, which may have changed the timing mode.
    const double windowMs = getWindowLengthMs (*engine);
    // Also read after the ints. If either mode belongs to the other pass, this pass of the first
    // sweep still sees the old mode; the second sweep then repeats the floats with the new one.
    const int trueGainMode = engine->intValues[IntParam::trueGainModeV2];

    forEachKey (PARAM_KIND_FLOAT, [&] (int index, const juce::var& value)
    {
        float v = 0.0f;
        if (! LoudnessPresetValidator::limitFloat (-1, static_cast<double> (value), v))
            return; // a value that is not finite is never stored

        if constexpr (isTheme)
        {
            if (isThemeColour (index))
                engine->setFloat (index, v, false);
            return;
        }

        // Never loaded from a preset. Matching skips the same two, so an entry that holds them can
        // still match.
        if (index == FloatParam::gainReduction || index == FloatParam::gainChangeWrite)
            return;
        if (filtered && ((! settings.visuals && isFloatVisualParam (index))
                         || (! settings.ranges && ! force && isFloatPresetRangeParam (index))))
            return;

        if (index == FloatParam::trueGainV3)
        {
            // With a reference of 83 and a gain of -3 the target becomes 80. The reference is the
            // engine's current one: if the preset changes it after this key, the second sweep
            // computes the target again.
            if (isCoupledMode (trueGainMode))
                engine->setFloat (FloatParam::targetSPL, engine->floatValues[FloatParam::referenceSPL] + v, false);
            else if (isDirectMode (trueGainMode))
                engine->setFloat (FloatParam::trueGainV3, v, false);
            return;
        }

        if (index == FloatParam::targetSPL)
        {
            // Writes the same parameter as the true gain key does in each group of modes, so when
            // a preset has both keys, the one applied last decides. In modes 0 and 3 the gain is
            // reference minus target: 83 and 80 give 3, while 100 and 40 give 60, limited to 48.
            if (isCoupledMode (trueGainMode))
                engine->setFloat (FloatParam::targetSPL, v, false);
            else if (isDirectMode (trueGainMode))
                engine->setFloat (FloatParam::trueGainV3,
                                  std::clamp (engine->floatValues[FloatParam::referenceSPL] - v, -48.0f, 48.0f), false);
            return;
        }

        double scaled = v;
        if (scaleLookahead && isPresetScaledByLookahead (index))
            scaled *= windowMs;

        // Limited after scaling, because the range applies to the stored value and not to the
        // factor: 1.5 in a 400 ms window is tested as 600.
        if (LoudnessPresetValidator::limitFloat (index, scaled, v))
            engine->setFloat (index, v, false);
    });

    if (! isTheme)
    {
        // No setting filters bools, here or in matching.
        forEachKey (PARAM_KIND_BOOL, [&] (int index, const juce::var& value)
        {
            engine->setBool (index, static_cast<bool> (value), false);
        });
    }
}

//==============================================================================
template <PresetType presetType>
juce::var LoudnessPresets<presetType>::findPreset (const std::string& name) const
{
    // The entry is returned as a clone, so the caller can use it after the lock is gone.
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    const juce::var& document = presetType == PRESET_TYPE_PRESETS ? store->presets : store->themes;
    const juce::var list = document.getProperty (presetType == PRESET_TYPE_PRESETS ? LoudnessResourceStore::presetsKey
                                                                                  : LoudnessResourceStore::themesKey, {});
    if (auto* entries = list.getArray())
    {
        for (const auto& entry : *entries)
        {
            if (entry.getDynamicObject() == nullptr)
                continue;

            const juce::String entryName = entry.getProperty (presetNameId, {}).toString();
            // Compares bytes, so case matters; the first entry of that name is returned, and a
            // void value when there is none.
            if (viewOf (entryName) == std::string_view (name))
                return entry.clone();
        }
    }

    return {};
}

// Returns the position counted from 1, or 0 for no clear match. matchedIndex counts from 0 and
// falls back to 0, so on its own it cannot tell "first entry" from "none".
template <PresetType presetType>
int LoudnessPresets<presetType>::findMatchingPreset()
{
    if (engine == nullptr)
    {
        matchedIndex = 0;
        return 0;
    }

    constexpr bool isTheme = presetType == PRESET_TYPE_THEMES;
    const LoadSettings settings = isTheme ? LoadSettings {} : readLoadSettings();
    const bool ara = ! isTheme && boundToARA();
    // Hint, settings and ARA state are fetched before the resource store is locked, which keeps
    // these locks from nesting inside it.
    const std::string hint = getPresetMatchHint();

    // The values move meanwhile on a host's thread: the match compares one whole copy.
    const PluginParameterState current = engine->loadedCopy();
    const float windowMs = getWindowLengthMs (current);
    const int trueGainMode = current.intValues[IntParam::trueGainModeV2];

    // The current "trueGainV3" as its matching sees it: within its limits, and 0
    // when it is too small to show.
    const float trueGainMin = current.floatValues[FloatParam::trueGainMin];
    const float trueGainMax = current.floatValues[FloatParam::trueGainMax];
    // Written with min and max because std::clamp is undefined when the lower limit exceeds the
    // upper; here crossed limits simply give trueGainMax.
    float trueGain = std::min (std::max (current.floatValues[FloatParam::trueGainV3].load(), trueGainMin), trueGainMax);
    // A gain of 0.008 becomes 0, so an entry with -0.005 agrees; without this step the difference
    // would be 0.013 and the match would fail.
    if (std::abs (trueGain) < matchTolerance)
        trueGain = 0.0f;

    int count = 0;
    int hinted = -1;
    int last = -1;

    // The list is read with the store's mutex held, so nothing can replace or
    // change it meanwhile; no other lock is taken inside.
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    const juce::var& document = isTheme ? store->themes : store->presets;
    const juce::var list = document.getProperty (isTheme ? LoudnessResourceStore::themesKey : LoudnessResourceStore::presetsKey, {});
    const auto* entries = list.getArray();
    const int size = entries != nullptr ? entries->size() : 0;

    for (int i = 0; i < size; ++i)
    {
        const juce::var& entry = entries->getReference (i);
        const juce::String name = entry.getProperty (presetNameId, {}).toString();
        if (name == fullResetName)
            continue;

        const bool force = presetForcesLoadPresetRanges (entry);
        int version = 1;
        bool scale = false;
        const juce::var& options = entry.getProperty (optionsId, {});
        if (auto* optionsObject = options.getDynamicObject())
        {
            if (optionsObject->hasProperty (scaleLookaheadId))
                scale = static_cast<bool> (optionsObject->getProperty (scaleLookaheadId));
            if (optionsObject->hasProperty (versionId))
                version = static_cast<int> (optionsObject->getProperty (versionId));
        }

        const auto agreesWith = [&] (int kind, auto&& compare)
        {
            auto* parameters = entry.getProperty (parametersIds[kind], {}).getDynamicObject();
            // A group that is absent sets nothing and so cannot contradict the current values.
            if (parameters == nullptr)
                return true;

            for (const auto& property : parameters->getProperties())
            {
                // Uses the overload that takes the store, as its lock is already held. Keys that
                // name no parameter are passed over, as in a load.
                const int index = parseParameter (*store, version, property.name.toString(), kind);
                if (index >= 0 && ! compare (index, property.value))
                    return false;
            }
            return true;
        };

        bool matches = true;

        if constexpr (! isTheme)
        {
            matches = agreesWith (PARAM_KIND_INT, [&] (int index, const juce::var& value)
            {
                // What a load with these settings would leave alone must not decide the match
                // either.
                if ((! settings.visuals && isIntVisualParam (index))
                    || (! settings.ranges && ! force && isIntRangeParam (index))
                    || (ara && index == IntParam::rasterType))
                    return true;
                int v = 0;
                // Index -1 leaves out the limiting to an enumeration, so the entry's number is
                // compared as it stands; a value that is not a finite number fails the match.
                return LoudnessPresetValidator::limitInt (-1, value, v) && v == current.intValues[static_cast<size_t> (index)];
            });
        }

        matches = matches && agreesWith (PARAM_KIND_FLOAT, [&] (int index, const juce::var& value)
        {
            const float v = static_cast<float> (static_cast<double> (value));

            if constexpr (isTheme)
            {
                return ! isThemeColour (index) || agrees (v, current.floatValues[static_cast<size_t> (index)]);
            }
            else
            {
                if (index == FloatParam::gainReduction || index == FloatParam::gainChangeWrite)
                    return true;
                if ((! settings.visuals && isFloatVisualParam (index))
                    || (! settings.ranges && ! force && isFloatPresetRangeParam (index)))
                    return true;

                const float referenceSPL = current.floatValues[FloatParam::referenceSPL];
                const float targetSPL = current.floatValues[FloatParam::targetSPL];

                if (index == FloatParam::trueGainV3)
                {
                    // The reverse of the load: with target 80 and reference 83, an entry's gain
                    // has to be about -3.
                    if (isCoupledMode (trueGainMode))
                        return agrees (v, targetSPL - referenceSPL);
                    return ! isDirectMode (trueGainMode) || agrees (v, trueGain);
                }

                if (index == FloatParam::targetSPL)
                {
                    if (isCoupledMode (trueGainMode))
                        return agrees (v, targetSPL);
                    // Reverses the gain that a load derives from a target: reference 83 and gain 3
                    // agree with an entry's target of 80.
                    return ! isDirectMode (trueGainMode) || agrees (v, referenceSPL - trueGain);
                }

                const float expected = current.floatValues[static_cast<size_t> (index)];
                // The factor is scaled with the window of the copied values, so the same entry can
                // stop matching when the timing mode changes.
                return agrees (scale && isPresetScaledByLookahead (index) ? v * windowMs : v, expected);
            }
        });

        if constexpr (! isTheme)
        {
            matches = matches && agreesWith (PARAM_KIND_BOOL, [&] (int index, const juce::var& value)
            {
                return static_cast<bool> (value) == current.boolValues[static_cast<size_t> (index)];
            });
        }

        if (! matches)
            continue;

        ++count;
        if (viewOf (name) == std::string_view (hint))
            hinted = i; // a later hinted match replaces an earlier one
        last = i;
    }

    // A match with the hinted name wins even among several; without one, the match has to be
    // unique. If entries 2 and 5 (from 0) match and the hint names 5, the result is 6; if the hint
    // names neither, it is 0.
    const int answer = hinted >= 0 ? hinted : (count == 1 ? last : -1);
    matchedIndex = answer >= 0 ? answer : 0;
    return answer + 1;
}

// The member definitions are in this source file, so other units can link just the types
// instantiated here; a further preset type needs its own line.
template class LoudnessPresets<PRESET_TYPE_PRESETS>;
template class LoudnessPresets<PRESET_TYPE_THEMES>;
