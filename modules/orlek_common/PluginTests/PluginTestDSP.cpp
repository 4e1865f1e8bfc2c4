// The signal-processing cases of "Orlek Common": the sliding-window statistics
// against direct calculations, the window pool's isolation of windows, and the
// crossfade's ramp.
#include "PluginTests/PluginTest.h"

#include "PluginTests/PluginTestRequire.h"
#include "PluginTests/PluginTests.h"
#include "dsp/PluginWindowPool.h"

#include "dsp/RunningExtremum.h"
#include "dsp/RunningSum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int channelCount = 3;
constexpr int samplesDrawn = 4411;
constexpr int samplesFed = 4410; // the last drawn sample of a channel is never fed
// The lengths are far below the 4410 samples fed, so the windows fill up and then slide in each
// pass. Halved in the shrink check they become 1, 2, 3, 220 and 441, so a one-sample window and an
// odd length that rounds down are covered too.
constexpr std::array<int, 5> windowLengths { 2, 4, 7, 441, 882 };

// Equal, or closer than tolerance; a NaN on either side is never equal.
template <typename T>
bool equalWithin (T a, T b, T tolerance)
{
    // The equality test comes first because two equal infinities differ by NaN, which would fail
    // the second test.
    return a == b || std::abs (a - b) < tolerance;
}

// A fixed linear congruential sequence, so every run checks the same data.
class Generator
{
public:
    std::uint32_t next()
    {
        // The unsigned state wraps modulo 2^64. The result is bits 16 to 47: the shift drops the
        // low bits, which repeat quickly in such a sequence, and the cast drops the high ones.
        state = state * 25214903917ull + 11ull;
        return (std::uint32_t) (state >> 16);
    }

    // A float cannot hold 32 bits, so a draw such as 0xFFFFFFFF rounds up to 2^32 and the product
    // becomes 1.0. The cap keeps the result below 1. A double holds the draw exactly and needs no
    // cap.
    float nextFloat() { return std::min ((float) next() * 0x1p-32f, 0.9999999f); }
    double nextDouble() { return (double) next() * 0x1p-32; }

private:
    std::uint64_t state = 0x5DEECE66Dull;
};

// T has to be named by the caller, as only Draw can be deduced. The channels are filled one after
// another, so the order of the draws is part of the fixed test data.
template <typename T, typename Draw>
std::vector<std::vector<T>> drawChannels (Draw draw)
{
    std::vector<std::vector<T>> data (channelCount, std::vector<T> (samplesDrawn));

    for (auto& channel : data)
        for (auto& sample : channel)
            sample = draw();

    return data;
}

// Checks a sliding maximum (or minimum) against the best of the same samples.
template <typename Extremum, typename Better>
void checkExtremum (Generator& generator, Better better)
{
    Extremum extremum;
    // One object serves every window length. It is initialized once and then resized, so what the
    // previous length left behind is still there when the next one starts.
    extremum.initialize (16384, channelCount);

    // Both ends are inclusive and first must be a valid index, since its sample seeds the search.
    const auto bestOf = [&] (const std::vector<float>& channel, int first, int last)
    {
        float best = channel[(std::size_t) first];

        for (int j = first + 1; j <= last; ++j)
            if (better (channel[(std::size_t) j], best))
                best = channel[(std::size_t) j];

        return best;
    };

    for (const int w : windowLengths)
    {
        const auto data = drawChannels<float> ([&] { return generator.nextFloat(); });

        for (int pass = 0; pass < 2; ++pass)
        {
            // The second pass feeds the same data again. If clear() left samples behind, the
            // comparison at i = 0 would show it, because the direct window then holds a single
            // sample.
            extremum.resize ((unsigned long) w);
            extremum.clear();

            for (int i = 0; i < samplesFed; ++i)
            {
                for (int c = 0; c < channelCount; ++c)
                {
                    const float x = data[(std::size_t) c][(std::size_t) i];
                    extremum.addSample (x, (unsigned long) c);

                    // The newest sample has to stay queued even when it is not the extremum now,
                    // as it may become one once the older samples expire.
                    const auto& queue = extremum.channels[(std::size_t) c].queue;
                    pluginTestRequire (! queue.empty() && queue.back().value == x, "expected running extremum to retain its latest sample");
                    // The window ends at i and is cut off at the start of the data: with w = 4, i
                    // = 2 compares samples 0 to 2 and i = 10 compares 7 to 10. If the NaN passed
                    // in came back as the result, equalWithin would reject it.
                    pluginTestRequire (equalWithin (extremum.getExtremum ((unsigned long) c, std::nanf ("")),
                                        bestOf (data[(std::size_t) c], std::max (0, i - w + 1), i), 0.00001f),
                           "expected running extremum to match direct calculation");
                }
            }
        }

        // No clear() here: the shrink itself must drop the older samples. With w = 7 the half is
        // 3, and the result must come from samples 4407 to 4409 alone.
        const int half = w / 2;
        extremum.resize ((unsigned long) half);

        std::array<float, channelCount> noted {};

        for (int c = 0; c < channelCount; ++c)
        {
            noted[(std::size_t) c] = extremum.getExtremum ((unsigned long) c, std::nanf (""));
            pluginTestRequire (equalWithin (noted[(std::size_t) c], bestOf (data[(std::size_t) c], samplesFed - half, samplesFed - 1), 0.00001f),
                   "expected shrinking a running extremum to expire old samples");
        }

        // Samples expired by the shrink cannot come back, so after growing the result must still
        // be that of the half window, not of the last w samples.
        extremum.resize ((unsigned long) w);

        for (int c = 0; c < channelCount; ++c)
            pluginTestRequire (equalWithin (extremum.getExtremum ((unsigned long) c, std::nanf ("")), noted[(std::size_t) c], 0.00001f),
                   "expected growing a running extremum to preserve retained samples");
    }
}

