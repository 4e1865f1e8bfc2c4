// The control tab's construction, its shared layout helpers and setup().
#include "PagesTestSupport.h"

#include "app/PluginEdition.h"
#include "look/PluginMaterialIcons.h"
#include "pages/LoudnessEmblems.h"
#include "settings/LoudnessSettingsStore.h"

namespace loudness_gui_tab_setup_test
{
namespace
{
// Drives the control tab through a harness: what construction leaves behind, how clicks and combo
// choices travel into engine parameters or the settings store, and how setup() carries those
// values back to the widgets. The tab is joined to an editor before each test body. Zoom text,
// desktop scale and settings outlive a single test, so teardown puts them back to defaults. A test
// that edits the settings itself does so under the lock in an inner scope and releases it before
// calling setup(). Button clicks are delivered as messages, so the message queue is pumped before
// results are read.
class ControlTabSetup : public ControlTabFixture
{
protected:
    // Runs after the fixture's constructor, so tab and editor both exist by the time they are
    // joined.
    void SetUp() override { tab->attach (*editor); }

    void TearDown() override
    {
        // The zoom text is kept outside the fixture; a leftover 120% would change the scale the
        // next test starts from.
        PluginUiScale::setScaleFactorText ("100%");
        // The desktop is a JUCE singleton, so its scale factor would carry over into later tests
        // as well.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        // The whole settings object is overwritten under the lock, so a test may change any field
        // without undoing it by hand.
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        *settings = LoudnessSettingsStore::getDefaults();
    }

    static void click (juce::Button& button)
    {
        // JUCE posts a triggered click as a message instead of calling the handler here, so the
        // parameter changes only once messages are pumped.
        button.triggerClick();
        pumpMessages();
    }

    // Returns the first direct child button with this exact tooltip, or null. The result is only
    // meaningful while no two child buttons share a tooltip.
    juce::Button* findButton (const juce::String& tooltip)
    {
        for (auto* child : tab->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getTooltip() == tooltip)
                return button;
        return nullptr;
    }

    // Samples every third pixel in both directions to stay quick. Equal results therefore mean
    // equal samples; a difference that lies only between them goes unnoticed.
    static bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        // Sizes must match first, because the loops take their limits from the first image and
        // read the second at the same coordinates.
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); y += 3)
            for (int x = 0; x < a.getWidth(); x += 3)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }
};
} // namespace

TEST_F (ControlTabSetup, ConstructionSetsTheMarginsThePoolAndTheTimer)
{
    // left, right, top, bottom
    const float expected[9][4] { { 2, 2, 2, 2 }, { 2, 2, 0, 0 }, { 2, 2, 2, 0 }, { 2, 0, 2, 0 }, { 0, 3, 2, 0 },
                                 { 0, 0, 2, 0 }, { 2, 2, 0, 0 }, { 2, 2, 3, 0 }, { 2, 2, 0, 0 } };
    // Each preset is compared as one array, so a failure prints all four sides together. Preset 3,
    // for example, has 2 on the left and top and 0 on the right and bottom.
    for (int i = 0; i < 9; ++i)
    {
        const auto& m = tab->getMargin (i);
        EXPECT_EQ ((std::array<float, 4> { m.left, m.right, m.top, m.bottom }),
                   (std::array<float, 4> { expected[i][0], expected[i][1], expected[i][2], expected[i][3] }))
            << "preset " << i;
    }
    EXPECT_EQ (tab->getFlexBoxCache().getCapacity(), 1024u);
    // No page has been laid out yet, as the page id below confirms, so nothing has been taken from
    // the pool.
    EXPECT_EQ (tab->getFlexBoxCache().getUsed(), 0u);
    EXPECT_EQ (tab->getCurrentPageId(), LoudnessGuiTab::PAGE_NONE);
    EXPECT_TRUE (tab->isTimerRunning());
    // The interval is in milliseconds, which makes about ten ticks a second.
    EXPECT_EQ (tab->getTimerInterval(), 100);
}

