// The control tab's construction, its shared layout helpers and setup(), which
// creates and wires the control pages' widgets. setupVizRect is in
// LoudnessGuiTabVizRect.cpp.
#include "pages/LoudnessGuiTab.h"

#include "app/PluginEdition.h"
#include "ara/LoudnessARADocument.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginMaterialIcons.h"
#include "look/PluginUiScale.h"
#include "pages/LoudnessEmblems.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessSettingsStore.h"

namespace
{
// The parameters of one loudness type in the limiter's rows.
struct LimiterRow
{
    LoudnessAlgorithmType type;
    int channelLink;    // bool
    int thresholdLink;  // bool
    int threshold;      // float
    int ceiling;        // float
    int attack;         // float
    LoudnessWindowType unitType;
};

// In limiter order (EnumLoudnessAlgorithmTypesLimiter).
constexpr std::array<LimiterRow, LOUDNESS_ALGORITHM_COUNT> limiterRows { {
    { LOUDNESS_ALGORITHM_INTEGRATED, BoolParam::channelLinkIntegrated, BoolParam::thresholdLinkIntegrated,
      FloatParam::limiterThresholdIntegrated, FloatParam::limiterCeilingIntegrated, FloatParam::limiterAttackIntegrated,
      LOUDNESS_TYPE_INTEGRATED },
    { LOUDNESS_ALGORITHM_SHORT_TERM, BoolParam::channelLinkShortTerm, BoolParam::thresholdLinkShortTerm,
      FloatParam::limiterThresholdShortTerm, FloatParam::limiterCeilingShortTerm, FloatParam::limiterAttackShortTerm,
      LOUDNESS_TYPE_SHORT_TERM },
    { LOUDNESS_ALGORITHM_MOMENTARY, BoolParam::channelLinkMomentary, BoolParam::thresholdLinkMomentary,
      FloatParam::limiterThresholdMomentary, FloatParam::limiterCeilingMomentary, FloatParam::limiterAttackMomentary,
      LOUDNESS_TYPE_MOMENTARY },
    { LOUDNESS_ALGORITHM_RMS, BoolParam::channelLinkRMS, BoolParam::thresholdLinkRMS, FloatParam::limiterThresholdRMS,
      FloatParam::limiterCeilingRMS, FloatParam::limiterAttackRMS, LOUDNESS_TYPE_RMS },
    { LOUDNESS_ALGORITHM_PEAK, BoolParam::channelLinkPeak, BoolParam::thresholdLinkPeak, FloatParam::limiterThresholdPeak,
      FloatParam::limiterCeilingPeak, FloatParam::limiterAttackPeak, LOUDNESS_TYPE_PEAK },
    { LOUDNESS_ALGORITHM_TRUE_PEAK, BoolParam::channelLinkTruePeak, BoolParam::thresholdLinkTruePeak,
      FloatParam::limiterThresholdTruePeak, FloatParam::limiterCeilingTruePeak, FloatParam::limiterAttackTruePeak,
      LOUDNESS_TYPE_TRUE_PEAK },
} };

// The registry keys are std::strings built from UTF-8 texts.
std::string toKey (const juce::String& text)
{
    return text.toStdString();
}

void setButtonText (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

using LoudnessGuiTabHelpers::setSuffix;

// Shows a stored zoom text in its box: a listed zoom selects its item (70 % to
// 150 % in steps of 10 give 1 to 9), one that reads as 100 % (out of range)
// that item. A zoom between the listed ones (set in the settings file) shows
// itself with no item selected: a box showing an item sends no change when
// that item is chosen, so the zoom could never be set back to it.
void showZoom (juce::ComboBox& combo, const juce::String& text)
{
    const int id = PluginUiScale::getItemIdForText (text);
    const float factor = PluginUiScale::getScaleFactor (text);
    if (PluginUiScale::getTextForItemId (id) == text || factor == 1.0f)
    {
        combo.setSelectedId (id, juce::dontSendNotification);
        return;
    }

    // The item's text after its number is the box's suffix (" UI Scaling").
    const auto suffix = combo.getItemText (combo.indexOfItemId (id)).fromFirstOccurrenceOf ("%", false, false);
    combo.setText (text.upToFirstOccurrenceOf ("%", false, false).trim() + "%" + suffix, juce::dontSendNotification);
}
} // namespace

LoudnessGuiTab::LoudnessGuiTab (LoudnessAudioProcessor& owner) : araProcessor (owner)
{
    using Margin = juce::FlexItem::Margin;
    // Given as left, right, top, bottom; juce::FlexItem::Margin takes top, right, bottom, left.
    constexpr std::array<std::array<float, 4>, numMargins> lrtb { {
        { 2, 2, 2, 2 }, { 2, 2, 0, 0 }, { 2, 2, 2, 0 }, { 2, 0, 2, 0 }, { 0, 3, 2, 0 },
        { 0, 0, 2, 0 }, { 2, 2, 0, 0 }, { 2, 2, 3, 0 }, { 2, 2, 0, 0 },
    } };
    for (size_t i = 0; i < numMargins; ++i)
        margins[i] = Margin (lrtb[i][2], lrtb[i][1], lrtb[i][3], lrtb[i][0]);

    startTimer (100);

    // Registered only when the document exists now; the tab never registers later.
    if (araProcessor.araDocument != nullptr)
    {
        araProcessor.araDocument->addDocumentListener (this);
        documentListenerRegistered = true;
    }
}

LoudnessGuiTab::~LoudnessGuiTab()
{
    detachARA();
    stopTimer();
    updateProjects.clear();
    updateTable.reset();
}

LoudnessGuiTab::UpdateTable::~UpdateTable()
{
    setModel (nullptr);
}

const juce::FlexItem::Margin& LoudnessGuiTab::getMargin (int preset) const noexcept
{
    return margins[(size_t) (preset >= 0 && preset < numMargins ? preset : 0)];
}

juce::ToggleButton* LoudnessGuiTab::getOutputTypeToggle (int outputType) const noexcept
{
    return outputType >= 0 && outputType < (int) outputTypeToggles.size() ? outputTypeToggles[(size_t) outputType].get()
                                                                          : nullptr;
}

//==============================================================================
void LoudnessGuiTab::setupGroup (juce::FlexBox& box, const juce::FlexItem& item) const
{
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.clearQuick();
    box.items.minimiseStorageOverheads();
    box.items.add (item.withHeight (rowHeight).withMargin (getMargin (0)));
}

juce::Rectangle<float> LoudnessGuiTab::getGroupHeaderBounds (const std::string& group)
{
    const auto bounds = getGroup (group).getBounds().toFloat();
    return { bounds.getX(), bounds.getY() - 6.0f, std::max (0.0f, bounds.getWidth()), std::max (0.0f, bounds.getHeight()) };
}

void LoudnessGuiTab::appendGroupItem (juce::FlexBox& row, const std::string& group, float grow)
{
    row.items.add (juce::FlexItem (getGroup (group))
                       .withFlex (grow, 1.0f, 0.0f)
                       .withMinWidth (0.0f)
                       .withMinHeight (52.0f)
                       .withMargin (juce::FlexItem::Margin()));
}

void LoudnessGuiTab::syncChannelLinkButtonIcon (juce::Button& button, bool linked)
{
    setButtonText (button, getMaterialIcon (linked ? "<link>" : "<link_off>"));
}

void LoudnessGuiTab::syncThresholdLinkButtonIcon (juce::Button& button, bool linked)
{
    setButtonText (button, getMaterialIcon (linked ? "<sync>" : "<sync_disabled>"));
}

const std::string& LoudnessGuiTab::getAboutDesc()
{
    static const std::string projectDescription = std::string ("Orlek Gainwright") + " v6.1.6";
    return projectDescription;
}

const char* LoudnessGuiTab::getUnitSuffix (LoudnessWindowType type) noexcept
{
    switch (type)
    {
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
        case LOUDNESS_TYPE_PEAK:
        case LOUDNESS_TYPE_PEAK_LINKED:
            return " dBFS";
        case LOUDNESS_TYPE_TRUE_PEAK:
        case LOUDNESS_TYPE_TRUE_PEAK_LINKED:
            return " dBTP";
        default:
            return " LUFS";
    }
}

const char* LoudnessGuiTab::getDeltaSuffix (LoudnessWindowType type) noexcept
{
    switch (type)
    {
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
        case LOUDNESS_TYPE_PEAK:
        case LOUDNESS_TYPE_PEAK_LINKED:
        case LOUDNESS_TYPE_TRUE_PEAK:
        case LOUDNESS_TYPE_TRUE_PEAK_LINKED:
            return " dB";
        default:
            return " LU";
    }
}

//==============================================================================
void LoudnessGuiTab::toggleBool (int boolIndex)
{
    if (auto* engine = getInterfaces().loudness)
        engine->setBool (boolIndex, ! engine->boolValues[(size_t) boolIndex], false);
}

void LoudnessGuiTab::setup()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return;

