// The sixteen product settings that hold for the whole process and are kept in
// the per-user settings file: render depth, knob velocity, the preset-load
// options, the axis-label scale, the four textures and the export folder and
// pattern. The interface, the export dialog and the preset code read and write
// them under the product settings lock; LoudnessGlobals moves them to and from
// the settings file.
#pragma once

#include "core/PluginProtector.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <mutex>

class LoudnessSettingsStore
{
public:
    // Starting values; the file's values replace them at the first load.
    struct Settings
    {
        int renderBPP = 8;                  // 8, 16 or 32 bits per colour channel
        bool velocitySensitiveKnobs = false;
        bool resetOnPresetLoad = true;      // default depends on the file, see load()
        bool loadPresetVisuals = true;
        bool loadPresetRanges = false;
        juce::String scaleFactorAxis { "100%" };
        juce::String meterFilename;
        juce::String panelFilename;
        juce::String sliderFilename;
        juce::String backgroundFilename;
        bool meterExternal = false;
        bool panelExternal = false;
        bool sliderExternal = false;
        bool backgroundExternal = false;
        juce::String exportDirectory;       // the user's music folder once loaded
        juce::String exportPattern { "%filename%-optimized" };
    };

    using Protected = PluginProtector<Settings, true, std::mutex>;

    // The product settings lock guards this; take it for one access at a time.
    static Protected settings;

    static constexpr int numKeys = 16;

    // The keys in the order they are written.
    static const juce::StringArray& getKeys();

    // Reads every setting from the properties, the default where a key is
    // missing. Values are checked here once: a malformed entry is reported on
    // standard error and keeps its default; nothing else is lost. Takes the lock.
    static void load (const juce::PropertySet& properties, bool fileExists);

    // The settings read from a set of properties, without touching the store.
    // fileExists says whether the settings file exists as a regular file.
    static Settings read (const juce::PropertySet& properties, bool fileExists);

    // Writes the sixteen keys in table order (booleans as "1" or "0"). Takes the lock.
    static void save (juce::PropertySet& properties);
    static void write (const Settings& values, juce::PropertySet& properties);

    // The export folder when the file names none: the user's music folder, or the
    // home folder where there is none.
    static juce::String getDefaultExportDirectory();

    // The settings of a fresh user account (no file).
    static Settings getDefaults();

    // The user's picture for each texture slot (background, panel, meter,
    // slider): the file name when its "...External" flag is on, else empty for
    // the embedded picture. What the editor prepares the slots with.
    static std::array<juce::String, 4> getImagePaths (const Settings& values);
    static std::array<juce::String, 4> getImagePaths(); // from the store, under its lock
};
