// The ARA layer as a host sees it: a scripted session through the C-style
// interface against a specialisation that records every hook and listener
// call, the edit-cycle rules, archives through the streams, refused creations
// and the binding of a plug-in instance.
#include "LoudnessARATestHost.h"

#include "ara/ARADocumentController.h"
#include "ara/ARARenderers.h"
#include "ara/AudioProcessorARAExtension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ara_layer_test
{
namespace
{
// One log serves all recording objects, because the layer creates and deletes them itself and a
// test cannot hand each its own. It outlives the document, so the teardown entries can be read
// after the document is gone.
std::vector<std::string>& callLog()
{
    static std::vector<std::string> log;
    return log;
}

void note (const std::string& entry)
{
    callLog().push_back (entry);
}

// A missing name becomes "?", which keeps it apart from an empty name in the expected lists.
std::string nameOf (const std::optional<std::string>& name)
{
    return name.value_or ("?");
}

//==============================================================================
// Model objects that listen to themselves and note every call.
struct RecordingDocument : ara::ARADocument, ara::ARADocumentListener
{
    // The object registers as its own listener, so one class shows both when the layer creates it
    // and which notifications it sends about it.
    explicit RecordingDocument (ara::ARADocumentController* c) : ara::ARADocument (c) { addListener (this); }
    // Comes after the willDestroyDocument entry in the log, which separates the notification from
    // the actual deletion.
    ~RecordingDocument() override { note ("~document"); }

    void willBeginEditing (ara::ARADocument*) override { note ("document willBeginEditing"); }
    void didEndEditing (ara::ARADocument*) override { note ("document didEndEditing"); }
    void didAddMusicalContextToDocument (ara::ARADocument*, ara::ARAMusicalContext* c) override
    {
        // The name can already be read here: the scripted session expects "context" in this entry,
        // so the properties must be applied before the listeners hear of the object.
        note ("document didAddMusicalContext " + nameOf (c->getName()));
    }
    void didAddRegionSequenceToDocument (ara::ARADocument*, ara::ARARegionSequence* s) override
    {
        note ("document didAddRegionSequence " + nameOf (s->getName()));
    }
    void willRemoveRegionSequenceFromDocument (ara::ARADocument*, ara::ARARegionSequence* s) override
    {
        note ("document willRemoveRegionSequence " + nameOf (s->getName()));
    }
    void didAddAudioSourceToDocument (ara::ARADocument*, ara::ARAAudioSource* s) override
    {
        note ("document didAddAudioSource " + nameOf (s->getName()));
    }
    void willRemoveAudioSourceFromDocument (ara::ARADocument*, ara::ARAAudioSource* s) override
    {
        note ("document willRemoveAudioSource " + nameOf (s->getName()));
    }
    void willRemoveMusicalContextFromDocument (ara::ARADocument*, ara::ARAMusicalContext* c) override
    {
        note ("document willRemoveMusicalContext " + nameOf (c->getName()));
    }
    void willDestroyDocument (ara::ARADocument*) override { note ("document willDestroyDocument"); }
};

// Notes what happens to one track. Entries carry the track's name as well as the region's, because
// a session has several tracks and a move between them must show which one lost the region and
// which one gained it.
struct RecordingSequence : ara::ARARegionSequence, ara::ARARegionSequenceListener
{
    RecordingSequence (ara::ARADocument* d, ara::ARARegionSequenceHostRef h) : ara::ARARegionSequence (d, h)
    {
        addListener (this);
    }
    // The base part is still whole while this body runs, so getName() can be used.
    ~RecordingSequence() override { note ("~sequence " + nameOf (getName())); }

    void didAddPlaybackRegionToRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* r) override
    {
        note ("sequence " + nameOf (getName()) + " didAddPlaybackRegion " + nameOf (r->getName()));
    }
    void willRemovePlaybackRegionFromRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* r) override
    {
        note ("sequence " + nameOf (getName()) + " willRemovePlaybackRegion " + nameOf (r->getName()));
    }
    void willDestroyRegionSequence (ara::ARARegionSequence*) override
    {
        note ("sequence " + nameOf (getName()) + " willDestroy");
    }
};

// Notes the source's property updates, sample access and modifications. Most entries leave out the
// source's own name, as the tests keep one source per document.
struct RecordingSource : ara::ARAAudioSource, ara::ARAAudioSourceListener
{
    RecordingSource (ara::ARADocument* d, ara::ARAAudioSourceHostRef h) : ara::ARAAudioSource (d, h) { addListener (this); }
    ~RecordingSource() override { note ("~source"); }

    void willUpdateAudioSourceProperties (ara::ARAAudioSource*, const ara::AudioSourceProperties& p) override
    {
        // Logs the old name from the object and the new one from the incoming properties. Renaming
        // "source" to "renamed" gives "source -> renamed" only if the object is still unchanged at
        // this point.
        note ("source willUpdateProperties " + nameOf (getName()) + " -> " + nameOf (p.name));
    }
    void didUpdateAudioSourceProperties (ara::ARAAudioSource*) override
    {
        // By now getName() must give the new name, so this entry together with the one before
        // shows that the change falls between the two calls.
        note ("source didUpdateProperties " + nameOf (getName()));
    }
    void willEnableAudioSourceSamplesAccess (ara::ARAAudioSource*, bool enable) override
    {
        // The direction is part of the entry, since the same pair of calls reports both switching
        // on and switching off.
        note (std::string ("source willEnableSamplesAccess ") + (enable ? "on" : "off"));
    }
    void didEnableAudioSourceSamplesAccess (ara::ARAAudioSource*, bool enable) override
    {
        note (std::string ("source didEnableSamplesAccess ") + (enable ? "on" : "off"));
    }
    void didAddAudioModificationToAudioSource (ara::ARAAudioSource*, ara::ARAAudioModification* m) override
    {
        note ("source didAddAudioModification " + nameOf (m->getName()));
    }
    void willRemoveAudioModificationFromAudioSource (ara::ARAAudioSource*, ara::ARAAudioModification* m) override
    {
        note ("source willRemoveAudioModification " + nameOf (m->getName()));
    }
    void willDestroyAudioSource (ara::ARAAudioSource*) override { note ("source willDestroy"); }
};

