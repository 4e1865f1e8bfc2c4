// Web links: which addresses open, that they open as {"xdg-open", address}
// without a shell, that a reused link button opens the address of its
// current row, and that the widget registry's links go the same way.
#include "ui/GuiComponentManager.h"
#include "ui/PluginLink.h"

#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

namespace plugin_link_test
{
namespace
{
// Records what would have been started.
struct RecordingLauncher
{
    RecordingLauncher()
    {
        PluginLink::setLauncher ([this] (const std::vector<std::string>& arguments)
        {
            launched.push_back (arguments);
            return true;
        });
    }
    ~RecordingLauncher() { PluginLink::setLauncher ({}); }

    std::vector<std::vector<std::string>> launched;
};

struct ClickableLink : PluginLinkButton
{
    using PluginLinkButton::clicked;
};
} // namespace

TEST (PluginLink, OnlyPlainHttpsAddressesOpenAsOneArgumentOfXdgOpen)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://example.org/a", true },
        { "HTTPS://example.org/download?v=6.1.6&os=linux#top", true },
        { "http://a", false },
        { "file:///etc/passwd", false },
        { "https://x/$(id)", false },
        { "https://x/`id`", false },
        { "https://x/a b", false },
        { "https://x/a\"b", false },
        { "https://x/a'b", false },
        { "https://x/a\\b", false },
        { "https://x/a\nb", false },
        { "https://x/a\tb", false },
        { "https://x/caf\xc3\xa9", false },
        { "https://", false },
        { "https:///etc/passwd", false },
        { " https://example.org/", false },
        { "javascript:alert(1)", false },
        { "", false },
    };

    RecordingLauncher launcher;
    for (const auto& [address, opens] : cases)
    {
        const auto text = juce::String::fromUTF8 (address);
        EXPECT_EQ (PluginLink::isLaunchable (text), opens) << address;
        launcher.launched.clear();
        EXPECT_EQ (PluginLink::open (text), opens) << address;
        if (opens)
        {
            ASSERT_EQ (launcher.launched.size(), 1u) << address;
            EXPECT_EQ (launcher.launched[0], (std::vector<std::string> { "xdg-open", address }));
        }
        else
        {
            EXPECT_TRUE (launcher.launched.empty()) << address;
        }
    }
}

// A table reuses one link button for the rows it shows: each click opens the
// address of the row set last, and an address that may not open is plain text.
TEST (PluginLink, AReusedButtonOpensItsCurrentRowsAddress)
{
    RecordingLauncher launcher;
    ClickableLink link;

    link.setLink ("first", "https://example.org/first");
    link.setLink ("second", "https://example.org/second");
    EXPECT_EQ (link.getButtonText(), "second");
    EXPECT_TRUE (link.isEnabled());
    link.clicked();
    ASSERT_EQ (launcher.launched.size(), 1u);
    EXPECT_EQ (launcher.launched[0][1], "https://example.org/second");

    link.setLink ("evil", "https://x/$(id)");
    EXPECT_FALSE (link.isLaunchable());
    EXPECT_FALSE (link.isEnabled());
    link.clicked();
    EXPECT_EQ (launcher.launched.size(), 1u);

    link.setLink ("third", "https://example.org/third?a=1&b=2");
    link.clicked();
    ASSERT_EQ (launcher.launched.size(), 2u);
    EXPECT_EQ (launcher.launched[1][1], "https://example.org/third?a=1&b=2");
}

// The registry's link buttons open through the same path, not the framework's shell.
TEST (PluginLink, RegistryLinksOpenWithoutAShell)
{
    RecordingLauncher launcher;
    GuiComponentManager manager;

    auto& link = manager.getHyperlinkButton ("Home", "https://example.org/a");
    ASSERT_NE (dynamic_cast<PluginLinkButton*> (&link), nullptr);
    link.triggerClick();
    WindowTestEnvironment::pumpUntil ([&] { return ! launcher.launched.empty(); });
    ASSERT_EQ (launcher.launched.size(), 1u);
    EXPECT_EQ (launcher.launched[0], (std::vector<std::string> { "xdg-open", "https://example.org/a" }));
}
} // namespace plugin_link_test
