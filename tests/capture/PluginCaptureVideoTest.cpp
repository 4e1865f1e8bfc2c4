// Frame capture: frame timing and count, the encoder's argument vector, the
// capture-name check, a missing or failing encoder, and the screenshot.
#include "capture/PluginCaptureOptions.h"
#include "capture/PluginCaptureVideo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <unistd.h>

namespace plugin_capture_video_test
{
namespace
{
// A fresh directory for one test, gone with its contents when the test ends. TemporaryFile only
// picks an unused name, so the constructor has to make the directory itself.
struct Folder
{
    juce::TemporaryFile temp;
    // Must stay declared after temp, since members are built in declaration order and this one
    // asks temp for its path.
    juce::File dir = temp.getFile();
    Folder() { dir.createDirectory(); }
    // A destructor's body runs before its members are destroyed, so the directory is already
    // removed when temp cleans up its own path.
    ~Folder() { dir.deleteRecursively(); }
};

// Runs the test's body with the working directory in a fresh folder.
struct InFolder : Folder
{
    // Read before the constructor's body changes the working directory, so it holds the one to go
    // back to.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    InFolder() { dir.setAsCurrentWorkingDirectory(); }
    // Runs before ~Folder(), so the process has left the directory by the time it is deleted.
    ~InFolder() { previous.setAsCurrentWorkingDirectory(); }
};

juce::Image frame (int width, int height, juce::Colour colour)
{
    // RGB has no alpha, so a pixel reads back as the plain colour, with nothing premultiplied.
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

TEST (PluginCaptureVideo, TotalFrameCountRoundsUp)
{
    // 441000 samples at 44100 are 10 s, exactly 600 frames at 60 per second. The 441441 below are
    // 10.01 s, or 600.6 frames, and the started frame counts. A rate of zero gives no frames
    // instead of a division by zero.
    EXPECT_EQ (PluginCaptureVideo::computeTotalFrameCount (441000, 44100.0), 600);
    EXPECT_EQ (PluginCaptureVideo::computeTotalFrameCount (441441, 44100.0), 601);
    EXPECT_EQ (PluginCaptureVideo::computeTotalFrameCount (48000, 0.0), 0);
}

TEST (PluginCaptureVideo, FramesAreSteppedSixtyTimesPerSecondOfAudio)
{
    PluginCaptureVideo video;
    video.videoWrite = false;
    int repaints = 0;
    // Returning true reports that a render was made; on false the frame is passed over and no
    // image is asked for, as the last test shows.
    const auto repaint = [&repaints] { ++repaints; return true; };
    const auto image = [] (int) { return frame (4, 4, juce::Colours::red); };

    // Blocks of 512 at 44100: one frame per 735 samples, so about two frames in three blocks.
    int blocksWithFrames = 0;
    // The second argument of captureFrames() is the running position at the end of the block, not
    // the block's length.
    for (std::uint64_t end = 512; end <= 512 * 300; end += 512)
    {
        const int before = repaints;
        video.captureFrames (44100.0, end, repaint, image);
        blocksWithFrames += repaints > before ? 1 : 0;
    }
    // The frame at sample 0 counts too: 153600 samples / 735 is 208.98, cut to 208, and one more
    // makes 209.
    EXPECT_EQ (repaints, (int) (512 * 300 / 735) + 1);
    // A block of 512 is shorter than the 735 samples between frames. If frames bunched up in some
    // blocks, this count would fall behind the number of repaints.
    EXPECT_NEAR (blocksWithFrames, 300 * 512 / 735.0, 1.0); // never two frames in one block

    // The frame count caps the frames: the padding after the input gets none.
    PluginCaptureVideo capped;
    capped.videoWrite = false;
    capped.totalFrameCount = 3;
    int cappedRepaints = 0;
    // One second of audio in a single call makes about sixty frames due, so only the cap can hold
    // the count at 3.
    capped.captureFrames (48000.0, 48000, [&cappedRepaints] { ++cappedRepaints; return true; }, image);
    EXPECT_EQ (cappedRepaints, 3);
}

TEST (PluginCaptureVideo, EncoderGetsAnArgumentVectorWithAFilePath)
{
    // The space, quote, $( ) and semicolon would mean something to a shell. Passed as one element
    // of an argument vector, they have to arrive unchanged.
    PluginFrameWriter writer (juce::File ("/tmp/out dir"), "a'b $(x);c", "-720p");
    const auto arguments = writer.getEncoderArguments (1280, 720);
    ASSERT_FALSE (arguments.empty());
    EXPECT_EQ (arguments.front(), "ffmpeg");
    // The file: prefix makes ffmpeg read the rest as a path, even if it contains a colon. The file
    // name is tmp., the capture name, the suffix and .mkv.
    EXPECT_EQ (arguments.back(), "file:/tmp/out dir/tmp.a'b $(x);c-720p.mkv");
    EXPECT_NE (std::find (arguments.begin(), arguments.end(), "1280x720"), arguments.end());
    EXPECT_NE (std::find (arguments.begin(), arguments.end(), "rgb24"), arguments.end());
}

TEST (PluginCaptureVideo, CaptureNamesThatLeaveTheirFolderAreRefused)
{
    // Besides path separators and dot-dot, this covers a leading dash, which a command line could
    // read as an option, and control characters, among them DEL (0x7f).
    for (const char* name : { "../x", "a/b", "-y", "a\nb", "..", "x\x7f" })
        EXPECT_FALSE (PluginCaptureOptions::checkCaptureName (juce::String::fromUTF8 (name)).isEmpty()) << name;
    // Shell characters and inner dots are allowed, because the name never has to survive a shell.
    // An empty name passes as well.
    for (const char* name : { "", "take1", "a'b \"c\" $(d);e", "x.y" })
        EXPECT_TRUE (PluginCaptureOptions::checkCaptureName (juce::String::fromUTF8 (name)).isEmpty()) << name;
}

// Arguments are taken as UTF-8 or refused: every well-formed sequence passes,
// and a stray, cut, overlong or surrogate sequence is refused.
TEST (PluginCaptureVideo, ArgumentsThatAreNotUtf8AreRefused)
{
    // The sequence ef bf bd is U+FFFD, the replacement character. It is well-formed, so a check
    // that decodes and then looks for U+FFFD would wrongly refuse it.
    for (const char* text : { "plain.wav", "caf\xc3\xa9.wav", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5", "\xef\xbf\xbd", "" })
        EXPECT_EQ (PluginCaptureOptions::checkUtf8 ({ "--outputPath=a.wav", text }), "") << text;
    // The sequence f4 90 80 80 has the right shape but lies above U+10FFFF, the last code point,
    // and ff can start no sequence at all.
    for (const char* text : { "caf\xe9.wav", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff" })
        EXPECT_TRUE (PluginCaptureOptions::checkUtf8 ({ "--inputPath=a.wav", text }).startsWith ("Capture option is not UTF-8 text: "))
            << text;
}

// Standard error redirected to a file for one block of code.
struct CapturedStderr
{
    juce::TemporaryFile file;
    // Duplicated before the constructor's body points descriptor 2 elsewhere; finish() needs this
    // copy to restore it.
    int saved = dup (2);
    CapturedStderr()
    {
        // Text buffered earlier goes to the old destination and stays out of the captured file.
        std::fflush (stderr);
        const int fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Replacing the descriptor, not just the stdio stream, also catches direct writes to
        // descriptor 2 and those of child processes that inherit it.
        dup2 (fd, 2);
        ::close (fd);
    }
    // Call it exactly once: it puts the real standard error back and closes the saved copy. The
    // flush comes first, so that late text still lands in the file.
    juce::String finish()
    {
        std::fflush (stderr);
        dup2 (saved, 2);
        ::close (saved);
        return file.getFile().loadFileAsString();
    }
};

TEST (PluginCaptureVideo, MissingEncoderGivesOneLineAndNoFile)
{
    Folder folder;
    // encoderProgram is shared by every writer, so the old value is put back before the test ends.
    const auto previous = PluginFrameWriter::encoderProgram;
    PluginFrameWriter::encoderProgram = "orlek-no-such-encoder";
    CapturedStderr err;
    {
        PluginFrameWriter writer (folder.dir, "take", "");
        // Five frames against the single line expected below show that the failure is reported
        // once, not per frame.
        for (int i = 0; i < 5; ++i)
            writer.addFrame (frame (8, 8, juce::Colours::blue));
        EXPECT_FALSE (writer.isOpen());
        EXPECT_TRUE (writer.hasFailed());
    }
    // Taken after the writer's scope has closed, so anything its destructor prints is counted too.
    const auto text = err.finish();
    PluginFrameWriter::encoderProgram = previous;

    EXPECT_EQ (juce::StringArray::fromLines (text.trimEnd()).size(), 1) << text;
    EXPECT_TRUE (text.contains ("orlek-no-such-encoder")) << text;
    EXPECT_FALSE (folder.dir.getChildFile ("tmp.take.mkv").exists());
}

TEST (PluginCaptureVideo, EncoderThatEndsEarlyDoesNotEndTheProcess)
{
    Folder folder;
    const auto previous = PluginFrameWriter::encoderProgram;
    PluginFrameWriter::encoderProgram = "false"; // exits at once with status 1, its pipe closes
    CapturedStderr err;
    {
        PluginFrameWriter writer (folder.dir, "take", "");
        // Writing to a pipe with no reader raises SIGPIPE, which by default ends the process. A
        // 256 x 256 RGB frame is 196608 bytes, more than a default Linux pipe holds, so the writes
        // cannot all vanish into the buffer. The limit of 200 keeps the loop finite.
        for (int i = 0; i < 200 && ! writer.hasFailed(); ++i)
            writer.addFrame (frame (256, 256, juce::Colours::green));
        EXPECT_TRUE (writer.hasFailed());
        EXPECT_FALSE (writer.close());
    }
    const auto text = err.finish();
    PluginFrameWriter::encoderProgram = previous;
    EXPECT_EQ (juce::StringArray::fromLines (text.trimEnd()).size(), 1) << text;
}

// The encoder's 4:2:0 video needs even sizes: a picture with an odd width or
// height is written without its last column or row, and its colours are the
// picture's own, a translucent one's unpremultiplied.
TEST (PluginCaptureVideo, OddSizedFramesAreEncodedAtTheEvenSizeBelow)
{
    juce::ChildProcess probe;
    if (! probe.start (juce::StringArray { "ffprobe", "-version" }) || ! probe.waitForProcessToFinish (10000))
        GTEST_SKIP() << "ffprobe is not installed";

    Folder folder;
    {
        PluginFrameWriter writer (folder.dir, "odd", "");
        juce::Image image (juce::Image::ARGB, 33, 21, true);
        // ARGB pixels are stored premultiplied, so at half alpha the red of 200 is held as about
        // 100. Sending the stored values on would miss the colours checked below by far more than
        // the tolerance of 8.
        image.clear (image.getBounds(), juce::Colour (200, 60, 20).withAlpha (0.5f));
        for (int i = 0; i < 3; ++i)
            writer.addFrame (image);
        EXPECT_EQ (writer.getFramesWritten(), 3);
        EXPECT_TRUE (writer.close());
    }

    const auto video = folder.dir.getChildFile ("tmp.odd.mkv").getFullPathName();
    juce::ChildProcess size;
    ASSERT_TRUE (size.start (juce::StringArray { "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "stream=width,height", "-of", "csv=p=0", video }));
    EXPECT_EQ (size.readAllProcessOutput().trim(), "32,20");

    const auto picture = folder.dir.getChildFile ("first.png");
    juce::ChildProcess decode;
    ASSERT_TRUE (decode.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-i", video, "-frames:v", "1",
                                                   picture.getFullPathName() }));
    // The picture must be complete before it is loaded.
    decode.waitForProcessToFinish (30000);
    const auto first = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (first.isValid());
    const auto centre = first.getPixelAt (16, 10);
    EXPECT_NEAR (centre.getRed(), 200, 8);
    EXPECT_NEAR (centre.getGreen(), 60, 8);
    EXPECT_NEAR (centre.getBlue(), 20, 8);
}

TEST (PluginCaptureVideo, ScreenshotIsTheFirstFrameOnceAndReplacesAnOldOne)
{
    InFolder folder;
    const auto file = PluginCaptureVideo::getScreenshotFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("old");

    PluginCaptureVideo video;
    video.videoWrite = false;
    video.screenshot = true;
    int index = 0;
    const juce::Colour colours[] = { juce::Colours::red, juce::Colours::blue, juce::Colours::green };
    // Frames fall at samples 0, 800 and 1600, coloured red, blue and green in turn. A red pixel
    // therefore proves the first was kept, and a loadable image proves the old text was replaced.
    video.captureFrames (48000.0, 2000, [] { return true; }, [&] (int) { return frame (6, 4, colours[index++ % 3]); });

    EXPECT_FALSE (video.screenshot);
    const auto image = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 6);
    EXPECT_EQ (image.getPixelAt (0, 0).getRed(), 255);
    EXPECT_EQ (image.getPixelAt (0, 0).getBlue(), 0);
}

TEST (PluginCaptureVideo, VideoGoesToTheWorkingDirectoryWithoutTempRun)
{
    InFolder folder;
    const char* saved = std::getenv ("ORLEK_TEMP_RUN");
    // Copied into a string, because the setenv() calls below may invalidate the pointer from
    // getenv().
    const std::string keep = saved != nullptr ? saved : "";

    setenv ("ORLEK_TEMP_RUN", "", 1);
    EXPECT_EQ (PluginCaptureVideo::getBaseDirectory(), folder.dir);
    unsetenv ("ORLEK_TEMP_RUN");
    EXPECT_EQ (PluginCaptureVideo::getBaseDirectory(), folder.dir);
    // The spaces around the path are expected to be trimmed off.
    setenv ("ORLEK_TEMP_RUN", " /tmp/somewhere ", 1);
    EXPECT_EQ (PluginCaptureVideo::getBaseDirectory(), juce::File ("/tmp/somewhere"));

    if (saved != nullptr)
        setenv ("ORLEK_TEMP_RUN", keep.c_str(), 1);
    else
        unsetenv ("ORLEK_TEMP_RUN");
}
} // namespace

namespace
{
TEST (PluginCaptureVideo, FrameWithoutARenderIsSkippedWithAMessage)
{
    PluginCaptureVideo video;
    video.screenshot = true;
    int images = 0;
    CapturedStderr err;
    // With repaint reporting no render, the image callback must never run. The frame index still
    // moves on, so a missed frame is not retried later, and each of the three leaves one line.
    video.captureFrames (48000.0, 1600, [] { return false; }, [&images] (int) { ++images; return juce::Image(); });
    const auto text = err.finish();

    EXPECT_EQ (video.frameIndex, 3u); // frames at 0, 800 and 1600 were due, and passed
    EXPECT_EQ (images, 0);
    EXPECT_TRUE (video.screenshot); // still due
    EXPECT_EQ (juce::StringArray::fromLines (text.trimEnd()).size(), 3) << text;
}
} // namespace
} // namespace plugin_capture_video_test
