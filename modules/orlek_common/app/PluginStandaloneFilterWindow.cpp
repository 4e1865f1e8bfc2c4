/*
 * Shows the processor's editor in a window whose size follows the editor: the editor sizes the
 * content component, and the content sizes the window. The constructor builds the content first,
 * because the remembered position can only be checked against a screen once the window has its
 * size. The content borrows the holder's processor, so teardown and reset both stop audio and
 * destroy the content before the processor goes. Menu choices come back asynchronously and are
 * acted on in one place, while reset and closing are left to the callbacks.
 */
#include "app/PluginStandaloneFilterWindow.h"

namespace
{
// Stands for a missing setting. A stored coordinate of exactly -100 reads as missing too, and the
// window is then centred.
constexpr int noPosition = -100;
const juce::Identifier windowXKey ("windowX");
const juce::Identifier windowYKey ("windowY");
} // namespace

//==============================================================================
// The window's content: the processor's editor and, while the holder mutes the
// device input against a feedback loop, a notice above it with a way to the
// audio settings. It follows the editor's size.
class PluginStandaloneFilterWindow::Content : public juce::Component,
                                              private juce::ComponentListener,
                                              private juce::Value::Listener
{
public:
    // The holder must have a processor and must outlive this component, which keeps a reference to
    // it. The notice and its button are added hidden; updateNotice decides whether they show.
    explicit Content (PluginStandalonePluginHolder& holderToUse) : holder (holderToUse)
    {
        auto& processor = *holder.processor;
        // A processor without an editor of its own gets the generic one, which the processor does
        // not count as its active editor. Code that asks for getActiveEditor therefore finds none
        // in that case.
        editor.reset (processor.hasEditor() ? processor.createEditorIfNeeded()
                                            : new juce::GenericAudioProcessorEditor (processor));

        notice.setColour (juce::Label::textColourId, juce::Colours::black);
        settingsButton.onClick = [this] { holder.showAudioSettingsDialog(); };
        addChildComponent (notice);
        addChildComponent (settingsButton);

        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            addAndMakeVisible (editor.get());
        }

        // Shares the holder's value instead of copying it, so a mute changed in the audio settings
        // arrives here as well. Without a possible feedback loop there is no listener, and the
        // notice stays hidden whatever the mute says.
        inputMuted.referTo (holder.getMuteInputValue());
        if (holder.getProcessorHasPotentialFeedbackLoop())
        {
            inputMuted.addListener (this);
            showNotice = (bool) inputMuted.getValue();
        }

        updateNotice();
    }

    ~Content() override
    {
        if (editor != nullptr)
        {
            // The processor has to hear that its editor is going before the editor is deleted,
            // otherwise it would keep a pointer to a dead active editor. The listener goes first,
            // so nothing calls back during the teardown.
            editor->removeComponentListener (this);
            holder.processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    void paint (juce::Graphics& g) override
    {
        if (showNotice)
        {
            g.setColour (juce::Colours::lightgoldenrodyellow);
            g.fillRect (getLocalBounds().removeFromTop (noticeHeight));
        }
    }

    void resized() override
    {
        auto area = getLocalBounds();

        if (showNotice)
        {
            // At a content width of 400, the strip is 390 by 20 after the margin; the button takes
            // the right 70 and the text keeps 320.
            auto top = area.removeFromTop (noticeHeight).reduced (5);
            settingsButton.setBounds (top.removeFromRight (70));
            notice.setBounds (top);
        }

        // While the content follows the editor's own size, only its place changes.
        if (editor != nullptr && followingEditor)
            editor->setTopLeftPosition (area.getTopLeft());
        else if (editor != nullptr)
            editor->setBounds (area);
    }

private:
    static constexpr int noticeHeight = 30;

    void valueChanged (juce::Value& value) override
    {
        showNotice = (bool) value.getValue();
        updateNotice();
    }

    // Moves are ignored because resized() itself moves the editor below the notice. Only a new
    // size of the editor has to change the content.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            fitToEditor();
    }

    void updateNotice()
    {
        notice.setVisible (showNotice);
        settingsButton.setVisible (showNotice);
        fitToEditor();
    }

    // An editor of 600 by 400 gives a content of 600 by 430 with the notice and 600 by 400 without
    // it.
    void fitToEditor()
    {
        if (editor == nullptr)
            return;

        // The flag makes the resized() that setSize sets off move the editor only. Giving it
        // bounds there would write a size back to the editor that the content is just taking from
        // it.
        const juce::ScopedValueSetter<bool> following (followingEditor, true);
        setSize (editor->getWidth(), editor->getHeight() + (showNotice ? noticeHeight : 0));
    }

    PluginStandalonePluginHolder& holder;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Label notice { "notification", "Audio input is muted to avoid feedback loop" };
    juce::TextButton settingsButton { "Settings..." };
    juce::Value inputMuted;
    bool showNotice = false;
    bool followingEditor = false;
};

