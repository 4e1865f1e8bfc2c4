// The pictures the interface tests leave for a reader: build/screens/, beside
// the folder of the test programs.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace screens
{
// The folder, made when missing.
inline juce::File folder()
{
    auto screens = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                       .getParentDirectory()
                       .getParentDirectory()
                       .getChildFile ("screens");
    screens.createDirectory();
    return screens;
}

// Writes a picture there as PNG, replacing an older one; false when it could not.
inline bool write (const juce::Image& picture, const juce::String& name)
{
    const auto file = folder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out);
}
} // namespace screens
