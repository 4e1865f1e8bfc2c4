#include "LoudnessEbur128.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double doubleMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr int histogramBins = 1000;
constexpr unsigned interpolatorTaps = 49;

// The bin tables of the histogram storage: 1000 bins of 0.1 LU from -70 to +30
// LUFS, each represented by the energy at its centre. Entry 0 of the boundaries
// is the absolute gate. They never change, so they are computed once per
// process rather than rewritten by every state that is created.
struct HistogramTables
{
    std::array<double, histogramBins> energies {};
    std::array<double, histogramBins + 1> boundaries {};

    HistogramTables()
    {
        for (int i = 0; i < histogramBins; ++i)
            energies[static_cast<size_t> (i)] = std::pow (10.0, (static_cast<double> (i) / 10.0 - 69.95 + 0.691) / 10.0);
        for (int i = 0; i <= histogramBins; ++i)
            boundaries[static_cast<size_t> (i)] = std::pow (10.0, (static_cast<double> (i) / 10.0 - 70.0 + 0.691) / 10.0);
    }
};

const HistogramTables& tables()
{
    static const HistogramTables t;
    return t;
}

constexpr double relativeGateFactor = 0.1;   // -10 LU
constexpr double minusTwentyDecibels = 0.01; // -20 LU

bool hasMode (int mode, int mask) noexcept { return (mode & mask) == mask; }

