// A source whose format the host changes: with the source and its clip
// started, the host swaps the source's audio for the mono loop (another
// channel count and length). Both levels reload in the new format and stay
// started.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "files/LoudnessAudioFile.h"

#include <sstream>

// Runs against one open clip document in three stages: both targets are started and confirmed in
// stereo, the host swaps the audio behind the existing source, and the same two targets are
// checked again. Nothing is restarted after the swap, so the started flags at the end show what
// survived it.
void LoudnessARATest::runARASourceFormatChangeTest()
{
    constexpr const char* function = "runARASourceFormatChangeTest";

    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Source Format Change", "source-format-change");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto* audioSourceTarget = clip.audioSourceTarget;
    auto* playbackRegionTarget = clip.playbackRegionTarget;
    // Bound by reference, so the checks before and after the swap read the same two file objects.
    auto& sourceFile = audioSourceTarget->audioFile;
    auto& clipFile = playbackRegionTarget->audioFile;

    startARATargetWhenReady (clip.processor, audioSourceTarget);
    startARATargetWhenReady (clip.processor, playbackRegionTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget, playbackRegionTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget, playbackRegionTarget })", function);
    // The stereo baseline gives the later channel check its meaning: a count of 1 at the end then
    // has to come from a reload.
    LOUDNESS_ARA_TEST_EXPECT (sourceFile.getState() >= AUDIO_FILE_STATE_READY && sourceFile.getChannelCount() == 2,
                              "audioSourceTarget->getAudioFile()->isFileLoaded() && "
                              "audioSourceTarget->getAudioFile()->getChannelCount() == 2",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (clipFile.getState() >= AUDIO_FILE_STATE_READY && clipFile.getChannelCount() == 2,
                              "playbackRegionTarget->getAudioFile()->isFileLoaded() && "
                              "playbackRegionTarget->getAudioFile()->getChannelCount() == 2",
                              function);

    auto& document = clip.document;
    auto& host = clip.audioSourceHost;
    // ARA lets a source's sample count, rate and channel count change only while sample access is
    // disabled, so access goes off before the host's file is replaced.
    document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef, document.audioSourceRef,
                                                              ara::kARAFalse);
    // The interface is called directly here, so the document's own record of the access is updated
    // by hand.
    document.samplesAccessEnabled = false;

    const auto monoFile = juce::File::getCurrentWorkingDirectory().getChildFile (monoFixturePath);
    LOUDNESS_ARA_TEST_EXPECT (host.open (m_formatManager, monoFile),
                              "clip.audioSourceHost.open(m_formatManager, monoFile)", function);
    // clip.sampleCount still holds the length from before the swap. A mono file of equal length
    // would fail here, since the length check at the end could not tell old audio from new.
    LOUDNESS_ARA_TEST_EXPECT (host.channelCount == 1 && host.sampleCount != clip.sampleCount,
                              "audioSourceHost.channelCount == 1 && audioSourceHost.sampleCount != clip.sampleCount",
                              function);

    // The properties keep only the raw pointer from c_str(), so the joined name needs a variable
    // that outlives the update call.
    const auto sourceName = clip.title + " Source";
    // The persistent ID stays the same and only the format fields differ, which makes this an
    // update of the existing source and not a new one.
    const ara::ARAAudioSourceProperties properties { sizeof (ara::ARAAudioSourceProperties),
                                                     sourceName.c_str(),
                                                     clip.sourceID.c_str(),
                                                     host.sampleCount,
                                                     host.sampleRate,
                                                     host.channelCount,
                                                     ara::kARAFalse };
    // ARA expects model changes between beginEditing and endEditing. Access comes back only after
    // the edit is closed, so samples are read under the new format.
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.interfaceStruct->updateAudioSourceProperties (document.documentControllerRef, document.audioSourceRef,
                                                           &properties);
    document.interfaceStruct->endEditing (document.documentControllerRef);

    document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef, document.audioSourceRef,
                                                              ara::kARATrue);
    document.samplesAccessEnabled = true;

    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget, playbackRegionTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget, playbackRegionTarget })", function);

    // Each flag is read once into a local, so the message reports the very values the check
    // judged.
    const bool sourceReady = audioSourceTarget->isReady();
    const bool sourceStarted = audioSourceTarget->isARATargetStarted();
    const bool clipLoaded = clipFile.getState() >= AUDIO_FILE_STATE_READY;
    const bool clipStarted = playbackRegionTarget->isARATargetStarted();

    std::ostringstream text;
    // Flags print as 0 or 1; a pass reads ready=1, channels=1, started=1 for the source and
    // loaded=1, closed=0, channels=1, started=1 for the clip.
    text << "after the format change: source ready=" << sourceReady << " channels=" << sourceFile.getChannelCount()
         << " samples=" << sourceFile.getLength() << " (host " << host.sampleCount << ") started=" << sourceStarted
         << ", clip loaded=" << clipLoaded << " closed=" << (clipFile.getState() == 0)
         << " channels=" << clipFile.getChannelCount() << " started=" << clipStarted;
    // The source must match the host's new length exactly, while the clip is held only to its
    // channel count, loaded state and started state.
    LOUDNESS_ARA_TEST_EXPECT (sourceReady && sourceFile.getChannelCount() == 1 && sourceFile.getLength() == host.sampleCount
                                  && sourceStarted && clipLoaded && clipFile.getChannelCount() == 1 && clipStarted,
                              text.str().c_str(), function);
}
