// A pool of reusable flex boxes for the page layouts, which run on every layout
// change: after the first pass a layout allocates nothing but flex items. The
// owner resets the count before each pass so the same boxes serve again. Past
// its capacity the pool keeps handing out its last box, which then collects
// every later item. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class GuiComponentManager;

class FlexBoxCache
{
public:
    // At least one box.
    explicit FlexBoxCache (size_t capacity);

    // The next box, reset to a default juce::FlexBox (no items, a row).
    juce::FlexBox* take();

    // take with one item for the component appended (grow 1, shrink 1, basis 0,
    // no size, no margin).
    juce::FlexBox* next (juce::Component& component);

    // next with the manager's group box of that title and suffix.
    juce::FlexBox* nextGroup (GuiComponentManager& manager, const char* title, const char* suffix = "");

    // The next pass starts again at the first box.
    void reset() noexcept { used = 0; }

    size_t getUsed() const noexcept { return used; }
    size_t getCapacity() const noexcept { return boxes.size(); }

private:
    std::vector<juce::FlexBox> boxes;
    size_t used = 0;
};
