// The asynchronous file chooser keeper: a second launch while the first
// dialog is open replaces it, and only the second callback ever hears an answer.
#include "ui/PluginFileChooser.h"

#include "DisplayRequired.h"
#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace plugin_file_chooser_test
{
namespace
{
// The framework asks the search path once per process whether a desktop
// file-dialog program exists, and uses that program from then on. It is asked
// here, before any chooser exists, with a search path that holds no program at
// all, so the framework's own dialog is what these cases drive whatever the
// desktop has installed; the search path is the process's own again afterwards.
class WithoutDesktopFileDialogs : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const auto empty = juce::File::createTempFile ("no-programs");
        ASSERT_TRUE (empty.createDirectory());
        const char* saved = std::getenv ("PATH");
        const std::string path = saved != nullptr ? saved : "";
        ::setenv ("PATH", empty.getFullPathName().toRawUTF8(), 1);
        juce::FileChooser::isPlatformDialogAvailable();
        if (saved != nullptr)
            ::setenv ("PATH", path.c_str(), 1);
        else
            ::unsetenv ("PATH");
        empty.deleteRecursively();
    }
};

[[maybe_unused]] auto* const withoutDesktopFileDialogs = ::testing::AddGlobalTestEnvironment (new WithoutDesktopFileDialogs());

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
    ASSERT_TRUE (testsupport::displayAvailable());

    ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable());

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
} // namespace plugin_file_chooser_test
