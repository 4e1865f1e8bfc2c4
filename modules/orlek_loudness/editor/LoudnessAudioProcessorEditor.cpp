// The editor on the message thread: construction in its fixed order, the
// interface set, scale and size, the coalesced refresh commands, the keyboard
// shortcuts, file drops and teardown in its fixed order.
#include "editor/LoudnessAudioProcessorEditor.h"

#include "LoudnessTest/LoudnessTest.h"
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "editor/LoudnessGui.h"
#include "look/PluginLookAndFeel.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginUiScale.h"

#include <algorithm>
#include <memory>
#include <vector>

LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor (LoudnessAudioProcessor& owner, int width, int height)
    : juce::AudioProcessorEditor (owner),
      ara::AudioProcessorEditorARAExtension (owner.getARAClientExtensions()),
      loudnessProcessor (owner)
{
    // While an editor is open the interface, not the processor, chooses the
    // ARA target that is shown; the interface built below already takes part
    // in that choice, so the editor counts itself in first.
    loudnessProcessor.araEditorOpened();

    // An editor that fails part way is taken down as a finished one is: it
    // leaves the count again and the processor takes the choice back.
    try
    {
        build (width, height);
    }
    catch (...)
    {
        tearDown();
        throw;
    }
}

LoudnessAudioProcessorEditor::~LoudnessAudioProcessorEditor()
{
    tearDown();
}

void LoudnessAudioProcessorEditor::build (int width, int height)
{
    // The content: the test window in self-test mode (it reads its options,
    // starts its worker pool and installs its crash handler while it is built),
    // otherwise the interface.
    if (isUnitTests())
    {
        // The test window takes its colours from the normal look while it is built.
        setLookAndFeel (loudnessProcessor.engine.lookAndFeelManagerInUse->getType (MEASUREMENT_TYPE_NORMAL));
        testGui = std::make_unique<PluginTestGui>();
        content = testGui.get();
    }
    else
    {
        loudnessGui = std::make_unique<LoudnessGui> (loudnessProcessor);
        content = loudnessGui.get();
    }

    updateInterfaces (&loudnessProcessor.engine, &loudnessProcessor, &loudnessProcessor.audioFileModel, this);

    refreshScaleFactor (width, height);

    if (! isUnitTests())
    {
        // Frames are drawn when a repaint is triggered, never continuously; the
        // component tree is still painted through the context.
        openGLContext.setRenderer (this);
        openGLContext.setComponentPaintingEnabled (true);
        openGLContext.setContinuousRepainting (false);
        openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        repaint();
        if (openGLContext.getTargetComponent() != this)
            openGLContext.attachTo (*this);
    }

    applyLookAndFeel();
    addAndMakeVisible (*content);
    addMouseListener (this, true);

    if (testGui != nullptr)
    {
        setSize (testGui->getWidth(), testGui->getHeight());
        testGui->start ({ &LoudnessTest::queueAllTests });
    }
    else
    {
        // A restore that lost something while no editor was open is told by the next one.
        postCommand (COMMAND_SHOW_RESTORE_REPORT);
    }
}

void LoudnessAudioProcessorEditor::tearDown()
{
    removeMouseListener (this);

    if (PluginEdition::isApplication())
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
            window->setLookAndFeel (nullptr);

    loudnessProcessor.engine.editorOpen.exchange (loudnessProcessor.editors.remove (this));
    juce::AudioProcessorEditor* self = this;
    loudnessProcessor.engine.lastEditor.compare_exchange_strong (self, nullptr);

    if (! isUnitTests())
        closeOpenGL();

    updateInterfaces (&loudnessProcessor.engine, &loudnessProcessor, &loudnessProcessor.audioFileModel,
                      getInterfaces().editor);

    detachGui();

    testGui.reset();
    loudnessGui.reset();
    gui.reset();
    content = nullptr;
    setLookAndFeel (nullptr);

    // The last editor gone, the processor shows the clip it renders alone (or its own engine).
    loudnessProcessor.araEditorClosed (this);
}

ara::AudioProcessorEditorARAExtension* LoudnessAudioProcessorEditor::getARAClientExtensions() noexcept
{
    return PluginEdition::isPlugin() ? static_cast<ara::AudioProcessorEditorARAExtension*> (this) : nullptr;
}

