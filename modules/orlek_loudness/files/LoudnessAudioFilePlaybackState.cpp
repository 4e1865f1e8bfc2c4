// The road of one pulled block of file playback: the rendering or the raw
// samples when the file has them, otherwise the file's samples from the
// position (zeros past the end, so the engine's latency tail drains) run
// through the engine in place at the block's timeline position.

#include "files/LoudnessAudioFilePlaybackState.h"

#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <limits>

namespace
{
using LoudnessCommon::maxInt;

// Callers pass 64-bit positions while this class counts in int: negative values become 0 and large
// ones stop at maxInt instead of wrapping.
int clampToInt (std::int64_t value) noexcept
{
    return (int) std::clamp<std::int64_t> (value, 0, maxInt);
}
} // namespace

LoudnessAudioFilePlaybackState::LoudnessAudioFilePlaybackState (LoudnessAudioProcessor& ownerIn) : owner (ownerIn) {}

LoudnessAudioFilePlaybackState::~LoudnessAudioFilePlaybackState() = default;

// An attached file decides which engine is used; the owner's engine serves only while there is no
// file.
Loudness& LoudnessAudioFilePlaybackState::getEngine() noexcept
{
    return file != nullptr ? file->getEngine() : owner.engine;
}

void LoudnessAudioFilePlaybackState::setNextReadPosition (juce::int64 p)
{
    position = clampToInt (p);
    // Samples already processed at the old place are dropped, otherwise the next block would begin
    // with them.
    pendingCount = 0;
}

juce::int64 LoudnessAudioFilePlaybackState::getNextReadPosition() const
{
    // The position lies past everything processed, including samples not yet delivered. At
    // position 1024 with 200 pending, the listener is at 824.
    return position - pendingCount;
}

void LoudnessAudioFilePlaybackState::setFileLength (std::int64_t length)
{
    fileLength = clampToInt (length);

    int tail = 0;
    {
        Loudness::Context::Lock lock (getEngine().context);
        tail = lock->processingDelaySamples + lock->extraLatency; // the latency the engine reports
    }

    // The engine's latency is added so that the file's last samples can still come out: 48000
    // samples with a latency of 512 give 48512. An empty file stays at 0.
    totalLength = fileLength > 0 && tail > 0 ? clampToInt ((std::int64_t) fileLength + tail) : fileLength;
}

// Same sum as in setFileLength(), for a latency the caller already has, so the context is not
// locked here.
void LoudnessAudioFilePlaybackState::setTotalLengthForLatency (int latency) noexcept
{
    totalLength = fileLength > 0 && latency > 0 ? clampToInt ((std::int64_t) fileLength + latency) : fileLength;
}

// How far the next pulled output lags the read position; the resampler asks for it through the
// query set in initialize(). The rendering and the raw samples do not pass through the engine and
// so have no delay.
int LoudnessAudioFilePlaybackState::getUpcomingDelay()
{
    if (file == nullptr || renderMode || directMode)
        return 0;

    auto& engine = getEngine();

    // A flushed block drops its pre-roll of the engine's output.
    const int preRun = flushRequest ? (preRoll < 0 ? engine.getBlocksize() : preRoll) : 0;
    // With a delay of 1000 and a default pre-roll of one 512-sample block, 488 remain.
    return std::max (0, engine.getOutputDelaySamples() - std::max (0, preRun));
}

// Prepares the state for a file and an output: channel map first, then lengths, then the
// resampler. The read position is kept, and the new resampler is set to it.
void LoudnessAudioFilePlaybackState::initialize (LoudnessAudioFile* fileIn,
                                                 std::optional<juce::AudioChannelSet> newOutputLayout,
                                                 double newDeviceRate, std::optional<juce::AudioChannelSet> fileLayout,
                                                 double fileRate, int fileChannels, std::int64_t length,
                                                 int blockSize)
{
    outputLayout = newOutputLayout;
    deviceRate = newDeviceRate;
    blockBuffer.setSize (0, 0);

    channelMap.clear();
    identityMap = false;

    if (outputLayout && fileLayout)
    {
        const int outputs = outputLayout->size();
        // Each output holds the file channel it takes; -1 leaves it silent. Without both layouts
        // the map stays empty and pullMapped() passes the channels straight through.
        channelMap.assign ((size_t) outputs, -1);

        if (*outputLayout == *fileLayout)
        {
            identityMap = true;
            for (int i = 0; i < outputs; ++i)
                channelMap[(size_t) i] = i;
        }
        else if (*fileLayout == juce::AudioChannelSet::mono() && *outputLayout == juce::AudioChannelSet::stereo())
        {
            channelMap = { 0, 0 };
        }
        else if (*fileLayout == juce::AudioChannelSet::stereo() && *outputLayout == juce::AudioChannelSet::mono())
        {
            // A marker instead of a channel index; pullMapped() answers it by averaging the two
            // file channels.
            channelMap[0] = mixStereoToMono;
        }
        else
        {
            // Matched by speaker type, not by order. A 5.1 file on a stereo output gives its left
            // and right, and its other channels are not mixed in.
            for (int i = 0; i < outputs; ++i)
                channelMap[(size_t) i] = fileLayout->getChannelIndexForType (outputLayout->getTypeOfChannel (i));
        }
    }

    // Set before the length, because setFileLength() reads the latency from the engine that
    // getEngine() picks by this pointer.
    file = fileIn;
    setFileLength (std::max<std::int64_t> (0, length));
    pendingCount = 0;
    flushRequest = false;
    preRoll = -1;

    resampler.reset();

    if (fileChannels >= 1 && fileRate > 0.0 && deviceRate > 0.0 && fileRate != deviceRate)
    {
        // Needed only when the rates differ. The resampler takes this object as its source, so a
        // pull then goes through it into getNextAudioBlock().
        resampler.emplace (fileRate, fileChannels, this, getNextReadPosition(), isLooping());
        resampler->setSourceDelayQuery ([this] { return getUpcomingDelay(); });
        resampler->prepareToPlay (blockSize, deviceRate);
        resampler->setSourceReadPosition (position);
    }
}

