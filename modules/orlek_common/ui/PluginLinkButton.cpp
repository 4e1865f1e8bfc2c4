/*
 * A link button that starts an opener program for its address. Setting an address takes any text
 * and shows it as caption and tooltip; the check comes with the click, which does nothing for a
 * refused address. A launcher given to the constructor replaces the built-in spawning.
 */
#include "ui/PluginLinkButton.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

PluginLinkButton::PluginLinkButton (const juce::String& a, Launcher l) : launcher (std::move (l))
{
    setAddress (a);
}

void PluginLinkButton::setAddress (const juce::String& a)
{
    address = a;
    if (getButtonText() != a)
        setButtonText (a);
    // The framework's own launch (which would go through a shell) never runs: clicked() is ours.
    setURL (juce::URL (a));
    setTooltip (a);
}

bool PluginLinkButton::isSafeAddress (const juce::String& a)
{
    // The prefix is 8 characters long, so at least one more must follow; it is matched in lower
    // case only.
    if (! a.startsWith ("https://") || a.length() <= 8)
        return false;
    for (auto p = a.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '$' || c == ' ' || c == '\\')
            return false;
    }
    const juce::URL url (a);
    return url.isWellFormed() && url.getDomain().isNotEmpty();
}

bool PluginLinkButton::spawnDetached (const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    // The closing null tells posix_spawnp where the arguments end.
    argv.push_back (nullptr);

    pid_t pid = 0;
    if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // The opener returns at once; its exit status is read so that no zombie stays.
    std::thread ([pid] { int status = 0; waitpid (pid, &status, 0); }).detach();
    return true;
}

void PluginLinkButton::clicked()
{
    if (! isSafeAddress (address))
        return;
    // The conditional yields a temporary launcher, which the const reference keeps alive until the
    // function ends.
    const auto& open = launcher ? launcher : Launcher (&PluginLinkButton::spawnDetached);
    open ({ "xdg-open", address.toStdString() });
}
