// The audio file of file mode: the decoded samples of one file, the list of
// files the user chose, the file's layout and rate, and the state machine that
// tells the rest of the program whether a file is loaded. It loads and analyses
// a file (the engine's fast analysis), starts, pauses and stops its playback
// through a LoudnessAudioFilePlaybackState, optimises it and exports it through
// the engine as 32-bit float WAV. The processor owns one, together with one
// playback state.
//
// Threads: the message thread loads, closes, exports and drives playback; the
// load, optimisation and export tasks run on a progress window's worker thread,
// or inline on the calling thread under "--capture" and "--test" and when a
// progress receiver is set. The state machines are the only synchronisation
// between them; the render mutex guards the render buffer.
#pragma once

#include "core/PluginProtector.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/StateMachine.h"
#include "ui/PluginFileChooser.h"
#include "ui/PluginProgressWindow.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class Loudness;
class LoudnessAudioProcessor;
class LoudnessContext;
class LoudnessAudioFilePlaybackState;

enum AudioFileState : int
{
    AUDIO_FILE_STATE_NONE = 0,      // no file
    AUDIO_FILE_STATE_OPENING = 1,   // opening and analysing
    AUDIO_FILE_STATE_READY = 2,     // loaded and analysed
    AUDIO_FILE_STATE_EXPORTING = 4  // an export runs
};

enum AudioFadeState : int
{
    AUDIO_FADE_STATE_STEADY = 0,
    AUDIO_FADE_STATE_IN = 1,
    AUDIO_FADE_STATE_OUT = 2
};

class LoudnessAudioFile : public StateMachine<AudioFadeState>::StateMachineListener
{
public:
    // The source audio split into pieces that belong to different owners (the
    // plug-in edition's playback regions); the standalone leaves it empty.
    struct Parts
    {
        // A range [start, end) of the render buffer that one owner plays.
        struct Segment
        {
            const void* owner = nullptr;
            int start = 0;
            int end = 0;
        };

        // One owner's audio within a group; both buffers start at the group's start.
        struct Entry
        {
            const void* owner = nullptr;
            juce::AudioBuffer<float> audio;
            juce::AudioBuffer<float> rendered;
        };

        // A range [start, end) in which several owners' audio is summed.
        struct Group
        {
            int start = 0;
            int end = 0;
            std::vector<Entry> entries;
        };

        // Implemented by a format reader that knows the parts of what it reads;
        // the load hands it the emptied parts to fill.
        class Reader
        {
        public:
            virtual ~Reader() = default;
            virtual bool readParts (Parts& parts) = 0;
        };

        // The share of the owners in keys of source samples [rangeStart,
        // rangeStart + count), written into dest from destStart: count samples
        // are cleared, segments of those owners copy from source, and groups
        // holding any of them are cleared and summed from those owners' audio
        // (their rendered audio with useRendered). Ranges are clipped to the
        // source and to dest.
        void readShare (const std::vector<const void*>& keys, juce::AudioBuffer<float>& dest, int destStart,
                        int rangeStart, int count, const juce::AudioBuffer<float>& source, bool useRendered) const;

        // Every entry's rendered audio from its own audio times the gains of
        // its group: gains[i] belongs to groups[i], channel by channel (channels
        // beyond either buffer stay as copied). Groups without gains keep their
        // rendered audio.
        void render (const std::vector<juce::AudioBuffer<float>>& gains);

        void clear()
        {
            segments.clear();
            groups.clear();
        }

        std::vector<Segment> segments;
        std::vector<Group> groups;
    };

    // A fraction done (0 to 1); false when the work must stop.
    using Progress = std::function<bool (double)>;

    // Status texts the product shows.
    static constexpr const char* unreadableFileMessage = "Failed to read file (unsupported file type?)";
    static constexpr const char* errorPrefix = "Error: ";

    // File mode's file: bound to the processor that owns it and its engine.
    LoudnessAudioFile (Loudness& engine, LoudnessAudioProcessor& processor);

    // An ARA target's file: bound to the target's engine only; whichever
    // processor plays it comes with each playback state.
    explicit LoudnessAudioFile (Loudness& engine);
    ~LoudnessAudioFile() override;

    LoudnessAudioFile (const LoudnessAudioFile&) = delete;
    LoudnessAudioFile& operator= (const LoudnessAudioFile&) = delete;

    AudioFileState getState() const noexcept { return fileState.getState(); }
    StateMachine<AudioFileState>& getStateMachine() noexcept { return fileState; }

