/*
 * Describes a processor's float, int and bool parameters as a JSON tree and writes it to a file.
 * dump settles the target, then createTraits runs addKind for each of the three kinds, which calls
 * that kind's entry function for every store index and gathers the results beside two counts.
 * Every entry starts with commonEntry's fields, which need no host parameter; the others follow
 * only where the processor has one. The whole tree is turned into text before the file is written.
 */
#include "processor/PluginParameterTraits.h"

#include "params/PluginParams.h"
#include "processor/PluginAudioProcessor.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{
// JSON has no NaN or infinity; the file spells them as strings.
juce::var floatValue (float value)
{
    if (std::isnan (value))
        return "nan";
    if (std::isinf (value))
        return value > 0.0f ? "inf" : "-inf";
    // Widening is exact, so 0.1f shows its float error and reads as about 0.1000000015.
    return static_cast<double> (value);
}

// A code missing from the list still gives a usable entry: the name reads "unknown" while
// floatEntry writes the number beside it.
const char* categoryName (int code)
{
    switch (code)
    {
        case juce::AudioProcessorParameter::genericParameter: return "genericParameter";
        case juce::AudioProcessorParameter::inputGain: return "inputGain";
        case juce::AudioProcessorParameter::outputGain: return "outputGain";
        case juce::AudioProcessorParameter::inputMeter: return "inputMeter";
        case juce::AudioProcessorParameter::outputMeter: return "outputMeter";
        case juce::AudioProcessorParameter::compressorLimiterGainReductionMeter: return "compressorLimiterGainReductionMeter";
        case juce::AudioProcessorParameter::expanderGateGainReductionMeter: return "expanderGateGainReductionMeter";
        case juce::AudioProcessorParameter::analysisMeter: return "analysisMeter";
        case juce::AudioProcessorParameter::otherMeter: return "otherMeter";
        default: return "unknown";
    }
}

// The framework keeps these private in the concrete parameter classes.
float normalisedDefault (const juce::AudioProcessorParameter& parameter) { return parameter.getDefaultValue(); }
// Both helpers take the base class because access is checked against the static type; the virtual
// call still reaches the concrete parameter.
float normalisedValue (const juce::AudioProcessorParameter& parameter) { return parameter.getValue(); }

bool isMeterCode (int code)
{
    // Relies on the framework numbering its meter categories in one run from inputMeter to
    // otherMeter; the generic and gain codes lie below it.
    return code >= juce::AudioProcessorParameter::inputMeter && code <= juce::AudioProcessorParameter::otherMeter;
}

// Holds what the parameter store knows about an index, so an unregistered one still appears with
// its latency flags and stored value. The kind must match the array cachedValue was read from,
// because the latency flags are looked up by kind and index together.
juce::DynamicObject::Ptr commonEntry (int index, bool supported, const PluginParams& params, int kind, juce::var cachedValue)
{
    juce::DynamicObject::Ptr entry = new juce::DynamicObject();
    entry->setProperty ("index", index);
    entry->setProperty ("supported", supported);
    entry->setProperty ("latency", params.latency.get (kind, index));
    entry->setProperty ("latencyDeferred", params.latencyDeferred.get (kind, index));
    entry->setProperty ("cachedValue", std::move (cachedValue));
    return entry;
}

