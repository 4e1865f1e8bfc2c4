// What the target selector shows for a track: its clips in start order, a
// shared name told apart by its start, long names cut in the middle to fit the
// display font, and which level plays a clip as levels start and reset.
#include "LoudnessTest/LoudnessARATest.h"
#include "LoudnessTest/LoudnessARATestRegionSequenceModel.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "look/PluginLookAndFeelManager.h"

#include <algorithm>

namespace
{
// As a start from the interface does it to the stage: pass-through becomes
// live under the target lock, and the persistent-state report is posted.
void markStarted (LoudnessARATarget& target)
{
    // The lock lasts to the end of the function, so the stage change and the call to deferUpdate
    // both happen while it is held.
    LoudnessARATarget::TargetProtector::Lock lock (target.target);
    // Only a target at pass-through moves; one that is already at a later stage keeps it, so a
    // repeated call changes no stage.
    if (lock->stage == ARA_TARGET_STAGE_NONE)
        lock->stage = ARA_TARGET_STAGE_STARTED;
    target.deferUpdate (PENDING_UPDATE_PERSISTENT_STATE);
}

// Lays the text out as one line from the origin and measures the glyphs, so the result is in the
// same units as the limit handed to the truncation below.
float widthOf (const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // From glyph 0, -1 takes in all the glyphs, and true counts white space, so spaces at the ends
    // add to the width too.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace

void LoudnessARATest::runARATargetSelectorTest()
{
    constexpr const char* function = "runARATargetSelectorTest";
    namespace model = LoudnessARATestModel;

    LoudnessARATestAudioSource hostSource;
    LoudnessARATestModel::openStereoFixture (m_formatManager, hostSource, function);

    LoudnessARATestDocument document ("ARA Target Selector Document");
    LoudnessARATestModel::expectController (document, function);
    // Turns the host's reference back into the plug-in's own controller, so the test can read its
    // objects directly as well as drive them through the ARA interface.
    auto* controller = ara::ARADocumentController::fromRef (document.documentControllerRef);

    // ARA allows changes to the model graph only between beginEditing and endEditing, so
    // everything is created inside this pair.
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.musicalContextRef = model::createMusicalContext (document, "ARA Target Selector Context");
    // Each object is made only if the one it hangs on exists. A failure skips the rest but still
    // reaches endEditing, and the checks after it report the gap.
    if (document.musicalContextRef != nullptr)
        document.regionSequenceRef = model::createRegionSequence (document, "Lead Vocal", 0);
    if (document.regionSequenceRef != nullptr)
        document.audioSourceRef = model::createAudioSource (document, hostSource, "ARA Target Selector Source",
                                                            "orlek-ara-target-selector-source");
    if (document.audioSourceRef != nullptr)
        document.audioModificationRef = model::createAudioModification (document, "ARA Target Selector Modification",
                                                                        "orlek-ara-target-selector-modification");
    document.interfaceStruct->endEditing (document.documentControllerRef);

    auto* track = dynamic_cast<LoudnessARARegionSequence*> (controller->getRegionSequence (document.regionSequenceRef));
    LOUDNESS_ARA_TEST_EXPECT (track != nullptr && document.audioModificationRef != nullptr,
                              "track != nullptr && document.audioModificationRef != nullptr", function);
    // The track has no clips yet. The same question is asked again once they exist and must then
    // give the opposite answer.
    LOUDNESS_ARA_TEST_EXPECT (! track->hasAudioToProcess(), "! track->hasAudioToProcess()", function);

    // One second per clip, or the whole source if it is shorter: 22050 samples at 44100 Hz would
    // give 0.5. A clip thus stays within its audio.
    const double seconds = std::min (1.0, (double) hostSource.sampleCount / hostSource.sampleRate);
    struct Clip
    {
        std::string name;
        double start;
    };
    // Created from latest to earliest, so a list left in creation order would fail the checks. Two
    // clips share a name and one does not, which covers both forms of label.
    const Clip clips[] { { "Take", 65.0 }, { "Intro", 30.0 }, { "Take", 0.0 } };

    document.interfaceStruct->beginEditing (document.documentControllerRef);
    for (const auto& clip : clips)
        document.playbackRegionRefs.push_back (model::createPlaybackRegion (
            document, document.audioModificationRef, document.regionSequenceRef, clip.name, clip.start, seconds));
    document.interfaceStruct->endEditing (document.documentControllerRef);

    std::vector<LoudnessARAPlaybackRegion*> regions;
    for (auto ref : document.playbackRegionRefs)
    {
        LOUDNESS_ARA_TEST_EXPECT (ref != nullptr, "ref != nullptr", function);
        // regions keeps the order of clips: index 0 starts at 65 s, index 1 at 30 s and index 2 at
        // 0 s.
        regions.push_back (dynamic_cast<LoudnessARAPlaybackRegion*> (controller->getPlaybackRegion (ref)));
    }
    LOUDNESS_ARA_TEST_EXPECT (track->hasAudioToProcess(), "track->hasAudioToProcess()", function);

    const auto entries = track->getARATargetListEntries();
    LOUDNESS_ARA_TEST_EXPECT (entries.size() == 3, "entries.size() == 3", function);
    // The bytes c2 b7 are the middle dot in UTF-8. The space after them also ends the hex escape,
    // which would otherwise swallow the digits of the time.
    LOUDNESS_ARA_TEST_EXPECT (entries[0].target == regions[2] && entries[0].label == "Take \xc2\xb7 00:00:00",
                              "entries[0] == { region 2, \"Take \xc2\xb7 00:00:00\" }", function);
    // No other clip is called Intro, so its label is the bare name without a start time.
    LOUDNESS_ARA_TEST_EXPECT (entries[1].target == regions[1] && entries[1].label == "Intro",
                              "entries[1] == { region 1, \"Intro\" }", function);
    // 65 seconds is one minute and five seconds, hence 00:01:05.
    LOUDNESS_ARA_TEST_EXPECT (entries[2].target == regions[0] && entries[2].label == "Take \xc2\xb7 00:01:05",
                              "entries[2] == { region 0, \"Take \xc2\xb7 00:01:05\" }", function);

    {
        PluginLookAndFeelManager manager;
        auto* lookAndFeel = manager.getType (1);
        lookAndFeel->refresh();
        const auto font = PluginLookAndFeelManager::getFancyFontNoCache (13.0f);

        const juce::String longName ("Lead Vocal Comp Take 3 (Bounce 2026-10-12) v4");
        // Half of the name's own measured width, so the name has to be cut whatever font is in
        // use.
        const float maximumWidth = 0.5f * widthOf (longName, font);
        const auto truncated = PluginLookAndFeel::getMiddleTruncatedText (longName, font, maximumWidth);
        LOUDNESS_ARA_TEST_EXPECT (widthOf (truncated, font) <= maximumWidth, "width(truncated) <= maximumWidth",
                                  function);
        // The cut must come out of the middle: the start of the name and its version at the end
        // both stay readable, with a single ellipsis character, U+2026, between them.
        LOUDNESS_ARA_TEST_EXPECT (truncated.startsWith ("Lead Vocal") && truncated.endsWith (" v4")
                                      && truncated.containsChar ((juce::juce_wchar) 0x2026),
                                  "truncated starts \"Lead Vocal\", ends \" v4\" and holds U+2026", function);
        // A name that already fits comes back unchanged, without an ellipsis.
        LOUDNESS_ARA_TEST_EXPECT (PluginLookAndFeel::getMiddleTruncatedText ("Intro", font, maximumWidth) == "Intro",
                                  "getMiddleTruncatedText(\"Intro\", font, maximumWidth) == \"Intro\"", function);
    }

    auto* intro = regions[1];
    auto* source = dynamic_cast<LoudnessARATarget*> (controller->getAudioSource (document.audioSourceRef));
    // Nothing has been started, and ARA_TARGET_MODE_COUNT, which is no level of its own, stands
    // for that answer.
    LOUDNESS_ARA_TEST_EXPECT (intro->getPlayingARATargetMode() == ARA_TARGET_MODE_COUNT,
                              "intro->getPlayingARATargetMode() == ARA_TARGET_MODE_COUNT", function);
    markStarted (*source);
    LOUDNESS_ARA_TEST_EXPECT (intro->getPlayingARATargetMode() == ARA_TARGET_MODE_AUDIO_SOURCE,
                              "intro->getPlayingARATargetMode() == ARA_TARGET_MODE_AUDIO_SOURCE", function);
    // Now source, track and clip are all started at once, and the track must win over the other
    // two.
    markStarted (*track);
    markStarted (*intro);
    LOUDNESS_ARA_TEST_EXPECT (intro->getPlayingARATargetMode() == ARA_TARGET_MODE_REGION_SEQUENCE,
                              "intro->getPlayingARATargetMode() == ARA_TARGET_MODE_REGION_SEQUENCE", function);
    // With the track back at pass-through, the source and the clip are still started. The clip's
    // own level must win, which gives the order track, clip, source.
    track->restoreARATargetStage (ARA_TARGET_STAGE_NONE, {});
    LOUDNESS_ARA_TEST_EXPECT (intro->getPlayingARATargetMode() == ARA_TARGET_MODE_PLAYBACK_REGION,
                              "intro->getPlayingARATargetMode() == ARA_TARGET_MODE_PLAYBACK_REGION", function);
}