void LoudnessAudioFilePlaybackState::startFadeOut (double sampleRate)
{
    const auto current = fade.getState();

    if (current == AUDIO_FADE_STATE_STEADY)
        fadeCounter = 0;
    else if (current == AUDIO_FADE_STATE_IN)
        fadeCounter = (int) (fadeSeconds * sampleRate) - fadeCounter;
    else
        return;

    fade.setState (AUDIO_FADE_STATE_OUT);
}

void LoudnessAudioFilePlaybackState::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (file == nullptr)
    {
        if (info.buffer != nullptr)
            info.clearActiveBufferRegion();
        return;
    }

    if (info.buffer == nullptr || info.numSamples < 1)
        return;

    auto& buffer = *info.buffer;
    const int count = info.numSamples;

    if (renderMode || directMode)
    {
        info.clearActiveBufferRegion();
        // Limits the read to what the file still holds, and to 0 past its end; the region cleared
        // above stays silent for the rest.
        const int available = std::max (0, std::min (count, fileLength - position));

        if (renderMode)
        {
            file->readRender (buffer, info.startSample, position, available,
                              ownContext && ! shareKeys.empty() ? &shareKeys : nullptr);
        }
        else
        {
            const auto& samples = file->getSamples();
            const int copyChannels = std::min (buffer.getNumChannels(), samples.getNumChannels());
            for (int c = 0; c < copyChannels; ++c)
                buffer.copyFrom (c, info.startSample, samples, c, position, std::min (available, samples.getNumSamples() - position));
        }

        // Advances by the full request even past the end. With 1000 samples, position 900 and a
        // request of 256, 100 are read, 156 are silent and the position becomes 1156.
        position = clampToInt ((std::int64_t) position + count);
        return;
    }

    processBlock (buffer, info.startSample, count);
}