struct RecordingModification : ara::ARAAudioModification, ara::ARAAudioModificationListener
{
    // The last argument is the modification being cloned, or null for a new one. It is handed to
    // the base class, which is where any state would be taken over.
    RecordingModification (ara::ARAAudioSource* s, ara::ARAAudioModificationHostRef h, const ara::ARAAudioModification* c)
        : ara::ARAAudioModification (s, h, c)
    {
        addListener (this);
    }
    // The name tells the original from its clone, so the log shows that the clone "m2" goes before
    // "m1".
    ~RecordingModification() override { note ("~modification " + nameOf (getName())); }

    void didAddPlaybackRegionToAudioModification (ara::ARAAudioModification*, ara::ARAPlaybackRegion* r) override
    {
        note ("modification " + nameOf (getName()) + " didAddPlaybackRegion " + nameOf (r->getName()));
    }
    void willRemovePlaybackRegionFromAudioModification (ara::ARAAudioModification*, ara::ARAPlaybackRegion* r) override
    {
        note ("modification " + nameOf (getName()) + " willRemovePlaybackRegion " + nameOf (r->getName()));
    }
    void willDestroyAudioModification (ara::ARAAudioModification*) override
    {
        note ("modification " + nameOf (getName()) + " willDestroy");
    }
};

// Notes a region's updates and its end. Its joining and leaving of tracks and modifications is
// reported by those objects, not by the region.
struct RecordingRegion : ara::ARAPlaybackRegion, ara::ARAPlaybackRegionListener
{
    RecordingRegion (ara::ARAAudioModification* m, ara::ARAPlaybackRegionHostRef h) : ara::ARAPlaybackRegion (m, h)
    {
        addListener (this);
    }
    ~RecordingRegion() override { note ("~region " + nameOf (getName())); }

    void willUpdatePlaybackRegionProperties (ara::ARAPlaybackRegion*, const ara::PlaybackRegionProperties&) override
    {
        // The incoming properties are ignored: the update made by the scripted session changes
        // only the track, and the two sequences log that.
        note ("region " + nameOf (getName()) + " willUpdateProperties");
    }
    void didUpdatePlaybackRegionProperties (ara::ARAPlaybackRegion*) override
    {
        note ("region " + nameOf (getName()) + " didUpdateProperties");
    }
    void willDestroyPlaybackRegion (ara::ARAPlaybackRegion*) override
    {
        note ("region " + nameOf (getName()) + " willDestroy");
    }
};

// Records every hook; stores "abc", a gap and "x" and reads back what it wrote.
class RecordingSpecialisation : public ara::ARADocumentControllerSpecialisation
{
public:
    // The base class keeps the controller, which doCreateDocument() asks for again when it builds
    // the document.
    explicit RecordingSpecialisation (ara::ARADocumentController& c) : ara::ARADocumentControllerSpecialisation (c) {}
    ~RecordingSpecialisation() override { note ("~specialisation"); }

    ara::ARADocument* doCreateDocument() override
    {
        note ("doCreateDocument");
        // The layer owns what these creation hooks return. No test deletes the objects, yet their
        // destructors' entries appear in the teardown log.
        return new RecordingDocument (&getDocumentController());
    }
    ara::ARARegionSequence* doCreateRegionSequence (ara::ARADocument* d, ara::ARARegionSequenceHostRef h) override
    {
        // Noted before the object is built, so the hook's entry comes ahead of the document's
        // didAdd entry for the same object.
        note ("doCreateRegionSequence");
        return new RecordingSequence (d, h);
    }
    ara::ARAAudioSource* doCreateAudioSource (ara::ARADocument* d, ara::ARAAudioSourceHostRef h) override
    {
        note ("doCreateAudioSource");
        return new RecordingSource (d, h);
    }
    ara::ARAAudioModification* doCreateAudioModification (ara::ARAAudioSource* s, ara::ARAAudioModificationHostRef h,
                                                          const ara::ARAAudioModification* clone) override
    {
        // The pointer is null for an ordinary creation, which is logged as "none"; for a clone the
        // original's name shows that the right object was passed on.
        note ("doCreateAudioModification clone of " + (clone != nullptr ? nameOf (clone->getName()) : "none"));
        return new RecordingModification (s, h, clone);
    }
    ara::ARAPlaybackRegion* doCreatePlaybackRegion (ara::ARAAudioModification* m, ara::ARAPlaybackRegionHostRef h) override
    {
        note ("doCreatePlaybackRegion");
        return new RecordingRegion (m, h);
    }
    void willBeginEditing (ara::ARADocument*) override { note ("specialisation willBeginEditing"); }
    void didEndEditing (ara::ARADocument*) override { note ("specialisation didEndEditing"); }

