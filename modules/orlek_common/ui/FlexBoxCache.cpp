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
        // Reset in place: no box is made, and the item array's storage goes.
        auto* box = &boxes[used++];
        box->flexDirection = juce::FlexBox::Direction::row;
        box->flexWrap = juce::FlexBox::Wrap::noWrap;
        box->alignContent = juce::FlexBox::AlignContent::stretch;
        box->alignItems = juce::FlexBox::AlignItems::stretch;
        box->justifyContent = juce::FlexBox::JustifyContent::flexStart;
        box->items.clear();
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

bool FlexBoxCache::contains (const juce::FlexBox* box) const noexcept
{
    return ! boxes.empty() && box >= boxes.data() && box < boxes.data() + boxes.size();
}
