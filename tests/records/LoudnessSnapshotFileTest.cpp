/*
 * Checks how the snapshot reader treats XML that JUCE itself would handle badly. Documents with a
 * structural fault are refused with an error and leave the caller's tree alone. A single bad
 * binary attribute is only left out, and reported in the skipped list while the read succeeds.
 */
#include "records/LoudnessSnapshotFile.h"

#include <gtest/gtest.h>

#include "OutsideBytes.h"

#include <string>

namespace loudness_snapshot_file_test
{
using outsidebytes::repeat;

TEST (LoudnessSnapshotFile, OutsideDocumentsTheFrameworkMishandlesAreRefused)
{
    struct Case
    {
        const char* description;
        std::string content;
        const char* expectedError; // a part of the error text
    };

    // The root tag is 11 characters long, so the faults right after it are reported at column 12.
    // The last row exceeds the limit of 64 levels by far.
    const Case cases[] = {
        { "instruction inside the root", "<Snapshots><?x?>v</Snapshots>", "(a processing instruction inside the document at line 1, column 12)." },
        { "invalid lead byte at the end", "<Snapshots>\xFF", "(not well-formed (invalid token) at line 1, column 12)." },
        { "nested 40,000 deep", "<Snapshots>" + repeat ("<a>", 40000) + repeat ("</a>", 40000) + "</Snapshots>", "nested deeper than 64 levels" },
    };

    const juce::TemporaryFile temp (".xml");
    const juce::ValueTree untouched ("Untouched");

    for (const auto& c : cases)
    {
        ASSERT_TRUE (temp.getFile().replaceWithData (c.content.data(), c.content.size()));
        auto snapshots = untouched;
        juce::StringArray skipped;
        const auto error = LoudnessSnapshotFile::read (temp.getFile(), snapshots, skipped);
        EXPECT_TRUE (error.contains (c.expectedError)) << c.description << ": " << error;
        // ValueTree equality compares the underlying object, so this fails if the reader assigned
        // any other tree.
        EXPECT_EQ (snapshots, untouched) << c.description;
    }

    // A block sized -1 would make the framework allocate the largest block there
    // is: the attribute is left out before conversion, with a line saying so.
    const std::string bomb = "<Snapshots><Target binCount=\"3\" base64:channel_0_buckets=\"-1.\"/></Snapshots>";
    ASSERT_TRUE (temp.getFile().replaceWithData (bomb.data(), bomb.size()));
    juce::ValueTree snapshots;
    juce::StringArray skipped;
    // An empty result means success, so the skipped list is the sole sign that data was left out.
    EXPECT_EQ (LoudnessSnapshotFile::read (temp.getFile(), snapshots, skipped), "");
    ASSERT_EQ (skipped.size(), 1);
    EXPECT_TRUE (skipped[0].contains ("\"base64:channel_0_buckets\" of element \"Target\" is not binary data")) << skipped[0];
    // JUCE drops the base64 prefix when it turns an attribute into a property, hence the shorter
    // name.
    EXPECT_FALSE (snapshots.getChildWithName ("Target").hasProperty ("channel_0_buckets"));
}
} // namespace loudness_snapshot_file_test
