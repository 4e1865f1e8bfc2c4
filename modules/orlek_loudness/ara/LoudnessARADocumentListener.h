// What the plug-in's ARA document tells its listeners (the processor's ARA side
// and the plug-in edition's control tab): its target lists changed, a playback
// region is about to go, the document is about to go. Called on the host's
// model-edit thread under the document's shared listener lock; a listener must
// not add or remove listeners of the same document from inside a call.
#pragma once

class LoudnessARAPlaybackRegion;

class LoudnessARADocumentListener
{
public:
    virtual ~LoudnessARADocumentListener() = default;

    virtual void araTargetsChanged() {}
    virtual void araPlaybackRegionWillBeDestroyed (LoudnessARAPlaybackRegion*) {}
    virtual void araDocumentWillBeDestroyed() {}
};