    const auto widgets = getMainPageWidgets();

    // The ARA strip and selectors come before every other widget, while bound.
    setupARAStrip();

    // 1, 2: the global channel-link and low-latency buttons flip their parameters
    // themselves, so the buttons do not keep a state of their own.
    auto& channelLink = getButton ("<link_off>", "channelLink");
    channelLink.setClickingTogglesState (false);
    channelLink.setTooltip ("Channel-link. If enabled, loudness will be linked across channels.");
    channelLink.onClick = [this] { toggleBool (BoolParam::channelLink); };
    channelLinkButton = &channelLink;

    auto& timing = getButton ("LL", "timing");
    timing.setClickingTogglesState (false);
    timing.setTooltip ("Low-latency timing. If enabled, timing uses the selected loudness window with no real look-ahead budget.");
    timing.onClick = [this] { toggleBool (BoolParam::timingLowLatency); };
    timingButton = &timing;

    setupOutputTypeToggles();
    setupPictures();
    setupPageLimiting (*engine, widgets.limiterTabIndex);

    // 7: the global threshold link.
    auto& thresholdLink = getMaterialButton ("Threshold link", "<sync_disabled>", "");
    thresholdLink.setTooltip ("Threshold-link. If enabled, limiter threshold+ceiling will be linked.");
    thresholdLink.onClick = [this] { toggleBool (BoolParam::thresholdLink); };
    syncThresholdLinkButtonIcon (thresholdLink, engine->getThresholdLink());

