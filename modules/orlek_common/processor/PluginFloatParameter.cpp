/*
 * Changes a parameter's range without making readers wait: keepRange appends ranges to a chain of
 * blocks under a mutex, and selectRange looks one up and moves the current pointer to it. A range
 * must be kept before it can be selected. Blocks are freed only in the destructor, so references
 * handed out earlier stay valid until then.
 */
#include "processor/PluginFloatParameter.h"

PluginFloatParameter::~PluginFloatParameter()
{
    for (auto* block = firstBlock.load(); block != nullptr;)
        delete std::exchange (block, block->next.load());
}

const juce::NormalisableRange<float>& PluginFloatParameter::getNormalisableRange() const
{
    return *current.load (std::memory_order_acquire);
}

juce::String PluginFloatParameter::getName (int maximumStringLength) const
{
    if (auto* watcher = nameReadWatcher)
        watcher->nameRead();
    return juce::AudioParameterFloat::getName (maximumStringLength);
}

const PluginFloatParameter::Range* PluginFloatParameter::findRange (float start, float end) const noexcept
{
    // Compared exactly, so selectRange needs the very floats keepRange was given.
    if (range.start == start && range.end == end)
        return &range;

    for (auto* block = firstBlock.load (std::memory_order_acquire); block != nullptr;
         block = block->next.load (std::memory_order_acquire))
    {
        // Pairs with the release store in keepRange: slots below this count are fully written.
        const int count = block->count.load (std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
            if (const auto& kept = block->ranges[static_cast<std::size_t> (i)]; kept.start == start && kept.end == end)
                return &kept;
    }

    return nullptr;
}

void PluginFloatParameter::keepRange (float start, float end)
{
    // Searching under the lock keeps two simultaneous calls from adding the same range twice.
    const std::lock_guard lock (keeping);
    if (findRange (start, end) != nullptr)
        return;

    // The last block, or a new one after it when it is full.
    std::atomic<Block*>* link = &firstBlock;
    Block* last = nullptr;
    for (auto* block = link->load(); block != nullptr; block = link->load())
        last = block, link = &block->next;

    if (last == nullptr || last->count.load() == static_cast<int> (last->ranges.size()))
    {
        auto fresh = std::make_unique<Block>();
        last = fresh.get();
        link->store (fresh.release(), std::memory_order_release);
    }

    // Written before it is counted: no reader can find it meanwhile.
    const int slot = last->count.load();
    auto& kept = last->ranges[static_cast<std::size_t> (slot)];
    // The copy brings the interval, skew and conversion functions along; only the ends differ.
    kept = range;
    kept.start = start;
    kept.end = end;
    last->count.store (slot + 1, std::memory_order_release);
}

bool PluginFloatParameter::selectRange (float start, float end) noexcept
{
    const auto* found = findRange (start, end);
    if (found == nullptr)
        return false;

    current.store (found, std::memory_order_release);
    return true;
}
