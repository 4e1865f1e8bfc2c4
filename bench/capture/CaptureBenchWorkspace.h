// What the benchmarks that run the built program share: a folder for the
// run's files, with HOME and the XDG folders inside it so that the program
// touches nothing of the user's, and the program to run.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace capture_bench
{
struct Workspace
{
    Workspace()
    {
        folder.createDirectory();
        for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            setenv (name, folder.getChildFile (name).getFullPathName().toRawUTF8(), 1);
    }
    ~Workspace() { folder.deleteRecursively(); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("orlek-capture-command-bench", "", false);
};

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
