/*
 * Measures blocks of audio and keeps loudness, RMS, peak and range readings for each channel alone
 * and for all channels linked. initialize builds or reuses the ebur128 states, one weighted and
 * one plain for each LoudnessChannel. addSamples then takes one channel at a time: it replaces
 * non-finite samples, equalises the block, measures that channel and copies it into a shared
 * interleaved buffer. The call for the last channel measures that buffer, so it has to come last
 * in a block. measure feeds the states before it records readings for getMeasurement, and flushLRA
 * works out the range on demand.
 */
#include "LoudnessMeter.h"

#include "vdsp/OrlekVectorOps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace
{
// The integrated bit is left out because measure switches it per call; the range bit is added when
// the states are created.
constexpr int weightedMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK
                             | EBUR128_MODE_HISTOGRAM; // 0x73
constexpr int plainMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_HISTOGRAM; // 0x43
constexpr int rangeBit = 0x08;
// Used for clearing only this bit: EBUR128_MODE_I also contains the momentary bit, and clearing
// the whole mask would switch that off too.
constexpr int integratedBit = 0x04;
constexpr int samplePeakBit = 0x10;
constexpr int truePeakBit = 0x20;

constexpr unsigned minChannels = 1;
constexpr unsigned maxChannels = EBUR128_MAX_CHANNELS;

// Modes are composite, so all bits of the mask must be present. Sharing just the momentary bit
// with EBUR128_MODE_TRUE_PEAK is not enough.
bool hasCapability (int mode, int mask) noexcept { return (mode & mask) == mask; }

// Samples in a duration, clamped to what an int holds; 0 for an unusable rate.
int secondsToSamples (double seconds, double rate) noexcept
{
    // At 48000 Hz, 0.4 s gives 19200 samples. A NaN or infinite rate makes the product non-finite
    // and ends as 0.
    const double samples = std::trunc (seconds * rate);
    if (! std::isfinite (samples) || samples <= 0.0)
        return 0;
    // The comparison is done in double because casting a value beyond INT_MAX to int is undefined.
    return samples >= (double) INT_MAX ? INT_MAX : (int) samples;
}

// Judges the rate as initialize later passes it to the core, cut to whole hertz: 44100.5 is
// checked as 44100.
bool rateUsable (double rate) noexcept
{
    if (! std::isfinite (rate))
        return false;
    const double hz = std::trunc (rate);
    return hz >= (double) EBUR128_MIN_RATE && hz <= (double) EBUR128_MAX_RATE;
}

// Subtracting this turns a level summed over the channels into their mean: 3.01 dB for two
// channels, 0 for one.
double channelCountDb (unsigned channelCount) noexcept
{
    return channelCount > 1 ? 10.0 * std::log10 ((double) channelCount) : 0.0;
}

// An energy expressed like RMS: no K offset, mean over the channels.
float plainLevel (double energy, unsigned channelCount) noexcept
{
    // Two channels with a mean square of 0.5 each sum to 1.0, which is 0 dB; less 3.01 dB for the
    // pair, the result is -3.01, the same as either channel alone. Zero energy has no logarithm
    // and reads LOUDNESS_NONE.
    return energy > 0.0 ? (float) (10.0 * std::log10 (energy) - channelCountDb (channelCount)) : LOUDNESS_NONE;
}

float toLoudness (double energy) noexcept { return (float) energyToLoudness (energy); }
} // namespace

//==============================================================================
LoudnessMeter::LoudnessChannel::LoudnessChannel()
{
    current.fill (LOUDNESS_NONE);
    sum.fill (LOUDNESS_NONE);
    maximum.fill (LOUDNESS_NONE);
    count.fill (0.0f);
    gateLevel.fill (LOUDNESS_NONE);
}

LoudnessMeter::LoudnessChannel::~LoudnessChannel() { destroyStates(); }

// Ownership of the two raw states moves with the object. The source's pointers must become null,
// or both destructors would destroy the same states.
LoudnessMeter::LoudnessChannel::LoudnessChannel (LoudnessChannel&& other) noexcept
    : weightedState (other.weightedState),
      plainState (other.plainState),
      current (other.current),
      sum (other.sum),
      maximum (other.maximum),
      count (other.count),
      gateLevel (other.gateLevel),
      peakHistories (std::move (other.peakHistories)),
      gated (other.gated),
      sinceEdge (other.sinceEdge),
      weightedFedBy (other.weightedFedBy),
      cachedState (other.cachedState),
      cachedIntegrated (other.cachedIntegrated),
      cachedBlockCount (other.cachedBlockCount),
      cacheValid (other.cacheValid)
{
    other.weightedState = nullptr;
    other.plainState = nullptr;
    other.cachedState = nullptr;
    other.cacheValid = false;
}

LoudnessMeter::LoudnessChannel& LoudnessMeter::LoudnessChannel::operator= (LoudnessChannel&& other) noexcept
{
    if (this != &other)
    {
        // Its own states go first, since overwriting the pointers would leak them. The
        // self-assignment test above keeps this from destroying the very states about to be taken.
        destroyStates();
        weightedState = std::exchange (other.weightedState, nullptr);
        plainState = std::exchange (other.plainState, nullptr);
        current = other.current;
        sum = other.sum;
        maximum = other.maximum;
        count = other.count;
        gateLevel = other.gateLevel;
        peakHistories = std::move (other.peakHistories);
        gated = other.gated;
        sinceEdge = other.sinceEdge;
        weightedFedBy = other.weightedFedBy;
        cachedState = std::exchange (other.cachedState, nullptr);
        cachedIntegrated = other.cachedIntegrated;
        cachedBlockCount = other.cachedBlockCount;
        cacheValid = std::exchange (other.cacheValid, false);
    }
    return *this;
}

void LoudnessMeter::LoudnessChannel::destroyStates() noexcept
{
    ebur128_destroy (&weightedState);
    ebur128_destroy (&plainState);
    // The integrated cache is keyed by state address. A state created later may get the same
    // address, so a kept key could match a value that belongs to the destroyed one.
    cachedState = nullptr;
    cacheValid = false;
}

