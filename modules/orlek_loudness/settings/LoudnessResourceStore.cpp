/*
 * Turns the settings file's JSON texts and the embedded documents into one set of lists, and the
 * lists back into text. load passes each key through mergeResource, which has user entries
 * validated and collects the refused ones; save appends those to a copy of the list, so they
 * survive a round trip without reaching readers of the live lists. Key migration needs
 * prepareParamsMigration to have filled its lists, which load does once the table is merged.
 */
#include "settings/LoudnessResourceStore.h"

#include "files/PluginJsonReader.h"
#include "settings/LoudnessPresetValidator.h"
#include "settings/PluginGlobals.h"

#include "OrlekResources.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace
{
juce::String embedded (const char* data, int size)
{
    return juce::String::fromUTF8 (data, size);
}

// The JSON value of a text, void when the text does not parse.
juce::var parseOrVoid (const juce::String& text, bool& parsed)
{
    juce::var result;
    // PluginJsonReader::parse returns an error message, empty on success. An empty text is not
    // handed to it and counts as not parsed, so a missing key ends up with the built-in document.
    parsed = text.isNotEmpty() && PluginJsonReader::parse (text, result).isEmpty();
    if (! parsed)
        result = juce::var();
    return result;
}

// Once per process and message: every synchronisation reads the file again.
void report (const juce::StringArray& messages)
{
    for (const auto& line : messages)
        PluginGlobals::reportProblem (line);
}

// The document with the entries that could not be read put back after the list,
// so that the file keeps them as they were.
juce::var withUnread (const juce::var& document, const char* key, const juce::Array<juce::var>& unread)
{
    if (unread.isEmpty())
        return document;

    juce::Array<juce::var> list;
    if (auto* current = document.getProperty (key, {}).getArray())
        list = *current;
    list.addArray (unread);

    // The unread entries go into a new top-level object: a var refers to its object, so setting
    // the list on the document itself would change what the store's readers get. The list is set
    // last, to replace the one the loop copied.
    juce::var copy (new juce::DynamicObject());
    if (auto* object = document.getDynamicObject())
        for (const auto& property : object->getProperties())
            copy.getDynamicObject()->setProperty (property.name, property.value);
    copy.getDynamicObject()->setProperty (key, list);
    return copy;
}
} // namespace

LoudnessResourceStore::LoudnessResourceStore()
    : LoudnessResourceStore (embedded (OrlekResources::presets_json, OrlekResources::presets_jsonSize),
                             embedded (OrlekResources::themes_json, OrlekResources::themes_jsonSize),
                             embedded (OrlekResources::shaders_json, OrlekResources::shaders_jsonSize),
                             embedded (OrlekResources::paramsMigration_json, OrlekResources::paramsMigration_jsonSize))
{
}

LoudnessResourceStore::LoudnessResourceStore (juce::String presetsDocument, juce::String themesDocument,
                                              juce::String shadersDocument, juce::String paramsMigrationDocument)
    : presetsText (std::move (presetsDocument)),
      themesText (std::move (themesDocument)),
      shadersText (std::move (shadersDocument)),
      paramsMigrationText (std::move (paramsMigrationDocument))
{
    // Only the presets document is parsed here, for the factory name, which stays empty when the
    // text does not parse. The lists stay void until load runs.
    bool parsed = false;
    const juce::var document = parseOrVoid (presetsText, parsed);
    if (parsed && document.hasProperty ("factoryDefaultPreset"))
        factoryDefaultPresetName = document.getProperty ("factoryDefaultPreset", {}).toString();
}

