// Web links that open in the desktop's browser. The framework's own link
// button hands the address to a shell; here an address opens only when it is
// a plain https address (no quote, backtick, dollar sign, blank or control
// character that a shell or a desktop launcher might read as its own), and it
// is handed over as one argument of "xdg-open", started without a shell.
//
// Threads: any; the launcher is replaced only while no link opens (tests).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace PluginLink
{
// True when the address may be opened: "https://" followed by a host, with
// no character outside printable ASCII and none of ' " ` $ \ or blank.
bool isLaunchable (const juce::String& address);

// Starts a program from an argument vector without waiting for it; false
// when it could not be started.
using Launcher = std::function<bool (const std::vector<std::string>& arguments)>;

// The launcher in use: posix_spawnp unless a test replaced it; an empty
// function restores that.
void setLauncher (Launcher launcher);

// Opens the address with {"xdg-open", address} when it is launchable; false
// when it is not, or the launcher failed.
bool open (const juce::String& address);
} // namespace PluginLink

// A link button whose click goes through PluginLink::open. setLink changes
// text and address together (a reused table cell shows its current row); an
// address that is not launchable shows as plain, unclickable text.
class PluginLinkButton : public juce::HyperlinkButton
{
public:
    PluginLinkButton() = default;
    PluginLinkButton (const juce::String& caption, const juce::URL& address);

    void setLink (const juce::String& caption, const juce::String& address);

    // True when a click opens the address.
    bool isLaunchable() const;
    const juce::String& getLink() const noexcept { return link; }

protected:
    void clicked() override;
    void clicked (const juce::ModifierKeys&) override { clicked(); }

private:
    void updateLaunchable();

    // The address as given: the framework's URL may rewrite its query.
    juce::String link;
};
