// What a capture run keeps in temporary files, and that none of them outlives
// it: the copy of an input through a pipe is private to the user and has no
// name (a run killed outright leaves nothing), bytes of no format behind an
// ID3v2 header are not held past their first megabyte, a folder renamed during
// the run loses its temporary files all the same, and a relative TMPDIR or a
// name from a working directory too deep for a path is refused with a true
// reason.
#include "../app/StandaloneProcess.h"

#include "CaptureTestFiles.h"
#include "ScopedProcessState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace capture_temporary_files_test
{
namespace
{
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

// Waits for the condition; false when it did not come within two minutes.
bool waitFor (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

// Writes into a FIFO from a thread of its own: the bytes that make() gives,
// piece by piece, until it gives none, the reader goes away or stop() is
// called; then closes it (the reader sees the end) unless told to keep it open.
// One piece at a time, where asked: the next only once the reader has taken
// the last, so that each of its reads gets one piece.
class FifoFeeder
{
public:
    using Source = std::function<std::string (std::int64_t writtenSoFar)>;

    FifoFeeder (const juce::File& fifoToUse, Source sourceToUse, bool keepOpenToUse = false, bool onePieceAtATimeToUse = false)
        : fifo (fifoToUse.getFullPathName().toStdString()), source (std::move (sourceToUse)), keepOpen (keepOpenToUse),
          onePieceAtATime (onePieceAtATimeToUse)
    {
        // A reader that stops reading fails the writes instead of ending this process.
        previous = std::signal (SIGPIPE, SIG_IGN);
        thread = std::thread ([this] { feed(); });
    }

    ~FifoFeeder()
    {
        stop();
        std::signal (SIGPIPE, previous);
    }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    std::int64_t written() const { return total.load(); }
    bool finished() const { return done.load(); }

private:
    void feed()
    {
        while (fd < 0 && ! stopping)
            if ((fd = ::open (fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1)); // no reader yet
        if (fd < 0)
            return;
        ::fcntl (fd, F_SETFL, 0);
        for (std::string piece = source (0); ! piece.empty() && ! stopping; piece = source (total.load()))
        {
            size_t at = 0;
            while (at < piece.size())
            {
                const auto put = ::write (fd, piece.data() + at, piece.size() - at);
                if (put <= 0)
                    break;
                at += (size_t) put;
                total += put;
            }
            if (at < piece.size())
                break;
            for (int waiting = 1; onePieceAtATime && waiting > 0 && ! stopping;)
                if (::ioctl (fd, FIONREAD, &waiting) != 0)
                    waiting = 0;
                else if (waiting > 0)
                    std::this_thread::yield();
        }
        done = true;
        if (! keepOpen)
        {
            ::close (fd);
            fd = -1;
        }
    }

    std::string fifo;
    Source source;
    bool keepOpen, onePieceAtATime;
    int fd = -1;
    std::atomic<bool> stopping { false }, done { false };
    std::atomic<std::int64_t> total { 0 };
    void (*previous) (int) = SIG_DFL;
    std::thread thread;
};

juce::File makeFifo (const juce::File& folder, const char* name)
{
    const auto fifo = folder.getChildFile (name);
    EXPECT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    return fifo;
}

// The folder for the run's TMPDIR: an empty one in the working directory.
juce::File temporaryFolderIn (const juce::File& folder)
{
    const auto temporary = folder.getChildFile ("tmp");
    EXPECT_TRUE (temporary.createDirectory());
    return temporary;
}

// The umask a user commonly has: files made without a mode of their own are
// readable by everybody.
struct ScopedUmask
{
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }
    mode_t previous;
};

// The program, started through a shell that notes its process id in a file
// before it becomes the program.
std::vector<std::string> notingItsProcessId (const juce::File& pidFile)
{
    return { "/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", pidFile.getFullPathName().toStdString() };
}

// The files the process has open in the folder, by the paths /proc gives them
// (an unnamed or removed file: "<folder>/#123 (deleted)" or "<name> (deleted)").
std::vector<std::string> openFilesIn (pid_t pid, const juce::File& folder)
{
    std::vector<std::string> open;
    const auto prefix = folder.getFullPathName().toStdString() + "/";
    for (const auto& link : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
    {
        char target[4096];
        const auto length = ::readlink (link.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        if (length > 0 && std::string (target, (size_t) length).rfind (prefix, 0) == 0)
            open.push_back (link.getFullPathName().toStdString());
    }
    return open;
}

//==============================================================================
// The copy of a pipe's bytes is the user's alone, and is not in the folder by
// any name: SIGKILL in the middle of the copy leaves nothing behind.
TEST (CaptureTemporaryFiles, ThePipesCopyIsPrivateAndAKilledRunLeavesNothing)
{
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    const auto temporaryFolder = temporaryFolderIn (folder);
    const auto source = folder.getChildFile ("source.wav");
    capturetest::writeTone (source, 1.0);
    const auto fifo = makeFifo (folder, "pipe");

    // Half the file, then the pipe stays open: the run is in the middle of its copy.
    const auto bytes = bytesOf (source);
    FifoFeeder feeder (fifo, [&bytes] (std::int64_t done) { return done == 0 ? bytes.substr (0, bytes.size() / 2) : ""; },
                       true);

    const auto pidFile = folder.getChildFile ("pid");
    process.launcher = notingItsProcessId (pidFile);
    {
        const ScopedUmask commonMask (022);
        const testsupport::ScopedEnvironment temporary ("TMPDIR", temporaryFolder.getFullPathName().toStdString());
        process.start ({ "--capture", "--novideo", "--inputPath=" + fifo.getFullPathName().toStdString(),
                         "--outputPath=out.wav" });
    }

    pid_t pid = 0;
    std::vector<std::string> copies;
    ASSERT_TRUE (waitFor ([&]
    {
        pid = pidFile.loadFileAsString().trim().getIntValue();
        copies = pid > 0 ? openFilesIn (pid, temporaryFolder) : std::vector<std::string> {};
        return feeder.finished() && ! copies.empty();
    })) << "the run never held the pipe's bytes in " << temporaryFolder.getFullPathName();

    ASSERT_EQ (copies.size(), 1u);
    struct stat copy {};
    ASSERT_EQ (::stat (copies.front().c_str(), &copy), 0);
    EXPECT_EQ (copy.st_mode & 07777, 0600u) << "the copy is readable by others";
    EXPECT_EQ (copy.st_nlink, 0u) << "the copy has a name in the folder";
    EXPECT_TRUE (temporaryFolder.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());

    ASSERT_TRUE (process.signal (SIGKILL));
    process.finish (false, 60.0);
    feeder.stop();
    EXPECT_TRUE (temporaryFolder.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
        << "the killed run left its copy of the pipe";
}

// An ID3v2 header that claims 256 MiB, then no end of zeros: the tag's
// padding, refused after its first megabyte as bytes of no format are without
// the header, never held until the temporary folder is full.
TEST (CaptureTemporaryFiles, BytesOfNoFormatBehindAnId3HeaderAreNotHeldPastTheirFirstMegabyte)
{
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    const auto temporaryFolder = temporaryFolderIn (folder);
    const auto fifo = makeFifo (folder, "pipe");

    // At most 64 MiB, should the run hold them all.
    constexpr std::int64_t most = std::int64_t (64) << 20;
    FifoFeeder feeder (fifo, [] (std::int64_t done) -> std::string
    {
        if (done == 0)
            return std::string ("ID3\3\0\0\177\177\177\177", 10);
        return done < most ? std::string ((size_t) 1 << 16, '\0') : std::string();
    });

    const testsupport::ScopedEnvironment temporary ("TMPDIR", temporaryFolder.getFullPathName().toStdString());
    const auto result = process.run ({ "--capture", "--novideo", "--inputPath=" + fifo.getFullPathName().toStdString(),
                                       "--outputPath=out.wav" },
                                     120.0);
    feeder.stop();

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.err, "Capture input through a pipe has ID3v2 tags of 268435465 bytes whose padding (the bytes from 10 "
                           "on that are no frames) is more than the 1048576 bytes of padding that are held: "
                               + fifo.getFullPathName().toStdString() + "\n");
    // The first megabyte, the pieces read with it and what the pipe holds.
    EXPECT_LT (feeder.written(), std::int64_t (4) << 20) << "the run held the bytes behind the header";
    EXPECT_TRUE (temporaryFolder.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

// A WAV behind an ID3v2 tag of zeros, its padding, written into a pipe as cat
// writes (128 KiB at a time, as fast as the pipe takes them) or in 4 KiB
// pieces that the program reads one by one: refused where the padding is more
// than a pipe's copy holds of bytes that are no frames, read where it is not,
// whatever pieces the program's reads get.
struct PaddedPipe
{
    const char* name;
    std::int64_t padding;
    bool asCat;
    bool refused;
};

void PrintTo (const PaddedPipe& row, std::ostream* os) { *os << row.name; }

class CaptureTemporaryFilesPaddedPipe : public ::testing::TestWithParam<PaddedPipe>
{
};

TEST_P (CaptureTemporaryFilesPaddedPipe, TheTagsPaddingDecidesNotHowTheWriterCutsItsBytes)
{
    const auto& row = GetParam();
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    const auto temporaryFolder = temporaryFolderIn (folder);
    const auto source = folder.getChildFile ("source.wav");
    capturetest::writeTone (source, 1.0);

    std::string tag ("ID3\4\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += (char) ((row.padding >> shift) & 0x7f);
    const auto bytes = tag + std::string ((size_t) row.padding, '\0') + bytesOf (source);
    const auto fifo = makeFifo (folder, "pipe");
    const size_t piece = row.asCat ? 128 << 10 : 4096;
    FifoFeeder feeder (
        fifo, [&bytes, piece] (std::int64_t done)
        { return done < (std::int64_t) bytes.size() ? bytes.substr ((size_t) done, piece) : std::string(); }, false,
        ! row.asCat);

    const testsupport::ScopedEnvironment temporary ("TMPDIR", temporaryFolder.getFullPathName().toStdString());
    const auto result = process.run ({ "--capture", "--novideo", "--inputPath=" + fifo.getFullPathName().toStdString(),
                                       "--outputPath=out.wav" },
                                     120.0);
    feeder.stop();

    if (row.refused)
    {
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (result.err, "Capture input through a pipe has ID3v2 tags of " + std::to_string (10 + row.padding)
                                   + " bytes whose padding (the bytes from 10 on that are no frames) is more than the "
                                     "1048576 bytes of padding that are held: "
                                   + fifo.getFullPathName().toStdString() + "\n");
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
    else
    {
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err, "");
        EXPECT_TRUE (folder.getChildFile ("out.wav").existsAsFile());
    }
    EXPECT_TRUE (temporaryFolder.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

constexpr std::int64_t mebibyte = 1 << 20;

INSTANTIATE_TEST_SUITE_P (Rows, CaptureTemporaryFilesPaddedPipe,
                          ::testing::Values (PaddedPipe { "PaddingPastWhatIsHeldAsCatWritesIt", mebibyte + 4096, true, true },
                                             PaddedPipe { "PaddingPastWhatIsHeldIn4KiBPieces", mebibyte + 4096, false, true },
                                             PaddedPipe { "PaddingOfWhatIsHeldAsCatWritesIt", mebibyte, true, false },
                                             PaddedPipe { "PaddingOfWhatIsHeldIn4KiBPieces", mebibyte, false, false }),
                          [] (const ::testing::TestParamInfo<PaddedPipe>& param) { return std::string (param.param.name); });

// The run's folder renamed while it levels: its temporary files go all the
// same, and the earlier files stay as they were, under the new name.
TEST (CaptureTemporaryFiles, AFolderRenamedDuringTheRunKeepsNoTemporaryFile)
{
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    // Ten minutes: the run is still in its blocks when the folder is renamed.
    capturetest::writeTone (folder.getChildFile ("in.wav"), 600.0);
    const auto work = folder.getChildFile ("work");
    ASSERT_TRUE (work.createDirectory());
    work.getChildFile ("o.wav").replaceWithText ("an earlier run's leveled audio");
    work.getChildFile ("o.csv").replaceWithText ("0,1.000000,1.000000,1.000000,1.000000,1.000000\n");
    const auto before = capturetest::regularFilesIn (work);

    process.start ({ "--capture", "--novideo", "--inputPath=in.wav", "--outputPath=work/o.wav",
                     "--measurementsPath=work/o.csv" });
    ASSERT_TRUE (waitFor ([&work] { return ! work.findChildFiles (juce::File::findFiles, false, "o_temp*.csv").isEmpty(); }))
        << "the run never began its measurements";
    const auto renamed = folder.getChildFile ("work2");
    ASSERT_EQ (std::rename (work.getFullPathName().toRawUTF8(), renamed.getFullPathName().toRawUTF8()), 0);
    const auto result = process.finish (false, 120.0);

    EXPECT_EQ (result.exitCode, 1) << result.err;
    EXPECT_NE (result.err, "");
    EXPECT_TRUE (capturetest::regularFilesIn (renamed) == before) << "a temporary file was left, or an earlier file changed";
}

// A relative TMPDIR is a name from the working directory: without one it is
// refused as such a file name is, not taken from "/".
TEST (CaptureTemporaryFiles, ARelativeTemporaryFolderWithoutAWorkingDirectoryIsRefused)
{
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    const auto source = folder.getChildFile ("source.wav");
    capturetest::writeTone (source, 0.5);
    const auto fifo = makeFifo (folder, "pipe");
    const auto bytes = bytesOf (source);
    FifoFeeder feeder (fifo, [&bytes] (std::int64_t done) { return done == 0 ? bytes : ""; });

    const auto gone = folder.getChildFile ("gone");
    ASSERT_TRUE (gone.createDirectory());
    process.workingDirectory = gone;
    process.launcher = { "/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$@\"", "sh" };
    const testsupport::ScopedEnvironment temporary ("TMPDIR", "tmp");
    const auto result = process.run ({ "--capture", "--novideo", "--inputPath=" + fifo.getFullPathName().toStdString(),
                                       "--outputPath=" + folder.getChildFile ("out.wav").getFullPathName().toStdString() });
    feeder.stop();

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.err, "Capture TMPDIR=tmp is named from the working directory, which cannot be found (No such file or "
                           "directory); give its whole path, from \"/\"\n");
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
}

// A working directory whose path is longer than a path may be: a name from it
// is refused as too long a path, not as a working directory not found.
TEST (CaptureTemporaryFiles, ANameFromAWorkingDirectoryTooDeepForAPathIsRefusedAsSuch)
{
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    const std::string step (200, 'd');
    constexpr int steps = 21; // with the folders above, more than 4096 bytes
    const auto depth = folder.getFullPathName().toStdString().size() + (size_t) steps * (step.size() + 1);
    ASSERT_GT (depth, 4096u);

    // Climbed one name at a time: no path to it could be given whole.
    process.launcher = { "bash", "-c",
                         "for i in $(seq " + std::to_string (steps) + "); do mkdir \"$0\" && cd -P \"$0\" || exit 9; done; "
                         "exec \"$@\"",
                         step };
    const auto result = process.run ({ "--capture", "--novideo", "--inputPath=in.wav", "--outputPath=out.wav" });
    // Deeper than the framework's own removal reaches.
    juce::ChildProcess remove;
    ASSERT_TRUE (remove.start (juce::StringArray { "rm", "-rf", folder.getChildFile (step).getFullPathName() }));
    remove.waitForProcessToFinish (60000);

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.err, "Capture --inputPath=in.wav is named from a working directory whose path of "
                               + std::to_string (depth) + " bytes is longer than the 4095 a path may have; run it from a "
                                                          "folder nearer \"/\"\n");
}
} // namespace
} // namespace capture_temporary_files_test
