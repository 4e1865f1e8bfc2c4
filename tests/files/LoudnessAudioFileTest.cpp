// The audio file of file mode, driven through the product processor with
// generated files: loading every format padded to whole blocks, the export as
// 32-bit float WAV and its compensation, the failures (unreadable input,
// unwritable folder, a failing write that must leave the old target intact,
// files too long or too large) and the batch export.
#include "files/FileTestSupport.h"

#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "processor/LoudnessAudioProcessor.h"

#include "engine/LoudnessLearn.h"

#include <gtest/gtest.h>

#include "OpusTestFile.h"

#include <chrono>
#include <csignal>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include "ScopedProcessState.h"

namespace loudness_audio_file_test
{
namespace
{
using filetests::writeFile;

using testsupport::writeOpus;

// The helpers on top of the processor fixture keep writing and checking apart: exportTo drives the
// export under test, while readWav reads the result back through JUCE's own WAV reader, so a file
// is judged by what another reader finds in it and not by what the exporter believes it wrote.
struct FileFixture : filetests::ProcessorFixture
{
    // Returns three strings: the sample kind, the bits per sample and the layout's description. A
    // file that no WAV reader accepts gives an empty array; callers that look at [0] then get
    // JUCE's empty string, so their comparison with "float" fails instead of reading past the
    // array. The buffer and the rate stay as the caller set them in that case.
    juce::StringArray readWav (const juce::File& file, juce::AudioBuffer<float>& samples, double& rate)
    {
        juce::WavAudioFormat wav;
        // The reader takes over the raw stream, hence the release(); the true asks JUCE to delete
        // the stream as well when no reader can be made from it.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        rate = reader->sampleRate;
        // The buffer must have its final size before the read, which fills the channels that exist
        // and does not grow it.
        samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true);
        return { reader->usesFloatingPointData ? "float" : "int", juce::String (reader->bitsPerSample),
                 reader->getChannelLayout().getDescription() };
    }

    bool exportTo (const juce::File& target)
    {
        // The path needs a name of its own because exportFile takes its address; it lives until
        // the call has returned.
        const auto path = target.getFullPathName();
        return audioFile.exportFile (processor.filePlayback, &path, true);
    }
};
} // namespace

// Each source holds 1000 samples, which the load rounds up to 1024. The length reported stays 1000
// while the buffer, and with it the exported file, has the 24 extra samples; a change that exports
// only the 1000 would break the expectations on the written file.
TEST_F (FileFixture, EveryFormatLoadsPaddedToWholeBlocksAndExportsAsFloatWav)
{
    struct Case { const char* name; double rate; int channels; };
    for (const auto& c : { Case { "a.wav", 44100.0, 2 }, Case { "b.aiff", 48000.0, 1 }, Case { "c.flac", 44100.0, 2 },
                           Case { "d.ogg", 44100.0, 2 }, Case { "e.opus", 48000.0, 2 } })
    {
        SCOPED_TRACE (c.name);
        const auto source = folder.file (c.name);
        const auto samples = filetests::sine (c.channels, c.rate, 1000.0, 0.25f, 1000);
        // The Opus writer is given no rate, so the Opus case has to name 48000 in its row for the
        // rate check after the export to hold.
        ASSERT_TRUE (source.hasFileExtension ("opus") ? writeOpus (source, samples) : writeFile (source, samples, c.rate));

        ASSERT_TRUE (load (source));
        EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_READY);
        EXPECT_EQ (audioFile.getLength(), 1000);
        EXPECT_EQ (audioFile.getSamples().getNumSamples(), 1024);
        // The padding must be exactly zero, not just quiet, also behind the lossy formats: samples
        // 1000 to 1023 lie past what the decoder delivers.
        EXPECT_EQ (audioFile.getSamples().getMagnitude (0, 1000, 24), 0.0f);
        // The tone peaks at 0.25, but lossy codecs alter the samples, so the check asks only for
        // more than 0.1 and looks at 100 to 899, away from both ends.
        EXPECT_GT (audioFile.getSamples().getMagnitude (0, 100, 800), 0.1f);

        const auto target = folder.file (juce::String (c.name) + ".out.wav");
        ASSERT_TRUE (exportTo (target)) << receiver.statuses.joinIntoString (" | ");
        // The comparison is with a list of one path on every turn of the loop, so the targets of
        // the formats exported earlier must be gone from exportedFiles by now.
        EXPECT_EQ (audioFile.exportedFiles, juce::StringArray (target.getFullPathName()));

        juce::AudioBuffer<float> written;
        double rate = 0.0;
        const auto format = readWav (target, written, rate);
        const juce::StringArray expectedFormat { "float", "32",
                                                 juce::AudioChannelSet::canonicalChannelSet (c.channels).getDescription() };
        EXPECT_EQ (format, expectedFormat);
        EXPECT_EQ (written.getNumSamples(), 1024);
        EXPECT_EQ (written.getNumChannels(), c.channels);
        EXPECT_EQ (rate, c.rate);
        EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_READY);
    }
}

// A file is read by what it holds, whatever it is named: a WAV named as an
// MP3 or with no extension, an Opus voice message named ".ogg" or ".oga".
TEST_F (FileFixture, AFileLoadsByWhatItHoldsWhateverItsName)
{
    // The extension of writtenAs chooses the encoder, and name is what the load gets to see. The
    // two disagree in each row, so a reader chosen by extension alone would pick the wrong format
    // or none.
    struct Case { const char* name; const char* writtenAs; };
    for (const auto& c : { Case { "wav.mp3", "w.wav" }, Case { "noextension", "w.wav" }, Case { "voice.ogg", "w.opus" },
                           Case { "voice.oga", "w.opus" }, Case { "flac.wav", "w.flac" } })
    {
        SCOPED_TRACE (c.name);
        const auto written = folder.file (c.writtenAs);
        const auto samples = filetests::sine (2, 48000.0, 1000.0, 0.25f, 1000);
        ASSERT_TRUE (written.hasFileExtension ("opus") ? writeOpus (written, samples) : writeFile (written, samples, 48000.0));
        const auto source = folder.file (c.name);
        // Moving instead of copying frees the written name, so that the next row can write w.wav
        // or w.opus anew, and leaves the loader no correctly named file beside the source.
        ASSERT_TRUE (written.moveFileTo (source));

        ASSERT_TRUE (load (source));
        EXPECT_EQ (audioFile.getLength(), 1000);
    }
}

