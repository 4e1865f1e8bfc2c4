// The control tab's popup menus: the visualizer menu (panel layouts, raster
// type, display switches), the snapshots menu, the dynamics menu, and the
// popups that hold a label and a parameter's slider (a knee, the guard
// settings, the correction range). Each is built from the current values when
// it opens, shown asynchronously, and acts through the parameter store; a
// menu left open acts on the values it showed. A slider lent to a popup comes
// back to the control tab when the popup closes.
#include "pages/LoudnessGuiTab.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

namespace
{
constexpr int popupItemWidth = 300;
constexpr int popupItemHeight = 26;

// A snapshot file is the snapshot's XML, so that is what the choosers list.
const char* const snapshotFilePattern = "*.xml";

using LoudnessGuiTabHelpers::setSuffix;
} // namespace

//==============================================================================
juce::PopupMenu::Options LoudnessGuiTab::getPopupMenuOptions (juce::Component* component) const
{
    // The menu options take a non-const parent component, while this method is const; the cast
    // only serves to hand the tab over as that parent.
    auto* self = const_cast<LoudnessGuiTab*> (this);
    // With no component to attach to, the menu opens at the mouse and lives inside the tab.
    if (component == nullptr)
        return juce::PopupMenu::Options().withMousePosition().withParentComponent (self);

    juce::Component* parent = nullptr;
    // Looks for the nearest enclosing component manager, starting at the component's parent, so
    // the component itself is never chosen. Failing that, the direct parent is used, and for a
    // component without a parent the tab. A menu with a parent component is drawn inside it and
    // not in a desktop window of its own.
    for (auto* ancestor = component->getParentComponent(); ancestor != nullptr; ancestor = ancestor->getParentComponent())
        if (dynamic_cast<LoudnessGuiComponentManager*> (ancestor) != nullptr)
        {
            parent = ancestor;
            break;
        }
    if (parent == nullptr)
        parent = component->getParentComponent();
    if (parent == nullptr)
        parent = self;

    return juce::PopupMenu::Options().withTargetComponent (component).withParentComponent (parent);
}

// Shows the menu and returns at once; done runs later, when the menu closes. By then the caller's
// locals are gone, so done must own whatever it needs, which is why it is moved into the callback.
void LoudnessGuiTab::showPopupMenu (juce::PopupMenu& menu, juce::Component* component, std::function<void (int)> done)
{
    if (auto* manager = getInterfaces().lookAndFeelManager)
        PluginLookAndFeelManager::setLookAndFeel (&menu, manager->getType (MEASUREMENT_TYPE_NORMAL));

    // The items act through their own actions.
    menu.showMenuAsync (getPopupMenuOptions (component), [done = std::move (done)] (int result)
    {
        // JUCE also calls back when the menu is dismissed without a choice, with a result of 0.
        // The slider popups rely on this: they ignore the number and use the call to fetch their
        // components back. Callers that need no such step leave done empty.
        if (done)
            done (result);
    });
}

