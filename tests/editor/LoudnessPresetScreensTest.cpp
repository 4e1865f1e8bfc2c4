// The preset and theme manager windows and the preset browser as the display
// shows them, light and dark at 100 % and 150 %, written to build/screens/ for
// a reader to look at: preset-manager, preset-manager-editing, theme-manager,
// preset-browser and preset-browser-search (each also with -light-100,
// -dark-150 and so on). Pixel checks: a selected manager row is filled with
// the list's text colour, and the browser dims nothing outside its panel and
// shadow.
#include "DisplayRequired.h"
#include "LoudnessGuiWindow.h"
#include "ScreenPictures.h"

#include "editor/LoudnessGuiStandard.h"
#include "editor/LoudnessPresetBrowser.h"
#include "editor/LoudnessPresetManager.h"
#include "editor/LoudnessPresetManagerHolder.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

namespace loudness_preset_screens_test
{
namespace
{
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// name.png for light at 100 %, and name-{light,dark}-{100,150}.png for every variant.
void writeScreen (const juce::Image& picture, const juce::String& name, bool dark, float factor)
{
    const auto variant = name + (dark ? "-dark-" : "-light-") + juce::String (juce::roundToInt (factor * 100));
    juce::StringArray names { variant };
    if (! dark && juce::roundToInt (factor * 100) == 100)
        names.add (name);

    for (const auto& fileName : names)
        ASSERT_TRUE (screens::write (picture, fileName + ".png")) << fileName;
}

// The snapshot of a manager window at the scale, and the check that its
// selected (even) row is filled with the list's text colour.
juce::Image snapshotWithSelectedRow (LoudnessPresetManagerHolder& holder, float factor)
{
    auto& manager = *holder.getManager();
    auto& list = manager.getList();
    const auto picture = holder.createComponentSnapshot (holder.getLocalBounds(), true, factor);

    const int row = list.getSelectedRow();
    EXPECT_EQ (row % 2, 0);
    const auto rowArea = holder.getLocalArea (&list, list.getRowPosition (row, true));
    const auto sample = (juce::Point<float> ((float) rowArea.getRight() - 6.0f, (float) rowArea.getCentreY()) * factor).toInt();
    const auto text = manager.getLookAndFeel().findColour (juce::ListBox::textColourId);
    EXPECT_LE (distance (picture.getPixelAt (sample.x, sample.y), text), 3)
        << picture.getPixelAt (sample.x, sample.y).toDisplayString (false) << " " << text.toDisplayString (false);
    return picture;
}
} // namespace

TEST (LoudnessPresetScreens, ManagersAndBrowserLightAndDarkAtOneHundredAndOneHundredFiftyPercent)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    ASSERT_TRUE (screens::folder().createDirectory());

