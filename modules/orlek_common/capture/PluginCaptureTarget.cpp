#include "capture/PluginCaptureTarget.h"

#include "capture/PluginCaptureOptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string PluginCaptureTarget::followLinks (const std::string& original)
{
    std::string path = original;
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
    return error ? std::filesystem::path (path).lexically_normal().string() : resolved.string();
}

PluginCaptureTarget PluginCaptureTarget::resolve (const juce::File& given)
{
    PluginCaptureTarget target;
    target.given = given;
    target.file = given;

    const auto path = given.getFullPathName().toStdString();
    struct stat info {};
    const bool found = ::stat (path.c_str(), &info) == 0;
    // Links that lead round in a circle reach no file: a file written there
    // would take the place of a link.
    if (! found && errno == ELOOP)
    {
        target.refusal = "a loop of symbolic links";
        return target;
    }
    if (found)
    {
        // Opened by the name given: /dev/stdout leads to a pipe no path names.
        if (S_ISCHR (info.st_mode) || S_ISFIFO (info.st_mode))
        {
            target.stream = true;
            return target;
        }
        if (S_ISBLK (info.st_mode))
            target.refusal = "a block device";
        else if (S_ISSOCK (info.st_mode))
            target.refusal = "a socket";
        else if (! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode))
            target.refusal = "not a regular file";
        if (target.refusal.isNotEmpty())
            return target;
    }

    target.file = juce::File (juce::String (followLinks (path)));
    return target;
}

namespace
{
// A file in folder named name's stem, then tag, then name's extension, that
// the system takes: the stem (then the extension) is cut, at whole
// characters, as far as the name must be shorter than a name may be, or the
// path than a path may be. The file itself keeps its full name; only these
// names beside it are shorter.
juce::File fittingName (const juce::File& folder, const juce::File& name, const juce::String& tag)
{
    const auto bytes = [] (const juce::String& text) { return (int) text.getNumBytesAsUTF8(); };
    const int room = std::min<int> (NAME_MAX, PATH_MAX - 1 - bytes (folder.getFullPathName()) - 1);
    auto stem = name.getFileNameWithoutExtension();
    auto extension = name.getFileExtension();
    while (bytes (stem) + bytes (tag) + bytes (extension) > room && stem.isNotEmpty())
        stem = stem.dropLastCharacters (1);
    while (bytes (tag) + bytes (extension) > room && extension.isNotEmpty())
        extension = extension.dropLastCharacters (1);
    // "./": a name beginning with "~" is a name in the folder too.
    return folder.getChildFile ("./" + stem + tag + extension);
}

// A name beside the file that is not taken yet, made as the framework's
// temporary files are ("_temp" and a random number), but one that fits.
juce::File freeTemporaryName (const juce::File& folder, const juce::File& name)
{
    auto& random = juce::Random::getSystemRandom();
    for (;;)
    {
        const auto candidate = fittingName (folder, name, "_temp" + juce::String::toHexString (random.nextInt()));
        if (! candidate.exists())
            return candidate;
    }
}
} // namespace

std::unique_ptr<PluginCaptureTemporary> PluginCaptureTarget::makeTemporary() const
{
    const auto folder = stream ? PluginCaptureOptions::getTemporaryFolder() : file.getParentDirectory();
    return std::make_unique<PluginCaptureTemporary> (freeTemporaryName (folder, file));
}

PluginCaptureTemporary::PluginCaptureTemporary (const juce::File& fileToUse)
    : file (fileToUse), name (fileToUse.getFileName().toStdString()),
      folder (::open (fileToUse.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
}

PluginCaptureTemporary::~PluginCaptureTemporary()
{
    // Without its folder (one that was not there) the file was never made.
    if (folder >= 0 && ! name.empty())
        ::unlinkat (folder, name.c_str(), 0);
    if (folder >= 0)
        ::close (folder);
}

namespace
{
// Copies the whole file into the stream: opened for writing as it is, never
// created or cut.
bool copyIntoStream (const juce::File& whole, const juce::File& stream)
{
    const int in = ::open (whole.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open (stream.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    bool ok = out >= 0;

    char buffer[1 << 16];
    while (ok)
    {
        const auto got = ::read (in, buffer, sizeof (buffer));
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;)
        {
            const auto put = ::write (out, buffer + done, (size_t) (got - done));
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }

    if (out >= 0 && ::close (out) != 0)
        ok = false;
    ::close (in);
    return ok;
}
} // namespace

juce::String PluginCaptureTarget::commit (const std::vector<Commit>& commits)
{
    struct Step
    {
        PluginCaptureTarget target;
        juce::File aside; // the old file's second name, while it has one
        bool linked = false; // the old file is still at its name too
        bool placed = false;
    };

    std::vector<Step> steps;
    for (const auto& c : commits)
        steps.push_back ({ resolve (c.given), {}, false, false });

    const auto undo = [&steps]
    {
        for (auto s = steps.rbegin(); s != steps.rend(); ++s)
        {
            const auto name = s->target.file.getFullPathName().toStdString();
            const auto aside = s->aside.getFullPathName().toStdString();
            if (s->aside == juce::File())
            {
                if (s->placed)
                    ::unlink (name.c_str());
            }
            else if (s->placed || ! s->linked)
            {
                std::rename (aside.c_str(), name.c_str());
            }
            else
            {
                ::unlink (aside.c_str());
            }
        }
    };

    const auto failed = [&undo, &commits, &steps] (size_t i)
    {
        undo();
        return commits[i].what + (steps[i].target.stream ? " could not be written: " : " could not replace ")
             + commits[i].given.getFullPathName() + "\n";
    };

    // The old files are kept under a second name first: one that cannot be
    // moved (an immutable file, another user's in a sticky folder) stops the
    // commit before anything is replaced.
    for (size_t i = 0; i < steps.size(); ++i)
    {
        auto& s = steps[i];
        if (s.target.stream || ! s.target.file.existsAsFile())
            continue;
        auto aside = fittingName (s.target.file.getParentDirectory(), s.target.file, "_aside");
        for (int n = 2; aside.exists(); ++n)
            aside = fittingName (s.target.file.getParentDirectory(), s.target.file, "_aside" + juce::String (n));
        const auto name = s.target.file.getFullPathName().toStdString();
        const auto asideName = aside.getFullPathName().toStdString();
        // A second link keeps the old file at its name until the rename
        // replaces it; where links are not possible it is moved aside.
        if (::link (name.c_str(), asideName.c_str()) == 0)
            s.linked = true;
        else if (std::rename (name.c_str(), asideName.c_str()) != 0)
            return failed (i);
        s.aside = aside;
    }

    for (size_t i = 0; i < steps.size(); ++i)
    {
        auto& s = steps[i];
        if (s.target.stream)
            continue;
        if (std::rename (commits[i].whole->getFile().getFullPathName().toRawUTF8(),
                         s.target.file.getFullPathName().toRawUTF8())
            != 0)
            return failed (i);
        commits[i].whole->released();
        s.placed = true;
    }

    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].target.stream && ! copyIntoStream (commits[i].whole->getFile(), steps[i].target.file))
            return failed (i);

    for (const auto& s : steps)
        if (s.aside != juce::File())
            ::unlink (s.aside.getFullPathName().toRawUTF8());
    return {};
}
