// The plug-in's editor and standard interface over the fake host: the page an
// unbound instance shows, the editors' count and the editor view's mark, the
// frozen view of a frozen target and the two questions (preset load, settings
// apply) with their answers given after the situation changed. Windows are
// read back from their OpenGL frames to build/screens/plugin-*.png.
#include "DisplayRequired.h"
#include "ara/ARALevelsFixture.h"
#include "ScreenPictures.h"
#include "editor/LoudnessGuiWindow.h"

#include "app/PluginCommandLine.h"
#include "editor/LoudnessGui.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace loudness_plugin_interface_test
{
namespace
{
// The generated loop and the source that carries it both take this value, so the two stay at one
// rate.
constexpr double rate = 48000.0;
const juce::String notBoundText ("This plug-in requires ARA 2 support.");

// How far the chassis's faint texture strays from its colour.
constexpr int chassisTolerance = 24;

// A failed write is reported under the picture's name but does not end the test, so the checks
// after it still run.
void writeScreen (const juce::Image& picture, const juce::String& name)
{
    EXPECT_TRUE (screens::write (picture, name)) << name;
}

// The largest difference in one colour channel, alpha left out: (10, 20, 30) against (14, 20, 25)
// gives 5. The channels are promoted to int before the subtraction, so a negative difference is
// handled by abs.
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// Pumps first because a question may be opened by a posted message. Null means that no component
// is modal or that the modal one is not an alert, and the tests read null as "nothing was asked".
juce::AlertWindow* findAlert()
{
    pumpMessages();
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

// Presses the alert's button of that text and lets the answer arrive (the
// alert deletes itself when dismissed).
void press (juce::AlertWindow& alert, const juce::String& text)
{
    // Becomes null when the alert is deleted, so the wait below can watch for that without
    // touching freed memory.
    juce::Component::SafePointer<juce::AlertWindow> open (&alert);
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
        {
            // triggerClick posts the click instead of running it, so nothing is answered until the
            // messages are pumped.
            button->triggerClick();
            EXPECT_TRUE (pumpUntil ([&open] { return open == nullptr; }));
            // A second round for what the answer itself posted, such as a question that is asked
            // again.
            pumpMessages();
            // The alert has normally been deleted here together with its list of children, so the
            // loop must not take another step.
            return;
        }
    ADD_FAILURE() << "no button " << text;
}

// A child of the interface that takes part in what is on screen.
bool onScreen (const juce::Component& child, const juce::Component& parent)
{
    // Visibility alone is not enough: a visible child with empty bounds, or one placed outside the
    // parent, does not intersect and counts as off screen.
    return child.isVisible() && child.getBounds().intersects (parent.getLocalBounds());
}

// A registry button by the text it was created with (its name), found
// without fetching it: a fetch sets its caption back to that text.
juce::TextButton* registryButton (juce::Component& standard, const juce::String& createdAs)
{
    // Looks at direct children only. Matching the name rather than the caption is what finds
    // "Freeze" while the button reads "Unfreeze".
    for (auto* child : standard.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == createdAs)
            return button;
    return nullptr;
}

// Counts the engine's changes of one int parameter.
struct IntChangeCounter : PluginParamsListener
{
    explicit IntChangeCounter (int i) : index (i) {}
    void floatChanged (int, float, float, bool) override {}
    // Counts calls, not differences: old and new value are ignored, so a preset that is loaded
    // twice shows up as 2 even if the second load changes nothing.
    void intChanged (int i, int, int, bool) override { changes += i == index ? 1 : 0; }
    void boolChanged (int, bool, bool, bool) override {}
    int index;
    int changes = 0;
};

// Counts the host notifications that the non-parameter state changed.
struct HostDisplayCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // One notification can carry several kinds of change. Those without this flag, such as a
        // mere latency change, add 0.
        nonParameterChanges += details.nonParameterStateChanged ? 1 : 0;
    }
    int nonParameterChanges = 0;
};

// The temporary lock lives until the return expression is evaluated, so the caller gets a copy of
// the stage that was read under the lock.
ARATargetStage stageOf (LoudnessARATarget& target)
{
    return LoudnessARATarget::TargetProtector::Lock (target.target)->stage;
}
} // namespace

