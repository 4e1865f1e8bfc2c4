// Lines up a group of small components (buttons, badges) along the right edge
// of a parent, 5 pixels from its top, and shows or hides them together. The
// parent's owner fills the list; null entries keep their 4-pixel gap.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class PluginGuiAnchor
{
public:
    // Sets each component's visibility; when any changed, lays the row out so it
    // ends at the parent's right edge and, when showing, brings them to the front.
    void setVisible (bool visible);

    juce::Component* parent = nullptr;
    std::vector<juce::Component*> components;
};