// The histogram bin of an energy at or above the absolute gate.
int findBin (double energy) noexcept
{
    const auto& b = tables().boundaries;
    int lo = 0, hi = histogramBins;
    while (hi - lo != 1)
    {
        const int mid = (lo + hi) / 2;
        if (energy >= b[static_cast<size_t> (mid)])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The first bin whose centre energy lies at or above a relative gate.
int gateStartBin (double gate) noexcept
{
    if (gate < tables().boundaries[0])
        return 0;
    int bin = findBin (gate);
    if (gate > tables().energies[static_cast<size_t> (bin)])
        ++bin;
    return bin;
}

// The true-peak oversampler: a 49-tap Hann-windowed sinc split into one
// sub-filter per phase. Each channel keeps the newest input samples in a linear
// history (the last delay - 1 samples of the previous call, then this call's),
// so that every phase is a run of multiply-adds over contiguous memory. A
// phase's taps are stored densely from its first delay index on, with zeros
// for taps too small to keep: adding 0 * x leaves every sum as it was.
struct Interpolator
{
    struct SubFilter
    {
        unsigned firstIndex = 0;
        std::vector<double> coefficient; // for delay indices firstIndex, firstIndex + 1, ...
    };

    unsigned factor = 0;
    unsigned taps = 0;
    unsigned channels = 0;
    unsigned delay = 0;
    std::vector<SubFilter> filters;
    std::vector<std::vector<double>> history; // per channel: delay - 1 + maxFrames samples
    std::uint64_t maxFrames = 0;

    void clear()
    {
        for (auto& h : history)
            std::fill (h.begin(), h.end(), 0.0);
    }
};

std::unique_ptr<Interpolator> interp_create (unsigned taps, unsigned factor, unsigned channels, std::uint64_t maxFrames)
{
    auto interp = std::make_unique<Interpolator>();
    interp->taps = taps;
    interp->factor = factor;
    interp->channels = channels;
    interp->delay = (taps + factor - 1) / factor;
    interp->maxFrames = maxFrames;
    interp->filters.resize (factor);

    std::vector<std::vector<std::pair<unsigned, double>>> kept (factor);
    for (unsigned j = 0; j < taps; ++j)
    {
        const double m = static_cast<double> (j) - static_cast<double> (taps - 1) / 2.0;
        double c = 1.0;
        if (std::abs (m) > 1e-6)
            c = std::sin (m * M_PI / factor) / (m * M_PI / factor);
        c *= 0.5 * (1.0 - std::cos (2.0 * M_PI * j / (taps - 1)));
        if (std::abs (c) > 1e-6)
            kept[j % factor].emplace_back (j / factor, c);
    }
    for (unsigned p = 0; p < factor; ++p)
    {
        auto& f = interp->filters[p];
        if (kept[p].empty())
            continue;
        f.firstIndex = kept[p].front().first;
        f.coefficient.assign (kept[p].back().first - f.firstIndex + 1, 0.0);
        for (const auto& [index, c] : kept[p])
            f.coefficient[index - f.firstIndex] = c;
    }

    interp->history.assign (channels, std::vector<double> (static_cast<size_t> (interp->delay - 1 + maxFrames), 0.0));
    return interp;
}

double channelWeight (int value) noexcept
{
    switch (value)
    {
        case 1: case 2: case 3: case 7: case 8:
            return 1.0;
        case 4: case 5: case 9: case 10: case 11: case 12:
            return 1.41;
        case EBUR128_DUAL_MONO:
            return 2.0;
        default:
            return (value >= 13 && value <= 31) ? 1.0 : 0.0;
    }
}

void setDefaultChannelMap (std::vector<int>& map)
{
    const auto n = map.size();
    if (n == 4)
    {
        map = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
        return;
    }
    if (n == 5)
    {
        map = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
        return;
    }
    static constexpr int firstSix[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                        EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
    for (size_t i = 0; i < n; ++i)
        map[i] = i < 6 ? firstSix[i] : EBUR128_UNUSED;
}

// The weighted-sample ring: seconds of audio per channel, on pages of its own.
struct FreeDeleter
{
    std::size_t bytes = 0;
    void operator() (double* p) const noexcept { PluginPageMemory::release (p, bytes); }
};
} // namespace

struct ebur128_state_internal
{
    std::unique_ptr<double, FreeDeleter> audio; // weighted samples, interleaved ring
    std::uint64_t audioFrames = 0;
    std::uint64_t audioIndex = 0; // in values (frames x channels)
    std::uint64_t neededFrames = 0;
    std::vector<int> channelMap;
    std::uint64_t samplesIn100ms = 0;
    std::array<LoudnessIIRFilter, IIR_CONTOUR_COUNT> filters;

    std::vector<double> blockList; // used without histogram storage
    std::uint64_t blockCount = 0;
    std::vector<double> shortTermList;

    int useHistogram = 0;
    std::vector<std::uint64_t> blockHistogram;
    std::vector<std::uint64_t> shortTermHistogram;
    std::uint64_t shortTermFrameCounter = 0;

    std::vector<double> samplePeak, blockSamplePeak, truePeak, blockTruePeak;
    std::unique_ptr<Interpolator> interp;

    std::uint64_t windowMs = 0;
    std::uint64_t history = std::numeric_limits<std::uint64_t>::max();

    std::unique_ptr<RunningSum> integratedSum, rangeSum, momentarySum, shortTermSum;
    int runningSumKeep = 0;

    // A deferred window sum is not fed while frames arrive; it counts the
    // frames it has yet to take from the buffer when it is next asked for.
    bool deferMomentary = false, deferShortTerm = false;
    std::uint64_t momentaryBehind = 0, shortTermBehind = 0;

    std::uint64_t latestFrames = 0; // frames of the latest add, now the newest in the buffer
    int wrapped = 0;
    int initialMode = 0;
};

double ebur128_channel_weight (int channelValue) noexcept { return channelWeight (channelValue); }

ebur128_state* ebur128_init (unsigned channels, unsigned long sampleRate, int mode, int runningSumKeep, int gainCorrection)
{
    if (channels < 1 || channels > EBUR128_MAX_CHANNELS || sampleRate < EBUR128_MIN_RATE || sampleRate > EBUR128_MAX_RATE)
        return nullptr;
    if ((mode & EBUR128_MODE_M) == 0)
        return nullptr;

    try
    {
        auto state = std::make_unique<ebur128_state>();
        auto in = std::make_unique<ebur128_state_internal>();

        state->mode = mode;
        state->channels = channels;
        state->sampleRate = sampleRate;
        state->weighting = IIR_CONTOUR_K_WEIGHTING;
        state->gainCorrection = gainCorrection;
        state->unweighted = 0;

        in->channelMap.assign (channels, EBUR128_UNUSED);
        setDefaultChannelMap (in->channelMap);
        in->samplePeak.assign (channels, 0.0);
        in->blockSamplePeak.assign (channels, 0.0);
        in->truePeak.assign (channels, 0.0);
        in->blockTruePeak.assign (channels, 0.0);
        in->useHistogram = (mode & EBUR128_MODE_HISTOGRAM) != 0 ? 1 : 0;
        in->samplesIn100ms = (static_cast<std::uint64_t> (sampleRate) + 5) / 10;
        in->initialMode = mode;
        in->windowMs = hasMode (mode, EBUR128_MODE_S) ? 3000 : 400;

        const auto s100 = in->samplesIn100ms;
        if (runningSumKeep != 0)
        {
            const auto makeSum = [channels] (std::uint64_t window) {
                auto sum = std::make_unique<RunningSum>();
                sum->initialize (static_cast<unsigned long> (window), channels);
                return sum;
            };
            in->integratedSum = makeSum (4 * s100);
            // The range sum is fed only in loudness-range mode, which only
            // initialisation can give a state; without it, its three seconds
            // per channel would be held for nothing.
            if (hasMode (mode, EBUR128_MODE_LRA))
                in->rangeSum = makeSum (30 * s100);
            in->momentarySum = makeSum (4 * s100);
            in->shortTermSum = makeSum (30 * s100);
        }
        in->runningSumKeep = runningSumKeep;

        auto frames = in->windowMs * static_cast<std::uint64_t> (sampleRate) / 1000;
        if (frames % s100 != 0)
            frames = (frames / s100 + 1) * s100;
        // At the lowest rates 100 ms rounds up (16 Hz gives 2 frames), so the
        // window can come out shorter than the first 400 ms step, which would
        // then be written past the end, or than the 3 s the short-term reads.
        frames = std::max (frames, (hasMode (mode, EBUR128_MODE_S) ? 30 : 4) * s100);
        in->audioFrames = frames;
        // Not zeroed: a block reads only values written since the start or the
        // last reset (the wrapped flag guards the rest), and clearing megabytes
        // for every state made building a meter cost more than measuring.
        const auto audioBytes = static_cast<size_t> (frames * channels) * sizeof (double);
        in->audio = std::unique_ptr<double, FreeDeleter> (static_cast<double*> (PluginPageMemory::allocate (audioBytes)),
                                                          FreeDeleter { audioBytes });

        for (int k = 0; k < IIR_CONTOUR_COUNT; ++k)
            in->filters[static_cast<size_t> (k)].initialize (static_cast<IIRContourType> (k), static_cast<int> (channels),
                                                             static_cast<double> (sampleRate));

        if (in->useHistogram)
        {
            in->blockHistogram.assign (histogramBins, 0);
            in->shortTermHistogram.assign (histogramBins, 0);
        }

        if (sampleRate < 192000)
        {
            const unsigned factor = sampleRate < 96000 ? 4u : 2u;
            in->interp = interp_create (interpolatorTaps, factor, channels, 4 * s100);
        }

        in->neededFrames = 4 * s100;
        in->audioIndex = 0;
        in->wrapped = 0;
        (void) tables();

        state->internal = in.release();
        return state.release();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    catch (const std::length_error&)
    {
        return nullptr;
    }
}

void ebur128_destroy (ebur128_state** state)
{
    if (state == nullptr || *state == nullptr)
        return;
    delete (*state)->internal;
    delete *state;
    *state = nullptr;
}

void ebur128_reset (ebur128_state* st)
{
    if (st == nullptr)
        return;
    auto* in = st->internal;

    st->mode = in->initialMode;
    st->weighting = IIR_CONTOUR_K_WEIGHTING;
    st->unweighted = 0;
    setDefaultChannelMap (in->channelMap);
    std::fill (in->samplePeak.begin(), in->samplePeak.end(), 0.0);
    std::fill (in->blockSamplePeak.begin(), in->blockSamplePeak.end(), 0.0);
    std::fill (in->truePeak.begin(), in->truePeak.end(), 0.0);
    std::fill (in->blockTruePeak.begin(), in->blockTruePeak.end(), 0.0);

    const auto s100 = in->samplesIn100ms;
    const auto restart = [] (RunningSum* sum, std::uint64_t standard) {
        if (sum == nullptr)
            return;
        sum->clear();
        if (sum->windowLength != standard)
            sum->resize (static_cast<unsigned long> (standard));
    };
    restart (in->integratedSum.get(), 4 * s100);
    restart (in->rangeSum.get(), 30 * s100);
    restart (in->momentarySum.get(), 4 * s100);
    restart (in->shortTermSum.get(), 30 * s100);

    for (auto& f : in->filters)
        f.reset();

    std::fill (in->blockHistogram.begin(), in->blockHistogram.end(), 0);
    std::fill (in->shortTermHistogram.begin(), in->shortTermHistogram.end(), 0);
    in->blockList.clear();
    in->shortTermList.clear();
    in->blockCount = 0;
    in->history = std::numeric_limits<std::uint64_t>::max();
    in->shortTermFrameCounter = 0;

    if (in->interp != nullptr)
        in->interp->clear();

    in->neededFrames = 4 * s100;
    in->audioIndex = 0;
    in->wrapped = 0;
    in->momentaryBehind = 0;
    in->shortTermBehind = 0;
    in->latestFrames = 0;
}

namespace
{
// Four doubles as one value: one AVX register, two SSE2 ones. (A wider value
// than the target's registers makes the compiler assemble each load and sum
// element by element through the stack, which cost twenty times as much.)
using Double4 = double __attribute__ ((vector_size (32)));
using Float4 = float __attribute__ ((vector_size (16)));

// Raises each lane of peaks to the absolute value of its output, as float.
// A NaN output compares false and leaves its lane as it was, as std::max
// passes over it.
__attribute__ ((always_inline)) inline void raiseLanes (Float4& peaks, Double4 outputs)
{
    Float4 v = __builtin_convertvector (outputs, Float4);
    v = v < 0.0f ? -v : v;
    peaks = v > peaks ? v : peaks;
}

// The largest absolute outputs over a group of 4 * V outputs of one phase
// starting at output i, into the lanes of peaks: V independent vector sums, so
// that V additions are in flight at once rather than waiting on one another.
template <int V>
__attribute__ ((always_inline)) inline void groupPeak (const double* co, std::ptrdiff_t taps, const double* base,
                                                       std::ptrdiff_t i, Float4& peaks)
{
    Double4 sums[V] = {};
    for (std::ptrdiff_t k = 0; k < taps; ++k)
    {
        const double c = co[k];
        const double* xp = base + i - k;
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
        {
            Double4 x;
            std::memcpy (&x, xp + 4 * v, sizeof (x));
            const Double4 product = x * c;
            sums[v] += product;
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v)
        raiseLanes (peaks, sums[v]);
}

// The largest absolute output of one phase over n inputs starting at x (the
// history before x holds the older inputs). Up to 32 outputs are computed side
// by side in vector lanes; each lane still multiplies and adds its taps in
// delay-index order, exactly as one output alone would (no multiply-add is
// contracted here), so the result does not depend on the instruction set or
// the grouping. Built for AVX-512, AVX2 and the baseline, picked at load time;
// a ThreadSanitizer build keeps the baseline only, because the loader runs the
// clones' resolver before the sanitiser's runtime is ready.
#if defined(__SANITIZE_THREAD__)
 #define ORLEK_PHASE_PEAK_CLONES
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define ORLEK_PHASE_PEAK_CLONES
 #endif
#endif
#ifndef ORLEK_PHASE_PEAK_CLONES
 #define ORLEK_PHASE_PEAK_CLONES target_clones ("avx512f", "avx2", "default"),
#endif
__attribute__ ((ORLEK_PHASE_PEAK_CLONES optimize ("fp-contract=off")))
float phasePeak (const Interpolator::SubFilter& f, const double* x, std::ptrdiff_t n)
{
    if (f.coefficient.empty())
        return 0.0f;
    const double* co = f.coefficient.data();
    const auto taps = static_cast<std::ptrdiff_t> (f.coefficient.size());
    const double* base = x - static_cast<std::ptrdiff_t> (f.firstIndex);

    Float4 peaks = {};
    std::ptrdiff_t i = 0;
    for (; i + 32 <= n; i += 32)
        groupPeak<8> (co, taps, base, i, peaks);
    for (; i + 16 <= n; i += 16)
        groupPeak<4> (co, taps, base, i, peaks);
    for (; i + 4 <= n; i += 4)
        groupPeak<1> (co, taps, base, i, peaks);

    float peak = 0.0f;
    for (int lane = 0; lane < 4; ++lane)
        peak = std::max (peak, peaks[lane]);
    for (; i < n; ++i)
    {
        double acc = 0.0;
        for (std::ptrdiff_t k = 0; k < taps; ++k)
            acc += base[i - k] * co[k];
        peak = std::max (peak, std::abs (static_cast<float> (acc)));
    }
    return peak;
}

// The largest absolute oversampled value of each channel for n new frames.
// Each output is the phase's taps applied to the newest inputs in delay-index
// order, summed in double and stored as float, as the delay-line form would.
void truePeakScan (Interpolator& ip, const float* src, std::uint64_t n, unsigned channels, double* blockTruePeak)
{
    const auto keep = static_cast<std::ptrdiff_t> (ip.delay - 1);
    const auto frames = static_cast<std::ptrdiff_t> (n);

    for (unsigned c = 0; c < channels; ++c)
    {
        double* h = ip.history[c].data();
        for (std::ptrdiff_t i = 0; i < frames; ++i)
            h[keep + i] = static_cast<double> (src[i * channels + c]);

        float maxAbs = 0.0f;
        for (const auto& f : ip.filters)
            maxAbs = std::max (maxAbs, phasePeak (f, h + keep, frames));
        blockTruePeak[c] = std::max (blockTruePeak[c], static_cast<double> (maxAbs));

        // Keep the newest delay - 1 inputs for the next call.
        std::copy (h + frames, h + frames + keep, h);
    }
}

// Raises peaks[c] to the largest absolute value of channel c over n frames of
// interleaved samples. NaNs are passed over as std::max passes over them, so
// the result equals the scalar scan's. One, two or four channels are scanned
// four samples at a time: every lane then holds one channel throughout.
void raiseAbsolutePeaks (const float* src, std::uint64_t n, unsigned channels, double* peaks) noexcept
{
    std::uint64_t i = 0; // frames done
#if defined(__SSE2__)
    if (channels == 1 || channels == 2 || channels == 4)
    {
        const std::uint64_t framesPerVector = 4 / channels;
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
        for (; i + 2 * framesPerVector <= n; i += 2 * framesPerVector)
        {
            const float* p = src + i * channels;
            // maxps yields its second operand when either is NaN: the running maxima stay.
            low = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (p), signMask), low);
            high = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (p + 4), signMask), high);
        }
        alignas (16) float lanes[8];
        _mm_store_ps (lanes, low);
        _mm_store_ps (lanes + 4, high);
        for (unsigned lane = 0; lane < 8; ++lane)
            peaks[lane % channels] = std::max (peaks[lane % channels], static_cast<double> (lanes[lane]));
    }
#endif
    for (unsigned c = 0; c < channels; ++c)
    {
        double peak = peaks[c];
        for (std::uint64_t f = i; f < n; ++f)
            peak = std::max (peak, std::abs (static_cast<double> (src[f * channels + c])));
        peaks[c] = peak;
    }
}

// Copies frames weighted samples of like's buffer, from the frame first on
// (wrapping), to out: what the weighting filter would write for the same input.
void copyWeighted (const ebur128_state* like, std::uint64_t first, std::uint64_t frames, double* out)
{
    const auto* from = like->internal;
    const unsigned channels = like->channels;
    const std::uint64_t toEnd = std::min (frames, from->audioFrames - first);
    std::copy_n (from->audio.get() + first * channels, toEnd * channels, out);
    std::copy_n (from->audio.get(), (frames - toEnd) * channels, out + toEnd * channels);
}

// like (null for none): a state whose latest add weighted the same input; its
// weighted samples from the frame likeFirst on are taken instead of filtering.
template <typename T>
void ebur128_filter (ebur128_state* st, const T* src, std::uint64_t frames, const ebur128_state* like, std::uint64_t likeFirst)
{
    auto* in = st->internal;
    const unsigned channels = st->channels;
    double* audio = in->audio.get() + in->audioIndex;

    if (hasMode (st->mode, EBUR128_MODE_SAMPLE_PEAK))
        raiseAbsolutePeaks (src, frames, channels, in->blockSamplePeak.data());

    if (hasMode (st->mode, EBUR128_MODE_TRUE_PEAK) && in->interp != nullptr)
        truePeakScan (*in->interp, src, frames, channels, in->blockTruePeak.data());

    if (st->unweighted != 0)
    {
        for (std::uint64_t i = 0; i < frames * channels; ++i)
            audio[i] = static_cast<double> (src[i]);
    }
    else if (like != nullptr)
    {
        copyWeighted (like, likeFirst, frames, audio);
    }
    else
    {
        const int w = (st->weighting >= 0 && st->weighting < IIR_CONTOUR_COUNT) ? st->weighting : 0;
        in->filters[static_cast<size_t> (w)].process (src, audio, static_cast<int> (frames), 1.0);
    }

    if (in->runningSumKeep != 0)
    {
        RunningSum* sums[4] = {};
        int used = 0;
        if (hasMode (st->mode, EBUR128_MODE_M))
        {
            if (in->deferMomentary)
                in->momentaryBehind += frames;
            else
                sums[used++] = in->momentarySum.get();
        }
        if (hasMode (st->mode, EBUR128_MODE_S))
        {
            if (in->deferShortTerm)
                in->shortTermBehind += frames;
            else
                sums[used++] = in->shortTermSum.get();
        }
        if (hasMode (st->mode, EBUR128_MODE_I))
            sums[used++] = in->integratedSum.get();
        if (hasMode (st->mode, EBUR128_MODE_LRA))
            sums[used++] = in->rangeSum.get();

        // Every (sum, channel) pair is a chain of dependent additions; four
        // chains at a time keep as many additions in flight.
        RunningSum::SquaresChain group[4];
        int grouped = 0;
        const auto size = static_cast<size_t> (frames);
        const auto flush = [&group, &grouped, channels, size]
        {
            int k = 0;
            for (; k + 4 <= grouped; k += 4)
                RunningSum::addSquaresJointly ({ group[k], group[k + 1], group[k + 2], group[k + 3] }, channels, size);
            for (; k + 2 <= grouped; k += 2)
                RunningSum::addSquaresJointly ({ group[k], group[k + 1] }, channels, size);
            if (k < grouped)
                group[k].sum->addSquares (group[k].values, channels, size, group[k].channel);
            grouped = 0;
        };

        for (unsigned c = 0; c < channels; ++c)
        {
            if (in->channelMap[c] == EBUR128_UNUSED)
                continue;
            for (int s = 0; s < used; ++s)
            {
                group[grouped++] = { sums[s], c, audio + c };
                if (grouped == 4)
                    flush();
            }
        }
        flush();
    }
}

int storeShortTermBlock (ebur128_state_internal* in, double energy)
{
    if (energy < tables().boundaries[0])
        return EBUR128_SUCCESS;
    if (in->useHistogram)
    {
        ++in->shortTermHistogram[static_cast<size_t> (findBin (energy))];
        return EBUR128_SUCCESS;
    }
    try
    {
        in->shortTermList.push_back (energy);
    }
    catch (const std::bad_alloc&)
    {
        return EBUR128_ERROR_NOMEM;
    }
    return EBUR128_SUCCESS;
}
} // namespace

