// Bad inputs to the command-line leveler, run as scripts/run.sh FILE runs the
// program: "--capture --novideo --inputPath=<FILE> --outputPath=<name>-leveled.wav
// --measurementsPath=<name>-leveled.csv", in a working directory that already
// holds an earlier run's two files. Each row is one case: its files, how its
// options differ from that command, the exit code and the whole of standard
// error. Where the run fails, every file that was there before is still there
// byte for byte, and no file was added.
//
// A new case is a new row of the table below; the helpers above it make files.
#include "../app/StandaloneProcess.h"

#include "ClaimingAudioFiles.h"
#include "OpusTestFile.h"
#include "ScopedProcessState.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace capture_bad_input_table
{
namespace
{
//==============================================================================
// Files for the rows.

// A 997 Hz tone at -12 dBFS.
juce::AudioBuffer<float> toneBuffer (int channels, double sampleRate, double seconds)
{
    const auto interleaved = testsignals::sine (channels, sampleRate, 997.0, -12.0, seconds);
    const int frames = (int) interleaved.size() / channels;
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, interleaved[(size_t) (i * channels + c)]);
    return buffer;
}

void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// The tone as a 32-bit float WAV.
void writeTone (const juce::File& file, int channels, double sampleRate, double seconds)
{
    writeFloatWav (file, toneBuffer (channels, sampleRate, seconds), sampleRate);
}

// A 32-bit float WAV whose data chunk declares seconds of silence, held as a
// hole in the file: a long input that takes no room on the disk.
void writeSparseSilence (const juce::File& file, int channels, int sampleRate, double seconds)
{
    const auto frames = (juce::uint32) (seconds * sampleRate);
    const auto dataBytes = frames * (juce::uint32) channels * 4u;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36u + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (3); // float
    header.writeShort ((short) channels);
    header.writeInt (sampleRate);
    header.writeInt (sampleRate * channels * 4);
    header.writeShort ((short) (channels * 4));
    header.writeShort (32);
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);
    ASSERT_TRUE (file.replaceWithData (header.getData(), header.getDataSize()));
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (header.getDataSize() + dataBytes)), 0);
}

void symbolicLink (const juce::File& folder, const char* name, const char* target)
{
    ASSERT_EQ (::symlink (target, folder.getChildFile (name).getFullPathName().toRawUTF8()), 0) << name;
}

void hardLink (const juce::File& folder, const char* name, const char* existing)
{
    ASSERT_EQ (::link (folder.getChildFile (existing).getFullPathName().toRawUTF8(),
                       folder.getChildFile (name).getFullPathName().toRawUTF8()),
               0)
        << name;
}

// Special files at an output path: a device node, a FIFO with a reader, and
// an immutable file (where the file system allows the flag).
void deviceNode (const juce::File& folder, const char* name, mode_t type, unsigned major, unsigned minor)
{
    ASSERT_EQ (::mknod (folder.getChildFile (name).getFullPathName().toRawUTF8(), type | 0644, makedev (major, minor)), 0)
        << name;
}

// Reads a FIFO to its end on a thread of its own, as a program downstream of
// the leveler would; takeAll() gives the bytes once the program has ended.
// The reader holds a writing end of its own until then, so that it never
// waits for ever when no program opens the FIFO (or one put a file in its place).
struct FifoReader
{
    static inline std::thread reader;
    static inline std::string bytes;
    static inline int ownWriter = -1;

    static void start (const juce::File& folder, const char* name)
    {
        const auto path = folder.getChildFile (name).getFullPathName().toStdString();
        ASSERT_EQ (::mkfifo (path.c_str(), 0644), 0) << name;
        const int in = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ownWriter = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_TRUE (in >= 0 && ownWriter >= 0) << name;
        ::fcntl (in, F_SETFL, ::fcntl (in, F_GETFL) & ~O_NONBLOCK);
        bytes.clear();
        reader = std::thread ([in]
                              {
                                  char buffer[1 << 16];
                                  for (ssize_t got; (got = ::read (in, buffer, sizeof (buffer))) > 0;)
                                      bytes.append (buffer, (size_t) got);
                                  ::close (in);
                              });
    }

    static std::string takeAll()
    {
        ::close (ownWriter);
        ownWriter = -1;
        if (reader.joinable())
            reader.join();
        return bytes;
    }
};

bool setImmutable (const juce::File& file, bool immutable)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close (fd);
    return ok;
}

// The type of what stands at a path, without following a link.
mode_t typeAt (const juce::File& folder, const char* name)
{
    struct stat info {};
    return ::lstat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

//==============================================================================
// Files for the readers' rows: headers and last pages that claim more than the
// file holds, depths, rates and sample values.

void writeLongVorbis (const juce::File& file, juce::int64 claimed = 3600 * 48000)
{
    juce::OggVorbisAudioFormat vorbis;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (vorbis.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 5));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (toneBuffer (2, 48000.0, 5.0), 0, 5 * 48000);
    writer.reset();
    testsupport::claimAnHour (file, 0, claimed);
}

void writeLongOpus (const juce::File& file)
{
    ASSERT_TRUE (testsupport::writeOpus (file, toneBuffer (2, 48000.0, 5.0)));
    testsupport::claimAnHour (file, 312); // the encoder's pre-skip
}

// A mono 0.5 s tone of integer samples of a depth that is not whole bytes, in
// frames of the given size.
void writeOddDepthWav (const juce::File& file, int bits, int frameBytes)
{
    testsupport::writeIntegerWav (file, toneBuffer (1, 48000.0, 0.5), bits, frameBytes);
}

// The stereo tone with 0.1 s of +-3e38 from 0.5 s.
void writeHugeSamples (const juce::File& file)
{
    auto samples = toneBuffer (2, 48000.0, 1.5);
    for (int c = 0; c < 2; ++c)
        for (int i = 24000; i < 24000 + 4800; ++i)
            samples.setSample (c, i, i % 2 == 0 ? 3.0e38f : -3.0e38f);
    writeFloatWav (file, samples, 48000.0);
}

// Damaged and foreign inputs: compressed files with bytes changed (a bad
// sector, a broken copy), WAVs whose tag does not match their samples, and
// formats no reader here takes.

// Five seconds of stereo noise, the same on every run (no encoder packs it
// into a few pages, as it would a tone), in a codec, then damaged.
enum class Codec { flac, vorbis, opus };

// Stereo samples at 48 kHz in a codec, in place of whatever the file held.
void writeEncoded (const juce::File& file, Codec codec, const juce::AudioBuffer<float>& samples)
{
    file.deleteFile();
    if (codec == Codec::opus)
    {
        ASSERT_TRUE (testsupport::writeOpus (file, samples));
        return;
    }
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat vorbis;
    auto& format = codec == Codec::flac ? static_cast<juce::AudioFormat&> (flac) : vorbis;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 5));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

void writeDamaged (const juce::File& file, Codec codec, const std::function<void (juce::MemoryBlock&)>& damage)
{
    juce::Random random (79);
    juce::AudioBuffer<float> noise (2, 5 * 48000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.25f * (random.nextFloat() - 0.5f));

    writeEncoded (file, codec, noise);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 3u * 4096u);
    damage (bytes);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

void zeroTheMiddle (juce::MemoryBlock& bytes)
{
    std::memset (static_cast<char*> (bytes.getData()) + bytes.getSize() / 2 - 2048, 0, 4096);
}

// One byte inverted, which its frame's checksum shows.
void invertTheMiddleByte (juce::MemoryBlock& bytes)
{
    bytes[bytes.getSize() / 2] = (char) ~bytes[bytes.getSize() / 2];
}

// Not damage: the 128-byte tag that some taggers append after the last frame.
void appendATag (juce::MemoryBlock& bytes)
{
    char tag[128] = { 'T', 'A', 'G', 'a', ' ', 't', 'i', 't', 'l', 'e' };
    bytes.append (tag, sizeof (tag));
}

// A FLAC's stream information block, with the rate and the channels.
void zeroTheStreamInfo (juce::MemoryBlock& bytes)
{
    std::memset (static_cast<char*> (bytes.getData()) + 8, 0, 34);
}

