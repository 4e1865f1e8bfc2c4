/*
 * Each pass of the loop in getNextAudioBlock does one of three things: it feeds the per-channel
 * resamplers, drops converted samples that only set the phase, or copies converted samples out.
 * Preparation, seeks and loop changes all run resetStreams and then reposition the wrapped source,
 * because that source may have read ahead of what was played. The next resampled block with
 * something to play calls startStream, which picks the phase. outputPosition outlives these
 * restarts, while the fed and produced counts are relative to the current stream.
 */
#include "files/ResampledPositionableAudioSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The wrapped source is not owned and must outlive its use here. The looping flag is only
// recorded: nothing is forwarded, and a later setLooping with the same value returns early, so the
// wrapped source must already be in that mode.
ResampledPositionableAudioSource::ResampledPositionableAudioSource (double sourceRateIn, int channelCountIn,
                                                                    juce::PositionableAudioSource* wrappedIn,
                                                                    std::int64_t initialOutputPosition,
                                                                    bool loopingIn)
    : sourceRate (sourceRateIn),
      channelCount (std::max (0, channelCountIn)),
      wrapped (wrappedIn),
      outputPosition (std::max<std::int64_t> (0, initialOutputPosition)),
      looping (loopingIn)
{
}

ResampledPositionableAudioSource::~ResampledPositionableAudioSource() = default;

bool ResampledPositionableAudioSource::resampling() const noexcept
{
    // The test for a positive rate also guards the divisions by outputRate in the mappings below.
    return outputRate > 0.0 && outputRate != sourceRate;
}

std::int64_t ResampledPositionableAudioSource::toSourcePosition (std::int64_t position) const noexcept
{
    // Rounds to the nearest sample: with a 44.1 kHz source and 48 kHz output, position 100 becomes
    // 91.875 and so 92.
    return resampling() ? (std::int64_t) std::llround (sourceRate * (double) position / outputRate) : position;
}

std::int64_t ResampledPositionableAudioSource::toOutputPosition (std::int64_t position) const noexcept
{
    return resampling() ? (std::int64_t) std::llround (outputRate * (double) position / sourceRate) : position;
}

// The caller holds the mutex. Fed and produced counts must return to zero together with the
// resamplers, since getNextAudioBlock compares them with positions counted from the stream's
// start.
void ResampledPositionableAudioSource::resetStreams()
{
    for (auto& state : channels)
    {
        state.resampler->clear();
        state.output = nullptr;
        state.readIndex = 0;
        state.outputLength = 0;
    }

    fedCount = 0;
    producedCount = 0;
    streamStarted = false;
    leadRemaining = 0;
    skipRemaining = 0;
    streamDelay = 0;
}

void ResampledPositionableAudioSource::setSourceDelayQuery (std::function<int()> query)
{
    const std::lock_guard<std::mutex> lock (mutex);
    sourceDelayQuery = std::move (query);
}

std::int64_t ResampledPositionableAudioSource::toOutputDelay (int sourceDelay) const noexcept
{
    const int delay = std::max (0, sourceDelay);
    if (! resampling())
        return delay;
    return (std::int64_t) std::floor ((long double) delay * outputRate / sourceRate + 0.5L);
}

std::int64_t ResampledPositionableAudioSource::getStreamDelay() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return streamDelay;
}

void ResampledPositionableAudioSource::startStream()
{
    streamStarted = true;
    // The query runs with the non-recursive mutex held, so it must not call back into a method of
    // this object that locks it.
    const int delay = sourceDelayQuery ? std::max (0, sourceDelayQuery()) : 0;
    streamDelay = toOutputDelay (delay);

    // With a zeros ahead of the source, converted sample m is source time
    // m * in / out - a, and the wrapped source's content lags by delay: the
    // first a for which (delay + a) * out / in is whole puts the stream on the
    // output grid, and dropping what lies beyond the rounded delay lands it
    // there exactly. A delay that is whole at the output rate needs no lead.
    const auto place = [this, delay] (int lead) { return (long double) (delay + lead) * outputRate / sourceRate; };
    const auto offGrid = [] (long double x) { return std::abs (x - std::floor (x + 0.5L)); };

    int lead = 0;
    long double best = offGrid (place (0));
    // Stops at the first lead that falls on the grid; the strict comparison keeps the shortest
    // lead among equals.
    for (int candidate = 1; candidate < maximumLead && best > 1.0e-6L; ++candidate)
    {
        if (const auto error = offGrid (place (candidate)); error < best)
        {
            best = error;
            lead = candidate;
        }
    }

    // For a delay of 13312 at 44.1 to 48 kHz, 65 zeros make 13377 input samples, which are exactly
    // 14560 output samples. The reported delay is 14489, so 71 converted samples are dropped.
    leadRemaining = lead;
    skipRemaining = (int) std::max<std::int64_t> (0, (std::int64_t) std::floor (place (lead) + 0.5L) - streamDelay);
}

