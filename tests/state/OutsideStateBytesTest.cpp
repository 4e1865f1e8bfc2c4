// Saved states from outside (a host, a state file) that JUCE's own XML reader
// hangs on, over-reads, overflows its stack on or sizes a huge block from: each is
// refused at once, with a line on standard error, and changes nothing.
#include "processor/LoudnessAudioProcessor.h"

#include "processor/PluginStateFile.h"

#include <gtest/gtest.h>

#include "OutsideBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace outside_state_bytes_test
{
namespace
{
using outsidebytes::repeat;
using outsidebytes::stateBlock;


// Bytes that end exactly where an unreadable page begins, so that reading one
// byte past them stops the test instead of passing unnoticed.
class GuardedBytes
{
public:
    explicit GuardedBytes (const std::string& bytes)
    {
        const auto page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
        pages = ((bytes.size() + page - 1) / page + 1) * page;
        base = static_cast<char*> (mmap (nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect (base + pages - page, page, PROT_NONE);
        data = base + pages - page - bytes.size();
        std::memcpy (data, bytes.data(), bytes.size());
        size = bytes.size();
    }

    ~GuardedBytes() { munmap (base, pages); }

    char* data = nullptr;
    size_t size = 0;

private:
    char* base = nullptr;
    size_t pages = 0;
};

juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return data;
}

struct Case
{
    const char* description;
    std::string block;
};

std::vector<Case> hostileStates()
{
    return {
        { "instruction inside the root", stateBlock ("<OrlekGainwright><?x?>v</OrlekGainwright>") },
        { "invalid lead byte at the very end", stateBlock ("<OrlekGainwright a=\"1\">\xFF", false) },
        { "nested 40,000 deep", stateBlock ("<OrlekGainwright>" + repeat ("<a>", 40000) + repeat ("</a>", 40000) + "</OrlekGainwright>") },
        { "block size -1", stateBlock ("<OrlekGainwright base64:a=\"-1.\"/>") },
        { "block size of 2 GB", stateBlock ("<OrlekGainwright base64:a=\"2000000000.AAAA\"/>") },
        { "document type with an entity", stateBlock ("<!DOCTYPE x [<!ENTITY e \"e\">]><OrlekGainwright a=\"&e;\"/>") },
    };
}
} // namespace

TEST (OutsideStateBytes, ReproducersAreRefusedPromptlyAndChangeNothing)
{
    LoudnessAudioProcessor product;
    product.engine.setFloat (FloatParam::limiterCeiling, -2.5f);
    PluginAudioProcessor generic;

    juce::TemporaryFile stateFile (".state");

    for (const auto& c : hostileStates())
    {
        for (juce::AudioProcessor* processor : { static_cast<juce::AudioProcessor*> (&product), static_cast<juce::AudioProcessor*> (&generic) })
        {
            const auto before = save (*processor);
            const GuardedBytes bytes (c.block);

            const auto start = std::chrono::steady_clock::now();
            ::testing::internal::CaptureStderr();
            processor->setStateInformation (bytes.data, static_cast<int> (bytes.size));
            const auto error = ::testing::internal::GetCapturedStderr();
            const auto took = std::chrono::steady_clock::now() - start;

            EXPECT_LT (took, std::chrono::seconds (2)) << c.description;
            EXPECT_NE (error.find ("The saved state was not restored: "), std::string::npos) << c.description;
            EXPECT_TRUE (save (*processor) == before) << c.description;
        }

        // The same bytes from a state file.
        ASSERT_TRUE (stateFile.getFile().replaceWithData (c.block.data(), c.block.size()));
        const auto before = save (product);
        ::testing::internal::CaptureStderr();
        PluginStateFile::loadProcessorState (product, stateFile.getFile());
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE (save (product) == before) << c.description;
    }

    EXPECT_EQ (product.engine.floatValues[FloatParam::limiterCeiling], -2.5f);
}
} // namespace outside_state_bytes_test
