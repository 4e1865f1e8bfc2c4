// What the side-by-side benchmarks need to run an outside program on the same
// audio: a 32-bit float WAV of the programme and the program's path. Outside
// programs are started with an argument vector, never through a shell.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

inline bool writeBenchWav (const juce::File& file, const float* const* channels, int channelCount, int length, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channelCount, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    return writer->writeFromFloatArrays (channels, channelCount, length);
}

inline bool writeBenchWav (const juce::File& file, const std::vector<std::vector<float>>& signal, double rate)
{
    const float* channels[] = { signal[0].data(), signal[1].data() };
    return writeBenchWav (file, channels, 2, (int) signal[0].size(), rate);
}

inline bool writeBenchWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, int length, double rate)
{
    return writeBenchWav (file, buffer.getArrayOfReadPointers(), buffer.getNumChannels(), length, rate);
}

inline juce::File findBenchProgram (const juce::String& program)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (program) : juce::File();
        if (candidate.existsAsFile() && candidate.hasReadAccess())
            return candidate;
    }
    return {};
}

// Runs the program to its end; the wall time in seconds, or a negative value when it failed.
inline double timeBenchProgram (const juce::StringArray& arguments, juce::String& messages)
{
    juce::ChildProcess process;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    if (! process.start (arguments, juce::ChildProcess::wantStdErr))
        return -1.0;
    messages = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return process.getExitCode() == 0 ? seconds : -1.0;
}