namespace
{
// Whether like's latest add weighted frameCount frames exactly as st would
// weigh them: same channels, rate and weighting kind, both weighted.
bool weighsLike (const ebur128_state* st, const ebur128_state* like, unsigned long frameCount) noexcept
{
    return like != nullptr && like != st && like->channels == st->channels && like->sampleRate == st->sampleRate
        && like->weighting == st->weighting && like->unweighted == 0 && st->unweighted == 0
        && like->internal->latestFrames == frameCount && frameCount <= like->internal->audioFrames;
}

template <typename T>
int addFrames (ebur128_state* st, const T* src, unsigned long frameCount, const ebur128_state* like)
{
    if (st == nullptr)
        return EBUR128_SUCCESS;
    auto* in = st->internal;
    const unsigned channels = st->channels;
    const auto s100 = in->samplesIn100ms;

    // The frame of like's buffer where its latest add begins.
    std::uint64_t likeFirst = 0;
    if (like != nullptr)
    {
        const auto* from = like->internal;
        const std::uint64_t end = from->audioIndex / channels;
        likeFirst = (end + from->audioFrames - frameCount) % from->audioFrames;
    }
    const auto likeAt = [like, likeFirst] (std::uint64_t done) {
        return like != nullptr ? (likeFirst + done) % like->internal->audioFrames : 0;
    };
    std::uint64_t done = 0;

    std::fill (in->blockSamplePeak.begin(), in->blockSamplePeak.end(), 0.0);
    std::fill (in->blockTruePeak.begin(), in->blockTruePeak.end(), 0.0);

    std::uint64_t remaining = frameCount;
    while (remaining > 0)
    {
        if (remaining >= in->neededFrames)
        {
            const auto needed = in->neededFrames;
            ebur128_filter (st, src, needed, like, likeAt (done));
            done += needed;
            in->audioIndex += needed * channels;

            if (hasMode (st->mode, EBUR128_MODE_I))
            {
                if (ebur128_calc_gating_block (st, static_cast<unsigned long> (4 * s100), nullptr, in->integratedSum.get())
                    == EBUR128_ERROR_NOMEM)
                    return EBUR128_ERROR_NOMEM;
            }
            if (hasMode (st->mode, EBUR128_MODE_LRA))
            {
                in->shortTermFrameCounter += needed;
                if (in->shortTermFrameCounter == 30 * s100 && in->audioFrames >= 30 * s100)
                {
                    double energy = 0.0;
                    ebur128_calc_gating_block (st, static_cast<unsigned long> (30 * s100), &energy, in->rangeSum.get());
                    if (storeShortTermBlock (in, energy) != EBUR128_SUCCESS)
                        return EBUR128_ERROR_NOMEM;
                    in->shortTermFrameCounter = 29 * s100;
                }
            }
            in->neededFrames = s100;
            if (in->audioIndex == in->audioFrames * channels)
            {
                in->audioIndex = 0;
                in->wrapped = 1;
            }
            src += needed * channels;
            remaining -= needed;
        }
        else
        {
            ebur128_filter (st, src, remaining, like, likeAt (done));
            in->audioIndex += remaining * channels;
            if (hasMode (st->mode, EBUR128_MODE_LRA))
                in->shortTermFrameCounter += remaining;
            in->neededFrames -= remaining;
            remaining = 0;
        }
    }

    for (unsigned c = 0; c < channels; ++c)
    {
        in->samplePeak[c] = std::max (in->samplePeak[c], in->blockSamplePeak[c]);
        in->truePeak[c] = std::max (in->truePeak[c], in->blockTruePeak[c]);
    }

    // The filter takes up where like's left off, as if it had run over the same input.
    if (like != nullptr)
    {
        const auto w = static_cast<size_t> ((st->weighting >= 0 && st->weighting < IIR_CONTOUR_COUNT) ? st->weighting : 0);
        in->filters[w] = like->internal->filters[w];
    }
    in->latestFrames = frameCount;
    return EBUR128_SUCCESS;
}
} // namespace

