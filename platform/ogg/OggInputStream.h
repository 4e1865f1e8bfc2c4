#pragma once

// The seek both Ogg decoders' callbacks make on the JUCE stream they read
// from, with the C library's whence values.

#include <juce_core/juce_core.h>

#include <cstdio>

namespace OggInputStream
{
// 0 where the stream is now at the offset, -1 where it cannot go there.
inline int seek (juce::InputStream& input, juce::int64 offset, int whence)
{
    juce::int64 target = offset;

    if (whence == SEEK_CUR)
        target += input.getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = input.getTotalLength();
        if (total < 0)
            return -1;
        target += total;
    }

    return target >= 0 && input.setPosition (target) ? 0 : -1;
}
} // namespace OggInputStream