// Seven and eight channels whose file names no layout load in the layouts
// FLAC defines for their count (which WAVE gives the same channels), not in
// the framework's; and a file behind two ID3v2 tags loads as one without them.
TEST_F (FileFixture, FilesOfSevenAndEightChannelsLoadInTheLayoutsTheirCountNames)
{
    // A WAVE mask has one bit for each channel, so the masks below must have as many bits set as
    // the row has channels: 0x70f has 3 + 0 + 4 = 7 and 0x63f has 2 + 2 + 4 = 8. The cast is
    // needed because JUCE takes the mask as a signed integer.
    const auto ofMask = [] (juce::uint32 mask) { return juce::AudioChannelSet::fromWaveChannelMask ((juce::int32) mask); };
    struct Case { const char* name; int channels; juce::uint32 mask; int tags; };
    for (const auto& c : { Case { "seven.flac", 7, 0x70f, 0 }, Case { "eight.flac", 8, 0x63f, 0 },
                           Case { "seven.aiff", 7, 0x70f, 0 }, Case { "eight.aiff", 8, 0x63f, 0 },
                           Case { "tagged.flac", 8, 0x63f, 2 } })
    {
        SCOPED_TRACE (c.name);
        const auto source = folder.file (c.name);
        ASSERT_TRUE (writeFile (source, filetests::sine (c.channels, 48000.0, 1000.0, 0.25f, 1000), 48000.0));
        for (int t = 0; t < c.tags; ++t)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (source.loadFileAsData (bytes));
            // An ID3v2 header is 10 bytes long and ends in the size of the body, which does not
            // count the header: 20 here. The 20 body bytes are the rest of the array, which the
            // language fills with zeros. Inserted at the front on both turns, the tags stand back
            // to back, so a loader that skips one tag still does not reach the FLAC data.
            const char tag[10 + 20] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20 };
            bytes.insert (tag, sizeof (tag), 0);
            ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        ASSERT_TRUE (load (source));
        EXPECT_EQ (audioFile.getLength(), 1000);
        ASSERT_TRUE (audioFile.getLayout().has_value());
        // Comparing the descriptions first makes a failure readable, since it prints the names of
        // the layouts; the equality below then settles that the channel sets themselves agree.
        EXPECT_EQ (audioFile.getLayout()->getDescription(), ofMask (c.mask).getDescription());
        EXPECT_TRUE (*audioFile.getLayout() == ofMask (c.mask));
    }
}

// File mode reads Ogg files with the capture's readers: a 5.1 Vorbis or Opus
// file, stored in Vorbis's order (FL FC FR RL RR LFE), loads in WAVE order
// (FL FR FC LFE RL RR) with its layout; a chain whose second link has other
// channels is refused for what it holds.
TEST_F (FileFixture, OggLoadsInWaveOrderAndAChainOfOtherLinksIsRefused)
{
    // A tone in each channel; the encoders keep only the lowest frequencies of the LFE.
    const auto toneHz = [] (int vorbisChannel) { return vorbisChannel == 5 ? 45.0 : 300.0 + 110.0 * vorbisChannel; };
    // Indexed by the WAVE channel, it gives the Vorbis channel that must arrive there. WAVE
    // channel 3, the LFE, comes from Vorbis channel 5, so the 45 Hz tone must be found in it; WAVE
    // channel 1, front right, comes from Vorbis channel 2 with 520 Hz.
    const int vorbisOfWave[] = { 0, 2, 1, 5, 3, 4 };
    for (const char* name : { "surround.ogg", "surround.opus" })
    {
        SCOPED_TRACE (name);
        const auto source = folder.file (name);
        juce::AudioBuffer<float> samples (6, 19200);
        // The buffer is filled in the order in which the file stores the channels, so the tone's
        // number is the stored position and the loader has to do the reordering.
        for (int v = 0; v < 6; ++v)
            samples.copyFrom (v, 0, filetests::sine (1, 48000.0, toneHz (v), 0.25f, 19200), 0, 0, 19200);
        ASSERT_TRUE (source.hasFileExtension ("opus") ? writeOpus (source, samples) : writeFile (source, samples, 48000.0));

        ASSERT_TRUE (load (source));
        EXPECT_EQ (audioFile.getLayout(), std::optional (juce::AudioChannelSet::create5point1()));
        const auto& loaded = audioFile.getSamples();
        ASSERT_EQ (loaded.getNumChannels(), 6);
        for (int w = 0; w < 6; ++w)
        {
            // The tone of the largest power in the channel (Goertzel over 0.3 s).
            int loudest = -1;
            double most = 0.0;
            for (int v = 0; v < 6; ++v)
            {
                // Goertzel's recurrence measures the power at one frequency with two state values.
                // Its window of 14400 samples separates tones about 3.3 Hz apart, far less than
                // the 110 Hz between neighbours here. It begins at sample 4800, which leaves the
                // codec's start out of the measurement.
                const double k = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * toneHz (v) / 48000.0);
                double s1 = 0.0, s2 = 0.0;
                for (int i = 4800; i < 19200; ++i)
                {
                    const double s0 = loaded.getSample (w, i) + k * s1 - s2;
                    s2 = s1;
                    s1 = s0;
                }
                // The power follows from the last two states alone and does not depend on the
                // phase, so a codec that shifts the tone in time does not disturb the comparison.
                // Only the order of the six powers counts, not their size.
                if (const double power = s1 * s1 + s2 * s2 - k * s1 * s2; power > most)
                {
                    most = power;
                    loudest = v;
                }
            }
            EXPECT_EQ (loudest, vorbisOfWave[w]) << "WAVE channel " << w + 1;
        }
    }

    const auto stereo = folder.file ("stereo.ogg"), mono = folder.file ("mono.ogg"), chain = folder.file ("chain.ogg");
    ASSERT_TRUE (writeFile (stereo, filetests::sine (2, 48000.0, 1000.0, 0.25f, 4800), 48000.0));
    ASSERT_TRUE (writeFile (mono, filetests::sine (1, 48000.0, 1000.0, 0.25f, 4800), 48000.0));
    juce::MemoryBlock joined, second;
    ASSERT_TRUE (stereo.loadFileAsData (joined) && mono.loadFileAsData (second));
    // Ogg defines a chain as complete streams one after the other, so joining the bytes of two
    // whole files is enough to make one. The stereo file comes first, which is why the message
    // names link 1 with 2 channels and link 2 with 1.
    joined.append (second.getData(), second.getSize());
    ASSERT_TRUE (chain.replaceWithData (joined.getData(), joined.getSize()));

    EXPECT_FALSE (load (chain));
    // The surround file loaded before was ready, so this also shows that a refused load does not
    // leave the earlier file in place.
    EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_NONE);
    EXPECT_TRUE (receiver.statuses.contains (
        "Error: The file is a chain of Ogg streams whose links differ: link 1 has 2 channels at 48000 Hz, link 2 has 1 "
        "channel at 48000 Hz; a chain is read only when all its links have the same channels and rate."))
        << receiver.statuses.joinIntoString (" | ");
}

