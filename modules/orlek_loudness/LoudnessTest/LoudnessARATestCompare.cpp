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

#include <cmath>
#include <sstream>

namespace
{
// The render must hold renderStart + numSamples samples and the reference's
// channels; the reference numSamples samples.
void expectComparable (const juce::AudioBuffer<float>& render, int renderStart,
                       const juce::AudioBuffer<float>& reference, int numSamples, const std::string& label,
                       const char* function)
{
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
} // namespace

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
            const float d = std::abs (rendered[i] - expected[i]);
            delta.peak = std::max (delta.peak, d);
            sum += (double) d * (double) d;
        }
    }

    const double count = (double) numSamples * (double) channels;
    delta.rms = count > 0.0 ? std::sqrt (sum / count) : 0.0;
    return delta;
}

std::string LoudnessARATest::describeRenderMatch (const std::string& label, const RenderDelta& delta)
{
    std::ostringstream text;
    text << label << ": peakDelta=" << delta.peak << "/" << matchPeakTolerance << ", rmsDelta=" << delta.rms << "/"
         << matchRmsTolerance;
    return text.str();
}

void LoudnessARATest::expectRenderMatches (const juce::AudioBuffer<float>& render, int renderStart,
                                           const juce::AudioBuffer<float>& reference, int numSamples,
                                           const std::string& label)
{
    expectComparable (render, renderStart, reference, numSamples, label, "expectRenderMatches");
    const auto delta = measureRenderDelta (render, renderStart, reference, numSamples);
    const auto message = describeRenderMatch (label, delta);
    LOUDNESS_ARA_TEST_EXPECT (delta.peak <= matchPeakTolerance && delta.rms <= (double) matchRmsTolerance,
                              message.c_str(), "expectRenderMatches");
}

void LoudnessARATest::expectRenderDiffers (const juce::AudioBuffer<float>& render, int renderStart,
                                           const juce::AudioBuffer<float>& reference, int numSamples,
                                           const std::string& label, float minimumRms)
{
    expectComparable (render, renderStart, reference, numSamples, label, "expectRenderDiffers");
    const auto delta = measureRenderDelta (render, renderStart, reference, numSamples);

    std::ostringstream text;
    text << label << ": rmsDelta=" << delta.rms << " (minimum " << minimumRms << ")";
    const auto message = text.str();
    LOUDNESS_ARA_TEST_EXPECT (delta.rms >= (double) minimumRms, message.c_str(), "expectRenderDiffers");
}

juce::AudioBuffer<float> LoudnessARATest::copyCommittedARARender (LoudnessARATarget* target, int channelCount,
                                                                  std::int64_t sourceStart, int sampleCount)
{
    // A clip without a frozen render of its own plays its modification's.
    if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (target))
        if (clip->audioFile.getRenderLength() <= 0)
            if (auto* modification = clip->getLoudnessAudioModification())
                target = modification;

    juce::AudioBuffer<float> render (channelCount, sampleCount);
    render.clear();
    LOUDNESS_ARA_TEST_EXPECT (target->readCommittedRender (render.getArrayOfWritePointers(), channelCount, sourceStart,
                                                           sampleCount),
                              "target->readCommittedRender(render.getArrayOfWritePointers(), channelCount, sourceStart, sampleCount)",
                              "copyCommittedARARender");
    return render;
}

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
    LOUDNESS_ARA_TEST_EXPECT (byteCount > 0 && count <= dataSize && offset <= dataSize - count,
                              "byteCount > 0 && offset + static_cast<size_t>(byteCount) <= dataSize",
                              "writeARALittleEndian");

    for (std::uint64_t i = 0; i < count; ++i)
        data[offset + i] = (unsigned char) ((i < 8 ? value >> (8 * i) : 0) & 0xff);
}

float LoudnessARATest::peakOf (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (buffer.hasBeenCleared())
        return 0.0f;

    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        peak = std::max (peak, buffer.getMagnitude (channel, 0, std::min (numSamples, buffer.getNumSamples())));
    return peak;
}