//==============================================================================
LoudnessMeter::LoudnessMeter() = default;

LoudnessMeter::~LoudnessMeter() { cleanup(); }

void LoudnessMeter::prefault (unsigned types) noexcept
{
    // Bit 0 stands for the per-channel states and bit 1 for the linked ones. If statesPrefaulted
    // is 1 and both groups are asked for, wanted is 3 and parts is 2, so just the linked states
    // are touched.
    const unsigned wanted = ((types & perChannelTypeMask) != 0 ? 1u : 0u) | ((types & linkedTypeMask) != 0 ? 2u : 0u);
    const unsigned parts = wanted & ~statesPrefaulted;
    statesPrefaulted |= parts;

    if ((parts & 1u) != 0)
        for (auto& channel : perChannel)
        {
            ebur128_prefault (channel.weightedState);
            ebur128_prefault (channel.plainState);
        }

    if ((parts & 2u) != 0)
    {
        ebur128_prefault (linked.weightedState);
        ebur128_prefault (linked.plainState);
    }
}

void LoudnessMeter::releasePages() noexcept
{
    // Forgetting what was prefaulted makes the next prefault go through the states again.
    statesPrefaulted = 0;

    for (auto& channel : perChannel)
    {
        ebur128_release_pages (channel.weightedState);
        ebur128_release_pages (channel.plainState);
    }
    ebur128_release_pages (linked.weightedState);
    ebur128_release_pages (linked.plainState);
}

void LoudnessMeter::initialize (int channels, double newSampleRate, LoudnessWindowType type, int newBlockSize,
                                bool newGainCorrection, const std::optional<juce::AudioChannelSet>& layout)
{
    // These values are fixed when a state is created, so a change in one of them forces a rebuild.
    // The range bit is compared through statesHaveRange, because rangeEnabled may have changed
    // since the states were made. A NaN rate never equals itself and so always rebuilds.
    const bool reuse = channels >= 1 && (std::size_t) channels == perChannel.size() && newSampleRate == sampleRate
                    && newBlockSize == blockSize && newGainCorrection == gainCorrection
                    && rangeEnabled == statesHaveRange;

    if (reuse)
    {
        // Reuse clears the measurements but keeps the allocated states, which spares destroying
        // and creating them.
        for (auto& channel : perChannel)
            resetChannel (channel);
        resetChannel (linked);
        loudnessRange = LOUDNESS_NONE;
        rangeChannelCount = 0.0f;
        rangePending = true;
        detectorEQ.clearFilterMemories();
    }
    else
    {
        cleanup();
    }

    weighting = IIR_CONTOUR_K_WEIGHTING;
    // The states do not get the weighting here; the next addSamples writes it into them before it
    // measures.
    weightingPending = true;
    gainCorrection = newGainCorrection;
    measurementBasis = MEASUREMENT_BASIS_LUFS;
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    // At 48000 Hz the three windows are 14400, 19200 and 144000 samples. With an unusable rate
    // they become 0, which the window readings answer with LOUDNESS_NONE.
    rmsWindow = secondsToSamples (0.3, newSampleRate);
    momentaryWindow = secondsToSamples (0.4, newSampleRate);
    shortTermWindow = secondsToSamples (3.0, newSampleRate);
    channelLayout = layout;

    // A negative count means no channels. In the range check below, its cast to unsigned gives a
    // huge value that fails the upper limit.
    const auto n = (std::size_t) std::max (channels, 0);
    // On reuse the size already matches and the states survive; after cleanup the vector is empty,
    // so these are new channels without states.
    perChannel.resize (n);

    // The linked state interleaves all channels, so the core's channel limit
    // applies to the whole meter; outside it, or outside the core's rates, the
    // meter has no states and measures nothing.
    if (! reuse && (unsigned) channels >= minChannels && (unsigned) channels <= maxChannels && rateUsable (newSampleRate))
    {
        const auto rate = (unsigned long) std::trunc (newSampleRate);
        const int keep = std::max (newBlockSize, 0);
        const int extra = rangeEnabled ? rangeBit : 0;
        const int correction = newGainCorrection ? 1 : 0;

        for (auto& channel : perChannel)
        {
            // Both mono states of a channel can be fed the same samples. The weighted one serves
            // the loudness windows, the peaks and integrated loudness in LUFS; the plain one
            // serves RMS and integrated level in dB, and takes no gain correction. Either may be
            // null if creation fails, so the readers test for that.
            channel.weightedState = ebur128_init (1, rate, weightedMode | extra, keep, correction);
            channel.plainState = ebur128_init (1, rate, plainMode | extra, keep, 0);
        }

        linked.weightedState = ebur128_init ((unsigned) channels, rate, weightedMode | extra, keep, correction);
        linked.plainState = ebur128_init ((unsigned) channels, rate, plainMode | extra, keep, 0);
    }

    if (! reuse)
    {
        // Remembers what the new states were created with, for the reuse test of the next
        // initialize.
        statesHaveRange = rangeEnabled;
        statesPrefaulted = 0;
    }

    setChannelValues (channels, layout);

    // A full count since the last edge means that no edge is recent. Starting from 0 would make
    // the first block look like the start of sound after a pause and restart the sums.
    for (auto& channel : perChannel)
        channel.sinceEdge.fill (shortTermWindow);
    linked.sinceEdge.fill (shortTermWindow);

    // One valid type sets one bit, the count or the all value enables everything, and any other
    // value leaves the mask empty, so addSamples then takes no readings.
    if (type >= 0 && type < LOUDNESS_TYPE_COUNT)
        typeMask = 1u << type;
    else if (type == LOUDNESS_TYPE_COUNT || type == LOUDNESS_TYPE_ALL)
        typeMask = allTypesMask;
    else
        typeMask = 0;
    rangePending = true;

    // The histories learn the block size from their first block; telling them
    // now sizes their rings here rather than on the audio thread.
    auto prepareHistories = [this] (LoudnessChannel& channel)
    {
        if (blockSize > 0)
            for (auto& history : channel.peakHistories)
                if (history.blockSize <= 0)
                    history.blockSize = blockSize;
        configurePeakHistories (channel);
    };
    for (auto& channel : perChannel)
        prepareHistories (channel);
    prepareHistories (linked);

    // The windowed sums get room for the longest windows the owner sets
    // (configureMeter only ever scales these down), so that changing a window
    // on the audio thread never allocates, whatever the rate makes of 100 ms.
    // The RMS window is read from the plain state's momentary sum; giving it
    // its length here keeps the block path free of allocation.
    auto prepareSums = [this] (LoudnessChannel& channel)
    {
        for (auto* state : { channel.weightedState, channel.plainState })
        {
            if (RunningSum* sum = ebur128_momentary_sum (state))
                sum->reserve ((unsigned long) std::max ({ momentaryWindow, rmsWindow, 1 }));
            if (RunningSum* sum = ebur128_short_term_sum (state))
                sum->reserve ((unsigned long) std::max (shortTermWindow, 1));
        }
        // This length is set after the reserve above, so the resize stays within the room already
        // made.
        if (RunningSum* sum = ebur128_momentary_sum (channel.plainState); sum != nullptr && rmsWindow > 0)
            sum->resize ((unsigned long) rmsWindow);
    };
    for (auto& channel : perChannel)
        prepareSums (channel);
    prepareSums (linked);

    if (n >= 1 && newBlockSize > 0)
    {
        const auto frames = (std::size_t) newBlockSize;
        // The buffers grow but do not shrink here: two channels of 512 frames need 1024 floats.
        // Blocks up to this size then need no allocation in addSamples, while a longer block still
        // grows them there.
        if (interleaved.size() < n * frames)
            interleaved.resize (n * frames, 0.0f);
        if (silence.size() < frames)
            silence.resize (frames, 0.0f);
        if (converted.size() < frames)
            converted.resize (frames, 0.0f);
        if (finite.size() < frames)
            finite.resize (frames, 0.0f);
    }

    detectorEQ.initialize (channels, newSampleRate, newBlockSize);
}

