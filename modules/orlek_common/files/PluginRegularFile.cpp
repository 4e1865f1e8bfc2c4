/*
 * Reads a whole plain file into memory under a size limit. The file is opened first and examined
 * through its descriptor, so the checks and the reading concern the same object even if the path
 * changes in between. Every outcome after a successful open passes the one close at the end.
 */
#include "files/PluginRegularFile.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool PluginRegularFile::isRegular (const juce::File& file)
{
    struct stat status {};
    return ::stat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG (status.st_mode);
}

PluginRegularFile::Read PluginRegularFile::read (const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();

    // O_NONBLOCK lets the open of a FIFO return at once, so that fstat can then refuse it.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return Read::cannotOpen;

    const auto result = [&]
    {
        struct stat status {};

        if (::fstat (fd, &status) != 0)
            return Read::cannotRead;

        if (! S_ISREG (status.st_mode))
            return Read::notPlain;

        if (static_cast<std::uint64_t> (status.st_size) > maxBytes)
            return Read::tooLarge;

        // One byte past the limit shows a file that grew while it was read.
        const auto room = maxBytes + 1;
        // The spare byte lets a file of unchanged size reach its end without another resize: 100
        // bytes get a buffer of 101, and the next read returns 0.
        bytes.setSize (juce::jmin (room, static_cast<std::size_t> (status.st_size) + 1));
        std::size_t filled = 0;

        for (;;)
        {
            if (filled == bytes.getSize())
            {
                if (filled >= room)
                    return Read::tooLarge;

                // Only a file that outgrew its reported size gets here; setSize keeps the bytes
                // already read.
                bytes.setSize (juce::jmin (room, filled * 2 + 4096), false);
            }

            const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + filled, bytes.getSize() - filled);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return Read::cannotRead;

            if (got == 0)
                break;

            filled += static_cast<std::size_t> (got);
        }

        if (filled > maxBytes)
            return Read::tooLarge;

        bytes.setSize (filled);
        return Read::ok;
    }();

    ::close (fd);

    if (result != Read::ok)
        bytes.reset();

    return result;
}
