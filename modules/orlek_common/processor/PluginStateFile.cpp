#include "processor/PluginStateFile.h"

#include "processor/PluginAudioParameterState.h"

#include <filesystem>

namespace
{
// Devices, pipes and sockets are never state files: reading one may block or
// never end, and the rename that completes a write would replace the node.
bool isOtherThanRegularFile (const juce::File& file)
{
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
    return ! error && std::filesystem::exists (status) && ! std::filesystem::is_regular_file (status);
}

juce::Result failure (const char* text, const juce::File& path)
{
    return juce::Result::fail (juce::String (text) + path.getFullPathName());
}

// Writes the whole block to the temporary file and checks that it arrived:
// the framework's replace-with-data would move a short file into place.
bool writeCompletely (const juce::File& target, const juce::MemoryBlock& data)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return false;
        if (! out.write (data.getData(), data.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (temporary.getFile().getSize() != static_cast<juce::int64> (data.getSize()))
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

juce::Result PluginStateFile::writeStateFile (const juce::File& file, const juce::MemoryBlock& data)
{
    if (data.isEmpty())
        return failure ("Refusing to write an empty state file: ", file);

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        return failure ("State file directory does not exist: ", folder);

    if (isOtherThanRegularFile (file) || ! writeCompletely (file, data))
        return failure ("Failed to write state file: ", file);

    return juce::Result::ok();
}

juce::Result PluginStateFile::readStateFile (const juce::File& file, juce::MemoryBlock& data)
{
    if (! file.existsAsFile())
        return failure ("State file does not exist: ", file);

    data.reset();

    if (isOtherThanRegularFile (file))
        return failure ("Failed to read state file: ", file);

    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > maxStateFileBytes)
        return failure ("Failed to read state file: ", file);

    // The limit also holds when the file grows between the size check and the read.
    const auto read = in.readIntoMemoryBlock (data, static_cast<juce::int64> (maxStateFileBytes + 1));
    if (in.getStatus().failed() || read > static_cast<size_t> (maxStateFileBytes))
    {
        data.reset();
        return failure ("Failed to read state file: ", file);
    }

    if (data.isEmpty())
        return failure ("State file is empty: ", file);

    return juce::Result::ok();
}

juce::Result PluginStateFile::loadProcessorState (juce::AudioProcessor& processor, const juce::File& file,
                                                  juce::StringArray* notTaken)
{
    juce::MemoryBlock data;
    if (const auto result = readStateFile (file, data); result.failed())
        return result;

    // readStateFile's cap keeps the size inside an int.
    processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));

    // A processor of this framework says whether it took the bytes as its state;
    // a file it ignored is no success.
    if (auto* bridge = dynamic_cast<PluginAudioParameterState*> (&processor))
    {
        const auto report = bridge->getLastRestoreReport();

        if (! report.applied)
            return failure ("State file is not a state of this processor: ", file);

        // The caller shows what was not taken, so the interface does not show it again.
        if (notTaken != nullptr)
        {
            *notTaken = report.notTaken;
            bridge->takeUnshownRestoreReport();
        }
    }

    return juce::Result::ok();
}

juce::Result PluginStateFile::saveProcessorState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return writeStateFile (file, data);
}
