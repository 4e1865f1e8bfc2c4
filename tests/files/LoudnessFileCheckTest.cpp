// The file check on generated WAV and FLAC files: its refusals in the order it
// makes them, a file cut short or rewritten while it is read, and values that
// agree with the independent reference meter.
#include "files/FileTestSupport.h"
#include "files/LoudnessFileCheck.h"

#include "ReferenceMeter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace loudness_file_check_test
{
namespace
{
using filetests::ScratchFolder;
using filetests::writeFile;

// Turns frame-ordered samples into one row per channel: channel c of frame i sits at i * channels
// + c, so the right sample of stereo frame 3 is read from index 7. channels must not be zero.
juce::AudioBuffer<float> fromInterleaved (const std::vector<float>& frames, int channels)
{
    // The cast binds to the sample count before the division, so a trailing incomplete frame is
    // dropped: 7 floats in 2 channels give 3 frames.
    const int length = (int) frames.size() / channels;
    juce::AudioBuffer<float> buffer (channels, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, frames[(size_t) (i * channels + c)]);
    return buffer;
}

// Without a progress function an empty one is handed on, so the tests that use the default rely on
// measure accepting that. A function that returns false cancels the run.
LoudnessFileCheck::Measurement check (const juce::File& file, std::function<bool (double)> progress = {})
{
    return LoudnessFileCheck::measure (file, progress);
}
} // namespace

TEST (LoudnessFileCheck, RefusesWhatItCannotMeasureWithItsMessage)
{
    ScratchFolder folder;
    const auto tone = filetests::sine (2, 48000.0, 1000.0, 0.5f, 4800);

    auto withNaN = tone;
    // The NaN sits in the second channel and well past the start, so a check of the first channel
    // or of the opening samples alone would miss it.
    withNaN.setSample (1, 2000, std::numeric_limits<float>::quiet_NaN());

    // make reports whether the file was written, which keeps a failed setup from passing as a
    // refusal by the check.
    struct Case { const char* name; std::function<bool (const juce::File&)> make; const char* error; };
    // The rate of 7999 Hz lies one below the 8 kHz bound. Integer samples cannot hold a NaN, so
    // the last row depends on 32 bits per sample.
    const Case cases[] = {
        { "a.aiff", [&] (const juce::File& f) { return writeFile (f, tone, 48000.0); }, "Supported files: WAV and FLAC." },
        { "b.wav", [] (const juce::File& f) { return f.replaceWithText ("RIFF but not really"); }, "Could not read the audio file." },
        { "c.wav", [&] (const juce::File& f) { return writeFile (f, tone, 7999.0); }, "Empty audio or unsupported sample rate (8-384 kHz)." },
        { "d.flac", [&] (const juce::File& f) { return writeFile (f, juce::AudioBuffer<float> (2, 0), 48000.0); }, "Empty audio or unsupported sample rate (8-384 kHz)." },
        { "e.wav", [&] (const juce::File& f) { return writeFile (f, withNaN, 48000.0, 32); }, "Audio contains a non-finite sample." },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.file (c.name);
        ASSERT_TRUE (c.make (file)) << c.name;
        const auto result = check (file);
        EXPECT_EQ (result.status, LoudnessFileCheck::Failed) << c.name;
        EXPECT_EQ (result.error, c.error) << c.name;
        // A refused file must leave all values as NaN, so that no leftover figure can be taken for
        // a reading.
        for (const double value : result.values)
            EXPECT_TRUE (std::isnan (value)) << c.name;
    }
}

TEST (LoudnessFileCheck, CancelAtTheFirstCallComesBeforeAnyCheck)
{
    // This path has an unsupported extension and does not exist, so any check made ahead of the
    // first progress call would replace "Cancelled" with its own message.
    const auto result = check (juce::File ("/nonexistent/file.aiff"), [] (double) { return false; });
    EXPECT_EQ (result.status, LoudnessFileCheck::Cancelled);
    EXPECT_EQ (result.error, "Cancelled");
}

TEST (LoudnessFileCheck, NoticesAFileCutShortOrRewrittenWhileItIsRead)
{
    ScratchFolder folder;
    const auto file = folder.file ("long.wav");
    const auto tone = filetests::sine (2, 48000.0, 1000.0, 0.5f, 48000);

    // One second of 24-bit stereo is 48000 * 2 * 3 = 288000 bytes of samples, which puts the file
    // above the size tested in the callback below.
    ASSERT_TRUE (writeFile (file, tone, 48000.0, 24));
    const auto truncated = check (file, [&] (double fraction)
    {
        // By 0.3 part of the audio has been measured. The size test makes the cut happen once: the
        // file has over 288000 bytes before it and 4 after it.
        if (fraction > 0.3 && file.getSize() > 100000)
            if (auto out = file.createOutputStream(); out != nullptr)
                out->setPosition (0), out->truncate(), out->write ("RIFF", 4);
        return true;
    });
    EXPECT_EQ (truncated.error, "Audio decoding failed; partial measurements were discarded.");
    EXPECT_TRUE (std::isnan (truncated.values[LoudnessFileCheck::Integrated]));

    // The first half left four bytes behind, so the file has to be written afresh before it can be
    // read to its end.
    ASSERT_TRUE (writeFile (file, tone, 48000.0, 24));
    const auto changed = check (file, [&] (double fraction)
    {
        // Waiting for exactly 1.0 lets the reading run through undisturbed. Length and samples
        // stay as they were and the modification time alone moves, by more than a file system with
        // whole-second stamps would lose.
        if (fraction == 1.0)
            file.setLastModificationTime (file.getLastModificationTime() + juce::RelativeTime::seconds (5.0));
        return true;
    });
    EXPECT_EQ (changed.error, "The file changed while it was being measured. Recheck the finished file.");
    EXPECT_EQ (changed.status, LoudnessFileCheck::Failed);
}

TEST (LoudnessFileCheck, RangeNeedsThreeSecondsAndSilenceHasNoLoudness)
{
    ScratchFolder folder;
    const auto shortFile = folder.file ("short.flac");
    const auto longFile = folder.file ("long.flac");
    const auto silentFile = folder.file ("silent.wav");
    ASSERT_TRUE (writeFile (shortFile, filetests::sine (2, 44100.0, 1000.0, 0.3f, 88200), 44100.0, 24));
    // 132300 frames at 44.1 kHz are exactly 3 s, the length of one short-term loudness window; the
    // 88200 frames of the other file are 2 s.
    ASSERT_TRUE (writeFile (longFile, filetests::sine (2, 44100.0, 1000.0, 0.3f, 132300), 44100.0, 24));
    juce::AudioBuffer<float> silence (1, 48000);
    // JUCE leaves the samples of a newly sized buffer uninitialised, so silence has to be written
    // explicitly.
    silence.clear();
    ASSERT_TRUE (writeFile (silentFile, silence, 48000.0));

    const auto shortResult = check (shortFile);
    // A missing range does not make the measurement fail: the status is still Measured and the
    // other values stand.
    EXPECT_EQ (shortResult.status, LoudnessFileCheck::Measured);
    EXPECT_TRUE (std::isnan (shortResult.values[LoudnessFileCheck::LoudnessRange]));
    EXPECT_TRUE (std::isfinite (shortResult.values[LoudnessFileCheck::Integrated]));
    EXPECT_EQ (shortResult.lengthInSamples, 88200);
    EXPECT_EQ (shortResult.numChannels, 2);

    EXPECT_TRUE (std::isfinite (check (longFile).values[LoudnessFileCheck::LoudnessRange]));

    const auto silent = check (silentFile);
    EXPECT_EQ (silent.status, LoudnessFileCheck::Measured);
    // A level of zero is minus infinity in decibels, whereas integrated loudness is a mean over
    // gated blocks, and silence leaves no block to average, hence NaN.
    EXPECT_EQ (silent.values[LoudnessFileCheck::Rms], -std::numeric_limits<double>::infinity());
    EXPECT_EQ (silent.values[LoudnessFileCheck::SamplePeak], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE (std::isnan (silent.values[LoudnessFileCheck::Integrated]));
}

TEST (LoudnessFileCheck, AgreesWithTheReferenceMeter)
{
    ScratchFolder folder;
    const std::vector<testsignals::Segment> steps { { -20.0, 8.0 }, { -30.0, 6.0 }, { -14.0, 4.0 }, { -26.0, 4.0 } };

    struct Programme { const char* name; std::vector<float> frames; };
    const Programme programmes[] = {
        { "steps.wav", testsignals::sineSteps (2, 48000.0, 1000.0, steps) },
        { "noise.flac", testsignals::noise (2, 44100.0, 8.0, 0.4, 7) },
    };

    for (const auto& p : programmes)
    {
        // The rate is derived from the file name and must match the one each programme above was
        // generated with; a new row at another rate needs a change here too.
        const double rate = juce::String (p.name).endsWith ("flac") ? 44100.0 : 48000.0;
        const auto file = folder.file (p.name);
        const auto buffer = fromInterleaved (p.frames, 2);
        ASSERT_TRUE (writeFile (file, buffer, rate, 24));

        // The reference reads the same quantised samples the file holds.
        juce::AudioFormatManager manager;
        // createReaderFor picks among the registered formats, so without this call it would return
        // null.
        manager.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> stored (2, (int) reader->lengthInSamples);
        reader->read (&stored, 0, stored.getNumSamples(), 0, true, true);
        // The reference meter takes interleaved frames, so the stored channels are woven together
        // again, the reverse of fromInterleaved.
        std::vector<float> frames ((size_t) stored.getNumSamples() * 2);
        for (int i = 0; i < stored.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                frames[(size_t) (i * 2 + c)] = stored.getSample (c, i);

        auto* reference = reference_meter_create (2, (unsigned long) rate, nullptr);
        reference_meter_add (reference, frames.data(), (unsigned long) stored.getNumSamples());
        const double integrated = reference_meter_integrated (reference);
        const double range = reference_meter_range (reference);
        // The reference gives a true peak per channel, while the result holds one for the file, so
        // the louder channel is compared.
        const double truePeak = std::max (reference_meter_true_peak_db (reference, 0), reference_meter_true_peak_db (reference, 1));
        // The handle is released before the assertions below, because a failing ASSERT returns
        // from the test at once.
        reference_meter_destroy (reference);

        const auto result = check (file);
        ASSERT_EQ (result.status, LoudnessFileCheck::Measured) << p.name << ": " << result.error;
        EXPECT_NEAR (result.values[LoudnessFileCheck::Integrated], integrated, 0.1) << p.name;
        // The loudness range within the tolerance the standard's own test cases allow.
        EXPECT_NEAR (result.values[LoudnessFileCheck::LoudnessRange], range, 1.0) << p.name;
        EXPECT_NEAR (result.values[LoudnessFileCheck::TruePeak], truePeak, 0.2) << p.name;
        // The true peak also covers the curve between samples, so it may not fall below the
        // highest sample.
        EXPECT_GE (result.values[LoudnessFileCheck::TruePeak], result.values[LoudnessFileCheck::SamplePeak]) << p.name;
        EXPECT_EQ (result.channelLayout, juce::AudioChannelSet::stereo().getDescription());
    }
}
} // namespace loudness_file_check_test
