/*
 * Mixes the clips of a track into one stream. The constructor turns the usable clips into regions
 * with sample positions on the host's timeline and gives clips of the same audio source a shared
 * Source. A read clears the destination and lets mixRegion add one region after another; mixRegion
 * fetches source samples through Source::read, lays the committed renders over them and
 * interpolates to the track's rate. readParts calls the same mixRegion to render overlapping clips
 * separately. These calls share the cache, block and pointer buffers, so they must not run at the
 * same time.
 */
#include "ara/ARARegionSequenceReader.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using LoudnessCommon::maxInt;

// Uses the conversion of the playback region, so that positions here are rounded as they are
// there.
std::int64_t toSamples (double seconds, double rate)
{
    return LoudnessARAPlaybackRegion::toSamples (seconds, rate);
}

// The constructor drops a clip with one of these flags. mixRegion moves through the source at one
// constant ratio, which would shift the pitch of a stretched clip and cannot reproduce fades that
// depend on content.
constexpr ara::ARAPlaybackTransformationFlags unreadableFlags =
    ara::kARAPlaybackTransformationTimestretch | ara::kARAPlaybackTransformationTimestretchReflectingTempo
    | ara::kARAPlaybackTransformationContentBasedFadeAtTail | ara::kARAPlaybackTransformationContentBasedFadeAtHead;
} // namespace

//==============================================================================
ARARegionSequenceReader::Source::Source (LoudnessARAAudioSource* targetIn) : target (targetIn), reader (targetIn) {}

// Serves the front of the request from the cache if start lies inside it and asks the host for the
// rest. With samples 1000 to 1999 cached, a read of 500 from 1990 copies 10 samples and fetches
// 490 from 2000 on. Neighbouring reads overlap like this because interpolation needs one sample
// beyond the last position.
bool ARARegionSequenceReader::Source::read (std::int64_t start, int n)
{
    int cached = 0;
    if (cache.getNumSamples() > 0 && cacheStart <= start && start < cacheStart + cache.getNumSamples())
        cached = (int) std::min<std::int64_t> (cacheStart + cache.getNumSamples() - start, n);

    block.setSize ((int) reader.numChannels, n, false, false, true);
    if (! block.hasBeenCleared())
        block.clear();

    for (int c = 0; c < block.getNumChannels() && cached > 0; ++c)
    {
        if (cache.hasBeenCleared())
            block.clear (c, 0, cached);
        else
            block.copyFrom (c, 0, cache, c, (int) (start - cacheStart), cached);
    }

    // A failed read leaves cache and cacheStart as they were, so they still belong together.
    if (cached < n && ! reader.read (&block, cached, n - cached, start + cached, true, true))
        return false;

    // The copy is taken before mixRegion overlays block, so the cache holds plain source samples.
    // Caching the overlaid block would apply the committed renders again to samples served from
    // it.
    cache.makeCopyOf (block);
    cacheStart = start;
    return true;
}

//==============================================================================
ARARegionSequenceReader::ARARegionSequenceReader (double rate, int channelCount,
                                                  std::vector<LoudnessARAPlaybackRegion*> clips)
    : juce::AudioFormatReader (nullptr, "ARARegionSequence")
{
    sampleRate = rate;
    // A negative count would become a huge number in the unsigned field, so it is raised to zero
    // first.
    numChannels = (unsigned int) std::max (channelCount, 0);
    bitsPerSample = 32;
    usesFloatingPointData = true;

    regions.reserve (clips.size());
    juce::Range<std::int64_t> covered;

    for (auto* clip : clips)
    {
        if (clip == nullptr || (clip->getTransformationFlags() & unreadableFlags) != 0)
            continue;

        auto* modification = clip->getLoudnessAudioModification();
        auto* target = modification != nullptr ? dynamic_cast<LoudnessARAAudioSource*> (modification->getAudioSource())
                                               : nullptr;
        // The negated comparison also rejects a rate that is not a number.
        if (target == nullptr || ! (target->getSampleRate() > 0.0) || target->getSampleCount() < 1
            || target->getChannelCount() < 1)
            continue;

        Source* source = nullptr;
        for (auto& existing : sources)
            if (existing->target == target)
                source = existing.get();
        if (source == nullptr)
        {
            // The sources are held by pointer, so the raw pointers kept in the regions stay valid
            // when this vector grows.
            sources.push_back (std::make_unique<Source> (target));
            source = sources.back().get();
        }

        Region region;
        region.clip = clip;
        region.source = source;

        const double start = clip->getStartInPlaybackTime();
        // Both edges are converted from seconds, instead of adding a rounded length to the start,
        // so that rounding errors do not shift the end. A negative duration is raised to an empty
        // range, which is skipped below.
        region.playStart = toSamples (start, rate);
        region.playEnd = toSamples (std::max (start + clip->getDurationInPlaybackTime(), start), rate);
        if (region.playStart >= region.playEnd)
            continue;

        const double sourceRate = target->getSampleRate();
        const double modificationStart = clip->getStartInAudioModificationTime();
        region.sourceStart = toSamples (modificationStart, sourceRate);
        region.sourceLength = toSamples (modificationStart + clip->getDurationInAudioModificationTime(), sourceRate)
                              - region.sourceStart;
        if (region.sourceLength < 1)
            continue;

        // mixRegion overlays the renders in this order, so the clip's own comes last.
        region.committedInputs = { target, modification, clip };

        const juce::Range<std::int64_t> play (region.playStart, region.playEnd);
        // The first clip replaces the empty initial range. A union with that range would pull in
        // position 0, so a track whose first clip starts at 96000 would begin with 96000 samples
        // of silence.
        covered = regions.empty() ? play : covered.getUnionWith (play);
        regions.push_back (region);
    }

    startSample = covered.getStart();
    lengthInSamples = covered.getLength();
}

