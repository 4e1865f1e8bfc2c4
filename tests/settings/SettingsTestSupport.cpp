#include "SettingsTestSupport.h"

#include "settings/PluginGlobalsStorage.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace settingstest
{
TempDir::TempDir()
{
    // A name never used before in this process: problems are reported once per
    // message, and a message names its path, so a repeated test must not meet
    // the path of an earlier one.
    static std::atomic<int> counter { 0 };
    dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
              .getNonexistentChildFile ("orlek-settings-test-" + juce::String (getpid()) + "-" + juce::String (++counter), "",
                                        false);
    dir.createDirectory();
}

TempDir::~TempDir()
{
    dir.deleteRecursively();
}

UniqueLock::UniqueLock()
{
    static std::atomic<int> counter { 0 };
    name = "Orlek-settings-test-" + juce::String (getpid()) + "-" + juce::String (++counter) + "-"
           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
}

juce::StringPairArray readFileValues (const juce::File& file)
{
    auto options = PluginGlobalsStorage::makeOptions();
    options.doNotSave = true;
    juce::PropertiesFile reader (file, options);
    return reader.getAllProperties();
}

bool fileParses (const juce::File& file)
{
    return juce::parseXMLIfTagMatches (file, "PROPERTIES") != nullptr;
}

void writeFileValues (const juce::File& file, const juce::StringPairArray& values)
{
    file.deleteFile(); // the writer would otherwise start from the old content
    juce::PropertiesFile writer (file, PluginGlobalsStorage::makeOptions());
    writer.getAllProperties().addArray (values);
    writer.save();
}

ChildRun::ChildRun (const juce::String& mode, const std::map<juce::String, juce::String>& environment)
{
    std::map<juce::String, juce::String> all (environment);
    all["ORLEK_SETTINGS_CHILD"] = mode;

    // The child inherits the environment at start; the parent gets its own back at once.
    std::map<juce::String, std::optional<juce::String>> previous;

    for (const auto& [key, value] : all)
    {
        const char* old = std::getenv (key.toRawUTF8());
        previous[key] = old != nullptr ? std::optional<juce::String> (juce::String::fromUTF8 (old)) : std::nullopt;
        setenv (key.toRawUTF8(), value.toRawUTF8(), 1);
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Any one test will do: the child does its work before the first test runs.
    started = process.start (juce::StringArray { self, "--gtest_filter=PluginGlobalsStorageChild.*" });

    for (const auto& [key, value] : previous)
    {
        if (value.has_value())
            setenv (key.toRawUTF8(), value->toRawUTF8(), 1);
        else
            unsetenv (key.toRawUTF8());
    }
}

int ChildRun::finish()
{
    if (! started)
        return -1;

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    const auto code = static_cast<int> (process.getExitCode());

    if (code != 0)
        std::cerr << output << std::endl;

    return code;
}

bool waitForFile (const juce::File& file, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! file.exists())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}
} // namespace settingstest
