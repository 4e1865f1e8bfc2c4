// "LoudnessMeter": the measurement layer below the leveler. The channel-layout
// case pins the 7.1.4 channel order and the channel weights of BS.1770 (side
// surrounds 1.5 dB above rear ones, tops alike split and linked, LFE never
// measured); the meter case checks the measurement layer's conversions of a
// gain to decibels and to LUFS and the value of silence, that threshold
// crossings on a drum loop do not depend on a meter's block size, and that a
// -18 dB RMS sine reads -18 unweighted in every form.
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/LoudnessMeter.h"
#include "measurement/LoudnessTypes.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
constexpr int loudnessMeterGroup = 2;
constexpr const char* drumLoopStereo = "test/drum-loop-130bpm-stereo.wav";

// The reported text is passed separately from the condition, so it has to be edited by hand when a
// condition changes. The case name is fixed in each macro, which ties it to one of the two run
// methods; both macros are undefined at the end.
#define LAYOUT_EXPECT(condition, text) LOUDNESS_TEST_EXPECT (condition, text, "runLoudnessChannelLayoutTest")
#define METER_EXPECT(condition, text) LOUDNESS_TEST_EXPECT (condition, text, "runLoudnessMeterTest")

// The meter's current value of a type: of the channel for a per-channel
// type, the linked value for a linked one.
float currentValue (const LoudnessMeter& meter, LoudnessWindowType type, int channel)
{
    // A linked type has one value, kept under index 0, so callers may pass the channel that
    // carries their tone without asking first whether the type is linked.
    return meter.getMeasurement (isLinkedLoudnessType (type) ? 0 : channel, type, false);
}

// Window lengths in samples at the meter's rate, with the peak histories sized for them.
void setWindows (LoudnessMeter& meter, double rate, double momentarySeconds)
{
    // The casts cut to whole samples: at 48000 Hz the windows are 14400 samples for RMS, 19200 for
    // a momentary window of 0.4 s and 144000 for short-term. They must be set before the histories
    // are configured.
    meter.rmsWindow = (int) (0.3 * rate);
    meter.momentaryWindow = (int) (momentarySeconds * rate);
    meter.shortTermWindow = (int) (3.0 * rate);
    for (auto& meterChannel : meter.perChannel)
        meter.configurePeakHistories (meterChannel);
    // The linked channel is a member of its own outside perChannel, so the loop above does not
    // reach it.
    meter.configurePeakHistories (meter.linked);
}

// One second of a 1 kHz sine of peak 0.1 on one channel of a layout, the
// others silent; the meter's reading of the type afterwards.
float probeLayout (const juce::AudioChannelSet& layout, LoudnessWindowType type, int channel, bool gainCorrection)
{
    // 480 samples are 10 ms at 48 kHz, and the hundred blocks below make up the one second, longer
    // than the 400 ms of a standard momentary window.
    constexpr int blockSize = 480;
    const int n = layout.size();

    LoudnessMeter meter;
    meter.initialize (n, 48000.0, type, blockSize, gainCorrection, layout);
    meter.adaptiveEdges = false;

    // The buffers start as zeros and the loop rewrites just the one at the given channel, so the
    // others stay silent for the whole probe.
    std::vector<std::vector<float>> buffers ((std::size_t) n, std::vector<float> (blockSize, 0.0f));
    for (int block = 0; block < 100; ++block)
    {
        auto& tone = buffers[(std::size_t) channel];
        for (int j = 0; j < blockSize; ++j)
        {
            // The index runs on across blocks, so the phase continues from one block to the next
            // whatever the block size: block 1 starts at sample 480.
            const int k = block * blockSize + j;
            tone[(std::size_t) j] = (float) (std::sin ((double) k / 48000.0 * 6283.185307179586) * (double) 0.1f);
        }
        // Silent channels are fed as well, which keeps all channels of the layout at the same
        // sample position.
        for (int ch = 0; ch < n; ++ch)
            meter.addSamples (ch, buffers[(std::size_t) ch].data(), blockSize);
    }

    return currentValue (meter, type, channel);
}

