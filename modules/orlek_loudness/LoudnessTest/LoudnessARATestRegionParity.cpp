// A clip leveled through the plug-in's ARA side against the plain audio-file
// path fed with the same slice of the drum loop: six renders of the slice
// (the slice file, the slice range of the source loaded twice from a file
// reader and once from the host, the clip, the clip loaded again), two engine
// snapshots per side, and one failure text that carries every figure. Under
// the traditional timing the clip is then moved to start before its source.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/ARADocumentController.h"
#include "ara/ARASourceReaders.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "measurement/LoudnessTypes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>

namespace
{
constexpr const char* parityFunction = "runARAPlaybackRegionParityTest";

using LoudnessCommon::infinity;

// |x - y| of two audio samples. A sample that is not a finite number differs
// by infinity: a render that holds one is never at parity, and a NaN must not
// slip past a running maximum, which ignores it.
float sampleDelta (float x, float y)
{
    // Both samples must be finite, so even two equal infinities count as different here, unlike in
    // valueDelta.
    return std::isfinite (x) && std::isfinite (y) ? std::abs (x - y) : infinity;
}

// |p - q| of two measured values or parameters. Minus infinity is a
// measurement's "no value", so two equal infinities do not differ; a NaN
// differs by infinity.
float valueDelta (float p, float q)
{
    // Equality is tested first because subtracting an infinity from itself gives NaN. Minus
    // infinity on both sides returns 0, while minus infinity against -20 returns infinity.
    if (p == q)
        return 0.0f;
    const float d = std::abs (p - q);
    return std::isnan (d) ? infinity : d;
}

// What an engine holds after a load: its timeline, every parameter value, the
// three range caches summarised per loudness type, its latency and look-ahead.
struct EngineParitySnapshot
{
    // The shape is kept with the copy because timeline is one flat vector: timelineMaxDelta finds
    // an entry by row times stride plus a place within the row, so these numbers must come from
    // the same table as the entries.
    int timelineStride = 0;
    int timelineChannelCount = 0;
    int timelineRowCount = 0;
    std::vector<LoudnessMeasurement> timeline;
    std::vector<float> floatValues;
    std::vector<int> intValues;
    // One byte for each flag, 1 or 0, rather than the packed bits of std::vector<bool>.
    std::vector<std::uint8_t> boolValues;

    // Six blocks of one value per loudness type: source minimum and maximum,
    // distribution range minimum and maximum, distribution centre and width.
    std::array<float, 6 * LOUDNESS_TYPE_COUNT> rangeSummary {};
    // Latency and look-ahead are printed in the failure text, but no pass condition of the test
    // uses them.
    int latency = 0;
    int lookahead = 0;
};

// Works in two parts: the table and the range caches are copied under the timeline lock so that
// they belong together, and the parameters, latency and look-ahead are read after it is released.
EngineParitySnapshot captureEngineSnapshot (Loudness& engine)
{
    EngineParitySnapshot snapshot;

    Loudness::TimelineProtector::Lock lock (engine.timeline);
    const auto& table = lock->timeline;
    snapshot.timelineStride = table.getStride();
    snapshot.timelineChannelCount = table.getChannelCount();
    snapshot.timelineRowCount = table.getBlockCount();
    snapshot.timeline = table.copyMeasurements();

    // The order here fixes the block numbers in rangeSummary: the source cache fills blocks 0 and
    // 1, the distribution range 2 and 3, the distribution loudness 4 and 5.
    const std::array<const LoudnessOptimizationState::RangeCacheTable*, 3> caches {
        &engine.getSourceRangeCache (lock), &engine.getDistributionRangeCache (lock),
        &engine.getDistributionLoudnessCache (lock)
    };
    for (size_t cache = 0; cache < caches.size(); ++cache)
    {
        for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
        {
            // What an empty cache is summarised as. Without these values the infinities used as
            // starting points below would end up in the summary.
            float minimum = LOUDNESS_MIN;
            float maximum = 0.0f;
            if (! caches[cache]->empty())
            {
                // Starting from the opposite infinities lets the first channel replace both.
                // Channels of -30 to -10 and -25 to -8 are summed up as -30 and -8.
                minimum = std::numeric_limits<float>::infinity();
                maximum = -std::numeric_limits<float>::infinity();
                for (const auto& channel : *caches[cache])
                {
                    minimum = std::min (minimum, channel[(size_t) type].min);
                    maximum = std::max (maximum, channel[(size_t) type].max);
                }
            }
            // Two blocks for each cache, one value per type: for cache 1 the minimum goes to 2 *
            // LOUDNESS_TYPE_COUNT + type and the maximum to 3 * LOUDNESS_TYPE_COUNT + type.
            snapshot.rangeSummary[(2 * cache) * LOUDNESS_TYPE_COUNT + (size_t) type] = minimum;
            snapshot.rangeSummary[(2 * cache + 1) * LOUDNESS_TYPE_COUNT + (size_t) type] = maximum;
        }
    }
    // Everything that needs the lock has been copied, and the cache references obtained with it
    // are not used past this point.
    lock.unlock();

    snapshot.floatValues.assign (engine.floatValues.begin(), engine.floatValues.end());
    snapshot.intValues.assign (engine.intValues.begin(), engine.intValues.end());
    for (const bool value : engine.boolValues)
        snapshot.boolValues.push_back (value ? 1 : 0);

    snapshot.latency = engine.getOutputDelaySamples();
    snapshot.lookahead = engine.getLookahead();
    return snapshot;
}

// The largest |p - q| of one measurement value over the rows, loudness types
// and channels both timelines hold.
float timelineMaxDelta (const EngineParitySnapshot& p, const EngineParitySnapshot& q, MeasurementType value)
{
    float delta = 0.0f;
    // Just the common rows are compared; if either timeline has none, the result is 0.
    const int rows = std::min (p.timelineRowCount, q.timelineRowCount);
    if (rows <= 0)
        return delta;

    // A row holds the entries of each algorithm channel by channel, then one linked entry per
    // algorithm. With 2 channels, algorithm 1 on channel 1 is at 1 * 2 + 1 = 3, and its linked
    // entry at 2 * LOUDNESS_ALGORITHM_COUNT + 1. Stride and channel count come from the snapshot
    // being read, so two timelines of different shape are each indexed correctly.
    const auto entry = [value] (const EngineParitySnapshot& s, int row, int algorithm, int channel, bool linked)
    {
        const auto index = (size_t) row * (size_t) s.timelineStride
                           + (size_t) (linked ? LOUDNESS_ALGORITHM_COUNT * s.timelineChannelCount + algorithm
                                              : algorithm * s.timelineChannelCount + channel);
        // at() throws on an index beyond the copied table, so a wrong shape ends in an exception
        // and not in a stray read.
        return s.timeline.at (index).getMeasurement (value);
    };

    const int channels = std::min (p.timelineChannelCount, q.timelineChannelCount);
    for (int row = 0; row < rows; ++row)
    {
        for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
        {
            const bool linked = isLinkedLoudnessType (type);
            const int algorithm = (int) loudnessAlgorithmOf (type);
            // A linked type has one entry for all channels, so a single pass covers it and the
            // channel number is ignored.
            for (int channel = 0; channel < (linked ? 1 : channels); ++channel)
            {
                const float d = valueDelta (entry (p, row, algorithm, channel, linked),
                                            entry (q, row, algorithm, channel, linked));
                // valueDelta turns NaN into infinity, so this comparison cannot lose a bad value.
                if (d > delta)
                    delta = d;
            }
        }
    }
    return delta;
}

// The largest |difference| of the summary blocks [firstBlock, lastBlock].
float rangeSummaryMaxDelta (const EngineParitySnapshot& p, const EngineParitySnapshot& q, int firstBlock, int lastBlock)
{
    float delta = 0.0f;
    // Both ends are included. The callers pass 0 to 1 for the source minimum and maximum and 2 to
    // 5 for the four distribution blocks.
    for (int block = firstBlock; block <= lastBlock; ++block)
        for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
        {
            const auto index = (size_t) (block * LOUDNESS_TYPE_COUNT + type);
            delta = std::max (delta, valueDelta (p.rangeSummary[index], q.rangeSummary[index]));
        }
    return delta;
}

// The largest |a - b| over channels and samples, both read over the first render's shape.
float renderMaxDelta (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float delta = 0.0f;
    // The second render must have at least the channels and samples of the first, as nothing is
    // checked here; the parity test compares the shapes before its first call.
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
    {
        const float* x = a.getReadPointer (channel);
        const float* y = b.getReadPointer (channel);
        for (int i = 0; i < a.getNumSamples(); ++i)
            delta = std::max (delta, sampleDelta (x[i], y[i]));
    }
    return delta;
}

// The largest |reference[i] - shifted[i + offset]| with samples outside shifted as 0.
float offsetMaxDelta (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& shifted, int offset)
{
    float delta = 0.0f;
    // The reference's length is used for both buffers, so shifted must not be shorter.
    const int n = reference.getNumSamples();
    for (int channel = 0; channel < reference.getNumChannels(); ++channel)
    {
        const float* x = reference.getReadPointer (channel);
        const float* y = shifted.getReadPointer (channel);
        for (int i = 0; i < n; ++i)
        {
            // With an offset of 1024 and 4096 samples, reference 0 meets shifted 1024, and from
            // reference 3072 on the partner lies past the end and counts as silence.
            const int j = i + offset;
            const float other = j >= 0 && j < n ? y[j] : 0.0f;
            delta = std::max (delta, sampleDelta (x[i], other));
        }
    }
    return delta;
}

// Runs release when it goes, also while a failure unwinds.
struct ReleaseOnExit
{
    // A copy of the struct would run this twice. releaseClipProcessor returns it as a temporary,
    // which initialises the caller's variable directly, so one object exists.
    std::function<void()> release;
    ~ReleaseOnExit()
    {
        // Calling an empty std::function throws, and an exception leaving a destructor ends the
        // program, hence the test.
        if (release)
            release();
    }
};

std::string shapeOf (const juce::AudioBuffer<float>& buffer)
{
    // Channels first, as in 2x33792.
    return std::to_string (buffer.getNumChannels()) + "x" + std::to_string (buffer.getNumSamples());
}
} // namespace

