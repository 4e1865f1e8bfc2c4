/*
 * Hands out boxes from a vector sized once, so a returned pointer stays valid while the cache
 * lives, though its box is cleared when the slot is taken again.
 */
#include "ui/FlexBoxCache.h"

#include "ui/GuiComponentManager.h"

#include <algorithm>

FlexBoxCache::FlexBoxCache (size_t capacity) : boxes (std::max<size_t> (1, capacity))
{
}

juce::FlexBox* FlexBoxCache::take()
{
    if (used < boxes.size())
    {
        // Clearing happens here, not in reset.
        auto* box = &boxes[used++];
        *box = juce::FlexBox();
        return box;
    }

    return &boxes.back();
}

juce::FlexBox* FlexBoxCache::next (juce::Component& component)
{
    auto* box = take();
    box->items.add (juce::FlexItem (component).withFlex (1.0f, 1.0f, 0.0f));
    return box;
}

juce::FlexBox* FlexBoxCache::nextGroup (GuiComponentManager& manager, const char* title, const char* suffix)
{
    return next (manager.getGroup (title, suffix));
}
