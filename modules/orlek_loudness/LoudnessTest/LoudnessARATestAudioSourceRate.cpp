// A source started under an editor instance at another rate: the source's
// engine analyses at the source's own rate, live, frozen and reopened, and
// the instance's own file playback never plays the source's audio, also
// after the instance forgot the source.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioSource.h"
#include "files/LoudnessAudioFilePlaybackState.h"

#include <sstream>

// Opens a clip document, then prepares its processor at a rate that differs from the clip's, so an
// engine following the instance instead of the source would show the wrong rate. The same target
// is checked after it starts, after it is committed, and after each restore from the one archive
// saved in the frozen state. The checks read the engine's rate and compare file pointers. The save
// has to come before both reopenings, and each wait for the target before the checks that follow
// it.
void LoudnessARATest::runARASourceRateTest()
{
    constexpr const char* function = "runARASourceRateTest";

    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Source Rate", "source-rate");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    LoudnessARATestArchive archive;
    auto& processor = clip.processor;
    auto* target = clip.audioSourceTarget;
    // The two rates must differ or the rate check proves nothing: a 44100 clip gets an editor at
    // 48000, a clip at any other rate gets 44100.
    const double editorRate = clip.sampleRate == 44100.0 ? 48000.0 : 44100.0;

    PluginTests::callSync ([&]
    {
        // Attaches only when the processor's loudness interface is not already the target's
        // engine.
        if (static_cast<LoudnessInterfaceManager&> (processor).getInterfaces().loudness != &target->engine)
            target->attach (&processor, nullptr);
        processor.attachedTarget = target;
        processor.prepareToPlay (editorRate, 1024);
    });

    // The instance returns to its own interfaces and the clip's rate however the case ends.
    struct RestoreOnExit
    {
        // A reference into the clip. It still holds in the destructor because restore is declared
        // after clip and so is destroyed before it.
        LoudnessAudioProcessor& processor;
        double sampleRate;
        ~RestoreOnExit()
        {
            PluginTests::callSync ([this]
            {
                if (! processor.showsOwnEngine())
                    processor.showOwnInterfaces (nullptr);
                processor.attachedTarget = nullptr;
                processor.prepareToPlay (sampleRate, 1024);
            });
        }
    } restore { processor, clip.sampleRate };

    const auto expectEngineAtSourceRate = [&] (const std::string& label)
    {
        // The engine reports a float, so the clip's double is cast to float below and the two
        // compare exactly.
        const float engineRate = target->engine.getCurrentSampleRate();
        std::ostringstream text;
        text << label << " analyzes the Source at its samples' rate: engine=" << engineRate << " (source "
             << clip.sampleRate << ", host " << editorRate << ")";
        LOUDNESS_ARA_TEST_EXPECT (engineRate == (float) clip.sampleRate, text.str().c_str(), "operator()");
    };

    const auto expectOwnFilePlaybackUntouched = [&] (const std::string& label)
    {
        const auto text = label + " leaves the instance's own file playback alone";
        LOUDNESS_ARA_TEST_EXPECT (processor.filePlayback.file != &target->audioFile, text.c_str(), "operator()");
    };

    const auto reopen = [&]
    {
        LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ audioSourceTarget })",
                                  function);
    };

    startARATargetWhenReady (processor, target);
    expectEngineAtSourceRate ("started Source");
    expectOwnFilePlaybackUntouched ("started Source");

    commitARATargetWhenReady (processor, target);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ audioSourceTarget })",
                              function);
    expectEngineAtSourceRate ("frozen Source");
    expectOwnFilePlaybackUntouched ("frozen Source");

    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);
    reopen();
    expectOwnFilePlaybackUntouched ("reopened frozen Source");

    // The same archive is restored a second time, now with attachedTarget null, so the playback
    // check covers an instance that no longer points at the source.
    PluginTests::callSync ([&] { processor.attachedTarget = nullptr; });
    reopen();
    expectOwnFilePlaybackUntouched ("frozen Source reopened with no target attached");
}
