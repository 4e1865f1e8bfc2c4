/*
 * Shows or hides a row of components together and lays it out again when a visibility really
 * changed.
 */
#include "ui/PluginGuiAnchor.h"

void PluginGuiAnchor::setVisible (bool visible)
{
    bool changed = false;
    for (auto* component : components)
    {
        if (component != nullptr && component->isVisible() != visible)
        {
            component->setVisible (visible);
            changed = true;
        }
    }

    // A repeated call with the same state moves nothing, even if the parent was resized meanwhile.
    if (! changed || parent == nullptr)
        return;

    // Every entry takes its width and a 4-pixel gap; the row ends at the right edge.
    int total = 0;
    for (auto* component : components)
        total += (component != nullptr ? component->getWidth() : 0) + 4;

    // In a parent 300 wide, entries of 50 and 30 total 88, so they start at 212 and 266.
    int x = parent->getWidth() - total;
    for (auto* component : components)
    {
        if (component == nullptr)
        {
            x += 4;
            continue;
        }
        component->setTopLeftPosition (x, 5);
        component->toFront (false);
        x += component->getWidth() + 4;
    }

    if (visible)
        for (auto* component : components)
            if (component != nullptr)
                component->toFront (false);
}
