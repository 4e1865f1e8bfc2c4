// The export of the loaded file: the engine is configured for the file, the
// file is rendered offline through the processor block by block (a measuring
// pass first when compensation learning is on, which sets the leveler's
// correction so that the output meets the target), and the rendering is
// written as 32-bit float WAV through a temporary file in the target's folder
// that replaces the target only once it is complete. The batch export repeats
// this for every file of the list.

#include "files/LoudnessAudioFile.h"

#include "engine/Loudness.h"
#include "engine/LoudnessLearn.h"
#include "files/LoudnessAudioFileExportDialog.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessSettingsStore.h"

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{
constexpr int outputBufferBytes = 16384;

juce::String firstLine (const juce::String& text)
{
    return text.upToFirstOccurrenceOf ("\n", false, false);
}

// The loudness type the leveler follows.
LoudnessWindowType levelerType (const Loudness& engine)
{
    const int timing = engine.intValues[IntParam::timingModeV3];
    int type = timing == 3 ? LOUDNESS_TYPE_SHORT_TERM : timing == 4 ? LOUDNESS_TYPE_RMS : LOUDNESS_TYPE_MOMENTARY;
    if (engine.boolValues[BoolParam::channelLink])
        type += LOUDNESS_TYPE_MOMENTARY_LINKED;
    return (LoudnessWindowType) type;
}

// Whether two paths name one file: the same text, or the same existing file
// (device and inode), however it is reached (symbolic links anywhere on the
// way, or a second hard link).
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace

//==============================================================================
float LoudnessAudioFile::computeCompensation (float target, const std::vector<float>& values)
{
    double sum = 0.0;
    int finite = 0;
    for (const float value : values)
    {
        if (std::isfinite (value))
        {
            sum += value;
            ++finite;
        }
    }

    if (finite == 0 || ! std::isfinite (target))
        return 0.0f;

    const float correction = target - (float) (sum / finite);
    if (! std::isfinite (correction))
        return 0.0f;

    return std::clamp (correction, -LoudnessLearn::maxCorrectionDb, LoudnessLearn::maxCorrectionDb);
}

bool LoudnessAudioFile::renderCompensated (const std::function<bool (bool)>& renderPass)
{
    if (! engine.getCompensationLearn())
        return renderPass (false);

    auto& process = engine.getProcessStateForUpdate();
    auto& learn = process.globalCorrectionLearnState;

    const auto setCorrection = [&process, &learn] (float value)
    {
        learn.liveGainDeltaDb = value;
        learn.displayGainDeltaDb = value;
        process.globalCorrectionConfig.globalCorrectionGainDeltaDb = value;
        process.targetConfig.globalCorrectionGainDeltaDb = value;
    };

    setCorrection (0.0f);
    learn.correctionPass = true;
    const bool measured = renderPass (true);
    learn.correctionPass = false;

    if (! measured)
        return false;

    // The correction the measuring pass calls for, as the leveler's learning
    // computes it, without its enabling conditions and its hysteresis.
    std::vector<float> values;
    float target = std::numeric_limits<float>::quiet_NaN();
    {
        Loudness::Context::Lock lock (engine.context);
        auto config = process.globalCorrectionConfig;
        const auto type = levelerType (engine);
        const bool integrated = engine.intValues[IntParam::compensationMode] == 1;
        config.measurementLoudnessType = integrated ? (isLinkedLoudnessType (type) ? LOUDNESS_TYPE_INTEGRATED_LINKED
                                                                                   : LOUDNESS_TYPE_INTEGRATED)
                                                    : type;
        config.measurementSource = integrated ? MEASUREMENT_SOURCE_OUTPUT_INTEGRATED : MEASUREMENT_SOURCE_OUTPUT_AVERAGE;

        if (const auto* meter = lock->meters[LoudnessContext::METER_SLOT_OUTPUT].get())
        {
            const int count = isLinkedLoudnessType (config.measurementLoudnessType) ? 1 : std::max (1, lock->outputChannelCount);
            for (int c = 0; c < count; ++c)
                values.push_back (LoudnessLearn::getGlobalCorrectionMeasurement (config, *meter, c));
        }

        target = engine.floatValues[FloatParam::targetLoudnessV2];
    }

    setCorrection (computeCompensation (target, values));
    return renderPass (false);
}

//==============================================================================
juce::File LoudnessAudioFile::getBatchTarget (const juce::File& directory, const juce::String& pattern,
                                              const juce::File& source)
{
    return directory.getChildFile (pattern.replace ("%filename%", source.getFileNameWithoutExtension()) + ".wav");
}

bool LoudnessAudioFile::exportFile (LoudnessAudioFilePlaybackState& playback, const juce::String* path, bool newList,
                                    ExportDone done)
{
    const auto report = [done] (bool result)
    {
        if (done)
            done (result);
        return result;
    };

    if (path != nullptr)
        return report (exportSingle (playback, juce::File::getCurrentWorkingDirectory().getChildFile (*path), newList));

    if (! newList)
        return report (exportSingle (playback, juce::File(), false));

    // Without modal loops the dialogs answer later: their completion runs the
    // export and hands its result on.
    if (fileList.size() == 1)
    {
        chooser.launchAsync ("Select an audio file", juce::File(), "*.wav",
                             juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting,
                             [this, &playback, report] (const juce::FileChooser& chosen)
                             {
                                 report (! chosen.getResults().isEmpty()
                                         && exportSingle (playback, chosen.getResult(), true));
                             });
        return false;
    }

    LoudnessAudioFileExportDialog::show (engine, playback.getOwner().getActiveEditor(), [this, &playback, report] (bool confirmed)
    {
        if (! confirmed)
        {
            report (false);
            return;
        }

        juce::String directory, pattern;
        {
            LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
            directory = lock->exportDirectory;
            pattern = lock->exportPattern;
        }
        report (exportBatch (playback, juce::File::getCurrentWorkingDirectory().getChildFile (directory), pattern));
    });
    return false;
}

bool LoudnessAudioFile::exportBatch (LoudnessAudioFilePlaybackState& playback, const juce::File& directory,
                                     const juce::String& pattern)
{
    exportedFiles.clear();

    // A target that is one of the inputs would destroy that input before it is
    // read (or, for the file already loaded, replace it): refuse the whole batch.
    for (const auto& source : fileList)
    {
        const auto target = getBatchTarget (directory, pattern, source);
        for (const auto& input : fileList)
        {
            if (isSameFile (target, input))
            {
                PluginProgressWindow window ("Batch Export", progressReceiver);
                return fail (window, "The export would overwrite its own input:\n\n" + input.getFullPathName());
            }
        }
    }

    for (size_t i = 0; i < fileList.size(); ++i)
    {
        const auto source = fileList[i];
        const auto target = getBatchTarget (directory, pattern, source);
        target.getParentDirectory().createDirectory();

        if (i >= 1)
        {
            if (! loadFiles (playback, { source.getFullPathName() }, false) || ! optimize (playback))
            {
                close (&playback);
                return false;
            }
        }

        if (! exportSingle (playback, target, false))
        {
            close (&playback);
            return false;
        }
    }

    // The file loaded last comes first, so that the list's first file is the
    // loaded one again and the next batch exports each file under its own name.
    if (! fileList.empty())
        std::rotate (fileList.begin(), fileList.end() - 1, fileList.end());

    return true;
}

bool LoudnessAudioFile::exportSingle (LoudnessAudioFilePlaybackState& playback, const juce::File& target, bool newList)
{
    const auto targetPath = target.getFullPathName();
    if (newList)
        exportedFiles.clear();
    else
        exportedFiles.removeString (targetPath, false);

    lastError.clear();
    PluginProgressWindow window ("saving audio file ...", progressReceiver);
    if (auto* alert = window.getAlertWindow())
        alert->setLookAndFeel (engine.lookAndFeelManagerInUse->getType (1));

    // Without a loaded file there is nothing to render: no empty file is
    // written in the target's place.
    if (getState() < AUDIO_FILE_STATE_READY)
        return fail (window, "No audio file is loaded, so there is nothing to export.");

    auto& owner = playback.getOwner();
    const bool wasSuspended = owner.isSuspended();
    owner.suspendProcessing (true);
    const auto savedLayout = engine.channelLayout;

    const bool ok = window.runThread ([this, &playback, &target, &window]
                                      { return runExportTask (playback, target, window); });

    if (ok)
        exportedFiles.addIfNotAlreadyThere (targetPath);

    initializePlayback (playback, savedLayout);
    engine.updateChannelSet (savedLayout);
    owner.suspendProcessing (wasSuspended);
    return ok;
}

bool LoudnessAudioFile::runExportTask (LoudnessAudioFilePlaybackState& playback, const juce::File& target,
                                       PluginProgressWindow& window)
{
    struct Closing
    {
        LoudnessAudioFile& file;
        LoudnessAudioFilePlaybackState& playback;
        AudioFileState before;
        ~Closing() { file.finishExport (playback, before); }
    } closing { *this, playback, getState() };

    engine.exportInProgress = true;
    pausePlayback (playback, true);
    playback.seekRequest = 0;
    playback.fade.setState (AUDIO_FADE_STATE_STEADY);

    {
        // The export renders the leveler's output afresh: what the last playback
        // left of it must not mix with the new values.
        Loudness::TimelineProtector::Lock timelineLock (engine.timeline);
        const std::lock_guard historyLock (engine.historyMutex);
        engine.historyRebuiltByExport = true;
        const auto type = levelerType (engine);
        engine.history.getLoudnessHistograms().clear (0, type, MEASUREMENT_TYPE_OUTPUT);

        auto& timeline = timelineLock->timeline;
        for (int block = 0; block < timeline.getBlockCount(); ++block)
            for (int c = 0; c < timeline.getChannelCount (type); ++c)
                if (auto* measurement = timeline.getMeasurement (block, type, c))
                    measurement->setMeasurement (MEASUREMENT_TYPE_OUTPUT, -std::numeric_limits<float>::infinity());
    }

    fileState.setState (AUDIO_FILE_STATE_EXPORTING);
    notifyLayoutChanged();

    if (target == juce::File())
        return fail (window, "Failed to open file for writing\n\nNo file name was given.");

    // Written beside the target and renamed over it only when complete, so a
    // failed or cancelled export never damages a file that is already there.
    const bool targetExisted = target.exists();
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), outputBufferBytes);

    if (stream->failedToOpen())
        return fail (window, "Failed to open file for writing\n\n" + firstLine (stream->getStatus().getErrorMessage()));

    const int blockSize = engine.getBlocksize();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        juce::WavAudioFormat wav;
        if (layout)
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, *layout, 32, {}, 0));
        if (writer == nullptr)
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) std::max (1, channels), 32, {}, 0));
    }

    if (writer == nullptr)
    {
        const auto reason = firstLine (stream->getStatus().getErrorMessage());
        return fail (window, "Failed to export file\n\n"
                                 + (reason.isNotEmpty() ? reason : "Failed to create writer (unsupported format/layout)."));
    }

    stream.release(); // the writer owns it now

    const int writerChannels = (int) writer->getNumChannels();
    const double writerRate = writer->getSampleRate();

    initializePlayback (playback, layout);
    engine.updateChannelSet (layout);
    engine.updatePlayback (writerRate, blockSize, writerChannels, writerChannels);
    engine.setLatencyBpm (engine.getRealtimeBpm());
    {
        Loudness::Context::Lock lock (engine.context);
        engine.updateLatencyWithLockedContext (lock, writerChannels, writerChannels, writerRate, false);
    }

    const std::int64_t rendered = length <= 0 ? 0 : (length + blockSize - 1) / blockSize * blockSize;
    juce::AudioBuffer<float> output;
    try
    {
        output.setSize (writerChannels, (int) rendered);
    }
    catch (const std::bad_alloc&)
    {
        writer.reset();
        return fail (window, "Not enough memory to render the file.");
    }

    float passIndex = 0.0f;
    const float passCount = engine.getCompensationLearn() ? 3.0f : 2.0f;

    const bool renderedOk = renderCompensated ([&] (bool measuring)
                                               { return renderPass (playback, window, measuring, output, passIndex, passCount); });

    const auto keepShortFile = [&]
    {
        // A cancelled export leaves what was written as a finished, short file
        // where there was none; a file that was there stays as it was.
        writer.reset();
        if (! targetExisted)
            temporary.overwriteTargetFileWithTemporary();
        return false;
    };

    if (! renderedOk)
        return keepShortFile();

    window.setStatusMessage ("saving audio samples ...");
    for (std::int64_t p = 0; p < rendered; p += blockSize)
    {
        if (window.shouldStop())
            return keepShortFile();

        window.setProgress ((passIndex + (float) p / (float) rendered) / passCount);

        if (! writer->writeFromAudioSampleBuffer (output, (int) p, blockSize))
        {
            writer.reset();
            return fail (window, "Failed to write file\n\n" + target.getFullPathName());
        }
    }

    if (! writer->flush())
    {
        writer.reset();
        return fail (window, "Failed to write file\n\n" + target.getFullPathName());
    }

    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail (window, "Failed to write file\n\n" + target.getFullPathName());

    return true;
}