// Holds what the tests share and puts back what outlives them: the settings store and the engine's
// preset list are changed by some tests, so the constructor saves the former and the destructor
// restores both. A test calls buildStack, bind and openEditor (or makes a window) before it uses
// the pointers they fill.
class PluginInterface : public ARALevelsTest
{
protected:
    // The store is static and shared with other tests, so a copy is taken under its lock before a
    // test can change it.
    PluginInterface()
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        savedSettings = *settings;
    }

    // The interfaces are closed first, while the processor and the shown targets still exist.
    // Presets and settings are put back afterwards, when no editor is left to show them.
    ~PluginInterface() override
    {
        window.reset();
        editor.reset();
        // Takes the entries off the end of the list, which is right only while tests append and do
        // nothing else to it. With 12 entries of which 2 were added, it removes 2 from index 10.
        if (addedPresets > 0)
            if (auto* entries = processor.engine.getPresetsList().getArray())
                entries->removeRange (entries->size() - addedPresets, addedPresets);
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        *settings = savedSettings;
    }

    // The same flags are given as the known and as the assigned roles, so the instance has exactly
    // the roles asked for. The default includes the editor view, which the editor count test
    // needs.
    void bind (ara::ARAPlugInInstanceRoleFlags roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole
                                                       | ara::kARAEditorViewRole)
    {
        bound = processor.bindToARA (doc(), roles, roles);
        // A fatal assertion in a helper leaves only the helper. The calling test goes on, so a
        // test that uses the result directly would then meet null.
        ASSERT_NE (bound, nullptr);
    }

    // A track "Song" holding one clip of a loaded source.
    void buildStack()
    {
        // Each object refers to the one made before it: the modification needs the source, and the
        // clip needs the modification and the track.
        source = addSource (makeDrumLoop (2, 48000, rate), rate);
        prepare (*source.target);
        trackRef = addTrack ("Song");
        clip = addClip (addModification (source), trackRef, { 0.0, 0.5, 0.0, 0.5, "Verse" });
        prepare (*clip);
        track = trackOf (trackRef);
    }

    // Shows level's target in the editor, as picking it in the interface does.
    void show (ARATargetMode level, LoudnessARATarget* target)
    {
        // Level and target belong together: the level says which slot is the current one, so both
        // are set before the update. This uses the fixture's editor; tests with a
        // LoudnessGuiWindow repeat these steps with the window's own editor.
        processor.currentLevel = level;
        processor.levelTarget (level) = target;
        processor.updateARATarget (editor.get());
        pumpMessages();
    }

    // The stack bound and shown in an editor, its clip started and shown.
    void showStartedClip()
    {
        buildStack();
        bind();
        openEditor();
        // The stage is set directly instead of by a leveling run, and before show, so that the
        // editor meets a clip that has already started.
        clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        show (ARA_TARGET_MODE_PLAYBACK_REGION, clip);
    }

    void openEditor()
    {
        // The messages are pumped at the end so that work the new editor posted is done before a
        // test looks at it.
        editor = createEditor (processor);
        ASSERT_NE (editor, nullptr);
        ASSERT_NE (editor->getGui(), nullptr);
        pumpMessages();
    }

    // Reads editor without a check, so openEditor must have succeeded. It does not reach the
    // interface inside window.
    LoudnessGuiStandard& standard() { return editor->getGui()->getStandard(); }

    // Appends a preset to the store's list (taken out again by the destructor)
    // and refills the selector; its item id.
    int addPreset (const juce::String& json)
    {
        // The selector's ids count from 1 in list order, so the entry appended last has the list's
        // size as its id: the 13th entry has id 13. The 0 returned on failure is the selector's
        // value for no selection.
        auto* entries = processor.engine.getPresetsList().getArray();
        EXPECT_NE (entries, nullptr);
        if (entries == nullptr)
            return 0;
        entries->add (juce::JSON::parse (json));
        // Counted as soon as the entry is in the list, so the destructor removes it even if the
        // test fails later.
        ++addedPresets;
        standard().reloadPresetsCombobox();
        return entries->size();
    }

    // Changes the shared store, not a copy. The lock ends with this function, so the code under
    // test can take it afterwards.
    void setResetOnPresetLoad (bool reset)
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->resetOnPresetLoad = reset;
    }

    void choosePreset (int id)
    {
        // The synchronous notification runs the selector's handler inside this call, so a direct
        // load is done, or a question is on its way, when it returns.
        standard().m_presetComboBox->setSelectedId (id, juce::sendNotificationSync);
    }

    // Null until bind succeeds. Gives access to the renderer interface through which a host
    // assigns regions.
    const ara::ARAPlugInExtensionInstance* bound = nullptr;
    Source source;
    ara::ARARegionSequenceRef trackRef = nullptr;
    // Null until buildStack has run, like track. Both are plain pointers that this fixture does
    // not delete.
    LoudnessARAPlaybackRegion* clip = nullptr;
    LoudnessARARegionSequence* track = nullptr;
    // A test that reads frames keeps its window here, the others use editor. Being members, both
    // are closed by the destructor even when an assertion ends the test early.
    std::unique_ptr<LoudnessGuiWindow> window;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    LoudnessSettingsStore::Settings savedSettings;
    // Must equal the number of entries appended to the preset list. A test that appends without
    // addPreset sets it itself.
    int addedPresets = 0;
};

//==============================================================================
// Not bound