// Compares the incrementally kept window sum with one added up from zero at every sample, whose
// rounding error therefore cannot build up along the stream. Unlike checkExtremum, it makes a new
// object for each window length.
void checkSums (Generator& generator)
{
    for (const int w : windowLengths)
    {
        const auto data = drawChannels<double> ([&] { return generator.nextDouble(); });

        RunningSum sum;
        sum.initialize ((unsigned long) w, channelCount);

        for (int pass = 0; pass < 2; ++pass)
        {
            for (int i = 0; i < samplesFed; ++i)
            {
                for (int c = 0; c < channelCount; ++c)
                {
                    const auto& channel = data[(std::size_t) c];
                    sum.addSample (channel[(std::size_t) i], (unsigned long) c);

                    double direct = 0;

                    for (int j = std::max (0, i - w + 1); j <= i; ++j)
                        direct += channel[(std::size_t) j];

                    pluginTestRequire (equalWithin (sum.channels[(std::size_t) c].windowSum, direct, 0.00001),
                           "expected running sum to match direct calculation");
                }
            }

            // The second pass compares from its first sample on, where the direct sum is that
            // sample alone, so a sum left over from the first pass would fail.
            sum.reset (0);
        }
    }
}
} // namespace

void PluginTest::queueDSPTests (PluginTests* tests)
{
    tests->queueTest ("Orlek Common", "Common running statistics", [] { runRunningStatisticsTest(); });
    tests->queueTest ("Orlek Common", "Common plugin window pool", [] { runWindowPoolTest(); });
    tests->queueTest ("Orlek Common", "Common ramp crossfade", [] { runRampCrossfadeTest(); });
}

void PluginTest::runRunningStatisticsTest()
{
    // One sequence runs through all three parts, so each sees fresh data.
    Generator generator;
    // The two comparators point opposite ways: the less_equal type is checked with greater and so
    // must give the maximum, the greater_equal type is checked with less and must give the
    // minimum.
    checkExtremum<RunningExtremum<float, std::less_equal<float>, false>> (generator, std::greater<float>());
    checkExtremum<RunningExtremum<float, std::greater_equal<float>, true>> (generator, std::less<float>());
    checkSums (generator);
}

