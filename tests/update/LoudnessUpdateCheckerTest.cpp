// The update check against a local server: what the table shows after a good
// feed, an empty product list, data that is not JSON or nests too deep, a closed port, too many
// redirects or one to http, an answer too long, a server that never answers
// or stalls, a certificate the client was not told to trust; and Cancel while
// the answer stalls. No test reaches the network.
#include "DisplayRequired.h"
#include "TestFeedServer.h"

#include "app/PluginCommandLine.h"
#include "engine/Loudness.h"
#include "interface/LoudnessInterfaceManager.h"
#include "processor/LoudnessAudioProcessor.h"
#include "update/LoudnessUpdateChecker.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loudness_update_checker_test
{
namespace
{
using Answer = TestFeedServer::Answer;
using Mode = TestFeedServer::Mode;

const std::string goodFeed = R"({ "projects": [
    { "name": "Gainwright", "version": "6.1.6", "download": "https://orlek.example/download/gainwright" },
    { "name": "Other", "version": "2.0", "download": "https://orlek.example/download/other" } ] })";

// A feed of exactly this many bytes that parses: the good feed padded with blanks.
std::string feedOfSize (size_t size)
{
    auto text = goodFeed;
    text.resize (size, ' ');
    return text;
}

// An inline check (no window) with the test CA trusted.
struct Check
{
    explicit Check (PluginUpdateFetchOptions options) : checker (&receiver, std::move (options)) {}

    std::atomic<bool> stop { false };
    juce::StringArray statuses;
    PluginProgressWindow::Receiver receiver { [this] { return stop.load(); }, [] (double) {},
                                              [this] (const juce::String& s) { statuses.add (s); } };
    LoudnessUpdateChecker checker;
};

PluginUpdateFetchOptions optionsFor (const std::string& address)
{
    auto options = LoudnessUpdateChecker::defaultFeedOptions();
    options.address = address;
    options.caFile = TestFeedServer::dataFile ("test-ca.pem");
    return options;
}

// A port on which nothing listens.
int closedPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local));
    socklen_t length = sizeof (local);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &length);
    ::close (fd);
    return ntohs (local.sin_port);
}

// "/update/latest.json" redirects hops times ("/hop/1", "/hop/2", ...) before the feed.
TestFeedServer::Handler redirects (int hops, const std::string& feed = goodFeed)
{
    return [hops, feed] (const std::string& path) -> Answer
    {
        const int hop = path == "/update/latest.json" ? 0 : std::stoi (path.substr (5));
        return hop < hops ? TestFeedServer::redirect ("/hop/" + std::to_string (hop + 1)) : TestFeedServer::ok (feed);
    };
}

TestFeedServer::Handler serve (Answer answer)
{
    return [answer] (const std::string&) { return answer; };
}
} // namespace

TEST (LoudnessUpdateChecker, AGoodFeedGivesItsRowsInOrder)
{
    TestFeedServer server (Mode::tls, [] (const std::string& path)
    { return path == "/update/latest.json" ? TestFeedServer::ok (goodFeed) : TestFeedServer::status (404, "Not Found"); });
    Check check (optionsFor (server.address ("/update/latest.json")));

    EXPECT_TRUE (check.checker.run());
    EXPECT_EQ (check.checker.getState(), UPDATE_CHECK_DONE) << check.checker.getFetchError();
    ASSERT_EQ (check.checker.getRows().size(), 2u);
    EXPECT_EQ (check.checker.getRows()[0].name, "Gainwright");
    EXPECT_EQ (check.checker.getRows()[0].version, "6.1.6");
    EXPECT_EQ (check.checker.getRows()[0].download, "https://orlek.example/download/gainwright");
    EXPECT_EQ (check.checker.getRows()[1].name, "Other");
    EXPECT_TRUE (check.statuses.contains ("fetching update info ..."));
}

