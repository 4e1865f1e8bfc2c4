// Owner of what the interface draws with: the theme palette of four colours
// (slots 0 source, 1 normal, 2 target, 3 output), with its light or derived dark
// variant, and one PluginLookAndFeel per slot. Every engine holds one; inside
// the standalone application the engines use the application's manager
// (g_lookAndFeelManager) so that all its windows share one palette. The static
// operations attach a slot's look-and-feel to components and re-apply it after
// a theme change. Palette and look-and-feels are written on the message thread;
// the active colours are also read by the editor's OpenGL render thread, through
// getActiveColour and getChassisColour, under paletteMutex.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "look/PluginLookAndFeel.h"

namespace juce
{
class OpenGLContext;
}

class PluginLookAndFeelManager
{
public:
    static constexpr int numSlots = 4;

    PluginLookAndFeelManager();
    ~PluginLookAndFeelManager();

    PluginLookAndFeelManager (const PluginLookAndFeelManager&) = delete;
    PluginLookAndFeelManager& operator= (const PluginLookAndFeelManager&) = delete;

    // The slot's look-and-feel, built and refreshed on first use; slot 0 to 3
    // (anything else is taken as the normal slot).
    PluginLookAndFeel* getType (int slot);

    // Recomputes the active colours from the configured ones (a dark palette of
    // the source colour's hue when preferDark is on and the configured normal
    // colour is light), then refreshes every look-and-feel built so far.
    void refreshAll (bool preferDark);

    // The configured colour of a slot from three theme parameters (0 to 255):
    // opaque, each channel the low 8 bits of the truncated value (non-finite
    // values count as 0). Takes effect at the next refreshAll.
    void setConfiguredColour (int slot, float red, float green, float blue);
    static juce::Colour makeConfiguredColour (float red, float green, float blue) noexcept;

    // The engine's way in for a theme change: new configured colours (or none,
    // keeping the current ones) and the dark preference, then refreshAll. On the
    // message thread, or where there is no message loop at all, it happens at
    // once; from any other thread (a host's, the audio device's) the latest
    // request is posted to the message thread, so the palette never changes while
    // a component paints with it. A posted request that has not been delivered
    // when the manager is destroyed is dropped; the destructor waits for one that
    // is being delivered, so a manager may go on any thread.
    void applyTheme (std::optional<std::array<juce::Colour, numSlots>> configured, bool preferDark);

    // Message thread: applies a posted theme at once instead of waiting for the loop.
    void deliverPendingTheme();

    // The active normal colour, brightened halfway to white when it is light;
    // what the renderer clears its frame with. Any thread.
    juce::Colour getChassisColour() const;

    // Any thread: the colour under paletteMutex.
    juce::Colour getActiveColour (int slot) const;
    juce::Colour getConfiguredColour (int slot) const;

    // Gives the component the look-and-feel unless it already has it in effect
    // (set on itself or inherited); then only a newer change counter is recorded
    // and colourChanged() called. Null components are ignored.
    static void setLookAndFeel (juce::Component* component, juce::LookAndFeel* lookAndFeel, int key, int changeCounter);

    // setLookAndFeel with the manager's look of that slot and the look's own
    // change counter; a null manager takes the component's own look away.
    static void applySlot (juce::Component* component, PluginLookAndFeelManager* manager, int slot);
    static void setLookAndFeel (juce::PopupMenu* menu, juce::LookAndFeel* lookAndFeel);

    // Recolours the existing text of every text editor in the tree with its
    // current text colour.
    static void synchronizeAlertWindowTextEditors (juce::Component* component);

    // Re-applies the component's slot ("lookAndFeelKey", normal when missing)
    // after a theme change.
    void refreshLookAndFeelTree (juce::Component* component);

    // An asynchronous themed box; onOk runs only for OK (or Return) while the
    // associated component still exists. With an empty cancelText the single
    // button never calls onOk.
    void showOkCancelBoxAsync (int slot, juce::MessageBoxIconType icon, const juce::String& title,
                               const juce::String& message, const juce::String& okText,
                               const juce::String& cancelText, juce::Component* associatedComponent,
                               std::function<void()> onOk);

    //==============================================================================
    // Fonts, all from faces embedded in the program: the interface font and the
    // display font (two typefaces of IBM Plex Mono Medium, point height size - 2),
    // the icon font (Material Icons, size + 2) and the brand font of the title bar
    // (Audiowide, size). The uncached forms parse the embedded bytes on every
    // call; the cached forms keep one font per key (int) (100 * size), so painting
    // never parses a typeface twice. A face that was not embedded falls back to the
    // system's default face of its kind.

    static juce::Font getFontNoCache (float size);
    static juce::Font getFancyFontNoCache (float size);
    static juce::Font getSymbolicFontNoCache (float size);
    juce::Font getFont (float size);
    juce::Font getFancyFont (float size);
    juce::Font getSymbolicFont (float size);
    static juce::Font getBrandFont (float size);

    static int getFontCacheKey (float size) noexcept;

    // How many typefaces this process has parsed from embedded bytes so far.
    static int getTypefacesCreated() noexcept;

    //==============================================================================
    // Texture slots (PluginImageType). Each holds a software image and, for every
    // OpenGL context that prepared it, a copy living in that context. A slot's
    // picture is the user's file when a path is given and readable, else the
    // picture embedded in the program; it is decoded once per path (each
    // context copies the software image), never while painting. The OpenGL thread prepares and resets the
    // slots while the message thread paints with them, hence imageMutex.

    static constexpr int numImageSlots = 4;

    struct OpenGLCopy
    {
        juce::Image image;
        juce::int64 version = 0;
    };

