// scripts/fetch-fonts.sh, run from a copy of the scripts folder with a stand-in
// npm first on the search path: it keeps fonts that are there, and a font it
// cannot fetch makes it fail with a message naming the font and the cause.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace fetch_fonts_script_test
{
namespace
{
const char* const npmFonts[] = { "IBMPlexMono-Medium.ttf", "Audiowide-Regular.ttf" };

int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + part.length(), part))
        ++count;
    return count;
}

struct ScriptRun
{
    int exitCode = -1;
    juce::String output;
};

class FetchFontsScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::createTempFile ("orlek-fetch-fonts");
        ASSERT_TRUE (root.getChildFile ("scripts").createDirectory());
        ASSERT_TRUE (juce::File (ORLEK_SOURCE_DIR "/scripts/fetch-fonts.sh").copyFileTo (root.getChildFile ("scripts/fetch-fonts.sh")));
        ASSERT_TRUE (bin().createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File bin() const { return root.getChildFile ("bin"); }
    juce::File fonts() const { return root.getChildFile ("resources/fonts"); }
    juce::File npmCalls() const { return root.getChildFile ("npm-calls"); }

    // The stand-in npm notes each call, then runs the given shell text in the folder npm packs into.
    void npmDoes (const juce::String& body) const
    {
        const auto npm = bin().getChildFile ("npm");
        ASSERT_TRUE (npm.replaceWithText ("#!/bin/sh\necho \"$@\" >> '" + npmCalls().getFullPathName() + "'\n" + body + "\n", false, false, "\n"));
        ASSERT_TRUE (npm.setExecutePermission (true));
    }

    ScriptRun run() const
    {
        juce::ChildProcess process;
        const juce::StringArray arguments { "/usr/bin/env", "PATH=" + bin().getFullPathName() + ":/usr/bin:/bin", "bash",
                                            root.getChildFile ("scripts/fetch-fonts.sh").getFullPathName() };
        ScriptRun result;
        if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;
        result.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        result.exitCode = (int) process.getExitCode();
        return result;
    }

    juce::File root;
};
} // namespace

TEST_F (FetchFontsScript, FontsThatAreThereAreKeptWithoutAskingTheRegistry)
{
    npmDoes ("exit 1");
    ASSERT_TRUE (fonts().createDirectory());
    for (const char* name : { "IBMPlexMono-Medium.ttf", "Audiowide-Regular.ttf", "MaterialIcons-Regular.ttf" })
        ASSERT_TRUE (fonts().getChildFile (name).replaceWithText (juce::String ("kept ") + name));

    const auto result = run();
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_FALSE (npmCalls().exists());
    for (const char* name : { "IBMPlexMono-Medium.ttf", "Audiowide-Regular.ttf", "MaterialIcons-Regular.ttf" })
        EXPECT_EQ (fonts().getChildFile (name).loadFileAsString(), juce::String ("kept ") + name);
}

TEST_F (FetchFontsScript, AFontThatCannotBeFetchedFailsTheRunAndSaysWhy)
{
    struct Case
    {
        const char* name;
        const char* npm;   // what the stand-in does
        const char* cause; // what the message says for each npm font
    };
    const Case cases[] = {
        { "registry unreachable", "echo 'npm ERR! network request failed' >&2; exit 1", "npm ERR! network request failed" },
        { "tarball not the pinned one", "echo 'not the package' > package.tgz", "does not match its pinned checksum" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fonts().deleteRecursively();
        npmCalls().deleteFile();
        npmDoes (c.npm);

        const auto result = run();
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("the interface's fonts are incomplete")) << result.output;
        for (const char* name : npmFonts)
        {
            EXPECT_TRUE (result.output.contains (juce::String (name) + ": ")) << result.output;
            EXPECT_FALSE (fonts().getChildFile (name).exists()) << name;
        }
        EXPECT_EQ (occurrences (result.output, c.cause), 2) << result.output;
        EXPECT_EQ (juce::StringArray::fromLines (npmCalls().loadFileAsString().trim()).size(), 2);

        // The icon font comes from the system's package; nothing half written is left to pass for a font next time.
        for (const auto& file : fonts().findChildFiles (juce::File::findFiles, false, "*"))
            EXPECT_EQ (file.getFileName(), "MaterialIcons-Regular.ttf");
    }
}
} // namespace fetch_fonts_script_test