// Clicking an inactive type selects it, while clicking the active one falls back to type 0. With
// Delta on, { 2, 2, 0 } clicks Delta again and lands on Normal; { 0, 0, 0 } shows that Normal
// cannot be switched off.
TEST_F (ControlTabSetup, OutputTypeClicksLeaveExactlyOneToggleOn)
{
    const struct
    {
        int before;
        int clicked;
        int after;
    } cases[] { { 0, 1, 1 }, { 1, 1, 0 }, { 1, 2, 2 }, { 2, 1, 1 }, { 2, 2, 0 }, { 2, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 } };

    // Every value the parameter takes, as a recording host sees it.
    struct Writes : PluginParamsListener
    {
        // Other integer parameters may report through the same listener, so only output type
        // values are recorded, in order of arrival.
        void intChanged (int index, int, int newValue, bool) override
        {
            if (index == IntParam::outputType)
                values.push_back (newValue);
        }
        std::vector<int> values;
    } writes;
    // The listener is a local object, so it has to be detached at the end of the loop, before it
    // goes out of scope.
    engine().listeners.attach (&writes);

    for (const auto& c : cases)
    {
        engine().setInt (IntParam::outputType, c.before, false);
        // The toggles are brought in line with the parameter silently; a notification here could
        // run the handlers before the click under test.
        for (int t = 0; t < 3; ++t)
            tab->getOutputTypeToggle (t)->setToggleState (t == c.before, juce::dontSendNotification);

        // Setting the starting value may itself have reached the listener, so the record is
        // emptied just before the click.
        writes.values.clear();
        click (*tab->getOutputTypeToggle (c.clicked));

        SCOPED_TRACE (juce::String (c.before) + " then click " + juce::String (c.clicked));
        // The final value alone would hide a detour, which is why the recorded writes are compared
        // next. Going from 1 to 2 must record { 2 } and not { 0, 2 }.
        EXPECT_EQ (engine().intValues[IntParam::outputType], c.after);
        // Straight there: no Normal on the way between Bypass and Delta.
        EXPECT_EQ (writes.values, c.before == c.after ? std::vector<int>() : std::vector<int> { c.after });
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ (tab->getOutputTypeToggle (t)->getToggleState(), t == c.after) << t;
    }
    engine().listeners.detach (&writes);

    const char* texts[] { "Normal", "Bypass", "Delta" };
    for (int t = 0; t < 3; ++t)
    {
        auto* toggle = tab->getOutputTypeToggle (t);
        EXPECT_EQ (toggle->getButtonText(), texts[t]);
        // JUCE clears the other buttons of a radio group only among siblings, so the shared id
        // works together with the common parent checked below.
        EXPECT_EQ (toggle->getRadioGroupId(), 2);
        EXPECT_EQ (toggle->getTooltip(), "Output type. Determines the type of output signal.");
        EXPECT_EQ (toggle->getParentComponent(), tab.get());
    }
}

TEST_F (ControlTabSetup, TheLimiterOpensOnTheLastEnabledTypeInItsOrder)
{
    // Switches all types off before enabling the listed ones, so nothing enabled by an earlier
    // step can influence the chosen tab.
    const auto enableOnly = [this] (std::initializer_list<LoudnessAlgorithmType> types)
    {
        for (int t = 0; t < LOUDNESS_ALGORITHM_COUNT; ++t)
            engine().setEnable ((LoudnessAlgorithmType) t, false);
        for (auto t : types)
            engine().setEnable (t, true);
    };

    // The index starts at -1, so the 5 has to come from setup(). Both Integrated and True Peak are
    // on, and the later one in tab order wins.
    enableOnly ({ LOUDNESS_ALGORITHM_INTEGRATED, LOUDNESS_ALGORITHM_TRUE_PEAK });
    tab->limiterTabIndex = -1;
    tab->setup();
    EXPECT_EQ (tab->limiterTabIndex, 5);

    // The order of this list does not matter: Momentary is named first, yet it is chosen because
    // its tab, 2, comes after Integrated.
    enableOnly ({ LOUDNESS_ALGORITHM_MOMENTARY, LOUDNESS_ALGORITHM_INTEGRATED });
    tab->setup();
    EXPECT_EQ (tab->limiterTabIndex, 2);

    // With nothing enabled there is no type to pick, so setup() must leave the current tab alone
    // instead of falling back to the first.
    enableOnly ({});
    tab->limiterTabIndex = 4;
    tab->setup();
    EXPECT_EQ (tab->limiterTabIndex, 4);
}

