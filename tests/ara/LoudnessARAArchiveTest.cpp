// The document archive: records written and read back with their bytes at
// their offsets, the decoding table of whole archives, the gate on parameter
// XML, a stream that does not know its length, and the track identity's order
// and tolerance.
#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAArchiveWriter.h"
#include "ara/LoudnessARADocumentController.h"
#include "ARATestSupport.h"
#include "LoudnessARATestHost.h"
#include "ara/ARADocumentController.h"
#include "params/PluginParamCatalogue.h"
#include "processor/LoudnessStateSerializationBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace loudness_ara_archive_test
{
namespace
{
using Controller = LoudnessARADocumentController;
using Outcome = Controller::ArchiveOutcome;
using TargetState = LoudnessARATarget::TargetState;
using Writer = LoudnessARAArchiveWriter;
using Format = LoudnessARAArchiveFormat;

// Builds a flat tree with no child nodes, which is the shape readParameterState accepts on the way
// back. The tree type is the element name the gate asks for; under another name a tree would still
// be written but refused on reading. The null argument means no undo manager is involved.
juce::ValueTree parameters (const std::vector<std::pair<const char*, juce::var>>& properties)
{
    juce::ValueTree tree ("LoudnessParameterState");
    for (const auto& [name, value] : properties)
        tree.setProperty (name, value, nullptr);
    return tree;
}

// Takes the stage first, while the aggregate it fills holds the two trees first and the stage
// last. Leaving frozen out gives an invalid ValueTree, which the writer and sameTree both treat as
// "no frozen tree".
TargetState stateOf (ARATargetStage stage, juce::ValueTree tree, juce::ValueTree frozen = {})
{
    return { std::move (tree), std::move (frozen), stage };
}

// The smallest state the decoder accepts: a started stage with one parameter and no frozen tree.
// Each call builds a new tree; a ValueTree is a handle to shared data, so handing out one static
// tree would let a change in one case show up in another.
TargetState live() { return stateOf (ARA_TARGET_STAGE_STARTED, parameters ({ { "targetLoudnessV2", -16.0 } })); }

// Property by property as text: what a tree read from XML holds.
bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // Two invalid trees count as equal, so a state without a frozen tree matches its own copy,
    // while an invalid tree against a valid one is a difference.
    if (a.isValid() != b.isValid())
        return false;
    if (! a.isValid())
        return true;
    // The type is compared without regard to case, as the gate accepts the element name in any
    // case. With equal property counts, finding each name of a in b is enough to show that both
    // hold the same set; the order of properties and any children are not compared.
    if (! a.getType().toString().equalsIgnoreCase (b.getType().toString()) || a.getNumProperties() != b.getNumProperties())
        return false;
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        // A tree read from XML holds strings where the original held numbers and bools, so both
        // sides are compared as text: a bool true and the string "1" it comes back as both give
        // "1". The hasProperty check is needed because a missing property would otherwise read as
        // an empty string and match an empty value.
        if (! b.hasProperty (name) || a[name].toString() != b[name].toString())
            return false;
    }
    return true;
}

bool sameState (const TargetState& a, const TargetState& b)
{
    return a.stage == b.stage && sameTree (a.parameters, b.parameters) && sameTree (a.frozenParameters, b.frozenParameters);
}

// An archive written piece by piece with the product's writer.
struct Archive
{
    using Content = std::function<void (Writer&)>;

    // Writes the 16 bytes every valid archive starts with: magic, version, source count,
    // modification count. The counts are only claims; nothing here checks that as many blocks
    // follow, so a case can promise more than it delivers. The version is a parameter so that
    // cases can write 0 or 2.
    Archive& header (int sources, int modifications, std::int32_t version = Format::version)
    {
        writer.writeUInt32 (Format::magic);
        writer.writeInt (version);
        writer.writeInt (sources);
        writer.writeInt (modifications);
        return *this;
    }

    // Puts the content behind a 64-bit length. That length stands in front of bytes whose number
    // is known only afterwards, so start carries the place from beginSizedBlock to endSizedBlock
    // and must reach the second call unchanged. The length covers the content alone, without its
    // own 8 bytes.
    Archive& block (const Content& content)
    {
        std::int64_t start = 0;
        writer.beginSizedBlock (start);
        content (writer);
        writer.endSizedBlock (start);
        return *this;
    }

    // Appends content with no length around it: section tags, counts and lengths that a case wants
    // to write by hand, including wrong ones.
    Archive& then (const Content& content)
    {
        content (writer);
        return *this;
    }

    // Goes to the stream directly instead of through the writer, so that single bytes can be added
    // which belong to no field. Writer and output share one stream, so the bytes land right after
    // what was written last.
    Archive& raw (const char* bytes, std::size_t size)
    {
        output.write (bytes, size);
        return *this;
    }

    // Checks that the writer took everything before the bytes are used. Otherwise a failed write
    // would shorten the archive, and a case expecting an abort would pass for the wrong reason.
    juce::MemoryBlock bytes()
    {
        EXPECT_TRUE (writer.ok());
        return output.getMemoryBlock();
    }

    // Must stay declared before writer: members are initialised in order of declaration, and
    // writer is built on a reference to this stream.
    juce::MemoryOutputStream output;
    Writer writer { output };
};

// Writes the fields of a source entry that come before its target state; a complete entry needs a
// state appended, usually with both(). The parameters are ordered by how often cases change them,
// but the archive has the sample count before the channel count. The lambda copies the pointer id,
// not its text, so callers must pass a literal or something that lives as long.
Archive::Content sourceFields (const char* id, double rate = 48000.0, std::int32_t channels = 2,
                               std::int64_t samples = 1000)
{
    return [=] (Writer& w)
    {
        w.writeString (id);
        w.writeDouble (rate);
        w.writeInt64 (samples);
        w.writeInt (channels);
    };
}

// Writes the fields of a modification entry before its target state. The archive stores a start
// and a length, not an end: the range 100 to 1100 is written as 100 and 1000. The decoder has to
// add the two, which is why a case below can make the sum overflow.
Archive::Content modificationFields (const char* id, std::int64_t start = 0, std::int64_t length = 10)
{
    return [=] (Writer& w)
    {
        w.writeString (id);
        w.writeInt64 (start);
        w.writeInt64 (length);
    };
}

// A region descriptor's times in the archive's order: start and duration in
// modification time, then in playback time.
struct RegionTimes
{
    // The defaults describe a valid region, so a case that sets one bad value knows that this
    // value alone decides the outcome. The brace lists in the region cases depend on this order of
    // members.
    double modificationStart = 0.0, modificationDuration = 1.0, playbackStart = 2.0, playbackDuration = 1.0;
};

// The same five fields for each region, then the transformation flags. Flags of 0 are a plain
// region; a case below writes 1 to have its track skipped. The region count is not written here,
// so whoever lists regions must write it first.
Archive::Content regionFields (const char* id, std::int32_t flags = 0, RegionTimes times = {})
{
    return [=] (Writer& w)
    {
        w.writeString (id);
        w.writeDouble (times.modificationStart);
        w.writeDouble (times.modificationDuration);
        w.writeDouble (times.playbackStart);
        w.writeDouble (times.playbackDuration);
        w.writeInt (flags);
    };
}

