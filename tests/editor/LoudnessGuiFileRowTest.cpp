// The audio file's button at the left of the visualisation header, in the
// application's window on the virtual display, and its menu: open a file in
// the "Select an audio file" chooser (loaded and analysed behind the progress
// window), play and stop it, optimise it, export it through the save dialog
// and close it, each enabled only when the file's state allows it. The header
// light and dark at 100 % and 150 % goes to build/screens/file-row-*.png, and
// the button's geometry is checked: inside the window, on the header,
// touching nothing else. The file dialogs are the framework's own (no desktop dialog program
// here), answered the way a user would.
#include "DisplayRequired.h"
#include "LoudnessGuiWindow.h"
#include "ScreenPictures.h"

#include "files/FileTestSupport.h"

#include "editor/LoudnessAudioFileMenu.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace loudness_gui_file_row_test
{
namespace
{
using filetests::findChild;

// Answers the file dialog that opens next with the file.
bool answerFileDialog (const juce::File& file)
{
    juce::FileChooserDialogBox* box = nullptr;
    pumpUntil ([&box]
    {
        box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
        return box != nullptr;
    });
    auto* browser = box != nullptr ? findChild<juce::FileBrowserComponent> (*box) : nullptr;
    if (browser == nullptr)
        return false;
    browser->setFileName (file.getFullPathName());
    box->exitModalState (1);
    return true;
}

// Whether the file menu's item of that text is enabled now; -1 when there is none.
int menuItemState (LoudnessGuiStandard& standard, const juce::String& text)
{
    const auto menu = buildAudioFileMenu (standard);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return it.getItem().isEnabled ? 1 : 0;
    return -1;
}

// Chooses the file menu's item as the user does, when it is enabled.
void choose (LoudnessGuiStandard& standard, const juce::String& text)
{
    const auto menu = buildAudioFileMenu (standard);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (it.getItem().text != text)
            continue;
        ASSERT_TRUE (it.getItem().isEnabled) << text;
        it.getItem().action();
        return;
    }
    FAIL() << "no item " << text;
}

juce::File writeProgramme (const filetests::ScratchFolder& folder)
{
    const auto file = folder.file ("programme.wav");
    EXPECT_TRUE (filetests::writeFile (file, filetests::sine (2, 48000.0, 1000.0, 0.25f, 96000), 48000.0));
    return file;
}

struct FileRowFixture : ::testing::Test
{
    void SetUp() override
    {
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "a desktop file dialog program is installed; these cases answer the framework's own dialog";
    }

    filetests::ScratchFolder folder;
};

// The largest difference from the colour at the rectangle's first pixel.
int inkIn (const juce::Image& picture, juce::Rectangle<int> area)
{
    area = area.getIntersection (picture.getBounds());
    if (area.isEmpty())
        return 0;
    const auto background = picture.getPixelAt (area.getX(), area.getY());
    int most = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = picture.getPixelAt (x, y);
            most = std::max ({ most, std::abs (pixel.getRed() - background.getRed()),
                               std::abs (pixel.getGreen() - background.getGreen()),
                               std::abs (pixel.getBlue() - background.getBlue()) });
        }
    return most;
}
} // namespace

