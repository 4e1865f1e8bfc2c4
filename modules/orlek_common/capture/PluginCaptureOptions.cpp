#include "capture/PluginCaptureOptions.h"

#include "capture/PluginCaptureTarget.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What a path leads to: the file itself (device and inode) where one exists,
// else the path a writer would create, with its links and folders resolved.
struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;

    bool operator== (const FileIdentity& other) const
    {
        if (exists != other.exists)
            return false;
        return exists ? device == other.device && inode == other.inode : path == other.path;
    }
};

FileIdentity identify (const juce::File& file)
{
    FileIdentity identity;
    std::string path = file.getFullPathName().toStdString();

    if (struct stat info {}; ::stat (path.c_str(), &info) == 0)
    {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        return identity;
    }

    // A link to a file not there yet leads where the file would be made.
    identity.path = PluginCaptureTarget::followLinks (path);
    return identity;
}
} // namespace

std::string PluginCaptureOptions::getStringOption (const juce::ArgumentList& arguments, const char* option)
{
    const auto wanted = juce::String (option);
    for (const auto& argument : arguments.arguments)
        if (argument == wanted)
            return argument.getLongOptionValue().toStdString();
    return {};
}

void PluginCaptureOptions::read (const juce::ArgumentList& arguments)
{
    const auto has = [&arguments] (const char* flag) { return arguments.containsOption (flag); };

    inputPath = getStringOption (arguments, "--inputPath");
    sidechainPath = getStringOption (arguments, "--sidechainPath");
    outputPath = getStringOption (arguments, "--outputPath");
    exportPath = getStringOption (arguments, "--exportPath");
    backgroundDirectory = getStringOption (arguments, "--backgroundDir");
    // Read as C's atoi would (leading digits, 0 when there are none), but a
    // number beyond the int's range is held there instead of overflowing.
    const auto count = std::strtoll (getStringOption (arguments, "--backgroundFrameCount").c_str(), nullptr, 10);
    backgroundFrameCount = (std::int32_t) std::clamp<long long> (count, 0, std::numeric_limits<std::int32_t>::max());

    video = ! has ("--novideo");
    videoWrite = ! has ("--novideo-write");
    screenshot = has ("--screenshot");

    if (has ("--720p")) { view720p = true; normal = false; }
    if (has ("--rda-landscape")) { landscape = true; normal = false; }
    if (has ("--rda-square")) { square = true; normal = false; }
    if (has ("--rda-vertical")) { vertical = true; normal = false; }
    if (has ("--normal")) normal = true;
}

juce::StringArray PluginCaptureOptions::getOptionNames()
{
    return { "--capture",     "--captureName",   "--inputPath",     "--sidechainPath", "--outputPath",
             "--exportPath",  "--backgroundDir", "--backgroundFrameCount", "--novideo", "--novideo-write",
             "--screenshot",  "--normal",        "--720p",          "--rda-landscape", "--rda-square",
             "--rda-vertical" };
}

juce::StringArray PluginCaptureOptions::getValueOptionUsages()
{
    return { "--inputPath=<file>",  "--sidechainPath=<file>", "--outputPath=<file>",
             "--exportPath=<file>", "--backgroundDir=<folder>", "--backgroundFrameCount=<count>" };
}

juce::String PluginCaptureOptions::checkWrittenPath (const juce::String& option, const std::string& path)
{
    if (path.empty())
        return {};

    const auto given = option + "=" + juce::String (path);
    // The framework's file names drop a trailing "/", which would write
    // "new.wav" for "new.wav/".
    if (path.back() == '/')
        return "Capture " + given + " names a folder (it ends in \"/\"); the file is named without it\n";

    // Either would otherwise be reported as a folder that does not exist.
    const auto full = path.front() == '/' ? path
                                          : juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString() + "/" + path;
    if (full.size() >= PATH_MAX)
        return "Capture " + option + " is a path of " + juce::String ((int) full.size()) + " bytes, longer than the "
             + juce::String (PATH_MAX - 1) + " a path may have\n";
    for (size_t from = 0; from < full.size();)
    {
        const auto to = std::min (full.find ('/', from), full.size());
        if (to - from > NAME_MAX)
            return "Capture " + option + " has a name of " + juce::String ((int) (to - from)) + " bytes, longer than the "
                 + juce::String (NAME_MAX) + " a file or folder name may have\n";
        from = to + 1;
    }
    return {};
}

