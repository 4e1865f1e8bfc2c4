// A frozen clip, stored, stopped and reset, reopened from the archive while
// something that stands for an open editor answers every float parameter
// change by notifying the engine's listeners synchronously on the message
// thread. The restore must not deadlock on that, and the clip must come back
// frozen, shown frozen and with its own audio file closed.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "params/PluginParamsListener.h"

#include <mutex>
#include <string>

namespace
{
void notifyParametersChanged (Loudness& engine)
{
    engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });
}

// Answers every float parameter change of its engine with a parametersChanged
// to the engine's listeners on the message thread, returning after it ran.
class EditorParameterRelay : public PluginParamsListener
{
public:
    explicit EditorParameterRelay (Loudness& engineToServe) : engine (engineToServe) {}

    void floatChanged (int, float, float, bool) override
    {
        PluginTests::callSync ([this] { notifyParametersChanged (engine); });
    }

    Loudness& engine;
};
} // namespace

void LoudnessARATest::runARAReopenUnderEditorTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARAReopenUnderEditorTest";

    ARAClipDocument clip ("Reopen Under Editor", "reopen-under-editor");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto* modification = static_cast<LoudnessARATarget*> (clip.audioModificationTarget);
    auto* target = static_cast<LoudnessARATarget*> (clip.playbackRegionTarget);
    auto& engine = target->engine;

    startARATargetWhenReady (clip.processor, target);
    commitARATargetWhenReady (clip.processor, target);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ modification, target }),
                              "waitUntilARATargetsReady({ modification, target })", function);
    LOUDNESS_ARA_TEST_EXPECT (target->isShownFrozen() && target->holdsNoAudio(),
                              "target->isShownFrozen() && target->getAudioFile().isFileClosed()", function);

    EditorParameterRelay relay (engine);
    LoudnessARATestArchive archive;
    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);

    stopARATargets (clip.processor, { target });
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })", function);

    PluginTests::callSync ([&]
    {
        engine.resetParams (true, true, true);
        notifyParametersChanged (engine);
    });
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })", function);

    auto& parameterListeners = static_cast<PluginParams&> (engine).listeners;
    parameterListeners.attach (&relay);
    struct DetachRelay
    {
        PluginSubject<PluginParamsListener>& listeners;
        EditorParameterRelay& relay;
        ~DetachRelay() { listeners.detach (&relay); }
    } detach { parameterListeners, relay };

    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ modification, target }),
                              "waitUntilARATargetsReady({ modification, target })", function);

    bool committed = false;
    {
        LoudnessARATarget::TargetProtector::Lock lock (target->target);
        committed = lock->stage == ARA_TARGET_STAGE_COMMITTED;
    }
    const bool shownFrozen = target->isShownFrozen();
    const bool closed = target->holdsNoAudio();

    const auto text = std::string ("frozen clip reopened under an open editor stays frozen with its own engine closed: ")
                      + "committed=" + (committed ? "1" : "0") + ", shownFrozen=" + (shownFrozen ? "1" : "0")
                      + ", closed=" + (closed ? "1" : "0");
    LOUDNESS_ARA_TEST_EXPECT (committed && shownFrozen && closed, text.c_str(), function);
}
