#include "PresetsTestFixture.h"

#include "settings/LoudnessPresetFiles.h"

class LoudnessPresetFilesTest : public PresetsTestFixture
{
protected:
    // What the managers' commit does: write the lists, then read them back.
    static void commit()
    {
        juce::PropertySet file;
        {
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            store->save (file);
        }
        reloadStore (file);
    }

    juce::TemporaryFile temp { ".preset" };
};

TEST_F (LoudnessPresetFilesTest, ExportImportRoundTrip)
{
    setList (PRESET_TYPE_PRESETS, R"([{"name": "Full Reset"}, {"name": "Mine", "user": true, "parametersFloat": {"deltaX": 2.5}}])");
    const juce::File file = temp.getFile();

    // Rows in ascending order, whatever order they were selected in.
    const auto entries = LoudnessPresetFiles::getStoreEntries (PRESET_TYPE_PRESETS, { 1, 0, 5 });
    ASSERT_EQ (entries.size(), 2);
    ASSERT_TRUE (LoudnessPresetFiles::exportEntries (entries, file));

    const juce::String text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("[\r\n  {\r\n    \"name\": \"Full Reset\""));
    EXPECT_TRUE (text.endsWith ("]"));
    EXPECT_TRUE (juce::JSON::parse (text)[1]["user"]);

    // Importing twice keeps two copies of the user entry; the built-in entry
    // carries no flag and is dropped again when the list is read back.
    reloadStore();
    for (int pass = 1; pass <= 2; ++pass)
    {
        ASSERT_TRUE (LoudnessPresetFiles::importIntoStore (PRESET_TYPE_PRESETS, file));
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

TEST_F (LoudnessPresetFilesTest, MalformedFilesAndEntries)
{
    const juce::File file = temp.getFile();

    struct Case
    {
        const char* description;
        const char* content; // null: no file
        bool expectedResult;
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
        file.deleteFile();
        if (c.content != nullptr)
        {
            ASSERT_TRUE (file.replaceWithText (c.content));
        }

        juce::Array<juce::var> list { juce::var ("existing") };
        juce::StringArray messages;

        ::testing::internal::CaptureStderr();
        const bool result = LoudnessPresetFiles::importEntries (file, list, &messages);
        const std::string error = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (result, c.expectedResult) << c.description;
        if (c.expectedResult)
        {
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
