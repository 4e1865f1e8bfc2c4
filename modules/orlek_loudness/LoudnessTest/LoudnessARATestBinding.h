// A processor bound to an empty document of the fake host, in the three roles
// a host that supports ARA gives it: what the plug-in's interface needs to lay
// its control pages out (an unbound instance shows only its ARA page). The
// document goes with this object; keep it no longer than the processor.
#pragma once

#include "LoudnessARATestHost.h"

#include "processor/LoudnessAudioProcessor.h"

class LoudnessARATestBinding
{
public:
    explicit LoudnessARATestBinding (LoudnessAudioProcessor& processor)
    {
        const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
        if (document.isValid())
            bound = processor.bindToARA (document.documentControllerRef, roles, roles) != nullptr;
    }

    bool isBound() const noexcept { return bound; }

    LoudnessARATestDocument document { "bound" };

private:
    bool bound = false;
};