void LoudnessMeter::setChannelValues (int channels, const std::optional<juce::AudioChannelSet>& layout)
{
    // The same position can count differently alone and linked: the mono states are given their
    // values here, the linked ones further down.
    for (std::size_t j = 0; j < perChannel.size(); ++j)
    {
        auto& channel = perChannel[j];
        if (channel.weightedState != nullptr)
        {
            // One channel of a stereo pair alone reads like the pair: counted twice.
            int value = 1;
            // For two channels this comes before the layout, so the named positions of a stereo
            // pair have no effect on the mono states.
            if (channels == 2)
                value = EBUR128_DUAL_MONO;
            else if (layout.has_value())
                value = channelTypeToEbur (layout->getTypeOfChannel ((int) j));
            ebur128_set_channel (channel.weightedState, 0, value);
        }
        if (channel.plainState != nullptr)
        {
            // Plain states give each channel the value 1 whatever the layout, so a channel the
            // weighted state leaves out, such as an LFE, still counts in RMS.
            ebur128_set_channel (channel.plainState, 0, 1);
            channel.plainState->unweighted = 1;
        }
    }

    // With a layout, the linked state takes each channel's position from it. Without one, up to
    // eight channels keep the map the core set up itself.
    if (linked.weightedState != nullptr && layout.has_value())
        for (unsigned j = 0; j < linked.weightedState->channels; ++j)
            ebur128_set_channel (linked.weightedState, j, channelTypeToEbur (layout->getTypeOfChannel ((int) j)));

    // Past eight channels no named layout exists for the count, and the core's
    // own map (the first six as 5.1) would leave channel 4 and every channel
    // beyond the sixth out: channels without positions are linked as they are
    // measured alone, each with weight 1.
    if (linked.weightedState != nullptr && ! layout.has_value() && channels > 8)
        for (unsigned j = 0; j < linked.weightedState->channels; ++j)
            ebur128_set_channel (linked.weightedState, j, 1);

    if (linked.plainState != nullptr)
    {
        for (unsigned j = 0; j < linked.plainState->channels; ++j)
            ebur128_set_channel (linked.plainState, j, 1);
        linked.plainState->unweighted = 1;
    }
}

//==============================================================================
void LoudnessMeter::addSamples (int channel, const double* samples, int count, const LoudnessMeter* twin)
{
    if (count <= 0)
        return;

    if (samples == nullptr)
    {
        // The cast picks the float overload, which turns a null block into silence; a plain
        // nullptr passed as const double* would come back to this method.
        addSamples (channel, static_cast<const float*> (nullptr), count, twin);
        return;
    }

    const auto frames = (std::size_t) count;
    // Conversion has a buffer of its own, separate from the one the float overload uses for
    // replacing non-finite samples, so the two copies do not overlap.
    if (converted.size() < frames)
        converted.resize (frames);
    for (std::size_t i = 0; i < frames; ++i)
        converted[i] = (float) samples[i];

    addSamples (channel, converted.data(), count, twin);
}

