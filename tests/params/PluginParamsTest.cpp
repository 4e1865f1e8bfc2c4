/*
 * Checks the parameter store through its public calls and the events its listeners receive. Most
 * tests build a PluginParams, bring it to a known state, and only then attach a recorder, so that
 * the recorded events come from the call under test alone. They cover setters with their limits,
 * reads during writes from another thread, block size and tempo arithmetic, group resets, and
 * syncState, which applies limits and reports differences between two stores. Order matters
 * throughout: a value equal to the stored one is not announced, so the starting values decide how
 * many events a test sees.
 */
#include "ParamsTestSupport.h"

#include "app/PluginCommandLine.h"
#include "params/PluginParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace plugin_params_test
{
using namespace paramstest;

namespace
{
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

bool sameFloat (float a, float b) { return (std::isnan (a) && std::isnan (b)) || a == b; }

// Every reset parameter set away from its default, so a full reset announces each one.
void setAwayFromDefaults (PluginParams& params)
{
    // The loops run over every index, including parameters that a reset leaves alone. 12345 and
    // 999 are stored as they stand because no limit has been installed on the stores passed in.
    for (int i = 0; i < FloatParam::count; ++i)
        params.setFloat (i, 12345.0f);
    for (int i = 0; i < IntParam::count; ++i)
        params.setInt (i, 999);
    // Bool defaults can depend on the edition, so the flip is relative to the edition in force
    // now. A reset run under another edition could find a bool already at its default and stay
    // silent about it.
    for (int i = 0; i < BoolParam::count; ++i)
        params.setBool (i, ! PluginParamCatalogue::bools()[size_t (i)].defaultValue (PluginEdition::get()));
}
} // namespace

//==============================================================================
struct FloatSetCase
{
    // Printed when an expectation fails, to tell which row it was.
    const char* name;
    // When false, a and b are ignored and no limit is installed.
    bool limited;
    float a, b;   // limit ends as given to setFloatLimit
    float before; // stored before the limit is installed
    float value;
    // Expected value after the set, which for a refused input is the old value.
    float stored;
    // Either 0 or 1; the old and new values of the event are checked only when it is 1.
    int notifications;
};

TEST (PluginParamsSetFloat, LimitsStoresAndAnnouncesAsTabled)
{
    // Ends may come in either order: 5 and 0 with input 7 store 5. Under a limit, non-finite input
    // is dropped instead of clamped, so infinity against 0..5 leaves 1 rather than giving 5. In
    // the minus infinity row the stored 1 lies outside the limit 3..3 and still stays, which shows
    // that installing a limit does not move the stored value.
    const FloatSetCase cases[] = {
        { "above max clamps", true, 0, 5, 10, 10, 5, 1 },
        { "below min clamps", true, 0, 5, 1, -3, 0, 1 },
        { "reversed ends are sorted", true, 5, 0, 1, 7, 5, 1 },
        { "equal ends pin", true, 3, 3, 0, 100, 3, 1 },
        { "inside passes", true, 0, 5, 1, 2.5f, 2.5f, 1 },
        { "unchanged is silent", false, 0, 0, 2, 2, 2, 0 },
        { "minus zero equals zero", false, 0, 0, 0, -0.0f, 0, 0 },
        { "NaN over NaN announces again", false, 0, 0, qnan, qnan, qnan, 1 },
        { "infinity without limit is stored", false, 0, 0, 1, inf, inf, 1 },
        { "NaN refused under a limit", true, 0, 5, 1, qnan, 1, 0 },
        { "infinity refused under a limit", true, 0, 5, 1, inf, 1, 0 },
        { "minus infinity refused under a limit", true, 3, 3, 1, -inf, 1, 0 },
    };

    for (const auto& c : cases)
    {
        // A new store for each row, so a limit from one row cannot reach the next.
        PluginParams params;
        // Stored before the limit goes in, because afterwards it would be clamped or, for NaN,
        // refused.
        params.setFloat (FloatParam::ditherStrength, c.before);
        if (c.limited)
            params.setFloatLimit (FloatParam::ditherStrength, c.a, c.b, 0.01f);

        // Attached after the setup, so the starting value is not counted as an announcement.
        ScopedRecorder recorder (params);
        params.setFloat (FloatParam::ditherStrength, c.value);

        EXPECT_TRUE (sameFloat (params.floatValues[FloatParam::ditherStrength], c.stored)) << c.name;
        // An assertion rather than an expectation, because events[0] is read below and must exist.
        ASSERT_EQ ((int) recorder.events.size(), c.notifications) << c.name;
        if (c.notifications == 1)
        {
            EXPECT_TRUE (sameFloat (recorder.events[0].oldValue, c.before)) << c.name;
            EXPECT_TRUE (sameFloat (recorder.events[0].newValue, c.stored)) << c.name;
        }
    }
}

TEST (PluginParamsSetFloat, SameValueTwiceAnnouncesOnceThenLimitReportsOldAndNew)
{
    PluginParams params;
    ScopedRecorder recorder (params);

    params.setFloat (5, 10.0f);
    params.setFloat (5, 10.0f);
    ASSERT_EQ (recorder.events.size(), 1u);

    // The stored 10 now lies above the limit but stays until the next set.
    params.setFloatLimit (5, 0.0f, 5.0f, 0.0f);
    // The input equals the stored value, yet it has to be announced: the result after clamping is
    // 5, which differs from the stored 10. A setter that compared the raw input and returned early
    // would miss this.
    params.setFloat (5, 10.0f);
    ASSERT_EQ (recorder.events.size(), 2u);
    EXPECT_EQ (recorder.events[1].oldValue, 10.0f);
    EXPECT_EQ (recorder.events[1].newValue, 5.0f);
    EXPECT_EQ (params.floatValues[5], 5.0f);
}

TEST (PluginParamsSetters, IntAndBoolLimits)
{
    PluginParams params;
    // The ends are given in reverse and must be sorted to 0..2, so 7 becomes 2 and -4 becomes 0.
    params.setIntLimit (IntParam::blockSizeUnits, 2, 0);
    params.setInt (IntParam::blockSizeUnits, 7);
    EXPECT_EQ (params.intValues[IntParam::blockSizeUnits], 2);
    params.setInt (IntParam::blockSizeUnits, -4);
    EXPECT_EQ (params.intValues[IntParam::blockSizeUnits], 0);

    // Equal ends pin the value: 2 is stored as 1.
    params.setIntLimit (IntParam::rateMode, 1, 1);
    params.setInt (IntParam::rateMode, 2);
    EXPECT_EQ (params.intValues[IntParam::rateMode], 1);

    // A limit from false to true lets both values through.
    params.setBoolLimit (BoolParam::bypass, false, true);
    params.setBool (BoolParam::bypass, true);
    EXPECT_TRUE (params.boolValues[BoolParam::bypass]);
    params.setBool (BoolParam::bypass, false);
    EXPECT_FALSE (params.boolValues[BoolParam::bypass]);

    // With both ends true the bool is pinned, so setting false still leaves true.
    params.setBoolLimit (BoolParam::bypass, true, true);
    params.setBool (BoolParam::bypass, false);
    EXPECT_TRUE (params.boolValues[BoolParam::bypass]);
}

TEST (PluginParamsSetters, IndicesOutOfRangeChangeNothing)
{
    PluginParams params;
    params.resetParams (true, true, false);
    // A snapshot of the values alone, compared after the calls below to show that no element
    // moved.
    const PluginParameterState before = params;
    ScopedRecorder recorder (params);

    // The first index below and the first above the valid range, for the setters and for the limit
    // setters alike.
    for (int index : { -1, int (FloatParam::count) })
    {
        params.setFloat (index, 3.0f);
        params.setFloatLimit (index, 0.0f, 1.0f, 0.0f);
    }
    for (int index : { -1, int (IntParam::count) })
    {
        params.setInt (index, 3);
        params.setIntLimit (index, 0, 1);
    }
    for (int index : { -1, int (BoolParam::count) })
    {
        params.setBool (index, true);
        params.setBoolLimit (index, true, true);
    }

    EXPECT_TRUE (recorder.events.empty());
    EXPECT_EQ (params.floatValues, before.floatValues);
    EXPECT_EQ (params.intValues, before.intValues);
    EXPECT_EQ (params.boolValues, before.boolValues);
    // A lookup out of range answers with a limit that is switched off, so callers can test enabled
    // without checking the index first.
    EXPECT_FALSE (params.getFloatLimit (FloatParam::count).enabled);
}

TEST (PluginParamsSetters, SilentFlagReachesListeners)
{
    PluginParams params;
    ScopedRecorder recorder (params);
    params.setFloat (1, 1.0f, true);
    params.setInt (1, 1, false);
    params.setBool (1, true, true);
    // Three events also means that each value set here differs from what a newly built store
    // holds, since an unchanged value would not be announced.
    ASSERT_EQ (recorder.events.size(), 3u);
    EXPECT_TRUE (recorder.events[0].silent);
    EXPECT_FALSE (recorder.events[1].silent);
    EXPECT_TRUE (recorder.events[2].silent);
}

TEST (PluginParamsSetters, UnchangedValueTakesNoLock)
{
    PluginParams params;
    params.setFloat (FloatParam::gainReduction, 2.0f);

    // With the listener list held exclusively, a setter that needed the lock would block.
    PluginSubject<PluginParamsListener>::Protector::Lock held (params.listeners);
    // The setter runs on another thread while this one holds the lock. The value equals the stored
    // 2.0, so the setter has to find that out before it goes near the listener list.
    auto done = std::async (std::launch::async, [&] { params.setFloat (FloatParam::gainReduction, 2.0f); });
    EXPECT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready);
}

