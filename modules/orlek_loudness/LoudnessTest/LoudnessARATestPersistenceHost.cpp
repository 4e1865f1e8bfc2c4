// What the host sees of a clip's levels: exactly one content notification per
// stage or settings change, at the level the target's output reaches, and
// none for a display setting, a save or a reopen; and which engines hold
// channels: live targets until they stop, nothing that was never started.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARATarget.h"

#include <cmath>
#include <mutex>
#include <sstream>
#include <utility>

// Walks the clip's targets through Start, a live change, Freeze, a pending change and its removal.
// After each step it compares the host's notification counts with one fixed row for that level, so
// an extra or repeated notification fails the test just as a missing one does.
void LoudnessARATest::runARASettingsChangeNotificationTest()
{
    constexpr const char* function = "runARASettingsChangeNotificationTest";
    // The mutex belongs to this function alone. It keeps two runs of the same test from
    // overlapping, but does not hold back the other tests, which have their own.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Settings Change Notification", "settings-change-notification");
    // Everything below works on the open document and its targets, so the test ends here when
    // opening fails.
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto& document = clip.document;
    using Counts = std::array<int, 3>; // source, modification, clips

    // Collects what the host was told since the previous call. The empty synchronous call comes
    // first, then notifyModelUpdates, the ARA call in which a plug-in hands its pending content
    // changes to the host. Counting before that call would miss changes that are still pending.
    const auto expectCounts = [&] (const Counts& expected, const std::string& label)
    {
        PluginTests::callSync ([] {});
        if (document.interfaceStruct != nullptr && document.documentControllerRef != nullptr)
            document.interfaceStruct->notifyModelUpdates (document.documentControllerRef);

        // Reading and zeroing in one step means each check covers just the time since the last
        // one. A notification that arrives late therefore fails the following check rather than
        // being lost.
        const Counts counts { document.audioSourceContentChanges.exchange (0),
                              document.audioModificationContentChanges.exchange (0),
                              document.playbackRegionContentChanges.exchange (0) };
        std::ostringstream text;
        text << label << ": source=" << counts[0] << ", modification=" << counts[1] << ", clips=" << counts[2];
        LOUDNESS_ARA_TEST_EXPECT (counts == expected, text.str().c_str(), "operator()");
    };

    // Flips the flag to the opposite of its current value, so there is a real change whatever the
    // starting state, and then tells the engine's listeners. The zero counts expected afterwards
    // would mean little if the setting had stayed the same.
    const auto changeDisplay = [] (Loudness& engine)
    {
        engine.setBool (BoolParam::showStats, ! engine.boolValues[BoolParam::showStats], false);
        PluginTests::callSync ([&engine]
        { engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); }); });
    };

    // One row per entry of clip.targets, in the same order. A change at the first level is
    // expected on the source and on the modification that plays it, { 1, 1, 0 }; at the second on
    // the modification alone; at the third on the clips alone. Reordering the targets means
    // reordering these rows.
    const std::array<Counts, 3> expectedCounts { Counts { 1, 1, 0 }, Counts { 0, 1, 0 }, Counts { 0, 0, 1 } };
    for (size_t level = 0; level < clip.targets.size(); ++level)
    {
        auto* target = clip.targets[level];
        const auto& expected = expectedCounts[level];
        const std::string label = ARAClipDocument::targetNames[level];

        startARATargetWhenReady (clip.processor, target);
        // No check runs before the loop, so a notification still pending from opening the document
        // would be counted here, in the first level's Start.
        expectCounts (expected, label + " Start signals the started stage");

        // The level steps add up. From a starting level L the live change gives L + 6, which is
        // what gets frozen; the next step makes L + 12 pending, and the -6 step returns to the
        // frozen L + 6. That last step must undo the pending one exactly, or a pending change
        // would remain.
        adjustARATargetLevel (target->engine, 6.0f);
        expectCounts (expected, label + " started target signals a settings change");

        commitARATarget (clip.processor, target);
        // The Freeze has to be finished before its notifications are counted, otherwise they could
        // fall into the check for the pending change.
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })", function);
        expectCounts (expected, label + " Freeze signals the frozen stage");

        adjustARATargetLevel (target->engine, 6.0f);
        expectCounts (expected, label + " frozen target signals a pending change");

        adjustARATargetLevel (target->engine, -6.0f);
        expectCounts (expected, label + " frozen target signals its pending change dropped");

        changeDisplay (target->engine);
        expectCounts ({ 0, 0, 0 }, label + " display setting signals nothing");
    }

    LoudnessARATestArchive archive;
    // The last display check left the counters at zero, so the single check at the end spans the
    // save, the reopen and the loading of the restored targets.
    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ static_cast<LoudnessARATarget*> (clip.audioSourceTarget),
                                                          clip.audioModificationTarget, clip.regionSequenceTarget }),
                              "waitUntilARATargetsReady({ clip.audioSourceTarget, clip.audioModificationTarget, clip.regionSequenceTarget })",
                              function);
    expectCounts ({ 0, 0, 0 }, "reopen signals nothing");
}

