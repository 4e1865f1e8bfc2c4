// Every instance starts the framework's plug-in message thread, which opens a
// connection to the X server at once, editor or not. When that server ends,
// the X library's default handler ends the whole process: a host that never
// showed the plug-in's editor (a headless renderer, a session on a display
// that was closed) would end with it. Here, for that one connection, the I/O
// error handler and the connection's exit handler let the host go on while
// the plug-in has no window on it: the message thread only stops watching the
// dead connection, so it does not wake for it forever. With a window open, the
// process ends as the X library would end it, as nothing can be shown any more
// and the framework's windows would keep talking to the connection. The
// handlers of every other connection of the process stay as they were.
//
// The framework's X system declarations come with its X headers; this file
// includes nothing of the product, whose names the X macros would break.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginDisplayLoss.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace PluginDisplayLoss
{
namespace
{
using ExitHandler = void (*) (::Display*, void*);
using SetExitHandler = void (*) (::Display*, ExitHandler, void*);

std::atomic<::Display*> guardedDisplay { nullptr };
std::atomic<XIOErrorHandler> previousIOErrorHandler { nullptr };

void say (const char* line)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line, std::strlen (line));
}

bool windowOpen() { return juce::ComponentPeer::getNumPeers() > 0; }

// The X library calls both on the thread whose X call found the connection
// broken (the message thread, or the one tearing the last instance down):
// first the process's I/O error handler, then the connection's exit handler.
int onIOError (::Display* display)
{
    if (display != guardedDisplay.load())
    {
        const auto previous = previousIOErrorHandler.load();
        return previous != nullptr ? previous (display) : 0;
    }

    say (windowOpen() ? "Orlek Gainwright: the connection to the X server broke while a window was open; ending.\n"
                      : "Orlek Gainwright: the connection to the X server broke; the plug-in goes on without it.\n");
    return 0;
}

void onConnectionLost (::Display* display, void*)
{
    if (windowOpen())
        std::exit (1); // what the X library's own exit handler does

    if (auto* symbols = juce::X11Symbols::getInstanceWithoutCreating())
    {
        // The library took the connection's lock for a process about to end;
        // every later use of the connection (its closing too) would wait for it.
        symbols->xUnlockDisplay (display);
        juce::LinuxEventLoop::unregisterFdCallback (symbols->xConnectionNumber (display));
    }
}

// The process's I/O error handler must not point into this library once a
// host has unloaded it: the one that was there before comes back, unless
// another took this one's place meanwhile.
struct HandlerRestorer
{
    ~HandlerRestorer()
    {
        using SetHandler = XIOErrorHandler (*) (XIOErrorHandler);
        void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr)
            return;
        if (auto* set = reinterpret_cast<SetHandler> (::dlsym (library, "XSetIOErrorHandler"));
            set != nullptr && installed.load())
        {
            if (const auto current = set (previousIOErrorHandler.load()); current != &onIOError)
                set (current);
        }
        ::dlclose (library);
    }

    std::atomic<bool> installed { false };
} handlerRestorer;
} // namespace

void keepHostThroughDisplayLoss()
{
    // Every call: the framework opens a new connection (at the same address,
    // maybe) after the last instance closed the one before.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    auto* symbols = juce::X11Symbols::getInstanceWithoutCreating();
    if (display == nullptr || symbols == nullptr)
        return;
    guardedDisplay.store (display);

    // The connection's exit handler exists since version 1.7 of the X library;
    // without it the library's default stays, and so does its I/O error handler.
    void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    auto* setExitHandler = library != nullptr ? reinterpret_cast<SetExitHandler> (::dlsym (library, "XSetIOErrorExitHandler")) : nullptr;
    if (setExitHandler != nullptr)
    {
        setExitHandler (display, &onConnectionLost, nullptr);
        if (const auto previous = symbols->xSetIOErrorHandler (&onIOError); previous != &onIOError)
            previousIOErrorHandler.store (previous);
        handlerRestorer.installed.store (true);
    }
    if (library != nullptr)
        ::dlclose (library); // drops only this reference: the framework keeps it loaded
}
} // namespace PluginDisplayLoss
