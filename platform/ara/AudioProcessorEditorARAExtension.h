// The ARA part of a plug-in editor: it keeps the instance's ARA part
// (AudioProcessorARAExtension) it was built with and, while it lives, marks the
// instance's editor view (when the host bound one) as having its editor open.
// An instance the host never bound has no view: nothing is marked, and the
// editor is built as usual.
//
// Threads: the message thread builds and destroys it.
#pragma once

#include "ara/AudioProcessorARAExtension.h"

namespace ara
{
class AudioProcessorEditorARAExtension
{
public:
    // processorExtension may be null (then there is nothing to mark).
    explicit AudioProcessorEditorARAExtension (AudioProcessorARAExtension* processorExtension);
    virtual ~AudioProcessorEditorARAExtension();

    AudioProcessorEditorARAExtension (const AudioProcessorEditorARAExtension&) = delete;
    AudioProcessorEditorARAExtension& operator= (const AudioProcessorEditorARAExtension&) = delete;

    AudioProcessorARAExtension* getAudioProcessorARAExtension() const noexcept { return processorExtension; }

    // The view this editor marked; null when the host bound none.
    template <typename View = ARAEditorView>
    View* getARAEditorView() const noexcept
    {
        return dynamic_cast<View*> (markedView);
    }

    bool isARAEditorView() const noexcept { return markedView != nullptr; }

private:
    AudioProcessorARAExtension* processorExtension;
    ARAEditorView* markedView = nullptr;
};
} // namespace ara