    bool doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::StoreObjectsFilter* filter) override
    {
        // The filter is used without a null test, so the layer has to supply one even when the
        // host asks for everything. The counts show what it selected.
        note ("doStoreObjectsToStream sources " + std::to_string (filter->getAudioSourcesToStore().size())
              + " modifications " + std::to_string (filter->getAudioModificationsToStore().size()));
        // Writes bytes 0 to 2, jumps to 10 and writes one more, so the archive is 11 bytes long
        // and bytes 3 to 9 were never written. The chain stops at the first failure and returns
        // false.
        return output.write ("abc", 3) && output.setPosition (10) && output.write ("x", 1);
    }

    bool doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::RestoreObjectsFilter*) override
    {
        // The buffer is larger than the 11 stored bytes, so one read meets the end of the stream.
        // It starts as zeros, so after a short read byte 10 is not 'x' and " gap" is missing from
        // the log.
        char bytes[16] {};
        const int read = input.read (bytes, (int) sizeof (bytes));
        note ("doRestoreObjectsFromStream length " + std::to_string (input.getTotalLength()) + " read "
              + std::to_string (read) + " " + std::string (bytes, 3) + (bytes[10] == 'x' && bytes[5] == 0 ? " gap" : ""));
        // Reports success whatever was read; the log entry is what the test compares.
        return true;
    }
};

// Builds the factory that makes the layer create a RecordingSpecialisation for each document
// controller.
const ara::ARAFactory* recordingFactory()
{
    ara::ARAFactoryConfig config;
    config.factoryID = "test.recording";
    // The same ID that a test archive carries by default, so archives stored here are accepted on
    // restore until a test changes their ID.
    config.documentArchiveID = LoudnessARATestArchive::defaultDocumentArchiveID;
    return ara::ARADocumentControllerSpecialisation::createARAFactory<RecordingSpecialisation> (config);
}

//==============================================================================
class ARALayerTest : public ::testing::Test
{
protected:
    // The log is static and would otherwise begin with the entries of an earlier test in the same
    // process.
    void SetUp() override { callLog().clear(); }

    // Returns the entries and leaves the log empty, so each comparison covers just the calls since
    // the previous one.
    std::vector<std::string> take() { return std::exchange (callLog(), {}); }

    ara::ARAMusicalContextRef createContext (LoudnessARATestDocument& doc, const char* name)
    {
        // ARA structures begin with their own size, from which the receiver tells which fields are
        // present. The order index is 0 and the colour is left out.
        const ara::ARAMusicalContextProperties p { sizeof (p), name, 0, nullptr };
        return doc.interfaceStruct->createMusicalContext (doc.documentControllerRef, token<ara::ARAMusicalContextHostRef>(), &p);
    }

    // The context is passed through as it is, null included, which the refusal test uses to ask
    // for a sequence without one.
    ara::ARARegionSequenceRef createSequence (LoudnessARATestDocument& doc, const char* name, ara::ARAMusicalContextRef context)
    {
        const ara::ARARegionSequenceProperties p { sizeof (p), name, 0, context, nullptr };
        return doc.interfaceStruct->createRegionSequence (doc.documentControllerRef, token<ara::ARARegionSequenceHostRef>(), &p);
    }

    ara::ARAAudioSourceRef createSource (LoudnessARATestDocument& doc, const char* name)
    {
        // The name is also the persistent ID, which the restore filter test relies on. The source
        // has 48000 samples at 48000 Hz, one second, in two channels.
        const ara::ARAAudioSourceProperties p { sizeof (p), name, name, 48000, 48000.0, 2, ara::kARAFalse };
        // The host reference is that of the fixture's fake audio source, not a bare token as for
        // the other objects.
        return doc.interfaceStruct->createAudioSource (doc.documentControllerRef, source.getHostRef(), &p);
    }

    ara::ARAAudioModificationRef createModification (LoudnessARATestDocument& doc, ara::ARAAudioSourceRef s, const char* name)
    {
        // As with sources, the name is given twice: once for display and once as the persistent
        // ID.
        const ara::ARAAudioModificationProperties p { sizeof (p), name, name };
        return doc.interfaceStruct->createAudioModification (doc.documentControllerRef, s,
                                                             token<ara::ARAAudioModificationHostRef>(), &p);
    }

    static ara::ARAPlaybackRegionProperties regionProperties (const char* name, ara::ARARegionSequenceRef sequence)
    {
        // The region takes the first second of the modification and plays it at time 0 for one
        // second, so nothing is stretched. The musical context is null, as the region is placed
        // through its sequence.
        return { sizeof (ara::ARAPlaybackRegionProperties), 0, 0.0, 1.0, 0.0, 1.0, nullptr, sequence, name, nullptr };
    }

    // Inside an edit: a context, the track "A", a source and its modification.
    void createTrackAndModification (LoudnessARATestDocument& doc)
    {
        // The order matters: the sequence needs the context and the modification needs the source.
        // The references go into the document's own fields, from which the fake host takes them at
        // teardown.
        doc.musicalContextRef = createContext (doc, "context");
        doc.regionSequenceRef = createSequence (doc, "A", doc.musicalContextRef);
        doc.audioSourceRef = createSource (doc, "source");
        doc.audioModificationRef = createModification (doc, doc.audioSourceRef, "m");
    }

