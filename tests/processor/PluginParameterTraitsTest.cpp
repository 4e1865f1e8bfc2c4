/*
 * Has PluginParameterTraits::dump write a processor's parameters to a JSON file, parses the file
 * again and compares it with PluginParamCatalogue. The main test runs once for each edition,
 * because the edition decides which parameters are registered with the host. An entry's position
 * in the JSON array is also its index in the catalogue, so both are walked together. The other
 * tests cover values JSON cannot express, how paths are resolved, a folder that cannot be made,
 * and the timestamp. The fixture gives each file test a folder of its own.
 */
#include "ProcessorTestSupport.h"

#include "params/PluginParamCatalogue.h"
#include "processor/PluginAudioProcessor.h"
#include "processor/PluginParameterTraits.h"

#include <gtest/gtest.h>

#include <limits>

namespace plugin_parameter_traits_test
{
namespace
{
// Holds how many parameters of each kind an edition registers; the sizes of the enums are the same
// in both editions and are written out in the test.
struct EditionCounts
{
    PluginEdition::Kind edition;
    int floats;
    int ints;
    int bools;

    // GoogleTest finds this through argument-dependent lookup and prints the edition's name
    // instead of the raw bytes of the struct.
    friend void PrintTo (const EditionCounts& c, std::ostream* os) { *os << (c.edition == PluginEdition::plugin ? "plugin" : "application"); }
};

// Gives the property names in the order they are stored, so comparing the result with a list
// checks the order as well. Anything that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamicObject = object.getDynamicObject())
        for (const auto& property : dynamicObject->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// The generic category and any value outside the enum share the fallback after the switch. Without
// a default label, a compiler that warns about unhandled enumerators can point here when a
// category is added.
const char* expectedCategoryName (ParamHostCategory category)
{
    switch (category)
    {
        case PARAM_CATEGORY_INPUT_GAIN: return "inputGain";
        case PARAM_CATEGORY_OUTPUT_GAIN: return "outputGain";
        case PARAM_CATEGORY_GAIN_REDUCTION_METER: return "compressorLimiterGainReductionMeter";
        case PARAM_CATEGORY_GENERIC: break;
    }
    return "genericParameter";
}

// A fresh folder in the temporary directory, removed with the fixture.
class TraitsFile : public ::testing::Test
{
protected:
    // The random name keeps tests that run at the same time out of each other's folder. If the
    // fatal check fails here, GoogleTest skips the test body.
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orlek-traits-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    // Runs even when a fatal check has ended the test early, so the folder does not stay behind.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

// Joins the folder fixture with GetParam; the parameter interface is a separate base because
// TraitsFile already derives from Test.
class PluginParameterTraitsGolden : public TraitsFile, public ::testing::WithParamInterface<EditionCounts>
{
};
} // namespace

TEST_P (PluginParameterTraitsGolden, FileMatchesTheCatalogue)
{
    const auto counts = GetParam();
    // Declared ahead of the processor, so the edition is in force while the processor is built and
    // is put back after it is destroyed.
    const ScopedEdition edition (counts.edition);
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();

    const auto file = folder.getChildFile ("traits.json");
    ASSERT_TRUE (PluginParameterTraits::dump (processor, params, file.getFullPathName()));

    // One line in the single-line layout, ended by CR LF and nothing else.
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.endsWith ("}\r\n"));
    // indexOfChar finds the first match, so a first line feed at the very last position means
    // there is no earlier one. The carriage return is checked the same way.
    EXPECT_EQ (text.indexOfChar ('\n'), text.length() - 1);
    EXPECT_EQ (text.indexOfChar ('\r'), text.length() - 2);
    EXPECT_TRUE (text.contains ("{\"version\": 1, \"pluginName\": \"Orlek Gainwright\""));

    const auto root = juce::JSON::parse (text);
    // The order of the keys matters here. The generation time differs from run to run, so its
    // presence is checked but not its value.
    EXPECT_EQ (keysOf (root), juce::StringArray ({ "version", "pluginName", "pluginShortName", "generatedAtUtc",
                                                   "floatEnumCount", "floatSupportedCount", "floatParams",
                                                   "intEnumCount", "intSupportedCount", "intParams",
                                                   "boolEnumCount", "boolSupportedCount", "boolParams" }));
    EXPECT_EQ (root["pluginShortName"].toString(), "OrlekGainwright");
    EXPECT_EQ (static_cast<int> (root["floatEnumCount"]), 207);
    EXPECT_EQ (static_cast<int> (root["intEnumCount"]), 75);
    EXPECT_EQ (static_cast<int> (root["boolEnumCount"]), 87);
    EXPECT_EQ (static_cast<int> (root["floatSupportedCount"]), counts.floats);
    EXPECT_EQ (static_cast<int> (root["intSupportedCount"]), counts.ints);
    EXPECT_EQ (static_cast<int> (root["boolSupportedCount"]), counts.bools);

    // What an entry holds when its parameter is not registered with the host. The cached value is
    // among them, because the store has a value for such a parameter too.
    const juce::StringArray common { "index", "supported", "latency", "latencyDeferred", "cachedValue" };

    const auto& floats = *root["floatParams"].getArray();
    ASSERT_EQ (floats.size(), 207);
    for (int i = 0; i < floats.size(); ++i)
    {
        SCOPED_TRACE ("float " + std::to_string (i));
        const auto& entry = floats.getReference (i);
        const auto& info = PluginParamCatalogue::floatInfo (i);
        // Registration and limits both depend on the edition, so the range is asked for with the
        // one under test.
        const auto range = info.hostRange (counts.edition);

        EXPECT_EQ (static_cast<int> (entry["index"]), i);
        EXPECT_EQ (static_cast<bool> (entry["supported"]), range.registered);
        EXPECT_EQ (static_cast<bool> (entry["latency"]), info.latency);
        EXPECT_EQ (static_cast<bool> (entry["latencyDeferred"]), info.latencyDeferred);

        if (! range.registered)
        {
            // The entry must stop at the common keys; there is no host parameter whose limits or
            // id could be described.
            EXPECT_EQ (keysOf (entry), common);
            continue;
        }

        // Registered entries are checked by their number of keys, so adding one to the dump means
        // changing this count, as well as the 14 for ints and 13 for bools if they gain it too.
        EXPECT_EQ (keysOf (entry).size(), 21);
        EXPECT_EQ (entry["id"].toString(), info.id);
        // JSON numbers come back as doubles. Narrowing them to float first makes the comparison
        // fair: 0.1 read as a double differs from 0.1f until it is narrowed.
        EXPECT_EQ (static_cast<float> (static_cast<double> (entry["defaultValue"])), info.defaultValue);
        // The processor is fresh, so the host's current value and the store's cached value both
        // still equal the default.
        EXPECT_EQ (static_cast<float> (static_cast<double> (entry["currentValue"])), info.defaultValue);
        EXPECT_EQ (static_cast<float> (static_cast<double> (entry["cachedValue"])), info.defaultValue);
        EXPECT_EQ (static_cast<float> (static_cast<double> (entry["parameterMin"])), range.min);
        EXPECT_EQ (static_cast<float> (static_cast<double> (entry["parameterMax"])), range.max);
        EXPECT_EQ (static_cast<float> (static_cast<double> (entry["parameterInterval"])), range.interval);
        EXPECT_EQ (static_cast<double> (entry["parameterSkew"]), 1.0);
        EXPECT_FALSE (static_cast<bool> (entry["parameterSymmetricSkew"]));
        EXPECT_EQ (static_cast<bool> (entry["parameterAutomatable"]), info.automatable);
        EXPECT_EQ (static_cast<bool> (entry["parameterMeta"]), info.meta);
        EXPECT_EQ (entry["parameterCategoryName"].toString(), expectedCategoryName (info.category));
        EXPECT_EQ (static_cast<bool> (entry["parameterMeterCategory"]), info.category == PARAM_CATEGORY_GAIN_REDUCTION_METER);
    }

    // A few entries spelled out literally, independent of the catalogue.
    EXPECT_EQ (floats[0]["name"].toString(), "Blocksize (samples)");
    EXPECT_EQ (static_cast<double> (floats[0]["parameterMin"]), 32.0);
    EXPECT_EQ (static_cast<double> (floats[0]["parameterMax"]), 2048.0);
    EXPECT_FALSE (static_cast<bool> (floats[0]["parameterAutomatable"]));
    EXPECT_TRUE (static_cast<bool> (floats[0]["latency"]) && static_cast<bool> (floats[0]["latencyDeferred"]));
    EXPECT_EQ (static_cast<int> (floats[FloatParam::gainReduction]["parameterCategory"]), 131074);
    EXPECT_EQ (static_cast<int> (floats[FloatParam::inputGainV2]["parameterCategory"]), 65536);
    EXPECT_EQ (floats[FloatParam::outputGainV2]["parameterCategoryName"].toString(), "outputGain");
    // One parameter whose registration differs between the editions, which shows that the edition
    // really reaches the dump.
    EXPECT_EQ (static_cast<bool> (floats[FloatParam::gainChangeWrite]["supported"]), counts.edition == PluginEdition::plugin);

    const auto& ints = *root["intParams"].getArray();
    ASSERT_EQ (ints.size(), 75);
    for (int i = 0; i < ints.size(); ++i)
    {
        SCOPED_TRACE ("int " + std::to_string (i));
        const auto& entry = ints.getReference (i);
        const auto& info = PluginParamCatalogue::intInfo (i);
        const auto range = info.hostRange (counts.edition);

        EXPECT_EQ (static_cast<int> (entry["index"]), i);
        EXPECT_EQ (static_cast<bool> (entry["supported"]), range.registered);

        if (! range.registered)
        {
            // The same five keys as for floats, so a reader of the file can treat entries of all
            // three kinds alike until it has seen "supported".
            EXPECT_EQ (keysOf (entry), common);
            continue;
        }

        EXPECT_EQ (keysOf (entry).size(), 14);
        EXPECT_EQ (entry["id"].toString(), info.id);
        EXPECT_EQ (static_cast<int> (entry["defaultValue"]), info.defaultValue);
        EXPECT_EQ (static_cast<int> (entry["parameterMin"]), range.min);
        EXPECT_EQ (static_cast<int> (entry["parameterMax"]), range.max);
        EXPECT_EQ (static_cast<bool> (entry["parameterAutomatable"]), info.automatable);
        EXPECT_EQ (static_cast<bool> (entry["parameterMeta"]), info.meta);
    }

    const auto& bools = *root["boolParams"].getArray();
    ASSERT_EQ (bools.size(), 87);
    for (int i = 0; i < bools.size(); ++i)
    {
        SCOPED_TRACE ("bool " + std::to_string (i));
        const auto& entry = bools.getReference (i);
        const auto& info = PluginParamCatalogue::boolInfo (i);
        // Bools have no range to carry the registered flag, so it is worked out from the host
        // field and the edition.
        const bool registered = isRegisteredIn (info.host, counts.edition);

        EXPECT_EQ (static_cast<int> (entry["index"]), i);
        EXPECT_EQ (static_cast<bool> (entry["supported"]), registered);

        if (! registered)
        {
            EXPECT_EQ (keysOf (entry), common);
            continue;
        }

        EXPECT_EQ (keysOf (entry).size(), 13);
        EXPECT_EQ (entry["id"].toString(), info.id);
        // Unlike the float and int defaults, a bool's default can depend on the edition and is
        // asked for with it.
        EXPECT_EQ (static_cast<bool> (entry["defaultValue"]), info.defaultValue (counts.edition));
        EXPECT_EQ (static_cast<bool> (entry["parameterAutomatable"]), info.automatable);
        EXPECT_EQ (static_cast<bool> (entry["parameterMeta"]), info.meta);
    }
}

// The application registers 107 + 37 + 36 = 180 of the 369 parameters, the plug-in 99 + 32 + 34 =
// 165. Registering a parameter or withdrawing one means changing these numbers.
INSTANTIATE_TEST_SUITE_P (Editions, PluginParameterTraitsGolden,
                          ::testing::Values (EditionCounts { PluginEdition::application, 107, 37, 36 },
                                             EditionCounts { PluginEdition::plugin, 99, 32, 34 }));

// JSON has no number for NaN or the infinities, so the dump has to write them as text, or the
// value would be lost.
TEST_F (TraitsFile, NonFiniteValuesAreWrittenAsStrings)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();

