// "Latency": the delay the engine reports is the delay it applies. An impulse
// leaves the engine exactly as many samples later as the engine says, for
// every timing mode, with and without low-latency timing, at engine and host
// block sizes that do not divide each other; and a loaded file's playback
// stream ends at the file's length plus the latency prepared for it.
#include "LoudnessTest/LoudnessTest.h"

#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>

namespace
{
// Two cases are queued, and both set parameters first, then prepare the latency under the context
// lock, and only then read it back as the number to check against. The impulse runs share one test
// engine and push audio through it block by block. The stream case builds a processor of its own
// and moves the read position around the expected end without rendering sound.
constexpr int latencyGroup = 29;
constexpr const char* drumLoopMono = "test/drum-loop-130bpm-mono.wav";
} // namespace

void LoudnessTest::startLatencyTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Latency", "Latency", latencyGroup, [] (LoudnessTest& test)
    {
        // The impulse passes unchanged, so it is found by its value.
        test.setLevelerAtRest();
        test.setFloat (FloatParam::lookaheadPercent, 100.0f, false);

        // Two latency settings, five modes, three engine sizes and three host sizes make 90 runs
        // on one engine, so runLatencyRun writes what it varies again before it measures.
        for (const bool lowLatency : { false, true })
            for (int timingMode = 0; timingMode <= 4; ++timingMode)
                for (const int engineBlock : { 65, 66, 71 })
                    for (const int hostBlock : { 1, 2, 7 })
                        test.runLatencyRun (timingMode, lowLatency, engineBlock, hostBlock);
    });

    queueFixtureCase (tests, "Latency", "Playback stream length follows the latency", latencyGroup,
                      [] (LoudnessTest& test) { test.runPlaybackStreamLengthTest(); });
}

void LoudnessTest::runLatencyRun (int timingMode, bool lowLatency, int engineBlock, int hostBlock)
{
    setInt (IntParam::timingModeV3, timingMode, false);
    setBool (BoolParam::timingLowLatency, lowLatency, false);
    setFloat (FloatParam::blockSize, (float) engineBlock, false);
    updatePlayback (44100.0, hostBlock, 1, 1);
    setLatencyBpm (getRealtimeBpm());
    {
        Context::Lock lock (context);
        updateLatencyWithLockedContext (lock, 1, 1, 44100.0, true);
    }

    const int latencySamples = getLatencySamples();

    // The length is twice the host block, engine block and latency together, rounded up to whole
    // units. With blocks of 65 and 7 and a latency of 100, wanted is 344 and length 390, which
    // leaves the impulse room to come out.
    const int unit = std::max (engineBlock, hostBlock);
    const int wanted = 2 * (hostBlock + engineBlock + latencySamples);
    const int length = (wanted + unit - 1) / unit * unit;
    juce::AudioBuffer<float> input (1, length);
    input.clear();
    input.setSample (0, 0, 0.5f);

    juce::AudioBuffer<float> block (1, hostBlock);
    int detectedSample = -1;
    for (int p = 0; p < length && detectedSample < 0; p += hostBlock)
    {
        block.clear();
        // length need not be a multiple of hostBlock: at 390 and 7 the last block starts at 385,
        // takes 5 samples and stays silent for the other 2.
        block.copyFrom (0, 0, input, 0, p, std::min (hostBlock, length - p));
        // The same buffer serves as input, sidechain and output, so block holds the result
        // afterwards.
        processBlockImpl<float> (context, true, 1, 1, block, block, block, p, false);

        const float* samples = block.getReadPointer (0);
        for (int i = 0; i < hostBlock; ++i)
            if (samples[i] == 0.5f)
            {
                detectedSample = p + i;
                break;
            }
    }

    // If no output sample equals 0.5 exactly, detectedSample is still -1, which matches no latency
    // of zero or more.
    LOUDNESS_TEST_EXPECT (detectedSample == latencySamples, "detectedSample == latencySamples", "operator()");
}

void LoudnessTest::runPlaybackStreamLengthTest()
{
    LoudnessAudioProcessor processor ("OrlekTest");
    auto& engine = processor.engine;
    auto& audioFile = processor.audioFileModel;
    auto& playback = processor.filePlayback;

    std::unique_ptr<juce::AudioFormatReader> reader (
        formatManager.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (drumLoopMono)));
    LOUDNESS_TEST_EXPECT (reader != nullptr, "reader != nullptr", "runPlaybackStreamLengthTest");

    const double fileRate = reader->sampleRate;
    const int channels = (int) reader->numChannels;
    processor.setRateAndBufferSizeDetails (fileRate, 1024);
    engine.setInt (IntParam::blockSizeUnits, 1, false);
    engine.setLatencyBpm (engine.getRealtimeBpm());

    {
        Context::Lock lock (engine.context);
        // Preparing at half the file's rate gives a latency that loading the file has to replace;
        // the final check fails if the two are equal.
        engine.updateLatencyWithLockedContext (lock, channels, channels, fileRate / 2.0, true);
    }
    const int latencyBefore = getLatencySamples (engine);

    audioFile.channels = channels;
    audioFile.sampleRate = fileRate;
    audioFile.length = reader->lengthInSamples;
    audioFile.layout = reader->getChannelLayout();
    audioFile.prepareLoadedLayout (playback);
    playback.setFileLength (audioFile.getLength());

    const int latencyNow = getLatencySamples (engine);
    const auto input = audioFile.getLength();

    // With a resampler the position is set on its source side and the resampler's own position
    // comes back, so compare the result with getTotalLength, not with the argument.
    const auto seek = [&playback] (juce::int64 position)
    {
        if (auto* resampler = playback.getResampler())
        {
            resampler->setSourceReadPosition (position);
            return resampler->getNextReadPosition();
        }
        playback.setNextReadPosition (position);
        return playback.getNextReadPosition();
    };

    // For a file of 1000 samples and a latency of 100, position 1099 must still lie before the end
    // and 1100 must not.
    const auto beforeEnd = seek (input + latencyNow - 1);
    const auto atEnd = seek (input + latencyNow);
    const auto total = playback.getTotalLength();

    const auto text = "Playback stream ends at the input plus the prepared latency: input=" + juce::String (input)
                    + ", latency " + juce::String (latencyBefore) + " to " + juce::String (latencyNow)
                    + ", finished early=" + juce::String ((int) (beforeEnd >= total))
                    + ", at end=" + juce::String ((int) (atEnd >= total));
    LOUDNESS_TEST_EXPECT (latencyNow != latencyBefore && beforeEnd < total && atEnd >= total, text.toRawUTF8(),
                          "runPlaybackStreamLengthTest");
}
