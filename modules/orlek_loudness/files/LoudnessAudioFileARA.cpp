// What an ARA target's audio file adds to the standalone's: loading a range of
// a reader straight into whole engine blocks and analysing it (to level it
// live, or to freeze it in one go), the same again on audio already loaded,
// the task frame that runs all of this inline through the target's progress
// receiver, raw sample reads, dropping the input once a render exists, and
// the playback of one block through a playback state on the audio thread.

#include "files/LoudnessAudioFile.h"

#include "engine/Loudness.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "files/LoudnessTargetHistogram.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
using LoudnessCommon::maxInt;

// Called with engine.historyMutex held, since the histograms belong to the engine's history; the
// analysis turns all four types on before measuring and leaves only the output type on after it.
void setRecording (LoudnessHistograms& histograms, bool source, bool normal, bool target, bool output)
{
    histograms.setRecording (MEASUREMENT_TYPE_SOURCE, source);
    histograms.setRecording (MEASUREMENT_TYPE_NORMAL, normal);
    histograms.setRecording (MEASUREMENT_TYPE_TARGET, target);
    histograms.setRecording (MEASUREMENT_TYPE_OUTPUT, output);
}

// Two missing layouts count as equal, a missing and a present one as different. The has_value
// comparison comes first, so neither optional is dereferenced while empty.
bool sameLayout (const std::optional<juce::AudioChannelSet>& a, const std::optional<juce::AudioChannelSet>& b)
{
    return a.has_value() == b.has_value() && (! a.has_value() || *a == *b);
}

// A progress callback that reports through the window (and so through its receiver).
LoudnessAudioFile::Progress progressOf (PluginProgressWindow& window)
{
    // Holds the window by reference, so the callback must not outlive it. The stop is tested
    // before the fraction is set: a stopped task gets false and the bar does not move.
    return [&window] (double fraction)
    {
        if (window.shouldStop())
            return false;
        window.setProgress (fraction);
        return true;
    };
}
} // namespace

//==============================================================================
bool LoudnessAudioFile::holdsLoadedAudio() const noexcept
{
    // The samples are padded to whole blocks, hence >= and not ==: 1000 samples in blocks of 512
    // occupy 1024. Once releaseARAInput has dropped the samples, length stays but this turns
    // false, which makes a new analysis or a raw read refuse.
    return channels > 0 && length > 0 && sampleRate > 0.0 && samples.getNumSamples() >= length;
}

void LoudnessAudioFile::describeLoadedAudio (juce::AudioFormatReader& reader)
{
    channels = (int) reader.numChannels;
    sampleRate = reader.sampleRate;
    // A negative length from the reader counts as empty.
    length = std::max<juce::int64> (reader.lengthInSamples, 0);
    layout = reader.getChannelLayout();
}

void LoudnessAudioFile::describeLoadedAudio (const LoudnessAudioFile& other)
{
    channels = other.channels;
    sampleRate = other.sampleRate;
    length = other.length;
    layout = other.layout;
}

void LoudnessAudioFile::saveEngineValues()
{
    // Positional: the order must match the fields of SavedEngineValues, where the first three are
    // all bools and a swap would compile unnoticed.
    saved = { engine.getHistogramHold(), engine.getShowStats(), engine.getLiveMonitoring(),
              engine.intValues[IntParam::rasterType] };
}

bool LoudnessAudioFile::runARATask (LoudnessAudioFilePlaybackState& state, const char* title,
                                    const std::function<bool (PluginProgressWindow&)>& task)
{
    // Copied before the task, because the load and the analysis reach prepareLoadedLayout, which
    // configures the engine for the file's own layout.
    const auto engineLayout = engine.channelLayout;
    // The analysis shows its histograms as loudness histograms; the target's
    // view is the user's again afterwards. (Histogram hold stays on: turning it
    // off rebuilds the histograms from the history, without the analysis.)
    const int rasterType = engine.intValues[IntParam::rasterType];

    PluginProgressWindow window (title, progressReceiver);
    if (auto* alert = window.getAlertWindow())
        alert->setLookAndFeel (engine.lookAndFeelManagerInUse->getType (MEASUREMENT_TYPE_NORMAL));

    const bool result = window.runThread ([&task, &window] { return task (window); });

    // Reached on success, failure and cancel alike, so a stopped task also hands back the play
    // state, the layout and the raster type.
    initializePlayback (state, engineLayout);
    engine.updateChannelSet (engineLayout);
    engine.setInt (IntParam::rasterType, rasterType);
    return result;
}

