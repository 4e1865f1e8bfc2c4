// What a bound plug-in instance plays and shows: the playback renderer plays
// the regions the host assigns it, the editor renderer previews the regions and
// region sequences it is given, and the editor view hears what the host's user
// selected. Each is made by the document controller's specialisation, registers
// with the controller while it lives, and is reached by the host through a ref
// and a C table (ARAInterface.h).
//
// Threads: the host changes the lists only while the instance does not render;
// processBlock runs on the audio thread, everything else on the message thread.
#pragma once

#include "ara/ARAModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace ara
{
class ARADocumentController;

// The part of a renderer the host fills: its regions (and, for an editor
// renderer, region sequences) and the controller it belongs to.
class ARARenderer
{
public:
    explicit ARARenderer (ARADocumentController* controller) : documentController (controller) {}
    virtual ~ARARenderer() = default;

    ARARenderer (const ARARenderer&) = delete;
    ARARenderer& operator= (const ARARenderer&) = delete;

    // Null once the controller has gone.
    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    // In the order the host added them.
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

    void addPlaybackRegion (ARAPlaybackRegion* region);
    void removePlaybackRegion (ARAPlaybackRegion* region);

    virtual void prepareToPlay (double /*sampleRate*/, int /*maximumSamplesPerBlock*/, int /*numChannels*/,
                                juce::AudioProcessor::ProcessingPrecision, bool /*alwaysNonRealtime*/)
    {
    }
    virtual void releaseResources() {}
    virtual void reset() {}

protected:
    friend class ARADocumentController;

    ARADocumentController* documentController;
    std::vector<ARAPlaybackRegion*> playbackRegions;
};

class ARAPlaybackRenderer : public ARARenderer
{
public:
    explicit ARAPlaybackRenderer (ARADocumentController* controller);
    ~ARAPlaybackRenderer() override;

    // Renders one block; the default plays silence. False when it could not render.
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& position) noexcept;
    virtual bool processBlock (juce::AudioBuffer<double>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& position) noexcept;

    ARAPlaybackRendererRef getRef() noexcept { return reinterpret_cast<ARAPlaybackRendererRef> (this); }
    static const ARAPlaybackRendererInterface* getInterface();
};

class ARAEditorRenderer : public ARARenderer
{
public:
    explicit ARAEditorRenderer (ARADocumentController* controller);
    ~ARAEditorRenderer() override;

    const std::vector<ARARegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }
    void addRegionSequence (ARARegionSequence* sequence);
    void removeRegionSequence (ARARegionSequence* sequence);

    // Adds to what the playback renderer made of the block; the default adds nothing.
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& position) noexcept;
    virtual bool processBlock (juce::AudioBuffer<double>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& position) noexcept;

    ARAEditorRendererRef getRef() noexcept { return reinterpret_cast<ARAEditorRendererRef> (this); }
    static const ARAEditorRendererInterface* getInterface();

private:
    friend class ARADocumentController;
    std::vector<ARARegionSequence*> regionSequences;
};

//==============================================================================
// What the host's user selected last.
struct ViewSelection
{
    std::vector<ARAPlaybackRegion*> playbackRegions;
    std::vector<ARARegionSequence*> regionSequences;
    std::optional<ARAContentTimeRange> timeRange;
};

class ARAEditorView
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onNewSelection (const ViewSelection&) {}
        virtual void onHideRegionSequences (const std::vector<ARARegionSequence*>&) {}
    };

    explicit ARAEditorView (ARADocumentController* controller);
    virtual ~ARAEditorView();

    ARAEditorView (const ARAEditorView&) = delete;
    ARAEditorView& operator= (const ARAEditorView&) = delete;

    ARADocumentController* getDocumentController() const noexcept { return documentController; }
    const ViewSelection& getViewSelection() const noexcept { return selection; }
    const std::vector<ARARegionSequence*>& getHiddenRegionSequences() const noexcept { return hidden; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    // Whether a plug-in editor of the instance is open on this view. Each open
    // editor holds one mark (AudioProcessorEditorARAExtension), so closing one
    // of two leaves the view marked. When the last mark goes, the view forgets
    // the host's selection and hidden region sequences.
    bool isEditorOpen() const noexcept { return openEditors > 0; }
    void setEditorOpen (bool open) noexcept;

    // What the host's calls do once their refs are resolved: the view stores
    // them always and tells its listeners only while an editor is open.
    void setSelection (ViewSelection newSelection);
    void setHiddenRegionSequences (std::vector<ARARegionSequence*> sequences);

    ARAEditorViewRef getRef() noexcept { return reinterpret_cast<ARAEditorViewRef> (this); }
    static const ARAEditorViewInterface* getInterface();

private:
    friend class ARADocumentController;

    ARADocumentController* documentController;
    ViewSelection selection;
    std::vector<ARARegionSequence*> hidden;
    ARAListenerList<Listener> listeners;
    int openEditors = 0;
};
} // namespace ara