//==============================================================================
juce::PopupMenu LoudnessGuiTab::buildVisualizerPopupMenu()
{
    juce::PopupMenu menu;
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return menu;

    // Adds one value of an integer parameter as a ticked-or-not item. The tick is worked out while
    // the menu is built, but the action asks for the engine again when chosen and does nothing if
    // there is none by then.
    const auto choice = [this, engine] (juce::PopupMenu& submenu, int intIndex, int value, const char* text)
    {
        submenu.addItem (text, true, engine->intValues[(size_t) intIndex] == value,
                         [this, intIndex, value]
                         {
                             if (auto* e = getInterfaces().loudness)
                                 e->setInt (intIndex, value, false);
                         });
    };

    // The column index is the value stored in the parameter, and the rows run parallel to
    // panelNames and panelParams, so entries cannot be reordered freely. Panel 1 with k = 3 shows
    // "Target over Source" and sets layoutTargetMode to 3.
    static constexpr const char* panelTexts[3][5] {
        { "None", "Auto", "Source only", "Source over Target", "Source over Output" },
        { "None", "Auto", "Target only", "Target over Source", "Target over Output" },
        { "None", "Auto", "Output only", "Output over Source", "Output over Target" },
    };
    static constexpr const char* panelNames[3] { "Source panel", "Target panel", "Output panel" };
    static constexpr int panelParams[3] { IntParam::layoutSourceMode, IntParam::layoutTargetMode, IntParam::layoutOutputMode };
    for (int panel = 0; panel < 3; ++panel)
    {
        juce::PopupMenu submenu;
        for (int k = 0; k < 5; ++k)
            choice (submenu, panelParams[panel], k, panelTexts[panel][k]);
        menu.addSubMenu (panelNames[panel], submenu);
    }

    // The position in this list is the rasterType value. The test for the peak items further down
    // depends on the same numbering.
    static constexpr const char* rasterTexts[7] { "None", "Histogram: loudness", "Histogram: delta", "History: loudness",
                                                  "History: delta", "Combined: loudness", "Combined: delta" };
    juce::PopupMenu raster;
    for (int type = 0; type < 7; ++type)
        choice (raster, IntParam::rasterType, type, rasterTexts[type]);
    menu.addSubMenu ("Raster type", raster);

    // A switch negates the value it finds when chosen.
    const auto toggle = [this, &menu] (const char* text, bool ticked, bool (LoudnessParams::*get)() const,
                                       void (LoudnessParams::*set) (bool))
    {
        // The tick shows the value at the time of building. Getter and setter are kept as member
        // pointers, so one lambda serves every switch and reads the current value through the
        // engine when it is clicked.
        menu.addItem (text, true, ticked, [this, get, set]
        {
            if (auto* e = getInterfaces().loudness)
                (e->*set) (! (e->*get)());
        });
    };

    toggle ("Show thresholds", engine->getShowThresholds(), &LoudnessParams::getShowThresholds, &LoudnessParams::setShowThresholds);
    if (PluginEdition::isApplication())
        toggle ("Show detector EQ", engine->getShowDetectorEQ(), &LoudnessParams::getShowDetectorEQ, &LoudnessParams::setShowDetectorEQ);
    toggle ("Show peak meter", engine->getShowPeakMeter(), &LoudnessParams::getShowPeakMeter, &LoudnessParams::setShowPeakMeter);
    toggle ("Show axis labels", engine->getShowAxis(), &LoudnessParams::getShowAxis, &LoudnessParams::setShowAxis);
    toggle ("Show axis lines", engine->getShowAxisLines(), &LoudnessParams::getShowAxisLines, &LoudnessParams::setShowAxisLines);

    // The held peaks of the histories, for the raster types that draw histories.
    const int rasterType = engine->intValues[IntParam::rasterType];
    // Types 3 and 4 are the histories, 5 and 6 the combined views; for none (0) and the histograms
    // (1 and 2) the two peak items are left out.
    if (rasterType >= 3 && rasterType <= 6)
    {
        // Captured by value in the item below as well as being an action of its own, since both
        // outlive this function.
        const auto resetPeaks = [this]
        {
            if (auto* e = getInterfaces().loudness)
            {
                // The render thread reads the histories under this lock.
                const std::lock_guard lock (e->historyMutex);
                e->history.resetLoudnessPeakHold();
            }
        };
        const bool peak = engine->getShowHistoryPeak();
        menu.addItem ("Show history peak", true, peak, [this, resetPeaks]
        {
            if (auto* e = getInterfaces().loudness)
                e->setShowHistoryPeak (! e->getShowHistoryPeak());
            // Runs whether the display was just switched on or off, so that peaks held from an
            // earlier period do not appear when it is switched on again.
            resetPeaks();
        });
        // Enabled only while the peaks are shown; it is a plain command and so never ticked.
        menu.addItem ("Reset history peak", peak, false, resetPeaks);
    }

    if (PluginEdition::isPlugin())
        toggle ("Show companion", engine->getShowCompanion(), &LoudnessParams::getShowCompanion, &LoudnessParams::setShowCompanion);
    toggle ("Show param context", engine->getShowParamContext(), &LoudnessParams::getShowParamContext,
            &LoudnessParams::setShowParamContext);
    return menu;
}

// The component passed in is not used: the menu opens at the mouse position, as the snapshots menu
// does.
void LoudnessGuiTab::triggerVisualizerPopupMenu (juce::Component*)
{
    auto menu = buildVisualizerPopupMenu();
    showPopupMenu (menu, nullptr);
}

