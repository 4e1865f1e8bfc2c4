// The audio file's lifecycle and loading: choosing the file, reading every
// sample into memory padded to whole engine blocks, configuring the engine for
// the file, the engine's fast analysis and the range caches it leaves; then
// closing, the playback switches and the window title.

#include "files/LoudnessAudioFile.h"

#include "app/PluginCommandLine.h"
#include "capture/LoudnessCapture.h"
#include "capture/PluginCaptureAudioFile.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "files/LoudnessTargetHistogram.h"
#include "opus/OpusAudioFormat.h"
#include "vorbis/VorbisAudioFormat.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessSettingsStore.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <thread>
#include <utility>

namespace
{
using LoudnessCommon::maxInt;

// Samples the capture's reader decoded, read as a file: 32-bit float, all of
// them in memory.
struct DecodedReader : juce::AudioFormatReader
{
    DecodedReader (const juce::AudioBuffer<float>& decodedSamples, double rate)
        : juce::AudioFormatReader (nullptr, "decoded"), decoded (decodedSamples)
    {
        sampleRate = rate;
        numChannels = (unsigned int) decoded.getNumChannels();
        lengthInSamples = decoded.getNumSamples();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const auto from = (int) std::clamp<juce::int64> (startSampleInFile, 0, decoded.getNumSamples());
        const int count = std::clamp (decoded.getNumSamples() - from, 0, numSamples);
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            if (c < decoded.getNumChannels() && count > 0)
                std::copy_n (decoded.getReadPointer (c, from), count, dest);
            std::fill (dest + std::max (count, 0), dest + numSamples, 0.0f);
        }
        return true;
    }

    const juce::AudioBuffer<float>& decoded;
};

// Why a file's samples cannot be held, or nothing: the decoded samples and
// their copy padded to whole blocks are held at once for a moment.
juce::String roomRefusal (std::int64_t frames, int channels, double rate, int blockSize)
{
    constexpr std::int64_t mib = 1 << 20;
    const auto padded = (std::max<std::int64_t> (frames, 0) + blockSize - 1) / blockSize * blockSize;
    const auto needed = 2 * padded * std::max (channels, 1) * (std::int64_t) sizeof (float) + 64 * mib;
    const auto available = PluginCaptureAudioFile::getAvailableMemory();
    if (! available.has_value() || needed <= *available)
        return {};

    const auto seconds = rate > 0.0 ? (std::int64_t) std::ceil ((double) frames / rate) : 0;
    return "The file's " + juce::String (seconds) + " s in " + juce::String (channels) + " channels need about "
         + juce::String ((double) needed / (double) (1024 * mib), 1) + " GiB of memory, more than this machine can give";
}

// Samples buffers and the engine's timeline count in 32 bits.
juce::String tooLongMessage()
{
    return "The file is too long: more than " + juce::String (maxInt) + " samples.";
}

// The window types in the order their range caches are filled.
constexpr LoudnessWindowType rangeCacheOrder[] = {
    LOUDNESS_TYPE_MOMENTARY,        LOUDNESS_TYPE_SHORT_TERM,        LOUDNESS_TYPE_INTEGRATED,
    LOUDNESS_TYPE_RMS,              LOUDNESS_TYPE_TRUE_PEAK,         LOUDNESS_TYPE_PEAK,
    LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED,
    LOUDNESS_TYPE_RMS_LINKED,       LOUDNESS_TYPE_TRUE_PEAK_LINKED,  LOUDNESS_TYPE_PEAK_LINKED
};

// The four per-signal recording switches, in signal order (source, normal,
// target, output).
void setHistogramRecording (LoudnessHistograms& histograms, const std::array<bool, MEASUREMENT_TYPE_COUNT>& on)
{
    for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
        histograms.setRecording ((MeasurementType) m, on[(size_t) m]);
}
} // namespace

LoudnessAudioFile::LoudnessAudioFile (Loudness& engineIn, LoudnessAudioProcessor& processorIn)
    : engine (engineIn), processor (&processorIn)
{
}

LoudnessAudioFile::LoudnessAudioFile (Loudness& engineIn) : engine (engineIn) {}

