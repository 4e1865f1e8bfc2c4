// Settings that cannot take effect while audio runs without rebuilding the
// engine's buffers (block size, look-ahead budget and their units, delay
// compensation) are staged: their widgets are never bound to the host, edits
// stay in the widgets, Apply writes them all at once after closing the audio
// file and clearing the analysis (in the plug-in, after stopping the attached
// ARA target), Discard puts the widgets back. Both buttons are enabled only
// while a staged widget differs from its parameter.
// Message thread only.
#include "editor/LoudnessGuiStandard.h"

#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
// The position of the selected item among the items with a non-zero id; -1 for none.
int selectedPosition (const juce::ComboBox& box)
{
    return box.getSelectedItemIndex();
}

bool floatDiffers (float widget, float live)
{
    const float difference = std::abs (widget - live);
    return ! (difference < 0.001f) && widget != live;
}
} // namespace

bool LoudnessGuiStandard::hasStagedChanges() const
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return false;

    for (const int i : stagedSettings.floats)
        if (floatDiffers ((float) m_components.sliders[(size_t) i]->getValue(), engine->floatValues[(size_t) i]))
            return true;
    for (const int i : stagedSettings.ints)
        if (selectedPosition (*m_components.comboBoxes[(size_t) i]) != engine->intValues[(size_t) i])
            return true;
    for (const int i : stagedSettings.bools)
        if (m_components.buttons[(size_t) i]->getToggleState() != engine->boolValues[(size_t) i])
            return true;
    return false;
}

void LoudnessGuiStandard::checkSettingsChanges()
{
    if (m_discardButton == nullptr || m_applyButton == nullptr)
        return;

    const bool changed = hasStagedChanges();
    if (m_discardButton->isEnabled() != changed)
    {
        m_discardButton->setEnabled (changed);
        m_applyButton->setEnabled (changed);
    }
    refreshLayout();
}

void LoudnessGuiStandard::applySettingsChanges()
{
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    if (engine == nullptr || owner == nullptr)
        return;

    if (auto* target = getAttachedARATarget())
    {
        // The target stops first (a running task is cancelled and waited for)
        // and loses its analysis; the values go in before it is published.
        owner->stopARATarget (target, [this, engine] { writeStagedSettings (*engine); });
    }
    else
    {
        owner->closeAudioFile();
        engine->clearAnalysis();
        writeStagedSettings (*engine);
    }

    m_discardButton->setEnabled (false);
    m_applyButton->setEnabled (false);
}

void LoudnessGuiStandard::writeStagedSettings (Loudness& engine)
{
    // Read every staged value first: each write reaches the widgets again
    // through the refresh, never within this loop.
    std::vector<float> floats;
    std::vector<int> ints;
    std::vector<bool> bools;
    for (const int i : stagedSettings.floats)
        floats.push_back ((float) m_components.sliders[(size_t) i]->getValue());
    for (const int i : stagedSettings.ints)
        ints.push_back (selectedPosition (*m_components.comboBoxes[(size_t) i]));
    for (const int i : stagedSettings.bools)
        bools.push_back (m_components.buttons[(size_t) i]->getToggleState());

    for (size_t k = 0; k < floats.size(); ++k)
        engine.setFloat (stagedSettings.floats[k], floats[k]);
    for (size_t k = 0; k < ints.size(); ++k)
        engine.setInt (stagedSettings.ints[k], ints[k]);
    for (size_t k = 0; k < bools.size(); ++k)
        engine.setBool (stagedSettings.bools[k], bools[k]);
}

void LoudnessGuiStandard::discardSettingsChanges (juce::NotificationType notification)
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return;

    for (const int i : stagedSettings.floats)
        m_components.sliders[(size_t) i]->setValue (engine->floatValues[(size_t) i], notification);

    for (const int i : stagedSettings.ints)
    {
        auto& box = *m_components.comboBoxes[(size_t) i];
        const int value = engine->intValues[(size_t) i];
        if (value >= 0 && value < box.getNumItems())
            box.setSelectedItemIndex (value, notification);
        else
            box.setSelectedId (0, notification);
    }

    for (const int i : stagedSettings.bools)
    {
        auto& toggle = *m_components.buttons[(size_t) i];
        toggle.setToggleState (engine->boolValues[(size_t) i], notification);
    }

    if (m_discardButton != nullptr)
        m_discardButton->setEnabled (false);
    if (m_applyButton != nullptr)
        m_applyButton->setEnabled (false);
}