    // Unregistered floats carry no limit, so the store keeps these as they are.
    params.setFloat (FloatParam::lookaheadBudget, std::numeric_limits<float>::quiet_NaN());
    params.setFloat (FloatParam::knee, std::numeric_limits<float>::infinity());
    params.setFloat (FloatParam::lookaheadMs, -std::numeric_limits<float>::infinity());

    const auto file = folder.getChildFile ("traits.json");
    ASSERT_TRUE (PluginParameterTraits::dump (processor, params, file.getFullPathName()));

    const auto text = file.loadFileAsString();
    // Searches the whole file, so no other entry may come out as null either.
    EXPECT_FALSE (text.contains ("null"));

    const auto root = juce::JSON::parse (text);
    const auto& floats = *root["floatParams"].getArray();
    EXPECT_EQ (floats[FloatParam::lookaheadBudget]["cachedValue"].toString(), "nan");
    EXPECT_EQ (floats[FloatParam::knee]["cachedValue"].toString(), "inf");
    EXPECT_EQ (floats[FloatParam::lookaheadMs]["cachedValue"].toString(), "-inf");
}

TEST_F (TraitsFile, PathsResolveAgainstTheWorkingDirectory)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();

    // The working directory belongs to the whole process. It is put back before the results are
    // checked and before TearDown deletes the folder it points to.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());

