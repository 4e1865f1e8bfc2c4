/*
 * Wraps a libebur128 state in an opaque handle that is created, fed interleaved float frames, read
 * and destroyed. Every measure is switched on at creation, so one handle serves all the readers. A
 * reader returns NAN when the library reports an error, which keeps a failure apart from the minus
 * infinity that a silent channel's peak gives.
 */
#include "ReferenceMeter.h"

#include <ebur128.h>
#include <math.h>
#include <stdlib.h>

struct ReferenceMeter
{
    ebur128_state* state;
};

ReferenceMeter* reference_meter_create (unsigned channels, unsigned long sampleRate, const int* channelMap)
{
    ReferenceMeter* m = (ReferenceMeter*) malloc (sizeof (ReferenceMeter));
    if (m == NULL)
        return NULL;
    /* Histogram mode bins the block loudnesses, so memory does not grow with the signal's length. */
    m->state = ebur128_init (channels, sampleRate,
                             EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                                 | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    /* No half-built meter leaves here: the caller gets either a usable handle or NULL. */
    if (m->state == NULL)
    {
        free (m);
        return NULL;
    }
    if (channelMap != NULL)
        for (unsigned c = 0; c < channels; ++c)
            ebur128_set_channel (m->state, c, channelMap[c]);
    return m;
}

void reference_meter_destroy (ReferenceMeter* meter)
{
    if (meter == NULL)
        return;
    /* The state goes first, as its pointer lives in the struct freed next. */
    ebur128_destroy (&meter->state);
    free (meter);
}

/* A frame is one sample of every channel: 480 stereo frames are 960 floats. */
int reference_meter_add (ReferenceMeter* meter, const float* frames, unsigned long frameCount)
{
    return ebur128_add_frames_float (meter->state, frames, frameCount);
}


double reference_meter_momentary (ReferenceMeter* meter)
{
    double v = 0;
    const int err = ebur128_loudness_momentary (meter->state, &v);
    return err == EBUR128_SUCCESS ? v : NAN;
}

double reference_meter_short_term (ReferenceMeter* meter)
{
    double v = 0;
    const int err = ebur128_loudness_shortterm (meter->state, &v);
    return err == EBUR128_SUCCESS ? v : NAN;
}

double reference_meter_integrated (ReferenceMeter* meter)
{
    double v = 0;
    const int err = ebur128_loudness_global (meter->state, &v);
    return err == EBUR128_SUCCESS ? v : NAN;
}

double reference_meter_range (ReferenceMeter* meter)
{
    double v = 0;
    const int err = ebur128_loudness_range (meter->state, &v);
    return err == EBUR128_SUCCESS ? v : NAN;
}

/* Full scale 1.0 gives 0 dB and 0.5 about -6.02; zero is caught before the logarithm. */
static double toDb (double v) { return v > 0 ? 20.0 * log10 (v) : -INFINITY; }

double reference_meter_true_peak_db (ReferenceMeter* meter, unsigned channel)
{
    double v = 0;
    return ebur128_true_peak (meter->state, channel, &v) == EBUR128_SUCCESS ? toDb (v) : NAN;
}

double reference_meter_sample_peak_db (ReferenceMeter* meter, unsigned channel)
{
    double v = 0;
    return ebur128_sample_peak (meter->state, channel, &v) == EBUR128_SUCCESS ? toDb (v) : NAN;
}
