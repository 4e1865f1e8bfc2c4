/*
 * Exports preset entries to a file and imports them into the shared store or a plain list, with
 * well-formed, malformed, oversized and unwritable files. Imported entries first land in the
 * store's list in memory; only saving that store to a property set and reading it back, as commit
 * does, settles which of them stay. Tests that count entries therefore start from a reloaded
 * store. Failures are observed through the return value, the message list and the text captured
 * from stderr.
 */
#include "PresetsTestFixture.h"

#include "settings/LoudnessPresetFiles.h"

#include <sys/resource.h>

#include <csignal>
#include "ScopedProcessState.h"

namespace loudness_preset_files_test
{
class LoudnessPresetFilesTest : public PresetsTestFixture
{
protected:
    // What the managers' commit does: write the lists, then read them back.
    static void commit()
    {
        juce::PropertySet file;
        {
            // The inner block ends the lock before the store is reloaded from the same property
            // set.
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            store->save (file);
        }
        reloadStore (file);
    }

    // Picks an unused name and deletes the file when the fixture object goes. GoogleTest builds a
    // new fixture for each test, so tests do not share a file.
    juce::TemporaryFile temp { ".preset" };
};

TEST_F (LoudnessPresetFilesTest, ExportImportRoundTrip)
{
    setList (PRESET_TYPE_PRESETS, R"([{"name": "Full Reset"}, {"name": "Mine", "user": true, "parametersFloat": {"deltaX": 2.5}}])");
    const juce::File file = temp.getFile();

    // Rows in ascending order, whatever order they were selected in.
    const auto entries = LoudnessPresetFiles::getStoreEntries (PRESET_TYPE_PRESETS, { 1, 0, 5 });
    // Row 5 does not exist in a list of two and is left out without an error.
    ASSERT_EQ (entries.size(), 2);
    ASSERT_TRUE (LoudnessPresetFiles::exportEntries (entries, file));

    const juce::String text = file.loadFileAsString();
    // Pins the written form: indented by two spaces, with CRLF line ends. "Full Reset" coming
    // first also shows that the rows { 1, 0 } were put in order.
    EXPECT_TRUE (text.startsWith ("[\r\n  {\r\n    \"name\": \"Full Reset\""));
    EXPECT_TRUE (text.endsWith ("]"));
    EXPECT_TRUE (juce::JSON::parse (text)[1]["user"]);

    // Importing twice keeps two copies of the user entry; the built-in entry
    // carries no flag and is dropped again when the list is read back.
    reloadStore();
    for (int pass = 1; pass <= 2; ++pass)
    {
        ASSERT_TRUE (LoudnessPresetFiles::importIntoStore (PRESET_TYPE_PRESETS, file));
        // The reloaded store holds 32 entries and the file adds two. Pass 1 gives 32 + 2 = 34
        // before the commit and 33 after it, since only "Mine" stays. Pass 2 starts from 33 and
        // gives 35, then 34. A change in the number of built-in presets changes the 32 here and
        // the indices below.
        EXPECT_EQ (getList (PRESET_TYPE_PRESETS).size(), 32 + pass + 1) << "before the commit";
        commit();

        const auto names = namesOf (getList (PRESET_TYPE_PRESETS));
        ASSERT_EQ (names.size(), 32 + pass);
        EXPECT_EQ (names[31 + pass], "Mine");
        EXPECT_DOUBLE_EQ (static_cast<double> (getList (PRESET_TYPE_PRESETS)[31 + pass]["parametersFloat"]["deltaX"]), 2.5);
    }

    // A file holding an empty array appends nothing; no entries write no file.
    ASSERT_TRUE (file.replaceWithText ("[]"));
    EXPECT_TRUE (LoudnessPresetFiles::importIntoStore (PRESET_TYPE_PRESETS, file));
    EXPECT_EQ (getList (PRESET_TYPE_PRESETS).size(), 34);
    EXPECT_FALSE (LoudnessPresetFiles::exportEntries ({}, file.getSiblingFile ("none.preset")));
    EXPECT_FALSE (file.getSiblingFile ("none.preset").exists());
}

// A file that cannot be parsed as an array fails as a whole, while bad entries inside a valid
// array are skipped one by one and the rest are still imported.
TEST_F (LoudnessPresetFilesTest, MalformedFilesAndEntries)
{
    const juce::File file = temp.getFile();

    struct Case
    {
        const char* description;
        const char* content; // null: no file
        bool expectedResult;
        // The exact text on stderr, compared only for imports that fail. A missing file fails
        // without printing anything, unlike a file with unusable content.
        const char* expectedError;
        juce::StringArray expectedNames;
    };
    const Case cases[] = {
        { "top level is an object", R"({"presets": [{"name": "A", "user": true}]})", false, "Failed to parse JSON data\n", {} },
        { "not JSON", "[{\"name\": ", false, "Failed to parse JSON data\n", {} },
        { "no file", nullptr, false, "", {} },
        { "one line, malformed entries skipped", R"([5, {"name": "Bad", "user": true, "options": "x"}, {"name": "Good", "user": true}])",
          true, "", { "Good" } },
    };

    for (const auto& c : cases)
    {
        // Clears what the previous case wrote; otherwise the "no file" case would read it.
        file.deleteFile();
        if (c.content != nullptr)
        {
            ASSERT_TRUE (file.replaceWithText (c.content));
        }

        // The element already present shows that an import appends, and that a failed one leaves
        // the list as it was.
        juce::Array<juce::var> list { juce::var ("existing") };
        juce::StringArray messages;

        ::testing::internal::CaptureStderr();
        const bool result = LoudnessPresetFiles::importEntries (file, list, &messages);
        const std::string error = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (result, c.expectedResult) << c.description;
        if (c.expectedResult)
        {
            // One message per skipped entry: the first for the bare 5, the second for "Bad". These
            // checks are written for the one successful row of the table; a further successful row
            // with other faults would not fit them.
            EXPECT_EQ (messages.size(), 2) << c.description;
            EXPECT_TRUE (messages[1].contains ("\"Bad\"") && messages[1].contains ("\"options\" is not an object")) << messages[1];
            EXPECT_NE (error.find ("\"Bad\""), std::string::npos) << c.description;
        }
        else
        {
            EXPECT_EQ (error, c.expectedError) << c.description;
        }

        ASSERT_EQ (list.size(), 1 + c.expectedNames.size()) << c.description;
        for (int i = 0; i < c.expectedNames.size(); ++i)
            EXPECT_EQ (list[i + 1]["name"].toString(), c.expectedNames[i]) << c.description;
    }
}

TEST_F (LoudnessPresetFilesTest, OutsideFilesAreRefusedOrTrimmedBeforeTheSettingsFile)
{
    // Wraps a value in objects: nested (2, "1") gives {"k":{"k":1}}.
    const auto nested = [] (int depth, const std::string& inner)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "{\"k\":";
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += "}";
        return text;
    };
    // A list of one entry with extra properties.
    const auto list = [] (const std::string& name, const std::string& extra)
    {
        std::string text ("[{\"name\": \"");
        text += name + "\", \"user\": true, \"parametersFloat\": {\"deltaX\": 2.5}" + extra + "}]";
        return text;
    };

