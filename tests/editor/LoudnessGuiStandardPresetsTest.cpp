// Presets, themes and global presets in the standard interface: stepping,
// the wheel and the arrow keys, the chosen list element, the global-preset
// rules and the placement of the preset browser's panel.
#include "StandardInterfaceFixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace loudness_gui_standard_presets_test
{
namespace
{
constexpr const char* threePresets = R"([
    {"name": "P1", "parametersFloat": {"deltaX": 1.5}},
    {"name": "P2", "parametersFloat": {"deltaX": 2.5}},
    {"name": "P3", "parametersFloat": {"deltaX": 3.5}}])";

juce::MouseEvent wheelEventOn (juce::Component& component)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0,
                             false);
}
} // namespace

class LoudnessGuiStandardPresets : public StandardInterfaceFixture
{
protected:
    void SetUp() override
    {
        StandardInterfaceFixture::SetUp();
        setPresets (threePresets);
        standard().reloadPresetsCombobox();
        noSelection();
    }

    void noSelection()
    {
        standard().m_presetComboBox->setSelectedId (0, juce::dontSendNotification);
        standard().updatePresetLauncherText();
    }

    int selected() { return standard().m_presetComboBox->getSelectedId(); }
    float deltaX() { return engine().floatValues[FloatParam::deltaX]; }
};

TEST_F (LoudnessGuiStandardPresets, StepsWrapFromNoSelection)
{
    auto& s = standard();
    ASSERT_EQ (s.m_presetComboBox->getNumItems(), 3);
    EXPECT_EQ (s.m_presetBrowserButton->getButtonText(), "Custom Settings");
    EXPECT_EQ (s.m_presetBrowserButton->getTooltip(), "Open preset browser");

    s.stepPreset (-1);
    EXPECT_EQ (selected(), 3);
    EXPECT_FLOAT_EQ (deltaX(), 3.5f);
    EXPECT_EQ (s.m_presetBrowserButton->getButtonText(), "P3");
    EXPECT_EQ (s.m_presetBrowserButton->getTooltip(), "Open preset browser: P3");

    s.stepPreset (1);
    EXPECT_EQ (selected(), 1);
    EXPECT_FLOAT_EQ (deltaX(), 1.5f);

    noSelection();
    s.stepPreset (1);
    EXPECT_EQ (selected(), 1);

    // With no presets nothing happens.
    setPresets ("[]");
    s.reloadPresetsCombobox();
    s.stepPreset (1);
    EXPECT_EQ (selected(), 0);
    EXPECT_EQ (s.m_presetBrowserButton->getButtonText(), "Custom Settings");
}

// The selector leaves a preset without a name out: a step goes to the next
// preset it holds, both ways and across the wrap.
TEST_F (LoudnessGuiStandardPresets, StepsPassOverANamelessPreset)
{
    auto& s = standard();
    setPresets (R"([
        {"name": "P1", "parametersFloat": {"deltaX": 1.5}},
        {"parametersFloat": {"deltaX": 2.5}},
        {"name": "P3", "parametersFloat": {"deltaX": 3.5}}])");
    s.reloadPresetsCombobox();
    noSelection();

    for (const auto& [step, id] : { std::pair { 1, 1 }, { 1, 3 }, { 1, 1 }, { -1, 3 }, { -1, 1 } })
    {
        s.stepPreset (step);
        EXPECT_EQ (selected(), id) << "step " << step;
        EXPECT_FLOAT_EQ (deltaX(), (float) id + 0.5f);
        EXPECT_EQ (s.m_presetBrowserButton->getButtonText(), "P" + juce::String (id));
    }
}