Archive::Content liveState()
{
    return [] (Writer& w) { w.writeTargetState (live()); };
}

// Joins two pieces in the given order, which is the order of the bytes. Both functions are copied
// into the lambda, so temporaries may be passed and the result may outlive this call.
Archive::Content both (Archive::Content a, Archive::Content b)
{
    return [=] (Writer& w)
    {
        a (w);
        b (w);
    };
}

// A complete track entry: name, order index 0, region count 1, one region of the modification
// "mod" and a live state. The count must agree with the regions written after it, as the reader
// takes the following bytes for regions on its word.
Archive::Content trackEntry (const char* name, std::int32_t flags = 0)
{
    return [=] (Writer& w)
    {
        w.writeString (name);
        w.writeInt (0);
        w.writeInt (1);
        regionFields ("mod", flags) (w);
        w.writeTargetState (live());
    };
}

// Decodes without a restore filter. The stream reads from bytes in place (the false argument), so
// the block must last until decodeArchive returns; a temporary passed by the caller does.
Controller::DecodedArchive decode (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream input (bytes, false);
    return Controller::decodeArchive (input, nullptr);
}

// A stream that does not tell its length, as some hosts' streams do not.
class UnknownLengthStream : public juce::InputStream
{
public:
    // Keeps its own copy of the bytes (the true argument), because the tests construct it from
    // temporary blocks that are gone by the time the stream is read.
    explicit UnknownLengthStream (const juce::MemoryBlock& bytes) : inner (bytes, true) {}

    // JUCE streams return -1 when the length is unknown. The other calls go to the inner stream,
    // so reads still run dry at the true end; only the advance knowledge of that end is withheld.
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return inner.isExhausted(); }
    int read (void* destination, int count) override { return inner.read (destination, count); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool setPosition (juce::int64 position) override { return inner.setPosition (position); }

private:
    juce::MemoryInputStream inner;
};

// Builds by hand the block JUCE uses for XML in binary form: a magic number, the text length, the
// text and a closing zero that the length does not count. Going through a ValueTree would not do,
// as the gate cases need declarations, comments and malformed text that no tree would produce.
juce::MemoryBlock binaryXml (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Looks for the four bytes of tag at any offset, without parsing the archive. A property value
// containing the same four letters would count as a hit too, so the parameter trees tested with it
// must not hold them. The tag needs at least four characters.
bool containsTag (const juce::MemoryBlock& bytes, const char* tag)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + bytes.getSize();
    return std::search (begin, end, tag, tag + 4) != end;
}

// Reads little-endian whatever the machine's own order, as the archive fixes its byte order. There
// is no range check: the offset plus the value's size must lie within the block.
std::int32_t int32At (const juce::MemoryBlock& bytes, std::size_t offset)
{
    return (std::int32_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + offset);
}

std::int64_t int64At (const juce::MemoryBlock& bytes, std::size_t offset)
{
    return (std::int64_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (bytes.getData()) + offset);
}

// In one edit: the audio source "source" that hostSource serves and one
// modification on it whose name and persistent ID are modificationID.
void addSourceAndModification (LoudnessARATestDocument& document, LoudnessARATestAudioSource& hostSource,
                               const char* modificationID)
{
    const auto* host = document.interfaceStruct;
    const auto ref = document.documentControllerRef;
    // ARA allows changes to the document's objects only between beginEditing and endEditing, so
    // both are created inside one pair. The source comes first because the modification is created
    // on its ref.
    host->beginEditing (ref);
    // One second of stereo audio: 48000 samples at 48000 Hz. Name and persistent ID are both
    // "source". The struct states its own size first, as ARA uses it to tell which fields are
    // present.
    const ara::ARAAudioSourceProperties source { sizeof (source), "source", "source", 48000, 48000.0, 2, ara::kARAFalse };
    document.audioSourceRef = host->createAudioSource (ref, hostSource.getHostRef(), &source);
    const ara::ARAAudioModificationProperties modification { sizeof (modification), modificationID, modificationID };
    document.audioModificationRef = host->createAudioModification (
        ref, document.audioSourceRef,
        LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (document.audioModificationToken), &modification);
    host->endEditing (ref);
}
} // namespace

