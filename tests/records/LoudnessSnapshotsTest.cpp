/*
 * Covers the captured histogram snapshots: capturing, copying between signals, and moving them
 * through value trees and XML files. Captured counts go out through toValueTree or exportSnapshot
 * and come back through fromValueTree or importSnapshot. Naming a signal on the way in loads one
 * child into that signal, while nullopt restores each child to the signal it is named after. Most
 * tests compare complete states taken before and after a call, so an unintended change in any
 * signal shows up. Results are texts, where empty means that there is nothing to report.
 */
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/LoudnessParams.h"
#include "records/LoudnessHistograms.h"
#include "records/LoudnessSnapshotFile.h"
#include "records/LoudnessSnapshots.h"

namespace loudness_snapshots_test
{
namespace
{
// Everything a set holds, comparable: captured counts per channel (nullopt when
// none), the bucket count and the armed flags.
struct SetState
{
    int bucketCount = 0;
    std::vector<bool> pending;
    // An empty optional means that nothing was captured, which is different from a channel whose
    // counts are all zero.
    std::vector<std::optional<std::vector<int>>> channels;
    bool operator== (const SetState&) const = default;
};

using State = std::array<SetState, MEASUREMENT_TYPE_COUNT>;

// Copies the counts out of the set's buffers, so that a state taken before a call can still be
// compared after the set has changed or freed them.
State stateOf (const LoudnessSnapshots& s)
{
    State result;
    for (auto m : EnumMeasurementTypes)
    {
        const auto& data = s.getMeasurementData (m);
        auto& out = result[(size_t) m];
        out.bucketCount = data.captured.bucketCount;
        out.pending = data.pending;
        for (const int* p : data.captured.buckets)
            out.channels.push_back (p != nullptr ? std::optional (std::vector<int> (p, p + data.captured.bucketCount))
                                                 : std::nullopt);
    }
    return result;
}

// Distinct counts per signal and channel, with bytes that expose any byte-order slip.
std::vector<int> countsFor (int seed, int binCount)
{
    std::vector<int> counts ((size_t) binCount);
    // Every seventh count, starting with the first, is a large number whose four bytes all differ.
    // With seed 1 the list begins 0x01020305, 1001, 1002, so both swapped bytes and shifted bins
    // are noticed.
    for (int i = 0; i < binCount; ++i)
        counts[(size_t) i] = (i % 7 == 0) ? 0x01020304 + seed : seed * 1000 + i;
    return counts;
}

void capture (LoudnessSnapshots& s, MeasurementType m, int channel, const std::vector<int>& counts)
{
    // The number of counts becomes the bucket count of the capture.
    s.updateSnapshotDynamics (m, channel, (int) counts.size(), counts.data(), false);
}

juce::String base64Of (const std::vector<int>& counts)
{
    juce::MemoryBlock block (counts.data(), counts.size() * sizeof (int));
    // JUCE writes the byte count, a dot and then the encoded data, so three counts begin with
    // "12.".
    return block.toBase64Encoding();
}

// A temporary file holding the given text, deleted with the object.
struct TextFile
{
    // The null line ending tells JUCE to leave line breaks as they are, so the file holds exactly
    // the text the test spelled out.
    explicit TextFile (const juce::String& text) { temp.getFile().replaceWithText (text, false, false, nullptr); }
    juce::File getFile() const { return temp.getFile(); }

