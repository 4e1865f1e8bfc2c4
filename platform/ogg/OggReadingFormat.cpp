/*
 * Answers JUCE's queries for a format that only reads, and makes the reader its codecs share. The
 * stream's pages are scanned first, and a decoder is opened only once the first link's codec
 * matches and no link is refused.
 */
#include "ogg/OggReadingFormat.h"

#include <algorithm>

OggReadingFormat::OggReadingFormat (const juce::String& name, const juce::String& extension)
    : juce::AudioFormat (name, extension)
{
}

juce::Array<int> OggReadingFormat::getPossibleBitDepths() { return { 32 }; }
bool OggReadingFormat::canDoStereo() { return true; }
bool OggReadingFormat::canDoMono() { return true; }
bool OggReadingFormat::isCompressed() { return true; }

juce::AudioFormatWriter* OggReadingFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                            const juce::StringPairArray&, int)
{
    return nullptr;
}

juce::AudioFormatReader* OggReadingFormat::createLinkedReader (juce::InputStream* sourceStream,
                                                              bool deleteStreamIfOpeningFails,
                                                              const juce::String& formatName, OggLinks::Codec codec,
                                                              const OggLinkedReader::OpenDecoder& openDecoder)
{
    if (sourceStream == nullptr)
        return nullptr;

    // Kept for the failure path, since an attempt at opening may leave the stream elsewhere.
    const auto start = sourceStream->getPosition();
    const auto links = OggLinks::of (*sourceStream);
    // The test for no links must come first, as front() on an empty vector is undefined.
    if (! links.links.empty() && links.links.front().codec == codec && links.refusal().isEmpty())
        if (auto reader = OggLinkedReader::open (sourceStream, formatName, links, openDecoder))
            return reader.release();

    // The stream is still the caller's here: open takes it only when it makes a reader.
    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    else
        sourceStream->setPosition (start);
    return nullptr;
}

void OggReadingFormat::clearPastTheEnd (int* const* destSamples, int numDestChannels, int from, int count)
{
    for (int c = 0; c < numDestChannels; ++c)
        if (destSamples[c] != nullptr)
            std::fill_n (destSamples[c] + from, count, 0);
}