TEST (LoudnessARAArchiveTest, OneSourceModificationAndTrackComeBackWithTheirBytesAtTheirOffsets)
{
    const auto sourceTree = parameters ({ { "targetLoudnessV2", -16.0 }, { "channelLink", true }, { "rasterType", 3 } });
    const auto clipTree = parameters ({ { "targetLoudnessV2", -23.0 } });
    const auto frozenTree = parameters ({ { "targetLoudnessV2", -20.5 } });

    // The encoder takes the same structure that the decoder returns, so the values set here can be
    // compared directly with those read back at the end of the test.
    Controller::DecodedArchive written;
    written.audioSources.push_back ({ "source-1", 44100.0, 123456, 2, stateOf (ARA_TARGET_STAGE_STARTED, sourceTree), {} });
    // A range of 100 to 1100 shows that the archive holds a start and a length: the bytes checked
    // below are 100 and 1000, and the decoder has to turn them back into 1100.
    written.audioModifications.push_back (
        { "modification-1", stateOf (ARA_TARGET_STAGE_COMMITTED, clipTree, frozenTree), {}, { 100, 1100 } });

    Controller::RestoredRegionSequenceArchiveEntry track;
    track.identity.name = "Drums";
    track.identity.orderIndex = 3;
    // Written out of canonical order: the later start plays the modification whose ID sorts first.
    track.identity.regions = { { "modification-b", 0.5, 2.0, 0.0, 2.0, 0 }, { "modification-a", 1.0, 3.0, 10.0, 3.0, 0 } };
    track.targetState = stateOf (ARA_TARGET_STAGE_COMMITTED, clipTree, frozenTree);
    written.regionSequences.push_back (std::move (track));

    juce::MemoryOutputStream output;
    ASSERT_TRUE (Controller::encodeArchive (output, written));
    const auto bytes = output.getMemoryBlock();
    const auto* raw = static_cast<const unsigned char*> (bytes.getData());

    // Header: "LARA" as 4C 41 52 41, version 1, N = 1, M = 1.
    EXPECT_EQ (std::vector<unsigned char> (raw, raw + 4), (std::vector<unsigned char> { 0x4C, 0x41, 0x52, 0x41 }));
    EXPECT_EQ (int32At (bytes, 4), 1);
    EXPECT_EQ (int32At (bytes, 8), 1);
    EXPECT_EQ (int32At (bytes, 12), 1);

    // The source entry: its length, then the fields at fixed offsets up to its
    // parameter state, whose size closes the block.
    const auto sourceLength = int64At (bytes, 16);
    // The entry starts at 24, behind the 16 header bytes and its 8-byte length. The ID takes 4
    // bytes of length and 8 of text, so the rate stands at 36, the sample count at 44, the channel
    // count at 52, the stage at 56, the parameter tag at 60 and the parameter size at 64, with the
    // parameters themselves from 72 on. A changed width or order moves everything after it and
    // makes existing archives unreadable.
    EXPECT_EQ (int32At (bytes, 24), 8);
    EXPECT_EQ (std::string ((const char*) raw + 28, 8), "source-1");
    double rate = 0.0;
    std::memcpy (&rate, raw + 36, 8);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (int64At (bytes, 44), 123456);
    EXPECT_EQ (int32At (bytes, 52), 2);
    EXPECT_EQ (int32At (bytes, 56), (std::int32_t) ARA_TARGET_STAGE_STARTED);
    EXPECT_EQ ((std::uint32_t) int32At (bytes, 60), Format::parameterMagic);
    const auto parameterSize = int64At (bytes, 64);
    EXPECT_EQ ((std::uint32_t) int32At (bytes, 72), 0x21324356u); // the binary XML block's own magic
    // The entry's content runs from 24 to 72 + parameterSize, so its length is the difference and
    // leaves out its own 8 bytes. This also shows that nothing is written after the parameters: no
    // frozen tree for a started stage and no analysis block for an empty analysis state.
    EXPECT_EQ (sourceLength, 72 + parameterSize - 24);

    // The modification entry follows, then "ASEQ", K = 1 and one track entry
    // that ends where the archive ends.
    const auto modificationAt = (std::size_t) (24 + sourceLength);
    const auto modificationLength = int64At (bytes, modificationAt);
    // Offsets within the modification entry: 8 bytes of length, 4 for the ID's length and 14 for
    // "modification-1" put the range start at 26 and the range length at 34.
    EXPECT_EQ (int32At (bytes, modificationAt + 8), 14);
    EXPECT_EQ (int64At (bytes, modificationAt + 26), 100);
    EXPECT_EQ (int64At (bytes, modificationAt + 34), 1000);
    const auto sectionAt = modificationAt + 8 + (std::size_t) modificationLength;
    // The track section has no overall size: after its tag comes a 4-byte count, then one sized
    // block per track. A decoder therefore has to know this tag to get past the section, unlike
    // sections that carry a 64-bit size behind their tag. The first track's length stands at 8 and
    // its content at 16.
    EXPECT_EQ ((std::uint32_t) int32At (bytes, sectionAt), Format::regionSequenceMagic);
    EXPECT_EQ (int32At (bytes, sectionAt + 4), 1);
    EXPECT_EQ (sectionAt + 16 + (std::size_t) int64At (bytes, sectionAt + 8), bytes.getSize());

    const auto read = decode (bytes);
    ASSERT_EQ (read.outcome, Outcome::complete);
    ASSERT_EQ (read.audioSources.size(), 1u);
    ASSERT_EQ (read.audioModifications.size(), 1u);
    ASSERT_EQ (read.regionSequences.size(), 1u);

    const auto& source = read.audioSources[0];
    EXPECT_EQ (source.persistentID, "source-1");
    EXPECT_EQ (source.sampleRate, 44100.0);
    EXPECT_EQ (source.sampleCount, 123456);
    EXPECT_EQ (source.channelCount, 2);
    EXPECT_TRUE (sameState (source.targetState, written.audioSources[0].targetState));
    // An empty analysis state was written, and the reader hands back an empty one.
    EXPECT_EQ (source.analysisState.getSize(), 0u);

    const auto& modification = read.audioModifications[0];
    EXPECT_EQ (modification.persistentID, "modification-1");
    EXPECT_EQ (modification.sourceRange, juce::Range<std::int64_t> (100, 1100));
    EXPECT_TRUE (sameState (modification.targetState, written.audioModifications[0].targetState));

    const auto& identity = read.regionSequences[0].identity;
    EXPECT_EQ (identity.name, "Drums");
    EXPECT_EQ (identity.orderIndex, 3);
    ASSERT_EQ (identity.regions.size(), 2u);
    // The regions come back sorted by modification ID, although "modification-a" was written
    // second and starts later, at 10.0 against 0.0. Matching tracks by their region lists depends
    // on this order being the same on both sides.
    EXPECT_EQ (identity.regions[0].persistentID, "modification-a");
    EXPECT_EQ (identity.regions[0].startInPlaybackTime, 10.0);
    EXPECT_EQ (identity.regions[0].durationInModificationTime, 3.0);
    EXPECT_EQ (identity.regions[1].persistentID, "modification-b");
    EXPECT_EQ (identity.regions[1].startInModificationTime, 0.5);
    EXPECT_TRUE (sameState (read.regionSequences[0].targetState, written.regionSequences[0].targetState));
}

