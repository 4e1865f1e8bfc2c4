// Base of a product's per-user settings (LoudnessGlobals, and so every engine):
// the synchronisation that merges this process's changes into the shared settings
// file under the inter-process lock and brings the file's content back. The
// product says which keys it keeps through loadProductGlobals and
// saveProductGlobals; the interface scale ("scaleFactor") is handled here.
#pragma once

#include "settings/PluginGlobalsStorage.h"

class PluginGlobals
{
public:
    enum Sync : int
    {
        SYNC_WRITE = 0,      // write this process's changes; apply the file only before the first load
        SYNC_READ_WRITE = 1, // as SYNC_WRITE, then always apply the merged content
        SYNC_INITIAL = 2     // as SYNC_READ_WRITE; applies the values in memory when the file cannot be opened
    };

    explicit PluginGlobals (PluginGlobalsStorage& storage = PluginGlobalsStorage::getShared());
    virtual ~PluginGlobals() = default;

    // Take the product's values from the file's pairs / write them into a set.
    // Called only from syncGlobals and hasUnsavedChanges, with the storage's mutex
    // held; they may take the product's own locks inside it, never the other way round.
    virtual void loadProductGlobals (juce::PropertiesFile& properties) = 0;
    virtual void saveProductGlobals (juce::PropertySet& properties) = 0;
    virtual void resetProductGlobals() {}

    // Three-way merge with the file: a key changed here since the last
    // synchronisation wins, other keys take the file's value. May block for the
    // inter-process lock (up to 2 s) and on file I/O, so it must never run on the
    // audio thread: call it where engines are built or destroyed and on the
    // message thread. Failures are silent to the caller.
    void syncGlobals (Sync mode);

    // Whether this process holds values that differ from what it last read from
    // or wrote to the file; false before the first load.
    bool hasUnsavedChanges();

    // Reports a problem with the settings data on standard error, once per
    // distinct message per process. Used where values enter from the file.
    static void reportProblem (const juce::String& message);

    PluginGlobalsStorage* storage;

private:
    void snapshot (juce::PropertySet& into);
    void apply();

    // The write step's three-way merge of this process's values into the
    // properties; true when a pair changed. pending receives every pair that now
    // agrees with the process.
    bool mergeInto (juce::PropertiesFile& properties, bool keepFileValues, juce::StringPairArray* pending = nullptr);
};
