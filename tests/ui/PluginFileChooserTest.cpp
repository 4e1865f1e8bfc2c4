// The asynchronous file chooser keeper: a second launch while the first
// dialog is open replaces it, and only the second callback ever hears an answer.
#include "ui/PluginFileChooser.h"

#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
int countModalChooserBoxes()
{
    int count = 0;
    auto& manager = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager.getNumModalComponents(); ++i)
        if (dynamic_cast<juce::FileChooserDialogBox*> (manager.getModalComponent (i)) != nullptr)
            ++count;
    return count;
}

juce::FileChooserDialogBox* firstModalChooserBox()
{
    auto& manager = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager.getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (manager.getModalComponent (i)))
            return box;
    return nullptr;
}
} // namespace

TEST (PluginFileChooser, ASecondLaunchReplacesTheOpenDialogAndItsCallback)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file dialog program is installed; this case drives the framework's own dialog";

    int firstCalls = 0;
    juce::Array<juce::File> secondResults;
    int secondCalls = 0;
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    {
        PluginFileChooser chooser;
        chooser.launchAsync ("first", home, "*", flags, [&] (const juce::FileChooser&) { ++firstCalls; });
        ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([] { return countModalChooserBoxes() == 1; }));
        // Held by a weak reference: the second chooser and its dialog may well
        // take the addresses the first ones had.
        juce::Component::SafePointer<juce::FileChooserDialogBox> first (firstModalChooserBox());
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first->getName(), "first");

        chooser.launchAsync ("second", home, "*", flags, [&] (const juce::FileChooser& done)
        {
            ++secondCalls;
            secondResults = done.getResults();
        });
        EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&first] { return first == nullptr; }));

        // One dialog is left, the second's; answering it reaches its callback alone.
        auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&box]
        {
            box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
            return countModalChooserBoxes() == 1 && box != nullptr;
        }));
        EXPECT_EQ (box->getName(), "second");
        box->exitModalState (0);
        ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return secondCalls == 1; }));
        EXPECT_TRUE (secondResults.isEmpty());

        // A third launch, then the keeper goes: its open dialog goes with it, unanswered.
        chooser.launchAsync ("third", home, "*", flags, [&] (const juce::FileChooser&) { ++firstCalls; });
        ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([] { return countModalChooserBoxes() == 1; }));
    }

    WindowTestEnvironment::pumpUntil ([] { return countModalChooserBoxes() == 0; });
    EXPECT_EQ (countModalChooserBoxes(), 0);
    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (secondCalls, 1);
}
