// "Common update feed parsing": the feed parser on a built-in feed, on text
// that is not JSON and on an object without a product list. No network.
#include "PluginTests/PluginTest.h"

#include "PluginTests/PluginTestRequire.h"
#include "PluginTests/PluginTests.h"
#include "update/PluginUpdateChecker.h"

#include <stdexcept>

// Only queues the case; the body runs later on a pool worker. The subtest name is what
// "--test-substr" is matched against, so "feed" keeps this case and "Feed" drops it.
void PluginTest::queueUpdateTests (PluginTests* tests)
{
    tests->queueTest ("Orlek Common", "Common update feed parsing", [] { runUpdateFeedTest(); });
}

void PluginTest::runUpdateFeedTest()
{
    // The same two strings build the feed and serve as the expected values, so input and
    // expectation cannot drift apart.
    const juce::String product = "Gainwright";
    const juce::String download = "https://updates.orlek.example/download/";

    // The second entry's name is a number, so the parser must drop it.
    const juce::String feed = "{\n"
                              "  \"projects\": [\n"
                              "    {\n"
                              "      \"name\": \"" + product + "\",\n"
                              "      \"version\": \"1.2.3\",\n"
                              "      \"download\": \"" + download + "\"\n"
                              "    },\n"
                              "    {\n"
                              "      \"name\": 42,\n"
                              "      \"version\": \"ignored\",\n"
                              "      \"download\": \"" + download + "\"\n"
                              "    }\n"
                              "  ]\n"
                              "}\n";

    const auto parsed = PluginUpdateChecker::parse (feed);
    pluginTestRequire (parsed.error.isEmpty(), "expected a valid update feed to parse");
    // Two entries go in and one must come out. The check also has to precede the front() calls,
    // which need a non-empty list.
    pluginTestRequire (parsed.projects.size() == 1, "expected malformed update entries to be ignored");
    // Both entries carry the same download, so it is the name and version that show the right one
    // was kept.
    pluginTestRequire (parsed.projects.front().name == product, "expected the update product name to be retained");
    pluginTestRequire (parsed.projects.front().version == "1.2.3", "expected the update version to be retained");
    pluginTestRequire (parsed.projects.front().download == download, "expected the update download URL to be retained");

    pluginTestRequire (PluginUpdateChecker::parse ("not json").error.isNotEmpty(), "expected invalid update JSON to fail");
    // An empty object is valid JSON, so this reaches the check for the product list, while the
    // line above stops at the syntax.
    pluginTestRequire (PluginUpdateChecker::parse ("{}").error.isNotEmpty(), "expected an update feed without a product list to fail");
}