void LoudnessResourceStore::load (const juce::PropertySet& properties)
{
    juce::StringArray messages;

    defaultPreset = mergeResource (defaultPresetKey, properties.getValue (defaultPresetKey), {}, &messages);
    unreadDefaultPreset = juce::var();
    if (! defaultPreset.isVoid())
    {
        // The default preset is applied unfiltered, so it is checked like a user entry.
        juce::String problem;
        // Keeps the file's value, because defaultPreset becomes void when validation fails and
        // save needs something to write back.
        const auto stored = defaultPreset;
        defaultPreset = LoudnessPresetValidator::validateEntry (stored, problem);
        if (defaultPreset.isVoid())
        {
            messages.add ("Skipped the default preset: " + problem);
            unreadDefaultPreset = stored;
        }
        else if (problem.isNotEmpty())
        {
            messages.add ("In the default preset: " + problem);
        }
    }

    // mergeResource only appends to these lists; without clearing, a second load would collect the
    // same entries again and save would write them twice.
    unreadPresets.clear();
    unreadThemes.clear();
    presets = mergeResource (presetsKey, properties.getValue (presetsKey), presetsText, &messages, &unreadPresets);
    themes = mergeResource (themesKey, properties.getValue (themesKey), themesText, &messages, &unreadThemes);
    shaders = mergeResource (shadersKey, properties.getValue (shadersKey), shadersText, &messages);
    paramsMigration = mergeResource (paramsMigrationKey, properties.getValue (paramsMigrationKey), paramsMigrationText, &messages);
    prepareParamsMigration();

    report (messages);
}

void LoudnessResourceStore::save (juce::PropertySet& properties) const
{
    const auto write = [&properties] (const char* key, const juce::var& value)
    {
        properties.setValue (key, value.isVoid() ? juce::String() : juce::JSON::toString (value, true));
    };

    write (defaultPresetKey, defaultPreset.isVoid() ? unreadDefaultPreset : defaultPreset);
    // The saved lists include the built-in entries. At the next load mergeResource drops those by
    // name and takes the current embedded ones.
    write (presetsKey, withUnread (presets, presetsKey, unreadPresets));
    write (themesKey, withUnread (themes, themesKey, unreadThemes));
    write (paramsMigrationKey, paramsMigration);
}

void LoudnessResourceStore::prepareParamsMigration()
{
    const juce::var inner = paramsMigration.getProperty (paramsMigrationKey, {});
    const std::pair<const char*, std::vector<juce::String>*> lists[] = {
        { "parametersInt", &parametersInt },
        { "parametersFloat", &parametersFloat },
        { "parametersBool", &parametersBool },
    };

    for (const auto& [name, list] : lists)
    {
        // Cleared before the look-up, so a table without this array leaves the list empty, and
        // migrateKey then leaves keys of that kind unchanged.
        list->clear();
        if (auto* array = inner.getProperty (name, {}).getArray())
        {
            list->reserve (static_cast<size_t> (array->size()));
            // Legacy keys are indices into this list, so each element is taken, even an empty one;
            // skipping one would shift the ids after it.
            for (const auto& id : *array)
                list->push_back (id.toString());
        }
    }
}

void LoudnessResourceStore::setResourceList (juce::var& target, const char* name, juce::var list)
{
    if (target.getDynamicObject() == nullptr)
        target = juce::var (new juce::DynamicObject());

    target.getDynamicObject()->setProperty (name, std::move (list));
}