//==============================================================================
bool LoudnessAudioFile::loadARA (LoudnessAudioFilePlaybackState& state, juce::AudioFormatReader* reader,
                                 juce::Range<std::int64_t> range, bool freeze)
{
    if (reader == nullptr)
        return false;

    // A target's engine plays what it loads: its buffers are built from now on.
    engine.setBuffersWanted (true);

    // Closed without putting back what a file-mode load saved: a target's
    // switches are its own.
    terminatePlayback (state);
    // Playback has to be stopped first, as it reads the audio freed here. From this point a
    // refused range leaves the file empty: the earlier audio is already gone.
    releaseLoadedAudio();

    // With a reader of 4000 samples, [-100, 5000) becomes [0, 4000), while [5000, 6000) becomes
    // start 5000, end 4000 and is refused below.
    const std::int64_t start = std::max<std::int64_t> (range.getStart(), 0);
    const std::int64_t end = std::min<std::int64_t> (reader->lengthInSamples, range.getEnd());
    if (start >= end)
        return false;

    // The loaded length and the buffer count in 32 bits: a longer range (a
    // track of clips spread over days) is refused before anything is sized.
    const std::int64_t blockSize = std::max (engine.getBlocksize(), 1);
    // The length alone may fit while its rounded size does not: 2147483647 samples in blocks of
    // 512 round up to 2147483648, one too many for an int.
    if (end - start > maxInt || (end - start + blockSize - 1) / blockSize * blockSize > maxInt)
        return false;

    saveEngineValues();

    return runARATask (state, "loading audio source ...", [this, &state, reader, start, end, freeze] (PluginProgressWindow& window)
                       { return runARALoadTask (state, *reader, start, end, freeze, window); });
}

bool LoudnessAudioFile::runARALoadTask (LoudnessAudioFilePlaybackState& state, juce::AudioFormatReader& reader,
                                        std::int64_t start, std::int64_t end, bool freeze, PluginProgressWindow& window)
{
    pausePlayback (state, false);
    // 0 asks processBlock to jump to the first sample; -1 is the value it leaves behind when no
    // jump is pending.
    state.seekRequest = 0;

    fileState.setState (AUDIO_FILE_STATE_OPENING);
    notifyLayoutChanged();

    // The exit for each failure before the analysis: it ends the engine's opening and announces
    // the change. It hides the member function fail, which would need a window and a message.
    const auto fail = [this]
    {
        engine.stopOpening();
        notifyLayoutChanged();
        return false;
    };

    const int blockSize = engine.getBlocksize();
    // The rounding below divides by the block size and the read loop advances by it, so zero would
    // crash the one and stall the other. The lower bound of 1 in loadARA covers only its own size
    // check.
    if (blockSize <= 0)
        return fail();

    channels = (int) reader.numChannels;
    sampleRate = reader.sampleRate;
    length = end - start;
    layout = reader.getChannelLayout();
    // Must follow the four assignments above, since it prepares the play state and the engine from
    // them.
    prepareLoadedLayout (state);

    // Rounds up to whole engine blocks: with blocks of 512, a length of 1000 gives (1000 + 511) /
    // 512 * 512 = 1024, and 1024 stays 1024. loadARA has tested the same rounding against maxInt
    // before the cast to int.
    const std::int64_t padded = length <= 0 ? 0 : (length + blockSize - 1) / blockSize * blockSize;
    try
    {
        // Allocated zeroed: the rounding beyond the length stays silent.
        samples = juce::AudioBuffer<float>();
        samples.setSize (channels, (int) padded, false, true, false);
    }
    catch (const std::bad_alloc&)
    {
        // A source too large for memory: nothing loaded, the load failed.
        samples = juce::AudioBuffer<float>();
        // Channels and length already describe the new source, but without samples
        // holdsLoadedAudio stays false.
        return fail();
    }

    window.setStatusMessage ("reading audio samples ...");
    // One engine block per step, so a cancel waits for at most one block to be read. A length of
    // 1000 is read as 512 and then 488 samples.
    for (std::int64_t p = 0; p < length; p += blockSize)
    {
        if (window.shouldStop())
            return fail();
        // Reading takes the first half of the bar; the callback named second below takes the
        // other.
        window.setProgress ((double) p * 0.5 / (double) length);

        const int count = (int) std::min<std::int64_t> (blockSize, length - p);
        // Read from start + p but written at p: sample 0 of the buffer is the start of the range,
        // not of the reader.
        if (! reader.read (&samples, (int) p, count, start + p, true, true))
            return fail();
    }

    parts.clear();
    // readParts is given no range, so its positions fit only when the whole reader was loaded. A
    // partial range keeps the parts empty.
    if (start == 0 && end == reader.lengthInSamples && ! readARAParts (reader))
        return fail();

    // Maps the remaining work onto 0.5 to 1. When freezing, performARAProcessing halves that
    // again: the analysis runs from 0.5 to 0.75 and the render from 0.75 to 1.
    const auto second = [&window] (double p)
    {
        if (window.shouldStop())
            return false;
        window.setProgress (0.5 + 0.5 * p);
        return true;
    };

    if (freeze)
    {
        window.setStatusMessage ("analyzing and rendering frozen audio ...");
        return performARAProcessing (state, second, true);
    }

    window.setStatusMessage ("analyzing audio ...");
    return beginARAAudition (state, second);
}