// Each row builds one small archive and states the outcome and the number of sources,
// modifications and tracks that must come out. The rows separate what makes the decoder give up
// altogether from what it steps over: broken fields and bytes abort, while well-formed content it
// doesn't support is skipped by its length.
TEST (LoudnessARAArchiveTest, DecodingTable)
{
    using Build = std::function<juce::MemoryBlock()>;
    struct Case
    {
        const char* what;
        // A function instead of finished bytes, so that each archive is built inside the loop
        // under its SCOPED_TRACE and a failed write is reported with the name of its case.
        Build build;
        Outcome outcome;
        // The counts default to 0, so every abort row also demands three empty lists: entries
        // decoded before the fault must not be handed out.
        std::size_t sources = 0, modifications = 0, tracks = 0;
        // Runs only once all three counts are right, so it may index the first entry without
        // checking.
        std::function<void (const Controller::DecodedArchive&)> check = {};
    };

    const auto validSource = [] (Archive& a, const char* id) { a.block (both (sourceFields (id), liveState())); };
    const auto validModification = [] (Archive& a) { a.block (both (modificationFields ("mod"), liveState())); };
    // Takes an array of exactly five characters, four letters and the closing zero, so a tag of
    // another length does not compile.
    const auto tag = [] (const char (&letters)[5]) { return loudness_ara_archive::tag (letters); };
    // Gives an archive that is complete but for 1 to 3 bytes at its end. A section begins with a
    // 4-byte tag, so these cannot start one, and the decoder must abort instead of ignoring them.
    // The count may not exceed 3, the length of the literal.
    const auto withStrayBytes = [=] (int count)
    {
        return [=]
        {
            Archive a;
            a.header (0, 1);
            validModification (a);
            a.raw ("xyz", (std::size_t) count);
            return a.bytes();
        };
    };

    // The row with another magic is 16 bytes long and has version 1, so neither size nor version
    // can be what refuses it. The 40-byte row has a 16-byte header and three 64-bit values, the
    // first an entry length of -1: reading it would give an abort, so nothingToRestore proves that
    // the entry was not touched.
    const std::vector<Case> cases {
        { "an empty archive", [] { return juce::MemoryBlock(); }, Outcome::nothingToRestore },
        { "another magic",
          [=] { Archive a; a.then ([=] (Writer& w) { w.writeUInt32 (tag ("LARB")); w.writeInt (1); w.writeInt64 (0); }); return a.bytes(); },
          Outcome::nothingToRestore },
        { "version 0", [] { Archive a; a.header (0, 0, 0); return a.bytes(); }, Outcome::nothingToRestore },
        { "version 2", [] { Archive a; a.header (0, 0, 2); return a.bytes(); }, Outcome::newerVersion },
        { "version 1 and nothing in it", [] { Archive a; a.header (0, 0); return a.bytes(); }, Outcome::complete },
        { "N = 1 in 40 bytes: the entry, which would abort, is never read",
          [] { Archive a; a.header (1, 0).then ([] (Writer& w) { w.writeInt64 (-1); w.writeInt64 (0); w.writeInt64 (0); }); return a.bytes(); },
          Outcome::nothingToRestore },
        { "a stage 3 entry is skipped and the next decoded",
          [=]
          {
              Archive a;
              // Behind the unknown stage comes a tag the reader doesn't know either. It can't
              // interpret the rest of the entry, but the block's length tells it where the next
              // one starts, so "older" is still decoded.
              a.header (2, 0).block ([=] (Writer& w) { sourceFields ("newer") (w); w.writeInt (3); w.writeUInt32 (tag ("NEW!")); });
              validSource (a, "older");
              return a.bytes();
          },
          Outcome::complete, 1, 0, 0, [] (const auto& d) { EXPECT_EQ (d.audioSources[0].persistentID, "older"); } },
        { "a modification with stage 2 and \"ACPM\" aborts, the source before it too",
          [=]
          {
              Archive a;
              a.header (1, 1);
              validSource (a, "source");
              a.block ([] (Writer& w)
                       {
                           // Written field by field because writeTargetState leaves the frozen
                           // tree out for a started stage and so could not produce this
                           // combination. The valid source before it makes the row show that an
                           // abort discards earlier entries as well.
                           modificationFields ("mod") (w);
                           w.writeInt (ARA_TARGET_STAGE_STARTED);
                           w.writeParameterState (Format::parameterMagic, live().parameters);
                           w.writeParameterState (Format::frozenParameterMagic, live().parameters);
                       });
              return a.bytes();
          },
          Outcome::abort },
        { "an unknown section after the entries is skipped",
          [=] { Archive a; a.header (0, 1); validModification (a); a.then ([=] (Writer& w) { w.writeUInt32 (tag ("XTRA")); w.writeInt64 (4); w.writeInt (7); }); return a.bytes(); },
          Outcome::complete, 0, 1 },
        { "an unknown section running past the end aborts",
          [=] { Archive a; a.header (0, 1); validModification (a); a.then ([=] (Writer& w) { w.writeUInt32 (tag ("XTRA")); w.writeInt64 (100); w.writeInt (7); }); return a.bytes(); },
          Outcome::abort },
        { "a track whose region has transformation flags 1 is skipped, the next kept",
          [=]
          {
              Archive a;
              a.header (0, 1);
              validModification (a);
              // The section promises two tracks and both are present; the skipped one still uses
              // up its place in the count. Only the second is listed, so the expected number is 1.
              a.then ([] (Writer& w) { w.writeRegionSequenceSection (2); }).block (trackEntry ("stretched", 1)).block (trackEntry ("plain"));
              return a.bytes();
          },
          Outcome::complete, 0, 1, 1, [] (const auto& d) { EXPECT_EQ (d.regionSequences[0].identity.name, "plain"); } },
        { "a track with regionCount 0 aborts",
          [=]
          {
              Archive a;
              a.header (0, 1);
              validModification (a);
              // The name is followed by order index 0 and region count 0, so the state comes
              // directly after the count. A track is recognised by its regions, and one without
              // any is an abort, not a skip.
              a.then ([] (Writer& w) { w.writeRegionSequenceSection (1); })
                  .block ([] (Writer& w) { w.writeString ("none"); w.writeInt (0); w.writeInt (0); w.writeTargetState (live()); w.writeInt64 (0); });
              return a.bytes();
          },
          Outcome::abort },
        { "a track never started aborts",
          [=]
          {
              Archive a;
              a.header (0, 0).then ([] (Writer& w) { w.writeRegionSequenceSection (1); }).block ([] (Writer& w)
              {
                  w.writeString ("idle");
                  w.writeInt (0);
                  w.writeInt (1);
                  regionFields ("mod") (w);
                  // All other fields are as in trackEntry, so the stage alone causes the abort.
                  // The missing modification entry is no reason for it, since tracks are also
                  // decoded from archives that list no modifications.
                  w.writeTargetState (stateOf (ARA_TARGET_STAGE_NONE, live().parameters));
              });
              return a.bytes();
          },
          Outcome::abort },
        { "\"ASEQ\" with K = 0 is accepted and decoding goes on after it",
          [=]
          {
              Archive a;
              a.header (0, 1);
              validModification (a);
              // With K = 0 no track block follows, so the next section's tag stands directly
              // behind the count and the decoder must read on from there.
              a.then ([=] (Writer& w) { w.writeRegionSequenceSection (0); w.writeUInt32 (tag ("XTRA")); w.writeInt64 (0); });
              return a.bytes();
          },
          Outcome::complete, 0, 1 },
        { "a second \"ASEQ\" is skipped as a sized section",
          [=]
          {
              Archive a;
              a.header (0, 1);
              validModification (a);
              a.then ([] (Writer& w) { w.writeRegionSequenceSection (1); }).block (trackEntry ("first"));
              // This one has the form of an unknown section, a tag and a 64-bit size of 0. Read
              // like the first, it would be a 32-bit count of 0 with four bytes left over; the
              // decoder therefore has to remember that it has already had its track section.
              a.then ([] (Writer& w) { w.writeUInt32 (Format::regionSequenceMagic); w.writeInt64 (0); });
              return a.bytes();
          },
          Outcome::complete, 0, 1, 1 },
        { "1 stray byte", withStrayBytes (1), Outcome::abort },
        { "2 stray bytes", withStrayBytes (2), Outcome::abort },
        { "3 stray bytes", withStrayBytes (3), Outcome::abort },
        { "a source rate of 0 aborts",
          [] { Archive a; a.header (1, 0).block (both (sourceFields ("s", 0.0), liveState())); return a.bytes(); }, Outcome::abort },
        { "a source rate that is NaN aborts",
          [] { Archive a; a.header (1, 0).block (both (sourceFields ("s", std::nan ("")), liveState())); return a.bytes(); }, Outcome::abort },
        { "a positive subnormal source rate passes",
          [] { Archive a; a.header (1, 0).block (both (sourceFields ("s", std::numeric_limits<double>::denorm_min()), liveState())); return a.bytes(); },
          Outcome::complete, 1 },
        { "a channel count of 0 aborts",
          [] { Archive a; a.header (1, 0).block (both (sourceFields ("s", 48000.0, 0), liveState())); return a.bytes(); }, Outcome::abort },
        { "a range start 5, length 0 decodes as 5..5",
          [] { Archive a; a.header (0, 1).block (both (modificationFields ("m", 5, 0), liveState())); return a.bytes(); },
          Outcome::complete, 0, 1, 0,
          [] (const auto& d) { EXPECT_EQ (d.audioModifications[0].sourceRange, juce::Range<std::int64_t> (5, 5)); } },
        { "a negative source sample count aborts",
          [] { Archive a; a.header (1, 0).block (both (sourceFields ("s", 48000.0, 2, -1), liveState())); return a.bytes(); },
          Outcome::abort },
        { "a source sample count of 0 passes",
          [] { Archive a; a.header (1, 0).block (both (sourceFields ("s", 48000.0, 2, 0), liveState())); return a.bytes(); },
          Outcome::complete, 1 },
        { "a negative range start aborts",
          [] { Archive a; a.header (0, 1).block (both (modificationFields ("m", -1, 10), liveState())); return a.bytes(); },
          Outcome::abort },
        { "a negative range length aborts",
          [] { Archive a; a.header (0, 1).block (both (modificationFields ("m", 0, -1), liveState())); return a.bytes(); },
          Outcome::abort },
        { "a range that overflows aborts",
          [] { Archive a; a.header (0, 1).block (both (modificationFields ("m", 5, std::numeric_limits<std::int64_t>::max()), liveState())); return a.bytes(); },
          Outcome::abort },
        { "\"LANA\" blocks of 0 and 1000 bytes are read and dropped",
          []
          {
              Archive a;
              a.header (1, 1)
                  .block ([] (Writer& w) { sourceFields ("s") (w); w.writeTargetState (live()); w.writeAnalysisState ({}); })
                  .block ([] (Writer& w) { modificationFields ("m") (w); w.writeTargetState (live()); w.writeAnalysisState (juce::MemoryBlock (1000, true)); });
              return a.bytes();
          },
          Outcome::complete, 1, 1, 0,
          [] (const auto& d)
          {
              // Empty for both, although the modification carried 1000 bytes: the reader moves
              // past an analysis block without keeping its content, so the next field is still
              // found.
              EXPECT_EQ (d.audioSources[0].analysisState.getSize(), 0u);
              EXPECT_EQ (d.audioModifications[0].analysisState.getSize(), 0u);
          } },
        { "bytes after an entry's last field are skipped",
          []
          {
              // The source ends with a string that belongs to no field. The modification after it
              // is decoded only if the reader jumps to the end given by the entry's length instead
              // of going on from where its last field ended.
              Archive a;
              a.header (1, 1)
                  .block ([] (Writer& w) { sourceFields ("s") (w); w.writeTargetState (live()); w.writeString ("padding"); })
                  .block (both (modificationFields ("m"), liveState()));
              return a.bytes();
          },
          Outcome::complete, 1, 1 },
    };

    // A track whose one region is invalid aborts the decoding: a region needs
    // an ID, finite starts and finite durations above 0.
    const auto inf = std::numeric_limits<double>::infinity();
    // The rows below differ from the valid default of 0, 1, 2, 1 in one value each, or only in the
    // ID, so each tests one rule. Their flags are 0, as a nonzero flag leads to a skip and not to
    // the abort expected here.
    const auto nan = std::nan ("");
    const struct
    {
        const char* what;
        const char* id;
        RegionTimes times;
    } invalidRegions[] {
        { "a region without an ID aborts", "", {} },
        { "a region with a NaN modification start aborts", "mod", { nan, 1.0, 2.0, 1.0 } },
        { "a region with an infinite playback start aborts", "mod", { 0.0, 1.0, -inf, 1.0 } },
        { "a region with a modification duration of 0 aborts", "mod", { 0.0, 0.0, 2.0, 1.0 } },
        { "a region with a negative playback duration aborts", "mod", { 0.0, 1.0, 2.0, -1.0 } },
        { "a region with an infinite modification duration aborts", "mod", { 0.0, inf, 2.0, 1.0 } },
        { "a region with a NaN playback duration aborts", "mod", { 0.0, 1.0, 2.0, nan } },
    };
    // The first table is const, so the generated rows are added to a copy and both kinds run
    // through the same loop.
    auto allCases = cases;
    for (const auto& region : invalidRegions)
        allCases.push_back ({ region.what,
                              [=]
                              {
                                  Archive a;
                                  a.header (0, 1);
                                  validModification (a);
                                  // Region is a reference into invalidRegions, but the capture by
                                  // value copies the struct, so the stored function does not
                                  // depend on the loop variable. The ID inside stays a pointer to
                                  // a literal.
                                  a.then ([] (Writer& w) { w.writeRegionSequenceSection (1); }).block ([=] (Writer& w)
                                  {
                                      w.writeString ("track");
                                      w.writeInt (0);
                                      w.writeInt (1);
                                      regionFields (region.id, 0, region.times) (w);
                                      w.writeTargetState (live());
                                  });
                                  return a.bytes();
                              },
                              Outcome::abort });

    for (const auto& c : allCases)
    {
        SCOPED_TRACE (c.what);
        const auto decoded = decode (c.build());
        EXPECT_EQ (decoded.outcome, c.outcome);
        EXPECT_EQ (decoded.audioSources.size(), c.sources);
        EXPECT_EQ (decoded.audioModifications.size(), c.modifications);
        EXPECT_EQ (decoded.regionSequences.size(), c.tracks);
        // The counts above are checked with EXPECT, which carries on after a failure. Without this
        // guard, a case with too few entries would index past the end of a list and crash the run
        // instead of reporting.
        if (c.check && decoded.audioSources.size() == c.sources && decoded.audioModifications.size() == c.modifications
            && decoded.regionSequences.size() == c.tracks)
            c.check (decoded);
    }
}

