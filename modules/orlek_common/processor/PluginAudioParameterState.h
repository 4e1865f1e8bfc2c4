// The bridge between a processor's parameter store (PluginParams) and the host's
// automatable parameters. It registers the host parameters in their fixed order
// with ranges and flags, publishes store changes to the host and applies host
// changes to the store without echo, records message-thread changes in the state
// tree as undo steps, and pushes values read into the tree (undo, redo, a loaded
// state) back out to the host parameters. PluginAudioProcessor derives from it, so
// every processor is its own bridge; the traits dump and the saved state read it.
#pragma once

#include "app/PluginEdition.h"
#include "params/PluginParamIds.h"
#include "processor/PluginFloatParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

class PluginParams;

class PluginAudioParameterState : public juce::AudioProcessorParameter::Listener,
                                  public juce::ValueTree::Listener
{
public:
    // Tag of the processor constructor that builds an empty bridge; the tables are
    // always sized for the full store whatever is passed.
    struct ParameterCounts
    {
    };

    // One callback per kind, called once per host parameter in host order.
    struct ParameterVisitor
    {
        std::function<void (const int& index, const float& min, const float& max, const float& interval,
                            const bool& automatable, const float& skewCentre, const bool& symmetricSkew)>
            floatVisitor;
        std::function<void (const int& index, const int& min, const int& max, const bool& automatable)> intVisitor;
        std::function<void (const int& index, const bool& automatable)> boolVisitor;
    };

    // Bit i tells whether store index i of that kind has a host parameter.
    struct RegisteredParameters
    {
        std::bitset<FloatParam::count> registeredFloats;
        std::bitset<IntParam::count> registeredInts;
        std::bitset<BoolParam::count> registeredBools;
    };

    // Milliseconds of a monotonic clock; the undo grouping reads it.
    using MillisecondClock = std::function<std::int64_t()>;

    // Saves both thread-local markers, names this state as publishing (and, when
    // silent, as making a silent change) and restores the markers on every way out.
    class ScopedPublishing
    {
    public:
        ScopedPublishing (PluginAudioParameterState& state, bool silent) noexcept;
        ~ScopedPublishing();

        ScopedPublishing (const ScopedPublishing&) = delete;
        ScopedPublishing& operator= (const ScopedPublishing&) = delete;

    private:
        PluginAudioParameterState* const previousSilent;
        PluginAudioParameterState* const previousPublishing;
    };

    // Gaps between recorded changes up to this long join one undo step.
    static constexpr std::int64_t undoGroupingMs = 500;

    PluginAudioParameterState (juce::AudioProcessor& processor, ParameterCounts counts = {});
    ~PluginAudioParameterState() override;

    PluginAudioParameterState (const PluginAudioParameterState&) = delete;
    PluginAudioParameterState& operator= (const PluginAudioParameterState&) = delete;

    //==============================================================================
    // Registration

    // Calls one callback per host parameter of the current edition (or the given
    // one), in the fixed host order.
    static void visitParameters (const ParameterVisitor& visitor);
    static void visitParameters (const ParameterVisitor& visitor, PluginEdition::Kind edition);

    // Creates, adds and maps every host parameter and installs the store limits.
    // Called once, from the processor's constructor, while the store holds its defaults.
    void registerParameters (PluginParams& store);

    // A linear (skew 1) or skewed float range; an interval that divides 1 gets the
    // decimal snap, so -23 with step 0.01 from -70 is exactly -23.
    juce::NormalisableRange<float> createFloatRange (float min, float max, float interval, float skew,
                                                     bool symmetricSkew) const;

    // The registered set of the current edition (or the given one), built once per
    // edition on first use, safe against concurrent first calls.
    static const RegisteredParameters& getRegisteredParameters();
    static const RegisteredParameters& getRegisteredParameters (PluginEdition::Kind edition);
    static bool registersFloatParameter (int index);
    static bool registersIntParameter (int index);
    static bool registersBoolParameter (int index);

    // The plug-in edition's host ranges as limits of a store that registers
    // nothing with a host (an ARA target's engine): the latency-deferred floats
    // get [smaller bound, larger bound] with the interval raised to at least 0,
    // every int its range, every bool the free lock pair (false, true).
    static void applyModeAndLatencyRanges (PluginParams& parameters);

    // Meter parameters (readings the host shows) are never recorded as user changes.
    static bool isMeterCategory (juce::AudioProcessorParameter::Category category) noexcept;

    // Host parameter of a store index, or null when that index is not registered.
    PluginFloatParameter* getFloatParameter (int index) const noexcept;
    juce::AudioParameterInt* getIntParameter (int index) const noexcept;
    juce::AudioParameterBool* getBoolParameter (int index) const noexcept;

    // Store index of a host index for one kind, or -1.
    int getFloatIndexForHost (int hostIndex) const noexcept;
    int getIntIndexForHost (int hostIndex) const noexcept;
    int getBoolIndexForHost (int hostIndex) const noexcept;

    //==============================================================================
    // Synchronisation

    // Publish a store value to its host parameter. False (and nothing sent) when
    // the index has no host parameter; true otherwise, also when nothing had to be
    // sent because the host already holds the (snapped) value.
    bool setFloatParameter (int index, float value, bool silent);
    bool setIntParameter (int index, int value, bool silent);
    bool setBoolParameter (int index, bool value, bool silent);

    // Push a tree value (or, for a void value, the current one) to the host
    // parameter whose id equals name; the store follows through the host change.
    void applyAudioParameterStateProperty (const juce::Identifier& name, const juce::var& value);

    // Open a new undo step unless a change was recorded within the grouping gap.
    void maybeBeginUndoTransaction (const juce::String& name);

    // The next recorded change opens a new undo step (after undo/redo by key, or a new tree).
    void resetUndoGrouping() noexcept { lastTransactionTime = 0; }

    // Tests replace the clock so grouping needs no sleeping; null restores the steady clock.
    void setMillisecondClock (MillisecondClock clock);

    // Generic state reader: a binary XML block whose root type equals the state
    // tree's replaces the tree (clearing the undo history) and every property is
    // pushed to its host parameter. Anything else changes nothing. Either way the
    // outcome becomes the last restore report.
    void setStateInformation (const void* data, int sizeInBytes);

    // What the last restore made of its bytes: whether it took them as a state at
    // all, and each part of that state it could not take (one sentence each).
    // A host's restore returns nothing, so the state file and the interface ask here.
    struct RestoreReport
    {
        bool applied = false;
        juce::StringArray notTaken;
    };

    RestoreReport getLastRestoreReport() const;

    // What the last restore could not take until someone shows it to the user:
    // the interface takes it to show it once; whoever loaded the state itself
    // and shows the report (the application's state file) takes it too, so that
    // it is not shown twice. A later restore replaces it. Any thread.
    bool hasUnshownRestoreReport() const;
    juce::StringArray takeUnshownRestoreReport();

    // One line on standard error for a saved state that was refused.
    static void reportStateProblem (const juce::String& problem);

    // Runs a host callback so that running out of memory inside it is reported
    // and never reaches the host; false when it did not run to its end.
    template <typename Body>
    static bool guardHostCallback (const char* callback, Body&& body) noexcept
    {
        try
        {
            body();
            return true;
        }
        catch (const std::bad_alloc&)
        {
            try
            {
                reportStateProblem (juce::String (callback) + " ran out of memory");
            }
            catch (const std::bad_alloc&)
            {
            }
        }

        return false;
    }

    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return valueTreeState; }
    juce::ValueTree& getStateTree() noexcept { return valueTreeState.state; }

    bool isSerializingState() const noexcept { return serializingState; }
    void setSerializingState (bool isSerializing) noexcept { serializingState = isSerializing; }
    bool isApplyingStateProperty() const noexcept { return applyingStateProperty; }

    //==============================================================================
    // Hooks and framework callbacks

    void parameterValueChanged (int hostIndex, float normalisedValue) override;
    void parameterGestureChanged (int hostIndex, bool gestureIsStarting) override;

    // Apply a host change to the store; the processor overrides it.
    virtual void parameterValueChangedImpl (int hostIndex, float normalisedValue);
    // Called after every host change, recorded or not.
    virtual void parameterValueChangedCompleted (int hostIndex, float normalisedValue);
    // True for a parameter that is neither recorded in the tree nor applied from it.
    virtual bool isAudioParameterStatePropertyIgnored (int kind, int index) const;

    // What a host reads as a parameter's value (its getValue, on any thread):
    // the value the instance holds, normalised as the host has it. A format's
    // wrapper hands a host's change to the instance only when it differs from
    // that, so a change the instance has not taken yet is never taken for one
    // it holds. The base answers the parameter's own value.
    virtual float getHeldHostValue (int hostIndex) noexcept;

    // Whether the host change arriving now on this thread is left to the
    // host's blocks, which bring it again: the instance neither applies nor
    // records it. Never for the state's own publishing; the base never.
    virtual bool isHostChangeLeftToBlocks() const noexcept { return false; }
    // A change left to the blocks has set the parameter's own value (the one
    // the undo history reads) all the same; the instance settles it back on
    // the value it holds (settleOwnValueOnHeldValue) before the next block,
    // which brings the host's value again. Should no block come first, the
    // instance takes it as the host's change on the host's next call that
    // reads or replaces its values (takeHostChangesLeftToBlocks). The base
    // leaves none to blocks.
    virtual void hostChangeLeftToBlocks (int, float) noexcept {}
    // Whether the host change arriving now is no newer change of the host's
    // (the value a block brought, handed back through the host's controller;
    // a value written into the controller for the host's view), left as the
    // instance holds it. The base never.
    virtual bool isBlockValueComingBack (int, float) noexcept { return false; }
    // On a host's thread: takes the changes left to the blocks that no block
    // has settled since, in the order they came. The base has none.
    virtual void takeHostChangesLeftToBlocks() {}
    // Applies a host change as one arriving now and taken: the parameter's
    // own value, the store, the record and whatever the change moves.
    void takeHostChange (int hostIndex, float normalisedValue);
    // Sets a parameter's own value to the one the instance holds, without
    // telling anyone: neither the host nor the store hears of it.
    void settleOwnValueOnHeldValue (int hostIndex) noexcept;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    // This thread is publishing a silent store change of that state: not recorded.
    static inline thread_local PluginAudioParameterState* s_silentChangeState = nullptr;
    // This thread is publishing a store change of that state: its echo is not applied back.
    static inline thread_local PluginAudioParameterState* s_publishingState = nullptr;
    // The state taking a change left to the blocks on this thread (takeHostChange).
    static inline thread_local PluginAudioParameterState* s_takingLeftChange = nullptr;
    // This thread is applying a change from outside (a host, the interface, a
    // restore) to that state's store: values the store moves meanwhile are
    // published from inside the change's own notification.
    static inline thread_local PluginAudioParameterState* s_applyingChangeState = nullptr;

    // Guards the state tree: a host's save or restore (on whatever thread it
    // uses) and a change recorded on the message thread never overlap. It is
    // taken before any lock of the owner's engine; recursive, because a restore
    // changes parameters whose notifications come back here. A recorded change
    // arrives inside the host parameter's own listener lock, which a restore
    // needs too, so it never waits for this lock there: while a save or restore
    // holds it, the change is recorded once it is free (deferredRecords).
    mutable std::recursive_mutex stateLock;