LoudnessAudioFile::~LoudnessAudioFile()
{
    // Only file mode saved engine values to put back; a target's file just lets go.
    if (processor != nullptr)
        close (nullptr);
    else
        releaseLoadedAudio();
}

void LoudnessAudioFile::beginEngineLoad()
{
    const std::lock_guard lock (enginePreparationMutex);
    engineLoadRunning = true;
}

void LoudnessAudioFile::endEngineLoad()
{
    const std::lock_guard lock (enginePreparationMutex);
    engineLoadRunning = false;
}

std::unique_lock<std::mutex> LoudnessAudioFile::lockEngineForPreparation()
{
    std::unique_lock lock (enginePreparationMutex);
    if (engineLoadRunning || getState() != AUDIO_FILE_STATE_NONE)
        lock.unlock();
    return lock;
}

juce::AudioFormatManager& LoudnessAudioFile::getFormatManager()
{
    if (formatManager.getNumKnownFormats() == 0)
        registerFormats (formatManager);

    return formatManager;
}

void LoudnessAudioFile::registerFormats (juce::AudioFormatManager& manager)
{
    // The framework's basic formats, with Ogg Vorbis read by our own reader:
    // the framework's reads every link of a chained file as the first one and
    // keeps Vorbis's channel order.
    manager.clearFormats();
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new juce::FlacAudioFormat(), false);
    manager.registerFormat (new VorbisAudioFormat(), false);
    manager.registerFormat (new OpusAudioFormat(), false);
}

juce::String LoudnessAudioFile::getWildcard()
{
    auto& manager = getFormatManager();
    juce::StringArray patterns;

    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        for (auto extension : manager.getKnownFormat (i)->getFileExtensions())
        {
            extension = extension.trim();
            if (extension.isEmpty())
                continue;
            patterns.addIfNotAlreadyThere (extension.startsWith (".") ? "*" + extension : "*." + extension);
        }
    }

    return patterns.joinIntoString (";");
}

void LoudnessAudioFile::notifyLayoutChanged()
{
    engine.loudnessListeners.notify ([] (LoudnessListener& l) { l.layoutChanged(); });
}

void LoudnessAudioFile::initializePlayback (LoudnessAudioFilePlaybackState& playback,
                                            std::optional<juce::AudioChannelSet> output)
{
    // The player's processor gives the device side: the file's own processor in
    // file mode, whichever processor plays an ARA target's file.
    auto& player = playback.getOwner();
    playback.initialize (this, output, player.getSampleRate(), layout, sampleRate, channels, length,
                         player.getBlockSize());
}

//==============================================================================
bool LoudnessAudioFile::loadFiles (LoudnessAudioFilePlaybackState& playback, const juce::StringArray& paths,
                                   bool setList)
{
    close (&playback);

    const auto savedLayout = engine.channelLayout;
    PluginProgressWindow window ("loading audio source ...", progressReceiver);

    saved = { engine.getHistogramHold(), engine.getShowStats(), engine.getLiveMonitoring(),
              engine.intValues[IntParam::rasterType] };

    getFormatManager();
    lastError.clear();
    loadNotice.clear();

    juce::File current;
    if (setList && ! paths.isEmpty())
    {
        fileList.clear();
        for (const auto& path : paths)
            fileList.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        current = fileList.front();
    }
    else if (setList)
    {
        // Without modal loops the open dialog cannot answer here: its choice
        // starts a new load when it completes.
        chooser.launchAsync ("Select an audio file", juce::File(), getWildcard(),
                             juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this] (const juce::FileChooser& done)
                             {
                                 juce::StringArray chosen;
                                 for (const auto& file : done.getResults())
                                     chosen.add (file.getFullPathName());
                                 if (! chosen.isEmpty() && processor != nullptr)
                                     processor->loadAudioFiles (chosen);
                             });
        return false;
    }
    else
    {
        current = paths.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (paths[0]);
    }

    updateTitle (playback, current.getFileName().toRawUTF8());

    if (auto* alert = window.getAlertWindow())
        alert->setLookAndFeel (engine.lookAndFeelManagerInUse->getType (1));

    const bool loaded = window.runThread ([this, &playback, current, &window, setList]
                                          { return runLoadTask (playback, current, window, setList); });

    initializePlayback (playback, savedLayout);
    engine.updateChannelSet (savedLayout);

    if (! loaded)
    {
        updateTitle (playback, nullptr);
        return false;
    }

    // What was loaded otherwise than the file says stays in view once the
    // progress window has gone.
    if (window.hasWindow() && loadNotice.isNotEmpty())
        engine.lookAndFeelManagerInUse->showOkCancelBoxAsync (1, juce::MessageBoxIconType::WarningIcon, "Audio file cut short",
                                                              loadNotice, "OK", {}, nullptr, [] {});
    return true;
}

