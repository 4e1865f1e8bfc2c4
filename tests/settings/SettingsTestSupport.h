// Shared pieces of the settings tests: a temporary folder per test, a lock name
// of its own per test, a small product part with the keys "first" and "second",
// and a way to run this test binary again as a second process.
#pragma once

#include "settings/PluginGlobals.h"

#include <juce_core/juce_core.h>

#include <map>

namespace settingstest
{
// A fresh folder under the system temp folder, of a name not used before in
// the process, removed with everything in it.
struct TempDir
{
    TempDir();
    ~TempDir();

    juce::File file (const char* name) const { return dir.getChildFile (name); }

    juce::File dir;
};

// A lock name no other test or process uses. Its lock file stands beside the
// test's settings file, in the test's folder.
struct UniqueLock
{
    UniqueLock();

    juce::String name;
};

// The product part of the storage tests: two keys, "default" until set.
class TestGlobals : public PluginGlobals
{
public:
    explicit TestGlobals (PluginGlobalsStorage& sharedStorage) : PluginGlobals (sharedStorage) {}

    void loadProductGlobals (juce::PropertiesFile& properties) override
    {
        for (auto& [key, value] : values)
            value = properties.getValue (key, "default");
    }

    void saveProductGlobals (juce::PropertySet& properties) override
    {
        for (const auto& [key, value] : values)
            properties.setValue (key, value);
    }

    std::map<juce::String, juce::String> values { { "first", "default" }, { "second", "default" } };
};

// The pairs stored in a settings file, read the way the framework does; empty
// when it does not parse.
juce::StringPairArray readFileValues (const juce::File& file);
bool fileParses (const juce::File& file);

// Writes a settings file holding just the given pairs.
void writeFileValues (const juce::File& file, const juce::StringPairArray& values);

// This test binary started again in a child mode (see SettingsChildProcess.cpp);
// the environment entries are given to the child only.
struct ChildRun
{
    ChildRun (const juce::String& mode, const std::map<juce::String, juce::String>& environment);

    // Waits for the child and gives its exit code; its output goes to standard error.
    int finish();

    juce::ChildProcess process;
    bool started = false;
};

// Waits until the file exists; false after the time-out.
bool waitForFile (const juce::File& file, int timeoutMs = 20000);
} // namespace settingstest
