// Helpers of the ARA tests: a target whose overridable steps record what ran
// (and in which order), an in-memory reader to load a target's audio file, and
// a bounded wait for work done on other threads.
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
        destroying = true;
        cancelPendingUpdate();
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