//==============================================================================
void LoudnessARATest::setUpARASourceClip (LoudnessARATestDocument& document, const std::string& title,
                                          const std::string& id, LoudnessARATestAudioSource& sourceHost,
                                          LoudnessARATestDocument::HostToken& modificationToken,
                                          LoudnessARATestDocument::HostToken& clipToken,
                                          ara::ARAPlaybackRegionProperties& properties, const char* function)
{
    // The clip and modification refs come back as a result and are stored in the document here.
    // The context, track and source refs are read from the document straight afterwards, so the
    // call itself has to have set them.
    const auto clip = document.createSourceModelClip (title, id, sourceHost, modificationToken, clipToken, properties);
    document.audioModificationRef = clip.audioModification;
    document.playbackRegionRef = clip.playbackRegion;

    // Separate checks, so a failure names the object that could not be created.
    LOUDNESS_ARA_TEST_EXPECT (document.musicalContextRef != nullptr, "document.musicalContextRef != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (document.regionSequenceRef != nullptr, "document.regionSequenceRef != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (document.audioSourceRef != nullptr, "document.audioSourceRef != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (document.audioModificationRef != nullptr, "document.audioModificationRef != nullptr",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRef != nullptr, "document.playbackRegionRef != nullptr", function);

    // Comes after the checks because it needs a valid source ref. Until access is granted the
    // plug-in may not read the source's samples.
    document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef, document.audioSourceRef,
                                                              ara::kARATrue);
    document.samplesAccessEnabled = true;
}

// Each render is a lambda that writes into locals of this function; all six run before anything is
// compared. The comparisons then pair renders and engine snapshots from the two sides, and a
// single text with all figures serves every tolerance check. Under traditional timing the function
// goes on with the same document and clip, moved to a new place, so that last part relies on the
// renders having released their processors.
void LoudnessARATest::runARAPlaybackRegionParityTest (TimingMode timingMode)
{
    // Two runs of this case (one per timing mode) follow each other.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> functionLock (mutex);

    constexpr const char* function = parityFunction;
    constexpr int blockSize = 1024;

    //==============================================================================
    // The source and its slice.
    auto sourceFile = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    std::unique_ptr<juce::AudioFormatReader> sourceReader (m_formatManager.createReaderFor (sourceFile));
    LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", function);

    // Deep timing needs a longer source: the loop three times in a row.
    std::unique_ptr<juce::TemporaryFile> repeatedSourceFile;
    if (timingMode == TIMING_MODE_DEEP)
    {
        // The repeated file is made from the reader opened above, so that reader must still exist
        // here. The temporary file is deleted together with its object, which is why the pointer
        // is declared outside this block: later steps open sourceFile again.
        repeatedSourceFile = createRepeatedARASourceFile (*sourceReader, 3);
        sourceFile = repeatedSourceFile->getFile();
        // From here on the reader, and with it the sample count and the buffer, describes the
        // repeated file and not the single loop.
        sourceReader.reset();
        sourceReader.reset (m_formatManager.createReaderFor (sourceFile));
        LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", function);
    }

    const int sourceChannelCount = (int) sourceReader->numChannels;
    const double sourceSampleRate = sourceReader->sampleRate;
    const std::int64_t sourceSampleCount = sourceReader->lengthInSamples;
    const auto sourceLayout = sourceReader->getChannelLayout();
    LOUDNESS_ARA_TEST_EXPECT (sourceChannelCount == 2, "sourceChannelCount == 2", function);
    LOUDNESS_ARA_TEST_EXPECT (sourceSampleRate > 0.0, "sourceSampleRate > 0.0", function);
    // More than 12288 samples make the limits below work out: the source less 2048 is then above
    // 10240, so the slice keeps its minimum of 8192 samples and at least 2048 samples remain
    // outside it.
    LOUDNESS_ARA_TEST_EXPECT (sourceSampleCount > blockSize * 12LL, "sourceSampleCount > blockSize * 12LL", function);

    // The whole source in memory: the slice file is cut from it, and its first 1024 samples are
    // the reference for the moved clip at the end.
    juce::AudioBuffer<float> sourceBuffer (sourceChannelCount, (int) sourceSampleCount);
    LOUDNESS_ARA_TEST_EXPECT (sourceReader->read (&sourceBuffer, 0, static_cast<int> (sourceSampleCount), 0, true, true),
                              "sourceReader->read(&sourceBuffer, 0, static_cast<int>(sourceSampleCount), 0, true, true)",
                              function);

    const double sliceSeconds = timingMode == TIMING_MODE_DEEP ? 5.0 : 0.75;
    const auto requestedLength = (std::int64_t) (sliceSeconds * sourceSampleRate);
    // Limited from both sides. Two seconds at 44100 Hz are 88200 samples: 0.75 seconds ask for
    // 33075, which is above 8192 and below 86152 and stays as it is.
    const std::int64_t sliceLength = std::min (sourceSampleCount - 2048, std::max<std::int64_t> (8192, requestedLength));
    // A fifth into the source, but early enough for the slice to end inside it. In the same
    // example that is min(55125, 17640) = 17640, and the slice ends at 50715.
    const std::int64_t sliceStart = std::min (sourceSampleCount - sliceLength,
                                              std::max<std::int64_t> (512, sourceSampleCount / 5));
    LOUDNESS_ARA_TEST_EXPECT (sliceLength > blockSize * 4LL, "sliceLength > blockSize * 4LL", function);
    // A start above 0 matters to the test: a load that ignored the start of the range would
    // deliver other samples than the slice file.
    LOUDNESS_ARA_TEST_EXPECT (sliceStart > 0, "sliceStart > 0", function);
    LOUDNESS_ARA_TEST_EXPECT ((sliceStart + sliceLength) <= sourceSampleCount,
                              "(sliceStart + sliceLength) <= sourceSampleCount", function);

    juce::TemporaryFile sliceFile (".wav");
    {
        // The buffer is needed just until the file is written, so it lives in a block of its own.
        juce::AudioBuffer<float> slice (sourceChannelCount, (int) sliceLength);
        for (int channel = 0; channel < sourceChannelCount; ++channel)
            slice.copyFrom (channel, 0, sourceBuffer, channel, (int) sliceStart, (int) sliceLength);
        writeARATestWavFile (sliceFile.getFile(), slice, sourceSampleRate, sourceLayout);
    }

    //==============================================================================
    // The document: one clip that plays exactly the slice of the whole source.
    LoudnessARATestAudioSource audioSourceHost;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.open (m_formatManager, sourceFile),
                              "audioSourceHost.open(m_formatManager, sourceFile)", function);

    // Declared before the document, like audioSourceHost, so that the objects behind the host refs
    // outlast it.
    LoudnessARATestDocument::HostToken audioModificationToken, playbackRegionToken;
    LoudnessARATestDocument document ("ARA Parity Document");
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    // ARA takes times in seconds, so sample positions are divided by the rate: 17640 at 44100 Hz
    // becomes 0.4. The clip begins at 0 on the timeline and has the same duration in both time
    // bases, so it is not stretched. The track ref is null at this point; that the clip does end
    // up on a track is checked below.
    ara::ARAPlaybackRegionProperties regionProperties { sizeof (ara::ARAPlaybackRegionProperties),
                                                        ara::kARAPlaybackTransformationNoChanges,
                                                        (double) sliceStart / sourceSampleRate,
                                                        (double) sliceLength / sourceSampleRate,
                                                        0.0,
                                                        (double) sliceLength / sourceSampleRate,
                                                        nullptr,
                                                        nullptr,
                                                        "ARA Parity Playback Region",
                                                        nullptr };

    setUpARASourceClip (document, "ARA Parity", "playback-region-parity", audioSourceHost, audioModificationToken,
                        playbackRegionToken, regionProperties, function);

    auto* controller = ara::ARADocumentController::fromRef (documentControllerRef);
    auto* playbackRegionTarget = dynamic_cast<LoudnessARAPlaybackRegion*> (
        controller->getPlaybackRegion (document.playbackRegionRef));
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget != nullptr, "playbackRegionTarget != nullptr", function);
    auto* audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr, "audioSourceTarget != nullptr", function);
    // The clip must sit on a track of the plug-in's own class and not just on some region
    // sequence.
    LOUDNESS_ARA_TEST_EXPECT (dynamic_cast<LoudnessARARegionSequence*> (playbackRegionTarget->getRegionSequence()) != nullptr,
                              "playbackRegionTarget->getRegionSequence<LoudnessARARegionSequence>() != nullptr", function);

    // Seconds back to samples: the round trip has to hit the slice exactly, since being one sample
    // off would shift every comparison that follows.
    const auto regionSourceRange = playbackRegionTarget->getSourceSampleRange (audioSourceTarget->getSampleRate());
    LOUDNESS_ARA_TEST_EXPECT (regionSourceRange.getStart() == sliceStart,
                              "playbackRegionTarget->getStartInAudioModificationSamples() == sliceStart", function);
    LOUDNESS_ARA_TEST_EXPECT (regionSourceRange.getEnd() == (sliceStart + sliceLength),
                              "playbackRegionTarget->getEndInAudioModificationSamples() == (sliceStart + sliceLength)",
                              function);

    //==============================================================================
    // The six renders, each through a processor of its own.
    auto& targetLoudness = playbackRegionTarget->engine;
    // Steps 5 and 6 load into the clip's own file and engine, where the plain steps use those of a
    // fresh processor. What step 5 leaves behind is therefore what step 6 starts from.
    auto& targetFile = playbackRegionTarget->audioFile;

    // Hands over a new processor, already set to the source's rate and the test's block size,
    // which the calling step owns and destroys.
    const auto makeProcessor = [&]
    {
        auto processor = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
        processor->setRateAndBufferSizeDetails (sourceSampleRate, blockSize);
        return processor;
    };

    // The plain side plays the processor's own file through its own engine,
    // without a fade at either end.
    const auto makePlainProcessor = [&]
    {
        auto processor = makeProcessor();
        // The same call with the same timing mode, block size and rate as prepareClipProcessor
        // makes for the clip's engine. A setting made on one side alone would appear as a
        // difference between the snapshots.
        configureARAParityState (processor->engine, timingMode, blockSize, sourceSampleRate);
        updateLoudnessPlayback (processor->engine, sourceLayout, sourceSampleRate, blockSize);
        processor->audioFileModel.fadeEnabled = false;
        return processor;
    };

    // Compared with >=, so a state ranked above analysed passes as well.
    const auto isAnalyzed = [] (Loudness& engine) { return engine.getOptimizationState() >= OPTIMIZATION_STATE_ANALYZED; };

    // Loads the slice range from reader through the ARA load path, analysed and rendered.
    const auto loadSourceRange = [&] (LoudnessAudioProcessor& processor, juce::AudioFormatReader* reader)
    {
        auto* audioFile = &processor.audioFileModel;
        auto* loudness = &processor.engine;
        // The load runs inside callSync and its outcome is tested afterwards. The reader goes in
        // as a bare pointer, so the caller has to keep it alive for as long as the file may read
        // from it.
        PluginTests::callSync ([&]
        { audioFile->loadARA (processor.filePlayback, reader, { sliceStart, sliceStart + sliceLength }, true); });
        LOUDNESS_ARA_TEST_EXPECT (audioFile->getState() >= AUDIO_FILE_STATE_READY, "audioFile->isFileLoaded()",
                                  "operator()");
        // The end of the range is exclusive: start to start plus length must give exactly
        // sliceLength samples.
        LOUDNESS_ARA_TEST_EXPECT (audioFile->getLength() == sliceLength, "audioFile->getSampleCount() == sliceLength",
                                  "operator()");
        LOUDNESS_ARA_TEST_EXPECT (isAnalyzed (*loudness), "loudness->isAnalyzed()", "operator()");
    };

    const auto renderPlainDirect = [&] (LoudnessAudioProcessor& processor)
    { return renderARAAudioFileDirect (processor.audioFileModel, processor.filePlayback, sourceChannelCount, blockSize); };

    // Step 1: the slice file, played block by block and rendered directly.
    juce::AudioBuffer<float> nonARARender, nonARADirectRender;
    const auto renderSliceFile = [&]
    {
        auto processor = makePlainProcessor();
        auto* audioFile = &processor->audioFileModel;
        PluginTests::callSync ([&] { processor->loadAudioFiles ({ sliceFile.getFile().getFullPathName() }); });
        LOUDNESS_ARA_TEST_EXPECT (audioFile->getState() >= AUDIO_FILE_STATE_READY, "audioFile->isFileLoaded()",
                                  "operator()");
        LOUDNESS_ARA_TEST_EXPECT (audioFile->getLength() == sliceLength, "audioFile->getSampleCount() == sliceLength",
                                  "operator()");

        // Playback starts at sample 0, so that the timeline's first block holds the file's first
        // samples.
        PluginTests::callSync ([&] { audioFile->startPlayback (processor->filePlayback, 0); });
        // The timeline runs in whole blocks: 33075 samples need 33 blocks of 1024, or 33792
        // samples. This render's shape is the one all the others are held to.
        nonARARender = renderARATimeline (
            sourceChannelCount, roundUpToBlocks ((int) audioFile->getLength(), blockSize), blockSize,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo&)
            { audioFile->processBlock (processor->filePlayback, block, false); },
            0);
        // A second render of the same loaded file, so the difference between playing and direct
        // rendering can be reported for the plain side on its own.
        nonARADirectRender = renderPlainDirect (*processor);
        PluginTests::callSync ([&] { processor->closeAudioFile(); });
    };

    // Step 2: the slice range of the source file, with the engine's two snapshots.
    juce::AudioBuffer<float> rangeDirectRender;
    EngineParitySnapshot plainPreOpt, plainPostOpt;
    const auto renderSourceRange = [&]
    {
        auto processor = makePlainProcessor();
        std::unique_ptr<juce::AudioFormatReader> rangeReader (m_formatManager.createReaderFor (sourceFile));
        LOUDNESS_ARA_TEST_EXPECT (rangeReader != nullptr, "rangeReader != nullptr", "operator()");
        loadSourceRange (*processor, rangeReader.get());

        // Between the two plain snapshots there is no further load, just the test that this one
        // left a render. The first is set against the clip after its load, the second against the
        // clip after its commit.
        plainPreOpt = captureEngineSnapshot (processor->engine);
        auto* audioFile = &processor->audioFileModel;
        LOUDNESS_ARA_TEST_EXPECT (audioFile->getRenderLength() > 0, "audioFile->isARARendered()", "operator()");
        plainPostOpt = captureEngineSnapshot (processor->engine);

        rangeDirectRender = renderPlainDirect (*processor);
        // Closed by hand because the reader is declared after the processor and so is destroyed
        // before it; the file must let go of the reader first.
        PluginTests::callSync ([&] { processor->closeAudioFile(); });
    };

    // Step 3: the same range loaded again.
    juce::AudioBuffer<float> rawRangeDirectRender;
    const auto renderRawSourceRange = [&]
    {
        // New processor and new reader, so nothing carries over from step 2. The result is the
        // partner of step 6, where the clip too is loaded anew.
        auto processor = makePlainProcessor();
        std::unique_ptr<juce::AudioFormatReader> rangeReader (m_formatManager.createReaderFor (sourceFile));
        LOUDNESS_ARA_TEST_EXPECT (rangeReader != nullptr, "rangeReader != nullptr", "operator()");
        loadSourceRange (*processor, rangeReader.get());
        rawRangeDirectRender = renderPlainDirect (*processor);
        PluginTests::callSync ([&] { processor->closeAudioFile(); });
    };

    // Step 4: the same range read from the host through the audio source.
    juce::AudioBuffer<float> audioSourceDirectRender;
    const auto renderHostSourceRange = [&]
    {
        auto processor = makePlainProcessor();
        // Reads through the ARA source, not from the file. Apart from the reader the load is the
        // one of steps 2 and 3, so a difference that shows up here alone points to the reading
        // through the host.
        ARAHostSourceReader hostReader (audioSourceTarget);
        loadSourceRange (*processor, &hostReader);
        LOUDNESS_ARA_TEST_EXPECT (processor->audioFileModel.getRenderLength() > 0, "audioFile->isARARendered()",
                                  "operator()");
        audioSourceDirectRender = renderPlainDirect (*processor);
        PluginTests::callSync ([&] { processor->closeAudioFile(); });
    };

    // The clip's processor and its load through it (the freezing flag set).
    const auto prepareClipProcessor = [&] (LoudnessAudioProcessor& processor)
    {
        // The playback state is handed out by the clip for this processor; the callers use it for
        // starting and rendering while the processor is attached, and do not delete it.
        auto* state = playbackRegionTarget->getPlaybackState (&processor, nullptr);
        playbackRegionTarget->prepareToPlay (&processor, sourceSampleRate, nullptr);
        // The parameter ranges are synced before configureARAParityState sets values, so the
        // values are set against the ranges that will apply.
        syncARAParamRanges (&targetLoudness, &processor.engine);
        configureARAParityState (targetLoudness, timingMode, blockSize, sourceSampleRate);
        updateLoudnessPlayback (targetLoudness, sourceLayout, sourceSampleRate, blockSize);
        return state;
    };

    const auto loadClip = [&] (LoudnessAudioProcessor& processor)
    {
        bool loaded = false;
        PluginTests::callSync ([&]
        {
            // Load and reader are declared together inside the call because prepareARATargetLoad
            // fills both and the reader has to live until runARATargetLoad is done.
            LoudnessAudioProcessor::ARATargetLoad load;
            std::unique_ptr<juce::AudioFormatReader> reader;
            // If the preparation declines, nothing is run and the result stays false. The callers
            // do not look at it: a missing load shows in the file's state or in the shape of the
            // render.
            if (processor.prepareARATargetLoad (playbackRegionTarget, true, load, reader))
                loaded = processor.runARATargetLoad (playbackRegionTarget, load);
        });
        return loaded;
    };

    // The clip's playback for processor ends, its file closes and the
    // processor leaves the target before it is destroyed.
    const auto releaseClipProcessor = [&] (LoudnessAudioProcessor* processor)
    {
        // Holds a bare pointer to the processor, so the guard must be declared after the
        // unique_ptr that owns it; it then runs first, also when a check fails midway.
        return ReleaseOnExit { [processor, playbackRegionTarget, &targetFile]
        {
            static_cast<LoudnessARATarget*> (playbackRegionTarget)->releaseResources (processor, nullptr);
            // The file belongs to the clip and outlives the processor, so it does not close by
            // itself when the processor goes.
            targetFile.close (nullptr);
            playbackRegionTarget->releaseProcessor (processor);
        } };
    };

    // Step 5: the clip, played on the timeline and rendered directly, with
    // snapshots of its engine after the load and after the commit.
    juce::AudioBuffer<float> araRender, araDirectRender;
    EngineParitySnapshot araPreOpt, araPostOpt;
    const auto renderParityClip = [&]
    {
        auto processor = makeProcessor();
        const auto release = releaseClipProcessor (processor.get());
        auto* state = prepareClipProcessor (*processor);
        loadClip (*processor);

        LOUDNESS_ARA_TEST_EXPECT (targetFile.getState() >= AUDIO_FILE_STATE_READY,
                                  "playbackRegionTarget->getAudioFile()->isFileLoaded()", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (targetFile.getLength() == sliceLength,
                                  "playbackRegionTarget->getAudioFile()->getSampleCount() == sliceLength", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (isAnalyzed (targetLoudness), "targetLoudness->isAnalyzed()", "operator()");
        // Taken before the commit, which loads again into the same engine and may change what it
        // holds.
        araPreOpt = captureEngineSnapshot (targetLoudness);

        // The commit as a freeze runs it: a second load, then the task finished with its result.
        bool committed = false;
        PluginTests::callSync ([&]
        {
            LoudnessAudioProcessor::ARATargetLoad load;
            std::unique_ptr<juce::AudioFormatReader> reader;
            // The load's result is passed straight on as the outcome of the task. If the
            // preparation declines, committed stays false and the check below fails.
            if (processor->prepareARATargetLoad (playbackRegionTarget, true, load, reader))
                committed = processor->finishARATargetTask (playbackRegionTarget, ARA_TARGET_TASK_COMMIT,
                                                            processor->runARATargetLoad (playbackRegionTarget, load));
        });
        LOUDNESS_ARA_TEST_EXPECT (committed, "committed", "operator()");
        // The returned result and the clip's own flag are tested separately, so one cannot stand
        // in for the other.
        LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->hasCommittedARAState(),
                                  "playbackRegionTarget->hasCommittedARAState()", "operator()");
        araPostOpt = captureEngineSnapshot (targetLoudness);

        // Starts the clip's file at 0 on the state that belongs to this processor, as step 1 does
        // for the plain file.
        PluginTests::callSync ([&] { targetFile.startPlayback (*state, 0); });
        auto* clipProcessor = processor.get();
        // Unlike step 1, this goes through the clip's own processBlock and hands on the timeline
        // position, so the clip's placement on the timeline is part of what is tested.
        araRender = renderARATimeline (
            sourceChannelCount, roundUpToBlocks ((int) targetFile.getLength(), blockSize), blockSize,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { playbackRegionTarget->processBlock (clipProcessor, block, position); },
            0);
        araDirectRender = renderARAAudioFileDirect (targetFile, *state, sourceChannelCount, blockSize);

        // Must stay last in this step, since the renders above need the loaded file. Afterwards
        // the file has to be closed and the analysis gone, which gives step 6 a clip without
        // earlier results.
        playbackRegionTarget->invalidateAnalysis();
        LOUDNESS_ARA_TEST_EXPECT (targetFile.getState() == AUDIO_FILE_STATE_NONE,
                                  "playbackRegionTarget->getAudioFile()->isFileClosed()", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (! isAnalyzed (targetLoudness), "!targetLoudness->isAnalyzed()", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (targetLoudness.getOptimizationState() != OPTIMIZATION_STATE_FINISHED,
                                  "!targetLoudness->isOptimized()", "operator()");
    };

    // Step 6: the clip loaded again from scratch.
    juce::AudioBuffer<float> reloadedDirectRender;
    // Loads without a commit and without checks of its own: the shape check below catches a load
    // that failed or came out at another length.
    const auto renderReloadedClip = [&]
    {
        auto processor = makeProcessor();
        const auto release = releaseClipProcessor (processor.get());
        auto* state = prepareClipProcessor (*processor);
        loadClip (*processor);
        reloadedDirectRender = renderARAAudioFileDirect (targetFile, *state, sourceChannelCount, blockSize);
    };

    // Steps 5 and 6 use the same clip, so 6 has to follow 5. Each step destroys its processor
    // before the next one begins.
    renderSliceFile();
    renderSourceRange();
    renderRawSourceRange();
    renderHostSourceRange();
    renderParityClip();
    renderReloadedClip();

    //==============================================================================
    // Comparisons. Every render is read over the plain render's shape, so each
    // must have it: a load that delivered another length fails here, named.
    const int C = nonARARender.getNumChannels();
    const int N = nonARARender.getNumSamples();
    LOUDNESS_ARA_TEST_EXPECT (C == araRender.getNumChannels(),
                              "nonARARender.getNumChannels() == araRender.getNumChannels()", function);
    LOUDNESS_ARA_TEST_EXPECT (N == araRender.getNumSamples(), "nonARARender.getNumSamples() == araRender.getNumSamples()",
                              function);

    // Names paired with the addresses of the renders, read after all six steps have filled them,
    // so a wrong shape can be reported by name.
    const std::pair<const char*, const juce::AudioBuffer<float>*> directRenders[] {
        { "nonARADirectRender", &nonARADirectRender }, { "rangeDirectRender", &rangeDirectRender },
        { "rawRangeDirectRender", &rawRangeDirectRender }, { "audioSourceDirectRender", &audioSourceDirectRender },
        { "araDirectRender", &araDirectRender }, { "reloadedDirectRender", &reloadedDirectRender }
    };
    for (const auto& [name, render] : directRenders)
    {
        const auto text = std::string (name) + " has the shape of nonARARender: " + shapeOf (*render) + " (expected "
                          + shapeOf (nonARARender) + ")";
        LOUDNESS_ARA_TEST_EXPECT (render->getNumChannels() == C && render->getNumSamples() == N, text.c_str(), function);
    }

    // For samples, 0.0001 lies 80 dB below full scale. The same limit is used for measurements and
    // range caches, while parameter values get the wider one.
    constexpr float maxAllowedDelta = 0.0001f;
    constexpr float maxAllowedParamDelta = 0.01f;
    constexpr int blockOffset = 1024;

    // Two silent renders would agree perfectly, so the plain render's own level is measured and
    // checked further down.
    const float renderedPeak = peakOf (nonARARender, N);

    // Does what renderMaxDelta does, but also notes where the largest difference is, for the
    // failure text. The strict comparison keeps the first of several equal places; equal renders
    // leave sample 0 of channel 0.
    float renderDelta = 0.0f;
    int sample = 0;
    int channel = 0;
    for (int c = 0; c < C; ++c)
    {
        const float* x = nonARARender.getReadPointer (c);
        const float* y = araRender.getReadPointer (c);
        for (int i = 0; i < N; ++i)
        {
            const float d = sampleDelta (x[i], y[i]);
            if (d > renderDelta)
            {
                renderDelta = d;
                sample = i;
                channel = c;
            }
        }
    }

    // The clip render one block either way against the plain one.
    int bestOffset = -blockOffset;
    float bestOffsetDelta = 0.0f;
    if (C > 0 && N > 0)
    {
        // A positive offset pairs plain sample i with clip sample i + 1024, so a clear minimum
        // there means that the clip plays one block late, and at the negative offset one block
        // early.
        const float d0 = offsetMaxDelta (nonARARender, araRender, 0);
        const float dMinus = offsetMaxDelta (nonARARender, araRender, -blockOffset);
        const float dPlus = offsetMaxDelta (nonARARender, araRender, blockOffset);
        const float largest = std::numeric_limits<float>::max();
        // An infinite difference, caused by a sample that is not finite, is cut to the largest
        // float here; the uncut dMinus is asked again below, so that such an offset is not picked.
        const float dMinusLimited = std::min (dMinus, largest);

        // The later offset must be strictly better than both others, while the earlier one also
        // wins a tie with 0. Deltas of 0.2 at 0, 0.3 earlier and 0.01 later give 1024. If all
        // three are infinite, the result is 0.
        if (dPlus < d0 && dPlus < dMinusLimited)
            bestOffset = blockOffset;
        else if (dMinusLimited <= d0 && dMinus < largest)
            bestOffset = -blockOffset;
        else
            bestOffset = 0;
        bestOffsetDelta = std::min ({ d0, dMinusLimited, dPlus });
    }

    // The pairs are chosen to isolate one difference each: played against direct on either side,
    // the range from a file or from the host against the clip, and the two repeated loads of steps
    // 3 and 6 against each other.
    const float nonARAProcessVsDirectMaxDelta = renderMaxDelta (nonARARender, nonARADirectRender);
    const float directMaxDelta = renderMaxDelta (nonARARender, araDirectRender);
    const float rangeDirectMaxDelta = renderMaxDelta (rangeDirectRender, araDirectRender);
    const float audioSourceDirectMaxDelta = renderMaxDelta (audioSourceDirectRender, araDirectRender);
    const float rawRangeDirectMaxDelta = renderMaxDelta (rawRangeDirectRender, reloadedDirectRender);
    const float processVsDirectMaxDelta = renderMaxDelta (araRender, araDirectRender);

    // After the load the source measurements are compared, after the commit the normal ones.
    const float preOptSourceTimelineMaxDelta = timelineMaxDelta (plainPreOpt, araPreOpt, MEASUREMENT_TYPE_SOURCE);
    const float postOptNormalTimelineMaxDelta = timelineMaxDelta (plainPostOpt, araPostOpt, MEASUREMENT_TYPE_NORMAL);

    float preOptDistributionParamMaxDelta = 0.0f;
    // Relies on the distribution parameters lying next to each other in the enum; both ends are
    // included, so a parameter added between them would be compared too.
    for (int index = FloatParam::distributionMin; index <= FloatParam::distributionRange; ++index)
        preOptDistributionParamMaxDelta = std::max (
            preOptDistributionParamMaxDelta,
            valueDelta (plainPreOpt.floatValues.at ((size_t) index), araPreOpt.floatValues.at ((size_t) index)));

    float postOptFloatParamMaxDelta = 0.0f;
    // The plain side sets the count. If the clip's engine had fewer parameters, at() would throw.
    for (size_t index = 0; index < plainPostOpt.floatValues.size(); ++index)
        postOptFloatParamMaxDelta = std::max (postOptFloatParamMaxDelta, valueDelta (plainPostOpt.floatValues[index],
                                                                                     araPostOpt.floatValues.at (index)));

    // Integers and flags have no tolerance: each unequal value counts as one mismatch, and a
    // single one fails the test.
    int postOptIntParamMismatchCount = 0;
    for (size_t index = 0; index < plainPostOpt.intValues.size(); ++index)
        postOptIntParamMismatchCount += plainPostOpt.intValues[index] != araPostOpt.intValues.at (index) ? 1 : 0;

    int postOptBoolParamMismatchCount = 0;
    for (size_t index = 0; index < plainPostOpt.boolValues.size(); ++index)
        postOptBoolParamMismatchCount += plainPostOpt.boolValues[index] != araPostOpt.boolValues.at (index) ? 1 : 0;

    // Blocks 0 and 1 hold the source range, 2 to 5 the distribution's range, centre and width, so
    // a failure tells which group moved.
    const float preOptSourceCacheMaxDelta = rangeSummaryMaxDelta (plainPreOpt, araPreOpt, 0, 1);
    const float preOptDistributionCacheMaxDelta = rangeSummaryMaxDelta (plainPreOpt, araPreOpt, 2, 5);
    const float postOptSourceCacheMaxDelta = rangeSummaryMaxDelta (plainPostOpt, araPostOpt, 0, 1);
    const float postOptDistributionCacheMaxDelta = rangeSummaryMaxDelta (plainPostOpt, araPostOpt, 2, 5);

    LOUDNESS_ARA_TEST_EXPECT (renderedPeak > minRenderedPeak, "renderedPeak > minRenderedPeak", function);

    // Parity between the ARA renders alone holds for renders that are all
    // silent too: the clip as played must sound.
    const float araRenderedPeak = peakOf (araRender, N);
    const auto araPeakText = "araRenderedPeak > minRenderedPeak: araRenderedPeak=" + std::to_string (araRenderedPeak);
    LOUDNESS_ARA_TEST_EXPECT (araRenderedPeak > minRenderedPeak, araPeakText.c_str(), function);

    // Put together once, before the checks, so that whichever fails first shows the complete
    // picture.
    std::ostringstream figures;
    figures << "renderMaxDelta=" << renderDelta << ", directMaxDelta=" << directMaxDelta
            << ", rangeDirectMaxDelta=" << rangeDirectMaxDelta << ", audioSourceDirectMaxDelta=" << audioSourceDirectMaxDelta
            << ", rawRangeDirectMaxDelta=" << rawRangeDirectMaxDelta
            << ", processVsDirectMaxDelta=" << processVsDirectMaxDelta
            << ", nonARAProcessVsDirectMaxDelta=" << nonARAProcessVsDirectMaxDelta
            << ", preOptSourceTimelineMaxDelta=" << preOptSourceTimelineMaxDelta
            << ", preOptDistributionParamMaxDelta=" << preOptDistributionParamMaxDelta
            << ", preOptSourceCacheMaxDelta=" << preOptSourceCacheMaxDelta
            << ", preOptDistributionCacheMaxDelta=" << preOptDistributionCacheMaxDelta
            << ", postOptNormalTimelineMaxDelta=" << postOptNormalTimelineMaxDelta
            << ", postOptFloatParamMaxDelta=" << postOptFloatParamMaxDelta
            << ", postOptIntParamMismatchCount=" << postOptIntParamMismatchCount
            << ", postOptBoolParamMismatchCount=" << postOptBoolParamMismatchCount
            << ", postOptSourceCacheMaxDelta=" << postOptSourceCacheMaxDelta
            << ", postOptDistributionCacheMaxDelta=" << postOptDistributionCacheMaxDelta
            << ", nonARALatency=" << plainPostOpt.latency << ", araLatency=" << araPostOpt.latency
            << ", nonARALookahead=" << plainPostOpt.lookahead << ", araLookahead=" << araPostOpt.lookahead
            << ", maxAllowedDelta=" << maxAllowedDelta << ", maxAllowedParamDelta=" << maxAllowedParamDelta
            << ", sample=" << sample << ", channel=" << channel << ", bestOffset=" << bestOffset
            << ", bestOffsetDelta=" << bestOffsetDelta << ", renderSampleCount=" << N;
    const auto text = figures.str();

    // Every condition here fails with the same text; the reader finds the culprit by holding the
    // figures against the two limits. The plain file's played render against the clip's renders,
    // the plain played-versus-direct difference, latency and look-ahead are reported without being
    // conditions.
    for (const bool passes : { rangeDirectMaxDelta < maxAllowedDelta, audioSourceDirectMaxDelta < maxAllowedDelta,
                               rawRangeDirectMaxDelta < maxAllowedDelta, processVsDirectMaxDelta < maxAllowedDelta,
                               preOptSourceTimelineMaxDelta < maxAllowedDelta,
                               preOptDistributionParamMaxDelta < maxAllowedParamDelta,
                               preOptSourceCacheMaxDelta < maxAllowedDelta,
                               preOptDistributionCacheMaxDelta < maxAllowedDelta,
                               postOptNormalTimelineMaxDelta < maxAllowedDelta,
                               postOptFloatParamMaxDelta < maxAllowedParamDelta, postOptIntParamMismatchCount == 0,
                               postOptBoolParamMismatchCount == 0, postOptSourceCacheMaxDelta < maxAllowedDelta,
                               postOptDistributionCacheMaxDelta < maxAllowedDelta })
        LOUDNESS_ARA_TEST_EXPECT (passes, text.c_str(), function);

    // The other timing modes are done here; what follows is run under traditional timing alone.
    if (timingMode != TIMING_MODE_TRADITIONAL)
        return;

    //==============================================================================
    // The clip moved to start 512 samples before its source.
    constexpr std::int64_t requestedLeadingSilence = 512;
    // A copy, so the properties the clip was created with stay as they were. Only the start
    // changes, and with the duration kept the end moves along: a clip of 33075 samples now spans
    // -512 to 32563.
    auto movedProperties = regionProperties;
    // 512 samples before the source are about -0.0116 seconds at 44100 Hz.
    movedProperties.startInModificationTime = (double) -requestedLeadingSilence / sourceSampleRate;
    documentControllerInterface->beginEditing (documentControllerRef);
    documentControllerInterface->updatePlaybackRegionProperties (documentControllerRef, document.playbackRegionRef,
                                                                 &movedProperties);
    documentControllerInterface->endEditing (documentControllerRef);

    const double araSourceRate = audioSourceTarget->getSampleRate();
    // The start in the source must stay negative and not be cut to 0, while the place on the
    // timeline is still 0. The distance between the two is the silence the clip has to begin with.
    const std::int64_t negativeSourceStart = playbackRegionTarget->getSourceSampleRange (araSourceRate).getStart();
    const auto negativePlaybackRange = playbackRegionTarget->getPlaybackSampleRange (sourceSampleRate);
    // The limit fits the blocks used below: a lead of at most 1024 plus 1024 samples of audio
    // fills no more than their 2048 samples.
    const std::int64_t leadingSilence = std::min<std::int64_t> (-negativeSourceStart, 1024);
    LOUDNESS_ARA_TEST_EXPECT (negativeSourceStart == -requestedLeadingSilence,
                              "negativeSourceStart == -requestedLeadingSilence", function);
    LOUDNESS_ARA_TEST_EXPECT (negativePlaybackRange.getStart() == 0, "negativePlaybackRange.getStart() == 0", function);
    LOUDNESS_ARA_TEST_EXPECT (leadingSilence > 0, "leadingSilence > 0", function);

    // The clip's end in source samples, worked out from the moved properties and independently of
    // the clip's own range; 32563 in the example above.
    const std::int64_t regionEnd = LoudnessARAPlaybackRegion::toSamples (
        movedProperties.startInModificationTime + movedProperties.durationInModificationTime, araSourceRate);
    const std::int64_t expectedStart = std::max<std::int64_t> (negativeSourceStart, 0);
    // The part of the clip that lies inside the source: the end is cut to the source's length, and
    // the outer max keeps it from falling before the start. In the example the range is 0 to
    // 32563.
    const juce::Range<std::int64_t> expectedSourceRange {
        expectedStart, std::max (expectedStart, std::min (std::max (regionEnd, negativeSourceStart), sourceSampleCount))
    };

    // Playing, from the clip's first sample on the timeline. The same position serves both the
    // source and the frozen clip, so their blocks line up.
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setTimeInSamples (negativePlaybackRange.getStart());
    const int lead = (int) leadingSilence;

    // The unstarted source under the moved clip passes its samples through.
    auto sourceProcessor = makeProcessor();
    // Declared after the processor, so the source lets go of it before it is destroyed.
    const ReleaseOnExit releaseSource { [&] { audioSourceTarget->releaseProcessor (sourceProcessor.get()); } };
    // Marks the processing as an offline render, since a single block is all that the source gets
    // to deliver its samples.
    sourceProcessor->setNonRealtime (true);
    juce::AudioBuffer<float> sourceBlock (sourceChannelCount, 2048);
    // Cleared first, so the lead has to be zero afterwards whether the call writes silence there
    // or leaves it alone.
    sourceBlock.clear();
    audioSourceTarget->processBlock (sourceProcessor.get(), sourceBlock, position, *playbackRegionTarget);

    const float leadingSilencePeak = peakOf (sourceBlock, lead);
    // The source has to begin right after the lead: with a lead of 512, block sample 512 is
    // compared with source sample 0 and 1535 with 1023.
    float negativeSourceDelta = 0.0f;
    for (int c = 0; c < sourceBuffer.getNumChannels(); ++c)
        for (int i = 0; i < 1024; ++i)
            negativeSourceDelta = std::max (negativeSourceDelta,
                                            sampleDelta (sourceBlock.getSample (c, lead + i), sourceBuffer.getSample (c, i)));

    std::ostringstream sourceFigures;
    sourceFigures << "negativeSourceStart=" << negativeSourceStart << ", leadingSilence=" << leadingSilence
                  << ", leadingSilencePeak=" << leadingSilencePeak << ", negativeSourceDelta=" << negativeSourceDelta;
    const auto sourceText = sourceFigures.str();
    // Exactly zero and no tolerance, because before its source the clip has no audio that could
    // leave a residue.
    LOUDNESS_ARA_TEST_EXPECT (leadingSilencePeak == 0.0f, sourceText.c_str(), function);
    LOUDNESS_ARA_TEST_EXPECT (negativeSourceDelta < maxAllowedDelta, sourceText.c_str(), function);

    // The clip frozen over the moved span holds only what lies inside the source.
    auto clipProcessor = makeProcessor();
    // Step 6 has already released its processor, so this one is attached to the clip afresh, with
    // the same order of guard and owner as before.
    const auto releaseClip = releaseClipProcessor (clipProcessor.get());
    playbackRegionTarget->prepareToPlay (clipProcessor.get(), sourceSampleRate, nullptr);
    commitARATarget (*clipProcessor, playbackRegionTarget);
    // In the example 32563 samples and not the clip's 33075: the 512 samples of lead are not part
    // of the frozen file.
    LOUDNESS_ARA_TEST_EXPECT (targetFile.getLength() == expectedSourceRange.getLength(),
                              "playbackRegionTarget->getAudioFile()->getSampleCount() == expectedSourceRange.getLength()",
                              function);

    juce::AudioBuffer<float> clipBlock (sourceChannelCount, 2048);
    clipBlock.clear();
    // The clip has to put the lead back itself, since its file starts at the source's first
    // sample.
    playbackRegionTarget->processBlock (clipProcessor.get(), clipBlock, position);
    const float leadingPeak = peakOf (clipBlock, lead);
    const float audioPeak = peakOf (clipBlock, lead, 1024);

    std::ostringstream clipFigures;
    clipFigures << "frozen clip before its source: leadingPeak=" << leadingPeak << ", audioPeak=" << audioPeak;
    const auto clipText = clipFigures.str();
    // Both halves are needed: a clip that plays nothing at all would pass the test for silence in
    // the lead.
    LOUDNESS_ARA_TEST_EXPECT (leadingPeak == 0.0f && audioPeak > 0.001f, clipText.c_str(), function);

    // The frozen file is read from its sample 0, which has to appear in the block at the lead; a
    // clip that skipped ahead into its file would differ here.
    const auto committedRender = copyCommittedARARender (playbackRegionTarget, sourceChannelCount, 0, 1024);
    expectRenderMatches (clipBlock, lead, committedRender, 1024, "frozen clip before its source versus its committed render");

    // The modification keeps the frozen result over the part of the source the clip reaches.
    auto* audioModificationTarget = playbackRegionTarget->getLoudnessAudioModification();
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget != nullptr, "audioModificationTarget != nullptr", function);
    // Asked before the range, which is meaningful only if the modification has kept a result.
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->hasPersistentState.load(),
                              "audioModificationTarget->hasPersistentResult()", function);
    // The kept range is the one cut to the source, starting at 0 and not at -512.
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->getPersistentSourceRange() == expectedSourceRange,
                              "audioModificationTarget->getPersistentSourceRange() == expectedSourceRange", function);
}
