/*
 * Blends a monitor signal over the main block, with two independent ramps deciding what is heard:
 * a level that moves between main and monitor, and a crossfade that moves between two monitor
 * modes. Each render call first turns the request into ramp targets, then writes the ramps as
 * per-sample curves, so all channels of a block share the same gains. The equaliser yields a pre
 * and a post signal per channel, which the mode weights combine. Ramp state carries over from
 * block to block, and the mode settles only after the channel loop.
 */
#include "LoudnessDetectorEQMonitor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Every mode's signal is a weighted sum of pre and post; the weights 0, 1 and -1
// give pre, post and their difference exactly.
struct ModeWeights
{
    float pre = 1.0f, post = 0.0f;
};

// Outside the three fixed modes the equaliser's mix sets the weights: 0.25 gives 0.75 of pre and
// 0.25 of post. A mix beyond either end is held there, so the blend never gets a negative weight.
ModeWeights weightsOf (int mode, float mix) noexcept
{
    switch (mode)
    {
        case DETECTOR_EQ_MONITOR_MODE_PRE_EQ: return { 1.0f, 0.0f };
        case DETECTOR_EQ_MONITOR_MODE_POST_EQ: return { 0.0f, 1.0f };
        case DETECTOR_EQ_MONITOR_MODE_DELTA: return { -1.0f, 1.0f };
        default: break; // off and unknown modes play the detector blend
    }
    if (mix <= 0.0f)
        return { 1.0f, 0.0f };
    if (mix >= 1.0f)
        return { 0.0f, 1.0f };
    return { 1.0f - mix, mix };
}

void resizeAtLeast (std::vector<float>& buffer, int n)
{
    // The sign is tested first because a negative n cast to size_t would become a huge size.
    if (n > 0 && buffer.size() < (size_t) n)
        buffer.resize ((size_t) n, 0.0f);
}
} // namespace

void LoudnessDetectorEQMonitor::prepare (int newChannels, double newSampleRate, int newBlockSize)
{
    if (newChannels <= 0 || newSampleRate <= 0.0)
        return;

    channels = newChannels;
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    equaliser.initialize (channels, sampleRate, blockSize);

    mode = targetMode = previousMode = DETECTOR_EQ_MONITOR_MODE_OFF;
    crossfading = false;
    level = targetLevel = levelStep = 0.0f;
    levelRemaining = 0;
    crossfadePosition = 1.0f;
    crossfadeRemaining = 0;
    crossfadeStep = 0.0f;

    levelCurve.clear();
    crossfadeCurve.clear();
    detectorCopy.clear();
}

int LoudnessDetectorEQMonitor::getFadeLength() const noexcept
{
    // 44100 Hz gives 220.5, cut to 220 samples. The lower limit also keeps the result above zero
    // before prepare has set a rate, as updateMode divides by it.
    const double samples = std::trunc (sampleRate * 5.0 / 1000.0);
    return (int) std::clamp (samples, 16.0, 2048.0);
}

void LoudnessDetectorEQMonitor::updateMode (int requestInt)
{
    const auto request = static_cast<DetectorEQMonitorMode> (requestInt);
    const int fade = getFadeLength();

    const auto fadeLevelTo = [this, fade] (float target)
    {
        // The ramp starts from the present level, so reversing a fade halfway causes no jump. It
        // takes the full length whatever the distance: from 0.5 to 1 over 240 samples, each step
        // is 0.5 / 240.
        targetLevel = target;
        levelRemaining = fade;
        levelStep = (target - level) / (float) fade;
    };
    const auto endCrossfade = [this]
    {
        crossfading = false;
        crossfadePosition = 1.0f;
        crossfadeRemaining = 0;
    };

    if (request == mode && mode != DETECTOR_EQ_MONITOR_MODE_OFF && ! crossfading)
    {
        // Asked again for the mode being heard, e.g. while it fades out: fade back in.
        if (targetLevel < 1.0f)
            fadeLevelTo (1.0f);
    }
    else if (mode == DETECTOR_EQ_MONITOR_MODE_OFF && request != DETECTOR_EQ_MONITOR_MODE_OFF)
    {
        // Nothing was being monitored, so there is no mode to blend from: all three are set
        // together and only the level moves.
        mode = targetMode = previousMode = request;
        endCrossfade();
        fadeLevelTo (1.0f);
    }
    else if (request == DETECTOR_EQ_MONITOR_MODE_OFF && mode != DETECTOR_EQ_MONITOR_MODE_OFF)
    {
        // mode keeps its value, so the monitor fades out in the mode that was heard.
        // The request repeats every block: a fade-out already under way is left
        // to finish rather than restarted, or it would never reach 0.
        endCrossfade();
        targetMode = DETECTOR_EQ_MONITOR_MODE_OFF;
        if (targetLevel > 0.0f)
            fadeLevelTo (0.0f);
    }
    else if (request == mode)
    {
        endCrossfade();
        targetMode = request;
    }
    else if (! (crossfading && targetMode == request))
    {
        // The test above lets a crossfade already heading for this request run on; restarted every
        // block, it would never end when blocks are shorter than the fade. mode stays unchanged
        // until finishBlock adopts targetMode.
        previousMode = crossfading ? targetMode : mode;
        targetMode = request;
        crossfading = true;
        crossfadePosition = 0.0f;
        crossfadeRemaining = fade;
        crossfadeStep = 1.0f / (float) fade;
    }
}

