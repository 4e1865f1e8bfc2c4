// A link to an address that came from outside the program (the update feed):
// it opens the address with the desktop's opener, started with an argument
// vector ({"xdg-open", address}), never through a shell. Only an address that
// parses as https and holds no quote, backtick, dollar, blank, backslash or
// control character is a link at all; the Update table shows any other as
// plain text. The launcher can be replaced (tests). Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

class PluginLinkButton : public juce::HyperlinkButton
{
public:
    // Starts a program from its argument vector; true when it was started.
    using Launcher = std::function<bool (const std::vector<std::string>& arguments)>;

    PluginLinkButton (const juce::String& address, Launcher launcher);

    // Points the link at another address (a reused table cell); an address
    // that is not safe leaves the link inert.
    void setAddress (const juce::String& address);
    const juce::String& getAddress() const noexcept { return address; }

    static bool isSafeAddress (const juce::String& address);

    // posix_spawnp of arguments[0] with the arguments, reaped on a thread of its own.
    static bool spawnDetached (const std::vector<std::string>& arguments);

    void clicked() override;

private:
    juce::String address;
    Launcher launcher;
};
