/*
 * Reads a stream of several Ogg links in a row as one continuous piece of audio. Opening measures
 * the links that hold audio with a decoder each and lays all links end to end in spans, which tie
 * frame ranges to byte ranges. Reading walks the spans with one decoder at a time and changes link
 * at a boundary or on a seek. Each decoder gets its bytes through a LinkBytes, which presents one
 * link's range of the shared stream as if it were a whole file.
 */
#include "ogg/OggLinkedReader.h"

#include "ogg/OggChannelOrder.h"
#include "ogg/OggReadingFormat.h"

#include <algorithm>
#include <cstdio>

// An end before the start gives an empty range, not a negative length.
OggLinkedReader::LinkBytes::LinkBytes (juce::InputStream& sourceToUse, juce::int64 startToUse, juce::int64 end)
    : source (sourceToUse), start (startToUse), length (std::max<juce::int64> (end - startToUse, 0))
{
}

int OggLinkedReader::LinkBytes::read (void* data, int bytes)
{
    // From where this link stands: the links share one stream.
    const auto wanted = (int) std::min<juce::int64> (bytes, length - position);
    // Another link may have moved the shared stream, so it is placed anew before each read. With
    // start 5000 and position 200, it goes to 5200.
    if (wanted <= 0 || ! source.setPosition (start + position))
        return 0;
    // A negative result from the source counts as 0 bytes, so position never runs backwards.
    const int got = std::max (source.read (data, wanted), 0);
    position += got;
    return got;
}

// Moves only this link's own position; the shared stream follows at the next read. Offsets count
// within the link, so with length 1000 an offset of -100 from SEEK_END gives 900. The end itself
// is allowed.
int OggLinkedReader::LinkBytes::seek (juce::int64 offset, int whence)
{
    const auto target = offset + (whence == SEEK_CUR ? position : whence == SEEK_END ? length : 0);
    if (target < 0 || target > length)
        return -1;
    position = target;
    return 0;
}

OggLinkedReader::OggLinkedReader (juce::InputStream* stream, const juce::String& name)
    : juce::AudioFormatReader (stream, name)
{
}

// On success the reader owns the stream; whenever the result is null, the caller still does.
std::unique_ptr<OggLinkedReader> OggLinkedReader::open (juce::InputStream* stream, const juce::String& formatName,
                                                        const OggLinks& links, const OpenDecoder& openDecoder)
{
    if (stream == nullptr || links.links.empty())
        return {};

    std::unique_ptr<OggLinkedReader> reader (new OggLinkedReader (stream, formatName));
    reader->openDecoder = openDecoder;
    const auto& first = links.links.front();
    reader->numChannels = (unsigned int) std::max (first.channels, 0);
    reader->sampleRate = first.sampleRate;
    reader->bitsPerSample = 32;
    reader->usesFloatingPointData = true;
    reader->layout = OggChannelOrder::layout ((int) reader->numChannels);

    // Each link's length is its decoder's; the first that holds audio stays
    // open, for the reading that starts there.
    const auto origin = stream->getPosition();
    juce::int64 frames = 0;
    // One past the last link means that no audio link is open, which stays so if no link holds
    // audio.
    reader->current = links.links.size();
    for (size_t i = 0; i < links.links.size(); ++i)
    {
        const auto& link = links.links[i];
        // Added for links without audio too, so that spans and links share their indices, and
        // before openLink, which reads the byte range from it. Link offsets count from where the
        // stream stood at the call.
        reader->spans.push_back ({ origin + link.start, origin + link.end, frames, 0 });
        if (! link.holdsAudio())
            continue;

        auto decoder = reader->openLink (i);
        const auto length = decoder != nullptr ? decoder->length() : -1;
        // A missing decoder gives length -1 and is caught by the first test, before the others use
        // it. Each audio link must match the first link's channels and rate, as the reader has one
        // format for all.
        if (length < 0 || decoder->channels() != (int) reader->numChannels || decoder->sampleRate() != reader->sampleRate)
        {
            reader->decoder.reset();
            // The base class deletes its input when destroyed, so it is cleared before the reader
            // goes.
            reader->input = nullptr; // the caller keeps the stream
            return {};
        }
        reader->spans.back().frames = length;
        frames += length;
        if (reader->decoder == nullptr)
        {
            reader->decoder = std::move (decoder);
            reader->current = i;
        }
    }
    reader->lengthInSamples = frames;
    return reader;
}

juce::AudioChannelSet OggLinkedReader::getChannelLayout() { return layout; }

std::unique_ptr<OggLinkedReader::Decoder> OggLinkedReader::openLink (size_t index)
{
    return openDecoder (std::make_unique<LinkBytes> (*input, spans[index].startByte, spans[index].endByte));
}

// Opens the first link from index on that has frames. Running out of links is a success that
// leaves decoder null and current at spans.size().
bool OggLinkedReader::moveTo (size_t index)
{
    decoder.reset();
    current = index;
    while (current < spans.size() && spans[current].frames == 0)
        ++current;
    if (current == spans.size())
        return true;
    decoder = openLink (current);
    return decoder != nullptr;
}

bool OggLinkedReader::seekTo (juce::int64 frame)
{
    // Finds the link that holds the frame. With links of 1000 and 500 frames, frame 1200 lies in
    // the second, at its own frame 200; frame 1500 is past the end and gives spans.size().
    size_t link = 0;
    while (link < spans.size() && (spans[link].frames == 0 || frame >= spans[link].firstFrame + spans[link].frames))
        ++link;

    if (link != current || decoder == nullptr)
        if (! moveTo (link))
            return false;
    if (decoder != nullptr && ! decoder->seek (frame - spans[current].firstFrame))
        return false;
    position = frame;
    return true;
}

bool OggLinkedReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    // A read that carries on where the last one stopped needs no seek.
    if (startSampleInFile != position && ! seekTo (startSampleInFile))
        return false;

    const int channels = (int) numChannels;
    for (int done = 0; done < numSamples;)
    {
        const int at = startOffsetInDestBuffer + done;
        // No link is left, so the rest of the request lies past the end.
        if (decoder == nullptr)
        {
            OggReadingFormat::clearPastTheEnd (destSamples, numDestChannels, at, numSamples - done);
            position += numSamples - done;
            break;
        }

        const auto end = spans[current].firstFrame + spans[current].frames;
        if (position >= end)
        {
            if (! moveTo (current + 1))
                return false;
            continue;
        }

        // Stops at the link's end, so one decode call never spans two links.
        const int wanted = (int) std::min<juce::int64> (numSamples - done, end - position);
        const int got = decoder->decode (wanted);
        if (got < 0)
            return false;

        if (got == 0)
        {
            // The link ends before the length its last page claims: it holds
            // what its packets gave, and the links after it follow at once.
            const auto shortBy = end - position;
            // If a link at frame 1000 claims 500 frames but stops at 1400, shortBy is 100: it
            // keeps 400 frames and the next link starts at 1400 instead of 1500. The next pass
            // then finds position at the end and moves on.
            spans[current].frames -= shortBy;
            for (auto later = current + 1; later < spans.size(); ++later)
                spans[later].firstFrame -= shortBy;
            continue;
        }

        OggReadingFormat::deliver (destSamples, numDestChannels, at, got, channels,
                                   [this] (int channel) { return decoder->channel (channel); });
        // A decoder may give fewer frames than wanted; the loop asks again for the rest.
        done += got;
        position += got;
    }
    return true;
}
