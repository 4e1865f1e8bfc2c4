/*
 * Runs a LoudnessAudioProcessor through the calls a host makes and reads the outcome from the
 * buffers, the processor and its engine. A test that depends on the edition sets it before
 * building the processor, because buses, parameters and the handling of audio follow from it. Then
 * come prepareToPlay and processBlock, which works in place on the buffer it is given. In the
 * application the engine's output is what is heard; in the plug-in the input is handed on and the
 * reported latency is 0. Play heads and listeners are passed as plain pointers, so tests unhook
 * them before they go out of scope.
 */
#include "ProcessorProductTestSupport.h"
#include "processor/ProcessorTestSupport.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 // Left undefined on processors without this control register; the later #if then reads the name
 // as 0 and drops the test.
 #define ORLEK_TEST_MXCSR 1
#endif

namespace loudness_audio_processor_test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

// Zero channels means a bus that is present but switched off; 1 gives mono and 2 gives stereo.
juce::AudioChannelSet sets (int channels)
{
    return channels == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (channels);
}

// Channels are shifted by 7 samples against each other, so the first sample of channel 1 equals
// the eighth of channel 0 and a mix-up of channels would show. The peak of 0.25 stays well below
// full scale.
juce::AudioBuffer<float> makeSine (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, 0.25f * std::sin (0.05f * static_cast<float> (i + 7 * ch)));
    return buffer;
}
} // namespace

TEST (LoudnessAudioProcessor, BusesFollowTheEdition)
{
    struct Case
    {
        PluginEdition::Kind edition;
        // In bus order, since the position in the list is used as the bus index.
        std::vector<const char*> inputs;
    };

    for (const auto& c : { Case { PluginEdition::application, { "Input" } },
                           Case { PluginEdition::plugin, { "Input", "Sidechain" } } })
    {
        const ScopedEdition edition (c.edition);
        // The name given here must come back as the type of the state tree, checked further down.
        LoudnessAudioProcessor processor ("OtherProduct");

        ASSERT_EQ (processor.getBusCount (true), static_cast<int> (c.inputs.size()));
        ASSERT_EQ (processor.getBusCount (false), 1);
        for (int i = 0; i < processor.getBusCount (true); ++i)
        {
            EXPECT_EQ (processor.getBus (true, i)->getName(), c.inputs[static_cast<size_t> (i)]);
            EXPECT_EQ (processor.getBus (true, i)->getCurrentLayout(), juce::AudioChannelSet::stereo());
            EXPECT_TRUE (processor.getBus (true, i)->isEnabled());
        }
        EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
        EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

        EXPECT_EQ (processor.getStateTree().getType().toString(), "OtherProduct");
        EXPECT_FALSE (processor.getUndoManager().canUndo());
        EXPECT_EQ (processor.activeSlot, SLOT_A);
        EXPECT_TRUE (processor.hasEditor());

        // Only the plug-in registers "gainChangeWrite"; it starts at 0 in both places.
        auto* gainChangeWrite = processor.getFloatParameter (FloatParam::gainChangeWrite);
        EXPECT_EQ (gainChangeWrite != nullptr, c.edition == PluginEdition::plugin);
        // A parameter the edition does not register is returned as null, so the value is read for
        // the plug-in alone.
        if (gainChangeWrite != nullptr)
        {
            EXPECT_EQ (gainChangeWrite->get(), 0.0f);
        }
    }
}

TEST (LoudnessAudioProcessor, PublishesItsInterfaceSet)
{
    LoudnessAudioProcessor processor;
    const auto& set = processor.getInterfaces();

    EXPECT_EQ (set.loudness, &processor.engine);
    EXPECT_EQ (set.lookAndFeelManager, processor.engine.lookAndFeelManagerInUse);
    EXPECT_EQ (set.processor, &processor);
    // No file and no editor has been opened in this test, and these entries are expected to be
    // null.
    EXPECT_EQ (set.audioFile, nullptr);
    EXPECT_EQ (set.editor, nullptr);
    EXPECT_EQ (set.guiStandard, nullptr);
    EXPECT_EQ (set.guiComponents, nullptr);
    EXPECT_EQ (set.guiRanges, nullptr);
    // Processor and engine refer to each other: the set points to the engine, and the engine's
    // globals point back to the processor.
    EXPECT_EQ (static_cast<const LoudnessGlobals&> (processor.engine).processor, &processor);

    // Subscribed to the store: a store change reaches the host parameter.
    processor.engine.setFloat (FloatParam::targetLoudnessV2, -19.0f);
    EXPECT_FLOAT_EQ (processor.getFloatParameter (FloatParam::targetLoudnessV2)->get(), -19.0f);
}