// The audio thread stores the rate and tempo while the engine's reaction worker
// and the plug-in's message thread read them (a race the thread sanitiser
// reports when they are plain fields).
TEST (PluginParamsSetters, RateAndTempoAreReadWhileAnotherThreadWritesThem)
{
    PluginParams params;
    std::atomic<bool> stop { false };
    auto writer = std::async (std::launch::async, [&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Alternating between two values makes each pass a real change, so the reader keeps
            // meeting writes in progress.
            params.setCurrentSampleRate (i % 2 == 0 ? 44100.0f : 48000.0f);
            params.setRealtimeBpm (i % 2 == 0 ? 120.0f : 90.0f);
            params.setLatencyBpm (i % 2 == 0 ? 120.0f : 90.0f);
        }
    });

    // Every read is a value some write stored, or the one before any write.
    const auto written = [] (float value, float initial) { return value == initial || value == 120.0f || value == 90.0f; };
    // Minus infinity stands for no known tempo and is what both tempi read until the first write.
    constexpr float noTempo = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < 20000; ++i)
    {
        const float rate = params.getCurrentSampleRate();
        // 1.0 is the rate before the writer's first store, and the reader may well get there
        // first.
        ASSERT_TRUE (rate == 1.0f || rate == 44100.0f || rate == 48000.0f) << rate;
        ASSERT_TRUE (written (params.getRealtimeBpm(), noTempo)) << params.getRealtimeBpm();
        ASSERT_TRUE (written (params.getLatencyBpm(), noTempo)) << params.getLatencyBpm();
    }
    stop = true;
    // Waits for the writer to end before params and stop go out of scope, since its lambda holds
    // references to both.
    writer.get();
}

