// The application object, its window and holder inside the test process: the
// holder builds its processor through createPluginFilter as the application's does.
#include "XlibHeaders.h"

#include "DisplayRequired.h"
#include "app/LoudnessStandaloneFilterApp.h"
#include "app/PluginCommandLine.h"
#include "look/PluginStyleProperties.h"
#include "processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include "TestTimeScale.h"

#include <X11/keysym.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace juce
{
// Lets a test run the message loop by hand. With true it returns false at once when nothing is
// waiting, so the loops below can sleep and look at their deadline instead of blocking.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// The caller owns the processor. Its concrete type is the one TestApp::processor() casts back to.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LoudnessAudioProcessor();
}

namespace plugin_standalone_filter_window_test
{
namespace
{
// An application object with its main window already built, but not yet configured: a test that
// needs the themed button or the test mode calls configureStandaloneWindow itself.
struct TestApp : LoudnessStandaloneFilterApp
{
    // Thrown rather than asserted: every test builds one, and a constructor
    // cannot return from the test; the framework reports the text as the
    // test's failure.
    TestApp()
    {
        if (const auto display = testsupport::displayAvailable(); ! display)
            throw std::runtime_error (display.message());

        mainWindow = createWindow();
    }
    // The window goes first, while the base's members that it may still use, such as the
    // look-and-feel manager, are alive: they are destroyed after this body has run.
    ~TestApp() override { mainWindow.reset(); }

