// The process's one holder of the per-user settings file that every instance of
// both deliverables shares: its in-memory copy, the values as this process last
// synchronised them, and the named lock that serialises each read-merge-write of
// the file between processes: a lock file of that name beside the settings file,
// so it is the settings' owner's own. PluginGlobals runs the synchronisation on it.
#pragma once

#include "settings/PluginSettingsLock.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <mutex>

class PluginGlobalsStorage
{
public:
    // An empty file makes the storage fileless: nothing is locked, read or written.
    // A read-only storage reads the file (without the lock, which guards
    // writers) and never writes it.
    PluginGlobalsStorage (const juce::File& file, const juce::String& lockName, bool readOnly = false);
    ~PluginGlobalsStorage(); // writes nothing; engines write their changes when destroyed

    PluginGlobalsStorage (const PluginGlobalsStorage&) = delete;
    PluginGlobalsStorage& operator= (const PluginGlobalsStorage&) = delete;

    // The process's storage, built on first use: fileless under "--unit-tests",
    // otherwise on getPreferredFile() with getLockName(); read-only in a run
    // that writes no settings (capture mode, the parameter dump), so that such
    // a run neither takes the lock nor says anything about it.
    static PluginGlobalsStorage& getShared();

    // ~/.config/Orlek Gainwright/Orlek Gainwright.global.settings (XDG config home).
    static juce::File getPreferredFile();

    // "Orlek-settings-Orlek-Gainwright": the same in both deliverables. It names
    // the lock file beside the settings file.
    static juce::String getLockName();
    static juce::String makeLockName (const juce::String& applicationName);

    // XML storage, no automatic saving, case-sensitive keys, no lock of its own.
    static juce::PropertiesFile::Options makeOptions();

    static constexpr std::int64_t defaultLockTimeoutMs = 2000;
    static constexpr int readAttempts = 5;
    static constexpr std::int64_t readRetryDelayMs = 20;

    const juce::File& getFile() const noexcept { return file; }
    // The lock file beside the settings file; empty when fileless.
    const juce::File& getLockFile() const noexcept { return processLock.getFile(); }
    bool isFileless() const noexcept { return fileless; }
    bool isReadOnly() const noexcept { return readOnly; }
    bool hasLoadedOnce() const;

    // How long a synchronisation waits for the inter-process lock.
    void setLockTimeoutMs (std::int64_t milliseconds);
    std::int64_t getLockTimeoutMs() const;

    // A copy of the in-memory pairs, under the mutex.
    juce::StringPairArray getValues() const;

private:
    friend class PluginGlobals;

    const juce::File file;
    const bool fileless;
    const bool readOnly;

    mutable std::recursive_mutex mutex;
    mutable juce::PropertiesFile properties; // mutable: the framework has no const read of all pairs
    juce::StringPairArray syncedValues { false }; // case-sensitive like the keys
    bool hasLoaded = false;
    bool hasApplied = false; // values were applied at least once, from the file or from memory
    PluginSettingsLock processLock;
    std::int64_t lockTimeoutMs = defaultLockTimeoutMs;
};