// A host thread moves parameter values while the audio and render threads read
// them as they stand (an element, a whole copy for a state slot): every read is
// a value some write stored, never a torn or stale-register one, and the thread
// sanitiser sees no race in either.
TEST (PluginParamsSetters, ValuesAreReadWholeWhileAHostThreadMovesThem)
{
    PluginParams params;
    const int floatIndex = FloatParam::targetLoudnessV2;
    const int intIndex = IntParam::lookaheadModeV2;
    const int boolIndex = BoolParam::channelLink;
    // Set before the writer starts, so that even the first read finds one of the two values the
    // checks allow.
    params.setFloat (floatIndex, -23.0f);
    params.setInt (intIndex, 0);
    params.setBool (boolIndex, false);

    std::atomic<bool> stop { false };
    auto writer = std::async (std::launch::async, [&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            params.setFloat (floatIndex, i % 2 == 0 ? -16.0f : -23.0f);
            params.setInt (intIndex, i % 2);
            params.setBool (boolIndex, i % 2 == 0);
        }
    });

    for (int i = 0; i < 20000; ++i)
    {
        const float loudness = params.floatValues[(size_t) floatIndex];
        ASSERT_TRUE (loudness == -16.0f || loudness == -23.0f) << loudness;
        const int mode = params.intValues[(size_t) intIndex];
        ASSERT_TRUE (mode == 0 || mode == 1) << mode;
        // A whole copy is made on every 64th pass only, which gives 313 copies among the 20000
        // element reads.
        if (i % 64 == 0)
        {
            const PluginParameterState copy = params;
            const float copied = copy.floatValues[(size_t) floatIndex];
            ASSERT_TRUE (copied == -16.0f || copied == -23.0f) << copied;
            // The bool is read as a number, so a byte that is neither 0 nor 1 would show up here.
            ASSERT_LE ((int) copy.boolValues[(size_t) boolIndex], 1);
        }
    }
    stop = true;
    writer.get();
}

