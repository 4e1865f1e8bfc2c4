// The frames of capture mode, rendered in software from the editor: one image
// per capture view, the editor drawn at the view's size (the normal view at the
// editor's own size, the others fitted and centred on black). The product's
// OpenGL interface will hand over its own renders in place of these.
#pragma once

#include "capture/PluginCaptureVideo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class LoudnessCaptureFrames
{
public:
    explicit LoudnessCaptureFrames (juce::Component& source) : component (source) {}

    // The pixel size of a view's frames for an editor of the given size.
    static juce::Rectangle<int> getViewSize (int captureType, int editorWidth, int editorHeight);

    // Renders the current frame of every view; false when the editor has no size.
    bool render();

    juce::Image getImage (int captureType) const;

private:
    juce::Component& component;
    std::array<juce::Image, CAPTURE_TYPE_COUNT> images;
};