// Tests readParameterState alone, with XML that the writer would not produce. It accepts only an
// element of the right name with nothing inside it, and it refuses text with more than three '<'.
TEST (LoudnessARAArchiveTest, ParameterStateGate)
{
    struct Case
    {
        const char* what;
        std::string xml;
        bool accepted;
        std::vector<const char*> properties = {};
    };

    // The refused rows with something inside an element stay within the limit of '<': the child
    // element has three, the text child two and both processing instructions three. So it is their
    // structure that refuses them and not the count. The row with four would otherwise be valid,
    // which leaves the count as its only fault.
    const std::vector<Case> cases {
        { "attributes only", R"(<LoudnessParameterState a="1" b="x"/>)", true, { "a", "b" } },
        { "declaration, comment and element: three '<'",
          R"(<?xml version="1.0" encoding="UTF-8"?><!-- c --><LoudnessParameterState a="1"/>)", true, { "a" } },
        { "four '<'", R"(<?xml version="1.0"?><!-- c --><!-- d --><LoudnessParameterState a="1"/>)", false },
        { "a child element", R"(<LoudnessParameterState a="1"><c/></LoudnessParameterState>)", false },
        { "a text child", R"(<LoudnessParameterState>v</LoudnessParameterState>)", false },
        { "a processing instruction inside another element", "<x><?x?>v</x>", false },
        { "a processing instruction inside the element", "<LoudnessParameterState><?x?>v</LoudnessParameterState>", false },
        { "another element", R"(<Other a="1"/>)", false },
        { "the tag in lower case", R"(<loudnessparameterstate a="1"/>)", true, { "a" } },
        { "NaN dropped, infinities kept",
          R"(<LoudnessParameterState a="nan" b="inf" c="-inf" d="NaN" e="2.5"/>)", true, { "b", "c", "e" } },
        { "not XML", "LoudnessParameterState", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto block = binaryXml (c.xml);
        juce::MemoryOutputStream out;
        // The reader expects the 64-bit size and then the block. The tag that precedes them in an
        // archive has been consumed by the time readParameterState is called, so none is written.
        out.writeInt64 ((juce::int64) block.getSize());
        out.write (block.getData(), block.getSize());
        juce::MemoryInputStream input (out.getMemoryBlock(), true);
        LoudnessARAArchiveReader reader (input);

        juce::ValueTree tree;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (reader.readParameterState (tree), c.accepted);
        EXPECT_TRUE (reader.ok()); // a refused tree refuses the entry, not the stream
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10)); // a hang bound, not a speed
        if (c.accepted)
        {
            // An ASSERT, because the loop below indexes the expected names by the tree's own
            // property count. It compares names in order, so a dropped NaN must leave the others
            // in their places.
            ASSERT_EQ (tree.getNumProperties(), (int) c.properties.size());
            for (int i = 0; i < tree.getNumProperties(); ++i)
                EXPECT_EQ (tree.getPropertyName (i).toString(), juce::String (c.properties[(size_t) i]));
        }
        else
        {
            // A refusal leaves the caller's tree invalid, so nothing from rejected XML can be
            // applied by mistake.
            EXPECT_FALSE (tree.isValid());
        }
    }
}

