/*
 * Keeps the lists that tell a renderer what to play and a view what is selected, and supplies the
 * C tables through which the host fills them. A host call arrives with opaque refs; the table
 * entry casts the first back to the object and, when adding or selecting, has the controller turn
 * the others into model pointers. Removal compares addresses instead. Renderers and views register
 * with their controller on construction and unregister on destruction if the controller pointer is
 * still set. The default renderers produce no sound of their own.
 */
#include "ara/ARARenderers.h"

#include "ara/ARADocumentController.h"

#include <algorithm>

namespace ara
{
namespace
{
// Drops null, so a ref that resolves to nothing needs no check by the caller, and drops
// duplicates: adding A to a list of A and B leaves it as it was, with A still first.
template <typename T>
void addOnce (std::vector<T*>& list, T* item)
{
    if (item != nullptr && std::find (list.begin(), list.end(), item) == list.end())
        list.push_back (item);
}

// Takes a pointer to const and compares it without following it, so the table entries can pass an
// address that no longer belongs to a live object.
template <typename T>
void removeAll (std::vector<T*>& list, const T* item)
{
    list.erase (std::remove (list.begin(), list.end(), item), list.end());
}
} // namespace

void ARARenderer::addPlaybackRegion (ARAPlaybackRegion* region)
{
    addOnce (playbackRegions, region);
}

void ARARenderer::removePlaybackRegion (ARAPlaybackRegion* region)
{
    removeAll (playbackRegions, region);
}

//==============================================================================
ARAPlaybackRenderer::ARAPlaybackRenderer (ARADocumentController* controller) : ARARenderer (controller)
{
    // A null controller is allowed and leaves the renderer unregistered. A derived class is not
    // built yet at this point, so a virtual call made on the renderer during registration would
    // not reach its overrides.
    if (documentController != nullptr)
        documentController->registerPlaybackRenderer (this);
}

ARAPlaybackRenderer::~ARAPlaybackRenderer()
{
    // The pointer is null if there was no controller or it has gone already; otherwise
    // unregistering keeps it from holding a dangling renderer.
    if (documentController != nullptr)
        documentController->unregisterPlaybackRenderer (this);
}

bool ARAPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                        const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // The buffer may still hold input or old samples, so silence has to be written; returning
    // without clearing would let them through.
    buffer.clear();
    return true;
}

bool ARAPlaybackRenderer::processBlock (juce::AudioBuffer<double>& buffer, juce::AudioProcessor::Realtime,
                                        const juce::AudioPlayHead::PositionInfo&) noexcept
{
    buffer.clear();
    return true;
}

const ARAPlaybackRendererInterface* ARAPlaybackRenderer::getInterface()
{
    // Built on the first call and shared by all renderers, so the returned pointer stays valid
    // after any one of them has gone. The lambdas capture nothing, which lets them become plain C
    // function pointers.
    static const ARAPlaybackRendererInterface table {
        sizeof (ARAPlaybackRendererInterface),
        [] (ARAPlaybackRendererRef ref, ARAPlaybackRegionRef regionRef)
        {
            // Undoes the cast in getRef(), which starts from an ARAPlaybackRenderer pointer. The
            // type must be the same in both places, because a ref made from a derived or base
            // pointer could carry a different address.
            auto* renderer = reinterpret_cast<ARAPlaybackRenderer*> (ref);
            if (renderer != nullptr && renderer->documentController != nullptr)
                renderer->addPlaybackRegion (renderer->documentController->getPlaybackRegion (regionRef));
        },
        [] (ARAPlaybackRendererRef ref, ARAPlaybackRegionRef regionRef)
        {
            auto* renderer = reinterpret_cast<ARAPlaybackRenderer*> (ref);
            // Does not ask the controller, so a region can still be taken off the list after the
            // controller has gone or when it no longer knows the ref. This relies on the ref being
            // the region's address.
            if (renderer != nullptr)
                removeAll (renderer->playbackRegions, reinterpret_cast<const ARAPlaybackRegion*> (regionRef));
        },
    };
    return &table;
}

//==============================================================================
ARAEditorRenderer::ARAEditorRenderer (ARADocumentController* controller) : ARARenderer (controller)
{
    if (documentController != nullptr)
        documentController->registerEditorRenderer (this);
}

ARAEditorRenderer::~ARAEditorRenderer()
{
    if (documentController != nullptr)
        documentController->unregisterEditorRenderer (this);
}

void ARAEditorRenderer::addRegionSequence (ARARegionSequence* sequence)
{
    addOnce (regionSequences, sequence);
}

void ARAEditorRenderer::removeRegionSequence (ARARegionSequence* sequence)
{
    removeAll (regionSequences, sequence);
}

// Leaves the buffer untouched instead of clearing it, because it already holds the playback
// renderer's output. Returning true reports success, not that something was added.
bool ARAEditorRenderer::processBlock (juce::AudioBuffer<float>&, juce::AudioProcessor::Realtime,
                                      const juce::AudioPlayHead::PositionInfo&) noexcept
{
    return true;
}

bool ARAEditorRenderer::processBlock (juce::AudioBuffer<double>&, juce::AudioProcessor::Realtime,
                                      const juce::AudioPlayHead::PositionInfo&) noexcept
{
    return true;
}

