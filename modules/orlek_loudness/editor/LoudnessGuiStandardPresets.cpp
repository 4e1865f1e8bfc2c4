// Presets, themes and global presets in the standard interface. A choice in a
// box sets a one-shot flag that the next parameter refresh consumes by loading
// the chosen entry; otherwise each box follows the entry that matches the
// current parameters. The preset launcher shows the current preset, the mouse
// wheel and the arrow keys step through the presets. Message thread only.
#include "editor/LoudnessGuiStandard.h"

#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessPresetBrowser.h"
#include "editor/LoudnessPresetManagerHolder.h"
#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessSPLPreset.h"
#include "settings/LoudnessSettingsStore.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace
{
// Presets and themes are two instances of one template, with member names in common such as
// loadPreset. The conversion to one of them settles which list a call means; a bare call on the
// engine would not say.
LoudnessPresets<PRESET_TYPE_PRESETS>& standardPresetsOf (Loudness& engine)
{
    return engine;
}

LoudnessPresets<PRESET_TYPE_THEMES>& standardThemesOf (Loudness& engine)
{
    return engine;
}

// The text of the box's selected item; empty when nothing is selected.
juce::String selectedText (const juce::ComboBox& box)
{
    // The index is -1 when nothing is selected, and also when the box shows text that belongs to
    // none of its items.
    const int index = box.getSelectedItemIndex();
    return index >= 0 ? box.getItemText (index) : juce::String();
}

// How soon a match that found the state busy is tried again.
constexpr int busyStateRetryMs = 50;

// The entry the engine's values match. A state restore, a program change or a
// slot switch writes those values on a host thread under the processor's state
// lock, as the reaction worker does; the message thread never waits for them,
// so while one holds the lock there is no answer yet.
template <typename List>
std::optional<int> matchWhileStateIsFree (LoudnessAudioProcessor* processor, List& list)
{
    // Without a processor there is no state lock to take, so the match runs directly.
    if (processor == nullptr)
        return list.findMatchingPreset();

    // The lock stays held until the match has been computed. An empty result means "not known
    // yet", which callers must keep apart from an id that selects nothing: the first calls for a
    // retry, the second is an answer.
    const std::unique_lock lock (processor->stateLock, std::try_to_lock);
    if (! lock.owns_lock())
        return std::nullopt;

    return list.findMatchingPreset();
}

// The entries of a global-preset type's list (both SPL types read "spl").
const juce::Array<juce::var>* globalPresetEntries (Loudness& engine, GlobalPresetType type)
{
    // Null when the type's property is missing or is no array. The pointer is borrowed from the
    // array the list holds, so callers use it at once and copy out the entry they need.
    const auto& list = engine.getGlobalPresets (type).list;
    return list.getProperty (LoudnessGlobals::globalPresetTypeNames[(size_t) type], {}).getArray();
}
} // namespace

//==============================================================================
// Presets

// A refresh of the interface once the state is likely free again: the change
// that held it announces itself while it still holds it. Every step of a
// refresh that finds the state busy asks for one, and so does the retry's own
// refresh while the state stays busy: one pending retry serves them all, or a
// long hold would turn each retry into several and their number would grow
// without bound.
void LoudnessGuiStandard::refreshAgainSoon()
{
    if (busyStateRetryPending)
        return;

    busyStateRetryPending = true;
    // The timer can fire after the interface has been deleted; the safe pointer is null then and
    // the retry lapses.
    juce::Timer::callAfterDelay (busyStateRetryMs, [safe = juce::Component::SafePointer<LoudnessGuiStandard> (this)]
    {
        if (safe == nullptr)
            return;
        // Cleared before the refresh, not after it: a refresh that finds the state still busy must
        // be able to book the next retry. With the flag still set that request would be dropped
        // and the retries would end.
        safe->busyStateRetryPending = false;
        safe->refreshParameters();
    });
}

