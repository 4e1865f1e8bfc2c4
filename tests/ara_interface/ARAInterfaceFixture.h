// The plug-in's editor over a document built through the fake host: the
// processor of the ARA levels fixture, bound to the document in all three
// roles before the editor opens (so the control tab has its chip strip and
// target selectors), the editor in a window on the virtual display. The tab's
// own timer is stopped: the tests run its ticks themselves.
#pragma once

#include "ara/ARALevelsFixture.h"
#include "editor/LoudnessGuiWindow.h"

#include "ara/LoudnessARAStackChipComponent.h"
#include "editor/LoudnessGuiStandard.h"

#include <gtest/gtest.h>

#include <memory>

class ARAInterfaceTest : public ARALevelsTest
{
protected:
    ~ARAInterfaceTest() override
    {
        window.reset();
        processor.setPlayHead (nullptr);
    }

    // Binds the processor to the document (roles: all three by default).
    void bind (ara::ARAPlugInInstanceRoleFlags roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole
                                                       | ara::kARAEditorViewRole)
    {
        bound = processor.bindToARA (doc(), roles, roles);
        ASSERT_NE (bound, nullptr);
    }

    // Opens the editor in a window; false without an OpenGL context.
    bool open (bool dark = false, const char* scale = "100%")
    {
        window = std::make_unique<LoudnessGuiWindow> (dark, scale, &processor);
        if (! window->ready)
            return false;
        tab().stopTimer();
        pumpMessages();
        return true;
    }

    LoudnessGuiStandard& tab() { return window->gui().getStandard(); }
    LoudnessAudioProcessorEditor& editor() { return *window->editor; }
    juce::ComboBox& selector (ARATargetMode mode) { return *tab().getTargetSelector (mode); }

    // The items of a selector: id and text of every item, headers as id 0.
    std::vector<std::pair<int, juce::String>> itemsOf (ARATargetMode mode)
    {
        std::vector<std::pair<int, juce::String>> items;
        for (juce::PopupMenu::MenuItemIterator it (*selector (mode).getRootMenu()); it.next();)
            if (! it.getItem().isSeparator)
                items.emplace_back (it.getItem().isSectionHeader ? 0 : it.getItem().itemID, it.getItem().text);
        return items;
    }

    // Picks the item of id in the current level's selector, as a user would.
    void pick (int id)
    {
        selector (processor.currentLevel).setSelectedId (id, juce::sendNotificationSync);
    }

    // Whether a layout refresh was asked for since the last call.
    bool takeLayoutRequest() { return editor().layoutRefreshPending.exchange (false); }

    // Waits for the target's task and completes it as its asynchronous update would.
    static void complete (LoudnessARATarget& target)
    {
        ASSERT_TRUE (waitUntil ([&] { return LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->finished; }));
        target.followEditorTaskThread();
    }

    static ARATargetStage stageOf (LoudnessARATarget& target)
    {
        return LoudnessARATarget::TargetProtector::Lock (target.target)->stage;
    }

    const ara::ARAPlugInExtensionInstance* bound = nullptr;
    std::unique_ptr<LoudnessGuiWindow> window;
};

// A task on a target that runs until released (or cancelled).
class HeldTask
{
public:
    HeldTask (LoudnessARATarget& t, LoudnessAudioProcessor& processor, ARATargetTask task) : target (t)
    {
        started = target.startEditorTaskThread (task, &processor, nullptr, [this]
        {
            return waitUntil ([this]
            {
                return release.load() || LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->cancelRequested;
            });
        }, nullptr);
    }

    ~HeldTask() { finish(); }

    void report (double progress, const juce::String& status)
    {
        LoudnessARATarget::EditorTaskProtector::Lock lock (target.editorTask);
        lock->progress = progress;
        lock->status = status;
    }

    void finish()
    {
        if (! started || finished)
            return;
        release = true;
        waitUntil ([this] { return LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->finished; });
        target.followEditorTaskThread();
        finished = true;
    }

    bool started = false;

private:
    LoudnessARATarget& target;
    std::atomic<bool> release { false };
    bool finished = false;
};