    // Asked for anew at each use, because a reset can replace the processor: a reference kept
    // across the reset could dangle.
    LoudnessAudioProcessor& processor() { return *dynamic_cast<LoudnessAudioProcessor*> (getStandaloneProcessor()); }
};

// Collects all matching direct children of the window instead of stopping at the first, so that a
// second Options button would show in the count.
std::vector<juce::TextButton*> optionsButtons (juce::Component& window)
{
    std::vector<juce::TextButton*> found;
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
            found.push_back (button);
    return found;
}
} // namespace

TEST (PluginStandaloneFilterWindow, OneThemedOptionsButtonWithTheMenu)
{
    TestApp app;
    auto* window = app.getStandaloneWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_NE (app.getPluginHolder(), nullptr);

    const auto buttons = optionsButtons (*window);
    ASSERT_EQ (buttons.size(), 1u);
    EXPECT_EQ (buttons[0], app.findOptionsButton());
    // The button starts 6 below the top and is 8 lower than the title bar, so it ends 2 above the
    // bar's bottom edge: a bar of 34 gives a height of 26, from 6 to 32.
    EXPECT_EQ (buttons[0]->getBounds(), juce::Rectangle<int> (8, 6, 60, window->getTitleBarHeight() - 8));
    EXPECT_TRUE (buttons[0]->getTriggeredOnMouseDown());
    // The mark must be missing here, or the check after configureStandaloneWindow could not show
    // that this call sets it.
    EXPECT_FALSE (PluginStyleProperties::get (*buttons[0], PluginStyleProperties::themed));

    app.configureStandaloneWindow (juce::ArgumentList ("", juce::StringArray()));
    EXPECT_TRUE (PluginStyleProperties::get (*buttons[0], PluginStyleProperties::themed));
    EXPECT_TRUE (buttons[0]->isVisible());

    // Separators are written as "-" with their ID 0, so one comparison covers the order, the IDs,
    // the texts and the places of the dividing lines.
    std::vector<std::pair<int, juce::String>> items;
    const auto menu = PluginStandaloneFilterWindow::createOptionsMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.emplace_back (it.getItem().itemID, it.getItem().isSeparator ? juce::String ("-") : it.getItem().text);

    const std::vector<std::pair<int, juce::String>> expected {
        { 1, "Audio/MIDI Settings..." }, { 0, "-" }, { 2, "Save current state..." }, { 3, "Load a saved state..." },
        { 0, "-" }, { 4, "Reset to defaults..." },
    };
    EXPECT_EQ (items, expected);
}

TEST (PluginStandaloneFilterWindow, ResetGivesANewProcessorAndForgetsStateAndPosition)
{
    TestApp app;
    // Used again after the reset, so the test relies on the reset keeping the holder and its
    // settings object while the processor changes.
    auto* settings = app.getPluginHolder()->settings.get();
    const float defaultTarget = app.processor().engine.floatValues[FloatParam::targetLoudnessV2];

    // Leaves something for the reset to clear: a changed value, a stored state and a stored
    // position. Without these the checks below would pass even if the reset did nothing.
    app.processor().engine.setFloat (FloatParam::targetLoudnessV2, -16.5f);
    app.getPluginHolder()->savePluginState();
    settings->setValue ("windowX", 3);
    settings->setValue ("windowY", 4);
    app.getMainWindow()->setTopLeftPosition (3, 4);
    // Read before the reset, since the expected bounds keep this size and change the position
    // alone.
    const int width = app.getMainWindow()->getWidth(), height = app.getMainWindow()->getHeight();

    // Reached from the menu's last item.
    app.getStandaloneWindow()->handleMenuResult (PluginStandaloneFilterWindow::resetItem);

    EXPECT_EQ (app.processor().engine.floatValues[FloatParam::targetLoudnessV2], defaultTarget);
    EXPECT_FALSE (settings->containsKey ("filterState"));
    EXPECT_FALSE (settings->containsKey ("windowX"));
    EXPECT_FALSE (settings->containsKey ("windowY"));
    // Centred on the main display's usable area at the size it had.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The halves are whole-number divisions. A usable area of 1920 x 1040 at the origin has its
    // centre at 960, 520, so a window of 800 x 600 is expected at 560, 220.
    EXPECT_EQ (app.getMainWindow()->getBounds(),
               juce::Rectangle<int> (screen.getCentreX() - width / 2, screen.getCentreY() - height / 2, width, height));
    EXPECT_NE (app.getMainWindow()->getContentComponent(), nullptr); // a new editor
}

TEST (PluginStandaloneFilterWindow, TestModeDetachesAudioAndHidesTheOptionsButton)
{
    TestApp app;
    auto* holder = app.getPluginHolder();
    // Shows that the player had a processor to begin with, so that the null pointer found below is
    // the work of the test mode.
    ASSERT_EQ (holder->player.getCurrentProcessor(), holder->processor.get());

    juce::StringArray arguments { "--test" };
    // The arguments are given both ways, in the process-wide list and as the call's own parameter.
    // The list is emptied again right after the call, so that later tests in this process do not
    // find themselves in test mode.
    PluginCommandLine::setArguments (arguments);
    PluginCommandLine::resetCachedPredicates();
    app.configureStandaloneWindow (juce::ArgumentList ("", arguments));
    PluginCommandLine::setArguments ({});
    PluginCommandLine::resetCachedPredicates();

    EXPECT_EQ (holder->player.getCurrentProcessor(), nullptr);
    EXPECT_FALSE ((bool) holder->getMuteInputValue().getValue());
    EXPECT_FALSE (app.findOptionsButton()->isVisible());
    EXPECT_TRUE (PluginStyleProperties::get (*app.findOptionsButton(), PluginStyleProperties::themed));
}

TEST (PluginStandaloneFilterWindow, TheApplicationsManagerServesEveryEngine)
{
    {
        // The inner scope ends the application before the last check: the global pointer must be
        // null by then, as the manager it pointed to is a member of the application and is gone.
        TestApp app;
        EXPECT_EQ (g_lookAndFeelManager, &app.lookAndFeelManager);
        EXPECT_EQ (app.processor().engine.lookAndFeelManagerInUse, &app.lookAndFeelManager);
    }
    EXPECT_EQ (g_lookAndFeelManager, nullptr);
}

// One quit request while a dialog is open: the dialog is dismissed, and the
// request is made again by itself once nothing is modal any more.
TEST (PluginStandaloneFilterWindow, QuitWaitsOutModalComponentsAndSavesTheStateEachTime)
{
    TestApp app;
    auto* settings = app.getPluginHolder()->settings.get();
    juce::Component dialog;
    // Entering the modal state is enough for the manager to count the component; it needs no
    // window of its own on the desktop.
    dialog.enterModalState (false);
    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    app.systemRequestedQuit();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_TRUE (settings->containsKey ("filterState"));

    // The first request has stored the state already. Taking the key out means that finding it
    // again at the end proves a second save, made by the repeated request.
    settings->removeValue ("filterState");
    const auto deadline = juce::Time::getMillisecondCounter() + scaledWaitMs (10000);
    // No run loop is active in the test, so the repeated request arrives only if the messages are
    // dispatched here. The short sleep on an empty queue keeps the wait from spinning.
    while (! juce::MessageManager::getInstance()->hasStopMessageBeenSent() && juce::Time::getMillisecondCounter() < deadline)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent()) << "the quit was not asked again";
    EXPECT_TRUE (settings->containsKey ("filterState"));
}

