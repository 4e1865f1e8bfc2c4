/*
 * Checks how the plugin's look-and-feel cuts, sizes, places and colours text, and how it paints
 * the toggle buttons, labels and text editors that carry it. The tests set style properties on
 * real components, paint them into transparent images and read the alpha or colour of chosen
 * pixels; inkBands and inkRight reduce an image to rows and columns of ink for the layout tests.
 * Expected widths and colours come from the theme's own fonts and colours. The hover and focus
 * test opens a real window and depends on a strict order of enabling, focusing, moving the pointer
 * and painting. Some tests also write their images out for viewing.
 */
#include "DisplayRequired.h"
#include "LookTheme.h"
#include "ScreenPictures.h"
#include "WindowTestEnvironment.h"
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

#include <functional>

namespace plugin_look_and_feel_text_test
{
namespace
{
namespace sp = PluginStyleProperties;

// Measures the laid-out glyphs, with blanks included. The truncation test uses this width as an
// exact limit, so it has to agree with the way the look measures, or the boundary cases tip over.
float widthOf (const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::String ellipsis()
{
    // Built from the code point, so the result does not depend on the encoding of the source file.
    return juce::String::charToString ((juce::juce_wchar) 0x2026);
}

// The runs of consecutive rows of an image that hold any ink.
std::vector<juce::Range<int>> inkBands (const juce::Image& image)
{
    // The ranges are half-open. Ink in rows 7, 8, 9 and 15 gives 7 to 10 and 15 to 16. The image
    // must have a transparent background, since a pixel with any alpha counts as ink.
    std::vector<juce::Range<int>> bands;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        bool ink = false;
        // One inked pixel settles the row, so the scan across it stops there.
        for (int x = 0; x < image.getWidth() && ! ink; ++x)
            ink = image.getPixelAt (x, y).getAlpha() > 0;
        if (! ink)
            continue;
        // The last band ends just above this row, so the row extends it; after a blank row the
        // ends differ and a new band starts.
        if (! bands.empty() && bands.back().getEnd() == y)
            bands.back().setEnd (y + 1);
        else
            bands.push_back ({ y, y + 1 });
    }
    return bands;
}

// One past the rightmost column that holds ink; 0 for a blank image.
int inkRight (const juce::Image& image)
{
    // Scans from the right, so the first column found with ink is the answer; ink last seen in
    // column 41 gives 42.
    for (int x = image.getWidth(); --x >= 0;)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return x + 1;
    return 0;
}

} // namespace

TEST (PluginLookAndFeelText, MiddleTruncation)
{
    LookTheme theme (false);
    const auto font = theme.manager.getFancyFont (13.0f);
    const juce::String letters ("abcdefghij");
    const auto cut = [&] (const char* a, const char* b) { return juce::String (a) + ellipsis() + b; };

    struct Case
    {
        const char* name;
        juce::String text;
        float width;
        juce::String expected;
    };
    // Of the ten letters, the form with two on either side fits its own exact width. The next
    // larger form keeps three at the front and two at the back, so with an odd number of letters
    // the extra one goes to the front, and half a pixel less than its width falls back to the
    // smaller form. At width 1 the result is still the ellipsis, not an empty text, so a result
    // may be wider than the limit.
    const Case cases[] = {
        { "fits unchanged", letters, widthOf (letters, font), letters },
        { "largest form that fits", letters, widthOf (cut ("ab", "ij"), font), cut ("ab", "ij") },
        { "just short of the next form", letters, widthOf (cut ("abc", "ij"), font) - 0.5f, cut ("ab", "ij") },
        { "nothing fits but the ellipsis", letters, 1.0f, ellipsis() },
        { "blanks beside the cut go", "abc   xyz", widthOf (cut ("abc", "xyz"), font), cut ("abc", "xyz") },
        { "empty text", "", 0.0f, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginLookAndFeel::getMiddleTruncatedText (c.text, font, c.width), c.expected) << c.name;
}

TEST (PluginLookAndFeelText, LabelFontByHeight)
{
    LookTheme theme (true);
    // A label's default border takes one row at the top and one at the bottom, so height 10 leaves
    // 8 and height 15 leaves 13, which is the upper limit. Height 4 leaves 2 and is raised to 3.
    // Height 0, a label not laid out yet, gets the full 13.
    const std::pair<int, float> cases[] = { { 0, 13.0f }, { 4, 3.0f }, { 10, 8.0f }, { 15, 13.0f }, { 40, 13.0f } };
    for (auto [height, size] : cases)
    {
        juce::Label label;
        label.setBounds (0, 0, 50, height);
        EXPECT_EQ (theme.normal().getLabelFont (label), theme.manager.getFancyFont (size)) << height;
    }

    juce::Label chosen;
    chosen.setFont (juce::Font ("Serif", 30.0f, juce::Font::plain));
    // The border takes 2 rows at the top and 3 at the bottom, so a height of 20 leaves 15 for a
    // font of 30.
    chosen.setBorderSize ({ 2, 0, 3, 0 });
    chosen.setBounds (0, 0, 50, 20);
    EXPECT_EQ (theme.normal().getLabelFont (chosen).getTypefaceName(), "Serif");
    EXPECT_FLOAT_EQ (theme.normal().getLabelFont (chosen).getHeight(), 15.0f) << "shrinks to the height inside its border";
    // Now 45 rows are left inside the border, so the chosen 30 stands. A label with its own font
    // is not held to the limit of 13.
    chosen.setBounds (0, 0, 50, 50);
    EXPECT_FLOAT_EQ (theme.normal().getLabelFont (chosen).getHeight(), 30.0f);
}

TEST (PluginLookAndFeelText, SliderTextBoxesAreRecognised)
{
    struct Case
    {
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition position;
        bool textBox;
    };
    // A box above or below the slider is recognised; one beside a linear slider is not.
    const Case cases[] = {
        { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, true },
        { juce::Slider::LinearHorizontal, juce::Slider::TextBoxAbove, true },
        { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, false },
        { juce::Slider::LinearVertical, juce::Slider::TextBoxRight, false },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider (c.style, c.position);
        slider.setBounds (0, 0, 120, 120);
        // The slider's first child is its value label. The cast gives null if that ever changes,
        // and the assertion stops the test before the pointer is used.
        auto* label = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (PluginLookAndFeel::isSliderTextBox (*label), c.textBox) << (int) c.style << " " << (int) c.position;
    }

    // A label without any parent must be handled too and is not a text box.
    juce::Label loose;
    EXPECT_FALSE (PluginLookAndFeel::isSliderTextBox (loose));
}

TEST (PluginLookAndFeelText, ToggleBackgroundAndTickBox)
{
    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        auto& laf = theme.normal();

        for (bool noshadow : { false, true })
        {
            juce::ToggleButton toggle;
            toggle.setLookAndFeel (&laf);
            toggle.setBounds (0, 0, 120, 24);
            // This property turns off the plate behind the toggle, which the dark look alone
            // paints.
            toggle.getProperties().set (sp::noshadow, noshadow);
            toggle.setToggleState (true, juce::dontSendNotification);

            juce::Image image (juce::Image::ARGB, 120, 24, true);
            {
                juce::Graphics g (image);
                toggle.paintEntireComponent (g, true);
            }

            // Away from the tick box and the (empty) caption only the plate paints.
            const bool plate = dark && ! noshadow;
            EXPECT_EQ (image.getPixelAt (70, 8).getAlpha() > 0, plate) << dark << noshadow;

            // The tick box: 15 x 15 at x 6, vertically centred.
            EXPECT_GT (image.getPixelAt (7, 11).getAlpha(), 0);
            if (! dark)
            {
                // The box covers columns 6 to 20, so column 9 is inside it, and columns 3 and 23
                // below are just outside. This is checked in the light look only, because the dark
                // plate also paints around the box.
                EXPECT_LE (channelDistance (image.getPixelAt (9, 7), laf.sourceColour.darker (0.08f)), 2) << "light ticked box takes the accent";
                EXPECT_EQ (image.getPixelAt (3, 11).getAlpha(), 0);
                EXPECT_EQ (image.getPixelAt (23, 11).getAlpha(), 0);
            }
            toggle.setLookAndFeel (nullptr);
        }
    }
}

TEST (PluginLookAndFeelText, LabelColourRules)
{
    LookTheme theme (true);
    auto& laf = theme.normal();
    // Wide letters with heavy strokes make sure that some pixel is almost fully covered.
    juce::Label label ({}, "WWWW");
    label.setLookAndFeel (&laf);
    label.setBounds (0, 0, 60, 20);
    // White differs from the accent, so text that kept the label's own colour would fail the
    // comparison.
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.getProperties().set (sp::themed, true);
    // Without the shadow the text is the only thing painted, so no shadow pixel can be taken for
    // the strongest one.
    label.getProperties().set (sp::noshadow, true);
    label.getProperties().set (sp::highlight, true);
    label.getProperties().set (sp::accent, true);

    // "accent" wins over "highlight": the text's most opaque pixel has the accent colour.
    juce::Image image (juce::Image::ARGB, 60, 20, true);
    {
        juce::Graphics g (image);
        label.paintEntireComponent (g, true);
    }
    // Starts fully transparent, so the first pixel with ink replaces it.
    juce::Colour strongest;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt (x, y);

    // Rules out a faint edge pixel, whose colour is too coarse to compare after rounding.
    EXPECT_GT (strongest.getAlpha(), 200);
    EXPECT_LE (channelDistance (strongest, laf.sourceColour), 3);
    label.setLookAndFeel (nullptr);
}

TEST (PluginLookAndFeelText, TextEditorFieldAndFlatForm)
{
    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        auto& laf = theme.normal();
        juce::Component parent;
        juce::TextEditor editor;
        parent.addAndMakeVisible (editor);
        editor.setBounds (0, 0, 80, 24);
        // Two loud colours that tell the fill from the outline in the flat form.
        editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::red);
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::blue);

        // Fills first and then draws the outline over it, from the editor's properties and state
        // at the time of the call.
        const auto paint = [&]
        {
            juce::Image image (juce::Image::ARGB, 80, 24, true);
            juce::Graphics g (image);
            laf.fillTextEditorBackground (g, 80, 24, editor);
            laf.drawTextEditorOutline (g, 80, 24, editor);
            return image;
        };

        // The shaped field leaves the last column and row unpainted.
        auto image = paint();
        EXPECT_GT (image.getPixelAt (40, 12).getAlpha(), 0);
        if (! dark) // the dark field's drop shadow reaches past it
        {
            EXPECT_EQ (image.getPixelAt (79, 12).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (40, 23).getAlpha(), 0);
        }

        // The flat form uses the editor's own colours and reaches the last column, which the
        // shaped field leaves bare.
        editor.getProperties().set (sp::flat, true);
        image = paint();
        EXPECT_EQ (image.getPixelAt (79, 12), juce::Colours::blue) << "flat outline covers the whole editor";
        EXPECT_EQ (image.getPixelAt (40, 12), juce::Colours::red);

        // The parent is disabled, not the editor. A component counts as disabled when an ancestor
        // is, so the look has to ask for the effective state.
        parent.setEnabled (false);
        image = paint();
        EXPECT_EQ (image.getPixelAt (79, 12), juce::Colours::red) << "a disabled flat editor has no outline";
    }
}

