// Compensation learning under a source's Freeze: a Freeze with learning on
// learns the leveler's compensation, a second Freeze renders the same audio,
// and neither pending changes, live play nor a rebuilt analysis move the
// learned value. Learning off stores it, and a Freeze with that fixed
// compensation renders what was learned.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioSource.h"
#include "engine/Loudness.h"

#include <cmath>
#include <string>

namespace
{
// The engine's block size, its playback setup and the blocks played below all use this one value
// and have to agree.
constexpr int learnBlockSize = 1024;

// The compensation the leveler learned so far, read as its audio thread keeps it.
float liveCompensation (Loudness& engine)
{
    // The lock is held until the value has been loaded and is released as the function returns, so
    // callers must not rely on it afterwards.
    Loudness::Context::Lock lock (engine.context);
    return engine.getProcessState().globalCorrectionLearnState.liveGainDeltaDb.load();
}

// Plays the source's clips block by block from first to the source's end;
// the last block reaches past it.
void playSourceFrom (LoudnessARAAudioSource* target, LoudnessAudioProcessor& processor, int channels,
                     int sampleCount, int first)
{
    // The block keeps its full size even at the end. With 10000 samples from 0, the last block
    // starts at 9216 and runs to 10240, 240 samples past the source.
    juce::AudioBuffer<float> block (channels, learnBlockSize);
    juce::AudioPlayHead::PositionInfo position;
    for (int p = first; p < sampleCount; p += learnBlockSize)
    {
        // A new JUCE buffer is not zeroed, and after the first pass it holds the previous block's
        // output, so without this clear old audio would be fed back in.
        if (! block.hasBeenCleared())
            block.clear();
        position.setTimeInSamples (p);
        position.setIsPlaying (true);
        // The output is dropped; callers only care whether playing moved the engine's learned
        // value.
        LoudnessARATest::processARASourceBlock (target, processor, block, position);
    }
}
} // namespace

