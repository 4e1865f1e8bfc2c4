// Helpers of the ARA tests: a target whose overridable steps record what ran
// (and in which order), an in-memory reader to load a target's audio file, a
// bounded wait for work done on other threads and the end of a load.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls every 10 ms until done() holds or a minute has passed (a bound that
// only a hang reaches; the tests assert the result, never a duration).
inline bool waitUntil (const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

// Whether the target's loading thread has ended its run and let go of the
// loading lock: only from then on does the audio side play what it loaded.
inline bool loadingThreadDone (const LoudnessARATarget& target)
{
    return ! target.isLoadingThreadBusy();
}

// Reads samples held in memory, as 32-bit float data.
class BufferReader : public juce::AudioFormatReader
{
public:
    BufferReader (juce::AudioBuffer<float> samplesIn, double rate)
        : juce::AudioFormatReader (nullptr, "Buffer"), samples (std::move (samplesIn))
    {
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = samples.getNumSamples();
        numChannels = (unsigned int) samples.getNumChannels();
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto n = startSampleInFile + i;
                out[i] = c < samples.getNumChannels() && n >= 0 && n < samples.getNumSamples()
                             ? samples.getSample (c, (int) n)
                             : 0.0f;
            }
        }
        return true;
    }

    juce::AudioBuffer<float> samples;
};

// A target whose steps only record that they ran; the loading and task tests
// give it inputs, readiness and load functions.
class RecordingTarget : public LoudnessARATarget
{
public:
    ~RecordingTarget() override
    {
        stopDeferredUpdates();
        stopEditorTaskThread (nullptr);
        stopLoadingThread();
    }

    bool isReady() override
    {
        ++readyQueries;
        return ready;
    }

    std::vector<LoudnessARATarget*> getCommittedInputs() override { return inputs; }

    void reapplySavedState() override { record ("reapplySavedState"); }
    void followSharedChange() override { record ("followSharedChange"); }
    void rebuildForChangedInput() override { record ("rebuildForChangedInput"); }
    void restartLoading() override { record ("restartLoading"); }
    void restartStoppedLoading() override { record ("restartStoppedLoading"); }
    void shareSavedStateChange() override { record ("shareSavedStateChange"); }
    void notifyPersistentStateChanged() override { record ("notifyPersistentStateChanged"); }
    void didFailLoading() override { record ("didFailLoading"); }
    void parametersChangedWhileClosed() override { record ("parametersChangedWhileClosed"); }
    void invalidateAnalysis() override
    {
        record ("invalidateAnalysis");
        LoudnessARATarget::invalidateAnalysis();
    }

    void record (const std::string& step)
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        log.push_back (step);
    }

    std::vector<std::string> takeLog()
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        return std::exchange (log, {});
    }

    void setStage (ARATargetStage stage)
    {
        TargetProtector::Lock lock (target);
        lock->stage = stage;
    }

    // Loads samples into the audio file through a player of processor and
    // marks the file loaded, as a target's load does.
    bool loadAudio (LoudnessAudioProcessor& processor, juce::AudioBuffer<float> samples, double rate)
    {
        BufferReader reader (std::move (samples), rate);
        LoudnessAudioFilePlaybackState player (processor);
        juce::String error;
        if (! audioFile.performLoad (player, reader, {}, error))
            return false;
        audioFile.getStateMachine().setState (AUDIO_FILE_STATE_READY);
        return true;
    }

    std::atomic<bool> ready { true };
    std::atomic<int> readyQueries { 0 };
    std::vector<LoudnessARATarget*> inputs;

private:
    std::mutex logMutex;
    std::vector<std::string> log;
};

// A stereo ramp: sample n of channel c holds (n + 1) / length, negated on channel 1.
inline juce::AudioBuffer<float> makeRamp (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            buffer.setSample (c, n, (c == 1 ? -1.0f : 1.0f) * (float) (n + 1) / (float) length);
    return buffer;
}

// Hears an audio file's task reports (status and progress, in order) and asks
// it to stop once progress reaches stopAt.
class RecordingReceiver
{
public:
    RecordingReceiver()
    {
        receiver.shouldStop = [this] { return stopRequested.load(); };
        receiver.setProgress = [this] (double p)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            reports.push_back ({ status, p });
            if (p >= stopAt)
                stopRequested = true;
        };
        receiver.setStatus = [this] (const juce::String& text)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            status = text.toStdString();
            statuses.push_back (status);
        };
    }

    struct Report
    {
        std::string status;
        double progress;
    };

    PluginProgressWindow::Receiver receiver;
    std::atomic<bool> stopRequested { false };
    double stopAt = 2.0;
    std::mutex mutex;
    std::string status;
    std::vector<std::string> statuses;
    std::vector<Report> reports;
};

// A reader whose reads fail, or that claims a length nothing could hold;
// it counts the reads it was asked for.
class ClaimingReader : public juce::AudioFormatReader
{
public:
    ClaimingReader (int channels, juce::int64 length, bool failing)
        : juce::AudioFormatReader (nullptr, "Claim"), fails (failing)
    {
        sampleRate = 48000.0;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const*, int, int, juce::int64, int) override
    {
        ++reads;
        return ! fails;
    }

    bool fails;
    int reads = 0;
};

// A buffer reader that also describes parts: one part over its whole length.
class PartsBufferReader : public BufferReader, public LoudnessAudioFile::Parts::Reader
{
public:
    using BufferReader::BufferReader;

    bool readParts (LoudnessAudioFile::Parts& parts) override
    {
        ++partReads;
        parts.segments.push_back ({ this, 0, (int) lengthInSamples });
        return true;
    }

    int partReads = 0;
};

// Counts the engine's layout notifications.
struct LayoutCounter : LoudnessListener
{
    void layoutChanged() override { ++layouts; }
    std::atomic<int> layouts { 0 };
};

// A noise whose level steps every step samples, the same on every channel
// (scaled by channel), deterministic.
inline juce::AudioBuffer<float> makeSteppedNoise (int channels, int length, int step, std::uint32_t seed = 1)
{
    juce::AudioBuffer<float> buffer (channels, length);
    std::uint32_t noise = seed;
    for (int n = 0; n < length; ++n)
    {
        noise = noise * 1664525u + 1013904223u;
        const float level = ((n / std::max (step, 1)) % 2 == 0) ? 0.05f : 0.4f;
        const float s = level * ((float) (noise >> 8) / 8388608.0f - 1.0f);
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, n, s * (c == 0 ? 1.0f : 0.5f));
    }
    return buffer;
}
