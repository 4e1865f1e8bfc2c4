// The parameter-bound widgets: drag snapping of decibel and loudness values,
// the slider groups, the combo boxes' items and the double-click value of the
// look-ahead slider after a preset load.
#include "StandardInterfaceFixture.h"

#include "editor/LoudnessDragSnapSlider.h"
#include "look/PluginStyleProperties.h"

namespace loudness_gui_components_test
{
// Calls snapValue directly with a suffix, drag mode and value, so no mouse movement is needed.
// Decibel and loudness suffixes snap in both drag modes listed, while the other suffixes, and a
// value that is not being dragged, come back unchanged.
TEST (LoudnessDragSnapSlider, SnapsDecibelAndLoudnessValuesToTenthsOnlyWhileDragged)
{
    const struct
    {
        const char* suffix;
        juce::Slider::DragMode mode;
        double value;
        // Snapped values are whole multiples of the float 0.1f widened to double, not of the
        // double 0.1. For 1.234 the nearest multiple is the 12th, and 12 times 0.10000000149 gives
        // 1.2000000178813934; for -0.26 it is -3, which gives -0.30000000447034836.
        double expected;
    } cases[] {
        { " dB", juce::Slider::absoluteDrag, 1.234, 1.2000000178813934 },
        { " LUFS", juce::Slider::absoluteDrag, 1.234, 1.2000000178813934 },
        { " lu", juce::Slider::velocityDrag, 1.234, 1.2000000178813934 },
        { " dBTP", juce::Slider::absoluteDrag, -0.26, -0.30000000447034836 },
        { " dB", juce::Slider::notDragging, 1.234, 1.234 },                   // typed: kept
        { "%", juce::Slider::absoluteDrag, 1.234, 1.234 },
        { " ms", juce::Slider::absoluteDrag, 1.234, 1.234 },
        { "", juce::Slider::absoluteDrag, 1.234, 1.234 },
    };

    LoudnessDragSnapSlider slider;
    for (const auto& c : cases)
    {
        // One slider serves all rows, so the suffix has to be set before snapValue, whose result
        // depends on it.
        slider.setTextValueSuffix (c.suffix);
        EXPECT_DOUBLE_EQ (slider.snapValue (c.value, c.mode), c.expected) << c.suffix << " " << (int) c.mode;
    }
}

using LoudnessGuiComponentsTest = StandardInterfaceFixture;

TEST_F (LoudnessGuiComponentsTest, SliderGroupsAndComboBoxItems)
{
    auto& c = standard().m_components;
    const struct
    {
        int index;
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition box;
        int width, height;
        // Both flags are read through PluginStyleProperties rather than from JUCE's own slider
        // settings. Rows can differ in one of them alone: adaptiveThreshold and deltaX share
        // style, box position and size and differ just in minRelative.
        bool textboxOnly, minRelative;
    } sliders[] {
        { FloatParam::attackMs, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 90, 20, false, false },
        { FloatParam::eqBand8Q, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 90, 20, false, false },
        { FloatParam::sourceMinLUFS, juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 100, 22, true, false },
        { FloatParam::lookaheadMsV2, juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow, 90, 22, false, false },
        { FloatParam::distributionMax, juce::Slider::LinearVertical, juce::Slider::TextBoxAbove, 90, 22, false, false },
        { FloatParam::thresholdLUFS, juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 90, 22, false, true },
        { FloatParam::targetLoudnessV2, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 110, 20, false, false },
        { FloatParam::compensationGainDeltaDb, juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 88, 22, true, false },
        { FloatParam::syncAlignmentMs, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 90, 22, false, false },
        { FloatParam::adaptiveThreshold, juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 90, 22, false, true },
        { FloatParam::deltaX, juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 90, 22, false, false },
    };
    for (const auto& s : sliders)
    {
        auto& slider = *c.sliders[(size_t) s.index];
        SCOPED_TRACE (PluginParams::getFloatParamId (s.index));
        // A plain juce::Slider could pass the checks below but would lack the snapping tested
        // above.
        EXPECT_NE (dynamic_cast<LoudnessDragSnapSlider*> (&slider), nullptr);
        EXPECT_EQ (slider.getSliderStyle(), s.style);
        EXPECT_EQ (slider.getTextBoxPosition(), s.box);
        EXPECT_EQ (slider.getTextBoxWidth(), s.width);
        EXPECT_EQ (slider.getTextBoxHeight(), s.height);
        EXPECT_EQ (PluginStyleProperties::get (slider, PluginStyleProperties::textboxOnly), s.textboxOnly);
        EXPECT_EQ (PluginStyleProperties::get (slider, PluginStyleProperties::minRelative), s.minRelative);
        // The Leveling page, which the interface opens on, gives the compensation slider its own tooltip.
        if (s.index != FloatParam::compensationGainDeltaDb)
        {
            EXPECT_EQ (slider.getTooltip(), PluginParams::getFloatParamDescription (s.index));
        }
    }

    // The theme colour sliders are condensed; every slider keeps the source slot.
    EXPECT_TRUE (PluginStyleProperties::get (*c.sliders[FloatParam::outputB], PluginStyleProperties::condensed));
    EXPECT_FALSE (PluginStyleProperties::get (*c.sliders[FloatParam::deltaX], PluginStyleProperties::condensed));
    EXPECT_EQ ((int) c.sliders[FloatParam::deltaX]->getProperties()[PluginStyleProperties::lookAndFeelKey], MEASUREMENT_TYPE_SOURCE);
    EXPECT_EQ ((int) c.comboBoxes[IntParam::rateMode]->getProperties()[PluginStyleProperties::lookAndFeelKey], MEASUREMENT_TYPE_OUTPUT);

    // Toggles: label as text, description as tooltip.
    EXPECT_EQ (c.buttons[BoolParam::rangeAuto]->getButtonText(), PluginParams::getBoolParamLabel (BoolParam::rangeAuto));
    EXPECT_EQ (c.buttons[BoolParam::rangeAuto]->getTooltip(), PluginParams::getBoolParamDescription (BoolParam::rangeAuto));

    // An int's items are its value texts, value k as id k + 1.
    const auto presentation = PluginParams::getIntParamPresentation (IntParam::rateMode);
    auto& rate = *c.comboBoxes[IntParam::rateMode];
    // Stops here on a mismatch, because the loop runs over the box's count and uses it to index
    // the texts.
    ASSERT_EQ (rate.getNumItems(), presentation.texts.size());
    for (int k = 0; k < rate.getNumItems(); ++k)
    {
        // Ids start at 1 because a JUCE combo box keeps 0 for no selection.
        EXPECT_EQ (rate.getItemId (k), k + 1);
        EXPECT_EQ (rate.getItemText (k), presentation.texts[k]);
    }
}

TEST_F (LoudnessGuiComponentsTest, ComboBoxOfAnIntWithoutTextsListsItsHostRange)
{
    // An int with a host range of 0 to 2 and no texts of its own.
    juce::AudioParameterInt host ("number", "Number", 0, 2, 1);
    // Looks for the first int parameter without value texts and tests that one alone; the loop
    // then ends through the return below.
    for (int i = 0; i < IntParam::count; ++i)
    {
        if (! PluginParams::getIntParamPresentation (i).texts.isEmpty())
            continue;
        // The box is built for parameter i but given the local host parameter, so the expected
        // items follow from the range 0 to 2: three items, the last with text 2 and id 3.
        auto box = standard().m_components.createComboBox (i, &host);
        ASSERT_EQ (box->getNumItems(), 3) << i;
        EXPECT_EQ (box->getItemText (2), "2");
        EXPECT_EQ (box->getItemId (2), 3);
        return;
    }
    // Reached only when no parameter qualified, so the case is reported as skipped instead of
    // passing without a check.
    GTEST_SKIP() << "every int parameter has value texts";
}

TEST_F (LoudnessGuiComponentsTest, ALoadedPresetSetsTheLookaheadDoubleClickValue)
{
    // The engine must hold the new value before presetLoaded runs, since that call is expected to
    // take the double-click value from it. No preset file is involved.
    engine().setFloat (FloatParam::lookaheadMsV2, 12.0f);
    standard().m_components.presetLoaded();
    auto& slider = *standard().m_components.sliders[FloatParam::lookaheadMsV2];
    // The stored value alone would not show that a double click uses it, so the switch is checked
    // too.
    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (slider.getDoubleClickReturnValue(), 12.0);
}
} // namespace loudness_gui_components_test
