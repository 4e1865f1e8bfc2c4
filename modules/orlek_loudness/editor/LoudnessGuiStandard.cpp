// The standard interface is built in one pass when LoudnessGui attaches it to
// the editor: combo boxes, own buttons, the five tab bars, registry buttons,
// range-slider ranges, the control tab's set-up, the lists, every callback, the
// first values of all parameters, look-and-feels, host attachments, the staging
// callbacks, tooltips and the visualisation, then one layout and parameter
// refresh. Teardown takes it apart in the reverse order.
#include "editor/LoudnessGuiStandard.h"

#include "app/PluginEdition.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessColourSwatch.h"
#include "editor/LoudnessPresetBrowser.h"
#include "editor/LoudnessPresetManagerHolder.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"
#include "look/PluginUiScale.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessSettingsStore.h"
#include "update/LoudnessUpdateChecker.h"

#include <algorithm>

//==============================================================================
LoudnessGuiStandard::TabBar::TabBar (LoudnessGuiStandard& o, int& index,
                                     juce::TabbedButtonBar::Orientation orientation)
    : juce::TabbedComponent (orientation),
      owner (o),
      indexMember (index)
{
}

// The index member is what the rest of the interface keeps of the bar's selection; it is written
// before the layout refresh so that the refresh sees the new page.
void LoudnessGuiStandard::TabBar::currentTabChanged (int newIndex, const juce::String&)
{
    // JUCE reports -1 when a bar loses its last tab. Ignoring it keeps the remembered page and
    // stops clearTabs() in the destructor from starting a layout among half-destroyed widgets.
    if (newIndex == -1)
        return;
    indexMember = newIndex;
    owner.refreshLayout();
}

//==============================================================================
LoudnessGuiStandard::LoudnessGuiStandard (LoudnessAudioProcessor& owner) : LoudnessGuiTab (owner)
{
}

LoudnessGuiStandard::~LoudnessGuiStandard()
{
    // The manager windows listen to the engine through this interface's editor.
    for (auto& holder : m_presetManagers)
        holder.reset();
    // The browser was constructed with a reference to this interface, so it goes while the widgets
    // are still there.
    m_presetBrowser.reset();

    // All bars are emptied while all of them still exist, and only then deleted one by one.
    for (auto* bar : { m_mainTabs.get(), m_limiterTabs.get(), m_gateTabs.get(), m_levelerTabs.get(),
                       m_ballisticsTabs.get() })
        if (bar != nullptr)
            bar->clearTabs();
    m_mainTabs.reset();
    m_limiterTabs.reset();
    m_gateTabs.reset();
    m_levelerTabs.reset();
    m_ballisticsTabs.reset();

    m_presetComboBox.reset();
    m_themeComboBox.reset();
    m_bitsPerPixelComboBox.reset();
    for (auto& box : m_globalPresetComboBoxes)
        box.reset();
    m_scaleFactorComboBox.reset();
    m_axisScaleFactorComboBox.reset();
    cleanupButtons();

    // An open colour selector outlives this interface in its call-out box.
    if (auto* selector = openColourSelector.getComponent())
        selector->removeChangeListener (this);

    // Before the range sliders and the tab base.
    m_visualization.reset();
    m_tooltipWindow.reset();

    // Still registered when the manager never detached this object.
    if (auto* engine = getInterfaces().loudness)
    {
        engine->listeners.detach (this);
        engine->loudnessListeners.detach (this);
    }
}

// Two kinds of pointer end here. The pickers, the toggle and the Apply and Discard buttons are
// owned and deleted; the others belong to the button registry and are only forgotten.
void LoudnessGuiStandard::cleanupButtons()
{
    // This interface registered itself as key listener in fetchRegistryButtons(). It must be taken
    // off before the pointer is cleared, because the button itself lives on.
    if (m_presetBrowserButton != nullptr)
        m_presetBrowserButton->removeKeyListener (this);
    m_applyButton.reset();
    m_discardButton.reset();
    m_sourceColorPicker.reset();
    m_normalColorPicker.reset();
    m_targetColorPicker.reset();
    m_outputColorPicker.reset();
    m_velocityToggle.reset();

    m_presetBrowserButton = nullptr;
    m_presetManagerButton = nullptr;
    m_playButton = nullptr;
    m_stopButton = nullptr;
    m_openFileButton = nullptr;
    m_closeFileButton = nullptr;
    m_resetMetersButton = nullptr;
    m_analyzeAllButton = nullptr;
    m_optimizeButton = nullptr;
    m_exportButton = nullptr;
}