// Runs in one of two ways. Without a pending choice the box follows the entry that matches the
// engine's values; with one, the chosen entry is loaded, unless askBeforePresetLoad puts a
// question first.
void LoudnessGuiStandard::updatePresetStep()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr || m_presetComboBox == nullptr)
        return;

    if (! m_presetSelectionChanged)
    {
        // The result is compared with the last match and not with the box, so the box and the
        // launcher are touched only when the match changes. A busy state leaves both as they are.
        const auto matched = matchWhileStateIsFree (getInterfaces().processor, standardPresetsOf (*engine));
        if (! matched.has_value())
            refreshAgainSoon();
        else if (*matched != m_matchedPresetId)
        {
            m_matchedPresetId = *matched;
            m_presetComboBox->setSelectedId (*matched, juce::dontSendNotification);
            updatePresetLauncherText();
        }
        return;
    }

    // Consumed before the load starts, so a refresh that the load sets off takes the following
    // branch above instead of loading the same entry again.
    m_presetSelectionChanged = false;
    const int id = m_presetComboBox->getSelectedId();
    if (id < 1)
    {
        updatePresetLauncherText();
        return;
    }

    // Loaded or not, a choice tells the host of a program change and lays the
    // interface out again.
    const auto announceChoice = [this]
    {
        if (auto* owner = getInterfaces().processor)
            owner->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
        notifyLayoutChanged();
        updatePresetLauncherText();
    };

    // The chosen entry is the list element the id names, so of two presets
    // with one name the chosen one loads. A list that no longer holds it
    // loads nothing, and the box shows no selection.
    juce::var preset;
    {
        // Ids are list positions plus one: id 3 names element 2. The copied var keeps the entry
        // alive after the list's own var has gone.
        const auto list = engine->getPresetsList();
        if (const auto* entries = list.getArray(); entries != nullptr && id <= entries->size())
            preset = (*entries)[id - 1];
    }
    if (preset.isVoid())
    {
        m_presetComboBox->setSelectedId (0, juce::dontSendNotification);
        m_matchedPresetId = 0;
        announceChoice();
        return;
    }

    // True means that a question is open, the box is back on the former preset and nothing may be
    // loaded now. Agreeing selects the id again, sets the flag and refreshes; that second pass
    // finds the confirmation and goes on to the load.
    if (askBeforePresetLoad (id, preset))
        return;

    // Through the processor's settings change, which lets go of an ARA
    // target whose analysis the load reset and tells the host.
    const auto apply = [this, engine, &preset]
    {
        // The lambda refers to the local preset, so it has to run before this method returns. The
        // order inside matters too: the analysis reset comes first, then the theme, then the
        // preset, whose values win where the theme sets the same ones.
        standardPresetsOf (*engine).resetForPresetLoad (preset);
        bool loadVisuals = true;
        {
            // The settings are locked just long enough to copy the flag; neither the theme nor the
            // preset is loaded under this lock.
            const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            loadVisuals = settings->loadPresetVisuals;
        }
        if (loadVisuals)
            updateTheme (preset.getProperty ("themeNameHint", {}).toString().toStdString());
        standardPresetsOf (*engine).loadPreset (preset, true);
    };
    if (auto* owner = getInterfaces().processor)
        owner->changeSettings (apply);
    else
        apply();

    // Taken as matched without a check. If the loaded values turn out to match another entry or
    // none, the next step sees the difference and corrects the box.
    m_matchedPresetId = id;
    announceChoice();
}

