// The test window: rows follow the cases, a burst of status changes costs one
// table refresh, sorting is always descending and later statuses still find
// their case, and auto-sizing has a floor.
#include "SelfTestSupport.h"

#include "JuceTestEnvironment.h"
#include "PluginTests/PluginTest.h"
#include "PluginTests/PluginTestGui.h"

#include <thread>

namespace juce
{
// The framework's own dispatch of one pending message (Linux message loop);
// the tests run message-loop turns with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace plugin_test_gui_test
{
using namespace selftest;

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());

void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Counts the refresh messages the window receives, and the table's reads of
// the row count, which only a refresh makes while the window is not on screen.
class CountingWindow : public PluginTestGuiStandard
{
public:
    int getNumRows() override
    {
        ++rowCountReads;
        return PluginTestGuiStandard::getNumRows();
    }

    void handleCommandMessage (int commandId) override
    {
        ++refreshMessages;
        PluginTestGuiStandard::handleCommandMessage (commandId);
    }

    std::atomic<int> rowCountReads { 0 };
    int refreshMessages = 0;
};

std::vector<std::string> subtests (const PluginTestGuiStandard& window)
{
    std::vector<std::string> names;
    for (const auto& row : window.getRows())
        names.push_back (row.subtest);
    return names;
}
} // namespace

TEST (PluginTestGuiTest, ABurstOfRowUpdatesWithinOneLoopTurnCostsOneRefresh)
{
    CountingWindow window;
    const int id = window.insertTest ("G", "case");
    runPendingMessages();
    ASSERT_EQ (window.refreshMessages, 1);
    const int readsBefore = window.rowCountReads.load();

    std::thread worker ([&window, id]
    {
        for (int i = 0; i < 300; ++i)
            window.updateRowStatus (id, i % 2 == 0 ? "Running..." : "Success");
    });
    worker.join();
    runPendingMessages();

    EXPECT_EQ (window.refreshMessages, 2);
    const int readsPerRefresh = window.rowCountReads.load() - readsBefore;
    EXPECT_GT (readsPerRefresh, 0);
    EXPECT_EQ (window.getRows()[0].status, "Success");

    // The next change after a refresh asks for one again.
    window.updateRowStatus (id, "Failure");
    runPendingMessages();
    EXPECT_EQ (window.refreshMessages, 3);
    EXPECT_EQ (window.rowCountReads.load() - readsBefore, 2 * readsPerRefresh);
}

TEST (PluginTestGuiTest, RowsFollowTheCasesAndTheCaseRunAtOnceShowsSuccessFirst)
{
    // The filter leaves of the product-independent cases only the one run at once.
    const ScopedArguments arguments ({ "--test-thread-count=1", "--test-substr=fails" });
    CountingWindow window;
    window.start ({ &PluginTest::queueAllTests, [] (PluginTests* tests)
    {
        tests->queueTest ("Other", "fails", [] { throw std::runtime_error ("expected nothing"); });
    } });

    // The case run at once has ended before the first refresh.
    EXPECT_EQ (window.refreshMessages, 0);
    ASSERT_GE (window.getRows().size(), 1);
    EXPECT_EQ (window.getRows()[0].test, "SQLite test");
    EXPECT_EQ (window.getRows()[0].status, "Success");

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (window.getRows().getLast().status != "Failure" && juce::Time::getMillisecondCounter() < deadline)
    {
        runPendingMessages();
        juce::Thread::sleep (5);
    }

    const auto rows = window.getRows();
    ASSERT_EQ (rows.size(), 2);
    EXPECT_EQ (rows[1].subtest, "fails");
    EXPECT_EQ (rows[1].status, "Failure");
    runPendingMessages();
}

TEST (PluginTestGuiTest, SortingIsDescendingWhicheverDirectionTheHeaderAsks)
{
    PluginTestGuiStandard window;
    for (const auto* name : { "b", "c", "a" })
        window.insertTest ("G", name);

    window.sortOrderChanged (PluginTestGuiStandard::columnSubtest, true);
    EXPECT_EQ (subtests (window), (std::vector<std::string> { "c", "b", "a" }));
    window.sortOrderChanged (PluginTestGuiStandard::columnSubtest, false);
    EXPECT_EQ (subtests (window), (std::vector<std::string> { "c", "b", "a" }));

    // Column 0 means no sort column: the order stays.
    window.sortOrderChanged (0, true);
    EXPECT_EQ (subtests (window), (std::vector<std::string> { "c", "b", "a" }));
    runPendingMessages();
}

TEST (PluginTestGuiTest, AStatusGoesToTheRowOfItsCaseAfterASort)
{
    PluginTestGuiStandard window;
    const int a = window.insertTest ("G", "a");
    const int b = window.insertTest ("G", "b");
    window.insertTest ("G", "c");

    const auto statusOf = [&window] (const std::string& subtest)
    {
        for (const auto& row : window.getRows())
            if (row.subtest == subtest)
                return row.status;
        return std::string ("no row");
    };

    window.sortOrderChanged (PluginTestGuiStandard::columnSubtest, true); // c, b, a
    window.updateRowStatus (a, "Running...");
    EXPECT_EQ (statusOf ("a"), "Running...");
    EXPECT_EQ (statusOf ("c"), "Queued");

    window.sortOrderChanged (PluginTestGuiStandard::columnStatus, true); // a (Running...) first
    window.updateRowStatus (b, "Failure");
    EXPECT_EQ (statusOf ("b"), "Failure");
    EXPECT_EQ (statusOf ("a"), "Running...");
    runPendingMessages();
}

TEST (PluginTestGuiTest, AutoSizeWidthIsTheWidestTextWithAFloor)
{
    PluginTestGuiStandard window;
    for (const int column : { 1, 2, 3 })
        EXPECT_EQ (window.getColumnAutoSizeWidth (column), 58);

    window.insertTest ("G", std::string (200, 'W'));
    EXPECT_GT (window.getColumnAutoSizeWidth (PluginTestGuiStandard::columnSubtest), 58);
    EXPECT_EQ (window.getColumnAutoSizeWidth (PluginTestGuiStandard::columnTest), 58);
    runPendingMessages();
}
} // namespace plugin_test_gui_test
