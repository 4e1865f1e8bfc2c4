/*
 * Hands out sample windows cut from one aligned block per channel, and blends two signals with a
 * ramped ratio. Samples go through write into a channel's history, and acquire copies that history
 * into a free window. A window is known by its offset from the start of the block: acquire pops an
 * offset from the free list and release pushes it back. The history is a plain vector with the
 * oldest sample first, so the copy needs no unwrapping.
 */
#include "dsp/PluginWindowPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
constexpr std::size_t alignment = 64;
// Room to move the start to a 64-byte boundary and to keep the raw address before it.
constexpr std::size_t overhead = alignment + sizeof (void*);
} // namespace

PluginWindowPool::Channel::Channel (std::int32_t interval_, std::int32_t stride_, std::int32_t blockSize_, std::int32_t windowCount_)
    : interval (interval_), stride (stride_), blockSize (blockSize_), windowCount (windowCount_)
{
    const auto bytes = (std::size_t) stride * (std::size_t) windowCount * sizeof (float) + overhead;

    if (auto* raw = static_cast<char*> (std::malloc (bytes)))
    {
        // Rounding down after adding the overhead leaves at least 9 and at most 72 bytes before
        // the start with 8-byte pointers: enough for the raw address, and never past the room
        // reserved. A block at 1008 gives 1080, rounded down to 1024.
        const auto aligned = (reinterpret_cast<std::uintptr_t> (raw) + overhead) & ~(std::uintptr_t) (alignment - 1);
        storage = reinterpret_cast<float*> (aligned);
        std::memcpy (reinterpret_cast<char*> (storage) - sizeof (void*), &raw, sizeof (void*));
    }

    history.assign ((std::size_t) interval, 0.0f);
    reset();
}

PluginWindowPool::Channel::~Channel()
{
    freeStorage();
}

// The source loses its block, so its destructor frees nothing and only one channel owns the
// memory.
PluginWindowPool::Channel::Channel (Channel&& other) noexcept
    : interval (other.interval),
      stride (other.stride),
      blockSize (other.blockSize),
      windowCount (other.windowCount),
      storage (std::exchange (other.storage, nullptr)),
      history (std::move (other.history)),
      freeOffsets (std::move (other.freeOffsets)),
      current (std::exchange (other.current, nullptr))
{
}

PluginWindowPool::Channel& PluginWindowPool::Channel::operator= (Channel&& other) noexcept
{
    if (this != &other)
    {
        freeStorage();
        interval = other.interval;
        stride = other.stride;
        blockSize = other.blockSize;
        windowCount = other.windowCount;
        storage = std::exchange (other.storage, nullptr);
        history = std::move (other.history);
        freeOffsets = std::move (other.freeOffsets);
        current = std::exchange (other.current, nullptr);
    }

    return *this;
}

void PluginWindowPool::Channel::freeStorage() noexcept
{
    if (storage == nullptr)
        return;

    // free() needs the address malloc returned, not the aligned one, so it is read back from just
    // before the block.
    void* raw = nullptr;
    std::memcpy (&raw, reinterpret_cast<char*> (storage) - sizeof (void*), sizeof (void*));
    std::free (raw);
    storage = nullptr;
}

void PluginWindowPool::Channel::reset()
{
    current = nullptr;
    std::fill (history.begin(), history.end(), 0.0f);

    freeOffsets.clear();
    freeOffsets.reserve ((std::size_t) windowCount);

    // Offsets count floats, not bytes. With an interval of 100 the stride is 128, so three windows
    // start at 0, 128 and 256, and the one at 256 goes out first.
    for (std::int32_t j = 0; j < windowCount; ++j)
        freeOffsets.push_back (j * stride);
}

void PluginWindowPool::Channel::write (const float* samples, std::int32_t count)
{
    if (samples == nullptr)
    {
        std::fill (history.begin(), history.end(), 0.0f);
        return;
    }

    if (count <= 0)
        return;

    if (count < interval)
    {
        // Shifts the older samples forward to make room at the end: with an interval of 4, a
        // history of 1 2 3 4 and new samples 5 6, it becomes 3 4 5 6.
        std::move (history.begin() + count, history.end(), history.begin());
        std::copy (samples, samples + count, history.end() - count);
    }
    else
    {
        std::copy (samples + (count - interval), samples + count, history.begin());
    }
}

float* PluginWindowPool::Channel::acquire()
{
    float* window = nullptr;

    if (! freeOffsets.empty() && storage != nullptr)
    {
        window = storage + freeOffsets.back();
        freeOffsets.pop_back();
        std::copy (history.begin(), history.end(), window);
    }

    // Also set when no window was free, so getCurrent() then gives null rather than the window
    // before.
    current = window;
    return window;
}

void PluginWindowPool::Channel::release (float* window)
{
    freeOffsets.push_back ((std::int32_t) (window - storage));
}

PluginWindowPool::PluginWindowPool (std::int32_t interval_, std::int32_t blockSize_, std::int32_t windowCount_, std::int32_t channelCount)
    : interval (interval_), stride (strideFor (interval_)), blockSize (blockSize_), windowCount (windowCount_)
{
    channels.reserve ((std::size_t) channelCount);

    for (std::int32_t c = 0; c < channelCount; ++c)
        channels.emplace_back (interval, stride, blockSize, windowCount);
}

float rampCrossfade (const float* from, const float* to, float* out, std::int32_t count, float startRatio, float step)
{
    // The ratio's end point, kept within 0..1 so that neither signal gets a negative weight.
    const float target = std::clamp (step * (float) count + startRatio, 0.0f, 1.0f);

    if (step == 0.0f)
    {
        for (std::int32_t i = 0; i < count; ++i)
            out[i] = from[i] * (1.0f - startRatio) + to[i] * startRatio;

        return startRatio;
    }

    float ratio = startRatio;
    const float first = startRatio + step;

    for (std::int32_t i = 0; i < count; ++i)
    {
        // Computed from the index rather than summed, so rounding errors do not pile up. From 0
        // with step 0.25 over 4 samples the ratios are 0.25, 0.5, 0.75 and 1.
        ratio = (float) i * step + first;
        ratio = step > 0.0f ? std::min (ratio, target) : std::max (ratio, target);
        ratio = std::clamp (ratio, 0.0f, 1.0f);
        out[i] = (1.0f - ratio) * from[i] + ratio * to[i];
    }

    return ratio;
}