TEST_F (PluginInterface, AnUnboundInstanceShowsOnlyTheARAPageOverTheChassis)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // The light and dark page are each drawn at both scales, because colours and pixel positions
    // depend on them.
    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            LoudnessGuiWindow w (&processor, dark, scaleText, false);
            ASSERT_TRUE (w.ready) << "no OpenGL context";
            ASSERT_TRUE (w.settle());
            auto& s = w.gui().getStandard();

            auto* label = s.getLabel ("ARANotBound");
            EXPECT_EQ (label->getText(), notBoundText);
            EXPECT_EQ (label->getBounds(), s.getLocalBounds());
            EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
            // A component keeps its alpha in 8 bits, so one half cannot be met exactly: 128 / 255
            // is about 0.502, which lies within the one step allowed.
            EXPECT_NEAR (label->getAlpha(), 0.5f, 1.0f / 255.0f);
            EXPECT_EQ (label->getFont(), w.manager().getFancyFont (24.0f));
            // Nothing on screen lies over it.
            for (int i = s.getIndexOfChildComponent (label) + 1; i < s.getNumChildComponents(); ++i)
                EXPECT_FALSE (onScreen (*s.getChildComponent (i), s)) << s.getChildComponent (i)->getName();

            // No page: only the panel (drawing nothing) and the label are on screen.
            EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_NONE);
            // An empty rectangle here and four zeros in the editor's vizRect together show that
            // the panel has no area to draw in, although it stays a visible child.
            EXPECT_TRUE (s.m_visualization->getVizBounds().isEmpty());
            EXPECT_EQ (w.editor->vizRect, (std::array<float, 4> {}));
            for (auto* child : s.getChildren())
            {
                if (onScreen (*child, s))
                {
                    EXPECT_TRUE (child == label || child == s.m_visualization.get())
                        << child->getName() << " " << child->getBounds().toString();
                }
            }

            // Outside the centred text, the strip of LoudnessGui and the
            // resizer's corner, the chassis (its texture shows faintly).
            const float factor = PluginUiScale::getScaleFactor (scaleText);
            // The frame is in physical pixels while bounds are in logical ones, hence the division
            // by factor below.
            const auto picture = w.readFrame();
            const auto font = label->getFont();
            // The space the text needs, centred like the label's text. The 4 px margin keeps soft
            // glyph edges from being taken for stains on the chassis.
            const auto textBox = juce::Rectangle<float> (font.getStringWidthFloat (notBoundText), font.getHeight())
                                     .withCentre (s.getLocalBounds().toFloat().getCentre())
                                     .expanded (4.0f);
            std::vector<juce::Rectangle<float>> excluded { textBox };
            auto& gui = w.gui();
            // These belong to the surrounding interface and draw their own colours. One that does
            // not exist is skipped.
            for (auto* c : std::initializer_list<juce::Component*> { gui.getLightDarkButton(), gui.getSlotButton (0),
                                                                     gui.getSlotButton (1), gui.getSlotButton (2),
                                                                     gui.getCopyButton(), gui.getLabel (MEASUREMENT_TYPE_SOURCE),
                                                                     gui.getLabel (MEASUREMENT_TYPE_TARGET),
                                                                     gui.getLabel (MEASUREMENT_TYPE_OUTPUT) })
                if (c != nullptr)
                    excluded.push_back (c->getBounds().toFloat().expanded (4.0f));
            // Takes the bottom 24 px and of those the right 24 px, which leaves a 24 by 24 square
            // in the corner.
            excluded.push_back (s.getLocalBounds().toFloat().removeFromBottom (24.0f).removeFromRight (24.0f));

            const auto chassis = w.manager().getChassisColour();
            const auto inside = s.getLocalBounds().toFloat().reduced (4.0f); // the window's outline aside
            // off decides the test together with ink. worst and worstAt only tell the failure
            // message where to look.
            int off = 0, ink = 0, worst = 0;
            juce::Point<float> worstAt;
            // Every second pixel in both directions is a quarter of the frame, which keeps the
            // number of single pixel reads down.
            for (int y = 0; y < picture.getHeight(); y += 2)
                for (int x = 0; x < picture.getWidth(); x += 2)
                {
                    // Back to logical coordinates: at 150 % the pixel (300, 150) is the point
                    // (200, 100).
                    const juce::Point<float> at ((float) x / factor, (float) y / factor);
                    const auto pixel = picture.getPixelAt (x, y);
                    if (textBox.contains (at))
                        ink = std::max (ink, distance (pixel, chassis));
                    else if (inside.contains (at)
                             && std::none_of (excluded.begin(), excluded.end(), [at] (auto& r) { return r.contains (at); }))
                    {
                        const int d = distance (pixel, chassis);
                        if (d > worst)
                        {
                            worst = d;
                            worstAt = at;
                        }
                        off += d > chassisTolerance ? 1 : 0;
                    }
                }
            EXPECT_EQ (off, 0) << chassis.toDisplayString (false) << ", farthest " << worst << " at " << worstAt.toString();
            // The limit lies above chassisTolerance, so the texture alone, held to 24 outside the
            // box, would not pass for text.
            EXPECT_GT (ink, 40);

            // The factor becomes a percentage in the name: 1.5 in light mode gives
            // plugin-unbound-light-150.png. The light picture at 100 % is also saved under the
            // short name.
            writeScreen (picture, juce::String ("plugin-unbound-") + (dark ? "dark-" : "light-")
                                      + juce::String (juce::roundToInt (factor * 100)) + ".png");
            if (! dark && factor == 1.0f)
                writeScreen (picture, "plugin-unbound.png");
        }
}

