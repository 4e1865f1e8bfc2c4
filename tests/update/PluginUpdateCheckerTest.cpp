/*
 * Feeds text straight to PluginUpdateChecker::parse, so neither test needs a server. Each result
 * carries an error and a project list, and the tests pin how the two go together. An accepted feed
 * leaves the error empty, even when some of its entries were dropped, while a refused one names
 * its reason and gives no projects.
 */
#include "update/PluginUpdateChecker.h"

#include <gtest/gtest.h>

namespace plugin_update_checker_test
{
TEST (PluginUpdateCheckerTest, KeepsEntriesWithThreeStringsInFeedOrder)
{
    // Four elements give two projects: "B" is dropped because its version is a number, the third
    // because it is no object. Neither spoils the feed, and the unknown keys "other" and "extra"
    // are ignored.
    const auto result = PluginUpdateChecker::parse (R"({ "other": 1, "projects": [
        { "name": "A", "version": "1.0", "download": "https://a/download/", "extra": true },
        { "name": "B", "version": 2, "download": "https://b/download/" },
        "not an object",
        { "name": "C", "version": "3.1", "download": "https://c/download/" } ] })");

    EXPECT_TRUE (result.error.isEmpty());
    ASSERT_EQ (result.projects.size(), 2u);
    EXPECT_EQ (result.projects[0].name, "A");
    EXPECT_EQ (result.projects[0].version, "1.0");
    EXPECT_EQ (result.projects[0].download, "https://a/download/");
    EXPECT_EQ (result.projects[1].name, "C");
}

TEST (PluginUpdateCheckerTest, FeedsThatAreNotAnObjectWithAProductListFail)
{
    // The two errors split on the outermost value: 42 and the array are valid JSON but no object,
    // so they count as invalid data, while {} is an object that merely lacks the list.
    const std::pair<const char*, const char*> cases[] = {
        { "not json", PluginUpdateChecker::invalidDataError },
        { "42", PluginUpdateChecker::invalidDataError },
        { "[ { \"name\": \"A\" } ]", PluginUpdateChecker::invalidDataError },
        { "", PluginUpdateChecker::invalidDataError },
        { "{}", PluginUpdateChecker::noProductListError },
        { "{ \"projects\": {} }", PluginUpdateChecker::noProductListError },
    };

    for (const auto& [text, error] : cases)
    {
        const auto result = PluginUpdateChecker::parse (text);
        EXPECT_EQ (result.error, error) << text;
        EXPECT_TRUE (result.projects.empty()) << text;
    }

    // About 100 kB of arrays inside each other: refused, not parsed into a stack overflow.
    const auto deep = PluginUpdateChecker::parse ("{ \"projects\": " + juce::String::repeatedString ("[", 100000) + " }");
    EXPECT_EQ (deep.error, PluginUpdateChecker::invalidDataError);
    EXPECT_TRUE (deep.projects.empty());

    // An empty list is a valid answer and must stay distinct from a missing one, which fails
    // above.
    const auto empty = PluginUpdateChecker::parse ("{ \"projects\": [] }");
    EXPECT_TRUE (empty.error.isEmpty());
    EXPECT_TRUE (empty.projects.empty());
}
} // namespace plugin_update_checker_test