// Rebuilds the box from the engine's list without notifications, so refilling it doesn't count as
// a choice. The selection lost by clearing is then restored from the match, not from the former
// id, which may name another entry by now.
void LoudnessGuiStandard::reloadPresetsCombobox()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr || m_presetComboBox == nullptr)
        return;

    m_presetComboBox->clear (juce::dontSendNotification);
    {
        const auto list = engine->getPresetsList();
        if (const auto* entries = list.getArray())
            for (int i = 0; i < entries->size(); ++i)
            {
                // The id comes from the position in the list, not in the box. Names "A", "" and
                // "C" give two items with ids 1 and 3, so the id still finds its element when the
                // preset is loaded.
                const auto name = (*entries)[i].getProperty ("name", {}).toString();
                if (name.isNotEmpty())
                    m_presetComboBox->addItem (name, i + 1);
            }
    }

    if (const auto matched = matchWhileStateIsFree (getInterfaces().processor, standardPresetsOf (*engine)))
    {
        if (*matched != m_presetComboBox->getSelectedId())
            m_presetComboBox->setSelectedId (*matched, juce::dontSendNotification);
    }
    else
    {
        // The refreshed box shows no entry: the next step selects whatever matches.
        m_matchedPresetId = -1;
        refreshAgainSoon();
    }
    updatePresetLauncherText();

    // The browser follows the list whether it is open or not.
    if (m_presetBrowser != nullptr)
    {
        // The browser knows its items by the id as text; an empty text stands for no current item.
        const int selected = m_presetComboBox->getSelectedId();
        m_presetBrowser->setItems (m_presetBrowser->createItems(), selected >= 1 ? juce::String (selected) : juce::String());
    }
}

// Moves by a number of items and wraps at both ends, then loads the result through selectPresetId.
// Positive steps go down the list, negative ones up.
void LoudnessGuiStandard::stepPreset (int step)
{
    if (m_presetComboBox == nullptr)
        return;
    const int n = m_presetComboBox->getNumItems();
    if (n == 0)
        return;

    // By the selector's items, whose ids skip a preset without a name.
    const int selected = m_presetComboBox->indexOfItemId (m_presetComboBox->getSelectedId());
    // The base is a position counted from one, chosen so that without a selection a step forward
    // lands on the first item and a step back on the last. With 5 items, base 0 and step 1 give (1
    // + 5 + 0 - 1) % 5 = 0; base 6 and step -1 give 9 % 5 = 4.
    const int base = selected >= 0 ? selected + 1 : (step < 0 ? n + 1 : 0);
    // The remainder of a negative number is negative in C++, hence the second addition. With 5
    // items, base 1 and step -12 the inner remainder is -7 % 5 = -2, which becomes index 3.
    const int index = ((step + n + base - 1) % n + n) % n;
    selectPresetId (m_presetComboBox->getItemId (index));
}

// The way to choose a preset from code. An id without an item is ignored, while the id already
// selected is not filtered out and counts as a new choice.
void LoudnessGuiStandard::selectPresetId (int id)
{
    if (id <= 0 || m_presetComboBox == nullptr || m_presetComboBox->indexOfItemId (id) < 0)
        return;

    // Selected silently, with the flag set by hand, so the refresh below handles the choice once
    // and no change callback handles it as well.
    m_presetComboBox->setSelectedId (id, juce::dontSendNotification);
    m_presetSelectionChanged = true;
    refreshParameters();
    updatePresetLauncherText();
}

// Reads the box alone, so it must run after each change of the selection; the box is changed
// without notifications and nothing else would update the launcher.
void LoudnessGuiStandard::updatePresetLauncherText()
{
    if (m_presetComboBox == nullptr || m_presetBrowserButton == nullptr)
        return;

    const int id = m_presetComboBox->getSelectedId();
    const auto name = id >= 1 ? selectedText (*m_presetComboBox) : juce::String();
    const auto text = id >= 1 ? name : TRANS ("Custom Settings");
    if (m_presetBrowserButton->getButtonText() != text)
        m_presetBrowserButton->setButtonText (text);
    m_presetBrowserButton->setTooltip (id >= 1 ? TRANS ("Open preset browser: ") + name : TRANS ("Open preset browser"));

    if (m_presetBrowser != nullptr && m_presetBrowser->isVisible())
        m_presetBrowser->setCurrentItem (id >= 1 ? juce::String (id) : juce::String());
}

