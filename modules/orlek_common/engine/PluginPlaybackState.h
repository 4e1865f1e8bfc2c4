// Whether and how the host's timeline runs, as the processor last saw it: a root
// base of the engine. The processor stores the state on every audio block; any
// thread may read it. An owner that must react to changes (the engine tells its
// listeners) overrides setPlaybackState.
//
// The framework knows only the four int values of the state; the product names
// them (PLAYBACK_STATE_... in engine/LoudnessEnums.h), so the enumeration is
// declared here without its enumerators.
#pragma once

#include <atomic>

// 0 initial, 1 no running timeline, 2 running timeline in real time, 3 running timeline offline.
enum PlaybackState : int;

class PluginPlaybackState
{
public:
    PluginPlaybackState() = default;
    virtual ~PluginPlaybackState() = default;

    PluginPlaybackState (const PluginPlaybackState&) = delete;
    PluginPlaybackState& operator= (const PluginPlaybackState&) = delete;

    virtual PlaybackState getPlaybackState() const { return static_cast<PlaybackState> (playbackState.load()); }

    // An atomic exchange.
    virtual void setPlaybackState (PlaybackState state) { exchangePlaybackState (state); }

    // Stores the state and returns the one it replaced, in one atomic step, so an
    // owner that reports changes sees each change once with its true predecessor.
    PlaybackState exchangePlaybackState (PlaybackState state)
    {
        return static_cast<PlaybackState> (playbackState.exchange (static_cast<int> (state)));
    }

    // True while a timeline runs, in real time or offline (state 2 or 3).
    virtual bool isTimeline() const
    {
        const int state = static_cast<int> (getPlaybackState());
        return state == timelineRealtime || state == timelineOffline;
    }

    virtual bool isTimelineOffline() const { return static_cast<int> (getPlaybackState()) == timelineOffline; }

protected:
    static constexpr int initial = 0;
    static constexpr int timelineRealtime = 2;
    static constexpr int timelineOffline = 3;

    std::atomic<int> playbackState { initial };
};