//==============================================================================
void LoudnessGuiStandard::interfacesChanging()
{
    // The base class goes first, then the two listener lists of the engine that the set names at
    // this moment are left; interfacesChanged() joins those of the next engine.
    LoudnessGuiTab::interfacesChanging();
    if (auto* engine = getInterfaces().loudness)
    {
        engine->listeners.detach (this);
        engine->loudnessListeners.detach (this);
    }
}

void LoudnessGuiStandard::interfacesChanged()
{
    LoudnessGuiTab::interfacesChanged();
    auto* engine = getInterfaces().loudness;
    // The counter moves only when the engine pointer differs from the last one seen, and a change
    // to null counts too: going from one engine to none and back to the same one adds two. A
    // notification that keeps the engine leaves it alone.
    if (engine != generationEngine)
    {
        generationEngine = engine;
        ++engineGeneration;
    }
    if (engine == nullptr)
        return;

    engine->listeners.attach (this);
    engine->loudnessListeners.attach (this);

    // Staged edits belong to the engine they were made against.
    if (m_discardButton != nullptr)
        discardSettingsChanges (juce::dontSendNotification);
}

void LoudnessGuiStandard::managerDetaching (LoudnessInterfaceManager* manager)
{
    // The manager windows are observers of the same editor.
    for (auto& holder : m_presetManagers)
        holder.reset();
    setUpdateCheckLauncher ({});

    if (manager != nullptr)
    {
        // Undoes the two attachments that managerAttached() makes first, so neither observer stays
        // registered with a manager that is going away.
        manager->detachObserver (&m_components);
        manager->detachObserver (&m_ranges);
    }

    if (auto* engine = getInterfaces().loudness)
    {
        engine->listeners.detach (this);
        engine->loudnessListeners.detach (this);
    }
}

void LoudnessGuiStandard::applySlot (juce::Component* component, int slot)
{
    PluginLookAndFeelManager::applySlot (component, getInterfaces().lookAndFeelManager, slot);
}

// Lists the pages in tab order, so a tab index is not a page constant. Index 3 is
// LEVELER_PAGE_SIDECHAIN in the first list but LEVELER_PAGE_LOW_LEVEL in the second; translate an
// index through this list before comparing it with a page.
std::vector<int> LoudnessGuiStandard::getLevelerTabPages() const
{
    static const std::vector<int> withSidechain { LEVELER_PAGE_TARGET, LEVELER_PAGE_ATTACK_RELEASE,
                                                  LEVELER_PAGE_LOOKAHEAD, LEVELER_PAGE_SIDECHAIN,
                                                  LEVELER_PAGE_LOW_LEVEL };
    static const std::vector<int> withoutSidechain { LEVELER_PAGE_TARGET, LEVELER_PAGE_ATTACK_RELEASE,
                                                     LEVELER_PAGE_LOOKAHEAD, LEVELER_PAGE_LOW_LEVEL };

    // The sidechain page is offered only when the edition counts as an application while the
    // process is not a standalone one; every other combination gets the shorter list.
    if (PluginEdition::isApplication() && ! juce::JUCEApplicationBase::isStandaloneApp())
        return withSidechain;
    return withoutSidechain;
}

juce::Rectangle<int> LoudnessGuiStandard::getUnplacedVisualizationBounds() const
{
    // When the interface is lower than stripHeight, only its own height is trimmed, which leaves
    // an area of zero height.
    return getLocalBounds().withTrimmedTop (std::min (stripHeight, getHeight()));
}

//==============================================================================
// Construction