// Every outcome as the table shows it: the feed's rows (possibly none) when
// the check ended done, else the one failure row.
TEST (LoudnessUpdateChecker, EachOutcomeGivesTheFeedsRowsOrTheFailureRow)
{
    struct Case
    {
        const char* what;
        Mode mode;
        TestFeedServer::Handler handler;
        size_t rows; // SIZE_MAX: the failure row
        std::function<void (PluginUpdateFetchOptions&, const TestFeedServer&)> adjust;
    };
    const auto failed = std::numeric_limits<size_t>::max();
    const auto none = [] (PluginUpdateFetchOptions&, const TestFeedServer&) {};
    const size_t mebibyte = 1u << 20;

    const Case cases[] = {
        { "empty product list", Mode::tls, serve (TestFeedServer::ok (R"({ "projects": [] })")), 0, none },
        { "not JSON", Mode::tls, serve (TestFeedServer::ok ("hello, this is not a feed")), failed, none },
        { "no product list", Mode::tls, serve (TestFeedServer::ok ("{}")), failed, none },
        { "100 kB of nested arrays", Mode::tls, serve (TestFeedServer::ok ("{ \"projects\": " + std::string (100000, '[') + " }")),
          failed, none },
        { "HTTP 404", Mode::tls, serve (TestFeedServer::status (404, "Not Found")), failed, none },
        { "closed port", Mode::tls, serve (TestFeedServer::ok (goodFeed)), failed,
          [] (PluginUpdateFetchOptions& o, const TestFeedServer&)
          { o.address = "https://127.0.0.1:" + juce::String (closedPort()) + "/update/latest.json"; } },
        { "five redirects", Mode::tls, redirects (5), 2, none },
        { "six redirects", Mode::tls, redirects (6), failed, none },
        { "redirect to http", Mode::tls, serve (TestFeedServer::ok (goodFeed)), failed,
          [] (PluginUpdateFetchOptions& o, const TestFeedServer& httpsServer)
          {
              // The plain server below serves the good feed; only the
              // redirect's scheme keeps it out.
              static std::unique_ptr<TestFeedServer> plain;
              plain = std::make_unique<TestFeedServer> (Mode::plain, serve (TestFeedServer::ok (goodFeed)));
              static std::unique_ptr<TestFeedServer> redirecting;
              redirecting = std::make_unique<TestFeedServer> (
                  Mode::tls, serve (TestFeedServer::redirect (plain->address ("/update/latest.json"))));
              o.address = redirecting->address ("/update/latest.json");
              juce::ignoreUnused (httpsServer);
          } },
        { "body of exactly 1 MiB", Mode::tls, serve (TestFeedServer::ok (feedOfSize (mebibyte), false)), 2, none },
        { "body over 1 MiB, length given", Mode::tls, serve (TestFeedServer::ok (feedOfSize (mebibyte + 1), true)),
          failed, none },
        { "body over 1 MiB, no length", Mode::tls, serve (TestFeedServer::ok (feedOfSize (mebibyte + 1), false)),
          failed, none },
        { "server that never answers", Mode::silent, serve ({}), failed, none },
        { "answer that stalls", Mode::tls, serve ({ "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{", true }), failed,
          [] (PluginUpdateFetchOptions& o, const TestFeedServer&) { o.stallTimeoutMs = 1000; } },
        { "CA not given", Mode::tls, serve (TestFeedServer::ok (goodFeed)), failed,
          [] (PluginUpdateFetchOptions& o, const TestFeedServer&) { o.caFile = {}; } },
    };

    for (const auto& c : cases)
    {
        TestFeedServer server (c.mode, c.handler);
        auto options = optionsFor (server.address ("/update/latest.json"));
        c.adjust (options, server);

        LoudnessUpdateChecker::feedOptions() = options;
        std::atomic<bool> stop { false };
        const PluginProgressWindow::Receiver receiver { [&] { return stop.load(); }, [] (double) {}, [] (const juce::String&) {} };
        const auto rows = LoudnessUpdateChecker::runCheck (nullptr, &receiver);

        if (c.rows == failed)
        {
            EXPECT_EQ (rows.size(), 1u) << c.what;
            if (rows.size() == 1)
            {
                EXPECT_EQ (rows[0].name, "update check failed") << c.what;
                EXPECT_EQ (rows[0].version, "-") << c.what;
                EXPECT_EQ (rows[0].download, LoudnessUpdateChecker::homePageAddress) << c.what;
            }
        }
        else
        {
            EXPECT_EQ (rows.size(), c.rows) << c.what;
            if (! rows.empty())
            {
                EXPECT_EQ (rows[0].version, "6.1.6") << c.what;
            }
        }
    }
    LoudnessUpdateChecker::feedOptions() = LoudnessUpdateChecker::defaultFeedOptions();
}

