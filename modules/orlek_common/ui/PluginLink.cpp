/*
 * Checks web addresses and passes the accepted ones to a launcher as a single argument. The button
 * keeps its address as text, and both its enabled state and its click go through the same check.
 * One launcher, guarded by a mutex, serves the whole process.
 */
#include "ui/PluginLink.h"

#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
bool spawn (const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;

    // posix_spawnp wants pointers to writable characters, so the strings are copied. The pointers
    // in argv lead into these copies, which must stay unchanged until the call returns.
    std::vector<std::string> copies (arguments);
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;

    // The opener hands the address to the browser and ends; it is reaped
    // aside so that no zombie stays and the caller does not wait.
    std::thread ([pid]
    {
        int status = 0;
        // A signal can interrupt the wait before the child has ended; only then is it repeated,
        // while any other error ends the loop.
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

std::mutex launcherMutex;
PluginLink::Launcher launcherInUse;
} // namespace

bool PluginLink::isLaunchable (const juce::String& address)
{
    const auto text = address.toStdString();
    static const std::string scheme = "https://";
    if (text.size() <= scheme.size() || juce::String (text.substr (0, scheme.size())).compareIgnoreCase (scheme) != 0)
        return false;

    // Read as unsigned, the UTF-8 bytes of a non-ASCII character are 0x80 or more and so are
    // refused.
    for (const unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\'' || c == '`' || c == '$' || c == '\\')
            return false;

    const char first = text[scheme.size()];
    return first != '/' && first != '?' && first != '#' && first != '@' && first != ':';
}

void PluginLink::setLauncher (Launcher launcher)
{
    const std::lock_guard<std::mutex> lock (launcherMutex);
    launcherInUse = std::move (launcher);
}

bool PluginLink::open (const juce::String& address)
{
    if (! isLaunchable (address))
        return false;

    // The launcher is copied under the lock and called after its release, so one that calls
    // setLauncher itself does not deadlock.
    Launcher launcher;
    {
        const std::lock_guard<std::mutex> lock (launcherMutex);
        launcher = launcherInUse;
    }

    const std::vector<std::string> arguments { "xdg-open", address.toStdString() };
    return launcher != nullptr ? launcher (arguments) : spawn (arguments);
}

PluginLinkButton::PluginLinkButton (const juce::String& caption, const juce::URL& address)
    : juce::HyperlinkButton (caption, address), link (address.toString (true))
{
    updateLaunchable();
}

void PluginLinkButton::setLink (const juce::String& caption, const juce::String& address)
{
    if (getButtonText() != caption)
        setButtonText (caption);
    if (link != address)
    {
        link = address;
        setURL (juce::URL (address));
    }
    updateLaunchable();
}

bool PluginLinkButton::isLaunchable() const
{
    return PluginLink::isLaunchable (link);
}

void PluginLinkButton::clicked()
{
    PluginLink::open (link);
}

void PluginLinkButton::updateLaunchable()
{
    const bool launchable = isLaunchable();
    setEnabled (launchable);
    setMouseCursor (launchable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    setTooltip (launchable ? link : juce::String());
}
