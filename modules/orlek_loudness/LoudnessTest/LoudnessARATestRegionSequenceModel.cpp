/*
 * Builds small ARA documents step by step through the controller's host interface. Each create
 * helper fills a property record, passes it with a host reference taken from the document's tokens
 * or from the host source, and hands the new reference back without storing it. Because children
 * read their parents from the document, the two builders at the end store each helper's result
 * before the next step: musical context, tracks, source, modification, regions. The builders open
 * and close the edit themselves, so they are called outside an edit, unlike the create helpers.
 */
#include "LoudnessTest/LoudnessARATestRegionSequenceModel.h"

#include "LoudnessTest/LoudnessARATest.h"

namespace LoudnessARATestModel
{
// A failure is reported under the caller's name in function, so the report points to the case and
// not to this helper.
void openStereoFixture (juce::AudioFormatManager& formatManager, LoudnessARATestAudioSource& host,
                        const char* function)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (LoudnessARATest::stereoFixturePath);
    LOUDNESS_ARA_TEST_EXPECT (host.open (formatManager, file), "hostSource.open(m_formatManager, file)", function);
}

// Has to run before any create helper, since those call through interfaceStruct without testing
// it.
void expectController (const LoudnessARATestDocument& document, const char* function)
{
    LOUDNESS_ARA_TEST_EXPECT (document.interfaceStruct != nullptr && document.documentControllerRef != nullptr,
                              "document.interfaceStruct != nullptr && document.documentControllerRef != nullptr",
                              function);
}

ara::ARAMusicalContextRef createMusicalContext (LoudnessARATestDocument& document, const std::string& name)
{
    // The record borrows name's characters. That holds even when the caller passes a temporary
    // such as title + " Context", because the temporary lives until the whole call is over. The
    // record starts with its own size, by which ARA tells which fields are present.
    const ara::ARAMusicalContextProperties properties { sizeof (ara::ARAMusicalContextProperties), name.c_str(), 0,
                                                        nullptr };
    return document.interfaceStruct->createMusicalContext (
        document.documentControllerRef,
        LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (document.musicalContextToken), &properties);
}

ara::ARARegionSequenceRef createRegionSequence (LoudnessARATestDocument& document, const std::string& name,
                                                int orderIndex)
{
    const ara::ARARegionSequenceProperties properties { sizeof (ara::ARARegionSequenceProperties), name.c_str(),
                                                        orderIndex, document.musicalContextRef, nullptr };
    return document.interfaceStruct->createRegionSequence (
        document.documentControllerRef,
        LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (document.regionSequenceToken), &properties);
}

ara::ARAAudioSourceRef createAudioSource (LoudnessARATestDocument& document, LoudnessARATestAudioSource& host,
                                          const std::string& name, const std::string& persistentID)
{
    // Sample count, rate and channel count are copied from host now, so host has to be open before
    // this call.
    const ara::ARAAudioSourceProperties properties { sizeof (ara::ARAAudioSourceProperties),
                                                     name.c_str(),
                                                     persistentID.c_str(),
                                                     host.sampleCount,
                                                     host.sampleRate,
                                                     host.channelCount,
                                                     ara::kARAFalse };
    return document.interfaceStruct->createAudioSource (document.documentControllerRef, host.getHostRef(),
                                                        &properties);
}

ara::ARAAudioModificationRef createAudioModification (LoudnessARATestDocument& document, const std::string& name,
                                                      const std::string& persistentID)
{
    const ara::ARAAudioModificationProperties properties { sizeof (ara::ARAAudioModificationProperties),
                                                           name.c_str(), persistentID.c_str() };
    return document.interfaceStruct->createAudioModification (
        document.documentControllerRef, document.audioSourceRef,
        LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (document.audioModificationToken),
        &properties);
}

ara::ARAPlaybackRegionProperties regionProperties (ara::ARARegionSequenceRef track, const std::string& name,
                                                   double start, double seconds)
{
    // Modification and playback duration are the same value, so nothing is stretched: start 10 and
    // seconds 2 give modification time 0 to 2 s, heard from 10 to 12 s.
    return { sizeof (ara::ARAPlaybackRegionProperties),
             ara::kARAPlaybackTransformationNoChanges,
             0.0,
             seconds,
             start,
             seconds,
             nullptr,
             track,
             name.c_str(),
             nullptr };
}

