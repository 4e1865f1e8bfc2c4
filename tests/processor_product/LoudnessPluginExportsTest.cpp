// What a host's loader can bind to in the built bundles: each shared object
// exports its format's entry points and its ARA factory, nothing else, so that
// the product's own classes and the framework's templates it instantiates
// never meet those of another plug-in loaded into the same host.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#if defined(ORLEK_PLUGIN_VST3_PATH) && defined(ORLEK_PLUGIN_LV2_PATH)

namespace loudness_plugin_exports_test
{
namespace
{
struct BundleExports
{
    const char* format;
    const char* bundle;
    std::set<std::string> entryPoints;
};

std::ostream& operator<< (std::ostream& out, const BundleExports& b) { return out << b.format; }

// The defined dynamic symbols of a shared object, as the binary tools list them.
std::set<std::string> definedDynamicSymbols (const juce::File& library)
{
    juce::ChildProcess nm;
    std::set<std::string> names;
    if (! nm.start (juce::StringArray { "nm", "-D", "--defined-only", library.getFullPathName() }))
        return names;

    const auto output = nm.readAllProcessOutput();
    EXPECT_EQ (nm.getExitCode(), 0u) << output;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        // "address type name"; the linker's own markers have no address field to speak of.
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields.size() >= 3)
            names.insert (fields[2].toStdString());
    }
    return names;
}

class LoudnessPluginExports : public ::testing::TestWithParam<BundleExports>
{
};
} // namespace

TEST_P (LoudnessPluginExports, BundleExportsOnlyItsEntryPoints)
{
    const auto& expected = GetParam();
    const juce::File bundle (expected.bundle);
    ASSERT_TRUE (bundle.isDirectory()) << expected.bundle;

    const auto libraries = bundle.findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (libraries.size(), 1) << expected.bundle;

    const auto exported = definedDynamicSymbols (libraries[0]);
    ASSERT_FALSE (exported.empty()) << "nm listed nothing for " << libraries[0].getFullPathName();

    std::set<std::string> unexpected;
    for (const auto& name : exported)
        if (expected.entryPoints.count (name) == 0)
            unexpected.insert (name);

    std::string sample;
    for (const auto& name : unexpected)
        if (sample.size() < 2000)
            sample += name + "\n";

    EXPECT_EQ (unexpected.size(), 0u) << "for example:\n" << sample;
    for (const auto& entry : expected.entryPoints)
        EXPECT_EQ (exported.count (entry), 1u) << entry;
}

INSTANTIATE_TEST_SUITE_P (
    Formats, LoudnessPluginExports,
    ::testing::Values (BundleExports { "VST3", ORLEK_PLUGIN_VST3_PATH, { "GetPluginFactory", "ModuleEntry", "ModuleExit", "OrlekGainwrightARAFactory" } },
                       BundleExports { "LV2", ORLEK_PLUGIN_LV2_PATH, { "lv2_descriptor", "lv2ui_descriptor", "OrlekGainwrightARAFactory" } }),
    [] (const ::testing::TestParamInfo<BundleExports>& b) { return std::string (b.param.format); });

#endif
} // namespace loudness_plugin_exports_test
