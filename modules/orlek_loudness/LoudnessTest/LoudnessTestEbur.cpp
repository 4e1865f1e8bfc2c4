// "EBUR128 Library": the measurement core and its weighting filters against
// references the case computes itself: a hand-made biquad, every weighting's
// finiteness and repeatability, the normalised K-weighting at 1 kHz, the
// running-sum gating against the plain buffer sum, three meters against each
// other on ten minutes of seeded noise, and the loudness range of the level
// sequences of the first four loudness-range test signals of EBU Tech 3342, and
// the absolute loudness of a stereo 1 kHz sine at two levels.
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/BlockFifo.h"
#include "measurement/KWeighting.h"
#include "measurement/LoudnessContourIIR.h"
#include "measurement/LoudnessEbur128.h"
#include "measurement/LoudnessMeter.h"
#include "measurement/LoudnessTypes.h"
#include "measurement/LoudnessWeightings.h"

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

namespace
{
constexpr int eburGroup = 1;

#define EBUR_EXPECT(condition, text) LOUDNESS_TEST_EXPECT (condition, text, "runEburTest")

// The momentary loudness of a core state over its last 400 ms, from the
// momentary running sum when the state keeps one, else from its buffer; 0
// while the buffer is shorter than the window.
double momentaryLoudness (ebur128_state* state)
{
    const auto window = 4 * ebur128_samples_in_100ms (state);
    RunningSum* sum = ebur128_momentary_sum (state);
    if (sum != nullptr && sum->windowLength != window)
    {
        sum->resize ((unsigned long) window);
        sum->reset ((int) window);
    }

    if (ebur128_audio_frames (state) < window)
        return 0.0;

    double energy = 0.0;
    ebur128_calc_gating_block (state, (unsigned long) window, &energy, sum);
    return energyToLoudness (energy);
}
} // namespace

void LoudnessTest::startEburTests (PluginTests* tests)
{
    queueFixtureCase (tests, "EBUR128 Library", "Ebur128Test", eburGroup, [] (LoudnessTest& test) { test.runEburTest(); });
}

