// The catalogue of every parameter of the store: one table per kind, the single
// source of each parameter's id, texts, default, reset group, host range per
// edition, flags and (for ints) choice texts. The store, the host registration,
// the saved state, the presets and the traits dump all read it.
#pragma once

#include "app/PluginEdition.h"
#include "params/PluginParamIds.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <span>

// Which group of resetParams applies a parameter's default.
enum ParamReset : std::uint8_t
{
    PARAM_RESET_NEVER = 0,
    PARAM_RESET_MAIN = 1,
    PARAM_RESET_BLOCK_SIZE = 2
};

// Where a parameter is registered with the host (and so limited in the store).
enum ParamHost : std::uint8_t
{
    PARAM_HOST_NONE = 0,        // never registered, never limited
    PARAM_HOST_BOTH = 1,        // both editions
    PARAM_HOST_APPLICATION = 2, // standalone application only
    PARAM_HOST_PLUGIN = 3       // plug-in edition only
};

// The host's parameter category of a float host parameter.
enum ParamHostCategory : std::uint8_t
{
    PARAM_CATEGORY_GENERIC = 0,
    PARAM_CATEGORY_INPUT_GAIN = 1,
    PARAM_CATEGORY_OUTPUT_GAIN = 2,
    PARAM_CATEGORY_GAIN_REDUCTION_METER = 3
};

inline constexpr bool isRegisteredIn (ParamHost host, PluginEdition::Kind edition) noexcept
{
    return host == PARAM_HOST_BOTH
        || (host == PARAM_HOST_APPLICATION && edition == PluginEdition::application)
        || (host == PARAM_HOST_PLUGIN && edition == PluginEdition::plugin);
}

// A float parameter's host range in one edition; registered false means no
// host parameter and no store limit.
struct FloatHostRange
{
    bool registered = false;
    float min = 0.0f;
    float max = 0.0f;
    float interval = 0.0f;
};

struct IntHostRange
{
    bool registered = false;
    int min = 0;
    int max = 0;
};

struct FloatParamInfo
{
    const char* id;          // camelCase key everywhere outside the store
    const char* name;        // display name
    const char* label;       // short label beside a control
    const char* description; // tooltip and traits text
    float defaultValue;      // what resetParams applies (0 for never-reset rows)
    ParamReset reset;
    ParamHost host;
    float hostMin;
    float hostMax;
    float hostInterval;
    bool latency;         // changes the processing latency; applied in the first bulk pass
    bool latencyDeferred; // takes effect only when applied
    bool automatable;     // host flags, meaningful when registered
    bool meta;
    ParamHostCategory category;

    FloatHostRange hostRange (PluginEdition::Kind edition) const noexcept
    {
        if (! isRegisteredIn (host, edition))
            return {};
        return { true, hostMin, hostMax, hostInterval };
    }
};

// A fixed list of value texts: a unit list, an enumeration's texts, a meter
// list, slopes or band types. The text at position k names value k.
struct IntChoiceList
{
    std::span<const char* const> texts;
    bool translated;               // unit lists pass through the translation lookup
    const char* noSelectionText;   // the list's own no-selection text, or empty
};

struct IntParamInfo
{
    const char* id;
    const char* name;
    const char* description;
    int defaultValue;
    ParamReset reset;
    ParamHost host;
    int hostMin;
    int hostMax;
    bool latency;
    bool latencyDeferred;
    bool automatable;
    bool meta;
    const IntChoiceList* choices; // null: no texts, the interface lists numbers
    const char* prefix;           // put in front of every value text
    const char* noSelectionText;  // replaces the list's own when not empty (translated)
    bool highlight;               // combo box drawn highlighted

    IntHostRange hostRange (PluginEdition::Kind edition) const noexcept
    {
        if (! isRegisteredIn (host, edition))
            return {};
        return { true, hostMin, hostMax };
    }

    // Number of values of the enumeration this int indexes; 0 when it has no texts.
    int choiceCount() const noexcept { return choices != nullptr ? static_cast<int> (choices->texts.size()) : 0; }
};

struct BoolParamInfo
{
    const char* id;
    const char* name;
    const char* label; // may be empty (the equaliser enables)
    const char* description;
    bool defaultApplication; // default in the standalone application
    bool defaultPlugin;      // default in the plug-in (differs only for hostBPM)
    ParamReset reset;
    ParamHost host;
    bool latency;
    bool latencyDeferred;
    bool automatable;
    bool meta;

    bool defaultValue (PluginEdition::Kind edition) const noexcept
    {
        return edition == PluginEdition::plugin ? defaultPlugin : defaultApplication;
    }
};

// The texts with which the interface offers an int parameter's values.
struct IntParameterPresentation
{
    juce::StringArray texts; // position k names value k
    juce::String noSelectionText;
    bool highlight = false;
};

// One inclusive run of indices of one kind, as the reset order lists them.
struct ParamRun
{
    ParamKind kind;
    int first;
    int last;
};

// One parameter, as the host order lists them.
struct ParamRef
{
    ParamKind kind;
    int index;
};

class PluginParamCatalogue
{
public:
    static const std::array<FloatParamInfo, FloatParam::count>& floats() noexcept;
    static const std::array<IntParamInfo, IntParam::count>& ints() noexcept;
    static const std::array<BoolParamInfo, BoolParam::count>& bools() noexcept;

    // The row of an index; any index outside the kind's range answers row 0,
    // so an invalid index reads as "blockSize", "blockSizeUnits" or "sidechain".
    static const FloatParamInfo& floatInfo (int index) noexcept;
    static const IntParamInfo& intInfo (int index) noexcept;
    static const BoolParamInfo& boolInfo (int index) noexcept;

    // The order in which resetParams applies defaults: the first part of the
    // main group, the block-size group, then the rest of the main group.
    static std::span<const ParamRun> resetOrderMainFirst() noexcept;
    static std::span<const ParamRun> resetOrderBlockSize() noexcept;
    static std::span<const ParamRun> resetOrderMainSecond() noexcept;

    // The fixed order of host parameters over both editions; entries not
    // registered in an edition (see each row's host) are skipped there.
    static std::span<const ParamRef> hostOrder() noexcept;

    // Choice texts of an int parameter; empty for an index without texts or out of range.
    static IntParameterPresentation getIntParamPresentation (int index);

    // An int that indexes an enumeration (one with choice texts) brought into
    // 0..size-1; any other int, or an index out of range, passes unchanged.
    // Paths that bring values in from outside (presets, saved state, host) call it.
    static int clampToChoices (int index, int value) noexcept;

    // Store index of an id, or -1.
    static int findFloat (const juce::String& id) noexcept;
    static int findInt (const juce::String& id) noexcept;
    static int findBool (const juce::String& id) noexcept;
};
