// The audio file's row of the application: icon buttons at the left of the
// visualisation header that open, play, stop, optimise, export and close the
// file of file mode and reset the meters. Opening, optimising and exporting
// are the audio file's own operations, with their file choosers (asynchronous:
// the dialogs answer after the click has returned) and their progress windows;
// the row only starts them and follows the file's state.
#include "editor/LoudnessGuiStandard.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "look/PluginMaterialIcons.h"
#include "look/PluginStyleProperties.h"
#include "processor/LoudnessAudioProcessor.h"

namespace
{
// The processor whose file the row acts on, when it has a loaded file.
LoudnessAudioProcessor* withLoadedFile (LoudnessAudioProcessor* processor)
{
    return processor != nullptr && processor->getAudioFileState() >= AUDIO_FILE_STATE_READY ? processor : nullptr;
}
} // namespace

void LoudnessGuiStandard::setupFileButtons()
{
    m_optimizeButton = &getButton ("<optimize>", "file");
    m_exportButton = &getButton ("<export>", "file");

    struct Entry
    {
        juce::Button* button;
        const char* icon;
        const char* tooltip;
        void (LoudnessGuiStandard::*action)();
    };
    const Entry entries[] {
        { m_openFileButton, "<open>", "Open file ...", &LoudnessGuiStandard::openAudioFile },
        { m_playButton, "<play>", "Play", &LoudnessGuiStandard::playAudioFile },
        { m_stopButton, "<stop>", "Stop", &LoudnessGuiStandard::stopAudioFile },
        { m_optimizeButton, "<optimize>", "Optimize", &LoudnessGuiStandard::optimizeAudioFile },
        { m_exportButton, "<export>", "Export ...", &LoudnessGuiStandard::exportAudioFile },
        { m_closeFileButton, "<close>", "Close file", &LoudnessGuiStandard::closeAudioFile },
        { m_resetMetersButton, "<reset>", "Reset meters", &LoudnessGuiStandard::resetMeters },
    };

    // The row is narrow: every button shows its icon, and its name as tooltip.
    for (const auto& entry : entries)
    {
        auto* button = entry.button;
        const auto glyph = getMaterialIcon (entry.icon);
        if (button->getButtonText() != glyph)
            button->setButtonText (glyph);
        button->getProperties().set (PluginStyleProperties::symbolic, true);
        button->getProperties().set (PluginStyleProperties::highlight, true);
        button->setTooltip (TRANS (entry.tooltip));
        button->onClick = [this, action = entry.action] { (this->*action)(); };
    }
}

std::vector<juce::Button*> LoudnessGuiStandard::getFileRowButtons() const
{
    if (PluginEdition::isPlugin() || m_openFileButton == nullptr)
        return {};
    return { m_openFileButton, m_playButton, m_stopButton, m_analyzeAllButton, m_optimizeButton,
             m_exportButton, m_closeFileButton, m_resetMetersButton };
}

void LoudnessGuiStandard::openAudioFile()
{
    // Without paths the file asks for one in its chooser and loads the choice.
    if (auto* processor = getInterfaces().processor)
        processor->loadAudioFiles ({});
}

void LoudnessGuiStandard::playAudioFile()
{
    if (auto* processor = withLoadedFile (getInterfaces().processor); processor != nullptr && ! processor->isNonRealtime())
        processor->audioFileModel.startPlayback (processor->filePlayback, -1);
}

void LoudnessGuiStandard::stopAudioFile()
{
    if (auto* processor = withLoadedFile (getInterfaces().processor))
        processor->audioFileModel.pausePlayback (processor->filePlayback, false);
}

void LoudnessGuiStandard::optimizeAudioFile()
{
    if (auto* processor = withLoadedFile (getInterfaces().processor))
        processor->audioFileModel.optimize (processor->filePlayback);
}

void LoudnessGuiStandard::exportAudioFile()
{
    // One file: a save dialog; a list: the batch dialog. A failure stays shown
    // in the export's progress window until it is closed.
    if (auto* processor = withLoadedFile (getInterfaces().processor))
        processor->audioFileModel.exportFile (processor->filePlayback, nullptr, true);
}

void LoudnessGuiStandard::closeAudioFile()
{
    if (auto* processor = getInterfaces().processor)
        processor->closeAudioFile();
}

void LoudnessGuiStandard::resetMeters()
{
    if (auto* engine = getInterfaces().loudness)
        engine->resetMeters();
}

void LoudnessGuiStandard::refreshFileButtons()
{
    auto* processor = getInterfaces().processor;
    const bool loaded = withLoadedFile (processor) != nullptr;
    const bool playing = loaded && processor->isNonRealtime();

    setEnabledIfChanged (m_playButton, loaded && ! playing);
    setEnabledIfChanged (m_stopButton, playing);
    for (auto* button : { m_optimizeButton, m_exportButton, m_closeFileButton })
        setEnabledIfChanged (button, loaded);
}
