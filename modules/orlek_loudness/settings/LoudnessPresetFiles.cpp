/*
 * Carries preset and theme entries between JSON files and the process-wide resource store. For an
 * export, getStoreEntries hands out copies that exportEntries writes to disk; an import is parsed
 * and validated in full before the store's mutex is taken, so file work does not hold up other
 * users of the store. Presets and themes run through the same code and differ only in the document
 * and key their type selects.
 */
#include "settings/LoudnessPresetFiles.h"

#include "files/PluginJsonReader.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresetValidator.h"
#include "settings/LoudnessResourceStore.h"

#include <iostream>

namespace
{
// Has to choose in the same way as document() below, or a list would be looked up under the other
// document's key. Types other than themes count as presets.
const char* listKey (PresetType type) noexcept
{
    return type == PRESET_TYPE_THEMES ? LoudnessResourceStore::themesKey : LoudnessResourceStore::presetsKey;
}

juce::var& document (LoudnessResourceStore& store, PresetType type) noexcept
{
    return type == PRESET_TYPE_THEMES ? store.themes : store.presets;
}
} // namespace

bool LoudnessPresetFiles::exportEntries (const juce::Array<juce::var>& entries, const juce::File& file)
{
    if (entries.isEmpty())
        return false;

    const juce::String text = juce::JSON::toString (juce::var (entries), false);
    // Counted in bytes, not characters, since "é" is one character but two bytes; the write and
    // the size check below both rely on it.
    const auto bytes = text.getNumBytesAsUTF8();

    // Written beside the target and moved over it only when complete, so a failed
    // export never leaves the old file cut short.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        // The block closes the stream before the file is measured and moved; some platforms refuse
        // to move an open file.
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (text.toRawUTF8(), bytes))
            return false;

        // A write may only have filled the stream's buffer, so a full disk can first show up in
        // the status after flushing.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (temporary.getFile().getSize() != static_cast<juce::int64> (bytes))
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

bool LoudnessPresetFiles::importEntries (const juce::File& file, juce::Array<juce::var>& list, juce::StringArray* messages)
{
    // Not opened here: a FIFO at the path would hold the open; the reader
    // refuses anything but a plain file.
    if (! file.existsAsFile())
        return false;

    juce::var parsed;
    if (PluginJsonReader::parseFile (file, parsed).isNotEmpty() || ! parsed.isArray())
    {
        std::cerr << parseFailureMessage << std::endl;
        return false;
    }

    juce::StringArray problems;
    const auto entries = LoudnessPresetValidator::validateList (parsed, file.getFileName(), problems);

    for (const auto& problem : problems)
        std::cerr << problem << std::endl;
    if (messages != nullptr)
        messages->addArray (problems);

    // Malformed entries do not fail the import: a file holding nothing else still answers true and
    // adds nothing.
    list.addArray (entries);
    return true;
}

bool LoudnessPresetFiles::importIntoStore (PresetType type, const juce::File& file, juce::StringArray* messages)
{
    juce::Array<juce::var> imported;
    if (! importEntries (file, imported, messages))
        return false;

    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    juce::var& target = document (*store, type);

    // Starts empty, so an import also works when the store holds no list yet. Existing entries
    // come first and the imported ones follow.
    juce::Array<juce::var> list;
    if (auto* current = target.getProperty (listKey (type), {}).getArray())
        list = *current;

    list.addArray (imported);
    LoudnessResourceStore::setResourceList (target, listKey (type), list);
    return true;
}

juce::Array<juce::var> LoudnessPresetFiles::getStoreEntries (PresetType type, juce::Array<int> positions)
{
    // The array was passed by value, so sorting leaves the caller's order alone. A position given
    // twice yields two copies.
    positions.sort();

    juce::Array<juce::var> entries;
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    // Entries are cloned under the lock, so later changes to the store cannot reach what the
    // caller is exporting.
    if (auto* list = document (*store, type).getProperty (listKey (type), {}).getArray())
        for (int position : positions)
            if (juce::isPositiveAndBelow (position, list->size()))
                entries.add (list->getReference (position).clone());

    return entries;
}
