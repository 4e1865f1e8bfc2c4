// Judging renders and archives: a render matches a reference within the
// peak and RMS tolerances or differs from it by a minimum RMS; a frozen render
// copied out of a target; the archive header read and archive bytes patched.
// Bounds are checked here, so a short render fails with both shapes named
// instead of reading past a buffer.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace
{
// The render must hold renderStart + numSamples samples and the reference's
// channels; the reference numSamples samples.
void expectComparable (const juce::AudioBuffer<float>& render, int renderStart,
                       const juce::AudioBuffer<float>& reference, int numSamples, const std::string& label,
                       const char* function)
{
    // renderStart is widened to 64 bits before the sum, because two ints such as 2147483000 + 1000
    // would overflow. The render may have more channels than the reference: measureRenderDelta
    // walks the reference's channels and ignores the rest.
    const bool fits = renderStart >= 0 && numSamples >= 0 && render.getNumChannels() >= reference.getNumChannels()
                      && (std::int64_t) render.getNumSamples() >= (std::int64_t) renderStart + numSamples
                      && reference.getNumSamples() >= numSamples;

    std::ostringstream text;
    text << label << ": render " << render.getNumChannels() << "x" << render.getNumSamples() << " from "
         << renderStart << " against reference " << reference.getNumChannels() << "x" << reference.getNumSamples()
         << " over " << numSamples << " samples";
    const auto message = text.str();
    LOUDNESS_ARA_TEST_EXPECT (fits, message.c_str(), function);
}

// Names the samples that were not numbers, when there were any.
void describeNonFinite (std::ostream& text, const LoudnessARATest::RenderDelta& delta)
{
    // The printed deltas are NaN in this case, so the count is the only figure in the message that
    // shows how much of the render is affected.
    if (delta.nonFinite > 0)
        text << ", non-finite samples=" << delta.nonFinite;
}
} // namespace

// The peak is the largest absolute difference, and the RMS is taken over the samples of all
// reference channels together. One channel with differences 0, 0.3, 0.4 and 0 gives a peak of 0.4,
// a sum of squares of 0.25 and an RMS of sqrt (0.25 / 4) = 0.25. The ranges are the caller's duty.
LoudnessARATest::RenderDelta LoudnessARATest::measureRenderDelta (const juce::AudioBuffer<float>& render,
                                                                  int renderStart,
                                                                  const juce::AudioBuffer<float>& reference,
                                                                  int numSamples)
{
    RenderDelta delta;
    double sum = 0.0;
    const int channels = reference.getNumChannels();

    for (int channel = 0; channel < channels; ++channel)
    {
        const float* rendered = render.getReadPointer (channel) + renderStart;
        const float* expected = reference.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            // A single NaN would swallow the whole sum, so such pairs are counted and left out.
            // The loop goes on, so the count covers the full range.
            if (! std::isfinite (rendered[i]) || ! std::isfinite (expected[i]))
            {
                ++delta.nonFinite;
                continue;
            }
            const float d = std::abs (rendered[i] - expected[i]);
            delta.peak = std::max (delta.peak, d);
            sum += (double) d * (double) d;
        }
    }

    // NaN fails every ordered comparison, so matches() returns false and expectRenderDiffers fails
    // too: a broken render passes neither as equal nor as different.
    if (delta.nonFinite > 0)
    {
        delta.peak = std::numeric_limits<float>::quiet_NaN();
        delta.rms = std::numeric_limits<double>::quiet_NaN();
        return delta;
    }

    // With no samples or no channels the RMS is 0, not the NaN that 0 / 0 would give.
    const double count = (double) numSamples * (double) channels;
    delta.rms = count > 0.0 ? std::sqrt (sum / count) : 0.0;
    return delta;
}

bool LoudnessARATest::RenderDelta::matches() const noexcept
{
    // Both limits are inclusive and both must hold: the peak catches a lone click that the RMS of
    // a long render would average away.
    return peak <= matchPeakTolerance && rms <= (double) matchRmsTolerance;
}

std::string LoudnessARATest::describeRenderMatch (const std::string& label, const RenderDelta& delta)
{
    std::ostringstream text;
    text << label << ": peakDelta=" << delta.peak << "/" << matchPeakTolerance << ", rmsDelta=" << delta.rms << "/"
         << matchRmsTolerance;
    describeNonFinite (text, delta);
    return text.str();
}

void LoudnessARATest::expectRenderMatches (const juce::AudioBuffer<float>& render, int renderStart,
                                           const juce::AudioBuffer<float>& reference, int numSamples,
                                           const std::string& label)
{
    // Must come before the measurement, which reads through raw pointers without a bounds check.
    expectComparable (render, renderStart, reference, numSamples, label, "expectRenderMatches");
    const auto delta = measureRenderDelta (render, renderStart, reference, numSamples);
    const auto message = describeRenderMatch (label, delta);
    LOUDNESS_ARA_TEST_EXPECT (delta.matches(), message.c_str(), "expectRenderMatches");
}

// Only the RMS decides here, so a lone differing sample may not be enough: a difference of 0.1 in
// one of 10000 samples gives an RMS of just 0.001.
void LoudnessARATest::expectRenderDiffers (const juce::AudioBuffer<float>& render, int renderStart,
                                           const juce::AudioBuffer<float>& reference, int numSamples,
                                           const std::string& label, float minimumRms)
{
    expectComparable (render, renderStart, reference, numSamples, label, "expectRenderDiffers");
    const auto delta = measureRenderDelta (render, renderStart, reference, numSamples);

    std::ostringstream text;
    text << label << ": rmsDelta=" << delta.rms << " (minimum " << minimumRms << ")";
    describeNonFinite (text, delta);
    const auto message = text.str();
    // Written as >= so that a NaN RMS fails; testing for "not below the minimum" would let it
    // through.
    LOUDNESS_ARA_TEST_EXPECT (delta.rms >= (double) minimumRms, message.c_str(), "expectRenderDiffers");
}