// Hot is the editor's own hover or the keyboard focus inside it, and only while
// it is enabled. The pointer really moves over the editor in a window of its
// own; each frame goes to build/screens/.
TEST (PluginLookAndFeelText, TextEditorIsHotOnlyWhenEnabledAndHoveredItselfOrFocused)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // Geometry: a multi-line editor of 160 x 60 whose text overflows, so its
    // vertical scroll bar shows at its right edge; frames are sampled at the
    // middle of the top edge (the outline over the field) and at the centre.
    constexpr int width = 160, height = 60;

    for (bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        const juce::String look (dark ? "dark" : "light");
        LookTheme theme (dark);
        auto& laf = theme.normal();

        // The window itself takes the keyboard focus, so the editor holds it only when asked to.
        juce::Component window;
        juce::TextEditor editor;
        window.setWantsKeyboardFocus (true);
        window.setLookAndFeel (&laf);
        window.addAndMakeVisible (editor);
        editor.setMultiLine (true);
        editor.setScrollbarsShown (true);
        // Ten lines do not fit into 60 rows, which is what brings up the scroll bar.
        editor.setText ("one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten", false);
        editor.setBounds (20, 20, width, height);
        window.setBounds (60, 60, 220, 120);
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);
        // The native window appears with a delay, and moveTo uses the peer without a check, so
        // nothing may go on before it exists.
        ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));

        juce::ScrollBar* scrollBar = nullptr;
        // The scroll bar sits deeper than the editor's direct children, so the search goes down
        // recursively; a std::function is needed because the lambda calls itself. The pointer
        // found belongs to the editor and is valid as long as the editor is.
        std::function<void (juce::Component&)> find = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                if (auto* bar = dynamic_cast<juce::ScrollBar*> (child); bar != nullptr && bar->isVertical() && bar->isShowing())
                    scrollBar = bar;
                find (*child);
            }
        };
        find (editor);
        ASSERT_NE (scrollBar, nullptr);

        // Moves the pointer to a point of the screen, hands the window the move
        // as its peer receives one and waits until the framework has the pointer over `over`.
        const auto moveTo = [&] (juce::Point<int> screen, juce::Component& over, bool includeChildren)
        {
            juce::Desktop::setMousePosition (screen);
            auto* peer = window.getPeer();
            // The peer expects positions relative to its own corner. With the window at (60, 60),
            // the screen point (65, 65) is passed on as (5, 5).
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, (screen - peer->getBounds().getPosition()).toFloat(),
                                    juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
            return WindowTestEnvironment::pumpUntil ([&] { return over.isMouseOver (includeChildren); });
        };
        const auto pointAway = [&]
        {
            // Five pixels into the window is still outside the editor, which starts at (20, 20).
            // The second condition also rules out the editor's children, such as the scroll bar.
            return moveTo (window.getScreenBounds().getTopLeft() + juce::Point<int> (5, 5), window, false)
                && ! editor.isMouseOver (true);
        };
        const auto focusOn = [&] (juce::Component& c)
        {
            // Asks again on every round, since a request made before the window is active may have
            // no effect.
            return WindowTestEnvironment::pumpUntil ([&] {
                if (! c.hasKeyboardFocus (false))
                    c.grabKeyboardFocus();
                return c.hasKeyboardFocus (false);
            });
        };
        const auto paint = [&]
        {
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            laf.fillTextEditorBackground (g, width, height, editor);
            laf.drawTextEditorOutline (g, width, height, editor);
            return image;
        };
        const auto same = [] (const juce::Image& a, const juce::Image& b)
        {
            // An exact comparison, because even a slight change of the outline must count. Both
            // images must have the same size.
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return false;
            return true;
        };

        // The idle frames: the pointer elsewhere, the focus on the window.
        ASSERT_TRUE (focusOn (window));
        ASSERT_TRUE (pointAway());
        const auto idle = paint();
        // Disabling changes the field by itself, so disabled frames need their own reference;
        // measured against the enabled idle frame they would pass for hot.
        editor.setEnabled (false);
        const auto idleDisabled = paint();
        editor.setEnabled (true);
        screens::write (idle, "look-editor-" + look + "-idle.png");
        screens::write (idleDisabled, "look-editor-" + look + "-idle-disabled.png");

        struct Case
        {
            const char* name;
            bool enabled;
            bool overScrollBar; // else over the editor's text area
            bool focused;
            bool hot;
        };
        // The second case shows that hovering a child is not enough, the fourth that focus makes
        // the field hot even so, and the third that disabling overrides the hover.
        const Case cases[] = {
            { "hovered", true, false, false, true },
            { "scroll bar hovered", true, true, false, false },
            { "disabled and hovered", false, false, false, false },
            { "focused with the scroll bar hovered", true, true, true, true },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // The state is set before the focus, because a disabled editor cannot take it, and the
            // third case leaves the editor disabled for the fourth.
            editor.setEnabled (c.enabled);
            // Cases without focus give it back to the window, so none of them inherits it from the
            // one before.
            ASSERT_TRUE (focusOn (c.focused ? static_cast<juce::Component&> (editor) : window));
            ASSERT_TRUE (c.overScrollBar ? moveTo (scrollBar->getScreenBounds().getCentre(), *scrollBar, false)
                                         : moveTo (editor.getScreenBounds().getCentre(), editor, false));

            const auto frame = paint();
            screens::write (frame, "look-editor-" + look + "-" + juce::String (c.name).replaceCharacter (' ', '-') + ".png");

            // Hot means that the frame differs from the idle frame of the same enabled state.
            const auto& reference = c.enabled ? idle : idleDisabled;
            EXPECT_EQ (! same (frame, reference), c.hot) << (c.hot ? "the field is not hot" : "the field is hot");

            if (! dark)
            {
                // The fill at the centre stands in for the fill under the outline. The outline's
                // alpha is 19 when disabled, 102 in the focus colour when hot and 46 otherwise,
                // and blending it over the fill gives the colour expected at the top edge.
                const auto field = frame.getPixelAt (width / 2, height / 2);
                const auto outline = ! c.enabled ? laf.inkColour.withAlpha ((juce::uint8) 19)
                                   : c.hot      ? laf.focusColour.withAlpha ((juce::uint8) 102)
                                                : laf.inkColour.withAlpha ((juce::uint8) 46);
                const auto expected = field.overlaidWith (outline);
                const auto edge = frame.getPixelAt (width / 2, 0);
                EXPECT_LE (channelDistance (edge, expected), 3) << edge.toDisplayString (true) << " against " << expected.toDisplayString (true);
                // The alpha is compared on its own, since the field need not be opaque.
                EXPECT_NEAR (edge.getAlpha(), expected.getAlpha(), 3);
            }
        }

        // The window leaves the desktop and lets go of the look while the theme of this pass still
        // exists.
        editor.setEnabled (true);
        window.removeFromDesktop();
        window.setLookAndFeel (nullptr);
    }
}