    juce::TemporaryFile temp { ".xml" };
};

// Three bins on two channels: small enough to spell out the XML by hand.
const std::vector<int> fileCounts0 { 5, 0, 7 };
const std::vector<int> fileCounts1 { 1, 2, 3 };

juce::String snapshotXml (const juce::String& rootAttributes, const juce::String& childAttributes,
                          const juce::String& content = {})
{
    // The extra content goes between the root tag and its child, which lets a case put stray text
    // there without touching the attributes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Snapshots " + rootAttributes + ">" + content
         + "<Target " + childAttributes + "/></Snapshots>\r\n";
}

// Built at start-up from the two count lists, so it must stay below them: objects at namespace
// scope in one source file are initialised in order of definition.
const juce::String goodChannels = "base64:channel_0_buckets=\"" + base64Of (fileCounts0)
                                + "\" base64:channel_1_buckets=\"" + base64Of (fileCounts1) + "\"";
// A saved state's "Snapshots" tree: two sound source channels of 50 bins
// (countsFor (1, 50) and countsFor (2, 50)), edited by the case.
template <typename Edit>
juce::ValueTree savedSourceSnapshots (Edit&& edit)
{
    LoudnessSnapshots source;
    source.initialize (2);
    capture (source, MEASUREMENT_TYPE_SOURCE, 0, countsFor (1, 50));
    capture (source, MEASUREMENT_TYPE_SOURCE, 1, countsFor (2, 50));
    auto tree = source.toValueTree (2, std::nullopt);
    // Value trees are handles to shared data, so a change the edit makes to the root or to the
    // child ends up in the returned tree.
    edit (tree, tree.getChildWithName ("Source"));
    return tree;
}

// For cases that need the saved tree just as it was written.
const auto unedited = [] (auto&, auto) {};
} // namespace

TEST (LoudnessSnapshots, SingleSignalTreeAndFileHaveExactNamesAndSizes)
{
    LoudnessSnapshots s;
    s.initialize (2);
    const auto c0 = countsFor (1, 9002), c1 = countsFor (2, 9002);
    capture (s, MEASUREMENT_TYPE_TARGET, 0, c0);
    capture (s, MEASUREMENT_TYPE_TARGET, 1, c1);

    const auto tree = s.toValueTree (2, MEASUREMENT_TYPE_TARGET);
    EXPECT_EQ (tree.getType().toString(), "Snapshots");
    // The type is checked as well as the value, since a tree read back from XML would hold text
    // here.
    EXPECT_TRUE (tree["channelCount"].isInt());
    EXPECT_EQ ((int) tree["channelCount"], 2);
    EXPECT_EQ (tree["measurementType"].toString(), "Target");
    ASSERT_EQ (tree.getNumChildren(), 1);

    const auto child = tree.getChild (0);
    EXPECT_EQ (child.getType().toString(), "Target");
    // The three properties are the bin count and one block for each of the two channels.
    EXPECT_EQ (child.getNumProperties(), 3);
    EXPECT_EQ ((int) child["binCount"], 9002);
    for (int c = 0; c < 2; ++c)
    {
        const auto* block = child["channel_" + juce::String (c) + "_buckets"].getBinaryData();
        ASSERT_NE (block, nullptr);
        // 9002 counts of 4 bytes each make 36008 bytes.
        ASSERT_EQ (block->getSize(), 36008u);
        const auto* bytes = static_cast<const unsigned char*> (block->getData());
        EXPECT_EQ (bytes[0], 0x04 + 1 + c); // 0x01020304 + seed, little-endian
        EXPECT_EQ (bytes[3], 0x01);
    }

    // The file: JUCE's default text format, base64 attributes starting with the byte count.
    juce::TemporaryFile file (".xml");
    std::mutex mutex;
    ASSERT_EQ (s.exportSnapshot (MEASUREMENT_TYPE_TARGET, file.getFile(), mutex), "");
    const auto text = file.getFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text.substring (0, 80);
    EXPECT_TRUE (text.contains ("base64:channel_0_buckets=\"36008."));
    EXPECT_TRUE (text.contains ("base64:channel_1_buckets=\"36008."));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    const auto* target = xml->getChildByName ("Target");
    ASSERT_NE (target, nullptr);
    // The length is the 6 characters of "36008." plus one character for every 6 bits, rounded up:
    // 288064 bits need 48011 characters.
    EXPECT_EQ (target->getStringAttribute ("base64:channel_0_buckets").length(), 6 + (36008 * 8 + 5) / 6);

    // Importing takes the first child whatever its name, into the chosen signal.
    LoudnessParams params;
    // The file was exported from the target signal but is loaded into the source signal. A
    // successful import also switches on the snapshot of the signal it went into.
    EXPECT_EQ (s.importSnapshot (MEASUREMENT_TYPE_SOURCE, file.getFile(), mutex, params), "");
    EXPECT_TRUE (params.getSnapshotEnable (MEASUREMENT_TYPE_SOURCE));
    const auto state = stateOf (s);
    EXPECT_EQ (state[MEASUREMENT_TYPE_SOURCE], state[MEASUREMENT_TYPE_TARGET]);
    EXPECT_EQ (state[MEASUREMENT_TYPE_SOURCE].channels[1], c1);
}

TEST (LoudnessSnapshots, SavedStateRoundTrip)
{
    LoudnessSnapshots s;
    s.initialize (2);
    capture (s, MEASUREMENT_TYPE_SOURCE, 0, countsFor (3, 9002));
    capture (s, MEASUREMENT_TYPE_SOURCE, 1, countsFor (4, 9002));
    // Only one channel is captured here, and with a different bin count from the source signal.
    // Each signal keeps its own bin count, and a channel without data must come back as none.
    capture (s, MEASUREMENT_TYPE_OUTPUT, 1, countsFor (5, 14002));
    s.notifyEnabled (MEASUREMENT_TYPE_TARGET, true); // armed, nothing captured: no child

    const auto tree = s.toValueTree (2, std::nullopt);
    EXPECT_FALSE (tree.hasProperty ("measurementType"));
    // Signals with nothing captured get no child, so neither the armed target nor the untouched
    // normal signal appears.
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "Source");
    EXPECT_EQ (tree.getChild (1).getType().toString(), "Output");
    EXPECT_FALSE (tree.getChild (1).hasProperty ("channel_0_buckets"));