void LoudnessARATest::expectRenderSounds (const juce::AudioBuffer<float>& render, int numSamples,
                                          const std::string& label)
{
    // peakOf clamps the range, so a render shorter than numSamples is judged by the samples it
    // has. A NaN peak fails the comparison below.
    const float peak = peakOf (render, numSamples);
    // std::to_string prints six decimals, so a very small peak shows as 0.000000.
    const auto message = label + " sounds: peak=" + std::to_string (peak);
    LOUDNESS_ARA_TEST_EXPECT (peak > minRenderedPeak, message.c_str(), "expectRenderSounds");
}

juce::AudioBuffer<float> LoudnessARATest::copyCommittedARARender (LoudnessARATarget* target, int channelCount,
                                                                  std::int64_t sourceStart, int sampleCount)
{
    // A clip without a frozen render of its own plays its modification's.
    if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (target))
        if (clip->audioFile.getRenderLength() <= 0)
            if (auto* modification = clip->getLoudnessAudioModification())
                target = modification;

    // The buffer starts as silence. getArrayOfWritePointers then drops JUCE's cleared mark, so
    // peakOf looks at the copied samples and does not take its shortcut for cleared buffers.
    juce::AudioBuffer<float> render (channelCount, sampleCount);
    render.clear();
    LOUDNESS_ARA_TEST_EXPECT (target->readCommittedRender (render.getArrayOfWritePointers(), channelCount, sourceStart,
                                                           sampleCount),
                              "target->readCommittedRender(render.getArrayOfWritePointers(), channelCount, sourceStart, sampleCount)",
                              "copyCommittedARARender");
    return render;
}

// Reads magic, version and the two record counts in that order, and the caller goes on with the
// same reader after them. Each expectation joins its parts with &&, so a value is compared only
// once its read has succeeded.
std::pair<int, int> LoudnessARATest::readARAArchiveHeader (LoudnessARAArchiveReader& archiveReader)
{
    constexpr const char* function = "readARAArchiveHeader";
    std::uint32_t magic = 0;
    int version = 0;
    std::pair<int, int> recordCounts;

    LOUDNESS_ARA_TEST_EXPECT (archiveReader.readMagic (magic) && magic == LoudnessARAArchiveFormat::magic,
                              "archiveReader.readMagic(magic) && magic == LoudnessARAArchiveFormat::magic", function);
    LOUDNESS_ARA_TEST_EXPECT (archiveReader.readVersion (version) && version == LoudnessARAArchiveFormat::version,
                              "archiveReader.readVersion(version) && version == LoudnessARAArchiveFormat::version",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt (recordCounts.first) && archiveReader.readInt (recordCounts.second),
                              "archiveReader.readInt(recordCounts.first) && archiveReader.readInt(recordCounts.second)",
                              function);
    return recordCounts;
}

void LoudnessARATest::writeARALittleEndian (unsigned char* data, size_t dataSize, size_t offset, std::uint64_t value,
                                            std::int64_t byteCount)
{
    // offset + byteCount could wrap around; the same bound without the sum.
    const auto count = static_cast<std::uint64_t> (byteCount);
    // The order of the tests matters: a negative byteCount would turn into a huge count, and
    // dataSize - count would wrap if count were larger. With dataSize 8 and byteCount 4 the last
    // allowed offset is 4.
    LOUDNESS_ARA_TEST_EXPECT (byteCount > 0 && count <= dataSize && offset <= dataSize - count,
                              "byteCount > 0 && offset + static_cast<size_t>(byteCount) <= dataSize",
                              "writeARALittleEndian");

    // Lowest byte first: 0x1234 over 4 bytes is stored as 34 12 00 00. Shifting a 64-bit value by
    // 64 or more is undefined, so bytes from the ninth on are written as 0.
    for (std::uint64_t i = 0; i < count; ++i)
        data[offset + i] = (unsigned char) ((i < 8 ? value >> (8 * i) : 0) & 0xff);
}

float LoudnessARATest::peakOf (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    return peakOf (buffer, 0, numSamples);
}

float LoudnessARATest::peakOf (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // JUCE marks a buffer as cleared until write access is taken, so silence is known without a
    // scan.
    if (buffer.hasBeenCleared())
        return 0.0f;

    // getMagnitude would take a NaN for 0: every sample is looked at here.
    const int from = std::clamp (start, 0, buffer.getNumSamples());
    // The range is cut to the buffer: with 100 samples, start 90 and numSamples 50 it covers 90 to
    // 99. A negative numSamples gives an empty range and a peak of 0.
    const int end = std::clamp (start + std::max (numSamples, 0), from, buffer.getNumSamples());
    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* samples = buffer.getReadPointer (channel);
        for (int i = from; i < end; ++i)
        {
            // One bad sample decides the result, so a test of the form peak > limit fails.
            if (! std::isfinite (samples[i]))
                return std::numeric_limits<float>::quiet_NaN();
            peak = std::max (peak, std::abs (samples[i]));
        }
    }
    return peak;
}

// std::max alone would depend on the order of its arguments: it returns 1 for (1, NaN) but NaN for
// (NaN, 1). Here a non-finite value on either side gives NaN, so it carries through a chain of
// calls.
float LoudnessARATest::louderPeak (float a, float b) noexcept
{
    return std::isfinite (a) && std::isfinite (b) ? std::max (a, b) : std::numeric_limits<float>::quiet_NaN();
}