// A stereo 48 kHz WAV of 0.5 s of the tone as integers of the given depth
// under any format tag, in a plain or an extensible format chunk.
void writeTaggedWav (const juce::File& file, int formatTag, int bits, bool extensible)
{
    const auto tone = toneBuffer (2, 48000.0, 0.5);
    const int bytesPerSample = bits / 8, align = 2 * bytesPerSample;
    juce::MemoryOutputStream data;
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto value = (juce::int32) std::lround (tone.getSample (c, i) * (float) ((1 << (bits - 1)) - 1));
            for (int b = 0; b < bytesPerSample; ++b)
                data.writeByte ((char) (value >> (8 * b)));
        }
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) ((extensible ? 60 : 36) + data.getDataSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (extensible ? 40 : 16);
    out.writeShort ((short) (extensible ? 0xfffe : formatTag));
    out.writeShort (2);
    out.writeInt (48000);
    out.writeInt (48000 * align);
    out.writeShort ((short) align);
    out.writeShort ((short) bits);
    if (extensible)
    {
        out.writeShort (22);
        out.writeShort ((short) bits);
        out.writeInt (3); // front left and right
        out.writeShort ((short) formatTag);
        const unsigned char rest[] = { 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        out.write (rest, sizeof (rest));
    }
    out.write ("data", 4);
    out.writeInt ((int) data.getDataSize());
    out << data.getMemoryBlock();
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// The first bytes of a file of another format, followed by a kilobyte of zeros.
void writeForeign (const juce::File& file, std::vector<unsigned char> start)
{
    start.resize (start.size() + 1024, 0);
    ASSERT_TRUE (file.replaceWithData (start.data(), start.size()));
}

//==============================================================================
// Files and surroundings for the rows of forms and paths that would mislead.

// A file name of the 255 bytes a name may have at most.
std::string longestName (char letter, const char* extension)
{
    std::string name (255 - std::strlen (extension), letter);
    name += extension;
    return name;
}

// The samples of a WAV file; none when it cannot be read.
juce::AudioBuffer<float> readSamples (const juce::File& file)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    juce::AudioBuffer<float> samples;
    if (reader != nullptr)
    {
        samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    }
    return samples;
}

// An X server at :0 in mount and network namespaces of its own (so that it
// is no other program's, and none but it answers at :0), where the program
// is started without DISPLAY; the server ends while the program runs, once
// the program's measurements are on their way (their temporary file is
// there), which is after any connection the program would have made.
// Namespaces belong to a thread: one thread makes them, starts the server
// and the program there, and ends the server.
struct ServerThatEnds
{
    static inline std::thread thread;
    static inline std::atomic<bool> programEnded { false };
    static inline bool serverEnded = false;

    static void launch (const juce::File& folder, const std::function<void()>& start)
    {
        // Why the surroundings could not be made; empty once the program runs.
        auto started = std::make_shared<std::promise<std::string>>();
        auto outcome = started->get_future();
        programEnded = false;
        serverEnded = false;
        thread = std::thread ([&start, started, folder] { run (folder, start, *started); });
        if (const auto problem = outcome.get(); ! problem.empty())
        {
            thread.join();
            GTEST_SKIP() << problem;
        }
    }

    // Once the program has ended.
    static void finish()
    {
        programEnded = true;
        if (thread.joinable())
            thread.join();
    }

private:
    static void run (const juce::File& folder, const std::function<void()>& start, std::promise<std::string>& started)
    {
        const char* sockets = "/tmp/.X11-unix";
        ::mkdir (sockets, 01777);
        if (::unshare (CLONE_NEWNS | CLONE_NEWNET) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", sockets, "tmpfs", 0, "mode=1777") != 0)
        {
            started.set_value (std::string ("no namespaces of its own here: ") + std::strerror (errno));
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* serverArguments[] = { "Xvfb", ":0", "-nolock", "-nolisten", "tcp", nullptr };
        pid_t server = -1;
        const bool spawned = posix_spawnp (&server, "Xvfb", &actions, nullptr, const_cast<char**> (serverArguments), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);

        // Up once it listens.
        const auto socket = juce::File ("/tmp/.X11-unix/X0");
        for (int i = 0; spawned && i < 1000 && ! socket.exists(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! spawned || ! socket.exists())
        {
            if (spawned)
            {
                ::kill (server, SIGTERM);
                ::waitpid (server, nullptr, 0);
            }
            started.set_value ("no X server (Xvfb) to start here");
            return;
        }

        {
            std::optional<std::string> display;
            if (const char* d = std::getenv ("DISPLAY"))
                display = d;
            ::unsetenv ("DISPLAY");
            start();
            if (display)
                ::setenv ("DISPLAY", display->c_str(), 1);
        }
        started.set_value ({});

        const auto measuring = [&folder]
        {
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
                if (file.getFileName().contains ("_temp") && file.hasFileExtension ("csv"))
                    return true;
            return false;
        };
        while (! programEnded && ! measuring())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        serverEnded = ! programEnded;
        ::kill (server, SIGTERM);
        ::waitpid (server, nullptr, 0);
    }
};

//==============================================================================
// Files for the rows of readers picked by what a file holds rather than by its
// name, and of headers whose numbers do not add up.

// An ID3v2 tag of 1000 bytes of padding before the stream, as some taggers put
// in front of a FLAC; its size is in its header, seven bits a byte.
void prependAnId3Tag (juce::MemoryBlock& bytes)
{
    std::vector<char> tag (10 + 1000, 0);
    std::memcpy (tag.data(), "ID3\x04\x00\x00\x00\x00\x07\x68", 10);
    bytes.insert (tag.data(), tag.size(), 0);
}

void cutTo40Percent (juce::MemoryBlock& bytes)
{
    bytes.setSize (bytes.getSize() * 2 / 5);
}

// A WAV of the given fields over the given data; the data chunk's and the RIFF
// chunk's sizes are the data's unless given.
void writeRawWav (const juce::File& file, int formatTag, int channels, int bits, int blockAlign, int byteRate,
                  const juce::MemoryBlock& data, std::optional<juce::uint32> dataSize = {},
                  std::optional<juce::uint32> riffSize = {})
{
    const auto size = dataSize.value_or ((juce::uint32) data.getSize());
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) riffSize.value_or (36u + size));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) formatTag);
    out.writeShort ((short) channels);
    out.writeInt (48000);
    out.writeInt (byteRate);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) size);
    out << data;
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// The stereo tone's 16-bit samples as the high bytes of 64-bit integers.
juce::MemoryBlock tone64BitBytes()
{
    const auto tone = testsupport::toneBytes (2, 24000);
    juce::MemoryOutputStream out;
    for (size_t i = 0; i + 1 < tone.getSize(); i += 2)
    {
        out.writeRepeatedByte (0, 6);
        out.write (static_cast<const char*> (tone.getData()) + i, 2);
    }
    return out.getMemoryBlock();
}

// ID3v2 tags of 100 bytes of padding each, one after another before the
// stream; with a footer, each is a v2.4 tag that ends in a copy of its header
// ("3DI"), which its size leaves out.
void prependId3Tags (const juce::File& file, int tags, bool footer)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    for (int t = 0; t < tags; ++t)
    {
        std::vector<char> tag ((size_t) (10 + 100 + (footer ? 10 : 0)), 0);
        std::memcpy (tag.data(), "ID3\x04\x00", 5);
        tag[5] = footer ? 0x10 : 0;
        tag[9] = 100;
        if (footer)
        {
            std::memcpy (tag.data() + 110, tag.data(), 10);
            std::memcpy (tag.data() + 110, "3DI", 3);
        }
        bytes.insert (tag.data(), tag.size(), 0);
    }
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Writes a file's bytes into a FIFO for the program to read, as a shell
// pipes a file into it: from when the program opens the FIFO until they are
// all written or the program stops reading.
struct FifoWriter
{
    static inline std::thread writer;
    static inline std::atomic<bool> done { false };

    static void start (const juce::File& source, const juce::File& fifo)
    {
        done = false;
        ::signal (SIGPIPE, SIG_IGN); // a program that stops reading ends the writes with an error
        writer = std::thread ([source, fifo]
        {
            juce::MemoryBlock bytes;
            source.loadFileAsData (bytes);
            int fd = -1;
            while (fd < 0 && ! done)
                if ((fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK)) < 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1)); // no reader yet
            if (fd < 0)
                return;
            ::fcntl (fd, F_SETFL, 0);
            for (size_t at = 0; at < bytes.getSize();)
            {
                const auto written = ::write (fd, static_cast<const char*> (bytes.getData()) + at, bytes.getSize() - at);
                if (written <= 0)
                    break;
                at += (size_t) written;
            }
            ::close (fd);
        });
    }

    static void finish()
    {
        done = true;
        if (writer.joinable())
            writer.join();
    }
};

// An uncompressed AIFF-C of 1 s of the stereo tone; its common chunk of the
// compression type and name given, and of their size unless one is given.
void writeAifc (const juce::File& file, const char* compression = "NONE", const char* compressionName = "not compressed",
                std::optional<int> commonSize = {})
{
    const int frames = 48000;
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (0); // set below
    out.write ("AIFCFVER", 8);
    out.writeIntBigEndian (4);
    out.writeIntBigEndian ((int) 0xa2805140u);
    const auto nameLength = (int) std::strlen (compressionName);
    const int nameBytes = (1 + nameLength + 1) / 2 * 2; // a count, the name, a pad byte to an even size
    out.write ("COMM", 4);
    out.writeIntBigEndian (commonSize.value_or (18 + 4 + nameBytes));
    out.writeShortBigEndian (2);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian (16);
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate48k, 10);
    out.write (compression, 4);
    out.writeByte ((char) nameLength);
    out.write (compressionName, (size_t) nameLength);
    if ((1 + nameLength) % 2 != 0)
        out.writeByte (0);
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + frames * 4);
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
    const auto tone = testsupport::toneBytes (2, frames);
    const auto* bytes = static_cast<const char*> (tone.getData());
    for (size_t i = 0; i + 1 < tone.getSize(); i += 2)
    {
        out.writeByte (bytes[i + 1]);
        out.writeByte (bytes[i]);
    }
    juce::MemoryBlock aifc = out.getMemoryBlock();
    const auto formSize = (juce::uint32) aifc.getSize() - 8;
    for (int b = 0; b < 4; ++b)
        aifc[(size_t) (4 + b)] = (char) (formSize >> (8 * (3 - b)));
    ASSERT_TRUE (file.replaceWithData (aifc.getData(), aifc.getSize()));
}

// The 1.5 s stereo tone in a codec, under any name.
void writeEncodedTone (const juce::File& file, Codec codec)
{
    writeEncoded (file, codec, toneBuffer (2, 48000.0, 1.5));
}

// Encoded files joined end to end, as cat a.ogg b.ogg or a stream recorder at
// a programme change leaves them: one second of the tone in each link, of the
// link's codec, channels and rate (Opus in its default channel mapping
// unless one is given).
struct Link
{
    Codec codec;
    int channels;
    double rate = 48000.0;
    int opusMapping = -1;
};

void writeChain (const juce::File& file, std::initializer_list<Link> links)
{
    juce::MemoryBlock joined;
    for (const auto& link : links)
    {
        const auto samples = toneBuffer (link.channels, link.rate, 1.0);
        juce::MemoryBlock bytes;
        if (link.codec == Codec::opus)
        {
            const auto part = file.getSiblingFile ("link.opus");
            ASSERT_TRUE (testsupport::writeOpus (part, samples, link.opusMapping));
            ASSERT_TRUE (part.loadFileAsData (bytes));
            ASSERT_TRUE (part.deleteFile());
        }
        else
        {
            juce::OggVorbisAudioFormat vorbis;
            std::unique_ptr<juce::AudioFormatWriter> writer (vorbis.createWriterFor (
                new juce::MemoryOutputStream (bytes, false), link.rate, (unsigned) link.channels, 16, {}, 5));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
        }
        joined.append (bytes.getData(), bytes.getSize());
    }
    ASSERT_TRUE (file.replaceWithData (joined.getData(), joined.getSize()));
}

// The line that refuses a chain whose link 2 differs from link 1.
std::string chainRefusal (const std::string& first, const std::string& second, const char* name)
{
    return "Capture input is a chain of Ogg streams whose links differ: link 1 has " + first + ", link 2 has " + second
         + "; a chain is read only when all its links have the same channels and rate: $DIR/" + name + "\n";
}

//==============================================================================
// Surroundings the program is started in: a working directory removed once the
// program is in it, and a user's limit on processes and threads.

std::vector<std::string> fromItsRemovedStartFolder (std::string&)
{
    return { "/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$@\"", "sh" };
}