// The four readings of the sine probe: RMS and integrated of both channels.
struct SineReadings
{
    // For a linked type both values of a pair are the same linked reading, because currentValue
    // turns either channel into 0.
    float rms0, rms1, integrated0, integrated1;
};

// The sine at -18 dB RMS through a meter with A-weighting in one basis.
SineReadings probeSine (const juce::AudioBuffer<float>& sine, LoudnessWindowType type, int blockSize, int basis)
{
    LoudnessMeter meter;
    meter.initialize (2, 48000.0, type, blockSize, true, std::nullopt);
    meter.measurementBasis = basis; // nothing measured yet, so nothing to reset

    // The type passed in decides just between the linked and the split pair. RMS and integrated
    // are both read in either case, so LOUDNESS_TYPE_INTEGRATED_LINKED yields the linked RMS value
    // too.
    const bool linked = isLinkedLoudnessType (type);
    const auto rmsType = linked ? LOUDNESS_TYPE_RMS_LINKED : LOUDNESS_TYPE_RMS;
    const auto integratedType = linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED;
    // The type's number is its bit position in the mask. The OR keeps the bits already set and
    // adds the two types that are read at the end.
    meter.typeMask |= (1u << rmsType) | (1u << integratedType);
    // The contour is set in both bases. The checks expect it to lower the integrated value in the
    // LUFS basis and to leave RMS, and everything in the dB basis, at the unweighted level.
    meter.weighting = IIR_CONTOUR_A_WEIGHTING;
    meter.weightingPending = true;
    setWindows (meter, 48000.0, 0.4);
    meter.adaptiveEdges = false;

    // A full block is read at each step, so the block size must divide the length of the sine, or
    // the last read would run past the buffer: 288000 samples are 600 blocks of 480 or 300 of 960.
    for (int p = 0; p < sine.getNumSamples(); p += blockSize)
        for (int ch = 0; ch < 2; ++ch)
            meter.addSamples (ch, sine.getReadPointer (ch, p), blockSize);

    return { currentValue (meter, rmsType, 0), currentValue (meter, rmsType, 1),
             currentValue (meter, integratedType, 0), currentValue (meter, integratedType, 1) };
}

// The way from a loudness value to a gain, written out: the meter never takes
// it, so these two document the formulas the way back is checked against.
float decibelsToGain (float decibels) { return std::isinf (decibels) && decibels < 0.0f ? 0.0f : std::pow (10.0f, 0.05f * decibels); }

// The power of ten gives a mean energy, and its root is the gain: -0.691 LUFS becomes energy 1 and
// gain 1. Minus infinity needs no special case here, as the power is then 0 and so is the root.
float lufsToGain (float lufs) { return std::sqrt (std::pow (10.0f, (lufs + 0.691f) / 10.0f)); }

// The way back is the measurement layer's own: the decibel value of a linear
// level, and the loudness of the energy a gain carries, as the meter turns
// its peaks and mean energies into readings.
float gainToDecibels (float gain) { return static_cast<float> (linearToDecibels (static_cast<double> (gain))); }

// The measurement layer expects an energy, hence the square. A gain of 0.1 has energy 0.01 and
// reads -20 - 0.691 = -20.691 LUFS.
float gainToLufs (float gain)
{
    const double g = static_cast<double> (gain);
    return static_cast<float> (energyToLoudness (g * g));
}
} // namespace

void LoudnessTest::startLoudnessMeterTests (PluginTests* tests)
{
    // The lambdas capture nothing; the fixture a case works on reaches it as the argument.
    queueFixtureCase (tests, "LoudnessMeter", "LoudnessChannelLayoutTest", loudnessMeterGroup,
                      [] (LoudnessTest& test) { test.runLoudnessChannelLayoutTest(); });
    queueFixtureCase (tests, "LoudnessMeter", "LoudnessMeterTest", loudnessMeterGroup,
                      [] (LoudnessTest& test) { test.runLoudnessMeterTest(); });
}

