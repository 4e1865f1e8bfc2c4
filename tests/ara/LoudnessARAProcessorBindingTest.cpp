// The plug-in instance bound to a document through the fake host: the factory
// request, the playback renderer's mix and its locking, the processor's bound
// blocks and its choice of the target it shows. The renderer tests start the
// targets' loading threads.
#include "ARALevelsFixture.h"

#include "app/PluginEdition.h"
#include "ara/LoudnessARADocumentController.h"
#include "ara/LoudnessARARenderers.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace loudness_ara_processor_binding_test
{
namespace
{
// Sources are recorded, placed and rendered at this one rate, so timeline seconds map straight to
// source frames without resampling: a clip at 0.5 s starts at sample 24000. The index arithmetic
// in expected() relies on that.
constexpr double rate = 48000.0;

// Reports whatever position setPlaying() last wrote. The info is plain unsynchronised data, so
// change it only while no other thread can be processing a block.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

class ARAProcessorTest : public ARALevelsTest
{
protected:
    // The processor is inherited from the base fixture and so outlives playHead, a member of this
    // class. Taking the pointer back here keeps the processor from holding a destroyed play head
    // during the rest of the teardown.
    ~ARAProcessorTest() override { processor.setPlayHead (nullptr); }

    // Binds with the three roles both known and assigned, so one instance gets the playback
    // renderer, the editor renderer and the editor view. Until this has run, bound is null and the
    // processor has no renderer or document.
    void bind()
    {
        const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
        bound = processor.bindToARA (doc(), roles, roles);
        ASSERT_NE (bound, nullptr);
        processor.setPlayHead (&playHead);
    }

    // Goes through the host-side interface rather than calling the renderer directly, as a host
    // would assign a region. It dereferences bound, so bind() must come first.
    void render (const LoudnessARAPlaybackRegion* clip)
    {
        bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, refOf (clip));
    }

    // Prepares the bound processor and waits for every source's load.
    void prepareBound (int blockSize = 256)
    {
        // Preparation comes first and the waiting after it. Both conditions are asked because a
        // loading thread can also end with nothing loaded; such a source must fail here and not
        // later as a puzzling mismatch in the mix. With no sources the loop does nothing.
        processor.prepareToPlay (rate, blockSize);
        for (auto& s : sources)
            EXPECT_TRUE (waitUntil ([&s] { return loadingThreadDone (*s.target) && s.target->loaded; }));
    }

    // Shared body of the two tests that destroy the shown clip. The editor is reported open after
    // the clip has been attached, because attachRenderedARAClip() leaves the own engine shown
    // while an editor is open.
    void destroyTheAttachedClip (bool editorOpen)
    {
        addSources (1);
        trackWith ("a", { { 0, 0.0 } });
        bind();
        placed[0]->engineSynced = true;
        render (placed[0]);
        processor.attachRenderedARAClip();
        ASSERT_EQ (processor.loudness, &placed[0]->engine);
        if (editorOpen)
            processor.araEditorOpened();

        Loudness* shownWhenGoing = nullptr;
        // Notes which engine the processor shows at the moment the document announces the clip's
        // end, when the clip still exists. It writes through a reference to the local
        // shownWhenGoing, so it has to be unregistered before this function returns.
        struct Watch : LoudnessARADocumentListener
        {
            LoudnessAudioProcessor& p;
            Loudness*& seen;
            Watch (LoudnessAudioProcessor& pr, Loudness*& s) : p (pr), seen (s) {}
            void araPlaybackRegionWillBeDestroyed (LoudnessARAPlaybackRegion*) override { seen = p.loudness; }
        } watch (processor, shownWhenGoing);
        processor.araDocument->addDocumentListener (&watch);

        // Document changes are legal for a host only between beginEditing and endEditing, so the
        // destruction is wrapped in its own edit.
        face().beginEditing (doc());
        face().destroyPlaybackRegion (doc(), refOf (placed[0]));
        face().endEditing (doc());
        processor.araDocument->removeDocumentListener (&watch);

        // Without an editor the list update shows the own engine before the clip goes;
        // under one, the going clip's own farewell does, as it is destroyed.
        if (! editorOpen)
        {
            EXPECT_EQ (shownWhenGoing, &processor.engine);
        }
        // The final state is the same in both variants: no pointer to the destroyed clip or to its
        // engine may remain in the processor.
        EXPECT_TRUE (processor.showsOwnEngine());
        EXPECT_EQ (processor.attachedTarget, nullptr);
        // Balances the araEditorOpened() above, so the count of open editors returns to zero
        // before teardown.
        if (editorOpen)
            processor.araEditorClosed (nullptr);
    }

    // One clip the instance plays alone; a host thread prepares the instance
    // again and again (never back to back, so that the message thread gets the
    // lock too) while the message thread does its part.
    void whileAHostThreadPreparesALoneClip (const std::function<void()>& onMessageThread)
    {
        // Sets up exactly one rendered clip, the condition under which the processor shows a
        // clip's engine by itself. Nothing waits for the load, since callers examine what is shown
        // and not the sound.
        addSources (1);
        trackWith ("a", { { 0, 0.0 } });
        bind();
        placed[0]->engineSynced = true;
        render (placed[0]);

        std::atomic<bool> running { true };
        std::thread hostThread ([&]
        {
            while (running.load())
            {
                processor.prepareToPlay (rate, 256);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        // Runs on the test's own thread, which plays the message thread. The host thread is joined
        // before this helper returns, so callers may read the processor's plain fields afterwards
        // without a lock.
        onMessageThread();

        running = false;
        hostThread.join();
    }

    // Looked up anew at each call because the renderer exists only once bind() has run.
    LoudnessARAPlaybackRenderer* renderer() const
    {
        return processor.getPlaybackRenderer<LoudnessARAPlaybackRenderer>();
    }

    // A track with one clip per source entry, each over [start, start + 1 s) of the timeline.
    ara::ARARegionSequenceRef trackWith (const char* name, std::initializer_list<std::pair<int, double>> clips)
    {
        // The first number of a pair indexes sources, so addSources() must already have made that
        // entry. Clips are appended to placed across calls: after two clips on a first track, the
        // first clip of a second track is placed[2].
        const auto ref = addTrack (name);
        for (const auto& [source, start] : clips)
            placed.push_back (addClip (addModification (sources[(size_t) source]), ref, { start, 1.0, 0.0, 1.0 }));
        return ref;
    }

    void setPlaying (std::int64_t at, bool playing = true)
    {
        // Starts from an empty position, so optional fields set by an earlier call do not linger.
        playHead.info = {};
        playHead.info.setTimeInSamples (at);
        playHead.info.setIsPlaying (playing);
    }

    // What the host's samples of the clips in placed sound like at [at, at + n).
    float expected (int channel, std::int64_t at) const
    {
        // The reference mix is a plain sum of source samples with no gain, so it holds while the
        // clips' engines leave the level alone. A position outside all clips gives 0.
        float sum = 0.0f;
        for (auto* clip : placed)
        {
            // The range is half open: a clip at 0 s covers samples 0 to 47999, so sample 48000 is
            // skipped and the read below stays inside the one-second source.
            const auto range = clip->getPlaybackSampleRange (rate);
            if (! range.contains (at))
                continue;
            for (const auto& s : sources)
                if (s.target == clip->getLoudnessAudioSource())
                {
                    // A mono source feeds both outputs: for channel 1 of a one-channel source this
                    // gives min (1, 0) = 0.
                    const int c = std::min (channel, s.samples.getNumChannels() - 1);
                    // The timeline position becomes a source frame by subtracting the clip's
                    // start: at 30000, a clip that starts at 24000 contributes its frame 6000.
                    sum += s.samples.getSample (c, (int) (at - range.getStart()));
                }
        }
        return sum;
    }

    // The first wrong sample ends this helper, so a broken block gives one message and not
    // hundreds. It ends the helper alone; the calling test goes on. The small tolerance allows for
    // float sums taken in a different order.
    void expectMix (const juce::AudioBuffer<float>& buffer, std::int64_t at, const char* label)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_NEAR (buffer.getSample (c, i), expected (c, at + i), 1.0e-6f)
                    << label << ", channel " << c << ", sample " << i;
    }

    void addSources (int count)
    {
        // Even entries are stereo and odd ones mono, so a test with two or more sources also
        // covers the spreading of mono to both outputs. The 48000 frames last one second, the
        // length trackWith() gives its clips.
        for (int i = 0; i < count; ++i)
            sources.push_back (addSource (makeDrumLoop (i % 2 == 0 ? 2 : 1, 48000, rate), rate));
    }

    FixedPlayHead playHead;
    // Borrowed from the processor by bind() and not freed here.
    const ara::ARAPlugInExtensionInstance* bound = nullptr;
    std::vector<Source> sources;
    // Clips in the order they were placed, owned by the document. An entry dangles once its clip
    // has been destroyed, so expected() and expectMix() must not be used after that.
    std::vector<LoudnessARAPlaybackRegion*> placed;
};

// Compares with exact zero, not a small threshold. Callers fill the buffer with 0.5 first, so a
// block that was left untouched does not pass as silence.
bool silent (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getMagnitude (0, buffer.getNumSamples()) == 0.0f;
}

//==============================================================================
TEST (ARAFactoryRequest, OneFactoryForEveryRequestAndNoneForAWrongMagic)
{
    // The error variable starts with the value the call must not leave: 1 before a request that
    // should succeed, 0 before the one that should fail. An error that was never written would
    // therefore be noticed.
    std::int32_t error = 1;
    const auto* first = getARAFactory (araFactoryRequestMagic, error);
    EXPECT_EQ (error, 0);
    std::int32_t again = 1;
    EXPECT_EQ (getARAFactory (araFactoryRequestMagic, again), first);
    ASSERT_NE (first, nullptr);

    std::int32_t wrong = 0;
    // Flipping the lowest bit gives a magic that is wrong by the least possible difference, so a
    // loose comparison would be caught.
    EXPECT_EQ (getARAFactory (araFactoryRequestMagic ^ 1u, wrong), nullptr);
    EXPECT_EQ (wrong, -10879);

    EXPECT_EQ (first->compatibleDocumentArchiveIDsCount, 0u);
    EXPECT_EQ (first->compatibleDocumentArchiveIDs, nullptr);
    EXPECT_EQ (first->analyzeableContentTypesCount, 0u);
    EXPECT_EQ (first->analyzeableContentTypes, nullptr);
    EXPECT_EQ (first->supportedPlaybackTransformationFlags, 0);
    // Compared as an exact string because a host uses this identifier to match saved archives with
    // the plug-in; a changed text would cut existing documents off from it.
    EXPECT_STREQ (first->documentArchiveID, "com.OrlekSoftware.OrlekGainwright.aradocumentarchive.1");
}

//==============================================================================
TEST_F (ARAProcessorTest, TheControllerMakesTheProductRenderers)
{
    bind();
    EXPECT_NE (processor.getPlaybackRenderer<LoudnessARAPlaybackRenderer>(), nullptr);
    EXPECT_NE (processor.getEditorRenderer<LoudnessARAEditorRenderer>(), nullptr);
    EXPECT_TRUE (processor.isBoundToARA());
    EXPECT_NE (processor.araDocument, nullptr);
}

TEST_F (ARAProcessorTest, AHostsCloneReachesTheModificationItWasClonedFrom)
{
    addSources (1);
    const auto original = addModification (sources[0]);
    const auto clone = cloneModification (original);
    EXPECT_EQ (modificationOf (original)->clonedFrom, nullptr);
    // The link runs one way, from the clone to its original. The cast brings both sides to the
    // same pointer type for the comparison.
    EXPECT_EQ (modificationOf (clone)->clonedFrom, static_cast<const ara::ARAAudioModification*> (modificationOf (original)));
}

TEST_F (ARAProcessorTest, AStoppedHostGetsSilenceInRealTimeAndOffline)
{
    addSources (1);
    trackWith ("t", { { 0, 0.0 } });
    bind();
    render (placed[0]);
    // The source is fully loaded before the blocks are rendered, so the silence below comes from
    // the stopped transport and not from missing audio.
    prepareBound();

    for (const auto realtime : { juce::AudioProcessor::Realtime::yes, juce::AudioProcessor::Realtime::no })
    {
        auto buffer = block (256, 0.5f);
        auto position = at (1000);
        position.setIsPlaying (false);
        // A stopped transport counts as a successful render: the call returns true, unlike the
        // unprepared renderer in the next test, which clears the buffer too but returns false.
        EXPECT_TRUE (renderer()->processBlock (buffer, realtime, position));
        EXPECT_TRUE (silent (buffer));
    }
}

TEST_F (ARAProcessorTest, WithoutAProcessorTheRendererFailsSilently)
{
    addSources (1);
    trackWith ("t", { { 0, 0.0 } });
    bind();
    render (placed[0]);
    auto buffer = block (256, 0.5f);
    // The instance is bound and has a region, but prepareToPlay() was never called. The position
    // lies inside the clip, so neither the transport nor the range explains the silence.
    EXPECT_FALSE (renderer()->processBlock (buffer, juce::AudioProcessor::Realtime::yes, at (1000)));
    EXPECT_TRUE (silent (buffer));
}

TEST_F (ARAProcessorTest, ARealTimeBlockDuringAnEditIsSilentAndTheNextRenders)
{
    addSources (1);
    trackWith ("t", { { 0, 0.0 } });
    bind();
    render (placed[0]);
    prepareBound();

    // The host edits on its own thread (a lock's writer may also read it).
    std::atomic<bool> editing { false }, done { false };
    std::thread hostThread ([&]
    {
        face().beginEditing (doc());
        // Set after beginEditing has returned, so the block rendered by the test thread surely
        // falls inside the edit. The done flag then keeps the edit open until that block has been
        // checked.
        editing = true;
        waitUntil ([&] { return done.load(); });
        face().endEditing (doc());
    });
    ASSERT_TRUE (waitUntil ([&] { return editing.load(); }));
    auto during = block (256, 0.5f);
    // A real-time block must not wait for the editing thread. It gives up the audio of this block,
    // outputs silence and still reports success.
    EXPECT_TRUE (renderer()->processBlock (during, juce::AudioProcessor::Realtime::yes, at (1000)));
    EXPECT_TRUE (silent (during));
    done = true;
    hostThread.join();

    auto after = block (256);
    // The same position renders in full as soon as the edit has ended, with no new preparation in
    // between.
    EXPECT_TRUE (renderer()->processBlock (after, juce::AudioProcessor::Realtime::yes, at (1000)));
    expectMix (after, 1000, "after the edit");
}

TEST_F (ARAProcessorTest, NoRenderedRegionsGiveSilence)
{
    addSources (1);
    trackWith ("t", { { 0, 0.0 } });
    bind();
    // The clip exists in the document and is loaded, but was never handed to render(). Being in
    // the document is not enough to be heard through this instance.
    prepareBound();
    auto buffer = block (256, 0.5f);
    EXPECT_TRUE (renderer()->processBlock (buffer, juce::AudioProcessor::Realtime::yes, at (1000)));
    EXPECT_TRUE (silent (buffer));
}

TEST_F (ARAProcessorTest, RegionsOfOneTrackAndOfTwoTracksAreSummed)
{
    addSources (3);
    // The clips cover samples 0 to 47999, 24000 to 71999 and, on the second track, 12000 to 59999.
    // The middle one is mono, the others stereo.
    trackWith ("a", { { 0, 0.0 }, { 1, 0.5 } });
    trackWith ("b", { { 2, 0.25 } });
    bind();
    for (auto* clip : placed)
        render (clip);
    prepareBound();

    renderer()->updateRegionSequences();
    // Regions are grouped by track: three rendered regions on two tracks give two entries.
    EXPECT_EQ (renderer()->regionSequences.size(), 2u);

    struct Case
    {
        const char* label;
        std::int64_t at;
        int size;
    };
    // At 1000 only the first clip sounds; at 30000 all three overlap, at their frames 30000, 6000
    // and 18000. The last block starts at 23700 and is four times the prepared size, so it has to
    // be rendered whole while the second clip enters at its sample 300.
    const Case cases[] {
        { "first clip alone", 1000, 256 },
        { "all three", 30000, 256 },
        { "a block larger than prepared", 24000 - 300, 1024 },
    };
    for (const auto& c : cases)
    {
        auto buffer = block (c.size);
        EXPECT_TRUE (renderer()->processBlock (buffer, juce::AudioProcessor::Realtime::yes, at (c.at)));
        expectMix (buffer, c.at, c.label);
    }
}

TEST_F (ARAProcessorTest, OfflineRenderingWaitsForALoadingSourceAndRendersItWhole)
{
    addSources (1);
    // Slows the host's reads so that the load is still running when the block below is asked for.
    // There is no wait between preparing and rendering, since the waiting is what is tested.
    sources[0].host->readDelayMs = 20;
    trackWith ("t", { { 0, 0.0 } });
    bind();
    render (placed[0]);
    // The offline switch is set before the preparation, so the instance is prepared as an offline
    // one.
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, 256);

    auto buffer = block (256);
    // The block lies near the end of the 48000 samples, so rendering from a partly loaded source
    // would not be enough to match the expected mix.
    EXPECT_TRUE (renderer()->processBlock (buffer, juce::AudioProcessor::Realtime::no, at (40000)));
    EXPECT_TRUE (sources[0].target->loaded);
    expectMix (buffer, 40000, "offline");
}

//==============================================================================
TEST_F (ARAProcessorTest, AFreshProcessorEditsTheClipLevelAndShowsItsOwnEngine)
{
    // A separate instance, because the fixture's own processor may already have been changed by
    // its setup.
    LoudnessAudioProcessor fresh ("OrlekTest");
    EXPECT_EQ (fresh.currentLevel, ARA_TARGET_MODE_PLAYBACK_REGION);
    EXPECT_FALSE (fresh.isBoundToARA());
    EXPECT_EQ (fresh.attachedTarget, nullptr);
    EXPECT_TRUE (fresh.showsOwnEngine());
    EXPECT_EQ (fresh.editorCount, 0);
}

TEST_F (ARAProcessorTest, ABoundInstanceNeverOutputsItsInputAndBypassRendersAlike)
{
    addSources (1);
    trackWith ("t", { { 0, 0.0 } });
    bind();
    render (placed[0]);
    prepareBound();

    auto* gainWrite = processor.getFloatParameter (FloatParam::gainChangeWrite);

    struct Case
    {
        const char* label;
        bool playing;
        bool bypassed;
    };
    const Case cases[] { { "stopped", false, false }, { "playing", true, false }, { "bypassed", true, true } };
    for (const auto& c : cases)
    {
        setPlaying (1000, c.playing);
        // Both the parameter and the shown engine's value are made non-zero before each block, so
        // the zeros checked afterwards must come from that block and not from an earlier case.
        if (gainWrite != nullptr)
            gainWrite->setValueNotifyingHost (0.75f);
        processor.loudness->setFloat (FloatParam::gainChangeWrite, 3.0f, true, nullptr);

        // The input is a constant 0.5, so any part of it that reached the output would break
        // either the expected mix or the silence.
        auto buffer = block (256, 0.5f);
        juce::MidiBuffer midi;
        if (c.bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        if (c.playing)
            expectMix (buffer, 1000, c.label);
        else
            EXPECT_TRUE (silent (buffer)) << c.label;

        ASSERT_NE (gainWrite, nullptr);
        // The written gain returns to zero in the stopped and bypassed cases too, on the parameter
        // and in the shown engine alike; resetting just one of them would leave the two apart.
        EXPECT_EQ (gainWrite->get(), 0.0f) << c.label;
        EXPECT_EQ (processor.loudness->floatValues[FloatParam::gainChangeWrite], 0.0f) << c.label; // the shown engine
    }
}

TEST_F (ARAProcessorTest, ADoubleBlockEqualsTheFloatRender)
{
    addSources (1);
    trackWith ("t", { { 0, 0.0 } });
    bind();
    render (placed[0]);
    prepareBound();
    // The play head is not advanced between blocks, so the float block and both double blocks
    // render the same timeline position and can be compared sample by sample.
    setPlaying (2000);

    juce::MidiBuffer midi;
    auto single = block (256, 0.5f);
    processor.processBlock (single, midi);

    juce::AudioBuffer<double> twice (2, 512); // larger than prepared: the scratch grows
    twice.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            twice.setSample (c, i, 0.5);
    // A view onto the first 256 samples of twice, not a copy: the render writes into twice itself,
    // which is what the loop below reads.
    juce::AudioBuffer<double> first (twice.getArrayOfWritePointers(), 2, 256);
    processor.processBlock (first, midi);

    // Equality is exact because a float converts to double without loss. A tolerance would hide a
    // separate double path that computes differently.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (twice.getSample (c, i), (double) single.getSample (c, i));

    // Now the whole 512 samples, twice the prepared size. The first half still holds the previous
    // output, which a bound instance ignores as input. Only 256 samples are compared, since the
    // float reference is no longer than that.
    juce::AudioBuffer<double> large (twice.getArrayOfWritePointers(), 2, 512);
    processor.processBlock (large, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (large.getSample (0, i), (double) single.getSample (0, i));
}

TEST_F (ARAProcessorTest, ABoundProcessorsOfflineSwitchAndWindowTitleStayTheHosts)
{
    // Collects the titles the file player sends to an editor; commands are dropped.
    struct TitleLog : LoudnessAudioProcessor::EditorLink
    {
        void postCommand (int) override {}
        void showTitle (const juce::String& title) override { titles.add (title); }
        juce::StringArray titles;
    } editor;
    processor.editors.add (&editor);
    // Declared after the editor, so it runs first at the end of the scope and the processor never
    // keeps a link to a destroyed local.
    const juce::ScopeGuard unregister { [&] { processor.editors.remove (&editor); } };

    // A target's file with audio, played through a state of the processor.
    RecordingTarget target;
    ASSERT_TRUE (target.loadAudio (processor, makeDrumLoop (2, 4800, rate), rate));
    auto& file = target.audioFile;
    LoudnessAudioFilePlaybackState state (processor);

    struct Step
    {
        const char* what;
        std::function<void()> run;
        bool unboundSwitchAfter; // what the file player leaves on an unbound processor
    };
    // The order matters, as each step starts from the state the one before it left: a pause needs
    // a playback that was started. Unbound, starting switches the processor offline and both kinds
    // of pause switch it back, whatever the host had set.
    const Step steps[] {
        { "start", [&] { file.startPlayback (state, 0); }, true },
        { "pause at once (a clip's end on the audio thread)", [&] { file.pausePlayback (state, true); }, false },
        { "start again", [&] { file.startPlayback (state, 0); }, true },
        { "pause with a fade-out (a load)", [&]
          {
              // The flag is raised just for this pause and lowered again, because the steps are
              // run several times and the other pause must not fade.
              file.fadeEnabled = true;
              file.pausePlayback (state, false);
              file.fadeEnabled = false;
          },
          false },
    };

    // Unbound comes first because the test has no way to undo bind().
    for (const bool isBound : { false, true })
    {
        if (isBound)
            bind();

        for (const bool hostOffline : { false, true })
            for (const auto& s : steps)
            {
                // The switch is set anew before each step, so a bound processor must keep exactly
                // this value, while an unbound one ends with the step's own.
                processor.setNonRealtime (hostOffline);
                s.run();
                EXPECT_EQ (processor.isNonRealtime(), isBound ? hostOffline : s.unboundSwitchAfter)
                    << s.what << (isBound ? ", bound" : ", unbound") << (hostOffline ? ", offline" : ", real time");
            }

        // Drops titles the steps above may have caused, so that the comparison sees this one
        // update alone.
        editor.titles.clear();
        file.updateTitle (state, "take.wav");
        EXPECT_EQ (editor.titles, isBound ? juce::StringArray() : juce::StringArray ("take.wav"))
            << (isBound ? "bound" : "unbound");
    }
}

TEST_F (ARAProcessorTest, AnUnboundPlugInPassesItsInputOnOrIsSilentWhenAsked)
{
    // The edition is shared by the whole process, so it is saved here and put back at the end. The
    // checks in between are of the kind that does not leave the test early, which would skip the
    // restoring.
    const auto edition = PluginEdition::get();
    PluginEdition::set (PluginEdition::plugin);
    for (const bool silence : { false, true })
    {
        processor.silenceWithoutARA = silence;
        auto buffer = block (256, 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getSample (1, 100), silence ? 0.0f : 0.5f);
    }
    processor.silenceWithoutARA = false;
    PluginEdition::set (edition);
}

TEST_F (ARAProcessorTest, AnEngineHoldingAnAnalysisKeepsItsPlaybackWhenPrepared)
{
    bind();
    prepareBound (256);
    EXPECT_EQ (processor.engine.hostBlockSize, 256);

    // With state 3 set, preparing at 512 leaves the engine's block size at 256; back at state 0,
    // the same call brings it to 512. Only the state differs between the two calls.
    processor.engine.setOptimizationState ((OptimizationState) 3);
    processor.prepareToPlay (rate, 512);
    EXPECT_EQ (processor.engine.hostBlockSize, 256);

    processor.engine.setOptimizationState ((OptimizationState) 0);
    processor.prepareToPlay (rate, 512);
    EXPECT_EQ (processor.engine.hostBlockSize, 512);
}

//==============================================================================
TEST_F (ARAProcessorTest, WithoutADocumentTheRememberedTargetsAreCleared)
{
    addSources (1);
    trackWith ("t", { { 0, 0.0 } });
    // There is no bind() in this test, so the processor has no document in which remembered
    // targets could be looked up. The memory is filled first to show that the update empties it.
    processor.levelTargets = LoudnessARAAudioProcessor::stackOf (placed[0]);
    processor.updateARATargetSelections (nullptr);
    for (auto* remembered : processor.levelTargets)
        EXPECT_EQ (remembered, nullptr);
    EXPECT_EQ (processor.attachedTarget, nullptr);
}

TEST_F (ARAProcessorTest, APendingClipIsPickedUpWithItsStackOnceListed)
{
    addSources (1);
    const auto track = addTrack ("t");
    // The clip belongs to no track yet, so the stack taken from it below cannot name one.
    auto* loose = addClip (addModification (sources[0]), nullptr, { 0.0, 1.0, 0.0, 1.0 });
    bind();

    processor.levelTargets = LoudnessARAAudioProcessor::stackOf (loose);
    processor.updateARATargetSelections (nullptr);
    // A remembered clip that is not listed is kept as pending instead of being forgotten, together
    // with the wish to take over its whole stack once it appears.
    EXPECT_EQ (processor.pendingClip, static_cast<LoudnessARATarget*> (loose));
    EXPECT_TRUE (processor.pendingClipTakesStack);

    // Giving the clip a track makes it findable. The next update then ends the pending state and
    // rebuilds the stack from the clip, which now includes the track level.
    updateClip (loose, track, { 0.0, 1.0, 0.0, 1.0 });
    processor.updateARATargetSelections (nullptr);
    EXPECT_EQ (processor.pendingClip, nullptr);
    EXPECT_EQ (processor.levelTargets, LoudnessARAAudioProcessor::stackOf (loose));
    EXPECT_NE (processor.levelTarget (ARA_TARGET_MODE_REGION_SEQUENCE), nullptr);
}

TEST_F (ARAProcessorTest, ALostTrackGivesWayToTheFirstRenderedRegionsElseTheFirst)
{
    addSources (2);
    const auto a = trackWith ("a", { { 0, 0.0 } });
    const auto b = trackWith ("b", { { 1, 0.0 } });
    bind();
    processor.currentLevel = ARA_TARGET_MODE_REGION_SEQUENCE;

    // The case without rendering has to come first, since the region is not taken away again. With
    // nothing rendered the choice falls on the first track, a; once the clip on b is rendered, b
    // wins although a is still first.
    for (const bool rendering : { false, true })
    {
        if (rendering)
            render (placed[1]);
        processor.levelTargets = {};
        processor.updateARATargetSelections (nullptr);
        auto* expectedTrack = static_cast<LoudnessARATarget*> (trackOf (rendering ? b : a));
        EXPECT_EQ (processor.levelTarget (ARA_TARGET_MODE_REGION_SEQUENCE), expectedTrack) << rendering;
        EXPECT_EQ (processor.attachedTarget, expectedTrack) << rendering;
    }
}

TEST_F (ARAProcessorTest, TheSelectionIsFollowedOnceAndNeverByASingleClipInstance)
{
    addSources (2);
    trackWith ("a", { { 0, 0.0 }, { 1, 2.0 } });
    bind();

    ara::ViewSelection selection;
    selection.playbackRegions = { placed[1] };
    // Returns true when the selection moved the remembered targets. Repeating the same selection
    // returns false, so a host that reports it again causes no second change.
    EXPECT_TRUE (processor.followARAViewSelection (selection, nullptr));
    EXPECT_EQ (processor.levelTargets, LoudnessARAAudioProcessor::stackOf (placed[1]));
    EXPECT_FALSE (processor.followARAViewSelection (selection, nullptr));

    // From here the instance plays a single clip and stops following. Selecting placed[0], which
    // differs from the remembered placed[1], shows that the refusal is not just the
    // repeated-selection rule.
    render (placed[0]);
    selection.playbackRegions = { placed[0] };
    EXPECT_FALSE (processor.followARAViewSelection (selection, nullptr));
    EXPECT_EQ (processor.levelTargets, LoudnessARAAudioProcessor::stackOf (placed[1]));
}

TEST_F (ARAProcessorTest, ALoneRenderedClipIsShownWithoutAnEditorTwoGiveTheOwnEngine)
{
    addSources (2);
    trackWith ("a", { { 0, 0.0 }, { 1, 2.0 } });
    bind();
    placed[0]->engineSynced = true;
    render (placed[0]);

    // Editors as the plug-in edition's editor reports them (the pointers are
    // only compared).
    int first = 0, second = 0;
    auto* const firstEditor = reinterpret_cast<LoudnessAudioProcessorEditor*> (&first);
    auto* const secondEditor = reinterpret_cast<LoudnessAudioProcessorEditor*> (&second);
    processor.araEditorOpened();
    processor.araEditorOpened();
    EXPECT_EQ (processor.editorCount, 2);
    // With editors open this call leaves the own engine shown, although exactly one clip is
    // rendered: what is shown is then the editors' choice.
    processor.attachRenderedARAClip();
    EXPECT_TRUE (processor.showsOwnEngine());

    // The processor's set still names the first editor when it closes.
    auto set = processor.getInterfaces();
    // The set is read, changed in one field and written back, so that the other interfaces stay as
    // they were.
    set.editor = firstEditor;
    processor.setInterfaces (set);
    // Closing the editor named in the set clears that pointer and lowers the count from 2 to 1.
    // The clip is not shown yet, because that waits for the count to reach zero.
    processor.araEditorClosed (firstEditor);
    EXPECT_EQ (processor.editor, nullptr);
    EXPECT_EQ (processor.editorCount, 1);
    EXPECT_TRUE (processor.showsOwnEngine()); // another editor is open

    // This editor was never named in the set, yet its closing still counts. Reaching zero shows
    // the lone clip without a further attachRenderedARAClip() call.
    processor.araEditorClosed (secondEditor); // the last editor closed
    EXPECT_EQ (processor.editorCount, 0);
    EXPECT_EQ (processor.loudness, &placed[0]->engine);
    EXPECT_EQ (processor.attachedTarget, static_cast<LoudnessARATarget*> (placed[0]));

    // With a second rendered clip there is no single one to show. The call then goes back to the
    // own engine and clears the attached target, instead of keeping the clip shown before.
    render (placed[1]);
    processor.attachRenderedARAClip();
    EXPECT_TRUE (processor.showsOwnEngine());
    EXPECT_EQ (processor.attachedTarget, nullptr);
}

TEST_F (ARAProcessorTest, ADestroyedRememberedClipClearsOnlyTheClipMemory)
{
    addSources (1);
    trackWith ("a", { { 0, 0.0 } });
    bind();
    processor.levelTargets = LoudnessARAAudioProcessor::stackOf (placed[0]);
    processor.followedRegion = placed[0];
    auto* attached = processor.levelTarget (ARA_TARGET_MODE_REGION_SEQUENCE);
    // Set directly, without attaching an engine: the attached target is the track, so destroying
    // the clip must leave it alone.
    processor.attachedTarget = attached;
    processor.editorCount = 1; // the interface, not the going clip, decides what is shown
    // A copy taken before the destruction. Its track and source entries are the reference below;
    // its clip entry is not used again.
    const auto stack = processor.levelTargets;

    face().beginEditing (doc());
    face().destroyPlaybackRegion (doc(), refOf (placed[0]));
    face().endEditing (doc());

    // Memory is cleared by identity: the clip's level and the followed region named the destroyed
    // clip, while the track and source levels name objects that still exist.
    EXPECT_EQ (processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION), nullptr);
    EXPECT_EQ (processor.followedRegion, nullptr);
    EXPECT_EQ (processor.levelTarget (ARA_TARGET_MODE_REGION_SEQUENCE), stack[ARA_TARGET_MODE_REGION_SEQUENCE]);
    EXPECT_EQ (processor.levelTarget (ARA_TARGET_MODE_AUDIO_SOURCE), stack[ARA_TARGET_MODE_AUDIO_SOURCE]);
    EXPECT_EQ (processor.attachedTarget, attached);
}

TEST_F (ARAProcessorTest, DestroyingTheAttachedClipWithoutAnEditorReturnsToTheOwnEngineFirst)
{
    destroyTheAttachedClip (false);
}

// An open editor chooses what is shown itself, so the processor's list updates
// leave the shown clip alone: the going clip alone must clear it.
TEST_F (ARAProcessorTest, DestroyingTheAttachedClipUnderAnOpenEditorReturnsToTheOwnEngineFirst)
{
    destroyTheAttachedClip (true);
}

// A host thread prepares the instance again and again (each preparation shows
// the one clip it plays when no editor is open) while the message thread hears
// the document's target lists change (each change shows that clip too). The
// two threads' choices of the shown clip must not interleave (the sanitiser
// step checks what they share); when both have ended, the clip is shown.
TEST_F (ARAProcessorTest, ALoneClipIsShownWhileAHostThreadPreparesAndTheTargetListsChange)
{
    whileAHostThreadPreparesALoneClip ([this]
    {
        for (int pass = 0; pass < 200; ++pass)
            processor.araTargetsChanged();
    });

    // Whichever thread finished last, its final action was to show the lone clip, so the result
    // does not depend on how the two interleaved.
    EXPECT_EQ (processor.loudness, &placed[0]->engine);
    EXPECT_EQ (processor.attachedTarget, static_cast<LoudnessARATarget*> (placed[0]));
}

// Editors open and close on the message thread while a host thread prepares
// the instance: each preparation reads the count of open editors (the
// sanitiser step checks it is shared soundly); after the last editor closed,
// the clip is shown.
TEST_F (ARAProcessorTest, EditorsOpenAndCloseWhileAHostThreadPrepares)
{
    whileAHostThreadPreparesALoneClip ([this]
    {
        for (int pass = 0; pass < 200; ++pass)
        {
            // Each pass takes the count from 0 to 1 and back, so a preparation may see either
            // value. Null is passed because the processor's set names no editor here.
            processor.araEditorOpened();
            processor.araEditorClosed (nullptr);
        }
    });

    EXPECT_EQ (processor.editorCount, 0);
    EXPECT_EQ (processor.loudness, &placed[0]->engine);
    EXPECT_EQ (processor.attachedTarget, static_cast<LoudnessARATarget*> (placed[0]));
}
} // namespace

namespace
{
TEST (ARAPlayedTargetLoading, ALoadingTargetCountsUnlessItWaitsOnAStuckFrozenInput)
{
    // The input columns have an effect only when hasInput is true; otherwise the input target is
    // set up but never linked.
    struct Case
    {
        const char* label;
        bool running;
        bool loading;
        bool hasInput;
        ARATargetStage inputStage;
        bool inputReady;
        bool inputLoading;
        bool counts;
    };
    // A target that already counts stays counted, and one that is not loading does not start to. A
    // loading one is left out in a single combination: its input is committed, not ready and not
    // loading itself, so waiting for it could last forever. Changing any of these three makes it
    // count again.
    const Case cases[] {
        { "already counted", true, false, false, ARA_TARGET_STAGE_NONE, true, false, true },
        { "not loading", false, false, false, ARA_TARGET_STAGE_NONE, true, false, false },
        { "loading without inputs", false, true, false, ARA_TARGET_STAGE_NONE, true, false, true },
        { "frozen input stuck", false, true, true, ARA_TARGET_STAGE_COMMITTED, false, false, false },
        { "frozen input ready", false, true, true, ARA_TARGET_STAGE_COMMITTED, true, false, true },
        { "frozen input loading", false, true, true, ARA_TARGET_STAGE_COMMITTED, false, true, true },
        { "live input not ready", false, true, true, ARA_TARGET_STAGE_STARTED, false, false, true },
    };
    for (const auto& c : cases)
    {
        // Declared before the target that points to it, so it is destroyed after that target.
        RecordingTarget input;
        RecordingTarget target;
        // Setting this flag makes the target count as loading without a thread being started,
        // which keeps each row independent of timing.
        target.restartPending = c.loading;
        if (c.hasInput)
            target.inputs = { &input };
        input.setStage (c.inputStage);
        input.ready = c.inputReady;
        input.restartPending = c.inputLoading;

        EXPECT_EQ (LoudnessARAPlaybackRenderer::isPlayedTargetLoading (&target, c.running), c.counts) << c.label;
        target.restartPending = false;
        input.restartPending = false;
    }
}
} // namespace
} // namespace loudness_ara_processor_binding_test