template <typename T>
int ebur128_add_frames (ebur128_state* st, const T* src, unsigned long frameCount, double)
{
    return addFrames (st, src, frameCount, nullptr);
}

template int ebur128_add_frames<float> (ebur128_state*, const float*, unsigned long, double);

int ebur128_add_frames_like (ebur128_state* st, const float* src, unsigned long frameCount, const ebur128_state* like)
{
    if (st == nullptr)
        return EBUR128_SUCCESS;
    return addFrames (st, src, frameCount, weighsLike (st, like, frameCount) ? like : nullptr);
}

int ebur128_calc_gating_block (ebur128_state* st, unsigned long frames, double* out, RunningSum* sum)
{
    auto* in = st->internal;
    const unsigned channels = st->channels;
    const double* audio = in->audio.get();
    const std::uint64_t f = frames;

    double total = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        const int value = in->channelMap[c];
        if (value == EBUR128_UNUSED)
            continue;

        double energy = 0.0;
        if (sum != nullptr)
        {
            energy = sum->channels[c].windowSum;
        }
        else
        {
            const std::uint64_t before = in->audioIndex / channels; // frames before the write position
            const std::uint64_t recent = std::min (f, before);
            for (std::uint64_t i = before - recent; i < before; ++i)
            {
                const double v = audio[i * channels + c];
                energy += v * v;
            }
            if (recent < f && in->wrapped)
            {
                const std::uint64_t rest = std::min (f - recent, in->audioFrames);
                for (std::uint64_t i = in->audioFrames - rest; i < in->audioFrames; ++i)
                {
                    const double v = audio[i * channels + c];
                    energy += v * v;
                }
            }
        }
        total += energy * channelWeight (value);
    }

    const double e = f > 0 ? total / static_cast<double> (f) : 0.0;
    if (out != nullptr)
    {
        *out = e;
        return EBUR128_SUCCESS;
    }

    if (e >= tables().boundaries[0])
    {
        if (in->useHistogram)
        {
            ++in->blockHistogram[static_cast<size_t> (findBin (e))];
        }
        else
        {
            try
            {
                in->blockList.push_back (e);
            }
            catch (const std::bad_alloc&)
            {
                return EBUR128_ERROR_NOMEM;
            }
        }
        ++in->blockCount;
    }
    return EBUR128_SUCCESS;
}

