// The plug-in editor's ARA side over a large document built through the fake
// host: 64 tracks of 8 clips (512 clips, one source per track), the processor
// bound in all three roles, the editor open on the Leveling page with a clip
// attached. Measures one tick of the control tab's periodic sync
// (updateARAFreezeState) and one refill of the three target selectors after
// the document's lists changed (araTargetsChanged, with the relayout that
// attaching the current target asks for). Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/orlek_ara_interface_bench
#include "LoudnessARATest.h"

#include "app/PluginEdition.h"
#include "ara/ARADocumentController.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGui.h"
#include "editor/LoudnessGuiStandard.h"
#include "processor/LoudnessAudioProcessor.h"

// The X headers come after the framework's: their macros clash with its names.
#include "WindowManagerAtoms.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace juce
{
// True means the call returns at once when nothing is queued; the result says whether a message
// was dispatched.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_ara_interface_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr int trackCount = 64;
constexpr int clipsPerTrack = 8;

// Both statics are set on the first call only: the display is opened first, then JUCE is started
// on it if that worked. The initialiser is never deleted, so the message manager lasts until the
// process ends.
bool ensureDisplay()
{
    static Display* const display = openDisplayWithWindowManagerAtoms();
    static const auto* const juceInitialiser = display != nullptr ? new juce::ScopedJuceInitialiser_GUI() : nullptr;
    juce::ignoreUnused (juceInitialiser);
    return display != nullptr;
}

void pump()
{
    // The cap of 200 messages keeps a queue that refills itself from holding the loop forever;
    // normally the first empty poll ends it.
    for (int i = 0; i < 200; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

class Scene : public LoudnessARATest
{
public:
    Scene()
    {
        PluginEdition::set (PluginEdition::plugin);
        processor.setRateAndBufferSizeDetails (rate, 256);
        processor.prepareToPlay (rate, 256);

        const auto& face = *host.interfaceStruct;
        const auto doc = host.documentControllerRef;

        // ARA allows changes to the document's objects only between beginEditing and endEditing,
        // so the whole document is built in one edit.
        face.beginEditing (doc);
        // Each ARA property struct starts with its own size, from which the receiver tells which
        // fields are present.
        const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
        host.musicalContextRef = face.createMusicalContext (
            doc, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);

        // A quarter of a second, 12000 samples at 48 kHz, exactly the 0.25 s each clip plays.
        juce::AudioBuffer<float> silence (1, (int) rate / 4);
        silence.clear();
        for (int t = 0; t < trackCount; ++t)
        {
            hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
            auto& served = *hostSources.back();
            // The file must be open before the properties below are filled, as they read its
            // sample count, rate and channel count.
            served.open (m_formatManager, writeTemporaryWav (silence, rate));
            const auto& name = keep (juce::String::formatted ("Track %d", t + 1).toStdString());
            const ara::ARAAudioSourceProperties sourceProperties { sizeof (sourceProperties), name.c_str(),
                                                                   keep (juce::String::formatted ("source%d", t).toStdString()).c_str(),
                                                                   served.sampleCount, served.sampleRate,
                                                                   served.channelCount, ara::kARAFalse };
            const auto sourceRef = face.createAudioSource (doc, served.getHostRef(), &sourceProperties);
            const ara::ARARegionSequenceProperties trackProperties { sizeof (trackProperties), name.c_str(), t,
                                                                     host.musicalContextRef, nullptr };
            const auto trackRef = face.createRegionSequence (doc, token<ara::ARARegionSequenceHostRef>(), &trackProperties);
            host.audioSourceRefs.push_back (sourceRef);
            host.regionSequenceRefs.push_back (trackRef);

            for (int k = 0; k < clipsPerTrack; ++k)
            {
                // Made from both indices so that each modification has its own ID: track 3, clip 5
                // gives "m3.5".
                const auto& id = keep (juce::String::formatted ("m%d.%d", t, k).toStdString());
                const ara::ARAAudioModificationProperties modificationProperties { sizeof (modificationProperties),
                                                                                   id.c_str(), id.c_str() };
                const auto modificationRef = face.createAudioModification (
                    doc, sourceRef, token<ara::ARAAudioModificationHostRef>(), &modificationProperties);
                // Every other clip shares the name "Verse": its label carries its start.
                const auto& clipName = k % 2 == 0 ? keep ("Verse") : keep (juce::String ("Clip " + juce::String (k)).toStdString());
                // Clips start 10 s apart and last 0.25 s, so those of one track never overlap:
                // clip 3 plays from 30.0 to 30.25 s.
                const ara::ARAPlaybackRegionProperties region { sizeof (region), 0, 0.0, 0.25, k * 10.0, 0.25,
                                                                nullptr, trackRef, clipName.c_str(), nullptr };
                host.audioModificationRefs.push_back (modificationRef);
                host.playbackRegionRefs.push_back (face.createPlaybackRegion (
                    doc, modificationRef, token<ara::ARAPlaybackRegionHostRef>(), &region));
            }
        }
        face.endEditing (doc);

        const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
        // Binding comes before createEditor, so that the editor is built for a processor already
        // attached to the document.
        processor.bindToARA (doc, roles, roles);
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        pump();
        // From here the sync runs only when a benchmark calls it; the tab's own timer can't add
        // ticks.
        tab().stopTimer();
        // The level is set before the refill, which then finds the clip level current. This first
        // refill and its messages are done here, outside the timed loops.
        processor.currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
        tab().araTargetsChanged();
        pump();
    }

    // The editor has to go before its processor, and without this reset the names and tokens,
    // declared after it, would be destroyed first.
    ~Scene() { editor.reset(); }

    LoudnessGuiStandard& tab() { return editor->getGui()->getStandard(); }

    LoudnessAudioProcessor processor { "OrlekTest" };
    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> hostSources;
    LoudnessARATestDocument host { "interface" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;

private:
    // Each string has its own allocation, so references and c_str() pointers stay valid while the
    // vector grows. Short strings held directly in the vector would move with it.
    const std::string& keep (std::string text)
    {
        names.push_back (std::make_unique<std::string> (std::move (text)));
        return *names.back();
    }

    // Gives each host object a distinct, stable address to serve as its reference; Ref can't be
    // deduced and must be named by the caller.
    template <typename Ref>
    Ref token()
    {
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        return LoudnessARATestDocument::hostRefOf<Ref> (*tokens.back());
    }

    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
};

// The shared scene; null (the run marked skipped) without a display.
Scene* scene (benchmark::State& state)
{
    // Built by whichever benchmark runs first, before its timed loop, then shared and never
    // deleted.
    static Scene* const instance = ensureDisplay() ? new Scene() : nullptr;
    if (instance == nullptr)
        state.SkipWithError ("no display");
    return instance;
}

void BM_ARASyncTick (benchmark::State& state)
{
    auto* s = scene (state);
    if (s == nullptr)
        return;
    // Nothing edits the document between iterations, so this times a tick that finds it unchanged.
    for (auto _ : state)
        s->tab().updateARAFreezeState();
    // Delivers what the ticks posted, outside the timing and before the next benchmark uses the
    // same scene.
    pump();
    state.counters["clips"] = (double) (trackCount * clipsPerTrack);
}

void BM_ARASelectorRefill (benchmark::State& state)
{
    auto* s = scene (state);
    if (s == nullptr)
        return;
    // The loop dispatches no messages itself, so work that a refill posts for later isn't in the
    // figure.
    for (auto _ : state)
        s->tab().araTargetsChanged();
    pump();
    state.counters["items"] = (double) s->tab().getTargetSelector (ARA_TARGET_MODE_PLAYBACK_REGION)->getNumItems();
}
} // namespace

BENCHMARK (BM_ARASyncTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ARASelectorRefill)->Unit (benchmark::kMillisecond);
} // namespace loudness_ara_interface_bench
