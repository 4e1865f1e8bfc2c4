#include "records/LoudnessSnapshotFile.h"

#include <gtest/gtest.h>

#include "OutsideBytes.h"

#include <string>

using outsidebytes::repeat;

TEST (LoudnessSnapshotFile, OutsideDocumentsTheFrameworkMishandlesAreRefused)
{
    struct Case
    {
        const char* description;
        std::string content;
        const char* expectedError; // a part of the error text, or of the skipped channel's line
        bool refused = true;       // else only the damaged channel is left out
    };

    const Case cases[] = {
        { "instruction inside the root", "<Snapshots><?x?>v</Snapshots>", "(a processing instruction inside the document at line 1, column 12)." },
        { "invalid lead byte at the end", "<Snapshots>\xFF", "(not well-formed (invalid token) at line 1, column 12)." },
        { "nested 40,000 deep", "<Snapshots>" + repeat ("<a>", 40000) + repeat ("</a>", 40000) + "</Snapshots>", "nested deeper than 64 levels" },
        { "block size -1", "<Snapshots><Snapshot base64:a=\"-1.\"/></Snapshots>", "is not binary data", false },
    };

    const juce::TemporaryFile temp (".xml");
    const juce::ValueTree untouched ("Untouched");

    for (const auto& c : cases)
    {
        ASSERT_TRUE (temp.getFile().replaceWithData (c.content.data(), c.content.size()));
        auto snapshots = untouched;
        juce::StringArray skipped;
        const auto error = LoudnessSnapshotFile::read (temp.getFile(), snapshots, skipped);
        const auto reported = c.refused ? error : skipped.joinIntoString ("\n");
        EXPECT_TRUE (reported.contains (c.expectedError)) << c.description << ": " << error << skipped.joinIntoString ("\n");

        if (c.refused)
            EXPECT_EQ (snapshots, untouched) << c.description;
        else
            EXPECT_FALSE (snapshots.getChild (0).hasProperty ("a")) << c.description;
    }
}