juce::var LoudnessResourceStore::mergeResource (const juce::String& key, const juce::String& userText,
                                                const juce::String& builtInText, juce::StringArray* messages,
                                                juce::Array<juce::var>* unread)
{
    bool userParsed = false;
    juce::var user = parseOrVoid (userText, userParsed);

    if (! userParsed && userText.isNotEmpty() && messages != nullptr)
    {
        juce::var ignored;
        messages->add ("Ignored the " + key + " value of the settings file: " + PluginJsonReader::parse (userText, ignored));
    }

    if (builtInText.isEmpty())
        return user;

    bool builtInParsed = false;
    const juce::var builtIn = parseOrVoid (builtInText, builtInParsed);
    if (! builtInParsed)
        return user;

    if (! userParsed)
        return builtIn;

    // A bare list (or a bare object) in the file stands for the document's content.
    const juce::Identifier id (key);
    const juce::var builtInContent = builtIn.getProperty (id, {});
    if ((builtInContent.isArray() && user.isArray())
        || (builtInContent.getDynamicObject() != nullptr && user.getDynamicObject() != nullptr && ! user.hasProperty (id)))
    {
        // For "presets", a file value of [a, b] becomes {"presets": [a, b]}. An object is wrapped
        // only when it lacks the key, so a full document is not wrapped twice.
        auto* wrapper = new juce::DynamicObject();
        wrapper->setProperty (id, user);
        user = juce::var (wrapper);
    }

    if (user.getDynamicObject() == nullptr || builtIn.getDynamicObject() == nullptr)
        return builtIn;

    const juce::var userContent = user.getProperty (id, {});
    // Only arrays are merged entry by entry. Shaders and the migration table hold objects under
    // their key, so for them a built-in document that parses wins over the file's value.
    if (! userContent.isArray() || ! builtInContent.isArray())
        return builtIn;

    juce::Array<juce::var> merged (*builtInContent.getArray());

    std::set<juce::String> builtInNames;
    for (const auto& entry : *builtInContent.getArray())
    {
        const juce::String name = entry.getProperty ("name", {}).toString();
        // Nameless built-in entries are left out, as an empty name in the set would make each
        // nameless user entry count as built-in.
        if (name.isNotEmpty())
            builtInNames.insert (name);
    }

    const auto* userEntries = userContent.getArray();
    for (int i = 0; i < userEntries->size(); ++i)
    {
        const juce::var& entry = userEntries->getReference (i);
        if (entry.getDynamicObject() == nullptr)
        {
            if (messages != nullptr)
                messages->add ("Skipped " + key + " entry " + juce::String (i + 1) + ": not a JSON object");
            if (unread != nullptr)
                unread->add (entry);
            continue;
        }

        const juce::String name = entry.getProperty ("name", {}).toString();
        // Such entries are dropped without a message and do not go to unread, so the file's copy
        // is gone after the next save. Two user entries with the same name both pass this test,
        // because the set holds built-in names only.
        if (builtInNames.count (name) != 0 || ! static_cast<bool> (entry.getProperty ("user", false)))
            continue; // a built-in entry written back, or one that lost its user flag

        juce::String problem;
        juce::var checked = LoudnessPresetValidator::validateEntry (entry, problem);
        if (checked.isVoid())
        {
            if (messages != nullptr)
                messages->add ("Skipped " + key + " entry " + juce::String (i + 1) + " (\"" + name + "\"): " + problem);
            if (unread != nullptr)
                unread->add (entry);
            continue;
        }

        if (problem.isNotEmpty() && messages != nullptr)
            messages->add ("In " + key + " entry " + juce::String (i + 1) + " (\"" + name + "\"): " + problem);

        merged.add (checked);
    }

    // The merged list goes into the freshly parsed user document, so the other top-level
    // properties come from the file. Built-in ones such as factoryDefaultPreset are not carried
    // over; the constructor reads that name from the embedded text.
    user.getDynamicObject()->setProperty (id, merged);
    return user;
}

const std::vector<juce::String>& LoudnessResourceStore::getMigrationList (int kind) const noexcept
{
    // A kind other than 0 or 1 gets the bool list. The reference is to a member that
    // prepareParamsMigration refills, so use it only while holding the mutex.
    return kind == 0 ? parametersInt : (kind == 1 ? parametersFloat : parametersBool);
}

void LoudnessResourceStore::migrateKey (int kind, juce::String& key) const
{
    const auto& list = getMigrationList (kind);

    // The decimal number the text starts with (white space and a sign allowed),
    // saturated so that a long run of digits cannot overflow.
    auto text = key.getCharPointer();
    while (text.isWhitespace())
        ++text;

    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = (text.getAndAdvance() == '-');

    // A text without digits stays at 0 and so selects the first entry; "12abc" selects entry 12.
    juce::int64 position = 0;
    while (text.isDigit())
    {
        position = std::min<juce::int64> (position * 10 + (text.getAndAdvance() - '0'), std::numeric_limits<int>::max());
    }

    if (negative)
        position = -position;

    // Negative positions are refused before the cast, which would turn them into huge indices.
    // With 40 ids, "39" is replaced and "40" stays as it is.
    if (position >= 0 && position < static_cast<juce::int64> (list.size()))
        key = list[static_cast<size_t> (position)];
}