// Places the panel below the launcher, aligned to its left edge, within a margin of 8. Where it
// would overrun the right edge it moves left; where it would overrun the bottom it goes above the
// launcher.
juce::Rectangle<int> LoudnessGuiStandard::getPresetBrowserPanelBounds (int width, int height,
                                                                      juce::Rectangle<int> launcher)
{
    // At 1000 by 600 the panel is 620 by 390. A launcher at x = 500 would end it at 1120, past
    // 992, so x becomes 1000 - 8 - 620 = 372. With the launcher's bottom at 34 it fits below, at y
    // = 38.
    const int pw = std::min (width, 636) - 16;
    const int ph = std::min (height, 406) - 16;

    int x = launcher.getX() + pw <= width - 8 ? launcher.getX() : width - 8 - pw;
    if (x < 9)
        x = 8;
    // If there is no room above either, the clamp below puts the panel at 8, where it may cover
    // the launcher.
    int y = launcher.getBottom() + 4 + ph <= height - 8 ? launcher.getBottom() + 4 : launcher.getY() - 4 - ph;
    if (y < 9)
        y = 8;
    return { x, y, pw, ph };
}

void LoudnessGuiStandard::updatePresetBrowserBounds()
{
    if (m_presetBrowser == nullptr || m_presetBrowserButton == nullptr)
        return;

    // The browser component covers the whole interface and the panel is a rectangle inside it. The
    // launcher's bounds are used as interface coordinates, which holds while the button is a
    // direct child.
    m_presetBrowser->setBounds (getLocalBounds());
    const auto panel = getPresetBrowserPanelBounds (getWidth(), getHeight(), m_presetBrowserButton->getBounds());
    if (panel != m_presetBrowser->requestedPanelBounds)
    {
        m_presetBrowser->requestedPanelBounds = panel;
        // Called explicitly because setBounds doesn't report a resize when the size is unchanged,
        // as when just the launcher has moved.
        m_presetBrowser->resized();
        m_presetBrowser->repaint();
    }
    m_presetBrowser->toFront (false);
}

void LoudnessGuiStandard::showPresetBrowser()
{
    if (m_presetBrowser == nullptr)
        return;
    // The bounds are brought up to date first, so the panel opens at the launcher's present place.
    updatePresetBrowserBounds();
    m_presetBrowser->showBrowser();
}

// Slot 1 is for themes, slot 0 for any other type.
void LoudnessGuiStandard::openPresetManager (PresetType type)
{
    auto& slot = m_presetManagers[type == PRESET_TYPE_THEMES ? 1 : 0];
    // The old holder is destroyed before its successor is built, so two managers of one type never
    // exist together. Without a processor or an editor the slot stays empty.
    slot.reset();
    if (getInterfaces().processor != nullptr && getInterfaces().editor != nullptr)
        slot = std::make_unique<LoudnessPresetManagerHolder> (getInterfaces().processor, getInterfaces().editor, type);
}

void LoudnessGuiStandard::closePresetManager (PresetType type)
{
    m_presetManagers[type == PRESET_TYPE_THEMES ? 1 : 0].reset();
}

// Null while none is open. The interface keeps ownership, and the pointer ends with the next open
// or close of that type.
LoudnessPresetManagerHolder* LoudnessGuiStandard::getPresetManager (PresetType type) const
{
    return m_presetManagers[type == PRESET_TYPE_THEMES ? 1 : 0].get();
}

bool LoudnessGuiStandard::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = key.getModifiers();
    // Returning false leaves arrow keys with a modifier to other handlers. A plain up or down
    // counts as handled even if the list is empty.
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::downKey)
    {
        stepPreset (1);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::upKey)
    {
        stepPreset (-1);
        return true;
    }
    return false;
}

