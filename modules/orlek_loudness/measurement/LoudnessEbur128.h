// The measurement core: ITU-R BS.1770 / EBU R 128 quantities (momentary and
// short-term energies, gated integrated loudness, loudness range, sample and
// true peak) as free functions over one state record. LoudnessMeter owns two
// states per channel and two for the linked measurement and is the only user.
//
// Results of the int-returning operations: 0 success, 1 out of memory, 2 the
// state's mode lacks the capability.
#pragma once

#include <cstdint>

#include "LoudnessIIRFilter.h"
#include "dsp/RunningSum.h"

// Mode bits. A capability is on when all bits of its mask are set.
enum : int
{
    EBUR128_MODE_M = 0x01,
    EBUR128_MODE_S = 0x03,
    EBUR128_MODE_I = 0x05,
    EBUR128_MODE_LRA = 0x0B,
    EBUR128_MODE_SAMPLE_PEAK = 0x11,
    EBUR128_MODE_TRUE_PEAK = 0x31,
    EBUR128_MODE_HISTOGRAM = 0x40
};

enum : int
{
    EBUR128_SUCCESS = 0,
    EBUR128_ERROR_NOMEM = 1,
    EBUR128_ERROR_INVALID_MODE = 2
};

// Channel values of the channel map and their weights in every block energy.
enum : int
{
    EBUR128_UNUSED = 0,
    EBUR128_LEFT = 1,
    EBUR128_RIGHT = 2,
    EBUR128_CENTER = 3,
    EBUR128_LEFT_SURROUND = 4,
    EBUR128_RIGHT_SURROUND = 5,
    EBUR128_DUAL_MONO = 6,
    EBUR128_CHANNEL_VALUE_COUNT = 32
};

inline constexpr unsigned EBUR128_MAX_CHANNELS = 64;
inline constexpr unsigned long EBUR128_MIN_RATE = 16;
inline constexpr unsigned long EBUR128_MAX_RATE = 2822400;

struct ebur128_state_internal;

struct ebur128_state
{
    int mode = 0;
    std::uint32_t channels = 0;
    std::uint64_t sampleRate = 0;
    int weighting = 0;      // IIRContourType of the weighting filter in use
    int gainCorrection = 0; // kept with the state for its owner
    int unweighted = 0;     // samples enter the buffer without weighting
    ebur128_state_internal* internal = nullptr;
};

// The weight of a channel value in a block energy (0 for values not summed).
double ebur128_channel_weight (int channelValue) noexcept;

ebur128_state* ebur128_init (unsigned channels, unsigned long sampleRate, int mode, int runningSumKeep, int gainCorrection);
void ebur128_destroy (ebur128_state** state);
void ebur128_reset (ebur128_state* state);
// Writes the weighted-sample ring once, so that the pages behind it are
// mapped now rather than on the first pass of the thread that measures.
void ebur128_prefault (ebur128_state* state) noexcept;
// Gives the weighted-sample ring's and the running sums' pages back to the
// system; their values are lost (a reset must follow before the next add).
void ebur128_release_pages (ebur128_state* state) noexcept;

template <typename T>
int ebur128_add_frames (ebur128_state* state, const T* frames, unsigned long frameCount, double unused);
extern template int ebur128_add_frames<float> (ebur128_state*, const float*, unsigned long, double);

// ebur128_add_frames for input that like's latest add took too: the weighted
// samples, and the weighting filter's memory after them, are copied from like
// instead of filtered again, which gives the same values. Filters as
// ebur128_add_frames does when like cannot stand in (none, other channels,
// rate or weighting kind, unweighted, or a latest add of another length).
int ebur128_add_frames_like (ebur128_state* state, const float* frames, unsigned long frameCount, const ebur128_state* like);

int ebur128_calc_gating_block (ebur128_state* state, unsigned long frames, double* out, RunningSum* sum);
int ebur128_gated_loudness (ebur128_state** states, unsigned long count, double* out);
int ebur128_loudness_range_multiple (ebur128_state** states, unsigned long count, double* out);

// Accessors to the private part, for the meter and for tests.
int ebur128_get_channel (const ebur128_state* state, unsigned channel) noexcept;
void ebur128_set_channel (ebur128_state* state, unsigned channel, int value) noexcept;
std::uint64_t ebur128_block_count (const ebur128_state* state) noexcept;
std::uint64_t ebur128_audio_frames (const ebur128_state* state) noexcept; // ring buffer length in frames
std::uint64_t ebur128_samples_in_100ms (const ebur128_state* state) noexcept;
double ebur128_block_sample_peak (const ebur128_state* state, unsigned channel) noexcept; // linear, latest call
double ebur128_block_true_peak (const ebur128_state* state, unsigned channel) noexcept;   // linear, latest call
double ebur128_sample_peak (const ebur128_state* state, unsigned channel) noexcept;       // linear, since reset
double ebur128_true_peak (const ebur128_state* state, unsigned channel) noexcept;         // linear, since reset
unsigned ebur128_interpolator_factor (const ebur128_state* state) noexcept;               // 0 without true peak
// Whether the momentary and short-term sums wait while frames arrive. A waiting
// sum takes the frames it missed from the weighted buffer when it is next asked
// for through its accessor below, so every reader finds it as if it had been
// fed all along (after more than its window, it holds the newest window). For
// sums that are read on few blocks or none. By default both are fed as frames
// arrive; a reset keeps the choice.
void ebur128_defer_window_sums (ebur128_state* state, bool momentary, bool shortTerm) noexcept;
// The four running sums (null when the state was made with a keep count of 0).
RunningSum* ebur128_integrated_sum (ebur128_state* state) noexcept;
RunningSum* ebur128_range_sum (ebur128_state* state) noexcept;
RunningSum* ebur128_momentary_sum (ebur128_state* state) noexcept;
RunningSum* ebur128_short_term_sum (ebur128_state* state) noexcept;
