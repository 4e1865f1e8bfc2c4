/*
 * Decides which target one plug-in instance remembers at each of its three levels and which one
 * its processor shows. Requests from the interface, the host's view selection and the document's
 * notices change levelTargets first; updateARATarget then attaches the entry at currentLevel, or
 * goes back to the processor's own engine when there is none. Targets are held as plain pointers,
 * so the destruction notices and araTargetGoing must clear them before the objects go.
 * Revalidation compares them with the document's lists and parks an unlisted clip in pendingClip,
 * from where it can return.
 */
#include "ara/LoudnessARAAudioProcessor.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARADocumentController.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGuiStandard.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>

namespace
{
// Compares addresses and never looks inside the target, so it can be asked before a pointer is
// dereferenced. Null counts as not listed.
bool lists (const std::vector<LoudnessARATarget*>& list, const LoudnessARATarget* target)
{
    return target != nullptr && std::find (list.begin(), list.end(), target) != list.end();
}

LoudnessARATarget* targetOf (const ara::ARAPlaybackRegion* region)
{
    // The cast goes across from the host's region class to the target base, so it yields null for
    // a null region and for one that is not a LoudnessARATarget.
    return dynamic_cast<LoudnessARATarget*> (const_cast<ara::ARAPlaybackRegion*> (region));
}
} // namespace

LoudnessAudioProcessor& LoudnessARAAudioProcessor::self() noexcept
{
    // Unchecked downcast: it holds only while every object of this class is the base part of a
    // LoudnessAudioProcessor.
    return static_cast<LoudnessAudioProcessor&> (*this);
}

const ara::ARAPlaybackRegion* LoudnessARAAudioProcessor::firstRenderedRegion() const noexcept
{
    // An instance without a playback renderer and a renderer without regions both give null, which
    // stackOf turns into three null targets.
    if (auto* renderer = getPlaybackRenderer(); renderer != nullptr && ! renderer->getPlaybackRegions().empty())
        return renderer->getPlaybackRegions().front();
    return nullptr;
}

std::array<LoudnessARATarget*, 3> LoudnessARAAudioProcessor::stackOf (const ara::ARAPlaybackRegion* region)
{
    // Value-initialised, so a level for which no target is found stays null instead of holding a
    // stray pointer.
    std::array<LoudnessARATarget*, 3> stack {};
    if (region == nullptr)
        return stack;

    stack[ARA_TARGET_MODE_REGION_SEQUENCE] = dynamic_cast<LoudnessARATarget*> (region->getRegionSequence());
    stack[ARA_TARGET_MODE_PLAYBACK_REGION] = targetOf (region);
    if (auto* modification = region->getAudioModification(); modification != nullptr)
        stack[ARA_TARGET_MODE_AUDIO_SOURCE] = dynamic_cast<LoudnessARATarget*> (modification->getAudioSource());
    return stack;
}

//==============================================================================
void LoudnessARAAudioProcessor::didBindToARA()
{
    auto* controller = getDocumentController();
    // Unless the controller's specialisation is a LoudnessARADocumentController, araDocument ends
    // up null, and the selection code below then works with empty lists.
    auto* specialisation = controller != nullptr
                               ? dynamic_cast<LoudnessARADocumentController*> (&controller->getSpecialisation())
                               : nullptr;
    araDocument = specialisation != nullptr ? specialisation->getLoudnessDocument() : nullptr;
    if (araDocument != nullptr)
        araDocument->addDocumentListener (this);
}

void LoudnessARAAudioProcessor::araTargetsChanged()
{
    attachRenderedARAClip();
}

void LoudnessARAAudioProcessor::araPlaybackRegionWillBeDestroyed (LoudnessARAPlaybackRegion* region)
{
    // Converted once to the base type in which the members are stored, so that like pointers are
    // compared. attachedTarget is not touched here; araTargetGoing clears it and also switches the
    // shown engine.
    auto* target = static_cast<LoudnessARATarget*> (region);
    if (followedRegion == target)
        followedRegion = nullptr;
    if (pendingClip == target)
        pendingClip = nullptr;
    if (levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) == target)
        levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) = nullptr;
}

