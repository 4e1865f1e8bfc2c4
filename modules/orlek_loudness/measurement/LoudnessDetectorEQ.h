// The detector equaliser: a trim, a high-pass, a mid band and a low-pass that
// shape the signal the engine measures (and so what the leveler follows), never
// the audio that is heard. Every LoudnessMeter runs its input through one, the
// LoudnessDetectorEQMonitor owns one for listening, and the equaliser-curve
// display reads the sections of a one-channel instance.
#pragma once

#include <array>
#include <utility>
#include <vector>

// Shape of the mid band; any other value is treated as a bell.
enum DetectorEQMidBandShape : int
{
    DETECTOR_EQ_MID_BAND_SHAPE_BELL = 0,
    DETECTOR_EQ_MID_BAND_SHAPE_LOW_SHELF = 1,
    DETECTOR_EQ_MID_BAND_SHAPE_HIGH_SHELF = 2,
    DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS = 3,
    DETECTOR_EQ_MID_BAND_SHAPE_COUNT = 4
};

inline constexpr std::array<const char*, DETECTOR_EQ_MID_BAND_SHAPE_COUNT> EnumDetectorEQMidBandShapeTexts {
    "Bell", "Low shelf", "High shelf", "Band-pass"
};

// Slope index of the high-pass and the low-pass; any other value is treated as order 1.
enum DetectorEQSlope : int
{
    DETECTOR_EQ_SLOPE_6_DB_OCT = 0,
    DETECTOR_EQ_SLOPE_12_DB_OCT = 1,
    DETECTOR_EQ_SLOPE_18_DB_OCT = 2,
    DETECTOR_EQ_SLOPE_24_DB_OCT = 3,
    DETECTOR_EQ_SLOPE_36_DB_OCT = 4,
    DETECTOR_EQ_SLOPE_48_DB_OCT = 5,
    DETECTOR_EQ_SLOPE_COUNT = 6
};

inline constexpr std::array<const char*, DETECTOR_EQ_SLOPE_COUNT> EnumDetectorEQSlopeTexts {
    "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct"
};

// Filter order of each slope index.
inline constexpr std::array<int, DETECTOR_EQ_SLOPE_COUNT> DetectorEQSlopeOrders { 1, 2, 3, 4, 6, 8 };

class LoudnessDetectorEQ
{
public:
    // The settings of one block, built by the engine from its parameters.
    struct Params
    {
        bool lowPassEnabled = false;
        bool midBandEnabled = false;
        bool highPassEnabled = false;
        float lowPassFreq = 20000.0f; // Hz
        float midBandFreq = 1000.0f;  // Hz
        float highPassFreq = 90.0f;   // Hz
        int lowPassSlope = DETECTOR_EQ_SLOPE_12_DB_OCT;
        int highPassSlope = DETECTOR_EQ_SLOPE_12_DB_OCT;
        int midBandShape = DETECTOR_EQ_MID_BAND_SHAPE_BELL;
        float midBandGain = 0.0f; // dB
        float midBandQ = 0.707f;  // Q, or the shelf slope
        float trim = 0.0f;        // dB
        float mix = 1.0f;         // 0 trimmed only, 1 fully equalised
    };

    // One second-order section in transposed direct form II (a0 = 1); s1, s2 are its state.
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
    };

    // Section slots of every channel, in processing order within each filter.
    static constexpr int highPassFirstOrderSlot = 0;
    static constexpr int lowPassFirstOrderSlot = 5;
    static constexpr int midBandSlot = 10;
    static constexpr int sectionCount = 11;
    static constexpr int maxSecondOrderSections = 4;

    // Sizes the sections and buffers and zeroes every filter state; the next
    // setParams designs the coefficients.
    void initialize (int channels, double sampleRate, int blockSize);

    // Takes a block's settings; redesigns only on a real change or after initialize.
    void setParams (const Params& newParams);

    // Runs one block of one channel. Returns (pre, post): the trimmed input and the
    // equalised signal, valid until the next call. With everything off both are the
    // input itself; a null input gives two null pointers.
    std::pair<const float*, const float*> processPrePost (int channel, const float* input, int count);

    // Zeroes the state of every section of every channel, keeping the coefficients.
    void clearFilterMemories() noexcept;

    // Grows the three working buffers to at least count samples, so that blocks of
    // that length run without allocating.
    void ensureBufferSize (int count);

    float getMix() const noexcept;
    // Whether every stage is off: processPrePost hands the input back unchanged.
    bool isBypassed() const noexcept;
    // The third working buffer, grown to at least count; owners blend pre and post into it.
    float* getMixBuffer (int count);
    const Params& getParams() const noexcept { return params; }

    const Section& getSection (int channel, int index) const;
    // Linear magnitude of post relative to the input at a frequency, over the
    // active sections of channel 0 (with trim and band-pass gain).
    double getMagnitude (double frequencyHz) const;

    int getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getHighPassFrequency() const noexcept { return highPassFrequency; }
    float getLowPassFrequency() const noexcept { return lowPassFrequency; }
    float getMidBandFrequency() const noexcept { return midBandFrequency; }
    int getHighPassOrder() const noexcept { return highPassOrder; }
    int getLowPassOrder() const noexcept { return lowPassOrder; }
    int getHighPassSections() const noexcept { return highPassSections; }
    int getLowPassSections() const noexcept { return lowPassSections; }
    bool hasHighPassFirstOrder() const noexcept { return highPassFirstOrder; }
    bool hasLowPassFirstOrder() const noexcept { return lowPassFirstOrder; }
    // How many times coefficients were designed; lets callers see that unchanged settings cost nothing.
    int getDesignCount() const noexcept { return designCount; }

private:
    using ChannelSections = std::array<Section, sectionCount>;

    void updateEffectiveFrequencies() noexcept;
    void design();
    bool midBandActive() const noexcept;

    int channels = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    Params params;
    Params appliedParams;
    bool needsDesign = true;
    float highPassFrequency = 0.0f, lowPassFrequency = 0.0f, midBandFrequency = 0.0f;
    int highPassOrder = 0, lowPassOrder = 0;
    int highPassSections = 0, lowPassSections = 0;
    bool highPassFirstOrder = false, lowPassFirstOrder = false;
    std::vector<ChannelSections> sections;
    std::vector<float> preBuffer, postBuffer, mixBuffer;
    int designCount = 0;
};