    // In one edit: those and the region "r" on them; returns the region.
    ara::ARAPlaybackRegionRef createOneRegion (LoudnessARATestDocument& doc)
    {
        auto* c = doc.interfaceStruct;
        auto* ref = doc.documentControllerRef;
        // The layer refuses to create objects outside an edit, so everything up to the region
        // happens between this call and endEditing().
        c->beginEditing (ref);
        createTrackAndModification (doc);
        const auto p = regionProperties ("r", doc.regionSequenceRef);
        // The reference goes to the caller and not into doc.playbackRegionRef, so a test that
        // destroys the region itself leaves no stale reference there.
        auto region = c->createPlaybackRegion (ref, doc.audioModificationRef, token<ara::ARAPlaybackRegionHostRef>(), &p);
        c->endEditing (ref);
        return region;
    }

    template <typename Ref>
    Ref token()
    {
        // Each token is a separate heap object, so its address is unique and stays put when the
        // vector grows. The fixture keeps them all until the test body, and any document in it,
        // has ended.
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        return reinterpret_cast<Ref> (tokens.back().get());
    }

    // Besides acting as a sample source, its address serves as a reference that the layer never
    // handed out.
    LoudnessARATestAudioSource source;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
};

// Runs a host's whole session in four steps, each with its own expected log: creating the
// document, filling it, changing it and tearing it down. The lists are compared entire, so an
// extra, missing or reordered call fails the test.
TEST_F (ARALayerTest, ScriptedSessionGetsTheCallbacksInOrder)
{
    // The tests compare against this count, not against zero, so other live controllers in the
    // process would not matter.
    const int controllersBefore = ara::ARADocumentController::getLiveControllerCount();
    {
        // The inner block ends the document's life before the last comparison, which covers what
        // its destructor makes the layer do.
        LoudnessARATestDocument doc ("session", recordingFactory(), {});
        ASSERT_TRUE (doc.isValid());
        EXPECT_EQ (ara::ARADocumentController::getLiveControllerCount(), controllersBefore + 1);
        // Creating the document calls the hook but no listener; editing notifications start with
        // the first edit.
        EXPECT_EQ (take(), (std::vector<std::string> { "doCreateDocument" }));

        auto* c = doc.interfaceStruct;
        auto* ref = doc.documentControllerRef;

        // Creation and cloning.
        c->beginEditing (ref);
        // The specialisation has no creation hook for musical contexts, so the log shows only the
        // document's didAdd entry.
        doc.musicalContextRef = createContext (doc, "context");
        auto sequenceA = createSequence (doc, "A", doc.musicalContextRef);
        auto sequenceB = createSequence (doc, "B", doc.musicalContextRef);
        // Both tracks are recorded for the teardown, where the expected log has "B" removed before
        // "A".
        doc.regionSequenceRefs = { sequenceA, sequenceB };
        doc.audioSourceRef = createSource (doc, "source");
        doc.audioModificationRef = createModification (doc, doc.audioSourceRef, "m1");
        // The clone gets a name and persistent ID of its own, so that "m1" and "m2" stay distinct
        // in the log.
        const ara::ARAAudioModificationProperties cloneProperties { sizeof (cloneProperties), "m2", "m2" };
        // The hook must receive "m1" as the original, while the new object's own didAdd entry must
        // already say "m2".
        doc.clonedAudioModificationRef = c->cloneAudioModification (ref, doc.audioModificationRef,
                                                                    token<ara::ARAAudioModificationHostRef>(),
                                                                    &cloneProperties);
        const auto created = regionProperties ("r", sequenceA);
        doc.playbackRegionRef = c->createPlaybackRegion (ref, doc.audioModificationRef,
                                                         token<ara::ARAPlaybackRegionHostRef>(), &created);
        c->endEditing (ref);

        // The specialisation encloses the document: it hears of the edit first at the beginning
        // and last at the end. A new region is announced to its modification before its sequence,
        // and creation logs no property updates.
        EXPECT_EQ (take(), (std::vector<std::string> {
                               "specialisation willBeginEditing",
                               "document willBeginEditing",
                               "document didAddMusicalContext context",
                               "doCreateRegionSequence",
                               "document didAddRegionSequence A",
                               "doCreateRegionSequence",
                               "document didAddRegionSequence B",
                               "doCreateAudioSource",
                               "document didAddAudioSource source",
                               "doCreateAudioModification clone of none",
                               "source didAddAudioModification m1",
                               "doCreateAudioModification clone of m1",
                               "source didAddAudioModification m2",
                               "doCreatePlaybackRegion",
                               "modification m1 didAddPlaybackRegion r",
                               "sequence A didAddPlaybackRegion r",
                               "document didEndEditing",
                               "specialisation didEndEditing",
                           }));

        // The region joins another track; the source is renamed; access comes outside an edit.
        c->beginEditing (ref);
        // Only the sequence differs from the properties used at creation, so the calls that follow
        // come from the change of track alone.
        const auto moved = regionProperties ("r", sequenceB);
        c->updatePlaybackRegionProperties (ref, doc.playbackRegionRef, &moved);
        // The name changes while the persistent ID stays "source", so it remains the same source
        // for archives.
        const ara::ARAAudioSourceProperties renamed { sizeof (renamed), "renamed", "source", 48000, 48000.0, 2, ara::kARAFalse };
        c->updateAudioSourceProperties (ref, doc.audioSourceRef, &renamed);
        c->endEditing (ref);
        c->enableAudioSourceSamplesAccess (ref, doc.audioSourceRef, ara::kARATrue);
        // Records for the fake host that access is on; the teardown below switches it off before
        // it opens its edit.
        doc.samplesAccessEnabled = true;

        // The region leaves "A" and joins "B" between its own will and did entries. The
        // modification logs nothing, because the region still belongs to it.
        EXPECT_EQ (take(), (std::vector<std::string> {
                               "specialisation willBeginEditing",
                               "document willBeginEditing",
                               "region r willUpdateProperties",
                               "sequence A willRemovePlaybackRegion r",
                               "sequence B didAddPlaybackRegion r",
                               "region r didUpdateProperties",
                               "source willUpdateProperties source -> renamed",
                               "source didUpdateProperties renamed",
                               "document didEndEditing",
                               "specialisation didEndEditing",
                               "source willEnableSamplesAccess on",
                               "source didEnableSamplesAccess on",
                           }));
    }

    // The fake host's teardown: access off, then children first, then the controller.
    EXPECT_EQ (take(), (std::vector<std::string> {
                           "source willEnableSamplesAccess off",
                           "source didEnableSamplesAccess off",
                           "specialisation willBeginEditing",
                           "document willBeginEditing",
                           "sequence B willRemovePlaybackRegion r",
                           "modification m1 willRemovePlaybackRegion r",
                           "region r willDestroy",
                           "~region r",
                           "source willRemoveAudioModification m2",
                           "modification m2 willDestroy",
                           "~modification m2",
                           "source willRemoveAudioModification m1",
                           "modification m1 willDestroy",
                           "~modification m1",
                           "document willRemoveAudioSource renamed",
                           "source willDestroy",
                           "~source",
                           "document willRemoveRegionSequence B",
                           "sequence B willDestroy",
                           "~sequence B",
                           "document willRemoveRegionSequence A",
                           "sequence A willDestroy",
                           "~sequence A",
                           "document willRemoveMusicalContext context",
                           "document didEndEditing",
                           "specialisation didEndEditing",
                           "document willDestroyDocument",
                           "~document",
                           "~specialisation",
                       }));
    // The count is back at its start, so the controller itself is gone and not just its model
    // objects.
    EXPECT_EQ (ara::ARADocumentController::getLiveControllerCount(), controllersBefore);
}

