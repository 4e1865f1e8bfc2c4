/*
 * Owns one look and feel per colour slot, created on first use, together with a configured palette
 * and the active palette derived from it. A theme change enters through applyTheme, passes through
 * the shared ThemeMessage, which merges requests and moves them to the message thread, and ends in
 * refreshAll, which rebuilds the active colours and refreshes the existing looks. Other methods
 * attach looks to components and record the slot and a change counter in the component's
 * properties, which refreshLookAndFeelTree later reads to pick the look again.
 */
#include "look/PluginLookAndFeelManager.h"

#include "look/PluginPaint.h"
#include "look/PluginStyleProperties.h"

#include <algorithm>
#include <cmath>

PluginLookAndFeelManager* g_lookAndFeelManager = nullptr;

namespace
{
const juce::Identifier& lookAndFeelKeyId = PluginStyleProperties::lookAndFeelKey;
const juce::Identifier& changeCounterId = PluginStyleProperties::lookAndFeelChangeCounter;

// Sends an index outside the range to the normal slot, so the result can index the slot arrays
// directly.
int validSlot (int slot) noexcept
{
    return slot >= 0 && slot < PluginLookAndFeelManager::numSlots ? slot : PluginPaint::normalSlot;
}

// The low 8 bits of the truncated value; parameters may hold anything a host sends.
juce::uint8 channelByte (float value) noexcept
{
    if (! std::isfinite (value))
        return 0;

    // The clamp keeps the cast within the range of long long, where it is well defined. Values
    // wrap instead of saturating: 300.7 gives 44, 256 gives 0 and -1 gives 255.
    const auto truncated = static_cast<long long> (std::clamp (static_cast<double> (value), -1.0e15, 1.0e15));
    return static_cast<juce::uint8> (truncated & 0xFF);
}
} // namespace

PluginLookAndFeelManager::PluginLookAndFeelManager() = default;

PluginLookAndFeelManager::~PluginLookAndFeelManager()
{
    // An engine, and so its manager, may go on a host's or a worker's thread
    // while the message thread delivers a theme to it.
    themeMessage->detach();

    // Leave no dangling desktop default behind.
    if (std::any_of (lookAndFeels.begin(), lookAndFeels.end(), [] (const auto& l) { return l != nullptr; }))
    {
        // Reached only when a look exists, so a manager that created none does not bring the
        // Desktop singleton into being.
        auto& desktop = juce::Desktop::getInstance();

        for (auto& lookAndFeel : lookAndFeels)
            if (lookAndFeel != nullptr && &desktop.getDefaultLookAndFeel() == lookAndFeel.get())
                desktop.setDefaultLookAndFeel (nullptr);
    }

    // Done in the destructor body, so the looks, each constructed with *this, go before the
    // manager's own members do.
    for (auto& lookAndFeel : lookAndFeels)
        lookAndFeel.reset();
}

// Returns the look for a slot, creating it on first request. A new look is refreshed at once
// because refreshAll skips slots that were still empty.
PluginLookAndFeel* PluginLookAndFeelManager::getType (int slot)
{
    auto& lookAndFeel = lookAndFeels[(size_t) validSlot (slot)];

    if (lookAndFeel == nullptr)
    {
        lookAndFeel = std::make_unique<PluginLookAndFeel> (*this, validSlot (slot));
        lookAndFeel->refresh();
    }

    return lookAndFeel.get();
}

// Derives the active palette from the configured one and refreshes the looks. The configured
// colours stay untouched, so a later call without preferDark brings them back.
void PluginLookAndFeelManager::refreshAll (bool preferDark)
{
    const auto normal = configuredColours[PluginPaint::normalSlot];
    // Example for the test below: (100, 120, 140) sums to 140 + 100 = 240 and is dark, while (110,
    // 120, 150) gives 260 and is not.
    const int largest = std::max ({ normal.getRed(), normal.getGreen(), normal.getBlue() });
    const int smallest = std::min ({ normal.getRed(), normal.getGreen(), normal.getBlue() });

    // HSL lightness (largest + smallest) / 2 / 255 below one half, in whole numbers.
    const bool normalIsDark = largest + smallest < 255;

    auto active = configuredColours;

    if (preferDark && ! normalIsDark)
    {
        // The dark palette takes its hue from the source slot, its saturation and lightness from
        // the tables, and each slot's alpha from the configured colour. A palette that is dark
        // already is used as it stands.
        const float hue = configuredColours[PluginPaint::sourceSlot].getHue();

        for (size_t i = 0; i < (size_t) numSlots; ++i)
            active[i] = juce::Colour::fromHSL (hue, darkSaturation[i], darkLightness[i],
                                               configuredColours[i].getFloatAlpha());
    }

    {
        // The render thread reads the palette between frames.
        const std::lock_guard<std::mutex> guard (paletteMutex);
        // The lock ends before the looks are refreshed: getActiveColour takes the same
        // non-recursive mutex and would block if called during a refresh that still held it.
        activeColours = active;
    }

    for (auto& lookAndFeel : lookAndFeels)
        if (lookAndFeel != nullptr)
            lookAndFeel->refresh();
}

