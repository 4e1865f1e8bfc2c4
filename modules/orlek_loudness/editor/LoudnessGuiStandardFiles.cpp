// The audio file's button of the application at the left of the visualisation
// header, and its menu, which open, play, stop, optimise, export and close the
// file of file mode, switch "Analyze all" and reset the meters. Opening,
// optimising and exporting are the audio file's own operations, with their
// file choosers (asynchronous: the dialogs answer after the click has
// returned) and their progress windows; the menu only starts them and follows
// the file's state.
#include "editor/LoudnessGuiStandard.h"

#include "editor/LoudnessAudioFileMenu.h"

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
    // The header has room for one button: the file's actions are its menu.
    auto& button = getButton ("<open>", "file");
    button.setTooltip (TRANS ("Audio file"));
    button.onClick = [this, &button]
    {
        auto menu = buildAudioFileMenu (*this);
        showPopupMenu (menu, &button);
    };

    struct Entry
    {
        juce::Button* button;
        void (LoudnessGuiStandard::*action)();
    };
    const Entry entries[] {
        { m_openFileButton, &LoudnessGuiStandard::openAudioFile },   { m_playButton, &LoudnessGuiStandard::playAudioFile },
        { m_stopButton, &LoudnessGuiStandard::stopAudioFile },       { m_closeFileButton, &LoudnessGuiStandard::closeAudioFile },
        { m_resetMetersButton, &LoudnessGuiStandard::resetMeters },
    };
    for (const auto& entry : entries)
        entry.button->onClick = [this, action = entry.action] { (this->*action)(); };
}

std::vector<juce::Button*> LoudnessGuiStandard::getFileRowButtons() const
{
    if (PluginEdition::isPlugin() || m_openFileButton == nullptr)
        return {};
    return { &const_cast<LoudnessGuiStandard*> (this)->getButton ("<open>", "file") };
}

juce::PopupMenu buildAudioFileMenu (LoudnessGuiStandard& standard)
{
    auto* processor = standard.getInterfaces().processor;
    auto* engine = standard.getInterfaces().loudness;
    const bool loaded = withLoadedFile (processor) != nullptr;
    const bool playing = loaded && processor->isNonRealtime();
    const bool analyzeAll = engine != nullptr && engine->getAnalyzeAll();

    juce::PopupMenu menu;
    menu.addItem (TRANS ("Open file ..."), [&standard] { standard.openAudioFile(); });
    menu.addSeparator();
    menu.addItem (TRANS ("Play"), loaded && ! playing, false, [&standard] { standard.playAudioFile(); });
    menu.addItem (TRANS ("Stop"), playing, false, [&standard] { standard.stopAudioFile(); });
    menu.addSeparator();
    menu.addItem (TRANS ("Analyze all"), engine != nullptr, analyzeAll, [&standard]
    {
        if (auto* e = standard.getInterfaces().loudness)
            e->setAnalyzeAll (! e->getAnalyzeAll());
        standard.refreshLayout();
    });
    menu.addItem (TRANS ("Optimize"), loaded, false, [&standard] { standard.optimizeAudioFile(); });
    menu.addItem (TRANS ("Export ..."), loaded, false, [&standard] { standard.exportAudioFile(); });
    menu.addSeparator();
    menu.addItem (TRANS ("Close file"), loaded, false, [&standard] { standard.closeAudioFile(); });
    menu.addItem (TRANS ("Reset meters"), engine != nullptr, false, [&standard] { standard.resetMeters(); });
    return menu;
}

void LoudnessGuiStandard::openAudioFile()
{
    // Without paths the file asks for one in its chooser and loads the choice.
    if (auto* fileOwner = getInterfaces().processor)
        fileOwner->loadAudioFiles ({});
}

void LoudnessGuiStandard::playAudioFile()
{
    if (auto* fileOwner = withLoadedFile (getInterfaces().processor); fileOwner != nullptr && ! fileOwner->isNonRealtime())
        fileOwner->audioFileModel.startPlayback (fileOwner->filePlayback, -1);
}

void LoudnessGuiStandard::stopAudioFile()
{
    if (auto* fileOwner = withLoadedFile (getInterfaces().processor))
        fileOwner->audioFileModel.pausePlayback (fileOwner->filePlayback, false);
}

void LoudnessGuiStandard::optimizeAudioFile()
{
    if (auto* fileOwner = withLoadedFile (getInterfaces().processor))
        fileOwner->audioFileModel.optimize (fileOwner->filePlayback);
}

void LoudnessGuiStandard::exportAudioFile()
{
    // One file: a save dialog; a list: the batch dialog. A failure stays shown
    // in the export's progress window until it is closed.
    if (auto* fileOwner = withLoadedFile (getInterfaces().processor))
        fileOwner->audioFileModel.exportFile (fileOwner->filePlayback, nullptr, true);
}

void LoudnessGuiStandard::closeAudioFile()
{
    if (auto* fileOwner = getInterfaces().processor)
        fileOwner->closeAudioFile();
}

void LoudnessGuiStandard::resetMeters()
{
    if (auto* engine = getInterfaces().loudness)
        engine->resetMeters();
}

void LoudnessGuiStandard::refreshFileButtons()
{
    auto* fileOwner = getInterfaces().processor;
    const bool loaded = withLoadedFile (fileOwner) != nullptr;
    const bool playing = loaded && fileOwner->isNonRealtime();

    // The registry's own file buttons, which the menu stands in for.
    setEnabledIfChanged (m_playButton, loaded && ! playing);
    setEnabledIfChanged (m_stopButton, playing);
    setEnabledIfChanged (m_closeFileButton, loaded);
}