TEST_F (FileFixture, EmptyFileLoadsWithNoSamplesAndExportsAnEmptyWav)
{
    const auto source = folder.file ("empty.wav");
    // A buffer with two channels and no samples gives a valid WAV file with a header and no audio.
    // Rounding up to whole blocks must keep 0 at 0 and not add a block of silence, and the export
    // must still write a file that opens.
    ASSERT_TRUE (writeFile (source, juce::AudioBuffer<float> (2, 0), 48000.0));

    ASSERT_TRUE (load (source));
    EXPECT_EQ (audioFile.getSamples().getNumSamples(), 0);

    const auto target = folder.file ("empty.out.wav");
    ASSERT_TRUE (exportTo (target));
    juce::AudioBuffer<float> written;
    double rate = 0.0;
    EXPECT_EQ (readWav (target, written, rate)[0], "float");
    EXPECT_EQ (written.getNumSamples(), 0);
}

TEST_F (FileFixture, ExportIsAlignedWithTheFileAndKeepsItsEnd)
{
    // Silence, then a tone to the last sample: the exported tone must start where
    // the file's does, not one engine delay later, and reach the file's end.
    constexpr int onset = 20000, length = 60000;
    auto samples = filetests::sine (2, 48000.0, 1000.0, 0.25f, length);
    samples.clear (0, onset);
    const auto source = folder.file ("late-tone.wav");
    ASSERT_TRUE (writeFile (source, samples, 48000.0));
    ASSERT_TRUE (load (source));
    // The checks below depend on this delay. An export that is late by the delay would start its
    // tone more than 1000 samples after the onset, well outside the 100 samples allowed, so the
    // test could not mistake it for an aligned one.
    ASSERT_GT (processor.engine.getOutputDelaySamples(), 1000);

    const auto target = folder.file ("late-tone.out.wav");
    ASSERT_TRUE (exportTo (target));
    juce::AudioBuffer<float> written;
    double rate = 0.0;
    ASSERT_EQ (readWav (target, written, rate)[0], "float");
    // The padding to whole blocks may make the export longer than the source, so the length has
    // only a lower bound.
    ASSERT_GE (written.getNumSamples(), length);

    // The search ends at the first sample above the threshold and leaves -1 if there is none, so a
    // silent export fails the lower bound below. That bound also catches sound that comes too
    // early.
    int firstSound = -1;
    for (int i = 0; i < length && firstSound < 0; ++i)
        if (std::abs (written.getSample (0, i)) > 1.0e-3f)
            firstSound = i;
    EXPECT_GE (firstSound, onset);
    EXPECT_LT (firstSound, onset + 100);
    // An export that stops feeding the engine at the file's last sample would lose as much of the
    // end as the engine delays, which is more than these 1000 samples; the window would then lie
    // wholly in the lost part.
    EXPECT_GT (written.getMagnitude (length - 1000, 1000), 0.01f);
}

TEST_F (FileFixture, UnreadableFileIsRefusedWithItsMessageAndNoFileStaysOpen)
{
    const auto source = folder.file ("noise.wav");
    // The extension claims a WAV file and the content is plain text, so the refusal has to come
    // from the attempt to read it.
    ASSERT_TRUE (source.replaceWithText ("this is not audio"));

    EXPECT_FALSE (load (source));
    EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_NONE);
    EXPECT_TRUE (receiver.statuses.contains ("Error: Failed to read file (unsupported file type?)"));
}

TEST_F (FileFixture, LoadRecordsEverySignalThenOnlyTheOutputAndEndsTheParameterHighlight)
{
    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.25f, 48000), 48000.0));
    auto& engine = processor.engine;
    const auto& histograms = engine.history.getLoudnessHistograms();

    // Twice: the second analysis must count the file although the first load
    // left the source switch off.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        // The highlight is set by hand on each round because the load of the round before has
        // cleared it. Without this the two checks at the end of the second round would pass
        // whatever the load does.
        engine.paramContext.constructed = std::chrono::steady_clock::now() - std::chrono::seconds (4);
        engine.paramContext.kind = LoudnessParams::ParamContext::floatParam;
        engine.paramContext.index = 30;

        ASSERT_TRUE (load (source));
        // The source histogram must hold counts although its recording is off by the time the load
        // returns, as the list below shows: the load turns recording on for its analysis and off
        // afterwards, without dropping what was counted.
        EXPECT_GT (histograms.getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 0);

        const std::vector<bool> recording { histograms.isRecording (MEASUREMENT_TYPE_SOURCE),
                                            histograms.isRecording (MEASUREMENT_TYPE_NORMAL),
                                            histograms.isRecording (MEASUREMENT_TYPE_TARGET),
                                            histograms.isRecording (MEASUREMENT_TYPE_OUTPUT) };
        EXPECT_EQ (recording, (std::vector<bool> { false, false, false, true }));
        EXPECT_EQ (engine.paramContext.kind, LoudnessParams::ParamContext::none);
        EXPECT_EQ (engine.paramContext.index, -1);
    }
}

TEST_F (FileFixture, RangeCachesAreFilledUnlessTheLoadedPresetBringsItsOwn)
{
    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.25f, 48000), 48000.0));
    auto& engine = processor.engine;
    // The cast names the base class whose flag is meant. It has to be a reference, since the
    // lambda below sets the flag in the engine itself before each load.
    auto& forces = static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (engine).loadedPresetForcesLoadPresetRanges;

    // Plants a range of 7 to 8 in the cache, loads the file and returns what the cache holds then.
    // The inner braces give the timeline lock back before the load, and the result is a copy, so
    // the caller can use it after the second lock has gone. An empty cache gives a default range.
    const auto cacheAfterLoad = [&] (bool presetForces)
    {
        forces = presetForces;
        {
            Loudness::TimelineProtector::Lock lock (engine.timeline);
            auto& cache = engine.getDistributionRangeCache (lock);
            LoudnessOptimizationState::setRangeCacheMin (cache, 7.0f, LOUDNESS_TYPE_MOMENTARY, -1);
            LoudnessOptimizationState::setRangeCacheMax (cache, 8.0f, LOUDNESS_TYPE_MOMENTARY, -1);
        }
        EXPECT_TRUE (load (source));
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        const auto& cache = engine.getDistributionRangeCache (lock);
        return cache.empty() ? LoudnessOptimizationState::RangeCache {} : cache[0][LOUDNESS_TYPE_MOMENTARY];
    };

    const auto filled = cacheAfterLoad (false);
    // The tone peaks at 0.25, about -12 dB, so a range really measured from it reaches below -5.
    // The planted 7 would fail here, and so tells a filled cache from an untouched one.
    EXPECT_LT (filled.min, -5.0f);
    EXPECT_GT (filled.max, filled.min);

    // The lambda plants 7 and 8 again over what the first load filled in, so exact equality shows
    // that this load wrote nothing into the range.
    const auto kept = cacheAfterLoad (true);
    EXPECT_EQ (kept.min, 7.0f);
    EXPECT_EQ (kept.max, 8.0f);
}