juce::Colour PluginLookAndFeelManager::makeConfiguredColour (float red, float green, float blue) noexcept
{
    return juce::Colour (channelByte (red), channelByte (green), channelByte (blue));
}

// Changes the configured palette alone; the active colours follow at the next refreshAll. A bad
// slot is ignored here, not redirected to the normal one.
void PluginLookAndFeelManager::setConfiguredColour (int slot, float red, float green, float blue)
{
    if (slot < 0 || slot >= numSlots)
        return;

    configuredColours[(size_t) slot] = makeConfiguredColour (red, green, blue);
}

// Not for a real-time thread: a request takes the message's lock, and posting
// takes the framework queue's lock and grows its storage when the queue was
// empty (triggerAsyncUpdate posts the same way). The engine's audio thread
// hands theme changes to its reaction worker, which calls this.
void PluginLookAndFeelManager::applyTheme (std::optional<std::array<juce::Colour, numSlots>> configured, bool preferDark)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    // Without a message manager there is no loop to post to, so the theme is applied on the
    // calling thread before this returns, as it is on the message thread.
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        themeMessage->deliver (PendingTheme { configured, preferDark });
    else
        themeMessage->request ({ configured, preferDark });
}

// Gives no theme of its own, so only a request still pending is applied; with none pending the
// palette stays as it is.
void PluginLookAndFeelManager::deliverPendingTheme()
{
    themeMessage->deliver();
}

// Called by deliver with the message's mutex held. A theme without colours keeps the configured
// ones and only decides again between light and dark.
void PluginLookAndFeelManager::applyThemeNow (const PendingTheme& theme)
{
    if (theme.configured.has_value())
        configuredColours = *theme.configured;

    refreshAll (theme.preferDark);
}

namespace
{
// A later request replaces an earlier one; colours it does not give keep the earlier one's.
template <typename Theme>
Theme merged (const std::optional<Theme>& earlier, Theme later)
{
    // Colours A with dark on, followed by no colours with dark off, become colours A with dark
    // off.
    if (! later.configured.has_value() && earlier.has_value())
        later.configured = earlier->configured;
    return later;
}
} // namespace

void PluginLookAndFeelManager::ThemeMessage::request (PendingTheme theme)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        if (manager == nullptr)
            return;

        // Merged even when a message is already on its way, so one delivery carries the combined
        // result of several requests.
        pending = merged (pending, theme);
        if (posted)
            return;
        // Set before the lock is released, so a second thread does not post the same message
        // again.
        posted = true;
    }

    // The loop holds a reference to the message until it is delivered. A loop
    // that is gone leaves the request to deliverPendingTheme.
    if (! post())
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        // The theme stays pending; clearing the flag lets the next request try to post again.
        posted = false;
    }
}

// The mutex is recursive, so a request or delivery made on this thread while the theme is being
// applied does not deadlock.
void PluginLookAndFeelManager::ThemeMessage::deliver (std::optional<PendingTheme> given)
{
    // Held while the palette is rewritten: a manager being destroyed waits here.
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    posted = false;

    std::optional<PendingTheme> theme;
    // Empties pending, so a message still queued after a direct delivery finds nothing left to
    // apply.
    theme.swap (pending);
    if (given.has_value())
        theme = merged (theme, *given);

    if (manager != nullptr && theme.has_value())
        manager->applyThemeNow (*theme);
}

// Waits for a delivery in progress. Afterwards the message may outlive the manager in the queue,
// and both request and deliver see the null pointer and leave the manager alone.
void PluginLookAndFeelManager::ThemeMessage::detach()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    manager = nullptr;
    pending.reset();
}

juce::Colour PluginLookAndFeelManager::getChassisColour() const
{
    return PluginLookAndFeel::toChassis (getActiveColour (PluginPaint::normalSlot));
}

// Returns a copy made under the lock, so the caller's colour is unaffected by a later refreshAll.
juce::Colour PluginLookAndFeelManager::getActiveColour (int slot) const
{
    const std::lock_guard<std::mutex> guard (paletteMutex);
    return activeColours[(size_t) validSlot (slot)];
}

juce::Colour PluginLookAndFeelManager::getConfiguredColour (int slot) const
{
    return configuredColours[(size_t) validSlot (slot)];
}

juce::LookAndFeel& PluginLookAndFeelManager::findLookAndFeelInEffect (juce::Component& component)
{
    // The component's own, else the nearest parent's, else the desktop default.
    return component.getLookAndFeel();
}

