// A bench target of type T (a LoudnessARATarget) with audio loaded and played
// by a processor of its own, as a finished load leaves it: the processor at
// the bench's rate and block, the target prepared for it and its file holding
// the audio with every playback state caught up. Construct, set the target
// up further where a bench needs it, then load.
#pragma once

#include "../../tests/ara/ARATestSupport.h"

template <typename T>
struct ARABenchTarget
{
    // prepareProcessor: the processor is prepared to play before the target is.
    ARABenchTarget (double rate, int hostBlock, bool prepareProcessor)
    {
        processor.setRateAndBufferSizeDetails (rate, hostBlock);
        if (prepareProcessor)
            processor.prepareToPlay (rate, hostBlock);
        target.prepareToPlay (&processor, rate, nullptr);
        target.audioFile.progressReceiver = &receiver;
    }

    ~ARABenchTarget()
    {
        target.audioFile.progressReceiver = nullptr;
        target.releaseProcessor (&processor);
    }

    ARABenchTarget (const ARABenchTarget&) = delete;
    ARABenchTarget& operator= (const ARABenchTarget&) = delete;

    // Loads audio at rate through a player of the processor; sets and returns loaded.
    bool load (juce::AudioBuffer<float> audio, double rate)
    {
        BufferReader reader (std::move (audio), rate);
        LoudnessAudioFilePlaybackState player (processor);
        loaded = target.audioFile.loadARA (player, &reader, { 0, reader.lengthInSamples }, false);
        target.audioFile.terminatePlayback (player);
        target.prepareLoadedTargetPlaybackStates();
        return loaded;
    }

    LoudnessAudioProcessor processor { "OrlekBench" };
    T target;
    PluginProgressWindow::Receiver receiver { [] { return false; }, [] (double) {}, [] (const juce::String&) {} };
    bool loaded = false;
};