protected:
    juce::AudioProcessor& processor;

    std::array<PluginFloatParameter*, FloatParam::count> floatParameters {};
    std::array<juce::AudioParameterInt*, IntParam::count> intParameters {};
    std::array<juce::AudioParameterBool*, BoolParam::count> boolParameters {};

    std::vector<int> hostToFloat;
    std::vector<int> hostToInt;
    std::vector<int> hostToBool;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState valueTreeState;

    // Written on the message thread around state calls, read on host threads.
    std::atomic<bool> serializingState { false };
    std::atomic<bool> applyingStateProperty { false };
    // Clock value of the last recorded change; 0 means none.
    std::int64_t lastTransactionTime = 0;

    // Written by a restore under stateLock.
    void setLastRestoreReport (RestoreReport report);

    // Whether a value published on this thread now reaches the host later: the
    // parameter takes it and only this state hears of it now, and it counts as
    // published inside a change (valuePublished), whose values the owner tells
    // the host itself. The base never.
    virtual bool isHostToldLater() const noexcept { return false; }

    // A store value was pushed to the host parameter of that host index,
    // insideChange when that happened inside a change from outside, where a
    // plug-in format's wrapper ignores every value that comes back (JUCE's
    // VST3 and LV2 wrappers alike), so the host does not hear it. Any thread,
    // the audio thread too: an override neither locks nor allocates, and
    // decides itself whether a value published elsewhere was heard. Does
    // nothing by default.
    virtual void valuePublished (int hostIndex, bool insideChange) noexcept;