bool LoudnessAudioFile::loadARA (LoudnessAudioFilePlaybackState& state)
{
    // Works from the samples still in memory, so it refuses after releaseARAInput. Nothing is read
    // here, and progress therefore covers the full 0 to 1.
    if (! holdsLoadedAudio())
        return false;

    engine.setBuffersWanted (true);
    pausePlayback (state, false);
    saveEngineValues();

    return runARATask (state, "loading audio source ...", [this, &state] (PluginProgressWindow& window)
    {
        window.setStatusMessage ("analyzing and rendering frozen audio ...");
        return performARAProcessing (state, progressOf (window), true);
    });
}

bool LoudnessAudioFile::auditionARA (LoudnessAudioFilePlaybackState& state)
{
    if (! holdsLoadedAudio())
        return false;

    engine.setBuffersWanted (true);

    // Playback is not paused here; performARAAnalysis does that as its first step.
    return runARATask (state, "starting audio source ...", [this, &state] (PluginProgressWindow& window)
    {
        window.setStatusMessage ("analyzing audio ...");
        return beginARAAudition (state, progressOf (window));
    });
}

bool LoudnessAudioFile::readARAParts (juce::AudioFormatReader& reader)
{
    parts.clear();
    // A reader that does not implement Parts::Reader is no failure: the parts stay empty and the
    // load goes on. Only a reader that has parts and cannot deliver them returns false.
    if (auto* partsReader = dynamic_cast<Parts::Reader*> (&reader))
        return partsReader->readParts (parts);
    return true;
}

//==============================================================================
bool LoudnessAudioFile::performARAProcessing (LoudnessAudioFilePlaybackState& state, const Progress& progress,
                                              bool setRanges)
{
    // A missing callback means carry on; calling an empty std::function would throw.
    const auto report = [&progress] (double p) { return progress == nullptr || progress (p); };

    bool result = performARAAnalysis (state, [&report] (double p) { return report (p * 0.5); }, setRanges);
    if (result)
        result = performARARender (state, [&report] (double p) { return report (0.5 + 0.5 * p); });

    // Done after a failure too, so listeners hear of the change and the engine's parameter context
    // does not outlast the task.
    notifyLayoutChanged();
    engine.clearParamContext();
    return result;
}