// A NaN is written as the text it always had (the framework's own conversion of
// it is undefined behaviour), and a restore still drops it.
TEST (LoudnessARAArchiveTest, ANaNInAParameterTreeIsWrittenAsItsTextAndDroppedOnRestore)
{
    // Writes a tree with the two given values and returns all its bytes, tag included, so that two
    // ways of storing a NaN can be compared exactly. One value sits in a child node, which shows
    // that the conversion reaches below the top level.
    const auto written = [] (const juce::var& nan, const juce::var& negativeNaN)
    {
        juce::ValueTree tree ("LoudnessParameterState");
        tree.setProperty ("a", nan, nullptr);
        tree.setProperty ("b", std::numeric_limits<double>::infinity(), nullptr);
        tree.setProperty ("c", 2.5, nullptr);
        juce::ValueTree child ("Slot");
        child.setProperty ("d", negativeNaN, nullptr);
        tree.appendChild (child, nullptr);
        juce::MemoryOutputStream out;
        Writer writer (out);
        EXPECT_TRUE (writer.writeParameterState (0x4c4f5544, tree));
        return out.getMemoryBlock();
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The sign is kept: a negative NaN has to give the same bytes as the text "-nan". Comparing
    // whole blocks also shows that infinity and ordinary numbers beside the NaN come out the same
    // in both.
    const auto asNumbers = written (nan, -nan);
    EXPECT_EQ (asNumbers, written ("nan", "-nan"));

    // A second tree without children, because the gate on reading refuses any child element and
    // the tree above could not be restored.
    juce::ValueTree flat ("LoudnessParameterState");
    flat.setProperty ("a", nan, nullptr);
    flat.setProperty ("b", 1.0, nullptr);
    juce::MemoryOutputStream out;
    Writer writer (out);
    ASSERT_TRUE (writer.writeParameterState (0x4c4f5544, flat));
    // Reads from out in place, so out must neither be written to nor destroyed while input is in
    // use.
    juce::MemoryInputStream input (out.getData(), out.getDataSize(), false);
    input.setPosition (4); // past the tag
    LoudnessARAArchiveReader reader (input);
    juce::ValueTree restored;
    ASSERT_TRUE (reader.readParameterState (restored));
    EXPECT_FALSE (restored.hasProperty ("a"));
    EXPECT_EQ ((double) restored.getProperty ("b"), 1.0);
}

// Every row makes one read fail and then tries another for which enough bytes would be there.
// Because a failure sticks, a caller may chain several reads and check only the end result,
// without working on values read from a misplaced position.
TEST (LoudnessARAArchiveTest, ReadsPastWhatIsThereClearOkAndEveryLaterReadFails)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryOutputStream&)> bytes;
        std::function<bool (LoudnessARAArchiveReader&)> read;
    };

    // Each row leaves one cause for its failure. The block of 100 is allowed by its limit of 100,
    // so the missing bytes refuse it; the block of 9 has 24 bytes behind it, so its limit of 8
    // does. The last row enters an entry of 4 bytes and asks for 8, which the stream has but the
    // entry does not. A failed string read also leaves the caller's string as it was.
    const std::vector<Case> cases {
        { "a string of length -1", [] (auto& o) { o.writeInt (-1); o.writeInt (0); },
          [] (auto& r)
          {
              std::string s = "untouched";
              const bool read = r.readString (s);
              EXPECT_EQ (s, "untouched");
              return read;
          } },
        { "a string longer than the bytes left", [] (auto& o) { o.writeInt (100); o.write ("abc", 3); },
          [] (auto& r) { std::string s; return r.readString (s); } },
        { "a memory block larger than the bytes left", [] (auto& o) { o.writeInt64 (100); o.writeInt64 (0); },
          [] (auto& r) { juce::MemoryBlock b; return r.readMemoryBlock (b, 100); } },
        { "a memory block above its largest size", [] (auto& o) { o.writeInt64 (9); o.writeInt64 (0); o.writeInt64 (0); },
          [] (auto& r) { juce::MemoryBlock b; return r.readMemoryBlock (b, 8); } },
        { "a sized block longer than the bytes left", [] (auto& o) { o.writeInt64 (100); o.writeInt64 (0); },
          [] (auto& r) { std::int64_t end = 0; return r.beginSizedBlock (end); } },
        { "a read past the end of an entry", [] (auto& o) { o.writeInt64 (4); o.writeInt64 (0); },
          [] (auto& r)
          {
              std::int64_t end = 0, value = 0;
              return r.beginSizedBlock (end) && r.readInt64 (value);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryOutputStream out;
        c.bytes (out);
        out.writeInt64 (0); // something a later read could take, were ok not sticky
        juce::MemoryInputStream input (out.getMemoryBlock(), true);
        LoudnessARAArchiveReader reader (input);

        EXPECT_FALSE (c.read (reader));
        EXPECT_FALSE (reader.ok());
        int later = 0;
        EXPECT_FALSE (reader.readInt (later));
    }
}

// The frozen tree is handed to the writer for all three stages, and only the committed one may put
// it in the archive. A started state that carries one makes the decoder abort the whole archive,
// so the writer has to drop it.
TEST (LoudnessARAArchiveTest, OnlyAFrozenStageWritesItsFrozenTree)
{
    const auto current = parameters ({ { "targetLoudnessV2", -14.0 } });
    const auto frozen = parameters ({ { "targetLoudnessV2", -18.0 } });

    for (const auto stage : { ARA_TARGET_STAGE_COMMITTED, ARA_TARGET_STAGE_STARTED, ARA_TARGET_STAGE_NONE })
    {
        SCOPED_TRACE (stage);
        juce::MemoryOutputStream out;
        Writer writer (out);
        ASSERT_TRUE (writer.writeTargetState (stateOf (stage, current, frozen)));

        const auto bytes = out.getMemoryBlock();
        // Looks at the bytes themselves, so the writer is judged on its own; a reader that ignored
        // the tree would hide one written by mistake.
        const bool hasFrozenTag = containsTag (bytes, "ACPM");
        EXPECT_EQ (hasFrozenTag, stage == ARA_TARGET_STAGE_COMMITTED);

        juce::MemoryInputStream input (bytes, false);
        LoudnessARAArchiveReader reader (input);
        TargetState read;
        ASSERT_TRUE (reader.readTargetState (read));
        EXPECT_EQ (read.stage, stage);
        EXPECT_TRUE (sameTree (read.parameters, current));
        EXPECT_TRUE (stage == ARA_TARGET_STAGE_COMMITTED ? sameTree (read.frozenParameters, frozen)
                                                         : ! read.frozenParameters.isValid());
    }

    // A frozen stage without a frozen tree writes none either; an invalid tree is not written at all.
    juce::MemoryOutputStream out;
    Writer writer (out);
    EXPECT_TRUE (writer.writeTargetState (stateOf (ARA_TARGET_STAGE_COMMITTED, current)));
    EXPECT_FALSE (containsTag (out.getMemoryBlock(), "ACPM"));
    // The two results mean different things: false says that this state could not be written,
    // while ok() reports on the stream. A caller that checks only ok() would miss an invalid tree
    // and leave an entry without its state.
    EXPECT_FALSE (writer.writeTargetState (stateOf (ARA_TARGET_STAGE_STARTED, {})));
    EXPECT_TRUE (writer.ok()); // the caller gives up; the stream is not to blame
}

TEST (LoudnessARAArchiveTest, AStreamThatDoesNotKnowItsLengthIsBelievedOnlyAsFarAsBytesArrive)
{
    // Entries decode as usual; with no end to go by, decoding stops after them.
    Archive full;
    // A well-formed archive with one source, one modification and one track. From a stream of
    // known length all three would be decoded, so the missing track below is due to the unknown
    // length alone.
    full.header (1, 1).block (both (sourceFields ("s"), liveState())).block (both (modificationFields ("m"), liveState()));
    full.then ([] (Writer& w) { w.writeRegionSequenceSection (1); }).block (trackEntry ("track"));
    {
        UnknownLengthStream input (full.bytes());
        const auto decoded = Controller::decodeArchive (input, nullptr);
        EXPECT_EQ (decoded.outcome, Outcome::complete);
        EXPECT_EQ (decoded.audioSources.size(), 1u);
        EXPECT_EQ (decoded.audioModifications.size(), 1u);
        // The outcome is still complete: the tracks are lost but sources and modifications are
        // restored. Without an end to compare with, the decoder can't tell whether a section
        // follows or the archive is over, and it must not turn that into an abort.
        EXPECT_TRUE (decoded.regionSequences.empty());
    }

    // Lengths far beyond what follows: the read runs dry and gives up.
    const std::vector<std::pair<const char*, std::function<void (Writer&)>>> cases {
        { "a string of 2 GB", [] (Writer& w) { w.writeInt (std::numeric_limits<std::int32_t>::max()); w.writeString ("ten bytes!"); } },
        { "an entry of 1 TB", [] (Writer& w) { w.writeInt64 (std::int64_t (1) << 40); w.writeString ("id"); } },
    };
    for (const auto& [what, write] : cases)
    {
        SCOPED_TRACE (what);
        Archive a;
        a.header (1, 0).then ([=] (Writer& w) { w.writeInt64 (1000); write (w); });
        UnknownLengthStream input (a.bytes());
        EXPECT_EQ (Controller::decodeArchive (input, nullptr).outcome, Outcome::abort);
    }

    // A string of several pieces arrives whole.
    const std::string long_ (LoudnessARAArchiveReader::pieceBytes * 2 + 17, 'q');
    juce::MemoryOutputStream out;
    Writer (out).writeString (long_);
    UnknownLengthStream input (out.getMemoryBlock());
    LoudnessARAArchiveReader reader (input);
    std::string read;
    ASSERT_TRUE (reader.readString (read));
    EXPECT_EQ (read, long_);
}

TEST (LoudnessARAArchiveTest, TrackIdentityOrderAndTolerance)
{
    using Region = LoudnessARARegionDescriptor;
    // Only the ID and the playback start vary, the two things the sorting is tested on; the other
    // values are equal and can't influence the order.
    const auto at = [] (const char* id, double playbackStart) { return Region { id, 0.0, 1.0, playbackStart, 1.0, 0 }; };

    // The ID sorts before the playback start; bytes compare unsigned, a prefix first.
    LoudnessARAArchiveIdentity identity { "t", { at ("b", 0.0), at ("\xC3\xA9", 0.0), at ("a", 10.0), at ("ab", 0.0), at ("a", 5.0) }, 0 };
    identity.canonicalize();
    std::vector<std::pair<std::string, double>> order;
    for (const auto& r : identity.regions)
        order.emplace_back (r.persistentID, r.startInPlaybackTime);
    EXPECT_EQ (order, (std::vector<std::pair<std::string, double>> {
                          { "a", 5.0 }, { "a", 10.0 }, { "ab", 0.0 }, { "b", 0.0 }, { "\xC3\xA9", 0.0 } }));

    struct Case
    {
        double a, b;
        bool matches;
    };
    // The tolerance is the larger of a relative and an absolute one. At 100 the relative part
    // allows 1e-8, so 5e-9 passes; at 1e12 it allows 100, so 50 passes. Near 0 the relative part
    // vanishes and 1e-10 remains, which is itself still a match. NaN matches nothing, not even
    // another NaN.
    const std::vector<Case> cases {
        { 100.0, 100.000000005, true }, // 5e-9 within 1e-10 relative
        { 0.0, 2e-10, false },          // beyond 1e-10 absolute
        { 0.0, 1e-10, true },
        { 1e12, 1e12 + 50.0, true },
        { std::nan (""), std::nan (""), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.a) + " / " + std::to_string (c.b));
        // Puts the pair into one of the four times at a time while the other three stay equal, so
        // a time that the comparison left out would show up as a failure naming its field.
        for (int field = 0; field < 4; ++field)
        {
            auto x = at ("m", 1.0), y = at ("m", 1.0);
            double* xs[] = { &x.startInModificationTime, &x.durationInModificationTime, &x.startInPlaybackTime, &x.durationInPlaybackTime };
            double* ys[] = { &y.startInModificationTime, &y.durationInModificationTime, &y.startInPlaybackTime, &y.durationInPlaybackTime };
            *xs[field] = c.a;
            *ys[field] = c.b;
            EXPECT_EQ (x.geometryMatches (y), c.matches) << "field " << field;
        }
    }
    // A different ID or different flags rule out a match even when all times agree.
    EXPECT_FALSE (at ("m", 0.0).geometryMatches (at ("n", 0.0)));
    EXPECT_FALSE (at ("m", 0.0).geometryMatches (Region { "m", 0.0, 1.0, 0.0, 1.0, 1 }));
}

