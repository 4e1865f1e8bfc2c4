/*
 * Turns the run's advancing sample position into video frames. Writers come first, from prepare;
 * captureFrames then renders each frame that has come due and passes the images of the enabled
 * views on, and closeWriters ends the files. frameIndex carries the progress from one
 * captureFrames call to the next.
 */
#include "capture/PluginCaptureVideo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

PluginCaptureVideo::~PluginCaptureVideo()
{
    closeWriters();
}

std::int32_t PluginCaptureVideo::computeTotalFrameCount (std::int64_t length, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0))
        return 0;
    // Rounding up gives a started frame its place: at 44100 Hz, 44100 samples make 60 frames and
    // 44101 make 61.
    return (std::int32_t) std::ceil ((double) length / sampleRate * framesPerSecond);
}

juce::String PluginCaptureVideo::getBaseDirectoryName()
{
    const char* value = std::getenv ("ORLEK_TEMP_RUN");
    return juce::String::fromUTF8 (value != nullptr ? value : "").trim();
}

juce::File PluginCaptureVideo::getBaseDirectory()
{
    // An absolute value replaces the working directory, as getChildFile returns an absolute path
    // as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (getBaseDirectoryName());
}

juce::File PluginCaptureVideo::getScreenshotFile()
{
    return juce::File::getCurrentWorkingDirectory().getChildFile ("agents").getChildFile ("Gainwright.png");
}

bool PluginCaptureVideo::hasAllWriters() const noexcept
{
    for (int view = 0; view < CAPTURE_TYPE_COUNT; ++view)
        if (views[(size_t) view] && writers[(size_t) view] == nullptr)
            return false;
    return true;
}

void PluginCaptureVideo::prepare (const juce::String& name, const SuffixFunction& suffix)
{
    // A writer counts as present even after its encoder failed, so calling this again never
    // replaces one.
    if (! videoWrite || ! suffix || hasAllWriters())
        return;

    const auto base = getBaseDirectory();
    for (int view = 0; view < CAPTURE_TYPE_COUNT; ++view)
        if (views[(size_t) view] && writers[(size_t) view] == nullptr)
            writers[(size_t) view] = std::make_unique<PluginFrameWriter> (base, name, suffix (view));
}

void PluginCaptureVideo::captureFrames (double sampleRate, std::uint64_t position, const RepaintFunction& repaint,
                                        const ImageFunction& image)
{
    if (! (video || screenshot) || ! (sampleRate > 0.0) || ! repaint || ! image)
        return;

    // One call may owe several frames, or none. A totalFrameCount of 0 sets no limit.
    for (;;)
    {
        // The padding after the input gets no frames of its own.
        if (totalFrameCount > 0 && frameIndex >= (std::uint32_t) totalFrameCount)
            return;

        // Computed from the index, not summed up, so rounding never accumulates. At 48000 Hz
        // frames fall on samples 0, 800 and 1600: a first call with position 1600 takes three.
        const auto framePosition = (std::uint64_t) ((double) frameIndex * sampleRate / framesPerSecond);
        if (framePosition > position)
            return;

        const bool rendered = repaint();
        if (! rendered)
        {
            // A frame that did not come in time is skipped; the capture goes on.
            std::fprintf (stderr, "Capture frame %u skipped: no render in time.\n", (unsigned) frameIndex);
            std::fflush (stderr);
        }
        else if (videoWrite || screenshot)
        {
            for (int view = 0; view < CAPTURE_TYPE_COUNT; ++view)
            {
                if (! views[(size_t) view])
                    continue;

                const auto frame = image (view);
                if (! frame.isValid())
                    continue;

                if (videoWrite && writers[(size_t) view] != nullptr)
                    writers[(size_t) view]->addFrame (frame);

                if (screenshot)
                {
                    // Only the first valid image is used; clearing the flag keeps later views and
                    // frames from writing again.
                    writeScreenshot (frame);
                    screenshot = false;
                }
            }
        }

        // Skipped frames advance too, otherwise the loop would ask for the same one again.
        ++frameIndex;
    }
}

void PluginCaptureVideo::writeScreenshot (const juce::Image& image)
{
    const auto file = getScreenshotFile();
    if (! file.getParentDirectory().createDirectory())
        return;

    // On an early return its destructor deletes the partial file, and an earlier screenshot stays.
    // The inner scope closes the stream before the replacement.
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream stream (temporary.getFile(), 16384);
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            return;
        // Buffered bytes must go out before the status is read, or a late write error would be
        // missed.
        stream.flush();
        if (stream.getStatus().failed())
            return;
    }
    temporary.overwriteTargetFileWithTemporary();
}

bool PluginCaptureVideo::closeWriters()
{
    bool ok = true;
    // close() stands left of && so that it runs for every writer, also after one has failed. The
    // writers stay in place, still reachable through getWriter.
    for (int view = CAPTURE_TYPE_COUNT - 1; view >= 0; --view)
        if (auto& writer = writers[(size_t) view])
            ok = writer->close() && ok;
    return ok;
}

PluginFrameWriter* PluginCaptureVideo::getWriter (int captureType) const
{
    return captureType >= 0 && captureType < CAPTURE_TYPE_COUNT ? writers[(size_t) captureType].get() : nullptr;
}