void LoudnessGuiStandard::managerAttached (LoudnessInterfaceManager* manager)
{
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    // Nothing is built unless all three are there. The steps below, and the helpers they call, use
    // the engine and the processor without testing them again.
    if (manager == nullptr || engine == nullptr || owner == nullptr)
        return;

    // 1. The parameter widgets and the range sliders follow the same manager.
    manager->attachObserver (&m_components);
    manager->attachObserver (&m_ranges);

    // The boxes and buttons have to exist before setup() in step 8 and before the callbacks of
    // step 10, which are assigned through these members without a null check.
    createComboBoxes(); // 2
    createButtons();    // 3

    // 4. The one preset browser: a hidden child over the whole interface.
    m_presetBrowser.reset();
    m_presetBrowser = std::make_unique<LoudnessPresetBrowser> (*this);
    addChildComponent (*m_presetBrowser);
    applySlot (m_presetBrowser.get(), MEASUREMENT_TYPE_NORMAL);
    createTabBars();    // 5
    fetchRegistryButtons(); // 6
    applyRangeSliderRanges(); // 7

    // 8. The control tab creates its page widgets and configures the boxes and the toggle above.
    setup();

    // The Update page's button runs the real check, attached to this manager
    // while it runs; detaching takes the launcher away with the manager.
    setUpdateCheckLauncher ([manager] (juce::Component*, std::function<void (const PluginUpdateStatus&)> finished)
    {
        // The whole check happens inside this call: runCheck() returns the projects, and finished
        // receives them before the launcher returns. The lambda holds the manager as a plain
        // pointer and does not keep it alive.
        PluginUpdateStatus status;
        status.state = PluginUpdateStatus::STATE_DONE;
        status.projects = LoudnessUpdateChecker::runCheck (manager);
        finished (status);
    });
    m_attached = true;
    reloadPresetsCombobox();
    reloadThemesCombobox();

    reloadGlobalPresetsComboboxes(); // 9

    // 10. Callbacks 1 to 5.
    m_presetComboBox->onChange = [this]
    {
        // The handler only notes that the selection changed and leaves the response to
        // refreshParameters(). The theme box below works the same way with its own flag.
        m_presetSelectionChanged = true;
        refreshParameters();
    };
    m_themeComboBox->onChange = [this]
    {
        m_themeSelectionChanged = true;
        refreshParameters();
    };
    m_presetBrowserButton->onClick = [this] { showPresetBrowser(); };
    m_presetManagerButton->onClick = [this] { openPresetManager (PRESET_TYPE_PRESETS); };
    // The Theme page's edit button, made by setup().
    getButton ("<edit>", "theme").onClick = [this] { openPresetManager (PRESET_TYPE_THEMES); };
    m_analyzeAllButton->onClick = [this]
    {
        // The engine is looked up at each click, not captured, because the interface set can
        // change while the button lives on. Without an engine only the layout is refreshed.
        if (auto* e = getInterfaces().loudness)
            e->setAnalyzeAll (! e->getAnalyzeAll());
        refreshLayout();
    };

    // 11. Every parameter into its widgets.
    for (int i = 0; i < FloatParam::count; ++i)
        setFloatInternal (i, engine->floatValues[(size_t) i]);
    for (int i = 0; i < IntParam::count; ++i)
        setIntInternal (i, engine->intValues[(size_t) i]);
    for (int i = 0; i < BoolParam::count; ++i)
        setBoolInternal (i, engine->boolValues[(size_t) i]);

    // 12. The colour pickers open the theme colours' selectors.
    const std::pair<juce::TextButton*, const char*> pickers[] { { m_sourceColorPicker.get(), "source" },
                                                                { m_normalColorPicker.get(), "normal" },
                                                                { m_targetColorPicker.get(), "target" },
                                                                { m_outputColorPicker.get(), "output" } };
    // The loop counter is both the position in the table above and the MeasurementType handed to
    // the selector. The table must therefore follow the enumerator order and have an entry for
    // each type, or a picker would edit another slot's colour.
    for (int type = 0; type < MEASUREMENT_TYPE_COUNT; ++type)
    {
        auto* picker = pickers[type].first;
        // The captured name points at a string literal, so it stays valid as long as the callback
        // does. The picker pointer is valid too, since the callback is stored in that very button.
        picker->onClick = [this, picker, type, name = pickers[type].second]
        { showColourPicker (*picker, (MeasurementType) type, name); };
        picker->getProperties().set (PluginStyleProperties::themed, true);
    }
    for (auto* button : { m_openFileButton, m_closeFileButton, m_resetMetersButton, m_analyzeAllButton })
        button->getProperties().set (PluginStyleProperties::highlight, true);
    setupFileButtons();

    applyLookAndFeels();     // 13
    setupParameterWidgets(); // 14
    // Comes after the widgets were created and filled, because the attachments connect existing
    // widgets to the host parameters.
    m_components.updateParameterAttachments (*owner, *engine); // 15

    // 16. This component hears the mouse of all its children.
    removeMouseListener (this);
    addMouseListener (this, true);

    installStagingCallbacks(); // 17

    // The tooltip appears after the mouse has rested for 1500 ms.
    m_tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 1500); // 18
    createVisualization();                                                 // 19
    applySlot (this, MEASUREMENT_TYPE_NORMAL);                             // 20

    // 21.
    refreshLayout();
    refreshParameters();
    checkSettingsChanges();
    // A freshly built interface has no staged edits of its own, so both buttons start disabled
    // whatever the check before decided.
    m_discardButton->setEnabled (false);
    m_applyButton->setEnabled (false);
}

