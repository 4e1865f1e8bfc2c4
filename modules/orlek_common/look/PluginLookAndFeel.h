// The look-and-feel of the whole interface, one per colour slot (0 source,
// 1 normal, 2 target, 3 output) of a PluginLookAndFeelManager. refresh() turns
// the manager's four active colours into the derived colours the widget
// painters use and into the framework's colour scheme and colour ids; the slot
// only decides slotColour and what follows from it. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginLookAndFeelManager;

// The manager's four texture slots, and the shapes a texture fill can take.
enum PluginImageType : int
{
    PLUGIN_IMAGE_TYPE_BACKGROUND = 0, // widget surfaces
    PLUGIN_IMAGE_TYPE_PANEL = 1,      // window frame, the editor's background
    PLUGIN_IMAGE_TYPE_METER = 2,      // the editor's meters
    PLUGIN_IMAGE_TYPE_SLIDER = 3      // tick boxes, slider tracks and knobs
};

enum PluginFillType : int
{
    PLUGIN_FILL_TYPE_RECTANGLE = 0,
    PLUGIN_FILL_TYPE_ROUNDED = 1, // corner 5; also any value other than 0 and 2
    PLUGIN_FILL_TYPE_ELLIPSE = 2
};

class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Built only by PluginLookAndFeelManager::getType, which then calls refresh().
    PluginLookAndFeel (PluginLookAndFeelManager& manager, int slot);

    // Recomputes every colour from the manager's active colours and increments
    // changeCounter, also when nothing changed.
    void refresh();

    int getChangeCounter() const noexcept { return changeCounter; }

    PluginLookAndFeelManager* const manager;
    const int slot;

    // True when the chassis colour's largest channel is at least half of 255.
    bool light = false;

    juce::Colour slotColour;
    juce::Colour sourceColour;
    juce::Colour chassisColour;
    juce::Colour inkColour;
    juce::Colour softFillColour;
    juce::Colour raisedColour;
    juce::Colour fieldColour;
    juce::Colour recessColour;
    juce::Colour fieldOnColour;
    juce::Colour edgeColour;
    juce::Colour listEdgeColour;
    juce::Colour headerHighlightColour;
    juce::Colour popupEdgeColour;
    juce::Colour focusColour;
    juce::Colour headerInkColour;

    // Largest of R, G and B over 255.
    static float getBrightness (juce::Colour colour) noexcept;

    // A colour moved halfway to white when it is light, as the chassis is drawn.
    static juce::Colour toChassis (juce::Colour normal) noexcept;

    //==============================================================================
    // Drawing shared by the widget painters (PluginLookAndFeelDrawing.cpp).

    // A soft layered shadow under a rounded widget rectangle; weaker for a
    // disabled widget. Callers draw the body on top afterwards.
    void drawRectangleDropShadow (juce::Graphics& g, const juce::Component& component, juce::Rectangle<float> r) const;

    // A glow inside the path, strongest along its outline: three clipped strokes
    // of the path moved by (-1, -1).
    void drawFastInnerGlowPath (juce::Graphics& g, const juce::Path& path, juce::Colour colour) const;

    // The hover lift: about one percent away from the chassis.
    juce::Colour brighten (juce::Colour colour) const;

    // A texture of the manager's image slots filling the shape over the rectangle
    // (PluginLookAndFeelManager::drawImage); dark themes only. The graphics
    // state is left as it was.
    void drawTexture (juce::Graphics& g, juce::Rectangle<float> r, float opacity, int imageType,
                      int fillType = PLUGIN_FILL_TYPE_ROUNDED, bool flip = false, bool cover = false) const;

    // Enabled (with every ancestor) and hovered (children included), focused
    // (or a descendant), down or highlighted.
    static bool isLit (const juce::Component& component, bool highlighted, bool down);

    //==============================================================================
    // Buttons (PluginLookAndFeelButtons.cpp).

    enum class ButtonLook { framework, comboBox, light, darkLeveler, darkSegmented, darkPlain };
    enum class ButtonCaption { simple, comboBox, key, themed };

    // Which of the background looks and caption paths a button gets, from its
    // style properties and whether this look-and-feel is light.
    ButtonLook getButtonLook (const juce::Button& button) const;
    ButtonCaption getButtonCaption (const juce::Button& button) const;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Combo boxes (PluginLookAndFeelComboBox.cpp).
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    // A combo-box-shaped field with its double-triangle icon in the bounds; also
    // the face of buttons marked "comboBoxLike".
    void drawComboBoxSurface (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour base,
                              bool enabled, bool lit, bool down, bool highlight) const;
    static void drawComboBoxIcon (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour a, juce::Colour b, float fade);

    //==============================================================================
    // Toggle buttons and tick boxes (PluginLookAndFeelToggles.cpp).

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    //==============================================================================
    // Text editors (PluginLookAndFeelTextEditors.cpp).

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    //==============================================================================
    // Labels and text fitting (PluginLookAndFeelLabels.cpp).

    juce::Font getLabelFont (juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    virtual void drawLabelText (juce::Graphics& g, juce::Label& label, juce::Rectangle<int> area);

    // The text shortened in the middle around an ellipsis (the longest such
    // form that fits the width); the ellipsis alone when nothing else fits.
    static juce::String getMiddleTruncatedText (const juce::String& text, const juce::Font& font, float availableWidth);

    // The label is the text box of a slider that draws its track elsewhere
    // (rotary, or text box above or below) with a non-empty slider area.
    static bool isSliderTextBox (const juce::Label& label);

    //==============================================================================
    // Rotary sliders, slider layout and the value text box (PluginLookAndFeelSliders.cpp).

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    //==============================================================================
    // Linear sliders (PluginLookAndFeelLinearSliders.cpp).

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLightLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&);

    // Where a one-value slider's fill starts: the framework's minimum position,
    // or the start of the range with "minRelative".
    static float getFillOrigin (juce::Slider& slider, float minSliderPos);

    //==============================================================================
    // Popup menus (PluginLookAndFeelPopupMenus.cpp).

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    // The rounded panel; a menu in its own window keeps a transparent 2-pixel margin.
    void drawPopupMenuBackgroundImpl (juce::Graphics&, int width, int height, bool embedded);
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    int getMenuWindowFlags() override;
    void preparePopupMenuWindow (juce::Component&) override;

    // The columns of one menu item, in whole pixels.
    struct PopupItemLayout
    {
        juce::Rectangle<int> text, icon, arrow, shortcut;
        juce::Font font;
    };
    PopupItemLayout getPopupItemLayout (juce::Rectangle<int> area, bool hasSubMenu, const juce::String& shortcutKeyText);

    //==============================================================================
    // Tooltips, window frames and group outlines (PluginLookAndFeelWindows.cpp).

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawResizableWindowBorder (juce::Graphics&, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    void drawGroupComponentOutline (juce::Graphics&, int w, int h, const juce::String& text, const juce::Justification&,
                                    juce::GroupComponent&) override;

    //==============================================================================
    // Tabs and table headers (PluginLookAndFeelTabs.cpp).

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    juce::Rectangle<int> getTabButtonExtraComponentBounds (const juce::TabBarButton&, juce::Rectangle<int>& textArea, juce::Component&) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabbedButtonBarBackground (juce::TabbedButtonBar&, juce::Graphics&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId, int width,
                                int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;

    // The raised key inside a dark leveler button of the given box size.
    struct KeyGeometry
    {
        float x, y, width, height;
    };
    static KeyGeometry getLevelerKey (float w, float h, bool down) noexcept;

private:
    int changeCounter = 0;
};
