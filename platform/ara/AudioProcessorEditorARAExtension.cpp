#include "ara/AudioProcessorEditorARAExtension.h"

namespace ara
{
AudioProcessorEditorARAExtension::AudioProcessorEditorARAExtension (AudioProcessorARAExtension* extension)
    : processorExtension (extension)
{
    if (processorExtension != nullptr)
        markedView = processorExtension->getEditorView();
    if (markedView != nullptr)
        markedView->setEditorOpen (true);
}

AudioProcessorEditorARAExtension::~AudioProcessorEditorARAExtension()
{
    // The instance owns the view and outlives its editors.
    if (markedView != nullptr)
        markedView->setEditorOpen (false);
}
} // namespace ara