    // Editing loads the preset; its theme would repaint the "light" frames dark.
    bool loadedVisuals = true;
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        loadedVisuals = settings->loadPresetVisuals;
        settings->loadPresetVisuals = false;
    }

    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            LoudnessGuiWindow w (dark, scaleText);
            ASSERT_TRUE (w.ready) << "no OpenGL context";
            ASSERT_TRUE (w.settle());
            const float factor = PluginUiScale::getScaleFactor (scaleText);
            auto& standard = w.gui().getStandard();

            // The preset browser over the interface: nothing outside its panel,
            // its shadow and the launcher (which takes the focus look) changes.
            const auto before = w.readFrame();
            standard.showPresetBrowser();
            ASSERT_TRUE (w.settle());
            const auto after = w.readFrame();
            auto& browser = *standard.m_presetBrowser;
            ASSERT_TRUE (browser.isVisible());

            const auto toFrame = [&] (juce::Rectangle<int> area)
            {
                return (standard.getLocalArea (&browser, area).toFloat() * factor).toNearestInt();
            };
            const auto panel = toFrame (browser.getPanelBounds().withTrimmedBottom (-2)).expanded (2);
            const auto launcher = (standard.m_presetBrowserButton->getBounds().toFloat() * factor).toNearestInt().expanded (4);
            const auto origin = (standard.getScreenPosition() - w.editor->getScreenPosition()).toFloat() * factor;
            int outside = 0, darker = 0;
            for (int y = 0; y < after.getHeight(); y += 4)
                for (int x = 0; x < after.getWidth(); x += 4)
                {
                    const juce::Point<int> p (x, y);
                    const auto local = (p.toFloat() - origin).toInt();
                    if (panel.contains (local) || launcher.contains (local))
                        continue;
                    ++outside;
                    if (after.getPixelAt (x, y).getBrightness() < before.getPixelAt (x, y).getBrightness() - 0.08f)
                        ++darker;
                }
            EXPECT_GT (outside, 1000);
            EXPECT_LE (darker, outside / 200) << darker << " of " << outside << " points darker";

            // Inside, the panel is drawn.
            const auto inside = toFrame (browser.getInfoBounds()).getCentre() + origin.toInt();
            EXPECT_GT (distance (after.getPixelAt (inside.x, inside.y), before.getPixelAt (inside.x, inside.y)), 0);
            writeScreen (after, "preset-browser", dark, factor);

            // A search narrows the list.
            browser.getSearchEditor().insertTextAtCaret ("loud"); // as typed
            ASSERT_TRUE (w.settle());
            // The field's focus arrives only now in a test and selects the text; a user types after it.
            browser.getSearchEditor().setCaretPosition (4);
            ASSERT_TRUE (w.settle());
            ASSERT_FALSE (browser.getFilteredRows().empty());
            for (int row : browser.getFilteredRows())
            {
                const auto& item = browser.getItems()[(size_t) row];
                EXPECT_TRUE ((item.title + " " + item.category + " " + item.group + " " + item.tags + " " + item.description)
                                 .containsIgnoreCase ("loud"))
                    << item.title;
            }
            EXPECT_LT (browser.getFilteredRows().size(), browser.getItems().size());
            writeScreen (w.readFrame(), "preset-browser-search", dark, factor);
            browser.hideBrowser();

            // The preset manager with row 0 selected, the theme manager, then the preset manager editing.
            standard.openPresetManager (PRESET_TYPE_PRESETS);
            auto* presets = standard.getPresetManager (PRESET_TYPE_PRESETS);
            ASSERT_NE (presets, nullptr);
            presets->getManager()->getList().selectRow (0);
            pumpMessages();
            writeScreen (snapshotWithSelectedRow (*presets, factor), "preset-manager", dark, factor);

            standard.openPresetManager (PRESET_TYPE_THEMES);
            auto* themes = standard.getPresetManager (PRESET_TYPE_THEMES);
            ASSERT_NE (themes, nullptr);
            themes->getManager()->getList().selectRow (2);
            pumpMessages();
            writeScreen (snapshotWithSelectedRow (*themes, factor), "theme-manager", dark, factor);
            standard.closePresetManager (PRESET_TYPE_THEMES);

            // Editing loads the preset, whose own light or dark choice is put back for the frame.
            presets->getManager()->editPreset();
            w.processor.engine.setBool (BoolParam::preferDark, dark, false);
            pumpMessages();
            for (const char* key : { "Cancel", "Commit" })
                EXPECT_TRUE (presets->getManager()->findButton (key)->isShowing()) << key;
            for (const char* key : { "Load", "Edit", "Save", "Delete", "moveUp", "moveDown", "Import", "Export",
                                     "Save as Default", "Factory Reset" })
                EXPECT_FALSE (presets->getManager()->findButton (key)->isShowing()) << key;
            writeScreen (presets->createComponentSnapshot (presets->getLocalBounds(), true, factor),
                         "preset-manager-editing", dark, factor);
            presets->getManager()->cancelEdit();
            standard.closePresetManager (PRESET_TYPE_PRESETS);
        }

    LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
    settings->loadPresetVisuals = loadedVisuals;
}
} // namespace loudness_preset_screens_test