void LoudnessAudioProcessorEditor::closeOpenGL()
{
    // A capture composition waiting for the message-thread lock gives up, so
    // that the render thread can end its frame while this thread detaches.
    {
        const std::lock_guard<std::mutex> lock (captureRequestMutex);
        contextClosing.store (true);
    }
    captureLock.abort();

    // Detaching ends the render thread's use of the editor; the GL objects are
    // released there through openGLContextClosing.
    openGLContext.detach();
    openGLContext.setRenderer (nullptr);
}

void LoudnessAudioProcessorEditor::applyLookAndFeel()
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    auto* look = manager->getType (MEASUREMENT_TYPE_NORMAL);
    const int counter = look->getChangeCounter();
    PluginLookAndFeelManager::setLookAndFeel (this, look, MEASUREMENT_TYPE_NORMAL, counter);
    PluginLookAndFeelManager::setLookAndFeel (getTopLevelComponent(), look, MEASUREMENT_TYPE_NORMAL, counter);

    if (PluginEdition::isApplication())
        PluginLookAndFeelManager::setLookAndFeel (juce::TopLevelWindow::getTopLevelWindow (0), look,
                                                  MEASUREMENT_TYPE_NORMAL, counter);
}

//==============================================================================
void LoudnessAudioProcessorEditor::updateInterfaces (Loudness* engine, LoudnessAudioProcessor* owner,
                                                     LoudnessAudioFile* file,
                                                     LoudnessAudioProcessorEditor* editorToPublish)
{
    const std::lock_guard<std::mutex> lock (interfacesMutex);

    interfacesChanging();
    auto* previousManager = getInterfaces().lookAndFeelManager;

    LoudnessInterfaceSet set;
    set.loudness = engine;
    set.lookAndFeelManager = engine != nullptr ? engine->lookAndFeelManagerInUse : nullptr;
    set.processor = owner;
    set.audioFile = file;
    set.editor = editorToPublish;
    if (editorToPublish != nullptr)
        if (auto* published = editorToPublish->getGui())
        {
            auto& standard = published->getStandard();
            set.guiStandard = &standard;
            set.guiComponents = &standard.m_components;
            set.guiRanges = &standard.m_ranges;
        }
    setInterfaces (set);

    interfacesChanged();

    // Without a native context the copies went with the context's closing.
    if (previousManager != nullptr && previousManager != set.lookAndFeelManager
        && openGLContext.getRawContext() != nullptr)
        releaseOpenGLImagesOf (*previousManager);
}

void LoudnessAudioProcessorEditor::releaseOpenGLImagesOf (PluginLookAndFeelManager& previous)
{
    auto taken = std::make_shared<std::vector<juce::Image>>();
    {
        const std::lock_guard<std::mutex> images (previous.imageMutex);
        for (auto& cache : previous.imageCaches)
        {
            const auto found = cache.openGLImages.find (&openGLContext);
            if (found == cache.openGLImages.end())
                continue;
            taken->push_back (std::move (found->second.image));
            cache.openGLImages.erase (found);
        }
    }

    if (taken->empty())
        return;

    // The message thread never waits for this; whatever the item still holds
    // when it is destroyed unrun goes with it.
    openGLContext.executeOnGLThread ([taken] (juce::OpenGLContext&)
    {
        while (! taken->empty())
            taken->pop_back();
    }, false);
}

void LoudnessAudioProcessorEditor::refreshScaleFactor (int width, int height)
{
    float scale = 1.0f;

    if (isCapture())
    {
        const auto& views = loudnessProcessor.captureVideo.views;
        scale = views[CAPTURE_TYPE_LANDSCAPE] || views[CAPTURE_TYPE_SQUARE] || views[CAPTURE_TYPE_VERTICAL] ? 2.0f
                                                                                                            : 1.0f;
    }
    else
    {
        const PluginProtector<PluginUiScale::Settings, true, std::mutex>::Lock settings (PluginUiScale::settings);
        scale = PluginUiScale::getScaleFactor (settings->scaleFactorText);
    }

    const bool explicitSize = width != -1 && height != -1;
    if (! explicitSize && scaleApplied && juce::approximatelyEqual (scale, scaleFactor))
        return;

    scaleFactor = scale;
    scaleApplied = true;

    if (testGui != nullptr)
    {
        // The self-test window keeps its own size and may shrink far below the interface's.
        PluginEditorState::configureResizableEditor (*this, minimumTestWidth, minimumTestHeight);
        return;
    }

    PluginEditorState::configureResizableEditor (*this, defaultWidth, defaultHeight);

    // Attaching builds the whole standard interface, before the OpenGL context
    // exists. The constructor's call attaches it; a later one finds it attached.
    if (loudnessGui != nullptr && ! guiAttached)
    {
        guiAttached = true;
        attachObserver (loudnessGui.get());

        // Capture mode: a range slider's change steers the capture cameras.
        loudnessGui->getStandard().m_ranges.onCaptureChange = [this] (const juce::String& id, juce::Rectangle<float> area)
        { notifyChange (id.toRawUTF8(), area); };
    }

    PluginUiScale::applyToEditor (*this, scale, explicitSize ? width : defaultWidth,
                                  explicitSize ? height : defaultHeight);
}