// Makes allowed and refused calls in turn and compares one log at the end. A refused call shows up
// there by leaving no hook entry.
TEST_F (ARALayerTest, ModelEditsAndRestoresOnlyInsideAnEdit)
{
    LoudnessARATestDocument doc ("edits", recordingFactory(), {});
    ASSERT_TRUE (doc.isValid());
    auto* c = doc.interfaceStruct;
    auto* ref = doc.documentControllerRef;
    // Drops the entry for creating the document, which the expected list leaves out.
    take();

    // Outside an edit: creation refused, restore refused, store and sample access allowed.
    EXPECT_EQ (createSource (doc, "outside"), nullptr);
    LoudnessARATestArchive archive;
    // No objects exist yet, so the filter counts in the log are 0 and 0. The hook still writes its
    // bytes, and the archive is used again for the restores below.
    EXPECT_TRUE (doc.store (archive));
    // Goes straight to the interface because doc.restore() opens an edit of its own, as the log
    // shows, and could not test a restore outside one.
    EXPECT_EQ (c->restoreObjectsFromArchive (ref, archive.getReaderRef(), nullptr), ara::kARAFalse);

    c->beginEditing (ref);
    // Keeps the reference in the document so that the source is part of the teardown.
    doc.audioSourceRef = createSource (doc, "inside");
    c->endEditing (ref);
    ASSERT_NE (doc.audioSourceRef, nullptr);
    c->enableAudioSourceSamplesAccess (ref, doc.audioSourceRef, ara::kARATrue);
    doc.samplesAccessEnabled = true;

    // Runs with sample access on and inside the helper's edit, which gives the begin and end
    // entries around doRestoreObjectsFromStream.
    EXPECT_TRUE (doc.restore (archive));

    // An archive another plug-in wrote is refused even inside an edit.
    LoudnessARATestArchive foreign = archive;
    // The copy has the same bytes and differs in its ID alone, so nothing else can be the cause of
    // the refusal.
    foreign.documentArchiveID = "com.example.other";
    EXPECT_FALSE (doc.restore (foreign));

    const auto log = take();
    // The source refused outside an edit and the restore refused there have no entries at all. The
    // foreign archive accounts for the last four lines: its edit opens and closes with no restore
    // hook in between.
    const std::vector<std::string> expected {
        "doStoreObjectsToStream sources 0 modifications 0",
        "specialisation willBeginEditing",
        "document willBeginEditing",
        "doCreateAudioSource",
        "document didAddAudioSource inside",
        "document didEndEditing",
        "specialisation didEndEditing",
        "source willEnableSamplesAccess on",
        "source didEnableSamplesAccess on",
        "specialisation willBeginEditing",
        "document willBeginEditing",
        "doRestoreObjectsFromStream length 11 read 11 abc gap",
        "document didEndEditing",
        "specialisation didEndEditing",
        "specialisation willBeginEditing",
        "document willBeginEditing",
        "document didEndEditing",
        "specialisation didEndEditing",
    };
    EXPECT_EQ (log, expected);

    // The store wrote "abc", a zero gap and "x" by seeking.
    ASSERT_EQ (archive.bytes.size(), 11u);
    EXPECT_EQ (std::string (archive.bytes.begin(), archive.bytes.begin() + 3), "abc");
    // Byte 5 stands for the stretch from 3 to 9 that the hook skipped, which must read as zero.
    EXPECT_EQ (archive.bytes[5], 0);
    EXPECT_EQ (archive.bytes[10], 'x');
}

