// Reads a file that comes from outside without being held by whatever stands at
// its path: a FIFO there would block the open until some writer came (for the
// settings file, inside an engine's constructor), and a device would feed the
// read without end. So the file is opened without blocking and read only when it
// is a plain file. The readers of files/ and the settings store read through here.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

class PluginRegularFile
{
public:
    enum class Read
    {
        ok,
        cannotOpen,
        notPlain, // a folder, FIFO, socket or device
        tooLarge,
        cannotRead
    };

    // Whether a plain file stands at the path (a link counts as what it names).
    static bool isRegular (const juce::File& file);

    // The whole file into bytes when it is a plain file of at most maxBytes
    // (also when it grows while it is read).
    static Read read (const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& bytes);
};
