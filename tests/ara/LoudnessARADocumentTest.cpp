// The plug-in's ARA document through the fake host: its target lists (a clip
// listed where its track received it, never before), its listeners, and the
// one-task-per-document question.
#include "ARATestSupport.h"
#include "LoudnessARATest.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARADocumentController.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace loudness_ara_document_test
{
namespace
{
// Doubles as a plain counter and, when given a shared log, as a witness of the order in which
// several listeners are called. Two counters cannot show which listener was told first, but names
// pushed to one vector can.
struct CountingListener : LoudnessARADocumentListener
{
    explicit CountingListener (std::vector<std::string>* sharedLog = nullptr, std::string nameIn = {})
        : log (sharedLog), name (std::move (nameIn))
    {
    }

    void araTargetsChanged() override { ++targetsChanged; }
    // Stores the address only. The region is on its way out, so the tests compare this pointer and
    // must not read through it later.
    void araPlaybackRegionWillBeDestroyed (LoudnessARAPlaybackRegion* region) override { goingRegions.push_back (region); }
    void araDocumentWillBeDestroyed() override
    {
        // Counted before the log is looked at, so a listener built without a log still counts the
        // call.
        ++documentGoing;
        if (log != nullptr)
            log->push_back (name);
    }

    int targetsChanged = 0;
    int documentGoing = 0;
    std::vector<LoudnessARAPlaybackRegion*> goingRegions;
    // Borrowed, may be null. The vector has to outlive the last notification, which can come as
    // late as the document's destruction.
    std::vector<std::string>* log;
    std::string name;
};

// The fixture's members outlive the documents, because each test makes its document as a local of
// the test body, and that goes before the fixture does. The host source and the tokens behind the
// host refs therefore stay valid while a document is torn down.
class LoudnessARADocumentTest : public ::testing::Test, public LoudnessARATest
{
protected:
    // Goes from the host's controller ref to the controller and on to its document. The result is
    // null when there is no controller or when the document is not the plug-in's own type.
    static LoudnessARADocument* documentOf (LoudnessARATestDocument& host)
    {
        auto* controller = ara::ARADocumentController::fromRef (host.documentControllerRef);
        return controller != nullptr ? dynamic_cast<LoudnessARADocument*> (controller->getDocument()) : nullptr;
    }

    // The type of the ref selects the lookup at compile time: playback region, region sequence,
    // and any other ref as an audio modification. An object of another class than Target gives
    // null. The controller itself is not checked here, so the host must be valid.
    template <typename Target, typename Ref>
    static Target* targetOf (LoudnessARATestDocument& host, Ref ref)
    {
        auto* controller = ara::ARADocumentController::fromRef (host.documentControllerRef);
        // With if constexpr the branches not taken are not instantiated, so a ref only has to fit
        // the one lookup meant for it.
        if constexpr (std::is_same_v<Ref, ara::ARAPlaybackRegionRef>)
            return dynamic_cast<Target*> (controller->getPlaybackRegion (ref));
        else if constexpr (std::is_same_v<Ref, ara::ARARegionSequenceRef>)
            return dynamic_cast<Target*> (controller->getRegionSequence (ref));
        else
            return dynamic_cast<Target*> (controller->getAudioModification (ref));
    }

    // A source (the fake host's audioSourceRef) and one modification on it.
    void createSourceAndModification (LoudnessARATestDocument& host)
    {
        // ARA structs begin with their own size, hence the sizeof of the variable being
        // initialised. The rest describes 48000 samples at 48000 Hz, one second of stereo.
        const ara::ARAAudioSourceProperties source { sizeof (source), "source", "source", 48000, 48000.0, 2, ara::kARAFalse };
        // The source comes first because the modification below is created on its ref. Both refs
        // are stored in the host, where createRegion and the tests read them. ARA allows such
        // changes only inside an editing cycle, so callers wrap this in beginEditing and
        // endEditing.
        host.audioSourceRef = host.interfaceStruct->createAudioSource (host.documentControllerRef,
                                                                       hostSource.getHostRef(), &source);
        const ara::ARAAudioModificationProperties modification { sizeof (modification), "m", "m" };
        host.audioModificationRef = host.interfaceStruct->createAudioModification (
            host.documentControllerRef, host.audioSourceRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (host.audioModificationToken),
            &modification);
    }

    // Needs createSourceAndModification to have run, as the region is made on the host's
    // modification. A null sequence makes a clip that is on no track.
    ara::ARAPlaybackRegionRef createRegion (LoudnessARATestDocument& host, const char* name,
                                            ara::ARARegionSequenceRef sequence)
    {
        // Each token has its own heap allocation. When the vector grows only the pointers move, so
        // host refs made from earlier tokens stay good.
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        // One second from the start of the modification, played at time 0 for one second, with no
        // transformation flags.
        const ara::ARAPlaybackRegionProperties p { sizeof (p), 0, 0.0, 1.0, 0.0, 1.0, nullptr, sequence, name, nullptr };
        auto ref = host.interfaceStruct->createPlaybackRegion (
            host.documentControllerRef, host.audioModificationRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (*tokens.back()), &p);
        // The host keeps the ref as well, so a test that destroys a region itself has to blank its
        // entry in this list.
        host.playbackRegionRefs.push_back (ref);
        return ref;
    }

    LoudnessARATestAudioSource hostSource;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
};

TEST_F (LoudnessARADocumentTest, AnEmptyDocumentStillNotifies)
{
    LoudnessARATestDocument host ("empty");
    ASSERT_TRUE (host.isValid());
    auto* document = documentOf (host);
    ASSERT_NE (document, nullptr);

    document->notifyTargetsChanged(); // no listener: nothing to tell

    CountingListener first, second;
    document->addDocumentListener (&first);
    document->addDocumentListener (&second);
    document->notifyTargetsChanged();

    // One call each, although the document notified twice: the first time came before they were
    // added and is not made up for.
    EXPECT_EQ (first.targetsChanged, 1);
    EXPECT_EQ (second.targetsChanged, 1);
    EXPECT_TRUE (document->trackTargets.empty());
    EXPECT_TRUE (document->clipTargets.empty());
    EXPECT_TRUE (document->sourceTargets.empty());

    // The listeners are declared after the host and so are destroyed before it. Left registered,
    // they would be dangling pointers when the document announces its end.
    document->removeDocumentListener (&first);
    document->removeDocumentListener (&second);
}

TEST_F (LoudnessARADocumentTest, AClipIsListedWhereItsTrackReceivedItNeverBefore)
{
    LoudnessARATestDocument host ("clips");
    ASSERT_TRUE (host.isValid());
    auto* document = documentOf (host);
    auto* c = host.interfaceStruct;
    auto* ref = host.documentControllerRef;

    c->beginEditing (ref);
    // The context is made before the track because the track's properties carry the context's ref.
    const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
    host.musicalContextRef = c->createMusicalContext (
        ref, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);
    const ara::ARARegionSequenceProperties track { sizeof (track), "track", 0, host.musicalContextRef, nullptr };
    host.regionSequenceRef = c->createRegionSequence (
        ref, LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (host.regionSequenceToken), &track);
    createSourceAndModification (host);

    // The order of creation is first, second, never, while the list below ends as second, first.
    // That difference shows that the list follows the moment a track receives a clip.
    auto first = createRegion (host, "first", nullptr);   // created first, on no track yet
    auto second = createRegion (host, "second", host.regionSequenceRef);
    auto never = createRegion (host, "never", nullptr);   // never joins a track
    c->endEditing (ref);

    auto* firstClip = targetOf<LoudnessARAPlaybackRegion> (host, first);
    auto* secondClip = targetOf<LoudnessARAPlaybackRegion> (host, second);
    auto* neverClip = targetOf<LoudnessARAPlaybackRegion> (host, never);
    ASSERT_TRUE (firstClip != nullptr && secondClip != nullptr && neverClip != nullptr);
    EXPECT_EQ (document->clipTargets, (std::vector<LoudnessARATarget*> { secondClip }));

    // Added only after the set-up edits, so its count covers just the update that follows.
    CountingListener listener;
    document->addDocumentListener (&listener);

    c->beginEditing (ref);
    // Repeats the values the region was created with, except for the sequence, so joining the
    // track is the only real change.
    const ara::ARAPlaybackRegionProperties joined { sizeof (joined), 0, 0.0, 1.0, 0.0, 1.0, nullptr,
                                                    host.regionSequenceRef, "first", nullptr };
    c->updatePlaybackRegionProperties (ref, first, &joined);
    c->endEditing (ref);

    EXPECT_EQ (document->clipTargets, (std::vector<LoudnessARATarget*> { secondClip, firstClip }));
    // Once for the clip the track received, once for the properties of a clip on a track.
    EXPECT_EQ (listener.targetsChanged, 2);
    EXPECT_EQ (std::count (document->clipTargets.begin(), document->clipTargets.end(), neverClip), 0);

    // An assertion that stops the test, since the next line reads element 0.
    ASSERT_EQ (document->trackTargets.size(), 1u);
    EXPECT_EQ (document->trackTargets[0], targetOf<LoudnessARARegionSequence> (host, host.regionSequenceRef));
    // Three regions were made on one modification of one source, so source and modification are
    // still listed once each.
    EXPECT_EQ (document->sourceTargets.size(), 1u);
    EXPECT_EQ (document->audioModifications.size(), 1u);

    // A clip that goes is announced first and unlisted.
    c->beginEditing (ref);
    // From here on secondClip points to a destroyed object. It is used below only as an address to
    // compare.
    c->destroyPlaybackRegion (ref, second);
    c->endEditing (ref);
    std::replace (host.playbackRegionRefs.begin(), host.playbackRegionRefs.end(), second, ara::ARAPlaybackRegionRef {});
    EXPECT_EQ (listener.goingRegions, (std::vector<LoudnessARAPlaybackRegion*> { secondClip }));
    EXPECT_EQ (document->clipTargets, (std::vector<LoudnessARATarget*> { firstClip }));

    document->removeDocumentListener (&listener);
}

TEST_F (LoudnessARADocumentTest, ACloneIsCreatedWithTheModificationItCopies)
{
    LoudnessARATestDocument host ("clone");
    auto* c = host.interfaceStruct;
    auto* ref = host.documentControllerRef;

    c->beginEditing (ref);
    createSourceAndModification (host);
    // The clone gets a token of its own, so that the host can tell its ref from that of the
    // original.
    LoudnessARATestDocument::HostToken cloneToken;
    const ara::ARAAudioModificationProperties copy { sizeof (copy), "copy", "copy" };
    // Takes the ref of the modification to copy, which createSourceAndModification has just stored
    // in the host.
    host.clonedAudioModificationRef = c->cloneAudioModification (
        ref, host.audioModificationRef, LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (cloneToken),
        &copy);
    c->endEditing (ref);

    auto* original = targetOf<LoudnessARAAudioModification> (host, host.audioModificationRef);
    auto* clone = targetOf<LoudnessARAAudioModification> (host, host.clonedAudioModificationRef);
    ASSERT_TRUE (original != nullptr && clone != nullptr);
    // A modification made directly has no origin, while the clone points back to the one it
    // copies. Both belong to the same source.
    EXPECT_EQ (original->clonedFrom, nullptr);
    EXPECT_EQ (clone->clonedFrom, original);
    EXPECT_EQ (clone->getAudioSource(), original->getAudioSource());
}

TEST_F (LoudnessARADocumentTest, EditorTaskRunningFollowsTheTargetsTasks)
{
    LoudnessARATestDocument host ("tasks");
    auto* c = host.interfaceStruct;
    auto* ref = host.documentControllerRef;
    auto* document = documentOf (host);

    // A document without targets has no task to report.
    EXPECT_FALSE (document->isEditorTaskThreadRunning());

    c->beginEditing (ref);
    const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
    host.musicalContextRef = c->createMusicalContext (
        ref, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);
    const ara::ARARegionSequenceProperties track { sizeof (track), "track", 0, host.musicalContextRef, nullptr };
    host.regionSequenceRef = c->createRegionSequence (
        ref, LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (host.regionSequenceToken), &track);
    c->endEditing (ref);

    // at() throws if the track was not listed, where an index would read past the end.
    auto* trackTarget = document->trackTargets.at (0);
    EXPECT_FALSE (document->isEditorTaskThreadRunning());

    // These three hold the task open until the test lets it go, so the running state can be
    // checked without relying on timing. The task captures them by reference, so they must live
    // until it has finished.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    ASSERT_TRUE (trackTarget->startEditorTaskThread (ARA_TARGET_TASK_START, nullptr, nullptr,
                                                     [&]
                                                     {
                                                         std::unique_lock<std::mutex> lock (mutex);
                                                         // Waiting with a predicate covers both orders: if go
                                                         // is already set the task returns at once, and a
                                                         // spurious wake-up just waits again.
                                                         released.wait (lock, [&] { return go; });
                                                         return true;
                                                     },
                                                     {}));
    EXPECT_TRUE (document->isEditorTaskThreadRunning());

    {
        // The flag changes under the mutex the task waits with, and the lock is released before
        // the notification so that the woken thread can take it.
        const std::lock_guard<std::mutex> lock (mutex);
        go = true;
    }
    released.notify_all();

    // The flag is read under the task's own lock, which the temporary holds until the end of the
    // expression.
    ASSERT_TRUE (waitUntil ([&] { return LoudnessARATarget::EditorTaskProtector::Lock (trackTarget->editorTask)->finished; }));
    EXPECT_TRUE (document->isEditorTaskThreadRunning()); // until the message thread completes it
    // Completes the finished task on this thread, without a message loop. Only after this does the
    // document stop reporting a task.
    trackTarget->handleUpdateNowIfNeeded();
    EXPECT_FALSE (document->isEditorTaskThreadRunning());
}