void LoudnessARAAudioProcessor::araDocumentWillBeDestroyed()
{
    araDocument = nullptr;
    followedRegion = nullptr;
    pendingClip = nullptr;

    // Every target goes with the document.
    levelTargets = {};
    attachedTarget = nullptr;
}

void LoudnessARAAudioProcessor::araTargetGoing (LoudnessARATarget* target)
{
    if (target == nullptr)
        return;

    // Taken by reference, so that the null lands in the array itself and not in a copy of the
    // pointer.
    for (auto*& remembered : levelTargets)
        if (remembered == target)
            remembered = nullptr;
    if (followedRegion == target)
        followedRegion = nullptr;
    if (pendingClip == target)
        pendingClip = nullptr;
    if (attachedTarget == target)
        attachedTarget = nullptr;

    auto& processor = self();
    // The engine's address tells whether the processor shows this target, whatever attachedTarget
    // said before it was cleared above. This needs the target's engine to be still alive.
    if (processor.getShownEngine() == &target->engine)
    {
        // An open editor is pointed at the processor's own engine and audio file before the
        // processor itself switches; without one, showOwnInterfaces receives null.
        auto* shownEditor = processor.editor;
        if (shownEditor != nullptr)
            shownEditor->updateInterfaces (&processor.engine, &processor, &processor.audioFileModel, shownEditor);
        processor.showOwnInterfaces (shownEditor);
    }
}

void LoudnessARAAudioProcessor::araEditorClosed (LoudnessAudioProcessorEditor* closing)
{
    // Lowered before attachRenderedARAClip runs at the end, since that choice depends on no editor
    // being open and must not count the one that is closing.
    --editorCount;

    // The engine and audio file stay shown; the going editor and its parts
    // leave the set, so that nothing reaches them through the processor.
    auto& processor = self();
    // With several editors open, closing one that the interface set does not name leaves the set
    // as it is.
    if (closing != nullptr && processor.editor == closing)
    {
        processor.interfacesChanging();
        processor.editor = nullptr;
        processor.guiStandard = nullptr;
        processor.guiComponents = nullptr;
        processor.guiRanges = nullptr;
        processor.interfacesChanged();
    }

    attachRenderedARAClip();
}

//==============================================================================
void LoudnessARAAudioProcessor::updateARATarget (LoudnessAudioProcessorEditor* editor)
{
    // Cleared before anything can throw: if attaching fails, no target counts as attached and the
    // guard below sees that the previous clip is no longer shown.
    auto* const previous = attachedTarget;
    attachedTarget = nullptr;

    // A clip that is no longer shown gives back the engine it kept open, also
    // when attaching threw.
    struct ReleasePrevious
    {
        LoudnessARAAudioProcessor& owner;
        LoudnessARATarget* previous;

        ~ReleasePrevious()
        {
            // Evaluated on leaving updateARATarget, so attaching the same clip again keeps its
            // engine. The list lookup has to come before the dynamic_cast, which reads the object:
            // a target that is no longer listed may already be gone.
            if (previous == nullptr || previous == owner.attachedTarget || owner.araDocument == nullptr
                || ! lists (owner.araDocument->clipTargets, previous))
                return;
            if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (previous))
                clip->releaseFrozenEngine();
        }
    } release { *this, previous };

    auto* const target = levelTarget (currentLevel);
    auto& processor = self();

    if (target != nullptr && editor != nullptr)
    {
        // attachedTarget is set only after attach and loadModificationResult have returned, so it
        // never names a half-attached target.
        target->attach (&processor, editor);
        if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (target))
            clip->loadModificationResult (&processor, false);
        attachedTarget = target;
        if (auto* standard = editor->getInterfaces().guiStandard)
            standard->refreshLayout();
    }
    else if (target != nullptr)
    {
        // Without an editor the target is only noted as attached; no engine or interface is
        // switched here.
        attachedTarget = target;
    }
    else if (editor != nullptr)
    {
        editor->updateInterfaces (&processor.engine, &processor, &processor.audioFileModel, editor);
        processor.showOwnInterfaces (editor);
    }
}

