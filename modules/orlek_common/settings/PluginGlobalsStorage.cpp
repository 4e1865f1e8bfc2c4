/*
 * Settles where the settings file and its lock stand and hands out guarded copies of the state.
 * getShared builds the one process-wide object from the command line on its first call, joining
 * getPreferredFile and getLockName. Both derive from applicationName, so every process agrees on
 * the same paths. The accessors take the recursive mutex, so a thread already inside a
 * synchronisation may call them too.
 */
#include "settings/PluginGlobalsStorage.h"

#include "app/PluginCommandLine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace
{
const char* const applicationName = "Orlek Gainwright";
} // namespace

// The lock's initialiser reads fileless, so fileless must stay declared before processLock in the
// class.
PluginGlobalsStorage::PluginGlobalsStorage (const juce::File& settingsFile, const juce::String& lockName, bool readOnlyStorage)
    : file (settingsFile),
      fileless (settingsFile.getFullPathName().isEmpty()),
      readOnly (readOnlyStorage),
      properties (juce::File(), makeOptions()), // read and written by PluginGlobals, never by the framework
      processLock (fileless ? juce::File() : settingsFile.getSiblingFile (lockName))
{
}

PluginGlobalsStorage::~PluginGlobalsStorage()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);

    // Unsynchronised changes are the engines' to write; destroying the
    // properties must not save them behind the merge's back.
    properties.setNeedsToBeSaved (false);
}

PluginGlobalsStorage& PluginGlobalsStorage::getShared()
{
    // The self-tests never read or write the user's settings.
    static PluginGlobalsStorage shared (isUnitTests() ? juce::File() : getPreferredFile(), getLockName(),
                                        isCapture() || hasBoolParam ("--dump-param-traits"));
    return shared;
}

juce::File PluginGlobalsStorage::getPreferredFile()
{
    // XDG: $XDG_CONFIG_HOME when it names an absolute folder, else ~/.config.
    juce::File configHome ("~/.config");

    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr)
    {
        const auto path = juce::String::fromUTF8 (xdg);

        // An empty or relative value is ignored and ~/.config stays; juce::File must not be built
        // from a relative path.
        if (juce::File::isAbsolutePath (path))
            configHome = juce::File (path);
    }

    auto options = makeOptions();
    // Only the file name of the framework's default is kept; its folder is replaced by the one
    // under configHome.
    const auto defaultName = options.getDefaultFile().getFileName();
    return configHome.getChildFile (options.folderName).getChildFile (defaultName);
}

juce::String PluginGlobalsStorage::makeLockName (const juce::String& name)
{
    // Characters illegal in file names are dropped first, then spaces become hyphens: "A/B C"
    // gives "Orlek-settings-AB-C".
    return "Orlek-settings-" + juce::File::createLegalFileName (name).replace (" ", "-");
}

juce::String PluginGlobalsStorage::getLockName()
{
    return makeLockName (applicationName);
}

juce::PropertiesFile::Options PluginGlobalsStorage::makeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.folderName = applicationName;
    options.filenameSuffix = "global.settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // A negative delay turns off the framework's timed saving, so a changed value waits for an
    // explicit write.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

bool PluginGlobalsStorage::hasLoadedOnce() const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return hasLoaded;
}

void PluginGlobalsStorage::setLockTimeoutMs (std::int64_t milliseconds)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    // PluginSettingsLock::enter takes an int, hence the upper bound: 3000000000 becomes
    // 2147483647. A negative value becomes 0, which still allows one attempt.
    lockTimeoutMs = std::clamp<std::int64_t> (milliseconds, 0, INT_MAX);
}

std::int64_t PluginGlobalsStorage::getLockTimeoutMs() const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return lockTimeoutMs;
}

juce::StringPairArray PluginGlobalsStorage::getValues() const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const juce::ScopedLock propertiesLock (properties.getLock());
    // The framework returns a reference here; the copy for the caller is made before either lock
    // is released.
    return properties.getAllProperties();
}