//==============================================================================
juce::PopupMenu LoudnessGuiTab::buildSnapshotsPopupMenu()
{
    juce::PopupMenu menu;
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return menu;

    // One submenu: the measurement it acts on, its title, and the two other measurements it can be
    // copied to. copyTo[i] and copyTexts[i] belong together, so a change to one needs the matching
    // change to the other.
    struct Entry
    {
        MeasurementType type;
        const char* name;
        MeasurementType copyTo[2];
        const char* copyTexts[2];
    };
    static constexpr Entry entries[] {
        { MEASUREMENT_TYPE_SOURCE, "Snapshot: Source", { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT },
          { "Copy snapshot to target", "Copy snapshot to output" } },
        { MEASUREMENT_TYPE_TARGET, "Snapshot: Target", { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_OUTPUT },
          { "Copy snapshot to source", "Copy snapshot to output" } },
        { MEASUREMENT_TYPE_OUTPUT, "Snapshot: Output", { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET },
          { "Copy snapshot to source", "Copy snapshot to target" } },
    };

    for (const auto& entry : entries)
    {
        // The states as the menu shows them; the actions negate these.
        const MeasurementType type = entry.type;
        // Reading the states here and capturing them makes each item do what its text or tick
        // promised. If the menu offers "Save snapshot" and a snapshot is enabled from elsewhere
        // before the click, the click still enables it, where reading the state afresh would clear
        // it.
        const bool enabled = engine->getSnapshotEnable (type);
        const bool fill = engine->getSnapshotFill (type);
        const bool show = engine->getSnapshotShow (type);

        juce::PopupMenu submenu;
        // One item serves both directions: its text names the action and not the state, so it
        // carries no tick.
        submenu.addItem (enabled ? "Clear snapshot" : "Save snapshot", true, false, [this, type, enabled]
        {
            if (auto* e = getInterfaces().loudness)
                e->setSnapshotEnable (type, ! enabled);
        });
        submenu.addItem ("Fill snapshot", true, fill, [this, type, fill]
        {
            if (auto* e = getInterfaces().loudness)
                e->setSnapshotFill (type, ! fill);
        });
        submenu.addItem ("Show snapshot", true, show, [this, type, show]
        {
            if (auto* e = getInterfaces().loudness)
                e->setSnapshotShow (type, ! show);
        });
        for (int i = 0; i < 2; ++i)
        {
            const MeasurementType to = entry.copyTo[i];
            submenu.addItem (entry.copyTexts[i], true, false, [this, type, to]
            {
                if (auto* e = getInterfaces().loudness)
                    e->copySnapshot (type, to);
            });
        }
        submenu.addSeparator();
        submenu.addItem ("Import snapshot ...", true, false, [this, type] { importSnapshot (type); });
        submenu.addItem ("Export snapshot ...", true, false, [this, type] { exportSnapshot (type); });
        menu.addSubMenu (entry.name, submenu);
    }
    return menu;
}

void LoudnessGuiTab::triggerSnapshotsPopupMenu()
{
    auto menu = buildSnapshotsPopupMenu();
    showPopupMenu (menu, nullptr);
}

void LoudnessGuiTab::importSnapshot (MeasurementType type)
{
    // The chooser answers later, and the tab may have been deleted by then. The callback therefore
    // holds a safe pointer, which turns null with the tab, instead of this.
    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    snapshotChooser.launchAsync ("Import snapshot...", juce::File::getSpecialLocation (juce::File::userHomeDirectory), snapshotFilePattern,
                                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [safe, type] (const juce::FileChooser& chooser)
                                 {
                                     const auto file = chooser.getResult();
                                     auto* tab = safe.getComponent();
                                     auto* engine = tab != nullptr ? tab->getInterfaces().loudness : nullptr;
                                     // A cancelled chooser yields a default File, so cancelling
                                     // ends here, as does a tab or an engine that has gone in the
                                     // meantime.
                                     if (engine == nullptr || file == juce::File())
                                         return;
                                     // The returned text is empty when there is nothing to tell
                                     // the user; otherwise it is shown in a message box over the
                                     // tab.
                                     const auto report = engine->importSnapshot (type, file);
                                     if (report.isNotEmpty())
                                         if (auto* manager = tab->getInterfaces().lookAndFeelManager)
                                             manager->showOkCancelBoxAsync (MEASUREMENT_TYPE_NORMAL, juce::MessageBoxIconType::WarningIcon,
                                                                            "Import snapshot", report, "OK", {}, tab, {});
                                 });
}

void LoudnessGuiTab::exportSnapshot (MeasurementType type)
{
    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    // Uses the same chooser member as the import. The flags open it for saving and make it ask
    // before an existing file is replaced.
    snapshotChooser.launchAsync ("Export snapshot...", juce::File::getSpecialLocation (juce::File::userHomeDirectory), snapshotFilePattern,
                                 juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::warnAboutOverwriting,
                                 [safe, type] (const juce::FileChooser& chooser)
                                 {
                                     const auto file = chooser.getResult();
                                     auto* tab = safe.getComponent();
                                     auto* engine = tab != nullptr ? tab->getInterfaces().loudness : nullptr;
                                     if (engine == nullptr || file == juce::File())
                                         return;
                                     // As with the import, text coming back is shown as a warning,
                                     // and an empty result passes silently.
                                     const auto error = engine->exportSnapshot (type, file);
                                     if (error.isNotEmpty())
                                         if (auto* manager = tab->getInterfaces().lookAndFeelManager)
                                             manager->showOkCancelBoxAsync (MEASUREMENT_TYPE_NORMAL, juce::MessageBoxIconType::WarningIcon,
                                                                            "Export snapshot", error, "OK", {}, tab, {});
                                 });
}