void LoudnessMeter::addSamples (int channel, const float* samples, int count, const LoudnessMeter* twin)
{
    if (count < 1 || channel < 0 || (std::size_t) channel >= perChannel.size())
        return;

    // Numbers the accepted feeds. measure stamps a channel with this number, and twinChannel
    // compares the stamp to tell whether the twin has just measured the same channel.
    ++calls;

    rangePending = true;
    const auto frames = (std::size_t) count;

    if (samples == nullptr)
    {
        // A null block counts as silence rather than being skipped, so the windows and peak
        // histories still move on by count samples. The buffer is only read, which keeps it zero.
        if (silence.size() < frames)
            silence.resize (frames, 0.0f);
        samples = silence.data();
    }
    else if (! OrlekVectorOps::allFinite (samples, count))
    {
        if (finite.size() < frames)
            finite.resize (frames);
        // The caller's block is const, so the repair works on a copy. A single NaN let through
        // would stay in recursive filters and running sums long after the block had passed.
        std::copy_n (samples, frames, finite.data());
        OrlekVectorOps::zeroNonFinite (finite.data(), count);
        samples = finite.data();
    }

    // Equalising comes before both the per-channel and the linked measurement, so they see the
    // same signal.
    const float* measured = equalise (channel, samples, count);

    // Applied on the feeding call, before any frames are added, so a block is not weighted partly
    // by one kind and partly by another.
    if (weightingPending)
        applyPendingWeighting();

    auto& target = perChannel[(std::size_t) channel];
    // Types outside the mask, or without a state, thus read LOUDNESS_NONE instead of a value from
    // an earlier block.
    target.current.fill (LOUDNESS_NONE);

    // Only a twin that weighs alike can stand in for the weighting.
    if (twin != nullptr
        && (twin == this || twin->perChannel.size() != perChannel.size() || twin->weighting != weighting
            || twin->weightingPending || ! twin->detectorEQ.isBypassed() || ! detectorEQ.isBypassed()))
        twin = nullptr;

    // flushLRA reads the range from the linked state when linked types are on. The mono states
    // therefore need feeding for the range only when no linked type is enabled.
    if ((typeMask & perChannelTypeMask) != 0)
        measure (target, measured, count, 1, perChannelTypes, (typeMask & linkedTypeMask) == 0 && rangeEnabled,
                 twin != nullptr ? twinChannel (twin, twin->perChannel[(std::size_t) channel]) : nullptr);

    if ((typeMask & linkedTypeMask) != 0)
    {
        const std::size_t n = perChannel.size();
        const bool linkedMeasurable = linked.weightedState != nullptr || linked.plainState != nullptr;

        if (linkedMeasurable)
        {
            if (interleaved.size() < n * frames)
                interleaved.resize (n * frames, 0.0f);

            // Frame i of a channel lands at i * n + channel: with two channels, frame 3 of channel
            // 1 goes to index 7.
            float* column = interleaved.data() + channel;
            for (std::size_t i = 0; i < frames; ++i)
                column[i * n] = measured[i];
        }

        // The last channel completes the frames. The other channels must have been fed before it
        // with the same count, or their columns still hold older samples.
        if ((std::size_t) channel == n - 1)
            measure (linked, interleaved.data(), count, (unsigned) n, linkedTypes, rangeEnabled,
                     twin != nullptr ? twinChannel (twin, twin->linked) : nullptr);
    }
}

// In a stereo twin whose latest call was number 10 for channel 1, that channel and the linked one
// carry stamp 10 and can be used, while channel 0 carries 9 and cannot. The twin is therefore fed
// the same channel just before this meter.
const LoudnessMeter::LoudnessChannel* LoudnessMeter::twinChannel (const LoudnessMeter* twin,
                                                                  const LoudnessChannel& theirs) const noexcept
{
    // The twin's channel counts only when the twin's latest call fed it.
    return theirs.weightedState != nullptr && theirs.weightedFedBy == twin->calls ? &theirs : nullptr;
}

const float* LoudnessMeter::equalise (int channel, const float* block, int count)
{
    // The result is a pointer to the input, to one of the equaliser's two outputs, or to a blend
    // of them; the input block itself is not changed.
    const auto [pre, post] = detectorEQ.processPrePost (channel, block, count);

    if (pre == nullptr)
        return block;
    if (post == nullptr)
        return pre;

    float mix = detectorEQ.getMix();
    if (! (mix > 0.0f)) // also catches NaN
        mix = 0.0f;
    mix = std::min (mix, 1.0f);

    // Near either end of the mix one output is returned as it is, which avoids a blend that would
    // hardly differ.
    if (std::abs (mix - 1.0f) <= 1e-6f)
        return post;
    if (mix <= 1e-6f || pre == post)
        return pre;

    float* blended = detectorEQ.getMixBuffer (count);
    if (blended == nullptr)
        return pre;

    // With a mix of 0.25, a pre sample of 0.8 and a post sample of 0.4 give 0.6 + 0.1 = 0.7.
    const float dry = 1.0f - mix;
    for (int i = 0; i < count; ++i)
        blended[i] = pre[i] * dry + post[i] * mix;
    return blended;
}

void LoudnessMeter::applyPendingWeighting() noexcept
{
    // The core has a filter for the five weighting kinds only.
    const int kind = (weighting >= 0 && weighting < IIR_CONTOUR_COUNT) ? weighting : IIR_CONTOUR_K_WEIGHTING;

    // Only the weighted states get the kind; the plain ones are marked unweighted in
    // setChannelValues.
    for (auto& channel : perChannel)
        if (channel.weightedState != nullptr)
            channel.weightedState->weighting = kind;
    if (linked.weightedState != nullptr)
        linked.weightedState->weighting = kind;

    weightingPending = false;
}

