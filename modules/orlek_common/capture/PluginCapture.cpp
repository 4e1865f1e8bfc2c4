#include "capture/PluginCapture.h"

#include "params/PluginParams.h"
#include "processor/PluginAudioParameterState.h"

#include <cmath>
#include <limits>

PluginCapture::PluginCapture (const juce::StringArray& commandLineToUse)
    : juce::DocumentWindow ("Orlek Gainwright",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, false),
      commandLine (commandLineToUse),
      arguments (juce::String(), commandLineToUse)
{
}

PluginCapture::~PluginCapture()
{
    closeWindow();
}

int PluginCapture::truncateToInt (float value) noexcept
{
    const double v = value;
    if (std::isnan (v))
        return 0;
    if (v >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) v;
}

void PluginCapture::closeWindow()
{
    setVisible (false);
    clearContentComponent();
    if (isOnDesktop())
        removeFromDesktop();
}

void PluginCapture::activeWindowStatusChanged()
{
    juce::ResizableWindow::activeWindowStatusChanged();
}

void PluginCapture::captureSampleRateChanged (float) {}

void PluginCapture::addAutomationParameters (const PluginAudioParameterState& hostParameters,
                                             const ParameterFilter& filter)
{
    auto& list = automation.parameters;
    list.clear();

    const auto accept = [&filter] (const juce::String& id) { return ! filter || filter (id); };

    for (int i = 0; i < FloatParam::count; ++i)
        if (hostParameters.getFloatParameter (i) != nullptr && accept (PluginParams::getFloatParamId (i)))
            list.push_back ({ PluginCaptureAutomation::KIND_FLOAT, i });
    for (int i = 0; i < IntParam::count; ++i)
        if (hostParameters.getIntParameter (i) != nullptr && accept (PluginParams::getIntParamId (i)))
            list.push_back ({ PluginCaptureAutomation::KIND_INT, i });
    for (int i = 0; i < BoolParam::count; ++i)
        if (hostParameters.getBoolParameter (i) != nullptr && accept (PluginParams::getBoolParamId (i)))
            list.push_back ({ PluginCaptureAutomation::KIND_BOOL, i });
}

void PluginCapture::scanAutomationArguments (const juce::StringArray& texts)
{
    for (const auto& argument : texts)
    {
        for (const auto& p : automation.parameters)
        {
            const auto id = p.kind == PluginCaptureAutomation::KIND_FLOAT ? PluginParams::getFloatParamId (p.index)
                          : p.kind == PluginCaptureAutomation::KIND_INT   ? PluginParams::getIntParamId (p.index)
                                                                            : PluginParams::getBoolParamId (p.index);
            if (argument.startsWith ("--" + id + "="))
                automation.automation.addParameter (argument, p.kind, p.index);
        }

        for (int action = 0; action < PluginCaptureAutomation::SPECIAL_COUNT; ++action)
        {
            if (argument.startsWith (juce::String ("--") + PluginCaptureAutomation::getSpecialActionName (action) + "=")
                || argument.startsWith ("--special:" + juce::String (action) + "="))
            {
                automation.automation.addParameter (argument, PluginCaptureAutomation::KIND_SPECIAL, action);
                break;
            }
        }
    }
}

bool PluginCapture::processAutomation (PluginParams& params, float time, bool specialsOn, const ActionHandler& handler)
{
    const auto getter = [&params] (int kind, int index) -> float
    {
        switch (kind)
        {
            case PluginCaptureAutomation::KIND_FLOAT:
                return index >= 0 && index < FloatParam::count ? params.floatValues[(size_t) index] : 0.0f;
            case PluginCaptureAutomation::KIND_INT:
                return index >= 0 && index < IntParam::count ? (float) params.intValues[(size_t) index] : 0.0f;
            case PluginCaptureAutomation::KIND_BOOL:
                return index >= 0 && index < BoolParam::count && params.boolValues[(size_t) index] ? 1.0f : 0.0f;
            default: return 0.0f;
        }
    };

    const auto setter = [&params] (int kind, int index, float value)
    {
        switch (kind)
        {
            case PluginCaptureAutomation::KIND_FLOAT: params.setFloat (index, value, false); break;
            case PluginCaptureAutomation::KIND_INT: params.setInt (index, (int) std::lroundf (value), false); break;
            case PluginCaptureAutomation::KIND_BOOL: params.setBool (index, std::lroundf (value) != 0, false); break;
            default: break;
        }
    };

    const auto special = [this, &handler] (PluginCaptureAutomation::Range& range, float now) -> bool
    {
        switch (range.index)
        {
            case PluginCaptureAutomation::SPECIAL_LOOP:
                range.kind = PluginCaptureAutomation::KIND_DONE;
                loopCount = truncateToInt (range.value);
                return true;
            case PluginCaptureAutomation::SPECIAL_TERMINATE:
                range.kind = PluginCaptureAutomation::KIND_DONE;
                return false;
            case PluginCaptureAutomation::SPECIAL_SAMPLE_RATE:
                range.kind = PluginCaptureAutomation::KIND_DONE;
                captureSampleRate = range.value;
                captureSampleRateChanged (range.value);
                return true;
            default:
                return handler ? handler (range, now) : true;
        }
    };

    return automation.processAutomation (time, specialsOn, getter, setter, special);
}