bool LoudnessAudioFile::performARAAnalysis (LoudnessAudioFilePlaybackState& state, const Progress& progress,
                                            bool setRanges)
{
    pausePlayback (state, false);
    state.seekRequest = 0;

    // The engine is built for the file's channels and rate before it measures them.
    const int engineChannels = engine.getChannelCount();
    // An engine without channels has not been built yet. It is built here with the file's channel
    // count on both sides, so the comparison below can find it matching and skip a second
    // preparation.
    if (engineChannels == 0 && channels > 0)
    {
        engine.setLatencyBpm (engine.getRealtimeBpm());
        Loudness::Context::Lock lock (engine.context);
        engine.updateLatencyWithLockedContext (lock, channels, channels, sampleRate, true);
    }

    if (engine.getChannelCount() == channels)
    {
        // The layout is copied under the context lock and compared after its release, so
        // prepareLoadedLayout is not entered with the lock held.
        std::optional<juce::AudioChannelSet> engineLayout;
        {
            Loudness::Context::Lock lock (engine.context);
            engineLayout = engine.channelLayout;
        }
        // The rates are compared as floats, so a difference too small for a float, such as
        // 44100.0001 against 44100, does not configure the engine again.
        if (! sameLayout (engineLayout, layout) || (float) engine.getCurrentSampleRate() != (float) sampleRate)
            prepareLoadedLayout (state);
    }
    else
    {
        prepareLoadedLayout (state);
    }

    fileState.setState (AUDIO_FILE_STATE_OPENING);
    notifyLayoutChanged();

    {
        // Switching the recording on and clearing happen under one hold of the mutex, so nothing
        // else that takes it can come between them.
        const std::lock_guard lock (engine.historyMutex);
        auto& histograms = engine.history.getLoudnessHistograms();
        setRecording (histograms, true, true, true, true);
        histograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
    }

    // The result is kept instead of returning at once: the recording switches must be set back
    // below even when the analysis failed or was stopped.
    const bool analysed = performAnalysis (state, progress, setRanges);

    {
        // Playback adds to the output histograms only; the others keep the analysis.
        const std::lock_guard lock (engine.historyMutex);
        auto& histograms = engine.history.getLoudnessHistograms();
        LoudnessTargetHistogram::generate (histograms, engine, &engine.referenceDistributions[0]);
        setRecording (histograms, false, false, false, true);
    }

    return analysed;
}

bool LoudnessAudioFile::beginARAAudition (LoudnessAudioFilePlaybackState& state, const Progress& progress)
{
    if (! holdsLoadedAudio())
        return false;

    if (! performARAAnalysis (state, progress, false))
        return false;

    {
        // The three snapshots are taken under one lock, so they belong to the same moment, and
        // before the state becomes ready, so whoever reacts to that state finds them in place.
        const std::lock_guard lock (engine.historyMutex);
        engine.history.getLoudnessHistograms().captureSnapshot();
        auto& windows = engine.history.getRollingWindows();
        windows.guardWindow.histograms.captureSnapshot();
        windows.learnWindow.histograms.captureSnapshot();
    }

    fileState.setState (AUDIO_FILE_STATE_READY);
    notifyLayoutChanged();
    return true;
}

//==============================================================================
bool LoudnessAudioFile::readARASourceSamples (juce::AudioBuffer<float>& destination, int start, int count) const
{
    // The sum is formed in 64 bits because start + count can pass the int range. The limit is
    // length, not the buffer's size, so the padding behind the audio cannot be read. A count of 0
    // is refused.
    if (! holdsLoadedAudio() || start < 0 || count <= 0 || (std::int64_t) start + count > length
        || destination.getNumSamples() < count)
        return false;

    for (int i = 0; i < destination.getNumChannels(); ++i)
    {
        // -1 marks a channel without a source. A mono file read into three channels gives 0, 0 and
        // -1: the first two carry the same audio, the third is silent.
        const int from = i < channels ? i : (i == 1 && channels == 1 ? 0 : -1);
        if (from < 0 || samples.hasBeenCleared())
            destination.clear (i, 0, count);
        else
            destination.copyFrom (i, 0, samples, from, start, count);
    }

    return true;
}

void LoudnessAudioFile::releaseARAInput()
{
    {
        const std::lock_guard<std::mutex> lock (renderMutex);
        // Without a render the samples are the only audio there is, so nothing is dropped. The
        // test and the emptying of the entries share one hold of the render mutex, so the render
        // cannot be taken out in between.
        if (renderBuffer.getNumSamples() == 0)
            return;

        for (auto& group : parts.groups)
            for (auto& entry : group.entries)
                entry.audio = juce::AudioBuffer<float>();
    }

    samples = juce::AudioBuffer<float>();

    Loudness::TimelineProtector::Lock timelineLock (engine.timeline);
    timelineLock->timeline.initialize (-1);
}

