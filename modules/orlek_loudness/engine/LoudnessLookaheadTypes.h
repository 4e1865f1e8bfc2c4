// The records the look-ahead evaluations and the limiter work on. Every
// LoudnessContext owns one look-ahead request (LoudnessContext::Lookahead) and
// one LimiterState and reuses them for every block; LoudnessLookaheadFeature
// reads a block timeline through a LoudnessLookaheadSource. Audio thread only,
// under the context lock: none of these may be shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "measurement/LoudnessTypes.h"
#include "dsp/RunningExtremum.h"

class LoudnessTimeline;

// Where and how an evaluation reads a block timeline.
struct LoudnessLookaheadSource
{
    // The block timeline; per block and column one measurement (detector value,
    // main-source value, third value, unused fourth). Null reads as no value.
    const LoudnessTimeline* timeline = nullptr;
    int blockIndex = 0;                 // the timeline block of the block being processed
    int blockCount = 0;                 // ring length (live) or number of blocks (analysed timeline)
    std::int64_t blocksSinceStart = 0;  // blocks processed since the stream started
    bool ring = false;                  // a context's live ring, not the engine's analysed timeline
};

// One look-ahead evaluation: which column, how far, and where the answers go.
// The callers point the result slots at their own locals before each call.
struct LoudnessLookaheadRequest
{
    LoudnessWindowType loudnessType = LOUDNESS_TYPE_MOMENTARY;
    int channel = 0;                    // ignored for linked types
    int lookaheadBlocks = 0;            // the span; negative looks back
    float* result = nullptr;
    float* companion = nullptr;
    float* thirdResult = nullptr;       // optional: the same evaluation over the third value
    float* thirdCompanion = nullptr;

    // Work space of the sorting modes. It keeps its capacity between calls, so
    // once it has grown to the span no evaluation allocates.
    std::vector<float> scratch;
};

// What the limiter knows of one channel for one block. The caller sets the
// first three fields and resets the two demands before every call; the limiter
// leaves its demands in the last two.
struct LimiterState
{
    using Window = RunningExtremum<float, std::less_equal<float>, false>;

    // The window starts with room for two block peaks so the first block does not allocate.
    LimiterState() { window.initialize (2, 1); }

    // Sets up the per-block fields for a call: no reduction and no slope limit yet.
    void prepare (float newThreshold, float newCeiling, float newGainOffsetDb) noexcept
    {
        threshold = newThreshold;
        ceiling = newCeiling;
        gainOffsetDb = newGainOffsetDb;
        immediateReductionDb = 0.0f;
        maxSlopeDbPerSample = std::numeric_limits<float>::infinity();
    }

    float threshold = 0.0f;             // dBFS
    float ceiling = 0.0f;               // dBFS
    Window window;                      // running maximum of the last two block peaks
    float gainOffsetDb = 0.0f;          // the channel's current gain delta, added to the peaks
    float immediateReductionDb = 0.0f;  // dB, <= 0: needed at once
    // Steepest upward (or least steep downward) gain movement allowed; plus
    // infinity when unconstrained.
    float maxSlopeDbPerSample = std::numeric_limits<float>::infinity();
};