TEST (LoudnessAudioProcessor, LayoutSupport)
{
    struct Case
    {
        int input;
        int output;
        int sidechain; // -1: no sidechain bus in the layout
        bool supported;
    };

    // Main input and output must have the same width, mono or stereo, and neither may be disabled.
    // The sidechain may be missing, disabled, mono or stereo, but a good one does not rescue a bad
    // main pair, as the last case shows.
    const Case cases[] = {
        { 2, 2, -1, true },  { 1, 1, -1, true },  { 1, 2, -1, false }, { 2, 1, -1, false },
        { 0, 0, -1, false }, { 0, 2, -1, false }, { 2, 2, 0, true },   { 2, 2, 1, true },
        { 2, 2, 2, true },   { 1, 2, 2, false },
    };

    const ScopedEdition edition (PluginEdition::plugin);
    LoudnessAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (sets (c.input));
        // -1 adds no bus at all, while 0 adds one that is disabled; both must be accepted beside a
        // stereo main pair.
        if (c.sidechain >= 0)
            layout.inputBuses.add (sets (c.sidechain));
        layout.outputBuses.add (sets (c.output));

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported)
            << c.input << " in, " << c.output << " out, sidechain " << c.sidechain;
    }

    // Both bus lists are empty here, so the check must cope without a first bus to look at.
    juce::AudioProcessor::BusesLayout empty;
    EXPECT_FALSE (processor.isBusesLayoutSupported (empty));
}

TEST (LoudnessAudioProcessor, PlaybackStateFollowsThePlayHead)
{
    struct Case
    {
        const char* name;
        bool hasPlayHead;
        bool playing;
        bool hasTime;
        bool nonRealtime;
        bool exportBlock;
        PlaybackState expected;
    };

    // A timeline needs a play head that is playing and reports a time; lacking one of these gives
    // NO_TIMELINE. The non-realtime flag then chooses between offline and realtime. An export
    // block counts as offline even without a play head.
    const Case cases[] = {
        { "no play head", false, false, false, false, false, PLAYBACK_STATE_NO_TIMELINE },
        { "stopped", true, false, true, false, false, PLAYBACK_STATE_NO_TIMELINE },
        { "playing without time", true, true, false, false, false, PLAYBACK_STATE_NO_TIMELINE },
        { "playing", true, true, true, false, false, PLAYBACK_STATE_TIMELINE_REALTIME },
        { "playing offline", true, true, true, true, false, PLAYBACK_STATE_TIMELINE_OFFLINE },
        { "export", false, false, false, false, true, PLAYBACK_STATE_TIMELINE_OFFLINE },
    };

    const ScopedEdition edition (PluginEdition::application);

    for (const auto& c : cases)
    {
        // A new processor for each case, so the state left by the case before cannot make this one
        // pass.
        LoudnessAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        FakePlayHead head;
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying (c.playing);
        // Left unset, the time is absent from the position, which is not the same as a time of 0.
        if (c.hasTime)
            info.setTimeInSamples (4800);
        head.position = info;

        processor.setPlayHead (c.hasPlayHead ? &head : nullptr);
        processor.setNonRealtime (c.nonRealtime);

        auto buffer = makeSine (2, blockSize);
        juce::MidiBuffer midi;
        // An export is asked for through processBlockImpl, as processBlock has no argument for it.
        if (c.exportBlock)
            processor.processBlockImpl (buffer, midi, 0, false, true);
        else
            processor.processBlock (buffer, midi);

        EXPECT_EQ (processor.engine.getPlaybackState(), c.expected) << c.name;
        // The play head is destroyed before the processor, which would otherwise be left with a
        // pointer to it.
        processor.setPlayHead (nullptr);
    }
}

