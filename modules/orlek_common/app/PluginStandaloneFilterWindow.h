// The standalone application's main window: a document window that owns the
// plug-in holder and shows the processor's editor as its content, with the
// application's own "Options" button and menu in the title bar. Its close
// button and the menu's reset go back to the application object through the
// two callbacks. It stores its position ("windowX", "windowY") in the holder's
// settings when it goes. Message thread only.
#pragma once

#include "app/PluginStandalonePluginHolder.h"

#include <functional>
#include <memory>

class PluginStandaloneFilterWindow : public juce::DocumentWindow
{
public:
    enum MenuItem : int
    {
        audioSettingsItem = 1,
        saveStateItem = 2,
        loadStateItem = 3,
        resetItem = 4
    };

    PluginStandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                                  std::unique_ptr<PluginStandalonePluginHolder> holder,
                                  std::function<void()> onReset, std::function<void()> onCloseRequested);
    ~PluginStandaloneFilterWindow() override;

    PluginStandalonePluginHolder* getPluginHolder() const noexcept { return pluginHolder.get(); }
    juce::AudioProcessor* getAudioProcessor() const noexcept;

    // Stops audio, replaces the processor by a new one in its starting state,
    // forgets the remembered state and rebuilds the editor; audio restarts.
    void resetToDefaultState();

    // Runs a chosen item of the Options menu (0: nothing).
    void handleMenuResult (int itemId);

    // The Options menu, its texts passed through the translation lookup.
    static juce::PopupMenu createOptionsMenu();

    void resized() override;
    void closeButtonPressed() override;
    // Keys that reach the window itself (it has the keyboard when it opens and
    // after a click on its title bar) go to the editor, for its shortcuts.
    bool keyPressed (const juce::KeyPress& key) override;

    std::function<void()> onReset;
    std::function<void()> onCloseRequested;
    juce::TextButton optionsMenuButton { "Options" };

private:
    class Content;

    void updateContent();
    void placeOptionsButton();

    std::unique_ptr<PluginStandalonePluginHolder> pluginHolder;
};