    struct Case
    {
        const char* description;
        // A std::string, because the contents are assembled at run time and one of them ends in a
        // byte that is not valid UTF-8.
        std::string content;
        bool expectedResult;
        const char* expectedNames; // the imported entries' names
        const char* expectedMessage; // a part of the one message; empty: none
    };

    // Two outcomes are told apart. Extreme nesting or invalid UTF-8 refuses the whole file, even
    // if the entry itself is fine. A moderately nested or very long unknown value only costs that
    // key: the entry is imported and a single message names what was left out.
    const Case cases[] = {
        { "nested 80,000 deep", std::string (80000, '[') + std::string (80000, ']'), false, "", "" },
        { "invalid lead byte at the end", list ("A", "") + "\xFF", false, "", "" },
        { "unknown key nested 5,000 deep", list ("Deep", ", \"unknown\": " + nested (5000, "1")), false, "", "" },
        { "unknown key nested 10 deep", list ("Trimmed", ", \"unknown\": " + nested (10, "1") + ", \"tags\": [\"kept\"]"),
          true, "Trimmed", "left out values too large or too deeply nested: \"unknown\"" },
        { "unknown key of 100 KB", list ("Long", ", \"unknown\": \"" + std::string (100000, 'x') + "\""),
          true, "Long", "left out values too large or too deeply nested: \"unknown\"" },
    };