    setupPageVisualization (widgets);
    setupLevelerButtons();

    // The visualisation header's two menus.
    getButton ("<layers>", "viz").onClick = [this] { triggerSnapshotsPopupMenu(); };
    auto& settingsButton = getButton ("<settings>", "viz");
    settingsButton.onClick = [this, &settingsButton] { triggerVisualizerPopupMenu (&settingsButton); };

    // 9: the theme manager's button; the main page set binds its click.
    getButton ("<edit>", "theme").setTooltip ("Open Preset Manager");

    setupPageSettings (widgets);

    // Last: fill the selectors and follow the host's view selection.
    setupARAViewSelection();
}

void LoudnessGuiTab::setupLevelerButtons()
{
    // Fetched once and kept: a later fetch would set the caption back to the key text.
    compensationActionButton = &getButton ("Learn", "levelerCompensationAction");
    contourButton = &getButton ("LUFS", "contourMode");
    limiterModeButton = &getButton ("OFF", "limiterMode");

    auto* contour = contourButton;
    contour->onStateChange = [this, contour] { handleContourPress (*contour); };
    contour->onClick = [this, contour] { handleContourClick (*contour); };

    auto* limiter = limiterModeButton;
    limiter->onStateChange = [this, limiter] { handleLimiterModePress (*limiter); };
    limiter->onClick = [this, limiter] { handleLimiterModeClick (*limiter); };
}