bool LoudnessAudioFile::runLoadTask (LoudnessAudioFilePlaybackState& playback, const juce::File& file,
                                     PluginProgressWindow& window, bool setList)
{
    pausePlayback (playback, false);
    playback.seekRequest = 0;

    {
        // Every signal records again (the source switch lets the analysis count
        // the file's values), and everything counted before is emptied.
        const std::lock_guard lock (engine.historyMutex);
        auto& histograms = engine.history.getLoudnessHistograms();
        setHistogramRecording (histograms, { true, true, true, true });
        histograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
    }

    fileState.setState (AUDIO_FILE_STATE_OPENING);
    notifyLayoutChanged();

    const auto progress = [&window] (double fraction)
    {
        if (window.shouldStop())
            return false;
        window.setProgress (fraction);
        return true;
    };

    // A refused file: the message stays shown until the window is closed, and
    // no file stays open.
    const auto refuse = [this, &window, &playback] (const juce::String& message)
    {
        fail (window, message);
        engine.stopOpening();
        close (&playback);
        notifyLayoutChanged();
        return false;
    };

    // Read as the command line reads its input: by what the file holds, as far
    // as it holds audio (a cut file up to its last whole frame, a WAV of
    // unknown size to its end), and refused before anything is allocated when
    // its samples cannot be held.
    PluginCaptureAudioFile input;
    registerFormats (input.formatManager);
    input.checkRoom = [blockSize = std::max (engine.getBlocksize(), 1)] (std::int64_t frames, int count, double rate)
    { return roomRefusal (frames, count, rate, blockSize); };
    input.stopRequested = [&window] { return window.shouldStop(); };

    PluginCaptureAudioFile::InputInfo info;
    juce::AudioBuffer<float> decoded;
    using Read = PluginCaptureAudioFile::ReadResult;
    const auto path = file.getFullPathName();
    const auto read = input.readAudioFile (path, 1, info, decoded);

    // Why the file is not read; empty when it is, or when the reading was stopped.
    const auto refusal = [&]() -> juce::String
    {
        switch (read)
        {
            case Read::ok:
            case Read::stopped: return {};
            case Read::unreadable:
            case Read::unsupportedFormat: return unreadableFileMessage;
            case Read::unreadOgg: return "The file is " + info.formatName + ".";
            case Read::tooLong: return tooLongMessage();
            default: return LoudnessCapture::describeReadFailure (read, path, info, input.roomError, "The file").trimEnd();
        }
    };

    if (read != Read::ok)
    {
        channels = 0;
        sampleRate = 0.0;
        if (const auto why = refusal(); why.isNotEmpty())
            return refuse (why);
    }

    bool ok = read == Read::ok;
    juce::String error;
    if (ok)
    {
        loadNotice = LoudnessCapture::describeCutShort (info, path, "The file");
        if (loadNotice.isNotEmpty())
            window.setStatusMessage (loadNotice);

        window.setStatusMessage ("reading audio samples ...");
        DecodedReader reader (decoded, info.sampleRate);
        ok = performLoad (playback, reader, progress, error, info.layout);
        decoded = juce::AudioBuffer<float>();
    }

    if (! ok && error.isNotEmpty())
        return refuse (error);

    if (ok)
    {
        window.setStatusMessage ("analyzing loudness ...");
        ok = performAnalysis (playback, progress, setList);
    }

    notifyLayoutChanged();

    // Ends the highlight of the parameter last changed, which loading has
    // made stale (only once the engine is past its start-up).
    engine.clearParamContext();

    {
        // The file's distributions are final: source, normal and target stay
        // as analysed while it plays; only the output keeps recording.
        const std::lock_guard lock (engine.historyMutex);
        auto& histograms = engine.history.getLoudnessHistograms();
        LoudnessTargetHistogram::generate (histograms, engine, &engine.referenceDistributions[0]);
        setHistogramRecording (histograms, { false, false, false, true });
    }

    return ok;
}