    // Once as it is, once through XML text (numbers come back as text).
    for (const auto& restoredTree : { tree, juce::ValueTree::fromXml (tree.toXmlString()) })
    {
        LoudnessSnapshots restored;
        // Starting from one channel shows that the restore itself grows the set to the two
        // channels passed as the engine's count.
        restored.initialize (1);
        ASSERT_EQ (restored.fromValueTree (restoredTree, std::nullopt, 2), "");
        EXPECT_EQ (restored.getChannelCount(), 2);

        auto expected = stateOf (s);
        expected[MEASUREMENT_TYPE_TARGET].pending = { false, false }; // arming is not saved
        EXPECT_EQ (stateOf (restored), expected);
    }
}

TEST (LoudnessSnapshots, ExportOfAnEmptySnapshotWritesNoFile)
{
    LoudnessSnapshots s;
    s.initialize (2);
    // Another signal does hold data, so this shows that emptiness is judged for the exported
    // signal alone.
    capture (s, MEASUREMENT_TYPE_SOURCE, 0, countsFor (1, 100));
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("snap-" + juce::Uuid().toString() + ".xml");
    std::mutex mutex;

    // Having nothing to write is not an error, so the text is empty and only the missing file
    // tells the caller.
    EXPECT_EQ (s.exportSnapshot (MEASUREMENT_TYPE_TARGET, file, mutex), "");
    EXPECT_FALSE (file.exists());
}

