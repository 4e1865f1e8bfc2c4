// The visualisation rectangle: the last step of every page layout that shows
// the panel. The header row sits on the "Visualization" group's top edge, the
// range row (when the range is set by hand) at the top of the panel, the
// peak meter's slot along the right edge and the guard meter's along the left;
// what remains is the panel the OpenGL visualisation draws in.
#include "pages/LoudnessGuiTab.h"

#include "editor/LoudnessAudioProcessorEditor.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginMaterialIcons.h"
#include "pages/LoudnessGuiRanges.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <cmath>

namespace
{
constexpr float spacerWidth = 8.0f;
constexpr float vizRectButtonWidth = 60.0f;
constexpr float fileButtonWidth = 26.0f;
constexpr float fileButtonGap = 3.0f;

bool isDeltaRaster (int rasterType) noexcept
{
    return rasterType == 2 || rasterType == 4 || rasterType == 6;
}

bool hasHistogram (int rasterType) noexcept
{
    return rasterType == 1 || rasterType == 2 || rasterType == 5 || rasterType == 6;
}

juce::FlexItem spacer (float width)
{
    return juce::FlexItem().withWidth (width).withHeight (LoudnessGuiTab::rowHeight);
}

juce::FlexItem fixed (juce::Component& component, float width)
{
    return juce::FlexItem (component).withWidth (width).withHeight (LoudnessGuiTab::rowHeight);
}

using LoudnessGuiTabHelpers::setSuffix;
} // namespace

