// "Common audio processor state": the generic processor gives back every host
// parameter from a state taken before they changed, in memory, and the changed
// values through a state file read by a second processor.
#include "PluginTests/PluginTest.h"

#include "PluginTests/PluginTestRequire.h"
#include "PluginTests/PluginTests.h"
#include "processor/PluginAudioProcessor.h"
#include "processor/PluginStateFile.h"

#include <cmath>
#include <vector>

namespace
{
// Ties the temporary state file to the test's scope. A failed pluginTestRequire throws, and the
// destructor still deletes the file while the stack unwinds.
class ScopedFileDelete
{
public:
    explicit ScopedFileDelete (juce::File file_) : file (std::move (file_)) {}
    ~ScopedFileDelete() { file.deleteFile(); }

    ScopedFileDelete (const ScopedFileDelete&) = delete;
    ScopedFileDelete& operator= (const ScopedFileDelete&) = delete;

    const juce::File file;
};

bool restored (float value, float recorded)
{
    return std::abs (value - recorded) < 0.00001f;
}
} // namespace

void PluginTest::queueAudioProcessorStateTests (PluginTests* tests)
{
    tests->queueTest ("Orlek Common", "Common audio processor state", [] { runAudioProcessorStateTest(); });
}

void PluginTest::runAudioProcessorStateTest()
{
    PluginAudioProcessor processor;
    juce::MemoryBlock state;
    // Must come before the probe loop: this block and the values vector record the same untouched
    // parameters, which the in-memory check compares later.
    processor.getStateInformation (state);

    const auto& parameters = processor.getParameters();
    std::vector<float> values;

    for (const auto* parameter : parameters)
        values.push_back (parameter->getValue());

    int accepted = 0;

    for (std::size_t k = 0; k < values.size(); ++k)
    {
        // The probe is the far end of the range, so 0.3 becomes 1 and 0.5 becomes 0. A value
        // between 0 and 1 is thus asked to move by at least half the range.
        parameters[(int) k]->setValueNotifyingHost (values[k] < 0.5f ? 1.0f : 0.0f);

        if (std::abs (parameters[(int) k]->getValue() - values[k]) > 0.000001f)
            ++accepted;
    }

    // If nothing had moved, the checks below would pass even with a restore that does nothing. An
    // empty parameter list fails here too.
    pluginTestRequire (accepted > 0, "expected generic processor parameters to accept probe values");

    // The file carries the probe values, not the defaults: a loader that restores nothing must
    // leave the second processor at values the file does not hold.
    std::vector<float> probes;

    for (const auto* parameter : parameters)
        probes.push_back (parameter->getValue());

    const ScopedFileDelete stateFile (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                          .getNonexistentChildFile ("orlek-common-audio-processor-state", ".preset", true));

    // Has to run while the processor still holds the probes, so before setStateInformation puts
    // the earlier values back.
    pluginTestRequire (PluginStateFile::saveProcessorState (processor, stateFile.file).wasOk(), "expected processor state file save to succeed");

    processor.setStateInformation (state.getData(), (int) state.getSize());

    for (std::size_t k = 0; k < values.size(); ++k)
        pluginTestRequire (restored (parameters[(int) k]->getValue(), values[k]),
                           "expected in-memory processor state to restore every registered parameter");

    juce::MemoryBlock saved;
    // Reading the raw file first separates a missing or empty file from a state that reads well
    // but is not applied.
    pluginTestRequire (PluginStateFile::readStateFile (stateFile.file, saved).wasOk(), "expected processor state file read to succeed");
    pluginTestRequire (saved.getSize() > 0, "expected processor state file to contain a state blob");

    // This processor never received the probes, so matching values must have come from the file.
    PluginAudioProcessor reloaded;
    pluginTestRequire (PluginStateFile::loadProcessorState (reloaded, stateFile.file).wasOk(), "expected processor state file load to succeed");

    const auto& reloadedParameters = reloaded.getParameters();
    // The loop below indexes the reloaded parameters up to probes.size(), so the counts have to
    // agree first.
    pluginTestRequire ((std::size_t) reloadedParameters.size() == probes.size(), "expected reloaded processor to register the same parameter count");

    for (std::size_t k = 0; k < probes.size(); ++k)
        pluginTestRequire (restored (reloadedParameters[(int) k]->getValue(), probes[k]),
                           "expected file-backed processor state to restore every registered parameter");
}
