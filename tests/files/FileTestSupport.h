// Helpers of the audio-file tests: a scratch folder, generated signals written
// in any of the basic formats, the "--test" switch (tasks run inline) and a
// progress receiver that records what a task reports.
#pragma once

#include "app/PluginCommandLine.h"
#include "processor/LoudnessAudioProcessor.h"
#include "ui/PluginProgressWindow.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace filetests
{
// The first component of a kind among parent's children, searched depth first
// (a dialog's own buttons and lists).
template <typename Kind>
Kind* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Kind*> (child))
            return found;
        if (auto* found = findChild<Kind> (*child))
            return found;
    }
    return nullptr;
}

struct ScratchFolder
{
    ScratchFolder() { root.createDirectory(); }
    ~ScratchFolder() { root.deleteRecursively(); }

    juce::File file (const juce::String& relative) const { return root.getChildFile (relative); }

    // A unique name: test processes run side by side, and two of them picking the
    // same free name would share (and delete) one folder.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("orlek-files-" + juce::Uuid().toString());
};

inline juce::AudioBuffer<float> sine (int channels, double rate, double frequency, float amplitude, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return buffer;
}

// Writes samples with the basic format of the file's extension (16-bit, or
// the format's own depth); false when the format cannot write them.
inline bool writeFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits = 16)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    auto* format = manager.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        return false;

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    const int depth = format->getPossibleBitDepths().contains (bits) ? bits : format->getPossibleBitDepths().getLast();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), depth, {},
                                 format->getQualityOptions().isEmpty() ? 0 : format->getQualityOptions().size() - 1));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

// Tasks run inline when "--test" is on the command line.
inline void setTestMode (bool on)
{
    PluginCommandLine::setArguments (on ? juce::StringArray ("--test") : juce::StringArray());
    PluginCommandLine::resetCachedPredicates();
}

struct RecordingReceiver
{
    PluginProgressWindow::Receiver receiver {
        [this] { return stopAfter >= 0 && (int) progress.size() >= stopAfter; },
        [this] (double value) { progress.push_back (value); },
        [this] (const juce::String& text) { statuses.add (text); }
    };

    juce::StringArray statuses;
    std::vector<double> progress;
    int stopAfter = -1; // asks the task to stop once this many progress values arrived
};

// A product processor with its audio file, tasks inline and reporting to a
// recording receiver, and 512-sample engine blocks.
struct ProcessorFixture : ::testing::Test
{
    void SetUp() override
    {
        setTestMode (true);
        processor.engine.setInt (IntParam::blockSizeUnits, 0);
        processor.engine.setFloat (FloatParam::blockSize, 512.0f);
        audioFile.progressReceiver = &receiver.receiver;
    }

    bool load (const juce::File& file)
    {
        return audioFile.loadFiles (playback, { file.getFullPathName() }, true);
    }

    ScratchFolder folder;
    LoudnessAudioProcessor processor;
    LoudnessAudioFile& audioFile = processor.audioFileModel;
    LoudnessAudioFilePlaybackState& playback = processor.filePlayback;
    RecordingReceiver receiver;
};
} // namespace filetests
