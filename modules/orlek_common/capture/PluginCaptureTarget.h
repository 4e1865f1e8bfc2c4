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
    std::unique_ptr<juce::TemporaryFile> makeTemporary() const;

    struct Commit
    {
        juce::File given;              // the path as named
        juce::TemporaryFile* whole;    // written whole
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