//==============================================================================
void LoudnessAudioFile::processBlock (LoudnessAudioFilePlaybackState& state, juce::AudioBuffer<float>& buffer, bool)
{
    auto* resampler = state.getResampler();

    // A jump waits for a running fade-out to end.
    if (state.fade.getState() != AUDIO_FADE_STATE_OUT)
    {
        // The exchange takes the request and resets it in one step, so a jump is carried out once
        // and one posted later waits for the next block.
        if (const int pending = state.seekRequest.exchange (-1); pending >= 0)
        {
            if (resampler != nullptr)
                resampler->setSourceReadPosition (pending);
            else
                state.setNextReadPosition (pending);
        }
    }

    // A difference between the position about to be read and the end of the last block reveals a
    // jump: after a block ending at 4800, a seek to 0 gives a = 0 and b = 4800. Continuous
    // playback gives equal values.
    const auto a = state.getNextReadPosition();
    const auto b = state.previousBlockEnd;

    auto& owner = state.getOwner();
    std::optional<juce::AudioChannelSet> engineLayout;
    int latency = 0;
    bool layoutDiffers = false;
    {
        Loudness::Context::Lock lock (engine.context);
        layoutDiffers = ! sameLayout (state.getOutputLayout(), engine.channelLayout);
        if (layoutDiffers)
            engineLayout = engine.channelLayout;
        latency = lock->processingDelaySamples + lock->extraLatency;
    }

    if (layoutDiffers || state.getDeviceRate() != owner.getSampleRate())
    {
        // When only the rate changed, engineLayout is still empty, and passing it on would lose
        // the state's present output layout.
        if (! layoutDiffers)
            engineLayout = state.getOutputLayout();
        state.initialize (this, engineLayout, owner.getSampleRate(), layout, sampleRate, channels, length,
                          buffer.getNumSamples());
        // Fetched again because initialize may have replaced the resampler, leaving the earlier
        // pointer stale.
        resampler = state.getResampler();
    }

    state.setTotalLengthForLatency (latency);

    if (a != b)
    {
        // The output histogram is shared through the engine. A placed state that is not the
        // primary one leaves it alone, so its jumps do not wipe what the others measured.
        if (! state.positioned || state.primary)
        {
            const std::lock_guard lock (engine.historyMutex);
            engine.history.getLoudnessHistograms().clear (0, engine.getCurrentLoudnessType(), MEASUREMENT_TYPE_OUTPUT);
        }

        // A state that is not placed runs on the engine's shared context, which is reset as a
        // whole. A placed one flushes only its own context, and only when it plays through the
        // engine, not from the render or the raw samples.
        if (! state.positioned)
        {
            Loudness::Context::Lock lock (engine.context);
            engine.resetLoudness (*lock, {});
            engine.resetFifos (*lock, 0, 0.0);
        }
        else if (! state.frozenMode && ! state.releasedMode)
        {
            engine.flush (state.ownContextStore);
        }

        // What the state processed ahead belongs to the old place.
        state.flushRequest = true;
        state.discontinuity = true;
    }

    // How the state's blocks are made: the render, the raw samples, or the
    // engine through the state's own context once placed.
    state.renderMode = state.frozenMode;
    state.directMode = state.releasedMode;
    state.ownContext = state.positioned;
    state.contextFlag = state.primary;

    const int n = buffer.getNumSamples();
    const auto& map = state.getChannelMap();

    if (state.isIdentityMap())
    {
        playARABlock (state, buffer, n);
    }
    else if (! map.empty())
    {
        auto& scratch = state.mappingScratch;
        // The last argument lets the buffer keep its allocation when it is large enough, which
        // spares the audio thread an allocation in most blocks.
        scratch.setSize (std::max (channels, 1), n, false, false, true);
        playARABlock (state, scratch, n);

        const int mapped = std::min (buffer.getNumChannels(), (int) map.size());
        for (int i = 0; i < mapped; ++i)
        {
            const int from = map[(size_t) i];
            // The mix goes to channel 0 and is halved to keep its level: 0.8 and 0.4 give 0.6. It
            // needs two source channels; otherwise the entry is judged by the cases below.
            if (from == LoudnessAudioFilePlaybackState::mixStereoToMono && scratch.getNumChannels() >= 2)
            {
                buffer.copyFrom (0, 0, scratch, 0, 0, n);
                buffer.addFrom (0, 0, scratch, 1, 0, n);
                buffer.applyGain (0, 0, n, 0.5f);
            }
            else if (from >= 0 && from < scratch.getNumChannels())
            {
                buffer.copyFrom (i, 0, scratch, from, 0, n);
            }
            else
            {
                // A map entry without a source channel must be silenced, or the buffer's earlier
                // content would be heard.
                buffer.clear (i, 0, n);
            }
        }
    }
    else
    {
        // With an empty map nothing is played, so the read position does not advance either.
        buffer.clear();
    }

    // Taken after playing, as the reference for the jump test of the next block.
    state.previousBlockEnd = (int) state.getNextReadPosition();
}