bool LoudnessAudioFile::performLoad (LoudnessAudioFilePlaybackState& playback, juce::AudioFormatReader& reader,
                                     const Progress& progress, juce::String& error,
                                     const std::optional<juce::AudioChannelSet>& fileLayout)
{
    error.clear();
    setARARender ({});

    const int blockSize = engine.getBlocksize();
    const std::int64_t readerLength = reader.lengthInSamples;
    const std::int64_t padded = readerLength <= 0 ? 0 : (readerLength + blockSize - 1) / blockSize * blockSize;

    // Lengths are 64-bit on the way in; the samples buffer and the engine's
    // timeline count in 32 bits, so a longer file is refused, never wrapped.
    if (readerLength < 0 || padded > maxInt)
    {
        error = tooLongMessage();
        return false;
    }

    channels = (int) reader.numChannels;
    sampleRate = reader.sampleRate;
    length = readerLength;
    layout = fileLayout.has_value() ? *fileLayout : reader.getChannelLayout();

    if (blockSize <= 0 || channels <= 0)
    {
        error = unreadableFileMessage;
        return false;
    }

    // Allocated before the engine is configured for the file, so that a file
    // too large for memory changes nothing.
    try
    {
        samples.setSize (channels, (int) padded, false, true, false);
    }
    catch (const std::bad_alloc&)
    {
        samples.setSize (0, 0);
        error = "Not enough memory to load the file (" + juce::String (channels) + " channels of "
                + juce::String (readerLength) + " samples).";
        return false;
    }

    prepareLoadedLayout (playback);
    playback.setFileLength (length);

    for (std::int64_t done = 0; done < length;)
    {
        if (progress != nullptr && ! progress ((double) done / (double) length))
            return false;

        const int count = (int) std::min<std::int64_t> (blockSize, length - done);
        if (! reader.read (&samples, (int) done, count, done, true, true))
            return false;

        done += count;
    }

    for (int c = 0; c < channels; ++c)
        samples.clear (c, (int) length, (int) (padded - length));

    parts.clear();
    if (auto* partsReader = dynamic_cast<Parts::Reader*> (&reader))
        return partsReader->readParts (parts);

    return true;
}

void LoudnessAudioFile::Parts::readShare (const std::vector<const void*>& keys, juce::AudioBuffer<float>& dest,
                                          int destStart, int rangeStart, int count,
                                          const juce::AudioBuffer<float>& source, bool useRendered) const
{
    // Nothing is written outside dest, whatever the caller asks for.
    if (destStart < 0 || destStart >= dest.getNumSamples() || count <= 0)
        return;
    count = std::min (count, dest.getNumSamples() - destStart);

    const auto has = [&keys] (const void* owner) { return std::find (keys.begin(), keys.end(), owner) != keys.end(); };
    const std::int64_t first = std::max<std::int64_t> (rangeStart, 0);
    const std::int64_t last = std::min<std::int64_t> ((std::int64_t) rangeStart + count, source.getNumSamples());
    const int usedChannels = std::min (dest.getNumChannels(), source.getNumChannels());

    if (! dest.hasBeenCleared())
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.clear (c, destStart, count);

    // The part of [start, end) inside the clipped range, or an empty one.
    const auto overlap = [first, last] (int start, int end)
    { return std::pair<std::int64_t, std::int64_t> { std::max<std::int64_t> (start, first), std::min<std::int64_t> (end, last) }; };

    for (const auto& segment : segments)
    {
        const auto [from, to] = overlap (segment.start, segment.end);
        if (from >= to || ! has (segment.owner))
            continue;

        for (int c = 0; c < usedChannels; ++c)
            dest.copyFrom (c, destStart + (int) (from - rangeStart), source, c, (int) from, (int) (to - from));
    }

    for (const auto& group : groups)
    {
        const auto [from, to] = overlap (group.start, group.end);
        if (from >= to || std::none_of (group.entries.begin(), group.entries.end(),
                                        [&has] (const Entry& entry) { return has (entry.owner); }))
            continue;

        const int at = destStart + (int) (from - rangeStart);
        for (int c = 0; c < usedChannels; ++c)
            dest.clear (c, at, (int) (to - from));

        for (const auto& entry : group.entries)
        {
            if (! has (entry.owner))
                continue;

            const auto& audio = useRendered ? entry.rendered : entry.audio;
            const int offset = (int) (from - group.start);
            const int available = std::min ((int) (to - from), audio.getNumSamples() - offset);
            const int entryChannels = std::min (audio.getNumChannels(), usedChannels);
            for (int c = 0; available > 0 && c < entryChannels; ++c)
                dest.addFrom (c, at, audio, c, offset, available);
        }
    }
}