//==============================================================================
PluginStandaloneFilterWindow::PluginStandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                                                            std::unique_ptr<PluginStandalonePluginHolder> holder,
                                                            std::function<void()> onResetToUse,
                                                            std::function<void()> onCloseRequestedToUse)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      onReset (std::move (onResetToUse)),
      onCloseRequested (std::move (onCloseRequestedToUse)),
      pluginHolder (std::move (holder))
{
    // The last argument keeps the buttons on the right, which leaves the left end of the title bar
    // to the Options button. A native title bar would have no room for that button, as it lies
    // outside the component's area.
    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    setUsingNativeTitleBar (false);

    optionsMenuButton.setComponentID ("Options");
    optionsMenuButton.setTriggeredOnMouseDown (true);
    optionsMenuButton.onClick = [this]
    {
        // The menu returns at once and its result comes later, when the window may already be
        // deleted; the safe pointer is null by then.
        juce::Component::SafePointer<PluginStandaloneFilterWindow> safeThis (this);
        createOptionsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsMenuButton),
                                           [safeThis] (int result)
                                           {
                                               if (safeThis != nullptr)
                                                   safeThis->handleMenuResult (result);
                                           });
    };
    // Names the base class because the button is a child of the window itself, whereas
    // ResizableWindow expects children to go into its content component.
    juce::Component::addAndMakeVisible (optionsMenuButton);

    updateContent();

    // The remembered position when it is still on a screen, else the centre of the main one.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    auto bounds = getBounds();
    const auto* settings = pluginHolder->settings.get();
    const int x = settings != nullptr ? settings->getIntValue (windowXKey, noPosition) : noPosition;
    const int y = settings != nullptr ? settings->getIntValue (windowYKey, noPosition) : noPosition;

    if (x != noPosition && y != noPosition && displays.getDisplayForRect ({ x, y, bounds.getWidth(), bounds.getHeight() }) != nullptr)
    {
        const auto limits = displays.getDisplayForRect ({ x, y, bounds.getWidth(), bounds.getHeight() })->userArea;
        // On a screen area from 0 to 1920, a window 600 wide remembered at x = 1700 moves to 1320.
        // For a window wider than the screen the upper limit would fall below the lower one; jmax
        // raises it to the left edge, so the title bar's start stays reachable.
        bounds.setPosition (juce::jlimit (limits.getX(), juce::jmax (limits.getX(), limits.getRight() - bounds.getWidth()), x),
                            juce::jlimit (limits.getY(), juce::jmax (limits.getY(), limits.getBottom() - bounds.getHeight()), y));
        setBounds (bounds);
    }
    else
    {
        centreWithSize (bounds.getWidth(), bounds.getHeight());
    }

    // The window may be resized by the user only if the editor allows it. With the generic editor
    // there is no active editor, and the window's setting is left as it is.
    if (auto* processor = getAudioProcessor())
        if (auto* editor = processor->getActiveEditor())
            setResizable (editor->isResizable(), false);

    placeOptionsButton();
}

PluginStandaloneFilterWindow::~PluginStandaloneFilterWindow()
{
    if (auto* settings = pluginHolder->settings.get())
    {
        settings->setValue (windowXKey, getX());
        settings->setValue (windowYKey, getY());
    }

    // Audio stops first so that the device no longer calls the processor. The content goes next,
    // since its destructor still uses the holder's processor, and the holder last.
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder = nullptr;
}

// Null without a holder, and also during a reset between deleting the old processor and creating
// the new one.
juce::AudioProcessor* PluginStandaloneFilterWindow::getAudioProcessor() const noexcept
{
    return pluginHolder != nullptr ? pluginHolder->processor.get() : nullptr;
}

void PluginStandaloneFilterWindow::updateContent()
{
    // The new content is built before setContentOwned deletes an old one, so callers clear the old
    // content first. Otherwise createEditorIfNeeded would return the editor still in use, and two
    // contents would own it. The true argument fits the window to the content.
    setContentOwned (new Content (*pluginHolder), true);
}

void PluginStandaloneFilterWindow::resetToDefaultState()
{
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder->deletePlugin();

    if (auto* settings = pluginHolder->settings.get())
        settings->removeValue ("filterState");

    pluginHolder->createPlugin();
    updateContent();
    pluginHolder->startPlaying();
}

juce::PopupMenu PluginStandaloneFilterWindow::createOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (audioSettingsItem, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (saveStateItem, TRANS ("Save current state..."));
    menu.addItem (loadStateItem, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (resetItem, TRANS ("Reset to defaults..."));
    return menu;
}

void PluginStandaloneFilterWindow::handleMenuResult (int itemId)
{
    switch (itemId)
    {
        case audioSettingsItem: pluginHolder->showAudioSettingsDialog(); break;
        case saveStateItem: pluginHolder->askUserToSaveState(); break;
        case loadStateItem: pluginHolder->askUserToLoadStateWithReport(); break;
        // The reset is handed to the callback; with an empty one the item does nothing.
        case resetItem:
            if (onReset)
                onReset();
            break;
        default: break;
    }
}

void PluginStandaloneFilterWindow::placeOptionsButton()
{
    // A title bar 26 high gives a button 18 high. The lower limit of 0 covers a bar of less than
    // 8.
    optionsMenuButton.setBounds (8, 6, 60, juce::jmax (0, getTitleBarHeight() - 8));
}

void PluginStandaloneFilterWindow::resized()
{
    juce::DocumentWindow::resized();
    placeOptionsButton();
}

bool PluginStandaloneFilterWindow::keyPressed (const juce::KeyPress& key)
{
    // A key that comes up here from a control inside the editor was offered to
    // the editor on its way and left; offered again, it is left again, so no
    // shortcut acts twice.
    if (auto* processor = getAudioProcessor())
        if (auto* editor = processor->getActiveEditor())
            return editor->keyPressed (key);

    return false;
}

void PluginStandaloneFilterWindow::closeButtonPressed()
{
    // The window neither hides nor deletes itself here; without a callback the close button has no
    // effect.
    if (onCloseRequested)
        onCloseRequested();
}