// Sends one bad request after another in a single open edit and then checks that the log holds
// nothing but the end of that edit.
TEST_F (ARALayerTest, RefusedInputChangesNothing)
{
    LoudnessARATestDocument doc ("refusals", recordingFactory(), {});
    ASSERT_TRUE (doc.isValid());
    auto* c = doc.interfaceStruct;
    auto* ref = doc.documentControllerRef;

    // The edit stays open for all the cases, so no refusal can be put down to a missing edit.
    c->beginEditing (ref);
    createTrackAndModification (doc);
    // Drops the entries of the valid set-up, leaving only what the refused calls might add.
    take();

    struct Case
    {
        const char* what;
        // Returns true when the layer refused, which for a creation means that it returned null.
        std::function<bool()> refused;
    };

    const std::vector<Case> cases {
        { "source without rate", [&]
          {
              // A sample rate of 0.0 is the only bad value here; each case spoils one thing, so a
              // failure points to one check.
              const ara::ARAAudioSourceProperties p { sizeof (p), "bad", "bad", 10, 0.0, 2, ara::kARAFalse };
              return c->createAudioSource (ref, source.getHostRef(), &p) == nullptr;
          } },
        { "source without channels", [&]
          {
              const ara::ARAAudioSourceProperties p { sizeof (p), "bad", "bad", 10, 48000.0, 0, ara::kARAFalse };
              return c->createAudioSource (ref, source.getHostRef(), &p) == nullptr;
          } },
        { "properties smaller than the layer's", [&]
          {
              ara::ARAAudioSourceProperties p { sizeof (p), "bad", "bad", 10, 48000.0, 2, ara::kARAFalse };
              // One byte short of the full structure while every field is valid, so only the
              // declared size can lead to the refusal.
              p.structSize = sizeof (p) - 1;
              return c->createAudioSource (ref, source.getHostRef(), &p) == nullptr;
          } },
        { "modification of an unknown source", [&]
          {
              // Points to a live object that is no audio source of the layer. It is not null, so a
              // null test alone would let it through; the layer has to look the reference up among
              // its own.
              auto* unknown = reinterpret_cast<ara::ARAAudioSourceRef> (&source);
              return createModification (doc, unknown, "bad") == nullptr;
          } },
        { "region on an unknown track", [&]
          {
              // The modification is valid, so the refusal must come from the sequence named in the
              // properties.
              const auto p = regionProperties ("bad", reinterpret_cast<ara::ARARegionSequenceRef> (&source));
              return c->createPlaybackRegion (ref, doc.audioModificationRef, token<ara::ARAPlaybackRegionHostRef>(), &p)
                     == nullptr;
          } },
        { "sequence without a musical context", [&] { return createSequence (doc, "bad", nullptr) == nullptr; } },
        { "an unknown controller", [&]
          {
              // Here the controller is the foreign reference while the source's properties are
              // good, so the lookup must fail before any controller is used.
              auto* unknown = reinterpret_cast<ara::ARADocumentControllerRef> (&source);
              const ara::ARAAudioSourceProperties p { sizeof (p), "bad", "bad", 10, 48000.0, 2, ara::kARAFalse };
              return c->createAudioSource (unknown, source.getHostRef(), &p) == nullptr;
          } },
    };

    for (const auto& refusal : cases)
        EXPECT_TRUE (refusal.refused()) << refusal.what;

    // A source that still has a modification, and a track still in use, stay.
    c->destroyAudioSource (ref, doc.audioSourceRef);
    // Sequence "A" still refers to this context. Neither destroy call returns a result, so the
    // missing willRemove and willDestroy entries are the sign that both were refused.
    c->destroyMusicalContext (ref, doc.musicalContextRef);
    c->endEditing (ref);

    // Read before the document's teardown, which would add entries of its own.
    auto log = take();
    EXPECT_EQ (log, (std::vector<std::string> { "document didEndEditing", "specialisation didEndEditing" }));
}

// Spoils the host instance in one way per case and checks that creation leaves neither a
// controller nor a single hook call behind.
TEST_F (ARALayerTest, FailedControllerCreationDestroysAndCallsNothing)
{
    const int controllersBefore = ara::ARADocumentController::getLiveControllerCount();

    struct Case
    {
        const char* what;
        // Alters the host's structure before the controller is asked for; the other tests pass an
        // empty function and keep it as it is.
        std::function<void (ara::ARADocumentControllerHostInstance&)> adjust;
    };

    // The first three cases take away one interface each. The last keeps all the interfaces and
    // declares the structure one byte too small.
    const std::vector<Case> cases {
        { "no audio access", [] (auto& h) { h.audioAccessControllerInterface = nullptr; } },
        { "no archiving", [] (auto& h) { h.archivingControllerInterface = nullptr; } },
        { "no model updates", [] (auto& h) { h.modelUpdateControllerInterface = nullptr; } },
        { "host instance smaller than the layer's", [] (auto& h) { h.structSize = sizeof (h) - 1; } },
    };

    for (const auto& failure : cases)
    {
        {
            // The block destroys the document before the log is read, so the teardown of a
            // document without a controller is covered as well.
            LoudnessARATestDocument doc ("failed", recordingFactory(), failure.adjust);
            EXPECT_FALSE (doc.isValid()) << failure.what;
            EXPECT_EQ (doc.interfaceStruct, nullptr) << failure.what;
            EXPECT_EQ (doc.documentControllerRef, nullptr) << failure.what;
        }
        // Not even doCreateDocument or ~specialisation appears, so the refusal comes before a
        // specialisation or a document is made.
        EXPECT_TRUE (take().empty()) << failure.what;
        EXPECT_EQ (ara::ARADocumentController::getLiveControllerCount(), controllersBefore) << failure.what;
    }
}

