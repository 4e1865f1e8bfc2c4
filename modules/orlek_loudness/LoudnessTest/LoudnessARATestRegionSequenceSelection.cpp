// Which clip, track and source an instance remembers while the host edits its
// document: a clip that moves to another track stays remembered and takes its
// track along, a chosen track stays chosen, a destroyed clip gives way to the
// document's first; and the host's view selection is followed by the rules of
// an instance's playback (none, several or one clip) and never twice for the
// same clip. Everything on the worker; no audio, nothing started.
#include "LoudnessTest/LoudnessARATest.h"
#include "LoudnessTest/LoudnessARATestRegionSequenceModel.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
namespace model = LoudnessARATestModel;

// Clip length in seconds: the whole source, but at most one second, so a clip doesn't run past the
// end of its audio. 22050 samples at 44100 Hz give 0.5, while 88200 samples give 2.0 and are cut
// to 1.0.
double vocalClipSeconds (const LoudnessARATestAudioSource& host)
{
    return std::min (1.0, (double) host.sampleCount / host.sampleRate);
}

// The plug-in targets behind the vocal tracks' host references.
struct VocalTargets
{
    // Takes a snapshot of raw pointers, so build it after the clips and tracks exist. It doesn't
    // follow later edits: once a region is destroyed its entry must not be dereferenced, and a
    // region created later is not in it. A target of another type shows up as a null entry,
    // because dynamic_cast yields null.
    explicit VocalTargets (const LoudnessARATestDocument& document)
    {
        auto* controller = ara::ARADocumentController::fromRef (document.documentControllerRef);
        for (auto ref : document.playbackRegionRefs)
            clips.push_back (dynamic_cast<LoudnessARATarget*> (controller->getPlaybackRegion (ref)));
        // The lead track has a reference of its own outside regionSequenceRefs, and pushing it
        // first shifts the others by one: regionSequenceRefs[0], the backing track, becomes
        // tracks[1].
        tracks.push_back (dynamic_cast<LoudnessARATarget*> (controller->getRegionSequence (document.regionSequenceRef)));
        for (auto ref : document.regionSequenceRefs)
            tracks.push_back (dynamic_cast<LoudnessARATarget*> (controller->getRegionSequence (ref)));
        source = dynamic_cast<LoudnessARATarget*> (controller->getAudioSource (document.audioSourceRef));
    }

    // Same index as playbackRegionRefs, so clips[i] is the target behind regions[i] at the time of
    // the snapshot.
    std::vector<LoudnessARATarget*> clips;  // by creation
    std::vector<LoudnessARATarget*> tracks; // lead, backing, bus
    LoudnessARATarget* source = nullptr;
};

// The target the processor remembers at one level, whatever its current mode. The tests compare
// the result by address and don't dereference it.
LoudnessARATarget* remembered (LoudnessAudioProcessor& processor, ARATargetMode mode)
{
    return processor.levelTarget (mode);
}

// An instance that counts one open editor (so that it attaches no rendered clip
// by itself) and refreshes its remembered targets whenever the document's
// target lists change; both taken back, and the listener unregistered, before
// the document goes.
class SelectionFollower
{
public:
    // The callback is set before the listener is registered, so the first notification already
    // finds it. The editor is counted before the first refresh, because that count is what keeps
    // the refresh from attaching a rendered clip. The refresh here also gives the instance its
    // starting targets without waiting for a change in the document.
    explicit SelectionFollower (LoudnessAudioProcessor& processorToFollow) : processor (processorToFollow)
    {
        listener.onTargetsChanged = [this] { processor.updateARATargetSelections (nullptr); };
        processor.araEditorOpened();
        processor.updateARATargetSelections (nullptr);
        if (processor.araDocument != nullptr)
            processor.araDocument->addDocumentListener (&listener);
    }

    // Undoes the constructor while the processor still has its document. The listener goes first,
    // so that closing the editor can't call back into a follower that is being destroyed.
    ~SelectionFollower()
    {
        if (processor.araDocument != nullptr)
            processor.araDocument->removeDocumentListener (&listener);
        processor.araEditorClosed (nullptr);
    }

    // The document holds the listener's address and the callback captures this, so a copy would
    // leave both pointing at the old object and would close the editor a second time. Declaring
    // these also rules out implicit moves, which is why the list below holds unique_ptr.
    SelectionFollower (const SelectionFollower&) = delete;
    SelectionFollower& operator= (const SelectionFollower&) = delete;

private:
    LoudnessAudioProcessor& processor;
    LoudnessARATest::ARATargetsListener listener;
};

// Followers in order of adding, taken back in the same order.
struct SelectionFollowers
{
    // The standard doesn't fix the order in which a vector destroys its elements, so each follower
    // is reset by hand from front to back.
    ~SelectionFollowers()
    {
        for (auto& follower : list)
            follower.reset();
    }

