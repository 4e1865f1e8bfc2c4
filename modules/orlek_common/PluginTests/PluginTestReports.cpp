// The runner's reports: the progress-line pieces, the JUnit XML document (and
// the one-case document a crash leaves behind), and the end of a run, which
// writes the document and the summary and sets the exit code.
#include "PluginTests/PluginTests.h"

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#ifndef ORLEK_VERSION_STRING
 #error "ORLEK_VERSION_STRING must be defined by the build"
#endif

namespace
{
struct Counts
{
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::int64_t elapsedMs = 0;
};

template <typename Cases>
void addCounts (Counts& counts, const Cases& cases)
{
    for (const auto& [subtest, result] : cases)
    {
        ++counts.tests;
        counts.failures += result.passed ? 0 : 1;
        counts.elapsedMs += result.elapsedMs;
    }
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One line's start tag: the indent, the attributes in the order given, then ">".
std::string startTag (int indent, const char* name, const Attributes& attributes)
{
    std::string tag (static_cast<std::size_t> (indent), ' ');
    tag += std::string ("<") + name;

    for (const auto& [attribute, value] : attributes)
        tag += " " + attribute + "=\"" + value + "\"";

    return tag + ">";
}

// The start tag of testsuites or testsuite: the leading attributes, then the counts.
std::string countedTag (int indent, const char* name, Attributes attributes, const Counts& counts)
{
    attributes.emplace_back ("tests", std::to_string (counts.tests));
    attributes.emplace_back ("failures", std::to_string (counts.failures));
    attributes.emplace_back ("time", PluginTests::formatSeconds (counts.elapsedMs));
    return startTag (indent, name, attributes) + "\n";
}

// The document of results whose failures all carry the same message and type
// attributes: "Test Failed"/"ERROR" for a finished run, "Crash"/"CRASH" after a crash.
std::string buildDocument (const PluginTests::Results& results, const char* failureMessage, const char* failureType)
{
    const auto about = PluginTests::xmlEscape (PluginTests::getAboutDesc());

    Counts total;
    for (const auto& [test, cases] : results)
        addCounts (total, cases);

    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    document += countedTag (0, "testsuites", { { "id", about }, { "name", about } }, total);

    int suiteId = 0;
    int caseId = 0;

    for (const auto& [test, cases] : results)
    {
        Counts suite;
        addCounts (suite, cases);
        const auto suiteName = PluginTests::xmlEscape (PluginTests::getAboutDesc() + " :: " + test);
        document += countedTag (2, "testsuite", { { "id", std::to_string (suiteId++) }, { "name", suiteName } }, suite);

        for (const auto& [subtest, result] : cases)
        {
            document += startTag (4, "testcase", { { "id", std::to_string (caseId++) },
                                                   { "classname", suiteName },
                                                   { "name", PluginTests::xmlEscape (subtest) },
                                                   { "time", PluginTests::formatSeconds (result.elapsedMs) } })
                      + "\n";

            if (! result.passed)
                document += startTag (6, "failure", { { "message", failureMessage }, { "type", failureType } })
                          + PluginTests::xmlEscape (result.message) + "</failure>\n";

            document += "    </testcase>\n";
        }

        document += "  </testsuite>\n";
    }

    return document + "</testsuites>\n";
}
} // namespace

std::string PluginTests::getAboutDesc()
{
    static const std::string projectDescription = std::string ("Orlek Gainwright v") + ORLEK_VERSION_STRING;
    return projectDescription;
}

std::string PluginTests::formatQualifiedTestName (const std::string& test, const std::string& subtest)
{
    return test + " :: " + subtest;
}

std::string PluginTests::formatThreadTag()
{
    std::ostringstream tag;
    tag << "[thread=0x" << std::hex << std::hash<std::thread::id>() (std::this_thread::get_id()) << "]";
    return tag.str();
}

std::string PluginTests::formatSeconds (std::int64_t milliseconds)
{
    // Whole numbers throughout, so no rounding can change a digit.
    char text[32];
    std::snprintf (text, sizeof (text), "%lld.%03lld", static_cast<long long> (milliseconds / 1000),
                   static_cast<long long> (milliseconds % 1000));
    return text;
}

std::string PluginTests::xmlEscape (const std::string& text)
{
    std::string escaped;
    escaped.reserve (text.size());

    for (const char c : text)
    {
        switch (c)
        {
            case '&':  escaped += "&amp;"; break;
            case '"':  escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            case '<':  escaped += "&lt;"; break;
            case '>':  escaped += "&gt;"; break;
            default:   escaped += c; break;
        }
    }

    return escaped;
}

std::string PluginTests::buildJunitDocument (const Results& results)
{
    return buildDocument (results, "Test Failed", "ERROR");
}

std::string PluginTests::buildCrashJunitDocument (const std::string& test, const std::string& subtest)
{
    Results crashed;
    crashed[test][subtest] = TestResult { false, 0, "Crash while running " + formatQualifiedTestName (test, subtest) };
    return buildDocument (crashed, "Crash", "CRASH");
}

void PluginTests::testsDone()
{
    const auto document = buildJunitDocument (results);

    Counts total;
    for (const auto& [test, cases] : results)
        addCounts (total, cases);

    if (junitPath.empty())
    {
        std::fwrite (document.data(), 1, document.size(), stdout);
        std::fflush (stdout);
    }
    else
    {
        std::ofstream file (junitPath, std::ios::binary | std::ios::trunc);

        const bool opened = file.is_open();

        if (opened)
        {
            file.write (document.data(), static_cast<std::streamsize> (document.size()));
            file.close();
        }

        if (! opened || file.fail())
        {
            std::fprintf (stderr, "[PluginTests] Failed to write JUnit XML: %s\n", junitPath.c_str());
            std::fflush (stderr);
            std::fwrite (document.data(), 1, document.size(), stdout);
            std::fflush (stdout);
        }
        else
        {
            writeProgressMessage ("TEST JUNIT   " + junitPath + "\n");
        }
    }

    writeProgressMessage ("TEST SUMMARY tests=" + std::to_string (total.tests) + " failures="
                          + std::to_string (total.failures) + " time=" + formatSeconds (total.elapsedMs) + "s\n");

    // The application ends with the suite's outcome, and so does the plug-in
    // edition's own self-test program, the only place the plug-in is given
    // "--unit-tests" (a host passes no options, and its exit status is not ours).
    if (PluginEdition::isApplication() || PluginCommandLine::isUnitTests())
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->setApplicationReturnValue (total.failures > 0 ? 1 : 0);
}