// Binds a plug-in instance with different roles, gives it one real region and one unknown
// reference through both the renderer and the view, then destroys the real region under it.
TEST_F (ARALayerTest, BoundInstanceGetsItsRolesAndLosesDestroyedRegions)
{
    struct Instance : ara::AudioProcessorARAExtension
    {
        // Counts the calls, so the test can tell that a refused binding does not announce itself.
        void didBindToARA() override { ++binds; }
        int binds = 0;
    };

    LoudnessARATestDocument doc ("binding", recordingFactory(), {});
    ASSERT_TRUE (doc.isValid());
    auto* c = doc.interfaceStruct;
    auto* ref = doc.documentControllerRef;

    auto region = createOneRegion (doc);

    // Declared after the document, so it is destroyed before the controller it is bound to.
    Instance instance;
    // The second argument lists the roles the host knows and the third those it assigns. The
    // editor view is assigned here without being known, so the binding is refused.
    EXPECT_EQ (instance.bindToARA (ref, ara::kARAPlaybackRendererRole, ara::kARAEditorViewRole), nullptr);
    EXPECT_FALSE (instance.isBoundToARA());

    const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
    // All three roles are known but only two are assigned, so the editor renderer's reference
    // below must be null while the other two are set.
    const auto* bound = instance.bindToARA (ref, roles, ara::kARAPlaybackRendererRole | ara::kARAEditorViewRole);
    ASSERT_NE (bound, nullptr);
    EXPECT_EQ (instance.binds, 1);
    EXPECT_NE (bound->playbackRendererRef, nullptr);
    EXPECT_EQ (bound->editorRendererRef, nullptr);
    EXPECT_NE (bound->editorViewRef, nullptr);
    // These roles are valid, so this refusal is due to the instance being bound already.
    EXPECT_EQ (instance.bindToARA (ref, roles, roles), nullptr);

    bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, region);
    // A reference that the layer does not know is passed over: two calls leave one region in the
    // renderer.
    bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef,
                                                         reinterpret_cast<ara::ARAPlaybackRegionRef> (&source));
    ASSERT_EQ (instance.getPlaybackRenderer()->getPlaybackRegions().size(), 1u);

    const ara::ARAPlaybackRegionRef selected[] { region, reinterpret_cast<ara::ARAPlaybackRegionRef> (&source) };
    // Two regions are announced, one of them unknown, and the view must keep just the real one.
    const ara::ARAViewSelection selection { sizeof (selection), 2, selected, 0, nullptr, nullptr };
    bound->editorViewInterface->notifySelection (bound->editorViewRef, &selection);
    EXPECT_EQ (instance.getEditorView()->getViewSelection().playbackRegions.size(), 1u);

    // The host destroys the region while the instance still renders it.
    c->beginEditing (ref);
    // The renderer and the view's selection both hold this region. The layer must take it out of
    // both, or they would keep pointers to a deleted object.
    c->destroyPlaybackRegion (ref, region);
    c->endEditing (ref);
    EXPECT_TRUE (instance.getPlaybackRenderer()->getPlaybackRegions().empty());
    EXPECT_TRUE (instance.getEditorView()->getViewSelection().playbackRegions.empty());
}
} // namespace