juce::File PluginCaptureOptions::fileOf (const juce::String& path)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The framework's own reading would take "~x.wav" for the home folder of a user "x.wav".
    return path.startsWithChar ('~') ? cwd.getChildFile ("./" + path) : cwd.getChildFile (path);
}

juce::String PluginCaptureOptions::checkWrittenFormat (const juce::String& option, const std::string& path, bool audio)
{
    if (path.empty())
        return {};

    const auto file = fileOf (juce::String (path));
    const auto extension = file.getFileExtension(); // with its "."
    // The formats a file of audio is commonly named for, WAV's own names apart.
    static const juce::StringArray otherAudio { ".aif",  ".aiff", ".aifc", ".flac", ".ogg", ".oga", ".opus", ".mp3",
                                                ".mp2",  ".m4a",  ".m4b",  ".mp4",  ".aac", ".alac", ".wma", ".w64",
                                                ".caf",  ".wv",   ".ape",  ".au",   ".snd", ".ac3", ".dts", ".amr",
                                                ".mka",  ".webm", ".spx",  ".tta",  ".dsf", ".dff" };
    static const juce::StringArray wavNames { ".wav", ".wave", ".rf64", ".bwf" };
    const bool other = otherAudio.contains (extension, true);
    if (! other && (audio || ! wavNames.contains (extension, true)))
        return {};

    // A device or FIFO is written as it is: its name makes no file.
    if (PluginCaptureTarget::resolve (file).stream)
        return {};

    const auto given = "Capture " + option + "=" + juce::String (path);
    if (audio)
        return given + ": the output is written as WAV, not " + extension + "; name it .wav\n";
    return given + ": the measurements are written as CSV text, not " + extension + "; name them .csv\n";
}

juce::String PluginCaptureOptions::checkCaptureName (const juce::String& name)
{
    bool control = false;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        control = control || *p < 0x20 || *p == 0x7f;

    if (control || name.containsChar ('/') || name.contains ("..") || name.startsWithChar ('-'))
        return "Capture name refused (no \"/\", \"..\", control characters or leading \"-\"): " + name + "\n";

    return {};
}

juce::String PluginCaptureOptions::checkDistinctFiles (const std::vector<NamedFile>& files)
{
    std::vector<FileIdentity> identities;
    for (const auto& f : files)
        identities.push_back (f.path.isEmpty() ? FileIdentity {} : identify (fileOf (f.path)));

    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = 0; j < i; ++j)
        {
            const auto& a = files[j];
            const auto& b = files[i];
            // Two reads of one file harm nothing.
            if (a.path.isEmpty() || b.path.isEmpty() || ! (a.written || b.written))
                continue;
            if (identities[i] == identities[j])
                return "Capture " + b.option + "=" + b.path + " is the same file as " + a.option + "=" + a.path
                     + "; nothing is written.\n";
        }

    return {};
}

std::optional<std::string> PluginCaptureOptions::getWorkingDirectory()
{
    // Grown until the path fits: a working directory may be deeper than any
    // path the system takes whole.
    for (std::string buffer (PATH_MAX + 1, '\0');; buffer.resize (buffer.size() * 2))
    {
        if (::getcwd (buffer.data(), buffer.size()) != nullptr)
            return std::string (buffer.c_str());
        if (errno != ERANGE)
            return std::nullopt;
    }
}

juce::File PluginCaptureOptions::getTemporaryFolder()
{
    const char* named = std::getenv ("TMPDIR");
    return named != nullptr && *named != 0 ? fileOf (juce::String::fromUTF8 (named)) : juce::File ("/tmp");
}

bool PluginCaptureOptions::isStream (const juce::String& path)
{
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0
        && (S_ISFIFO (info.st_mode) || S_ISCHR (info.st_mode) || S_ISSOCK (info.st_mode));
}

