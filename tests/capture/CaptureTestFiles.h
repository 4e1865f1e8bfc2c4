// Files of the capture tests that start the program: the input they start it
// on, and what a folder holds before and after a run.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace capturetest
{
// A mono tone at 8 kHz, a quarter of full scale, as long as asked: small, but
// many engine blocks.
inline void writeTone (const juce::File& file, double seconds)
{
    constexpr double rate = 8000.0;
    const int frames = (int) (rate * seconds);
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate));

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// The regular files in the folder (links followed), by name, with their bytes.
inline std::map<std::string, juce::MemoryBlock> regularFilesIn (const juce::File& folder)
{
    std::map<std::string, juce::MemoryBlock> files;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        if (struct stat info {}; ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
            file.loadFileAsData (files[file.getFileName().toStdString()]);
    return files;
}
} // namespace capturetest