int ebur128_gated_loudness (ebur128_state** states, unsigned long count, double* out)
{
    if (states == nullptr || count == 0)
    {
        if (out != nullptr)
            *out = doubleMinusInfinity;
        return EBUR128_SUCCESS;
    }
    for (unsigned long s = 0; s < count; ++s)
        if (states[s] != nullptr && ! hasMode (states[s]->mode, EBUR128_MODE_I))
            return EBUR128_ERROR_INVALID_MODE;

    // Several states pool their blocks, as if they were one programme. Blocks
    // count from a histogram's start bin on, and from a list when at or above
    // the gate.
    const auto pool = [states, count] (int startBin, double gate, double& n, double& sumEnergy) {
        const auto& t = tables();
        n = 0.0;
        sumEnergy = 0.0;
        for (unsigned long s = 0; s < count; ++s)
        {
            if (states[s] == nullptr)
                continue;
            const auto* in = states[s]->internal;
            if (in->useHistogram)
            {
                for (int i = startBin; i < histogramBins; ++i)
                {
                    const auto k = static_cast<double> (in->blockHistogram[static_cast<size_t> (i)]);
                    n += k;
                    sumEnergy += k * t.energies[static_cast<size_t> (i)];
                }
            }
            else
            {
                for (double e : in->blockList)
                    if (e >= gate)
                    {
                        n += 1.0;
                        sumEnergy += e;
                    }
            }
        }
    };

    double n = 0.0, sumEnergy = 0.0;
    pool (0, doubleMinusInfinity, n, sumEnergy);
    if (n == 0.0)
    {
        *out = doubleMinusInfinity;
        return EBUR128_SUCCESS;
    }

    const double gate = sumEnergy / n * relativeGateFactor;
    pool (gateStartBin (gate), gate, n, sumEnergy);

    *out = n == 0.0 ? doubleMinusInfinity : 10.0 * std::log10 (sumEnergy / n) - 0.691;
    return EBUR128_SUCCESS;
}

