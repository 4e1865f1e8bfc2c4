/*
 * Decodes a WAV or FLAC file block by block into a loudness meter, while summing squares and
 * tracking the largest sample for RMS and sample peak. The reader pulls its bytes through
 * CheckedInputStream, whose changeDetected flag is tested after each block, so a file that shrinks
 * during the run ends it. Size and timestamp are compared once more after the last block. The
 * values are filled in only after that, so a failed or cancelled Measurement still holds NaN in
 * them.
 */
#include "files/LoudnessFileCheck.h"

#include "files/PluginAudioFileContent.h"
#include "measurement/LoudnessMeter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

LoudnessFileCheck::CheckedInputStream::CheckedInputStream (const juce::File& source)
    : juce::FileInputStream (source), shortReadIsChange (source.hasFileExtension ("wav"))
{
}

int LoudnessFileCheck::CheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const int count = juce::FileInputStream::read (destBuffer, maxBytesToRead);

    // Nothing is flagged until measure sets checking, because probing the header may run into the
    // end of the file. From then on an empty or failed read counts as a change, a short one only
    // for the wav extension.
    if (maxBytesToRead > 0 && checking && (count <= 0 || (count < maxBytesToRead && shortReadIsChange)))
        changeDetected = true;

    return count;
}

bool LoudnessFileCheck::CheckedInputStream::isExhausted()
{
    // The size is asked of the file at each call, so a file cut short after opening is noticed
    // here.
    const bool exhausted = getPosition() >= getFile().getSize();

    if (exhausted && checking)
        changeDetected = true;

    return exhausted;
}

LoudnessFileCheck::Measurement LoudnessFileCheck::measure (const juce::File& file,
                                                           const std::function<bool (double)>& progress)
{
    Measurement result;
    result.file = file.getFullPathName();
    result.status = Failed;
    result.measuredAtMs = juce::Time::currentTimeMillis();

    const auto cancelled = [&result]
    {
        result.status = Cancelled;
        result.error = "Cancelled";
        return result;
    };

    if (progress != nullptr && ! progress (0.0))
        return cancelled();

    if (! file.hasFileExtension ("wav;flac"))
    {
        result.error = "Supported files: WAV and FLAC.";
        return result;
    }

    auto stream = std::make_unique<CheckedInputStream> (file);
    auto* checked = stream.get();
    const auto sizeBefore = file.getSize();
    const auto timeBefore = file.getLastModificationTime().toMilliseconds();

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (! stream->failedToOpen())
    {
        const auto start = stream->getPosition();
        juce::WavAudioFormat wav;
        // Passing false keeps the stream alive when the WAV format refuses it, so the same stream
        // can be rewound and offered to FLAC. The content decides here, not the extension.
        reader.reset (wav.createReaderFor (stream.get(), false));
        if (reader == nullptr)
        {
            stream->setPosition (start);
            juce::FlacAudioFormat flac;
            reader.reset (flac.createReaderFor (stream.get(), false));
        }
    }

    if (reader == nullptr)
    {
        result.error = "Could not read the audio file.";
        return result;
    }

    // Releasing has to wait until a reader exists: on the error return above, the unique_ptr still
    // deletes the stream. The pointer checked is valid only as long as reader lives.
    stream.release(); // the reader owns it now
    checked->checking = true;

    result.lengthInSamples = reader->lengthInSamples;
    result.sampleRate = reader->sampleRate;
    result.numChannels = (int) reader->numChannels;

    if (result.numChannels < 1)
    {
        result.error = "The file has no audio channels.";
        return result;
    }

    const double rate = result.sampleRate;
    // The comparison with floor rejects fractional rates such as 44100.5, and also NaN, which
    // passes both range tests.
    if (result.lengthInSamples <= 0 || rate < 8000.0 || rate > 384000.0 || rate != std::floor (rate))
    {
        result.error = "Empty audio or unsupported sample rate (8-384 kHz).";
        return result;
    }

    // The layout the file names, or the one its channel count names (the
    // framework's readers give seven and eight channels other layouts).
    const int channels = result.numChannels;
    const auto layout = PluginAudioFileContent::of (file).layoutOf (*reader);
    result.channelLayout = layout.getDescription();

    LoudnessMeter meter;
    meter.setRangeEnabled (true);
    meter.initialize (channels, rate, LOUDNESS_TYPE_INTEGRATED_LINKED, blockSize, true, layout);
    meter.typeMask |= 1u << LOUDNESS_TYPE_TRUE_PEAK_LINKED;
    meter.rangePending = true;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    double sumOfSquares = 0.0;
    float largest = 0.0f;
    const std::int64_t length = result.lengthInSamples;

    for (std::int64_t position = 0; position < length;)
    {
        if (progress != nullptr && ! progress ((double) position / (double) length))
            return cancelled();

        const int n = (int) std::min<std::int64_t> (blockSize, length - position);
        if (! reader->read (&buffer, 0, n, position, true, true) || checked->changeDetected)
        {
            result.error = "Audio decoding failed; partial measurements were discarded.";
            return result;
        }

        for (int c = 0; c < channels; ++c)
        {
            const float* samples = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float value = samples[i];
                // A single NaN or infinity would spoil the running sum for the whole file.
                if (! std::isfinite (value))
                {
                    result.error = "Audio contains a non-finite sample.";
                    return result;
                }
                sumOfSquares += (double) value * value;
                largest = std::max (largest, std::abs (value));
            }
            meter.addSamples (c, samples, n);
        }

        position += n;
    }

    if (progress != nullptr && ! progress (1.0))
        return cancelled();

    if (file.getSize() != sizeBefore || file.getLastModificationTime().toMilliseconds() != timeBefore)
    {
        result.error = "The file changed while it was being measured. Recheck the finished file.";
        return result;
    }

    const double minusInfinity = -std::numeric_limits<double>::infinity();
    // The sum covers all channels, hence the division by channels times length: a stereo file with
    // one channel constantly at 1.0 and the other silent gives 0.5, about -3.01 dB.
    result.values[Rms] = sumOfSquares > 0.0 ? 10.0 * std::log10 (sumOfSquares / ((double) channels * (double) length))
                                            : minusInfinity;
    result.values[SamplePeak] = largest > 0.0f ? 20.0 * std::log10 ((double) largest) : minusInfinity;

    const float integrated = meter.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED, false);
    if (std::isfinite (integrated))
        result.values[Integrated] = integrated;

    meter.flushLRA();
    // At 48 kHz the range needs at least 144000 samples. In a shorter file, or without a finite
    // integrated loudness, it stays NaN.
    if (std::isfinite (integrated) && (double) length >= 3.0 * rate && std::isfinite (meter.loudnessRange))
        result.values[LoudnessRange] = meter.loudnessRange;

    // The true-peak oversampling needs to see the end of the signal.
    buffer.clear();
    // These 64 zeros per channel come after integrated loudness and range were read, so they
    // cannot alter either result.
    for (int c = 0; c < channels; ++c)
        meter.addSamples (c, buffer.getReadPointer (c), 64);

    const double truePeak = meter.getMeasurement (0, LOUDNESS_TYPE_TRUE_PEAK_LINKED, true);
    // A meter reading of -0.7 against a sample peak of -0.5 is reported as -0.5; a NaN reading
    // falls back to the sample peak.
    result.values[TruePeak] = std::isnan (truePeak) ? result.values[SamplePeak] : std::max (result.values[SamplePeak], truePeak);
    result.status = Measured;
    return result;
}
