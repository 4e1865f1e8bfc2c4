// The frame capture of a capture run, held by the processor: steps frames at
// 60 per second of processed audio, hands each enabled view's image to its
// frame writer and writes the first one as the screenshot. Frames go to
// ORLEK_TEMP_RUN's folder, or the working directory when that is unset or empty.
#pragma once

#include "capture/PluginFrameWriter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum CaptureType : int
{
    CAPTURE_TYPE_NORMAL = 0,
    CAPTURE_TYPE_720P = 1,
    CAPTURE_TYPE_LANDSCAPE = 2,
    CAPTURE_TYPE_SQUARE = 3,
    CAPTURE_TYPE_VERTICAL = 4,
    CAPTURE_TYPE_COUNT = 5
};

class PluginCaptureVideo
{
public:
    static constexpr int framesPerSecond = 60;

    // Renders the current frame; false when it could not be had in time (a
    // bounded wait): the frame is skipped with a line on standard error.
    using RepaintFunction = std::function<bool()>;
    using ImageFunction = std::function<juce::Image (int captureType)>;
    using SuffixFunction = std::function<juce::String (int captureType)>;

    ~PluginCaptureVideo();

    // ceil (length / rate x 60); 0 without a positive rate.
    static std::int32_t computeTotalFrameCount (std::int64_t length, double sampleRate) noexcept;

    // The folder of the video files: $ORLEK_TEMP_RUN (trimmed, maybe empty)
    // taken from the working directory.
    static juce::String getBaseDirectoryName();
    static juce::File getBaseDirectory();

    // The screenshot's file: "agents/Gainwright.png" under the working directory.
    static juce::File getScreenshotFile();

    // Creates the missing writers of the enabled views (video write on).
    void prepare (const juce::String& name, const SuffixFunction& suffix);

    // Whether every enabled view has its writer (prepare then has nothing to do).
    bool hasAllWriters() const noexcept;

    // Steps frames up to the sample position.
    void captureFrames (double sampleRate, std::uint64_t position, const RepaintFunction& repaint,
                        const ImageFunction& image);

    static void writeScreenshot (const juce::Image& image);

    // Closes every writer (waiting for the encoders); false when one failed.
    bool closeWriters();

    PluginFrameWriter* getWriter (int captureType) const;

    std::uint32_t frameIndex = 0;
    std::int32_t totalFrameCount = 0;

    bool video = true;
    bool videoWrite = true;
    std::array<bool, CAPTURE_TYPE_COUNT> views { true, false, false, false, false };
    bool screenshot = false;

    std::string backgroundDirectory;
    std::int32_t backgroundFrameCount = 0;

private:
    std::array<std::unique_ptr<PluginFrameWriter>, CAPTURE_TYPE_COUNT> writers;
};
