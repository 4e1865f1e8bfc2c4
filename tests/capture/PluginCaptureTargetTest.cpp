// The commit of a capture run's whole files: all take their targets' places or
// none does, and no second name of an old file is left behind.
#include "capture/PluginCaptureTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace plugin_capture_target_test
{
namespace
{
struct Folder
{
    juce::TemporaryFile temporary { "capture-target" };
    juce::File folder = temporary.getFile();

    Folder() { folder.createDirectory(); }
    ~Folder() { folder.deleteRecursively(); }

    juce::File file (const char* name, const char* text) const
    {
        auto f = folder.getChildFile (name);
        f.replaceWithText (text);
        return f;
    }

    juce::StringArray names() const
    {
        juce::StringArray all;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
            all.add (f.getFileName());
        all.sort (false);
        return all;
    }
};

std::unique_ptr<PluginCaptureTemporary> whole (const juce::File& target, const char* text)
{
    auto temporary = PluginCaptureTarget::resolve (target).makeTemporary();
    temporary->getFile().replaceWithText (text);
    return temporary;
}

// The second file fails after the first is in place (its whole file went
// missing, as a rename can fail for reasons of its own): the first old file
// comes back.
TEST (PluginCaptureTarget, ASecondFileThatFailsPutsTheFirstOldFileBack)
{
    const Folder f;
    const auto wav = f.file ("out.wav", "old audio");
    const auto csv = f.file ("out.csv", "old rows");
    const auto newWav = whole (wav, "new audio");
    const auto newCsv = whole (csv, "new rows");
    newCsv->getFile().deleteFile();

    EXPECT_EQ (PluginCaptureTarget::commit ({ { wav, newWav.get(), "Capture output" }, { csv, newCsv.get(), "Capture measurements" } }),
               "Capture measurements could not replace " + csv.getFullPathName() + "\n");
    EXPECT_EQ (wav.loadFileAsString(), "old audio");
    EXPECT_EQ (csv.loadFileAsString(), "old rows");
    EXPECT_EQ (f.names(), juce::StringArray ({ "out.csv", "out.wav" }));
}

TEST (PluginCaptureTarget, BothReplaceTheirOldFilesThroughALink)
{
    const Folder f;
    const auto wav = f.file ("out.wav", "old audio");
    const auto target = f.file ("kept.csv", "old rows");
    const auto link = f.folder.getChildFile ("link.csv");
    ASSERT_EQ (::symlink ("kept.csv", link.getFullPathName().toRawUTF8()), 0);
    const auto newWav = whole (wav, "new audio");
    const auto newCsv = whole (link, "new rows");

    EXPECT_EQ (PluginCaptureTarget::commit ({ { wav, newWav.get(), "Capture output" }, { link, newCsv.get(), "Capture measurements" } }),
               "");
    EXPECT_EQ (wav.loadFileAsString(), "new audio");
    EXPECT_EQ (target.loadFileAsString(), "new rows");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (f.names(), juce::StringArray ({ "kept.csv", "link.csv", "out.wav" }));
}
} // namespace
} // namespace plugin_capture_target_test
