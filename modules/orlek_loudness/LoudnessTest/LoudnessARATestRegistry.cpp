// The plug-in edition's suite: the null case, the product-independent cases,
// the ARA groups and the processor state, in that order. Every ARA case works
// on a fresh LoudnessARATest, built on the worker that runs it; its objects go
// while a failure unwinds, before the runner records the result.
#include "LoudnessTest/LoudnessARATest.h"

#include "LoudnessTest/LoudnessTest.h"
#include "PluginTests/PluginTests.h"
#include "app/PluginCommandLine.h"

void LoudnessARATest::queueAllPluginTests (PluginTests* tests)
{
    LoudnessTest::startNullTests (tests);

    if (isNullTest())
        return;

    PluginTest::queueAllTests (tests);

    // The groups "ARA Audio Source" (before this one), "ARA Region Sequence"
    // and "ARA Persistence" (after it) take their places as their cases land.
    startARAPlaybackRegionTests (tests);
    startARARegionSequenceTests (tests);

    LoudnessTest::startAudioProcessorStateTests (tests);
}

void LoudnessARATest::startARAPlaybackRegionTests (PluginTests* tests)
{
    const std::string group = "ARA Playback Region";

    // The parity and clip-span cases of both timing modes lead the group once
    // they are built; the three cases below close it.
    queueARACase (tests, group, "Sidechain unavailable to ARA playback",
                  [] (LoudnessARATest& test) { test.runARASidechainUnavailableTest(); });
    queueARACase (tests, group, "Silence without ARA", [] (LoudnessARATest& test) { test.runARAUnboundSilenceTest(); });
    queueARACase (tests, group, "Level state changes, played by the editor's instance or another",
                  [] (LoudnessARATest& test) { test.runARAStateChangeTest(); });
}

void LoudnessARATest::queueARACase (PluginTests* tests, std::string group, std::string name,
                                    std::function<void (LoudnessARATest&)> body)
{
    tests->queueTest (std::move (group), std::move (name), [body = std::move (body)]
    {
        LoudnessARATest test;
        body (test);
    });
}
