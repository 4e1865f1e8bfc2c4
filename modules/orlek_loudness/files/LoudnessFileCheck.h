// Measures a finished WAV or FLAC file on disk the way a delivery check would:
// integrated loudness, RMS, loudness range, sample peak and true peak, read
// straight from the file with the product's loudness meter, independent of any
// processor. It refuses audio it cannot measure reliably and notices a file
// that changes while it is read. The true-peak limiting self-test writes a WAV
// file and measures it here. Runs synchronously on the calling thread.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

class LoudnessFileCheck
{
public:
    enum Value
    {
        Integrated = 0,    // LUFS, all channels linked
        Rms = 1,           // dBFS over every sample
        LoudnessRange = 2, // LU, files of 3 s or more
        SamplePeak = 3,    // dBFS
        TruePeak = 4,      // dBTP, never below the sample peak
        ValueCount = 5
    };

    enum Status
    {
        Measured = 0,
        Failed = 1,
        Cancelled = 2
    };

    struct Measurement
    {
        juce::String file;
        int status = Failed;
        juce::String error;
        std::int64_t measuredAtMs = 0;
        std::int64_t lengthInSamples = 0;
        double sampleRate = 0.0;
        int numChannels = 0;
        juce::String channelLayout;
        std::array<double, ValueCount> values;

        Measurement() { values.fill (std::numeric_limits<double>::quiet_NaN()); }
    };

    // A file stream that notices when the file turns out shorter than it was
    // while checking is set.
    class CheckedInputStream : public juce::FileInputStream
    {
    public:
        explicit CheckedInputStream (const juce::File& file);

        int read (void* destBuffer, int maxBytesToRead) override;
        bool isExhausted() override;

        bool shortReadIsChange; // set for WAV, whose reads are exact
        bool checking = false;
        bool changeDetected = false;
    };

    // progress (may be empty) gets the fraction done; false cancels.
    static Measurement measure (const juce::File& file, const std::function<bool (double)>& progress);

    static constexpr int blockSize = 4096;
};