void LoudnessGuiTab::setupOutputTypeToggles()
{
    static constexpr std::array<const char*, 3> texts { "Normal", "Bypass", "Delta" };

    for (size_t i = 0; i < texts.size(); ++i)
    {
        auto toggle = std::make_unique<juce::ToggleButton> (texts[i]);
        toggle->setTooltip ("Output type. Determines the type of output signal.");
        toggle->changeWidthToFitText();
        toggle->setRadioGroupId (2);
        addAndMakeVisible (*toggle);

        const int type = (int) i;
        toggle->onClick = [this, type, button = toggle.get()]
        {
            // The radio group turns the previous toggle off first and tells it
            // as a click too: only the toggle left on was clicked, so only it
            // acts, and the parameter goes straight to the new type.
            auto* engine = getInterfaces().loudness;
            if (engine == nullptr || ! button->getToggleState())
                return;

            // Normal always; Bypass and Delta toggle back to Normal when already chosen.
            const int current = engine->intValues[IntParam::outputType];
            const int next = type == 0 || current == type ? 0 : type;
            engine->setInt (IntParam::outputType, next, false);

            if (outputTypeToggles[0] == nullptr || outputTypeToggles[1] == nullptr || outputTypeToggles[2] == nullptr)
                return;
            const int value = engine->intValues[IntParam::outputType];
            for (int t = 0; t < 3; ++t)
                outputTypeToggles[(size_t) t]->setToggleState (value == t, juce::dontSendNotification);
        };

        // The old toggle leaves only after the new one took its slot.
        std::swap (outputTypeToggles[i], toggle);
    }
}

void LoudnessGuiTab::setupPictures()
{
    auto makePicture = [this] (const juce::Image& image)
    {
        auto component = std::make_unique<juce::ImageComponent>();
        component->setImage (image, juce::RectanglePlacement::xMid);
        component->setAlpha (0.6f);
        addAndMakeVisible (*component);
        return component;
    };

    // 4: the logo.
    auto newLogo = makePicture (LoudnessEmblems::makeLogo());
    std::swap (logo, newLogo);

    // 5: the edition's badge: the plug-in's in a VST3 host, the standalone
    // application's inside the application, none elsewhere (an LV2 host).
    std::unique_ptr<juce::ImageComponent> newBadge;
    const bool vst = processor != nullptr
                     && (processor->wrapperType == juce::AudioProcessor::wrapperType_VST3
                         || processor->wrapperType == juce::AudioProcessor::wrapperType_VST);
    if (vst)
        newBadge = makePicture (LoudnessEmblems::makeBadge (LoudnessEmblems::BADGE_PLUGIN));
    else if (PluginEdition::isApplication())
        newBadge = makePicture (LoudnessEmblems::makeBadge (LoudnessEmblems::BADGE_STANDALONE));
    std::swap (badge, newBadge);
}