void PluginLookAndFeelManager::setLookAndFeel (juce::Component* component, juce::LookAndFeel* lookAndFeel, int key,
                                               int changeCounter)
{
    if (component == nullptr)
        return;

    auto& properties = component->getProperties();

    if (&findLookAndFeelInEffect (*component) != lookAndFeel)
    {
        // Recorded before the look is set, because setLookAndFeel notifies the component
        // synchronously and its callbacks may read these properties. A null look makes the
        // component inherit from its parent again.
        properties.set (lookAndFeelKeyId, key);
        properties.set (changeCounterId, changeCounter);
        component->setLookAndFeel (lookAndFeel);
    }
    else if (static_cast<int> (properties.getWithDefault (changeCounterId, 0)) != changeCounter)
    {
        // Inherited already: keep inheriting, only note that the palette moved on.
        properties.set (changeCounterId, changeCounter);
        component->colourChanged();
    }

    if (auto* alert = dynamic_cast<juce::AlertWindow*> (component))
        synchronizeAlertWindowTextEditors (alert);
}

void PluginLookAndFeelManager::applySlot (juce::Component* component, PluginLookAndFeelManager* manager, int slot)
{
    auto* look = manager != nullptr ? manager->getType (slot) : nullptr;
    setLookAndFeel (component, look, slot, look != nullptr ? look->getChangeCounter() : 0);
}

void PluginLookAndFeelManager::setLookAndFeel (juce::PopupMenu* menu, juce::LookAndFeel* lookAndFeel)
{
    if (menu != nullptr)
        menu->setLookAndFeel (lookAndFeel);
}

void PluginLookAndFeelManager::synchronizeAlertWindowTextEditors (juce::Component* component)
{
    if (component == nullptr)
        return;

    if (auto* editor = dynamic_cast<juce::TextEditor*> (component))
    {
        // A TextEditor stores a colour with its existing text, so a changed look does not recolour
        // it by itself.
        editor->applyColourToAllText (editor->findColour (juce::TextEditor::textColourId), true);
        editor->repaint();
    }

    for (auto* child : component->getChildren())
        synchronizeAlertWindowTextEditors (child);
}

// Picks the look again from the recorded slot, or the normal slot if none was recorded. Children
// are reached through JUCE's own look-and-feel notification, not by recursion here.
void PluginLookAndFeelManager::refreshLookAndFeelTree (juce::Component* component)
{
    if (component == nullptr)
        return;

    auto& properties = component->getProperties();
    const int key = validSlot (static_cast<int> (properties.getWithDefault (lookAndFeelKeyId, PluginPaint::normalSlot)));
    auto* lookAndFeel = getType (key);

    properties.set (lookAndFeelKeyId, key);
    properties.set (changeCounterId, lookAndFeel->getChangeCounter());

    // Setting the same pointer again would notify nobody, so a look already in effect is announced
    // explicitly. This also leaves an inherited look inherited.
    if (&findLookAndFeelInEffect (*component) == lookAndFeel)
        component->sendLookAndFeelChange();
    else
        component->setLookAndFeel (lookAndFeel);

    if (auto* alert = dynamic_cast<juce::AlertWindow*> (component))
        synchronizeAlertWindowTextEditors (alert);
}

void PluginLookAndFeelManager::showOkCancelBoxAsync (int slot, juce::MessageBoxIconType icon, const juce::String& title,
                                                     const juce::String& message, const juce::String& okText,
                                                     const juce::String& cancelText,
                                                     juce::Component* associatedComponent, std::function<void()> onOk)
{
    auto* box = new juce::AlertWindow (title, message, icon, associatedComponent);
    // Applied before the buttons are added, since AlertWindow asks its look for button sizes at
    // that moment. The checked slot is passed because applySlot records it as the key.
    applySlot (box, this, validSlot (slot));

    if (cancelText.isNotEmpty())
    {
        box->addButton (okText, 1, juce::KeyPress (juce::KeyPress::returnKey));
        box->addButton (cancelText, 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }
    else
    {
        // A single button answers 0 whichever way it is dismissed: it never confirms.
        box->addButton (okText, 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    }

    // A SafePointer is null both when no component was given and when it has since been deleted.
    // This flag tells them apart: onOk may run in the first case but not in the second.
    const bool hadComponent = associatedComponent != nullptr;
    juce::Component::SafePointer<juce::Component> safeComponent (associatedComponent);

    // The final true makes the modal manager delete the box once it is dismissed, so the raw
    // pointer needs no other owner.
    box->enterModalState (true,
                          juce::ModalCallbackFunction::create (
                              [safeComponent, hadComponent, onOk = std::move (onOk)] (int result)
                              {
                                  if (result != 0 && (! hadComponent || safeComponent != nullptr) && onOk)
                                      onOk();
                              }),
                          true);
}