void ResampledPositionableAudioSource::feed (int count)
{
    if (leadRemaining > 0)
    {
        // A call feeds either zeros or source audio, never both, so it may take fewer samples than
        // asked; the caller's loop comes back for the rest.
        count = std::min (count, leadRemaining);
        leadRemaining -= count;
        if (! inputBuffer.hasBeenCleared())
            inputBuffer.clear();
    }
    else
    {
        // Whatever the wrapped source leaves unwritten is then silence and not the previous
        // block's samples.
        if (! inputBuffer.hasBeenCleared())
            inputBuffer.clear();
        wrapped->getNextAudioBlock (juce::AudioSourceChannelInfo (&inputBuffer, 0, count));
    }

    for (int c = 0; c < channelCount; ++c)
    {
        const float* in = inputBuffer.getReadPointer (c);
        double* converted = conversionBuffer.getWritePointer (c);
        for (int i = 0; i < count; ++i)
            converted[i] = (double) in[i];

        auto& state = channels[(size_t) c];
        // This replaces the channel's earlier output, so feed may run only once that has been used
        // up. Every channel gets the same count, which keeps them in step.
        state.outputLength = state.resampler->process (converted, count, state.output);
        state.readIndex = 0;
    }

    fedCount += count;
}

void ResampledPositionableAudioSource::prepareToPlay (int samplesPerBlockExpected, double newOutputRate)
{
    const std::lock_guard<std::mutex> lock (mutex);

    outputRate = newOutputRate;
    const double scale = newOutputRate > 0.0 ? sourceRate / newOutputRate : 1.0;
    // A 96 kHz source played at 48 kHz with blocks of 512 gives 2048 * 2 = 4096 input samples.
    // Larger needs are met by several feeds.
    maxInputLength = std::max (minimumInputLength,
                               (int) std::ceil ((double) std::max (samplesPerBlockExpected, minimumInputLength) * scale));

    if (wrapped != nullptr)
        wrapped->prepareToPlay (maxInputLength, sourceRate);

    channels.clear();

    if (resampling() && channelCount > 0)
    {
        for (int c = 0; c < channelCount; ++c)
            channels.push_back ({ std::make_unique<OrlekResampler> (sourceRate, outputRate, maxInputLength) });

        inputBuffer.setSize (channelCount, maxInputLength);
        conversionBuffer.setSize (channelCount, maxInputLength);
    }
    else
    {
        inputBuffer.setSize (0, 0);
        conversionBuffer.setSize (0, 0);
    }

    prepared = true;
    resetStreams();

    // The position is mapped only now because toSourcePosition depends on the new outputRate.
    if (wrapped != nullptr)
        wrapped->setNextReadPosition (toSourcePosition (outputPosition));
}

void ResampledPositionableAudioSource::releaseResources()
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (wrapped != nullptr)
        wrapped->releaseResources();

    channels.clear();
    inputBuffer.setSize (0, 0);
    conversionBuffer.setSize (0, 0);
    maxInputLength = 0;
    // Until the next prepareToPlay, blocks come out silent. outputPosition is kept, so playback
    // resumes from it.
    prepared = false;
}

void ResampledPositionableAudioSource::setNextReadPosition (juce::int64 position)
{
    const std::lock_guard<std::mutex> lock (mutex);

    outputPosition = std::max<juce::int64> (0, position);
    resetStreams();

    if (wrapped != nullptr)
        wrapped->setNextReadPosition (toSourcePosition (outputPosition));
}

