// The plug-in edition's suite as its registry queues it: every (group, case)
// name in order, and what the runner's filter and the null option leave of it,
// listed without running a case.
#include "SelfTestSupport.h"

#include "LoudnessTest/LoudnessTest.h"

#include <string>
#include <vector>

namespace loudness_ara_test_registry_test
{
using namespace selftest;

namespace
{
// The plug-in edition reads only what its self-test program hands over.
class ScopedPluginArguments
{
public:
    // The edition and the arguments are set before the cached predicates are dropped, so the next
    // predicate asked for is worked out from the new values. Without the reset, an answer cached
    // by an earlier listing could decide which cases this one queues.
    explicit ScopedPluginArguments (const juce::StringArray& arguments)
    {
        PluginEdition::set (PluginEdition::plugin);
        PluginCommandLine::setPluginSelfTestArguments (arguments);
        PluginCommandLine::resetCachedPredicates();
    }

    // Empties the arguments and drops the cached answers again, so that later tests in the same
    // process do not see this suite's filter. The edition goes back to application whatever it was
    // before, so these scopes are not meant to be nested.
    ~ScopedPluginArguments()
    {
        PluginCommandLine::setPluginSelfTestArguments ({});
        PluginCommandLine::resetCachedPredicates();
        PluginEdition::set (PluginEdition::application);
    }
};

// Returns the names queued under the given options, each as "group :: case". Every call sets up
// its own folder, arguments and lister, so calls in a loop do not affect one another.
std::vector<std::string> listPluginSuite (const juce::StringArray& options)
{
    // Declared first and so destroyed last, after the lister and the arguments that mention its
    // path.
    const TempFolder folder;
    // A copy, because the caller's options are const and are printed again when a comparison
    // fails.
    auto arguments = options;
    // Points the JUnit report into the temporary folder, so a listing leaves no report in the
    // working directory.
    arguments.add ("--test-junit-path=" + juce::String (folder.path ("out.xml")));
    // Has to be in place before lister.start, because the filter and the null option take effect
    // while the suite is being queued. It stays in scope until the names have been copied out.
    const ScopedPluginArguments scoped (arguments);
    SuiteLister lister;
    lister.start ({ &LoudnessTest::queueAllTests });
    return lister.names;
}

// The separator has to be exactly the one SuiteLister puts between group and case, since the
// expected names are compared with the listed ones as whole strings.
std::string qualified (const char* group, const char* name)
{
    return std::string (group) + " :: " + name;
}

// Kept as a ready-made name because it opens every filtered list below, even where the filter
// matches nothing. It is initialised after qualified is declared and before the tests run.
const std::string sqlite = qualified ("SQLite test", "SQLite");
// The group names are shared by the full list and the filter table, so renaming a group needs one
// change here.
const char* const audioSource = "ARA Audio Source";
const char* const playbackRegion = "ARA Playback Region";
const char* const regionSequence = "ARA Region Sequence";
const char* const persistence = "ARA Persistence";

// Each ARA group's cases built so far, in queue order.
const std::vector<const char*> audioSourceCases { "AudioSource parity (timingMode: Traditional (300ms))",
                                                  "AudioSource parity (timingMode: Deep (3000ms))",
                                                  "AudioSource Commit compensation learn",
                                                  "AudioSource host readers across threads",
                                                  "AudioSource level under a clip starting before its source",
                                                  "Mono source in a stereo host",
                                                  "Mono source analyzed by a stereo engine",
                                                  "Mono source on a mono track beside a wider editor instance",
                                                  "Source started under an editor at another rate",
                                                  "Source whose format the host changes",
                                                  "Clips of one started source playing at once",
                                                  "Clips on one started track playing at once",
                                                  "Clip joining a started track part way",
                                                  "Clip over a source span between samples" };

// Both tests read these lists, and the filter table picks entries by index. Parity is at 0 and 2
// and the span edits at 1 and 3, because each timing mode queues its two cases together. A case
// inserted near the front shifts those indices.
const std::vector<const char*> playbackRegionCases { "PlaybackRegion parity (timingMode: Traditional (300ms))",
                                                     "Clip span edits (timingMode: Traditional (300ms))",
                                                     "PlaybackRegion parity (timingMode: Deep (3000ms))",
                                                     "Clip span edits (timingMode: Deep (3000ms))",
                                                     "Sidechain unavailable to ARA playback",
                                                     "Silence without ARA",
                                                     "Level state changes, played by the editor's instance or another" };

// The first eight entries are four cases for Traditional, at 0 to 3, and the same four for Deep,
// at 4 to 7. The filter table relies on that split, so a new case for each mode moves the Deep
// indices as well.
const std::vector<const char*> regionSequenceCases { "RegionSequence parity (timingMode: Traditional (300ms))",
                                                     "Commit and live audition (timingMode: Traditional (300ms))",
                                                     "Two clip stacking (timingMode: Traditional (300ms))",
                                                     "Track placement edits (timingMode: Traditional (300ms))",
                                                     "RegionSequence parity (timingMode: Deep (3000ms))",
                                                     "Commit and live audition (timingMode: Deep (3000ms))",
                                                     "Two clip stacking (timingMode: Deep (3000ms))",
                                                     "Track placement edits (timingMode: Deep (3000ms))",
                                                     "Start and Freeze with a failed host read",
                                                     "Start and Freeze on threads of their own",
                                                     "Task and load that run out of memory",
                                                     "Frozen source whose load fails, cannot start, or is stopped",
                                                     "Target selector",
                                                     "Editor follows the host's selection",
                                                     "Editor keeps a clip that moves to another track",
                                                     "Document destroyed before its plug-in instance",
                                                     "Clip destroyed while an instance still plays it",
                                                     "Instance prepared and released from two threads",
                                                     "Instance prepared as a load ends",
                                                     "Live pass from any host block start",
                                                     "Clip joining a started clip's modification",
                                                     "Clip changed beside others sharing its modification",
                                                     "Frozen clip reopened under an open editor" };

// The filter table uses 5 and 6 for the two timing modes of the pending change case, and 12 to 14
// for the three names that begin with "Offline render". Cases added before them mean renumbering
// there.
const std::vector<const char*> persistenceCases { "Target multi-renderer playback ownership",
                                                  "AudioSource archive identity+parameter safe-drop",
                                                  "Archive record trailing bytes and analysis",
                                                  "Saved settings with and without a processor",
                                                  "AudioModification committed restore+clone",
                                                  "Pending change save and reopen (timingMode: Traditional (300ms))",
                                                  "Pending change save and reopen (timingMode: Deep (3000ms))",
                                                  "Settings change notifies the host",
                                                  "Track restore matching",
                                                  "Settings Apply and preset reset save and reopen",
                                                  "Idle and stopped targets release their engines",
                                                  "Host parameters reach a clip with no editor open",
                                                  "Offline render loads a change itself",
                                                  "Offline render and host edits",
                                                  "Offline render right after a reopen",
                                                  "Frozen clip result held once",
                                                  "Frozen clip playback during a save" };

// Builds the unfiltered list of 73 names: the null and SQLite cases, 9 common ones, 14 + 7 + 23 +
// 17 from the four ARA groups, and the processor state. Adding to one of the group lists is enough
// to extend it.
std::vector<std::string> expectedPluginSuite()
{
    std::vector<std::string> names { qualified ("Null test", "Null"), sqlite };
    for (const auto* name : { "Common parameter reset exclusions", "Common registered parameter reset coverage",
                              "Common audio processor state", "Common running statistics", "Common plugin window pool",
                              "Common ramp crossfade", "Common update feed parsing", "Common settings file sync",
                              "Common editor instances across threads" })
        names.push_back (qualified ("Orlek Common", name));

    // The order of this table is the order in which the groups are queued. It holds pointers to
    // the lists above, so nothing is copied, and those lists live as long as the program.
    const std::pair<const char*, const std::vector<const char*>*> groups[] { { audioSource, &audioSourceCases },
                                                                            { playbackRegion, &playbackRegionCases },
                                                                            { regionSequence, &regionSequenceCases },
                                                                            { persistence, &persistenceCases } };
    for (const auto& [group, cases] : groups)
        for (const auto* name : *cases)
            names.push_back (qualified (group, name));

    // Comes after every ARA group, so a new group belongs in the table above and not after this
    // line.
    names.push_back (qualified ("AudioProcessorState", "AudioProcessorState"));
    return names;
}
} // namespace

// The null case, the common cases, the ARA groups' cases built so far (audio
// source, playback region, region sequence, persistence) and the processor
// state, in that order.
TEST (LoudnessARATestRegistryTest, QueuesThePluginSuiteInOrder)
{
    // No filter is given, so this is the suite in full.
    const auto listed = listPluginSuite ({ "--unit-tests" });
    // Vectors are compared element by element, so a case that is missing, added, renamed or merely
    // queued in another place fails.
    EXPECT_EQ (listed, expectedPluginSuite());
    // EXPECT_EQ does not end the test, so this call is reached even when the lists differ.
    writeListingIfAsked ("plugin-suite.txt", listed);
}

// The filter is matched case-sensitively against case names only; the SQLite
// case runs at once and is never filtered. The null option stops after "Null".
TEST (LoudnessARATestRegistryTest, FiltersAndTheNullOptionTrimTheSuite)
{
    struct Case
    {
        juce::StringArray options;
        // In queue order, not in the order of the table's topics, because the whole vector is
        // compared.
        std::vector<std::string> expected;
    };
    // "parity" keeps two cases in each of three groups, while "Parity" matches no case name and
    // leaves SQLite alone. "Deep (3000ms)" keeps 1 + 2 + 4 + 1 cases, and "(timingMode: " keeps 2
    // + 4 + 8 + 2. "ARA Audio Source" and "ARA Region Sequence" are group names, so they select
    // nothing. The Null case gets no exemption from the filter: it is absent from every filtered
    // list. With the null option the roles turn round, and even SQLite is gone.
    const Case cases[] {
        { { "--unit-tests", "--test-substr=parity" },
          { sqlite, qualified (audioSource, audioSourceCases[0]), qualified (audioSource, audioSourceCases[1]),
            qualified (playbackRegion, playbackRegionCases[0]), qualified (playbackRegion, playbackRegionCases[2]),
            qualified (regionSequence, regionSequenceCases[0]), qualified (regionSequence, regionSequenceCases[4]) } },
        { { "--unit-tests", "--test-substr=Parity" }, { sqlite } },
        { { "--unit-tests", "--test-substr=AudioSource parity" },
          { sqlite, qualified (audioSource, audioSourceCases[0]), qualified (audioSource, audioSourceCases[1]) } },
        { { "--unit-tests", "--test-substr=Deep (3000ms)" },
          { sqlite, qualified (audioSource, audioSourceCases[1]), qualified (playbackRegion, playbackRegionCases[2]),
            qualified (playbackRegion, playbackRegionCases[3]),
            qualified (regionSequence, regionSequenceCases[4]), qualified (regionSequence, regionSequenceCases[5]),
            qualified (regionSequence, regionSequenceCases[6]), qualified (regionSequence, regionSequenceCases[7]),
            qualified (persistence, persistenceCases[6]) } },
        { { "--unit-tests", "--test-substr=(timingMode: " },
          { sqlite, qualified (audioSource, audioSourceCases[0]), qualified (audioSource, audioSourceCases[1]),
            qualified (playbackRegion, playbackRegionCases[0]), qualified (playbackRegion, playbackRegionCases[1]),
            qualified (playbackRegion, playbackRegionCases[2]), qualified (playbackRegion, playbackRegionCases[3]),
            qualified (regionSequence, regionSequenceCases[0]), qualified (regionSequence, regionSequenceCases[1]),
            qualified (regionSequence, regionSequenceCases[2]), qualified (regionSequence, regionSequenceCases[3]),
            qualified (regionSequence, regionSequenceCases[4]), qualified (regionSequence, regionSequenceCases[5]),
            qualified (regionSequence, regionSequenceCases[6]), qualified (regionSequence, regionSequenceCases[7]),
            qualified (persistence, persistenceCases[5]), qualified (persistence, persistenceCases[6]) } },
        { { "--unit-tests", "--test-substr=Mono source" },
          { sqlite, qualified (audioSource, audioSourceCases[5]), qualified (audioSource, audioSourceCases[6]),
            qualified (audioSource, audioSourceCases[7]) } },
        { { "--unit-tests", "--test-substr=mono source" }, { sqlite } },
        { { "--unit-tests", "--test-substr=ARA Audio Source" }, { sqlite } },
        { { "--unit-tests", "--test-substr=ARA Region Sequence" }, { sqlite } },
        { { "--unit-tests", "--test-substr=silence" }, { sqlite } },
        { { "--unit-tests", "--test-substr=Silence" }, { sqlite, qualified (playbackRegion, "Silence without ARA") } },
        { { "--unit-tests", "--test-substr=Offline render" },
          { sqlite, qualified (persistence, persistenceCases[12]), qualified (persistence, persistenceCases[13]),
            qualified (persistence, persistenceCases[14]) } },
        { { "--unit-tests", "--test-substr=playing at once" },
          { sqlite, qualified (audioSource, "Clips of one started source playing at once"),
            qualified (audioSource, "Clips on one started track playing at once") } },
        { { "--unit-tests", "--null-unit-tests" }, { qualified ("Null test", "Null") } },
    };

    // Each entry is listed from scratch, and a mismatch prints the options that led to it.
    for (const auto& c : cases)
        EXPECT_EQ (listPluginSuite (c.options), c.expected) << c.options.joinIntoString (" ");
}
} // namespace loudness_ara_test_registry_test