// A thread counts among the processes a user may have: at a limit of one the
// program can start none. Root is not held to the limit, so it runs the
// program as nobody (who can read the program, if not the test's folders).
std::vector<std::string> atTheProcessLimit (std::string& skip)
{
    if (::geteuid() != 0)
        return { "prlimit", "--nproc=1" };
    if (::getpwnam ("nobody") == nullptr || ::getgrnam ("nogroup") == nullptr)
    {
        skip = "no user nobody (group nogroup) to run the program as";
        return {};
    }
    return { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "prlimit", "--nproc=1" };
}

// Lets the user the program runs as (nobody, above) read and write the working
// directory, and pass through the folders above it, while the program runs:
// so the run gets as far as its first thread. after() puts the folders back.
struct OpenToNobody
{
    static inline std::vector<std::pair<std::string, mode_t>> changed;

    static void launch (const juce::File& folder, const std::function<void()>& start)
    {
        changed.clear();
        open (folder.getFullPathName().toStdString(), 0777);
        for (auto up = folder.getParentDirectory(); up.getFullPathName() != "/"; up = up.getParentDirectory())
            open (up.getFullPathName().toStdString(), S_IXOTH);
        start();
    }

    static void after (const juce::File&)
    {
        for (const auto& [path, mode] : changed)
            ::chmod (path.c_str(), mode);
        changed.clear();
    }

private:
    static void open (const std::string& path, mode_t added)
    {
        struct stat info {};
        if (::stat (path.c_str(), &info) != 0 || (info.st_mode & added) == added)
            return;
        changed.emplace_back (path, info.st_mode & 07777);
        ::chmod (path.c_str(), (info.st_mode & 07777) | added);
    }
};

// A name the program must not take from "/" when its working directory is gone.
constexpr const char* removedDirectoryName = "orlek-removed-working-directory-test";

void expectNothingWrittenAtTheRoot (const juce::File&)
{
    for (const auto* extension : { ".wav", ".csv" })
    {
        const auto file = juce::File ("/" + juce::String (removedDirectoryName) + extension);
        EXPECT_FALSE (file.exists()) << file.getFullPathName() << " was written";
        file.deleteFile();
    }
}

//==============================================================================
struct BadInput
{
    const char* name;  // the case's test name: letters, digits and underscores
    const char* input; // FILE, in the working directory; "in.wav" (a 1.5 s stereo tone) is always there
    // Options that take the place of run.sh's option of the same name, or are added.
    std::vector<std::string> options;
    int exitCode;
    // The whole of standard error: one line (or one for each notice). "$DIR"
    // stands for the working directory, in options too.
    std::string error;
    // Makes the case's own files in the working directory.
    std::function<void (const juce::File& folder)> prepare = {};
    // Options added as they are, after all the others (an option given twice).
    std::vector<std::string> appended = {};
    // The most bytes any file the program writes may hold, as on a full disk; 0: no limit.
    rlim_t fileSizeLimit = 0;
    // Environment variables the program is started with.
    std::vector<std::pair<const char*, std::string>> environment = {};
    // Checks (and undoes) what prepare made, once the program has ended.
    std::function<void (const juce::File& folder)> after = {};
    // The most address space the program may map; 0: no limit.
    rlim_t addressSpaceLimit = 0;
    // Starts the program (start does) in surroundings of the case's own.
    std::function<void (const juce::File& folder, const std::function<void()>& start)> launch = {};
    // Why the row cannot run in a sanitiser's build, where it is skipped with
    // this reason; nullptr: it runs there too.
    const char* notUnderSanitiser = nullptr;
    // Options of run.sh's command that the case leaves out.
    std::vector<std::string> removed = {};
    // A program that starts the application, with its options (StandaloneProcess::launcher);
    // nothing, with the reason in skip, when the row cannot run here.
    std::function<std::vector<std::string> (std::string& skip)> launcher = {};
    // A folder of the working directory, made empty for the case, that the program starts in.
    const char* startFolder = nullptr;
};

