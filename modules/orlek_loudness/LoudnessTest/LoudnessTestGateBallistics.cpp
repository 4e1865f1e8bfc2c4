// The group "Leveler gate ballistics": once the low-level gate closes, its own
// attack and release times decide how fast the leveler pulls the output down.
// A steady tone is written to a WAV fixture and played through the engine with
// a fast and a slow gate that close at the same block.
#include "LoudnessTest/LoudnessTest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr const char* gateFixturePath = "test/leveler-gate-ballistics.wav";
constexpr int gateRate = 44100;
constexpr int gateToneLength = 4 * gateRate;

// Deletes its file when it goes, however the case ends.
struct ScopedFileDelete
{
    explicit ScopedFileDelete (juce::File f) : file (std::move (f)) {}
    ~ScopedFileDelete() { file.deleteFile(); }
    ScopedFileDelete (const ScopedFileDelete&) = delete;
    ScopedFileDelete& operator= (const ScopedFileDelete&) = delete;

    const juce::File file;
};

// A 997 Hz square wave at -12 dBFS on both channels, its phase in single precision.
juce::AudioBuffer<float> gateTone()
{
    juce::AudioBuffer<float> tone (2, gateToneLength);
    for (int i = 0; i < gateToneLength; ++i)
    {
        const float value = std::sin ((float) i * 6264.3359375f / 44100.0f) >= 0.0f ? 0.25118864f : -0.25118864f;
        tone.setSample (0, i, value);
        tone.setSample (1, i, value);
    }
    return tone;
}

struct GateRun
{
    std::vector<float> outputDb; // channel 0's block peaks, dBFS
    int closeBlockOffset = 0;    // the block at which the gate closes
};
} // namespace

void LoudnessTest::startLevelerGateBallisticsTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Leveler gate ballistics", "Leveler-gate-ballistics", GROUP_LEVELER_GATE_BALLISTICS,
                      [] (LoudnessTest& test) { test.runLevelerGateBallisticsTest(); });
}