TEST_F (PluginInterface, AnUnboundEditorHasItsARAPartKeepsNoUndoKeysAndIgnoresSelfTestFlags)
{
    // Arguments are shared by the whole process and the predicates remember their first answer, so
    // the cache is emptied after both changes. They are put back right after the editor is made:
    // openEditor's assertions leave only the helper, so this also happens when it fails.
    const auto previousArguments = PluginCommandLine::getArguments();
    PluginCommandLine::setArguments ({ "--unit-tests" });
    PluginCommandLine::resetCachedPredicates();
    openEditor();
    PluginCommandLine::setArguments (previousArguments);
    PluginCommandLine::resetCachedPredicates();

    // The host's own flags never reach the plug-in: the normal interface.
    EXPECT_EQ (editor->getTestGui(), nullptr);
    // Both checks are needed: no test interface was made, and the content that is shown is the
    // normal one.
    EXPECT_EQ (editor->getContent(), editor->getGui());

    EXPECT_NE (processor.getARAClientExtensions(), nullptr);
    ASSERT_NE (editor->getARAClientExtensions(), nullptr);
    // Editor and processor must meet in the same extension object, otherwise the editor would look
    // at another binding.
    EXPECT_EQ (editor->getARAClientExtensions()->getAudioProcessorARAExtension(), processor.getARAClientExtensions());
    EXPECT_FALSE (editor->isARAEditorView());

    // Undo and redo go back to the host; the snapshot keys stay.
    const auto command = juce::ModifierKeys::commandModifier;
    // Undo and redo come in several spellings, with a capital letter, with shift and as Y. False
    // means the key was not used, which leaves it to the host.
    for (const auto& key : { juce::KeyPress ('z', command, 0), juce::KeyPress ('Z', command, 0),
                             juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0),
                             juce::KeyPress ('y', command, 0) })
        EXPECT_FALSE (editor->keyPressed (key)) << key.getTextDescription();
    // Read first because the key toggles: the check is that the state differs afterwards, whatever
    // it was at the start.
    const bool enabled = processor.engine.getSnapshotEnable (MEASUREMENT_TYPE_TARGET);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('2', command, 0)));
    EXPECT_NE (processor.engine.getSnapshotEnable (MEASUREMENT_TYPE_TARGET), enabled);
}

//==============================================================================
// Editors

TEST_F (PluginInterface, TwoEditorsAreCountedAndTheLastToCloseAttachesTheRenderedClip)
{
    buildStack();
    bind();
    clip->engineSynced = true;
    // Assigned through the ARA interface as a host would do it. This makes the clip the one the
    // processor falls back to when no editor is left to choose.
    bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, refOf (clip));
    auto* view = processor.getEditorView();
    ASSERT_NE (view, nullptr);

    // Locals instead of the fixture's member, so the test decides in which order the two close.
    auto first = createEditor (processor);
    auto second = createEditor (processor);
    EXPECT_EQ (processor.editorCount, 2);
    EXPECT_TRUE (view->isEditorOpen());
    EXPECT_EQ (first->getARAEditorView(), view);

    // One still open: the interface keeps deciding what is shown, so
    // closing the other changes nothing of it.
    auto* const shownBefore = processor.loudness;
    // Both pointers are remembered, because the engine in use and the target it belongs to have to
    // change together or not at all.
    auto* const attachedBefore = processor.attachedTarget;
    first.reset();
    EXPECT_EQ (processor.editorCount, 1);
    EXPECT_TRUE (view->isEditorOpen());
    EXPECT_EQ (processor.loudness, shownBefore);
    EXPECT_EQ (processor.attachedTarget, attachedBefore);
    // The editor that is still open must be the registered one, not the one just deleted.
    EXPECT_EQ (processor.editor, second.get());

    second.reset();
    EXPECT_EQ (processor.editorCount, 0);
    EXPECT_FALSE (view->isEditorOpen());
    // With the last editor gone, the engine switches from what was shown to the clip given to the
    // renderer.
    EXPECT_EQ (processor.loudness, &clip->engine);
    EXPECT_EQ (processor.attachedTarget, static_cast<LoudnessARATarget*> (clip));
}

//==============================================================================
// Frozen view

