// Fixed-size sample windows per audio channel. Each channel keeps a history of
// its newest `interval` samples and `windowCount` windows carved out of one
// aligned block; acquire() copies the history into a free window, release()
// gives it back. Windows never overlap, so a window keeps its content until it
// is released and handed out again. Single-threaded, no locks.
#pragma once

#include <cstdint>
#include <vector>

class PluginWindowPool
{
public:
    class Channel
    {
    public:
        Channel (std::int32_t interval, std::int32_t stride, std::int32_t blockSize, std::int32_t windowCount);
        ~Channel();

        Channel (Channel&& other) noexcept;
        Channel& operator= (Channel&& other) noexcept;
        Channel (const Channel&) = delete;
        Channel& operator= (const Channel&) = delete;

        // Forgets the history and makes every window free; windows handed out
        // before become invalid for their holders.
        void reset();

        // Appends count samples to the history; a null pointer clears it.
        void write (const float* samples, std::int32_t count);

        // A window holding a copy of the history, or null when none is free (or
        // the block could not be allocated).
        float* acquire();

        // Gives back a window that this channel handed out and that was not given
        // back since; not checked.
        void release (float* window);

        float* getCurrent() const noexcept { return current; }
        std::int32_t getBlockSize() const noexcept { return blockSize; }
        float* getStorage() const noexcept { return storage; }
        const std::vector<float>& getHistory() const noexcept { return history; }

    private:
        void freeStorage() noexcept;

        std::int32_t interval;
        std::int32_t stride;
        std::int32_t blockSize;
        std::int32_t windowCount;
        float* storage = nullptr; // 64-byte aligned; the raw address sits in the 8 bytes before it
        std::vector<float> history;
        std::vector<std::int32_t> freeOffsets; // the last one is handed out first
        float* current = nullptr;
    };

    PluginWindowPool (std::int32_t interval, std::int32_t blockSize, std::int32_t windowCount, std::int32_t channelCount);

    Channel& getChannel (std::size_t index) { return channels[index]; }
    std::size_t getNumChannels() const noexcept { return channels.size(); }
    std::int32_t getInterval() const noexcept { return interval; }
    std::int32_t getStride() const noexcept { return stride; }
    std::int32_t getBlockSize() const noexcept { return blockSize; }
    std::int32_t getWindowCount() const noexcept { return windowCount; }

    // interval rounded up to a multiple of 32 samples.
    static std::int32_t strideFor (std::int32_t interval) noexcept { return (interval + 31) & ~31; }

private:
    std::int32_t interval;
    std::int32_t stride;
    std::int32_t blockSize;
    std::int32_t windowCount;
    std::vector<Channel> channels;
};

// Crossfades from into to under a ratio that starts one step past startRatio
// and moves by step per sample until it reaches step * count + startRatio
// (clamped to 0..1), then holds. Returns the ratio of the last sample, or
// startRatio when count is 0. With step 0 the ratio is startRatio throughout.
float rampCrossfade (const float* from, const float* to, float* out, std::int32_t count, float startRatio, float step);