namespace
{
double rangeFromHistogram (const std::vector<std::uint64_t>& bins)
{
    const auto& t = tables();
    double n = 0.0, sumEnergy = 0.0;
    for (int i = 0; i < histogramBins; ++i)
    {
        const auto k = static_cast<double> (bins[static_cast<size_t> (i)]);
        n += k;
        sumEnergy += k * t.energies[static_cast<size_t> (i)];
    }
    if (n == 0.0)
        return 0.0;

    const int start = gateStartBin (sumEnergy / n * minusTwentyDecibels);
    if (start >= histogramBins)
        return 0.0;

    std::uint64_t gated = 0;
    for (int i = start; i < histogramBins; ++i)
        gated += bins[static_cast<size_t> (i)];
    if (gated == 0)
        return 0.0;

    const auto low = static_cast<std::uint64_t> (static_cast<double> (gated - 1) * 0.1 + 0.5);
    const auto high = static_cast<std::uint64_t> (static_cast<double> (gated - 1) * 0.95 + 0.5);

    // Walk the bins adding their counts: the first bin after which the count
    // exceeds low gives the low energy; go on until it exceeds high.
    std::uint64_t running = 0;
    int i = start;
    for (; i < histogramBins; ++i)
    {
        running += bins[static_cast<size_t> (i)];
        if (running > low)
            break;
    }
    const double lowEnergy = t.energies[static_cast<size_t> (i)];
    while (running <= high && i + 1 < histogramBins)
    {
        ++i;
        running += bins[static_cast<size_t> (i)];
    }
    const double highEnergy = t.energies[static_cast<size_t> (i)];

    return (10.0 * std::log10 (highEnergy) - 0.691) - (10.0 * std::log10 (lowEnergy) - 0.691);
}

double rangeFromList (std::vector<double> energies)
{
    if (energies.empty())
        return 0.0;
    std::sort (energies.begin(), energies.end());
    double mean = 0.0;
    for (double e : energies)
        mean += e;
    mean /= static_cast<double> (energies.size());
    const double gate = mean * minusTwentyDecibels;

    const auto first = std::lower_bound (energies.begin(), energies.end(), gate);
    const auto gated = static_cast<std::uint64_t> (energies.end() - first);
    if (gated == 0)
        return 0.0;
    const auto low = static_cast<std::uint64_t> (static_cast<double> (gated - 1) * 0.1 + 0.5);
    const auto high = static_cast<std::uint64_t> (static_cast<double> (gated - 1) * 0.95 + 0.5);
    const double lowEnergy = *(first + static_cast<std::ptrdiff_t> (low));
    const double highEnergy = *(first + static_cast<std::ptrdiff_t> (high));
    return (10.0 * std::log10 (highEnergy) - 0.691) - (10.0 * std::log10 (lowEnergy) - 0.691);
}
} // namespace

