// The ARA tests build processors, engines and targets that post to the message
// thread: the test thread is the message thread for the whole run, and the
// process is the plug-in edition, as it is wherever the ARA side exists.
#include "JuceTestEnvironment.h"

#include "app/PluginEdition.h"

namespace ara_test_environment
{
namespace
{
class ARATestEnvironment : public JuceTestEnvironment
{
public:
    void SetUp() override
    {
        PluginEdition::set (PluginEdition::plugin);
        JuceTestEnvironment::SetUp();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new ARATestEnvironment());
} // namespace
} // namespace ara_test_environment