// Checks engines in two settings: targets that were started and then stopped, and targets of an
// instance that is bound and prepared but never started. The first needs a complete clip document,
// the second builds its ARA model by hand.
void LoudnessARATest::runARAEngineReleaseTest()
{
    constexpr const char* function = "runARAEngineReleaseTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    const auto expectNoEngineChannels = [] (LoudnessARATarget* target, const std::string& label)
    {
        // Starts at -1, a count no engine reports, so a call that never ran cannot pass as zero
        // channels. The failure text then shows -1 instead of a real count.
        int channels = -1;
        PluginTests::callSync ([&] { channels = target->engine.getChannelCount(); });
        const auto text = label + " holds no engine channels: channels=" + std::to_string (channels);
        LOUDNESS_ARA_TEST_EXPECT (channels == 0, text.c_str(), "operator()");
    };

    // Live targets hold channels until they are stopped.
    {
        // The inner scope destroys this document and its processor before the bound instance below
        // is created.
        ARAClipDocument clip ("Engine Release", "engine-release");
        openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false);

        // A loop over a braced list needs one element type, hence the casts of both pointers to
        // the common base.
        for (auto* target : { static_cast<LoudnessARATarget*> (clip.playbackRegionTarget),
                              static_cast<LoudnessARATarget*> (clip.regionSequenceTarget) })
        {
            const std::string label = target == clip.playbackRegionTarget ? "PlaybackRegion" : "RegionSequence";
            startARATargetWhenReady (clip.processor, target);
            PluginTests::callSync ([&]
            {
                // The two kinds of target keep their started state in different places. A region
                // hands it to its audio modification, if it has one, while a region sequence
                // captures its own. This happens before the stop, while the engine is still live.
                if (target == clip.playbackRegionTarget)
                {
                    if (auto* modification = clip.playbackRegionTarget->getLoudnessAudioModification())
                        modification->captureStateFromPlaybackRegion (*clip.playbackRegionTarget);
                }
                else
                {
                    clip.regionSequenceTarget->capturePersistentState();
                }
                // Tells the host that state outside the parameters changed, since no parameter
                // change announces the capture.
                clip.processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            });
            // This check gives the later zero its meaning: without it, a target that never
            // received channels would pass the check after the stop.
            LOUDNESS_ARA_TEST_EXPECT (target->engine.getChannelCount() > 0,
                                      "target->getLoudness()->getSrcChannelCount() > 0", function);

            stopARATargets (clip.processor, { target });
            LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioSourceTarget }),
                                      "waitUntilARATargetsReady({ clip.audioSourceTarget })", function);
            expectNoEngineChannels (target, label + " after a stop");
        }
    }

    // A bound instance prepared to play: nothing that was never started holds channels.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    // Locals are destroyed in reverse order, so the document goes first, then the processor, and
    // this host source last. It has to outlive the document, whose controller is given its host
    // reference below.
    LoudnessARATestAudioSource audioSourceHost;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.open (m_formatManager, file),
                              "audioSourceHost.open(m_formatManager, test/ara-drum-loop-130bpm-stereo.wav)", function);

    LoudnessAudioProcessor processor ("OrlekTest");
    LoudnessARATestDocument document ("Engine Release Bound Document");
    LOUDNESS_ARA_TEST_EXPECT (document.interfaceStruct != nullptr && document.documentControllerRef != nullptr,
                              "document.interfaceStruct != nullptr && document.documentControllerRef != nullptr",
                              function);

    // The same mask is passed twice: first as the roles the host knows about, then as the roles
    // this instance is given. One instance thus acts as playback renderer, editor renderer and
    // editor view.
    const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
    const auto* instance = processor.bindToARA (document.documentControllerRef, roles, roles);
    const bool bound = instance != nullptr;
    LOUDNESS_ARA_TEST_EXPECT (bound && processor.araDocument != nullptr,
                              "bound && processor.getARADocument() != nullptr", function);

    const auto* controllerInterface = document.interfaceStruct;
    const auto controllerRef = document.documentControllerRef;
    // ARA structures begin with their own size, from which the plug-in can tell which fields the
    // host has filled in.
    const ara::ARAMusicalContextProperties context { sizeof (ara::ARAMusicalContextProperties),
                                                     "Engine Release Bound Context", 0, nullptr };
    // ARA allows changes to the model graph only between beginEditing and endEditing. The nested
    // conditions below skip the remaining steps when one object could not be created, yet still
    // reach endEditing, so the edit is never left open by a failed creation.
    controllerInterface->beginEditing (controllerRef);
    document.musicalContextRef = controllerInterface->createMusicalContext (
        controllerRef, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (document.musicalContextToken),
        &context);
    if (document.musicalContextRef != nullptr)
    {
        const ara::ARARegionSequenceProperties sequence { sizeof (ara::ARARegionSequenceProperties),
                                                          "Engine Release Bound Sequence", 0,
                                                          document.musicalContextRef, nullptr };
        document.regionSequenceRef = controllerInterface->createRegionSequence (
            controllerRef, LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (document.regionSequenceToken),
            &sequence);
    }
    if (document.regionSequenceRef != nullptr)
    {
        const ara::ARAAudioSourceProperties source { sizeof (ara::ARAAudioSourceProperties),
                                                     "Engine Release Bound Source",
                                                     "orlek-engine-release-bound-source",
                                                     audioSourceHost.sampleCount,
                                                     audioSourceHost.sampleRate,
                                                     audioSourceHost.channelCount,
                                                     ara::kARAFalse };
        document.audioSourceRef = controllerInterface->createAudioSource (controllerRef, audioSourceHost.getHostRef(),
                                                                         &source);
        // The length in seconds is samples divided by rate: 96000 samples at 48000 Hz give a clip
        // of 2 seconds, so the clip covers the whole source.
        document.createSourceClip ("Engine Release Bound Clip",
                                   (double) audioSourceHost.sampleCount / audioSourceHost.sampleRate);
    }
    controllerInterface->endEditing (controllerRef);
    // One check is enough for the whole chain, because the clip is only created once the context
    // and the sequence exist.
    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRef != nullptr, "document.playbackRegionRef != nullptr", function);

    // ARA plug-ins may read a source's samples only while the host has access enabled, so without
    // this call the source target could not load its audio.
    controllerInterface->enableAudioSourceSamplesAccess (controllerRef, document.audioSourceRef, ara::kARATrue);
    document.samplesAccessEnabled = true;

    // The region leaves the renderer before the document goes, also when a check fails.
    const auto playbackRegionRef = document.playbackRegionRef;
    instance->playbackRendererInterface->addPlaybackRegion (instance->playbackRendererRef, playbackRegionRef);
    bool regionInRenderer = true;
    const auto removeRegion = [&]
    {
        // The exchange clears the flag as it reads it, so the region is removed at most once. The
        // explicit call at the end finds true and removes it; the guard then finds false and does
        // nothing.
        if (std::exchange (regionInRenderer, false))
            instance->playbackRendererInterface->removePlaybackRegion (instance->playbackRendererRef, playbackRegionRef);
    };
    const juce::ScopeGuard removeRegionGuard { removeRegion };

    // As a host does: the rate and block size first, then the preparation.
    processor.setRateAndBufferSizeDetails (audioSourceHost.sampleRate, 1024);
    processor.prepareToPlay (audioSourceHost.sampleRate, 1024);

    auto* araDocument = processor.araDocument;
    // Calling front on an empty list is undefined, so an empty list becomes a null pointer that
    // the check below can report.
    auto* audioSourceTarget = araDocument->sourceTargets.empty() ? nullptr : araDocument->sourceTargets.front();
    auto* clipTarget = araDocument->clipTargets.empty() ? nullptr : araDocument->clipTargets.front();
    auto* trackTarget = araDocument->trackTargets.empty() ? nullptr : araDocument->trackTargets.front();
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr && clipTarget != nullptr && trackTarget != nullptr,
                              "audioSourceTarget != nullptr && clipTarget != nullptr && trackTarget != nullptr",
                              function);
    // Waiting for the source first means the zero counts below describe a settled state, not one
    // where loading has yet to begin.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);

    int ownChannels = -1;
    PluginTests::callSync ([&] { ownChannels = processor.engine.getChannelCount(); });
    const auto ownText = "bound instance's own engine holds no engine channels: channels=" + std::to_string (ownChannels);
    LOUDNESS_ARA_TEST_EXPECT (ownChannels == 0, ownText.c_str(), function);

    expectNoEngineChannels (clipTarget, "PlaybackRegion a prepared instance plays, not started");
    expectNoEngineChannels (trackTarget, "RegionSequence a prepared instance plays, not started");
    expectNoEngineChannels (audioSourceTarget, "AudioSource passing its cached samples through");

    float attachedSampleRate = 0.0f;
    // Attaching, reading the rate and going back to the processor's own interfaces happen in one
    // call, so nothing is left attached when the channel count is checked.
    PluginTests::callSync ([&]
    {
        clipTarget->attach (&processor, nullptr);
        processor.attachedTarget = clipTarget;
        attachedSampleRate = clipTarget->engine.getCurrentSampleRate();
        processor.attachedTarget = nullptr;
        processor.showOwnInterfaces (nullptr);
    });
    expectNoEngineChannels (clipTarget, "PlaybackRegion an editor shows with nothing loaded");
    // The engine must have taken the source's rate although it holds no channels. Exact comparison
    // works here because both sides are the same float conversion, and usual rates such as 44100
    // are represented exactly.
    LOUDNESS_ARA_TEST_EXPECT (attachedSampleRate == static_cast<float> (audioSourceHost.sampleRate),
                              "attachedSampleRate == static_cast<float>(audioSourceHost.sampleRate)", function);

    removeRegion();
}