// The channel order is pinned first, then which channels a fresh meter uses, and last what it
// reads. With a single sounding channel per probe, a channel's weight shows directly as an offset
// between two readings of the same tone.
void LoudnessTest::runLoudnessChannelLayoutTest()
{
    using CS = juce::AudioChannelSet;
    const bool gainCorrection = getGainCorrection();

    // The tops sit at 6 to 9, ahead of the rear surrounds at 10 and 11, so code that expects the
    // rear pair right after the side pair would pick the wrong channels.
    static const std::vector<CS::ChannelType> expectedChannelTypes {
        CS::left,         CS::right,         CS::centre,      CS::LFE,
        CS::leftSurroundSide, CS::rightSurroundSide, CS::topFrontLeft, CS::topFrontRight,
        CS::topRearLeft,  CS::topRearRight,  CS::leftSurroundRear, CS::rightSurroundRear
    };

    const auto channelSet714 = CS::create7point1point4();
    // The loop below runs to index 11, which is the last entry of the table; both have to change
    // together.
    LAYOUT_EXPECT (channelSet714.size() == static_cast<int> (expectedChannelTypes.size()),
                   "channelSet714.size() == static_cast<int>(expectedChannelTypes.size())");
    for (int channel = 0; channel < 12; ++channel)
        LAYOUT_EXPECT (channelSet714.getTypeOfChannel (channel) == expectedChannelTypes[static_cast<size_t> (channel)],
                       "channelSet714.getTypeOfChannel(channel) == expectedChannelTypes[static_cast<size_t>(channel)]");

    {
        // Without a layout, a two-channel meter must still measure both channels.
        LoudnessMeter stereoMeter;
        stereoMeter.initialize (2, 48000.0, LOUDNESS_TYPE_MOMENTARY, 480, gainCorrection, std::nullopt);
        LAYOUT_EXPECT (stereoMeter.channelIsUsed (0), "stereoMeter.channelIsUsed(0)");
        LAYOUT_EXPECT (stereoMeter.channelIsUsed (1), "stereoMeter.channelIsUsed(1)");
    }

    const auto channelSet71 = CS::create7point1();
    // Indices are looked up by type because the position of the rear pair differs between 7.1 and
    // 7.1.4. JUCE returns -1 for a type the layout lacks, which could not index the probe's
    // buffers.
    const int sideIndex = channelSet71.getChannelIndexForType (CS::leftSurroundSide);
    const int rearIndex = channelSet71.getChannelIndexForType (CS::leftSurroundRear);
    const int lfeIndex = channelSet714.getChannelIndexForType (CS::LFE);
    const int topFrontLeftIndex = channelSet714.getChannelIndexForType (CS::topFrontLeft);
    const int topRearLeftIndex = channelSet714.getChannelIndexForType (CS::topRearLeft);

    {
        LoudnessMeter splitMeter;
        splitMeter.initialize (channelSet71.size(), 48000.0, LOUDNESS_TYPE_MOMENTARY, 480, gainCorrection, channelSet71);
        LAYOUT_EXPECT (splitMeter.channelIsUsed (sideIndex), "splitMeter.channelIsUsed(sideIndex)");
        LAYOUT_EXPECT (splitMeter.channelIsUsed (rearIndex), "splitMeter.channelIsUsed(rearIndex)");

        const float sideSplit = probeLayout (channelSet71, LOUDNESS_TYPE_MOMENTARY, sideIndex, gainCorrection);
        const float rearSplit = probeLayout (channelSet71, LOUDNESS_TYPE_MOMENTARY, rearIndex, gainCorrection);
        // A reading of minus infinity would mean that the channel is not measured at all, so this
        // is told apart from a wrong weight.
        LAYOUT_EXPECT (std::isfinite (sideSplit), "std::isfinite(sideSplit)");
        LAYOUT_EXPECT (std::isfinite (rearSplit), "std::isfinite(rearSplit)");
        // Both probes carry the same tone, so the difference is the ratio of the weights: 1.41
        // against 1.0 gives 10 * log10 (1.41) = 1.49 dB.
        LAYOUT_EXPECT (std::abs ((sideSplit - rearSplit) - 1.5f) < 0.25f, "std::abs((sideSplit - rearSplit) - 1.5f) < 0.25f");
    }

    {
        LoudnessMeter splitMeter;
        splitMeter.initialize (12, 48000.0, LOUDNESS_TYPE_MOMENTARY, 480, gainCorrection, channelSet714);
        LAYOUT_EXPECT (! splitMeter.channelIsUsed (lfeIndex), "!splitMeter.channelIsUsed(lfeIndex)");
        LAYOUT_EXPECT (splitMeter.channelIsUsed (topFrontLeftIndex), "splitMeter.channelIsUsed(topFrontLeftIndex)");
        LAYOUT_EXPECT (splitMeter.channelIsUsed (topRearLeftIndex), "splitMeter.channelIsUsed(topRearLeftIndex)");

        const auto probe = [&] (LoudnessWindowType type, int channel)
        { return probeLayout (channelSet714, type, channel, gainCorrection); };

        const float topFrontSplit = probe (LOUDNESS_TYPE_MOMENTARY, topFrontLeftIndex);
        const float topFrontLinked = probe (LOUDNESS_TYPE_MOMENTARY_LINKED, topFrontLeftIndex);
        const float topRearSplit = probe (LOUDNESS_TYPE_MOMENTARY, topRearLeftIndex);
        const float topRearLinked = probe (LOUDNESS_TYPE_MOMENTARY_LINKED, topRearLeftIndex);
        const float lfeSplit = probe (LOUDNESS_TYPE_MOMENTARY, lfeIndex);
        const float lfeLinked = probe (LOUDNESS_TYPE_MOMENTARY_LINKED, lfeIndex);

        LAYOUT_EXPECT (std::isfinite (topFrontSplit), "std::isfinite(topFrontSplit)");
        LAYOUT_EXPECT (std::isfinite (topFrontLinked), "std::isfinite(topFrontLinked)");
        LAYOUT_EXPECT (std::isfinite (topRearSplit), "std::isfinite(topRearSplit)");
        LAYOUT_EXPECT (std::isfinite (topRearLinked), "std::isfinite(topRearLinked)");
        // The eleven silent channels add no energy, so the linked value must equal the split one.
        // Averaging over twelve channels instead of summing would read 10.8 dB lower.
        LAYOUT_EXPECT (std::abs (topFrontSplit - topFrontLinked) < 0.25f, "std::abs(topFrontSplit - topFrontLinked) < 0.25f");
        LAYOUT_EXPECT (std::abs (topRearSplit - topRearLinked) < 0.25f, "std::abs(topRearSplit - topRearLinked) < 0.25f");
        // The LFE probe gets the same tone as the tops, so an infinite reading shows that the
        // channel is left out and not merely turned down.
        LAYOUT_EXPECT (std::isinf (lfeSplit), "std::isinf(lfeSplit)");
        LAYOUT_EXPECT (std::isinf (lfeLinked), "std::isinf(lfeLinked)");
    }
}