void LoudnessARAAudioProcessor::updateARATargetSelections (LoudnessAudioProcessorEditor* editor)
{
    static const std::vector<LoudnessARATarget*> none;
    const auto& clips = araDocument != nullptr ? araDocument->clipTargets : none;

    // 1. A remembered clip the document does not list (yet).
    if (pendingClip != nullptr && lists (clips, pendingClip))
    {
        // The parked clip is listed again and takes back its level, together with the track and
        // source of its stack if those were in force when it was parked.
        if (auto* region = dynamic_cast<ara::ARAPlaybackRegion*> (pendingClip))
        {
            const auto stack = stackOf (region);
            levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) = stack[ARA_TARGET_MODE_PLAYBACK_REGION];
            if (pendingClipTakesStack)
                levelTargets = stack;
        }
        else
        {
            levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) = nullptr;
            if (pendingClipTakesStack)
                levelTargets = {};
        }
        pendingClip = nullptr;
    }
    else if (pendingClip == nullptr && araDocument != nullptr && levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) != nullptr
             && ! lists (clips, levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION)))
    {
        // Parked before the loop below replaces it. Say clip X is remembered and the list is A, B:
        // X becomes pending and the level falls to the first rendered clip or to A; once a later
        // call finds X listed, X returns. A clip that is already pending is not overwritten.
        pendingClip = levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION);
        auto* region = dynamic_cast<ara::ARAPlaybackRegion*> (pendingClip);
        // True only if all three remembered targets equal the clip's own stack, that is, if the
        // user had not mixed levels of different regions.
        pendingClipTakesStack = region != nullptr && stackOf (region) == levelTargets;
    }

    // 2.-4. Each level: the remembered target stays while listed; otherwise the
    // first rendered region's, when listed, else the list's first.
    const auto firstStack = stackOf (firstRenderedRegion());
    for (const auto mode : { ARA_TARGET_MODE_REGION_SEQUENCE, ARA_TARGET_MODE_PLAYBACK_REGION, ARA_TARGET_MODE_AUDIO_SOURCE })
    {
        const auto& list = araDocument == nullptr ? none
                           : mode == ARA_TARGET_MODE_REGION_SEQUENCE ? araDocument->trackTargets
                           : mode == ARA_TARGET_MODE_PLAYBACK_REGION ? araDocument->clipTargets
                                                                      : araDocument->sourceTargets;
        auto*& remembered = levelTarget (mode);
        if (! lists (list, remembered))
        {
            if (list.empty())
                remembered = nullptr;
            else
                remembered = lists (list, firstStack[(size_t) mode]) ? firstStack[(size_t) mode] : list.front();
        }
        // Runs even when the remembered target stayed the same, so revalidation attaches the
        // current level anew each time.
        if (currentLevel == mode)
            updateARATarget (editor);
    }

    // 5. The whole stack of the current level's target.
    auto* const current = levelTarget (currentLevel);
    // The loop chose each level on its own, so the three may belong to different regions. The
    // current level leads, and the other two are taken from a region that contains its target.
    if (auto* region = findARAStackPlaybackRegion (currentLevel, current))
    {
        levelTargets = stackOf (region);
        if (levelTarget (currentLevel) != current)
            updateARATarget (editor);
    }
}

void LoudnessARAAudioProcessor::setARATargetMode (ARATargetMode mode, LoudnessAudioProcessorEditor* editor)
{
    // mode is used as an index into levelTargets, so a value outside the range is ignored before
    // it is stored.
    if ((int) mode < 0 || (int) mode >= ARA_TARGET_MODE_COUNT)
        return;
    currentLevel = mode;
    updateARATarget (editor);
}