void LoudnessTest::runEburTest()
{
    constexpr double exactly = 0.000000000001;

    // Stage 1: y[n] = x[n] + 0.5 y[n-1], gain 2 at 0 Hz and 2/3 at half the rate.
    {
        LoudnessContourIIR filter;
        LoudnessContourIIR::Biquad biquad;
        biquad.b0 = 1.0;
        biquad.a1 = -0.5;
        filter.initialize (2, 48000.0, { biquad });

        EBUR_EXPECT (std::abs (filter.getMagnitude (0.0) - 2.0) < exactly, "std::abs(filter.getMagnitude(0.0) - 2.0) < 0.000000000001");
        EBUR_EXPECT (std::abs (filter.getMagnitude (24000.0) - (2.0 / 3.0)) < exactly,
                     "std::abs(filter.getMagnitude(24000.0) - (2.0 / 3.0)) < 0.000000000001");

        constexpr float stimulus[6] = { 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        constexpr double expected[6] = { 1.0, 2.0, 0.5, 1.0, 0.25, 0.5 };
        std::array<double, 6> output {};
        filter.processInterleaved (stimulus, output.data(), 3, 1.0);
        for (std::size_t i = 0; i < output.size(); ++i)
            EBUR_EXPECT (std::abs (output[i] - expected[i]) < exactly, "std::abs(output[i] - expected[i]) < 0.000000000001");

        filter.reset();
        std::array<double, 6> resetOutput {};
        filter.processInterleaved (stimulus, resetOutput.data(), 3, 1.0);
        EBUR_EXPECT (output == resetOutput, "output == resetOutput");
    }

    // Stage 2: every weighting is finite and repeats itself exactly after a reset.
    {
        std::array<double, 128> impulse {};
        impulse[0] = 1.0;

        const auto checkWeighting = [&impulse] (auto& weightingFilter)
        {
#define WEIGHTING_EXPECT(condition, text) LOUDNESS_TEST_EXPECT (condition, text, "operator()")
            for (const double frequency : { 50.0, 1000.0, 10000.0 })
                WEIGHTING_EXPECT (std::isfinite (weightingFilter.getMagnitude (frequency)),
                                  "std::isfinite(weightingFilter.getMagnitude(frequency))");

            const auto filterImpulse = [&]
            {
                std::array<double, 128> out {};
                if constexpr (std::is_same_v<std::decay_t<decltype (weightingFilter)>, KWeighting>)
                    weightingFilter.processInterleaved (impulse.data(), out.data(), (int) impulse.size(), 1.0);
                else
                    weightingFilter.process (0, impulse.data(), out.data(), (int) impulse.size(), 1.0);
                return out;
            };

            const auto firstOutput = filterImpulse();
            for (const double sample : firstOutput)
                WEIGHTING_EXPECT (std::isfinite (sample), "std::isfinite(sample)");

            weightingFilter.reset();
            const auto resetOutput = filterImpulse();
            WEIGHTING_EXPECT (firstOutput == resetOutput, "firstOutput == resetOutput");
#undef WEIGHTING_EXPECT
        };

        // One channel at 48 kHz; the K-weighting without its normalisation.
        const auto check = [&checkWeighting] (auto weightingFilter, auto... normalize)
        {
            weightingFilter.initialize (1, 48000.0, normalize...);
            checkWeighting (weightingFilter);
        };
        check (AWeighting {});
        check (CWeighting {});
        check (ITU468 {});
        check (ECMA418 {});
        check (KWeighting {}, false);
    }

    // Stage 3: normalised, the K-weighting passes 1 kHz at unit gain.
    {
        KWeighting kWeighting;
        kWeighting.initialize (1, 48000.0, true);
        EBUR_EXPECT (std::abs (kWeighting.getMagnitude (1000.0) - 1.0) < exactly,
                     "std::abs(kWeighting.getMagnitude(1000.0) - 1.0) < 0.000000000001");
    }

    // Stage 4: the running sums give the momentary loudness the buffer sum gives,
    // whether the input blocks match, double or halve the core's block.
    {
        const int B = getBlocksize();
        std::map<std::int64_t, double> momentary;

        for (const int S : { B, 2 * B, B / 2 })
        {
            m_reader.reset();
            m_reader.reset (formatManager.createReaderFor (
                juce::File::getCurrentWorkingDirectory().getChildFile ("test/pink-noise-5s-stereo.wav")));
            EBUR_EXPECT (m_reader != nullptr, "m_reader != nullptr");

            const int length = (int) m_reader->lengthInSamples;
            inputBuffer.setSize ((int) m_reader->numChannels, length);
            m_reader->read (&inputBuffer, 0, length, 0, true, true);
            const int padded = length == 0 ? 0 : (length + S - 1) / S * S;
            inputBuffer.setSize (inputBuffer.getNumChannels(), padded, true, true);

            for (const bool result : { false, true })
            {
                BlockFifo<float> fifo;
                fifo.initialize (1, B, 0);

                ebur128_state* state = ebur128_init (1, (unsigned long) m_reader->sampleRate, 31, result ? S : 0,
                                                     getGainCorrection() ? 1 : 0);
                if (state != nullptr && state->channels >= 1)
                    ebur128_set_channel (state, 0, EBUR128_LEFT);

                for (int p = 0; p < padded; p += S)
                {
                    const float* samples = inputBuffer.getNumChannels() > 0 ? inputBuffer.getReadPointer (0, p) : nullptr;
                    fifo.addSamples (0, samples, p, S, 1.0f);

                    for (int k = 0; fifo.available (0) >= B; k += B)
                    {
                        ebur128_add_frames (state, fifo.readPointer (0), (unsigned long) B, 1.0);
                        const double m = momentaryLoudness (state);
                        const std::int64_t key = (std::int64_t) p + k;

                        if (! result)
                        {
                            momentary[key] = m;
                        }
                        else
                        {
                            const auto baseline = (float) momentary[key];
                            const auto resultValue = (float) m;
                            EBUR_EXPECT (LoudnessParams::equalUI (baseline, resultValue), "LoudnessParams::equalUI(baseline, result)");
                        }

                        fifo.popBlock (0, B);
                    }
                }

                ebur128_destroy (&state);
            }

            momentary.clear();
        }
    }

    // Stage 5: ten minutes of seeded noise in four segments (one silent) through
    // a meter without running sums, one with them and one without loudness range.
    {
        constexpr int bufferLength = 3840000;
        constexpr int segmentLength = 960000;
        constexpr float segmentGains[4] = { 0.5f, 0.001f, 0.0f, 0.05f };
        constexpr std::int64_t totalSamples = 28800000;
        constexpr int chunkSizes[4] = { 997, 4096, 1500, 8192 };

        juce::AudioBuffer<float> noise (2, bufferLength);
        juce::Random random (3342);
        for (int i = 0; i < bufferLength; ++i)
        {
            const float g = segmentGains[i / segmentLength];
            noise.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * g);
            noise.setSample (1, i, (random.nextFloat() * 2.0f - 1.0f) * g);
        }

        LoudnessMeter unoptimized, optimized, withoutLRA;
        const std::pair<LoudnessMeter*, std::pair<int, bool>> setups[] = { { &unoptimized, { 0, true } },
                                                                           { &optimized, { 4096, true } },
                                                                           { &withoutLRA, { 0, false } } };
        for (const auto& [meter, setup] : setups)
        {
            meter->setRangeEnabled (setup.second);
            meter->initialize (2, 48000.0, LOUDNESS_TYPE_INTEGRATED_LINKED, setup.first, true, std::nullopt);
        }

        std::int64_t fed = 0;
        for (int n = 0; fed < totalSamples; ++n)
        {
            const int start = (int) (fed % bufferLength);
            const int count = (int) std::min<std::int64_t> ({ chunkSizes[n % 4], totalSamples - fed, bufferLength - start });
            for (int ch = 0; ch < 2; ++ch)
                for (auto* meter : { &unoptimized, &optimized, &withoutLRA })
                    meter->addSamples (ch, noise.getReadPointer (ch, start), count);
            fed += count;
        }

        for (auto* meter : { &unoptimized, &optimized, &withoutLRA })
            meter->flushLRA();

        const float integrated = unoptimized.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED, false);
        EBUR_EXPECT (std::isfinite (integrated), "std::isfinite(integrated)");
        EBUR_EXPECT (std::abs (integrated - optimized.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED, false)) < 0.0001f,
                     "std::abs(integrated - optimized.getMeasurement(0, LOUDNESS_TYPE_INTEGRATED_LINKED)) < 0.0001f");
        EBUR_EXPECT (std::isfinite (optimized.getLRA()), "std::isfinite(optimized.getLRA())");
        EBUR_EXPECT (std::abs (unoptimized.getLRA() - optimized.getLRA()) < 0.0001f,
                     "std::abs(unoptimized.getLRA() - optimized.getLRA()) < 0.0001f");
        EBUR_EXPECT (integrated == withoutLRA.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED, false),
                     "integrated == withoutLRA.getMeasurement(0, LOUDNESS_TYPE_INTEGRATED_LINKED)");
        EBUR_EXPECT (! std::isfinite (withoutLRA.getLRA()), "!std::isfinite(withoutLRA.getLRA())");
    }

    // Stage 6: the loudness range of the level sequences of EBU Tech 3342's
    // first four test signals: 20 s of a 1 kHz sine per level.
    {
        struct RangeCase
        {
            std::vector<float> levels;
            float expectedLra;
        };

        const RangeCase cases[] = { { { -20.0f, -30.0f }, 10.0f },
                                    { { -20.0f, -15.0f }, 5.0f },
                                    { { -40.0f, -20.0f }, 20.0f },
                                    { { -50.0f, -35.0f, -20.0f, -35.0f, -50.0f }, 15.0f } };
        constexpr int levelLength = 960000;

        for (const auto& rangeCase : cases)
        {
            const int total = levelLength * (int) rangeCase.levels.size();
            juce::AudioBuffer<float> tone (2, total);
            for (int i = 0; i < total; ++i)
            {
                const float level = rangeCase.levels[(std::size_t) (i / levelLength)];
                const double amplitude = std::isinf (level) ? 0.0 : std::pow (10.0, level / 20.0);
                const auto sample = (float) (std::sin (2.0 * M_PI * 1000.0 * i / 48000.0) * amplitude);
                tone.setSample (0, i, sample);
                tone.setSample (1, i, sample);
            }

            LoudnessMeter meter;
            meter.setRangeEnabled (true);
            meter.initialize (2, 48000.0, LOUDNESS_TYPE_INTEGRATED_LINKED, 4096, true, juce::AudioChannelSet::stereo());
            for (int p = 0; p < total; p += 4096)
            {
                const int count = std::min (4096, total - p);
                meter.addSamples (0, tone.getReadPointer (0, p), count);
                meter.addSamples (1, tone.getReadPointer (1, p), count);
            }
            meter.flushLRA();

            const float expectedLra = rangeCase.expectedLra;
            EBUR_EXPECT (std::abs ((double) meter.getLRA() - expectedLra) <= 1.0f, "std::abs(meter.getLRA() - expectedLra) <= 1.0f");
        }
    }

    // Stage 7: absolute loudness. Every stage above compares the core with itself, which an
    // offset common to all of it would pass. A 1 kHz sine in both channels of a stereo
    // programme at -23 and at -33 dBFS peak measures -23 and -33 LUFS integrated, and as
    // much momentary once its window is full (EBU Tech 3341's first two signals).
    {
        constexpr int toneLength = 960000;
        for (const float level : { -23.0f, -33.0f })
        {
            juce::AudioBuffer<float> tone (2, toneLength);
            const double amplitude = std::pow (10.0, level / 20.0);
            for (int i = 0; i < toneLength; ++i)
            {
                const auto sample = (float) (std::sin (2.0 * M_PI * 1000.0 * i / 48000.0) * amplitude);
                tone.setSample (0, i, sample);
                tone.setSample (1, i, sample);
            }

            for (const auto type : { LOUDNESS_TYPE_INTEGRATED_LINKED, LOUDNESS_TYPE_MOMENTARY_LINKED })
            {
                LoudnessMeter meter;
                meter.initialize (2, 48000.0, type, 4096, true, juce::AudioChannelSet::stereo());
                for (int p = 0; p < toneLength; p += 4096)
                {
                    const int count = std::min (4096, toneLength - p);
                    meter.addSamples (0, tone.getReadPointer (0, p), count);
                    meter.addSamples (1, tone.getReadPointer (1, p), count);
                }

                const float measured = meter.getMeasurement (0, type, false);
                EBUR_EXPECT (std::abs ((double) measured - level) <= 0.1, "std::abs(measured - level) <= 0.1");
            }
        }
    }
}

#undef EBUR_EXPECT
