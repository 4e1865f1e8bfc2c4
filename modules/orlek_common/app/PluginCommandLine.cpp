/*
 * Answers questions about the program's flags from one of three argument lists, chosen by edition
 * and by whether setArguments was called. Each look-up copies the list under argumentsMutex and
 * searches the copy, while the predicates keep their first answer in atomics. setArguments leaves
 * those answers alone, so it has to run before the first predicate is asked, or
 * resetCachedPredicates must follow it.
 */
#include "app/PluginCommandLine.h"

#include "app/PluginEdition.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace
{
std::mutex argumentsMutex;
// Has no value until setArguments is called, which differs from holding an empty list: a given
// empty list is used as it is, without falling back to JUCE's.
std::optional<juce::StringArray> givenArguments;
juce::StringArray pluginSelfTestArguments;

// Each cached predicate: -1 not yet computed, else 0 or 1. Computing twice on
// a race gives the same answer, so a plain atomic suffices and reads stay lock-free.
std::atomic<int> cachedUnitTests { -1 };
std::atomic<int> cachedCapture { -1 };
std::atomic<int> cachedTest { -1 };
std::atomic<int> cachedNullTest { -1 };

std::mutex captureNameMutex;
std::optional<juce::String> cachedCaptureName;

// Until an answer is stored a call runs compute, which for the predicates below locks
// argumentsMutex and builds strings; after that a call is one atomic load.
template <typename Compute>
bool cached (std::atomic<int>& cachedResult, Compute&& compute)
{
    int result = cachedResult.load (std::memory_order_acquire);

    if (result < 0)
    {
        result = compute() ? 1 : 0;
        cachedResult.store (result, std::memory_order_release);
    }

    return result != 0;
}

juce::ArgumentList makeArgumentList()
{
    return juce::ArgumentList (juce::String(), PluginCommandLine::getArguments());
}
} // namespace

void PluginCommandLine::setArguments (const juce::StringArray& arguments)
{
    const std::lock_guard<std::mutex> guard (argumentsMutex);
    givenArguments = arguments;
}

void PluginCommandLine::setPluginSelfTestArguments (const juce::StringArray& arguments)
{
    const std::lock_guard<std::mutex> guard (argumentsMutex);
    pluginSelfTestArguments = arguments;
}

juce::StringArray PluginCommandLine::getArguments()
{
    // Inside a host the plug-in never takes flags, whatever the host process
    // was started with; only its own self-test program gives it some.
    if (PluginEdition::isPlugin())
    {
        const std::lock_guard<std::mutex> guard (argumentsMutex);
        return pluginSelfTestArguments;
    }

    {
        const std::lock_guard<std::mutex> guard (argumentsMutex);

        if (givenArguments.has_value())
            return *givenArguments;
    }

    return juce::JUCEApplicationBase::getCommandLineParameterArray();
}

bool PluginCommandLine::hasBoolParam (const char* flag)
{
    return makeArgumentList().containsOption (juce::String::fromUTF8 (flag));
}

juce::String PluginCommandLine::getParam (const char* option)
{
    return getParam (makeArgumentList(), option);
}

// The first match decides, even when its value is empty. "--captureName=take1" gives "take1",
// while "--captureName take1" gives an empty string because the value is then a separate argument.
juce::String PluginCommandLine::getParam (const juce::ArgumentList& arguments, const char* option)
{
    const auto wanted = juce::String::fromUTF8 (option);

    // Only long options carry their value after "="; a bare flag has none.
    for (const auto& argument : arguments.arguments)
        if (argument == wanted)
            return argument.getLongOptionValue();

    return {};
}

bool PluginCommandLine::isUnitTests()
{
    return cached (cachedUnitTests, [] { return hasBoolParam ("--unit-tests"); });
}

bool PluginCommandLine::isCapture()
{
    // "--captureName=take1" does not match "--capture", since the whole name before "=" is
    // compared, so both are asked.
    return cached (cachedCapture, [] { return hasBoolParam ("--capture") || hasBoolParam ("--captureName"); });
}

bool PluginCommandLine::isTest()
{
    return cached (cachedTest, [] { return hasBoolParam ("--test"); });
}

bool PluginCommandLine::isNullTest()
{
    return cached (cachedNullTest, [] { return hasBoolParam ("--null-unit-tests"); });
}

juce::String PluginCommandLine::getCaptureName()
{
    // Held while getParam takes argumentsMutex; no function here locks the two in the opposite
    // order, which could deadlock. The caller's copy is also made under this lock.
    const std::lock_guard<std::mutex> guard (captureNameMutex);

    if (! cachedCaptureName.has_value())
        cachedCaptureName = getParam ("--captureName");

    return *cachedCaptureName;
}

void PluginCommandLine::resetCachedPredicates()
{
    for (auto* flag : { &cachedUnitTests, &cachedCapture, &cachedTest, &cachedNullTest })
        flag->store (-1, std::memory_order_release);

    const std::lock_guard<std::mutex> guard (captureNameMutex);
    cachedCaptureName.reset();
}