// Lines of a multi-line text each take an equal slice of the area's height,
// rounded down, from the top of the area; a slice that would start at or below
// the area's bottom is not drawn.
TEST (PluginLookAndFeelText, MultiLineTextGetsEqualSlices)
{
    LookTheme theme (false);
    auto& laf = theme.normal();
    const auto font = theme.manager.getFancyFont (8.0f);
    // The area starts away from the image's corner, so text placed relative to the image instead
    // of the area shows up as shifted.
    const int areaX = 4, areaY = 7;

    struct Case
    {
        const char* name;
        juce::String text;
        bool multiline;
        int height;
        int lines;      // bands of ink, one per line drawn
        // With a height of 0 no band is found and the checks that use this value are skipped.
        int sliceHeight;
    };
    // The letter H has ink in every row of its height, so a line makes exactly one band. At a font
    // size of 8, slices of 12 rows or more leave blank rows between the lines, which keeps the
    // bands apart.
    const Case cases[] = {
        { "four lines in 51 rows: 12 each, not 12.75", "H\nH\nH\nH", false, 51, 4, 12 },
        { "three lines in 41 rows: 13 each", "H\nH\nH", false, 41, 3, 13 },
        { "carriage return and line feed break once", "H\r\nH", false, 30, 2, 15 },
        { "multiline without a break: one line, the whole area", "H", true, 24, 1, 24 },
        { "no height: nothing drawn", "H\nH", false, 0, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Label label ({}, c.text);
        label.setJustificationType (juce::Justification::centred);
        label.getProperties().set (sp::multiline, c.multiline);

        // Twelve spare rows below the area would catch ink from a line drawn past its bottom.
        juce::Image image (juce::Image::ARGB, 70, areaY + c.height + 12, true);
        {
            juce::Graphics g (image);
            g.setFont (font);
            g.setColour (juce::Colours::black);
            laf.drawLabelText (g, label, { areaX, areaY, 60, c.height });
        }
        screens::write (image, "look-multiline-" + juce::String (c.height) + ".png");

        const auto bands = inkBands (image);
        // An assertion, because the loop below indexes the bands by line number.
        ASSERT_EQ ((int) bands.size(), c.lines);
        if (bands.empty())
            continue;

        // The first line sits in the middle of the first slice.
        const float middle = (float) areaY + (float) c.sliceHeight / 2.0f;
        EXPECT_NEAR ((float) (bands[0].getStart() + bands[0].getEnd()) / 2.0f, middle, 2.0f);
        EXPECT_GE (bands[0].getStart(), areaY);
        EXPECT_LE (bands[0].getEnd(), areaY + c.sliceHeight);
        for (int i = 1; i < c.lines; ++i)
        {
            EXPECT_EQ (bands[(size_t) i].getStart(), bands[0].getStart() + i * c.sliceHeight) << "line " << i;
            EXPECT_EQ (bands[(size_t) i].getEnd(), bands[0].getEnd() + i * c.sliceHeight) << "line " << i;
        }
    }

    // More lines than rows: each line gets one row, and only the lines that
    // start above the bottom are drawn. Line i holds i + 1 letters, so the
    // widest ink tells the last line drawn.
    const auto wide = theme.manager.getFancyFont (16.0f);
    // Three rows for five lines: 3 / 5 rounds down to 0 and is raised to 1. The lines then start
    // at rows 7, 8 and 9, and the fourth would start at 10, the bottom of the area.
    juce::Label label ({}, "W\nWW\nWWW\nWWWW\nWWWWW");
    // Left-aligned, so the rightmost ink measures the width of the longest line drawn.
    label.setJustificationType (juce::Justification::topLeft);
    juce::Image image (juce::Image::ARGB, 70, 30, true);
    {
        juce::Graphics g (image);
        g.setFont (wide);
        g.setColour (juce::Colours::black);
        laf.drawLabelText (g, label, { areaX, areaY, 60, 3 });
    }
    // Subtracting the area's left edge turns the column into a width.
    const int right = inkRight (image) - areaX;
    EXPECT_GT ((float) right, widthOf ("WW", wide)) << "the third line is drawn";
    // One pixel is allowed for the blended edge of the last letter.
    EXPECT_LE ((float) right, widthOf ("WWW", wide) + 1.0f) << "the fourth line starts at the bottom and is not drawn";
}

// The text goes into the label's bounds less its border; a themed label's text
// sits one pixel higher than a plain one's, in the light and the dark look alike.
TEST (PluginLookAndFeelText, LabelTextLandsInsideItsBorder)
{
    // Four different sides, so that mixing up any two of them moves or resizes the text area.
    const juce::BorderSize<int> border (5, 9, 3, 6); // top, left, bottom, right
    const int width = 80, height = 30;

    struct Case
    {
        const char* name;
        bool dark, themed;
        juce::Rectangle<int> area;
    };
    // The border takes 9 + 6 = 15 from the width and 5 + 3 = 8 from the height, which leaves 65 x
    // 22 at (9, 5). The themed rows keep that size and start at y 4 instead of 5.
    const Case cases[] = {
        { "plain", false, false, { 9, 5, width - 15, height - 8 } },
        { "themed, light", false, true, { 9, 4, width - 15, height - 8 } },
        { "themed, dark", true, true, { 9, 4, width - 15, height - 8 } },
    };

    for (const auto& c : cases)
    {
        LookTheme theme (c.dark);
        auto& laf = theme.normal();
        // Three alignments pin the area down from different sides: a wrong right or bottom edge
        // would not show with top-left text alone.
        for (auto justification : { juce::Justification::centred, juce::Justification::topLeft, juce::Justification::bottomRight })
        {
            SCOPED_TRACE (juce::String (c.name) + ", justification " + juce::String ((int) justification));
            juce::Label label ({}, "Hg");
            label.setLookAndFeel (&laf);
            label.setBounds (0, 0, width, height);
            label.setBorderSize (border);
            label.setJustificationType (justification);
            label.setColour (juce::Label::textColourId, juce::Colours::black);
            label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
            label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
            label.getProperties().set (sp::themed, c.themed);
            label.getProperties().set (sp::noshadow, true); // the text alone

            juce::Image painted (juce::Image::ARGB, width, height, true);
            {
                juce::Graphics g (painted);
                label.paintEntireComponent (g, true);
            }

            // The same text drawn straight into the area where it belongs.
            juce::Image expected (juce::Image::ARGB, width, height, true);
            {
                juce::Graphics g (expected);
                // Takes the font from the look, so a difference between the images can only come
                // from position, clipping or colour.
                g.setFont (laf.getLabelFont (label));
                g.setColour (juce::Colours::black);
                g.drawText (label.getText(), c.area, justification, true);
            }

            // Two blank images would match as well, so the reference must hold ink for the
            // comparison to mean anything.
            ASSERT_FALSE (inkBands (expected).empty());
            // Counts the pixels, so a mismatch is reported once and not for each pixel.
            int differing = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    differing += painted.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0);
            // The pair of images is written only on a mismatch; the names are fixed, so a later
            // failing case replaces the files of an earlier one.
            if (differing != 0)
            {
                screens::write (painted, "look-label-text-painted.png");
                screens::write (expected, "look-label-text-expected.png");
            }
            label.setLookAndFeel (nullptr);
        }
    }
}
} // namespace plugin_look_and_feel_text_test
