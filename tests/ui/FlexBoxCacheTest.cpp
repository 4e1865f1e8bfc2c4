/*
 * Checks how boxes are handed out by the cache and how the anchor places a row of components. The
 * cache tests compare pointers to show which box is reused, then look at its items and direction
 * to see whether it was emptied. The anchor tests use fixed sizes, so the expected positions can
 * be worked out by hand. Both work on bare components, with no window on screen.
 */
#include "ui/FlexBoxCache.h"
#include "ui/GuiComponentManager.h"
#include "ui/PluginGuiAnchor.h"

#include <gtest/gtest.h>

namespace flex_box_cache_test
{
TEST (FlexBoxCache, PastItsCapacityTheLastBoxCollectsEveryLaterItem)
{
    FlexBoxCache cache (4);
    juce::Component a, b;

    std::vector<juce::FlexBox*> handed;
    for (int i = 0; i < 4; ++i)
        handed.push_back (cache.next (a));
    // The count now equals the capacity, so the next call has no unused box left to give.
    EXPECT_EQ (cache.getUsed(), 4u);

    // The fifth returns the fourth again, not reset: it keeps its item and gains one.
    auto* fifth = cache.next (b);
    EXPECT_EQ (fifth, handed[3]);
    ASSERT_EQ (fifth->items.size(), 2);
    EXPECT_EQ (fifth->items[1].associatedComponent, &b);
    EXPECT_EQ (cache.getUsed(), 4u);

    // After a reset the first box comes back emptied, with the new item only.
    handed[0]->items.add (juce::FlexItem (b));
    // Column differs from the row expected after the reset, so a box that lost its items but kept
    // its settings would fail.
    handed[0]->flexDirection = juce::FlexBox::Direction::column;
    cache.reset();
    auto* first = cache.next (b);
    EXPECT_EQ (first, handed[0]);
    ASSERT_EQ (first->items.size(), 1);
    EXPECT_EQ (first->flexDirection, juce::FlexBox::Direction::row);
}

TEST (FlexBoxCache, TakeHandsOutAnEmptyRow)
{
    FlexBoxCache cache (2);
    juce::Component component;
    auto* first = cache.next (component);
    // Leaves the box with an item and a changed direction, so that take() has both to clear.
    first->flexDirection = juce::FlexBox::Direction::column;
    cache.reset();

    auto* taken = cache.take();
    EXPECT_EQ (taken, first);
    EXPECT_TRUE (taken->items.isEmpty());
    EXPECT_EQ (taken->flexDirection, juce::FlexBox::Direction::row);
    EXPECT_EQ (cache.getUsed(), 1u);
}

TEST (FlexBoxCache, ItemsGrowAndShrinkFromAZeroBasis)
{
    FlexBoxCache cache (1024);
    juce::Component component;
    const auto& item = cache.next (component)->items.getReference (0);

    EXPECT_EQ (item.associatedComponent, &component);
    EXPECT_FLOAT_EQ (item.flexGrow, 1.0f);
    EXPECT_FLOAT_EQ (item.flexShrink, 1.0f);
    EXPECT_FLOAT_EQ (item.flexBasis, 0.0f);
}

TEST (FlexBoxCache, AtLeastOneBox)
{
    FlexBoxCache cache (0);
    juce::Component component;
    EXPECT_EQ (cache.getCapacity(), 1u);
    // With a single box, both calls give the same pointer, in whichever order they are evaluated.
    EXPECT_EQ (cache.next (component), cache.next (component));
}

TEST (FlexBoxCache, GroupItemsAreTheManagersGroupBoxes)
{
    GuiComponentManager manager;
    FlexBoxCache cache (2);
    auto* box = cache.nextGroup (manager, "Timing");
    EXPECT_EQ (box->items[0].associatedComponent, &manager.getGroup ("Timing"));
}

TEST (PluginGuiAnchor, RowEndsAtTheParentsRightEdge)
{
    juce::Component parent, narrow, wide;
    parent.setSize (200, 100);
    narrow.setSize (20, 10);
    wide.setSize (30, 10);
    // addChildComponent leaves the children hidden, so the first setVisible (true) is a real
    // change and triggers the layout.
    parent.addChildComponent (narrow);
    parent.addChildComponent (wide);

    PluginGuiAnchor anchor;
    anchor.parent = &parent;
    anchor.components = { &narrow, &wide };
    anchor.setVisible (true);

    EXPECT_TRUE (narrow.isVisible());
    // Worked from the right edge: 200 - 4 - 30 = 166 for the wide one, then 166 - 4 - 20 = 142 for
    // the narrow one.
    EXPECT_EQ (narrow.getPosition(), juce::Point<int> (142, 5));
    EXPECT_EQ (wide.getPosition(), juce::Point<int> (166, 5));

    // Nothing changes visibility, so nothing moves.
    narrow.setTopLeftPosition (0, 0);
    anchor.setVisible (true);
    EXPECT_EQ (narrow.getPosition(), juce::Point<int> (0, 0));

    // A null entry keeps its gap.
    anchor.components = { &narrow, nullptr, &wide };
    anchor.setVisible (false);
    EXPECT_FALSE (wide.isVisible());
    // The null entry adds a second gap of 4: 166 - 4 - 4 - 20 = 138. Hiding is a change too, so it
    // also undoes the move to 0, 0.
    EXPECT_EQ (narrow.getPosition(), juce::Point<int> (138, 5));
    EXPECT_EQ (wide.getPosition(), juce::Point<int> (166, 5));
}
} // namespace flex_box_cache_test