private:
    // Kind code (0 int, 1 float, 2 bool) and store index of a host index; kind -1 for none.
    struct HostKind
    {
        int kind = -1;
        int index = -1;
    };

    HostKind findKind (int hostIndex) const noexcept;
    void recordChange (int hostIndex, const HostKind& kind);
    void recordChangeLocked (int hostIndex, const HostKind& kind);
    void recordDeferredChanges();

    // Changes that came while the state lock was taken elsewhere, recorded later
    // on the message thread.
    class DeferredRecords : public juce::AsyncUpdater
    {
    public:
        explicit DeferredRecords (PluginAudioParameterState& s) : state (s) {}
        ~DeferredRecords() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { state.recordDeferredChanges(); }

        std::mutex mutex;
        std::vector<std::pair<int, HostKind>> changes; // under mutex

    private:
        PluginAudioParameterState& state;
    };

    DeferredRecords deferredRecords { *this };
    void sendFromStateProperty (juce::AudioProcessorParameter& parameter, float normalisedValue);
    // Pushes a store value to its host parameter (setValueNotifyingHost) and
    // reports it (valuePublished).
    void publishToHost (juce::AudioProcessorParameter& parameter, float normalisedValue);

    MillisecondClock clock;
    RestoreReport lastRestoreReport; // under stateLock
    juce::StringArray unshownRestoreReport; // under stateLock
};