    // A load configures the engine on its own thread well before the file's
    // state leaves "none": from beginEngineLoad to endEngineLoad the engine is
    // the load's.
    void beginEngineLoad();
    void endEngineLoad();

    // Held while a host's preparation configures the engine, so that no load
    // begins meanwhile. Not owned when the engine is a load's or holds a file:
    // the preparation then leaves it alone.
    std::unique_lock<std::mutex> lockEngineForPreparation();

    //==============================================================================
    // Loading and analysing

    // Closes the current file and loads paths[0] (setList: the list becomes
    // paths, or the user's choice in an open dialog when paths is empty).
    // True when the file was loaded and analysed.
    bool loadFiles (LoudnessAudioFilePlaybackState& playback, const juce::StringArray& paths, bool setList);

    // Reads every sample from reader into the samples buffer, padded with zeros
    // to whole engine blocks. A length beyond the 32-bit range or a size that
    // cannot be allocated fails with error set; a cancel fails with error empty.
    // The layout is the file's own where given (what its header or its channel
    // count names), else the reader's.
    bool performLoad (LoudnessAudioFilePlaybackState& playback, juce::AudioFormatReader& reader,
                      const Progress& progress, juce::String& error,
                      const std::optional<juce::AudioChannelSet>& fileLayout = {});

    // The engine's fast analysis of the loaded samples; setRanges fills the
    // distribution range caches from the analysis.
    bool performAnalysis (LoudnessAudioFilePlaybackState& playback, const Progress& progress, bool setRanges);

    // The open dialog's pattern: every extension of every registered format.
    juce::String getWildcard();

    // WAV, AIFF, FLAC, Ogg Vorbis and Opus, registered at first use.
    juce::AudioFormatManager& getFormatManager();

    // Makes manager know exactly the formats files are loaded in (those above),
    // for every other reader of the user's audio files (capture mode).
    static void registerFormats (juce::AudioFormatManager& manager);

    //==============================================================================
    // Lifecycle and playback

    // Nothing in state 0. Otherwise stops playback (when given), forgets the
    // file and restores the engine values saved when loading began.
    void close (LoudnessAudioFilePlaybackState* playback);

    // An ARA target's close, after its players were stopped: state 0
    // (announced), the samples, parts and render freed; the engine values a
    // file-mode load saved are not touched. Nothing in state 0.
    void releaseLoadedAudio();

    void terminatePlayback (LoudnessAudioFilePlaybackState& playback);
    void pausePlayback (LoudnessAudioFilePlaybackState& playback, bool immediate);
    void startPlayback (LoudnessAudioFilePlaybackState& playback, int startSample);

    // Replaces the finished rendering that playback plays instead of processing.
    void setARARender (juce::AudioBuffer<float> rendered);

    //==============================================================================
    // An ARA target's file (LoudnessAudioFileARA.cpp and LoudnessAudioFileARARender.cpp).
    // Every task runs inline on the target's loading or task thread through the
    // progress receiver, which must be set; playback runs on the audio thread.

    // Loads range of reader (clipped to the reader) and analyses it: then starts
    // leveling live, or with freeze renders the frozen result too. False for a
    // null reader, an empty range or one longer than 2^31 - 1 samples (before
    // anything is sized), and when reading, analysing or rendering fails or is
    // stopped.
    bool loadARA (LoudnessAudioFilePlaybackState& state, juce::AudioFormatReader* reader,
                  juce::Range<std::int64_t> range, bool freeze);

    // Analyses and freezes the loaded audio again (false without loaded audio).
    bool loadARA (LoudnessAudioFilePlaybackState& state);

    // Analyses the loaded audio again for live leveling (false without loaded audio).
    bool auditionARA (LoudnessAudioFilePlaybackState& state);

    // Runs task inline through the receiver (or behind a window without one),
    // then prepares state for the loaded audio and puts the engine's layout back.
    bool runARATask (LoudnessAudioFilePlaybackState& state, const char* title,
                     const std::function<bool (PluginProgressWindow&)>& task);

    // The analysis, then (when it succeeded) the frozen render; progress in halves.
    bool performARAProcessing (LoudnessAudioFilePlaybackState& state, const Progress& progress, bool setRanges);

    // The file analysis of the loaded samples with every signal recording; the
    // target histograms follow, and afterwards only the output records.
    bool performARAAnalysis (LoudnessAudioFilePlaybackState& state, const Progress& progress, bool setRanges);

    // The analysis, the histograms' snapshot, then state 2 (live leveling).
    bool beginARAAudition (LoudnessAudioFilePlaybackState& state, const Progress& progress);