void LoudnessAudioFile::prepareLoadedLayout (LoudnessAudioFilePlaybackState& playback)
{
    initializePlayback (playback, layout);
    engine.updateChannelSet (layout);
    engine.updatePlayback (sampleRate, engine.getBlocksize(), channels, channels);
    engine.setLatencyBpm (engine.getRealtimeBpm());

    Loudness::Context::Lock lock (engine.context);
    engine.updateLatencyWithLockedContext (lock, channels, channels, sampleRate, true);
}

bool LoudnessAudioFile::performAnalysis (LoudnessAudioFilePlaybackState& playback, const Progress& progress,
                                         bool setRanges)
{
    {
        Loudness::TimelineProtector::Lock timelineLock (engine.timeline);
        timelineLock->timeline.initialize (timelineLock->timeline.getChannelCount());
        const std::lock_guard historyLock (engine.historyMutex);
        engine.history.resetMeasurementHistory (true, true);
    }

    engine.setHistogramHold (true);
    engine.setInt (IntParam::rasterType, 1);
    engine.startAnalyzing();
    notifyLayoutChanged();

    const bool analysed = engine.fastAnalyze (samples, [&progress] (float fraction)
                                              { return progress == nullptr || progress (fraction); });

    if (! analysed)
    {
        terminatePlayback (playback);
        engine.stopAnalyzing();
        return false;
    }

    engine.stopAnalyzing();

    bool loadPresetRanges = false;
    {
        LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
        loadPresetRanges = lock->loadPresetRanges;
    }

    // A loaded preset that brings its own ranges keeps them.
    const bool presetForcesRanges =
        static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (engine).loadedPresetForcesLoadPresetRanges.load();

    const auto state = engine.getOptimizationState();
    if (setRanges && ! loadPresetRanges && ! presetForcesRanges
        && (state == OPTIMIZATION_STATE_ANALYZED || state == OPTIMIZATION_STATE_OPTIMIZING))
        fillRangeCaches();

    if (engine.getThresholdLink())
        engine.setFloat (FloatParam::limiterCeiling, engine.floatValues[FloatParam::limiterThreshold], false);

    engine.setInt (IntParam::rasterType, 1);
    fileState.setState (AUDIO_FILE_STATE_READY);
    return true;
}

void LoudnessAudioFile::fillRangeCaches()
{
    Loudness::TimelineProtector::Lock lock (engine.timeline);
    const int engineChannels = engine.getChannelCount();

    for (const auto type : rangeCacheOrder)
    {
        const int n = isLinkedLoudnessType (type) ? 1 : engineChannels;
        float minimum = 20.0f;
        float maximum = -70.0f;

        if (n >= 1)
        {
            const auto range = engine.getSourceRangeUnion (lock, type, n);
            minimum = range.min;
            maximum = range.max;
        }

        engine.setDistributionRange (lock, minimum, maximum, type, -1);
    }
}

