/*
 * Creates one widget per parameter, decides from the parameter index how each slider looks, and
 * connects the widgets to the host parameters. createWidgets() must run before
 * updateParameterAttachments(), since the attachments refer to the widgets it stores. The object
 * also listens to the engine of the current interface set: it attaches when the set has changed,
 * detaches before the next change, and uses preset notifications to renew the look-ahead slider's
 * reset value.
 */
#include "editor/LoudnessGuiComponents.h"

#include "editor/LoudnessDragSnapSlider.h"
#include "engine/Loudness.h"
#include "look/PluginStyleProperties.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessSettingsStore.h"

#include <algorithm>
#include <initializer_list>

namespace
{
using namespace FloatParam;

bool isIn (int index, std::initializer_list<int> list)
{
    return std::find (list.begin(), list.end(), index) != list.end();
}

// The range tests rely on the order of the FloatParam enumerators: a parameter inserted between
// two of the named ends becomes a knob too, unless the ranges are adapted.
bool isRotary (int i)
{
    if ((i >= eqBand1Freq && i <= eqBand8Q) || (i >= attack && i <= attackLookaheadPercent)
        || (i >= release && i <= releaseLookaheadPercent) || (i >= attackHold && i <= releaseHoldLookaheadPercent))
        return true;
    return isIn (i, { knee, attackRate, releaseRate, outputGainV2, trueGain, trueGainV2, trueGainV3, dryWet,
                      ratioCompress, ratioExpand, distributionSkew, distributionLoudness, distributionRange,
                      gateAttackMs, gateReleaseMs, gateAttackHoldMs, gateReleaseHoldMs, eqUtilLpFreq, eqUtilHpFreq,
                      eqUtilLpQ, eqUtilHpQ });
}
} // namespace

// Covers the case where neither interfacesChanging() nor managerDetaching() ran, so the engine is
// not left with a pointer to a destroyed listener.
LoudnessGuiComponents::~LoudnessGuiComponents()
{
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.detach (this);
}

// The first matching group wins and knobs are tested first. For example knee gives a knob with a
// 90 by 20 text box below, while sourceMinLUFS reaches the second test and gives a 100 by 22 text
// box on the left with textboxOnly set. A parameter in no group ends as a horizontal slider with
// its text box on the left.
LoudnessGuiComponents::SliderStyle LoudnessGuiComponents::getSliderStyle (int i) noexcept
{
    using S = juce::Slider;
    const auto rotary = S::RotaryHorizontalVerticalDrag;

    if (isRotary (i))
        return { rotary, S::TextBoxBelow, 90, 20, false };
    if (isIn (i, { sourceMinLUFS, sourceMaxLUFS, targetMinLUFS, targetMaxLUFS, sourceMinDBFS, sourceMaxDBFS,
                   targetMinDBFS, targetMaxDBFS, loudnessMin, loudnessMax, deltaMin, deltaMax }))
        return { S::LinearHorizontal, S::TextBoxLeft, 100, 22, true };
    if (isIn (i, { lookaheadMs, lookaheadMsV2 }))
        return { S::LinearHorizontal, S::TextBoxBelow, 90, 22, false };
    if (isIn (i, { sourceMinPercentile, sourceMaxPercentile, distributionMin, distributionMax }))
        return { S::LinearVertical, S::TextBoxAbove, 90, 22, false };
    if (isIn (i, { inputGainV2, thresholdLUFS, thresholdDBFS, lowLevelThreshold, sidechainThreshold, lookaheadPercent }))
        return { S::LinearVertical, S::TextBoxBelow, 90, 22, false };
    if (isIn (i, { targetLoudness, targetLoudnessV2, targetTolerance, secondaryLoudness, secondaryTolerance, syncOffset }))
        return { rotary, S::TextBoxBelow, 110, 20, false };
    if (i == compensationGainDeltaDb)
        return { S::LinearHorizontal, S::TextBoxLeft, 88, 22, true };
    if (i == syncAlignmentMs)
        return { S::LinearHorizontal, S::TextBoxRight, 90, 22, false };
    return { S::LinearHorizontal, S::TextBoxLeft, 90, 22, false };
}