// A press on the window's own close button asks the application to quit (the
// quit itself, which stores the state and ends the run, is checked above).
TEST (PluginStandaloneFilterWindow, PressingTheCloseButtonAsksTheApplicationToQuit)
{
    // Counts the requests in place of the base's handling, so the press ends at the request: no
    // state is saved and no stop message is sent.
    struct CountingApp : TestApp
    {
        void systemRequestedQuit() override { ++quitRequests; }
        int quitRequests = 0;
    } app;
    auto* window = app.getStandaloneWindow();
    window->setVisible (true);
    auto* close = window->getCloseButton();
    ASSERT_NE (close, nullptr);
    const auto deadline = juce::Time::getMillisecondCounter() + scaledWaitMs (10000);
    // The press needs both a button that is showing and a peer to receive it, so messages are
    // dispatched until both are there or the time is up.
    while (! (close->isShowing() && window->getPeer() != nullptr) && juce::Time::getMillisecondCounter() < deadline)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    ASSERT_TRUE (close->isShowing());

    // Down and up over the button, as the window's peer receives them.
    auto* peer = window->getPeer();
    // The peer takes positions relative to its own corner: a button centred at 790, 15 on the
    // screen, in a peer at 100, 5, is pressed at 690, 10.
    const auto at = (close->getScreenBounds().getCentre() - peer->getBounds().getPosition()).toFloat();
    // The first event carries the left button and is the press; the second carries no button at
    // the same point, which makes it the release. A click needs both over the button.
    for (const auto buttons : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());

    EXPECT_EQ (app.quitRequests, 1);
}

// The window opens with the keyboard at the window itself, and a click on its
// title bar brings it back there: the editor's shortcuts work all the same.
TEST (PluginStandaloneFilterWindow, TheEditorsShortcutsWorkWithTheKeyboardAtTheWindow)
{
    TestApp app;
    auto* window = app.getMainWindow();
    window->setVisible (true);
    window->toFront (true);
    window->grabKeyboardFocus();

    // A connection of the test's own: the input goes through the X server and comes to the window
    // as real pointer and key events, not as calls into JUCE.
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto titleBar = window->getScreenBounds().withHeight (window->getTitleBarHeight());
    XTestFakeMotionEvent (display, -1, titleBar.getCentreX(), titleBar.getCentreY(), 0);
    XTestFakeButtonEvent (display, 1, True, 0);
    XTestFakeButtonEvent (display, 1, False, 0);
    // Xlib holds requests back in a buffer. The sync sends them and waits until the server has
    // handled them, so the wait below starts with the click already made.
    XSync (display, False);
    // Dispatches messages until the condition holds or the time is up, then asks it once more, so
    // a condition that comes true with the last message still counts.
    const auto pumpUntil = [] (auto done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + scaledWaitMs (10000);
        while (! done() && juce::Time::getMillisecondCounter() < deadline)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        return done();
    };
    ASSERT_TRUE (pumpUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == window; }));

    auto& engine = app.processor().engine;
    const struct
    {
        const char* name;
        // Pressed in this order, so the modifiers stand before the digit: the digit must go down
        // while they are held.
        std::vector<KeySym> keys;
        std::function<bool()> flag;
    } cases[] {
        { "Ctrl+1", { XK_Control_L, XK_1 }, [&] { return engine.getSnapshotEnable (MEASUREMENT_TYPE_SOURCE); } },
        { "Ctrl+Shift+2", { XK_Control_L, XK_Shift_L, XK_2 }, [&] { return engine.getSnapshotShow (MEASUREMENT_TYPE_TARGET); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The shortcut toggles its flag, so the check is for a change from this value and needs no
        // assumption about how the engine starts.
        const bool before = c.flag();
        // XTest takes keycodes, not key symbols, so each symbol is looked up in the server's
        // current keyboard mapping.
        for (const auto key : c.keys)
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, key), True, 0);
        // Released in reverse, the digit first and the modifiers last. The server holds a key down
        // until its release comes, so a key left out here would still be pressed during the next
        // shortcut.
        for (auto key = c.keys.rbegin(); key != c.keys.rend(); ++key)
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, *key), False, 0);
        XSync (display, False);
        EXPECT_TRUE (pumpUntil ([&] { return c.flag() != before; })) << "the shortcut did nothing";
    }
    XCloseDisplay (display);
}