    void add (LoudnessAudioProcessor& processor) { list.push_back (std::make_unique<SelectionFollower> (processor)); }

    std::vector<std::unique_ptr<SelectionFollower>> list;
};
} // namespace

// Moves clips between tracks, then destroys and recreates one, and after each edit compares what
// two instances remember. The item instance plays clip 1; the editor instance plays nothing and
// gets its targets by explicit choice. No refresh is called here: each edit reaches the followers
// through the document listener. Locals are destroyed in reverse, so followers go before
// instances, instances before the document, and the document before the processors.
void LoudnessARATest::runARAMovedClipTest()
{
    constexpr const char* function = "runARAMovedClipTest";
    constexpr auto track = ARA_TARGET_MODE_REGION_SEQUENCE;
    constexpr auto clipLevel = ARA_TARGET_MODE_PLAYBACK_REGION;

    LoudnessARATestAudioSource hostSource;
    LoudnessARATestModel::openStereoFixture (m_formatManager, hostSource, function);

    LoudnessAudioProcessor itemProcessor ("OrlekTest");
    LoudnessAudioProcessor editorProcessor ("OrlekTest");
    LoudnessARATestDocument document ("ARA Moved Clip Document");
    LoudnessARATestModel::expectController (document, function);

    const LoudnessARATestInstance item (itemProcessor, document, LoudnessARATestInstance::allRoles);
    const LoudnessARATestInstance editor (editorProcessor, document, LoudnessARATestInstance::allRoles);
    LOUDNESS_ARA_TEST_EXPECT (item.isBound() && editor.isBound(), "item.isBound() && editor.isBound()", function);

    const double seconds = vocalClipSeconds (hostSource);
    model::createVocalTracks (document, hostSource, "ARA Moved Clip", "moved-clip", true, seconds);
    // A reference to the document's own list, so clearing or replacing a slot below changes what
    // the document holds.
    auto& regions = document.playbackRegionRefs;
    LOUDNESS_ARA_TEST_EXPECT (regions[0] != nullptr && regions[1] != nullptr && regions[2] != nullptr,
                              "regions[0] != nullptr && regions[1] != nullptr && regions[2] != nullptr", function);
    const VocalTargets targets (document);
    const auto& clips = targets.clips;
    auto* const lead = targets.tracks[0];
    auto* const backing = targets.tracks[1];
    auto* const bus = targets.tracks[2];
    const ara::ARARegionSequenceRef leadRef = document.regionSequenceRef;
    const ara::ARARegionSequenceRef backingRef = document.regionSequenceRefs[0];
    // Passes the clip's own name, start and length again, so that the track is the one property
    // that changes.
    const auto move = [&] (size_t index, ara::ARARegionSequenceRef to)
    {
        model::moveRegion (document, regions[index], to, model::vocalClips[index].name, model::vocalClips[index].start,
                           seconds);
    };

    // Has to come before the followers are added, since a follower refreshes in its constructor
    // and the item is expected to start on the clip it plays.
    item.addToPlaybackRenderer (regions[1]);

    SelectionFollowers followers;
    followers.add (itemProcessor);
    followers.add (editorProcessor);

    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, clipLevel) == clips[1], "item clip == clip 1", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, track) == lead, "item track == lead", function);

    // The clip is the anchor here: it stays remembered and the track level changes from lead to
    // backing with it. The source level and the attached clip are checked too, as the move must
    // not disturb them.
    move (1, backingRef);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, clipLevel) == clips[1], "item clip == clip 1", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, track) == backing, "item track == backing", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, ARA_TARGET_MODE_AUDIO_SOURCE) == targets.source,
                              "item source == audio source", function);
    LOUDNESS_ARA_TEST_EXPECT (itemProcessor.attachedTarget == clips[1], "item attached == clip 1", function);

    // In track mode the attached target is the track, so moving the clip back must also switch the
    // attachment from backing to lead, not just the remembered track.
    itemProcessor.setARATargetMode (track);
    move (1, leadRef);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, clipLevel) == clips[1], "item clip == clip 1", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, track) == lead, "item track == lead", function);
    LOUDNESS_ARA_TEST_EXPECT (itemProcessor.attachedTarget == lead, "item attached == lead", function);

    // With no clip to play, the editor started on the first one, and the two moves of clip 1 left
    // that alone.
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[0], "editor clip == clip 0", function);

    // A choice takes two calls: the first sets the clip level, the second brings the other levels
    // in line with it.
    editorProcessor.rememberARATarget (clipLevel, clips[2]);
    editorProcessor.followARATargetStack (clipLevel, clips[2]);
    // Another clip arrives on the track where clip 2 lies; neither the remembered clip nor its
    // track may change.
    move (1, backingRef);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[2], "editor clip == clip 2", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, track) == backing, "editor track == backing", function);

    // Now the remembered clip itself moves, and its track goes along, from backing to lead.
    move (2, leadRef);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[2], "editor clip == clip 2", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, track) == lead, "editor track == lead", function);

    // No clip lies on the bus: the stack search finds nothing and the clip stays.
    editorProcessor.setARATargetMode (track);
    editorProcessor.rememberARATarget (track, bus);
    editorProcessor.followARATargetStack (track, bus);
    // Unlike the item's move in track mode above, the remembered clip does not lie on the
    // remembered track here. Clip 2 goes from lead to backing, and the chosen bus must stay.
    move (2, backingRef);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, track) == bus, "editor track == bus", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[2], "editor clip == clip 2", function);

    itemProcessor.setARATargetMode (clipLevel);
    // The renderer gives up the region before it is destroyed, so the item no longer plays it when
    // the reference becomes invalid.
    item.removeFromPlaybackRenderer (regions[1]);
    {
        auto doomed = regions[1];
        // The slot is cleared before the destroy call, so the document's list doesn't name a dead
        // region while the listeners run.
        regions[1] = nullptr;
        // ARA allows changes to the document's model only between beginEditing and endEditing.
        document.interfaceStruct->beginEditing (document.documentControllerRef);
        document.interfaceStruct->destroyPlaybackRegion (document.documentControllerRef, doomed);
        document.interfaceStruct->endEditing (document.documentControllerRef);
    }
    // Read after the edit has ended, so the destroyed clip is no longer listed. The expected
    // target comes from this live list because clips[1] in the snapshot is now stale; an empty
    // list would mean null is expected.
    const auto& listed = itemProcessor.araDocument->clipTargets;
    auto* const first = listed.empty() ? nullptr : listed.front();
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, clipLevel) == first, "item clip == first clip", function);

    document.interfaceStruct->beginEditing (document.documentControllerRef);
    // A clip created again in the old place must not win the selection back: the item stays on the
    // clip it fell back to.
    regions[1] = model::createPlaybackRegion (document, document.audioModificationRef, document.regionSequenceRef,
                                              model::vocalClips[1].name, model::vocalClips[1].start, seconds);
    document.interfaceStruct->endEditing (document.documentControllerRef);
    LOUDNESS_ARA_TEST_EXPECT (regions[1] != nullptr, "regions[1] != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, clipLevel) == first, "item clip == first clip", function);
}

