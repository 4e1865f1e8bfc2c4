// Host threads racing the plug-in's own: a host thread that prepares an
// instance again and again while the message thread releases it and attaches
// and detaches a clip on it; and a second instance preparing and releasing its
// playback of a source while a thread repeats the last step of the source's
// load. Both must end, and leave the engine prepared and the playback state
// on the loaded file at the instance's rate.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
// Clears the flag and joins the thread on every exit of the case.
struct StopAndJoin
{
    std::atomic<bool>& running;
    std::thread& thread;

    ~StopAndJoin()
    {
        running.exchange (false);
        if (thread.joinable())
            thread.join();
    }
};
} // namespace

void LoudnessARATest::runARAAttachDuringHostReleaseTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Attach During Host Release", "attach-during-host-release");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto& processor = clip.processor;
    auto* target = static_cast<LoudnessARATarget*> (clip.playbackRegionTarget);
    const double rate = clip.sampleRate;
    PluginTests::callSync ([&] { processor.prepareToPlay (rate, 1024); });

    std::atomic<bool> running { true };
    std::thread host;
    {
        const StopAndJoin stop { running, host };
        host = std::thread ([&]
        {
            while (running.load())
            {
                processor.prepareToPlay (rate, 1024);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        for (int pass = 0; pass < 200; ++pass)
            PluginTests::callSync ([&]
            {
                processor.releaseResources();

                if (processor.getShownEngine() != &target->engine)
                    target->attach (&processor, nullptr);
                processor.attachedTarget = target;

                if (! processor.showsOwnEngine())
                    processor.showOwnInterfaces (nullptr);
                processor.attachedTarget = nullptr;
            });
    }

    PluginTests::callSync ([&] { processor.prepareToPlay (rate, 1024); });

    // The host block size of the engine's last preparation, written under its context lock.
    int samplesPerBlock = 0;
    {
        Loudness::Context::Lock lock (target->engine.context);
        samplesPerBlock = target->engine.hostBlockSize;
    }
    LOUDNESS_ARA_TEST_EXPECT (samplesPerBlock > 0, "target->engine.getSamplesPerBlock() > 0",
                              "runARAAttachDuringHostReleaseTest");
}

void LoudnessARATest::runARAPrepareAsLoadEndsTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARAPrepareAsLoadEndsTest";

    ARAClipDocument clip ("Prepare As Load Ends", "prepare-as-load-ends");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    const double hostRate = clip.sampleRate == 44100.0 ? 48000.0 : 44100.0;
    auto* source = static_cast<LoudnessARATarget*> (clip.audioSourceTarget);

    startARATargetWhenReady (clip.processor, source);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ source }), "waitUntilARATargetsReady({ source })", function);
    LOUDNESS_ARA_TEST_EXPECT (source->holdsLoadedAudio(), "source->getAudioFile().isFileLoaded()", function);

    LoudnessAudioProcessor hostInstance ("OrlekTest");
    hostInstance.setRateAndBufferSizeDetails (hostRate, 1024);
    const int placement = 0;
    const void* key = &placement;

    // Whatever happens, the host instance's states leave the source before it goes.
    struct ReleaseHostInstance
    {
        LoudnessARATarget* source;
        LoudnessAudioProcessor* instance;
        ~ReleaseHostInstance() { source->releaseProcessor (instance); }
    } release { source, &hostInstance };

    std::atomic<bool> running { true };
    std::thread loadEnd;
    {
        const StopAndJoin stop { running, loadEnd };

        // The steps with which a successful load of the source ends, under its loading lock.
        loadEnd = std::thread ([&]
        {
            while (running.load())
            {
                LoudnessARATarget::LoadingLock loading (source->loadingResources);
                source->loadStale = false;
                source->loaded = true;
                source->prepareLoadedTargetPlaybackStates();
                loading.unlock();

                // Back to back, the lock taken again at once starves the
                // thread that prepares the source.
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        for (int pass = 0; pass < 2000; ++pass)
        {
            source->prepareToPlay (&hostInstance, hostRate, key);
            source->releaseResources (&hostInstance, key);
        }
    }

    source->prepareToPlay (&hostInstance, hostRate, key);

    bool exists = false;
    bool rendersFile = false;
    double stateRate = 0.0;
    {
        LoudnessARATarget::TargetProtector::Lock lock (source->target);
        const auto found = lock->playbackStates.find (&hostInstance);
        if (found != lock->playbackStates.end() && found->second.state != nullptr)
        {
            exists = true;
            rendersFile = found->second.state->file == &source->audioFile;
            stateRate = found->second.state->getDeviceRate();
        }
    }
    LOUDNESS_ARA_TEST_EXPECT (exists, "state != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (rendersFile, "state->rendersFile(source->getAudioFile())", function);
    LOUDNESS_ARA_TEST_EXPECT (stateRate == hostRate, "state->getSampleRate() == hostRate", function);
}