int ebur128_loudness_range_multiple (ebur128_state** states, unsigned long count, double* out)
{
    if (states == nullptr || count == 0)
    {
        if (out != nullptr)
            *out = 0.0;
        return EBUR128_SUCCESS;
    }
    bool allHistogram = true;
    for (unsigned long s = 0; s < count; ++s)
    {
        if (states[s] == nullptr)
            continue;
        if (! hasMode (states[s]->mode, EBUR128_MODE_LRA))
            return EBUR128_ERROR_INVALID_MODE;
        allHistogram = allHistogram && states[s]->internal->useHistogram != 0;
    }

    try
    {
        if (allHistogram)
        {
            std::vector<std::uint64_t> bins (histogramBins, 0);
            for (unsigned long s = 0; s < count; ++s)
                if (states[s] != nullptr)
                    for (int i = 0; i < histogramBins; ++i)
                        bins[static_cast<size_t> (i)] += states[s]->internal->shortTermHistogram[static_cast<size_t> (i)];
            *out = rangeFromHistogram (bins);
            return EBUR128_SUCCESS;
        }

        // Mixed or list storage: every block as an energy of its own (a
        // histogram bin stands for its count of blocks at its centre energy).
        std::vector<double> energies;
        for (unsigned long s = 0; s < count; ++s)
        {
            if (states[s] == nullptr)
                continue;
            const auto* in = states[s]->internal;
            if (in->useHistogram)
            {
                for (int i = 0; i < histogramBins; ++i)
                    energies.insert (energies.end(), in->shortTermHistogram[static_cast<size_t> (i)],
                                     tables().energies[static_cast<size_t> (i)]);
            }
            else
            {
                energies.insert (energies.end(), in->shortTermList.begin(), in->shortTermList.end());
            }
        }
        *out = rangeFromList (std::move (energies));
        return EBUR128_SUCCESS;
    }
    catch (const std::bad_alloc&)
    {
        return EBUR128_ERROR_NOMEM;
    }
}

int ebur128_get_channel (const ebur128_state* st, unsigned channel) noexcept
{
    if (st == nullptr || channel >= st->channels)
        return EBUR128_UNUSED;
    return st->internal->channelMap[channel];
}

void ebur128_set_channel (ebur128_state* st, unsigned channel, int value) noexcept
{
    if (st == nullptr || channel >= st->channels)
        return;
    // Frames a deferred sum missed count with the map they arrived under.
    ebur128_momentary_sum (st);
    ebur128_short_term_sum (st);
    st->internal->channelMap[channel] = value;
}