// Checks that each limiter type is wired to its own parameters, so a button bound to a
// neighbouring type's parameter fails under that type's label.
TEST_F (ControlTabSetup, PerTypeLinkButtonsAndLimiterSuffixes)
{
    const struct
    {
        const char* label;
        int channelLink, thresholdLink, threshold, attack;
        const char* unit;
    } rows[] {
        { "Integrated link", BoolParam::channelLinkIntegrated, BoolParam::thresholdLinkIntegrated,
          FloatParam::limiterThresholdIntegrated, FloatParam::limiterAttackIntegrated, " LUFS" },
        { "Short term link", BoolParam::channelLinkShortTerm, BoolParam::thresholdLinkShortTerm,
          FloatParam::limiterThresholdShortTerm, FloatParam::limiterAttackShortTerm, " LUFS" },
        { "Momentary link", BoolParam::channelLinkMomentary, BoolParam::thresholdLinkMomentary,
          FloatParam::limiterThresholdMomentary, FloatParam::limiterAttackMomentary, " LUFS" },
        { "RMS link", BoolParam::channelLinkRMS, BoolParam::thresholdLinkRMS, FloatParam::limiterThresholdRMS,
          FloatParam::limiterAttackRMS, " dBFS" },
        { "Peak link", BoolParam::channelLinkPeak, BoolParam::thresholdLinkPeak, FloatParam::limiterThresholdPeak,
          FloatParam::limiterAttackPeak, " dBFS" },
        { "True Peak link", BoolParam::channelLinkTruePeak, BoolParam::thresholdLinkTruePeak,
          FloatParam::limiterThresholdTruePeak, FloatParam::limiterAttackTruePeak, " dBTP" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        EXPECT_EQ (tab->sliders[(size_t) row.threshold]->getTextValueSuffix(), row.unit);
        EXPECT_EQ (tab->sliders[(size_t) row.attack]->getTextValueSuffix(), " ms");

        // Runs the same checks on both buttons of the type; each tuple holds the parameter index
        // and the glyph names for on and off.
        for (const auto& [index, on, off] : { std::tuple { row.channelLink, "<link>", "<link_off>" },
                                             std::tuple { row.thresholdLink, "<sync>", "<sync_disabled>" } })
        {
            // Found by its tooltip: fetching it from the registry would set its glyph again.
            auto* button = findButton (PluginParams::getBoolParamDescription (index));
            // Stops the test here on a missing button, since the lines below dereference it.
            ASSERT_NE (button, nullptr) << PluginParams::getBoolParamId (index);
            // The component name stays at the off glyph whatever the state; only the button text
            // follows the parameter.
            EXPECT_EQ (button->getName(), getMaterialIcon (off));
            // The starting value is read, not assumed, so the check holds whichever default a
            // parameter has.
            const bool before = engine().boolValues[(size_t) index];
            EXPECT_EQ (button->getButtonText(), getMaterialIcon (before ? on : off));
            click (*button);
            EXPECT_NE (engine().boolValues[(size_t) index], before) << PluginParams::getBoolParamId (index);
        }
    }

    // The glyphs follow the parameters each time setup runs.
    engine().setBool (BoolParam::channelLinkRMS, true, false);
    // The two RMS parameters get opposite values, so a setup() that mixed up the pair would show
    // the wrong glyphs.
    engine().setBool (BoolParam::thresholdLinkRMS, false, false);
    tab->setup();
    EXPECT_EQ (findButton (PluginParams::getBoolParamDescription (BoolParam::channelLinkRMS))->getButtonText(),
               getMaterialIcon ("<link>"));
    EXPECT_EQ (findButton (PluginParams::getBoolParamDescription (BoolParam::thresholdLinkRMS))->getButtonText(),
               getMaterialIcon ("<sync_disabled>"));
}

// These buttons act as triggers: the parameter holds the state, and a second click must bring back
// the value found at the start.
TEST_F (ControlTabSetup, GlobalButtonsFlipTheirParametersAndKeepNoStateOfTheirOwn)
{
    const struct
    {
        juce::Button* button;
        int index;
        const char* tooltip;
    } cases[] {
        { tab->getChannelLinkButton(), BoolParam::channelLink, "Channel-link. If enabled, loudness will be linked across channels." },
        { tab->getTimingButton(), BoolParam::timingLowLatency,
          "Low-latency timing. If enabled, timing uses the selected loudness window with no real look-ahead budget." },
        { &tab->getMaterialButton ("Threshold link", "<sync_disabled>", ""), BoolParam::thresholdLink,
          "Threshold-link. If enabled, limiter threshold+ceiling will be linked." },
    };

    for (const auto& c : cases)
    {
        ASSERT_NE (c.button, nullptr);
        EXPECT_EQ (c.button->getTooltip(), c.tooltip);
        const bool before = engine().boolValues[(size_t) c.index];
        click (*c.button);
        EXPECT_NE (engine().boolValues[(size_t) c.index], before) << c.tooltip;
        // If the button also latched its own toggle state, it could drift from the parameter when
        // a host changes the value.
        EXPECT_FALSE (c.button->getToggleState());
        // The second click proves the flip works in both directions and leaves the parameter as it
        // was for the next case.
        click (*c.button);
        EXPECT_EQ (engine().boolValues[(size_t) c.index], before);
    }
    EXPECT_EQ (tab->getButton ("<edit>", "theme").getTooltip(), "Open Preset Manager");
}

TEST_F (ControlTabSetup, RenderDepthComboFollowsAndWritesTheSetting)
{
    // Pairs a stored depth with the expected combo index. Only 16 and 32 have an item of their own
    // here; both 24 and 8 select the first.
    for (const auto& [stored, index] : { std::pair { 24, 0 }, std::pair { 8, 0 }, std::pair { 16, 1 }, std::pair { 32, 2 } })
    {
        {
            // The extra scope frees the settings lock before setup() runs, as setup() needs the
            // same settings to choose the item.
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            settings->renderBPP = stored;
        }
        tab->setup();
        EXPECT_EQ (tab->bitsPerPixel.getSelectedItemIndex(), index) << stored;
    }
    // The last stored value was 32, so the text belongs to the third item.
    EXPECT_EQ (tab->bitsPerPixel.getText(), "32-Bit Float");

    const int refreshes = tab->layoutRefreshes;
    // Combo ids count from 1 while the indices above count from 0: id 2 is index 1 and writes 16.
    // Choosing the first item writes 8.
    for (const auto& [id, bits] : { std::pair { 2, 16 }, std::pair { 1, 8 }, std::pair { 3, 32 } })
    {
        // A synchronous notification runs the change handler before the call returns, so the
        // setting can be read straight away.
        tab->bitsPerPixel.setSelectedId (id, juce::sendNotificationSync);
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        EXPECT_EQ (settings->renderBPP, bits) << id;
    }
    // Compares with the count taken before the loop: three choices must cause exactly three layout
    // refreshes, one each.
    EXPECT_EQ (tab->layoutRefreshes, refreshes + 3);
}

TEST_F (ControlTabSetup, ZoomCombosSelectFromTheStoredTexts)
{
    // Stores one text as both zooms, which live in different places: the interface zoom in
    // PluginUiScale, the axis zoom in the settings. Then setup() has to pick both up.
    const auto store = [this] (const char* text)
    {
        PluginUiScale::setScaleFactorText (text);
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            settings->scaleFactorAxis = text;
        }
        tab->setup();
    };

    // A zoom between the listed ones shows itself and selects no item; one
    // that reads as 100 % (out of range) shows that item.
    const struct
    {
        const char* text;
        int id;
        const char* shown;
    } cases[] { { "125%", 0, "125%" }, { "150%", 9, "150%" }, { "60%", 4, "100%" },
                { "70%", 1, "70%" },   { "130%", 7, "130%" }, { "100%", 4, "100%" } };

    // Ids rise by one for each 10% from 70% as id 1, so 100% is 4, 130% is 7 and 150% is 9. 125%
    // falls between ids 6 and 7 and selects 0.
    for (const auto& c : cases)
    {
        store (c.text);
        EXPECT_EQ (tab->uiScale.getSelectedId(), c.id) << c.text;
        EXPECT_EQ (tab->axisScale.getSelectedId(), c.id) << c.text;
        EXPECT_EQ (tab->uiScale.getText(), c.shown + juce::String (" UI Scaling")) << c.text;
        EXPECT_EQ (tab->axisScale.getText(), c.shown + juce::String (" Axis Scaling")) << c.text;
    }

    // From a zoom off the list, 100 % is a choice like any other.
    store ("125%");
    // Nothing is selected after 125%, so id 4 is a real change and the combo reports it; JUCE
    // stays silent when the same item is set again.
    tab->uiScale.setSelectedId (4, juce::sendNotificationSync);
    tab->axisScale.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "100%");
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        EXPECT_EQ (settings->scaleFactorAxis, "100%");
    }

    // A choice stores its percentage; the interface zoom also rescales the editor.
    tab->axisScale.setSelectedId (9, juce::sendNotificationSync);
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        EXPECT_EQ (settings->scaleFactorAxis, "150%");
    }
    // Id 6 stands for 120%, which must reach both the stored text and the editor's scale factor,
    // 1.2.
    tab->uiScale.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "120%");
    EXPECT_FLOAT_EQ (editor->getScaleFactor(), 1.2f);
    // Going back to id 4 shows that the editor's scale is replaced and not multiplied onto the
    // previous one.
    tab->uiScale.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (editor->getScaleFactor(), 1.0f);
}

