// A developer tool for scripts/run.sh: "measure FILE..." prints the integrated
// loudness and true peak of WAV or FLAC files, measured with the product's own
// meter; "demo FILE" writes the deterministic demo programme (32 s of stereo
// noise bands, tones and pauses at changing levels) that run.sh levels when it
// is given no file.
#include "files/LoudnessFileCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace
{
int measure (int argc, char** argv)
{
    int status = 0;
    for (int i = 2; i < argc; ++i)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[i]));
        const auto m = LoudnessFileCheck::measure (file, {});
        if (m.status != LoudnessFileCheck::Measured)
        {
            std::printf ("%s: not measured (%s)\n", argv[i], m.error.toRawUTF8());
            status = 1;
            continue;
        }
        std::printf ("%s: integrated %.1f LUFS, true peak %.1f dBTP\n", argv[i], m.values[LoudnessFileCheck::Integrated],
                     m.values[LoudnessFileCheck::TruePeak]);
    }
    return status;
}

// The demo programme: sections that a leveler should even out.
int demo (const char* path)
{
    constexpr double rate = 48000.0;
    struct Section
    {
        double seconds, levelDb, tone; // tone 0: noise band
    };
    const Section sections[] = { { 4, -32, 0 }, { 4, -14, 220 }, { 3, -40, 0 }, { 1, -90, 0 },
                                 { 5, -20, 0 }, { 4, -10, 440 }, { 6, -36, 330 }, { 5, -18, 0 } };

    int total = 0;
    for (const auto& s : sections)
        total += (int) (s.seconds * rate);

    juce::AudioBuffer<float> buffer (2, total);
    std::uint32_t seed = 0x4f726c65u; // fixed: the programme is the same on every machine
    float low[2] {};
    int start = 0;
    for (const auto& s : sections)
    {
        const int n = (int) (s.seconds * rate);
        const float gain = (float) std::pow (10.0, s.levelDb / 20.0);
        for (int i = 0; i < n; ++i)
        {
            // 2 Hz syllable-like envelope, faded over 10 ms at each section's edges.
            const double t = i / rate;
            const double edge = std::min ({ 1.0, t / 0.01, (s.seconds - t) / 0.01 });
            const double envelope = edge * (0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 2.0 * t));
            for (int c = 0; c < 2; ++c)
            {
                seed = seed * 1664525u + 1013904223u;
                const float white = (float) ((seed >> 8) * (1.0 / 8388608.0) - 1.0);
                low[c] += 0.05f * (white - low[c]);
                const double sample = s.tone > 0.0 ? std::sin (2.0 * juce::MathConstants<double>::pi * s.tone * (1.0 + 0.002 * c) * t)
                                                   : 4.0 * low[c];
                buffer.setSample (c, start + i, (float) (gain * envelope * sample));
            }
        }
        start += n;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path));
    juce::TemporaryFile temporary (file);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        if (writer == nullptr)
            return 1;
        stream.release();
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, total))
            return 1;
    }
    return temporary.overwriteTargetFileWithTemporary() ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "measure" && argc > 2)
        return measure (argc, argv);
    if (command == "demo" && argc == 3)
        return demo (argv[2]);

    std::fputs ("Usage: orlek-file-check measure FILE... | demo FILE\n", stderr);
    return 2;
}