TEST (LoudnessAudioProcessor, RealtimeTempoComesFromTheHostOnlyWithHostBpm)
{
    struct Case
    {
        bool hostBpm;
        bool hostHasTempo;
        float expected;
    };

    const ScopedEdition edition (PluginEdition::application);
    LoudnessAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.engine.setFloat (FloatParam::bpm, 97.0f);
    // Read back from the store, so the expected value is the one really kept, whatever limits or
    // steps were applied to 97.
    const float bpmParameter = static_cast<const PluginParams&> (processor.engine).floatValues[FloatParam::bpm];

    FakePlayHead head;
    processor.setPlayHead (&head);

    // The host's tempo comes first on purpose: with one processor for all three cases, the later
    // two must return from 120 to the parameter's own value.
    for (const auto& c : { Case { true, true, 120.0f }, Case { false, true, bpmParameter }, Case { true, false, bpmParameter } })
    {
        processor.engine.setBool (BoolParam::hostBPM, c.hostBpm);

        juce::AudioPlayHead::PositionInfo info;
        // Without this call the position holds no tempo, so the engine has to fall back even
        // though host tempo is switched on.
        if (c.hostHasTempo)
            info.setBpm (120.0);
        head.position = info;

        auto buffer = makeSine (2, blockSize);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        EXPECT_FLOAT_EQ (processor.engine.getRealtimeBpm(), c.expected) << c.hostBpm << " " << c.hostHasTempo;
    }

    processor.setPlayHead (nullptr);
}

#if ORLEK_TEST_MXCSR
namespace
{
// Reads the control word while the block is being processed: the first block
// changes the playback state, which the engine announces on the audio thread.
struct ControlWordProbe : LoudnessListener
{
    void playbackStateChanged (PlaybackState, PlaybackState) override { seen = _mm_getcsr(); }
    // Starts at 0, so if the callback does not run, the check of the flush bits fails instead of
    // passing unnoticed.
    unsigned int seen = 0;
};
} // namespace

TEST (LoudnessAudioProcessor, FlushesDenormalsAndRestoresTheControlWord)
{
    constexpr unsigned int flushBits = 0x8040; // flush-to-zero and denormals-are-zero

    const ScopedEdition edition (PluginEdition::application);

    for (const bool doublePrecision : { false, true })
    {
        LoudnessAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        ControlWordProbe probe;
        processor.engine.loudnessListeners.attach (&probe);

        const unsigned int original = _mm_getcsr();
        // Both bits are cleared first, so finding them set during the block proves that the
        // processor set them. From the usual 0x1F80, the probe would see at least 0x9FC0, and
        // 0x1F80 must be back afterwards.
        const unsigned int before = original & ~flushBits;
        _mm_setcsr (before);

        juce::MidiBuffer midi;
        if (doublePrecision)
        {
            juce::AudioBuffer<double> buffer (2, blockSize);
            // Copies and converts from float to double, so both precisions get the same signal.
            buffer.makeCopyOf (makeSine (2, blockSize));
            processor.processBlock (buffer, midi);
        }
        else
        {
            auto buffer = makeSine (2, blockSize);
            processor.processBlock (buffer, midi);
        }

        const unsigned int after = _mm_getcsr();
        // The thread gets its own control word back before any check runs, but after the value
        // under test has been read.
        _mm_setcsr (original);
        // The probe lives in this loop and is destroyed before the processor, so it must be
        // detached here.
        processor.engine.loudnessListeners.detach (&probe);

        EXPECT_EQ (after, before) << "double " << doublePrecision;
        // Masked, because arithmetic inside the block may have raised other bits of the word, such
        // as the exception flags.
        EXPECT_EQ (probe.seen & flushBits, flushBits) << "double " << doublePrecision;
    }
}
#endif