TEST_F (ControlTabSetup, VelocityToggleStoresTheSettingAndSwitchesOnlyTwoWayRotaryKnobs)
{
    // One knob gets the two-way rotary style and another the vertical-only style, while
    // loudnessMin keeps its own, so one toggle is tested against different slider styles.
    tab->sliders[FloatParam::targetLoudnessV2]->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    tab->sliders[FloatParam::targetTolerance]->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (tab->velocity.getTooltip(), "Enable/disable velocity-sensitive knobs, saved with user scope");

    // On comes before off, so the second pass also proves that velocity mode is removed again from
    // the two-way knob.
    for (const bool on : { true, false })
    {
        tab->velocity.setToggleState (on, juce::sendNotificationSync);
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            EXPECT_EQ (settings->velocitySensitiveKnobs, on);
        }
        EXPECT_EQ (tab->sliders[FloatParam::targetLoudnessV2]->getVelocityBasedMode(), on);
        EXPECT_FALSE (tab->sliders[FloatParam::targetTolerance]->getVelocityBasedMode());
        EXPECT_FALSE (tab->sliders[FloatParam::loudnessMin]->getVelocityBasedMode());
    }
}

// The badge depends on wrapper type and edition, so each case builds its own processor and harness
// instead of using the fixture's tab.
TEST_F (ControlTabSetup, LogoAndTheEditionsBadge)
{
    const auto previousEdition = PluginEdition::get();
    const struct
    {
        const char* name;
        juce::AudioProcessor::WrapperType wrapper;
        PluginEdition::Kind edition;
        // An empty value means that no badge component may exist at all, as for LV2.
        std::optional<LoudnessEmblems::Badge> badge;
    } cases[] {
        { "VST3 plug-in", juce::AudioProcessor::wrapperType_VST3, PluginEdition::plugin, LoudnessEmblems::BADGE_PLUGIN },
        { "standalone application", juce::AudioProcessor::wrapperType_Standalone, PluginEdition::application,
          LoudnessEmblems::BADGE_STANDALONE },
        { "LV2 plug-in", juce::AudioProcessor::wrapperType_LV2, PluginEdition::plugin, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // JUCE reads this type while a processor is being constructed, so it is set right before
        // and reset right after; otherwise later processors would take on the same wrapper.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        LoudnessAudioProcessor hosted;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        // The edition is global too. It is in place while the tab is built and attached, and
        // restored before the first assertion that could leave the test early.
        PluginEdition::set (c.edition);

        ControlTabHarness harness (hosted);
        harness.attach (hosted);
        PluginEdition::set (previousEdition);

        auto* logo = harness.getLogo();
        ASSERT_NE (logo, nullptr);
        EXPECT_TRUE (samePixels (logo->getImage(), LoudnessEmblems::makeLogo()));
        EXPECT_FLOAT_EQ (logo->getAlpha(), 0.6f);
        EXPECT_EQ (logo->getImagePlacement(), juce::RectanglePlacement (juce::RectanglePlacement::xMid));

        auto* badge = harness.getBadge();
        // Compares presence in both directions, so a badge on the LV2 case fails just like a
        // missing one on the others.
        ASSERT_EQ (badge != nullptr, c.badge.has_value());
        if (badge != nullptr)
        {
            EXPECT_TRUE (samePixels (badge->getImage(), LoudnessEmblems::makeBadge (*c.badge)));
            // Also rules out the other badge, which shows that the sampled comparison can tell the
            // two images apart.
            EXPECT_FALSE (samePixels (badge->getImage(), LoudnessEmblems::makeBadge (*c.badge == LoudnessEmblems::BADGE_PLUGIN
                                                                                         ? LoudnessEmblems::BADGE_STANDALONE
                                                                                         : LoudnessEmblems::BADGE_PLUGIN)));
            EXPECT_EQ (badge->getImage().getWidth(), 474);
            EXPECT_EQ (badge->getImage().getHeight(), 443);
            EXPECT_EQ (badge->getParentComponent(), &harness);
        }
    }
}

TEST_F (ControlTabSetup, LayoutHelpers)
{
    auto& group = tab->getGroup ("Meters");
    group.setBounds (10, 40, 300, 200);
    // The header rectangle keeps x, width and height and only moves up by 6: 40 becomes 34.
    EXPECT_EQ (tab->getGroupHeaderBounds ("Meters"), (juce::Rectangle<float> (10.0f, 34.0f, 300.0f, 200.0f)));

    // setupGroup: a column of one copy, 22 px high, margin preset 0; other properties kept.
    juce::FlexBox box;
    // Two stale items go in first; the single item left afterwards proves that setupGroup clears
    // the box before adding its own.
    box.items.add (juce::FlexItem());
    box.items.add (juce::FlexItem());
    tab->setupGroup (box, juce::FlexItem (group).withFlex (3.0f).withWidth (50.0f));
    EXPECT_EQ (box.flexDirection, juce::FlexBox::Direction::column);
    // Checked with an assertion because the reference taken next needs an item at index 0.
    ASSERT_EQ (box.items.size(), 1);
    const auto& item = box.items.getReference (0);
    EXPECT_EQ (item.associatedComponent, &group);
    // The height is imposed by the helper, while width 50 and flex 3 come through from the item
    // passed in.
    EXPECT_FLOAT_EQ (item.height, 22.0f);
    EXPECT_FLOAT_EQ (item.width, 50.0f);
    EXPECT_FLOAT_EQ (item.flexGrow, 3.0f);
    EXPECT_FLOAT_EQ (item.margin.left, 2.0f);
    EXPECT_FLOAT_EQ (item.margin.bottom, 2.0f);

    // The page header's group items.
    juce::FlexBox row;
    tab->appendGroupItem (row, "Presets", 1.5f);
    ASSERT_EQ (row.items.size(), 1);
    const auto& groupItem = row.items.getReference (0);
    EXPECT_EQ (groupItem.associatedComponent, &tab->getGroup ("Presets"));
    EXPECT_FLOAT_EQ (groupItem.flexGrow, 1.5f);
    EXPECT_FLOAT_EQ (groupItem.flexShrink, 1.0f);
    // A zero basis lets the grow factors alone divide the width, so an item with 1.5 gets one and
    // a half times the share of an item with 1.
    EXPECT_FLOAT_EQ (groupItem.flexBasis, 0.0f);
    EXPECT_FLOAT_EQ (groupItem.minHeight, 52.0f);
    EXPECT_FLOAT_EQ (groupItem.minWidth, 0.0f);
    EXPECT_FLOAT_EQ (groupItem.margin.top, 0.0f);

    // The whole text is compared, so a change of version has to be made here as well.
    EXPECT_EQ (LoudnessGuiTab::getAboutDesc(), "Orlek Gainwright v6.1.6");

    juce::TextButton link;
    // The helpers work on any button passed to them, so a plain one outside the tab is enough to
    // see the glyph change.
    LoudnessGuiTab::syncChannelLinkButtonIcon (link, true);
    EXPECT_EQ (link.getButtonText(), getMaterialIcon ("<link>"));
    LoudnessGuiTab::syncThresholdLinkButtonIcon (link, false);
    EXPECT_EQ (link.getButtonText(), getMaterialIcon ("<sync_disabled>"));

    const struct
    {
        LoudnessWindowType type;
        const char* unit;
        const char* delta;
    } suffixes[] {
        { LOUDNESS_TYPE_MOMENTARY, " LUFS", " LU" },        { LOUDNESS_TYPE_SHORT_TERM_LINKED, " LUFS", " LU" },
        { LOUDNESS_TYPE_INTEGRATED, " LUFS", " LU" },       { LOUDNESS_TYPE_RMS, " dBFS", " dB" },
        { LOUDNESS_TYPE_PEAK_LINKED, " dBFS", " dB" },      { LOUDNESS_TYPE_TRUE_PEAK, " dBTP", " dB" },
        { LOUDNESS_TYPE_TRUE_PEAK_LINKED, " dBTP", " dB" },
    };
    // Levels carry their full unit, but a difference between two levels drops the reference: dBFS
    // and dBTP both become dB, and LUFS becomes LU. The leading space belongs to the suffix.
    for (const auto& s : suffixes)
    {
        EXPECT_STREQ (LoudnessGuiTab::getUnitSuffix (s.type), s.unit) << s.type;
        EXPECT_STREQ (LoudnessGuiTab::getDeltaSuffix (s.type), s.delta) << s.type;
    }
}
} // namespace loudness_gui_tab_setup_test
