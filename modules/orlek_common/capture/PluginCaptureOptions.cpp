#include "capture/PluginCaptureOptions.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <limits>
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
    for (int hop = 0; hop < 40; ++hop)
    {
        char target[PATH_MAX];
        const auto length = ::readlink (path.c_str(), target, sizeof (target));
        if (length <= 0)
            break;
        const std::string next (target, (size_t) length);
        path = next.front() == '/' ? next : std::filesystem::path (path).parent_path().string() + "/" + next;
    }

    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical (std::filesystem::path (path), error);
    identity.path = error ? std::filesystem::path (path).lexically_normal().string() : resolved.string();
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
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::vector<FileIdentity> identities;
    for (const auto& f : files)
        identities.push_back (f.path.isEmpty() ? FileIdentity {} : identify (cwd.getChildFile (f.path)));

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