void LoudnessDetectorEQMonitor::ensureScratch (int n)
{
    resizeAtLeast (levelCurve, n);
    resizeAtLeast (crossfadeCurve, n);
    resizeAtLeast (detectorCopy, n);
    equaliser.ensureBufferSize (n);
}

// A 240-sample fade in blocks of 100 leaves 140, then 40 samples to go; the third block reaches
// the target at its 40th sample and holds it.
void LoudnessDetectorEQMonitor::renderLevelCurve (int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        if (levelRemaining > 0)
        {
            level += levelStep;
            // Summed steps carry rounding error. Landing exactly on the target lets finishBlock
            // recognise a level of 0.
            if (--levelRemaining == 0)
                level = targetLevel;
        }
        levelCurve[(size_t) i] = std::clamp (level, 0.0f, 1.0f);
    }
}

void LoudnessDetectorEQMonitor::renderCrossfadeCurve (int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        if (crossfadeRemaining > 0)
        {
            crossfadePosition += crossfadeStep;
            if (--crossfadeRemaining == 0)
                crossfadePosition = 1.0f;
        }
        crossfadeCurve[(size_t) i] = std::clamp (crossfadePosition, 0.0f, 1.0f);
    }
}

void LoudnessDetectorEQMonitor::finishBlock (int requestedMode) noexcept
{
    if (crossfading && crossfadeRemaining == 0 && crossfadePosition >= 1.0f)
    {
        mode = previousMode = targetMode;
        crossfading = false;
    }

    // The request must still be off, and the ramp finished, before the mode is given up. From then
    // on render takes its plain copy path.
    if (requestedMode == DETECTOR_EQ_MONITOR_MODE_OFF && level <= 0.0f && levelRemaining == 0)
    {
        mode = targetMode = previousMode = DETECTOR_EQ_MONITOR_MODE_OFF;
        crossfading = false;
        crossfadePosition = 1.0f;
        crossfadeRemaining = 0;
    }
}

template <typename T>
void LoudnessDetectorEQMonitor::render (const LoudnessDetectorEQ::Params& params, int requestedMode, const T* const* main,
                                        const T* const* det, T* const* out, int numChannels, int n)
{
    if (numChannels < 1 || n < 1 || out == nullptr)
        return;

    equaliser.setParams (params);
    updateMode (requestedMode);
    ensureScratch (n);

    const auto mainOf = [main] (int c) -> const T* { return main != nullptr ? main[c] : nullptr; };

    // Tested after updateMode, so a block that switches the monitor on already has a target of 1
    // and goes on to the fade.
    if (mode == DETECTOR_EQ_MONITOR_MODE_OFF && targetLevel <= 0.0f && level <= 0.0f)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            T* dst = out[c];
            const T* src = mainOf (c);
            if (dst == nullptr)
                continue;
            if (src == nullptr)
                std::fill (dst, dst + n, T (0));
            else if (src != dst)
                std::copy (src, src + n, dst);
        }
        return;
    }

    renderLevelCurve (n);
    if (crossfading)
        renderCrossfadeCurve (n);

    const float mix = equaliser.getMix();
    const auto from = weightsOf (crossfading ? previousMode : mode, mix);
    const auto to = weightsOf (crossfading ? targetMode : mode, mix);
    // Taken after ensureScratch, since growing a vector can move its storage.
    const float* g = levelCurve.data();
    const float* xf = crossfadeCurve.data();
    float* copy = detectorCopy.data();

    for (int c = 0; c < numChannels; ++c)
    {
        T* dst = out[c];
        if (dst == nullptr)
            continue;

        const T* mainBlock = mainOf (c);
        const T* detBlock = det == nullptr ? mainBlock : det[c];
        if (detBlock == nullptr)
            std::fill (copy, copy + n, 0.0f);
        else
            for (int i = 0; i < n; ++i)
                copy[i] = static_cast<float> (detBlock[i]);

        const auto [pre, post] = equaliser.processPrePost (c, copy, n);

        // The blend reads main[i] before writing out[i], so out may be main itself.
        for (int i = 0; i < n; ++i)
        {
            const float valueFrom = from.pre * pre[i] + from.post * post[i];
            float monitor = valueFrom;
            if (crossfading)
            {
                const float valueTo = to.pre * pre[i] + to.post * post[i];
                monitor = valueFrom + (valueTo - valueFrom) * xf[i];
            }
            const float dry = mainBlock != nullptr ? static_cast<float> (mainBlock[i]) : 0.0f;
            // With g at 0.25, a monitor value of 0.8 over a dry 0.4 gives 0.2 + 0.3 = 0.5.
            dst[i] = static_cast<T> (monitor * g[i] + dry * (1.0f - g[i]));
        }
    }

    // Must follow the channel loop, which still reads crossfading.
    finishBlock (requestedMode);
}

// The template's body is in this source file, so these two instantiations supply what the header
// declares extern.
template void LoudnessDetectorEQMonitor::render<float> (const LoudnessDetectorEQ::Params&, int, const float* const*,
                                                        const float* const*, float* const*, int, int);
template void LoudnessDetectorEQMonitor::render<double> (const LoudnessDetectorEQ::Params&, int, const double* const*,
                                                         const double* const*, double* const*, int, int);
