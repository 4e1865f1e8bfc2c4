// The single store of every parameter value of one processor instance (207
// float, 75 int and 87 bool parameters by kind and index). Every change goes
// through setFloat, setInt or setBool, which keep the value inside the
// parameter's limit and announce the change to every attached listener. The
// engine's parameter accessors derive from it; the processor, the host bridge,
// presets, state slots and the interface all read and write through it.
#pragma once

#include "params/PluginParamCatalogue.h"
#include "params/PluginParameterState.h"
#include "params/PluginParamsListener.h"
#include "params/PluginSubject.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

enum CounterType : int
{
    COUNTER_TYPE_SAMPLE = 0 // milliseconds: processed audio in capture mode, else steady time
};

class PluginParams : public PluginParameterState
{
public:
    struct FloatLimit
    {
        float min = 0.0f;
        float max = 0.0f;
        float interval = 0.0f; // recorded for the host; the store never snaps to it
        bool enabled = false;
    };

    struct IntLimit
    {
        int min = 0;
        int max = 0;
        bool enabled = false;
    };

    // Equal low and high pin the parameter; different values leave it free.
    struct BoolLimit
    {
        bool low = false;
        bool high = false;
        bool enabled = false;
    };

    // One flag per parameter of each kind.
    struct ParamFlags
    {
        std::array<bool, FloatParam::count> floats {};
        std::array<bool, IntParam::count> ints {};
        std::array<bool, BoolParam::count> bools {};

        bool get (int kind, int index) const noexcept;
    };

    // Asked before each parameter of a reset with the kind code (0 int, 1 float,
    // 2 bool) and the index; true keeps that parameter's value.
    using ResetFilter = std::function<bool (int kind, int index)>;

    // Values zero, limits disabled, no listeners, sample rate 1, tempi unknown.
    // No defaults are applied: the owner calls resetParams.
    PluginParams();
    virtual ~PluginParams();

    PluginParams (const PluginParams&) = delete;
    PluginParams& operator= (const PluginParams&) = delete;

    // Setters: an index out of range does nothing; the value is limited, stored
    // and announced with silent passed through, unless it is unchanged. An
    // unchanged value takes no lock. source is accepted for callers that name
    // where a change came from; it changes nothing.
    void setFloat (int index, float value, bool silent = false, const PluginParams* source = nullptr);
    void setInt (int index, int value, bool silent = false, const PluginParams* source = nullptr);
    void setBool (int index, bool value, bool silent = false, const PluginParams* source = nullptr);

    void setFloatLimit (int index, float a, float b, float interval);
    void setIntLimit (int index, int a, int b);
    void setBoolLimit (int index, bool low, bool high);

    // A copy: a limit may move on another thread (a host range that follows the
    // timing) while setters on any thread read it.
    FloatLimit getFloatLimit (int index) const noexcept; // out of range: a disabled limit
    const IntLimit& getIntLimit (int index) const noexcept;
    const BoolLimit& getBoolLimit (int index) const noexcept;

    // Applies the defaults of the selected groups through the setters, in the
    // catalogue's reset order.
    virtual void resetParams (bool mainGroup, bool blockSizeGroup, bool silent);
    void resetParams (bool mainGroup, bool blockSizeGroup, bool silent, const ResetFilter& filter);

    // Tells this store's listeners, which last saw previous's values (or, with
    // null, this store's unlimited values), every value in which this store differs.
    virtual void syncState (const PluginParams* previous, bool silent);
    virtual void notifyPresetLoaded();

    // Engine block size in samples, never below 32.
    virtual int getBlocksize() const;

    virtual bool getPreferDark() const;
    virtual void setPreferDark (bool preferDark);

    virtual float getCurrentSampleRate() const;
    virtual void setCurrentSampleRate (float sampleRate); // stores max(rate, 1); NaN stores 1
    virtual float getRealtimeBpm() const;
    virtual void setRealtimeBpm (float bpm);
    virtual float getLatencyBpm() const;
    virtual void setLatencyBpm (float bpm); // also becomes the realtime BPM
    virtual float getLookaheadMsForRelativeUnits() const;

    template <CounterType type>
    double getCounter() const
    {
        static_assert (type == COUNTER_TYPE_SAMPLE, "only the sample counter exists");
        return getSampleCounterMs();
    }

    // Text lookups from the catalogue; ids and names answer index 0's text for
    // any index out of range, as do all the other lookups.
    static IntParameterPresentation getIntParamPresentation (int index);
    static juce::String getFloatParamId (int index);
    static juce::String getFloatParamName (int index);
    static juce::String getFloatParamLabel (int index);
    static juce::String getFloatParamDescription (int index);
    static juce::String getIntParamId (int index);
    static juce::String getIntParamName (int index);
    static juce::String getIntParamDescription (int index);
    static juce::String getBoolParamId (int index);
    static juce::String getBoolParamName (int index);
    static juce::String getBoolParamLabel (int index);
    static juce::String getBoolParamDescription (int index);

    // An int that indexes an enumeration brought into 0..size-1 (see PluginParamCatalogue).
    int clampToChoices (int index, int value) const noexcept;

    // Fixed at construction from the catalogue.
    const ParamFlags latency;
    const ParamFlags latencyDeferred;

    // Advanced with an atomic add by the engine after each processed block.
    std::atomic<std::uint64_t> processedSamples { 0 };

    PluginSubject<PluginParamsListener> listeners;

private:
    static float limitFloat (const FloatLimit& limit, float value) noexcept;
    int limitInt (int index, int value) const noexcept;
    bool limitBool (int index, bool value) const noexcept;
    void announceFloat (int index, float oldValue, float newValue, bool silent);
    void announceInt (int index, int oldValue, int newValue, bool silent);
    void announceBool (int index, bool oldValue, bool newValue, bool silent);
    void applyDefaults (std::span<const ParamRun> runs, bool silent, const ResetFilter& filter);
    double getSampleCounterMs() const;

    // Written by the audio thread and the engine's reaction worker, read on any
    // thread (the plug-in's message thread among them).
    std::atomic<float> currentSampleRate { 1.0f };
    std::atomic<float> realtimeBpm;
    std::atomic<float> latencyBpm;

    // Atomic, as a limit may move while setters on other threads clamp to it.
    // Both ends share one word, so a reader clamps within the ends of one write.
    struct SharedFloatLimit
    {
        std::atomic<std::uint64_t> ends { 0 };
        std::atomic<float> interval { 0.0f };
        std::atomic<bool> enabled { false };
    };

    std::array<SharedFloatLimit, FloatParam::count> floatLimits {};
    std::array<IntLimit, IntParam::count> intLimits {};
    std::array<BoolLimit, BoolParam::count> boolLimits {};
};
