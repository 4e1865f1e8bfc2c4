// The plug-in's ARA document. Besides the layer's model it keeps the product's
// own lists of the model objects that are leveling targets, in creation order
// (a playback region in the order its track received it), and derives from them
// the three lists the interface and the processor choose targets from: one per
// level. Its listeners hear when those lists change and when a region or the
// document is about to go.
//
// Threads: the lists change only inside host edits (under the controller's edit
// lock) and are read on the message thread; listeners are kept behind a shared
// mutex; isEditorTaskThreadRunning may be called from any thread.
#pragma once

#include "ara/LoudnessARADocumentListener.h"
#include "core/PluginProtector.h"
#include "core/PluginTrace.h"
#include "params/PluginSubject.h"

#include "ara/ARAModel.h"

#include <shared_mutex>
#include <vector>

class LoudnessARATarget;
class LoudnessARARegionSequence;
class LoudnessARAPlaybackRegion;
class LoudnessARAAudioSource;
class LoudnessARAAudioModification;

class LoudnessARADocument : public PluginTrace<LoudnessARADocument>,
                            public ara::ARADocument,
                            public ara::ARADocumentListener
{
public:
    explicit LoudnessARADocument (ara::ARADocumentController* controller);
    ~LoudnessARADocument() override;

    // A new source or track takes its host name at once (its properties come with its creation).
    void didAddAudioSourceToDocument (ara::ARADocument*, ara::ARAAudioSource* source) override;
    void didAddRegionSequenceToDocument (ara::ARADocument*, ara::ARARegionSequence* sequence) override;
    void willRemoveAudioSourceFromDocument (ara::ARADocument*, ara::ARAAudioSource*) override {}

    // Tells every listener, in order of adding, before the host's destruction.
    void willDestroyDocument (ara::ARADocument*) override;

    // Rebuilds the three target lists from the object lists (same order, same
    // length), then tells every listener araTargetsChanged.
    void notifyTargetsChanged();

    // Lists a region its track has just received, then notifyTargetsChanged.
    void addLoudnessPlaybackRegion (LoudnessARAPlaybackRegion* region);

    // Whether any track, clip or source target runs an editor task (one task
    // per document at a time); audio modifications are not asked.
    bool isEditorTaskThreadRunning() const;

    // Listeners are appended and removed under the exclusive lock.
    void addDocumentListener (LoudnessARADocumentListener* listener);
    void removeDocumentListener (LoudnessARADocumentListener* listener);

    // Calls op on every listener in order of adding, under the shared lock.
    template <typename Op>
    void notifyDocumentListeners (Op&& op) const
    {
        Listeners::SharedLock lock (listeners);
        for (auto* listener : *lock)
            op (*listener);
    }

    // The derived lists, one per level (track, clip, source).
    std::vector<LoudnessARATarget*> trackTargets;
    std::vector<LoudnessARATarget*> clipTargets;
    std::vector<LoudnessARATarget*> sourceTargets;

    // The targets, each added by its own constructor (a region by its track).
    std::vector<LoudnessARARegionSequence*> regionSequences;
    std::vector<LoudnessARAPlaybackRegion*> playbackRegions;
    std::vector<LoudnessARAAudioSource*> audioSources;
    std::vector<LoudnessARAAudioModification*> audioModifications;

private:
    using Listeners = PluginProtector<PluginSubject<LoudnessARADocumentListener>::Listeners, true, std::shared_mutex>;
    Listeners listeners;
};