void LoudnessGuiStandard::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Wheel events of other components arrive here too; just those over the launcher may change
    // the preset.
    if (m_presetBrowserButton == nullptr || event.eventComponent != m_presetBrowserButton)
        return;

    // The axis with the larger movement decides, the vertical one on a tie. Each event moves one
    // preset, however large its delta: deltaX 0.1 with deltaY -0.3 gives one step forward.
    const float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    if (delta > 0.0f)
        stepPreset (-1);
    else if (delta < 0.0f)
        stepPreset (1);
}

//==============================================================================
// Themes

void LoudnessGuiStandard::updateTheme (const std::string& name)
{
    if (auto* engine = getInterfaces().loudness)
    {
        // An unknown name yields a void entry and leaves the current theme in place, so a preset's
        // theme hint needs no check beforehand.
        const auto theme = standardThemesOf (*engine).findPreset (name);
        if (! theme.isVoid())
            standardThemesOf (*engine).loadPreset (theme, false);
    }
}

void LoudnessGuiStandard::updateThemeStep()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr || m_themeComboBox == nullptr)
        return;

    if (m_themeSelectionChanged)
    {
        // The entry the id names loads, so of two themes with one name the
        // chosen one does.
        const int id = m_themeComboBox->getSelectedId();
        juce::var theme;
        {
            const auto list = engine->getThemesList();
            if (const auto* entries = list.getArray(); entries != nullptr && id >= 1 && id <= entries->size())
                theme = (*entries)[id - 1];
        }
        // An id without an entry loads nothing, yet the choice is still consumed and the layout
        // announced.
        if (theme.isObject())
            standardThemesOf (*engine).loadPreset (theme, false);
        m_matchedThemeId = id;
        m_themeSelectionChanged = false;
        notifyLayoutChanged();
        return;
    }

    // While the box's popup is open a new match is neither shown nor recorded. The difference
    // therefore remains, and the first step after the popup closes applies it.
    const auto matched = matchWhileStateIsFree (getInterfaces().processor, standardThemesOf (*engine));
    if (! matched.has_value())
        refreshAgainSoon();
    else if (*matched != m_matchedThemeId && ! m_themeComboBox->isPopupActive())
    {
        m_matchedThemeId = *matched;
        m_themeComboBox->setSelectedId (*matched, juce::dontSendNotification);
    }
}

void LoudnessGuiStandard::reloadThemesCombobox()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr || m_themeComboBox == nullptr)
        return;

    m_themeComboBox->clear (juce::dontSendNotification);
    {
        const auto list = engine->getThemesList();
        if (const auto* entries = list.getArray())
            for (int i = 0; i < entries->size(); ++i)
            {
                // As with the presets, unnamed themes get no item but keep their place in the
                // numbering.
                const auto name = (*entries)[i].getProperty ("name", {}).toString();
                if (name.isNotEmpty())
                    m_themeComboBox->addItem (name, i + 1);
            }
    }

    if (const auto matched = matchWhileStateIsFree (getInterfaces().processor, standardThemesOf (*engine)))
    {
        if (*matched != m_themeComboBox->getSelectedId())
            m_themeComboBox->setSelectedId (*matched, juce::dontSendNotification);
    }
    else
    {
        // No item has this id, so the next match counts as a change and is selected in the emptied
        // box.
        m_matchedThemeId = -1;
        refreshAgainSoon();
    }
}

//==============================================================================
// Global presets

