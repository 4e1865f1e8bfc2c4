// The lock that serialises each read-merge-write of the per-user settings file
// between the processes that share it (PluginGlobalsStorage holds one): an
// exclusive flock on a lock file of the user's own beside the settings file, so
// it belongs to whoever owns the settings and never to the first user of a
// machine-wide folder. Every object opens the file itself, and a flock belongs
// to the open file, so two objects on one file exclude each other as two
// processes do, within one process as well. The object that holds the lock may
// enter it again (it counts). A lock that cannot be taken, for whatever reason
// (held elsewhere, the file cannot be made or opened, something other than a
// plain file at its path), is not held, and getProblem() says why.
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

class PluginSettingsLock
{
public:
    explicit PluginSettingsLock (const juce::File& lockFile);
    ~PluginSettingsLock();

    PluginSettingsLock (const PluginSettingsLock&) = delete;
    PluginSettingsLock& operator= (const PluginSettingsLock&) = delete;

    // Tries until it holds the lock or timeoutMs have passed, making the lock
    // file's folder and the file where they are missing; true when held.
    bool enter (int timeoutMs);
    void exit();

    // Why the last enter failed (empty after one that succeeded).
    juce::String getProblem() const;

    const juce::File& getFile() const noexcept { return file; }

private:
    // One attempt; empty when the lock is held, else the reason it is not.
    juce::String tryOnce (bool& busy);
    void closeDescriptor();

    const juce::File file;
    mutable std::mutex mutex;
    int descriptor = -1;
    int depth = 0;
    juce::String problem;
};