//==============================================================================
void LoudnessMeter::measure (LoudnessChannel& channel, const float* frames, int count, unsigned channelCount,
                             const TypeSet& types, bool feedForRange, const LoudnessChannel* like)
{
    // Works in two phases: the states that a wanted type needs are fed first, then each wanted
    // type is read and recorded. The readings rely on the block being in the states already.
    const auto frameCount = (unsigned long) count;

    if (auto* state = channel.weightedState;
        state != nullptr
        && (hasType (types.momentary) || hasType (types.shortTerm) || hasType (types.truePeak) || hasType (types.peak)
            || hasType (types.integrated) || feedForRange))
    {
        // Integrated measurement is switched per call, so its blocks are gathered only while the
        // type is enabled.
        if (hasType (types.integrated))
            state->mode |= EBUR128_MODE_I;
        else
            state->mode &= ~integratedBit;

        // Peaks that nobody reads are not scanned in this call, and window
        // sums that nobody reads catch up only when they are read again.
        ebur128_defer_window_sums (state, ! hasType (types.momentary), ! hasType (types.shortTerm));
        // Saved after the integrated bit is settled and put back once the frames are in. Without
        // that, the peak bits cleared below would stay off, and measurePeak, which tests them,
        // would give no reading later.
        const int mode = state->mode;
        if (! hasType (types.truePeak))
            state->mode &= ~truePeakBit;
        // The sample peak is still needed when just the true peak is read, because measurePeak
        // takes the larger of the two.
        if (! hasType (types.truePeak) && ! hasType (types.peak))
            state->mode &= ~samplePeakBit;

        if (like != nullptr)
            ebur128_add_frames_like (state, frames, frameCount, like->weightedState);
        else
            ebur128_add_frames (state, frames, frameCount, 1.0);
        state->mode = mode;
        channel.weightedFedBy = calls;
    }

    // The dB basis takes integrated level from the plain state, which otherwise is fed for RMS
    // alone.
    const bool plainIntegrated = hasType (types.integrated) && measurementBasis == MEASUREMENT_BASIS_DB;

    if (auto* state = channel.plainState; state != nullptr && (hasType (types.rms) || plainIntegrated))
    {
        if (plainIntegrated)
            state->mode |= EBUR128_MODE_I;
        else
            state->mode &= ~integratedBit;

        // The plain state's momentary sum is the RMS window; its short-term sum serves no reading.
        ebur128_defer_window_sums (state, ! hasType (types.rms), true);
        ebur128_add_frames (state, frames, frameCount, 1.0);
    }

    auto* weighted = channel.weightedState;

    if (hasType (types.momentary))
    {
        // The last argument is the standard length, used when the set window is negative: four
        // times 100 ms, or 19200 frames at 48000 Hz.
        record (channel, LOUDNESS_ALGORITHM_MOMENTARY,
                measureWindow (channel, LOUDNESS_ALGORITHM_MOMENTARY, count, momentaryWindow,
                               weighted != nullptr ? ebur128_momentary_sum (weighted) : nullptr,
                               4 * ebur128_samples_in_100ms (weighted)));
        // The edge moves on after the reading, because measureWindow adds the current block to the
        // distance itself; advancing first would count the block twice.
        advanceEdge (channel, LOUDNESS_ALGORITHM_MOMENTARY, count);
    }

    if (hasType (types.shortTerm))
    {
        record (channel, LOUDNESS_ALGORITHM_SHORT_TERM,
                measureWindow (channel, LOUDNESS_ALGORITHM_SHORT_TERM, count, shortTermWindow,
                               weighted != nullptr ? ebur128_short_term_sum (weighted) : nullptr,
                               30 * ebur128_samples_in_100ms (weighted)));
        advanceEdge (channel, LOUDNESS_ALGORITHM_SHORT_TERM, count);
    }

    if (hasType (types.integrated))
    {
        // Integrated comes before the peaks: after an edge it clears their all-time maxima, and
        // the current block's peaks must then go into the cleared ones.
        record (channel, LOUDNESS_ALGORITHM_INTEGRATED, measureIntegrated (channel, count, channelCount));
        advanceEdge (channel, LOUDNESS_ALGORITHM_INTEGRATED, count);
    }

    if (hasType (types.rms))
    {
        record (channel, LOUDNESS_ALGORITHM_RMS, measureRms (channel, count, channelCount));
        advanceEdge (channel, LOUDNESS_ALGORITHM_RMS, count);
    }

    // Peaks describe the current block and have no window, so there is no edge to advance.
    if (hasType (types.truePeak))
        record (channel, LOUDNESS_ALGORITHM_TRUE_PEAK, measurePeak (channel, true, count, channelCount));

    if (hasType (types.peak))
        record (channel, LOUDNESS_ALGORITHM_PEAK, measurePeak (channel, false, count, channelCount));
}

float LoudnessMeter::measureWindow (LoudnessChannel& channel, int algorithm, int count, int window, RunningSum* sum,
                                    std::uint64_t standardWindow)
{
    auto* state = channel.weightedState;
    if (state == nullptr)
        return LOUDNESS_NONE;

    // The gate runs before the distance is read, since it may set it to 0 for this very block. The
    // level it judges is that of the block alone, not of the window.
    if (adaptiveEdges)
        updateGate (channel, algorithm, blockLevel (state, count, state->channels, false));

    const std::int64_t since = channel.sinceEdge[(std::size_t) algorithm];
    // A negative window selects the standard length, while 0 switches the reading off.
    const std::int64_t fullWindow = window < 0 ? (std::int64_t) standardWindow : (std::int64_t) window;
    if (fullWindow <= 0)
        return LOUDNESS_NONE;

    // After an edge the window grows with the sound. With a window of 19200 and blocks of 512 it
    // covers 512 frames, then 1024, and so on up to 18944; the 38th block would make 19456, so
    // from there the full 19200 apply.
    const std::int64_t sinceWithBlock = since + count;
    std::uint64_t frames = 0;

    if (sinceWithBlock < fullWindow)
    {
        // Only the audio since the edge counts.
        if (since == 0)
            restartSums (state, count);
        // A window lengthened since the edge must not drop what the edge kept.
        if (sum != nullptr && sum->windowLength < (std::uint64_t) sinceWithBlock)
            sum->resize ((unsigned long) fullWindow);
        frames = (std::uint64_t) sinceWithBlock;
    }
    else
    {
        if (sum != nullptr && sum->windowLength != (std::uint64_t) fullWindow)
        {
            // Changing the length alone does not refill the sum, so the reset that follows makes
            // it cover the whole new window. The clamp is there because reset takes an int.
            sum->resize ((unsigned long) fullWindow);
            sum->reset ((int) std::min<std::int64_t> (fullWindow, INT_MAX));
        }
        frames = (std::uint64_t) fullWindow;
    }

    // A state that holds less audio than the window asks for gives no reading rather than one over
    // a shorter span.
    if (frames > ebur128_audio_frames (state))
        return LOUDNESS_NONE;

    // work is a scratch member that blockLevel also writes, so it has to be used before the next
    // measurement overwrites it.
    if (ebur128_calc_gating_block (state, (unsigned long) frames, &work, sum) != EBUR128_SUCCESS)
        return LOUDNESS_NONE;
    return toLoudness (work);
}