    // An empty path falls back to a default file name in the working directory.
    const bool wroteDefault = PluginParameterTraits::dump (processor, params, {});
    // Neither "a" nor "a/b" exists yet, so the dump must create both folders.
    const bool wroteNested = PluginParameterTraits::dump (processor, params, "a/b/traits.json");
    previous.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (wroteDefault);
    EXPECT_TRUE (folder.getChildFile ("OrlekGainwright-param-traits.json").existsAsFile());
    EXPECT_TRUE (wroteNested);
    EXPECT_TRUE (folder.getChildFile ("a/b/traits.json").existsAsFile());
}

TEST_F (TraitsFile, AFolderThatCannotBeCreatedWritesNothing)
{
    PluginAudioProcessor processor;

    // A regular file where a folder is needed.
    const auto blocker = folder.getChildFile ("blocker");
    // With a file in the way, "blocker/sub" cannot become a folder, whatever rights the test runs
    // with.
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    EXPECT_FALSE (PluginParameterTraits::dump (processor, processor.getPluginParams(),
                                               blocker.getChildFile ("sub/traits.json").getFullPathName()));
    EXPECT_FALSE (blocker.getChildFile ("sub/traits.json").exists());
}

TEST (PluginParameterTraits, TimestampCarriesTheLocalOffset)
{
    const auto time = juce::Time (2024, 2, 9, 13, 5, 7, 250, false);
    const auto text = PluginParameterTraits::formatTimestamp (time);

    // Months count from zero in juce::Time, so month 2 is written as 03.
    EXPECT_TRUE (text.startsWith ("2024-03-09T13:05:07.250"));
    const int offset = time.getUTCOffsetSeconds();
    EXPECT_EQ (text.endsWith ("Z"), offset == 0);
    // Date and time up to the milliseconds take 23 characters; "Z" makes 24, and an offset such as
    // "+01:00" makes 29.
    EXPECT_EQ (text.length(), offset == 0 ? 24 : 29);
}
} // namespace plugin_parameter_traits_test