void LoudnessGuiComponents::createWidgets (juce::Component& standardInterface, const PluginAudioParameterState& host)
{
    for (int i = 0; i < BoolParam::count; ++i)
    {
        auto button = std::make_unique<juce::ToggleButton> (PluginParams::getBoolParamLabel (i));
        button->setTooltip (PluginParams::getBoolParamDescription (i));
        button->changeWidthToFitText();
        standardInterface.addAndMakeVisible (*button);
        // An attachment left from an earlier pass refers to the old button, so it is released
        // before the assignment below deletes that button. The combo boxes follow the same order.
        buttonAttachments[(size_t) i].reset();
        buttons[(size_t) i] = std::move (button);
    }

    setupLoudnessSliders (&standardInterface);

    for (int i = 0; i < IntParam::count; ++i)
    {
        auto box = createComboBox (i, host.getIntParameter (i));
        standardInterface.addAndMakeVisible (*box);
        comboBoxAttachments[(size_t) i].reset();
        comboBoxes[(size_t) i] = std::move (box);
    }
}

void LoudnessGuiComponents::setupLoudnessSliders (juce::Component* standardInterface)
{
    const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);

    for (int i = 0; i < FloatParam::count; ++i)
    {
        const auto style = getSliderStyle (i);
        auto slider = std::make_unique<LoudnessDragSnapSlider>();
        slider->setSliderStyle (style.style);
        slider->setTextBoxStyle (style.textBox, false, style.textBoxWidth, style.textBoxHeight);
        // Only knobs take the velocity setting; linear sliders keep JUCE's default mode.
        if (style.style == juce::Slider::RotaryHorizontalVerticalDrag)
            slider->setVelocityBasedMode (settings->velocitySensitiveKnobs);
        slider->setTooltip (PluginParams::getFloatParamDescription (i));
        if (style.textboxOnly)
            slider->getProperties().set (PluginStyleProperties::textboxOnly, true);
        if (isIn (i, { thresholdLUFS, thresholdDBFS, adaptiveThreshold, lowLevelThreshold, sidechainThreshold }))
            slider->getProperties().set (PluginStyleProperties::minRelative, true);

        // The attachment goes before the slider it refers to.
        sliderAttachments[(size_t) i].reset();
        sliders[(size_t) i] = std::move (slider);
        if (standardInterface != nullptr)
            standardInterface->addAndMakeVisible (*sliders[(size_t) i]);
    }
}

void LoudnessGuiComponents::updateParameterAttachments (LoudnessAudioProcessor& owner, Loudness& engine)
{
    // A configured slider still gets the host range, texts and default.
    const auto floatMode = [&engine] (int index)
    {
        // Indices from FloatParam::count upward are not looked up in latencyDeferred and are
        // simply bound.
        if (index >= FloatParam::count)
            return ATTACHMENT_MODE_BIND;
        return engine.latencyDeferred.floats[(size_t) index] ? ATTACHMENT_MODE_CONFIGURE : ATTACHMENT_MODE_BIND;
    };
    const auto intMode = [&engine] (int index)
    {
        // Unlike a deferred float, a deferred int or bool gets no attachment at all, so moving its
        // widget does not reach the host parameter through one.
        return engine.latencyDeferred.ints[(size_t) index] ? ATTACHMENT_MODE_NONE : ATTACHMENT_MODE_BIND;
    };
    const auto boolMode = [&engine] (int index)
    {
        return engine.latencyDeferred.bools[(size_t) index] ? ATTACHMENT_MODE_NONE : ATTACHMENT_MODE_BIND;
    };

    PluginGuiParameterComponents::updateParameterAttachments (owner, floatMode, intMode, boolMode);
}

void LoudnessGuiComponents::interfacesChanging()
{
    // Works on the engine the set names at this moment, so it has to run before the set is
    // exchanged; interfacesChanged() then attaches to the new one.
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.detach (this);
}

void LoudnessGuiComponents::interfacesChanged()
{
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.attach (this);
}

void LoudnessGuiComponents::managerDetaching (LoudnessInterfaceManager*)
{
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.detach (this);
}

void LoudnessGuiComponents::presetLoaded()
{
    // A host may load a program on its own thread; the slider is touched only
    // on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // An update still waiting from another thread is dropped, because the direct call below
        // does the same work with the current value.
        presetReload.cancelPendingUpdate();
        applyLoadedLookahead();
    }
    else
        presetReload.triggerAsyncUpdate();
}

void LoudnessGuiComponents::applyLoadedLookahead()
{
    // The call may arrive late through the async updater, when the set has no engine any more, or
    // before the sliders were created.
    auto* engine = getInterfaces().loudness;
    auto* slider = sliders[FloatParam::lookaheadMsV2].get();
    if (engine == nullptr || slider == nullptr)
        return;

    slider->setDoubleClickReturnValue (true, engine->floatValues[FloatParam::lookaheadMsV2],
                                       juce::ModifierKeys::altModifier);
}
