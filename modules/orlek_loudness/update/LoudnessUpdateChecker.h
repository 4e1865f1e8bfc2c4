// The Update page's check: fetches the maker's update feed on a worker thread
// behind a progress window ("Checking for updates ..." with Cancel), parses it
// and gives the rows the page's table shows: the feed's products, or the one
// failure row {"update check failed", "-", home page} whenever the check did
// not end in its done state (no connection, bad certificate, too many or
// non-https redirects, an answer too long or stalled, invalid data, Cancel).
//
// Nothing checks on its own: a check runs when the page's button calls
// runCheck. Threads: runCheck on the message thread, which keeps serving its
// events while the worker fetches (the progress window's wait); the worker
// polls the window's stop request, so Cancel and the window's destruction end
// the transfer within about 50 ms and the worker is joined, never killed.
#pragma once

#include "core/StateMachine.h"
#include "interface/LoudnessInterfaceObserver.h"
#include "ui/PluginProgressWindow.h"
#include "update/PluginUpdateChecker.h"
#include "update/PluginUpdateFetch.h"

#include <functional>
#include <vector>

class LoudnessInterfaceManager;

enum UpdateCheckState
{
    UPDATE_CHECK_IDLE = 0,    // no check has run yet, or the last one failed
    UPDATE_CHECK_RUNNING = 1, // the worker is fetching
    UPDATE_CHECK_DONE = 2     // the feed was fetched and parsed without error
};

class LoudnessUpdateChecker : public LoudnessInterfaceObserver, public StateMachine<UpdateCheckState>
{
public:
    static constexpr const char* feedAddress = "https://updates.orlek.example/update/latest.json";
    static constexpr const char* homePageAddress = "https://orlek.example";
    static constexpr const char* failureName = "update check failed";
    static constexpr const char* connectError = "Could not connect to the Orlek Software update service.";

    // The fetch settings of a check: the feed address and the limits. Tests
    // point feedOptions() at a local server and its CA file.
    static PluginUpdateFetchOptions defaultFeedOptions();
    static PluginUpdateFetchOptions& feedOptions();

    // Message thread. Runs one whole check and returns the table's rows:
    // a copy of the feed's rows when it ended done (possibly none), else the
    // failure row. With a receiver (or in capture and test modes) the check
    // runs inline on this thread and the receiver's shouldStop cancels it.
    // manager: the editor's interface manager the checker attaches to while
    // it runs (null: none; the engine's layout listeners are then not told).
    static std::vector<PluginUpdateProject> runCheck (LoudnessInterfaceManager* manager,
                                                      const PluginProgressWindow::Receiver* receiver = nullptr);

    // The single row a failed check shows.
    static std::vector<PluginUpdateProject> failureRows();

    explicit LoudnessUpdateChecker (const PluginProgressWindow::Receiver* receiver = nullptr,
                                    PluginUpdateFetchOptions options = feedOptions());
    ~LoudnessUpdateChecker() override;

    // Worker: fetches and parses the feed, stores the rows and sets the
    // state (running, then done or idle). shouldStop is polled throughout.
    // An exception ends it as a failed check.
    void checkThread (const std::function<bool()>& shouldStop);

    // Runs checkThread behind the progress window (or inline); true when the
    // window's wait ended with the worker finished (not cancelled). Cancel,
    // the receiver's shouldStop and a quit request of the application stop it.
    bool run();

    // The rows of the last successful check; read after the worker ended.
    const std::vector<PluginUpdateProject>& getRows() const noexcept { return rows; }
    // Why the last check failed (not shown): the parser's error or the
    // connection error; getFetchError tells why the fetch failed.
    const juce::String& getError() const noexcept { return error; }
    const juce::String& getFetchError() const noexcept { return fetchError; }

    PluginProgressWindow& getProgressWindow() noexcept { return progressWindow; }

    void managerAttached (LoudnessInterfaceManager* manager) override;
    void managerDetaching (LoudnessInterfaceManager* manager) override;

private:
    void notifyLayout();

    PluginUpdateFetchOptions options;
    std::vector<PluginUpdateProject> rows;
    juce::String error, fetchError;
    LoudnessInterfaceManager* attachedTo = nullptr;

    // Last, so that it goes first: its destruction stops and joins the worker
    // before the members the worker writes go.
    PluginProgressWindow progressWindow;
};
