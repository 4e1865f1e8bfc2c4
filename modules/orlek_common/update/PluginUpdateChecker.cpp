#include "update/PluginUpdateChecker.h"

#include "files/PluginJsonReader.h"

const char* const PluginUpdateChecker::invalidDataError = "The update service returned invalid data.";
const char* const PluginUpdateChecker::noProductListError = "The update service did not return a product list.";

PluginUpdateCheckResult PluginUpdateChecker::parse (const juce::String& text) noexcept
{
    PluginUpdateCheckResult result;

    try
    {
        juce::var root;

        // The feed comes from the network: it goes through the reader that
        // refuses invalid UTF-8 and nesting far deeper than a feed needs (an
        // object, its list, the entries) before the framework's parser, which
        // recurses once per level, sees it. Any refusal or syntax error leaves
        // root void, which the object test below rejects.
        PluginJsonReader::parse (text, root);

        // An array is an object to juce::var; only a JSON object is a feed.
        if (root.getDynamicObject() == nullptr)
        {
            result.error = invalidDataError;
            return result;
        }

        const auto* projects = root.getProperty ("projects", {}).getArray();

        if (projects == nullptr)
        {
            result.error = noProductListError;
            return result;
        }

        for (const auto& entry : *projects)
        {
            if (entry.getDynamicObject() == nullptr)
                continue;

            const auto& name = entry.getProperty ("name", {});
            const auto& version = entry.getProperty ("version", {});
            const auto& download = entry.getProperty ("download", {});

            if (name.isString() && version.isString() && download.isString())
                result.projects.push_back ({ name.toString(), version.toString(), download.toString() });
        }
    }
    catch (const std::exception&)
    {
        result.projects.clear();
        result.error = invalidDataError;
    }

    return result;
}
