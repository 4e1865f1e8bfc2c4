#include "settings/PluginGlobals.h"

#include "files/PluginRegularFile.h"
#include "look/PluginUiScale.h"
#include "settings/PluginSettingsFile.h"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <set>

namespace
{
enum class ReadOutcome
{
    absent,      // no file: the in-memory pairs are cleared
    read,        // the file's pairs replace the in-memory ones
    unparseable, // opens but does not parse: readable entries are kept, the rest stays
    unopenable   // cannot be opened (for example a folder at its path): nothing changes
};

bool writeSettings (const juce::File& file, juce::PropertiesFile& properties)
{
    const juce::ScopedLock lock (properties.getLock());
    return PluginSettingsFile::write (file, properties.getAllProperties());
}

void replacePairs (juce::PropertiesFile& properties, const juce::StringPairArray& pairs)
{
    const juce::ScopedLock lock (properties.getLock());
    auto& all = properties.getAllProperties();
    all.clear();
    all.addArray (pairs);
}

void clearPendingWrite (juce::PropertiesFile& properties)
{
    const juce::ScopedLock lock (properties.getLock());
    properties.setNeedsToBeSaved (false);
}

ReadOutcome readFile (PluginGlobalsStorage& storage, juce::PropertiesFile& properties, std::int64_t retryDelayMs,
                      int attempts)
{
    const auto& file = storage.getFile();

    if (file.getFullPathName().isEmpty() || ! file.exists())
    {
        replacePairs (properties, juce::StringPairArray (false));
        return ReadOutcome::absent;
    }

    // A folder at the path can be opened on some systems but never read; a FIFO
    // or a device would hold the open (inside an engine's constructor, with the
    // lock held) or feed it without end.
    if (! PluginRegularFile::isRegular (file))
    {
        PluginGlobals::reportProblem ("the settings file " + file.getFullPathName()
                                      + (file.isDirectory() ? " is a folder" : " is not a plain file")
                                      + "; it is left alone and settings stay in memory");
        return ReadOutcome::unopenable;
    }

    juce::String parseError;

    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        juce::StringPairArray pairs (false);

        if (PluginSettingsFile::read (file, pairs, parseError))
        {
            if (! file.existsAsFile())
            {
                replacePairs (properties, juce::StringPairArray (false));
                return ReadOutcome::absent;
            }

            replacePairs (properties, pairs);
            return ReadOutcome::read;
        }

        if (attempt == attempts)
            break;

        // Possibly mid-rewrite by a process that did not wait for the lock.
        juce::Thread::sleep (static_cast<int> (retryDelayMs));

        if (! file.exists())
        {
            replacePairs (properties, juce::StringPairArray (false));
            return ReadOutcome::absent;
        }
    }

    juce::MemoryBlock bytes;
    const auto opened = PluginRegularFile::read (file, PluginSettingsFile::maxBytes, bytes);

    if (opened == PluginRegularFile::Read::cannotOpen || opened == PluginRegularFile::Read::notPlain)
    {
        PluginGlobals::reportProblem ("the settings file " + file.getFullPathName()
                                      + " cannot be opened; settings stay in memory");
        return ReadOutcome::unopenable;
    }

    const auto salvaged = PluginSettingsFile::salvage (bytes.getData(), bytes.getSize());
    PluginGlobals::reportProblem ("the settings file " + file.getFullPathName() + " does not parse (" + parseError + "); "
                                  + juce::String (salvaged.size())
                                  + " readable entries are kept and the file is rewritten at the next save");

    const juce::ScopedLock lock (properties.getLock());
    properties.getAllProperties().addArray (salvaged);
    return ReadOutcome::unparseable;
}
} // namespace

PluginGlobals::PluginGlobals (PluginGlobalsStorage& sharedStorage) : storage (&sharedStorage)
{
}

void PluginGlobals::reportProblem (const juce::String& message)
{
    static std::mutex reportedMutex;
    static std::set<juce::String> reported;

    const std::lock_guard<std::mutex> guard (reportedMutex);

    if (reported.insert (message).second)
        std::cerr << "Orlek Gainwright settings: " << message << std::endl;
}

void PluginGlobals::snapshot (juce::PropertySet& into)
{
    PluginUiScale::saveSettings (into);
    saveProductGlobals (into);
}

void PluginGlobals::apply()
{
    PluginUiScale::loadSettings (storage->properties);
    loadProductGlobals (storage->properties);
    storage->hasApplied = true;
}