TEST (LoudnessARAArchiveTest, ARestoredTreeGivesATargetsEngineOnlyValuesItsHostParametersCouldHave)
{
    // The tree keeps what the archive held (only NaN is dropped there); the
    // state reader skips what is not finite and keeps every float within the
    // host parameter's range, deferred or not.
    const auto range = PluginParamCatalogue::floatInfo (FloatParam::targetLoudnessV2).hostRange (PluginEdition::plugin);
    ASSERT_TRUE (range.registered);

    struct Case
    {
        const char* what;
        const char* key;
        double value;
        float expected;
    };
    // Stands for "keeps the value it had", which is known only once a target exists. It is
    // recognised with isnan, since a NaN compares unequal to everything, itself included.
    const float unchanged = std::numeric_limits<float>::quiet_NaN();
    // 1e30 still fits a float and is brought to the nearest bound. 1e300 is finite as a double but
    // above the largest float, about 3.4e38, so it counts as not finite and is skipped, leaving
    // the parameter alone.
    const std::vector<Case> cases {
        { "far above", "targetLoudnessV2", 1e30, range.max },
        { "far below", "targetLoudnessV2", -1e30, range.min },
        { "above float's range", "targetLoudnessV2", 1e300, unchanged },
        { "infinite", "targetLoudnessV2", std::numeric_limits<double>::infinity(), unchanged },
        { "inside", "targetLoudnessV2", -17.0, -17.0f },
        { "the earlier key, far above", "targetLoudness", 1e30, range.max },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordingTarget target;
        // Each case has a new target, so this is the engine's initial value and no earlier case
        // can have changed it.
        const float before = target.engine.floatValues[FloatParam::targetLoudnessV2];

        auto tree = target.createParameterTree();
        // The tree made from the target already has the current key. It is removed so that the
        // earlier key is the only source of the value; with both present the test could not tell
        // which one was applied.
        if (juce::String (c.key) != "targetLoudnessV2")
            tree.removeProperty ("targetLoudnessV2", nullptr);
        tree.setProperty (c.key, c.value, nullptr);

        LoudnessStateSerializationBase<false> serializer (&target.engine);
        serializer.applyParametersFromState (tree);

        const float applied = target.engine.floatValues[FloatParam::targetLoudnessV2];
        EXPECT_EQ (applied, std::isnan (c.expected) ? before : c.expected);
    }
}