// Why a failed fetch failed, for the cases whose failure could come from
// elsewhere: the limit itself, not some other fault.
TEST (LoudnessUpdateChecker, FailuresComeFromTheirLimits)
{
    {
        TestFeedServer server (Mode::tls, redirects (6));
        Check check (optionsFor (server.address ("/update/latest.json")));
        check.checker.run();
        EXPECT_EQ (check.checker.getState(), UPDATE_CHECK_IDLE);
        EXPECT_EQ (check.checker.getError(), LoudnessUpdateChecker::connectError);
        EXPECT_TRUE (check.checker.getFetchError().containsIgnoreCase ("redirect")) << check.checker.getFetchError();
        EXPECT_EQ (server.requests.load(), 6); // the original and five followed
    }
    {
        TestFeedServer server (Mode::tls, serve (TestFeedServer::ok (feedOfSize ((1u << 20) + 1), false)));
        Check check (optionsFor (server.address ("/update/latest.json")));
        check.checker.run();
        EXPECT_TRUE (check.checker.getFetchError().contains ("longer than")) << check.checker.getFetchError();
    }
    {
        TestFeedServer server (Mode::tls, serve (TestFeedServer::ok (goodFeed)));
        auto options = optionsFor (server.address ("/update/latest.json"));
        options.caFile = {};
        Check check (options);
        check.checker.run();
        EXPECT_TRUE (check.checker.getFetchError().containsIgnoreCase ("certificate")) << check.checker.getFetchError();
    }
    {
        // Not even started: the address itself must be https.
        Check check (optionsFor ("http://127.0.0.1:1/update/latest.json"));
        check.checker.run();
        EXPECT_EQ (check.checker.getState(), UPDATE_CHECK_IDLE);
    }
}

// Cancel while the answer stalls ends the transfer: the check ends failed by
// the stop request, long before the stall bound, which is set far away.
TEST (LoudnessUpdateChecker, CancelEndsAStalledCheck)
{
    TestFeedServer server (Mode::tls, serve ({ "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{", true }));
    auto options = optionsFor (server.address ("/update/latest.json"));
    options.stallTimeoutMs = 600000;
    options.totalTimeoutMs = 600000;
    Check check (options);

    std::thread canceller ([&]
    {
        while (server.stalled.load() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        check.stop = true;
    });
    const auto start = juce::Time::getMillisecondCounterHiRes();
    check.checker.run();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    canceller.join();

    EXPECT_EQ (check.checker.getState(), UPDATE_CHECK_IDLE);
    EXPECT_EQ (check.checker.getFetchError(), "cancelled");
    EXPECT_TRUE (check.checker.getRows().empty());
    RecordProperty ("checkMs", (int) elapsed);
}

// Two checks in a row: the second's outcome replaces the first's completely.
TEST (LoudnessUpdateChecker, ASecondCheckReplacesTheRows)
{
    TestFeedServer server (Mode::tls, serve (TestFeedServer::ok (goodFeed)));
    const PluginProgressWindow::Receiver receiver { [] { return false; }, [] (double) {}, [] (const juce::String&) {} };

    LoudnessUpdateChecker::feedOptions() = optionsFor (server.address ("/update/latest.json"));
    EXPECT_EQ (LoudnessUpdateChecker::runCheck (nullptr, &receiver).size(), 2u);

    LoudnessUpdateChecker::feedOptions().address = "https://127.0.0.1:" + juce::String (closedPort()) + "/update/latest.json";
    const auto rows = LoudnessUpdateChecker::runCheck (nullptr, &receiver);
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].name, "update check failed");

    LoudnessUpdateChecker::feedOptions() = LoudnessUpdateChecker::defaultFeedOptions();
}

