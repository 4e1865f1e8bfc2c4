// Host readers across threads: four threads keep reading a source's samples
// through the plug-in's host reader while the host withdraws and grants
// sample access fifty times. Every host reader must be gone when a withdrawal
// returns, none may be made or read while access is withdrawn, and reads
// succeed while it is granted.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/ARASourceReaders.h"
#include "ara/LoudnessARAAudioSource.h"

#include <chrono>
#include <sstream>

void LoudnessARATest::runARAHostReaderAccessTest()
{
    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Host Readers", "host-readers");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto& document = clip.document;
    auto& host = clip.audioSourceHost;
    std::atomic<int> reads { 0 };

    // Declared after the clip: the threads are joined before it goes.
    ARACaseThreads readers;
    const auto readHostSamplesUntilStopped = [&clip, &reads, &stop = readers.stop]
    {
        juce::AudioBuffer<float> buffer (clip.channelCount, 1024);
        while (! stop.load())
        {
            ARAHostSourceReader reader (clip.audioSourceTarget);
            if (reader.read (&buffer, 0, 1024, 0, true, true))
                reads.fetch_add (1);
        }
    };
    for (int i = 0; i < 4; ++i)
        readers.start (readHostSamplesUntilStopped);

    int liveReadersAfterWithdrawal = 0;
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef,
                                                                  document.audioSourceRef, ara::kARAFalse);
        document.samplesAccessEnabled = false;
        host.accessWithdrawn = true;
        const int live = host.liveReaderCount.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        host.accessWithdrawn = false;

        document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef,
                                                                  document.audioSourceRef, ara::kARATrue);
        document.samplesAccessEnabled = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        liveReadersAfterWithdrawal += live;
    }

    readers.stopAndJoin();

    const auto failure = readers.getFailure();
    LOUDNESS_ARA_TEST_EXPECT (failure.empty(), ("a reader thread failed: " + failure).c_str(),
                              "runARAHostReaderAccessTest");

    std::ostringstream text;
    text << "host readers across threads: reads=" << reads.load()
         << ", liveReadersAfterWithdrawal=" << liveReadersAfterWithdrawal
         << ", callsWithoutAccess=" << host.callsWithoutAccess.load();
    const auto message = text.str();
    LOUDNESS_ARA_TEST_EXPECT (reads.load() > 0 && liveReadersAfterWithdrawal == 0 && host.callsWithoutAccess.load() == 0,
                              message.c_str(), "runARAHostReaderAccessTest");
}