TEST (AudioFileParts, ReadShareCopiesTheOwnersSegmentsAndSumsTheirGroupEntries)
{
    // Owners are told apart by address alone: both hold 0, yet they are different keys.
    const int a = 0, b = 0; // owner keys
    LoudnessAudioFile::Parts parts;
    // Segments are half open: the first owner has positions 0 to 7 and the second 8 to 15. The
    // group below covers 12 to 17 and takes the place of the segments there, so its entries are
    // heard instead of the source.
    parts.segments = { { &a, 0, 8 }, { &b, 8, 16 } };

    const auto constant = [] (float value, int length)
    {
        juce::AudioBuffer<float> buffer (1, length);
        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, value);
        return buffer;
    };
    LoudnessAudioFile::Parts::Group group { 12, 18, {} };
    // The first buffer is the entry's audio and the second its rendered audio. They differ for the
    // first owner, 0.5 and 0.25, so that the rows below can tell which of the two was read.
    group.entries.push_back ({ &a, constant (0.5f, 6), constant (0.25f, 6) });
    group.entries.push_back ({ &b, constant (2.0f, 6), constant (2.0f, 6) });
    parts.groups.push_back (std::move (group));

    juce::AudioBuffer<float> source (1, 20);
    // Each sample is its position plus 1, so an expected 5 means source position 4, and no sample
    // of the source can be taken for the 0 of silence.
    for (int i = 0; i < 20; ++i)
        source.setSample (0, i, (float) (i + 1));

    constexpr float x = 99.0f; // untouched
    struct Case { std::vector<const void*> keys; int destStart, rangeStart, count; bool rendered; std::vector<float> expected; };
    // The second row reads positions 4 to 13 for the first owner: 4 to 7 are its segment and give
    // 5 to 8, 8 to 11 belong to the other and give 0, and 12 and 13 lie in the group and give its
    // 0.5. With both keys the group gives 0.5 + 2 = 2.5, not the source's 13 and 14. A range from
    // -2 yields two zeros before the source begins, and having no keys yields silence, not an
    // untouched buffer.
    const Case cases[] = {
        { {}, 0, 4, 10, false, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { { &a }, 0, 4, 10, false, { 5, 6, 7, 8, 0, 0, 0, 0, 0.5f, 0.5f } },
        { { &a, &b }, 0, 4, 10, false, { 5, 6, 7, 8, 9, 10, 11, 12, 2.5f, 2.5f } },
        { { &a }, 0, 4, 10, true, { 5, 6, 7, 8, 0, 0, 0, 0, 0.25f, 0.25f } },
        { { &a }, 0, -2, 4, false, { 0, 0, 1, 2, x, x, x, x, x, x } },
        { { &b }, 8, 14, 10, false, { x, x, x, x, x, x, x, x, 2, 2 } }, // cut to what dest holds
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> dest (1, 10);
        // The buffer starts out full of 99, so the expected rows also show which samples readShare
        // must leave alone, and that silence is written and not merely assumed.
        for (int i = 0; i < 10; ++i)
            dest.setSample (0, i, x);

        parts.readShare (c.keys, dest, c.destStart, c.rangeStart, c.count, source, c.rendered);

        std::vector<float> got (dest.getReadPointer (0), dest.getReadPointer (0) + 10);
        EXPECT_EQ (got, c.expected) << "keys " << c.keys.size() << ", range " << c.rangeStart;
    }
}

TEST_F (FileFixture, PartsAreFilledByAReaderThatKnowsThemAndDroppedWithTheFile)
{
    // This reader is both a JUCE reader and a Parts::Reader, which is what lets performLoad ask it
    // for parts while it loads. It has no stream, as it makes its samples up, and its answer
    // decides whether the load succeeds.
    struct PartsReader : juce::AudioFormatReader, LoudnessAudioFile::Parts::Reader
    {
        explicit PartsReader (bool answerIn) : juce::AudioFormatReader (nullptr, "parts"), answer (answerIn)
        {
            sampleRate = 48000.0;
            numChannels = 1;
            lengthInSamples = 1000;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* dest, int channelCount, int offset, juce::int64, int count) override
        {
            for (int c = 0; c < channelCount; ++c)
                if (dest[c] != nullptr)
                    std::fill (dest[c] + offset, dest[c] + offset + count, 0);
            return true;
        }

        bool readParts (LoudnessAudioFile::Parts& parts) override
        {
            // Records what the parts held on arrival, before adding to them, so the test can see
            // whether the load cleared the old ones first.
            partsWereEmpty = parts.segments.empty() && parts.groups.empty();
            parts.segments.push_back ({ this, 0, 1000 });
            return answer;
        }

        bool answer;
        bool partsWereEmpty = false;
    };

    for (const bool answer : { true, false })
    {
        // Two stale groups are put in before each load; without them the check that the reader was
        // handed empty parts would prove nothing in the first round.
        audioFile.parts.groups.resize (2);
        PartsReader reader (answer);
        juce::String error;
        EXPECT_EQ (audioFile.performLoad (playback, reader, nullptr, error), answer);
        EXPECT_TRUE (reader.partsWereEmpty);
        // Exactly one segment in both rounds: the one from the first round does not pile up, and a
        // reader that answers false fails the load but what it had added stays.
        ASSERT_EQ (audioFile.parts.segments.size(), 1u);
        EXPECT_EQ (audioFile.parts.segments[0].owner, &reader);
    }

    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (1, 48000.0, 1000.0, 0.25f, 4800), 48000.0));
    ASSERT_TRUE (load (source)); // a plain reader leaves no parts
    EXPECT_TRUE (audioFile.parts.segments.empty());

    // A new rendering drops the entries' rendered audio; closing drops the parts.
    audioFile.parts.groups.resize (1);
    audioFile.parts.groups[0].entries.push_back ({ nullptr, juce::AudioBuffer<float> (1, 4), juce::AudioBuffer<float> (1, 4) });
    // With an empty rendering the entry's rendered buffer is emptied and its audio keeps its 4
    // samples, since the audio does not depend on the rendering.
    audioFile.setARARender ({});
    EXPECT_EQ (audioFile.parts.groups[0].entries[0].rendered.getNumSamples(), 0);
    EXPECT_EQ (audioFile.parts.groups[0].entries[0].audio.getNumSamples(), 4);
    audioFile.close (&playback);
    EXPECT_TRUE (audioFile.parts.groups.empty());
}

