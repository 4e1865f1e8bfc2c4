// The readers of outside data as fuzz targets: each takes arbitrary bytes the way
// the product takes them from a host, a file or the settings folder, and checks
// that what the product writes back can be read again. The libFuzzer programs
// (FuzzEntry.cc, clang builds with ORLEK_FUZZ) and the corpus replay test share
// them; seeds come from the product's own writers.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orlekfuzz
{
struct Target
{
    const char* name;
    void (*run) (const std::uint8_t* data, std::size_t size);
};

// state, statefile, snapshotfile, preset, theme, settings, araarchive.
const std::vector<Target>& targets();
const Target* findTarget (const juce::String& name);

// Once per process before the first run: no settings file of the user's is read
// (unit-test mode), a message manager exists, scratch files live in a folder of
// their own.
void initialise();

// Files the product writes for the target, named for the corpus.
std::vector<std::pair<juce::String, juce::MemoryBlock>> seeds (const juce::String& target);

// Stops the process with a message: a finding, not a refusal.
[[noreturn]] void fail (const char* what);
} // namespace orlekfuzz