// The regions point into the sources, so they are cleared first.
ARARegionSequenceReader::~ARARegionSequenceReader()
{
    regions.clear();
    sources.clear();
}

// The address is that of the ARAPlaybackRegion base, which can differ from the address of the
// derived object. Code that compares identities has to convert in the same way.
const void* ARARegionSequenceReader::identityOf (const LoudnessARAPlaybackRegion* clip) noexcept
{
    return static_cast<const ara::ARAPlaybackRegion*> (clip);
}

//==============================================================================
bool ARARegionSequenceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples < 1 || numDestChannels <= 0 || destChannels == nullptr)
        return true;

    // The reader delivers floating-point data, so the int pointers of the JUCE interface really
    // refer to floats. A null channel is one the caller does not want.
    const auto zero = [&] (int offset, int count)
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
            {
                auto* out = reinterpret_cast<float*> (destChannels[c]) + offset;
                std::fill (out, out + count, 0.0f);
            }
    };

    // A request running past the end is zeroed in full and then shortened. With 1000 samples in
    // total, 256 requested from 900 leave 100 to mix, and the other 156 stay silent.
    const std::int64_t remaining = lengthInSamples - startSampleInFile;
    if (remaining < numSamples)
    {
        zero (startOffsetInDestBuffer, numSamples);
        if (remaining <= 0)
            return true;
        numSamples = (int) remaining;
    }

    if (regions.empty())
        return true;

    // mixRegion adds to what is there, so the destination must start at zero.
    zero (startOffsetInDestBuffer, numSamples);

    pointers.resize ((size_t) numDestChannels);
    for (int c = 0; c < numDestChannels; ++c)
        pointers[(size_t) c] = reinterpret_cast<float*> (destChannels[c]);

    // Adding startSample turns a position in the stream into one on the host's timeline. If one
    // clip fails, the whole read fails and the destination holds a partial mix.
    for (const auto& region : regions)
        if (! mixRegion (region, pointers.data(), numDestChannels, startOffsetInDestBuffer,
                         startSampleInFile + startSample, numSamples))
            return false;

    return true;
}