void LoudnessGuiStandard::createComboBoxes()
{
    // The name identifies the component and stays untranslated, while the texts shown to the user
    // go through TRANS. The box is already a visible child when it is returned; the caller only
    // has to keep it alive.
    const auto make = [this] (const char* name, const char* text, const char* tooltip)
    {
        auto box = std::make_unique<juce::ComboBox> (name);
        box->setScrollWheelEnabled (true);
        box->setEditableText (false);
        box->setJustificationType (juce::Justification::centredLeft);
        box->setTextWhenNothingSelected (TRANS (text));
        box->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
        box->setTooltip (TRANS (tooltip));
        addAndMakeVisible (*box);
        return box;
    };

    m_presetComboBox = make ("Preset combo box", "Presets ...", "Parameter presets");
    m_themeComboBox = make ("Color scheme combo box", "Color schemes ...", "Theme presets (changes color scheme only)");
    m_bitsPerPixelComboBox = make ("Bits per pixel combo box", "Default Quality",
                                   "Rendering bits per pixel, saved with user scope");
    // The five range and level boxes are stored by their type constant, so the order of these
    // statements does not matter, but each type needs its own entry.
    m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_SOURCE] = make ("Source range combo box", "Source ranges ..",
                                                                "Source ranges ..");
    m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_TARGET] = make ("Target range combo box", "Target ranges ..",
                                                                "Target ranges ..");
    m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_VISUAL] = make ("Visual range combo box", "Visual ranges ..",
                                                                "Visual ranges ..");
    m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_REFERENCE_SPL] = make ("Reference SPL combo box",
                                                                       "Reference SPL presets ..",
                                                                       "Reference SPL presets ..");
    m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_TARGET_SPL] = make ("Target SPL combo box", "Target SPL presets ..",
                                                                    "Target SPL presets ..");
    m_scaleFactorComboBox = make ("Scale factor combo box", "UI scale factor ...", "User interface scaling factor");
    m_axisScaleFactorComboBox = make ("Scale factor axis combo box", "Axis scale factor ...", "Axis scaling factor");

    // The hidden preset box holds the list the launcher and the browser show.
    m_presetComboBox->setVisible (false);

    // Item IDs start at 1 because JUCE reserves 0 for no selection.
    m_bitsPerPixelComboBox->addItem (TRANS ("8-Bit Int"), 1);
    m_bitsPerPixelComboBox->addItem (TRANS ("16-Bit Float"), 2);
    m_bitsPerPixelComboBox->addItem (TRANS ("32-Bit Float"), 3);
    m_bitsPerPixelComboBox->addSeparator();

    PluginUiScale::populateComboBox (*m_scaleFactorComboBox, "UI Scaling");
    PluginUiScale::populateComboBox (*m_axisScaleFactorComboBox, "Axis Scaling");
}