// A limit that follows the timing moves on one thread while setters on others
// clamp to it: each value lands inside the old limit or the new one, and the
// thread sanitiser sees no race.
TEST (PluginParamsSetters, LimitsMoveWhileAnotherThreadSetsValues)
{
    PluginParams params;
    const int index = FloatParam::lookaheadMs;
    // Installed before the threads start, so no set in the loop below can run without a limit.
    params.setFloatLimit (index, 0.0f, 25.0f, 0.0f);

    std::atomic<bool> stop { false };
    auto mover = std::async (std::launch::async, [&] {
        for (int i = 0; ! stop.load(); ++i)
            params.setFloatLimit (index, 0.0f, i % 2 == 0 ? 400.0f : 25.0f, 0.0f);
    });

    for (int i = 0; i < 20000; ++i)
    {
        // Both inputs lie outside either limit: 1000 must land on 25 or 400, depending on which
        // limit was in force, and -5 on 0. A stored 1000 or -5 would mean that clamping was
        // skipped while the limit moved.
        params.setFloat (index, i % 2 == 0 ? 1000.0f : -5.0f);
        const float value = params.floatValues[(size_t) index];
        ASSERT_TRUE (value == 0.0f || value == 25.0f || value == 400.0f) << value;
        // The limit is read back as one piece: it must be enabled, with the lower end 0 and one of
        // the two upper ends.
        const auto limit = params.getFloatLimit (index);
        ASSERT_TRUE (limit.enabled && limit.min == 0.0f && (limit.max == 25.0f || limit.max == 400.0f)) << limit.max;
    }
    stop = true;
    mover.get();
}

//==============================================================================
TEST (PluginParamsTexts, LookupsOutOfRangeAnswerIndexZero)
{
    // The text lookups do not fail on a bad index but fall back to entry 0 of their kind, here the
    // block size.
    for (int index : { -1, int (FloatParam::count) })
    {
        EXPECT_EQ (PluginParams::getFloatParamId (index), "blockSize");
        EXPECT_EQ (PluginParams::getFloatParamName (index), "Blocksize (samples)");
        EXPECT_EQ (PluginParams::getFloatParamLabel (index), "Blocksize");
    }
    EXPECT_EQ (PluginParams::getIntParamId (IntParam::count), "blockSizeUnits");
    EXPECT_EQ (PluginParams::getIntParamName (-1), "Blocksize Units");
    EXPECT_EQ (PluginParams::getBoolParamId (BoolParam::count), "sidechain");
    EXPECT_EQ (PluginParams::getBoolParamDescription (BoolParam::count), "Sidechain enable/disable");
    // The label holds a Greek letter, so the expected text is built from its UTF-8 bytes instead
    // of relying on the source file's encoding.
    EXPECT_EQ (PluginParams::getFloatParamLabel (FloatParam::kaiserBeta), juce::String::fromUTF8 ("Kaiser \xce\xb2"));
    EXPECT_EQ (PluginParams::getFloatParamId (FloatParam::syncAlignmentMs), "syncAlignmentMs");
}

//==============================================================================
struct BlocksizeCase
{
    const char* name;
    // 0 reads samples, 1 milliseconds, 2 beats and 3 a percentage of the look-ahead; other values
    // are read as samples.
    int units;
    // Only the fields that belong to the chosen unit affect the result; beats are given as a
    // fraction, beatsNum over beatsDen.
    float blockSize, blockSizeMs, beatsNum, beatsDen;
    float sampleRate;
    float latencyBpm; // NaN: not set (no tempo known)
    // Matters only to the percentage unit.
    float lookaheadMs;
    int expected;
};

