/*
 * Checks what the command-line functions, such as hasBoolParam, getParam and isTest, answer for a
 * given argument list. A test hands its list to use(), which stores it and drops the answers the
 * predicates remember, and then asks the functions. The list, the remembered answers and the
 * edition are process-wide, so the fixture resets them around each test. The edition decides which
 * list is seen: as the plug-in, the application's arguments are ignored and a separate self-test
 * list is read.
 */
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"

#include <gtest/gtest.h>

namespace plugin_command_line_test
{
namespace
{
class PluginCommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }

    static void use (const juce::StringArray& arguments)
    {
        // Both steps belong together: a predicate that was asked before keeps its answer, so the
        // new list alone would not change isTest().
        PluginCommandLine::setArguments (arguments);
        PluginCommandLine::resetCachedPredicates();
    }

private:
    static void restore()
    {
        PluginEdition::set (PluginEdition::application);
        use ({});
    }
};
} // namespace

TEST_F (PluginCommandLineTest, FlagsMatchWholeTextOrLongOptionBeforeEquals)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* flag;
        bool expected;
    };
    // A flag counts when the argument equals it or goes on with "=". "--captureName=x" begins with
    // "--capture" but goes on with "N", so it does not match; nor does a different letter case.
    const Case cases[] = {
        { { "--capture=anything" }, "--capture", true },
        { { "--capture" }, "--capture", true },
        { { "--Capture" }, "--capture", false },
        { { "--captureName=x" }, "--capture", false },
        { { "--resetParams", "--test" }, "--test", true },
        { {}, "--test", false },
    };
    for (const auto& c : cases)
    {
        use (c.arguments);
        EXPECT_EQ (hasBoolParam (c.flag), c.expected) << c.arguments.joinIntoString (" ") << " / " << c.flag;
    }
}

TEST_F (PluginCommandLineTest, OptionValues)
{
    // Of a repeated option the first value counts.
    use ({ "--captureName=first", "--captureName=second" });
    EXPECT_EQ (getParam ("--captureName"), "first");
    EXPECT_EQ (getCaptureName(), "first");
    EXPECT_TRUE (isCapture());

    // Without "=" the value is empty, yet the option's presence is enough for isCapture().
    use ({ "--captureName" });
    EXPECT_EQ (getCaptureName(), "");
    EXPECT_TRUE (isCapture());

    use ({ "--test" });
    EXPECT_EQ (getParam ("--captureName"), "");
    EXPECT_FALSE (isCapture());
}

TEST_F (PluginCommandLineTest, PredicatesKeepTheirFirstAnswer)
{
    use ({ "--test", "--unit-tests", "--null-unit-tests" });
    EXPECT_TRUE (isTest());
    EXPECT_TRUE (isUnitTests());
    EXPECT_TRUE (isNullTest());

    // Set directly, not through use(), so that the remembered answers outlive the list they came
    // from.
    PluginCommandLine::setArguments ({});
    EXPECT_TRUE (isTest());
    EXPECT_FALSE (hasBoolParam ("--test")); // reads the current list every time

    PluginCommandLine::resetCachedPredicates();
    EXPECT_FALSE (isTest());
}

TEST_F (PluginCommandLineTest, ThePluginSeesNoArguments)
{
    PluginEdition::set (PluginEdition::plugin);
    use ({ "--test", "--capture", "--captureName=x", "--unit-tests" });
    EXPECT_FALSE (hasBoolParam ("--test"));
    EXPECT_FALSE (isTest());
    EXPECT_FALSE (isCapture());
    EXPECT_FALSE (isUnitTests());
    EXPECT_EQ (getCaptureName(), "");
}

// The plug-in's self-test program hands the plug-in its options; the
// application's list stays out of the plug-in's reach.
TEST_F (PluginCommandLineTest, ThePluginSeesTheOptionsItsSelfTestProgramHandsOver)
{
    PluginEdition::set (PluginEdition::plugin);
    use ({ "--test" });
    PluginCommandLine::setPluginSelfTestArguments ({ "--unit-tests", "--test-substr=Null" });
    EXPECT_TRUE (isUnitTests());
    EXPECT_FALSE (isTest());
    EXPECT_EQ (getParam ("--test-substr"), "Null");

    // An empty list takes the options away again, which also keeps them from later tests:
    // restore() does not touch this list.
    PluginCommandLine::setPluginSelfTestArguments ({});
    EXPECT_FALSE (hasBoolParam ("--unit-tests"));
}
} // namespace plugin_command_line_test