TEST_F (PluginInterface, FreezingShowsThePanelOverUnfreezeThenHidesTheStripAndUnfreezingUndoesBoth)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    source = addSource (makeDrumLoop (2, 48000, rate), rate);
    prepare (*source.target);
    bind();

    window = std::make_unique<LoudnessGuiWindow> (&processor, false, "100%");
    ASSERT_TRUE (window->ready) << "no OpenGL context";
    auto& w = *window;
    auto& s = w.gui().getStandard();
    // The steps of show, made by hand because the editor belongs to the window here.
    processor.currentLevel = ARA_TARGET_MODE_AUDIO_SOURCE;
    processor.levelTarget (ARA_TARGET_MODE_AUDIO_SOURCE) = source.target;
    processor.updateARATarget (w.editor.get());
    ASSERT_TRUE (w.settle());
    ASSERT_FALSE (s.shownFrozenAtLayout);

    // True only if all six parts are visible. False therefore proves no more than one hidden part,
    // which is why the frozen state below is checked part by part.
    auto stripShown = [&w]
    {
        auto& gui = w.gui();
        return gui.getLabel (MEASUREMENT_TYPE_SOURCE)->isVisible() && gui.getLabel (MEASUREMENT_TYPE_TARGET)->isVisible()
               && gui.getLabel (MEASUREMENT_TYPE_OUTPUT)->isVisible() && gui.getSlotButton (0)->isVisible()
               && gui.getSlotButton (1)->isVisible() && gui.getSlotButton (2)->isVisible();
    };
    ASSERT_TRUE (stripShown());
    ASSERT_TRUE (onScreen (*s.m_mainTabs, s));

    // The freeze, through the processor's task; no message runs before the layout.
    ASSERT_TRUE (processor.beginARATargetTask (source.target, ARA_TARGET_TASK_COMMIT));
    // Waits for the worker without pumping, since a message could run the second layout too early.
    // The flag is read under the task's lock, which is taken anew for each look.
    ASSERT_TRUE (waitUntil ([this] { return LoudnessARATarget::EditorTaskProtector::Lock (source.target->editorTask)->finished; }));
    // The finished worker's result is taken up on this thread. It is called by hand because no
    // messages run here that could do it.
    source.target->followEditorTaskThread();
    ASSERT_TRUE (source.target->isShownFrozen());

    s.refreshLayout();
    EXPECT_TRUE (s.shownFrozenAtLayout);
    // The first layout places the panel but leaves the strip visible, and only marks that another
    // layout is due. The strip goes away when the messages are pumped further down.
    EXPECT_TRUE (w.editor->layoutRefreshPending.load()) << "no second layout asked for";
    EXPECT_TRUE (stripShown());

    // The panel inside the group's place, 12, 19, 12 and 5 px in, over the row.
    const auto group = s.getGroup ("Visualization").getBounds().toFloat();
    // The group itself is hidden, yet its bounds still define the place the panel fills.
    EXPECT_FALSE (s.getGroup ("Visualization").isVisible());
    EXPECT_EQ (group.getPosition(), juce::Point<float> (2.0f, 2.0f));
    // 12 px go off left and right and 19 + 5 px off top and bottom, so both sizes shrink by 24: a
    // group at (2, 2) of 800 by 400 leaves a panel at (14, 21) of 776 by 376.
    EXPECT_EQ (s.m_visualization->getVizBounds(),
               juce::Rectangle<float> (group.getX() + 12.0f, group.getY() + 19.0f, group.getWidth() - 24.0f,
                                       group.getHeight() - 24.0f));
    auto* unfreeze = registryButton (s, "Freeze");
    ASSERT_NE (unfreeze, nullptr);
    EXPECT_EQ (unfreeze->getButtonText(), "Unfreeze");
    EXPECT_TRUE (onScreen (*unfreeze, s));
    // The button has to start at least 10 px below the group, so the panel cannot cover it.
    EXPECT_GE ((float) unfreeze->getY(), group.getBottom() + 2.0f + 8.0f);
    EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_NONE);
    // Apart from the panel, what is still on screen must lie below the group. A control left over
    // from the page would be found here.
    for (auto* child : s.getChildren())
    {
        if (onScreen (*child, s) && child != s.m_visualization.get())
        {
            EXPECT_GE ((float) child->getY(), group.getBottom()) << child->getName() << " is not in the commit row";
        }
    }
    // The button may not have been created at all. If it exists, it must be out of sight.
    if (auto* start = registryButton (s, "Start leveling"))
    {
        EXPECT_FALSE (onScreen (*start, s));
    }

    // The layout it asked for hides the labels and the slot buttons.
    pumpMessages();
    EXPECT_FALSE (w.gui().getLabel (MEASUREMENT_TYPE_SOURCE)->isVisible());
    EXPECT_FALSE (w.gui().getLabel (MEASUREMENT_TYPE_TARGET)->isVisible());
    EXPECT_FALSE (w.gui().getLabel (MEASUREMENT_TYPE_OUTPUT)->isVisible());
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_FALSE (w.gui().getSlotButton (slot)->isVisible());

    ASSERT_TRUE (w.settle());
    const auto picture = w.readFrame();
    int ink = 0;
    const auto chassis = w.manager().getChassisColour();
    // At 100 % one logical pixel is one frame pixel, so the button's bounds index the picture
    // without a factor.
    for (int y = unfreeze->getY(); y < unfreeze->getBottom(); ++y)
        for (int x = unfreeze->getX(); x < unfreeze->getRight(); ++x)
            ink = std::max (ink, distance (picture.getPixelAt (x, y), chassis));
    EXPECT_GT (ink, 40);
    writeScreen (picture, "plugin-frozen.png");

    // Unfreezing: the page comes back with this layout, the strip with the next.
    processor.uncommitARATarget (source.target);
    ASSERT_FALSE (source.target->isShownFrozen());
    // The way back has the same two steps: this layout returns the page while the strip is still
    // hidden, and the pumped one returns the strip.
    s.refreshLayout();
    EXPECT_FALSE (s.shownFrozenAtLayout);
    EXPECT_TRUE (onScreen (*s.m_mainTabs, s));
    EXPECT_FALSE (stripShown());
    pumpMessages();
    EXPECT_TRUE (stripShown());
}