TEST (LoudnessSnapshots, DamagedFilesAreRefusedAndChangeNothing)
{
    const juce::String good = "binCount=\"3\" " + goodChannels;
    // The sound document from which the truncated case is cut. It is imported by itself at the end
    // of the test.
    const auto valid = snapshotXml ("channelCount=\"2\" measurementType=\"Target\"", good);

    struct Case
    {
        const char* name;
        juce::String text;
    };
    // Each row breaks one thing in the structure or in the numbers that size the storage. Such
    // faults refuse the whole file, unlike a damaged channel, which is skipped on its own.
    const Case cases[] = {
        { "not XML", "this is not a snapshot" },
        { "empty file", "" },
        { "wrong root", "<Other channelCount=\"2\"><Target " + good + "/></Other>" },
        { "truncated file", valid.substring (0, valid.length() / 2) },
        { "binCount not a number", snapshotXml ("channelCount=\"2\"", "binCount=\"three\" " + goodChannels) },
        { "binCount negative", snapshotXml ("channelCount=\"2\"", "binCount=\"-3\" " + goodChannels) },
        { "binCount over the cap", snapshotXml ("channelCount=\"2\"", "binCount=\"2000000\" " + goodChannels) },
        { "channelCount not a number", snapshotXml ("channelCount=\"two\"", good) },
        { "channelCount fraction", snapshotXml ("channelCount=\"1.5\"", good) },
        { "channelCount overflowing", snapshotXml ("channelCount=\"99999999999999999999\"", good) },
        { "channelCount negative", snapshotXml ("channelCount=\"-1\"", good) },
        { "channelCount above 64", snapshotXml ("channelCount=\"65\"", good) },
        { "text content", snapshotXml ("channelCount=\"2\"", good, "junk") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessSnapshots s;
        s.initialize (2);
        // Captured data in one signal and an armed flag in another make any partial change visible
        // in the comparison below.
        capture (s, MEASUREMENT_TYPE_TARGET, 0, countsFor (9, 3));
        s.notifyEnabled (MEASUREMENT_TYPE_OUTPUT, true);
        const auto before = stateOf (s);

        LoudnessParams params;
        std::mutex mutex;
        const TextFile file (c.text);
        const auto error = s.importSnapshot (MEASUREMENT_TYPE_TARGET, file.getFile(), mutex, params);

        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_EQ (stateOf (s), before);
        // A refused import must not switch the snapshot on either, or the signal would show data
        // that never arrived.
        EXPECT_FALSE (params.getSnapshotEnable (MEASUREMENT_TYPE_TARGET));
    }

    // The untouched text imports, so each case above fails for its own fault only.
    LoudnessSnapshots s;
    s.initialize (2);
    LoudnessParams params;
    std::mutex mutex;
    // The temporary TextFile lives until the end of the full expression, so its file exists for as
    // long as the import runs.
    EXPECT_EQ (s.importSnapshot (MEASUREMENT_TYPE_TARGET, TextFile (valid).getFile(), mutex, params), "");
    EXPECT_EQ (stateOf (s)[MEASUREMENT_TYPE_TARGET].channels[0], fileCounts0);

    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("none-" + juce::Uuid().toString() + ".xml");
    // A path where no file exists is reported as an error, in contrast to a file that merely holds
    // no bins.
    EXPECT_TRUE (s.importSnapshot (MEASUREMENT_TYPE_TARGET, missing, mutex, params).isNotEmpty());
}

TEST (LoudnessSnapshots, DamagedSavedStatesAreRefusedAndChangeNothing)
{
    const auto edited = [] (auto&& edit) { return savedSourceSnapshots (edit); };

    struct Case
    {
        const char* name;
        juce::ValueTree tree;
        int engineChannels;
    };
    // The row with 65 channels passes 100 engine channels, so the engine's count cannot hide the
    // excess before the state's own count is checked. 1 << 21 is 2097152 bins.
    const Case cases[] = {
        { "no tree", {}, 2 },
        { "foreign tree", juce::ValueTree ("State"), 2 },
        { "channel count negative", edited ([] (auto& t, auto) { t.setProperty ("channelCount", -2, nullptr); }), 2 },
        { "channel count above 64", edited ([] (auto& t, auto) { t.setProperty ("channelCount", 65, nullptr); }), 100 },
        { "bin count over the cap", edited ([] (auto&, auto c) { c.setProperty ("binCount", 1 << 21, nullptr); }), 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessSnapshots s;
        s.initialize (2);
        capture (s, MEASUREMENT_TYPE_TARGET, 1, countsFor (7, 20));
        const auto before = stateOf (s);

        EXPECT_TRUE (s.fromValueTree (c.tree, std::nullopt, c.engineChannels).isNotEmpty());
        EXPECT_EQ (stateOf (s), before);
    }
}

// A damaged channel is left out on its own, in a snapshot file and in a saved
// state alike: the sound channel is taken, the damaged one keeps what it held,
// and the text names the channel that was skipped.
TEST (LoudnessSnapshots, DamagedChannelsAreSkippedAndReported)
{
    // Channel 0 is sound in every file case, so whatever is reported must concern channel 1.
    const auto channel0 = "base64:channel_0_buckets=\"" + base64Of (fileCounts0) + "\" ";
    // Four counts are 16 bytes, whereas the files declare 3 bins and so need 12.
    const std::vector<int> fourCounts { 1, 2, 3, 4 };

    struct FileCase
    {
        const char* name;
        juce::String channel1;
    };
    // Each row damages channel 1 in a different way: data cut short, a character outside the
    // encoding, a declared size far beyond the data, a valid block of the wrong size, and plain
    // text without the base64 prefix.
    const FileCase fileCases[] = {
        { "truncated data", "base64:channel_1_buckets=\"" + base64Of (fileCounts1).dropLastCharacters (3) + "\"" },
        { "invalid characters", "base64:channel_1_buckets=\"12.AAAA!AAAAAAAAAAA\"" },
        { "huge declared size", "base64:channel_1_buckets=\"99999999999999.AAAA\"" },
        { "size not binCount x 4", "base64:channel_1_buckets=\"" + base64Of (fourCounts) + "\"" },
        { "not binary", "channel_1_buckets=\"1 2 3\"" },
    };

    for (const auto& c : fileCases)
    {
        SCOPED_TRACE (c.name);
        LoudnessSnapshots s;
        s.initialize (2);
        // Counts that differ from both file channels, so that keeping the old data cannot be
        // mistaken for loading the new.
        const auto previous = countsFor (9, 3);
        capture (s, MEASUREMENT_TYPE_TARGET, 1, previous);

        LoudnessParams params;
        std::mutex mutex;
        const TextFile file (snapshotXml ("channelCount=\"2\"", "binCount=\"3\" " + channel0 + c.channel1));
        const auto text = s.importSnapshot (MEASUREMENT_TYPE_TARGET, file.getFile(), mutex, params);

        // The report may name the attribute or the channel number, depending on where the damage
        // was noticed, so both wordings are accepted.
        EXPECT_TRUE (text.contains ("channel_1_buckets") || text.contains ("Channel 1 ")) << text;
        EXPECT_FALSE (text.contains ("channel_0") || text.contains ("Channel 0")) << text;
        const auto state = stateOf (s)[MEASUREMENT_TYPE_TARGET];
        EXPECT_EQ (state.channels[0], fileCounts0);
        EXPECT_EQ (state.channels[1], previous);
        // A partly loaded snapshot still counts as imported, so it is enabled although the text is
        // not empty.
        EXPECT_TRUE (params.getSnapshotEnable (MEASUREMENT_TYPE_TARGET));
    }

    // Passes on only the signal's child, since these cases leave the root as it is.
    const auto edited = [] (auto&& edit) { return savedSourceSnapshots ([&edit] (auto&, auto child) { edit (child); }); };

    struct StateCase
    {
        const char* name;
        juce::ValueTree tree;
        int engineChannels;
    };
    // Twelve bytes are too few for 50 bins, which need 200. The last row has nothing damaged, but
    // with a single engine channel there is no place for channel 1, and that loss must be reported
    // too.
    const StateCase stateCases[] = {
        { "wrong size", edited ([] (auto c) { c.setProperty ("channel_1_buckets", juce::MemoryBlock (12), nullptr); }), 2 },
        { "not binary", edited ([] (auto c) { c.setProperty ("channel_1_buckets", "1 2 3", nullptr); }), 2 },
        { "undecodable data", edited ([] (auto c) {
              // JUCE keeps a base64 attribute it cannot decode as text under its prefixed name.
              // These two edits build the same state by hand.
              c.removeProperty ("channel_1_buckets", nullptr);
              c.setProperty ("base64:channel_1_buckets", "garbage", nullptr);
          }), 2 },
        { "beyond the engine's channels", savedSourceSnapshots (unedited), 1 },
    };

    for (const auto& c : stateCases)
    {
        SCOPED_TRACE (c.name);
        LoudnessSnapshots s;
        s.initialize (2);
        const auto text = s.fromValueTree (c.tree, std::nullopt, c.engineChannels);

        EXPECT_TRUE (text.contains ("Channel 1 of the \"Source\" snapshot")) << text;
        EXPECT_FALSE (text.contains ("Channel 0")) << text;
        const auto state = stateOf (s)[MEASUREMENT_TYPE_SOURCE];
        // The set follows the engine's count even when channels are skipped. This stops the test
        // before the indexing below if the size is wrong.
        ASSERT_EQ ((int) state.channels.size(), c.engineChannels);
        EXPECT_EQ (state.channels[0], countsFor (1, 50));
        if (c.engineChannels > 1)
        {
            // Nothing was captured beforehand, so a skipped channel stays empty instead of being
            // filled with zeros.
            EXPECT_EQ (state.channels[1], std::nullopt);
        }
    }
}

// A restore keeps the sets at the engine's channel count, whatever count the
// state names; with no channels yet it follows the state.
TEST (LoudnessSnapshots, RestoreSizesTheSetsToTheEngine)
{
    LoudnessSnapshots wide;
    wide.initialize (64);
    // Only channel 0 holds data. Cutting 64 channels down to 2 therefore loses nothing, which is
    // why the restore has nothing to report.
    capture (wide, MEASUREMENT_TYPE_OUTPUT, 0, countsFor (5, 10));
    const auto tree = wide.toValueTree (64, std::nullopt);

    // Two engine channels override the 64 in the state, while 0 means the engine has none yet.
    for (const int engineChannels : { 2, 0 })
    {
        SCOPED_TRACE (engineChannels);
        LoudnessSnapshots s;
        s.initialize (2);
        EXPECT_EQ (s.fromValueTree (tree, std::nullopt, engineChannels), "");
        EXPECT_EQ (s.getChannelCount(), engineChannels > 0 ? engineChannels : 64);
        EXPECT_EQ (stateOf (s)[MEASUREMENT_TYPE_OUTPUT].channels[0], countsFor (5, 10));
    }
}

TEST (LoudnessSnapshots, ImportFillsOnlyTheChannelsThatExist)
{
    struct Case
    {
        int fileChannels;
        int setChannels;
    };
    // The file has more channels than the set, then fewer, then the same number.
    for (const auto& c : { Case { 3, 2 }, Case { 1, 2 }, Case { 2, 2 } })
    {
        SCOPED_TRACE (c.fileChannels);
        LoudnessSnapshots file;
        file.initialize (c.fileChannels);
        for (int ch = 0; ch < c.fileChannels; ++ch)
            capture (file, MEASUREMENT_TYPE_OUTPUT, ch, countsFor (10 + ch, 30));
        const auto tree = file.toValueTree (c.fileChannels, MEASUREMENT_TYPE_OUTPUT);

        LoudnessSnapshots s;
        s.initialize (c.setChannels);
        const auto old = countsFor (99, 30);
        for (int ch = 0; ch < c.setChannels; ++ch)
            capture (s, MEASUREMENT_TYPE_SOURCE, ch, old);

        // Loading into a named signal keeps the set's channel count. A surplus file channel is
        // dropped without a message, unlike in a full restore, where it is reported.
        ASSERT_EQ (s.fromValueTree (tree, MEASUREMENT_TYPE_SOURCE), "");
        const auto state = stateOf (s)[MEASUREMENT_TYPE_SOURCE];
        ASSERT_EQ (state.channels.size(), (size_t) c.setChannels);
        // With one file channel and two in the set, channel 0 takes the new counts and channel 1
        // keeps its old ones.
        for (int ch = 0; ch < c.setChannels; ++ch)
            EXPECT_EQ (state.channels[(size_t) ch], ch < c.fileChannels ? countsFor (10 + ch, 30) : old) << ch;
    }
}

TEST (LoudnessSnapshots, EmptyOrMissingBinCountImportsNothing)
{
    // A bin count of 0 and a missing one are treated alike, even though the file carries channel
    // data.
    for (const juce::String binCount : { "binCount=\"0\" ", "" })
    {
        LoudnessSnapshots s;
        s.initialize (2);
        capture (s, MEASUREMENT_TYPE_TARGET, 0, countsFor (4, 3));
        const auto before = stateOf (s);

        LoudnessParams params;
        std::mutex mutex;
        const TextFile file (snapshotXml ("channelCount=\"2\"", binCount + goodChannels));
        // The import reports no error, so the unchanged state is what shows that nothing was
        // loaded.
        EXPECT_EQ (s.importSnapshot (MEASUREMENT_TYPE_TARGET, file.getFile(), mutex, params), "");
        EXPECT_EQ (stateOf (s), before);
    }
}

TEST (LoudnessSnapshots, RestoreKeepsSignalsTheStateLacks)
{
    LoudnessSnapshots s;
    s.initialize (2);
    const auto target = countsFor (6, 40);
    capture (s, MEASUREMENT_TYPE_TARGET, 0, target);
    capture (s, MEASUREMENT_TYPE_TARGET, 1, target);

    LoudnessSnapshots other;
    other.initialize (3);
    // Only the source signal has data, so the tree has no child for the target and the restore
    // must leave that signal's counts alone.
    capture (other, MEASUREMENT_TYPE_SOURCE, 2, countsFor (8, 40));

    ASSERT_EQ (s.fromValueTree (other.toValueTree (3, std::nullopt), std::nullopt, 3), "");
    const auto state = stateOf (s);
    EXPECT_EQ (s.getChannelCount(), 3);
    // The target gains an empty third channel because the engine now has three, while its two
    // captured channels survive the resize.
    EXPECT_EQ (state[MEASUREMENT_TYPE_TARGET].channels,
               (std::vector<std::optional<std::vector<int>>> { target, target, std::nullopt }));
    EXPECT_EQ (state[MEASUREMENT_TYPE_SOURCE].channels[2], countsFor (8, 40));

    // Shrinking drops what lies beyond the new channel count.
    ASSERT_EQ (s.fromValueTree (juce::ValueTree ("Snapshots").setProperty ("channelCount", 1, nullptr), std::nullopt), "");
    // Without an engine count the state's own count of 1 applies. The tree has no children, so the
    // resize alone removes the second channel.
    EXPECT_EQ (stateOf (s)[MEASUREMENT_TYPE_TARGET].channels, (std::vector<std::optional<std::vector<int>>> { target }));
}

TEST (LoudnessSnapshots, CopyEnablesAndCopiesCapturedChannels)
{
    LoudnessSnapshots s;
    s.initialize (2);
    // The two signals hold data on different channels, so one copy shows both a channel being
    // taken over and a channel being left alone.
    capture (s, MEASUREMENT_TYPE_TARGET, 1, countsFor (3, 25));
    capture (s, MEASUREMENT_TYPE_OUTPUT, 0, countsFor (4, 25));
    LoudnessParams params;
    std::mutex mutex;

    // Onto itself: only enabled.
    const auto before = stateOf (s);
    s.copySnapshot (MEASUREMENT_TYPE_OUTPUT, MEASUREMENT_TYPE_OUTPUT, mutex, params);
    EXPECT_TRUE (params.getSnapshotEnable (MEASUREMENT_TYPE_OUTPUT));
    EXPECT_EQ (stateOf (s), before);

    // Channel 0 of the target has nothing, so the output keeps its own there.
    s.copySnapshot (MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT, mutex, params);
    const auto state = stateOf (s);
    EXPECT_EQ (state[MEASUREMENT_TYPE_OUTPUT].channels[0], countsFor (4, 25));
    EXPECT_EQ (state[MEASUREMENT_TYPE_OUTPUT].channels[1], countsFor (3, 25));
    // The pointers must differ: each signal needs its own buffer, so that changing or dropping one
    // snapshot cannot affect the other.
    EXPECT_NE (s.getMeasurementData (MEASUREMENT_TYPE_OUTPUT).captured.buckets[1],
               s.getMeasurementData (MEASUREMENT_TYPE_TARGET).captured.buckets[1]);
}

TEST (LoudnessSnapshots, ArmedChannelsCaptureTheLiveHistograms)
{
    LoudnessHistograms live;
    live.initialize (2, -70.0f, 20.0f, 0.01f, nullptr, LoudnessHistograms::StorageLayout::everything());
    live.addValue (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_TARGET, -23.0f);
    live.addValue (1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_TARGET, -18.0f);

    LoudnessSnapshots s;
    s.initialize (2);
    s.notifyEnabled (MEASUREMENT_TYPE_TARGET, true);
    // Arming only marks the channels. Nothing is captured until capturePending runs.
    EXPECT_EQ (s.getMeasurementData (MEASUREMENT_TYPE_TARGET).pending, (std::vector<bool> { true, true }));

    // The order matters: updateCurrent supplies the live histograms and capturePending then takes
    // the counts for the armed channels.
    s.updateCurrent (MEASUREMENT_TYPE_TARGET, live, LOUDNESS_TYPE_SHORT_TERM);
    s.capturePending (MEASUREMENT_TYPE_TARGET);
    live.addValue (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_TARGET, -30.0f); // after the capture

    auto state = stateOf (s)[MEASUREMENT_TYPE_TARGET];
    EXPECT_EQ (state.bucketCount, 9002);
    // Capturing disarms a channel, so later live values do not overwrite the snapshot.
    EXPECT_EQ (state.pending, (std::vector<bool> { false, false }));
    for (int c = 0; c < 2; ++c)
    {
        std::vector<int> expected (9002, 0);
        // Each channel received one value before the capture, so exactly one bucket is 1. The
        // later -30 must not show up in channel 0, which proves that the counts were copied.
        expected[(size_t) live.getBucketIndex (c == 0 ? -23.0f : -18.0f)] = 1;
        EXPECT_EQ (state.channels[(size_t) c], expected) << c;
    }

    // Disabling drops the data and disarms.
    s.notifyEnabled (MEASUREMENT_TYPE_TARGET, false);
    state = stateOf (s)[MEASUREMENT_TYPE_TARGET];
    EXPECT_EQ (state.bucketCount, 0);
    EXPECT_EQ (state.channels, (std::vector<std::optional<std::vector<int>>> { std::nullopt, std::nullopt }));
    EXPECT_EQ (state.pending, (std::vector<bool> { false, false }));
}

TEST (LoudnessSnapshots, NeverReadsMoreBucketsThanAChannelHolds)
{
    LoudnessSnapshots s;
    s.initialize (2);

    // Calls that must change nothing.
    const auto counts = countsFor (1, 10);
    // Two channels make 0 and 1 the valid indices, so 2 and -1 are both out of range. The other
    // calls pass no buckets, no data, too many buckets or an unknown signal.
    s.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, 2, 10, counts.data(), false);
    s.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, -1, 10, counts.data(), false);
    s.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, 0, 0, counts.data(), false);
    s.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, 0, 10, nullptr, false);
    // The list holds only 10 counts, so the limit has to be checked before anything is copied, or
    // the call would read past its end.
    s.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, 0, LoudnessSnapshots::maxBucketCount() + 1, counts.data(), false);
    s.updateSnapshotDynamics ((MeasurementType) 7, 0, 10, counts.data(), false);
    EXPECT_EQ (stateOf (s)[MEASUREMENT_TYPE_SOURCE].channels,
               (std::vector<std::optional<std::vector<int>>> { std::nullopt, std::nullopt }));

    // A channel captured at another size (loudness, then delta histograms) is
    // dropped, so one bucket count covers every captured channel.
    capture (s, MEASUREMENT_TYPE_SOURCE, 0, countsFor (1, 9002));
    // The larger capture sets the signal's bucket count to 14002. Channel 0 holds only 9002
    // counts, and reading it with the new count would run past its buffer, so it is dropped.
    capture (s, MEASUREMENT_TYPE_SOURCE, 1, countsFor (2, 14002));
    const auto state = stateOf (s)[MEASUREMENT_TYPE_SOURCE];
    EXPECT_EQ (state.bucketCount, 14002);
    EXPECT_EQ (state.channels[0], std::nullopt);
    EXPECT_EQ (state.channels[1], countsFor (2, 14002));

    const auto tree = s.toValueTree (2, MEASUREMENT_TYPE_SOURCE);
    // The dropped channel is left out of the tree, while the other one is written at full size,
    // 14002 x 4 = 56008 bytes.
    EXPECT_FALSE (tree.getChild (0).hasProperty ("channel_0_buckets"));
    EXPECT_EQ (tree.getChild (0)["channel_1_buckets"].getBinaryData()->getSize(), 14002u * 4u);
}
} // namespace loudness_snapshots_test