void LoudnessGuiStandard::reloadGlobalPresetsComboboxes()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return;

    // Indexed by the preset type, so the order must follow the enumeration, with one text for each
    // type.
    static constexpr const char* tooltips[] { "Source range presets", "Target range presets", "Visual range presets",
                                              "Reference SPL presets", "Target SPL presets" };

    for (int t = 0; t < GLOBAL_PRESET_TYPE_COUNT; ++t)
    {
        auto* box = m_globalPresetComboBoxes[(size_t) t].get();
        if (box == nullptr)
            continue;

        const auto type = (GlobalPresetType) t;
        box->clear (juce::dontSendNotification);
        if (const auto* entries = globalPresetEntries (*engine, type))
            for (int i = 0; i < entries->size(); ++i)
            {
                const auto& entry = (*entries)[i];
                const auto name = entry.isObject() ? entry.getProperty ("name", {}).toString() : juce::String();
                if (name.isNotEmpty())
                    box->addItem (name, i + 1);
                box->setTooltip (TRANS (tooltips[t]));
            }

        const int matched = engine->findMatchingGlobalPreset (type);
        if (box->getSelectedId() != matched)
            box->setSelectedId (matched, juce::dontSendNotification);

        // The silent selections here and in updateGlobalPresets don't reach this callback, so the
        // flag marks a choice made in the box. The type is captured by value because the callback
        // outlives the loop.
        box->onChange = [this, type]
        {
            m_globalPresetSelectionChanged[(size_t) type] = true;
            refreshParameters();
        };
    }
}