void LoudnessGuiTab::setupPageLimiting (Loudness& engine, int* limiterTabIndex)
{
    for (size_t i = 0; i < limiterRows.size(); ++i)
    {
        const auto& row = limiterRows[i];

        // Channel and threshold buttons of a type share their label; the suffix keeps them apart.
        const auto label = toKey (PluginParams::getBoolParamLabel (row.channelLink));
        auto& channel = getMaterialButton (label.c_str(), "<link_off>", "channel");
        auto& threshold = getMaterialButton (label.c_str(), "<sync_disabled>", "threshold");

        const juce::String unit = getUnitSuffix (row.unitType);
        setSuffix (getFloatSlider (row.threshold), unit);
        setSuffix (getFloatSlider (row.ceiling), unit);
        setSuffix (getFloatSlider (row.attack), " ms");

        channel.setTooltip (PluginParams::getBoolParamDescription (row.channelLink));
        channel.onClick = [this, index = row.channelLink] { toggleBool (index); };
        threshold.setTooltip (PluginParams::getBoolParamDescription (row.thresholdLink));
        threshold.onClick = [this, index = row.thresholdLink] { toggleBool (index); };

        syncChannelLinkButtonIcon (channel, engine.boolValues[(size_t) row.channelLink]);
        syncThresholdLinkButtonIcon (threshold, engine.boolValues[(size_t) row.thresholdLink]);

        // The last enabled type in limiter order is the tab the limiter opens on.
        if (engine.getEnable (row.type) && limiterTabIndex != nullptr)
            *limiterTabIndex = (int) i;
    }
}

void LoudnessGuiTab::setupPageVisualization (const MainPageWidgets& widgets)
{
    auto* combo = widgets.bitsPerPixel;
    if (combo == nullptr)
        return;

    PluginLookAndFeelManager::applySlot (combo, lookAndFeelManager, MEASUREMENT_TYPE_NORMAL);
    combo->onChange = [this, combo]
    {
        const int id = combo->getSelectedId();
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            settings->renderBPP = id == 3 ? 32 : id == 2 ? 16 : 8;
        }
        refreshLayout();
    };

    int bits = 8;
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        bits = settings->renderBPP;
    }
    combo->setSelectedItemIndex (bits == 32 ? 2 : bits == 16 ? 1 : 0, juce::dontSendNotification);
    addAndMakeVisible (*combo);
}

void LoudnessGuiTab::setupPageSettings (const MainPageWidgets& widgets)
{
    PluginLookAndFeelManager::applySlot (widgets.velocity, lookAndFeelManager, MEASUREMENT_TYPE_NORMAL);
    PluginLookAndFeelManager::applySlot (widgets.uiScale, lookAndFeelManager, MEASUREMENT_TYPE_NORMAL);
    PluginLookAndFeelManager::applySlot (widgets.axisScale, lookAndFeelManager, MEASUREMENT_TYPE_NORMAL);

    // 11: the velocity toggle. Its state-change callback also runs on hover and
    // press changes; each run stores the state and brings the knobs in line.
    if (auto* velocity = widgets.velocity)
    {
        velocity->setTooltip ("Enable/disable velocity-sensitive knobs, saved with user scope");
        velocity->onStateChange = [this, velocity]
        {
            const bool on = velocity->getToggleState();
            {
                LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
                settings->velocitySensitiveKnobs = on;
            }
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            for (int i = 0; i < FloatParam::count; ++i)
                if (auto* slider = getFloatSlider (i))
                    if (slider->getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag)
                        slider->setVelocityBasedMode (on);
        };
    }

    // 12: the interface zoom; the editor keeps its size.
    if (auto* combo = widgets.uiScale)
    {
        PluginUiScale::bindComboBox (*combo, [this]
        {
            if (loudness != nullptr)
                loudness->syncGlobals (PluginGlobals::SYNC_WRITE);
            if (editor != nullptr)
                editor->refreshScaleFactor (-1, -1);
        });
        showZoom (*combo, PluginUiScale::getScaleFactorText());
    }

    // 13: the axis-label zoom.
    if (auto* combo = widgets.axisScale)
    {
        combo->onChange = [this, combo]
        {
            const auto text = PluginUiScale::getTextForItemId (combo->getSelectedId());
            {
                LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
                settings->scaleFactorAxis = text;
            }
            if (loudness != nullptr)
                loudness->syncGlobals (PluginGlobals::SYNC_WRITE);
            if (editor != nullptr)
                editor->refreshScaleFactor (-1, -1);
        };

        juce::String text;
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            text = settings->scaleFactorAxis;
        }
        showZoom (*combo, text);
    }
}