void LoudnessGuiTab::setupVizRect()
{
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr)
        return;

    const auto widgets = getMainPageWidgets();
    auto& group = getGroup ("Visualization");
    const auto groupBounds = group.getBounds().toFloat();
    const int rasterType = engine->intValues[IntParam::rasterType];
    const bool delta = isDeltaRaster (rasterType);
    const bool histogram = hasHistogram (rasterType);

    // Header row, packed to the right end of the group's top edge; the audio
    // file's buttons, where there are any, at its left end.
    auto* header = flexBoxes.take();
    header->flexDirection = juce::FlexBox::Direction::row;
    header->justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    for (auto* button : widgets.fileRow)
    {
        if (button == nullptr)
            continue;
        header->items.add (fixed (*button, fileButtonWidth));
        header->items.add (spacer (fileButtonGap));
    }
    header->items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight));

    auto addToggle = [&] (int boolIndex)
    {
        if (auto* toggle = getBoolToggle (boolIndex))
        {
            const auto font = manager != nullptr ? manager->getFancyFont (13.0f)
                                                 : PluginLookAndFeelManager::getFancyFontNoCache (13.0f);
            const float width = std::ceil (font.getStringWidthFloat (toggle->getButtonText())) + 36.0f;
            header->items.add (fixed (*toggle, width));
            header->items.add (spacer (spacerWidth));
        }
    };
    auto addCombo = [&] (juce::ComboBox* combo)
    {
        if (combo == nullptr)
            return;
        header->items.add (fixed (*combo, (float) PluginLookAndFeelManager::getComboBoxAutoWidth (*combo)));
        header->items.add (spacer (spacerWidth));
    };
    auto addButton = [&] (const char* icon, const char* tooltip)
    {
        auto& button = getButton (icon, "viz");
        button.setTooltip (tooltip);
        header->items.add (fixed (button, vizRectButtonWidth));
        header->items.add (spacer (spacerWidth));
    };

    if (currentPageId != PAGE_VISUALIZATION && histogram)
        addToggle (BoolParam::histogramHold);
    if (delta)
    {
        addToggle (BoolParam::rangeAuto);
        addToggle (BoolParam::rangePerPanel);
    }
    else
    {
        addCombo (widgets.visualRanges);
    }
    addCombo (widgets.targetRanges);
    // The menus of these two buttons come with the control tab's popup menus.
    if (histogram)
        addButton ("<layers>", "Snapshot settings");
    addButton ("<settings>", "Visualization settings");

    group.toBack();
    header->performLayout (getGroupHeaderBounds ("Visualization"));

    // The panel's content.
    auto content = juce::Rectangle<float> (groupBounds.getX() + 12.0f, groupBounds.getY() + 25.0f,
                                           std::max (0.0f, groupBounds.getWidth() - 24.0f),
                                           std::max (0.0f, groupBounds.getHeight() - 30.0f));

    // The range row, while the range is set by hand.
    const bool manual = engine->customVisualRange;
    const bool showRange = delta ? (manual || ! engine->getRangeAuto()) : manual;
    auto* ranges = widgets.ranges;
    auto* rangeSlider = ranges != nullptr ? ranges->getSlider (delta ? LoudnessGuiRanges::ROW_DELTA : LoudnessGuiRanges::ROW_LOUDNESS)
                                          : nullptr;
    auto* minSlider = getFloatSlider (delta ? FloatParam::deltaMin : FloatParam::loudnessMin);
    auto* maxSlider = getFloatSlider (delta ? FloatParam::deltaMax : FloatParam::loudnessMax);

    if (showRange)
    {
        auto* row = flexBoxes.take();
        const auto type = engine->getCurrentLoudnessType();
        const juce::String suffix = delta ? getDeltaSuffix (type) : getUnitSuffix (type);

        if (minSlider != nullptr)
        {
            setSuffix (*minSlider, suffix);
            row->items.add (fixed (*minSlider, (float) minSlider->getTextBoxWidth()).withMargin (getMargin (3)));
        }
        if (rangeSlider != nullptr)
            row->items.add (juce::FlexItem (*rangeSlider).withFlex (1.0f).withHeight (rowHeight).withMargin (getMargin (4)));
        if (maxSlider != nullptr)
        {
            setSuffix (*maxSlider, suffix);
            row->items.add (fixed (*maxSlider, (float) maxSlider->getTextBoxWidth()).withMargin (getMargin (5)));
        }

        const float height = std::min (26.0f, content.getHeight());
        row->performLayout (juce::Rectangle<float> (content.getX(), content.getY() - 6.0f, content.getWidth(), height));
        content.removeFromTop (height);
    }

    // The analyse-all button's glyph follows its parameter.
    if (auto* analyzeAll = widgets.analyzeAll)
    {
        const auto glyph = getMaterialIcon (engine->getAnalyzeAll() ? "<layers>" : "<layers_clear>");
        if (analyzeAll->getButtonText() != glyph)
            analyzeAll->setButtonText (glyph);
    }

    // The meters' slots: from 2 px above the content to 1 px below it.
    const float meterTop = content.getY() - 2.0f;
    const float meterHeight = content.getHeight() + 3.0f;

    const bool peakShown = engine->getShowPeakMeter();
    juce::Rectangle<float> peakSlot;
    if (peakShown)
    {
        const float width = std::min (20.0f, content.getWidth());
        peakSlot = { content.getRight() - width, meterTop, width, meterHeight };
        content.removeFromRight (width);
    }

    const bool guardShown = engine->intValues[IntParam::guardMode] != 0;
    juce::Rectangle<float> guardSlot;
    if (guardShown)
    {
        const float width = std::min (40.0f, content.getWidth());
        guardSlot = { content.getX(), meterTop, width, meterHeight };
        content.removeFromLeft (width);
    }

    if (auto* visualization = widgets.visualization)
    {
        visualization->setMeterSlots (peakSlot.toNearestInt(), peakShown, guardSlot.toNearestInt(), guardShown);
        visualization->setVizBounds (content);
    }

    publishVisualizationRect (content);
}

void LoudnessGuiTab::publishVisualizationRect (juce::Rectangle<float> area)
{
    if (editor == nullptr)
        return;

    // The visualisation covers the standard interface, which covers the editor;
    // before the first frame the render size is the component size.
    const auto widgets = getMainPageWidgets();
    const juce::Component* panel = widgets.visualization != nullptr ? static_cast<juce::Component*> (widgets.visualization) : this;
    const auto renderSize = editor->getRenderSize();
    const float width = (float) panel->getWidth();
    const float height = (float) panel->getHeight();
    const float sx = renderSize.x > 0 && width > 0.0f ? (float) renderSize.x / width : 1.0f;
    const float sy = renderSize.y > 0 && height > 0.0f ? (float) renderSize.y / height : 1.0f;

    const std::array<float, 4> hud { area.getX() * sx, area.getY() * sy, area.getWidth() * sx, area.getHeight() * sy };
    editor->vizCentre = { hud[0] + hud[2] / 2.0f, hud[1] + hud[3] / 2.0f };
    if (editor->vizRect != hud)
    {
        editor->vizRect = hud;
        editor->vizRectVersion.fetch_add (1, std::memory_order_relaxed);
    }
}