//==============================================================================
// Questions

TEST_F (PluginInterface, LoadPresetAsksNamingTheTrackAndOkLoadsTheChosenPresetOnce)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    buildStack();
    bind();
    window = std::make_unique<LoudnessGuiWindow> (&processor, false, "100%");
    ASSERT_TRUE (window->ready) << "no OpenGL context";
    editor.reset();
    auto* shown = window->editor.get();
    processor.currentLevel = ARA_TARGET_MODE_REGION_SEQUENCE;
    processor.levelTarget (ARA_TARGET_MODE_REGION_SEQUENCE) = track;
    processor.updateARATarget (shown);
    pumpMessages();
    auto& s = window->gui().getStandard();
    // The question and the load act on the engine the interface shows, so the test makes sure
    // first that it is the track's.
    ASSERT_EQ (s.getInterfaces().loudness, &track->engine);

    setResetOnPresetLoad (false);
    // Neither preset holds 0, so the value at the end tells whether one was loaded and which: 1
    // for the first, 2 for the second.
    track->engine.setInt (IntParam::timingModeV3, 0, false);
    // An existing analysis is what makes the load ask. Without it the preset would be loaded at
    // once.
    track->engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZED);

    // Two presets of one name: the second is chosen.
    auto* entries = processor.engine.getPresetsList().getArray();
    ASSERT_NE (entries, nullptr);
    entries->add (juce::JSON::parse (R"({"name": "Twin", "options": {"version": 2}, "parametersInt": {"timingModeV3": 1}})"));
    entries->add (juce::JSON::parse (R"({"name": "Twin", "options": {"version": 2}, "parametersInt": {"timingModeV3": 2}})"));
    // The entries were appended directly, so the count for the destructor is set by hand.
    addedPresets = 2;
    s.reloadPresetsCombobox();
    // Ids count from 1, so the list's size is the id of the second Twin. A lookup by name would
    // stop at the first.
    const int chosen = entries->size();

    IntChangeCounter changes (IntParam::timingModeV3);
    // Attached after the setup so that only changes from the load count. The counter is a local
    // and must be detached before the test ends.
    track->engine.listeners.attach (&changes);

    s.m_presetComboBox->setSelectedId (chosen, juce::sendNotificationSync);
    auto* alert = findAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Load preset?");
    // An alert's description is its title, a full stop and a space, then its message, hence the
    // "?." after the title.
    EXPECT_EQ (alert->getDescription(),
               "Load preset?. This preset changes how this track is analyzed. Loading it returns the track to passing "
               "its audio through unprocessed and discards its analysis and any frozen render.");
    // Back to the preset in force (matched afresh for the track's engine).
    EXPECT_NE (s.m_presetComboBox->getSelectedId(), chosen);
    // The selector must not show a preset that has not been loaded, so it returns to the matched
    // one while the question is open.
    EXPECT_EQ (s.m_presetComboBox->getSelectedId(), s.m_matchedPresetId);
    EXPECT_EQ (track->engine.intValues[IntParam::timingModeV3], 0);

    // The box is a window of its own: drawn over the frame where it stands.
    ASSERT_TRUE (window->settle());
    auto picture = window->readFrame();
    {
        // The inner block ends the Graphics object before the picture is saved. Both positions are
        // on the screen, so their difference is the alert's place in the frame, with no factor at
        // 100 %.
        juce::Graphics g (picture);
        const auto at = alert->getScreenPosition() - shown->getScreenPosition();
        g.drawImageAt (alert->createComponentSnapshot (alert->getLocalBounds()), at.x, at.y);
    }
    writeScreen (picture, "plugin-load-preset.png");

    press (*alert, "Load Preset");
    // findAlert pumps again, so a second question caused by the answer would be seen here.
    EXPECT_EQ (findAlert(), nullptr) << "asked twice";
    EXPECT_EQ (track->engine.intValues[IntParam::timingModeV3], 2) << "the other preset of that name";
    // 0 to 2 in a single step. A count of 2 would mean that the preset was loaded twice or the
    // other Twin came first.
    EXPECT_EQ (changes.changes, 1);
    EXPECT_EQ (s.m_presetComboBox->getSelectedId(), chosen);
    track->engine.listeners.detach (&changes);
}