void LoudnessAudioFile::playARABlock (LoudnessAudioFilePlaybackState& state, juce::AudioBuffer<float>& destination,
                                      int count)
{
    auto& owner = state.getOwner();

    // A frozen render reads the file's own rate: never through the resampler.
    auto* resampler = engine.offlineRender.load() ? nullptr : state.getResampler();
    const juce::AudioSourceChannelInfo info (&destination, 0, count);
    if (resampler != nullptr)
        resampler->getNextAudioBlock (info);
    else
        state.getNextAudioBlock (info);

    const bool ended = resampler != nullptr ? resampler->getNextReadPosition() >= resampler->getTotalLength()
                                            : state.getNextReadPosition() >= state.getTotalLength();

    // In real time with no fade running, reaching the end changes nothing here.
    if (ended && (owner.isNonRealtime() || state.fade.getState() != AUDIO_FADE_STATE_STEADY))
    {
        if (engine.getPlaybackLoop())
        {
            state.markers[0] = state.markers[1] = -1;
            if (fadeEnabled)
                state.startFadeOut (state.getDeviceRate());
        }
        else
        {
            pausePlayback (state, true);
        }
        // Both paths return to the first sample. When looping with fades, processBlock holds this
        // jump back until the fade-out has ended.
        state.seekRequest = 0;
    }

    // Fades over 150 ms of the state's rate.
    const int fadeLength = (int) (state.getDeviceRate() * LoudnessAudioFilePlaybackState::fadeSeconds);
    // Read after the end handling, so a fade-out started there already shapes this block.
    const auto fade = state.fade.getState();
    const auto endFadeOut = [&state, &owner]
    {
        // Offline, a fade-out is followed by a fade-in; in real time the level is simply steady
        // again. The counter serves both directions and must restart from 0.
        state.fade.setState (owner.isNonRealtime() ? AUDIO_FADE_STATE_IN : AUDIO_FADE_STATE_STEADY);
        state.fadeCounter = 0;
    };

    // A length of 0 would divide by zero in the gains below.
    if (fadeLength <= 0 || fade == AUDIO_FADE_STATE_STEADY)
        return;

    // A reference into the state, because a fade usually spans several blocks: at 48000 Hz it
    // takes 7200 samples.
    int& c = state.fadeCounter;
    // Asked before getWritePointer, which resets JUCE's cleared mark. Silent audio needs no gain,
    // but the counter still advances.
    const bool cleared = destination.hasBeenCleared();

    if (fade == AUDIO_FADE_STATE_IN)
    {
        // Only the rest of the fade is scaled: at c = 7168 of 7200, a block of 512 has 32 samples
        // faded and 480 left at full level.
        const int n = std::clamp (fadeLength - c, 0, count);
        for (int ch = 0; ! cleared && ch < destination.getNumChannels(); ++ch)
        {
            float* data = destination.getWritePointer (ch);
            for (int j = 0; j < n; ++j)
                data[j] *= (float) (c + j) / (float) fadeLength;
        }
        c += n;
        if (c >= fadeLength)
        {
            state.fade.setState (AUDIO_FADE_STATE_STEADY);
            c = 0;
        }
        return;
    }

    // The fade had already run its length, so this block is silent and only the state remains to
    // be ended.
    if (c >= fadeLength)
    {
        destination.clear (0, count);
        endFadeOut();
        return;
    }

    const int n = std::clamp (fadeLength - c, 0, count);
    for (int ch = 0; ! cleared && ch < destination.getNumChannels(); ++ch)
    {
        float* data = destination.getWritePointer (ch);
        for (int j = 0; j < n; ++j)
            data[j] *= 1.0f - (float) (c + j) / (float) fadeLength;
    }
    // Unlike after a fade-in, what follows the ramp is silenced: with 32 samples faded in a block
    // of 512, the other 480 are cleared.
    if (n < count)
        destination.clear (n, count - n);
    c += n;
    // Ended within the same block, so the next processBlock can carry out a waiting jump.
    if (c >= fadeLength)
        endFadeOut();
}