    // Empties the parts; a reader that knows its parts fills them.
    bool readARAParts (juce::AudioFormatReader& reader);

    // count raw loaded samples from start into destination from 0 (a mono
    // file fills destination channel 1 too; other missing channels are zeroed).
    bool readARASourceSamples (juce::AudioBuffer<float>& destination, int start, int count) const;

    // Once a frozen render exists: drops the loaded samples, the parts' own
    // audio and the engine's timeline; the render and rendered shares stay.
    void releaseARAInput();

    // Plays the next block of state into buffer (positions, jumps, end of
    // audio, fades, channel map). The flag has no effect.
    void processBlock (LoudnessAudioFilePlaybackState& state, juce::AudioBuffer<float>& buffer, bool);

    // The freeze task: performARARender behind "freezing audio ...".
    bool renderARA (LoudnessAudioFilePlaybackState& state);

    // Renders the whole loaded audio offline through the engine (a learn pass
    // first with compensation learning) into the render buffer, and the
    // overlapping clips' rendered shares. A failure or stop keeps the previous
    // render; the engine's offline-render flag is clear afterwards either way.
    bool performARARender (LoudnessAudioFilePlaybackState& state, const Progress& progress);

    // The leveler's gain over every group of the parts (one buffer per group):
    // a pass of unit samples detected on the loaded mix through context.
    bool renderARAPartsGain (PluginProtector<LoudnessContext, true, PriorityInheritanceMutex>& context,
                             std::vector<juce::AudioBuffer<float>>& gains, const Progress& progress);

    // An engine, positive channel count, length and rate, and samples for the length.
    bool holdsLoadedAudio() const noexcept;

    // The reader's channel count, rate, length and layout become the loaded
    // description (nothing is read).
    void describeLoadedAudio (juce::AudioFormatReader& reader);

    // The same from another file's loaded description (a handed-over render).
    void describeLoadedAudio (const LoudnessAudioFile& other);

    // The play state for the loaded audio at its own layout, and the engine
    // configured for it.
    void prepareLoadedLayout (LoudnessAudioFilePlaybackState& playback);

    // The render's length in samples (0 without one).
    int getRenderLength();

    // The bytes of the 32-bit sample buffers the file holds: as input (its
    // samples and every part entry's audio) and as render (its render and
    // every entry's rendered audio, taken under the render lock).
    struct HeldSampleBytes
    {
        std::int64_t input = 0;
        std::int64_t render = 0;
    };
    HeldSampleBytes getHeldSampleBytes();

    // A copy of the render (under the render mutex); empty when it holds
    // fewer than minLength samples.
    juce::AudioBuffer<float> copyARARenderBuffer (std::int64_t minLength);

    // Takes the render out (under the render mutex), leaving none.
    juce::AudioBuffer<float> takeARARender();

    // Installs a render made elsewhere with its rendered shares: from's groups
    // and entries give theirs to this file's pairwise, as far as both have them.
    void adoptARARender (juce::AudioBuffer<float> rendered, Parts& from);

    // Copies count render samples from renderStart into the non-null
    // destinations at destStart, min (render channels, numChannels) channels;
    // false when the render does not hold them.
    bool copyARARender (float* const* destinations, int numChannels, int destStart, int renderStart, int count);

    // The window title for a file name (null: the application's name).
    static juce::String makeTitle (const char* name);
    void updateTitle (LoudnessAudioFilePlaybackState& playback, const char* name);

    // Optimises the loaded file behind a progress window (state 2 or higher).
    bool optimize (LoudnessAudioFilePlaybackState& playback);

    //==============================================================================
    // Export

    // Hears the result of an export once it is known: true when the file (or
    // every file of a batch) was written.
    using ExportDone = std::function<void (bool)>;

    // path null with newList: interactive (save dialog for one file, batch
    // dialog otherwise). With a path: the loaded file to that path; newList
    // empties exportedFiles first. done, when given, hears the result exactly
    // once. A dialog answers after this call has returned: the call then
    // returns false and done hears the result (false for a cancelled dialog);
    // otherwise the call returns the result, which done hears before.
    bool exportFile (LoudnessAudioFilePlaybackState& playback, const juce::String* path, bool newList,
                     ExportDone done = {});

    // Exports every file of the list into directory, named by pattern
    // ("%filename%" is the source's name) plus ".wav"; refuses a list in which a
    // target would be one of the inputs. Rotates the list on success.
    bool exportBatch (LoudnessAudioFilePlaybackState& playback, const juce::File& directory,
                      const juce::String& pattern);