TEST_F (FileRowFixture, OpensPlaysStopsOptimisesExportsAndClosesTheFile)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const auto input = writeProgramme (folder);
    const auto target = folder.file ("exported.wav");

    LoudnessGuiWindow w (false, "100%");
    ASSERT_TRUE (w.ready);
    auto& s = w.gui().getStandard();
    auto& processor = w.processor;
    auto& engine = processor.engine;
    const auto offered = [&s] (std::initializer_list<const char*> texts)
    {
        for (const auto* text : { "Open file ...", "Play", "Stop", "Analyze all", "Optimize", "Export ...", "Close file",
                                  "Reset meters" })
        {
            const bool expected = std::find_if (texts.begin(), texts.end(), [text] (const char* t)
                                                { return juce::String (t) == text; }) != texts.end();
            EXPECT_EQ (menuItemState (s, text), expected ? 1 : 0) << text;
        }
    };

    // The header's file button opens the menu.
    const auto row = s.getFileRowButtons();
    ASSERT_EQ (row.size(), 1u);
    EXPECT_TRUE (row[0]->isVisible());

    // Without a file only opening, analyse-all and the meters are offered.
    offered ({ "Open file ...", "Analyze all", "Reset meters" });

    // Open: the chooser's file is loaded and analysed.
    choose (s, "Open file ...");
    ASSERT_TRUE (answerFileDialog (input));
    ASSERT_TRUE (pumpUntil ([&] { return processor.getAudioFileState() >= AUDIO_FILE_STATE_READY; }));
    EXPECT_EQ (processor.audioFileModel.fileList, std::vector<juce::File> { input });
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);
    offered ({ "Open file ...", "Play", "Analyze all", "Optimize", "Export ...", "Close file", "Reset meters" });

    // Play and stop switch the processor to the file's timeline and back.
    choose (s, "Play");
    EXPECT_TRUE (processor.isNonRealtime());
    offered ({ "Open file ...", "Stop", "Analyze all", "Optimize", "Export ...", "Close file", "Reset meters" });
    choose (s, "Stop");
    EXPECT_FALSE (processor.isNonRealtime());

    // Analyse all switches its parameter.
    const bool analyzeAll = engine.getAnalyzeAll();
    choose (s, "Analyze all");
    EXPECT_NE (engine.getAnalyzeAll(), analyzeAll);

    // Optimise: the engine's optimisation runs to its end.
    choose (s, "Optimize");
    ASSERT_TRUE (pumpUntil ([&] { return engine.getOptimizationState() == OPTIMIZATION_STATE_FINISHED; }));

    // Export: the save dialog's file is written as 32-bit float WAV of the
    // file's rate and channels, its length rounded up to whole engine blocks.
    choose (s, "Export ...");
    ASSERT_TRUE (answerFileDialog (target));
    ASSERT_TRUE (pumpUntil ([&] { return processor.audioFileModel.exportedFiles.contains (target.getFullPathName()); }));
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        const int block = engine.getBlocksize();
        EXPECT_EQ (reader->lengthInSamples, (96000 + block - 1) / block * block);

        juce::AudioBuffer<float> samples (2, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&samples, 0, samples.getNumSamples(), 0, true, true));
        EXPECT_GT (samples.getMagnitude (0, samples.getNumSamples()), 0.01f);
    }
    EXPECT_EQ (processor.getAudioFileState(), AUDIO_FILE_STATE_READY);

    // Close: only opening, analyse-all and the meters are offered again.
    choose (s, "Close file");
    EXPECT_EQ (processor.getAudioFileState(), 0);
    offered ({ "Open file ...", "Analyze all", "Reset meters" });
}

// The header with a file loaded, light and dark at 100 % and 150 %, on the
// Leveling page (the narrowest header) with the histogram and with the delta
// raster (the header's widest controls).
TEST_F (FileRowFixture, SitsOnTheHeaderLightAndDarkAt100And150)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const auto input = writeProgramme (folder);

    for (const bool dark : { false, true })
    {
        for (const char* scale : { "100%", "150%" })
        {
            const juce::String name = juce::String ("file-row-") + (dark ? "dark-" : "light-")
                                    + juce::String (scale).upToFirstOccurrenceOf ("%", false, false);
            SCOPED_TRACE (name);

            LoudnessGuiWindow w (dark, scale);
            ASSERT_TRUE (w.ready);
            auto& s = w.gui().getStandard();
            w.processor.loadAudioFiles ({ input.getFullPathName() });
            ASSERT_GE (w.processor.getAudioFileState(), AUDIO_FILE_STATE_READY);

            for (const int raster : { 1, 2 })
            {
                w.processor.engine.setInt (IntParam::rasterType, raster, false);
                s.refreshLayout();
                ASSERT_TRUE (w.settle());

                const auto row = s.getFileRowButtons();
                ASSERT_EQ (row.size(), 1u);
                const auto& group = s.getGroup ("Visualization");
                for (size_t i = 0; i < row.size(); ++i)
                {
                    auto* button = row[i];
                    SCOPED_TRACE (button->getTooltip());
                    const auto bounds = button->getBounds();
                    EXPECT_TRUE (button->isVisible());
                    EXPECT_TRUE (s.getLocalBounds().contains (bounds));
                    EXPECT_GE (bounds.getX(), group.getX());
                    EXPECT_LE (bounds.getRight(), group.getRight());
                    EXPECT_LE (bounds.getY(), group.getY() + 4);
                    EXPECT_GE (bounds.getWidth(), 22); // 26, or a pixel less where the header is full

                    for (auto* other : s.getChildren())
                    {
                        if (! other->isVisible() || other == button || other == s.m_visualization.get()
                            || dynamic_cast<juce::GroupComponent*> (other) != nullptr
                            || dynamic_cast<juce::TabbedComponent*> (other) != nullptr)
                            continue;
                        EXPECT_FALSE (other->getBounds().intersects (bounds)) << other->getName();
                    }
                }

                if (raster != 1)
                    continue;

                const float factor = PluginUiScale::getScaleFactor (scale);
                const auto picture = w.readFrame();
                for (auto* button : row)
                {
                    const auto area = (w.editor->getLocalArea (button, button->getLocalBounds()).toFloat() * factor).toNearestInt();
                    EXPECT_GT (inkIn (picture, area.reduced (2)), 40) << button->getTooltip();
                }

                ASSERT_TRUE (screens::write (picture, name + ".png")) << name;
            }
        }
    }
}
} // namespace loudness_gui_file_row_test