TEST_F (PluginInterface, LoadPresetAsksOnlyWhenTheLoadWouldDiscardAnAnalysis)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    buildStack();
    bind();
    openEditor();
    show (ARA_TARGET_MODE_REGION_SEQUENCE, track);
    auto& s = standard();
    const int changing = addPreset (R"({"name": "Slow", "options": {"version": 2}, "parametersInt": {"timingModeV3": 1}})");
    // Found by its text, as its position is not fixed by this test. 0 is never the id of an item,
    // so it can stand for "not found".
    int fullReset = 0;
    for (int i = 0; i < s.m_presetComboBox->getNumItems(); ++i)
        if (s.m_presetComboBox->getItemText (i) == "Full Reset")
            fullReset = s.m_presetComboBox->getItemId (i);
    ASSERT_GT (fullReset, 0);

    struct Case
    {
        const char* description;
        bool resetOnLoad;
        OptimizationState state;
        bool full;
        bool asks;
    };
    // The first case has all three conditions for the question: no reset on every load, a finished
    // analysis, and a preset other than Full Reset. Each further case changes one of them, and
    // that alone must suppress the question.
    for (const auto& c : { Case { "asks", false, OPTIMIZATION_STATE_ANALYZED, false, true },
                           Case { "reset on every load", true, OPTIMIZATION_STATE_ANALYZED, false, false },
                           Case { "no analysis", false, OPTIMIZATION_STATE_ANALYZING, false, false },
                           Case { "Full Reset", false, OPTIMIZATION_STATE_ANALYZED, true, false } })
    {
        SCOPED_TRACE (c.description);
        setResetOnPresetLoad (c.resetOnLoad);
        // Back to 0 in each round, since a case that loads at once leaves 1 behind.
        track->engine.setInt (IntParam::timingModeV3, 0, false);
        track->engine.setOptimizationState (c.state);
        // Choosing an id that is already selected changes nothing and would not notify, so the
        // selection is cleared silently first.
        s.m_presetComboBox->setSelectedId (0, juce::dontSendNotification);
        pumpMessages();

        const int id = c.full ? fullReset : changing;
        choosePreset (id);
        auto* alert = findAlert();
        EXPECT_EQ (alert != nullptr, c.asks);
        if (alert != nullptr)
        {
            press (*alert, "Cancel");
            EXPECT_EQ (track->engine.intValues[IntParam::timingModeV3], 0) << "loaded after Cancel";
            EXPECT_NE (s.m_presetComboBox->getSelectedId(), id);
        }
        else if (! c.full)
        {
            // Only the added preset is known here to set 1, so Full Reset is checked for the
            // missing question alone.
            EXPECT_EQ (track->engine.intValues[IntParam::timingModeV3], 1) << "not loaded at once";
        }
    }
}

TEST_F (PluginInterface, LoadPresetAsksAgainWhenAnotherEngineWasShownBeforeOk)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    buildStack();
    bind();
    openEditor();
    show (ARA_TARGET_MODE_REGION_SEQUENCE, track);
    auto& s = standard();
    setResetOnPresetLoad (false);
    const int id = addPreset (R"({"name": "Slow", "options": {"version": 2}, "parametersInt": {"timingModeV3": 1}})");
    track->engine.setInt (IntParam::timingModeV3, 0, false);
    track->engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZED);

    choosePreset (id);
    auto* alert = findAlert();
    ASSERT_NE (alert, nullptr);

    // The clip's engine is shown and then the track's again: the same address,
    // but the answer was given about what was shown before.
    show (ARA_TARGET_MODE_PLAYBACK_REGION, clip);
    show (ARA_TARGET_MODE_REGION_SEQUENCE, track);
    // The engine's address is the same as when the question was asked, so comparing pointers could
    // not tell that the view had changed in between.
    ASSERT_EQ (s.getInterfaces().loudness, &track->engine);
    press (*alert, "Load Preset");

    auto* again = findAlert();
    ASSERT_NE (again, nullptr) << "loaded on an answer given for another engine";
    EXPECT_EQ (again->getName(), "Load preset?");
    // The first answer must not have loaded anything, even though it was a yes.
    EXPECT_EQ (track->engine.intValues[IntParam::timingModeV3], 0);
    // Closes the second question as well, so that no modal window is left for the next test.
    press (*again, "Cancel");
}

