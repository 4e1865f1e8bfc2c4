// One video file of a capture run: raw RGB frames piped to the ffmpeg encoder,
// which writes "tmp.<name><suffix>.mkv" in the base folder. The encoder is
// started with an argument vector (no shell), the output path its own argument;
// a write error, a missing encoder or a failing exit status never ends the
// process: the writer closes and says so on standard error once.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>
#include <vector>

class PluginFrameWriter
{
public:
    PluginFrameWriter (juce::File baseDirectory, juce::String name, juce::String suffix);
    // Closes the pipe and waits for the encoder.
    ~PluginFrameWriter();

    // The encoder's output file.
    juce::File getOutputFile() const;

    // The encoder's argument vector for a frame size (program name first).
    std::vector<std::string> getEncoderArguments (int width, int height) const;

    // Sends one frame; the first frame starts the encoder and fixes the size,
    // frames of another size are dropped.
    void addFrame (const juce::Image& image);

    // Closes the pipe, waits for the encoder and checks its exit status. False
    // when the encoder failed (one line on standard error).
    bool close();

    bool isOpen() const noexcept { return pipeFd >= 0; }
    bool hasFailed() const noexcept { return failed; }
    int getFramesWritten() const noexcept { return framesWritten; }

    // The program started as encoder; tests may point it elsewhere.
    static inline const char* encoderProgram = "ffmpeg";

private:
    bool start (int width, int height);
    void fail (const juce::String& message);

    juce::File baseDirectory;
    juce::String name, suffix;
    int pipeFd = -1;
    pid_t childPid = -1;
    std::vector<unsigned char> pixels;
    int frameWidth = 0, frameHeight = 0;
    int framesWritten = 0;
    bool failed = false; // no more attempts once the encoder failed
};