TEST_F (LoudnessGuiStandardPresets, WheelAndArrowKeysOnTheLauncherStep)
{
    auto& s = standard();
    auto& launcher = *s.m_presetBrowserButton;

    // deltaX has the larger magnitude and is positive: one step back.
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = 0.3f;
    wheel.deltaY = -0.1f;
    s.mouseWheelMove (wheelEventOn (launcher), wheel);
    EXPECT_EQ (selected(), 3);

    wheel.deltaX = 0.0f;
    wheel.deltaY = -0.2f;
    s.mouseWheelMove (wheelEventOn (launcher), wheel);
    EXPECT_EQ (selected(), 1);

    // The wheel elsewhere steps nothing.
    s.mouseWheelMove (wheelEventOn (*s.m_themeComboBox), wheel);
    EXPECT_EQ (selected(), 1);

    EXPECT_TRUE (s.keyPressed (juce::KeyPress (juce::KeyPress::downKey), &launcher));
    EXPECT_EQ (selected(), 2);
    EXPECT_TRUE (s.keyPressed (juce::KeyPress (juce::KeyPress::upKey), &launcher));
    EXPECT_EQ (selected(), 1);
    EXPECT_FALSE (s.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0), &launcher));
    EXPECT_FALSE (s.keyPressed (juce::KeyPress ('a'), &launcher));
    EXPECT_EQ (selected(), 1);
}

TEST_F (LoudnessGuiStandardPresets, TheChosenListElementLoadsAndAVanishedOneLoadsNothing)
{
    auto& s = standard();

    // Of two presets with one name, the chosen one loads.
    setPresets (R"([{"name": "Twin", "parametersFloat": {"deltaX": 1.5}},
                    {"name": "Twin", "parametersFloat": {"deltaX": 2.5}}])");
    s.reloadPresetsCombobox();
    s.m_presetComboBox->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (deltaX(), 2.5f);
    EXPECT_EQ (selected(), 2);
    EXPECT_EQ (s.m_matchedPresetId, 2);

    s.m_presetComboBox->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (deltaX(), 1.5f);

    // The box still offers a third preset that the list no longer holds.
    setPresets (threePresets);
    s.reloadPresetsCombobox();
    setPresets (R"([{"name": "P1", "parametersFloat": {"deltaX": 1.5}},
                    {"name": "P2", "parametersFloat": {"deltaX": 2.5}}])");
    engine().setFloat (FloatParam::deltaX, 7.0f);
    engine().setFloat (FloatParam::sourceR, 17.0f);
    s.m_presetComboBox->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (deltaX(), 7.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceR], 17.0f); // no reset either
    EXPECT_EQ (selected(), 0);
    EXPECT_EQ (s.m_presetBrowserButton->getButtonText(), "Custom Settings");
    EXPECT_FALSE (s.m_presetSelectionChanged);
}

// A choice the list no longer holds loads nothing, yet the host still hears of
// a program choice (presets only) and the interface of a layout change, as for
// any choice in the box.
TEST_F (LoudnessGuiStandardPresets, AVanishedChoiceStillTellsTheHostAndTheLayout)
{
    struct LayoutCounter : LoudnessListener
    {
        void layoutChanged() override { ++layouts; }
        int layouts = 0;
    };
    struct ProgramCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            programs += details.programChanged ? 1 : 0;
        }
        int programs = 0;
    };

    struct Case
    {
        const char* kind;
        bool preset;
        int programNotices;
    };
    for (const auto& c : { Case { "preset", true, 1 }, Case { "theme", false, 0 } })
    {
        SCOPED_TRACE (c.kind);
        auto& s = standard();
        auto& box = c.preset ? *s.m_presetComboBox : *s.m_themeComboBox;
        const auto setList = [&] (const juce::String& json)
        {
            if (c.preset)
                return setPresets (json);
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            LoudnessResourceStore::setResourceList (store->themes, LoudnessResourceStore::themesKey, juce::JSON::parse (json));
        };
        const auto reload = [&] { c.preset ? s.reloadPresetsCombobox() : s.reloadThemesCombobox(); };

        // The box offers a third entry that the list no longer holds.
        setList (R"([{"name": "E1"}, {"name": "E2"}, {"name": "E3"}])");
        reload();
        setList (R"([{"name": "E1"}, {"name": "E2"}])");

        LayoutCounter layout;
        ProgramCounter host;
        engine().loudnessListeners.attach (&layout);
        processor.addListener (&host);
        box.setSelectedId (3, juce::sendNotificationSync);
        processor.removeListener (&host);
        engine().loudnessListeners.detach (&layout);

        EXPECT_EQ (host.programs, c.programNotices);
        EXPECT_GE (layout.layouts, 1);
        EXPECT_FALSE (s.m_presetSelectionChanged);
        EXPECT_FALSE (s.m_themeSelectionChanged);
    }
}