// Sends host selections to three instances that differ in how many clips they play: the editor
// none, the track instance clips 0 and 1, the item clip 0. That number decides which selected clip
// is followed, if any.
void LoudnessARATest::runARAViewSelectionTest()
{
    constexpr const char* function = "runARAViewSelectionTest";
    constexpr auto clipLevel = ARA_TARGET_MODE_PLAYBACK_REGION;

    LoudnessARATestAudioSource hostSource;
    LoudnessARATestModel::openStereoFixture (m_formatManager, hostSource, function);

    LoudnessAudioProcessor editorProcessor ("OrlekTest");
    LoudnessAudioProcessor trackProcessor ("OrlekTest");
    LoudnessAudioProcessor itemProcessor ("OrlekTest");
    LoudnessARATestDocument document ("ARA View Selection Document");
    LoudnessARATestModel::expectController (document, function);

    const LoudnessARATestInstance editor (editorProcessor, document, LoudnessARATestInstance::allRoles);
    const LoudnessARATestInstance track (trackProcessor, document, LoudnessARATestInstance::allRoles);
    const LoudnessARATestInstance item (itemProcessor, document, LoudnessARATestInstance::allRoles);
    LOUDNESS_ARA_TEST_EXPECT (editor.isBound() && track.isBound() && item.isBound(),
                              "editor.isBound() && track.isBound() && item.isBound()", function);

    const double seconds = vocalClipSeconds (hostSource);
    model::createVocalTracks (document, hostSource, "ARA View Selection", "view-selection", false, seconds);
    auto& regions = document.playbackRegionRefs;
    LOUDNESS_ARA_TEST_EXPECT (regions[0] != nullptr && regions[1] != nullptr && regions[2] != nullptr,
                              "regions[0] != nullptr && regions[1] != nullptr && regions[2] != nullptr", function);
    const VocalTargets targets (document);
    const auto& clips = targets.clips;

    // The host's teardown of what it set up here, also when a check fails.
    struct Teardown
    {
        const LoudnessARATestInstance* instances[3];
        const std::vector<ara::ARAPlaybackRegionRef>& regions;

        // Declared after the instances, so it runs before they are destroyed. The views close
        // first, then the renderers give back just what is added below: clips 1 and 0 for the
        // track instance, clip 0 for the item. The indices rely on the order editor, track, item.
        ~Teardown()
        {
            for (auto* instance : instances)
                instance->setEditorViewOpen (false);
            instances[1]->removeFromPlaybackRenderer (regions[1]);
            instances[1]->removeFromPlaybackRenderer (regions[0]);
            instances[2]->removeFromPlaybackRenderer (regions[0]);
        }
    } teardown { { &editor, &track, &item }, regions };

    track.addToPlaybackRenderer (regions[0]);
    track.addToPlaybackRenderer (regions[1]);
    item.addToPlaybackRenderer (regions[0]);
    for (auto* instance : { &editor, &track, &item })
        instance->setEditorViewOpen (true);

    // Plays one host selection through to the end: the host side notifies the instance, then the
    // processor is asked to follow what its editor view now reports. The order of the indices is
    // kept, as it matters which clip comes first. Returns whether a clip was followed.
    const auto select = [&regions] (LoudnessAudioProcessor& processor, const LoudnessARATestInstance& instance,
                                    std::initializer_list<size_t> indices)
    {
        std::vector<ara::ARAPlaybackRegionRef> selected;
        for (const auto index : indices)
            selected.push_back (regions[index]);
        instance.notifySelection (selected);
        return processor.followARAViewSelection (processor.getEditorView()->getViewSelection(), nullptr);
    };

    // An instance that plays nothing takes the first selected clip, so { 2, 0 } gives clip 2 and
    // not clip 0. Track and source change with it.
    LOUDNESS_ARA_TEST_EXPECT (select (editorProcessor, editor, { 2, 0 }), "select(editor, { 2, 0 })", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[2], "editor clip == clip 2", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, ARA_TARGET_MODE_REGION_SEQUENCE) == targets.tracks[1],
                              "editor track == backing", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, ARA_TARGET_MODE_AUDIO_SOURCE) == targets.source,
                              "editor source == audio source", function);

    // An empty selection is no request to forget: nothing is followed and clip 2 stays.
    LOUDNESS_ARA_TEST_EXPECT (! select (editorProcessor, editor, {}), "! select(editor, {})", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[2], "editor clip == clip 2", function);

    // A choice in the plug-in, and the view closed and opened again in between.
    editorProcessor.rememberARATarget (clipLevel, clips[0]);
    editor.setEditorViewOpen (false);
    editor.setEditorViewOpen (true);
    // Clip 2 was the last clip followed, so the same selection must not override the choice of
    // clip 0, even after the view was closed and opened.
    LOUDNESS_ARA_TEST_EXPECT (! select (editorProcessor, editor, { 2, 0 }), "! select(editor, { 2, 0 })", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[0], "editor clip == clip 0", function);

    // A clip other than the one followed last is followed again, and the track returns to lead
    // with it.
    LOUDNESS_ARA_TEST_EXPECT (select (editorProcessor, editor, { 1 }), "select(editor, { 1 })", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[1], "editor clip == clip 1", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, ARA_TARGET_MODE_REGION_SEQUENCE) == targets.tracks[0],
                              "editor track == lead", function);

    // An instance with several clips skips selected clips it doesn't play: of { 2, 1 } it passes
    // over clip 2 and takes clip 1. With { 2 } alone nothing is left to follow, and clip 1 stays.
    LOUDNESS_ARA_TEST_EXPECT (select (trackProcessor, track, { 2, 1 }), "select(track, { 2, 1 })", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (trackProcessor, clipLevel) == clips[1], "track clip == clip 1", function);
    LOUDNESS_ARA_TEST_EXPECT (! select (trackProcessor, track, { 2 }), "! select(track, { 2 })", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (trackProcessor, clipLevel) == clips[1], "track clip == clip 1", function);

    // An instance that plays a single clip doesn't follow the selection, not even to the clip it
    // plays: clip 0 is selected and the choice of clip 2 stands.
    itemProcessor.rememberARATarget (clipLevel, clips[2]);
    LOUDNESS_ARA_TEST_EXPECT (! select (itemProcessor, item, { 0 }), "! select(item, { 0 })", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (itemProcessor, clipLevel) == clips[2], "item clip == clip 2", function);

    // The clip followed last, moved to another track, is not followed again.
    editorProcessor.rememberARATarget (clipLevel, clips[0]);
    model::moveRegion (document, regions[1], document.regionSequenceRefs[0], model::vocalClips[1].name,
                       model::vocalClips[1].start, seconds);
    // The editor last followed clip 1; the selections in between went to the other instances and
    // don't count for it. A new track doesn't make it a new clip, so the choice of clip 0 holds.
    LOUDNESS_ARA_TEST_EXPECT (! select (editorProcessor, editor, { 1 }), "! select(editor, { 1 })", function);
    LOUDNESS_ARA_TEST_EXPECT (remembered (editorProcessor, clipLevel) == clips[0], "editor clip == clip 0", function);
}