TEST_F (PluginInterface, ApplyOverAStartedClipAsksNamingTheClipAndStopsItFirst)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    showStartedClip();
    auto& s = standard();
    // Added after the clip is shown, so notifications from the setup do not count. It is a local
    // and is removed at the end of the test.
    HostDisplayCounter notifications;
    processor.addListener (&notifications);

    auto& ms = *s.m_components.sliders[FloatParam::blockSizeMs];
    // One above the engine's value, so the staged value certainly differs and there is something
    // to apply.
    const float staged = clip->engine.floatValues[FloatParam::blockSizeMs] + 1.0f;
    // Moving the slider only stages the value. The engine keeps the old one until the change is
    // applied.
    ms.setValue (staged, juce::sendNotificationSync);
    ASSERT_TRUE (s.m_applyButton->isEnabled());

    // Calls the handler directly, without the message a simulated click would need.
    s.m_applyButton->onClick();
    auto* alert = findAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getDescription(),
               "Apply settings changes. Applying these settings discards its leveling and any frozen render. This clip "
               "will pass audio through unprocessed. Press OK to apply, or Cancel to leave it unchanged.");
    // Asking alone changes nothing: the clip stays started until the answer.
    EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_STARTED);

    press (*alert, "OK");
    EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_NONE);
    EXPECT_NEAR (clip->engine.floatValues[FloatParam::blockSizeMs], staged, 0.001f);
    // Stopping the clip and applying the value together tell the host once.
    EXPECT_EQ (notifications.nonParameterChanges, 1);
    EXPECT_FALSE (s.m_applyButton->isEnabled());

    // A target that never started applies at once.
    ms.setValue (staged + 1.0f, juce::sendNotificationSync);
    // The clip's stage is NONE after the first round, so there is no leveling to lose and no
    // reason to ask.
    s.m_applyButton->onClick();
    EXPECT_EQ (findAlert(), nullptr);
    EXPECT_NEAR (clip->engine.floatValues[FloatParam::blockSizeMs], staged + 1.0f, 0.001f);
    processor.removeListener (&notifications);
}

TEST_F (PluginInterface, ApplyAnsweredAfterTheTargetChangedDoesNothing)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    buildStack();
    bind();
    openEditor();
    // The stage is restored once and has to survive both rounds. The second round asks only
    // because the first left the clip started.
    clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    auto& s = standard();

    // Another target at answer time, or another one shown in between (the
    // clip again at the same address is not the one asked about).
    for (const bool backAgain : { false, true })
    {
        SCOPED_TRACE (backAgain ? "shown again" : "other target");
        show (ARA_TARGET_MODE_PLAYBACK_REGION, clip);
        auto& ms = *s.m_components.sliders[FloatParam::blockSizeMs];
        // Read afresh in each round. With 50 in the engine, 51 is staged and 50 must still be
        // there after the OK.
        const float live = clip->engine.floatValues[FloatParam::blockSizeMs];
        ms.setValue (live + 1.0f, juce::sendNotificationSync);
        s.m_applyButton->onClick();
        auto* alert = findAlert();
        ASSERT_NE (alert, nullptr);

        // The target changes while the question is open, so OK is pressed for something no longer
        // in view.
        show (ARA_TARGET_MODE_REGION_SEQUENCE, track);
        if (backAgain)
            show (ARA_TARGET_MODE_PLAYBACK_REGION, clip);
        press (*alert, "OK");

        EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_STARTED);
        // The value must not have been written at all, so it is compared without the tolerance
        // that the applied values get.
        EXPECT_FLOAT_EQ (clip->engine.floatValues[FloatParam::blockSizeMs], live);
    }
}

TEST_F (PluginInterface, ApplyDuringAFreezeCancelsItAndReturns)
{
    showStartedClip();
    auto& s = standard();

    // A freeze that runs until it is cancelled.
    ASSERT_TRUE (clip->startEditorTaskThread (
        ARA_TARGET_TASK_COMMIT, &processor, nullptr,
        [this]
        {
            // waitUntil gives true once the cancel request is seen, and the negation then reports
            // the job as not completed. The lock is released between two looks, so the cancelling
            // thread can set the flag.
            return ! waitUntil ([this] { return LoudnessARATarget::EditorTaskProtector::Lock (clip->editorTask)->cancelRequested; });
        },
        nullptr));

    auto& ms = *s.m_components.sliders[FloatParam::blockSizeMs];
    const float staged = clip->engine.floatValues[FloatParam::blockSizeMs] + 1.0f;
    ms.setValue (staged, juce::sendNotificationSync);
    const auto start = std::chrono::steady_clock::now();
    // Called directly and checked without pumping afterwards: when it returns, the freeze must
    // have ended and the value must be in the engine.
    s.applySettingsChanges();
    const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    // The duration goes into the test report as information. No limit is checked, so a slow
    // machine does not fail the test.
    RecordProperty ("applyDuringFreezeMs", juce::String (took, 1).toStdString());

    EXPECT_EQ (clip->getEditorTask(), ARA_TARGET_TASK_NONE);
    EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_NONE);
    EXPECT_NEAR (clip->engine.floatValues[FloatParam::blockSizeMs], staged, 0.001f);
}
} // namespace loudness_plugin_interface_test