// Follows the matching entry or, after a choice, writes the chosen entry's values into the engine.
// What is written depends on the type and on which properties the entry has, so an absent property
// matters as much as its value.
void LoudnessGuiStandard::updateGlobalPresets (GlobalPresetType type)
{
    auto* engine = getInterfaces().loudness;
    auto* box = m_globalPresetComboBoxes[(size_t) type].get();
    if (engine == nullptr || box == nullptr)
        return;

    auto& matchedId = m_matchedGlobalPresetIds[(size_t) type];

    if (! m_globalPresetSelectionChanged[(size_t) type])
    {
        const int matched = engine->findMatchingGlobalPreset (type);
        if (matched != matchedId)
        {
            matchedId = matched;
            box->setSelectedId (matched, juce::dontSendNotification);
        }
        return;
    }

    const int selected = box->getSelectedId();
    juce::var preset;
    if (const auto* entries = globalPresetEntries (*engine, type); entries != nullptr && selected >= 1
                                                                   && selected <= entries->size())
        preset = (*entries)[selected - 1];

    const auto has = [&preset] (const char* key) { return preset.hasProperty (key); };
    const auto number = [&preset, &has] (const char* key, double fallback)
    {
        return has (key) ? (double) preset.getProperty (key, fallback) : fallback;
    };
    const auto write = [engine] (int index, double value) { engine->setFloat (index, (float) value, false); };

    // Tells whether the percentile or loudness rules below still apply. The SPL types and the
    // automatic and manual visual modes are settled inside and return false, as does a choice
    // without an entry.
    const bool generalRule = [&]
    {
        if (! preset.isObject())
            return false;

        switch (type)
        {
            case GLOBAL_PRESET_TYPE_REFERENCE_SPL:
                write (FloatParam::referenceSPL, LoudnessSPLPreset::getSPL (preset));
                return false;
            case GLOBAL_PRESET_TYPE_TARGET_SPL:
                write (FloatParam::targetSPL, LoudnessSPLPreset::getSPL (preset));
                return false;
            case GLOBAL_PRESET_TYPE_VISUAL:
                // The range mode follows from which properties the entry has.
                if (has ("autoGlobal"))
                {
                    engine->setRangeAuto (true);
                    engine->setRangePerPanel (false);
                }
                else if (has ("autoPerPanel"))
                {
                    engine->setRangeAuto (true);
                    engine->setRangePerPanel (true);
                }
                else
                {
                    engine->setRangeAuto (false);
                    engine->setRangePerPanel (false);
                }

                if (has ("autoGlobal") || has ("autoPerPanel"))
                {
                    engine->customVisualRange = false;
                    return false;
                }
                // Manual switches the automatic range off and writes no limits, so the present
                // ones stay as the user's own.
                if (has ("manual"))
                {
                    engine->customVisualRange = true;
                    return false;
                }
                // Neither automatic nor manual: a fixed range, whose limits the general rule
                // writes.
                engine->customVisualRange = false;
                return true;
            default:
                return true;
        }
    }();

    if (generalRule)
    {
        if (has ("sourceMaxPercentile"))
        {
            // The entry holds fractions, the parameters percent: 0.1 and 0.95 are stored as 10 and
            // 95. The histogram query further down takes the fractions.
            const float minP = (float) number ("sourceMinPercentile", 0.0);
            const float maxP = (float) number ("sourceMaxPercentile", 1.0);
            write (FloatParam::sourceMaxPercentile, 100.0 * maxP);
            write (FloatParam::sourceMinPercentile, 100.0 * minP);

            // The index combines channel link and timing mode: unlinked with mode 3 gives 1,
            // linked with mode 4 gives 5 + 2 = 7. Unlinked windows, 0 to 2 here, get a range for
            // each channel; linked ones, 5 to 7, a single range under channel 0.
            const int timing = engine->intValues[IntParam::timingModeV3];
            const int window = 5 * (engine->boolValues[BoolParam::channelLink] ? 1 : 0)
                               + (timing == 3 ? 1 : timing == 4 ? 2 : 0);
            // Held until the whole cache is filled, so the channel count and the cache belong to
            // the same state of the timeline.
            Loudness::TimelineProtector::Lock timeline (engine->timeline);
            const bool perChannel = (window >= 0 && window <= 4) || window == 10 || window == 13;
            const int channels = perChannel ? timeline->timeline.getChannelCount() : 1;
            auto& cache = engine->getSourceRangeCache (timeline);
            for (int c = 0; c < channels; ++c)
            {
                float lo = 0.0f, hi = -70.0f;
                engine->getRangeFromHistogram (lo, hi, minP, maxP, (LoudnessWindowType) window, c);
                LoudnessOptimizationState::setRangeCacheMin (cache, lo, (LoudnessWindowType) window, c);
                LoudnessOptimizationState::setRangeCacheMax (cache, hi, (LoudnessWindowType) window, c);
            }
        }
        else
        {
            const double target = number ("targetLUFS", -17.0);
            const double range = number ("rangeLUFS", 4.5);
            double lower = -70.0, upper = 0.0, limit = 6.0; // 6 marks no limit
            // With a target of -23 and a range of 1 the limits are -24 and -22. Without a target
            // they stay at -70 and 0, the fallbacks above have no effect, and a maxDBTP is not
            // read.
            if (has ("targetLUFS"))
            {
                lower = target - range;
                upper = target + range;
                if (has ("maxDBTP"))
                    limit = number ("maxDBTP", -1.0);
            }

            if (type == GLOBAL_PRESET_TYPE_VISUAL)
            {
                write (FloatParam::loudnessMin, lower);
                write (FloatParam::loudnessMax, upper);
            }
            else if (type == GLOBAL_PRESET_TYPE_TARGET)
            {
                // An entry without a target leaves the loudness target as it was, and one without
                // a peak limit leaves the limiter alone. A maxDBTP of -1 sets both threshold and
                // ceiling to -1.
                if (has ("targetLUFS"))
                    write (FloatParam::targetLoudnessV2, target);
                if (limit != 6.0)
                {
                    write (FloatParam::limiterThreshold, limit);
                    write (FloatParam::limiterCeiling, limit);
                    write (FloatParam::limiterLookaheadMs, 3.0);
                }
            }
            else if (type == GLOBAL_PRESET_TYPE_SOURCE)
            {
                write (FloatParam::sourceMinLUFS, lower);
                write (FloatParam::sourceMaxLUFS, upper);
            }
        }
    }

    // With or without an entry: a source or target choice ends learning.
    if (type == GLOBAL_PRESET_TYPE_SOURCE)
        engine->setLearnSource (false);
    else if (type == GLOBAL_PRESET_TYPE_TARGET)
        engine->setLearnTarget (false);
    // The choice counts as matched even if it wrote nothing; the next step compares it with the
    // real match and corrects the box where they differ.
    matchedId = selected;
    m_globalPresetSelectionChanged[(size_t) type] = false;
    notifyLayoutChanged();
}