TEST (PluginParamsBlocksize, FollowsUnitsAndNeverFallsBelow32)
{
    // At 120 BPM a beat is 24000 samples at 48000 Hz, so a quarter is 6000. Without a tempo the
    // result is 5625, which corresponds to 128 BPM: 48000 * 60 / 128 / 4. Half of a 20 ms
    // look-ahead is 10 ms, or 480 samples. Fractions round up, 64.2 to 65. NaN, a size too large
    // for int and a zero tempo all end at the minimum of 32.
    const BlocksizeCase cases[] = {
        { "samples below minimum", 0, 10, 0, 0, 0, 48000, qnan, 0, 32 },
        { "samples round up", 0, 64.2f, 0, 0, 0, 48000, qnan, 0, 65 },
        { "samples NaN", 0, qnan, 0, 0, 0, 48000, qnan, 0, 32 },
        { "samples beyond int", 0, 1.0e12f, 0, 0, 0, 48000, qnan, 0, 32 },
        { "one millisecond", 1, 0, 1, 0, 0, 48000, qnan, 0, 48 },
        { "half millisecond too small", 1, 0, 0.5f, 0, 0, 48000, qnan, 0, 32 },
        { "quarter beat without tempo", 2, 0, 0, 1, 4, 48000, qnan, 0, 5625 },
        { "quarter beat at 120", 2, 0, 0, 1, 4, 48000, 120, 0, 6000 },
        { "beats at zero tempo", 2, 0, 0, 1, 4, 48000, 0, 0, 32 },
        { "percent of look-ahead", 3, 50, 0, 0, 0, 48000, qnan, 20, 480 },
        { "unknown unit reads samples", 9, 100, 0, 0, 0, 48000, qnan, 0, 100 },
    };

    for (const auto& c : cases)
    {
        PluginParams params;
        params.setInt (IntParam::blockSizeUnits, c.units);
        params.setFloat (FloatParam::blockSize, c.blockSize);
        params.setFloat (FloatParam::blockSizeMs, c.blockSizeMs);
        params.setFloat (FloatParam::blockSizeBeatsNum, c.beatsNum);
        params.setFloat (FloatParam::blockSizeBeatsDen, c.beatsDen);
        params.setFloat (FloatParam::lookaheadMsV2, c.lookaheadMs);
        params.setCurrentSampleRate (c.sampleRate);
        if (! std::isnan (c.latencyBpm))
            params.setLatencyBpm (c.latencyBpm);

        EXPECT_EQ (params.getBlocksize(), c.expected) << c.name;
    }
}

TEST (PluginParamsStream, SampleRateAndTempi)
{
    PluginParams params;
    EXPECT_EQ (params.getCurrentSampleRate(), 1.0f);
    EXPECT_TRUE (std::isinf (params.getLatencyBpm()) && params.getLatencyBpm() < 0);

    // A rate that is zero, negative or NaN is replaced by 1, so code that divides by the rate gets
    // a positive number.
    const std::pair<float, float> rates[] = { { 0.0f, 1.0f }, { -5.0f, 1.0f }, { qnan, 1.0f }, { 44100.0f, 44100.0f } };
    for (auto [given, stored] : rates)
    {
        params.setCurrentSampleRate (given);
        EXPECT_EQ (params.getCurrentSampleRate(), stored) << given;
    }

    // The two tempo setters are not symmetric: the realtime one leaves the latency tempo alone,
    // while the latency one below also overwrites the realtime tempo, 90 becoming 120.
    params.setRealtimeBpm (90.0f);
    EXPECT_EQ (params.getLatencyBpm(), -inf);
    params.setLatencyBpm (120.0f);
    EXPECT_EQ (params.getLatencyBpm(), 120.0f);
    EXPECT_EQ (params.getRealtimeBpm(), 120.0f);

    params.setPreferDark (true);
    EXPECT_TRUE (params.getPreferDark());
    // The accessor and the indexed bool are the same value, not two copies that could drift apart.
    EXPECT_TRUE (params.boolValues[BoolParam::preferDark]);
}

TEST (PluginParamsStream, CounterFollowsProcessedAudioInCaptureModeAndSteadyTimeOtherwise)
{
    PluginParams params;
    params.setCurrentSampleRate (48000.0f);
    // 96000 samples at 48000 Hz are two seconds, which the capture branch below must report as
    // 2000 milliseconds.
    params.processedSamples.fetch_add (96000);

    PluginCommandLine::setArguments ({});
    // The command line answers are cached, so each change of the arguments needs this call before
    // it takes effect.
    PluginCommandLine::resetCachedPredicates();
    const double first = params.getCounter<COUNTER_TYPE_SAMPLE>();
    const double second = params.getCounter<COUNTER_TYPE_SAMPLE>();
    // Outside capture mode the counter follows a clock, so only its sign and direction can be
    // checked, not an exact value.
    EXPECT_GE (first, 0.0);
    EXPECT_GE (second, first);

    PluginCommandLine::setArguments (juce::StringArray { "--capture" });
    PluginCommandLine::resetCachedPredicates();
    EXPECT_DOUBLE_EQ (params.getCounter<COUNTER_TYPE_SAMPLE>(), 2000.0);

    // The arguments are global to the process; left in place, they would put later tests into
    // capture mode.
    PluginCommandLine::setArguments ({});
    PluginCommandLine::resetCachedPredicates();
}

