// The test object of the ARA cases: its format manager and the temporary
// files a case writes, which go with it.
#include "LoudnessTest/LoudnessARATest.h"

LoudnessARATest::LoudnessARATest()
{
    m_formatManager.registerBasicFormats();
}

LoudnessARATest::~LoudnessARATest() = default;

LoudnessARATest::ARATargetsListener::~ARATargetsListener() = default;
LoudnessARATest::ARAStateChangeCounter::~ARAStateChangeCounter() = default;

juce::File LoudnessARATest::writeTemporaryWav (const juce::AudioBuffer<float>& buffer, double rate)
{
    temporaryFiles.push_back (std::make_unique<juce::TemporaryFile> (".wav"));
    const auto file = temporaryFiles.back()->getFile();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return {};

    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}