    for (const auto type : { PRESET_TYPE_PRESETS, PRESET_TYPE_THEMES })
    {
        for (const auto& c : cases)
        {
            // Drops what the previous case imported, so that the difference to the count taken
            // next is this case's import alone.
            reloadStore();
            const int before = getList (type).size();
            // Writes the bytes unchanged, which the invalid lead byte needs.
            ASSERT_TRUE (temp.getFile().replaceWithData (c.content.data(), c.content.size()));

            juce::StringArray messages;
            ::testing::internal::CaptureStderr();
            const bool result = LoudnessPresetFiles::importIntoStore (type, temp.getFile(), &messages);
            const auto error = ::testing::internal::GetCapturedStderr();

            EXPECT_EQ (result, c.expectedResult) << c.description;
            // Refused files add nothing to the messages; their failure text goes to stderr, as
            // checked below.
            EXPECT_EQ (messages.size(), *c.expectedMessage != 0 ? 1 : 0) << c.description;
            EXPECT_TRUE (messages.joinIntoString ("").contains (c.expectedMessage)) << c.description;
            if (! c.expectedResult)
            {
                EXPECT_EQ (error, std::string (LoudnessPresetFiles::parseFailureMessage) + "\n") << c.description;
            }

            const auto names = namesOf (getList (type));
            EXPECT_EQ (names.size() - before, *c.expectedNames != 0 ? 1 : 0) << c.description;

            // What the settings file would receive: one line, no larger than the import.
            juce::PropertySet file;
            {
                LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
                store->save (file);
            }
            const auto written = file.getValue (type == PRESET_TYPE_THEMES ? "themes" : "presets");
            EXPECT_FALSE (written.containsAnyOf ("\r\n")) << c.description;
            // The 100,000 characters of the long case would exceed these 65,536 on their own, so a
            // kept value would show up here.
            EXPECT_LT (written.length(), 64 * 1024) << c.description;
        }
    }
}

TEST_F (LoudnessPresetFilesTest, FailedExportLeavesTheOldFileWhole)
{
    const juce::File file = temp.getFile();
    const juce::String old = R"([{"name": "Old", "user": true}])";
    ASSERT_TRUE (file.replaceWithText (old));

    const auto entries = LoudnessPresetFiles::getStoreEntries (PRESET_TYPE_PRESETS, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    // Makes sure the export really runs into the limit; a shorter text would fit and the failure
    // would never occur.
    ASSERT_GT (juce::JSON::toString (juce::var (entries)).length(), 4096);

    // Starts as true so that the false expected below can only come from exportEntries. It is
    // declared outside the block because the limit has to be lifted before the results are
    // checked.
    bool exported = true;
    {
        // Writes past 4 KB fail in this process, as on a full disc.
        const testsupport::ScopedFileSizeLimit limit (4096);
        ASSERT_TRUE (limit.applied);
        exported = LoudnessPresetFiles::exportEntries (entries, file);
    }

    EXPECT_FALSE (exported);
    EXPECT_EQ (file.loadFileAsString(), old);
    // The pattern finds every file whose name contains that of the target, so a count of 1 is the
    // target itself.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*" + file.getFileNameWithoutExtension() + "*").size(), 1)
        << "no temporary file is left behind";

    // Without the limit the same export replaces the file.
    EXPECT_TRUE (LoudnessPresetFiles::exportEntries (entries, file));
    EXPECT_EQ (file.loadFileAsString(), juce::JSON::toString (juce::var (entries)));
}
} // namespace loudness_preset_files_test