//==============================================================================
TEST (PluginParamsReset, FullResetAppliesEveryCatalogueDefaultInBothEditions)
{
    for (auto edition : { PluginEdition::application, PluginEdition::plugin })
    {
        // Must come before the reset, which picks the bool defaults of the edition in force. The
        // scope ends with each pass of the loop.
        ScopedEdition scoped (edition);
        PluginParams params;
        params.resetParams (true, true, false);

        for (int i = 0; i < FloatParam::count; ++i)
            EXPECT_EQ (params.floatValues[size_t (i)], PluginParamCatalogue::floatInfo (i).defaultValue) << i;
        for (int i = 0; i < IntParam::count; ++i)
            EXPECT_EQ (params.intValues[size_t (i)], PluginParamCatalogue::intInfo (i).defaultValue) << i;
        for (int i = 0; i < BoolParam::count; ++i)
            EXPECT_EQ (params.boolValues[size_t (i)], PluginParamCatalogue::boolInfo (i).defaultValue (edition)) << i;

        // A default that differs by edition: true in the plug-in, false in the application.
        EXPECT_EQ (params.boolValues[BoolParam::hostBPM], edition == PluginEdition::plugin);
        EXPECT_EQ (params.intValues[IntParam::timingModeV3], 2);
    }
}

TEST (PluginParamsReset, AnnouncesInTheFixedOrder)
{
    // The whole order of application: f float, i int, b bool, inclusive runs;
    // the main group's first part, the block-size group, the main group's rest.
    const char* const order[] = {
        "f17-22 f42-45 i4 f23-28 f46-49 i5 f139-142 i29-30 f148-150 f197-200 f151-154 f191-195 i47-49 i64-68 "
        "i70-71 i31-32 i69 i33 i37 i41-46 b31-32 b86 f29-30 f33-34 f40-41 i6 i21-23 i25 i24 f97 i12 f4-7 i1 i28 "
        "i16 i50-53 i17 i27 i18-20 f85-86 f102-103 f87-88 f135-138 f37-39 i7-8 i26 f9-11 f8 f98-100 i11 b1 b9-10 "
        "b12 b82 b19 b83-85 b13 b39 b11 b14-15 b17 b16 b18 b20-21 b68-70 b22-30 b35-36 b42-53 b40-41 b54-59 b63 "
        "f31-32 f35-36 i9-10 i38-40",
        "f0-3 i0",
        "f12-16 i2-3 i13 i36 i72-74 f50-61 f77-79 f74-75 f72-73 f76 f101 f196 f84 f155-161 f104 f143-144 f147 "
        "f145-146 f105-106 f62-68 f90 f89 f69-71 f91-96 f205-206 b0 b2-6 b33 b7-8 b34 b67 b37-38 b60-62 b65-66 b64",
    };
    // The runs written out as single (kind, index) pairs, so they can be compared one to one with
    // the events.
    std::vector<std::pair<int, int>> expected;
    for (const char* part : order)
    {
        std::istringstream runs (part);
        std::string run;
        while (runs >> run)
        {
            const int kind = run[0] == 'f' ? PARAM_KIND_FLOAT : run[0] == 'i' ? PARAM_KIND_INT : PARAM_KIND_BOOL;
            const auto dash = run.find ('-');
            // The substring can still include the dash, but stoi stops there: "f17-22" gives 17
            // here and 22 below, hence six pairs. A run without a dash, such as "i4", has the same
            // first and last index.
            const int first = std::stoi (run.substr (1, dash));
            const int last = dash == std::string::npos ? first : std::stoi (run.substr (dash + 1));
            for (int index = first; index <= last; ++index)
                expected.emplace_back (kind, index);
        }
    }
    ASSERT_EQ (expected.size(), 279u); // 142 float, 61 int and 76 bool parameters are reset

    PluginParams params;
    // Without this, a parameter already at its default would stay silent and leave a gap in the
    // sequence.
    setAwayFromDefaults (params);
    ScopedRecorder recorder (params);
    params.resetParams (true, true, true);

    const auto& e = recorder.events;
    // The sizes must match before the loop, which indexes expected by the position in the events.
    ASSERT_EQ (e.size(), expected.size());
    for (size_t at = 0; at < e.size(); ++at)
    {
        EXPECT_EQ (std::make_pair (e[at].kind, e[at].index), expected[at]) << "announcement " << at;
        EXPECT_TRUE (e[at].silent) << "announcement " << at;
    }
}