void LoudnessGuiStandard::createButtons()
{
    const auto make = [this] (const char* name, const char* text, const char* tooltip)
    {
        auto button = std::make_unique<juce::TextButton> (name);
        button->setButtonText (TRANS (text));
        button->setTooltip (TRANS (tooltip));
        addAndMakeVisible (*button);
        return button;
    };

    // Held until the method returns; the value it protects is read near the end, for the velocity
    // toggle.
    const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);

    m_applyButton = make ("Settings apply", "Apply", "Apply settings changes");
    m_discardButton = make ("Settings discard", "Discard", "Discard settings changes");
    // The pickers show the active colour of their slot.
    const auto makeSwatch = [this] (const char* name, const char* tooltip, int slot)
    {
        // The swatch gets a function, not a colour, so it can ask for the slot's current colour
        // whenever it needs it and a theme change requires no new button. Without a look-and-feel
        // manager the answer is transparent.
        auto swatch = std::make_unique<LoudnessColourSwatch> (name, [this, slot]
        {
            auto* manager = getInterfaces().lookAndFeelManager;
            return manager != nullptr ? manager->getActiveColour (slot) : juce::Colours::transparentBlack;
        });
        swatch->setButtonText ({});
        swatch->setTooltip (TRANS (tooltip));
        addAndMakeVisible (*swatch);
        // The members are declared as TextButton pointers. Ownership moves to that base type, and
        // the virtual destructor still deletes the swatch as a whole.
        return std::unique_ptr<juce::TextButton> (std::move (swatch));
    };
    m_sourceColorPicker = makeSwatch ("m_sourceColorPicker", "Source color picker", MEASUREMENT_TYPE_SOURCE);
    m_normalColorPicker = makeSwatch ("m_normalColorPicker", "Normal color picker", MEASUREMENT_TYPE_NORMAL);
    m_targetColorPicker = makeSwatch ("m_targetColorPicker", "Target color picker", MEASUREMENT_TYPE_TARGET);
    m_outputColorPicker = makeSwatch ("m_outputColorPicker", "Output color picker", MEASUREMENT_TYPE_OUTPUT);

    // All four sides are marked as joined to a neighbour, which JUCE's own button drawing answers
    // with square corners.
    const int allEdges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop
                         | juce::Button::ConnectedOnBottom;
    for (auto* picker : { m_sourceColorPicker.get(), m_normalColorPicker.get(), m_targetColorPicker.get(),
                          m_outputColorPicker.get() })
        picker->setConnectedEdges (allEdges);

    m_velocityToggle = std::make_unique<juce::ToggleButton> ("Velocity sensitive knobs");
    m_velocityToggle->setName ("Velocity sensitive knobs");
    // Set silently, since this shows the stored setting and is not a user's choice.
    m_velocityToggle->setToggleState (settings->velocitySensitiveKnobs, juce::dontSendNotification);
    addAndMakeVisible (*m_velocityToggle);
}