TEST_F (FileFixture, TooLongOrTooLargeFilesAreRefusedWithoutOverflow)
{
    // A reader that claims any length, to reach sizes no test file should have.
    struct ClaimingReader : juce::AudioFormatReader
    {
        ClaimingReader (int channels, juce::int64 length) : juce::AudioFormatReader (nullptr, "claim")
        {
            sampleRate = 48000.0;
            numChannels = (unsigned int) channels;
            lengthInSamples = length;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }
        bool readSamples (int* const*, int, int, juce::int64, int) override { return true; }
    };

    juce::String error;
    // The length is above 2147483647, the largest value an int can hold. Cut down to an int it
    // would turn negative, so it has to be refused while it is still a 64-bit number.
    ClaimingReader tooLong (2, 3'000'000'000LL);
    EXPECT_FALSE (audioFile.performLoad (processor.filePlayback, tooLong, nullptr, error));
    EXPECT_EQ (error, "The file is too long: more than 2147483647 samples.");

    // This length fits an int and passes the first check, but 64 channels of 2,000,000,000 float
    // samples need 512 GB. The product does not fit 32 bits either, so the size has to be worked
    // out in a wider type, and the failure to get the memory must come back as an error text.
    ClaimingReader tooLarge (64, 2'000'000'000LL);
    EXPECT_FALSE (audioFile.performLoad (processor.filePlayback, tooLarge, nullptr, error));
    EXPECT_TRUE (error.startsWith ("Not enough memory to load the file")) << error;
    EXPECT_EQ (audioFile.getSamples().getNumSamples(), 0);
}

// The correction is the target minus the mean of the finite measurements, kept within 12 dB either
// way. For -30 the distance of 16 becomes 12, and for 0 the distance of -14 becomes -12. The
// values -20 and -22 average -21 with the silent channel left out, which gives 7. With nothing
// finite to measure the result is 0, so silence is not turned up.
TEST (ExportCompensation, CorrectionIsTheDistanceToTheTargetWithinTwelveDecibels)
{
    const float silence = -std::numeric_limits<float>::infinity();
    struct Case { std::vector<float> measured; float expected; };
    for (const auto& c : { Case { { -30.0f }, 12.0f }, Case { { 0.0f }, -12.0f }, Case { { silence }, 0.0f },
                           Case { {}, 0.0f }, Case { { -20.0f, -22.0f, silence }, 7.0f }, Case { { -26.0f }, 12.0f } })
        EXPECT_EQ (LoudnessAudioFile::computeCompensation (-14.0f, c.measured), c.expected);

    // A target that is not a number also gives 0, since a NaN would otherwise pass through the
    // subtraction into the gain.
    EXPECT_EQ (LoudnessAudioFile::computeCompensation (std::numeric_limits<float>::quiet_NaN(), { -20.0f }), 0.0f);
}

TEST_F (FileFixture, ExportRunsTwoPassesOrThreeWithCompensationLearning)
{
    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.1f, 48000), 48000.0));
    ASSERT_TRUE (load (source));

    // The two lists differ only in the measuring pass at the front, and the comparison below is
    // exact, so an additional status or another order during a successful export fails the test.
    const juce::StringArray twoPasses { "applying loudness optimization ...", "saving audio samples ..." };
    const juce::StringArray threePasses { "measuring export compensation ...", "applying loudness optimization ...",
                                          "saving audio samples ..." };

    for (const bool learning : { false, true })
    {
        SCOPED_TRACE (learning);
        processor.engine.setBool (BoolParam::compensationLearn, learning);
        receiver.statuses.clear();
        receiver.progress.clear(); // only the export's own progress counts
        ASSERT_TRUE (exportTo (folder.file (learning ? "three.wav" : "two.wav")));
        EXPECT_EQ (receiver.statuses, learning ? threePasses : twoPasses);

        // One run from 0 towards 1 that never goes back, each pass (the
        // writing included) taking an equal share and starting at its mark.
        const auto& progress = receiver.progress;
        const int passes = learning ? 3 : 2;
        ASSERT_GT (progress.size(), 10u);
        EXPECT_EQ (progress.front(), 0.0);
        EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
        EXPECT_LT (progress.back(), 1.0);
        // The last value has to come within 5 percent of one pass's share of the end: above 0.975
        // with two passes and about 0.983 with three. That shows that the writing pass reports up
        // to its end.
        EXPECT_GT (progress.back(), 1.0 - 0.05 / passes);
        for (int pass = 1; pass < passes; ++pass)
        {
            const double mark = (double) pass / passes;
            EXPECT_EQ (std::count_if (progress.begin(), progress.end(),
                                      [mark] (double value) { return std::abs (value - mark) < 1.0e-6; }),
                       1)
                << "pass " << pass;
        }
    }
}