// The Options menu's state loading says what it could not take: a file that is
// no state, an empty file, a state with a part the processor left out; a state
// taken whole says nothing and is in the processor.
TEST (PluginStandaloneFilterWindow, LoadingAStateTellsWhatItCouldNotTake)
{
    TestApp app;
    auto* holder = app.getPluginHolder();
    // The random part of the name keeps test runs going on at the same time out of each other's
    // folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orlek-state-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());

    constexpr float changedTarget = -16.5f;
    juce::MemoryBlock whole;
    {
        // A separate processor makes the state, so the changed target can reach the application's
        // processor only through the file.
        LoudnessAudioProcessor source;
        source.engine.setFloat (FloatParam::targetLoudnessV2, changedTarget);
        source.getStateInformation (whole);
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (whole.getData(), (int) whole.getSize());
    ASSERT_NE (xml, nullptr);
    const auto tree = juce::ValueTree::fromXml (*xml);
    juce::ValueTree snapshots ("Snapshots");
    // A word where a number belongs damages this one part; the rest of the tree stays as it was
    // saved. The report is expected to name the property.
    snapshots.setProperty ("channelCount", "two", nullptr);
    auto damaged = tree.createCopy();
    damaged.appendChild (snapshots, nullptr);
    juce::MemoryBlock damagedState;
    juce::AudioProcessor::copyXmlToBinary (*damaged.createXml(), damagedState);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reportStart; // nullptr: nothing to tell
        // Text the report must contain further on: the file's name for the first two cases, the
        // damaged property's name for the third.
        const char* reportHolds;
    };
    // The 11 is the length of the text without its closing zero. The file names come from the case
    // names with spaces turned to hyphens, so "no state" is reported as "no-state".
    const Case cases[] {
        { "no state", juce::MemoryBlock ("not a state", 11), "State file is not a state of this processor: ", "no-state" },
        { "empty", {}, "State file is empty: ", "empty" },
        { "part left out", damagedState, "The state was loaded, but not all of it could be taken:\n\n", "channelCount" },
        { "whole", whole, nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Differs from the saved -16.5, so finding -16.5 after the whole state was loaded shows
        // that the load put it there, and not an earlier case.
        app.processor().engine.setFloat (FloatParam::targetLoudnessV2, -20.0f);
        const auto file = folder.getChildFile (juce::String (c.name).replaceCharacter (' ', '-'));
        // JUCE's replaceWithData deletes the file when given no bytes, so the empty case uses
        // create() to have a file of length zero on the disk.
        ASSERT_TRUE (c.bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        const auto report = holder->loadStateWithReport (file);
        if (c.reportStart == nullptr)
        {
            EXPECT_TRUE (report.isEmpty()) << report;
            EXPECT_EQ (app.processor().engine.floatValues[FloatParam::targetLoudnessV2], changedTarget);
        }
        else
        {
            EXPECT_TRUE (report.startsWith (c.reportStart)) << report;
            EXPECT_TRUE (report.contains (c.reportHolds)) << report;
        }
    }
    folder.deleteRecursively();
}
} // namespace plugin_standalone_filter_window_test