juce::String PluginCaptureOptions::checkWorkingDirectory (const std::vector<NamedFile>& files)
{
    const auto isRelative = [] (const NamedFile& f) { return f.path.isNotEmpty() && ! f.path.startsWithChar ('/'); };
    auto named = files;
    // A relative TMPDIR is a name from the working directory too, where the
    // run holds a stream's bytes: an input through a pipe, an output into one.
    if (const char* temporary = std::getenv ("TMPDIR"); temporary != nullptr && *temporary != 0 && *temporary != '/')
        if (std::any_of (files.begin(), files.end(), [&isRelative] (const NamedFile& f)
                         { return ! isRelative (f) && isStream (f.path); }))
            named.push_back ({ "TMPDIR", juce::String::fromUTF8 (temporary), false });

    const auto relative = std::find_if (named.begin(), named.end(), isRelative);
    if (relative == named.end())
        return {};

    const auto given = "Capture " + relative->option + "=" + relative->path;
    const auto directory = getWorkingDirectory();
    if (! directory.has_value())
        return given + " is named from the working directory, which cannot be found ("
             + juce::String::fromUTF8 (std::strerror (errno)) + "); give its whole path, from \"/\"\n";

    // Every file is opened by its whole path, which the system refuses
    // beyond its longest.
    if (directory->size() >= PATH_MAX)
        return given + " is named from a working directory whose path of " + juce::String ((int) directory->size())
             + " bytes is longer than the " + juce::String (PATH_MAX - 1) + " a path may have; run it from a folder nearer \"/\"\n";
    return {};
}

namespace
{
// The length of the UTF-8 sequence at text[at], 0 when it is not one: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t utf8SequenceLength (const std::string& text, size_t at)
{
    const auto byte = [&text] (size_t i) { return i < text.size() ? (unsigned char) text[i] : 0u; };
    const auto continuation = [&byte] (size_t i) { return (byte (i) & 0xC0u) == 0x80u; };
    const unsigned lead = byte (at);

    if (lead < 0x80u)
        return 1;
    if (lead >= 0xC2u && lead <= 0xDFu)
        return continuation (at + 1) ? 2 : 0;
    if (lead >= 0xE0u && lead <= 0xEFu)
    {
        const unsigned second = byte (at + 1);
        const bool allowed = lead == 0xE0u ? second >= 0xA0u : lead == 0xEDu ? second < 0xA0u : true;
        return allowed && continuation (at + 1) && continuation (at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0u && lead <= 0xF4u)
    {
        const unsigned second = byte (at + 1);
        const bool allowed = lead == 0xF0u ? second >= 0x90u : lead == 0xF4u ? second < 0x90u : true;
        return allowed && continuation (at + 1) && continuation (at + 2) && continuation (at + 3) ? 4 : 0;
    }
    return 0;
}
} // namespace

juce::String PluginCaptureOptions::checkUtf8 (const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments)
    {
        bool valid = true;
        for (size_t at = 0; at < argument.size() && valid;)
        {
            const auto length = utf8SequenceLength (argument, at);
            valid = length > 0;
            at += length;
        }
        if (valid)
            continue;

        // Shown as ASCII: every byte beyond it as \xNN.
        juce::String shown;
        for (const char c : argument)
            shown += (unsigned char) c < 0x80u ? juce::String::charToString ((juce::juce_wchar) c)
                                               : "\\x" + juce::String::toHexString ((int) (unsigned char) c).toUpperCase();
        return "Capture option is not UTF-8 text: " + shown + " (file names and texts are read as UTF-8)\n";
    }
    return {};
}

std::vector<std::string> PluginCaptureOptions::getProcessArguments()
{
    std::ifstream file ("/proc/self/cmdline", std::ios::binary);
    const std::string all ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    std::vector<std::string> arguments;
    for (size_t at = 0; at < all.size();)
    {
        const auto end = std::min (all.find ('\0', at), all.size());
        arguments.push_back (all.substr (at, end - at));
        at = end + 1;
    }
    if (! arguments.empty())
        arguments.erase (arguments.begin());
    return arguments;
}
