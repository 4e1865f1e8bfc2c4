// An independent reference meter for differential tests, built on the system's
// libebur128 in a C translation unit of its own so that none of its names meet
// ours. Only tests and benchmarks link it; the product never does.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReferenceMeter ReferenceMeter;

// channelMap: one libebur128 channel code per channel (NULL for the default map).
ReferenceMeter* reference_meter_create (unsigned channels, unsigned long sampleRate, const int* channelMap);
void reference_meter_destroy (ReferenceMeter* meter);
int reference_meter_add (ReferenceMeter* meter, const float* frames, unsigned long frameCount);
double reference_meter_momentary (ReferenceMeter* meter);
double reference_meter_short_term (ReferenceMeter* meter);
double reference_meter_integrated (ReferenceMeter* meter);
double reference_meter_range (ReferenceMeter* meter);
double reference_meter_true_peak_db (ReferenceMeter* meter, unsigned channel);
double reference_meter_sample_peak_db (ReferenceMeter* meter, unsigned channel);

// libebur128's channel codes, for the channel map.
enum
{
    REFERENCE_UNUSED = 0,
    REFERENCE_LEFT = 1,
    REFERENCE_RIGHT = 2,
    REFERENCE_CENTER = 3,
    REFERENCE_LEFT_SURROUND = 4,
    REFERENCE_RIGHT_SURROUND = 5,
    REFERENCE_DUAL_MONO = 6
};

#ifdef __cplusplus
}
#endif