//==============================================================================
juce::PopupMenu LoudnessGuiTab::buildDynamicsPopupMenu()
{
    juce::PopupMenu menu;
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return menu;

    // Builds a submenu in which the position of a text is the parameter value it sets, counted
    // from 0. The order of the lists below must follow the parameters' numbering.
    const auto choices = [this, engine] (int intIndex, std::initializer_list<const char*> texts)
    {
        juce::PopupMenu submenu;
        int value = 0;
        for (const auto* text : texts)
        {
            submenu.addItem (text, true, engine->intValues[(size_t) intIndex] == value, [this, intIndex, value]
            {
                if (auto* e = getInterfaces().loudness)
                    e->setInt (intIndex, value, false);
            });
            ++value;
        }
        return submenu;
    };

    menu.addSubMenu ("Ballistics type", choices (IntParam::ballisticsType, { "Natural: dithered", "Natural: direct",
                                                                             "Inertial: dithered", "Inertial: direct" }));
    // The third text, value 2, is the mode for which the Limiter page shows dBFS in place of dBTP;
    // value 0 is the one that greys out its sliders.
    menu.addSubMenu ("Limiter mode", choices (IntParam::limiterMode, { "Limiter: Disabled", "Limiter: True Peak", "Limiter: Peak" }));
    return menu;
}

void LoudnessGuiTab::triggerDynamicsPopupMenu (juce::Component* component)
{
    // The choices are read anew at each opening, and the menu is attached to the component that
    // was clicked.
    auto menu = buildDynamicsPopupMenu();
    showPopupMenu (menu, component);
}

//==============================================================================
// Popups holding sliders. The menu takes each custom item's component as its
// child while it is open; closing it hands the components back here.

void LoudnessGuiTab::returnFromPopup (const std::vector<juce::Component*>& components)
{
    for (auto* component : components)
    {
        // Null comes from a safe pointer whose component was deleted while the popup was open. A
        // component that is already a child of the tab keeps its place, so calling this twice does
        // not move it off-screen again.
        if (component == nullptr || component->getParentComponent() == this)
            continue;
        // Adding it here takes it away from any other parent. It is added without being shown, so
        // its visibility is set separately.
        addChildComponent (component);
        component->setVisible (true);
        // Out of sight until a layout places it.
        component->setTopLeftPosition (-10000 + component->getX(), -10000 + component->getY());
    }
}

void LoudnessGuiTab::showLoudnessSliderPopup (int floatIndex, juce::Component* anchor)
{
    auto* engine = getInterfaces().loudness;
    auto* slider = getFloatSlider (floatIndex);
    auto* owner = getInterfaces().processor;
    // All the checks come before anything is lent, so leaving here needs no cleaning up.
    if (engine == nullptr || slider == nullptr || owner == nullptr || owner->getFloatParameter (floatIndex) == nullptr)
        return;

    // An index outside the parameter table gets an empty label. The string is kept in a named
    // local because the raw pointer taken from it on the next line is valid only as long as the
    // string exists.
    const auto text = floatIndex >= 0 && floatIndex < FloatParam::count ? PluginParams::getFloatParamLabel (floatIndex) : juce::String();
    auto* label = getLabel (text.toRawUTF8());

    applyHostRange (floatIndex);
    slider->lookAndFeelChanged();
    setSuffix (*slider, getUnitSuffix (engine->getCurrentLoudnessType()));

    juce::PopupMenu menu;
    // The ids start at 1, since 0 is the result of a dismissed menu. The final false stops a click
    // on the item from triggering it, so the popup stays open while the slider is dragged.
    menu.addCustomItem (1, *label, popupItemWidth, popupItemHeight, false);
    menu.addCustomItem (2, *slider, popupItemWidth, popupItemHeight, false);

    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    // The label and slider could be deleted while the popup is open, so they are tracked
    // separately from the tab; each that is gone arrives in returnFromPopup as null and is
    // skipped.
    juce::Component::SafePointer<juce::Component> safeLabel (label), safeSlider (slider);
    showPopupMenu (menu, anchor, [safe, safeLabel, safeSlider] (int)
    {
        if (auto* tab = safe.getComponent())
            tab->returnFromPopup ({ safeLabel.getComponent(), safeSlider.getComponent() });
    });
}