float LoudnessMeter::measureIntegrated (LoudnessChannel& channel, int count, unsigned channelCount)
{
    // The basis decides both the state and the scale: dB reads the plain state, and any other
    // basis reads the weighted one.
    const bool plainBasis = measurementBasis == MEASUREMENT_BASIS_DB;
    auto* state = plainBasis ? channel.plainState : channel.weightedState;
    if (state == nullptr)
        return LOUDNESS_NONE;

    if (adaptiveEdges)
        updateGate (channel, LOUDNESS_ALGORITHM_INTEGRATED, blockLevel (state, count, channelCount, plainBasis));

    // After a pause the peak maxima restart with the integrated measurement.
    if (channel.sinceEdge[LOUDNESS_ALGORITHM_INTEGRATED] == 0 && count < shortTermWindow)
    {
        channel.peakHistories[LOUDNESS_ALGORITHM_TRUE_PEAK].allTimeMax = LOUDNESS_NONE;
        channel.peakHistories[LOUDNESS_ALGORITHM_PEAK].allTimeMax = LOUDNESS_NONE;
        // Only the running sums restart; the state is not reset, so the blocks already gathered
        // for the integrated value stay in it.
        restartSums (state, count);
    }

    // The integrated value can change only when another gating block is complete, which happens
    // about every 100 ms, so most short audio blocks return the cached value. Comparing the state
    // as well catches a switch of basis.
    const auto blocks = ebur128_block_count (state);
    if (channel.cacheValid && channel.cachedState == state && channel.cachedBlockCount == blocks)
        return channel.cachedIntegrated;

    float value = LOUDNESS_NONE;
    if (measurementBasis == MEASUREMENT_BASIS_LUFS || plainBasis)
    {
        // A basis other than LUFS or dB skips this calculation and reads LOUDNESS_NONE. So does a
        // measurement in which no block passes the gate, since its result is not finite.
        work = -std::numeric_limits<double>::infinity();
        // On the dB basis, adding 0.691 takes out the offset that the loudness formula subtracts.
        // A stereo energy sum of 1.0 comes back as -0.691, so the reading is 0 - 3.01 = -3.01.
        if (ebur128_gated_loudness (&state, 1, &work) == EBUR128_SUCCESS && std::isfinite (work))
            value = plainBasis ? (float) (work + 0.691 - channelCountDb (channelCount)) : (float) work;
    }

    // A result of LOUDNESS_NONE is cached as well, and holds until the block count changes.
    channel.cachedState = state;
    channel.cachedIntegrated = value;
    channel.cachedBlockCount = blocks;
    channel.cacheValid = true;
    return value;
}

float LoudnessMeter::measureRms (LoudnessChannel& channel, int count, unsigned channelCount)
{
    auto* state = channel.plainState;
    if (state == nullptr)
        return LOUDNESS_NONE;

    if (adaptiveEdges)
        updateGate (channel, LOUDNESS_ALGORITHM_RMS, blockLevel (state, count, channelCount, true));

    // As in measureWindow, a recent edge shortens the span to the audio since then. Here the
    // shorter of the two lengths is taken directly, and a window of 0 leads to no reading.
    const std::int64_t since = channel.sinceEdge[LOUDNESS_ALGORITHM_RMS];
    const std::int64_t fullWindow = rmsWindow < 0 ? secondsToSamples (0.3, sampleRate) : rmsWindow;
    const std::int64_t frames = std::min (fullWindow, since + count);

    if (since == 0)
        restartSums (state, count);

    if (frames <= 0 || (std::uint64_t) frames > ebur128_audio_frames (state))
        return LOUDNESS_NONE;

    // The plain state's momentary sum serves nothing else, so it is kept at the
    // RMS window: the window's energy is then one read per channel instead of a
    // pass over the buffer on every block. It holds the same values the buffer
    // does, and after an edge it covers exactly the samples since the edge.
    RunningSum* sum = ebur128_momentary_sum (state);
    if (sum != nullptr)
    {
        // While the span is still growing, the sum is only lengthened, and only if it would drop
        // frames. Resetting it to the full window would bring back audio from before the edge.
        if (frames < fullWindow)
        {
            if (sum->windowLength < (std::uint64_t) frames)
                sum->resize ((unsigned long) fullWindow);
        }
        else if (sum->windowLength != (std::uint64_t) fullWindow)
        {
            sum->resize ((unsigned long) fullWindow);
            sum->reset ((int) std::min<std::int64_t> (fullWindow, INT_MAX));
        }
    }

    if (ebur128_calc_gating_block (state, (unsigned long) frames, &work, sum) != EBUR128_SUCCESS)
        return LOUDNESS_NONE;
    return plainLevel (work, channelCount);
}

float LoudnessMeter::measurePeak (LoudnessChannel& channel, bool truePeak, int count, unsigned channelCount)
{
    float value = LOUDNESS_NONE;

    if (auto* state = channel.weightedState;
        state != nullptr
        && hasCapability (state->mode, truePeak ? EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_SAMPLE_PEAK))
    {
        // The loudest channel decides the reading, for a linked measurement too; peaks are neither
        // summed nor averaged.
        double peak = 0.0;
        for (unsigned c = 0; c < std::min (channelCount, state->channels); ++c)
        {
            // The sample peak is a lower bound for the true peak: an interpolated maximum can miss
            // the exact sample positions and come out smaller.
            double v = ebur128_block_sample_peak (state, c);
            if (truePeak)
                v = std::max (v, ebur128_block_true_peak (state, c));
            peak = std::max (peak, v);
        }
        value = (float) linearToDecibels (peak);
    }

    // Runs even without a reading, so the history's time moves on with every block.
    channel.peakHistories[truePeak ? LOUDNESS_ALGORITHM_TRUE_PEAK : LOUDNESS_ALGORITHM_PEAK].addPeak (value, count);
    return value;
}