std::uint64_t ebur128_block_count (const ebur128_state* st) noexcept { return st != nullptr ? st->internal->blockCount : 0; }
void ebur128_prefault (ebur128_state* st) noexcept
{
    if (st == nullptr || st->internal->audio == nullptr)
        return;
    auto* in = st->internal;
    PluginPageMemory::populate (in->audio.get(), static_cast<size_t> (in->audioFrames * st->channels) * sizeof (double));
    for (auto* sum : { in->integratedSum.get(), in->rangeSum.get(), in->momentarySum.get(), in->shortTermSum.get() })
        if (sum != nullptr)
            sum->prefault();
}

void ebur128_release_pages (ebur128_state* st) noexcept
{
    if (st == nullptr || st->internal->audio == nullptr)
        return;
    auto* in = st->internal;
    PluginPageMemory::clearAndGiveBack (in->audio.get(), static_cast<size_t> (in->audioFrames * st->channels) * sizeof (double));
    for (auto* sum : { in->integratedSum.get(), in->rangeSum.get(), in->momentarySum.get(), in->shortTermSum.get() })
        if (sum != nullptr)
            sum->releasePages();
}

std::uint64_t ebur128_audio_frames (const ebur128_state* st) noexcept { return st != nullptr ? st->internal->audioFrames : 0; }
std::uint64_t ebur128_samples_in_100ms (const ebur128_state* st) noexcept { return st != nullptr ? st->internal->samplesIn100ms : 0; }

double ebur128_block_sample_peak (const ebur128_state* st, unsigned channel) noexcept
{
    return (st != nullptr && channel < st->channels) ? st->internal->blockSamplePeak[channel] : 0.0;
}

double ebur128_block_true_peak (const ebur128_state* st, unsigned channel) noexcept
{
    return (st != nullptr && channel < st->channels) ? st->internal->blockTruePeak[channel] : 0.0;
}

double ebur128_sample_peak (const ebur128_state* st, unsigned channel) noexcept
{
    return (st != nullptr && channel < st->channels) ? st->internal->samplePeak[channel] : 0.0;
}

double ebur128_true_peak (const ebur128_state* st, unsigned channel) noexcept
{
    return (st != nullptr && channel < st->channels) ? st->internal->truePeak[channel] : 0.0;
}

unsigned ebur128_interpolator_factor (const ebur128_state* st) noexcept
{
    return (st != nullptr && st->internal->interp != nullptr) ? st->internal->interp->factor : 0u;
}

RunningSum* ebur128_integrated_sum (ebur128_state* st) noexcept { return st != nullptr ? st->internal->integratedSum.get() : nullptr; }
RunningSum* ebur128_range_sum (ebur128_state* st) noexcept { return st != nullptr ? st->internal->rangeSum.get() : nullptr; }
namespace
{
// Brings a deferred window sum up to date: it takes the frames it missed from
// the weighted buffer, in order, as it would have taken them on arrival. When
// it missed more than its window (or the buffer no longer holds what it
// missed) it restarts with the newest window the buffer holds, which is what
// its window covers either way.
void catchUp (ebur128_state* st, RunningSum* sum, std::uint64_t& behind)
{
    if (sum == nullptr || behind == 0)
    {
        behind = 0;
        return;
    }

    auto* in = st->internal;
    const unsigned channels = st->channels;
    const std::uint64_t end = in->audioIndex / channels; // frames before the write position
    const std::uint64_t held = in->wrapped ? in->audioFrames : end;

    std::uint64_t frames = behind;
    if (frames > sum->windowLength || frames > held)
    {
        frames = std::min<std::uint64_t> (sum->windowLength, held);
        sum->clear();
    }
    behind = 0;

    // The missed frames end at the write position: the end of the buffer's
    // older part first when they wrap, then its start.
    const std::uint64_t fromStart = std::min (frames, end);
    const std::uint64_t fromEnd = frames - fromStart;
    const double* audio = in->audio.get();

    for (unsigned c = 0; c < channels; ++c)
    {
        if (in->channelMap[c] == EBUR128_UNUSED)
            continue;
        if (fromEnd > 0)
            sum->addSquares (audio + (in->audioFrames - fromEnd) * channels + c, channels, static_cast<size_t> (fromEnd), c);
        if (fromStart > 0)
            sum->addSquares (audio + (end - fromStart) * channels + c, channels, static_cast<size_t> (fromStart), c);
    }
}
} // namespace

void ebur128_defer_window_sums (ebur128_state* st, bool momentary, bool shortTerm) noexcept
{
    if (st == nullptr)
        return;
    st->internal->deferMomentary = momentary;
    st->internal->deferShortTerm = shortTerm;
}

RunningSum* ebur128_momentary_sum (ebur128_state* st) noexcept
{
    if (st == nullptr)
        return nullptr;
    catchUp (st, st->internal->momentarySum.get(), st->internal->momentaryBehind);
    return st->internal->momentarySum.get();
}

RunningSum* ebur128_short_term_sum (ebur128_state* st) noexcept
{
    if (st == nullptr)
        return nullptr;
    catchUp (st, st->internal->shortTermSum.get(), st->internal->shortTermBehind);
    return st->internal->shortTermSum.get();
}