//==============================================================================
bool LoudnessAudioFile::fail (PluginProgressWindow& window, const juce::String& message)
{
    lastError = message;
    window.setStatusMessage (errorPrefix + message);

    if (! window.hasWindow())
        return false;

    // A shown window keeps the message until the user closes it. Only the
    // window's worker may wait for that: the message thread must keep running
    // the window, or its Cancel could never arrive.
    const auto waitForCancel = [&window]
    {
        while (! window.shouldStop())
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return false;
    };

    if (window.isWorkerThread())
        return waitForCancel();

    // A refusal before any task ran: the window shows the message alone.
    window.runThread (waitForCancel);
    return false;
}

void LoudnessAudioFile::close (LoudnessAudioFilePlaybackState* playback)
{
    if (getState() == AUDIO_FILE_STATE_NONE)
        return;

    if (playback != nullptr)
        terminatePlayback (*playback);

    fileState.setState (AUDIO_FILE_STATE_NONE);

    engine.setShowStats (saved.showStats);
    engine.setLiveMonitoring (saved.liveMonitoring);
    engine.setHistogramHold (saved.histogramHold);
    engine.setInt (IntParam::rasterType, saved.rasterType);

    samples.setSize (0, 0);
    parts.clear();
    setARARender ({});

    // The file configured the engine for its own rate and channels; without it
    // the engine measures the device's input again, as the device gives it.
    if (processor != nullptr && processor->getSampleRate() > 0.0)
        processor->prepareEngine (processor->getSampleRate(), processor->getPreparedBlockSize());
}

void LoudnessAudioFile::releaseLoadedAudio()
{
    if (getState() == AUDIO_FILE_STATE_NONE)
        return;

    fileState.setState (AUDIO_FILE_STATE_NONE);

    samples = juce::AudioBuffer<float>();
    parts.clear();
    setARARender ({});
}

void LoudnessAudioFile::terminatePlayback (LoudnessAudioFilePlaybackState& playback)
{
    if (getState() == AUDIO_FILE_STATE_NONE)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        updateTitle (playback, nullptr);

    pausePlayback (playback, false);
    playback.seekRequest = 0;
    playback.fade.setState (AUDIO_FADE_STATE_STEADY);
    playback.markers[0] = playback.markers[1] = -1;
    playback.destroyResampler();
    playback.file = nullptr;
    playback.pendingCount = 0;
    playback.flushRequest = false;
    playback.preRoll = -1;
}