    struct ImageCache
    {
        juce::Image image;
        std::map<juce::OpenGLContext*, OpenGLCopy> openGLImages;
        juce::String path { forcePath };
        juce::int64 version = 0;
    };

    // The path text of a slot that must be loaded again whatever path it is given.
    static constexpr const char* forcePath = "<force>";

    // Makes the slot current for the path (empty: the embedded picture given)
    // and, with an OpenGL context current on this thread, makes that context's
    // copy current too. True when anything was rebuilt. Unknown types do nothing.
    bool prepareImage (int type, const juce::String& path, int height, const void* data, int dataSize);

    // prepareImage for all four slots with their embedded pictures and sizes;
    // paths[i] is the user's file for slot i (empty for none). True when any
    // slot was rebuilt.
    bool prepareImages (const std::array<juce::String, numImageSlots>& paths);

    // True when every slot has a current, valid copy for the context (as
    // getOpenGLImage tells). Takes imageMutex.
    bool hasCurrentOpenGLImages (juce::OpenGLContext* context);

    // The embedded picture of a slot and the height its image gets.
    static const void* getEmbeddedPicture (int type, int& dataSize) noexcept;
    static int getImageHeight (int type) noexcept;

    // That context's copy when it is current and a valid frame buffer, else a
    // null image. The caller holds imageMutex.
    static juce::Image getOpenGLImage (const ImageCache& cache, juce::OpenGLContext* context);

    // Fills the shape over the area with the slot's picture at the opacity: the
    // current OpenGL context's copy when there is a current one, else the
    // software image; nothing before the slot was prepared or when the active
    // normal colour is light. cover scales the picture to cover the area,
    // centred; otherwise it keeps its size from the area's top-left corner. flip
    // turns it by 180 degrees. The graphics context keeps the fill and opacity.
    void drawImage (juce::Graphics& g, juce::Rectangle<float> area, bool flip, float opacity, int type, int fillType, bool cover);

    // With an OpenGL context current: drops that context's copies (call it on
    // the OpenGL thread while the context still lives). Without one: every slot
    // reloads at its next preparation and every copy is stale.
    void resetOpenGL();

    // How many pictures this process has decoded for the slots so far.
    static int getPicturesDecoded() noexcept;

    std::mutex imageMutex;
    std::array<ImageCache, numImageSlots> imageCaches;

    //==============================================================================
    // Widths for the page layout: a button's text on one line in the icon font
    // ("symbolic") or the display font at 13, rounded up, plus 24; a combo box's
    // shown text (the selected item, else its nothing-selected text) likewise, plus 30.
    static int getButtonAutoWidth (const juce::TextButton& button);
    static int getComboBoxAutoWidth (const juce::ComboBox& comboBox);

    // The colour lists; written by refreshAll and the engine respectively, on the
    // message thread. refreshAll writes activeColours under paletteMutex; other
    // threads read them only through the getters.
    std::array<juce::Colour, numSlots> activeColours {};
    std::array<juce::Colour, numSlots> configuredColours {};

    // Saturation and lightness of the derived dark palette, per slot.
    static constexpr std::array<float, numSlots> darkSaturation { 0.68720376f, 0.017482759f, 0.21290323f, 0.10810811f };
    static constexpr std::array<float, numSlots> darkLightness { 0.54f, 0.105f, 0.64f, 0.68f };

private:
    static juce::LookAndFeel& findLookAndFeelInEffect (juce::Component& component);

    struct PendingTheme
    {
        std::optional<std::array<juce::Colour, numSlots>> configured;
        bool preferDark = false;
    };

    // The posted theme and the message that carries it to the message thread.
    // The message loop keeps its own reference to a posted message, so it can
    // outlive the manager: the destructor detaches it (waiting for a delivery
    // under way), and a message delivered after that finds no manager.
    class ThemeMessage : public juce::MessageManager::MessageBase
    {
    public:
        explicit ThemeMessage (PluginLookAndFeelManager& m) : manager (&m) {}

        // Any thread: keeps the request (merged with a pending one) and posts
        // the message unless it is posted already.
        void request (PendingTheme theme);

        // Message thread: applies the pending request, if any, while no detach
        // can happen. A direct theme (given) is merged into it and applied too.
        void deliver (std::optional<PendingTheme> given = std::nullopt);

        // Any thread: no delivery runs after this returns.
        void detach();

        void messageCallback() override { deliver(); }

    private:
        // Recursive: a theme applied from inside a refresh must not lock up.
        std::recursive_mutex mutex;
        PluginLookAndFeelManager* manager;
        std::optional<PendingTheme> pending;
        bool posted = false;
    };

    void applyThemeNow (const PendingTheme& theme);

    using FontCache = std::map<int, std::unique_ptr<juce::Font>>;
    static juce::Font getCached (FontCache& cache, float size, juce::Font (*make) (float));

    std::array<std::unique_ptr<PluginLookAndFeel>, numSlots> lookAndFeels;
    FontCache fontCache, fancyFontCache, symbolicFontCache;

    mutable std::mutex paletteMutex;
    const juce::ReferenceCountedObjectPtr<ThemeMessage> themeMessage { new ThemeMessage (*this) };
};

// Draws a slot's picture into the target image: the file at path (absolute)
// stretched over the whole target when it reads as a picture, else the
// embedded bytes at their own size from the top-left corner. A picture that
// cannot be decoded leaves the target as it was.
void prepareTexture (juce::Image target, const void* data, int dataSize, const juce::String& path);

// The standalone application's manager, shared by all its engines; null in the
// plug-in. Set by the application factory before any engine exists.
extern PluginLookAndFeelManager* g_lookAndFeelManager;
