// The options of a capture run as the command line gives them, and the check
// of the capture name (it becomes part of file names, so it must stay a plain
// name inside its folder).
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PluginCaptureOptions
{
    std::string inputPath, sidechainPath, outputPath, exportPath, backgroundDirectory;
    std::int32_t backgroundFrameCount = 0; // 0 or less: the built-in background

    bool video = true;
    bool videoWrite = true;
    bool screenshot = false;
    bool normal = true, view720p = false, landscape = false, square = false, vertical = false;

    // The option's value after "=", empty when absent.
    static std::string getStringOption (const juce::ArgumentList& arguments, const char* option);

    // Reads every option of the table, the view options last in their order.
    void read (const juce::ArgumentList& arguments);

    // The options read above and the two that start capture mode, with "--".
    static juce::StringArray getOptionNames();

    // The options above that take a value, each with what it takes
    // ("--outputPath=<file>").
    static juce::StringArray getValueOptionUsages();

    // An error line (ending in a line break) when a path a run writes cannot
    // name the file meant: one that ends in "/" (it names a folder, which
    // the file's own name would be taken from), or one longer than the
    // system takes, whole or in one of its names. Empty when it can; an
    // empty path is none.
    static juce::String checkWrittenPath (const juce::String& option, const std::string& path);

    // The file a path of an option names: an absolute path as it is, any
    // other from the working directory. A leading "~" is a character of the
    // name, as the shell leaves it once it has expanded what it expands.
    static juce::File fileOf (const juce::String& path);

    // An error line (ending in a line break) when a written file's name says
    // it holds something else than it will: an output or export (audio, WAV)
    // named with the extension of another audio format, measurements (CSV
    // text) named with the extension of any audio format. Empty when the
    // name fits, also for a name without an extension, a path that is empty,
    // and a character device or FIFO, whose name makes no file.
    static juce::String checkWrittenFormat (const juce::String& option, const std::string& path, bool audio);

    // A file a run reads or writes, as an option names it (relative paths
    // from the working directory).
    struct NamedFile
    {
        juce::String option; // "--outputPath"
        juce::String path;   // empty: the option is absent
        bool written = false;
    };

    // An error line (ending in a line break) when a written file is the same
    // file as another file of the run, read or written: the same file by
    // identity where it exists (a symbolic or hard link to it is it), by its
    // resolved path where it does not exist yet. Empty when all differ.
    static juce::String checkDistinctFiles (const std::vector<NamedFile>& files);

    // An error line (ending in a line break) when a file is named from the
    // working directory and the process has none it can find (it was removed
    // while the run was started from it): the framework would take such a
    // name from "/", and read or replace another file than the one meant.
    // Empty when every name is absolute or the working directory is there.
    // A relative TMPDIR counts as such a name where the run holds a stream in
    // the temporary folder (any file named is a FIFO, a character device or a
    // socket). A working directory deeper than a path may be is refused too:
    // every file is opened by its whole path.
    static juce::String checkWorkingDirectory (const std::vector<NamedFile>& files);

    // The working directory's path, however long; none when it cannot be
    // found (errno says why).
    static std::optional<std::string> getWorkingDirectory();

    // Whether the path names a stream rather than a file: a FIFO, a character
    // device, a socket, whose bytes can be read once, from the start on, and
    // which a run holds in the temporary folder.
    static bool isStream (const juce::String& path);

    // Where a run holds a stream's bytes: $TMPDIR when it is set and not
    // empty (a relative one from the working directory, as the options'
    // names are), else /tmp.
    static juce::File getTemporaryFolder();

    // An error line (ending in a line break) for the first argument that is
    // not UTF-8 text, its bytes beyond ASCII written as \xNN: the command
    // line is read as UTF-8, so such bytes would name another file than the
    // one given. Empty when every argument is UTF-8.
    static juce::String checkUtf8 (const std::vector<std::string>& arguments);

    // The process's own arguments as the bytes it was given, without the
    // program's name.
    static std::vector<std::string> getProcessArguments();

    // An error line (ending in a line break) when the name could lead a file
    // out of its folder or be taken for an option; empty when it is fine.
    static juce::String checkCaptureName (const juce::String& name);
};