void LoudnessARAAudioProcessor::rememberARATarget (ARATargetMode mode, LoudnessARATarget* target,
                                                   LoudnessAudioProcessorEditor* editor)
{
    if ((int) mode < 0 || (int) mode >= ARA_TARGET_MODE_COUNT)
        return;
    // The other two levels keep their targets and may then belong to another region;
    // followARATargetStack is the call that moves all three together.
    levelTarget (mode) = target;
    if (mode == currentLevel)
        updateARATarget (editor);
}

void LoudnessARAAudioProcessor::followARATargetStack (ARATargetMode mode, LoudnessARATarget* target,
                                                      LoudnessAudioProcessorEditor* editor)
{
    auto* region = findARAStackPlaybackRegion (mode, target);
    if (region == nullptr)
        return;

    // Kept for comparison, so that a stack that shares the current level's target, such as another
    // clip on the same track, does not attach it again.
    auto* const before = levelTarget (currentLevel);
    levelTargets = stackOf (region);
    if (levelTarget (currentLevel) != before)
        updateARATarget (editor);
}

ara::ARAPlaybackRegion* LoudnessARAAudioProcessor::findARAStackPlaybackRegion (ARATargetMode mode,
                                                                               LoudnessARATarget* target) const
{
    if (target == nullptr || (int) mode < 0 || (int) mode >= ARA_TARGET_MODE_COUNT)
        return nullptr;

    const auto fits = [mode, target] (const ara::ARAPlaybackRegion* region)
    { return region != nullptr && stackOf (region)[(size_t) mode] == target; };

    // A track or source can have several clips, so the remembered one is tried first. If track T
    // holds clips A and B and B is remembered, asking for T gives B and not A. The cast reads the
    // object, so the remembered clip must be null or alive here.
    if (auto* remembered = dynamic_cast<ara::ARAPlaybackRegion*> (levelTargets[ARA_TARGET_MODE_PLAYBACK_REGION]);
        fits (remembered))
        return remembered;

    if (araDocument != nullptr)
        for (auto* clip : araDocument->clipTargets)
            if (auto* region = dynamic_cast<ara::ARAPlaybackRegion*> (clip); fits (region))
                return region;

    return nullptr;
}

bool LoudnessARAAudioProcessor::followARAViewSelection (const ara::ViewSelection& selection,
                                                        LoudnessAudioProcessorEditor* editor)
{
    auto* renderer = getPlaybackRenderer();
    const auto* rendered = renderer != nullptr ? &renderer->getPlaybackRegions() : nullptr;
    // A renderer with exactly one region is tied to that clip and does not follow the selection.
    if ((rendered != nullptr && rendered->size() == 1) || selection.playbackRegions.empty() || araDocument == nullptr)
        return false;

    const ara::ARAPlaybackRegion* picked = nullptr;
    for (auto* region : selection.playbackRegions)
    {
        // The first selected region that passes both tests wins: the document must list it, and a
        // renderer that has regions must play it. With A and B selected and B and C rendered, all
        // listed, A is skipped and B is picked.
        if (! lists (araDocument->clipTargets, targetOf (region)))
            continue;
        if (rendered != nullptr && ! rendered->empty()
            && std::find (rendered->begin(), rendered->end(), region) == rendered->end())
            continue;
        picked = region;
        break;
    }

    auto* target = targetOf (picked);
    // Picking the region already followed changes nothing, so a repeated notice of the same
    // selection does not undo what the user has since chosen in the interface.
    if (target == nullptr || target == followedRegion)
        return false;

    followedRegion = target;
    auto* const before = levelTarget (currentLevel);
    levelTargets = stackOf (picked);
    if (levelTarget (currentLevel) != before)
        updateARATarget (editor);
    return true;
}