float LoudnessMeter::blockLevel (ebur128_state* state, int count, unsigned channelCount, bool plainScale)
{
    // A block longer than the audio the state holds cannot be judged and reads LOUDNESS_NONE,
    // which the silence gate in updateGate takes for silence.
    if ((std::uint64_t) count > ebur128_audio_frames (state))
        return LOUDNESS_NONE;
    // No running sum is passed, because those cover whole windows and the gate needs just this
    // block.
    if (ebur128_calc_gating_block (state, (unsigned long) count, &work, nullptr) != EBUR128_SUCCESS)
        return LOUDNESS_NONE;
    return plainScale ? plainLevel (work, channelCount) : toLoudness (work);
}

void LoudnessMeter::updateGate (LoudnessChannel& channel, int algorithm, float level) noexcept
{
    const auto a = (std::size_t) algorithm;
    channel.gateLevel[a] = level;

    // A distance of 0 tells the reading that follows to restart its sums and count from this
    // block.
    auto edge = [&channel, a] (bool gated)
    {
        channel.gated[a] = gated;
        channel.sinceEdge[a] = 0;
    };

    // Only a crossing makes an edge. With a threshold of -40, the levels -30, -50, -55 and -35
    // give edges at -50 and at -35; the block at -55 changes nothing. The falling edge restarts
    // the window as well as the rising one.
    if (adaptiveType == 1)
    {
        if (level < adaptiveThreshold && ! channel.gated[a])
            edge (true);
        else if (level >= adaptiveThreshold && channel.gated[a])
            edge (false);
    }
    else if (adaptiveType == 0)
    {
        // Every silent block is an edge, so the window starts with the sound.
        if (level == LOUDNESS_NONE)
            edge (true);
        else if (channel.gated[a])
            edge (false);
    }
}

int LoudnessMeter::shortTermCap() const noexcept
{
    return shortTermWindow >= 0 ? shortTermWindow : secondsToSamples (3.0, sampleRate);
}

void LoudnessMeter::advanceEdge (LoudnessChannel& channel, int algorithm, int count) const noexcept
{
    // The distance stops at the short-term window, so it cannot overflow however long the sound
    // lasts: with a cap of 144000, 143900 + 512 is stored as 144000. The addition is done in 64
    // bits first.
    auto& since = channel.sinceEdge[(std::size_t) algorithm];
    since = (int) std::min<std::int64_t> (shortTermCap(), (std::int64_t) since + count);
}

void LoudnessMeter::record (LoudnessChannel& channel, int algorithm, float value) noexcept
{
    const auto a = (std::size_t) algorithm;
    channel.current[a] = value;

    // Blocks without a reading change only the current value, so pauses do not pull down the mean.
    if (std::isfinite (value))
    {
        // The sum holds decibel values, not energies: readings of -20 and -30 give -50 over a
        // count of 2, a mean of -25. A sum that is not finite yet counts as 0.
        channel.sum[a] = (std::isfinite (channel.sum[a]) ? channel.sum[a] : 0.0f) + value;
        channel.maximum[a] = std::max (channel.maximum[a], value);
        channel.count[a] += 1.0f;
    }
}

void LoudnessMeter::restartSums (ebur128_state* state, int keep)
{
    // Keeping the block just measured makes the restarted sums cover exactly
    // the audio since the edge.
    for (auto* sum : { ebur128_integrated_sum (state), ebur128_range_sum (state), ebur128_momentary_sum (state),
                       ebur128_short_term_sum (state) })
        if (sum != nullptr)
            sum->reset (std::max (keep, 0));
}

//==============================================================================
float LoudnessMeter::getMeasurement (int channel, LoudnessWindowType type, bool accumulated) const
{
    // For the other types the linked channel is read and the channel argument is ignored. For
    // these, at() throws when there is no such channel, including a negative one, whose cast gives
    // a huge index.
    const bool perChannelType = (type >= LOUDNESS_TYPE_MOMENTARY && type <= LOUDNESS_TYPE_PEAK)
                             || type == LOUDNESS_TYPE_INTEGRATED || type == LOUDNESS_TYPE_ALL;
    const auto& source = perChannelType ? perChannel.at ((std::size_t) channel) : linked;
    const auto a = (std::size_t) loudnessAlgorithmOf (type);

    if (! accumulated)
        return source.current[a];
    // Accumulated peaks are maxima, since a mean of peaks would hide the highest; the other types
    // give the mean of their recorded readings.
    if (isPeakLoudnessType (type))
        return source.maximum[a];
    return source.count[a] > 0.0f ? source.sum[a] / source.count[a] : LOUDNESS_NONE;
}

float LoudnessMeter::rangeOf (LoudnessChannel& channel) const
{
    // A range is the difference of two levels, so the plain state needs no correction for offset
    // or channel count here. States created without the range bit return an error and read
    // LOUDNESS_NONE.
    auto* state = measurementBasis == MEASUREMENT_BASIS_DB ? channel.plainState : channel.weightedState;
    if (state == nullptr)
        return LOUDNESS_NONE;

    double range = 0.0;
    if (ebur128_loudness_range_multiple (&state, 1, &range) != EBUR128_SUCCESS)
        return LOUDNESS_NONE;
    return (float) range;
}