// The correction that the compensation stores is the target minus what the
// output meter measured over its measuring pass (here the integrated loudness
// of the linked channels, as the integrated mode asks), in all four places.
TEST_F (FileFixture, CompensationStoresTheTargetMinusTheMeasuredOutput)
{
    const auto source = folder.file ("tone.wav");
    // The level is chosen low enough for the correction to differ clearly from 0, yet close enough
    // to the target to stay inside the 12 dB limit. The two bounds near the end of the test guard
    // this choice.
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.03f, 4 * 48000), 48000.0, 24));
    ASSERT_TRUE (load (source));

    auto& engine = processor.engine;
    engine.setInt (IntParam::compensationMode, 1); // integrated
    engine.setBool (BoolParam::channelLink, true);
    engine.setBool (BoolParam::compensationLearn, true);

    // The measuring pass as the export runs it: from fresh meters, every block
    // of the file and its delay through the processor, offline; then what the
    // output meter holds.
    const int block = engine.getBlocksize();
    const auto& samples = audioFile.getSamples();
    // Rounds the samples plus the delay up to whole blocks. With a block of 512, a sum of 193000
    // becomes 377 blocks, or 193024, so the last of the delayed sound still reaches the output
    // meter.
    const int total = (samples.getNumSamples() + engine.getOutputDelaySamples() + block - 1) / block * block;
    // Stays NaN if the measuring pass never runs, and the check for a finite value then fails
    // before it can enter the comparison.
    float measured = std::numeric_limits<float>::quiet_NaN();
    std::vector<bool> passes;

    // renderCompensated calls back once with true to measure and once with false to render, and
    // uses the meters in between to set the correction. Returning true means that the pass
    // succeeded. The rendering call does no work here, because the correction has been stored by
    // then.
    const bool rendered = audioFile.renderCompensated ([&] (bool measuring)
    {
        passes.push_back (measuring);
        if (! measuring)
            return true;

        {
            Loudness::Context::Lock lock (engine.context);
            engine.resetLoudness (*lock, {});
            engine.resetFifos (*lock, 0, 0.0);
        }
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int p = 0; p < total; p += block)
        {
            buffer.clear();
            // Past the end of the file this is 0, and the cleared buffer goes through as silence
            // to push the delayed sound out. The clamp also keeps the count from going negative
            // there.
            const int available = std::clamp (samples.getNumSamples() - p, 0, block);
            for (int c = 0; c < 2 && available > 0; ++c)
                buffer.copyFrom (c, 0, samples, c, p, available);
            processor.processBlockImpl<float> (buffer, midi, p, false, true);
        }

        // Reads the output meter the way the compensation does in integrated mode with linked
        // channels. It has to happen inside the pass, while the meter still holds this run.
        GlobalCorrectionConfig integrated;
        integrated.measurementLoudnessType = LOUDNESS_TYPE_INTEGRATED_LINKED;
        integrated.measurementSource = MEASUREMENT_SOURCE_OUTPUT_INTEGRATED;
        Loudness::Context::Lock lock (engine.context);
        measured = LoudnessLearn::getGlobalCorrectionMeasurement (integrated, *lock->meters[LoudnessContext::METER_SLOT_OUTPUT], 0);
        return true;
    });

    ASSERT_TRUE (rendered);
    EXPECT_EQ (passes, (std::vector<bool> { true, false }));
    ASSERT_TRUE (std::isfinite (measured));

    const float target = engine.floatValues[FloatParam::targetLoudnessV2];
    const float expected = target - measured;
    const auto& process = engine.getProcessState();
    const float correction = process.globalCorrectionConfig.globalCorrectionGainDeltaDb;
    EXPECT_GT (std::abs (expected), 0.5f); // far enough from 0 to tell
    EXPECT_LT (std::abs (expected), 12.0f); // and not clamped
    // The measured value is worked out separately, so this one allows for float rounding; the
    // three that follow are copies of the same number and must match it exactly.
    EXPECT_FLOAT_EQ (correction, expected);
    EXPECT_EQ (process.targetConfig.globalCorrectionGainDeltaDb, correction);
    EXPECT_EQ (process.globalCorrectionLearnState.liveGainDeltaDb.load(), correction);
    EXPECT_EQ (process.globalCorrectionLearnState.displayGainDeltaDb.load(), correction);
}

TEST_F (FileFixture, ExportWipesTheLevelerOutputWhileItRebuildsItAndEndsTheParameterHighlight)
{
    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.1f, 9600), 48000.0));
    ASSERT_TRUE (load (source));
    auto& engine = processor.engine;
    // The leveler's type under the default timing with the channels linked.
    constexpr auto type = LOUDNESS_TYPE_MOMENTARY_LINKED;

    // What the engine shows when the export has begun (its first layout
    // notice in the exporting state).
    struct Observer : LoudnessListener
    {
        Observer (LoudnessAudioFile& f, Loudness& e) : file (f), engine (e) {}

        // Takes one snapshot, at the first notice that arrives while the file is exporting. Later
        // notices are ignored, since by then the export may have written new output values, which
        // are not what this test asks about. Blocks without a measurement are skipped.
        void layoutChanged() override
        {
            if (file.getState() != AUDIO_FILE_STATE_EXPORTING || seen)
                return;
            seen = true;
            rebuilding = engine.historyRebuiltByExport;
            Loudness::TimelineProtector::Lock lock (engine.timeline);
            for (int block = 0; block < lock->timeline.getBlockCount(); ++block)
                for (int c = 0; c < lock->timeline.getChannelCount (type); ++c)
                    if (const auto* m = lock->timeline.getMeasurement (block, type, c))
                        outputs.push_back (m->getMeasurement (MEASUREMENT_TYPE_OUTPUT));
        }

        LoudnessAudioFile& file;
        Loudness& engine;
        bool seen = false;
        bool rebuilding = false;
        std::vector<float> outputs;
    } observer (audioFile, engine);

    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        ASSERT_GT (lock->timeline.getBlockCount(), 0);
        // Puts a finite output value into the first block, so that there is certainly something to
        // wipe; without it the values might be silent already and the test would pass with no
        // wiping at all.
        lock->timeline.getMeasurement (0, type, 0)->setMeasurement (MEASUREMENT_TYPE_OUTPUT, -20.0f);
    }

    engine.paramContext.constructed = std::chrono::steady_clock::now() - std::chrono::seconds (4);
    engine.paramContext.kind = LoudnessParams::ParamContext::floatParam;
    engine.paramContext.index = 30;

    engine.loudnessListeners.attach (&observer);
    const bool exported = exportTo (folder.file ("out.wav"));
    // The observer is detached before the first ASSERT, because a failing ASSERT leaves the
    // function at once and the engine would keep a pointer to an observer that no longer exists.
    engine.loudnessListeners.detach (&observer);

    ASSERT_TRUE (exported);
    ASSERT_TRUE (observer.seen);
    EXPECT_TRUE (observer.rebuilding);
    // An empty snapshot would let the loop below pass without comparing anything.
    ASSERT_FALSE (observer.outputs.empty());
    for (const float value : observer.outputs)
        EXPECT_EQ (value, -std::numeric_limits<float>::infinity());

    EXPECT_FALSE (engine.historyRebuiltByExport);
    EXPECT_FALSE (engine.exportInProgress);
    EXPECT_EQ (engine.paramContext.kind, LoudnessParams::ParamContext::none);
    EXPECT_EQ (engine.paramContext.index, -1);
}

