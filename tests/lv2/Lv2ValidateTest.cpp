// The built LV2 bundle against the LV2 specification, as lv2_validate (Debian's
// lv2-dev) checks it. JUCE's manifest generator writes a few statements the
// validator refuses whatever a plug-in sets; they are listed below with the
// reason, and every other finding fails the test, so a setting of this project
// that breaks the bundle's description is caught.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(ORLEK_PLUGIN_LV2_PATH) && defined(ORLEK_PLUGIN_LV2_URI)

namespace lv2_validate_test
{
namespace
{
// One complaint of the validator: its message and the terms of the statement
// it is about (subject, predicate, object).
struct Finding
{
    std::string message;
    std::vector<std::string> terms;

    std::string describe() const
    {
        std::string text = message;
        for (const auto& term : terms)
            text += "\n    " + term;
        return text;
    }
};

struct Report
{
    std::vector<Finding> findings;
    int reportedCount = -1; // from "Found N errors"
};

std::string trim (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r");
    const auto last = text.find_last_not_of (" \t\r");
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}

Report parseReport (const std::string& output)
{
    static const std::regex countLine (R"(^Found (\d+) errors? among)");
    Report report;
    std::stringstream lines (output);

    for (std::string line; std::getline (lines, line);)
    {
        std::smatch match;
        if (line.rfind ("error: ", 0) == 0 || line.rfind ("warning: ", 0) == 0)
            report.findings.push_back ({ line, {} });
        else if (std::regex_search (line, match, countLine))
            report.reportedCount = std::stoi (match[1]);
        else if (! report.findings.empty() && (line.rfind (" ", 0) == 0 || line.rfind ("\t", 0) == 0) && ! trim (line).empty())
            report.findings.back().terms.push_back (trim (line));
    }

    return report;
}

std::string escapeForRegex (const std::string& text)
{
    static const std::regex special (R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace (text, special, R"(\$&)");
}

// What JUCE's generator writes that the validator refuses, as patterns of the
// message and of the statement's terms.
struct KnownFinding
{
    const char* reason;
    std::regex message;
    std::vector<std::regex> terms;
};

std::vector<KnownFinding> generatorFindings()
{
    const auto plugin = escapeForRegex (ORLEK_PLUGIN_LV2_URI);
    const std::string lv2 = R"(http://lv2plug\.in/ns/lv2core#)";
    const std::string doap = R"(http://usefulinc\.com/ns/doap#)";

    return {
        { "stepped parameters (lv2:Parameter) carry the port properties lv2:enumeration and lv2:toggled",
          std::regex ("error: Subject not in domain <" + lv2 + "Port>"),
          { std::regex (plugin + ":[A-Za-z0-9_]+"), std::regex (lv2 + "portProperty"), std::regex (lv2 + "(enumeration|toggled)") } },
        { "each program preset keeps its number under a property of JUCE's that no vocabulary defines",
          std::regex ("error: (Use of undefined property|Property <" + plugin + ":Program> has no label)"),
          { std::regex (".*"), std::regex (plugin + ":Program"), std::regex ("[0-9]+") } },
        { "the plug-in is declared lv2:Plugin only, not doap:Project, yet has a maintainer and a release",
          std::regex ("error: Subject not in domain <" + doap + "Project>"),
          { std::regex (plugin), std::regex (doap + "(maintainer|release)"), std::regex (".*") } },
        { "ui.ttl gives ui:noUserResize as extension data",
          std::regex ("error: Object not in range <" + lv2 + "ExtensionData>"),
          { std::regex (plugin + ":UI"), std::regex (lv2 + "extensionData"), std::regex (R"(http://lv2plug\.in/ns/extensions/ui#noUserResize)") } },
        { "ui.ttl gives options:interface as a feature",
          std::regex ("error: Object not in range <" + lv2 + "Feature>"),
          { std::regex (plugin + ":UI"), std::regex (lv2 + "optionalFeature"), std::regex (R"(http://lv2plug\.in/ns/ext/options#interface)") } },
    };
}

bool matches (const KnownFinding& known, const Finding& finding)
{
    if (! std::regex_match (finding.message, known.message) || finding.terms.size() != known.terms.size())
        return false;
    for (std::size_t i = 0; i < known.terms.size(); ++i)
        if (! std::regex_match (finding.terms[i], known.terms[i]))
            return false;
    return true;
}
} // namespace

TEST (Lv2Validate, BundleHoldsNothingTheValidatorRefusesButJucesKnownStatements)
{
    const auto validator = ChildProcess::findProgram ("lv2_validate");
    if (validator.empty() || ChildProcess::findProgram ("sord_validate").empty())
        GTEST_SKIP() << "lv2_validate (Debian lv2-dev) or sord_validate (sordi) is not installed";

    // lv2_validate splits its arguments at spaces, and the bundle's name has one:
    // it runs in the bundle with the bare file names.
    const std::filesystem::path bundle (ORLEK_PLUGIN_LV2_PATH);
    std::vector<std::string> arguments { validator };
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator (bundle))
        if (entry.path().extension() == ".ttl")
            files.push_back (entry.path().filename().string());
    ASSERT_GE (files.size(), 2u) << "no manifest.ttl and dsp.ttl in " << bundle;
    arguments.insert (arguments.end(), files.begin(), files.end());

    const auto [exitCode, output] = runProgram (arguments, 120.0, {}, bundle.string());
    ASSERT_NE (exitCode, -1) << "lv2_validate did not finish\n" << output;

    // The validator skips what it cannot read and says so; each of the bundle's
    // files must have been checked.
    for (const auto& file : files)
        EXPECT_EQ (output.find ("Skipping file " + file), std::string::npos) << output;

    const auto report = parseReport (output);
    ASSERT_TRUE (exitCode == 0 || report.reportedCount >= 0) << "unreadable validator output\n" << output;
    EXPECT_EQ (static_cast<int> (report.findings.size()), std::max (report.reportedCount, 0)) << output;

    const auto known = generatorFindings();
    for (const auto& finding : report.findings)
    {
        const bool fromGenerator = std::any_of (known.begin(), known.end(), [&] (const KnownFinding& k) { return matches (k, finding); });
        EXPECT_TRUE (fromGenerator) << "not one of JUCE's known statements:\n" << finding.describe();
    }
}

#else

TEST (Lv2Validate, BundleHoldsNothingTheValidatorRefusesButJucesKnownStatements)
{
    GTEST_SKIP() << "The LV2 bundle is not part of this build.";
}

#endif
} // namespace lv2_validate_test