bool LoudnessAudioFile::renderPass (LoudnessAudioFilePlaybackState& playback, PluginProgressWindow& window,
                                    bool measuring, juce::AudioBuffer<float>& rendered, float& passIndex,
                                    float passCount)
{
    {
        Loudness::Context::Lock lock (engine.context);
        engine.resetLoudness (*lock, {});
        engine.resetFifos (*lock, 0, 0.0);
    }
    {
        const std::lock_guard lock (engine.historyMutex);
        engine.history.resetMeasurementHistory (true, false);
    }

    pausePlayback (playback, false);
    playback.seekRequest = 0;

    window.setStatusMessage (measuring ? "measuring export compensation ..." : "applying loudness optimization ...");

    const int blockSize = engine.getBlocksize();
    const int outputChannels = rendered.getNumChannels();
    const std::int64_t total = rendered.getNumSamples();
    juce::AudioBuffer<float> block (outputChannels, blockSize);
    juce::MidiBuffer midi;

    // The engine's output lags its input by its delay: run that much further
    // and keep the output from the delay on, so that exported sample k is the
    // processed file sample k and the programme's end is not cut off.
    const std::int64_t delay = engine.getOutputDelaySamples();
    const std::int64_t processed = total <= 0 ? 0 : (total + delay + blockSize - 1) / blockSize * blockSize;

    for (std::int64_t p = 0; p < processed; p += blockSize)
    {
        if (window.shouldStop())
            return false;

        window.setProgress ((passIndex + (float) p / (float) processed) / passCount);

        block.clear();
        const int available = (int) std::clamp<std::int64_t> (length - p, 0, blockSize);
        if (available > 0)
            for (int c = 0; c < std::min (outputChannels, samples.getNumChannels()); ++c)
                block.copyFrom (c, 0, samples, c, (int) p, available);

        // The silence past the file's end drains the programme's last look-ahead
        // span, which must be levelled like the rest, so the leveler is not
        // bypassed here as a plain tail flush would.
        playback.getOwner().processBlockImpl<float> (block, midi, p, false, true);

        const std::int64_t from = std::max<std::int64_t> (delay - p, 0);
        const std::int64_t to = std::min<std::int64_t> (blockSize, total + delay - p);
        if (to > from)
            for (int c = 0; c < outputChannels; ++c)
                rendered.copyFrom (c, (int) (p + from - delay), block, c, (int) from, (int) (to - from));
    }

    passIndex += 1.0f;
    return true;
}

void LoudnessAudioFile::finishExport (LoudnessAudioFilePlaybackState& playback, AudioFileState before)
{
    engine.tailFlush = false;
    // Back to ready; an export without a loaded file leaves it without one.
    fileState.setState (before >= AUDIO_FILE_STATE_READY ? AUDIO_FILE_STATE_READY : before);
    pausePlayback (playback, false);
    playback.seekRequest = 0;
    notifyLayoutChanged();
    engine.clearParamContext();

    {
        // Everything the export queued lands at once, at the play counter's
        // present time, so that playback's dispersal carries on from there.
        const double now = (double) engine.getCurrentSampleRate() / 1000.0 * engine.getCounter<COUNTER_TYPE_SAMPLE>();
        const std::lock_guard lock (engine.historyMutex);
        engine.history.flushDispersal (now);
        engine.historyRebuiltByExport = false;
    }

    engine.exportInProgress = false;
}
