// The group "ARA Audio Source": its starter, the block mix that plays every
// clip of one source, and the guard that stops and joins the threads a case
// starts itself.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include "PluginTests/PluginTests.h"

#include <exception>

// Registers the cases of one group and holds two helpers. Each queued entry is a small lambda that
// calls one member function on the test object it receives, with its variant (timing mode or the
// track flag) fixed in the lambda. The block helper renders the clips of a source one after
// another into a scratch block and sums them into the caller's buffer. The thread guard runs
// bodies on their own threads, keeps the text of the first exception under a mutex, and raises its
// stop flag before it joins, at the latest in its destructor.
void LoudnessARATest::startARAAudioSourceTests (PluginTests* tests)
{
    const std::string group = "ARA Audio Source";

    // The parity cases lead the group, traditional timing first.
    for (const auto mode : { TIMING_MODE_TRADITIONAL, TIMING_MODE_DEEP })
        queueARACase (tests, group, "AudioSource parity (timingMode: " + timingModeDisplayName (mode) + ")",
                      [mode] (LoudnessARATest& test) { test.runARAAudioSourceParityTest (mode); });
    queueARACase (tests, group, "AudioSource Commit compensation learn",
                  [] (LoudnessARATest& test) { test.runARALevelerCompensationLearnTest(); });
    queueARACase (tests, group, "AudioSource host readers across threads",
                  [] (LoudnessARATest& test) { test.runARAHostReaderAccessTest(); });
    queueARACase (tests, group, "AudioSource level under a clip starting before its source",
                  [] (LoudnessARATest& test) { test.runARASourceClipStartTest(); });
    queueARACase (tests, group, "Mono source in a stereo host",
                  [] (LoudnessARATest& test) { test.runARAMonoSourceTest(); });
    queueARACase (tests, group, "Mono source analyzed by a stereo engine",
                  [] (LoudnessARATest& test) { test.runARAMonoSourceAnalysisTest(); });
    queueARACase (tests, group, "Mono source on a mono track beside a wider editor instance",
                  [] (LoudnessARATest& test) { test.runARAMonoTrackTest(); });
    queueARACase (tests, group, "Source started under an editor at another rate",
                  [] (LoudnessARATest& test) { test.runARASourceRateTest(); });
    queueARACase (tests, group, "Source whose format the host changes",
                  [] (LoudnessARATest& test) { test.runARASourceFormatChangeTest(); });
    queueARACase (tests, group, "Clips of one started source playing at once",
                  [] (LoudnessARATest& test) { test.runARAOverlapTest (false); });
    queueARACase (tests, group, "Clips on one started track playing at once",
                  [] (LoudnessARATest& test) { test.runARAOverlapTest (true); });
    queueARACase (tests, group, "Clip joining a started track part way",
                  [] (LoudnessARATest& test) { test.runARAJoinedTrackTest(); });
    queueARACase (tests, group, "Clip over a source span between samples",
                  [] (LoudnessARATest& test) { test.runARAOffGridClipTest(); });
}

// Replaces what the buffer held with the sum of the source's clips for this one block. The target
// must not be null, and a source without clips yields silence.
void LoudnessARATest::processARASourceBlock (LoudnessARAAudioSource* target, LoudnessAudioProcessor& processor,
                                             juce::AudioBuffer<float>& buffer,
                                             const juce::AudioPlayHead::PositionInfo& position)
{
    juce::AudioBuffer<float> scratch (buffer.getNumChannels(), buffer.getNumSamples());

    // The cleared flag of a JUCE buffer means its samples are already zero, so the fill is skipped
    // when it is set. The sum below needs this zero start.
    if (! buffer.hasBeenCleared())
        buffer.clear();

    for (auto* modification : target->getAudioModifications())
    {
        for (auto* region : modification->getPlaybackRegions())
        {
            auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region);
            if (clip == nullptr)
                continue;

            // One scratch block serves all clips, so it has to be silent before each. If clip A
            // wrote 0.5 and clip B wrote nothing, A's leftover would be added a second time and
            // give 1.0.
            if (! scratch.hasBeenCleared())
                scratch.clear();
            target->processBlock (&processor, scratch, position, *clip);

            // The flag drops as soon as someone takes write access, so a block still marked clear
            // has nothing to add.
            if (scratch.hasBeenCleared())
                continue;
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.addFrom (channel, 0, scratch, channel, 0, buffer.getNumSamples());
        }
    }
}

//==============================================================================
LoudnessARATest::ARACaseThreads::~ARACaseThreads()
{
    stopAndJoin();
}

// The thread captures this object, which must therefore stay put until the join. The vector has no
// lock, so start and stopAndJoin must not run at the same time.
void LoudnessARATest::ARACaseThreads::start (std::function<void()> body)
{
    threads.emplace_back ([this, body = std::move (body)]
    {
        // An exception that leaves a thread's function ends the whole process through
        // std::terminate, so both handlers turn it into text for getFailure.
        try
        {
            body();
        }
        catch (const std::exception& error)
        {
            const std::lock_guard<std::mutex> lock (failureMutex);
            // The first failure is kept, since later ones are often its consequences.
            if (failure.empty())
                failure = error.what();
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> lock (failureMutex);
            if (failure.empty())
                failure = "unknown exception";
        }
    });
}

void LoudnessARATest::ARACaseThreads::stopAndJoin()
{
    // The flag goes up before the first join, otherwise a body that loops until stop would keep
    // the join waiting forever.
    stop.exchange (true);
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
    // The emptied vector lets the destructor repeat an explicit stopAndJoin without effect.
    threads.clear();
}

std::string LoudnessARATest::ARACaseThreads::getFailure()
{
    // Returns a copy made under the lock. Ask after stopAndJoin for a final answer, as a running
    // body can still fail later.
    const std::lock_guard<std::mutex> lock (failureMutex);
    return failure;
}