ara::ARAPlaybackRegionRef createPlaybackRegion (LoudnessARATestDocument& document,
                                                ara::ARAAudioModificationRef modification,
                                                ara::ARARegionSequenceRef track, const std::string& name,
                                                double start, double seconds)
{
    const auto properties = regionProperties (track, name, start, seconds);
    return document.interfaceStruct->createPlaybackRegion (
        document.documentControllerRef, modification,
        LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (document.playbackRegionToken), &properties);
}

void moveRegion (LoudnessARATestDocument& document, ara::ARAPlaybackRegionRef region,
                 ara::ARARegionSequenceRef track, const std::string& name, double start, double seconds)
{
    // The full record is sent, not a difference, so a caller moving just the track must repeat the
    // region's present name, start and length or change them as well.
    document.updatePlaybackRegion (region, regionProperties (track, name, start, seconds));
}

void createSourceClipModel (LoudnessARATestDocument& document, LoudnessARATestAudioSource& host,
                            const std::string& title, const std::string& id)
{
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.musicalContextRef = createMusicalContext (document, title + " Context");
    if (document.musicalContextRef != nullptr)
        document.regionSequenceRef = createRegionSequence (document, title + " Sequence", 0);
    if (document.regionSequenceRef != nullptr)
        document.audioSourceRef = createAudioSource (document, host, title + " Source",
                                                     "orlek-ara-" + id + "-source");
    // The cast makes this a floating-point division whatever the rate's type: 66150 samples at
    // 44100 Hz last 1.5 s.
    document.createSourceClip ((title + " Clip").c_str(), (double) host.sampleCount / host.sampleRate);
    document.interfaceStruct->endEditing (document.documentControllerRef);
}
void createVocalTracks (LoudnessARATestDocument& document, LoudnessARATestAudioSource& host,
                        const std::string& title, const std::string& id, bool withBus, double seconds)
{
    // Three null entries up front let callers index 0 to 2 even when creation stops early; a null
    // entry then marks a clip that was not made.
    document.playbackRegionRefs.assign (3, nullptr);

    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.musicalContextRef = createMusicalContext (document, title + " Context");
    if (document.musicalContextRef != nullptr)
    {
        document.regionSequenceRef = createRegionSequence (document, "Lead Vocal", 0);
        document.audioSourceRef = createAudioSource (document, host, title + " Source", "orlek-ara-" + id + "-source");
        // Appended, so the list must be empty on entry: the clip step below takes index 0 for the
        // backing track.
        document.regionSequenceRefs.push_back (createRegionSequence (document, "Backing Vocal", 1));
        if (withBus)
            document.regionSequenceRefs.push_back (createRegionSequence (document, "Vocal Bus", 2));
    }
    if (document.audioSourceRef != nullptr)
        document.audioModificationRef = createAudioModification (document, title + " Modification",
                                                                 "orlek-ara-" + id + "-modification");
    // In a document that starts empty, a modification implies that the context branch above ran,
    // and that branch appended at least the backing track; testing the modification first
    // therefore keeps index 0 in range.
    if (document.audioModificationRef != nullptr && document.regionSequenceRef != nullptr
        && document.regionSequenceRefs[0] != nullptr)
    {
        // Pairs with vocalClips by index, two clips on the lead and one on the backing track. The
        // bus gets no clip.
        const ara::ARARegionSequenceRef tracks[] { document.regionSequenceRef, document.regionSequenceRef,
                                                   document.regionSequenceRefs[0] };
        for (size_t i = 0; i < 3; ++i)
            document.playbackRegionRefs[i] = createPlaybackRegion (document, document.audioModificationRef, tracks[i],
                                                                   vocalClips[i].name, vocalClips[i].start, seconds);
    }
    document.interfaceStruct->endEditing (document.documentControllerRef);
}
} // namespace LoudnessARATestModel
