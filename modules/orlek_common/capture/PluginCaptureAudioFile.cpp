#include "capture/PluginCaptureAudioFile.h"

#include <algorithm>
#include <limits>

PluginCaptureAudioFile::PluginCaptureAudioFile()
{
    formatManager.registerBasicFormats();
}

PluginCaptureAudioFile::ReadResult PluginCaptureAudioFile::readAudioFile (const juce::String& path, int repeat,
                                                                          InputInfo& info,
                                                                          juce::AudioBuffer<float>& samples)
{
    info = {};
    samples.setSize (0, 0);

    if (path.isEmpty())
        return ReadResult::unreadable;

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formatManager.createReaderFor (file) : nullptr);
    if (reader == nullptr)
        return ReadResult::unreadable;

    const std::int64_t fileLength = reader->lengthInSamples;
    const std::int64_t total = repeat >= 1 ? fileLength * repeat : 0;

    // Buffers, block positions and the WAV writer count samples in int.
    if (fileLength < 0 || total > std::numeric_limits<int>::max() || reader->numChannels > 1024)
        return ReadResult::tooLong;

    info.length = total;
    info.channels = static_cast<int> (reader->numChannels);
    info.sampleRate = reader->sampleRate;
    if (const auto layout = reader->getChannelLayout(); ! layout.isDisabled())
        info.layout = layout;

    samples.setSize (info.channels, static_cast<int> (total));
    samples.clear();

    for (int i = 0; i < repeat; ++i)
        if (! reader->read (&samples, static_cast<int> (i * fileLength), static_cast<int> (fileLength), 0, true, true))
            return ReadResult::failed;

    return ReadResult::ok;
}

void PluginCaptureAudioFile::runBlocks (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechain,
                                        int sidechainOffset, int blockChannels, double sampleRate,
                                        const ProcessingInfo& processing, juce::AudioBuffer<float>& output,
                                        const Loop& loop)
{
    const int blockSize = processing.blockSize;
    const std::int64_t withLatency = (std::int64_t) main.getNumSamples() + processing.latency;
    const std::int64_t padded = (withLatency + blockSize - 1) / blockSize * blockSize;
    const int mainChannels = main.getNumChannels();

    main.setSize (mainChannels, (int) padded, true, true);
    output.makeCopyOf (main);

    const int sidechainChannels =
        sidechain != nullptr ? std::clamp (blockChannels - sidechainOffset, 0, sidechain->getNumChannels()) : 0;

    juce::AudioBuffer<float> block (std::max (blockChannels, mainChannels), blockSize);

    for (std::int64_t position = 0; position < padded; position += blockSize)
    {
        block.clear();
        const int p = (int) position;

        for (int c = 0; c < mainChannels; ++c)
            block.copyFrom (c, 0, main, c, p, blockSize);

        for (int c = 0; c < sidechainChannels; ++c)
            if (p + blockSize <= sidechain->getNumSamples())
                block.copyFrom (sidechainOffset + c, 0, *sidechain, c, p, blockSize);

        const BlockInfo info { position, processing.latency, (float) ((double) position / sampleRate) };

        if (loop.before && ! loop.before (info))
            break;

        if (loop.process)
            loop.process (block, info);

        if (loop.after)
            loop.after (info);

        for (int c = 0; c < mainChannels; ++c)
            output.copyFrom (c, p, block, c, 0, blockSize);
    }
}

juce::String PluginCaptureAudioFile::checkOutputTarget (const juce::File& target)
{
    return checkWritableTarget (target, "Capture output");
}

juce::String PluginCaptureAudioFile::checkWritableTarget (const juce::File& target, const juce::String& what)
{
    if (target.isDirectory())
        return what + " is a folder: " + target.getFullPathName();

    if (! target.getParentDirectory().isDirectory())
        return what + " folder does not exist: " + target.getParentDirectory().getFullPathName();

    juce::TemporaryFile probe (target);
    juce::FileOutputStream stream (probe.getFile());
    if (! stream.openedOk())
        return what + " cannot be written: " + target.getFullPathName();

    return {};
}

juce::String PluginCaptureAudioFile::writeOutput (const juce::File& target, const juce::AudioBuffer<float>& output,
                                                  int latency, int length, double sampleRate)
{
    juce::TemporaryFile temporary (target);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 16384);
        if (! stream->openedOk())
            return "Capture output cannot be written: " + target.getFullPathName();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) output.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return "Capture output format refused: " + target.getFullPathName();
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (output, latency, length) || ! writer->flush())
            return "Capture output could not be written: " + target.getFullPathName();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return "Capture output could not replace " + target.getFullPathName();

    return {};
}
