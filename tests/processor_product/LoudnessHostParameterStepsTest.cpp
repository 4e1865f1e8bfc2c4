// The int and bool host parameters are stepped (discrete, with their step
// counts), and that changed nothing a host stored: states saved while the ints
// were continuous load into the same values and the same normalised host values.
#include "ProcessorProductTestSupport.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#if defined(ORLEK_PROCESSOR_PRODUCT_DATA_DIR)

namespace loudness_host_parameter_steps_test
{
namespace
{
// "<id> <value> <normalised host value>" per int and bool host parameter, in
// host order, as the processor held them right after writing the state file.
struct SavedValue
{
    juce::String id;
    int value;
    float normalised;
};

std::vector<SavedValue> readSavedValues (const juce::File& file)
{
    std::vector<SavedValue> values;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields.size() == 3)
            values.push_back ({ fields[0], fields[1].getIntValue(), fields[2].getFloatValue() });
    }
    return values;
}
} // namespace

TEST (LoudnessHostParameterSteps, StatesSavedWithContinuousIntsLoadIdentically)
{
    const juce::File data (ORLEK_PROCESSOR_PRODUCT_DATA_DIR);

    for (const auto kind : { PluginEdition::application, PluginEdition::plugin })
    {
        const ScopedEdition edition (kind);
        const juce::String name = kind == PluginEdition::application ? "application" : "plugin";
        SCOPED_TRACE (name.toStdString());

        juce::MemoryBlock state;
        ASSERT_TRUE (data.getChildFile ("state-before-discrete-ints-" + name + ".state").loadFileAsData (state));
        const auto saved = readSavedValues (data.getChildFile ("state-before-discrete-ints-" + name + ".values"));
        ASSERT_FALSE (saved.empty());

        LoudnessAudioProcessor processor;
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        std::size_t next = 0;
        for (auto* parameter : processor.getParameters())
        {
            const int hostIndex = parameter->getParameterIndex();
            const int intIndex = processor.getIntIndexForHost (hostIndex);
            const int boolIndex = processor.getBoolIndexForHost (hostIndex);
            if (intIndex < 0 && boolIndex < 0)
                continue;

            ASSERT_LT (next, saved.size());
            const auto& expected = saved[next++];
            const auto id = intIndex >= 0 ? PluginParams::getIntParamId (intIndex) : PluginParams::getBoolParamId (boolIndex);
            ASSERT_EQ (id, expected.id) << "host order changed at " << hostIndex;

            const PluginParams& store = processor.engine;
            const int value = intIndex >= 0 ? store.intValues[static_cast<size_t> (intIndex)].load()
                                            : static_cast<int> (store.boolValues[static_cast<size_t> (boolIndex)]);
            EXPECT_EQ (value, expected.value) << id;
            EXPECT_FLOAT_EQ (parameter->getValue(), expected.normalised) << id;
        }
        EXPECT_EQ (next, saved.size());
    }
}

#endif
} // namespace loudness_host_parameter_steps_test
