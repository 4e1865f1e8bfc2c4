/*
 * Shows the test cases as table rows and turns runner events into row changes. insertTest appends
 * a row and hands its position back as the id, and testRunning and testResult first pass the event
 * to PluginTests, then set that row's status through updateRowStatus. Insertions and status
 * changes end in requestRefresh, which posts a command that handleCommandMessage answers by
 * updating the table. The rows are shared with the workers, so painting, measuring and sorting
 * take the mutex. PluginTestGui hosts the panel and forwards to it.
 */
#include "PluginTests/PluginTestGui.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int refreshCommand = 0;

// The cell font: the interface's monospaced face at size 13, which the look
// and feel draws two points smaller.
juce::Font makeCellFont()
{
    // withPointHeight replaces the height given to the constructor, so the final size is 11
    // points.
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), 11.0f, juce::Font::plain).withPointHeight (11.0f);
}
} // namespace

PluginTestGuiStandard::PluginTestGuiStandard()
    : font (makeCellFont())
{
    // This already calls resized(), before the table is a child. That works because resized()
    // touches nothing but the table, which is constructed by then.
    setSize (800, 420);
    addAndMakeVisible (table);
    table.setBounds (getLocalBounds());
    table.setModel (this);

    // These colours belong to the table component. paintCell asks the look and feel for its
    // colours instead, so the black set here does not reach the cell text.
    table.setColour (juce::ListBox::outlineColourId, juce::Colours::black);
    table.setColour (juce::ListBox::textColourId, juce::Colours::black);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::black);
    table.setOutlineThickness (1);

    auto& header = table.getHeader();
    // The numbers are width, minimum width and maximum width, where -1 means no maximum. Column
    // ids start at 1 because JUCE keeps 0 for "no column".
    header.addColumn ("Test", columnTest, 240, 50, -1);
    header.addColumn ("Subtest", columnSubtest, 400, 50, -1);
    header.addColumn ("Status", columnStatus, 100, 50, -1);
}

// The wait has to happen in this destructor: once the base destructor runs, the rows and the
// overrides that the workers call are gone.
PluginTestGuiStandard::~PluginTestGuiStandard()
{
    // Workers still running a case would change rows that are about to go.
    joinPool();
    // The table is a member and outlives this body, so it must let go of its model, which is this
    // object.
    table.setModel (nullptr);
}

void PluginTestGuiStandard::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void PluginTestGuiStandard::resized()
{
    // Inside PluginTestGui the panel fills its parent, so the parent's bounds and its own are the
    // same area.
    if (auto* parent = getParentComponent())
        table.setBounds (parent->getLocalBounds());
    else
        table.setBounds (getLocalBounds());
}

void PluginTestGuiStandard::handleCommandMessage (int commandId)
{
    if (commandId != refreshCommand)
        return;

    // The flag is cleared before the update. A change that arrives during the update then posts a
    // new message; clearing it afterwards would lose that change.
    if (refreshPending.exchange (false))
    {
        table.updateContent();
        table.repaint();
    }
}

void PluginTestGuiStandard::requestRefresh()
{
    // exchange returns the former value, so of several threads arriving together just the one that
    // turns the flag on posts.
    if (! refreshPending.exchange (true))
        postCommandMessage (refreshCommand);
}

//==============================================================================
int PluginTestGuiStandard::getNumRows()
{
    return rows.size();
}

void PluginTestGuiStandard::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
    {
        g.fillAll (juce::Colours::lightblue);
        return;
    }

    if (rowNumber % 2 == 1)
    {
        const auto& laf = getLookAndFeel();
        g.fillAll (laf.findColour (juce::ListBox::backgroundColourId)
                       .interpolatedWith (laf.findColour (juce::ListBox::textColourId), 0.03f));
    }
}

