// What the parity cases share: the same engine settings on the ARA side and
// on the plain file side, WAV files cut or assembled from the fixture, a plain
// audio file played block by block without a host, and the host ranges of one
// engine copied into another.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"

#include <cmath>

// The layout, not the buffer, sets the channel count of the file, so it has to name as many
// channels as the buffer holds. Once this returns, the file is closed and can be opened by a
// reader.
void LoudnessARATest::writeARATestWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                                           double sampleRate, const juce::AudioChannelSet& layout)
{
    constexpr const char* function = "writeARATestWavFile";
    // FileOutputStream appends to a file that already exists, so without this the new WAV data
    // would land behind the old content.
    file.deleteFile();

    auto fileOutputStream = std::make_unique<juce::FileOutputStream> (file, 32768);
    LOUDNESS_ARA_TEST_EXPECT (fileOutputStream != nullptr && fileOutputStream->openedOk(),
                              "fileOutputStream != nullptr && fileOutputStream->openedOk()", function);

    juce::WavAudioFormat wav;
    // JUCE stores 32-bit WAV as floating point, so samples keep their float precision. The stream
    // passes to the writer only on success: on a null result fileOutputStream still owns it, which
    // is why release() waits until after the check.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (fileOutputStream.get(), sampleRate, layout, 32, {}, 0));
    LOUDNESS_ARA_TEST_EXPECT (writer != nullptr, "writer != nullptr", function);
    fileOutputStream.release(); // the writer owns it now

    LOUDNESS_ARA_TEST_EXPECT (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()),
                              "writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples())", function);
    writer.reset(); // completes and closes the file
}

void LoudnessARATest::configureARAParityState (Loudness& loudness, TimingMode timingMode, int blockSize,
                                               double sampleRate)
{
    // The commit set-up's settings, without preparing a target or the playback.
    constexpr bool silent = false;
    applyLevelingSettings (loudness, timingMode, (float) blockSize);
    loudness.setInt (IntParam::lookaheadBudgetUnits, 0, silent); // samples

    // 50 ms of samples, raised to a whole number.
    loudness.setFloat (FloatParam::lookaheadBudget, std::ceil ((float) (sampleRate / 1000.0) * 50.0f), silent);
}

// Plays from position 0 and gathers every block in one buffer, which can be longer than the file
// because its length is made up of whole blocks.
juce::AudioBuffer<float> LoudnessARATest::renderARAAudioFileDirect (LoudnessAudioFile& audioFile,
                                                                    LoudnessAudioFilePlaybackState& playback,
                                                                    int channelCount, int blockSize)
{
    PluginTests::callSync ([&] { audioFile.startPlayback (playback, 0); });

    // The loop copies full blocks only, so length must be a multiple of blockSize. With 1000
    // samples and blocks of 512, the second copy ends at 1024 and would overrun a 1000-sample
    // result.
    const int length = roundUpToBlocks ((int) audioFile.getLength(), blockSize);
    juce::AudioBuffer<float> result (channelCount, length);
    juce::AudioBuffer<float> block (channelCount, blockSize);

    for (int start = 0; start < length; start += blockSize)
    {
        // The block is reused, so the previous pass's audio is wiped before processBlock sees it.
        // A new AudioBuffer holds undefined samples and is not marked cleared, so the first pass
        // clears it too.
        if (! block.hasBeenCleared())
            block.clear();

        audioFile.processBlock (playback, block, false);

        for (int channel = 0; channel < channelCount; ++channel)
        {
            // Result starts out uninitialised, so a silent block has to be written as zeros, not
            // skipped.
            if (block.hasBeenCleared())
                result.clear (channel, start, blockSize);
            else
                result.copyFrom (channel, start, block, channel, 0, blockSize);
        }
    }

    return result;
}

// Copies only enabled limits; where the source has none, the destination keeps its own. A null on
// either side changes nothing.
void LoudnessARATest::syncARAParamRanges (Loudness* destination, const Loudness* source)
{
    if (destination == nullptr || source == nullptr)
        return;

    // Limits may be stored in reverse: min 3 and max -3 are passed on as -3 and 3. A negative
    // interval becomes 0.
    for (int index = 0; index < FloatParam::count; ++index)
        if (const auto& limit = source->getFloatLimit (index); limit.enabled)
            destination->setFloatLimit (index, std::min (limit.min, limit.max), std::max (limit.min, limit.max),
                                        std::max (limit.interval, 0.0f));

    for (int index = 0; index < IntParam::count; ++index)
        if (const auto& limit = source->getIntLimit (index); limit.enabled)
            destination->setIntLimit (index, std::min (limit.min, limit.max), std::max (limit.min, limit.max));

    // AND gives the lower and OR the upper of two bools: low true with high false becomes false to
    // true, while equal values stay as they are.
    for (int index = 0; index < BoolParam::count; ++index)
        if (const auto& limit = source->getBoolLimit (index); limit.enabled)
            destination->setBoolLimit (index, limit.low && limit.high, limit.low || limit.high);
}

// The TemporaryFile deletes its file when destroyed, so the caller must keep it for as long as the
// file is read.
std::unique_ptr<juce::TemporaryFile> LoudnessARATest::createRepeatedARASourceFile (juce::AudioFormatReader& reader,
                                                                                   int repeatCount)
{
    const int channels = (int) reader.numChannels;
    const int sampleCount = (int) reader.lengthInSamples;

    juce::AudioBuffer<float> sourceBuffer (channels, sampleCount);
    LOUDNESS_ARA_TEST_EXPECT (reader.read (&sourceBuffer, 0, sampleCount, 0, true, true),
                              "reader.read(&sourceBuffer, 0, sampleCount, 0, true, true)",
                              "createRepeatedARASourceFile");

    juce::AudioBuffer<float> repeated (channels, sampleCount * repeatCount);
    // Copies sit end to end without a gap: with 48000 samples and three repeats they start at 0,
    // 48000 and 96000.
    for (int copy = 0; copy < repeatCount; ++copy)
        for (int channel = 0; channel < channels; ++channel)
            repeated.copyFrom (channel, copy * sampleCount, sourceBuffer, channel, 0, sampleCount);

    auto file = std::make_unique<juce::TemporaryFile> (".wav");
    writeARATestWavFile (file->getFile(), repeated, reader.sampleRate, reader.getChannelLayout());
    return file;
}