// An export suspends the processor while it runs and configures the engine
// for the file; afterwards the suspension is what it was and the engine and
// the playback use the device's layout again.
TEST_F (FileFixture, ExportRestoresTheSuspensionAndTheDeviceLayout)
{
    const auto source = folder.file ("mono.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (1, 48000.0, 1000.0, 0.1f, 9600), 48000.0));
    auto& engine = processor.engine;
    const auto device = juce::AudioChannelSet::stereo();
    // The device's layout is set to stereo before a mono file is loaded, so that the layout of the
    // file and that of the device differ and a missing restore shows.
    engine.updateChannelSet (device);
    ASSERT_TRUE (load (source));
    ASSERT_EQ (engine.channelLayout, std::optional<juce::AudioChannelSet> (device));

    // What the export sees once it runs (its first notice in the exporting state).
    struct Observer : LoudnessListener
    {
        Observer (LoudnessAudioFile& f, LoudnessAudioProcessor& p) : file (f), processor (p) {}
        void layoutChanged() override
        {
            if (file.getState() == AUDIO_FILE_STATE_EXPORTING && ! seen)
            {
                seen = true;
                suspended = processor.isSuspended();
            }
        }
        LoudnessAudioFile& file;
        LoudnessAudioProcessor& processor;
        bool seen = false, suspended = false;
    };

    for (const bool wasSuspended : { false, true })
    {
        SCOPED_TRACE (wasSuspended);
        // Both earlier states are tried, because an export that simply resumes the processor at
        // its end would pass for false and fail for true.
        processor.suspendProcessing (wasSuspended);
        Observer observer (audioFile, processor);
        engine.loudnessListeners.attach (&observer);
        const bool exported = exportTo (folder.file ("out.wav"));
        engine.loudnessListeners.detach (&observer);

        ASSERT_TRUE (exported);
        ASSERT_TRUE (observer.seen);
        EXPECT_TRUE (observer.suspended);
        EXPECT_EQ (processor.isSuspended(), wasSuspended);
        EXPECT_EQ (engine.channelLayout, std::optional<juce::AudioChannelSet> (device));
        EXPECT_EQ (playback.getChannelMap(), (std::vector<int> { 0, 0 })); // the mono file to both device channels
    }
    // The last round leaves the processor suspended on purpose; this gives it back running.
    processor.suspendProcessing (false);
}

TEST_F (FileFixture, UnwritableFolderFailsWithTheReason)
{
    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (1, 48000.0, 1000.0, 0.1f, 4800), 48000.0));
    ASSERT_TRUE (load (source));

    // A path below a plain file cannot be created by anyone, root included.
    EXPECT_FALSE (exportTo (source.getChildFile ("out.wav")));
    // The checks below index the last status, so there has to be one.
    ASSERT_FALSE (receiver.statuses.isEmpty());
    EXPECT_TRUE (receiver.statuses[receiver.statuses.size() - 1].startsWith ("Error: Failed to open file for writing\n\n"));
    // The fixed part of the message, with its two line breaks, is exactly 40 characters long;
    // anything beyond that is the reason given for the failure.
    EXPECT_GT (receiver.statuses[receiver.statuses.size() - 1].length(), 40);
    EXPECT_TRUE (audioFile.exportedFiles.isEmpty());
}

TEST_F (FileFixture, FailedWriteLeavesTheExistingTargetIntact)
{
    const auto source = folder.file ("tone.wav");
    // As stereo floats this comes to 96000 * 2 * 4 = 768000 bytes, far above the limit set below,
    // so the export opens its file and fails in the middle of the writing.
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.1f, 96000), 48000.0));
    ASSERT_TRUE (load (source));

    const auto target = folder.file ("precious.wav");
    ASSERT_TRUE (target.replaceWithText ("what was there before"));

    bool exported = true;
    {
        // Writes beyond 64 KiB fail.
        const testsupport::ScopedFileSizeLimit limit (65536);
        // If the limit could not be set, the export would succeed and the test would blame the
        // wrong thing, so it stops here. The limit ends with the braces, before the checks read
        // the files.
        ASSERT_TRUE (limit.applied);
        exported = exportTo (target);
    }

    EXPECT_FALSE (exported);
    EXPECT_EQ (receiver.statuses[receiver.statuses.size() - 1], "Error: Failed to write file\n\n" + target.getFullPathName());
    EXPECT_EQ (target.loadFileAsString(), "what was there before");
    // The two files are the source and the old target. The folder is counted without hidden files
    // and then with them, so a temporary left under a hidden name is found as well.
    EXPECT_EQ (folder.root.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (folder.root.getNumberOfChildFiles (juce::File::findFiles, "*"), 2); // no temporary left behind
}

TEST_F (FileFixture, CancelKeepsAnExistingTargetByteForByte)
{
    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.1f, 96000), 48000.0));
    ASSERT_TRUE (load (source));

    // An earlier export of another signal stands in for the user's file.
    const auto target = folder.file ("precious.wav");
    // The old target differs from the export in channels, rate, bit depth and tone, so even a
    // partial overwrite changes its bytes.
    ASSERT_TRUE (writeFile (target, filetests::sine (1, 44100.0, 300.0, 0.5f, 20000), 44100.0, 24));
    juce::MemoryBlock before;
    ASSERT_TRUE (target.loadFileAsData (before));

    // Progress values before the cancel: none (at the first check of the
    // rendering pass), during the rendering pass, and during the writing.
    for (const int stopAfter : { 0, 60, 300 })
    {
        SCOPED_TRACE (stopAfter);
        // The receiver is emptied for each round, so that values and statuses from the load or
        // from the round before do not count towards this one.
        receiver.progress.clear();
        receiver.statuses.clear();
        receiver.stopAfter = stopAfter;

        EXPECT_FALSE (exportTo (target));
        // Shows that the stops fall where they are meant to: only the one after 300 values comes
        // once the writing has begun. If the number of progress reports changes, this line tells
        // that the counts need adjusting.
        EXPECT_EQ (receiver.statuses.contains ("saving audio samples ..."), stopAfter == 300);

        juce::MemoryBlock after;
        ASSERT_TRUE (target.loadFileAsData (after));
        EXPECT_TRUE (after == before);
        EXPECT_EQ (folder.root.getNumberOfChildFiles (juce::File::findFiles, "*"), 2); // no temporary left behind
        EXPECT_TRUE (audioFile.exportedFiles.isEmpty());
        // The file stays loaded after a cancel, which is also what lets the next round export
        // again without a new load.
        EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_READY);
    }
}

