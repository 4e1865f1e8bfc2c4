// The processor's ARA side: the binding of one plug-in instance to the host's
// document, the level the user edits, the remembered target of each level and
// the target whose engine the processor shows (attachedTarget; null: its own).
// The choice follows the interface, the host's view selection and the
// document's target lists.
//
// Threads: everything on the message thread (binding, document notifications,
// interface requests); attachRenderedARAClip also inside prepareToPlay, under
// the processor's prepare lock. The members are not locked; the count of open
// editors, which a host thread's preparation reads, is atomic.
#pragma once

#include "ara/LoudnessARADocumentListener.h"
#include "ara/LoudnessARATypes.h"

#include "ara/AudioProcessorARAExtension.h"

#include <array>
#include <atomic>
#include <cstdint>

class LoudnessARADocument;
class LoudnessARATarget;
class LoudnessARAPlaybackRegion;
class LoudnessAudioProcessor;
class LoudnessAudioProcessorEditor;

class LoudnessARAAudioProcessor : public ara::AudioProcessorARAExtension, public LoudnessARADocumentListener
{
public:
    LoudnessARAAudioProcessor() = default;
    ~LoudnessARAAudioProcessor() override = default;

    // Takes the bound controller's document and listens to it.
    void didBindToARA() override;

    // Shows the one clip a single-clip instance without an editor plays (when
    // the document lists it and its engine is synced), else the own engine.
    virtual void attachRenderedARAClip() = 0;

    void araTargetsChanged() override;
    void araPlaybackRegionWillBeDestroyed (LoudnessARAPlaybackRegion* region) override;
    void araDocumentWillBeDestroyed() override;

    // Attaches the current level's remembered target to the processor and the
    // editor (none: the own engine); a clip no longer shown gives back its engine.
    void updateARATarget (LoudnessAudioProcessorEditor* editor);

    // Revalidates the remembered targets against the document's lists.
    void updateARATargetSelections (LoudnessAudioProcessorEditor* editor);

    // The host region whose stack has target at level mode: the remembered
    // clip's when it fits, else the first of the document's clips; null if none.
    ara::ARAPlaybackRegion* findARAStackPlaybackRegion (ARATargetMode mode, LoudnessARATarget* target) const;

    // What a choice in the interface does (editor: the one shown, or none).
    // setARATargetMode makes mode the level being edited and attaches its
    // remembered target; rememberARATarget remembers target at mode only and
    // attaches it when mode is the current level; followARATargetStack takes
    // the region findARAStackPlaybackRegion finds for mode and target, when
    // there is one, remembers its whole stack and attaches the current level's
    // target when that changed. A clip no longer attached gives back its engine.
    void setARATargetMode (ARATargetMode mode, LoudnessAudioProcessorEditor* editor = nullptr);
    void rememberARATarget (ARATargetMode mode, LoudnessARATarget* target, LoudnessAudioProcessorEditor* editor = nullptr);
    void followARATargetStack (ARATargetMode mode, LoudnessARATarget* target,
                               LoudnessAudioProcessorEditor* editor = nullptr);

    // Follows the host's selection of regions; true when the remembered targets changed.
    bool followARAViewSelection (const ara::ViewSelection& selection, LoudnessAudioProcessorEditor* editor);

    // The plug-in edition's editor tells the processor of itself: opened (its
    // constructor) counts one more open editor; closed (its destructor) counts
    // one fewer, lets go of the editor where the processor's interface set
    // still names it, and after the last one shows the one clip a single-clip
    // instance plays (attachRenderedARAClip).
    void araEditorOpened() noexcept { ++editorCount; }
    void araEditorClosed (LoudnessAudioProcessorEditor* editor);

    // A target is being destroyed (its engine still lives): the processor forgets
    // it everywhere and, when it shows that target's engine, shows its own again,
    // so that neither the processor nor an open editor keeps a dead engine.
    void araTargetGoing (LoudnessARATarget* target);

    // The three targets of a region's stack (track, clip, source), by ARATargetMode.
    static std::array<LoudnessARATarget*, 3> stackOf (const ara::ARAPlaybackRegion* region);

    LoudnessARATarget*& levelTarget (ARATargetMode mode) noexcept { return levelTargets[(size_t) mode]; }

    LoudnessARADocument* araDocument = nullptr;
    ARATargetMode currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
    LoudnessARATarget* attachedTarget = nullptr;
    std::array<LoudnessARATarget*, 3> levelTargets {}; // by ARATargetMode
    LoudnessARATarget* followedRegion = nullptr;
    LoudnessARATarget* pendingClip = nullptr;
    bool pendingClipTakesStack = false;
    std::atomic<std::int32_t> editorCount { 0 };

private:
    LoudnessAudioProcessor& self() noexcept;
    const ara::ARAPlaybackRegion* firstRenderedRegion() const noexcept;
};