void LoudnessAudioFile::pausePlayback (LoudnessAudioFilePlaybackState& playback, bool immediate)
{
    auto& owner = playback.getOwner();

    if (! owner.isNonRealtime() && playback.fade.getState() == AUDIO_FADE_STATE_STEADY)
        return;

    // Bound to an ARA document, the flag is the host's offline switch, not
    // the file player's: it stays as the host set it.
    const bool switchesOwner = ! owner.isBoundToARA();

    if (! fadeEnabled || immediate)
    {
        if (switchesOwner)
            owner.setNonRealtime (false);
    }
    else
    {
        playback.startFadeOut (playback.getDeviceRate());
        if (switchesOwner)
            owner.setNonRealtime (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }

    notifyLayoutChanged();
}

void LoudnessAudioFile::startPlayback (LoudnessAudioFilePlaybackState& playback, int startSample)
{
    auto& owner = playback.getOwner();

    playback.markers[0] = playback.markers[1] = -1;
    playback.renderMode = hasRender();

    // A stream started here plays the render as soon as there is one; a
    // renderer that places the stream sets its mode again for each placement.
    playback.frozenMode = playback.renderMode;
    playback.directMode = false;
    playback.ownContext = false;

    if (startSample != -1)
    {
        if (fadeEnabled && (owner.isNonRealtime() || playback.fade.getState() != AUDIO_FADE_STATE_STEADY))
            playback.startFadeOut (playback.getDeviceRate());

        const int blockSize = std::max (1, engine.getBlocksize());
        playback.seekRequest = startSample / blockSize * blockSize;
    }

    {
        const std::lock_guard lock (engine.historyMutex);
        engine.history.resetMeasurementHistory (true, false);
    }

    if (auto* resampler = playback.getResampler())
        resampler->setSourceReadPosition (playback.getNextReadPosition());

    if (fadeEnabled && ! owner.isNonRealtime() && playback.fade.getState() == AUDIO_FADE_STATE_STEADY)
    {
        playback.fadeCounter = 0;
        playback.fade.setState (AUDIO_FADE_STATE_IN);
    }

    // The host's offline switch of a bound processor is the host's own.
    if (! owner.isBoundToARA())
        owner.setNonRealtime (true);
    notifyLayoutChanged();
}

void LoudnessAudioFile::setARARender (juce::AudioBuffer<float> rendered)
{
    const std::lock_guard<std::mutex> lock (renderMutex);
    renderBuffer = std::move (rendered);

    // A new rendering makes the parts' rendered audio stale.
    for (auto& group : parts.groups)
        for (auto& entry : group.entries)
            entry.rendered = juce::AudioBuffer<float>();
}

bool LoudnessAudioFile::hasRender()
{
    const std::lock_guard<std::mutex> lock (renderMutex);
    return renderBuffer.getNumSamples() > 0;
}

bool LoudnessAudioFile::readRender (juce::AudioBuffer<float>& dest, int destStart, std::int64_t start, int count,
                                    const std::vector<const void*>* shareKeys)
{
    const std::lock_guard<std::mutex> lock (renderMutex);

    if (renderBuffer.getNumSamples() == 0)
        return false;

    // The owners' share, once the parts hold their rendered audio.
    if (shareKeys != nullptr && ! parts.segments.empty()
        && (parts.groups.empty()
            || (! parts.groups.front().entries.empty() && parts.groups.front().entries.front().rendered.getNumSamples() > 0)))
    {
        parts.readShare (*shareKeys, dest, destStart, (int) std::min<std::int64_t> (start, maxInt), count, renderBuffer, true);
        return true;
    }

    const int available = (int) std::clamp<std::int64_t> (renderBuffer.getNumSamples() - start, 0, count);
    const int copyChannels = std::min (dest.getNumChannels(), renderBuffer.getNumChannels());
    for (int c = 0; c < copyChannels; ++c)
        dest.copyFrom (c, destStart, renderBuffer, c, (int) start, available);

    return true;
}

juce::String LoudnessAudioFile::makeTitle (const char* name)
{
    if (name == nullptr)
        return "Orlek Gainwright";

    const auto text = juce::String::fromUTF8 (name);
    return text.length() > 75 ? text.substring (0, 72) + "..." : text;
}

void LoudnessAudioFile::updateTitle (LoudnessAudioFilePlaybackState& playback, const char* name)
{
    // Through the processor's own registry, not the framework's active-editor
    // lock: making an editor takes that lock before the engine's listener list,
    // and a listener takes the state lock this often runs under.
    // A bound processor's window belongs to the host, which names it.
    if (playback.getOwner().isBoundToARA())
        return;

    const auto title = makeTitle (name);
    playback.getOwner().editors.forEach ([&title] (LoudnessAudioProcessor::EditorLink& link) { link.showTitle (title); });
}

bool LoudnessAudioFile::optimize (LoudnessAudioFilePlaybackState& playback)
{
    if (getState() < AUDIO_FILE_STATE_READY)
        return false;

    PluginProgressWindow window ("optimizing audio file ...", progressReceiver);
    if (auto* alert = window.getAlertWindow())
        alert->setLookAndFeel (engine.lookAndFeelManagerInUse->getType (1));

    window.setStatusMessage ("optimizing loudness ...");

    return window.runThread ([this, &playback, &window]
    {
        // The optimisation runs on the engine's own thread; this task waits for
        // it, passing progress on and honouring a cancel request.
        pausePlayback (playback, true);
        std::atomic<double> fraction { 0.0 };
        engine.startOptimizing (false, false, [&fraction, &window] (float f)
        {
            fraction = f;
            return ! window.shouldStop();
        });

        while (engine.getOptimizationState() == OPTIMIZATION_STATE_OPTIMIZING)
        {
            if (window.shouldStop())
            {
                engine.stopOptimizing();
                return false;
            }

            window.setProgress (fraction);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        // The state changes before the run has told every listener of it; the
        // processor, one of them, may be taken apart once this returns.
        engine.waitForOptimizationRun();
        return engine.getOptimizationState() == OPTIMIZATION_STATE_FINISHED;
    });
}
