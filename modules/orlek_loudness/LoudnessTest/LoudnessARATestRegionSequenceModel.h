// Host models that region-sequence cases build by hand through the fake
// host's controller interface instead of the clip fixture. Each function is
// one host create call, made inside an edit the caller opens; it returns the
// new reference (null when the controller refused) and the caller files it in
// the document's lists, so that the document's destruction takes it down.
#pragma once

#include "LoudnessTest/LoudnessARATestHost.h"

#include <string>

namespace LoudnessARATestModel
{
// The checks every hand-built case starts with: host opened over the stereo
// drum loop under "test/" of the working directory, and a document whose
// controller the plug-in's factory made. A failure ends the case in function.
void openStereoFixture (juce::AudioFormatManager& formatManager, LoudnessARATestAudioSource& host,
                        const char* function);
void expectController (const LoudnessARATestDocument& document, const char* function);

// Order index 0, no colour.
ara::ARAMusicalContextRef createMusicalContext (LoudnessARATestDocument& document, const std::string& name);

// On the document's musical context, no colour.
ara::ARARegionSequenceRef createRegionSequence (LoudnessARATestDocument& document, const std::string& name,
                                                int orderIndex);

// The host source's sample count, rate and channel count; no 64-bit samples
// wanted; the host source is the host reference.
ara::ARAAudioSourceRef createAudioSource (LoudnessARATestDocument& document, LoudnessARATestAudioSource& host,
                                          const std::string& name, const std::string& persistentID);

// On the document's audio source.
ara::ARAAudioModificationRef createAudioModification (LoudnessARATestDocument& document, const std::string& name,
                                                      const std::string& persistentID);

// A region on track from modification time 0, lasting seconds in modification
// and playback time from start (playback time), no transformation, musical
// context or colour. name must outlive the record.
ara::ARAPlaybackRegionProperties regionProperties (ara::ARARegionSequenceRef track, const std::string& name,
                                                   double start, double seconds);

ara::ARAPlaybackRegionRef createPlaybackRegion (LoudnessARATestDocument& document,
                                                ara::ARAAudioModificationRef modification,
                                                ara::ARARegionSequenceRef track, const std::string& name,
                                                double start, double seconds);

// Moves region to track, keeping its name, start and length (one edit).
void moveRegion (LoudnessARATestDocument& document, ara::ARAPlaybackRegionRef region,
                 ara::ARARegionSequenceRef track, const std::string& name, double start, double seconds);

// The model of the teardown cases, in one edit: the musical context
// title + " Context", the region sequence title + " Sequence", the audio source
// title + " Source" (persistent ID "orlek-ara-" + id + "-source") on host,
// and createSourceClip (title + " Clip") over the host's whole length.
void createSourceClipModel (LoudnessARATestDocument& document, LoudnessARATestAudioSource& host,
                            const std::string& title, const std::string& id);
// The vocal tracks of the selection cases, in one edit: the musical context
// title + " Context", the track "Lead Vocal" (order 0, the document's region
// sequence), the audio source title + " Source" on host, "Backing Vocal"
// (order 1) and, withBus, "Vocal Bus" (order 2) in regionSequenceRefs, the
// modification title + " Modification", and the clips "Verse 1" (lead, 0 s),
// "Verse 2" (lead, 10 s) and "Harmony" (backing, 20 s), each seconds long, as
// playbackRegionRefs 0 to 2. Persistent IDs are "orlek-ara-" + id + "-source"
// and "-modification".
void createVocalTracks (LoudnessARATestDocument& document, LoudnessARATestAudioSource& host,
                        const std::string& title, const std::string& id, bool withBus, double seconds);

// The clips of createVocalTracks: name and start in playback time.
struct VocalClip
{
    const char* name;
    double start;
};
constexpr VocalClip vocalClips[] { { "Verse 1", 0.0 }, { "Verse 2", 10.0 }, { "Harmony", 20.0 } };
} // namespace LoudnessARATestModel
