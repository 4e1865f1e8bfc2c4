// Which deliverable this process is: the standalone application or the plug-in.
// Each deliverable's entry sets it once before building a processor; defaults,
// host registration and the command line read it. Tests may switch it.
#pragma once

class PluginEdition
{
public:
    enum Kind : int
    {
        application = 0,
        plugin = 1
    };

    static void set (Kind kind) noexcept;
    static Kind get() noexcept;

    static bool isApplication() noexcept { return get() == application; }
    static bool isPlugin() noexcept { return get() == plugin; }
};
