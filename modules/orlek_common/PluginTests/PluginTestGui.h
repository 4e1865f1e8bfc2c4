// The test window the editor shows under "--unit-tests": a table with one row
// per queued case (test, subtest, status), updated live from the workers. The
// inner panel is the runner itself: it hands out the case ids (row positions
// when added; each row keeps its case's id through sorts) and turns every
// runner event into a change of that case's row.
//
// Threads: rows are added on the message thread and changed from any worker,
// always under the runner's mutex; workers never touch the table, they only
// request a refresh, and at most one refresh message is outstanding, so a
// burst of status changes costs one table update on the message thread.
#pragma once

#include "PluginTests/PluginTests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <string>

class PluginTestGuiStandard : public juce::Component,
                              public juce::TableListBoxModel,
                              public PluginTests
{
public:
    struct TableRow
    {
        std::string test;
        std::string subtest;
        std::string status; // "Queued", "Running...", "Success" or "Failure"
        int id = 0;         // the case's id: its row's position when it was added
    };

    enum ColumnId : int
    {
        columnTest = 1,
        columnSubtest = 2,
        columnStatus = 3
    };

    PluginTestGuiStandard();
    // Waits for every queued case before the rows go.
    ~PluginTestGuiStandard() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    int getColumnAutoSizeWidth (int columnId) override;
    // Sorts by the column's text, always in descending byte order.
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;

    int insertTest (std::string test, std::string subtest) override;
    void testRunning (std::string test, std::string subtest, int id) override;
    void testResult (std::string test, std::string subtest, int id, bool passed, std::int64_t elapsedMs,
                     std::string message) override;

    // Replaces the status of the case's row, wherever a sort has put it, and
    // requests a refresh.
    void updateRowStatus (int id, const std::string& status);

    // A copy of the rows, under the runner's mutex.
    juce::Array<TableRow> getRows() const;

    juce::TableListBox& getTable() noexcept { return table; }

private:
    void requestRefresh();

    juce::TableListBox table;
    juce::Array<TableRow> rows;
    juce::Font font;
    std::atomic<bool> refreshPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGuiStandard)
};

// The component the editor owns and shows: the panel above, filling it.
class PluginTestGui : public juce::Component
{
public:
    PluginTestGui();
    ~PluginTestGui() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    // Reads the options, starts the runner and queues the suites, in order.
    void start (const std::vector<PluginTests::Suite>& suites);

    PluginTestGuiStandard& getRunner() noexcept { return standard; }

private:
    PluginTestGuiStandard standard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGui)
};
