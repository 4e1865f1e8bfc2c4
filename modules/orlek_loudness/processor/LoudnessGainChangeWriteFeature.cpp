#include "processor/LoudnessGainChangeWriteFeature.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
// The typed parameter classes hide the host-facing setters.
juce::AudioProcessorParameter& hostSideParameter (juce::AudioProcessorParameter& parameter) { return parameter; }
} // namespace

LoudnessGainChangeWriteFeature::LoudnessGainChangeWriteFeature (LoudnessAudioProcessor& owner) noexcept
    : processor (owner)
{
}

LoudnessGainChangeWriteFeature::~LoudnessGainChangeWriteFeature()
{
    stopTimer();
}

// The timer runs on the message thread while a host thread's preparation may
// attach a target and replace the interface set: read the engine the processor
// publishes for other threads, not the set's own pointer.
Loudness* LoudnessGainChangeWriteFeature::getEngine() const noexcept
{
    return processor.getShownEngine();
}

juce::AudioParameterFloat* LoudnessGainChangeWriteFeature::getWriteParameter() const noexcept
{
    return processor.getFloatParameter (FloatParam::gainChangeWrite);
}

bool LoudnessGainChangeWriteFeature::isWriteEnabled (const Loudness* engine) const noexcept
{
    // Native behaves as Compatibility: neither deliverable offers a native path.
    if (engine == nullptr || processor.getIntParameter (IntParam::gainChangeWriteMode) == nullptr)
        return false;

    const int mode = static_cast<const PluginParams&> (*engine).intValues[IntParam::gainChangeWriteMode];
    return mode == GAIN_CHANGE_WRITE_MODE_NATIVE || mode == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY;
}

void LoudnessGainChangeWriteFeature::zeroParameterAndEngine (juce::AudioParameterFloat& parameter, Loudness* engine)
{
    hostSideParameter (parameter).setValue (parameter.convertTo0to1 (0.0f));
    if (engine != nullptr)
        engine->setFloat (FloatParam::gainChangeWrite, 0.0f, true, nullptr);
}

float LoudnessGainChangeWriteFeature::updateGainChangeWrite (float gain, int, bool playing)
{
    auto* const engine = getEngine();
    auto* const parameter = getWriteParameter();
    if (engine == nullptr || parameter == nullptr)
        return 0.0f;

    if (! isWriteEnabled (engine))
    {
        // The message-thread fields are left to the timer, which ends the write
        // on its next tick; touching them here would race it.
        pending.exchange (false);
        pendingValue.exchange (0.0f);
        zeroParameterAndEngine (*parameter, engine);
        return 0.0f;
    }

    const float value = playing ? parameter->getNormalisableRange().snapToLegalValue (gain) : 0.0f;
    pendingValue.exchange (value);
    pending.exchange (playing);
    return value;
}

void LoudnessGainChangeWriteFeature::timerCallback()
{
    auto* const parameter = getWriteParameter();
    if (parameter == nullptr)
        return;

    if (resetRequested.exchange (false))
    {
        resetNow();
        return;
    }

    if (PluginEdition::isPlugin())
    {
        endCompatibilityWrite();
        return;
    }

    auto* const engine = getEngine();
    if (! isWriteEnabled (engine) || ! pending.load())
    {
        endCompatibilityWrite();
        return;
    }

    const float value = pendingValue.load();

    if (! gestureOpen)
    {
        hostSideParameter (*parameter).beginChangeGesture();
        gestureOpen = true;
    }

    if (lastWrittenValid && (value == lastWrittenValue || std::abs (value - lastWrittenValue) < writeThreshold))
        return;

    hostSideParameter (*parameter).setValueNotifyingHost (parameter->convertTo0to1 (value));
    engine->setFloat (FloatParam::gainChangeWrite, value, true, nullptr);
    lastWrittenValue = value;
    lastWrittenValid = true;
}

void LoudnessGainChangeWriteFeature::endCompatibilityWrite (bool)
{
    auto* const engine = getEngine();
    auto* const parameter = getWriteParameter();

    bool valueOut = false;
    if (engine != nullptr)
    {
        // Host automation may move the value on its own thread meanwhile.
        const float current = PluginParameterState::loadFloat (
            static_cast<const PluginParams&> (*engine).floatValues[FloatParam::gainChangeWrite]);
        valueOut = current != 0.0f && std::abs (current) >= writeThreshold;
    }

    if (gestureOpen && parameter != nullptr)
        hostSideParameter (*parameter).endChangeGesture();

    lastWrittenValue = 0.0f;
    lastWrittenValid = false;
    gestureOpen = false;
    pendingValue.exchange (0.0f);
    pending.exchange (false);

    if (valueOut && parameter != nullptr)
        zeroParameterAndEngine (*parameter, engine);
}

void LoudnessGainChangeWriteFeature::reset()
{
    if (! juce::MessageManager::existsAndIsCurrentThread() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        // The timer may be writing right now: drop what is pending and let its
        // next tick end the gesture and return the values to 0 once more. The
        // values are 0 at once all the same, as the audio thread zeroes them,
        // so that a restore or slot switch off the message thread never keeps one.
        pendingValue.exchange (0.0f);
        pending.exchange (false);
        resetRequested.store (true);
        if (auto* const parameter = getWriteParameter())
            zeroParameterAndEngine (*parameter, getEngine());
        return;
    }

    resetRequested.store (false);
    resetNow();
}

void LoudnessGainChangeWriteFeature::resetNow()
{
    endCompatibilityWrite();

    if (auto* const parameter = getWriteParameter())
        zeroParameterAndEngine (*parameter, getEngine());
}

void LoudnessGainChangeWriteFeature::clearForBlock()
{
    auto* const engine = getEngine();
    auto* const parameter = getWriteParameter();
    if (engine == nullptr || parameter == nullptr)
        return;

    pending.exchange (false);
    pendingValue.exchange (0.0f);
    zeroParameterAndEngine (*parameter, engine);
}

void LoudnessGainChangeWriteFeature::start()
{
    reset();

    if (getWriteParameter() != nullptr)
        startTimerHz (timerHz);
}

void LoudnessGainChangeWriteFeature::stop()
{
    stopTimer();
    endCompatibilityWrite();
}