void PluginTestGuiStandard::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    // Held while drawing, as row below refers into the array and a worker may be replacing its
    // status string.
    const std::lock_guard<std::mutex> lock (mutex);
    g.setFont (font);

    const auto& laf = getLookAndFeel();
    const auto textColour = laf.findColour (juce::ListBox::textColourId);

    if (juce::isPositiveAndBelow (rowNumber, rows.size()))
    {
        const auto& row = rows.getReference (rowNumber);
        std::string text;
        auto colour = textColour;

        switch (columnId)
        {
            case columnTest:    text = row.test; break;
            case columnSubtest: text = row.subtest; break;
            case columnStatus:
                text = row.status;
                // The colour depends on the words that testResult writes, so changing them there
                // means changing them here.
                if (text.find ("Success") != std::string::npos)
                    colour = juce::Colour (0xff00ff00);
                else if (text.find ("Failure") != std::string::npos)
                    colour = juce::Colour (0xffff0000);
                break;
            default: break;
        }

        if (! text.empty())
        {
            g.setColour (colour);
            g.drawText (juce::String::fromUTF8 (text.c_str()), 2, 0, width - 4, height,
                        juce::Justification::centredLeft, true);
        }
    }

    g.setColour (laf.findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

int PluginTestGuiStandard::getColumnAutoSizeWidth (int columnId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    float widest = 0.0f;

    for (const auto& row : rows)
    {
        const auto& text = columnId == columnTest ? row.test : columnId == columnSubtest ? row.subtest : row.status;
        widest = std::max (widest, font.getStringWidthFloat (juce::String::fromUTF8 (text.c_str())));
    }

    // The floor of 50 equals the columns' minimum width, and 8 pixels are added on top: a widest
    // text of 120.3 gives 121 + 8 = 129, an empty table 58.
    return std::max (50, static_cast<int> (std::ceil (widest))) + 8;
}

void PluginTestGuiStandard::sortOrderChanged (int newSortColumnId, bool)
{
    // JUCE reports 0 when no column is sorted; the rows then keep their order.
    if (newSortColumnId == 0)
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    const auto key = [newSortColumnId] (const TableRow& row) -> const std::string&
    {
        // Returning a reference avoids copying strings for every comparison. It stays valid
        // because all three branches name members of row.
        return newSortColumnId == columnTest ? row.test : newSortColumnId == columnSubtest ? row.subtest : row.status;
    };

    std::sort (rows.begin(), rows.end(), [&key] (const TableRow& a, const TableRow& b) { return key (a) > key (b); });
}

//==============================================================================
int PluginTestGuiStandard::insertTest (std::string test, std::string subtest)
{
    int id = 0;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Read under the same lock as the add, so two insertions cannot get the same id.
        id = rows.size();
        rows.add (TableRow { std::move (test), std::move (subtest), "Queued", id });
    }

    requestRefresh();
    return id;
}

void PluginTestGuiStandard::testRunning (std::string test, std::string subtest, int id)
{
    PluginTests::testRunning (std::move (test), std::move (subtest), id);
    updateRowStatus (id, "Running...");
}

void PluginTestGuiStandard::testResult (std::string test, std::string subtest, int id, bool passed,
                                        std::int64_t elapsedMs, std::string message)
{
    // The strings are moved away here, so what follows relies on id and passed alone.
    PluginTests::testResult (std::move (test), std::move (subtest), id, passed, elapsedMs, std::move (message));
    updateRowStatus (id, passed ? "Success" : "Failure");
}

void PluginTestGuiStandard::updateRowStatus (int id, const std::string& status)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // A header click may have sorted the rows since the case was added.
        for (auto& row : rows)
            if (row.id == id)
            {
                row.status = status;
                break;
            }
    }

    requestRefresh();
}

juce::Array<PluginTestGuiStandard::TableRow> PluginTestGuiStandard::getRows() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return rows;
}

//==============================================================================
PluginTestGui::PluginTestGui()
{
    addAndMakeVisible (standard);
    // The panel is added before this call because its resized() measures the parent, which it must
    // have by then.
    setSize (1280, 720);
}

PluginTestGui::~PluginTestGui() = default;

void PluginTestGui::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff505050));
}

void PluginTestGui::resized()
{
    standard.setBounds (getLocalBounds());
}

void PluginTestGui::handleCommandMessage (int commandId)
{
    // The panel posts its refreshes to itself; this passes on commands sent to the outer
    // component.
    standard.handleCommandMessage (commandId);
}

void PluginTestGui::start (const std::vector<PluginTests::Suite>& suites)
{
    standard.start (suites);
}