void LoudnessGuiStandard::createTabBars()
{
    auto* engine = getInterfaces().loudness;
    // One non-zero mode, for attack or release, is enough to open the gate pages below.
    const bool gateModes = engine->intValues[IntParam::gateAttackMode] != 0
                           || engine->intValues[IntParam::gateReleaseMode] != 0;
    // Has to be read before the bar is filled. JUCE selects the first tab as soon as it is added,
    // and currentTabChanged() then writes 0 into m_levelerTabIndex, which would lose the page to
    // return to.
    const int levelerStart = m_levelerTabIndex;

    // Inside this method the lambda hides the member function setup() that managerAttached()
    // calls.
    const auto setup = [this] (std::unique_ptr<TabBar>& bar, int& index, juce::TabbedButtonBar::Orientation orientation,
                               int depth, bool preset)
    {
        bar = std::make_unique<TabBar> (*this, index, orientation);
        addAndMakeVisible (*bar);
        bar->setTabBarDepth (depth);
        bar->setColour (juce::TabbedComponent::backgroundColourId, juce::Colours::transparentBlack);
        if (preset)
        {
            // Bars made with preset set get a provisional size and no selection before their tabs
            // arrive; the other bars keep JUCE's defaults until they are laid out.
            bar->setCurrentTabIndex (-1, true);
            bar->setBounds (0, 0, 800, 30);
        }
    };

    const auto addTabs = [] (TabBar& bar, const juce::StringArray& names)
    {
        // The tabs carry no content component. A bar only reports its selected index through
        // currentTabChanged(), and the layout refresh that follows is what reacts to it.
        for (const auto& name : names)
            bar.addTab (name, juce::Colours::transparentBlack, nullptr, false);
    };

    setup (m_mainTabs, m_mainTabIndex, juce::TabbedButtonBar::TabsAtTop, 27, true);
    // The main tab index is a position in this list, so inserting or moving a name changes what
    // every stored or compared index means: 0 is "Leveling" and 7 is "About".
    addTabs (*m_mainTabs, { TRANS ("Leveling"), TRANS ("Loudness"), TRANS ("Limiter"), TRANS ("Visualization"),
                            TRANS ("Theme"), TRANS ("Settings"), TRANS ("Update"), TRANS ("About") });
    m_mainTabs->setCurrentTabIndex (0, true);
    m_mainTabs->setOutline (0);

    setup (m_limiterTabs, m_limiterTabIndex, juce::TabbedButtonBar::TabsAtTop, 24, true);
    addTabs (*m_limiterTabs, { "Integrated", "Short term", "Momentary", "RMS", "Peak", "True Peak" });
    // Index 5 is the sixth name, "True Peak". Like the main bar, this one returns to a fixed tab
    // on each build and does not keep the earlier selection.
    m_limiterTabs->setCurrentTabIndex (5, true);
    m_limiterTabs->setOutline (0);

    setup (m_gateTabs, m_gateTabIndex, juce::TabbedButtonBar::TabsAtLeft, 24, false);
    addTabs (*m_gateTabs, { TRANS ("gate"), TRANS ("comp") });
    // With a gate mode in use this selects 0, "gate", and otherwise 1, "comp".
    m_gateTabs->setCurrentTabIndex (gateModes ? 0 : 1, false);
    m_gateTabs->setOutline (0);

    setup (m_levelerTabs, m_levelerTabIndex, juce::TabbedButtonBar::TabsAtLeft, 32, false);
    // Indexed by page constant, not by tab position, so the titles must stay in the order of the
    // LEVELER_PAGE constants. This is why the loop below still finds "LOW-LEVEL" when the
    // sidechain page is left out.
    static constexpr const char* pageTitles[] { "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "SIDECHAIN", "LOW-LEVEL" };
    juce::StringArray levelerNames;
    for (const int page : getLevelerTabPages())
        levelerNames.add (TRANS (pageTitles[page]));
    addTabs (*m_levelerTabs, levelerNames);
    const int count = m_levelerTabs->getNumTabs();
    // The remembered index may come from a longer list: 4 with four tabs becomes 3. The count test
    // keeps an empty bar away from std::clamp, whose upper bound would otherwise be -1, below the
    // lower one.
    const int levelerIndex = count < 2 ? 0 : std::clamp (levelerStart, 0, count - 1);
    m_levelerTabs->setCurrentTabIndex (levelerIndex, false);
    // Assigned directly as well, so the member holds the clamped index even if the bar had nothing
    // to report.
    m_levelerTabIndex = levelerIndex;
    m_levelerTabs->setOutline (0);

    setup (m_ballisticsTabs, m_ballisticsTabIndex, juce::TabbedButtonBar::TabsAtTop, 24, false);
    addTabs (*m_ballisticsTabs, { TRANS ("COMP"), TRANS ("GATE") });
    // The order is the reverse of the gate bar's. With a gate mode in use this bar selects 1 where
    // the other selects 0, and both then show the gate page.
    m_ballisticsTabs->setCurrentTabIndex (gateModes ? 1 : 0, false);
    m_ballisticsTabIndex = gateModes ? 1 : 0;
    m_ballisticsTabs->setOutline (0);
}

// Collects buttons that the registry owns. The members are plain pointers for quick access and
// must not be deleted here; cleanupButtons() sets them back to null.
void LoudnessGuiStandard::fetchRegistryButtons()
{
    auto& browser = getButton ("Presets ...", "browser");
    m_presetBrowserButton = &browser;
    browser.getProperties().set (PluginStyleProperties::comboBoxLike, true);
    browser.setTooltip (TRANS ("Open preset browser"));
    // Key presses go to the component that has the focus and to its key listeners. The button
    // therefore has to accept the focus, also by a click, for this interface to hear keys through
    // it.
    browser.setWantsKeyboardFocus (true);
    browser.setMouseClickGrabsKeyboardFocus (true);
    // Takes off a registration from an earlier pass before adding it again.
    browser.removeKeyListener (this);
    browser.addKeyListener (this);

    m_presetManagerButton = &getButton ("<edit>", "preset");
    m_presetManagerButton->setTooltip (TRANS ("Open Preset Manager"));

    m_openFileButton = &getButton ("Open file ...", "");
    m_closeFileButton = &getButton ("Close file", "");
    m_playButton = &getButton ("<play>", "");
    m_stopButton = &getButton ("<stop>", "");
    m_resetMetersButton = &getButton ("Reset meters", "");
    m_analyzeAllButton = &getMaterialButton ("analyzeAll", "<layers_clear>", "");
    m_analyzeAllButton->setTooltip (TRANS ("Analyze all. If enabled, all loudness types will be analyzed (slower). "
                                           "Otherwise, only the current loudness type will be analyzed (faster)."));
}

void LoudnessGuiStandard::applyRangeSliderRanges()
{
    // Each slider takes its host parameter's bounds and step; skew kept.
    if (auto* owner = getInterfaces().processor)
        m_ranges.applyHostRanges (*owner);
}

void LoudnessGuiStandard::applyLookAndFeels()
{
    for (auto* component : std::initializer_list<juce::Component*> {
             m_presetComboBox.get(), m_themeComboBox.get(), m_applyButton.get(), m_discardButton.get(),
             m_mainTabs.get(), m_limiterTabs.get(), m_gateTabs.get(), m_levelerTabs.get(), m_ballisticsTabs.get() })
        applySlot (component, MEASUREMENT_TYPE_NORMAL);
    for (auto& box : m_globalPresetComboBoxes)
        applySlot (box.get(), MEASUREMENT_TYPE_NORMAL);

    // Each picker wears the slot whose colour it edits, unlike the boxes and bars above, which all
    // take the normal one.
    applySlot (m_sourceColorPicker.get(), MEASUREMENT_TYPE_SOURCE);
    applySlot (m_normalColorPicker.get(), MEASUREMENT_TYPE_NORMAL);
    applySlot (m_targetColorPicker.get(), MEASUREMENT_TYPE_TARGET);
    applySlot (m_outputColorPicker.get(), MEASUREMENT_TYPE_OUTPUT);

    // Without a look-and-feel manager the range sliders keep the look they have.
    if (auto* manager = getInterfaces().lookAndFeelManager)
        m_ranges.applyLookAndFeels (*manager);
}

void LoudnessGuiStandard::setupParameterWidgets()
{
    auto* engine = getInterfaces().loudness;

    for (int i = 0; i < FloatParam::count; ++i)
    {
        auto* slider = m_components.sliders[(size_t) i].get();
        if (slider == nullptr)
            continue;
        // Only provisional: the last loop of this method gives every slider the source slot
        // instead.
        applySlot (slider, MEASUREMENT_TYPE_NORMAL);
        // A change is announced from the message loop, so listeners hear of it when the remaining
        // steps of managerAttached() are done, not in the middle of the build.
        slider->setValue (engine->floatValues[(size_t) i], juce::sendNotificationAsync);
        slider->setWantsKeyboardFocus (true);
        // Another test that relies on enumerator order: everything from sourceR to outputB takes
        // the condensed style, including a parameter inserted between them.
        if (i >= FloatParam::sourceR && i <= FloatParam::outputB)
            slider->getProperties().set (PluginStyleProperties::condensed, true);
    }

    for (int i = 0; i < IntParam::count; ++i)
    {
        auto* box = m_components.comboBoxes[(size_t) i].get();
        if (box == nullptr)
            continue;
        applySlot (box, MEASUREMENT_TYPE_OUTPUT);
        box->setWantsKeyboardFocus (true);
        const int value = engine->intValues[(size_t) i];
        // The engine value is used as an item index, not as an ID. In a box of three items 0 to 2
        // are accepted; 3 or -1 selects ID 0, which JUCE treats as no selection, so the box shows
        // its placeholder text.
        if (value >= 0 && value < box->getNumItems())
            box->setSelectedItemIndex (value, juce::sendNotificationAsync);
        else
            box->setSelectedId (0, juce::sendNotificationAsync);
    }

    for (auto& button : m_components.buttons)
        applySlot (button.get(), MEASUREMENT_TYPE_NORMAL);

    // The slot every slider keeps.
    for (auto& slider : m_components.sliders)
        applySlot (slider.get(), MEASUREMENT_TYPE_SOURCE);
}

// Gives the deferred settings a staging path. Each one that has a host parameter and a widget is
// recorded by index, and a change of its widget then only runs checkSettingsChanges().
void LoudnessGuiStandard::installStagingCallbacks()
{
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    // Starts from an empty record, so attaching again does not list a setting twice.
    stagedSettings = {};

    for (int i = 0; i < FloatParam::count; ++i)
        if (engine->latencyDeferred.floats[(size_t) i] && owner->getFloatParameter (i) != nullptr
            && m_components.sliders[(size_t) i] != nullptr)
        {
            stagedSettings.floats.push_back (i);
            // Assigning replaces any earlier handler on this slider; code that needs another
            // reaction to the change has to join it here. The same holds for the boxes and toggles
            // below.
            m_components.sliders[(size_t) i]->onValueChange = [this] { checkSettingsChanges(); };
        }

    for (int i = 0; i < IntParam::count; ++i)
        if (engine->latencyDeferred.ints[(size_t) i] && owner->getIntParameter (i) != nullptr
            && m_components.comboBoxes[(size_t) i] != nullptr)
        {
            stagedSettings.ints.push_back (i);
            m_components.comboBoxes[(size_t) i]->onChange = [this] { checkSettingsChanges(); };
        }

    for (int i = 0; i < BoolParam::count; ++i)
        if (engine->latencyDeferred.bools[(size_t) i] && owner->getBoolParameter (i) != nullptr
            && m_components.buttons[(size_t) i] != nullptr)
        {
            stagedSettings.bools.push_back (i);
            m_components.buttons[(size_t) i]->onClick = [this] { checkSettingsChanges(); };
        }

    // The click discards with synchronous notification, whereas interfacesChanged() does it
    // silently when the engine has changed.
    m_discardButton->onClick = [this] { discardSettingsChanges (juce::sendNotificationSync); };
    m_applyButton->onClick = [this] { applySettingsClicked(); };
}

void LoudnessGuiStandard::createVisualization()
{
    // Added with its meters, in the normal look, over the whole interface and behind the rest.
    m_visualization = std::make_unique<LoudnessVisualizationComponent> (getInterfaces().editor);
    m_visualization->addToInterface (*this);
}

// An index outside the parameter range gives null instead of reading past the array, and so does a
// widget that is not there yet. Callers must be ready for null; the combo box and toggle getters
// below keep the same rule.
juce::Slider* LoudnessGuiStandard::getFloatSlider (int floatIndex)
{
    return floatIndex >= 0 && floatIndex < FloatParam::count ? m_components.sliders[(size_t) floatIndex].get() : nullptr;
}

juce::ComboBox* LoudnessGuiStandard::getIntComboBox (int intIndex)
{
    return intIndex >= 0 && intIndex < IntParam::count ? m_components.comboBoxes[(size_t) intIndex].get() : nullptr;
}

juce::ToggleButton* LoudnessGuiStandard::getBoolToggle (int boolIndex)
{
    return boolIndex >= 0 && boolIndex < BoolParam::count ? m_components.buttons[(size_t) boolIndex].get() : nullptr;
}

// Hands the current widgets to the control tab. The pointers are borrowed, stay owned by this
// interface or the registry, and turn stale when a widget is rebuilt, so fetch a new set after a
// rebuild.
LoudnessGuiTab::MainPageWidgets LoudnessGuiStandard::getMainPageWidgets()
{
    MainPageWidgets widgets;
    widgets.bitsPerPixel = m_bitsPerPixelComboBox.get();
    widgets.uiScale = m_scaleFactorComboBox.get();
    widgets.axisScale = m_axisScaleFactorComboBox.get();
    widgets.velocity = m_velocityToggle.get();
    widgets.targetRanges = m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_TARGET].get();
    widgets.visualRanges = m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_VISUAL].get();
    widgets.analyzeAll = m_analyzeAllButton;
    widgets.fileRow = getFileRowButtons();
    // Given by address, so the receiver sees later tab changes, while the leveler index further
    // down is a copy of the value at this moment.
    widgets.limiterTabIndex = &m_limiterTabIndex;
    widgets.ranges = &m_ranges;
    // Null until step 19 of managerAttached() has created the visualisation, which includes the
    // time when setup() runs on the first attachment.
    widgets.visualization = m_visualization.get();
    widgets.mainTabs = m_mainTabs.get();
    widgets.levelerTabs = m_levelerTabs.get();
    widgets.ballisticsTabs = m_ballisticsTabs.get();
    widgets.levelerTabIndex = m_levelerTabIndex;
    widgets.presetBrowser = m_presetBrowserButton;
    widgets.presetManager = m_presetManagerButton;
    widgets.themes = m_themeComboBox.get();
    widgets.apply = m_applyButton.get();
    widgets.discard = m_discardButton.get();
    // Source, normal, target, output: the same order as the picker table in managerAttached(), so
    // one index means the same slot in both.
    widgets.colourPickers = { m_sourceColorPicker.get(), m_normalColorPicker.get(), m_targetColorPicker.get(),
                              m_outputColorPicker.get() };
    return widgets;
}