bool PluginGlobals::mergeInto (juce::PropertiesFile& properties, bool keepFileValues, juce::StringPairArray* pending)
{
    auto& s = *storage;
    juce::PropertySet current (false);
    snapshot (current);

    const auto& keys = current.getAllProperties().getAllKeys();
    const auto& values = current.getAllProperties().getAllValues();
    bool changed = false;

    const juce::ScopedLock propertiesLock (properties.getLock());
    auto& stored = properties.getAllProperties();

    for (int i = 0; i < keys.size(); ++i)
    {
        const auto& key = keys[i];
        const auto& value = values[i];
        const bool changedHere = ! s.syncedValues.containsKey (key) || s.syncedValues[key] != value;
        const bool present = stored.containsKey (key);

        // The file's value stands for a key this process did not change, even if
        // another process changed it.
        if (! changedHere && (present || ! keepFileValues))
            continue;

        if (! (present && stored[key] == value))
        {
            stored.set (key, value);
            changed = true;
        }

        if (pending != nullptr)
            pending->set (key, value);
    }

    return changed;
}

void PluginGlobals::syncGlobals (Sync mode)
{
    auto& s = *storage;
    std::unique_lock<std::recursive_mutex> guard (s.mutex);

    // A read-only storage has nothing to write: once read, it is done.
    if (s.readOnly && s.hasLoaded && mode == SYNC_WRITE)
        return;

    bool lockHeld = s.fileless;

    // The lock guards the file's writers; a reader that never writes reads
    // without it, as any process may before its first load.
    if (! lockHeld && ! s.readOnly)
    {
        lockHeld = s.processLock.enter (static_cast<int> (s.lockTimeoutMs));

        // After the first load a later call catches up; before it, the process
        // must read anyway, but without the lock it never writes.
        if (! lockHeld)
        {
            reportProblem ("the settings lock " + s.processLock.getFile().getFullPathName() + " cannot be taken ("
                           + s.processLock.getProblem() + "); the settings file is not written until it can be");

            if (s.hasLoaded)
                return;
        }
    }

    const auto releaseAll = [&]
    {
        clearPendingWrite (s.properties);

        if (lockHeld && ! s.fileless)
            s.processLock.exit();
    };

    ReadOutcome outcome = ReadOutcome::read;

    if (! s.fileless)
    {
        outcome = readFile (s, s.properties, PluginGlobalsStorage::readRetryDelayMs, PluginGlobalsStorage::readAttempts);

        if (outcome == ReadOutcome::unopenable)
        {
            if (mode == SYNC_INITIAL)
            {
                // A later engine must not wipe changes that could not be written
                // because the file is unreachable: fold them into memory first.
                if (s.hasApplied)
                    mergeInto (s.properties, false);

                apply();
            }

            releaseAll();
            return;
        }
    }

    if (s.hasLoaded && lockHeld && ! s.readOnly)
    {
        juce::StringPairArray pending (false);

        // A damaged file is rewritten whole even when nothing changed here.
        const bool writeNeeded = mergeInto (s.properties, true, &pending) || outcome == ReadOutcome::unparseable;

        if (writeNeeded && ! s.fileless && ! writeSettings (s.file, s.properties))
        {
            // The changes stay unsynchronised and are tried again next time.
            reportProblem ("the settings file " + s.file.getFullPathName() + " cannot be written");
            releaseAll();
            return;
        }

        s.syncedValues.addArray (pending);
    }

    if (mode != SYNC_WRITE || ! s.hasLoaded)
    {
        apply();

        juce::PropertySet current (false);
        snapshot (current);
        s.syncedValues.clear();
        s.syncedValues.addArray (current.getAllProperties());
        s.hasLoaded = true;
    }

    releaseAll();
}

bool PluginGlobals::hasUnsavedChanges()
{
    auto& s = *storage;
    const std::lock_guard<std::recursive_mutex> guard (s.mutex);

    if (! s.hasLoaded)
        return false;

    juce::PropertySet current (false);
    snapshot (current);

    const auto& keys = current.getAllProperties().getAllKeys();
    const auto& values = current.getAllProperties().getAllValues();

    for (int i = 0; i < keys.size(); ++i)
        if (! s.syncedValues.containsKey (keys[i]) || s.syncedValues[keys[i]] != values[i])
            return true;

    return false;
}
