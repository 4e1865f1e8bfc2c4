#include "capture/PluginCaptureAudioFile.h"

#include <algorithm>
#include <limits>

namespace
{
// Passes a file's bytes through and, while counting, adds up the bytes a
// reader asked for and the bytes it got: a file cut short delivers fewer.
class ReadCountingStream : public juce::InputStream
{
public:
    explicit ReadCountingStream (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        if (counting)
        {
            asked += std::max (bytes, 0);
            delivered += std::max (got, 0);
        }
        return got;
    }

    bool counting = false;
    juce::int64 asked = 0, delivered = 0;

private:
    std::unique_ptr<juce::InputStream> source;
};
} // namespace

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
    if (! file.existsAsFile())
        return ReadResult::unreadable;

    // As the format manager picks a reader by the file's extension, but over a
    // stream that counts what the reader gets.
    std::unique_ptr<juce::AudioFormatReader> reader;
    ReadCountingStream* counter = nullptr;
    bool readsWholeFrames = false; // the reader reads frames as they lie in the file
    for (int i = 0; i < formatManager.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = formatManager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        auto stream = file.createInputStream();
        if (stream == nullptr)
            continue;
        counter = new ReadCountingStream (std::move (stream));
        reader.reset (format->createReaderFor (counter, true)); // deletes the stream when it fails
        readsWholeFrames = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
                        || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
    }
    if (reader == nullptr)
        return ReadResult::unreadable;

    const std::int64_t fileLength = reader->lengthInSamples;
    const std::int64_t declaredTotal = repeat >= 1 ? fileLength * repeat : 0;

    // Buffers, block positions and the WAV writer count samples in int.
    if (fileLength < 0 || declaredTotal > std::numeric_limits<int>::max() || reader->numChannels > 1024)
        return ReadResult::tooLong;

    info.channels = static_cast<int> (reader->numChannels);
    info.sampleRate = reader->sampleRate;
    if (const auto layout = reader->getChannelLayout(); ! layout.isDisabled())
        info.layout = layout;
    info.declaredFrames = fileLength;

    if (repeat < 1)
        return ReadResult::ok;

    // Every sample is written by the reader or the repeats below: no clearing first.
    samples.setSize (info.channels, static_cast<int> (declaredTotal), false, false, true);

    counter->counting = true;
    const bool read = reader->read (&samples, 0, static_cast<int> (fileLength), 0, true, true);
    counter->counting = false;
    if (! read)
        return ReadResult::failed;

    // The bytes asked for are the declared frames' bytes; the whole frames
    // among the bytes delivered are the frames the file holds.
    std::int64_t present = fileLength;
    if (readsWholeFrames && fileLength > 0 && counter->delivered < counter->asked)
        present = counter->delivered / std::max<std::int64_t> (counter->asked / fileLength, 1);
    info.fileFrames = present;
    info.length = present * repeat;

    // The repeats are copies of the first reading.
    for (int i = 1; i < repeat; ++i)
        for (int c = 0; c < info.channels; ++c)
            samples.copyFrom (c, static_cast<int> (i * present), samples, c, 0, static_cast<int> (present));

    if (present < fileLength)
        samples.setSize (info.channels, static_cast<int> (info.length), true, false, true);

    return ReadResult::ok;
}

