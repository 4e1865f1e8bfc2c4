// The picture the X server shows of a window, as a user sees it: the screen's
// pixels under the window's rectangle (its child windows, OpenGL ones
// included, as they are on the display), read with XGetImage from the root
// window. Not a program's read-back of its own components, so a window that
// draws in invisible colours shows as it does on the screen.
#pragma once

#include "XlibHeaders.h"

#include <juce_graphics/juce_graphics.h>

namespace xscreen
{
// The window's rectangle on the root window, clipped to the screen; empty when
// the window is not shown.
inline juce::Rectangle<int> areaOf (Display* display, Window window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    const Window root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes (display, root, &rootAttributes);

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child);
    return juce::Rectangle<int> (x, y, attributes.width, attributes.height)
        .getIntersection ({ 0, 0, rootAttributes.width, rootAttributes.height });
}

// The channel of a pixel under an X colour mask, as 8 bits.
inline juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl (mask);
    const auto maximum = mask >> shift;
    return static_cast<juce::uint8> (((pixel & mask) >> shift) * 255u / maximum);
}

// The screen's picture of the window (RGB); a null image when it is not shown.
inline juce::Image pictureOf (Display* display, Window window)
{
    const auto area = areaOf (display, window);
    if (area.isEmpty())
        return {};

    XImage* shot = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                              static_cast<unsigned> (area.getWidth()), static_cast<unsigned> (area.getHeight()),
                              AllPlanes, ZPixmap);
    if (shot == nullptr)
        return {};

    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        juce::Image::BitmapData bits (picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (shot, x, y);
                bits.setPixelColour (x, y, juce::Colour (channel (pixel, shot->red_mask), channel (pixel, shot->green_mask),
                                                         channel (pixel, shot->blue_mask)));
            }
    }
    XDestroyImage (shot);
    return picture;
}

// How many pixels of the area are within tolerance of the colour in each of R, G and B.
inline int countNear (const juce::Image& picture, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    area = area.getIntersection (picture.getBounds());
    const juce::Image::BitmapData bits (picture, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = bits.getPixelColour (x, y);
            if (std::abs (c.getRed() - colour.getRed()) <= tolerance && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}
} // namespace xscreen