TEST (LoudnessAudioProcessor, PreparationConfiguresTheEngineAndTellsItsListeners)
{
    const ScopedEdition edition (PluginEdition::application);
    LoudnessAudioProcessor processor;
    // Created ahead of prepareToPlay so that it can catch what the preparation announces.
    ScopedEngineLog log (processor.engine);

    processor.prepareToPlay (44100.0, 256);

    EXPECT_FLOAT_EQ (processor.engine.getCurrentSampleRate(), 44100.0f);
    EXPECT_EQ (processor.engine.getChannelCount(), 2);
    EXPECT_EQ (processor.engine.channelLayout, std::optional<juce::AudioChannelSet> (juce::AudioChannelSet::stereo()));
    // At least one notice is required; how many the engine sends while it is being prepared is
    // left open.
    EXPECT_GE (log.parametersChangedCount, 1);
    EXPECT_GE (log.layoutChangedCount, 1);

    // The host sees the latency the engine last announced.
    ASSERT_FALSE (log.latencies.empty());
    // The engine may announce several latencies on the way, and the last is the one that counts.
    EXPECT_EQ (processor.getLatencySamples(), log.latencies.back());

    processor.releaseResources();
    // Releasing must not tear down the engine's channel setup.
    EXPECT_EQ (processor.engine.getChannelCount(), 2);
}

TEST (LoudnessAudioProcessor, BlocksRunThroughTheEngine)
{
    const ScopedEdition edition (PluginEdition::application);

    for (const bool doublePrecision : { false, true })
    {
        LoudnessAudioProcessor processor;
        processor.prepareToPlay (sampleRate, 512);

        // Read after the preparation and subtracted later, so that the count covers the samples
        // fed by this test alone.
        const auto before = processor.engine.processedSamples.load();
        juce::MidiBuffer midi;

        for (int block = 0; block < 40; ++block)
        {
            auto buffer = makeSine (2, 512);
            if (doublePrecision)
            {
                juce::AudioBuffer<double> doubles (2, 512);
                doubles.makeCopyOf (buffer);
                processor.processBlock (doubles, midi);
                // One NaN or infinity in the output ends the test at once.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_TRUE (std::isfinite (doubles.getSample (ch, i)));
            }
            else
            {
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
            }
        }

        // Every sample fed is processed, but for what waits in the engine's FIFO
        // for a whole engine block.
        const auto processed = processor.engine.processedSamples.load() - before;
        EXPECT_LE (processed, 40u * 512u) << "double " << doublePrecision;
        // What still waits must be less than one engine block. With a block of 1000, 20 whole
        // blocks make 20000 of the 20480 samples fed; 480 wait, and 20000 + 1000 is above 20480.
        EXPECT_GT (processed + static_cast<std::uint64_t> (processor.engine.getBlocksize()), 40u * 512u)
            << "double " << doublePrecision;
    }
}

// The host compensates the latency it is told, so it is the delay of what the
// host hears: the engine's in the application, where the engine's output is
// heard, and 0 in the plug-in, which hands its input on; at the defaults and
// after programs that change the look-ahead.
TEST (LoudnessAudioProcessor, ReportedLatencyIsTheOutputsDelay)
{
    // The empty name stands for the defaults, with no program chosen. The low-latency program sits
    // between look-ahead ones, so a change must be followed from either side.
    const juce::String programs[] = { "", "Leveling - Tight (look-ahead)", "Leveling - Tight (low-latency)",
                                      "Leveling - Focus (look-ahead)", "Leveling - Present (look-ahead)" };

    for (const auto kind : { PluginEdition::application, PluginEdition::plugin })
    {
        const ScopedEdition edition (kind);
        // One processor goes through all the programs without being prepared again, so changing a
        // program must by itself bring the reported latency up to date.
        LoudnessAudioProcessor processor;
        processor.prepareToPlay (sampleRate, 512);

        for (const auto& program : programs)
        {
            if (program.isNotEmpty())
            {
                const auto list = processor.engine.getPresetsList();
                int k = 0;
                // The bound is tested before the element is read. Presets are found by name, so
                // their order in the list may change without breaking the test.
                while (k < list.size() && list[k].getProperty ("name", {}).toString() != program)
                    ++k;
                // Stops with the name of a program that is not in the list, instead of selecting
                // an index past its end.
                ASSERT_LT (k, list.size()) << program;
                processor.setCurrentProgram (k);
            }

            const int engineLatency = processor.getEngineLatencySamples();
            const bool application = kind == PluginEdition::application;
            // Holds for the plug-in as well: its engine has a latency, though the host is told 0.
            EXPECT_GT (engineLatency, 0) << program;
            EXPECT_EQ (processor.getLatencySamples(), application ? engineLatency : 0) << program;
            // Compares the reported number with a delay measured on the audio itself. The length
            // passed exceeds the expected delay by at least 4096 samples in both editions.
            EXPECT_EQ (measureImpulseDelay (processor, 512, engineLatency + 4096), processor.getLatencySamples())
                << (application ? "application " : "plug-in ") << program;
        }
    }
}

