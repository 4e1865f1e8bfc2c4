// What the benchmarks that run the built program share: a folder for the
// run's files (named for the benchmark), with HOME and the XDG folders inside it so that the program
// touches nothing of the user's, and the program to run.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <memory>

namespace capture_bench
{
struct Workspace
{
    explicit Workspace (const char* name = "orlek-capture-command-bench")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false))
    {
        folder.createDirectory();
        for (const char* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            setenv (variable, folder.getChildFile (variable).getFullPathName().toRawUTF8(), 1);
    }
    ~Workspace() { folder.deleteRecursively(); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    juce::File folder;
};

// A 32-bit float WAV writer for file (replaced), or null.
inline std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter (const juce::File& file, int channels, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    // Six channels are written with the 5.1 channel mask.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 32, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}

// The program built with the benchmark, or ORLEK_BENCH_APP's (to compare builds).
inline juce::String capturingProgram()
{
    return juce::SystemStats::getEnvironmentVariable ("ORLEK_BENCH_APP", ORLEK_APP_PATH);
}
// The command as run.sh gives it: no video, the output WAV and the measurements.
inline juce::StringArray captureArguments (const Workspace& space, const juce::File& input)
{
    return { capturingProgram(), "--capture", "--novideo", "--inputPath=" + input.getFullPathName(),
             "--outputPath=" + space.file ("leveled.wav").getFullPathName(),
             "--measurementsPath=" + space.file ("leveled.csv").getFullPathName() };
}

// The product's default target (-16 LUFS) and a -1 dBTP ceiling.
inline const juce::String loudnormTarget = "I=-16:TP=-1:LRA=11";

// ffmpeg's loudnorm in one pass to the same target, written as 32-bit float at 48 kHz.
inline juce::StringArray loudnormOnePassArguments (const juce::File& ffmpeg, const Workspace& space, const juce::File& input)
{
    return { ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
             "-i", input.getFullPathName(), "-af", "loudnorm=" + loudnormTarget, "-ar", "48000", "-c:a",
             "pcm_f32le", space.file ("loudnorm1.wav").getFullPathName() };
}
} // namespace capture_bench