TEST_F (LoudnessARADocumentTest, EveryListenerHearsTheDocumentGoBeforeItsMemory)
{
    std::vector<std::string> heard;
    // Log and listeners are declared outside the inner scope, because the document calls them
    // while the host is being destroyed at its end.
    CountingListener first (&heard, "first"), second (&heard, "second");
    {
        LoudnessARATestDocument host ("going");
        auto* document = documentOf (host);
        document->addDocumentListener (&first);
        document->addDocumentListener (&second);
    }

    // The vector proves the order of registration and that each was told once.
    EXPECT_EQ (heard, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ (first.documentGoing, 1);
    EXPECT_EQ (second.documentGoing, 1);
}

TEST_F (LoudnessARADocumentTest, FactoryDescribesThePlugIn)
{
    const auto* factory = createARAFactory();
    ASSERT_NE (factory, nullptr);
    // Repeated calls must hand out the same factory, not a new one each time.
    EXPECT_EQ (factory, createARAFactory());
    // Hosts store these IDs to find the plug-in and its archives again, so a changed ID cuts off
    // existing projects.
    EXPECT_STREQ (factory->factoryID, "com.OrlekSoftware.OrlekGainwright.factory");
    EXPECT_STREQ (factory->documentArchiveID, "com.OrlekSoftware.OrlekGainwright.aradocumentarchive.1");
    EXPECT_STREQ (factory->plugInName, "Orlek Gainwright ARA");
    EXPECT_STREQ (factory->version, "6.1.6");
    // No other archive format is declared as readable, so the count is zero and the list is null.
    EXPECT_EQ (factory->compatibleDocumentArchiveIDsCount, 0u);
    EXPECT_EQ (factory->compatibleDocumentArchiveIDs, nullptr);
    EXPECT_EQ (factory->analyzeableContentTypesCount, 0u);
    EXPECT_EQ (factory->supportedPlaybackTransformationFlags, 0);
}
} // namespace
} // namespace loudness_ara_document_test