void ResampledPositionableAudioSource::setSourceReadPosition (std::int64_t sourcePosition)
{
    const std::lock_guard<std::mutex> lock (mutex);

    const auto source = std::max<std::int64_t> (0, sourcePosition);
    // The wrapped source gets the exact source position below, not one mapped back from
    // outputPosition. From 96 to 48 kHz, source sample 3 rounds to output sample 2, which would
    // map back to 4.
    outputPosition = toOutputPosition (source);
    resetStreams();

    if (wrapped != nullptr)
        wrapped->setNextReadPosition (source);
}

juce::int64 ResampledPositionableAudioSource::getNextReadPosition() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return outputPosition;
}

juce::int64 ResampledPositionableAudioSource::getTotalLength() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return wrapped != nullptr ? toOutputPosition (wrapped->getTotalLength()) : 0;
}

bool ResampledPositionableAudioSource::isLooping() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return looping;
}

void ResampledPositionableAudioSource::setLooping (bool shouldLoop)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // An unchanged flag must not restart the stream, which would interrupt the audio.
    if (shouldLoop == looping)
        return;

    looping = shouldLoop;

    if (wrapped != nullptr)
        wrapped->setLooping (shouldLoop);

    // Samples already fed were read under the old loop mode, so they are discarded and read again
    // from the current position.
    resetStreams();

    if (wrapped != nullptr)
        wrapped->setNextReadPosition (toSourcePosition (outputPosition));
}

void ResampledPositionableAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples < 1)
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    auto& buffer = *info.buffer;

    if (! prepared || wrapped == nullptr)
    {
        info.clearActiveBufferRegion();
    }
    else if (channels.empty())
    {
        // Without resamplers the wrapped source writes straight into the caller's buffer, and
        // channels beyond channelCount are silenced afterwards.
        wrapped->getNextAudioBlock (info);

        for (int c = channelCount; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, info.startSample, info.numSamples);
    }
    else
    {
        // Clearing first leaves silence in surplus channels and in whatever part of the block lies
        // past the end.
        info.clearActiveBufferRegion();

        std::int64_t wanted = info.numSamples;
        if (! looping)
        {
            // Negative after a seek or playback beyond the end, in which case nothing is produced.
            const std::int64_t remaining = toOutputPosition (wrapped->getTotalLength()) - outputPosition;
            wanted = remaining < 0 ? 0 : std::min<std::int64_t> (remaining, info.numSamples);
        }

        const int toProduce = (int) wanted;
        const int copyChannels = std::min (buffer.getNumChannels(), channelCount);
        int produced = 0;

        if (! streamStarted && toProduce > 0)
            startStream();

        while (produced < toProduce)
        {
            auto& first = channels.front();
            // The first channel speaks for all of them, since they are fed and consumed in equal
            // amounts.
            const int available = first.outputLength - first.readIndex;

            if (available < 1)
            {
                // Counted from the stream's start and including samples still to be dropped, to
                // match fedCount. With 1000 produced, 71 to skip and 512 wanted, the target is
                // 1583.
                const std::int64_t target = std::max<std::int64_t> (
                    1, std::min<std::int64_t> ((std::int64_t) producedCount + skipRemaining + (toProduce - produced),
                                               std::numeric_limits<int>::max()));
                const int needed = first.resampler->getInLenBeforeOutPos ((int) (target - 1)) - fedCount;
                // At least one sample is fed even when the estimate is already met, so the loop
                // keeps supplying the resamplers.
                feed (std::min (needed < 0 ? 1 : needed + 1, maxInputLength));
            }
            else if (skipRemaining > 0)
            {
                const int drop = std::min (available, skipRemaining);
                for (auto& state : channels)
                    state.readIndex += drop;

                producedCount += drop;
                skipRemaining -= drop;
            }
            else
            {
                const int take = std::min (available, toProduce - produced);

                for (int c = 0; c < copyChannels; ++c)
                {
                    const auto& state = channels[(size_t) c];
                    float* out = buffer.getWritePointer (c, info.startSample + produced);
                    for (int i = 0; i < take; ++i)
                        out[i] = (float) state.output[state.readIndex + i];
                }

                // Channels the buffer has no room for advance too, or they would fall out of step.
                for (auto& state : channels)
                    state.readIndex += take;

                producedCount += take;
                produced += take;
            }
        }
    }

    // Advances by the whole block even when it was silent, unprepared or past the end.
    outputPosition += info.numSamples;
}