void PluginCaptureAudioFile::runBlocks (const juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechain,
                                        int sidechainOffset, int blockChannels, double sampleRate,
                                        const ProcessingInfo& processing, juce::AudioBuffer<float>& output,
                                        const Loop& loop)
{
    const int blockSize = processing.blockSize;
    const int length = main.getNumSamples();
    const std::int64_t withLatency = (std::int64_t) length + processing.latency;
    const std::int64_t padded = (withLatency + blockSize - 1) / blockSize * blockSize;
    const int mainChannels = main.getNumChannels();

    // The input is read where it is, as if followed by silence up to the padded
    // length: neither it nor the output is copied whole. Every output sample is
    // written below, so the output starts uncleared.
    output.setSize (mainChannels, (int) padded, false, false, true);

    const int sidechainChannels =
        sidechain != nullptr ? std::clamp (blockChannels - sidechainOffset, 0, sidechain->getNumChannels()) : 0;

    juce::AudioBuffer<float> block (std::max (blockChannels, mainChannels), blockSize);

    // Samples [p, p + blockSize) of source's channel, silence past its end.
    const auto copyIn = [&block, blockSize] (int destChannel, const juce::AudioBuffer<float>& source, int channel, int p)
    {
        if (const int available = std::min (blockSize, source.getNumSamples() - p); available > 0)
            block.copyFrom (destChannel, 0, source, channel, p, available);
    };

    std::int64_t position = 0;
    for (; position < padded; position += blockSize)
    {
        block.clear();
        const int p = (int) position;

        for (int c = 0; c < mainChannels; ++c)
            copyIn (c, main, c, p);

        for (int c = 0; c < sidechainChannels; ++c)
            copyIn (sidechainOffset + c, *sidechain, c, p);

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

    // After an early stop the rest of the output is the input as it was.
    const int rest = (int) position;
    for (int c = 0; c < mainChannels; ++c)
    {
        const int copied = std::clamp (length - rest, 0, (int) padded - rest);
        if (copied > 0)
            output.copyFrom (c, rest, main, c, rest, copied);
        if (const int from = rest + copied; from < (int) padded)
            output.clear (c, from, (int) padded - from);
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

namespace
{
// Lends the writer a stream it may delete while the file stream stays with the
// caller, and notes how far the writer wrote: the writer ignores a failure of
// the header it writes as it goes away, and the file stream keeps no status
// for a write cut short (a full disk, a file size limit), so the file's size
// at the end is what tells that every byte reached it.
class LentStream : public juce::OutputStream
{
public:
    explicit LentStream (juce::OutputStream& targetToUse, juce::int64& endToUse) : target (targetToUse), end (endToUse) {}

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }

    bool write (const void* data, size_t bytes) override
    {
        const bool ok = target.write (data, bytes);
        end = std::max (end, target.getPosition());
        return ok;
    }

    bool writeRepeatedByte (juce::uint8 byte, size_t count) override
    {
        const bool ok = target.writeRepeatedByte (byte, count);
        end = std::max (end, target.getPosition());
        return ok;
    }

private:
    juce::OutputStream& target;
    juce::int64& end;
};
} // namespace

juce::String PluginCaptureAudioFile::writeOutput (const juce::File& target, const juce::AudioBuffer<float>& output,
                                                  int latency, int length, double sampleRate)
{
    std::unique_ptr<juce::TemporaryFile> written;
    if (auto error = writeOutputBeside (target, output, latency, length, sampleRate, written); error.isNotEmpty())
        return error;

    if (! written->overwriteTargetFileWithTemporary())
        return "Capture output could not replace " + target.getFullPathName();

    return {};
}

juce::String PluginCaptureAudioFile::writeOutputBeside (const juce::File& target, const juce::AudioBuffer<float>& output,
                                                        int latency, int length, double sampleRate,
                                                        std::unique_ptr<juce::TemporaryFile>& written)
{
    written.reset();
    auto temporary = std::make_unique<juce::TemporaryFile> (target);
    {
        juce::FileOutputStream stream (temporary->getFile(), 16384);
        if (! stream.openedOk())
            return "Capture output cannot be written: " + target.getFullPathName();

        juce::int64 end = 0;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new LentStream (stream, end), sampleRate, (unsigned int) output.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return "Capture output format refused: " + target.getFullPathName();

        const bool samplesWritten = writer->writeFromAudioSampleBuffer (output, latency, length);
        writer.reset(); // writes the final header
        // The flush puts the file on the disk, so that a full disk shows here
        // and not after the old file is gone.
        stream.flush();
        if (! samplesWritten || stream.getStatus().failed() || temporary->getFile().getSize() < end)
            return "Capture output could not be written: " + target.getFullPathName();
    }

    written = std::move (temporary);
    return {};
}
