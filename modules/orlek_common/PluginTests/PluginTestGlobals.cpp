// "Common settings file sync": instances that each hold their own storage on
// one settings file, as separate processes do, share it without undoing each
// other's values; unreadable and corrupt files are handled. Works only inside a
// fresh temporary folder with a lock name of its own.
#include "PluginTests/PluginTest.h"

#include "PluginTests/PluginTests.h"
#include "settings/PluginGlobals.h"

#include <cstdint>
#include <memory>
#include <sstream>

namespace
{
class PluginTestGlobals : public PluginGlobals
{
public:
    explicit PluginTestGlobals (PluginGlobalsStorage& storage_) : PluginGlobals (storage_) {}

    void loadProductGlobals (juce::PropertiesFile& properties) override
    {
        first = properties.getValue ("first", "default");
        second = properties.getValue ("second", "default");
    }

    void saveProductGlobals (juce::PropertySet& properties) override
    {
        properties.setValue ("first", first);
        properties.setValue ("second", second);
    }

    juce::String first = "default";
    juce::String second = "default";
};

// One key straight from the file, past every storage and lock.
juce::String readValue (const juce::File& file, const juce::String& key)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile properties (file, options);
    return properties.getValue (key, "absent");
}

// A storage and one instance on it, destroyed instance first.
struct Instance
{
    Instance (const juce::File& file, const juce::String& lockName) : storage (file, lockName), globals (storage) {}

    // Writes only when there is something to write, as an engine does.
    void saveIfChanged()
    {
        if (globals.hasUnsavedChanges())
            globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    }

    PluginGlobalsStorage storage;
    PluginTestGlobals globals;
};

struct ScopedFolderDelete
{
    ~ScopedFolderDelete() { folder.deleteRecursively(); }
    juce::File folder;
};

#define GLOBALS_EXPECT(condition) \
    PluginTest::expect (static_cast<bool> (condition), #condition, "orlek_common/PluginTests/PluginTest", __LINE__, "runGlobalsStorageTest")
} // namespace

void PluginTest::queueGlobalsTests (PluginTests* tests)
{
    tests->queueTest ("Orlek Common", "Common settings file sync", [] { runGlobalsStorageTest(); });
}

void PluginTest::runGlobalsStorageTest()
{
    // A unique name: two suites running at once must not share one folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("orlek-common-globals-" + juce::Uuid().toString());
    GLOBALS_EXPECT (folder.createDirectory());
    // Declared before every storage, so it is destroyed after all of them.
    const ScopedFolderDelete folderDelete { folder };

    const auto file = folder.getChildFile ("test.global.settings");
    std::ostringstream hex;
    hex << std::hex << (std::uint64_t) juce::Random::getSystemRandom().nextInt64();
    const juce::String lockName = "Orlek-test-globals-" + juce::String (hex.str());

    {
        auto staleInstance = std::make_unique<Instance> (file, lockName);
        auto secondInstance = std::make_unique<Instance> (file, lockName);
        auto& stale = staleInstance->globals;

        stale.syncGlobals (PluginGlobals::SYNC_INITIAL);
        secondInstance->globals.syncGlobals (PluginGlobals::SYNC_INITIAL);

        secondInstance->globals.second = "saved";
        secondInstance->globals.syncGlobals (PluginGlobals::SYNC_WRITE);

        stale.first = "changed";
        staleInstance->saveIfChanged();
        GLOBALS_EXPECT (readValue (file, "first") == "changed");
        GLOBALS_EXPECT (readValue (file, "second") == "saved");

        stale.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
        GLOBALS_EXPECT (stale.second == "saved");
    }

    {
        const auto before = file.loadFileAsString();
        Instance instance (file, lockName);
        instance.globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
        instance.saveIfChanged();
        GLOBALS_EXPECT (file.loadFileAsString() == before);
    }

    {
        const auto unreadable = folder.getChildFile ("unreadable.global.settings");
        GLOBALS_EXPECT (unreadable.createDirectory());
        Instance instance (unreadable, lockName);
        auto& blocked = instance.globals;
        blocked.syncGlobals (PluginGlobals::SYNC_INITIAL);
        blocked.first = "kept";
        blocked.syncGlobals (PluginGlobals::SYNC_WRITE);
        instance.saveIfChanged();
        GLOBALS_EXPECT (unreadable.isDirectory());
        GLOBALS_EXPECT (blocked.first == "kept");
    }

    {
        const auto corrupt = folder.getChildFile ("corrupt.global.settings");
        GLOBALS_EXPECT (corrupt.replaceWithText ("not settings"));
        Instance instance (corrupt, lockName);
        instance.globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
        instance.globals.first = "healed";
        instance.globals.syncGlobals (PluginGlobals::SYNC_WRITE);
        GLOBALS_EXPECT (readValue (corrupt, "first") == "healed");
        GLOBALS_EXPECT (readValue (corrupt, "second") == "default");
    }
}
