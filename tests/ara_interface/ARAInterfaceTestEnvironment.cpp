// The interface of the plug-in's ARA side is drawn and hovered on the X server:
// the test thread is the message thread, the window-manager atoms exist before
// the framework opens the display, and the process is the plug-in edition.
#include "WindowTestEnvironment.h"

#include "app/PluginEdition.h"

namespace ara_interface_test_environment
{
namespace
{
class ARAInterfaceTestEnvironment : public WindowTestEnvironment
{
public:
    void SetUp() override
    {
        PluginEdition::set (PluginEdition::plugin);
        WindowTestEnvironment::SetUp();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new ARAInterfaceTestEnvironment());
} // namespace
} // namespace ara_interface_test_environment