void LoudnessTest::runLevelerGateBallisticsTest()
{
    auto tone = gateTone();

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (gateFixturePath);
    file.deleteFile();
    const ScopedFileDelete guard (file);

    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file, 16384);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (static_cast<juce::FileOutputStream&> (*stream).openedOk())
        {
            juce::WavAudioFormat wav;
            writer.reset (wav.createWriterFor (stream.get(), gateRate, 2, 32, {}, 0));
            if (writer != nullptr)
                stream.release(); // the writer owns it now
        }
        LOUDNESS_TEST_EXPECT (writer != nullptr, "writer != nullptr", "runLevelerGateBallisticsTest");

        const bool writeOk = writer->writeFromAudioSampleBuffer (tone, 0, gateToneLength);
        LOUDNESS_TEST_EXPECT (writeOk, "writeOk", "runLevelerGateBallisticsTest");
    }

    // Plays the fixture through the engine with both gate times at gateMs and
    // the gate closing one second in; returns channel 0's block peaks.
    const auto run = [this] (float gateMs)
    {
        setInt (IntParam::blockSizeUnits, 1, false);
        setFloat (FloatParam::blockSizeMs, 20.0f, false);
        const int blockSize = getBlocksize();

        setBool (BoolParam::adaptiveStartup, false, false);
        setBool (BoolParam::adaptiveEdges, false, false);
        setInt (IntParam::responseMode, 1, false); // "Manual"
        setFloat (FloatParam::attack, 0.0f, false);
        setFloat (FloatParam::release, 0.0f, false);
        setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFF, false);
        setInt (IntParam::lookaheadBudgetUnits, 1, false); // ms
        setFloat (FloatParam::lookaheadBudgetMs, 0.0f, false);
        setFloat (FloatParam::lookaheadPercent, 0.0f, false);
        setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED, false);
        setInt (IntParam::lowLevelTypeV3, 3, false); // "Gate"
        setInt (IntParam::gateAttackMode, 1, false); // "ms"
        setInt (IntParam::gateReleaseMode, 1, false);
        setFloat (FloatParam::gateAttackMs, gateMs, false);
        setFloat (FloatParam::gateReleaseMs, gateMs, false);
        setFloat (FloatParam::gateAttackHoldMs, 0.0f, false);
        setFloat (FloatParam::gateReleaseHoldMs, 0.0f, false);
        setFloat (FloatParam::lowLevelThreshold, -70.0f, false);
        setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE, false);
        // The band -70 ... +50 holds the tone, so only the gate moves the gain.
        setFloat (FloatParam::targetLoudnessV2, -10.0f, false);
        setFloat (FloatParam::targetTolerance, 60.0f, false);

        GateRun result;
        const int blocksPerSecond = gateRate / blockSize;
        result.closeBlockOffset = blocksPerSecond >= 2 ? blocksPerSecond : 1;
        const int closeSample = result.closeBlockOffset * blockSize;

        const bool readOk = readFile ({ gateFixturePath, false, 1, 0.0f, 0, true, 0.0f, false, true, false,
                                        [this, closeSample] (int position, juce::AudioBuffer<float>&)
                                        {
                                            setFloat (FloatParam::lowLevelThreshold,
                                                      position < closeSample ? -70.0f : 6.0f, false);
                                        } });
        LOUDNESS_TEST_EXPECT (readOk, "readOk", "operator()");

        const int blockCount = outputBuffer.getNumSamples() / blockSize;
        for (int b = 0; b < blockCount; ++b)
        {
            const float peak = outputBuffer.hasBeenCleared() ? 0.0f : outputBuffer.getMagnitude (0, b * blockSize, blockSize);
            result.outputDb.push_back (peak > 0.0f ? 20.0f * std::log10 (peak) : -std::numeric_limits<float>::infinity());
        }

        LOUDNESS_TEST_EXPECT (static_cast<int> (result.outputDb.size()) > (result.closeBlockOffset + 8),
                              "static_cast<int>(result.outputDb.size()) > (result.closeBlockOffset + 8)", "operator()");
        return result;
    };

    // The mean of the finite levels in [first, end).
    const auto baseline = [] (const std::vector<float>& values, int first, int end)
    {
        const int size = (int) values.size();
        first = std::clamp (first, 0, size);
        end = std::min (end, size);
        double sum = 0.0;
        int count = 0;
        for (int i = first; i < end; ++i)
            if (std::isfinite (values[(size_t) i]))
            {
                sum += values[(size_t) i];
                ++count;
            }
        LOUDNESS_TEST_EXPECT (count > 0, "count > 0", "operator()");
        return (float) (sum / count);
    };

    const auto fastResult = run (0.0f);
    const auto slowResult = run (900.0f);
    tone.setSize (0, 0);

    LOUDNESS_TEST_EXPECT (fastResult.closeBlockOffset == slowResult.closeBlockOffset,
                          "fastResult.closeBlockOffset == slowResult.closeBlockOffset", "runLevelerGateBallisticsTest");
    const int closeBlockOffset = fastResult.closeBlockOffset;

    // Before the close both runs play the same tone.
    const float baselineFastDb = baseline (fastResult.outputDb, closeBlockOffset - 6, closeBlockOffset);
    const float baselineSlowDb = baseline (slowResult.outputDb, closeBlockOffset - 6, closeBlockOffset);
    LOUDNESS_TEST_EXPECT (std::abs (baselineFastDb - baselineSlowDb) < 1.5f,
                          "std::abs(baselineFastDb - baselineSlowDb) < 1.5f", "runLevelerGateBallisticsTest");

    constexpr float infinity = std::numeric_limits<float>::infinity();
    const auto oneBlockDrop = [closeBlockOffset] (const GateRun& result, float baselineDb)
    {
        const float level = result.outputDb[(size_t) (closeBlockOffset + 1)];
        return std::isfinite (level) ? baselineDb - level : infinity;
    };
    const float oneBlockDropFastDb = oneBlockDrop (fastResult, baselineFastDb);
    const float oneBlockDropSlowDb = oneBlockDrop (slowResult, baselineSlowDb);
    LOUDNESS_TEST_EXPECT (oneBlockDropFastDb > (oneBlockDropSlowDb + 6.0f),
                          "oneBlockDropFastDb > (oneBlockDropSlowDb + 6.0f)", "runLevelerGateBallisticsTest");

    // The first block from the close on that lies 30 dB or more below the baseline.
    const auto firstDrop = [closeBlockOffset] (const GateRun& result, float baselineDb)
    {
        const int size = (int) result.outputDb.size();
        for (int i = std::clamp (closeBlockOffset, 0, size); i < size; ++i)
        {
            const float level = result.outputDb[(size_t) i];
            if (! std::isfinite (level) || baselineDb - level >= 30.0f)
                return i;
        }
        return -1;
    };
    const int firstDropFast = firstDrop (fastResult, baselineFastDb);
    const int firstDropSlow = firstDrop (slowResult, baselineSlowDb);
    LOUDNESS_TEST_EXPECT (firstDropFast >= closeBlockOffset, "firstDropFast >= closeBlockOffset",
                          "runLevelerGateBallisticsTest");
    LOUDNESS_TEST_EXPECT (firstDropSlow >= closeBlockOffset, "firstDropSlow >= closeBlockOffset",
                          "runLevelerGateBallisticsTest");
    LOUDNESS_TEST_EXPECT ((firstDropSlow - firstDropFast) >= 10, "(firstDropSlow - firstDropFast) >= 10",
                          "runLevelerGateBallisticsTest");
}