TEST (PluginParamsReset, GroupsResetSeparately)
{
    {
        PluginParams params;
        setAwayFromDefaults (params);
        ScopedRecorder recorder (params);
        // The first flag selects the main group, the second the block-size group, and the third is
        // the silent flag passed on to listeners. The block-size group is floats 0 to 3 and int 0,
        // hence five events.
        params.resetParams (false, true, false);

        ASSERT_EQ (recorder.events.size(), 5u);
        EXPECT_EQ (params.floatValues[0], 64.0f);
        EXPECT_EQ (params.floatValues[1], 1.0f);
        EXPECT_EQ (params.floatValues[2], 1.0f);
        EXPECT_EQ (params.floatValues[3], 4.0f);
        EXPECT_EQ (params.intValues[0], 1);
        EXPECT_EQ (params.floatValues[FloatParam::lookaheadMsV2], 12345.0f);
    }
    {
        PluginParams params;
        setAwayFromDefaults (params);
        ScopedRecorder recorder (params);
        params.resetParams (true, false, false);

        // The 279 reset parameters less the five of the block-size group.
        EXPECT_EQ (recorder.events.size(), 274u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (params.floatValues[size_t (i)], 12345.0f);
        EXPECT_EQ (params.intValues[0], 999);
        EXPECT_EQ (params.floatValues[FloatParam::lookaheadMsV2], 50.0f);
    }
    {
        PluginParams params;
        setAwayFromDefaults (params);
        ScopedRecorder recorder (params);
        params.resetParams (false, false, false);
        EXPECT_TRUE (recorder.events.empty());
    }
}

TEST (PluginParamsReset, FilterKeepsWhatItAnswersTrueFor)
{
    PluginParams params;
    params.setFloat (FloatParam::lookaheadMsV2, 7.0f);
    // The filter is asked with kind and index, and true means keep. Index 39 is lookaheadMsV2, so
    // its 7 survives while lookaheadMs and the ints still take their defaults.
    params.resetParams (true, true, false, [] (int kind, int index) { return kind == PARAM_KIND_FLOAT && index == 39; });

    EXPECT_EQ (params.floatValues[FloatParam::lookaheadMsV2], 7.0f);
    EXPECT_EQ (params.floatValues[FloatParam::lookaheadMs], 50.0f);
    EXPECT_EQ (params.intValues[IntParam::timingModeV3], 2);
}

TEST (PluginParamsReset, NeverResetParametersKeepTheirValues)
{
    PluginParams params;
    params.setFloat (FloatParam::eqBand3Gain, 4.0f);
    params.setInt (IntParam::channelIndex, 3);
    params.setBool (BoolParam::eqBand1Enabled, true);
    // Both groups are reset and there is no filter, yet these three parameters belong to neither
    // group, so a full reset must not be taken as a way to clear the whole store.
    params.resetParams (true, true, false);
    EXPECT_EQ (params.floatValues[FloatParam::eqBand3Gain], 4.0f);
    EXPECT_EQ (params.intValues[IntParam::channelIndex], 3);
    EXPECT_TRUE (params.boolValues[BoolParam::eqBand1Enabled]);
}

//==============================================================================
TEST (PluginParamsSyncState, IdenticalStoresAnnounceNothing)
{
    PluginParams a, b;
    a.resetParams (true, true, false);
    b.resetParams (true, true, false);
    ScopedRecorder recorder (a);
    a.syncState (&b, false);
    EXPECT_TRUE (recorder.events.empty());
}

TEST (PluginParamsSyncState, WithoutPreviousAppliesNewLimitsAndReportsUnlimitedOldValues)
{
    PluginParams params;
    params.resetParams (true, true, false);
    // Installing the limits leaves the stored values as they are; the sync below is what pulls
    // them in.
    params.setFloatLimit (FloatParam::limiterThreshold, -0.5f, 0.0f, 0.01f); // default -1 now outside
    params.setIntLimit (IntParam::rasterType, 0, 2);                         // default 3 now outside

    ScopedRecorder recorder (params);
    // With no previous store to compare with, each stored value is compared with its limited form.
    // Only the two that fall outside a limit change, -1 to -0.5 and 3 to 2, and both events carry
    // the silent flag given here.
    params.syncState (nullptr, true);

    ASSERT_EQ (recorder.events.size(), 2u);
    EXPECT_EQ (recorder.events[0].index, FloatParam::limiterThreshold);
    EXPECT_EQ (recorder.events[0].oldValue, -1.0f);
    EXPECT_EQ (recorder.events[0].newValue, -0.5f);
    EXPECT_TRUE (recorder.events[0].silent);
    EXPECT_EQ (recorder.events[1].kind, PARAM_KIND_INT);
    // The recorder keeps int values as floats, hence the float comparison.
    EXPECT_EQ (recorder.events[1].newValue, 2.0f);
    EXPECT_EQ (params.floatValues[FloatParam::limiterThreshold], -0.5f);
    EXPECT_EQ (params.intValues[IntParam::rasterType], 2);
}

TEST (PluginParamsSyncState, LatencyParametersComeFirstAndPreviousOnlyDecidesWhatChanged)
{
    PluginParams current, previous;
    current.resetParams (true, true, false);
    previous.resetParams (true, true, false);
    previous.setFloat (FloatParam::ditherStrength, 0.5f); // not a latency parameter
    previous.setInt (IntParam::phaseMode, 1);              // a latency parameter

    ScopedRecorder recorder (current);
    // The old values in the events come from previous and the new ones from current. Nothing is
    // copied from previous, so current still holds 0.04 and 0 afterwards.
    current.syncState (&previous, false);

    ASSERT_EQ (recorder.events.size(), 2u);
    // The int comes before the float here because latency parameters are announced in an earlier
    // pass, whatever their kind.
    EXPECT_EQ (recorder.events[0].kind, PARAM_KIND_INT);
    EXPECT_EQ (recorder.events[0].index, IntParam::phaseMode);
    EXPECT_EQ (recorder.events[0].oldValue, 1.0f);
    EXPECT_EQ (recorder.events[0].newValue, 0.0f);
    EXPECT_EQ (recorder.events[1].index, FloatParam::ditherStrength);
    EXPECT_EQ (current.floatValues[FloatParam::ditherStrength], 0.04f);
    EXPECT_EQ (current.intValues[IntParam::phaseMode], 0);
}

//==============================================================================
TEST (PluginParamsListeners, AttachTwiceHearsTwiceAndOneDetachRemovesBoth)
{
    PluginParams params;
    Recorder recorder;
    params.listeners.attach (&recorder);
    params.listeners.attach (&recorder);

    params.setInt (IntParam::rateMode, 2);
    params.notifyPresetLoaded();
    // Two events from the set and two from the preset notice, as the list does not filter out
    // duplicates. The preset notice is recorded with kind -1, having no parameter behind it.
    ASSERT_EQ (recorder.events.size(), 4u);
    EXPECT_EQ (recorder.events[2].kind, -1);

    // One detach removes every entry for this listener, so code that attached twice must not count
    // on staying attached after the first detach.
    params.listeners.detach (&recorder);
    params.setInt (IntParam::rateMode, 1);
    EXPECT_EQ (recorder.events.size(), 4u);
    EXPECT_EQ (params.listeners.size(), 0);
    params.listeners.detach (&recorder); // absent: no error
}

TEST (PluginParamsListeners, FlagsAreFixedFromTheCatalogue)
{
    PluginParams params;
    EXPECT_TRUE (params.latency.get (PARAM_KIND_FLOAT, FloatParam::lookaheadBudgetBeatsDen));
    EXPECT_TRUE (params.latency.get (PARAM_KIND_INT, IntParam::timingModeV3));
    EXPECT_TRUE (params.latency.get (PARAM_KIND_BOOL, BoolParam::timingLowLatency));
    // The two flag sets are separate: timingLowLatency affects latency but is not deferred, while
    // delayCompensation is.
    EXPECT_FALSE (params.latencyDeferred.get (PARAM_KIND_BOOL, BoolParam::timingLowLatency));
    EXPECT_TRUE (params.latencyDeferred.get (PARAM_KIND_BOOL, BoolParam::delayCompensation));
    // An index past the end answers false.
    EXPECT_FALSE (params.latency.get (PARAM_KIND_FLOAT, FloatParam::count));
}
} // namespace plugin_params_test
