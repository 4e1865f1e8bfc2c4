// What stands at a path a capture run writes, and how the run's whole files
// take its place. A regular file (or none yet) is replaced by a rename of a
// temporary file written beside it, through any symbolic links, so the links
// stay; a character device (a terminal, /dev/null) or a FIFO is written as it
// is, never renamed over or deleted; anything else is refused. The capture
// driver resolves its output and measurements paths here and commits them
// together at the end of the run.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

// A temporary file of a run, removed as it goes (unless it took its target's
// place) through the folder it was made in, held open from its making: a
// folder renamed or moved while the run goes on loses the file all the same,
// where a path built again later would name nothing.
class PluginCaptureTemporary
{
public:
    explicit PluginCaptureTemporary (const juce::File& file);
    ~PluginCaptureTemporary();

    PluginCaptureTemporary (const PluginCaptureTemporary&) = delete;
    PluginCaptureTemporary& operator= (const PluginCaptureTemporary&) = delete;

    const juce::File& getFile() const noexcept { return file; }

    // The file has gone from its name (renamed over its target): nothing is
    // removed, also should another file take the name.
    void released() noexcept { name.clear(); }

private:
    juce::File file;
    std::string name; // in the folder
    int folder = -1;  // the folder, opened as a path only
};

class PluginCaptureTarget
{
public:
    // given: the path as the option names it, from the working directory.
    static PluginCaptureTarget resolve (const juce::File& given);

    // The path a link chain leads to, with its folders resolved; the path
    // itself when it is no link. For a link to a file not there yet, where
    // that file would be made.
    static std::string followLinks (const std::string& path);

    juce::File given; // as named, for the messages
    juce::File file;  // what is written: links followed for a regular file
    bool stream = false; // a character device or FIFO
    // Non-empty for what is neither a file, a folder, a character device nor
    // a FIFO (a block device, a socket): what it is.
    juce::String refusal;

    // A new temporary file for the whole contents: beside the file, so that
    // the rename stays within its file system, or for a stream in the
    // system's temporary folder, from where it is copied at the commit.
    std::unique_ptr<PluginCaptureTemporary> makeTemporary() const;

    struct Commit
    {
        juce::File given;              // the path as named
        PluginCaptureTemporary* whole; // written whole
        juce::String what;             // "Capture output", naming it in the error line
    };

    // Puts every whole temporary in the place of its target, all or none:
    // the old regular files stay under a second name until every new one is
    // in place and are put back when one fails; streams get their bytes last.
    // An error line (ending in a line break) naming the first that failed;
    // empty when all are in place. A blocked open or write of a stream that a
    // signal interrupts (a FIFO nobody reads) fails the commit: the run is
    // being stopped.
    static juce::String commit (const std::vector<Commit>& commits);
};
