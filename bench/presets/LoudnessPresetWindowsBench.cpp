// What the preset windows cost a user: the catalogue browser's filter run on
// every keystroke of a search over 1000 items, and one Save and one Delete of
// the preset manager with 500 user presets, each of which writes the settings
// file and reads the lists back. Run under a private HOME (and a display
// server, for the components).
#include <benchmark/benchmark.h>

#include "editor/LoudnessPresetManager.h"
#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/PluginGlobalsStorage.h"
#include "ui/PluginCatalogBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace loudness_preset_windows_bench
{
namespace
{
// Kept to the end of the process: shutting the framework down among the other
// static objects at exit would outlive what it tears down.
void juceInitialiser()
{
    [[maybe_unused]] static const auto* const initialiser = new juce::ScopedJuceInitialiser_GUI();
}

std::vector<PluginCatalogBrowser::Item> makeItems (int count)
{
    static const char* categories[] { "Utility", "Purpose", "Leveling", "Mastering", "Narration", "Broadcast",
                                      "Podcast", "Music" };
    std::vector<PluginCatalogBrowser::Item> items;
    for (int i = 0; i < count; ++i)
    {
        PluginCatalogBrowser::Item item;
        item.id = juce::String (i + 1);
        item.category = categories[i % 8];
        item.title = item.category + " - Setting " + juce::String (i) + (i % 2 == 0 ? " (look-ahead)" : " (low-latency)");
        item.group = item.category;
        item.tags = "tag" + juce::String (i % 17) + ", " + item.category.toLowerCase() + ", level " + juce::String (i % 5);
        item.description = "Load a starting point for " + item.category.toLowerCase()
                           + " with gentle ballistics and a true-peak ceiling of -1 dBTP, number " + juce::String (i);
        item.order = (i % 8) * 100;
        items.push_back (std::move (item));
    }
    return items;
}

// One keystroke of a search: the text grows letter by letter through a word,
// then starts again; each change runs the filter as the field's callback does.
void BM_CatalogueFilterPerKeystroke (benchmark::State& state)
{
    juceInitialiser();
    PluginCatalogBrowser browser;
    browser.setSize (1024, 576);
    browser.openBrowser ({}, makeItems ((int) state.range (0)), {}, [] (const juce::String&) {}, nullptr, nullptr, nullptr);

    const juce::String word = "leveling setting 1";
    int length = 0;
    size_t shown = 0;
    for (auto _ : state)
    {
        length = length % word.length() + 1;
        browser.getSearchEditor().setText (word.substring (0, length), false);
        browser.applyFilter();
        shown += browser.getFilteredRows().size();
    }
    benchmark::DoNotOptimize (shown);
    state.SetLabel ("items " + std::to_string (state.range (0)));
}
BENCHMARK (BM_CatalogueFilterPerKeystroke)->Arg (1000)->Unit (benchmark::kMicrosecond);

// A processor whose engine synchronises to a settings file of its own, and a
// preset manager on it (no window, no interface) holding userPresets user
// presets, each a full set of the registered parameters as Save writes them.
struct ManagerBench
{
    explicit ManagerBench (int userPresets)
    {
        juceInitialiser();
        previous = processor.engine.storage;
        processor.engine.storage = &storage;
        processor.engine.syncGlobals (PluginGlobals::SYNC_INITIAL);

        LoudnessInterfaceSet set;
        set.loudness = &processor.engine;
        set.lookAndFeelManager = processor.engine.lookAndFeelManagerInUse;
        set.processor = &processor;
        manager.setInterfaces (set);

        juce::var full (new juce::DynamicObject());
        manager.savePreset (full, false);
        auto list = *processor.engine.getPresetsList().getArray();
        for (int i = 0; i < userPresets; ++i)
        {
            auto entry = full.clone();
            entry.getDynamicObject()->setProperty ("name", "User " + juce::String (i));
            entry.getDynamicObject()->setProperty ("user", true);
            list.add (entry);
        }
        manager.setPresetsList (list);
        manager.applyChanges();
        manager.getList().updateContent();
    }

    ~ManagerBench()
    {
        processor.engine.storage = previous;
        folder.deleteRecursively();
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        store->load (juce::PropertySet());
    }

    void selectLast() { manager.getList().selectRow (manager.getNumRows() - 1); }

    static juce::File makeFolder()
    {
        auto made = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("orlek-preset-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
        made.createDirectory();
        return made;
    }

    juce::File folder = makeFolder();
    PluginGlobalsStorage storage { folder.getChildFile ("bench.global.settings"), "Orlek-settings-" + folder.getFileName() };
    PluginGlobalsStorage* previous = nullptr;
    LoudnessAudioProcessor processor;
    LoudnessPresetManager manager { processor, PRESET_TYPE_PRESETS };
};

void BM_ManagerSave (benchmark::State& state)
{
    ManagerBench bench ((int) state.range (0));
    for (auto _ : state)
    {
        bench.manager.getList().deselectAllRows();
        bench.manager.saveUnderName (-1, "Benchmark");

        state.PauseTiming();
        bench.selectLast();
        bench.manager.deletePresets();
        state.ResumeTiming();
    }
    state.SetLabel ("user presets " + std::to_string (state.range (0)) + ", file "
                    + std::to_string (bench.storage.getFile().getSize() / 1024) + " KiB");
}
BENCHMARK (BM_ManagerSave)->Arg (500)->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_ManagerDelete (benchmark::State& state)
{
    ManagerBench bench ((int) state.range (0));
    for (auto _ : state)
    {
        state.PauseTiming();
        bench.manager.getList().deselectAllRows();
        bench.manager.saveUnderName (-1, "Benchmark");
        bench.selectLast();
        state.ResumeTiming();

        bench.manager.deletePresets();
    }
    state.SetLabel ("user presets " + std::to_string (state.range (0)));
}
BENCHMARK (BM_ManagerDelete)->Arg (500)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
} // namespace loudness_preset_windows_bench