// A row whose input is a FIFO that the file made by make is written into.
BadInput throughAPipe (const char* name, std::function<void (const juce::File&)> make, int frames)
{
    BadInput row { name, "pipe", {}, 0, "" };
    row.prepare = [make] (const juce::File& f)
    {
        make (f.getChildFile ("source"));
        ASSERT_EQ (::mkfifo (f.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    };
    row.launch = [] (const juce::File& f, const std::function<void()>& start)
    {
        FifoWriter::start (f.getChildFile ("source"), f.getChildFile ("pipe"));
        start();
    };
    row.after = [frames] (const juce::File& f)
    {
        FifoWriter::finish();
        EXPECT_NEAR (readSamples (f.getChildFile ("pipe-leveled.wav")).getNumSamples(), frames, 2048);
    };
    return row;
}

const BadInput table[] = {
    // Two of the run's files that are one file: refused before anything is written.
    { "MeasurementsOverTheInput", "in.wav", { "--measurementsPath=in.wav" }, 1,
      "Capture --measurementsPath=in.wav is the same file as --inputPath=$DIR/in.wav; nothing is written.\n" },
    { "MeasurementsOverTheOutput", "in.wav", { "--measurementsPath=$DIR/in-leveled.wav" }, 1,
      "Capture --measurementsPath=$DIR/in-leveled.wav is the same file as --outputPath=$DIR/in-leveled.wav; nothing is written.\n" },
    { "OutputThroughASymbolicLinkToTheInput", "in.wav", { "--outputPath=link.wav" }, 1,
      "Capture --outputPath=link.wav is the same file as --inputPath=$DIR/in.wav; nothing is written.\n",
      [] (const juce::File& f) { symbolicLink (f, "link.wav", "in.wav"); } },
    { "MeasurementsAsAHardLinkOfTheOutput", "in.wav", { "--measurementsPath=hard.csv" }, 1,
      "Capture --measurementsPath=hard.csv is the same file as --outputPath=$DIR/in-leveled.wav; nothing is written.\n",
      [] (const juce::File& f) { hardLink (f, "hard.csv", "in-leveled.wav"); } },
    { "ExportAndMeasurementsOneNewFile", "in.wav", { "--measurementsPath=sub/../new.csv", "--exportPath=new.csv" }, 1,
      "Capture --exportPath=new.csv is the same file as --measurementsPath=sub/../new.csv; nothing is written.\n",
      [] (const juce::File& f) { f.getChildFile ("sub").createDirectory(); } },
    { "MeasurementsThroughALinkToTheNewOutput", "in.wav",
      { "--outputPath=new.wav", "--measurementsPath=later.csv" }, 1,
      "Capture --measurementsPath=later.csv is the same file as --outputPath=new.wav; nothing is written.\n",
      [] (const juce::File& f) { symbolicLink (f, "later.csv", "new.wav"); } },

    // A write that fails at the end (a full disk): the old files both stay.
    { "OutputWriteFails", "in.wav", {}, 1, "Capture output could not be written: $DIR/in-leveled.wav\n", {}, {}, 300000 },
    // The measurements are always smaller than the WAV: the writer's test seam
    // gives their rows a full disk.
    { "MeasurementsWriteFails", "in.wav", {}, 1, "Capture measurements could not be written: $DIR/in-leveled.csv\n", {}, {},
      0, { { "ORLEK_TEST_MEASUREMENTS_DISK_FULL", "1" } } },

    // Options the run would pass over.
    { "OptionWithOneDash", "in.wav", { "-targetLoudnessV2=-23" }, 1,
      "Capture options begin with \"--\": -targetLoudnessV2=-23 (nearest known: --targetLoudnessV2)\n" },
    { "OptionWithoutDashes", "in.wav", { "targetLoudnessV2=-23" }, 1,
      "Capture options begin with \"--\": targetLoudnessV2=-23 (nearest known: --targetLoudnessV2)\n" },

    // Options settled one way of two: the run goes on and says which value it uses.
    { "ParameterGivenTwice", "in.wav", { "--targetLoudnessV2=-23" }, 0,
      "Capture option --targetLoudnessV2=-23 is overridden by --targetLoudnessV2=-16 from 0 s; --targetLoudnessV2=-16 is used.\n",
      {}, { "--targetLoudnessV2=-16" } },
    { "OlderParameterIdBesideItsTwin", "in.wav", { "--targetLoudnessV2=-16" }, 0,
      "Capture option --targetLoudnessV2=-16 is overridden by --targetLoudness=-30 from 0 s; --targetLoudness=-30 is used.\n",
      {}, { "--targetLoudness=-30" } },
    { "OutputGivenTwice", "in.wav", {}, 0,
      "Capture option --outputPath is given more than once; the first, --outputPath=$DIR/in-leveled.wav, is used.\n",
      {}, { "--outputPath=other.wav" } },

    // Special files and odd bytes at the output paths. A device or a FIFO is
    // written as it is and stays what it was; a link stays a link.
    { "OutputToACharacterDevice", "in.wav", { "--outputPath=null" }, 0, "",
      [] (const juce::File& f) { deviceNode (f, "null", S_IFCHR, 1, 3); }, {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (typeAt (f, "null"), S_IFCHR); } },
    { "MeasurementsToACharacterDevice", "in.wav", { "--measurementsPath=null" }, 0, "",
      [] (const juce::File& f) { deviceNode (f, "null", S_IFCHR, 1, 3); }, {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (typeAt (f, "null"), S_IFCHR); } },
    { "OutputIntoAFifo", "in.wav", { "--outputPath=pipe.wav" }, 0, "",
      [] (const juce::File& f) { FifoReader::start (f, "pipe.wav"); }, {}, 0, {},
      [] (const juce::File& f)
      {
          const auto got = FifoReader::takeAll();
          EXPECT_EQ (typeAt (f, "pipe.wav"), S_IFIFO);
          // A WAV whose header gives the length of all the samples that follow.
          EXPECT_EQ (got.substr (0, 4), "RIFF");
          const auto data = got.find ("data");
          ASSERT_NE (data, std::string::npos);
          std::uint32_t size = 0;
          std::memcpy (&size, got.data() + data + 4, 4);
          EXPECT_EQ (size, 72000u * 2u * 4u);
          EXPECT_EQ (got.size(), data + 8 + size);
      } },
    { "OutputThroughASymbolicLinkToAnotherFile", "in.wav", { "--outputPath=link.wav" }, 0, "",
      [] (const juce::File& f)
      {
          f.getChildFile ("old.wav").replaceWithText ("an older file");
          symbolicLink (f, "link.wav", "old.wav");
      },
      {}, 0, {},
      [] (const juce::File& f)
      {
          EXPECT_EQ (typeAt (f, "link.wav"), S_IFLNK);
          EXPECT_EQ (f.getChildFile ("old.wav").loadFileAsString().substring (0, 4), "RIFF");
      } },
    { "OutputOverABlockDevice", "in.wav", { "--outputPath=disk" }, 1,
      "Capture output is a block device, not a file, a character device or a FIFO: $DIR/disk\n",
      [] (const juce::File& f) { deviceNode (f, "disk", S_IFBLK, 7, 200); } },
    // The second file cannot replace its old one: the first is put back.
    { "MeasurementsImmutable", "in.wav", {}, 1, "Capture measurements could not replace $DIR/in-leveled.csv\n",
      [] (const juce::File& f)
      {
          if (! setImmutable (f.getChildFile ("in-leveled.csv"), true))
              GTEST_SKIP() << "the file system here keeps no immutable flag";
      },
      {}, 0, {}, [] (const juce::File& f) { setImmutable (f.getChildFile ("in-leveled.csv"), false); } },
    { "OutputPathNotUtf8", "in.wav", { "--outputPath=caf\xe9.wav" }, 1,
      "Capture option is not UTF-8 text: --outputPath=caf\\xE9.wav (file names and texts are read as UTF-8)\n" },

    // Option values that would leave the output unleveled: clamped with a
    // line, or refused before the first block.
    { "SampleRateZero", "in.wav", { "--sampleRate=0" }, 0,
      "Capture option --sampleRate: 0 is outside 4000 .. 2822400; 4000 is used.\n" },
    { "SampleRateNegative", "in.wav", { "--sampleRate=-44100,1" }, 0,
      "Capture option --sampleRate: -44100 is outside 4000 .. 2822400; 4000 is used.\n" },
    { "SampleRateInfinite", "in.wav", { "--sampleRate=inf" }, 1,
      "Capture option --sampleRate=inf: an action's value must be finite\n" },
    { "ExportWithoutItsPath", "in.wav", { "--export=1,0.5" }, 1,
      "Capture option --export needs the file to export to: --exportPath=<file>\n" },
    { "ExportIntoACharacterDevice", "in.wav", { "--export=1,0.5", "--exportPath=null" }, 1,
      "Capture --exportPath=null is not a regular file; the export writes files only.\n",
      [] (const juce::File& f) { deviceNode (f, "null", S_IFCHR, 1, 3); } },
    { "UnknownCaptureView", "in.wav", { "--captureView=bogus,0.5" }, 1, "Unknown capture view: bogus\n" },
    { "TargetBeyondTheFloats", "in.wav", { "--targetLoudnessV2=-1e308" }, 0,
      "Capture option --targetLoudnessV2: -1e308 is outside -60 .. 0; -60 is used.\n" },
    { "TargetAboveTheFloats", "in.wav", { "--targetLoudnessV2=1e39" }, 0,
      "Capture option --targetLoudnessV2: 1e39 is outside -60 .. 0; 0 is used.\n" },
    { "CeilingRampBeyondTheFloats", "in.wav", { "--limiterCeiling=-1e308,0.2,1", "--thresholdLink=0" }, 0,
      "Capture option --limiterCeiling: -1e308 is outside -40 .. 0; -40 is used.\n" },
    // Forms and paths that would mislead: refused with a line before the first
    // block, or taken with a line saying how.
    { .name = "NoVideoOpensNoDisplayBesideAServerThatEnds", .input = "in.wav", .options = {}, .exitCode = 0, .error = "",
      .after = [] (const juce::File& f)
      {
          ServerThatEnds::finish();
          EXPECT_TRUE (ServerThatEnds::serverEnded) << "the X server did not end while the program ran";
          EXPECT_EQ (readSamples (f.getChildFile ("in-leveled.wav")).getNumSamples(), 72000);
          EXPECT_TRUE (f.getChildFile ("in-leveled.csv").loadFileAsString().startsWith ("0,"));
      },
      .launch = &ServerThatEnds::launch },
    { "TerminateLeavesTheRestOfTheInputInPlace", "in.wav", { "--terminate=1,0.5" }, 0, "", {}, {}, 0, {},
      [] (const juce::File& f)
      {
          const auto input = readSamples (f.getChildFile ("in.wav"));
          const auto output = readSamples (f.getChildFile ("in-leveled.wav"));
          ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
          // From 1 s on, well past the stop at 0.5 s and any latency, to the end.
          int differing = 0;
          for (int c = 0; c < 2; ++c)
              for (int i = 48000; i < input.getNumSamples(); ++i)
                  differing += output.getSample (c, i) != input.getSample (c, i) ? 1 : 0;
          EXPECT_EQ (differing, 0);
      } },
    { "CeilingWhileTheThresholdLinkIsOn", "in.wav", { "--limiterCeiling=-2" }, 0,
      "Capture option --limiterCeiling: the ceiling follows the limiter's threshold while thresholdLink is on, so -2 is "
      "not used; --thresholdLink=0 sets the ceiling apart.\n" },
    { "CeilingBeyondTheFloatsWhileTheLinkIsOn", "in.wav", { "--limiterCeiling=-1e308,0.2,1" }, 0,
      "Capture option --limiterCeiling: the ceiling follows the limiter's threshold while thresholdLink is on, so -1e308 "
      "is not used; --thresholdLink=0 sets the ceiling apart.\n" },
    { "CeilingBeyondTheFloatsWithTheLinkSetBelowOff", "in.wav", { "--limiterCeiling=-1e308", "--thresholdLink=-1" }, 0,
      "Capture option --limiterCeiling: -1e308 is outside -40 .. 0; -40 is used.\n"
      "Capture option --thresholdLink: -1 is outside 0 .. 1; 0 is used.\n" },
    { "TwoRangesOneStartTheLaterEndingSooner", "in.wav", { "--targetLoudnessV2=-14,0,4" }, 0, "", {},
      { "--targetLoudnessV2=-30,0,1" } },
    { "RampEndingBeforeItStarts", "in.wav", { "--targetLoudnessV2=-30,1,0.5" }, 1,
      "Capture option --targetLoudnessV2=-30,1,0.5: the range ends (0.5 s) before it starts (1 s)\n" },
    { "RampBetweenTimesBeyondTheFloats", "in.wav", { "--targetLoudnessV2=-23,-1e308,1e308" }, 1,
      "Capture option --targetLoudnessV2=-23,-1e308,1e308: the time -1e308 is beyond any time a run reaches\n" },
    { "AutomationWithAFourthField", "in.wav", { "--targetLoudnessV2=-23,0,1,5" }, 1,
      "Capture option --targetLoudnessV2=-23,0,1,5: \"5\" is one field too many (<value>,<start>,<end>; a text with \",\" "
      "is quoted)\n" },
    { "EqualsSignInsideAValue", "in.wav", { "--targetLoudnessV2=-23=5" }, 1,
      "Capture option --targetLoudnessV2=-23=5: a value holds no \"=\" (a text that has one is quoted: 'a=b')\n" },
    { "SwitchBelowOff", "in.wav", { "--channelLink=-1" }, 0, "Capture option --channelLink: -1 is outside 0 .. 1; 0 is used.\n" },
    { "SwitchAboveOn", "in.wav", { "--channelLink=2" }, 0, "Capture option --channelLink: 2 is outside 0 .. 1; 1 is used.\n" },
    { "OutputPathWithoutItsValue", "in.wav", { "--outputPath" }, 1,
      "Capture option --outputPath needs a value: --outputPath=<file>\n" },
    { "MeasurementsPathWithoutItsValue", "in.wav", { "--measurementsPath" }, 1,
      "Capture option --measurementsPath needs a value: --measurementsPath=<file>\n" },
    { "OutputPathLongerThanAPathMayBe", "in.wav", { "--outputPath=/" + [] { std::string p; for (int i = 0; i < 400; ++i) p += "d123456789/"; return p; }() + "out.wav" }, 1,
      "Capture --outputPath is a path of 4408 bytes, longer than the 4095 a path may have\n" },
    { "OutputNameLongerThanANameMayBe", "in.wav", { "--outputPath=" + std::string (300, 'n') + ".wav" }, 1,
      "Capture --outputPath has a name of 304 bytes, longer than the 255 a file or folder name may have\n" },
    { "OutputAtALoopOfSymbolicLinks", "in.wav", { "--outputPath=loop.wav" }, 1,
      "Capture output is a loop of symbolic links, not a file, a character device or a FIFO: $DIR/loop.wav\n",
      [] (const juce::File& f) { symbolicLink (f, "loop.wav", "loop.wav"); }, {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (typeAt (f, "loop.wav"), S_IFLNK); } },
    { "OutputPathNamingAFolder", "in.wav", { "--outputPath=new.wav/" }, 1,
      "Capture --outputPath=new.wav/ names a folder (it ends in \"/\"); the file is named without it\n" },
    // Readers: what a file holds is read, never what its header or last page
    // claims; depths, rates and sample values the leveler cannot take.
    { "Rf64DeclaringMoreThanItHolds", "rf64.wav", {}, 0,
      "Capture input is cut short: $DIR/rf64.wav holds 24000 of the 2000000000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { testsupport::writeRf64 (f.getChildFile ("rf64.wav")); } },
    { "AiffDeclaringMoreThanItHolds", "long.aiff", {}, 0,
      "Capture input is cut short: $DIR/long.aiff holds 48000 of the 2000000000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { testsupport::writeLongAiff (f.getChildFile ("long.aiff")); } },
    { "VorbisWhoseLastPageClaimsAnHour", "long.ogg", {}, 0,
      "Capture input is cut short: $DIR/long.ogg holds 240192 of the 172800000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { writeLongVorbis (f.getChildFile ("long.ogg")); } },
    { "VorbisWhoseLastPageClaimsMoreThan32Bits", "long.ogg", {}, 0,
      "Capture input is cut short: $DIR/long.ogg holds 240192 of the 4295207296 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { writeLongVorbis (f.getChildFile ("long.ogg"), (1ll << 32) + 240000); } },
    { "OpusWhoseLastPageClaimsAnHour", "long.opus", {}, 0,
      "Capture input is cut short: $DIR/long.opus holds 240648 of the 172800000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { writeLongOpus (f.getChildFile ("long.opus")); } },
    { "TwelveBitSamplesInThreeByteFrames", "odd.wav", {}, 1,
      "Capture input has 12-bit samples in 3-byte frames, which cannot be read: $DIR/odd.wav\n",
      [] (const juce::File& f) { writeOddDepthWav (f.getChildFile ("odd.wav"), 12, 3); } },
    { "TwelveBitAiff", "b12.aiff", {}, 1,
      "Capture input has 12-bit samples in 2-byte frames, which cannot be read: $DIR/b12.aiff\n",
      [] (const juce::File& f) { testsupport::writeLongAiff (f.getChildFile ("b12.aiff"), 12); } },
    { "HugeFloatSamples", "huge.wav", {}, 0,
      "Capture input holds 9600 NaN, infinite or larger than +120 dBFS samples: $DIR/huge.wav; they are leveled as "
      "silence.\n",
      [] (const juce::File& f) { writeHugeSamples (f.getChildFile ("huge.wav")); } },
    { "SampleRate1Hz", "r1.wav", {}, 1,
      "Capture input has a sample rate of 1 Hz, outside the 4000 to 2822400 Hz the leveler handles: $DIR/r1.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r1.wav"), 1, 1.0, 1.5); } },
    { "SampleRate100Hz", "r100.wav", {}, 1,
      "Capture input has a sample rate of 100 Hz, outside the 4000 to 2822400 Hz the leveler handles: $DIR/r100.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r100.wav"), 1, 100.0, 1.5); } },
    { "SampleRate10MHz", "r10M.wav", {}, 1,
      "Capture input has a sample rate of 10000000 Hz, outside the 4000 to 2822400 Hz the leveler handles: "
      "$DIR/r10M.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r10M.wav"), 1, 1.0e7, 0.01); } },
    { "SampleRateLargestInt", "r2G.wav", {}, 1,
      "Capture input has a sample rate of 2147483647 Hz, outside the 4000 to 2822400 Hz the leveler handles: "
      "$DIR/r2G.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r2G.wav"), 1, 2147483647.0, 1.0e-5); } },
    { "SampleRateLowestHandled", "r4k.wav", {}, 0, "",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r4k.wav"), 1, 4000.0, 1.5); } },
    { "SampleRateHighestHandled", "r2M.wav", {}, 0, "",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r2M.wav"), 1, 2822400.0, 0.5); } },

    // Damaged inputs and inputs no reader here takes: refused with a line
    // that says what is wrong with the file.
    { "FlacZeroedInTheMiddle", "bad.flac", {}, 1,
      "Capture input is damaged: its audio does not decode from frame 118784 on, so it is not leveled: $DIR/bad.flac\n",
      [] (const juce::File& f) { writeDamaged (f.getChildFile ("bad.flac"), Codec::flac, zeroTheMiddle); } },
    { "FlacWithAnInvertedByte", "flip.flac", {}, 1,
      "Capture input is damaged: its audio does not decode from frame 118784 on, so it is not leveled: $DIR/flip.flac\n",
      [] (const juce::File& f) { writeDamaged (f.getChildFile ("flip.flac"), Codec::flac, invertTheMiddleByte); } },
    { "FlacWithATagAfterItsFrames", "tag.flac", {}, 0, "",
      [] (const juce::File& f) { writeDamaged (f.getChildFile ("tag.flac"), Codec::flac, appendATag); } },
    { "FlacWithoutItsStreamInfo", "head.flac", {}, 1,
      "Capture input is damaged: its audio does not decode from frame 0 on, so it is not leveled: $DIR/head.flac\n",
      [] (const juce::File& f) { writeDamaged (f.getChildFile ("head.flac"), Codec::flac, zeroTheStreamInfo); } },
    { "VorbisZeroedInTheMiddle", "bad.ogg", {}, 1,
      "Capture input is damaged: its audio does not decode from frame 101056 on, so it is not leveled: $DIR/bad.ogg\n",
      [] (const juce::File& f) { writeDamaged (f.getChildFile ("bad.ogg"), Codec::vorbis, zeroTheMiddle); } },
    { "OpusZeroedInTheMiddle", "bad.opus", {}, 1,
      "Capture input is damaged: its audio does not decode from frame 95688 on, so it is not leveled: $DIR/bad.opus\n",
      [] (const juce::File& f) { writeDamaged (f.getChildFile ("bad.opus"), Codec::opus, zeroTheMiddle); } },
    // Chained Ogg files whose links are not read alike: refused, each for what it holds.
    { "VorbisChainStereoThenMono", "chain.ogg", {}, 1,
      chainRefusal ("2 channels at 48000 Hz", "1 channel at 48000 Hz", "chain.ogg"),
      [] (const juce::File& f) { writeChain (f.getChildFile ("chain.ogg"), { { Codec::vorbis, 2 }, { Codec::vorbis, 1 } }); } },
    { "VorbisChain51ThenStereo", "chain.ogg", {}, 1,
      chainRefusal ("6 channels at 48000 Hz", "2 channels at 48000 Hz", "chain.ogg"),
      [] (const juce::File& f) { writeChain (f.getChildFile ("chain.ogg"), { { Codec::vorbis, 6 }, { Codec::vorbis, 2 } }); } },
    { "VorbisChain48kThen44k", "chain.ogg", {}, 1,
      chainRefusal ("2 channels at 48000 Hz", "2 channels at 44100 Hz", "chain.ogg"),
      [] (const juce::File& f)
      { writeChain (f.getChildFile ("chain.ogg"), { { Codec::vorbis, 2, 48000.0 }, { Codec::vorbis, 2, 44100.0 } }); } },
    { "OpusChainStereoThenMono", "chain.opus", {}, 1,
      chainRefusal ("2 channels at 48000 Hz", "1 channel at 48000 Hz", "chain.opus"),
      [] (const juce::File& f) { writeChain (f.getChildFile ("chain.opus"), { { Codec::opus, 2 }, { Codec::opus, 1 } }); } },
    { "OpusChainMonoThenStereo", "chain.opus", {}, 1,
      chainRefusal ("1 channel at 48000 Hz", "2 channels at 48000 Hz", "chain.opus"),
      [] (const juce::File& f) { writeChain (f.getChildFile ("chain.opus"), { { Codec::opus, 1 }, { Codec::opus, 2 } }); } },
    { "OpusChain51ThenStereo", "chain.opus", {}, 1,
      chainRefusal ("6 channels at 48000 Hz", "2 channels at 48000 Hz", "chain.opus"),
      [] (const juce::File& f) { writeChain (f.getChildFile ("chain.opus"), { { Codec::opus, 6 }, { Codec::opus, 2 } }); } },
    { "VorbisThenOpus", "chain.ogg", {}, 1,
      "Capture input is a chain of Ogg streams of more than one codec: link 1 is Vorbis, link 2 is Opus; a chain is read "
      "only when all its links are of one codec: $DIR/chain.ogg\n",
      [] (const juce::File& f) { writeChain (f.getChildFile ("chain.ogg"), { { Codec::vorbis, 2 }, { Codec::opus, 2 } }); } },
    { "OpusOfDiscreteChannels", "discrete.opus", {}, 1,
      "Capture input is an Opus stream of 4 discrete channels (channel mapping family 255), which is not read; Opus is "
      "read in mono, stereo and the surround layouts (mapping families 0 and 1): $DIR/discrete.opus\n",
      [] (const juce::File& f) { writeChain (f.getChildFile ("discrete.opus"), { { Codec::opus, 4, 48000.0, 255 } }); } },
    { "FloatTagOn24BitSamples", "f24.wav", {}, 1,
      "Capture input is tagged float but holds 24-bit samples; float samples must be 32 or 64 bits: $DIR/f24.wav\n",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("f24.wav"), 3, 24, false); } },
    { "ExtensibleFloatTagOn16BitSamples", "x16.wav", {}, 1,
      "Capture input is tagged float but holds 16-bit samples; float samples must be 32 or 64 bits: $DIR/x16.wav\n",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("x16.wav"), 3, 16, true); } },
    { "ALawWav", "alaw.wav", {}, 1,
      "Capture input is an A-law WAV, a format that is not read (the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis "
      "and Opus): $DIR/alaw.wav\n",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("alaw.wav"), 6, 8, false); } },
    { "MuLawWav", "ulaw.wav", {}, 1,
      "Capture input is a mu-law WAV, a format that is not read (the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis "
      "and Opus): $DIR/ulaw.wav\n",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("ulaw.wav"), 7, 8, true); } },
    { "Mp3Input", "in.mp3", {}, 1,
      "Capture input is an MP3 file, a format that is not read (the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis "
      "and Opus): $DIR/in.mp3\n",
      [] (const juce::File& f) { writeForeign (f.getChildFile ("in.mp3"), { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0 }); } },
    { "Mp3NamedWav", "mp3.wav", {}, 1,
      "Capture input is an MP3 file, a format that is not read (the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis "
      "and Opus): $DIR/mp3.wav\n",
      [] (const juce::File& f) { writeForeign (f.getChildFile ("mp3.wav"), { 0xff, 0xfb, 0x90, 0x64 }); } },
    { "M4aInput", "in.m4a", {}, 1,
      "Capture input is an M4A (MP4) file, a format that is not read (the formats read are WAV, RF64, AIFF, FLAC, Ogg "
      "Vorbis and Opus): $DIR/in.m4a\n",
      [] (const juce::File& f)
      { writeForeign (f.getChildFile ("in.m4a"), { 0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ' }); } },
    { "W64Input", "in.w64", {}, 1,
      "Capture input is a W64 file, a format that is not read (the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis "
      "and Opus): $DIR/in.w64\n",
      [] (const juce::File& f)
      {
          writeForeign (f.getChildFile ("in.w64"), { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb,
                                                     0x04, 0xc1, 0, 0 });
      } },
    { "CafInput", "in.caf", {}, 1,
      "Capture input is a CAF file, a format that is not read (the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis "
      "and Opus): $DIR/in.caf\n",
      [] (const juce::File& f) { writeForeign (f.getChildFile ("in.caf"), { 'c', 'a', 'f', 'f', 0, 1, 0, 0 }); } },
    { "UnknownBytes", "noise.wav", {}, 1,
      "Capture input is in no format that is read (the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis and Opus): "
      "$DIR/noise.wav\n",
      [] (const juce::File& f) { writeForeign (f.getChildFile ("noise.wav"), { 'h', 'e', 'l', 'l', 'o' }); } },

    // Inputs longer than the memory the machine can give: refused before reading.
    // The hour of silence lies beside the working directory, so that the
    // comparison of its files does not read it.
    { "LongerThanTheAddressSpace", "../hour.wav", { "--inputPath=$DIR/../hour.wav" }, 1,
      "Capture input of 1:00:00 in 2 channels needs about 1.6 GiB of memory, more than this machine can give: "
      "$DIR/../hour.wav\n",
      [] (const juce::File& f) { writeSparseSilence (f.getSiblingFile ("hour.wav"), 2, 48000, 3600.0); }, {}, 0, {},
      {}, (rlim_t) 1536 << 20, {},
      "the sanitiser's own allocator and shadow memory live in the limited address space and run out first" },

    // A burst under the sample bound (0.1 s of +-7e5, +117 dBFS) in a quiet
    // programme: the programme after it is leveled like the one before it, not
    // left some 60 dB down by what the burst did to the measurement.
    { "BurstUnderTheSampleBound", "burst.wav", {}, 0, "",
      [] (const juce::File& f)
      {
          auto samples = toneBuffer (2, 48000.0, 10.0);
          samples.applyGain (juce::Decibels::decibelsToGain (-38.0f)); // a -50 dBFS tone
          for (int c = 0; c < 2; ++c)
              for (int i = 48000; i < 52800; ++i)
                  samples.setSample (c, i, (i / 24) % 2 == 0 ? 7.0e5f : -7.0e5f);
          writeFloatWav (f.getChildFile ("burst.wav"), samples, 48000.0);
      },
      {}, 0, {},
      [] (const juce::File& f)
      {
          // The level of the last two seconds, in and out.
          const auto lastSeconds = [] (const juce::File& file)
          {
              juce::WavAudioFormat wav;
              std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
              if (reader == nullptr || reader->lengthInSamples < 96000)
                  return -1000.0f;
              juce::AudioBuffer<float> tail (2, 96000);
              reader->read (&tail, 0, 96000, reader->lengthInSamples - 96000, true, true);
              return juce::Decibels::gainToDecibels (tail.getRMSLevel (0, 0, 96000), -1000.0f);
          };
          const float in = lastSeconds (f.getChildFile ("burst.wav"));
          const float out = lastSeconds (f.getChildFile ("burst-leveled.wav"));
          EXPECT_GT (in, -60.0f);
          EXPECT_GT (out, in) << "the quiet programme after the burst is turned down, not leveled";
      } },

    // Readers are picked by what a file holds: a file named otherwise, or not
    // named at all, is read by the reader of its bytes, and only a file that
    // does not decode is damaged. A FLAC behind an ID3v2 tag is checked as
    // one without it.
    { "FlacBehindAnId3TagZeroedInTheMiddle", "tagged.flac", {}, 1,
      "Capture input is damaged: its audio does not decode from frame 118784 on, so it is not leveled: $DIR/tagged.flac\n",
      [] (const juce::File& f)
      {
          writeDamaged (f.getChildFile ("tagged.flac"), Codec::flac, [] (juce::MemoryBlock& bytes)
                        {
                            zeroTheMiddle (bytes);
                            prependAnId3Tag (bytes);
                        });
      } },
    { "FlacBehindAnId3TagCutShort", "tagged.flac", {}, 0,
      "Capture input is cut short: $DIR/tagged.flac holds 94208 of the 240000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f)
      {
          writeDamaged (f.getChildFile ("tagged.flac"), Codec::flac, [] (juce::MemoryBlock& bytes)
                        {
                            cutTo40Percent (bytes);
                            prependAnId3Tag (bytes);
                        });
      } },
    // Behind several ID3v2 tags, or one with a footer, a file is read as one without them.
    { "FlacBehindTwoId3Tags", "two.flac", {}, 0, "",
      [] (const juce::File& f)
      {
          writeEncodedTone (f.getChildFile ("two.flac"), Codec::flac);
          prependId3Tags (f.getChildFile ("two.flac"), 2, false);
      },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("two-leveled.wav")).getNumSamples(), 72000); } },
    { "FlacBehindAnId3TagWithAFooter", "footer.flac", {}, 0, "",
      [] (const juce::File& f)
      {
          writeEncodedTone (f.getChildFile ("footer.flac"), Codec::flac);
          prependId3Tags (f.getChildFile ("footer.flac"), 1, true);
      },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("footer-leveled.wav")).getNumSamples(), 72000); } },
    // A version 3 tag knows no footer: a footer flag set in one is passed over.
    { "FlacBehindAVersion3Id3TagFlaggingAFooter", "v3.flac", {}, 0, "",
      [] (const juce::File& f)
      {
          const auto file = f.getChildFile ("v3.flac");
          writeEncodedTone (file, Codec::flac);
          juce::MemoryBlock bytes;
          ASSERT_TRUE (file.loadFileAsData (bytes));
          std::vector<char> tag (10 + 100, 0);
          std::memcpy (tag.data(), "ID3\x03\x00\x10\x00\x00\x00\x64", 10);
          bytes.insert (tag.data(), tag.size(), 0);
          ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
      },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("v3-leveled.wav")).getNumSamples(), 72000); } },
    { "WavBehindTwoId3Tags", "two.wav", {}, 0, "",
      [] (const juce::File& f)
      {
          writeTone (f.getChildFile ("two.wav"), 2, 48000.0, 1.5);
          prependId3Tags (f.getChildFile ("two.wav"), 2, false);
      },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("two-leveled.wav")).getNumSamples(), 72000); } },
    { "WavBehindNineId3Tags", "nine.wav", {}, 0, "",
      [] (const juce::File& f)
      {
          writeTone (f.getChildFile ("nine.wav"), 2, 48000.0, 1.5);
          prependId3Tags (f.getChildFile ("nine.wav"), 9, true);
      },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("nine-leveled.wav")).getNumSamples(), 72000); } },
    // Through a pipe (a FIFO here, /dev/stdin from a shell) every format is read as from a file.
    throughAPipe ("FlacThroughAPipe", [] (const juce::File& f) { writeEncodedTone (f, Codec::flac); }, 72000),
    throughAPipe ("VorbisThroughAPipe", [] (const juce::File& f) { writeEncodedTone (f, Codec::vorbis); }, 72000),
    throughAPipe ("AifcThroughAPipe", [] (const juce::File& f) { writeAifc (f); }, 48000),
    throughAPipe ("WavThroughAPipe", [] (const juce::File& f) { writeTone (f, 2, 48000.0, 1.5); }, 72000),
    // A pipe whose bytes the temporary folder cannot hold (here: no file may
    // grow past 64 KiB) is refused as such, not as a file of no format.
    [] {
        auto row = throughAPipe ("PipeTheTemporaryFolderCannotHold", [] (const juce::File& f) { writeTone (f, 2, 48000.0, 1.5); }, 0);
        row.exitCode = 1;
        row.error = "Capture input through a pipe could not be held in a temporary file in /tmp: $DIR/pipe\n";
        row.fileSizeLimit = 64 << 10;
        row.environment = { { "TMPDIR", "/tmp" } };
        row.after = [] (const juce::File&) { FifoWriter::finish(); };
        return row;
    }(),
    { "WavNamedWave", "in.wave", {}, 0, "",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("in.wave"), 1, 16, false); } },
    { "WavWithoutAnExtension", "in", {}, 0, "",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("in"), 1, 16, false); } },
    { "WavNamedMp3", "wav.mp3", {}, 0, "",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("wav.mp3"), 1, 16, false); } },
    { "WavNamedOgg", "wav.ogg", {}, 0, "",
      [] (const juce::File& f) { writeTaggedWav (f.getChildFile ("wav.ogg"), 1, 16, false); } },
    { "Rf64NamedRf64", "in.rf64", {}, 0,
      "Capture input is cut short: $DIR/in.rf64 holds 24000 of the 2000000000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { testsupport::writeRf64 (f.getChildFile ("in.rf64")); } },
    { "Bw64", "bw64.wav", {}, 0,
      "Capture input is cut short: $DIR/bw64.wav holds 24000 of the 2000000000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f)
      {
          const auto file = f.getChildFile ("bw64.wav");
          testsupport::writeRf64 (file);
          juce::MemoryBlock bytes;
          ASSERT_TRUE (file.loadFileAsData (bytes));
          std::memcpy (bytes.getData(), "BW64", 4);
          ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
      } },
    { "FlacNamedFla", "in.fla", {}, 0, "",
      [] (const juce::File& f) { writeEncodedTone (f.getChildFile ("in.fla"), Codec::flac); } },
    { "FlacNamedWav", "flac.wav", {}, 0, "",
      [] (const juce::File& f) { writeEncodedTone (f.getChildFile ("flac.wav"), Codec::flac); } },
    { "OpusNamedOgg", "voice.ogg", {}, 0, "",
      [] (const juce::File& f) { writeEncodedTone (f.getChildFile ("voice.ogg"), Codec::opus); } },
    { "OpusNamedOga", "voice.oga", {}, 0, "",
      [] (const juce::File& f) { writeEncodedTone (f.getChildFile ("voice.oga"), Codec::opus); } },
    { "VorbisNamedOga", "vorbis.oga", {}, 0, "",
      [] (const juce::File& f) { writeEncodedTone (f.getChildFile ("vorbis.oga"), Codec::vorbis); } },
    { "UncompressedAifcNamedAifc", "in.aifc", {}, 0, "", [] (const juce::File& f) { writeAifc (f.getChildFile ("in.aifc")); } },
    { "IntegerSamplesOf64Bits", "i64.wav", {}, 1,
      "Capture input has 64-bit integer samples, deeper than the 32 bits integer samples are read at: $DIR/i64.wav\n",
      [] (const juce::File& f) { writeRawWav (f.getChildFile ("i64.wav"), 1, 2, 64, 16, 48000 * 16, tone64BitBytes()); } },

    // Headers whose frame size or byte rate does not fit their channels and
    // depth: read by them, the samples would be garbage.
    { "FloatTagOverSixByteFrames", "align.wav", {}, 1,
      "Capture input's header does not add up: 2 channels of 32-bit samples make 8-byte frames, but it gives 6-byte "
      "frames, so it is not leveled: $DIR/align.wav\n",
      [] (const juce::File& f)
      { writeRawWav (f.getChildFile ("align.wav"), 3, 2, 32, 6, 48000 * 6, testsupport::toneBytes (2, 24000)); } },
    { "IntegerTagOverFramesOfOneSample", "align16.wav", {}, 1,
      "Capture input's header does not add up: 2 channels of 16-bit samples make 4-byte frames, but it gives 2-byte "
      "frames, so it is not leveled: $DIR/align16.wav\n",
      [] (const juce::File& f)
      { writeRawWav (f.getChildFile ("align16.wav"), 1, 2, 16, 2, 48000 * 2, testsupport::toneBytes (2, 24000)); } },
    // The byte rate tells a reader nothing it needs: one that does not fit
    // the frames (or is 0) is read past.
    { "ByteRateOfHalfTheFrames", "rate.wav", {}, 0, "",
      [] (const juce::File& f)
      { writeRawWav (f.getChildFile ("rate.wav"), 1, 2, 16, 4, 96000, testsupport::toneBytes (2, 24000)); },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("rate-leveled.wav")).getNumSamples(), 24000); } },
    { "ByteRateOfZero", "rate0.wav", {}, 0, "",
      [] (const juce::File& f)
      { writeRawWav (f.getChildFile ("rate0.wav"), 1, 2, 16, 4, 0, testsupport::toneBytes (2, 24000)); },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("rate0-leveled.wav")).getNumSamples(), 24000); } },
    // An AIFF-C common chunk whose size does not fit its compression type and
    // name: the chunks after it would be read from the wrong place.
    { "AifcCommonChunkTooLong", "long.aifc", {}, 1,
      "Capture input's header does not add up: a COMM chunk of compression NONE and a 14-character name takes 38 "
      "bytes, but it gives 40, so it is not leveled: $DIR/long.aifc\n",
      [] (const juce::File& f) { writeAifc (f.getChildFile ("long.aifc"), "NONE", "not compressed", 40); } },
    { "AifcCommonChunkOfAnAiff", "short.aifc", {}, 1,
      "Capture input's header does not add up: a COMM chunk of compression twos and a 0-character name takes 24 "
      "bytes, but it gives 18, so it is not leveled: $DIR/short.aifc\n",
      [] (const juce::File& f) { writeAifc (f.getChildFile ("short.aifc"), "twos", "", 18); } },
    // An AIFF's COMM chunk of 18 bytes in an AIFF-C: the next chunk's id
    // stands where the compression type would.
    { "AifcWithTheCommonChunkOfAnAiff", "aiff.aifc", {}, 1,
      "Capture input's header does not add up: an AIFF-C's COMM chunk takes at least 24 bytes, but it gives 18, so it "
      "is not leveled: $DIR/aiff.aifc\n",
      [] (const juce::File& f)
      {
          const auto file = f.getChildFile ("aiff.aifc");
          writeAifc (file, "twos", "", 18);
          juce::MemoryBlock bytes;
          ASSERT_TRUE (file.loadFileAsData (bytes));
          const auto* data = static_cast<const char*> (bytes.getData());
          const char id[] = "COMM";
          const auto common = (size_t) (std::search (data, data + bytes.getSize(), id, id + 4) - data);
          bytes.removeSection (common + 8 + 18, 6); // the type, the name's count and its pad byte
          const auto formSize = (juce::uint32) bytes.getSize() - 8;
          for (int b = 0; b < 4; ++b)
              bytes[(size_t) (4 + b)] = (char) (formSize >> (8 * (3 - b)));
          ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
      } },

    // Limits: each refusal names the limit that applies.
    { "TwoThousandChannels", "wide.wav", {}, 1,
      "Capture input has 2000 channels, more than the 64 the leveler measures: $DIR/wide.wav\n",
      [] (const juce::File& f)
      {
          writeRawWav (f.getChildFile ("wide.wav"), 1, 2000, 16, 4000, 48000 * 4000, testsupport::toneBytes (2000, 100));
      } },
    // 2^31 + 1 frames of 8-bit mono, held as a hole beside the working directory.
    { "MoreFramesThanARunHolds", "../long.wav", { "--inputPath=$DIR/../long.wav" }, 1,
      "Capture input is 2147483649 frames long, more than the 2147483647 frames (12:25:39 at 48000 Hz) a run holds: "
      "$DIR/../long.wav\n",
      [] (const juce::File& f)
      {
          const auto file = f.getSiblingFile ("long.wav");
          const juce::uint32 frames = 0x80000001u;
          writeRawWav (file, 1, 1, 8, 1, 48000, {}, frames);
          ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 44 + (off_t) frames), 0);
      } },

    // A WAV whose sizes are 0, as a writer to a pipe leaves them, followed by
    // its audio, is read by what it holds; one whose empty data chunk is
    // followed by another chunk holds no audio.
    { "WavWhoseSizesAreZeroBeforeItsAudio", "stream.wav", {}, 0, "",
      [] (const juce::File& f)
      { writeRawWav (f.getChildFile ("stream.wav"), 1, 2, 16, 4, 48000 * 4, testsupport::toneBytes (2, 48000), 0u, 0u); },
      {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("stream-leveled.wav")).getNumSamples(), 48000); } },
    { "WavOfNoAudioBeforeAnotherChunk", "empty.wav", {}, 1, "Capture input holds no audio: $DIR/empty.wav\n",
      [] (const juce::File& f)
      {
          juce::MemoryOutputStream list;
          list.write ("LIST", 4);
          list.writeInt (12);
          list.write ("INFOISFT\0\0\0\0", 12);
          writeRawWav (f.getChildFile ("empty.wav"), 1, 2, 16, 4, 48000 * 4, list.getMemoryBlock(), 0u, 56u);
      } },

    //==========================================================================
    // Output names, what a run writes at all, and values taken otherwise than
    // given: refused before the input is read, or said in one line.
    { "OutputNamedFlac", "in.wav", { "--outputPath=out.flac" }, 1,
      "Capture --outputPath=out.flac: the output is written as WAV, not .flac; name it .wav\n" },
    { "OutputNamedAiffInCapitals", "in.wav", { "--outputPath=OUT.AIFF" }, 1,
      "Capture --outputPath=OUT.AIFF: the output is written as WAV, not .AIFF; name it .wav\n" },
    { "MeasurementsNamedMp3", "in.wav", { "--measurementsPath=out.mp3" }, 1,
      "Capture --measurementsPath=out.mp3: the measurements are written as CSV text, not .mp3; name them .csv\n" },
    { "MeasurementsNamedWav", "in.wav", { "--measurementsPath=m.wav" }, 1,
      "Capture --measurementsPath=m.wav: the measurements are written as CSV text, not .wav; name them .csv\n" },
    { .name = "InputAloneWritesNothing", .input = "in.wav", .options = {}, .exitCode = 1,
      .error = "Capture would write nothing: name the leveled output with --outputPath=<file> (or ask for "
               "--measurementsPath=<file>, video, --screenshot or --export)\n",
      .removed = { "--outputPath", "--measurementsPath" } },
    { .name = "MeasurementsAloneWithoutOutput", .input = "in.wav", .options = {}, .exitCode = 0, .error = "",
      .after = [] (const juce::File& f) { EXPECT_TRUE (f.getChildFile ("in-leveled.csv").loadFileAsString().startsWith ("0,")); },
      .removed = { "--outputPath" } },
    // A name that begins with "~" is a name in the working directory, as the shell leaves it.
    { "NamesStartingWithATilde", "in.wav", { "--outputPath=~x.wav", "--measurementsPath=~x.csv" }, 0, "", {}, {}, 0, {},
      [] (const juce::File& f)
      {
          // ("./": the framework's own reading of "~x.wav" is the home folder of a user "x.wav".)
          EXPECT_EQ (readSamples (f.getChildFile ("./~x.wav")).getNumSamples(), 72000);
          EXPECT_TRUE (f.getChildFile ("./~x.csv").loadFileAsString().startsWith ("0,"));
      } },
    { "ExportNamedWithATilde", "in.wav", { "--load=1,0", "--optimize=1,0.2", "--export=1,0.4", "--exportPath=~e.wav" }, 0, "", {}, {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("./~e.wav")).getNumSamples(), 72000); } },
    { "InputNamedWithATilde", "in.wav", { "--inputPath=~t.wav" }, 0, "",
      [] (const juce::File& f) { writeTone (f.getChildFile ("./~t.wav"), 2, 48000.0, 1.5); } },
    // The temporary files and the old files' second names beside names near
    // the longest a name may be are named shorter; the files keep their names.
    { "LongestNamesOverOldFiles", "in.wav",
      { "--outputPath=" + longestName ('w', ".wav"), "--measurementsPath=" + longestName ('m', ".csv") }, 0, "",
      [] (const juce::File& f)
      {
          // Written in place: the framework's replaceWithText goes through a temporary file of a longer name.
          for (const auto& name : { longestName ('w', ".wav"), longestName ('m', ".csv") })
          {
              juce::FileOutputStream old (f.getChildFile (name));
              ASSERT_TRUE (old.openedOk() && old.writeText ("an older file", false, false, nullptr)) << name;
          }
      },
      {}, 0, {},
      [] (const juce::File& f)
      {
          EXPECT_EQ (readSamples (f.getChildFile (longestName ('w', ".wav"))).getNumSamples(), 72000);
          EXPECT_TRUE (f.getChildFile (longestName ('m', ".csv")).loadFileAsString().startsWith ("0,"));
          EXPECT_EQ (f.findChildFiles (juce::File::findFiles, false).size(), 5) << "a temporary or old file is left";
      } },
    { "ChoiceGivenAFraction", "in.wav", { "--limiterMode=0.5" }, 0,
      "Capture option --limiterMode: 0.5 is not a whole number; 1 is used.\n" },
    { "SwitchGivenAFraction", "in.wav", { "--channelLink=0.25" }, 0,
      "Capture option --channelLink: 0.25 is neither 0 nor 1; 0 is used.\n" },
    // Tiny values a float holds as a subnormal, or not at all.
    { "SwitchGivenAFloatSubnormal", "in.wav", { "--channelLink=1e-40" }, 0,
      "Capture option --channelLink: 1e-40 is neither 0 nor 1; 0 is used.\n" },
    { "SwitchGivenADoubleSubnormal", "in.wav", { "--channelLink=4.9e-324" }, 0,
      "Capture option --channelLink: 4.9e-324 is neither 0 nor 1; 0 is used.\n" },
    { "CeilingGivenAsTheThreshold", "in.wav", { "--limiterCeiling=-3", "--limiterThreshold=-3" }, 0, "" },
    { "CeilingGivenAsTheDefaultThreshold", "in.wav", { "--limiterCeiling=-1" }, 0, "" },

    // Relative names without a working directory (it was removed while the
    // program was started from it) would be taken from "/"; absolute ones are
    // fine there.
    { .name = "RelativeOutputFromARemovedWorkingDirectory", .input = "in.wav",
      .options = { std::string ("--outputPath=") + removedDirectoryName + ".wav",
                   std::string ("--measurementsPath=") + removedDirectoryName + ".csv" },
      .exitCode = 1,
      .error = std::string ("Capture --outputPath=") + removedDirectoryName
             + ".wav is named from the working directory, which cannot be found (No such file or directory); give its "
               "whole path, from \"/\"\n",
      .after = &expectNothingWrittenAtTheRoot, .launcher = &fromItsRemovedStartFolder, .startFolder = "gone" },
    { .name = "RelativeInputFromARemovedWorkingDirectory", .input = "in.wav", .options = { "--inputPath=in.wav" },
      .exitCode = 1,
      .error = "Capture --inputPath=in.wav is named from the working directory, which cannot be found (No such file or "
               "directory); give its whole path, from \"/\"\n",
      .launcher = &fromItsRemovedStartFolder, .startFolder = "gone" },
    { .name = "AbsoluteNamesFromARemovedWorkingDirectory", .input = "in.wav", .options = {}, .exitCode = 0, .error = "",
      .after = [] (const juce::File& f)
      {
          EXPECT_EQ (readSamples (f.getChildFile ("in-leveled.wav")).getNumSamples(), 72000);
          EXPECT_TRUE (f.getChildFile ("in-leveled.csv").loadFileAsString().startsWith ("0,"));
      },
      .launcher = &fromItsRemovedStartFolder, .startFolder = "gone" },
    { .name = "ScreenshotFromARemovedWorkingDirectory", .input = "in.wav", .options = { "--screenshot" },
      .exitCode = 1,
      .error = "Capture --screenshot=agents/Gainwright.png is named from the working directory, which cannot be found (No "
               "such file or directory); give its whole path, from \"/\"\n",
      .launcher = &fromItsRemovedStartFolder, .startFolder = "gone" },

    // A thread the run cannot start fails it: one line, nothing written.
    { .name = "NoThreadAtTheProcessLimit", .input = "in.wav", .options = {}, .exitCode = 1,
      .error = "Capture could not start a thread (Resource temporarily unavailable: this user's processes and threads are "
               "at their limit); no file was written or replaced.\n",
      .after = &OpenToNobody::after, .launch = &OpenToNobody::launch,
      .notUnderSanitiser = "a sanitiser starts threads of its own", .launcher = &atTheProcessLimit },

    // The application's window without DISPLAY is not opened on whatever
    // server answers at :0.
    { .name = "WindowWithoutDisplayBesideAServerAtZero", .input = "in.wav", .options = { "--savePreset=$DIR/state.bin" },
      .exitCode = 1, .error = "No display to open the window on: DISPLAY is not set.\n",
      .after = [] (const juce::File&) { ServerThatEnds::finish(); }, .launch = &ServerThatEnds::launch,
      .removed = { "--capture" } },

    // A capture run writes no settings, so it takes no settings lock and says
    // nothing of one it could not take.
    { .name = "SettingsLockThatCannotBeOpened", .input = "in.wav", .options = {}, .exitCode = 0, .error = "",
      .prepare = [] (const juce::File& f)
      {
          ASSERT_TRUE (f.getSiblingFile ("home")
                           .getChildFile (".config/Orlek Gainwright/Orlek-settings-Orlek-Gainwright")
                           .createDirectory());
      } },

    // A stop within the leveler's latency comes before the first row: the
    // measurements are written all the same (no line), and replace the old
    // file beside the new WAV.
    { "TerminateBeforeTheLatency", "in.wav", { "--terminate=1,0.2" }, 0, "", {}, {}, 0, {},
      [] (const juce::File& f)
      {
          EXPECT_EQ (readSamples (f.getChildFile ("in-leveled.wav")).getNumSamples(), 72000);
          EXPECT_TRUE (f.getChildFile ("in-leveled.csv").existsAsFile());
          EXPECT_EQ (f.getChildFile ("in-leveled.csv").getSize(), 0) << "the old measurements stayed";
          EXPECT_EQ (f.findChildFiles (juce::File::findFiles, false).size(), 3) << "a temporary or old file is left";
      } },
    { .name = "TerminateBeforeTheLatencyWithMeasurementsAlone", .input = "in.wav",
      .options = { "--terminate=1,0.2", "--measurementsPath=new.csv" }, .exitCode = 0, .error = "",
      .after = [] (const juce::File& f) { EXPECT_TRUE (f.getChildFile ("new.csv").existsAsFile()) << "no measurements"; },
      .removed = { "--outputPath" } },

    // Times and counts not taken as written: a line each, or refused.
    { "TimeWithNegativeMinutes", "in.wav", { "--targetLoudnessV2=-23,0:-1:00" }, 1,
      "Capture option --targetLoudnessV2=-23,0:-1:00: \"0:-1:00\" is not a time (hours, minutes and seconds count up "
      "from 0)\n" },
    { "TimeOfSixtyOneSeconds", "in.wav", { "--targetLoudnessV2=-23,0,0:00:61" }, 0,
      "Capture option --targetLoudnessV2=-23,0,0:00:61: the time 0:00:61 has 61 seconds; it reads as 61 s.\n" },
    { "TimeBeforeTheStart", "in.wav", { "--terminate=1,-1" }, 1,
      "Capture option --terminate=1,-1: the time -1 is before the input's start (times count from 0 s, where it "
      "starts)\n" },
    { "RangePastTheInputsEnd", "in.wav", { "--targetLoudnessV2=-23,5,10" }, 0,
      "Capture option --targetLoudnessV2: 5 s is after the input's end (1.5 s); it is not used.\n" },
    { "LoopTwice", "in.wav", { "--loop=2" }, 0, "", {}, {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (readSamples (f.getChildFile ("in-leveled.wav")).getNumSamples(), 144000); } },
    { "LoopBelowOnce", "in.wav", { "--loop=-1" }, 1,
      "Capture option --loop: -1 is no number of times to read the input (1 or more)\n" },
    { "LoopFromLater", "in.wav", { "--loop=2,1" }, 1,
      "Capture option --loop: the input's repeats are read before the first block, so a loop is given from 0 s, not "
      "from 1 s\n" },
};

