#include "settings/PluginGlobals.h"

#include "files/PluginXmlReader.h"
#include "look/PluginUiScale.h"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

namespace
{
enum class ReadOutcome
{
    absent,      // no file: the in-memory pairs are cleared
    read,        // the file's pairs replace the in-memory ones
    unparseable, // opens but does not parse: readable entries are kept, the rest stays
    unopenable   // cannot be opened (for example a folder at its path): nothing changes
};

const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";

// A settings file is a few hundred kilobytes at most; something far larger is
// not worth reading into memory, to parse or to rescue.
constexpr std::size_t maxSettingsBytes = 16 * 1024 * 1024;

PluginXmlReader::Limits settingsLimits()
{
    PluginXmlReader::Limits limits;
    limits.maxBytes = maxSettingsBytes;
    return limits;
}

juce::String readValueOf (const juce::XmlElement& element)
{
    // The framework's writer stored a value that looked like XML as a child;
    // files it wrote are read the same way.
    if (auto* child = element.getFirstChildElement())
        return child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    return element.getStringAttribute ("val");
}

void addPair (const juce::XmlElement& element, juce::StringPairArray& pairs)
{
    const auto name = element.getStringAttribute ("name");

    if (name.isNotEmpty())
        pairs.set (name, readValueOf (element));
}

// The entries of a damaged settings file that still parse on their own, so that a
// truncated or partly overwritten file loses only what is really gone. Each
// piece goes through the same reader as the whole file.
juce::StringPairArray salvageEntries (const juce::File& file)
{
    juce::StringPairArray salvaged (false);

    if (file.getSize() > static_cast<juce::int64> (maxSettingsBytes))
        return salvaged;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return salvaged;

    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const std::string open ("<VALUE");
    auto start = text.find (open);

    while (start != std::string::npos)
    {
        const auto next = text.find (open, start + 1);
        const auto chunk = text.substr (start, next == std::string::npos ? std::string::npos : next - start);

        auto end = chunk.rfind ("</VALUE>");
        end = end != std::string::npos ? end + 8 : (chunk.rfind ("/>") != std::string::npos ? chunk.rfind ("/>") + 2 : 0);

        if (end >= 2)
        {
            juce::String ignored;
            if (const auto element = PluginXmlReader::parse (chunk.data(), end, ignored, settingsLimits());
                element != nullptr && element->hasTagName (valueTag))
                addPair (*element, salvaged);
        }

        start = next;
    }

    return salvaged;
}

// The file's pairs; false with error set when it does not parse as a settings file.
bool readPairs (const juce::File& file, juce::StringPairArray& pairs, juce::String& error)
{
    const auto root = PluginXmlReader::parseFile (file, error, settingsLimits());

    if (root == nullptr)
        return false;

    if (! root->hasTagName (fileTag))
    {
        error = "its root element is \"" + root->getTagName() + "\", not \"" + fileTag + "\"";
        return false;
    }

    pairs.clear();
    for (const auto* element : root->getChildWithTagNameIterator (valueTag))
        addPair (*element, pairs);

    return true;
}

// Every value is written as an attribute, which every reader of the format takes;
// the framework's habit of re-parsing values that look like XML is not followed.
bool writePairs (const juce::File& file, const juce::StringPairArray& pairs)
{
    if (! file.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement document (fileTag);

    for (int i = 0; i < pairs.size(); ++i)
    {
        auto* element = document.createNewChildElement (valueTag);
        element->setAttribute ("name", pairs.getAllKeys()[i]);
        element->setAttribute ("val", pairs.getAllValues()[i]);
    }

    return document.writeTo (file, {});
}

bool writeSettings (const juce::File& file, juce::PropertiesFile& properties)
{
    const juce::ScopedLock lock (properties.getLock());
    return writePairs (file, properties.getAllProperties());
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

    // A folder at the path can be opened on some systems but never read.
    if (file.isDirectory())
    {
        PluginGlobals::reportProblem ("the settings file " + file.getFullPathName()
                                      + " is a folder; it is left alone and settings stay in memory");
        return ReadOutcome::unopenable;
    }

    juce::String parseError;

    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        juce::StringPairArray pairs (false);

        if (readPairs (file, pairs, parseError))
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

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        PluginGlobals::reportProblem ("the settings file " + file.getFullPathName()
                                      + " cannot be opened; settings stay in memory");
        return ReadOutcome::unopenable;
    }

    const auto salvaged = salvageEntries (file);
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

    bool lockHeld = s.fileless;

    if (! lockHeld)
    {
        lockHeld = s.processLock.enter (static_cast<int> (s.lockTimeoutMs));

        // After the first load a later call catches up; before it, the process
        // must read anyway, but without the lock it never writes.
        if (! lockHeld && s.hasLoaded)
            return;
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

    if (s.hasLoaded && lockHeld)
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