TEST_F (FileFixture, BatchNamesByPatternCreatesFoldersAndRotatesTheList)
{
    const auto first = folder.file ("in/first.wav");
    const auto second = folder.file ("in/second.flac");
    // The input folder has to be made by the test. Neither "out" nor the "deep" that the pattern
    // names exists, so the batch has to create both levels itself.
    first.getParentDirectory().createDirectory();
    ASSERT_TRUE (writeFile (first, filetests::sine (2, 48000.0, 1000.0, 0.1f, 9600), 48000.0));
    ASSERT_TRUE (writeFile (second, filetests::sine (2, 44100.0, 500.0, 0.1f, 8820), 44100.0));

    ASSERT_TRUE (audioFile.loadFiles (processor.filePlayback, { first.getFullPathName(), second.getFullPathName() }, true));

    const auto out = folder.file ("out");
    ASSERT_TRUE (audioFile.exportBatch (processor.filePlayback, out, "deep/%filename%-optimized"));

    // The placeholder takes the name without its extension, and the export is a WAV file whatever
    // the source was: second.flac becomes second-optimized.wav.
    const auto firstOut = out.getChildFile ("deep/first-optimized.wav");
    const auto secondOut = out.getChildFile ("deep/second-optimized.wav");
    const juce::StringArray expectedFiles { firstOut.getFullPathName(), secondOut.getFullPathName() };
    EXPECT_EQ (audioFile.exportedFiles, expectedFiles);
    EXPECT_TRUE (firstOut.existsAsFile());
    EXPECT_TRUE (secondOut.existsAsFile());
    ASSERT_EQ (audioFile.fileList.size(), 2u);
    // The front of the list is the file that is loaded. Two files need one turn: the first goes to
    // the back after its export, and the second stays in front as the last one processed.
    EXPECT_EQ (audioFile.fileList[0], second);
    EXPECT_EQ (audioFile.fileList[1], first);
    EXPECT_EQ (audioFile.getSampleRate(), 44100.0); // the last file stays loaded
}

// A pattern without "%filename%" names every output alike: each file replaces
// the one before, and the list names the path once.
TEST_F (FileFixture, BatchPatternWithoutTheFileNameWritesOneFileOverAndOver)
{
    const auto first = folder.file ("first.wav");
    const auto second = folder.file ("second.flac");
    // The two sources differ in rate and channel count, so that the one file left at the end tells
    // which export wrote it last.
    ASSERT_TRUE (writeFile (first, filetests::sine (2, 48000.0, 1000.0, 0.1f, 9600), 48000.0));
    ASSERT_TRUE (writeFile (second, filetests::sine (1, 44100.0, 500.0, 0.1f, 8820), 44100.0));
    ASSERT_TRUE (audioFile.loadFiles (processor.filePlayback, { first.getFullPathName(), second.getFullPathName() }, true));

    const auto out = folder.file ("out");
    ASSERT_TRUE (audioFile.exportBatch (processor.filePlayback, out, "same"));

    const auto written = out.getChildFile ("same.wav");
    EXPECT_EQ (audioFile.exportedFiles, juce::StringArray (written.getFullPathName()));
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);

    // What is left is the second file's export.
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    ASSERT_EQ (readWav (written, samples, rate)[0], "float");
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (samples.getNumChannels(), 1);
}

TEST_F (FileFixture, BatchOfAnEmptyListSucceedsWithNothingWritten)
{
    audioFile.fileList.clear();
    // A batch with nothing to do counts as a success and must not even create its folder, as the
    // last check shows.
    EXPECT_TRUE (audioFile.exportBatch (processor.filePlayback, folder.file ("out"), "%filename%"));
    EXPECT_TRUE (audioFile.exportedFiles.isEmpty());
    EXPECT_FALSE (folder.file ("out").exists());
}

TEST_F (FileFixture, BatchRefusesToWriteOverAnyOfItsInputs)
{
    const auto flac = folder.file ("a.flac");
    const auto wav = folder.file ("a.wav");
    ASSERT_TRUE (writeFile (flac, filetests::sine (1, 48000.0, 1000.0, 0.1f, 4800), 48000.0));
    ASSERT_TRUE (writeFile (wav, filetests::sine (1, 48000.0, 500.0, 0.1f, 4800), 48000.0));
    // Size and modification time are noted now, so that a write to the input shows even if the
    // export was reported as refused.
    const auto wavBytes = wav.getSize();
    const auto wavTime = wav.getLastModificationTime();

    // The same files under other names: the folder through a symbolic link,
    // and a second name (hard link) of the WAV file.
    const auto linkedFolder = folder.file ("linked");
    ASSERT_TRUE (folder.root.createSymbolicLink (linkedFolder, true));
    const auto secondName = folder.file ("second.wav");
    // A hard link is a second directory entry for the same file. Resolving symbolic links does not
    // lead from one name to the other, so the batch can notice it only by comparing the files'
    // identity. A return of 0 means that the link was made.
    ASSERT_EQ (::link (wav.getFullPathName().toRawUTF8(), secondName.getFullPathName().toRawUTF8()), 0);

    struct Case { std::vector<juce::File> list; juce::File directory; const char* pattern; };
    // In the first row a.flac would be written to a.wav, which is the other input, so each output
    // has to be compared with the whole list and not just with its own source. In the last row the
    // output linked/second.wav is a.wav through both the folder's link and the hard link.
    for (const auto& c : { Case { { flac, wav }, folder.root, "%filename%" }, Case { { wav }, folder.root, "%filename%" },
                           Case { { flac, wav }, folder.root, "a" }, Case { { wav }, linkedFolder, "%filename%" },
                           Case { { wav, flac }, linkedFolder, "second" } })
    {
        SCOPED_TRACE (c.directory.getFileName() + "/" + c.pattern);
        ASSERT_TRUE (audioFile.loadFiles (processor.filePlayback, { c.list[0].getFullPathName() }, true));
        // Only the first file goes through the loader; the list is then set by hand, so that each
        // row has exactly the inputs and the order it names.
        audioFile.fileList = c.list;
        receiver.statuses.clear();

        EXPECT_FALSE (audioFile.exportBatch (processor.filePlayback, c.directory, c.pattern));
        // A single status means that the refusal came before any pass announced itself: the batch
        // checks its targets first and does not begin to export.
        ASSERT_EQ (receiver.statuses.size(), 1);
        EXPECT_TRUE (receiver.statuses[0].startsWith ("Error: The export would overwrite its own input:\n\n"));
        EXPECT_EQ (wav.getSize(), wavBytes);
        EXPECT_EQ (wav.getLastModificationTime(), wavTime);
        EXPECT_TRUE (audioFile.exportedFiles.isEmpty());
    }
}
} // namespace loudness_audio_file_test