const ARAEditorRendererInterface* ARAEditorRenderer::getInterface()
{
    // The entries are positional: add region, remove region, add sequence, remove sequence. The
    // two region entries have the same signature, as do the two sequence entries, so swapping a
    // pair would compile and reverse their effect.
    static const ARAEditorRendererInterface table {
        sizeof (ARAEditorRendererInterface),
        [] (ARAEditorRendererRef ref, ARAPlaybackRegionRef regionRef)
        {
            auto* renderer = reinterpret_cast<ARAEditorRenderer*> (ref);
            if (renderer != nullptr && renderer->documentController != nullptr)
                renderer->addPlaybackRegion (renderer->documentController->getPlaybackRegion (regionRef));
        },
        [] (ARAEditorRendererRef ref, ARAPlaybackRegionRef regionRef)
        {
            auto* renderer = reinterpret_cast<ARAEditorRenderer*> (ref);
            if (renderer != nullptr)
                removeAll (renderer->playbackRegions, reinterpret_cast<const ARAPlaybackRegion*> (regionRef));
        },
        [] (ARAEditorRendererRef ref, ARARegionSequenceRef sequenceRef)
        {
            auto* renderer = reinterpret_cast<ARAEditorRenderer*> (ref);
            if (renderer != nullptr && renderer->documentController != nullptr)
                renderer->addRegionSequence (renderer->documentController->getRegionSequence (sequenceRef));
        },
        [] (ARAEditorRendererRef ref, ARARegionSequenceRef sequenceRef)
        {
            auto* renderer = reinterpret_cast<ARAEditorRenderer*> (ref);
            if (renderer != nullptr)
                removeAll (renderer->regionSequences, reinterpret_cast<const ARARegionSequence*> (sequenceRef));
        },
    };
    return &table;
}

//==============================================================================
ARAEditorView::ARAEditorView (ARADocumentController* controller) : documentController (controller)
{
    if (documentController != nullptr)
        documentController->registerEditorView (this);
}

ARAEditorView::~ARAEditorView()
{
    if (documentController != nullptr)
        documentController->unregisterEditorView (this);
}

void ARAEditorView::setEditorOpen (bool open) noexcept
{
    // Counts open editors and stops at zero. With two open, closing one gives 1 and keeps the
    // selection; a close with none open gives max(0, -1), which is 0, so the next open still
    // counts as the first.
    openEditors = std::max (0, openEditors + (open ? 1 : -1));

    // What the host selected or hid before the last editor closed is not
    // followed again when one opens: the next editor starts from what the
    // host tells it then.
    if (openEditors == 0)
    {
        // Listeners are not told of this reset; they see it if they ask the view afterwards.
        selection = {};
        hidden.clear();
    }
}

void ARAEditorView::setSelection (ViewSelection newSelection)
{
    // Stored before anyone is told, so getViewSelection() inside a handler returns the new
    // selection. Listeners get a reference to this member, so one that needs the value later has
    // to copy it.
    selection = std::move (newSelection);
    if (isEditorOpen())
        listeners.call ([this] (Listener& l) { l.onNewSelection (selection); });
}

void ARAEditorView::setHiddenRegionSequences (std::vector<ARARegionSequence*> sequences)
{
    // Replaces the whole list rather than adding to it; an empty list means that no sequence is
    // hidden any more.
    hidden = std::move (sequences);
    if (isEditorOpen())
        listeners.call ([this] (Listener& l) { l.onHideRegionSequences (hidden); });
}

const ARAEditorViewInterface* ARAEditorView::getInterface()
{
    static const ARAEditorViewInterface table {
        sizeof (ARAEditorViewInterface),
        [] (ARAEditorViewRef ref, const ARAViewSelection* in)
        {
            auto* view = reinterpret_cast<ARAEditorView*> (ref);
            if (view == nullptr || view->documentController == nullptr || ! isCompleteStruct (in))
                return;

            // An exception, such as a failed allocation, must not leave through the C function
            // pointer into the host. The selection is built in a local first, so a failure while
            // building leaves the view's old one in place.
            try
            {
                // Refs the document does not hold are left out.
                ViewSelection selection;
                // A null array counts as no regions, whatever the count says.
                if (in->playbackRegionRefs != nullptr)
                    for (ARASize i = 0; i < in->playbackRegionRefsCount; ++i)
                        addOnce (selection.playbackRegions,
                                 view->documentController->getPlaybackRegion (in->playbackRegionRefs[i]));
                if (in->regionSequenceRefs != nullptr)
                    for (ARASize i = 0; i < in->regionSequenceRefsCount; ++i)
                        addOnce (selection.regionSequences,
                                 view->documentController->getRegionSequence (in->regionSequenceRefs[i]));
                // Copies the range itself, so the view does not depend on the host's memory after
                // the call; without a range the optional stays empty.
                if (in->timeRange != nullptr)
                    selection.timeRange = *in->timeRange;

                view->setSelection (std::move (selection));
            }
            catch (...)
            {
            }
        },
        [] (ARAEditorViewRef ref, ARASize count, const ARARegionSequenceRef sequenceRefs[])
        {
            auto* view = reinterpret_cast<ARAEditorView*> (ref);
            if (view == nullptr || view->documentController == nullptr)
                return;

            try
            {
                std::vector<ARARegionSequence*> sequences;
                // A null array leaves the list empty, which then clears whatever was hidden
                // before.
                if (sequenceRefs != nullptr)
                    for (ARASize i = 0; i < count; ++i)
                        addOnce (sequences, view->documentController->getRegionSequence (sequenceRefs[i]));

                view->setHiddenRegionSequences (std::move (sequences));
            }
            catch (...)
            {
            }
        },
    };
    return &table;
}
} // namespace ara