TEST (LoudnessARAArchiveTest, KeptTracksAreListedOnlyWhenTheRestoreCoversEveryRegionsModification)
{
    LoudnessARATestDocument document ("Filter");
    ASSERT_TRUE (document.isValid());
    LoudnessARATestAudioSource hostSource;
    const auto ref = document.documentControllerRef;

    addSourceAndModification (document, hostSource, "current");
    ASSERT_NE (document.audioModificationRef, nullptr);

    // Tracks playing "current", "archived" (the host maps it to "current" when
    // it says so), both, and one the document does not have.
    const auto trackOf = [] (std::vector<const char*> ids)
    {
        return [=] (Writer& w)
        {
            w.writeString (ids.front());
            w.writeInt (0);
            w.writeInt ((int) ids.size());
            for (const auto* id : ids)
                regionFields (id) (w);
            w.writeTargetState (live());
        };
    };
    Archive archive;
    // The count of 4 must match the four blocks that follow. No modifications are listed in the
    // archive: whether a track is kept is decided by the filter and the document, not by entries
    // beside it.
    archive.header (0, 0).then ([] (Writer& w) { w.writeRegionSequenceSection (4); });
    archive.block (trackOf ({ "current" })).block (trackOf ({ "archived" })).block (trackOf ({ "archived", "current" }))
        .block (trackOf ({ "missing" }));
    const auto bytes = archive.bytes();

    // The two arrays are read in pairs: the archived ID at an index is restored onto the current
    // ID at the same index. Here both lead to the one modification the document has, so the track
    // playing both is covered as well.
    const ara::ARAPersistentID archivedIDs[] = { "archived", "current" };
    const ara::ARAPersistentID currentIDs[] = { "current", "current" };
    const ara::ARARestoreObjectsFilter mapping { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 0, nullptr, nullptr,
                                                 2, archivedIDs, currentIDs };
    const ara::ARAPersistentID keptIDs[] = { "current" };
    // A null pointer in the last place means that the archived IDs are also the current ones. Only
    // "current" is listed, so the track that plays "archived" and "current" falls out: one region
    // without a target is enough.
    const ara::ARARestoreObjectsFilter unchangedIDs { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 0, nullptr,
                                                      nullptr, 1, keptIDs, nullptr };

    auto* controller = ara::ARADocumentController::fromRef (ref);
    ASSERT_NE (controller, nullptr);
    struct Case
    {
        const char* what;
        const ara::ARARestoreObjectsFilter* filter;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases {
        { "no filter from the host: each ID restores its namesake", nullptr, { "current" } },
        { "the host's mapping", &mapping, { "current", "archived", "archived" } },
        { "archived IDs without current ones: the IDs did not change", &unchangedIDs, { "current" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same bytes are decoded for each filter, through a new stream each time, so the
        // differences between the lists come from the filter alone.
        const ara::RestoreObjectsFilter filter (*controller, c.filter);
        juce::MemoryInputStream input (bytes, false);
        const auto decoded = Controller::decodeArchive (input, &filter);
        // Tracks that are left out do not spoil the archive. The outcome stays complete even where
        // only one of four is listed.
        ASSERT_EQ (decoded.outcome, Outcome::complete);
        std::vector<std::string> listed;
        for (const auto& entry : decoded.regionSequences)
            listed.push_back (entry.identity.name);
        EXPECT_EQ (listed, c.listed);
    }
}

// A restore filter without current IDs restores each archived object onto the
// object that has its ID now; an ID the document lacks restores nothing.
TEST (LoudnessARAArchiveTest, ARestoreFilterWithoutCurrentIDsRestoresEachIDOntoItsNamesake)
{
    LoudnessARATestDocument document ("Namesakes");
    ASSERT_TRUE (document.isValid());
    LoudnessARATestAudioSource hostSource;
    const auto ref = document.documentControllerRef;

    addSourceAndModification (document, hostSource, "modification");
    ASSERT_NE (document.audioModificationRef, nullptr);

    auto* controller = ara::ARADocumentController::fromRef (ref);
    ASSERT_NE (controller, nullptr);

    // "gone" is named by the filter but does not exist in the document, so it tests the lookup of
    // the object and not just the list of IDs.
    const ara::ARAPersistentID sourceIDs[] = { "source", "gone" };
    const ara::ARAPersistentID modificationIDs[] = { "modification", "gone" };
    const ara::ARARestoreObjectsFilter namesakes { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 2, sourceIDs,
                                                   nullptr, 2, modificationIDs, nullptr };
    const ara::RestoreObjectsFilter filter (*controller, &namesakes);

    // Compared with the controller's own object for the ref, so the filter has to return that very
    // object and not merely one with the same ID.
    EXPECT_EQ (filter.getAudioSourceToRestoreStateWithID ("source"), controller->getAudioSource (document.audioSourceRef));
    EXPECT_EQ (filter.getAudioModificationToRestoreStateWithID ("modification"),
               controller->getAudioModification (document.audioModificationRef));
    EXPECT_EQ (filter.getAudioSourceToRestoreStateWithID ("gone"), nullptr);
    EXPECT_EQ (filter.getAudioModificationToRestoreStateWithID ("gone"), nullptr);
}
} // namespace loudness_ara_archive_test
