// The plug-in edition's suite as its registry queues it: every (group, case)
// name in order, and what the runner's filter and the null option leave of it,
// listed without running a case.
#include "SelfTestSupport.h"

#include "LoudnessTest/LoudnessTest.h"

#include <string>
#include <vector>

using namespace selftest;

namespace
{
// The plug-in edition reads only what its self-test program hands over.
class ScopedPluginArguments
{
public:
    explicit ScopedPluginArguments (const juce::StringArray& arguments)
    {
        PluginEdition::set (PluginEdition::plugin);
        PluginCommandLine::setPluginSelfTestArguments (arguments);
        PluginCommandLine::resetCachedPredicates();
    }

    ~ScopedPluginArguments()
    {
        PluginCommandLine::setPluginSelfTestArguments ({});
        PluginCommandLine::resetCachedPredicates();
        PluginEdition::set (PluginEdition::application);
    }
};

std::vector<std::string> listPluginSuite (const juce::StringArray& options)
{
    const TempFolder folder;
    auto arguments = options;
    arguments.add ("--test-junit-path=" + juce::String (folder.path ("out.xml")));
    const ScopedPluginArguments scoped (arguments);
    SuiteLister lister;
    lister.start ({ &LoudnessTest::queueAllTests });
    return lister.names;
}

std::string qualified (const char* group, const char* name)
{
    return std::string (group) + " :: " + name;
}

const std::string sqlite = qualified ("SQLite test", "SQLite");
const char* const playbackRegion = "ARA Playback Region";

std::vector<std::string> expectedPluginSuite()
{
    std::vector<std::string> names { qualified ("Null test", "Null"), sqlite };
    for (const auto* name : { "Common parameter reset exclusions", "Common registered parameter reset coverage",
                              "Common audio processor state", "Common running statistics", "Common plugin window pool",
                              "Common ramp crossfade", "Common update feed parsing", "Common settings file sync",
                              "Common editor instances across threads" })
        names.push_back (qualified ("Orlek Common", name));

    for (const auto* name : { "Sidechain unavailable to ARA playback", "Silence without ARA",
                              "Level state changes, played by the editor's instance or another" })
        names.push_back (qualified (playbackRegion, name));

    for (const auto* name : { "Target selector", "Editor follows the host's selection",
                              "Editor keeps a clip that moves to another track",
                              "Document destroyed before its plug-in instance",
                              "Clip destroyed while an instance still plays it",
                              "Instance prepared and released from two threads", "Instance prepared as a load ends",
                              "Live pass from any host block start",
                              "Frozen clip reopened under an open editor" })
        names.push_back (qualified ("ARA Region Sequence", name));

    names.push_back (qualified ("AudioProcessorState", "AudioProcessorState"));
    return names;
}
} // namespace

// The null case, the common cases, the playback-region and region-sequence
// groups' cases built so far and the processor state, in that order.
TEST (LoudnessARATestRegistryTest, QueuesThePluginSuiteInOrder)
{
    EXPECT_EQ (listPluginSuite ({ "--unit-tests" }), expectedPluginSuite());
}

// The filter is matched case-sensitively against case names only; the SQLite
// case runs at once and is never filtered. The null option stops after "Null".
TEST (LoudnessARATestRegistryTest, FiltersAndTheNullOptionTrimTheSuite)
{
    struct Case
    {
        juce::StringArray options;
        std::vector<std::string> expected;
    };
    const Case cases[] {
        { { "--unit-tests", "--test-substr=parity" }, { sqlite } },
        { { "--unit-tests", "--test-substr=Deep" }, { sqlite } },
        { { "--unit-tests", "--test-substr=silence" }, { sqlite } },
        { { "--unit-tests", "--test-substr=Silence" }, { sqlite, qualified (playbackRegion, "Silence without ARA") } },
        { { "--unit-tests", "--null-unit-tests" }, { qualified ("Null test", "Null") } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (listPluginSuite (c.options), c.expected) << c.options.joinIntoString (" ");
}