    static juce::File getBatchTarget (const juce::File& directory, const juce::String& pattern,
                                      const juce::File& source);

    // The export compensation: a measuring pass (renderPass (true)) when
    // compensation learning is on, the correction set from it, then the
    // rendering pass (renderPass (false)).
    bool renderCompensated (const std::function<bool (bool)>& renderPass);

    // target - the mean of the finite values, within +-12 dB; 0 without a
    // finite value or target.
    static float computeCompensation (float target, const std::vector<float>& values);

    //==============================================================================
    // What the file holds

    const juce::AudioBuffer<float>& getSamples() const noexcept { return samples; }
    int getChannelCount() const noexcept { return channels; }
    std::int64_t getLength() const noexcept { return length; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::optional<juce::AudioChannelSet>& getLayout() const noexcept { return layout; }

    // Copies count samples of the render buffer from start into dest (channels
    // that exist in both), or only the share of the owners in shareKeys when
    // given and the parts hold rendered audio; false when there is no rendering.
    bool readRender (juce::AudioBuffer<float>& dest, int destStart, std::int64_t start, int count,
                     const std::vector<const void*>* shareKeys = nullptr);
    bool hasRender();

    // The last refusal's text (as the progress window showed it, without its
    // prefix); emptied when a load or an export starts.
    const juce::String& getLastError() const noexcept { return lastError; }
    // The line on a file the last load read only in part (empty when whole).
    const juce::String& getLoadNotice() const noexcept { return loadNotice; }

    Loudness& getEngine() noexcept { return engine; }
    // The owning processor in file mode; null for an ARA target's file.
    LoudnessAudioProcessor* getProcessor() noexcept { return processor; }

    std::vector<juce::File> fileList;
    juce::StringArray exportedFiles;

    // Filled by a reader that implements Parts::Reader; emptied by close.
    Parts parts;

    // When set, tasks report here instead of showing a window.
    const PluginProgressWindow::Receiver* progressReceiver = nullptr;

    bool fadeEnabled = true;

private:
    // The latency self-test gives the file a format and prepares its layout
    // without loading samples.
    friend class LoudnessTest;

    struct SavedEngineValues
    {
        bool histogramHold = false;
        bool showStats = false;
        bool liveMonitoring = false;
        int rasterType = 0;
    };

    bool runLoadTask (LoudnessAudioFilePlaybackState& playback, const juce::File& file, PluginProgressWindow& window,
                      bool setList);
    bool runARALoadTask (LoudnessAudioFilePlaybackState& state, juce::AudioFormatReader& reader, std::int64_t start,
                         std::int64_t end, bool freeze, PluginProgressWindow& window);
    void playARABlock (LoudnessAudioFilePlaybackState& state, juce::AudioBuffer<float>& destination, int count);
    bool renderARAPass (LoudnessAudioFilePlaybackState& state, bool learn, int passCount, double share,
                        juce::AudioBuffer<float>& output, juce::AudioBuffer<float>& block, const Progress& progress);
    void saveEngineValues();
    void fillRangeCaches();
    bool exportSingle (LoudnessAudioFilePlaybackState& playback, const juce::File& target, bool newList);
    bool runExportTask (LoudnessAudioFilePlaybackState& playback, const juce::File& target,
                        PluginProgressWindow& window);
    bool renderPass (LoudnessAudioFilePlaybackState& playback, PluginProgressWindow& window, bool measuring,
                     juce::AudioBuffer<float>& rendered, float& passIndex, float passCount);
    void finishExport (LoudnessAudioFilePlaybackState& playback, AudioFileState before);
    void notifyLayoutChanged();
    bool fail (PluginProgressWindow& window, const juce::String& message);
    void initializePlayback (LoudnessAudioFilePlaybackState& playback, std::optional<juce::AudioChannelSet> output);

    Loudness& engine;
    LoudnessAudioProcessor* const processor = nullptr;
    StateMachine<AudioFileState> fileState;
    juce::AudioFormatManager formatManager;

    std::mutex enginePreparationMutex;
    bool engineLoadRunning = false; // under enginePreparationMutex

    juce::AudioBuffer<float> samples;
    int channels = 0;
    std::int64_t length = 0;
    double sampleRate = 0.0;
    std::optional<juce::AudioChannelSet> layout;
    SavedEngineValues saved;
    juce::String lastError;
    juce::String loadNotice; // how the last load read its file otherwise than the file says

    std::mutex renderMutex;
    juce::AudioBuffer<float> renderBuffer;

    // The open and save dialogs, which answer after the call that opened them.
    PluginFileChooser chooser;
};