TEST_F (LoudnessGuiStandardPresets, ThePresetBoxFollowsTheMatchingPreset)
{
    auto& s = standard();
    engine().setFloat (FloatParam::deltaX, 2.5f);
    pumpMessages();
    EXPECT_EQ (selected(), 2);
    EXPECT_EQ (s.m_presetBrowserButton->getButtonText(), "P2");
}

// A restore, program or slot switch on a host thread writes the values the
// match reads while it holds the state lock: the box leaves the match alone
// meanwhile, without waiting on the message thread, and follows it once the
// lock is free.
TEST_F (LoudnessGuiStandardPresets, ThePresetBoxWaitsForAStateChangeOnAHostThread)
{
    std::promise<void> held;
    std::promise<void> release;
    std::thread host ([&]
    {
        const std::lock_guard lock (processor.stateLock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    // The refresh the change asks for, run here: pumping the queue now would
    // also run the message thread's wait for the state to record the change.
    engine().setFloat (FloatParam::deltaX, 2.5f);
    static_cast<juce::Component&> (standard()).handleCommandMessage (0);
    EXPECT_EQ (selected(), 0);

    release.set_value();
    host.join();

    EXPECT_TRUE (pumpUntil ([this] { return selected() == 2; }));
    EXPECT_EQ (standard().m_presetBrowserButton->getButtonText(), "P2");
}

// While another thread holds the state for a long stretch (a host saving or
// restoring it, a program change), the refreshes that find it busy retry one
// at a time: one refresh brings about one retry per interval, never a growing
// number of them.
TEST_F (LoudnessGuiStandardPresets, RetriesWhileTheStateIsHeldDoNotMultiply)
{
    constexpr int holdMs = 600;
    engine().setFloat (FloatParam::deltaX, 2.5f);
    pumpMessages();
    ASSERT_EQ (selected(), 2);

    std::promise<void> held;
    std::atomic<bool> released { false };
    std::thread host ([&]
    {
        const std::lock_guard lock (processor.stateLock);
        held.set_value();
        std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
        released = true;
    });
    held.get_future().wait();

    const int before = standard().getCounts().parameterRefreshes;
    standard().postCommandMessage (0);

    // Until the state is free again, and a little longer for any retry still pending.
    EXPECT_TRUE (pumpUntil ([&] { return released.load(); }));
    host.join();
    const auto settle = juce::Time::getMillisecondCounter() + 300;
    while (juce::Time::getMillisecondCounter() < settle)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);

    // The posted refresh, one retry per 50 ms of holding, and some slack.
    const int refreshes = standard().getCounts().parameterRefreshes - before;
    EXPECT_LE (refreshes, holdMs / 50 + 10);
    EXPECT_GE (refreshes, 2);
}

TEST_F (LoudnessGuiStandardPresets, TargetVisualAndSourceGlobalPresets)
{
    auto& s = standard();

    // Target: the target loudness, and the limiter only with a true-peak limit.
    setGlobalPresets (GLOBAL_PRESET_TYPE_TARGET, R"([
        {"name": "No limit", "targetLUFS": -23, "rangeLUFS": 2},
        {"name": "Limit", "targetLUFS": -23, "rangeLUFS": 2, "maxDBTP": -2}])");
    s.reloadGlobalPresetsComboboxes();
    auto& target = *s.m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_TARGET];
    engine().setBool (BoolParam::thresholdLink, false);
    engine().setFloat (FloatParam::limiterThreshold, -5.0f);
    engine().setFloat (FloatParam::limiterCeiling, -4.0f);
    engine().setFloat (FloatParam::targetLoudnessV2, -16.0f);
    engine().setBool (BoolParam::learnTarget, true);

    target.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::targetLoudnessV2], -23.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::limiterThreshold], -5.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::limiterCeiling], -4.0f);
    EXPECT_FALSE (engine().boolValues[BoolParam::learnTarget]);
    EXPECT_EQ (s.m_matchedGlobalPresetIds[GLOBAL_PRESET_TYPE_TARGET], 1);

    target.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::targetLoudnessV2], -23.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::limiterThreshold], -2.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::limiterCeiling], -2.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::limiterLookaheadMs], 3.0f);

    // The shipped visual list: the standard reference sets -60 to 0 with auto range off.
    auto& visual = *s.m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_VISUAL];
    engine().setBool (BoolParam::rangeAuto, true);
    pumpMessages();
    EXPECT_EQ (visual.getSelectedId(), idOf (visual, "Auto Range (Global)")); // the box follows the match
    const int reference = idOf (visual, "Standard Reference (>= -60)");
    ASSERT_GT (reference, 0);
    visual.setSelectedId (reference, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::loudnessMin], -60.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::loudnessMax], 0.0f);
    EXPECT_FALSE (engine().boolValues[BoolParam::rangeAuto]);
    EXPECT_FALSE (engine().customVisualRange);

    visual.setSelectedId (idOf (visual, "Auto Range (Per Panel)"), juce::sendNotificationSync);
    EXPECT_TRUE (engine().boolValues[BoolParam::rangeAuto]);
    EXPECT_TRUE (engine().boolValues[BoolParam::rangePerPanel]);
    visual.setSelectedId (idOf (visual, "Custom Range ..."), juce::sendNotificationSync);
    EXPECT_TRUE (engine().customVisualRange);

    // A source choice the list no longer holds writes nothing but ends learning.
    setGlobalPresets (GLOBAL_PRESET_TYPE_SOURCE, R"([
        {"name": "S1", "targetLUFS": -20, "rangeLUFS": 5},
        {"name": "S2", "targetLUFS": -24, "rangeLUFS": 5},
        {"name": "S3", "targetLUFS": -28, "rangeLUFS": 5}])");
    s.reloadGlobalPresetsComboboxes();
    auto& source = *s.m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_SOURCE];
    source.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceMinLUFS], -29.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceMaxLUFS], -19.0f);

    setGlobalPresets (GLOBAL_PRESET_TYPE_SOURCE, R"([{"name": "S1", "targetLUFS": -20, "rangeLUFS": 5}])");
    engine().setBool (BoolParam::learnSource, true);
    source.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceMinLUFS], -29.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceMaxLUFS], -19.0f);
    EXPECT_FALSE (engine().boolValues[BoolParam::learnSource]);
    EXPECT_EQ (s.m_matchedGlobalPresetIds[GLOBAL_PRESET_TYPE_SOURCE], 3);
}

TEST (LoudnessGuiStandardPresetBrowser, PanelPlacementAtTheLauncher)
{
    const struct
    {
        int width, height;
        juce::Rectangle<int> launcher;
        juce::Rectangle<int> expected;
    } cases[] {
        { 500, 300, { 100, 30, 120, 22 }, { 8, 8, 484, 284 } },              // too small: pinned 8 px in
        { 1024, 576, { 100, 30, 120, 22 }, { 100, 56, 620, 390 } },          // below the launcher
        { 1024, 576, { 800, 30, 120, 22 }, { 396, 56, 620, 390 } },          // kept inside the right edge
        { 1024, 576, { 100, 500, 120, 22 }, { 100, 106, 620, 390 } },        // above it
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessGuiStandard::getPresetBrowserPanelBounds (c.width, c.height, c.launcher), c.expected)
            << c.width << " " << c.launcher.toString();
}
} // namespace loudness_gui_standard_presets_test