// supportedCount is addKind's tally, passed by reference and raised only for a registered
// parameter, so it ends equal to the number of entries whose "supported" is true.
juce::var floatEntry (int index, const PluginAudioProcessor& processor, const PluginParams& params, int& supportedCount)
{
    auto* parameter = processor.getFloatParameter (index);
    auto entry = commonEntry (index, parameter != nullptr, params, PARAM_KIND_FLOAT,
                              floatValue (params.floatValues[static_cast<size_t> (index)]));

    if (parameter != nullptr)
    {
        ++supportedCount;
        // The range in force now, which selectRange may have moved away from the built one. Taking
        // the reference once makes the start, end, interval and skew below come from the same
        // range even if the current one changes meanwhile.
        const auto& range = parameter->getNormalisableRange();
        const int category = static_cast<int> (parameter->getCategory());

        entry->setProperty ("id", PluginParams::getFloatParamId (index));
        entry->setProperty ("name", PluginParams::getFloatParamName (index));
        entry->setProperty ("label", PluginParams::getFloatParamLabel (index));
        entry->setProperty ("description", PluginParams::getFloatParamDescription (index));
        // The base class gives the default as a position from 0 to 1, so it is converted back to
        // the parameter's units: 0.5 on an unskewed range from -12 to 12 reads 0.
        entry->setProperty ("defaultValue", floatValue (parameter->convertFrom0to1 (normalisedDefault (*parameter))));
        entry->setProperty ("currentValue", floatValue (parameter->get()));
        entry->setProperty ("parameterMin", floatValue (range.start));
        entry->setProperty ("parameterMax", floatValue (range.end));
        entry->setProperty ("parameterInterval", floatValue (range.interval));
        entry->setProperty ("parameterSkew", floatValue (range.skew));
        entry->setProperty ("parameterSymmetricSkew", range.symmetricSkew);
        entry->setProperty ("parameterAutomatable", parameter->isAutomatable());
        entry->setProperty ("parameterMeta", parameter->isMetaParameter());
        entry->setProperty ("parameterCategory", category);
        entry->setProperty ("parameterCategoryName", categoryName (category));
        entry->setProperty ("parameterMeterCategory", isMeterCode (category));
    }

    // The returned var takes its own reference before the local pointer lets go, so the object
    // outlives this function.
    return entry.get();
}

juce::var intEntry (int index, const PluginAudioProcessor& processor, const PluginParams& params, int& supportedCount)
{
    auto* parameter = processor.getIntParameter (index);
    auto entry = commonEntry (index, parameter != nullptr, params, PARAM_KIND_INT,
                              params.intValues[static_cast<size_t> (index)].load());

    if (parameter != nullptr)
    {
        ++supportedCount;
        const auto& range = parameter->getNormalisableRange();
        const int min = static_cast<int> (range.start);

        entry->setProperty ("id", PluginParams::getIntParamId (index));
        entry->setProperty ("name", PluginParams::getIntParamName (index));
        entry->setProperty ("description", PluginParams::getIntParamDescription (index));
        // Rounded because the float conversion can land just under a whole number: 6.9999995 must
        // read 7, and a bare cast would give 6.
        entry->setProperty ("defaultValue", static_cast<int> (std::round (parameter->convertFrom0to1 (normalisedDefault (*parameter)))));
        entry->setProperty ("currentValue", parameter->get());
        entry->setProperty ("parameterMin", min);
        // Keeps the maximum from falling below the minimum: ends of 3 and 1 would be written as 3
        // and 3.
        entry->setProperty ("parameterMax", std::max (min, static_cast<int> (range.end)));
        entry->setProperty ("parameterAutomatable", parameter->isAutomatable());
        entry->setProperty ("parameterMeta", parameter->isMetaParameter());
    }

    return entry.get();
}

juce::var boolEntry (int index, const PluginAudioProcessor& processor, const PluginParams& params, int& supportedCount)
{
    auto* parameter = processor.getBoolParameter (index);
    auto entry = commonEntry (index, parameter != nullptr, params, PARAM_KIND_BOOL,
                              static_cast<bool> (params.boolValues[static_cast<size_t> (index)]));

    if (parameter != nullptr)
    {
        ++supportedCount;
        entry->setProperty ("id", PluginParams::getBoolParamId (index));
        entry->setProperty ("name", PluginParams::getBoolParamName (index));
        entry->setProperty ("label", PluginParams::getBoolParamLabel (index));
        entry->setProperty ("description", PluginParams::getBoolParamDescription (index));
        entry->setProperty ("defaultValue", normalisedDefault (*parameter) > 0.5f);
        // The framework holds a bool as a float; exactly 0.5 counts as on.
        entry->setProperty ("currentValue", normalisedValue (*parameter) >= 0.5f);
        entry->setProperty ("parameterAutomatable", parameter->isAutomatable());
        entry->setProperty ("parameterMeta", parameter->isMetaParameter());
    }

    return entry.get();
}