// Returns true without adding anything when the clip does not touch the requested range, and false
// when the region is unusable or its source cannot be read.
bool ARARegionSequenceReader::mixRegion (const Region& region, float* const* destinations, int numDestChannels,
                                         int destOffset, std::int64_t position, int count)
{
    if (region.source == nullptr || region.playStart == region.playEnd || region.sourceLength <= 0)
        return false;

    const auto stretch = juce::Range<std::int64_t> (region.playStart, region.playEnd)
                             .getIntersectionWith ({ position, position + count });
    if (stretch.isEmpty())
        return true;

    auto& source = *region.source;
    const double sourceRate = source.target->getSampleRate();
    const std::int64_t playLength = region.playEnd - region.playStart;
    const std::int64_t sourceCount = source.target->getSampleCount();

    // Sample for sample at equal rates when the lengths differ by rounding only.
    double ratio = 1.0;
    // The ratio is the number of source samples per output sample: one second at 44100 Hz on a
    // 48000 Hz track gives 0.91875. At equal rates, lengths of 48000 and 48002 keep the ratio at
    // 1.
    if (sourceRate != sampleRate || std::abs (region.sourceLength - playLength) > 2)
        ratio = (double) region.sourceLength / (double) playLength;
    if (! std::isfinite (ratio) || ratio <= 0.0)
        return false;

    const double first = (double) (stretch.getStart() - region.playStart) * ratio + (double) region.sourceStart;
    const double last = (double) (stretch.getLength() - 1) * ratio + first;
    if (! std::isfinite (first) || ! std::isfinite (last))
        return false;

    // The block runs from a to b, both included, with one sample after the last position for
    // interpolation and clipped to the source. Positions 10.5 to 19.2 give a = 10 and b = 20, so
    // 11 samples are needed.
    const std::int64_t a = std::clamp<std::int64_t> ((std::int64_t) std::floor (first), 0, sourceCount);
    const std::int64_t lastFloor = (std::int64_t) std::floor (last);
    const std::int64_t b = lastFloor < -1 ? 0 : std::min<std::int64_t> (lastFloor + 1, sourceCount - 1);
    // The stretch lies wholly behind the end of the source, which counts as silence and not as an
    // error.
    if (b < a)
        return true;
    if (b - a + 1 > maxInt)
        return false;

    const int needed = (int) (b - a + 1);
    if (! source.read (a, needed))
        return false;

    auto& block = source.block;
    // The committed renders are addressed in source samples, so they go onto the block before the
    // rate conversion.
    for (auto* lower : region.committedInputs)
        if (lower != nullptr)
            lower->readCommittedRender (block.getArrayOfWritePointers(), block.getNumChannels(), a, needed);

    const int sourceChannels = block.getNumChannels();
    for (int i = 0; i < numDestChannels; ++i)
    {
        // Channels are matched by index, except that a mono source also feeds the second channel.
        // Further channels without a counterpart receive nothing from this clip.
        const int from = i < sourceChannels ? i : (i == 1 && sourceChannels == 1 ? 0 : -1);
        if (from < 0 || destinations[i] == nullptr)
            continue;

        const float* in = block.getReadPointer (from);
        float* out = destinations[i] + destOffset + (stretch.getStart() - position);
        for (std::int64_t j = 0; j < stretch.getLength(); ++j)
        {
            // The position is computed afresh from j, because adding the ratio step by step would
            // accumulate rounding errors.
            const double e = (double) j * ratio + first;
            const auto f = (std::int64_t) std::floor (e);
            if (f < 0 || f >= sourceCount || f < a || f > b)
                continue;

            const float h = in[f - a];
            // At the end of the source there is no next sample, so the last one is held.
            const float next = f + 1 < sourceCount && f + 1 <= b ? in[f + 1 - a] : h;
            // Position 10.25 gives three quarters of sample 10 and one quarter of sample 11. At
            // ratio 1 the fraction is zero and the sample passes unchanged.
            out[j] += h + (next - h) * (float) (e - (double) f);
        }
    }

    return true;
}

// Lists where the clips lie and renders overlapping ones separately. On false, parts may already
// hold some entries, so the result must be checked before they are used.
bool ARARegionSequenceReader::readParts (LoudnessAudioFile::Parts& parts)
{
    parts.clear();

    if (regions.size() < 2 || lengthInSamples > maxInt)
        return true;

    std::vector<std::int64_t> boundaries;
    for (const auto& region : regions)
    {
        const int start = (int) (region.playStart - startSample);
        parts.segments.push_back ({ identityOf (region.clip), start,
                                    std::max ((int) (region.playEnd - startSample), start) });
        boundaries.push_back (region.playStart);
        boundaries.push_back (region.playEnd);
    }

    // Between two neighbouring distinct edges the set of sounding clips does not change. Clips at
    // 0 to 100 and 60 to 150 give the edges 0, 60, 100 and 150, and just 60 to 100 becomes a
    // group.
    std::sort (boundaries.begin(), boundaries.end());
    boundaries.erase (std::unique (boundaries.begin(), boundaries.end()), boundaries.end());

    const int channelCount = (int) numChannels;
    for (size_t k = 0; k + 1 < boundaries.size(); ++k)
    {
        const auto v = boundaries[k];
        const auto w = boundaries[k + 1];

        std::vector<LoudnessAudioFile::Parts::Entry> shares;
        for (const auto& region : regions)
        {
            if (region.playStart > v || region.playEnd < w)
                continue;

            LoudnessAudioFile::Parts::Entry share;
            share.owner = identityOf (region.clip);
            share.audio.setSize (channelCount, (int) (w - v));
            share.audio.clear();

            // Mixing in chunks limits the size of the source block: 150000 samples are done as
            // 65536, 65536 and 18928.
            for (std::int64_t done = 0; done < w - v;)
            {
                const int n = (int) std::min<std::int64_t> (partChunk, w - v - done);
                if (! mixRegion (region, share.audio.getArrayOfWritePointers(), channelCount, (int) done, v + done, n))
                    return false;
                done += n;
            }

            shares.push_back (std::move (share));
        }

        // An interval with fewer than two clips needs no separate samples, since the segments
        // already describe it.
        if (shares.size() >= 2)
        {
            const int start = (int) (v - startSample);
            parts.groups.push_back ({ start, std::max ((int) (w - startSample), start), std::move (shares) });
        }
    }

    return true;
}