// A failed case is named by its row.
void PrintTo (const BadInput& row, std::ostream* os)
{
    *os << row.name;
}

//==============================================================================
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

std::string optionName (const std::string& argument)
{
    return argument.substr (0, argument.find ('='));
}

// Every file under the folder (links followed) with its bytes; a device node
// or FIFO, which reading would drain or block on, by its type and number.
std::map<std::string, juce::MemoryBlock> filesIn (const juce::File& folder)
{
    std::map<std::string, juce::MemoryBlock> files;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
    {
        auto& bytes = files[file.getRelativePathFrom (folder).toStdString()];
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        {
            const auto identity = "special " + std::to_string (info.st_mode) + " " + std::to_string (info.st_rdev);
            bytes.append (identity.data(), identity.size());
        }
        else
        {
            file.loadFileAsData (bytes);
        }
    }
    return files;
}

class CaptureBadInput : public ::testing::TestWithParam<BadInput>
{
};

TEST_P (CaptureBadInput, EndsAsTheTableSays)
{
    const auto& row = GetParam();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    if (row.notUnderSanitiser != nullptr)
        GTEST_SKIP() << row.notUnderSanitiser;
#endif
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    const auto dir = folder.getFullPathName().toStdString();

    writeTone (folder.getChildFile ("in.wav"), 2, 48000.0, 1.5);

    // An earlier run's files, which a failed run must leave as they are.
    const auto base = folder.getChildFile (row.input).getFileNameWithoutExtension();
    const auto output = folder.getChildFile (base + "-leveled.wav");
    const auto measurements = folder.getChildFile (base + "-leveled.csv");
    output.replaceWithText ("an earlier run's leveled audio");
    measurements.replaceWithText ("0,1.000000,1.000000,1.000000,1.000000,1.000000\n");

    if (row.prepare)
        row.prepare (folder);
    ASSERT_FALSE (HasFatalFailure());
    if (IsSkipped())
        return;

    std::vector<std::string> arguments { "--capture", "--novideo",
                                         "--inputPath=" + folder.getChildFile (row.input).getFullPathName().toStdString(),
                                         "--outputPath=" + output.getFullPathName().toStdString(),
                                         "--measurementsPath=" + measurements.getFullPathName().toStdString() };
    for (const auto& option : row.options)
    {
        const auto given = replaced (option, "$DIR", dir);
        const auto same = std::find_if (arguments.begin(), arguments.end(), [&given] (const std::string& a)
                                        { return optionName (a) == optionName (given); });
        if (same != arguments.end())
            *same = given;
        else
            arguments.push_back (given);
    }
    for (const auto& option : row.appended)
        arguments.push_back (replaced (option, "$DIR", dir));
    for (const auto& option : row.removed)
        arguments.erase (std::remove_if (arguments.begin(), arguments.end(), [&option] (const std::string& a)
                                         { return optionName (a) == option; }),
                         arguments.end());

    if (row.launcher)
    {
        std::string skip;
        process.launcher = row.launcher (skip);
        if (! skip.empty())
            GTEST_SKIP() << skip;
    }
    if (row.startFolder != nullptr)
    {
        process.workingDirectory = folder.getChildFile (row.startFolder);
        ASSERT_TRUE (process.workingDirectory.createDirectory());
    }

    const auto before = filesIn (folder);

    {
        std::optional<testsupport::ScopedFileSizeLimit> limit;
        if (row.fileSizeLimit > 0)
            limit.emplace (row.fileSizeLimit);
        std::optional<testsupport::ScopedAddressSpaceLimit> addressSpace;
        if (row.addressSpaceLimit > 0)
            addressSpace.emplace (row.addressSpaceLimit);
        std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> environment;
        for (const auto& [name, value] : row.environment)
            environment.push_back (std::make_unique<testsupport::ScopedEnvironment> (name, value));
        // The program keeps the limit and the environment it started with.
        if (row.launch)
            row.launch (folder, [&process, &arguments] { process.start (arguments); });
        else
            process.start (arguments);
    }
    if (IsSkipped())
        return;
    const auto result = process.finish (false, 120.0);
    if (row.after)
        row.after (folder);

    EXPECT_EQ (result.exitCode, row.exitCode) << result.err;
    EXPECT_EQ (result.err, replaced (row.error, "$DIR", dir));

    if (row.exitCode != 0)
    {
        const auto after = filesIn (folder);
        for (const auto& [name, bytes] : before)
        {
            const auto kept = after.find (name);
            ASSERT_NE (kept, after.end()) << name << " was removed";
            EXPECT_TRUE (kept->second == bytes) << name << " was changed";
        }
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE (before.count (name) > 0) << name << " was added";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CaptureBadInput, ::testing::ValuesIn (table),
                          [] (const ::testing::TestParamInfo<BadInput>& row) { return std::string (row.param.name); });
} // namespace
} // namespace capture_bad_input_table
