// The engine's self-test fixture and registry. A fixture is a complete engine
// in fixed test defaults; every engine case builds a fresh one on its own
// worker thread and lets it go when the case ends, so cases never share one.
// queueAllTests is the application's suite: the null case, the product-
// independent cases, then the engine groups, each under its group name.
#pragma once

#include "PluginTests/PluginTest.h"
#include "PluginTests/PluginTests.h"
#include "engine/Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class LoudnessAudioProcessor;

class LoudnessTest : public Loudness,
                     public PluginTest
{
public:
    // The source the engine cases' checks name.
    static constexpr const char* sourceName = "orlek_loudness/LoudnessTest/LoudnessTest";
    // The same source by its path from the top of the repository, as the checks
    // of the compression-curve, analysis lock-order and look-ahead budget cases
    // name it.
    static constexpr const char* repositorySourceName = "modules/orlek_loudness/LoudnessTest/LoudnessTest";

    // Group numbers, one per group of cases; a case builds its fixture with its own.
    enum Group : int
    {
        GROUP_NULL = 0,
        GROUP_RAMP_PROCESSOR = 3,
        GROUP_COMPRESSION_CURVE = 6,
        GROUP_ATTACK_INSTANT = 8,
        GROUP_ATTACK_TRADITIONAL = 9,
        GROUP_ATTACK_BEATS = 10,
        GROUP_ATTACK_LOOKAHEAD = 11,
        GROUP_RELEASE_INSTANT = 12,
        GROUP_RELEASE_TRADITIONAL = 13,
        GROUP_RELEASE_BEATS = 14,
        GROUP_RELEASE_LOOKAHEAD = 15,
        GROUP_LEVELER_GATE_BALLISTICS = 16,
        GROUP_LOOKAHEAD = 17,
        GROUP_RATE = 18,
        GROUP_BLOCKSIZE = 19,
        GROUP_BLOCKSIZE_MS = 20,
        GROUP_BLOCKSIZE_BEATS = 21,
        GROUP_LOOKAHEAD_BUDGET = 22,
        GROUP_PASSTHROUGH = 27,
        GROUP_LOUDNESS_TIMELINE = 28,
        GROUP_DISCONTINUITY = 30,
        GROUP_AUDIO_PROCESSOR_STATE = 35,
        GROUP_GUARD_MODE = 36
    };

    // Per loudness type, per channel: a value of the reference meters or an
    // average over the engine's timeline. A missing entry reads as 0.
    using TypeChannelValues = std::map<int, std::map<int, float>>;

    // The means of the engine timeline's source, target and output values over
    // the rows of the last readFile, per type and channel (minus infinity when
    // a slot never held a finite value).
    struct AverageMeasurements
    {
        ~AverageMeasurements();

        TypeChannelValues source;
        TypeChannelValues target;
        TypeChannelValues output;
    };

    // What readFile feeds and how; callers fill it positionally.
    struct ReadFileArgs
    {
        const char* filePath = nullptr; // relative to the working directory
        bool fastAnalyze = false;       // one offline analysis instead of blocks
        int loopCount = 1;              // copies of the file back to back
        float loopGainDb = 0.0f;        // copy k is scaled by k x this
        int lookaheadSamples = 0;       // at the file's rate
        bool prepareFromFile = false;   // adopt the file's layout, channels and rate
        float gainDb = 0.0f;            // on the whole input before the engine
        bool analyze = false;           // run as an analysis, no output checks
        bool markTail = false;          // raise the tail flag past the looped input
        bool expectUnchanged = false;   // per block: output value equals input value
        std::function<void (int position, juce::AudioBuffer<float>& block)> onBlock = {};
    };

    // The engine with every test default applied, in order, each through the
    // parameter setters so that the engine reacts to one before the next.
    explicit LoudnessTest (int groupNumber);
    ~LoudnessTest() override;

    // A fixture jumps neither after a reset nor at a discontinuity unless its
    // case sets jumpFlag.
    bool jumpOnReset() const override { return jumpFlag; }
    bool jumpOnDiscontinuity() const override { return jumpFlag; }

    // The cases read what the engine measured from its timeline, so every
    // positioned block is recorded there, with or without "--test".
    bool recordsPositionedBlocks() const override { return true; }

    // Queues the whole suite on the runner, on the thread that starts it: the
    // application's, or in the plug-in edition the plug-in's
    // (LoudnessARATest::queueAllPluginTests). With "--null-unit-tests" only the
    // null case.
    static void queueAllTests (PluginTests* tests);

    static void startNullTests (PluginTests* tests);

    // A fresh engine shows a neutral leveler on its first channel.
    static void runNullTest();

    // Ramps of both forms end exactly on their targets; no ramp copies the block.
    // The product processor as a host and a saved state see it: buses, host
    // publishing, dispersal, A/B/C slots, state files, transient parameters.
    static void startAudioProcessorStateTests (PluginTests* tests);
    static void runAudioProcessorStateTest();

    // Side observers of a processor, a host parameter and the parameter store.
    class HostParameterObserver : public juce::AudioProcessorListener
    {
    public:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { parameterIndices.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> parameterIndices;
    };

    class ParameterChangeObserver : public juce::AudioProcessorParameter::Listener
    {
    public:
        void parameterValueChanged (int index, float value) override { callback (index, value); }
        void parameterGestureChanged (int, bool) override {}
        std::function<void (int, float)> callback;
    };

    class FloatSilenceObserver : public PluginParamsListener
    {
    public:
        explicit FloatSilenceObserver (int index) : floatIndex (index) {}
        void floatChanged (int index, float, float, bool silentFlag) override
        {
            if (index == floatIndex)
                silent.push_back (silentFlag);
        }
        const int floatIndex;
        std::vector<bool> silent;
    };

    // Every slot of a four-channel timeline holds its own value.
    static void startLoudnessTimelineTests (PluginTests* tests);
    void runLoudnessTimelineTest();

    static void startRampProcessorTests (PluginTests* tests);
    void runRampProcessorTest (int blockSize);

    // The group "Discontinuity": the predictive estimator restarts after a reset
    // and keeps source and detector apart, plan-changing parameters clear the
    // scheduled target, and bypass passes the input through from the first
    // audible sample while processing does change the same fixture.
    static void startDiscontinuityTests (PluginTests* tests);
    void runDiscontinuityTest();
    void runStartupBypassTest (bool bypass, bool delayed);
    // Secondary streams through contexts of their own stay independent of the
    // engine's stream and of each other; the output is linear in the main input.
    void runStreamContextTest();


    //==============================================================================
    // The file-driven fixture. Reads a WAV file from the working directory
    // (looped, each copy at its own gain), feeds it to this engine block by block
    // or through the fast analysis and evaluates the result with two independent
    // reference meters on the input and the delay-aligned output. False when the
    // file cannot be read; failed checks throw. Leaves the buffers, the reader
    // and the maps below for the calling case.
    bool readFile (ReadFileArgs&& args);

    // The momentary window of the reference meters for a timing mode: the
    // standard 400 ms for the slow modes, the mode's own window for the fast ones.
    static int referenceMomentaryMs (int timingMode) noexcept;

    // Whether, for the engine's current loudness type, every channel's output
    // reference value equals its input value exactly. The arguments are not used.
    bool unchanged (float = 0.0f, float = 0.0f);

    //==============================================================================
    // Groups of this fixture's cases; each starter queues its group's cases in order.
    static void startPassthroughTests (PluginTests* tests);
    static void startAttackInstantTests (PluginTests* tests);
    static void startAttackMsTests (PluginTests* tests);
    static void startAttackBeatsTests (PluginTests* tests);
    static void startAttackLookaheadTests (PluginTests* tests);
    static void startReleaseInstantTests (PluginTests* tests);
    static void startReleaseMsTests (PluginTests* tests);
    static void startReleaseBeatsTests (PluginTests* tests);
    static void startReleaseLookaheadTests (PluginTests* tests);
    static void startRateTests (PluginTests* tests);
    static void startGuardModeTests (PluginTests* tests);
    static void startBlocksizeTests (PluginTests* tests);
    static void startBlocksizeMsTests (PluginTests* tests);
    static void startBlocksizeBeatsTests (PluginTests* tests);

    // The group "Look-ahead (ms)": a peak look-ahead lowers the onset of a burst
    // that the other modes leave alone; the predictive look-ahead continues a
    // loudness ramp, and low-latency timing levels like real look-ahead.
    static void startLookaheadTests (PluginTests* tests);
    void runLookaheadTest (int lookaheadBlocks, LookaheadMode mode, int trigger, bool negativeLookahead);
    void runLowLatencyPredictionTest (LookaheadMode mode, float blockSizeMs);

    // The group "Compression curve test": the sidechain's companion trace, the
    // leveler core, the tolerance band (its three modes and the lengths of the
    // history windows) and the analysis's lock order.
    static void startCompressionCurveTests (PluginTests* tests);
    void runSidechainCompanionTest();
    void runAdaptiveToleranceTest();
    void runToleranceLearnHistoryTest();

    // The group "Leveler gate ballistics": the low-level gate's own attack and
    // release times decide how fast the output falls once the gate closes.
    static void startLevelerGateBallisticsTests (PluginTests* tests);
    void runLevelerGateBallisticsTest();

    // The group "Look-ahead budget test": budget, look-ahead, virtual look-ahead
    // blocks and the fast guard window against tables, without audio.
    static void startLookaheadBudgetTests (PluginTests* tests);
    void runLookaheadBudgetTest();

    // The leveler core on one engine whose state carries from section to section:
    // the static curve over every sidechain mode, the low-level functions, the
    // tolerance-mode targets, the global correction's configuration and learn
    // states, the output meter's integrated measurement, then processed audio:
    // compensation and low-level learning, sidechain keys, a mono key on a stereo
    // source, key positions around the threshold and the low-level types. The
    // argument is not read.
    void runCompressionCurveTest (LoudnessWindowType);

    // With the processing context held by another thread, a running analysis
    // never holds the timeline, and it completes once the context is free.
    void runToleranceAnalysisLockOrderTest();

    // The sections of runCompressionCurveTest, in its order.
    void checkStaticCompressionCurve();
    LearnContext& checkLowLevelFunctions();
    float checkToleranceTargets (LearnContext& learnContext);
    void checkGlobalCorrectionStates (LoudnessAudioProcessor& hostProcessor, float correctedTargetLoudness);
    void checkIntegratedCorrectionMeasurement();
    void checkCompensationLearnScenarios();
    void checkSidechainKeyScenarios();
    void checkStereoMonoKeyAndThresholdPositions();
    void checkLowLevelScenarios();

    // Queues one case whose body runs on a fresh fixture of the given group.
    static void queueFixtureCase (PluginTests* tests, std::string group, std::string name, int groupNumber,
                                  std::function<void (LoudnessTest&)> body);

    // The leveler without low-level handling, smoothing or adaptive start-up:
    // its gain follows its target directly.
    void setDirectLeveler();

    // Reads the pink-noise fixture block by block and checks that it was read
    // and that the output's measured loudness equals the input's.
    void readPinkNoiseUnchanged (const char* function);

    // A ratio-1 leveler leaves the measured loudness exactly as it was.
    void runPassthroughTest (float blockSize, float threshold, float ratio, LoudnessWindowType loudnessType);

    // Measurements do not depend on the block size; block sizes in ms and beats
    // convert to the expected sample counts.
    void runBlocksizeTest();
    void runBlocksizeMsTest();
    void runBlocksizeBeatsTest();

    // The grid walkers of the ms and beats conversions: call check with (rate,
    // ms, expected samples) and (rate, tempo, numerator, denominator, expected).
    static void runMsTest (const std::function<void (float, float, int)>& check);
    static void runBeatsTest (const std::function<void (float, float, float, float, int)>& check);

    // What a failed check of the ballistics harness throws when it fails quietly:
    // the check's text and, when the output missed its aim, the output it read,
    // so that a caller that expects that miss tells it from any other fault.
    struct BallisticsCheckFailure : std::exception
    {
        BallisticsCheckFailure (std::string checkText, std::optional<float> output)
            : text (std::move (checkText)), missedOutput (output)
        {
        }
        const char* what() const noexcept override { return text.c_str(); }

        std::string text;
        std::optional<float> missedOutput;
    };

    // The leveler's ballistics harness: loops the pink-noise fixture through the
    // engine once per ballistics type and checks that the output reaches (instant)
    // or moves toward (time-based) the aim the leveler itself computes.
    // direction above 1: attack scenario, else release. A quiet failure throws a
    // BallisticsCheckFailure and reports nothing.
    void runBallisticsTest (LoudnessWindowType loudnessTypeActive, bool instant, float direction, bool quietFailure,
                            bool keepRateMode, float sourceRiseDb);
    void runRateTest (LoudnessWindowType loudnessTypeActive);
    void runAttackMsTest (LoudnessWindowType loudnessTypeActive);
    void runReleaseMsTest (LoudnessWindowType loudnessTypeActive);
    void runAttackBeatsTest();
    void runReleaseBeatsTest();
    void runAttackLookaheadTest();
    void runReleaseLookaheadTest();

    // The guard modes leave the slow measurement alone; the percentile guard
    // clamps, releases and keeps its own histograms.
    void runGuardModeTest (GuardMode guardMode, TimingMode timingMode);
    static void runPercentileGuardTailClampTest();
    static void runPercentileGuardTransientClampTest();
    static void runPercentileGuardDualOrderingTest();
    static void runPercentileGuardImmediateReleaseTest();
    static void runPercentileGuardTailSuppressionTest();
    static void runPercentileGuardFastHistogramLifecycleTest();
    static void runPercentileGuardThresholdChangePreservesHistoryTest();

    // "Atmos test": a 7.1 recording through the whole engine keeps one
    // measurement per channel, leaves the LFE out and, with a target window
    // over every level, measures source, target and output alike.
    static void startAtmosTests (PluginTests* tests);
    void runAtmosTest (int timingMode, bool channelLink);
    // The leveler that never acts: no adaptive start-up or edges, instant
    // ballistics, no sidechain or low-level handling, and a "Dead Zone" target
    // window of -40 +/- 40 that holds every level.
    void setLevelerAtRest();

    // "True Peak Limiting": the true-peak limiter holds its ceiling at every
    // position of the block grid; its look-ahead follows the look-ahead budget.
    // writeFileCheckFixture writes a buffer as a 24-bit WAV (FLAC when flac is
    // set) for the file check to measure; an empty layout writes the buffer's
    // channel count.
    static void startTruePeakLimitingTests (PluginTests* tests);
    void runTruePeakLimitingTest (float blockSizeMs);
    static void runLimiterLookaheadBudgetTest();
    static bool writeFileCheckFixture (const juce::File& file, const juce::AudioBuffer<float>& buffer, int sampleRate,
                                       bool flac, const juce::AudioChannelSet& layout);

    // "EBUR128 Library": the measurement core and weighting filters against
    // references of the case's own, three meters against each other on ten
    // minutes of noise, and the loudness range of the Tech 3342 level sequences.
    static void startEburTests (PluginTests* tests);
    void runEburTest();

    // "LoudnessMeter": speaker layouts and channel weights, threshold crossings
    // independent of the meter's block size, calibrated sine levels.
    static void startLoudnessMeterTests (PluginTests* tests);
    void runLoudnessChannelLayoutTest();
    void runLoudnessMeterTest();

    // "Latency": an impulse leaves the engine exactly at the reported latency;
    // a loaded file's playback stream ends at its length plus that latency.
    static void startLatencyTests (PluginTests* tests);
    void runLatencyRun (int timingMode, bool lowLatency, int engineBlock, int hostBlock);
    void runPlaybackStreamLengthTest();

    // The prepared engine as a case that builds its own would leave it: rate,
    // layout, playback and latency for blockSize samples per host block.
    void prepareEngine (double sampleRate, int blockSize, const juce::AudioChannelSet& layout);

    // The engine's latency: its own context's delay plus its extra delay.
    int getLatencySamples();
    static int getLatencySamples (Loudness& engine);

    juce::AudioFormatManager formatManager;
    // The fixture file the running case opened last.
    std::unique_ptr<juce::AudioFormatReader> m_reader;
    juce::AudioBuffer<float> inputBuffer;
    juce::AudioBuffer<float> outputBuffer;
    juce::AudioBuffer<float> lookaheadBuffer; // the look-ahead cases' own
    TypeChannelValues externalInput;
    TypeChannelValues externalOutput;
    AverageMeasurements averageMeasurements;
    bool jumpFlag = false;
    const int groupNumber;

private:
    void evaluateType (LoudnessTimeline& table, LoudnessWindowType type, const ReadFileArgs& args, const juce::AudioBuffer<float>& input,
                       int length, int delay, double rate, const int windowSamples[3]);
};

// A check of the engine self-tests: the condition, the text a failure reports
// and the function that makes it.
#define LOUDNESS_TEST_EXPECT(condition, text, function) \
    PluginTest::expect (static_cast<bool> (condition), text, LoudnessTest::sourceName, __LINE__, function)

// The same for the cases that name the source by its repository path.
#define LOUDNESS_TEST_EXPECT_REPOSITORY(condition, text, function) \
    PluginTest::expect (static_cast<bool> (condition), text, LoudnessTest::repositorySourceName, __LINE__, function)