namespace
{
template <typename Editor>
void clearVisualizationRect (Editor& editor)
{
    if (editor.vizRect == std::array<float, 4> {})
        return;
    editor.vizRect = {};
    editor.vizCentre = {};
    // Whatever draws from the rectangle learns that it changed, where the editor counts changes.
    if constexpr (requires { editor.vizRectVersion.fetch_add (1); })
        editor.vizRectVersion.fetch_add (1);
}
} // namespace

void LoudnessAudioProcessorEditor::detachGui()
{
    if (loudnessGui == nullptr || ! guiAttached)
        return;
    guiAttached = false;
    detachObserver (loudnessGui.get());
}

void LoudnessAudioProcessorEditor::replaceContent (std::unique_ptr<juce::Component> newContent)
{
    if (testGui != nullptr || newContent == nullptr)
        return;

    if (content != nullptr)
        removeChildComponent (content);

    if (loudnessGui != nullptr)
    {
        detachGui();
        loudnessGui.reset();
        updateInterfaces (getInterfaces().loudness, getInterfaces().processor, getInterfaces().audioFile, this);

        // No interface lays a visualisation out any more.
        clearVisualizationRect (*this);
    }

    gui = std::move (newContent);
    content = gui.get();
    addAndMakeVisible (*content);
    content->setBounds (getLocalBounds());
}

//==============================================================================
void LoudnessAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (content != nullptr)
        content->paintEntireComponent (g, true);
}

void LoudnessAudioProcessorEditor::resized()
{
    if (content != nullptr)
        content->setBounds (getLocalBounds());

    if (! isTest() && ! loudnessProcessor.engine.getMiniMode())
        loudnessProcessor.updateEditorSize (*this);
}

void LoudnessAudioProcessorEditor::mouseMove (const juce::MouseEvent& event)
{
    const auto position = event.getEventRelativeTo (this).getPosition();
    mouseX.store (position.x, std::memory_order_relaxed);
    mouseY.store (position.y, std::memory_order_relaxed);
}

void LoudnessAudioProcessorEditor::mouseDrag (const juce::MouseEvent& event)
{
    mouseMove (event);
}

//==============================================================================
void LoudnessAudioProcessorEditor::postCommand (int command)
{
    postCommandMessage (command);
}

void LoudnessAudioProcessorEditor::showTitle (const juce::String& title)
{
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName (title);
}

void LoudnessAudioProcessorEditor::handleCommandMessage (int commandId)
{
    switch (commandId)
    {
        case 2:
            return;

        case COMMAND_PARAMS_RESET:
        {
            // A reset makes slot A active; the limiter, gate, leveler and
            // ballistics bars return to their first pages, the main bar stays.
            if (loudnessGui == nullptr)
                return;
            loudnessGui->showActiveSlot();
            loudnessGui->updateAtoBState();

            auto& standard = loudnessGui->getStandard();
            standard.m_limiterTabIndex = 5;
            standard.m_gateTabIndex = 1;
            standard.m_levelerTabIndex = 0;
            standard.m_ballisticsTabIndex = 0;
            const std::pair<juce::TabbedComponent*, int> bars[] { { standard.m_limiterTabs.get(), 5 },
                                                                  { standard.m_gateTabs.get(), 1 },
                                                                  { standard.m_levelerTabs.get(), 0 },
                                                                  { standard.m_ballisticsTabs.get(), 0 } };
            for (const auto& [bar, index] : bars)
                if (bar != nullptr)
                    bar->setCurrentTabIndex (index, false);
            standard.refreshLayout();
            return;
        }

        case COMMAND_SHOW_RESTORE_REPORT:
            showRestoreReport();
            return;

        case COMMAND_LOAD_DROPPED_FILES:
        {
            juce::StringArray files;
            files.swapWith (pendingDroppedFiles);
            if (! files.isEmpty())
                loudnessProcessor.loadAudioFiles (files);
            return;
        }

        default:
        {
            // Both flags are cleared at once, so the second of the two messages that a
            // layout request posts finds nothing left to do.
            const bool layout = layoutRefreshPending.exchange (false);
            const bool parameters = parametersRefreshPending.exchange (false);

            if (content == nullptr)
                return;
            if (layout)
                content->handleCommandMessage (COMMAND_REFRESH_LAYOUT);
            else if (parameters)
                content->handleCommandMessage (COMMAND_REFRESH_PARAMETERS);
            return;
        }
    }
}