// Behind its progress window: Cancel while the answer stalls ends the
// transfer, the worker returns by itself (it records the stop request as the
// reason, which a killed worker could not) and the check ends failed.
TEST (LoudnessUpdateChecker, CancelInTheWindowEndsAStalledCheck)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    PluginCommandLine::setArguments ({});
    PluginCommandLine::resetCachedPredicates();

    TestFeedServer server (Mode::tls, serve ({ "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{", true }));
    auto options = optionsFor (server.address ("/update/latest.json"));
    options.stallTimeoutMs = 600000;
    options.totalTimeoutMs = 600000;
    LoudnessUpdateChecker checker (nullptr, options);
    ASSERT_TRUE (checker.getProgressWindow().hasWindow());

    // Presses Cancel once the server holds the answer, from the loop the wait pumps.
    struct Presser : juce::Timer
    {
        LoudnessUpdateChecker& checker;
        TestFeedServer& server;
        Presser (LoudnessUpdateChecker& c, TestFeedServer& s) : checker (c), server (s) { startTimer (10); }
        void timerCallback() override
        {
            auto* alert = checker.getProgressWindow().getAlertWindow();
            if (server.stalled.load() == 0 || alert == nullptr || ! alert->isCurrentlyModal())
                return;
            for (auto* child : alert->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Cancel")
                {
                    stopTimer();
                    button->triggerClick();
                }
        }
    } presser (checker, server);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (checker.run());
    RecordProperty ("checkMs", (int) (juce::Time::getMillisecondCounterHiRes() - start));

    EXPECT_EQ (checker.getState(), UPDATE_CHECK_IDLE);
    EXPECT_EQ (checker.getFetchError(), "cancelled");
}

// Attached to an editor's interface manager while it runs: the engine's layout
// listeners hear the start and the end of the check, and the checker has left
// the manager when the handler returns.
TEST (LoudnessUpdateChecker, TheEnginesLayoutListenersHearStartAndEnd)
{
    struct LayoutCounter : LoudnessListener
    {
        void layoutChanged() override { ++count; }
        std::atomic<int> count { 0 };
    } counter;

    LoudnessAudioProcessor processor;
    LoudnessInterfaceManager manager;
    LoudnessInterfaceSet set;
    set.loudness = &processor.engine;
    set.lookAndFeelManager = processor.engine.lookAndFeelManagerInUse;
    set.processor = &processor;
    manager.setInterfaces (set);
    processor.engine.loudnessListeners.attach (&counter);

    TestFeedServer server (Mode::tls, serve (TestFeedServer::ok (goodFeed)));
    LoudnessUpdateChecker::feedOptions() = optionsFor (server.address ("/update/latest.json"));
    const PluginProgressWindow::Receiver receiver { [] { return false; }, [] (double) {}, [] (const juce::String&) {} };
    const auto rows = LoudnessUpdateChecker::runCheck (&manager, &receiver);
    LoudnessUpdateChecker::feedOptions() = LoudnessUpdateChecker::defaultFeedOptions();

    processor.engine.loudnessListeners.detach (&counter);
    EXPECT_EQ (rows.size(), 2u);
    EXPECT_EQ (counter.count.load(), 2);
    EXPECT_EQ (manager.getNumObservers(), 0);
}

// A quit requested while the answer stalls ends the check at once, so that the
// application's loop is not held by it. Run in a process of its own: a quit
// request stays for the life of the message manager.
TEST (LoudnessUpdateCheckerDeathTest, AQuitRequestEndsAStalledCheck)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            TestFeedServer server (Mode::tls, serve ({ "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{", true }));
            auto options = optionsFor (server.address ("/update/latest.json"));
            options.stallTimeoutMs = 5000; // without the quit, the stall bound ends it, as "timed out"
            Check check (options);
            std::thread quitter ([&]
            {
                while (server.stalled.load() == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                juce::MessageManager::getInstance()->stopDispatchLoop();
            });
            check.checker.run();
            quitter.join();
            std::fprintf (stderr, "fetch error: %s\n", check.checker.getFetchError().toRawUTF8());
            std::_Exit (check.checker.getFetchError() == "cancelled" ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "fetch error: cancelled");
}
} // namespace loudness_update_checker_test