// The prefix forms the three key names: "float" gives floatEnumCount, floatSupportedCount and
// floatParams. Unregistered indices are not skipped, so an entry's place in the array equals its
// store index.
template <typename MakeEntry>
void addKind (juce::DynamicObject& root, const char* prefix, int count, MakeEntry&& makeEntry)
{
    juce::Array<juce::var> entries;
    int supported = 0;

    for (int index = 0; index < count; ++index)
        entries.add (makeEntry (index, supported));

    const juce::String kind (prefix);
    root.setProperty (kind + "EnumCount", count);
    root.setProperty (kind + "SupportedCount", supported);
    root.setProperty (kind + "Params", entries);
}

void report (const juce::String& line)
{
    std::cerr << line << std::endl; // endl flushes
}
} // namespace

juce::String PluginParameterTraits::formatTimestamp (const juce::Time& time)
{
    // Milliseconds become the fraction: 7 s and 45 ms make 7.045, which the format pads to
    // "07.045". The largest value, 59.999, fits three decimals, so rounding cannot carry it to 60.
    const double seconds = time.getSeconds() + time.getMilliseconds() / 1000.0;

    char text[64];
    // getMonth counts from 0, hence the added 1.
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%06.03f",
                   time.getYear(), time.getMonth() + 1, time.getDayOfMonth(),
                   time.getHours(), time.getMinutes(), seconds);

    juce::String result (text);
    const int offsetMinutes = time.getUTCOffsetSeconds() / 60;

    if (offsetMinutes == 0)
        return result + "Z";

    // The sign is written separately, so the division works on the magnitude: -210 minutes gives
    // 210, then 3 and 30, and reads "-03:30". Dividing -210 itself would put a minus in both
    // fields.
    const int magnitude = std::abs (offsetMinutes);
    std::snprintf (text, sizeof (text), "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return result + juce::String (text);
}

juce::var PluginParameterTraits::createTraits (PluginAudioProcessor& processor, PluginParams& params)
{
    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("pluginName", "Orlek Gainwright");
    root->setProperty ("pluginShortName", PluginAudioProcessor::productIdentifier);
    root->setProperty ("generatedAtUtc", formatTimestamp (juce::Time::getCurrentTime()));

    // Each lambda fits an entry function to addKind's two arguments and passes its counter on. The
    // order of these calls is the order of the kinds in the file.
    addKind (*root, "float", FloatParam::count, [&] (int index, int& supported) { return floatEntry (index, processor, params, supported); });
    addKind (*root, "int", IntParam::count, [&] (int index, int& supported) { return intEntry (index, processor, params, supported); });
    addKind (*root, "bool", BoolParam::count, [&] (int index, int& supported) { return boolEntry (index, processor, params, supported); });

    return root.get();
}

// Checks the path and its folder before building the tree, so an unusable target is refused before
// a parameter is read. A folder created here stays even if the write then fails.
bool PluginParameterTraits::dump (PluginAudioProcessor& processor, PluginParams& params, const juce::String& path)
{
    // getChildFile keeps a path that starts with "/" or "~" and resolves any other
    // against the working directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path.isEmpty() ? juce::String (defaultFileName) : path);

    // Replacing a folder would delete it, and whatever it holds, for the file.
    if (file.isDirectory())
    {
        report ("Parameter traits are not written: " + file.getFullPathName() + " is a folder; name a file.");
        return false;
    }

    const auto folder = file.getParentDirectory();
    // createDirectory also makes missing parents, so a path several levels deep works in one call.
    if (! folder.isDirectory())
    {
        const auto created = folder.createDirectory();
        if (created.failed())
        {
            report ("Failed to create parameter trait output directory: " + folder.getFullPathName());
            report (created.getErrorMessage());
            return false;
        }
    }

    // The arguments ask for a single line and at most 15 decimal places. The newline added here
    // becomes CR LF through the last argument of replaceWithText.
    const auto text = juce::JSON::toString (createTraits (processor, params), true, 15) + "\n";

    // Written to a temporary file beside the target that then replaces it, so a
    // failed write leaves an earlier file intact.
    if (! file.replaceWithText (text, false, false, "\r\n"))
    {
        report ("Failed to write parameter traits to file: " + file.getFullPathName());
        return false;
    }

    report ("Wrote parameter traits to file: " + file.getFullPathName());
    return true;
}