void LoudnessAudioProcessorEditor::showRestoreReport()
{
    // A scripted capture has nobody to read the box; the report stays for later.
    auto* manager = getInterfaces().lookAndFeelManager;
    if (testGui != nullptr || isCapture() || manager == nullptr)
        return;

    const auto notTaken = loudnessProcessor.takeUnshownRestoreReport();
    if (notTaken.isEmpty())
        return;

    manager->showOkCancelBoxAsync (MEASUREMENT_TYPE_NORMAL, juce::MessageBoxIconType::WarningIcon, TRANS (restoreReportTitle),
                                   TRANS ("The saved state was restored, but not all of it could be taken:") + "\n\n"
                                       + notTaken.joinIntoString ("\n"),
                                   TRANS ("OK"), {}, this, {});
}

namespace
{
// Which of the snapshot keys "1", "2" and "3" (0 to 2) was pressed, -1 for
// none. The keys are known by their place: with Shift held the windowing
// system reports the digit row's shifted characters ('!', '@', '#' on a US
// keyboard), and other layouts put other characters on the row ('&' and 'é'
// on a French one). Any key that is no plain letter or digit counts as the
// digit whose key is held down, which the windowing system looks up for the
// layout in use; the US characters also count where it keeps no key states.
int snapshotKeyOf (const juce::KeyPress& key)
{
    static constexpr std::array<int, 3> usShifted { '!', '@', '#' };
    const int code = key.getKeyCode();

    for (int i = 0; i < 3; ++i)
        if (code == '1' + i || code == juce::KeyPress::numberPad1 + i || code == usShifted[(size_t) i])
            return i;

    const bool plainLetterOrDigit = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
    const bool character = code >= ' ' && code <= 0xffff; // not a function, arrow or editing key
    if (plainLetterOrDigit || ! character)
        return -1;

    for (int i = 0; i < 3; ++i)
        if (juce::KeyPress::isKeyCurrentlyDown ('1' + i))
            return i;

    return -1;
}
} // namespace

bool LoudnessAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (! modifiers.isCommandDown())
        return false;

    const int code = key.getKeyCode();
    const bool shift = modifiers.isShiftDown();
    const bool option = modifiers.isAltDown();

    // Undo and redo belong to the standalone application; a host has its own.
    if (PluginEdition::isApplication())
    {
        const bool z = code == 'Z' || code == 'z';
        const bool y = code == 'Y' || code == 'y';

        if (z || y)
        {
            auto& undoManager = loudnessProcessor.getUndoManager();
            const bool done = (z && ! shift) ? undoManager.undo() : undoManager.redo();
            if (done)
                loudnessProcessor.resetUndoGrouping();
            return true;
        }
    }

    static constexpr std::array<MeasurementType, 3> measurements { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET,
                                                                   MEASUREMENT_TYPE_OUTPUT };
    const int digit = snapshotKeyOf (key);

    if (digit < 0 || (shift && option))
        return false;

    // The keys act on the engine the interface shows, an attached ARA target's
    // when there is one, as the snapshot menu does.
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return false;
    const auto measurement = measurements[(size_t) digit];

    if (option)
        engine->setSnapshotFill (measurement, ! engine->getSnapshotFill (measurement));
    else if (shift)
        engine->setSnapshotShow (measurement, ! engine->getSnapshotShow (measurement));
    else
        engine->setSnapshotEnable (measurement, ! engine->getSnapshotEnable (measurement));

    return true;
}

//==============================================================================
bool LoudnessAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    // The windowing system is not to deliver drops to the editor.
    return false;
}

void LoudnessAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    pendingDroppedFiles.addArray (files);
    pendingDroppedFiles.removeDuplicates (true);
    postCommandMessage (COMMAND_LOAD_DROPPED_FILES);
}