// Follows one level through four situations: clip attached, host change, plug-in state restore and
// clip detached. With a level of -20, the host moves the clip to -23, where the state is saved,
// and then to -26. The restore must leave -26 in place, and after the detach the host's return to
// -20 must leave the clip at -26.
void LoudnessARATest::runARAHostParametersWithoutEditorTest()
{
    constexpr const char* function = "runARAHostParametersWithoutEditorTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Host Parameters", "host-parameters");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto& processor = clip.processor;
    LoudnessARATarget* clipTarget = clip.playbackRegionTarget;
    Loudness* clipLoudness = &clipTarget->engine;
    auto* hostParameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    LOUDNESS_ARA_TEST_EXPECT (hostParameter != nullptr, "hostParameter != nullptr", function);

    const auto expectValues = [&] (float expectedClip, float expectedHost, const std::string& label)
    {
        const float clipValue = clipLoudness->floatValues[FloatParam::targetLoudnessV2];
        const float hostValue = hostParameter->get();
        std::ostringstream text;
        text << label << ": clip=" << clipValue << " (expected " << expectedClip << "), host=" << hostValue
             << " (expected " << expectedHost << ")";
        // The host value passes through the normalised 0 to 1 range and back, so a small tolerance
        // takes up the rounding.
        LOUDNESS_ARA_TEST_EXPECT (std::abs (clipValue - expectedClip) <= 0.001f
                                      && std::abs (hostValue - expectedHost) <= 0.001f,
                                  text.str().c_str(), "operator()");
    };

    const auto hostChange = [&] (float value)
    {
        // JUCE expects a normalised value here, so the level is converted first.
        PluginTests::callSync ([&]
        { hostParameter->setValueNotifyingHost (hostParameter->convertTo0to1 (value)); });
    };

    startARATargetWhenReady (processor, clipTarget);
    // The level is moved before the clip is attached, so that equal values afterwards come from
    // the attach and not from a shared starting value.
    adjustARATargetLevel (*clipLoudness, -3.0f);
    const float level = clipLoudness->floatValues[FloatParam::targetLoudnessV2];
    const auto renderBefore = renderARAClipTarget (clip, clipTarget);

    // Set up before the attach so the clip is detached on every way out, and before the processor
    // is destroyed. Running after the explicit detach below is harmless, since detachARATarget
    // then finds the own engine shown and only clears the pointer again.
    const juce::ScopeGuard detachGuard { [&] { detachARATarget (processor); } };
    attachARAClipTarget (processor, clipTarget);
    LOUDNESS_ARA_TEST_EXPECT (&processor.shownEngine() == clipLoudness, "processor.getLoudness() == clipLoudness",
                              function);
    expectValues (level, level, "the host shows the attached clip's settings");

    hostChange (level - 3.0f);
    expectValues (level - 3.0f, level - 3.0f, "a host change reaches the clip");
    const auto renderAfter = renderARAClipTarget (clip, clipTarget);
    // Compares sound and not just values: the changed level has to reach what the clip renders.
    expectRenderDiffers (renderAfter, 0, renderBefore, clip.sampleCount, "the clip after a host change versus before it",
                         0.01f);

    juce::MemoryBlock state;
    // The state is taken at level - 3 and the host then moves to level - 6. A restore that wrongly
    // reached the clip would therefore show up as level - 3.
    PluginTests::callSync ([&] { processor.getStateInformation (state); });
    hostChange (level - 6.0f);
    PluginTests::callSync ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    expectValues (level - 6.0f, level - 6.0f, "a plug-in state restore leaves the clip");

    detachARATarget (processor);
    LOUDNESS_ARA_TEST_EXPECT (processor.showsOwnEngine(), "processor.getLoudness() == &processor.getLoudnessDefault()",
                              function);
    hostChange (level);
    expectValues (level - 6.0f, level, "a host change once the clip is detached");
}

// Makes the processor show the target's engine as an editor would, but without one. The attach is
// skipped if that engine is already shown, while attachedTarget is set either way. The target must
// not be null.
void LoudnessARATest::attachARAClipTarget (LoudnessAudioProcessor& processor, LoudnessARATarget* target)
{
    PluginTests::callSync ([&]
    {
        if (&processor.shownEngine() != &target->engine)
            target->attach (&processor, nullptr);
        processor.attachedTarget = target;
    });
}

// Returns the processor to its own engine. It can be called repeatedly: when the own engine is
// already shown, only the pointer is cleared.
void LoudnessARATest::detachARATarget (LoudnessAudioProcessor& processor)
{
    PluginTests::callSync ([&]
    {
        if (! processor.showsOwnEngine())
            processor.showOwnInterfaces (nullptr);
        processor.attachedTarget = nullptr;
    });
}