// Builds the popup for the current guard mode and appends to lent each component it puts in the
// menu, label before slider. The caller must hand these back to the tab when the menu closes.
// Without an engine the menu is empty and lent stays as it was.
juce::PopupMenu LoudnessGuiTab::buildGuardSettingsPopupMenu (std::vector<juce::Component*>& lent)
{
    juce::PopupMenu menu;
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return menu;

    const int mode = engine->intValues[IntParam::guardMode];
    // Mode 1 shows the tail rows, mode 2 the transient row and mode 3 both. With any other value
    // only the guard window remains.
    const bool tail = mode == 1 || mode == 3;
    const bool transient = mode == 2 || mode == 3;

    struct Row
    {
        const char* label;
        int floatIndex;
        bool shown;
        const char* suffix;
    };
    // The order of this table is the order of the rows in the popup.
    const Row rows[] {
        { "Tail Percentile", FloatParam::tailPercentile, tail, " %" },
        { "Transient Percentile", FloatParam::transientPercentile, transient, " %" },
        { "Tail Suppression", FloatParam::tailSuppressionDb, tail, " dB" },
        { "Guard Window", FloatParam::guardWindowMs, true, " ms" },
    };

    // The ids count only what is shown: mode 3 uses 1 to 8 for its four rows, mode 1 uses 1 to 6
    // for three, and mode 0 just 1 and 2.
    int id = 1;
    for (const auto& row : rows)
    {
        auto* label = getLabel (row.label);
        auto* slider = getFloatSlider (row.floatIndex);
        if (slider == nullptr)
            continue;
        // Range and look are refreshed only for sliders about to be shown, whereas the suffix
        // below is set on hidden ones too.
        if (row.shown)
        {
            applyHostRange (row.floatIndex);
            slider->lookAndFeelChanged();
        }
        setSuffix (*slider, row.suffix);
        if (! row.shown)
            continue;

        menu.addCustomItem (id++, *label, popupItemWidth, popupItemHeight, false);
        menu.addCustomItem (id++, *slider, popupItemWidth, popupItemHeight, false);
        // Hidden rows never get this far, so their sliders stay with their present parent and are
        // not moved when the popup closes.
        lent.push_back (label);
        lent.push_back (slider);
    }
    return menu;
}

void LoudnessGuiTab::showGuardSettingsPopup (juce::Component* anchor)
{
    std::vector<juce::Component*> components;
    auto menu = buildGuardSettingsPopupMenu (components);

    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    // The raw pointers are good only while this function runs, so the callback gets safe pointers
    // made from them.
    std::vector<juce::Component::SafePointer<juce::Component>> lent (components.begin(), components.end());
    showPopupMenu (menu, anchor, [safe, lent] (int)
    {
        // The components go back one at a time because returnFromPopup takes plain pointers; each
        // is resolved from its safe pointer just before the call.
        if (auto* tab = safe.getComponent())
            for (const auto& component : lent)
                tab->returnFromPopup ({ component.getComponent() });
    });
}

void LoudnessGuiTab::showRangePopup (juce::Component* anchor)
{
    auto* negative = getFloatSlider (FloatParam::maxRangeNegative);
    auto* positive = getFloatSlider (FloatParam::maxRangePositive);
    // Both sliders are required: if either is missing, no popup opens and nothing is lent.
    if (negative == nullptr || positive == nullptr)
        return;

    // Cut and boost share the leveler's unit, unlike the single-slider popup, which takes the unit
    // of the engine's current loudness type.
    const auto unit = getLevelerUnitSuffix();
    for (auto* slider : { negative, positive })
    {
        slider->lookAndFeelChanged();
        setSuffix (*slider, unit);
    }

    auto* cut = getLabel ("Max Cut", "levelerRange");
    auto* boost = getLabel ("Max Boost", "levelerRange");
    juce::PopupMenu menu;
    menu.addCustomItem (1, *cut, popupItemWidth, popupItemHeight, false);
    menu.addCustomItem (2, *negative, popupItemWidth, popupItemHeight, false);
    menu.addCustomItem (3, *boost, popupItemWidth, popupItemHeight, false);
    menu.addCustomItem (4, *positive, popupItemWidth, popupItemHeight, false);

    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    // All four items are lent to the menu, the labels included, so all four have to be listed
    // here; one left out would not be returned to the tab.
    std::array<juce::Component::SafePointer<juce::Component>, 4> lent { cut, negative, boost, positive };
    showPopupMenu (menu, anchor, [safe, lent] (int)
    {
        if (auto* tab = safe.getComponent())
            for (const auto& component : lent)
                tab->returnFromPopup ({ component.getComponent() });
    });
}
