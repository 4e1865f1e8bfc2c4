// The processor tests need a message manager (the host bridge records undo steps
// only on the message thread, and plug-in hosting runs there), so the test
// thread becomes the message thread for the whole run.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <memory>

namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
} // namespace