TEST (LoudnessAudioProcessor, PluginEditionPassesAudioThrough)
{
    const ScopedEdition edition (PluginEdition::plugin);
    LoudnessAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    // Main input, then the sidechain's two channels; the output is the first two.
    auto buffer = makeSine (4, blockSize);
    // Taken before the loop, as the same buffer is processed twice. The first pass must leave
    // channels 0 and 1 as they were, so the second starts from the same main input.
    const auto original = buffer;
    juce::MidiBuffer midi;

    for (const bool sidechain : { false, true })
    {
        // Turning the sidechain on must not let channels 2 and 3 leak into the output.
        processor.engine.setBool (BoolParam::sidechain, sidechain);
        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
    }
}

// An unbound plug-in hands its audio on without the engine, so preparing it
// builds nothing of the engine's for any channel (the meters, FIFOs and
// histories of the application's preparation cost about 200 MB at 48 kHz).
// The rate and latency are taken all the same, the snapshots keep the
// prepared channels for a saved state, and once the engine is needed (a file,
// a binding) it is built as the application's is.
TEST (LoudnessAudioProcessor, UnboundPluginBuildsTheEngineOnlyWhenItIsNeeded)
{
    // Reads the meter under the context's lock, which is released on return. An empty slot counts
    // as 0 channels, so "not built" and "built for nothing" give the same answer.
    const auto sourceMeterChannels = [] (LoudnessAudioProcessor& processor)
    {
        Loudness::Context::Lock context (processor.engine.context);
        const auto& meter = context->meters[LoudnessContext::METER_SLOT_SOURCE];
        return meter != nullptr ? meter->getChannelCount() : 0;
    };

    // Filled in by the application and used below as the value the plug-in must match. The inner
    // scope ends that processor and its edition before the plug-in's are set up.
    int applicationLatency = 0;
    {
        const ScopedEdition edition (PluginEdition::application);
        LoudnessAudioProcessor processor;
        EXPECT_TRUE (processor.engine.areBuffersWanted());
        processor.prepareToPlay (sampleRate, 512);
        EXPECT_EQ (sourceMeterChannels (processor), 2);
        applicationLatency = processor.engine.getOutputDelaySamples();
    }

    const ScopedEdition edition (PluginEdition::plugin);
    LoudnessAudioProcessor processor;
    EXPECT_FALSE (processor.engine.areBuffersWanted());
    processor.prepareToPlay (sampleRate, 512);

    EXPECT_FLOAT_EQ (processor.engine.getCurrentSampleRate(), (float) sampleRate);
    // The delay must be known although no buffers exist, so it cannot be taken from their size.
    EXPECT_EQ (processor.engine.getOutputDelaySamples(), applicationLatency);
    EXPECT_EQ (processor.engine.getChannelCount(), 0);
    EXPECT_EQ (sourceMeterChannels (processor), 0);
    EXPECT_EQ (processor.engine.history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, LOUDNESS_TYPE_MOMENTARY)
                   .getChannelCount(),
               0);
    EXPECT_EQ (processor.engine.snapshots.getChannelCount(), 2);

    // No second prepareToPlay follows: the engine must build itself from the preparation it was
    // given earlier.
    processor.engine.setBuffersWanted (true);
    EXPECT_EQ (processor.engine.getChannelCount(), 2);
    EXPECT_EQ (sourceMeterChannels (processor), 2);
}
} // namespace loudness_audio_processor_test
