/*
 * Reads ARA audio sources through the host and, in a second reader, lays committed renders over
 * the result. The host's own reader is created on the first read and destroyed when sample access
 * is withdrawn or this object goes; later reads deliver zeros and fail until access returns. Each
 * reader enters itself in its source's registry. Where both locks are held, the registry's is
 * taken before hostAccess, and new code has to keep that order to avoid a deadlock.
 */
#include "ara/ARASourceReaders.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioSource.h"

#include <algorithm>

namespace
{
void zeroRequested (int* const* destChannels, int numDestChannels, int offset, int numSamples)
{
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
        {
            auto* out = reinterpret_cast<float*> (destChannels[c]) + offset;
            std::fill (out, out + numSamples, 0.0f);
        }
}
} // namespace

//==============================================================================
ARAHostSourceReader::ARAHostSourceReader (LoudnessARAAudioSource* sourceIn)
    : juce::AudioFormatReader (nullptr, "ARAHostSource"), source (sourceIn)
{
    // The source is used here and again in the destructor without a check, so it must not be null
    // and has to outlive this reader.
    sampleRate = source->getSampleRate();
    numChannels = (unsigned int) std::max (source->getChannelCount(), 0);
    lengthInSamples = std::max<juce::int64> (source->getSampleCount(), 0);
    bitsPerSample = 32;
    usesFloatingPointData = true;

    {
        // This lock ends with its scope, before the registry is locked, which keeps the lock
        // order. Without a document the controller is not set here.
        PluginProtector<HostAccess, true, std::mutex>::Lock access (hostAccess);
        access->channelPointers.assign (numChannels, nullptr);
        if (auto* document = source->getDocument())
            access->controller = document->getDocumentController();
    }

    // The reader is listed and the access flag copied under one registry lock, so a change made
    // under that lock is either already in the flag or finds this reader in the list.
    LoudnessARAAudioSource::ReaderRegistry::Lock registry (source->readerRegistry);
    registry->hostReaders.push_back (this);

    PluginProtector<HostAccess, true, std::mutex>::Lock access (hostAccess);
    access->sampleAccess = registry->samplesAccessEnabled;
    if (! access->sampleAccess)
        destroyHostReader (*access);
}

ARAHostSourceReader::~ARAHostSourceReader()
{
    // The host's reader goes while this one is still listed: a withdrawal of
    // access that no longer sees this reader finds its host reader gone too.
    LoudnessARAAudioSource::ReaderRegistry::Lock registry (source->readerRegistry);
    {
        PluginProtector<HostAccess, true, std::mutex>::Lock access (hostAccess);
        destroyHostReader (*access);
    }

    auto& list = registry->hostReaders;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
}

// The caller must hold the hostAccess lock. The pointer is cleared even without a controller, so a
// later read starts with a new host reader.
void ARAHostSourceReader::destroyHostReader (HostAccess& access)
{
    if (access.hostReader != nullptr && access.controller != nullptr)
        access.controller->destroyAudioReader (access.hostReader);
    access.hostReader = nullptr;
}

// Because readSamples holds the same lock during the host call, withdrawing access waits for a
// running read, and no host reader is left when this returns. Granting access creates nothing yet;
// the next read does.
void ARAHostSourceReader::setSampleAccess (bool enabled)
{
    PluginProtector<HostAccess, true, std::mutex>::Lock access (hostAccess);
    access->sampleAccess = enabled;
    if (! enabled)
        destroyHostReader (*access);
}

bool ARAHostSourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                       juce::int64 startSampleInFile, int numSamples)
{
    // An empty request succeeds even without access, since there is nothing to deliver.
    if (numSamples <= 0 || numDestChannels <= 0 || destChannels == nullptr)
        return true;

    PluginProtector<HostAccess, true, std::mutex>::Lock access (hostAccess);

    // The destination is zeroed before failing, so a caller that ignores the result gets silence
    // and not stale memory.
    if (! access->sampleAccess || access->controller == nullptr)
    {
        zeroRequested (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
        return false;
    }

    if (access->hostReader == nullptr)
        access->hostReader = access->controller->createAudioReaderForSource (*source, false);
    if (access->hostReader == nullptr)
    {
        zeroRequested (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
        return false;
    }

    auto& pointers = access->channelPointers;
    // The host gets a pointer for each source channel, including those the caller does not want,
    // which share one scratch buffer. A stereo source read into one channel sends its second
    // channel there. The buffer grows at most once per call, so pointers already handed out stay
    // valid.
    for (size_t c = 0; c < pointers.size(); ++c)
    {
        if ((int) c < numDestChannels && destChannels[c] != nullptr)
        {
            pointers[c] = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
        }
        else
        {
            if (access->scratch.size() < (size_t) numSamples)
                access->scratch.resize ((size_t) numSamples);
            pointers[c] = access->scratch.data();
        }
    }

    return access->controller->readAudioSamples (access->hostReader, startSampleInFile, numSamples, pointers.data());
}

//==============================================================================
ARACommittedSourceReader::ARACommittedSourceReader (LoudnessARAAudioSource* sourceIn,
                                                    std::vector<LoudnessARATarget*> inputsIn)
    : juce::AudioFormatReader (nullptr, "ARACommittedSource"), hostReader (sourceIn), inputs (std::move (inputsIn))
{
    // Takes over the format of the host reader, so this reader can stand in for it with the same
    // length and channels.
    sampleRate = hostReader.sampleRate;
    numChannels = hostReader.numChannels;
    lengthInSamples = hostReader.lengthInSamples;
    bitsPerSample = hostReader.bitsPerSample;
    usesFloatingPointData = hostReader.usesFloatingPointData;
}

ARACommittedSourceReader::~ARACommittedSourceReader() = default;

bool ARACommittedSourceReader::readSamples (int* const* destChannels, int numDestChannels,
                                            int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                            int numSamples)
{
    // If the host read fails, the renders are not laid over the zeroed destination and the failure
    // is passed on.
    if (! hostReader.readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                  numSamples))
        return false;

    // The host reader also returns true for an empty request, so those cases have to be caught
    // again before the pointers are used.
    if (numSamples <= 0 || numDestChannels <= 0 || destChannels == nullptr || inputs.empty())
        return true;

    // readCommittedRender takes no destination offset, so the offset is built into the pointers.
    // Null channels stay null, because adding an offset would make them look valid.
    shifted.resize ((size_t) numDestChannels);
    for (int c = 0; c < numDestChannels; ++c)
        shifted[(size_t) c] = destChannels[c] != nullptr
                                  ? reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer
                                  : nullptr;

    // The renders are applied in the order of inputs, at the same source position as the host
    // samples beneath them.
    for (auto* lower : inputs)
        if (lower != nullptr)
            lower->readCommittedRender (shifted.data(), numDestChannels, startSampleInFile, numSamples);

    return true;
}