// Steps 1 and 2 need no audio. Step 3 opens the drum loop so that its rate is known before step 4
// builds meters and plays the file again for each row; step 5 brings its own sine at 48 kHz.
void LoudnessTest::runLoudnessMeterTest()
{
    // Step 1: a value through a gain and back, in dB and in LUFS.
    for (int step = -6; step <= 6; ++step)
    {
        // The loop covers -60 to 60 dB in steps of 10, with 0 dB as gain 1 in the middle.
        const float loudness = (float) (step * 10);
        const float gain = decibelsToGain (loudness);
        const float gainCur = std::pow (10.0f, loudness / 20.0f);
        METER_EXPECT (LoudnessParams::equal (gain, gainCur), "LoudnessParams::equal(gain, gainCur)");

        float loudnessCur = gainToDecibels (gain);
        METER_EXPECT (LoudnessParams::equal (loudness, loudnessCur), "LoudnessParams::equal(loudness, loudnessCur)");

        // Read as LUFS, the same number needs a gain larger by 10^(0.691 / 20), about 1.083, so
        // equal gains would mean that the two scales had been mixed up.
        METER_EXPECT (gain != lufsToGain (loudness), "gain != gainCur");

        loudnessCur = gainToLufs (gain);
        METER_EXPECT (LoudnessParams::equal (loudness - loudnessCur, 0.691f),
                      "LoudnessParams::equal(loudness - loudnessCur, 0.691f)");

        const float loudnessDb = gainToDecibels (gain);
        const float loudnessLUFS = gainToLufs (gain);
        METER_EXPECT (LoudnessParams::equal (loudnessDb, loudnessLUFS + 0.691f), "LoudnessParams::equal(loudnessDb, loudnessLUFSDb)");
        METER_EXPECT (LoudnessParams::equal (loudnessLUFS, loudnessDb - 0.691f), "LoudnessParams::equal(loudnessLUFS, loudnessDbLUFS)");
    }

    // Step 2: silence is minus infinity on both scales.
    METER_EXPECT (gainToDecibels (0.0f) == -INFINITY, "loudnessSilence == -INFINITY");
    // The comparison is exact, so a finite floor such as -120 would fail.
    METER_EXPECT (gainToLufs (0.0f) == -INFINITY, "loudnessSilence == -INFINITY");

    // Step 3: the drum loop's rate is every meter's rate.
    const auto drumArgs = [] { return ReadFileArgs { drumLoopStereo, false, 1, 0.0f, 0, true, 0.0f, false, true }; };
    // The lambda builds new arguments for each read, so the callback that step 4 adds to its own
    // set does not carry over to another row.
    readFile (drumArgs());

    constexpr int InputChannelCount = 2;
    METER_EXPECT (m_reader != nullptr, "m_reader != nullptr");
    METER_EXPECT (m_reader->numChannels == InputChannelCount, "m_reader->numChannels == InputChannelCount");
    const double rate = m_reader->sampleRate;

    // Step 4: three meters side by side must agree on the crossings of -20 and -80.
    struct LoudnessMeterCase
    {
        // The type is the one derived from the timing mode and the link, and readingCount is the
        // number of values to read: 1 when linked, 2 when split.
        LoudnessWindowType loudnessType;
        int readingCount;
        int timingMode;
        bool linked;
    };

    constexpr std::pair<int, bool> rows[] = { { 0, true }, { 0, false }, { 1, true }, { 1, false },
                                              { 3, true }, { 3, false }, { 4, true }, { 4, false } };
    std::vector<LoudnessMeterCase> cases;
    for (const auto& [timingMode, linked] : rows)
    {
        setInt (IntParam::timingModeV3, timingMode, false);
        setBool (BoolParam::channelLink, linked, false);
        // The link is read back from the parameter values, so a row describes what is actually
        // set; 2 - 1 gives one reading for a linked row.
        const bool link = boolValues[BoolParam::channelLink];
        cases.push_back ({ getCurrentLoudnessType(), 2 - (int) link, intValues[IntParam::timingModeV3], link });
    }

    for (const auto& row : cases)
    {
        // The loop that built the rows left the parameters at the last one, so each row sets its
        // mode and link again.
        setInt (IntParam::timingModeV3, row.timingMode, false);
        setBool (BoolParam::channelLink, row.linked, false);
        setInt (IntParam::sidechainModeV2, 0, false);
        setInt (IntParam::lowLevelTypeV3, 0, false);
        setInt (IntParam::responseMode, 1, false);
        setInt (IntParam::blockSizeUnits, 1, false);
        setFloat (FloatParam::blockSizeMs, 1.0f, false);
        setInt (IntParam::releaseUnits, 1, false);
        setFloat (FloatParam::releaseMs, 0.0f, false);
        setInt (IntParam::attackUnits, 1, false);
        setFloat (FloatParam::attackMs, 0.0f, false);
        // Read after the settings above, so that it is the block size they lead to.
        const int S = getBlocksize();

        const double momentarySeconds = referenceMomentaryMs (row.timingMode) / 1000.0;

        std::array<LoudnessMeter, 3> meters;
        for (int k = 0; k < 3; ++k)
        {
            auto& meter = meters[(std::size_t) k];
            // Meter 0 is initialized with block size 0 and the other two with S, yet all three are
            // fed the same blocks of S samples. Any disagreement between 0 and 1 therefore comes
            // from the block size given here.
            meter.initialize (2, rate, row.loudnessType, k == 0 ? 0 : S, true, std::nullopt);
            setWindows (meter, rate, momentarySeconds);
            meter.adaptiveEdges = false;
        }

        auto& adaptive = meters[2];
        adaptive.adaptiveType = 1; // "Threshold"
        adaptive.adaptiveThreshold = -80.0f;
        adaptive.adaptiveEdges = true;
        // The linked channel is prepared along with the two split ones because the row decides
        // which of them is read.
        for (auto* meterChannel : { &adaptive.perChannel[0], &adaptive.perChannel[1], &adaptive.linked })
        {
            meterChannel->gated.fill (true);
            meterChannel->sinceEdge.fill (0);
        }

        // There is one state per meter, which the two channels of a split row share in turn. All
        // start high, so the first crossing that counts is a drop below -80, and silence at minus
        // infinity is such a drop.
        std::array<bool, 3> isHigh { true, true, true };
        std::array<int, 3> flipCount {};

        auto args = drumArgs();
        args.onBlock = [&] (int, juce::AudioBuffer<float>& block)
        {
            // All meters receive both channels of a block before any value is read, so the
            // readings compared belong to the same moment.
            for (int ch = 0; ch < 2; ++ch)
                for (auto& meter : meters)
                    meter.addSamples (ch, block.getReadPointer (ch), S);

            for (int i = 0; i < row.readingCount; ++i)
                for (std::size_t k = 0; k < meters.size(); ++k)
                {
                    const float value = currentValue (meters[k], row.loudnessType, i);
                    // The gap between the two thresholds keeps small movements from counting: -15,
                    // -50, -85, -40, -10 gives two flips, at -85 and at -10.
                    if (isHigh[k] && value < -80.0f)
                    {
                        isHigh[k] = false;
                        ++flipCount[k];
                    }
                    else if (! isHigh[k] && value > -20.0f)
                    {
                        isHigh[k] = true;
                        ++flipCount[k];
                    }
                }
        };

        METER_EXPECT (readFile (std::move (args)), "readFile(std::move(args))");
        METER_EXPECT (isHigh[0] == isHigh[1], "isHigh[0] == isHigh[1]");
        METER_EXPECT (flipCount[0] == flipCount[1], "flipCount[0] == flipCount[1]");
        // The adaptive meter may see more crossings than the plain one with the same block size,
        // but must not miss any in the count.
        METER_EXPECT (flipCount[2] >= flipCount[1], "flipCount[2] >= flipCount[1]");
    }

    // Step 5: 100 Hz at 48 kHz with an RMS level of -18 dB, six seconds.
    constexpr float contourlessTargetDb = -18.0f;
    juce::AudioBuffer<float> sine (2, 288000);
    for (int i = 0; i < sine.getNumSamples(); ++i)
    {
        // The peak is the RMS level times the root of two: 10^(-18 / 20) = 0.12589, times 1.41421
        // is 0.17804.
        const float sample = (float) std::sin ((double) i * 628.3185307179587 / 48000.0) * 0.17803892f;
        sine.setSample (0, i, sample);
        sine.setSample (1, i, sample);
    }

    const auto linked480 = probeSine (sine, LOUDNESS_TYPE_RMS_LINKED, 480, MEASUREMENT_BASIS_DB);
    const auto linked960 = probeSine (sine, LOUDNESS_TYPE_RMS_LINKED, 960, MEASUREMENT_BASIS_DB);
    const auto split480 = probeSine (sine, LOUDNESS_TYPE_RMS, 480, MEASUREMENT_BASIS_DB);
    const auto split960 = probeSine (sine, LOUDNESS_TYPE_RMS, 960, MEASUREMENT_BASIS_DB);
    const auto weightedLinked480 = probeSine (sine, LOUDNESS_TYPE_INTEGRATED_LINKED, 480, MEASUREMENT_BASIS_LUFS);

    // Two equal channels must link to -18 as well; adding up their energies would read about -15.
    METER_EXPECT (std::abs (linked480.rms0 - contourlessTargetDb) < 0.15f, "std::abs(linked480.rms0 - contourlessTargetDb) < 0.15f");
    METER_EXPECT (std::abs (linked480.integrated0 - contourlessTargetDb) < 0.15f,
                  "std::abs(linked480.integrated0 - contourlessTargetDb) < 0.15f");
    METER_EXPECT (std::abs (linked480.rms0 - linked480.integrated0) < 0.05f, "std::abs(linked480.rms0 - linked480.integrated0) < 0.05f");
    // Doubling the block size must not move a reading, so the tolerance is far tighter than the
    // one against the target.
    METER_EXPECT (std::abs (linked960.rms0 - linked480.rms0) < 0.01f, "std::abs(linked960.rms0 - linked480.rms0) < 0.01f");
    METER_EXPECT (std::abs (linked960.integrated0 - linked480.integrated0) < 0.01f,
                  "std::abs(linked960.integrated0 - linked480.integrated0) < 0.01f");
    METER_EXPECT (std::abs (split480.rms0 - contourlessTargetDb) < 0.15f, "std::abs(split480.rms0 - contourlessTargetDb) < 0.15f");
    METER_EXPECT (std::abs (split480.rms1 - contourlessTargetDb) < 0.15f, "std::abs(split480.rms1 - contourlessTargetDb) < 0.15f");
    METER_EXPECT (std::abs (split480.integrated0 - contourlessTargetDb) < 0.15f,
                  "std::abs(split480.integrated0 - contourlessTargetDb) < 0.15f");
    METER_EXPECT (std::abs (split480.integrated1 - contourlessTargetDb) < 0.15f,
                  "std::abs(split480.integrated1 - contourlessTargetDb) < 0.15f");
    // Both channels hold the same samples, so almost no difference is allowed.
    METER_EXPECT (std::abs (split480.rms0 - split480.rms1) < 0.001f, "std::abs(split480.rms0 - split480.rms1) < 0.001f");
    METER_EXPECT (std::abs (split480.integrated0 - split480.integrated1) < 0.001f,
                  "std::abs(split480.integrated0 - split480.integrated1) < 0.001f");
    METER_EXPECT (std::abs (split960.rms0 - split480.rms0) < 0.01f, "std::abs(split960.rms0 - split480.rms0) < 0.01f");
    METER_EXPECT (std::abs (split960.integrated0 - split480.integrated0) < 0.01f,
                  "std::abs(split960.integrated0 - split480.integrated0) < 0.01f");
    METER_EXPECT (std::abs (weightedLinked480.rms0 - contourlessTargetDb) < 0.15f,
                  "std::abs(weightedLinked480.rms0 - contourlessTargetDb) < 0.15f");
    // A-weighting takes about 19 dB off a 100 Hz tone, so a drop of 5 dB is enough to show that
    // the contour reached the integrated value while RMS stayed unweighted.
    METER_EXPECT (weightedLinked480.integrated0 < weightedLinked480.rms0 - 5.0f,
                  "weightedLinked480.integrated0 < weightedLinked480.rms0 - 5.0f");
}

#undef LAYOUT_EXPECT
#undef METER_EXPECT