// Serves a request first from the carry-over and then, for what is left, by running file samples
// through the engine. A flush starts with a pre-run whose output is thrown away.
void LoudnessAudioFilePlaybackState::processBlock (juce::AudioBuffer<float>& dest, int start, int count)
{
    const auto& samples = file->getSamples();
    auto& engine = getEngine();
    const int u = engine.getBlocksize();
    // Taken and reset in one step, so one request flushes one block only.
    const bool flush = std::exchange (flushRequest, false);
    const int channels = std::min (dest.getNumChannels(), samples.getNumChannels());

    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.clear (c, start, count);

    // Delivered first: what an earlier block processed beyond its request.
    if (flush)
        pendingCount = 0;

    const int delivered = std::min (pendingCount, count);
    const int carried = std::min (channels, carryOver.getNumChannels());
    for (int c = 0; c < carried && delivered > 0; ++c)
    {
        dest.copyFrom (c, start, carryOver, c, 0, delivered);
        float* kept = carryOver.getWritePointer (c);
        // The rest slides to the front over itself, hence memmove. With 300 pending and 128
        // delivered, 172 move; pendingCount is lowered only after the loop because every channel
        // needs the old count.
        std::memmove (kept, kept + delivered, (size_t) (pendingCount - delivered) * sizeof (float));
    }
    pendingCount -= delivered;

    const int n = count - delivered;
    if (n <= 0 || channels <= 0)
        return;

    int preRun = 0;
    int wanted = n;
    if (flush)
    {
        preRun = preRoll < 0 ? u : preRoll;
        preRoll = -1;
        // A flushed request no longer than an engine block is processed as a whole block. For a
        // block of 512, a request of 128 and the default pre-roll, 1024 samples are run: 512
        // dropped, 128 delivered and 384 carried over.
        wanted = (preRun < 1 || u < n) ? n : u;
    }
    const int total = clampToInt ((std::int64_t) wanted + preRun);
    preRun = std::min (preRun, total);

    blockBuffer.setSize (channels, total, false, false, true);

    const int available = samples.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        float* out = blockBuffer.getWritePointer (c);
        const float* in = samples.getReadPointer (c);
        for (int k = 0; k < total; ++k)
        {
            const std::int64_t at = (std::int64_t) position + k;
            out[k] = at >= 0 && at < fileLength && at < available ? in[at] : 0.0f;
        }
    }

    // Kept because the position moves on before processing, while the engine still needs the
    // block's place on the timeline.
    const int blockStart = position;
    position = clampToInt ((std::int64_t) position + total);

    // Only the share of this state's owners is processed, when it has any.
    auto* source = &blockBuffer;
    // With a sidechain or compensation learning on, the whole signal is processed even when there
    // are share keys.
    if (ownContext && ! file->parts.segments.empty() && ! shareKeys.empty() && ! engine.getSidechain()
        && ! engine.getCompensationLearn())
    {
        shareBuffer.setSize (channels, total, false, false, true);
        file->parts.readShare (shareKeys, shareBuffer, 0, blockStart, total, samples, false);
        source = &shareBuffer;
    }

    // Both buffers are views into existing memory, not copies. Without a share they cover the same
    // samples and the engine works in place; with one, the input comes from shareBuffer and the
    // output still lands in blockBuffer.
    const auto process = [&] (int offset, int length)
    {
        juce::AudioBuffer<float> output (blockBuffer.getArrayOfWritePointers(), channels, offset, length);
        juce::AudioBuffer<float> input (source->getArrayOfWritePointers(), channels, offset, length);
        const auto at = (long long) blockStart + offset;

        if (ownContext)
            engine.processBlockImpl<float> (ownContextStore, contextFlag, channels, channels, input, output, output, at, false);
        else
            engine.processBlockImpl<float> (engine.context, true, channels, channels, input, output, output, at, false);
    };

    if (preRun > 0)
    {
        // The pre-run and one engine block go in the first call, the remainder in a second one at
        // its own timeline position. With a block and pre-run of 512 and a request of 2000, the
        // calls take 1024 and 1488 samples.
        const int first = (int) std::min<std::int64_t> ((std::int64_t) preRun + std::max (u, 0), total);
        process (0, first);
        if (first < total)
            process (first, total - first);
    }
    else
    {
        process (0, total);
    }

    const int deliver = std::min (n, total - preRun);
    for (int c = 0; c < channels; ++c)
        dest.copyFrom (c, start + delivered, blockBuffer, c, preRun, deliver);

    // Processed beyond the request: kept for the next calls.
    const int extra = wanted - n;
    // Only a flushed block can have extra samples, and the flush has emptied the carry-over, so
    // nothing undelivered is overwritten here.
    if (extra > 0)
    {
        carryOver.setSize (channels, extra, false, false, true);
        for (int c = 0; c < channels; ++c)
            carryOver.copyFrom (c, 0, blockBuffer, c, preRun + n, extra);
        pendingCount = extra;
    }
}

void LoudnessAudioFilePlaybackState::pullMapped (juce::AudioBuffer<float>& output, int numSamples)
{
    // Takes the pending seek and leaves -1, which means none. The seek goes to the resampler when
    // there is one, since that is what gets pulled.
    if (const int seek = seekRequest.exchange (-1); seek >= 0 && fade.getState() != AUDIO_FADE_STATE_OUT)
    {
        if (resampler)
            resampler->setSourceReadPosition (seek);
        else
            setNextReadPosition (seek);
    }
    else if (seek >= 0)
    {
        // During a fade-out the seek is put back, so the jump waits for a pull after the fade has
        // left that state.
        seekRequest = seek;
    }

    juce::PositionableAudioSource& source = resampler ? static_cast<juce::PositionableAudioSource&> (*resampler) : *this;

    if (identityMap || channelMap.empty())
    {
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&output, 0, numSamples));
        return;
    }

    const int fileChannels = file != nullptr ? std::max (1, file->getChannelCount()) : 1;
    // The file's channels are pulled into a buffer of their own layout first, because their number
    // and order can differ from the output's.
    fileLayoutBuffer.setSize (fileChannels, numSamples, false, false, true);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&fileLayoutBuffer, 0, numSamples));

    for (int i = 0; i < output.getNumChannels(); ++i)
    {
        const int from = i < (int) channelMap.size() ? channelMap[(size_t) i] : -1;

        if (i == 0 && from == mixStereoToMono && fileChannels >= 2)
        {
            output.copyFrom (0, 0, fileLayoutBuffer, 0, 0, numSamples);
            output.addFrom (0, 0, fileLayoutBuffer, 1, 0, numSamples);
            // Halves the sum to an average: 0.8 and 0.4 give 0.6.
            output.applyGain (0, 0, numSamples, 0.5f);
        }
        else if (from >= 0 && from < fileChannels)
        {
            output.copyFrom (i, 0, fileLayoutBuffer, from, 0, numSamples);
        }
        else
        {
            // Outputs with no matching file channel are cleared, so nothing the buffer held before
            // is heard.
            output.clear (i, 0, numSamples);
        }
    }
}
