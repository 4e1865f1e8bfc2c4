/*
 * Reads a plain file and a named pipe through both the XML and the JSON reader. Opening a FIFO for
 * reading normally blocks until a writer appears, so each read runs on its own thread and is
 * timed. A reader that gets stuck is released afterwards, which turns a hang into a failed
 * expectation. Two lambdas reduce either reader's outcome to one string, so a single table serves
 * both.
 */
#include "files/PluginJsonReader.h"
#include "files/PluginXmlReader.h"

#include <gtest/gtest.h>

#include "TestTimeScale.h"

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plugin_regular_file_test
{
TEST (PluginRegularFile, ReadersTakePlainFilesAndRefuseAFifoWithoutWaitingForAWriter)
{
    const auto folder = juce::File::createTempFile ("regular-file");
    ASSERT_TRUE (folder.createDirectory());
    const auto plain = folder.getChildFile ("plain");
    const auto fifo = folder.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto xml = [] (const juce::File& file)
    {
        juce::String error;
        const auto root = PluginXmlReader::parseFile (file, error, {});
        return root != nullptr ? juce::String ("parsed " + root->getTagName()) : error;
    };
    const auto json = [] (const juce::File& file)
    {
        juce::var result;
        const auto error = PluginJsonReader::parseFile (file, result, {});
        return error.isEmpty() ? juce::String ("parsed " + juce::JSON::toString (result, true)) : error;
    };

    struct Case
    {
        const char* name;
        std::function<juce::String (const juce::File&)> read;
        // A reference to one of the two File objects above, which must outlive the table.
        const juce::File& file;
        const char* text; // written to the plain file
        const char* expected;
    };
    const Case cases[] = {
        { "XML, a plain file", xml, plain, "<a/>", "parsed a" },
        { "XML, a FIFO", xml, fifo, nullptr, "it is not a plain file" },
        { "JSON, a plain file", json, plain, "[1]", "parsed [1]" },
        { "JSON, a FIFO", json, fifo, nullptr, "it is not a plain file" },
    };

    for (const auto& c : cases)
    {
        if (c.text != nullptr)
        {
            ASSERT_TRUE (plain.replaceWithText (c.text));
        }

        // The async policy is required: a deferred task would never report ready, and the loop
        // below would not end.
        auto reading = std::async (std::launch::async, c.read, c.file);
        // Promptness is recorded before the rescue loop, since after that loop the future is ready
        // in any case.
        const bool prompt = reading.wait_for (std::chrono::milliseconds (scaledWaitMs (5000))) == std::future_status::ready;

        // A reader stuck in opening the FIFO gets a writer, and end of file.
        while (reading.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
            if (const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);

        EXPECT_TRUE (prompt) << c.name << ": the reader waited";
        EXPECT_EQ (reading.get(), c.expected) << c.name;
    }

    folder.deleteRecursively();
}
} // namespace plugin_regular_file_test