// The host's selection and hidden tracks reach the view's listeners only
// while an editor is open on the view, and the last editor's close forgets
// them, so an editor opened later never follows a selection from before.
TEST_F (ARALayerTest, EditorViewTellsOnlyWhileOpenAndForgetsOnTheLastClose)
{
    struct Instance : ara::AudioProcessorARAExtension
    {
    };
    struct Heard : ara::ARAEditorView::Listener
    {
        // Keeps the number of regions and not the pointers. The length of each vector then tells
        // how often the listener was called, and each entry how many objects that call named.
        void onNewSelection (const ara::ViewSelection& s) override { selections.push_back (s.playbackRegions.size()); }
        void onHideRegionSequences (const std::vector<ara::ARARegionSequence*>& h) override { hides.push_back (h.size()); }
        std::vector<size_t> selections, hides;
    };

    LoudnessARATestDocument doc ("view", recordingFactory(), {});
    ASSERT_TRUE (doc.isValid());
    auto* ref = doc.documentControllerRef;
    auto region = createOneRegion (doc);

    Instance instance;
    // The view is the only role known and assigned, so no renderer takes part in this test.
    const auto* bound = instance.bindToARA (ref, ara::kARAEditorViewRole, ara::kARAEditorViewRole);
    ASSERT_NE (bound, nullptr);
    auto* view = instance.getEditorView();
    ASSERT_NE (view, nullptr);
    Heard heard;
    // The view keeps a pointer to a local object that is destroyed before the instance, which is
    // why the test ends with removeListener().
    view->addListener (&heard);

    // Sends one selection and one hidden track, as a host would in turn. The arrays last only for
    // this call, so what keeps() and hides() see later is what the view stored.
    const auto tell = [&]
    {
        const ara::ARAPlaybackRegionRef selected[] { region };
        const ara::ARAViewSelection selection { sizeof (selection), 1, selected, 0, nullptr, nullptr };
        bound->editorViewInterface->notifySelection (bound->editorViewRef, &selection);
        const ara::ARARegionSequenceRef hiddenRefs[] { doc.regionSequenceRef };
        bound->editorViewInterface->notifyHideRegionSequences (bound->editorViewRef, 1, hiddenRefs);
    };
    const auto keeps = [&] { return ! view->getViewSelection().playbackRegions.empty(); };
    const auto hides = [&] { return ! view->getHiddenRegionSequences().empty(); };

    // Closed: stored, not told.
    tell();
    EXPECT_TRUE (keeps());
    EXPECT_TRUE (hides());
    EXPECT_TRUE (heard.selections.empty());
    EXPECT_TRUE (heard.hides.empty());

    // Open: told.
    view->setEditorOpen (true);
    tell();
    // Exactly one entry: opening the editor did not replay the selection sent while it was closed,
    // and the call after it was reported once.
    EXPECT_EQ (heard.selections, std::vector<size_t> { 1 });
    EXPECT_EQ (heard.hides, std::vector<size_t> { 1 });

    // One of two editors closes: the view still holds both.
    view->setEditorOpen (true);
    // The view counts its editors: this goes from 1 to 2 and back to 1, so it still counts as
    // open.
    view->setEditorOpen (false);
    EXPECT_TRUE (keeps());
    EXPECT_TRUE (hides());

    // The last one closes: forgotten, and nobody is told of it.
    view->setEditorOpen (false);
    // The count reaches 0 here, which clears the selection and the hidden tracks together.
    EXPECT_FALSE (keeps());
    EXPECT_FALSE (hides());
    EXPECT_FALSE (view->getViewSelection().timeRange.has_value());
    // Still the single entry from before, so listeners are not sent an empty selection when the
    // view forgets.
    EXPECT_EQ (heard.selections.size(), 1u);
    view->removeListener (&heard);
}

// A restore filter whose current-ID lists are null restores each archived
// object into the one that carries its archived ID now; with a list, into the
// object that list names.
TEST_F (ARALayerTest, RestoreFilterWithoutCurrentIDsUsesTheArchivedOnes)
{
    LoudnessARATestDocument doc ("filter", recordingFactory(), {});
    ASSERT_TRUE (doc.isValid());
    auto* c = doc.interfaceStruct;
    auto* ref = doc.documentControllerRef;

    c->beginEditing (ref);
    doc.audioSourceRef = createSource (doc, "source");
    doc.audioModificationRef = createModification (doc, doc.audioSourceRef, "modification");
    c->endEditing (ref);
    ASSERT_NE (doc.audioModificationRef, nullptr);

    // The filter is a C++ class that works on the layer's own objects, so the references handed to
    // the host are first turned back into the controller and its model objects.
    const auto& controller = *ara::ARADocumentController::fromRef (ref);
    auto* restoredSource = controller.getAudioSource (doc.audioSourceRef);
    auto* modification = controller.getAudioModification (doc.audioModificationRef);

    // The same texts that createSource() and createModification() used as persistent IDs above, so
    // they match the live objects.
    ara::ARAPersistentID archivedSource = "source";
    ara::ARAPersistentID archivedModification = "modification";
    // Each list has one element, so the address of a single ID serves as the array. The two null
    // pointers stand where the lists of current IDs would be.
    const ara::ARARestoreObjectsFilter archivedOnly { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 1,
                                                      &archivedSource, nullptr, 1, &archivedModification, nullptr };
    const ara::RestoreObjectsFilter byArchivedID (controller, &archivedOnly);
    EXPECT_EQ (byArchivedID.getAudioSourceToRestoreStateWithID ("source"), restoredSource);
    EXPECT_EQ (byArchivedID.getAudioModificationToRestoreStateWithID ("modification"), modification);
    // An ID that is not in the archived list gives null and not some other modification.
    EXPECT_EQ (byArchivedID.getAudioModificationToRestoreStateWithID ("other"), nullptr);

    ara::ARAPersistentID oldSource = "old source";
    ara::ARAPersistentID oldModification = "old modification";
    // The archived IDs are now the old ones, and the earlier two variables are reused as the
    // current IDs: "old source" leads to "source" and "old modification" to "modification".
    const ara::ARARestoreObjectsFilter renamed { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 1, &oldSource,
                                                 &archivedSource, 1, &oldModification, &archivedModification };
    const ara::RestoreObjectsFilter byCurrentID (controller, &renamed);
    EXPECT_EQ (byCurrentID.getAudioSourceToRestoreStateWithID ("old source"), restoredSource);
    EXPECT_EQ (byCurrentID.getAudioModificationToRestoreStateWithID ("old modification"), modification);
    // Lookups go by the archived ID only. "source" is a current ID here, so it finds nothing
    // although a source with that ID exists.
    EXPECT_EQ (byCurrentID.getAudioSourceToRestoreStateWithID ("source"), nullptr);
}
} // namespace ara_layer_test