void LoudnessMeter::flushLRA()
{
    // New samples set the flag, so asking again without new audio costs nothing and leaves the
    // last value in place.
    if (! rangePending)
        return;

    if (rangeEnabled)
    {
        if ((typeMask & linkedTypeMask) != 0)
        {
            loudnessRange = rangeOf (linked);
        }
        else if ((typeMask & perChannelTypeMask) != 0)
        {
            // Without linked types the range is the mean over the channels that have one: 6 and 8
            // give 7.
            double total = 0.0;
            rangeChannelCount = 0.0f;
            for (auto& channel : perChannel)
            {
                const float range = rangeOf (channel);
                if (std::isfinite (range))
                {
                    total += range;
                    rangeChannelCount += 1.0f;
                }
            }
            loudnessRange = rangeChannelCount > 0.0f ? (float) (total / rangeChannelCount) : LOUDNESS_NONE;
            rangeChannelCount = 0.0f;
        }
    }

    rangePending = false;
}

bool LoudnessMeter::channelIsUsed (int channel) const
{
    // The check comes before the cast to an index, so a negative channel is reported as well.
    if (channel < 0 || (std::size_t) channel >= perChannel.size())
        throw std::out_of_range ("LoudnessMeter::channelIsUsed: no channel " + std::to_string (channel));

    const auto* state = perChannel[(std::size_t) channel].weightedState;
    // The value comes from setChannelValues, where positions such as an LFE are set to
    // EBUR128_UNUSED. A channel without a state counts as not used.
    return state != nullptr && ebur128_get_channel (state, 0) != EBUR128_UNUSED;
}

//==============================================================================
void LoudnessMeter::configurePeakHistories (LoudnessChannel& channel)
{
    // The peak hold lasts as long as the longer of the two windows, 144000 samples at 48000 Hz,
    // and at least one sample when both are 0.
    const int hold = std::max ({ rmsWindow, shortTermWindow, 1 });
    channel.peakHistories[LOUDNESS_ALGORITHM_TRUE_PEAK].setHoldSamples (hold);
    channel.peakHistories[LOUDNESS_ALGORITHM_PEAK].setHoldSamples (hold);
}

void LoudnessMeter::resetChannel (LoudnessChannel& channel)
{
    // The states are emptied but stay allocated. The distances since the last edge are not touched
    // here; initialize refills them afterwards.
    if (channel.weightedState != nullptr)
        ebur128_reset (channel.weightedState);
    if (channel.plainState != nullptr)
        ebur128_reset (channel.plainState);

    channel.current.fill (LOUDNESS_NONE);
    channel.sum.fill (LOUDNESS_NONE);
    channel.maximum.fill (LOUDNESS_NONE);
    channel.gateLevel.fill (LOUDNESS_NONE);
    channel.count.fill (0.0f);
    channel.gated.fill (false);

    for (auto& history : channel.peakHistories)
        history.clear();

    // The state keeps its address through a reset and its block count climbs again from the start,
    // so an old cache entry could match both and return a value from before the reset.
    channel.cachedState = nullptr;
    channel.cachedIntegrated = LOUDNESS_NONE;
    channel.cachedBlockCount = 0;
    channel.cacheValid = false;
}

void LoudnessMeter::cleanup()
{
    perChannel.clear();
    // Assigning a new channel destroys the linked states through the move assignment and puts all
    // readings back to their initial values.
    linked = LoudnessChannel();
    silence.clear();
    interleaved.clear();
    loudnessRange = LOUDNESS_NONE;
    rangeChannelCount = 0.0f;
    rangePending = true;
    detectorEQ.clearFilterMemories();
}

//==============================================================================
int LoudnessMeter::channelTypeToEbur (juce::AudioChannelSet::ChannelType type) const
{
    using CS = juce::AudioChannelSet;

    // The top front and rear pairs take their alternative values in layouts
    // without a plain surround pair, or with both side and rear surround pairs.
    auto alternativeTops = [this]
    {
        // Without a stored layout the plain numbers apply.
        if (! channelLayout.has_value())
            return false;
        const auto& layout = *channelLayout;
        auto has = [&layout] (CS::ChannelType t) { return layout.getChannelIndexForType (t) >= 0; };
        // In JUCE's 7.1.4 layout the surrounds are side and rear pairs, so the top front left
        // becomes 19. In 5.1.4 the plain surround pair is present and the side and rear pairs are
        // not, so it stays 17.
        return ! has (CS::leftSurround) || ! has (CS::rightSurround)
            || (has (CS::leftSurroundSide) && has (CS::rightSurroundSide) && has (CS::leftSurroundRear)
                && has (CS::rightSurroundRear));
    };

    // The results are the core's channel numbers, which setChannelValues hands to
    // ebur128_set_channel for the mono and the linked weighted states alike.
    switch (type)
    {
        case CS::left: return 1;
        case CS::right: return 2;
        case CS::centre: return 3;
        case CS::leftCentre: return 7;
        case CS::rightCentre: return 8;
        case CS::leftSurround: return 4;
        case CS::rightSurround: return 5;
        case CS::wideLeft: return 9;
        case CS::wideRight: return 10;
        case CS::leftSurroundSide: return 11;
        case CS::rightSurroundSide: return 12;
        case CS::leftSurroundRear: return 13;
        case CS::rightSurroundRear: return 14;
        case CS::centreSurround: return 15;
        case CS::topFrontCentre: return 16;
        case CS::topFrontLeft: return alternativeTops() ? 19 : 17;
        case CS::topFrontRight: return alternativeTops() ? 20 : 18;
        case CS::topSideLeft: return 21;
        case CS::topSideRight: return 22;
        case CS::topRearLeft: return alternativeTops() ? 25 : 23;
        case CS::topRearRight: return alternativeTops() ? 26 : 24;
        case CS::topRearCentre: return 27;
        case CS::topMiddle: return 28;
        case CS::bottomFrontCentre: return 29;
        case CS::bottomFrontLeft: return 30;
        case CS::bottomFrontRight: return 31;
        default:
            // A discrete channel has no position but is programme all the
            // same: measured with weight 1, as a channel without a layout is.
            if (type >= CS::discreteChannel0)
                return 1;
            return EBUR128_UNUSED; // LFE, ambisonics, unknown and everything else
    }
}