void PluginTest::runWindowPoolTest()
{
    for (const int interval : { 128, 256 })
    {
        for (const int blockSize : { 1, 2, 3, 7 })
        {
            for (const int windowCount : { 5, 10, 16 })
            {
                for (const int channels : { 1, 2, 3 })
                {
                    const auto context = "interval=" + std::to_string (interval) + ", blockSize=" + std::to_string (blockSize)
                                       + ", windowCount=" + std::to_string (windowCount) + ", channelCount=" + std::to_string (channels);

                    PluginWindowPool pool (interval, blockSize, windowCount, channels);
                    std::vector<float> block ((std::size_t) blockSize);
                    std::vector<float*> windows ((std::size_t) (windowCount * channels));

                    for (int k = 0; k < windowCount; ++k)
                    {
                        // Every block is filled with its own index, so a sample in a window tells
                        // which write it came from.
                        std::fill (block.begin(), block.end(), (float) k);

                        for (int c = 0; c < channels; ++c)
                        {
                            auto& channel = pool.getChannel ((std::size_t) c);
                            channel.write (block.data(), blockSize);
                            // Acquired right after the write, window k must end with block k. The
                            // flat index keeps the channels of one k side by side.
                            windows[(std::size_t) (k * channels + c)] = channel.acquire();
                        }
                    }

                    // Checked only once every window is out, so a window shared or
                    // overwritten by a later acquisition shows.
                    for (int k = 0; k < windowCount; ++k)
                    {
                        for (int c = 0; c < channels; ++c)
                        {
                            float* window = windows[(std::size_t) (k * channels + c)];
                            pluginTestRequire (window != nullptr, "expected window allocation: " + context);
                            pluginTestRequire (reinterpret_cast<std::uintptr_t> (window) % 32 == 0, "expected aligned window allocation: " + context);

                            for (int i = 0; i < interval; ++i)
                            {
                                // t is the stream position of window sample i, negative before the
                                // first write. With interval 128, blockSize 7 and k = 4, t runs
                                // from -93 to 34: the first 93 samples must be zero, and the last
                                // is 34 / 7 = 4, the index of the newest block. At most 16 * 7 =
                                // 112 samples are written, so each window starts with silence.
                                const int t = (k + 1) * blockSize - interval + i;
                                const float expected = t < 0 ? 0.0f : (float) (t / blockSize);
                                pluginTestRequire (window[i] == expected, "expected isolated window samples: " + context);
                            }

                            // Windows go back to the channel they came from while later ones are
                            // still unchecked, so a release that disturbed another window would
                            // show as well.
                            pool.getChannel ((std::size_t) c).release (window);
                        }
                    }
                }
            }
        }
    }
}

void PluginTest::runRampCrossfadeTest()
{
    for (const int n : { 44, 32, 16384 })
    {
        // Fading from zeros to ones makes each output sample equal to the ratio applied to it.
        const std::vector<float> from ((std::size_t) n, 0.0f);
        const std::vector<float> to ((std::size_t) n, 1.0f);
        std::vector<float> out ((std::size_t) n, 0.0f);

        for (const float ratio : { 0.0f, 0.5f, 1.0f })
        {
            rampCrossfade (from.data(), to.data(), out.data(), n, ratio, 0.0f);
            pluginTestRequire (std::all_of (out.begin(), out.end(), [ratio] (float x) { return x == ratio; }), "expected constant crossfade samples");
        }

        // With step s the ramp covers the range from 0 to 1 in exactly n samples. Twice that step
        // gets there halfway and has to hold, and half of it stops at 0.5.
        const float s = 1.0f / (float) n;

        for (const float step : { s, 2.0f * s, 0.5f * s, -s, -2.0f * s })
        {
            const float start = step > 0.0f ? 0.0f : 1.0f;
            // For n = 32, s is 0.03125. A step of 2s would end at 2 and is clamped to 1, 0.5s ends
            // at 0.5, and -2s starts at 1, would end at -1 and is clamped to 0.
            const float target = std::clamp (step * (float) n + start, 0.0f, 1.0f);
            const float reached = rampCrossfade (from.data(), to.data(), out.data(), n, start, step);
            pluginTestRequire (equalWithin (reached, target, 0.000001f), "expected crossfade to reach its target ratio");

            for (int i = 0; i < n; ++i)
            {
                // The first output sample is already one step away from start: for n = 32 and step
                // s, sample 0 is 0.03125 and sample 31 is 1.
                float expected = (float) (i + 1) * step + start;
                expected = step > 0.0f ? std::min (expected, target) : std::max (expected, target);
                expected = std::clamp (expected, 0.0f, 1.0f);
                pluginTestRequire (equalWithin (out[(std::size_t) i], expected, 0.000001f), "expected crossfade samples to follow the requested ramp");
            }
        }
    }
}
