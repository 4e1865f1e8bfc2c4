/*
 * Turns a failed check into a stored detail plus an exception, queues the product-independent
 * cases group by group, and carries out the SQLite case. That case opens a database in memory,
 * writes one row and reads it back, throwing at the first step that goes wrong. It throws directly
 * instead of going through the check, so its message travels only in the exception and the stored
 * detail stays as it was.
 */
#include "PluginTests/PluginTest.h"

#include "PluginTests/PluginTests.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{
// One string per thread, so cases failing at once on different threads don't overwrite each
// other's detail. A passing check leaves it alone: an old detail stays until it is overwritten or
// cleared through the returned reference.
thread_local std::string TlsLastErrorDetails;

struct DatabaseCloser
{
    void operator() (sqlite3* database) const { sqlite3_close (database); }
};

struct StatementFinalizer
{
    void operator() (sqlite3_stmt* statement) const { sqlite3_finalize (statement); }
};

void execute (sqlite3* database, const char* sql)
{
    char* errorText = nullptr;
    const int result = sqlite3_exec (database, sql, nullptr, nullptr, &errorText);
    // Copied before the free, as SQLite owns the text; freeing ahead of the throw keeps a failing
    // statement from leaking it.
    const std::string error = errorText != nullptr ? errorText : "";
    sqlite3_free (errorText);

    if (result != SQLITE_OK)
        throw std::runtime_error ("expected SQLite statement to execute: " + error);
}
} // namespace

std::string& PluginTest::lastErrorDetails()
{
    return TlsLastErrorDetails;
}

void PluginTest::expect (bool condition, const char* expression, const char* file, int line, const char* function)
{
    if (condition)
        return;

    TlsLastErrorDetails = std::string ("Test failure: ") + expression + "\n"
                        + "  File: " + file + "\n"
                        + "  Line: " + std::to_string (line) + "\n"
                        + "  Func: " + function + "\n";

    throw std::runtime_error (expression);
}

void PluginTest::queueAllTests (PluginTests* tests)
{
    queueSQLiteTests (tests);
    queueParameterTests (tests);
    queueAudioProcessorStateTests (tests);
    queueDSPTests (tests);
    queueUpdateTests (tests);
    queueGlobalsTests (tests);
    queueEditorTests (tests);
}

void PluginTest::queueSQLiteTests (PluginTests* tests)
{
    tests->queueTest ("SQLite test", "SQLite", [] { runSQLiteTest(); }, true);
}

void PluginTest::runSQLiteTest()
{
    sqlite3* openedDatabase = nullptr;
    // SQLite can hand back a handle even when opening fails, so it gets its owner before the
    // result is checked.
    const int openResult = sqlite3_open_v2 (":memory:", &openedDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Closed on every path, also when a step below throws.
    const std::unique_ptr<sqlite3, DatabaseCloser> database (openedDatabase);

    if (openResult != SQLITE_OK)
        throw std::runtime_error ("expected SQLite in-memory database to open");

    if (database == nullptr)
        throw std::runtime_error ("expected SQLite database handle to be populated");

    execute (database.get(), "create table plugin_test (id integer primary key, name text not null)");
    execute (database.get(), "insert into plugin_test (name) values ('orlek')");

    sqlite3_stmt* preparedStatement = nullptr;
    const int prepareResult = sqlite3_prepare_v2 (database.get(), "select name from plugin_test where id = 1", -1,
                                                  &preparedStatement, nullptr);
    // Declared after the database and therefore finalized first; sqlite3_close refuses to close
    // while a statement is open.
    const std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement (preparedStatement);

    if (prepareResult != SQLITE_OK)
        throw std::runtime_error ("expected SQLite select statement to prepare");

    if (sqlite3_step (statement.get()) != SQLITE_ROW)
        throw std::runtime_error ("expected SQLite row to be returned");

    const auto* text = sqlite3_column_text (statement.get(), 0);

    if (text == nullptr)
        throw std::runtime_error ("expected SQLite text column to be populated");

    // Bytes without the terminator, so 5 for "orlek".
    const auto length = sqlite3_column_bytes (statement.get(), 0);

    if (length != 5 || std::memcmp (text, "orlek", 5) != 0)
        throw std::runtime_error ("expected SQLite text column to round-trip");

    // The primary key matches one row at most, so a second step must end the result.
    if (sqlite3_step (statement.get()) != SQLITE_DONE)
        throw std::runtime_error ("expected SQLite result set to be exhausted");
}