// Every phase works on the same target and engine, so each one starts from the settings the
// previous one left. The first Freeze supplies the two references, its render and its learned
// value, and later phases are measured against them. Changed settings are saved first and put back
// before the fixed Freeze, because its render is comparable only under the settings that were
// learned.
void LoudnessARATest::runARALevelerCompensationLearnTest()
{
    constexpr const char* function = "runARALevelerCompensationLearnTest";

    // Declared in the order opposite to teardown: document, processor, host, reader.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    // createReaderFor returns null when no registered format can read the file, so the check comes
    // before the first use. This reader supplies only the format; the host opens the file for
    // itself.
    std::unique_ptr<juce::AudioFormatReader> reader (m_formatManager.createReaderFor (file));
    LOUDNESS_ARA_TEST_EXPECT (reader != nullptr, "reader != nullptr", function);

    const int channels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;
    const int sampleCount = (int) reader->lengthInSamples;
    const auto layout = reader->getChannelLayout();

    // The document's source is created with this object's host reference, so the object has to
    // outlive the document.
    LoudnessARATestAudioSource host;
    LOUDNESS_ARA_TEST_EXPECT (host.open (m_formatManager, file), "audioSourceHost.open(m_formatManager, file)",
                              function);

    LoudnessAudioProcessor processor ("OrlekTest");
    LoudnessARATestDocument document ("ARA Leveler Compensation Document");
    LOUDNESS_ARA_TEST_EXPECT (document.isValid(),
                              "document.interfaceStruct != nullptr && document.documentControllerRef != nullptr",
                              function);

    const auto* controllerInterface = document.interfaceStruct;
    const auto controllerRef = document.documentControllerRef;
    controllerInterface->beginEditing (controllerRef);
    {
        const ara::ARAAudioSourceProperties properties { sizeof (ara::ARAAudioSourceProperties),
                                                         "ARA Leveler Compensation Source",
                                                         "orlek-ara-leveler-compensation-source",
                                                         sampleCount,
                                                         sampleRate,
                                                         channels,
                                                         ara::kARAFalse };
        document.audioSourceRef = controllerInterface->createAudioSource (controllerRef, host.getHostRef(), &properties);
        // The clip covers the whole source, with its length in seconds: 96000 samples at 48000 Hz
        // give 2.0.
        document.createSourceClip ("ARA Source Clip", sampleCount / sampleRate);
    }
    controllerInterface->endEditing (controllerRef);

    auto* controller = ara::ARADocumentController::fromRef (controllerRef);
    // The cast gives null if the source is of another type, which the next check catches along
    // with a failed lookup.
    auto* target = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    LOUDNESS_ARA_TEST_EXPECT (target != nullptr, "audioSourceTarget != nullptr", function);

    // The target lets go of the processor before the document goes.
    struct ReleaseOnExit
    {
        LoudnessARATarget& target;
        LoudnessAudioProcessor& processor;
        // Runs on an early return too. The guard is declared after the document and the processor,
        // so it is destroyed before both.
        ~ReleaseOnExit() { target.releaseProcessor (&processor); }
    } releaseOnExit { *target, processor };

    auto& engine = target->engine;
    target->prepareToPlay (&processor, sampleRate, nullptr);
    engine.setFloat (FloatParam::blockSize, (float) learnBlockSize, false);
    engine.setInt (IntParam::blockSizeUnits, 0, false);
    updateLoudnessPlayback (engine, layout, sampleRate, learnBlockSize);
    // Samples may be read only once the host enables access, so the wait for the target comes
    // after this call.
    controllerInterface->enableAudioSourceSamplesAccess (controllerRef, document.audioSourceRef, ara::kARATrue);
    document.samplesAccessEnabled = true;
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ audioSourceTarget })",
                              function);

    bool started = false;
    // The lambda writes to started by reference and the check reads it straight afterwards, which
    // relies on callSync returning only when the lambda has run.
    PluginTests::callSync ([&]
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> loadReader;
        // The load goes through prepare, run and finish in that order, with the reader kept in
        // scope until finish returns. If prepare declines, started stays false and the check below
        // fails.
        if (processor.prepareARATargetLoad (target, false, load, loadReader))
            started = processor.finishARATargetTask (target, ARA_TARGET_TASK_START,
                                                     processor.runARATargetLoad (target, load));
    });
    LOUDNESS_ARA_TEST_EXPECT (started, "started", function);

    // Learning has to be on before the first Freeze. From here on, each group of engine changes is
    // followed by one notify call before anything is checked.
    engine.setCompensationLearn (true);
    notifyEngineParametersChanged (engine);

    // The first Freeze learns; a second one under the same settings renders
    // the same audio and keeps what was learned.
    commitARATarget (processor, target);
    const auto learnedRender = copyCommittedARARender (target, channels, 0, sampleCount);
    expectRenderSounds (learnedRender, sampleCount, "learning Commit");
    const float learnedGainDeltaDb = liveCompensation (engine);
    // A learned value near zero would let the later equality checks pass without any learning, so
    // it must be at least 0.1 in either direction: -0.5 passes, 0.04 does not.
    LOUDNESS_ARA_TEST_EXPECT (std::abs (learnedGainDeltaDb) >= 0.1f,
                              ("learnedGainDeltaDb=" + std::to_string (learnedGainDeltaDb)).c_str(), function);

    commitARATarget (processor, target);
    const auto secondRender = copyCommittedARARender (target, channels, 0, sampleCount);
    // The peak difference must be exactly zero, with no tolerance, since both renders come from
    // the same settings.
    LOUDNESS_ARA_TEST_EXPECT (measureRenderDelta (secondRender, 0, learnedRender, sampleCount).peak == 0.0f,
                              "secondCommitPeakDelta == 0.0f", function);
    LOUDNESS_ARA_TEST_EXPECT (liveCompensation (engine) == learnedGainDeltaDb,
                              "learnState.liveGainDeltaDb == learnedGainDeltaDb", function);

    // Pending changes, live play and a rebuilt analysis keep the learned value.
    const float savedTargetLoudness = engine.floatValues[FloatParam::targetLoudnessV2];
    // Moving the target by one leaves the frozen render out of date, which is what makes the
    // commit pending.
    engine.setFloat (FloatParam::targetLoudnessV2, savedTargetLoudness + 1.0f, false);
    notifyEngineParametersChanged (engine);
    LOUDNESS_ARA_TEST_EXPECT (isCommitPending (target), "isCommitPending(audioSourceTarget)", function);

    playSourceFrom (target, processor, channels, sampleCount, 0);
    // The second pass jumps back from the end to the middle, so the learned value is also tested
    // against a break in the play position.
    playSourceFrom (target, processor, channels, sampleCount, sampleCount / 2);
    LOUDNESS_ARA_TEST_EXPECT (liveCompensation (engine) == learnedGainDeltaDb,
                              "learnState.liveGainDeltaDb == learnedGainDeltaDb", function);

    const int savedCompensationMode = engine.intValues[IntParam::compensationMode];
    // The flip always yields a different mode: 0 becomes 1, and anything else becomes 0.
    engine.setInt (IntParam::compensationMode, savedCompensationMode == 0 ? 1 : 0, false);
    notifyEngineParametersChanged (engine);
    LOUDNESS_ARA_TEST_EXPECT (liveCompensation (engine) == learnedGainDeltaDb,
                              "learnState.liveGainDeltaDb == learnedGainDeltaDb", function);

    const float savedOutputGain = engine.floatValues[FloatParam::outputGainV2];
    // The target loudness and mode changes are still in place, so the analysis is rebuilt with
    // three settings away from those of the Freeze.
    engine.setFloat (FloatParam::outputGainV2, savedOutputGain - 3.0f, false);
    notifyEngineParametersChanged (engine);
    // Dropping the analysis and preparing again forces the rebuild; the wait has to follow, or the
    // checks would run before it is done.
    target->invalidateAnalysis();
    target->prepareToPlay (&processor, sampleRate, nullptr);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ audioSourceTarget })",
                              function);
    // The rebuild must keep the committed state and still report it as pending, neither discarding
    // the Freeze nor taking the changed settings as frozen.
    LOUDNESS_ARA_TEST_EXPECT (target->hasCommittedARAState(), "audioSourceTarget->hasCommittedARAState()", function);
    LOUDNESS_ARA_TEST_EXPECT (isCommitPending (target), "isCommitPending(audioSourceTarget)", function);
    {
        const float rebuilt = liveCompensation (engine);
        const auto text = "rebuilt under a pending change gainDeltaDb=" + std::to_string (rebuilt)
                          + ", committed gainDeltaDb=" + std::to_string (learnedGainDeltaDb);
        LOUDNESS_ARA_TEST_EXPECT (rebuilt == learnedGainDeltaDb, text.c_str(), function);
    }

    // Learning off stores the learned value; a Freeze with it fixed renders
    // what learning rendered.
    engine.setFloat (FloatParam::targetLoudnessV2, savedTargetLoudness, false);
    engine.setInt (IntParam::compensationMode, savedCompensationMode, false);
    engine.setFloat (FloatParam::outputGainV2, savedOutputGain, false);
    notifyEngineParametersChanged (engine);
    // Learning goes off only after all three settings are back at their saved values, so the next
    // Freeze differs from the first only in using a fixed compensation.
    engine.setCompensationLearn (false);
    notifyEngineParametersChanged (engine);
    // This reads the stored parameter, whereas the earlier checks read the live learning state.
    LOUDNESS_ARA_TEST_EXPECT (engine.getCompensationGainDeltaDb() == learnedGainDeltaDb,
                              "getCompensationGainDeltaDb() == learnedGainDeltaDb", function);

    commitARATarget (processor, target);
    {
        const auto fixedRender = copyCommittedARARender (target, channels, 0, sampleCount);
        const float peakDelta = measureRenderDelta (fixedRender, 0, learnedRender, sampleCount).peak;
        const auto text = "fixed compensation Commit versus measuring Commit peakDelta=" + std::to_string (peakDelta);
        // Unlike the two learning renders, the fixed one is allowed a small difference: a peak of
        // 1e-4, which is -80 dB relative to full scale.
        LOUDNESS_ARA_TEST_EXPECT (peakDelta <= 1e-4f, text.c_str(), function);
    }

    // Learning on again starts from the stored value and keeps it live.
    engine.setCompensationLearn (true);
    notifyEngineParametersChanged (engine);
    // Switching learning on is itself a change against the last Freeze, even though the
    // compensation value is still the same.
    LOUDNESS_ARA_TEST_EXPECT (isCommitPending (target), "isCommitPending(audioSourceTarget)", function);
    LOUDNESS_ARA_TEST_EXPECT (liveCompensation (engine) == engine.getCompensationGainDeltaDb(),
                              "learnState.liveGainDeltaDb == getCompensationGainDeltaDb()", function);

    // A full pass with the commit pending must leave the live value at the stored one.
    playSourceFrom (target, processor, channels, sampleCount, 0);
    LOUDNESS_ARA_TEST_EXPECT (liveCompensation (engine) == engine.getCompensationGainDeltaDb(),
                              "learnState.liveGainDeltaDb == getCompensationGainDeltaDb()", function);

    // Resources are released while the processor is still attached; the guard detaches it as the
    // function exits.
    target->releaseResources (&processor, nullptr);
}
