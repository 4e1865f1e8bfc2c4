/*
 * Feeds images to an external encoder process through a pipe on its standard input. Nothing runs
 * until addFrame gets its first usable image and calls start; later frames are converted into one
 * reused buffer and written whole. close ends the stream and collects the process. pipeFd and
 * childPid say what is still open, and failed, once set, stops further frames.
 */
#include "capture/PluginFrameWriter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PluginFrameWriter::PluginFrameWriter (juce::File base, juce::String nameToUse, juce::String suffixToUse)
    : baseDirectory (std::move (base)), name (std::move (nameToUse)), suffix (std::move (suffixToUse))
{
}

PluginFrameWriter::~PluginFrameWriter()
{
    close();
}

juce::File PluginFrameWriter::getOutputFile() const
{
    return baseDirectory.getChildFile ("tmp." + name + suffix + ".mkv");
}

std::vector<std::string> PluginFrameWriter::getEncoderArguments (int width, int height) const
{
    // Raw video has no header, so size, pixel format and rate given before "-i" must match the
    // bytes addFrame sends; the options after it describe the output. "-y" overwrites an existing
    // file without a question, which could not be answered as standard input carries the frames.
    const auto size = std::to_string (width) + "x" + std::to_string (height);
    // "file:" keeps a path that looks like a protocol or an option a plain file.
    return { encoderProgram, "-loglevel", "error", "-y", "-r", "60", "-f", "rawvideo",
             "-pixel_format", "rgb24", "-video_size", size, "-i", "-", "-c:v", "libx265", "-crf", "0",
             "-pix_fmt", "yuv420p", "-x265-params", "log-level=error", "-r", "60", "file:" + getOutputFile().getFullPathName().toStdString() };
}

void PluginFrameWriter::fail (const juce::String& message)
{
    // Callers test this flag before reporting, which keeps it to one line per writer.
    failed = true;
    std::fprintf (stderr, "Capture video %s: %s\n", getOutputFile().getFileName().toRawUTF8(), message.toRawUTF8());
    std::fflush (stderr);
}

bool PluginFrameWriter::start (int width, int height)
{
    // A closed pipe must give EPIPE on write, not end the process.
    std::signal (SIGPIPE, SIG_IGN);

    int fds[2];
    // Close-on-exec keeps the write end out of the encoder; holding a copy of it, the encoder
    // would never see the end of its input and close() would wait forever. The duplicate made on
    // descriptor 0 does not inherit the flag and survives.
    if (pipe2 (fds, O_CLOEXEC) != 0)
    {
        fail ("no pipe for the encoder");
        return false;
    }

    auto arguments = getEncoderArguments (width, height);
    // These pointers lead into the strings of arguments, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[0], 0);

    pid_t pid = -1;
    // The error comes back as the return value, not in errno.
    const int error = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's read end is closed next: while it stayed open, writing after the encoder's
    // death would fill the pipe and block instead of failing with EPIPE.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[0]);

    if (error != 0)
    {
        ::close (fds[1]);
        fail ("the encoder \"" + juce::String (encoderProgram) + "\" could not be started: " + juce::String (std::strerror (error)));
        return false;
    }

    pipeFd = fds[1];
    childPid = pid;
    frameWidth = width;
    frameHeight = height;
    // Three bytes per pixel without row padding: 1920 by 1080 takes 6220800 bytes.
    pixels.resize ((size_t) width * (size_t) height * 3);
    return true;
}

void PluginFrameWriter::addFrame (const juce::Image& image)
{
    if (failed)
        return;

    // Even sizes: the encoder's 4:2:0 chroma needs them, so an odd last row or
    // column is left out.
    const int width = image.isValid() ? image.getWidth() & ~1 : 0;
    const int height = image.isValid() ? image.getHeight() & ~1 : 0;

    // A 1281 by 721 image counts as 1280 by 720 here. An invalid one counts as 0 by 0, so it
    // neither starts the encoder nor matches a running one.
    if (! isOpen())
    {
        if (width <= 0 || height <= 0 || ! start (width, height))
            return;
    }

    if (width != frameWidth || height != frameHeight)
        return;

    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    auto* out = pixels.data();
    for (int y = 0; y < height; ++y)
    {
        const auto* line = bitmap.getLinePointer (y);
        for (int x = 0; x < width; ++x)
        {
            const auto* pixel = line + x * bitmap.pixelStride;
            if (bitmap.pixelFormat == juce::Image::ARGB)
            {
                // ARGB pixels are stored multiplied by their alpha; a red of 64 at alpha 128 goes
                // out as about 127, and the alpha itself is dropped.
                const auto argb = reinterpret_cast<const juce::PixelARGB*> (pixel)->getUnpremultiplied();
                *out++ = argb.getRed();
                *out++ = argb.getGreen();
                *out++ = argb.getBlue();
            }
            else if (bitmap.pixelFormat == juce::Image::RGB)
            {
                const auto* rgb = reinterpret_cast<const juce::PixelRGB*> (pixel);
                *out++ = rgb->getRed();
                *out++ = rgb->getGreen();
                *out++ = rgb->getBlue();
            }
            else
            {
                const auto colour = bitmap.getPixelColour (x, y);
                *out++ = colour.getRed();
                *out++ = colour.getGreen();
                *out++ = colour.getBlue();
            }
        }
    }

    // A pipe may take only part of a frame at a time, and a full one blocks the caller until the
    // encoder reads on.
    size_t written = 0;
    while (written < pixels.size())
    {
        const auto n = ::write (pipeFd, pixels.data() + written, pixels.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // Taken before close(), whose system calls may change errno. close() may already
            // report a bad exit status; the line below is for an encoder that left without one.
            const auto reason = juce::String (std::strerror (errno));
            close();
            if (! failed)
                fail ("writing to the encoder failed: " + reason);
            return;
        }
        written += (size_t) n;
    }

    ++framesWritten;
}

bool PluginFrameWriter::close()
{
    // The end of input tells the encoder to finish its file, so this must come before the wait.
    if (pipeFd >= 0)
    {
        ::close (pipeFd);
        pipeFd = -1;
    }

    // No process was started, or an earlier call collected it, which makes repeated calls
    // harmless.
    if (childPid <= 0)
        return ! failed;

    int status = 0;
    pid_t done = -1;
    do
        done = waitpid (childPid, &status, 0);
    while (done < 0 && errno == EINTR);
    // Forgotten once waited for, since the system may give the number to another process.
    childPid = -1;

    // A death by signal is reported as 128 plus its number, so signal 9 shows as 137.
    if (done < 0 || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        if (! failed)
            fail ("the encoder ended with an error (status "
                  + juce::String (WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status)) + ")");
        return false;
    }

    return ! failed;
}
