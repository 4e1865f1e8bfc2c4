// What every self-test suite builds on: the check PluginTest::expect, which a
// case body calls and which throws on failure, and the registry of the
// product-independent cases, PluginTest::queueAllTests. The engine fixture
// derives from it; it has no state.
#pragma once

#include <string>

class PluginTests;

class PluginTest
{
public:
    // Returns when the condition holds. Otherwise stores the four-line detail
    // ("Test failure: ", "  File: ", "  Line: ", "  Func: ") as the calling
    // thread's last error detail, which the runner reports as the case's
    // message, and throws std::runtime_error with the expression's text.
    static void expect (bool condition, const char* expression, const char* file, int line, const char* function);

    // The calling thread's detail of its last failed check; empty when none.
    static std::string& lastErrorDetails();

    // Queues the product-independent cases on the runner: first "SQLite" of
    // "SQLite test", which runs at once on the calling thread, then those of
    // "Orlek Common" on the pool. Does not mark queueing finished.
    static void queueAllTests (PluginTests* tests);

    static void queueSQLiteTests (PluginTests* tests);

    // The cases of "Orlek Common", each queued on the pool by its queue function
    // in the registry's order. Their bodies throw std::runtime_error on failure.
    static void queueParameterTests (PluginTests* tests);
    static void runParameterResetExclusionsTest();
    static void runParameterResetCoverageTest();
    static void queueAudioProcessorStateTests (PluginTests* tests);
    static void runAudioProcessorStateTest();
    static void queueDSPTests (PluginTests* tests);
    static void runRunningStatisticsTest();
    static void runWindowPoolTest();
    static void runRampCrossfadeTest();
    static void queueUpdateTests (PluginTests* tests);
    static void runUpdateFeedTest();
    static void queueGlobalsTests (PluginTests* tests);
    static void runGlobalsStorageTest();
    static void queueEditorTests (PluginTests* tests);
    static void runEditorInstancesTest();

    // An in-memory database: a table created, a row written and read back.
    static void runSQLiteTest();
};

// Checks a condition with its own text, file, line and function.
#define PLUGIN_TEST_EXPECT(condition) \
    PluginTest::expect (static_cast<bool> (condition), #condition, __FILE__, __LINE__, __func__)
