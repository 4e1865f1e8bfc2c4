/*
 * Checks that a parameter has one value in the places that hold it: the host's parameter, the
 * parameter store, the state tree and the undo history. The tests change it at one end, through
 * the store, the host parameter, a saved state or a tree property, and then read the other ends
 * and count the notifications. The first tests fix what a host sees: order, ranges, steps and
 * texts for both editions. The later ones cover the traffic between the ends, threads, bad values
 * and the grouping of undo steps. A ScopedEdition has to exist before the processor whose
 * parameters it decides.
 */
#include "ProcessorTestSupport.h"

#include "params/PluginParamCatalogue.h"
#include "processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace plugin_audio_parameter_state_test
{
namespace
{
// Reads the id through JUCE's base class for parameters with ids; the reference cast throws if a
// parameter is of another class. The index must be within the host's list, which the caller
// asserts first.
juce::String hostId (const juce::AudioProcessor& processor, int hostIndex)
{
    return dynamic_cast<const juce::AudioProcessorParameterWithID&> (*processor.getParameters()[hostIndex]).paramID;
}

// The first and last ids of each kind's run in host order, and where the runs start.
struct HostOrderCase
{
    PluginEdition::Kind edition;
    // The total is the sum of the three counts below: 37 + 107 + 36 = 180 for the application and
    // 32 + 99 + 34 = 165 for the plugin.
    int total;
    int intCount, floatCount, boolCount;
    std::vector<std::pair<int, const char*>> expectedIds; // host index, id

    // GoogleTest finds this by its name and prints the edition for a failed case in place of the
    // bytes of the struct.
    friend void PrintTo (const HostOrderCase& c, std::ostream* os) { *os << (c.edition == PluginEdition::plugin ? "plugin" : "application"); }
};

class PluginAudioParameterStateHostOrder : public ::testing::TestWithParam<HostOrderCase>
{
};
} // namespace

TEST_P (PluginAudioParameterStateHostOrder, FollowsTheFixedOrderOfTheEdition)
{
    const auto& c = GetParam();
    const ScopedEdition edition (c.edition);
    PluginAudioProcessor processor;

    // An assertion that ends the test, because the loop and the id checks below index the host's
    // list up to this total.
    ASSERT_EQ (processor.getParameters().size(), c.total);

    int ints = 0, floats = 0, bools = 0;
    for (int h = 0; h < c.total; ++h)
    {
        // Exactly one map knows each host index, and its table holds the same parameter.
        const int f = processor.getFloatIndexForHost (h), i = processor.getIntIndexForHost (h), b = processor.getBoolIndexForHost (h);
        // A map answers with a negative index for a parameter of another kind, so the three
        // comparisons add up to 1. A sum of 0 would be a host index nobody owns, a sum of 2 one
        // that two tables claim.
        EXPECT_EQ ((f >= 0) + (i >= 0) + (b >= 0), 1) << h;
        if (f >= 0) { ++floats; EXPECT_EQ (processor.getFloatParameter (f), processor.getParameters()[h]); }
        if (i >= 0) { ++ints; EXPECT_EQ (processor.getIntParameter (i), processor.getParameters()[h]); }
        if (b >= 0) { ++bools; EXPECT_EQ (processor.getBoolParameter (b), processor.getParameters()[h]); }
    }
    EXPECT_EQ (ints, c.intCount);
    EXPECT_EQ (floats, c.floatCount);
    EXPECT_EQ (bools, c.boolCount);

    for (const auto& [hostIndex, id] : c.expectedIds)
        EXPECT_EQ (hostId (processor, hostIndex), id) << hostIndex;

    // The registry is asked apart from the processor, so a parameter that is marked as registered
    // but never created, or the reverse, shows up as a differing count.
    const auto& registered = PluginAudioParameterState::getRegisteredParameters (c.edition);
    EXPECT_EQ (static_cast<int> (registered.registeredFloats.count()), c.floatCount);
    EXPECT_EQ (static_cast<int> (registered.registeredInts.count()), c.intCount);
    EXPECT_EQ (static_cast<int> (registered.registeredBools.count()), c.boolCount);
}

// In the application the ints take 0 to 36, the floats 37 to 143 and the bools 144 to 179. The
// plugin has ints at 0 to 30, floats at 31 to 129 and bools at 130 to 163; its 32nd int,
// gainChangeWriteMode, stands behind the bools at 164. A parameter added in the middle shifts the
// host indices after it and breaks these pairs.
INSTANTIATE_TEST_SUITE_P (
    Editions, PluginAudioParameterStateHostOrder,
    ::testing::Values (
        HostOrderCase { PluginEdition::application, 180, 37, 107, 36,
                        { { 0, "blockSizeUnits" }, { 1, "historyLengthUnits" }, { 2, "historyLengthUnitsV2" },
                          { 35, "detectorEQHighPassSlope" }, { 36, "detectorEQMonitorMode" },
                          { 37, "historyLength" }, { 38, "historyLengthSecs" },
                          { 142, "detectorEQTrim" }, { 143, "detectorEQMix" },
                          { 144, "deltaField" }, { 145, "barMode" },
                          { 177, "detectorEQMidBandEnabled" }, { 178, "detectorEQHighPassEnabled" }, { 179, "showDetectorEQ" } } },
        HostOrderCase { PluginEdition::plugin, 165, 32, 99, 34,
                        { { 0, "blockSizeUnits" }, { 1, "historyLengthUnits" },
                          { 29, "compensationMode" }, { 30, "outputType" },
                          { 31, "historyLength" }, { 32, "historyLengthSecs" },
                          { 128, "dryWet" }, { 129, "gainChangeWrite" },
                          { 130, "deltaField" }, { 136, "delayCompensation" },
                          { 162, "rangePerPanel" }, { 163, "bypass" }, { 164, "gainChangeWriteMode" } } }));

// The queries are static and take the edition in force at the call, so no processor is needed. The
// bool sidechain is registered in neither edition, and an index at the count or below zero has to
// answer false rather than be looked up.
TEST (PluginAudioParameterState, RegistrationQueriesFollowTheEdition)
{
    const struct
    {
        PluginEdition::Kind edition;
        bool gainChangeWrite, sidechainMode;
    } cases[] = { { PluginEdition::application, false, true }, { PluginEdition::plugin, true, false } };

    for (const auto& c : cases)
    {
        const ScopedEdition edition (c.edition);
        EXPECT_EQ (PluginAudioParameterState::registersFloatParameter (FloatParam::gainChangeWrite), c.gainChangeWrite);
        EXPECT_EQ (PluginAudioParameterState::registersIntParameter (IntParam::sidechainMode), c.sidechainMode);
        EXPECT_FALSE (PluginAudioParameterState::registersBoolParameter (BoolParam::sidechain));
        EXPECT_FALSE (PluginAudioParameterState::registersIntParameter (IntParam::count));
        EXPECT_FALSE (PluginAudioParameterState::registersFloatParameter (-1));
    }
}

// Covers both halves of the snapping: rounding to the parameter's decimals, as -23.004 to -23.00,
// and clamping to its ends, as 5 to 0 and -100 to -60. The text keeps trailing zeros, so a
// parameter with two decimals shows 0.00 and one with none shows 64.
TEST (PluginAudioParameterState, FloatRangesSnapToDecimalsAndShowTheirDecimals)
{
    PluginAudioProcessor processor;

    const struct
    {
        int index;
        float value;
        float snapped;
        const char* text;
    } cases[] = {
        { FloatParam::targetLoudnessV2, -23.004f, -23.0f, "-23.00" },
        { FloatParam::targetLoudnessV2, 5.0f, 0.0f, "0.00" },
        { FloatParam::targetLoudnessV2, -100.0f, -60.0f, "-60.00" },
        { FloatParam::dryWet, 0.123f, 0.12f, "0.12" },
        { FloatParam::blockSize, 64.0f, 64.0f, "64" },
        { FloatParam::historyLength, 44100.4f, 44100.0f, "44100" },
        { FloatParam::detectorEQMidBandQ, 0.707f, 0.707f, "0.707" },
        { FloatParam::deltaX, -1.2345f, -1.235f, "-1.235" },
    };

    for (const auto& c : cases)
    {
        auto* parameter = processor.getFloatParameter (c.index);
        ASSERT_NE (parameter, nullptr) << c.index;
        const auto& range = parameter->getNormalisableRange();
        const float snapped = range.snapToLegalValue (c.value);

        // An exact comparison on purpose: the snapped value has to be the very float nearest to
        // the decimal, so a range that lands one bit beside it fails.
        EXPECT_EQ (snapped, c.snapped) << c.index;
        // Goes through the base class, the interface a host uses. The length 0 must leave the text
        // uncut.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (*parameter).getText (range.convertTo0to1 (snapped), 0), c.text) << c.index;

        // Through the store the host parameter ends on the same exact decimal.
        processor.getPluginParams().setFloat (c.index, c.value);
        EXPECT_EQ (parameter->get(), c.snapped) << c.index;
    }
}

// Hosts draw stepped controls and write whole values only for discrete
// parameters: every int and bool is discrete with one step per value, a choice
// int shows (and reads back) its value texts, another int its number.
TEST (PluginAudioParameterState, IntsAndBoolsAreSteppedWithTheirValueTexts)
{
    for (const auto kind : { PluginEdition::application, PluginEdition::plugin })
    {
        const ScopedEdition edition (kind);
        PluginAudioProcessor processor;

        for (int i = 0; i < IntParam::count; ++i)
        {
            auto* parameter = processor.getIntParameter (i);
            // A null pointer means that this edition does not register the int, which is no
            // failure here.
            if (parameter == nullptr)
                continue;

            const auto& host = static_cast<juce::AudioProcessorParameter&> (*parameter);
            const int min = parameter->getRange().getStart(), max = parameter->getRange().getEnd();
            EXPECT_TRUE (host.isDiscrete()) << i;
            // Both ends count, hence the 1: timingModeV3 with its values 0 to 4 has to report 5
            // steps.
            EXPECT_EQ (host.getNumSteps(), max - min + 1) << i;

            for (int value = min; value <= max; ++value)
            {
                const float normalised = parameter->convertTo0to1 (static_cast<float> (value));
                const auto text = host.getText (normalised, 0);
                // The way back from the text must give exactly the same normalised value. Two
                // values of one parameter that share a text would fail here, since the text can
                // lead back to only one of them.
                EXPECT_EQ (host.getValueForText (text), normalised) << i << " " << text;
            }
        }

        for (int b = 0; b < BoolParam::count; ++b)
            if (auto* parameter = processor.getBoolParameter (b))
            {
                const auto& host = static_cast<juce::AudioProcessorParameter&> (*parameter);
                EXPECT_TRUE (host.isDiscrete() && host.isBoolean()) << b;
                EXPECT_EQ (host.getNumSteps(), 2) << b;
            }
    }

    // The edition set in the loop ended with its scope, so the fixed examples below choose theirs
    // again.
    const ScopedEdition edition (PluginEdition::application);
    PluginAudioProcessor processor;
    struct Case
    {
        int index;
        int value;
        const char* text;
    };
    for (const auto& c : { Case { IntParam::rateMode, 2, "Linear rate: Fixed" },
                           Case { IntParam::timingModeV3, 3, "Deep (3000ms)" },
                           Case { IntParam::lookaheadMode, 3, "3" }, // no value texts: the number
                           Case { IntParam::timingMode, 7, "7" } })
    {
        auto* parameter = processor.getIntParameter (c.index);
        ASSERT_NE (parameter, nullptr) << c.index;
        const float normalised = parameter->convertTo0to1 (static_cast<float> (c.value));
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (*parameter).getText (normalised, 0), c.text);
        // A plain number is accepted as input even where the parameter shows texts: for rateMode
        // "2" has to give the same value as "Linear rate: Fixed".
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (*parameter).getValueForText (juce::String (c.value)), normalised);
    }
}

// The limits are in place once the processor is constructed, and the store itself clamps to them:
// -50 becomes -40 and 9 becomes 4. The lower end of targetLoudness is thus not the -60 of
// targetLoudnessV2.
TEST (PluginAudioParameterState, RegistrationInstallsTheStoreLimits)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();

    params.setFloat (FloatParam::targetLoudness, -50.0f);
    params.setInt (IntParam::timingModeV3, 9);

    EXPECT_EQ (params.floatValues[FloatParam::targetLoudness], -40.0f);
    EXPECT_EQ (params.intValues[IntParam::timingModeV3], 4);
}

TEST (PluginAudioParameterState, AStoreChangeReachesTheHostOnceWithoutEcho)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();
    StoreChangeLog log;
    params.listeners.attach (&log);

    const struct
    {
        // Kind 0 is an int, 1 a float and 2 a bool. The value is kept as a float for all three,
        // with 1 standing for true.
        int kind, index;
        float value;
    } cases[] = { { 1, FloatParam::targetLoudnessV2, -18.0f }, { 0, IntParam::timingModeV3, 3.0f }, { 2, BoolParam::breath, 1.0f } };

    for (const auto& c : cases)
    {
        juce::RangedAudioParameter* parameter = c.kind == 1 ? static_cast<juce::RangedAudioParameter*> (processor.getFloatParameter (c.index))
                                              : c.kind == 0 ? static_cast<juce::RangedAudioParameter*> (processor.getIntParameter (c.index))
                                                            : processor.getBoolParameter (c.index);
        ASSERT_NE (parameter, nullptr);
        HostChangeCounter host;
        parameter->addListener (&host);
        // The log stays attached over all the cases, so it is emptied here to hold only the change
        // made below.
        log.changes.clear();

        if (c.kind == 1) params.setFloat (c.index, c.value);
        if (c.kind == 0) params.setInt (c.index, static_cast<int> (c.value));
        if (c.kind == 2) params.setBool (c.index, c.value > 0.5f);

        EXPECT_EQ (host.count, 1) << c.index;
        // Setting the store moves the host parameter, whose own notification leads back towards
        // the store. A second entry here would mean that this echo was taken for a new change.
        ASSERT_EQ (log.changes.size(), 1u) << c.index;
        EXPECT_EQ (log.changes[0].newValue, c.value);
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValue()), c.value);
        // The counter lives only for this pass of the loop, while the parameter lives on and would
        // keep a pointer to it.
        parameter->removeListener (&host);
    }

    params.listeners.detach (&log);
}

// The store holds a value between the host parameter's steps: the host is
// told the step it shows, and the store keeps what it was given, told once.
TEST (PluginAudioParameterState, AStoreValueBetweenTheHostsStepsIsNotTakenBackFromTheHost)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();
    StoreChangeLog log;
    params.listeners.attach (&log);
    auto* bpm = processor.getFloatParameter (FloatParam::bpm); // whole beats for the host
    HostChangeCounter host;
    bpm->addListener (&host);

    params.setFloat (FloatParam::bpm, 140.4f);

    // The host is told 140 while the store keeps 140.4. If the host's rounded value were written
    // back, the store would end on 140 and the log would hold two changes.
    EXPECT_EQ (host.count, 1);
    EXPECT_EQ (bpm->get(), 140.0f);
    EXPECT_EQ (params.floatValues[FloatParam::bpm], 140.4f);
    ASSERT_EQ (log.changes.size(), 1u);
    EXPECT_EQ (log.changes[0].newValue, 140.4f);
    bpm->removeListener (&host);
    params.listeners.detach (&log);
}

// The way in from the host: the store is notified once and not silently, and the change is in the
// state tree with an undo step as soon as the call returns. The checks follow without a wait, so
// the recording has to stay synchronous on the message thread.
TEST (PluginAudioParameterState, AHostChangeReachesTheStoreOnce)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();
    StoreChangeLog log;
    params.listeners.attach (&log);

    auto* parameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (-14.0f));

    ASSERT_EQ (log.changes.size(), 1u);
    EXPECT_EQ (log.changes[0].index, FloatParam::targetLoudnessV2);
    EXPECT_FALSE (log.changes[0].silent);
    EXPECT_EQ (params.floatValues[FloatParam::targetLoudnessV2], -14.0f);
    EXPECT_EQ (static_cast<double> (processor.getStateTree()["targetLoudnessV2"]), -14.0);
    EXPECT_TRUE (processor.getUndoManager().canUndo());

    params.listeners.detach (&log);
}

TEST (PluginAudioParameterState, SnappedEqualValuesAndUnregisteredIndicesSendNothing)
{
    PluginAudioProcessor processor;
    auto* parameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    HostChangeCounter host;
    parameter->addListener (&host);

    const float current = parameter->get();
    // The result tells whether the index is registered, not whether anything changed. With steps
    // of 0.01 an offset of 0.001 snaps back to the current value, so the call returns true and the
    // host hears nothing.
    EXPECT_TRUE (processor.setFloatParameter (FloatParam::targetLoudnessV2, current + 0.001f, false));
    EXPECT_EQ (host.count, 0);

    // Four ways to miss a parameter: a float that is not registered, an index at the count, a
    // negative index and a bool that is in neither edition.
    EXPECT_FALSE (processor.setFloatParameter (FloatParam::lookaheadMs, 10.0f, false));
    EXPECT_FALSE (processor.setFloatParameter (FloatParam::count, 10.0f, false));
    EXPECT_FALSE (processor.setIntParameter (-1, 1, false));
    EXPECT_FALSE (processor.setBoolParameter (BoolParam::sidechain, true, false));
    parameter->removeListener (&host);
}

TEST (PluginAudioParameterState, SilentAndOtherThreadChangesAreNotRecorded)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();
    // A ValueTree is a reference to shared data, so without createCopy the comparison at the end
    // would hold the tree against itself and could not fail.
    const auto before = processor.getStateTree().createCopy();

    // The last argument makes the change silent: it still reaches the host parameter but leaves no
    // trace in the tree or the undo history.
    params.setFloat (FloatParam::targetLoudnessV2, -30.0f, true);
    EXPECT_EQ (processor.getFloatParameter (FloatParam::targetLoudnessV2)->get(), -30.0f);

    auto* bpm = processor.getFloatParameter (FloatParam::bpm);
    // Changes the parameter from a thread that is not the message thread, as host automation may.
    // The join comes before the store is read, so the value is complete by then.
    std::thread automation ([bpm] { bpm->setValueNotifyingHost (bpm->convertTo0to1 (140.0f)); });
    automation.join();
    EXPECT_EQ (params.floatValues[FloatParam::bpm], 140.0f);

    // Meter outputs are never recorded either.
    params.setFloat (FloatParam::gainReduction, -3.0f);
    EXPECT_EQ (processor.getFloatParameter (FloatParam::gainReduction)->get(), -3.0f);

    EXPECT_TRUE (processor.getStateTree().isEquivalentTo (before));
    EXPECT_FALSE (processor.getUndoManager().canUndo());
}

// A host saves and restores on threads of its own while the user's changes are
// recorded on the message thread: the three take turns on the state tree, so
// nothing breaks and the last save is a state the processor takes again.
TEST (PluginAudioParameterState, SaveRestoreAndRecordedChangesNeverOverlap)
{
    PluginAudioProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    constexpr int rounds = 300;
    // Counts the host threads still at work. Each takes itself off when its rounds are done, which
    // ends the loop of recorded changes at zero.
    std::atomic<int> running { 2 };

    std::thread saver ([&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            juce::MemoryBlock data;
            processor.getStateInformation (data);
        }
        --running;
    });
    std::thread restorer ([&]
    {
        for (int i = 0; i < rounds; ++i)
            processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        --running;
    });

    // Recorded changes for as long as the host threads run.
    const int recorded[] = { FloatParam::targetLoudnessV2, FloatParam::limiterCeiling, FloatParam::bpm };
    // A parameter comes round every third pass and its value then moves on by 3 of 17 places: the
    // first one gets 0/16, 3/16, 6/16 and so on. Repeated writes therefore differ from the last
    // one and are not dropped as equal.
    for (int i = 0; running > 0; ++i)
    {
        auto* parameter = processor.getFloatParameter (recorded[i % 3]);
        parameter->setValueNotifyingHost ((float) (i % 17) / 16.0f);
    }

    saver.join();
    restorer.join();

    juce::MemoryBlock last;
    // Both threads are joined by now, so this save sees whatever mix of restores and changes came
    // last. Restoring it has to be reported as applied.
    processor.getStateInformation (last);
    processor.setStateInformation (last.getData(), static_cast<int> (last.getSize()));
    EXPECT_TRUE (processor.getLastRestoreReport().applied);

    // With the host quiet again a change is recorded at once.
    auto* target = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    target->setValueNotifyingHost (target->convertTo0to1 (-20.0f));
    EXPECT_EQ (static_cast<double> (processor.getStateTree()["targetLoudnessV2"]), -20.0);
    EXPECT_TRUE (processor.getUndoManager().canUndo());
}

// Sends the top of the range and values that are not finite through the host's entry. The store
// must end on a value its enumeration knows, because code that reads the store may use it as an
// index or a case.
TEST (PluginAudioParameterState, HostValuesOutsideTheEnumerationOrNotFiniteNeverReachTheStore)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();

    for (int index = 0; index < IntParam::count; ++index)
    {
        auto* parameter = processor.getIntParameter (index);
        if (parameter == nullptr)
            continue;

        const int max = static_cast<int> (parameter->getNormalisableRange().end);
        const int choices = PluginParamCatalogue::intInfo (index).choiceCount();
        // The range shown to the host may be wider than the list of choices, and then the last
        // choice is the limit: a range up to 9 with 4 choices has to end on 3. With no choices the
        // end of the range counts.
        const int expected = choices > 0 ? std::min (max, choices - 1) : max;

        parameter->setValueNotifyingHost (1.0f);
        EXPECT_EQ (params.intValues[static_cast<size_t> (index)], expected) << PluginParams::getIntParamId (index);

        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        const int value = params.intValues[static_cast<size_t> (index)];
        // Which value a NaN leaves behind is left open; it only has to lie between 0 and the
        // highest allowed one.
        EXPECT_TRUE (value >= 0 && value <= expected) << PluginParams::getIntParamId (index);
    }

    // For floats the test asks only for a finite result, not for a particular one.
    auto* parameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    for (const float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        parameter->setValueNotifyingHost (value);
        EXPECT_TRUE (std::isfinite (params.floatValues[FloatParam::targetLoudnessV2]));
    }
}

// A gap of exactly 500 ms still joins the two changes and 600 ms separates them. The test sets the
// time itself, so it neither waits nor depends on the speed of the machine.
TEST (PluginAudioParameterState, ChangesWithinTheGroupingGapFormOneUndoStep)
{
    const struct
    {
        std::int64_t gapMs;
        int expectedSteps;
    } cases[] = { { 300, 1 }, { 500, 1 }, { 600, 2 } };

    for (const auto& c : cases)
    {
        PluginAudioProcessor processor;
        std::int64_t now = 1000;
        // The clock reads the local variable by reference, so raising it moves the processor's
        // time on. It is installed before the first change, which is then stamped 1000.
        processor.setMillisecondClock ([&now] { return now; });
        auto& params = processor.getPluginParams();

        params.setFloat (FloatParam::targetLoudnessV2, -20.0f);
        now += c.gapMs;
        params.setInt (IntParam::timingModeV3, 3);

        // A step carries the name of the parameter changed first in it.
        auto& undo = processor.getUndoManager();
        // Despite its name this is the parameter that opened the newest step: the float when both
        // changes share a step, the int when it has one of its own. The name is cut to 64
        // characters as the description is.
        const auto lastChanged = c.expectedSteps == 1 ? PluginParams::getFloatParamName (FloatParam::targetLoudnessV2)
                                                      : PluginParams::getIntParamName (IntParam::timingModeV3);
        EXPECT_EQ (undo.getUndoDescription(), lastChanged.substring (0, 64));

        int steps = 0;
        // The call returns false once nothing is left to undo, so the passes count the steps.
        // Afterwards both parameters must be back at their defaults, whether one step or two
        // carried them.
        while (undo.undo())
            ++steps;

        EXPECT_EQ (steps, c.expectedSteps) << c.gapMs;
        EXPECT_EQ (params.floatValues[FloatParam::targetLoudnessV2], PluginParamCatalogue::floatInfo (FloatParam::targetLoudnessV2).defaultValue);
        EXPECT_EQ (params.intValues[IntParam::timingModeV3], PluginParamCatalogue::intInfo (IntParam::timingModeV3).defaultValue);
    }
}

// A change made soon after a state was loaded opens an undo step of its own,
// named after it, not one that continues a step from before the load.
TEST (PluginAudioParameterState, AChangeAfterALoadedStateOpensAnUndoStepOfItsOwn)
{
    PluginAudioProcessor processor;
    std::int64_t now = 1000;
    processor.setMillisecondClock ([&now] { return now; });
    auto& params = processor.getPluginParams();
    auto& undo = processor.getUndoManager();
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    params.setFloat (FloatParam::targetLoudnessV2, -20.0f);
    // The changes fall at 1000 and 1200 with the load at 1100 between them. A gap of 200 ms alone
    // would join them, so only the load can have closed the first step.
    now += 100;
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    now += 100;
    const int defaultTiming = PluginParamCatalogue::intInfo (IntParam::timingModeV3).defaultValue;
    // Picks a value that differs from the default, since setting the same value again would change
    // nothing and open no step.
    params.setInt (IntParam::timingModeV3, defaultTiming == 3 ? 4 : 3);

    EXPECT_EQ (undo.getUndoDescription(), PluginParams::getIntParamName (IntParam::timingModeV3).substring (0, 64));
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (params.intValues[IntParam::timingModeV3], defaultTiming);
}

TEST (PluginAudioParameterState, UndoAndRedoRoundTripThroughTreeHostAndStore)
{
    PluginAudioProcessor processor;
    std::int64_t now = 1000;
    processor.setMillisecondClock ([&now] { return now; });
    auto& params = processor.getPluginParams();
    auto& undo = processor.getUndoManager();
    auto& tree = processor.getStateTree();

    const float oldLoudness = params.floatValues[FloatParam::targetLoudnessV2];
    const int oldTiming = params.intValues[IntParam::timingModeV3];
    const bool oldBreath = params.boolValues[BoolParam::breath];

    // The clock stands still over these three changes, so they form one step and the single undo
    // below has to take back all three.
    params.setFloat (FloatParam::targetLoudnessV2, -12.5f);
    params.setInt (IntParam::timingModeV3, oldTiming == 4 ? 3 : 4);
    params.setBool (BoolParam::breath, ! oldBreath);
    const float newLoudness = params.floatValues[FloatParam::targetLoudnessV2];
    const int newTiming = params.intValues[IntParam::timingModeV3];

    ASSERT_TRUE (undo.undo());
    // The undo writes the old values through the tree to the host and the store, which send their
    // own notifications. If those were recorded, there would be something to undo again here.
    EXPECT_FALSE (undo.canUndo()); // undo records nothing new
    EXPECT_EQ (params.floatValues[FloatParam::targetLoudnessV2], oldLoudness);
    EXPECT_EQ (params.intValues[IntParam::timingModeV3], oldTiming);
    EXPECT_EQ (params.boolValues[BoolParam::breath], oldBreath);
    EXPECT_EQ (processor.getFloatParameter (FloatParam::targetLoudnessV2)->get(), oldLoudness);
    EXPECT_EQ (static_cast<int> (tree["timingModeV3"]), oldTiming);

    ASSERT_TRUE (undo.redo());
    EXPECT_FALSE (undo.canRedo());
    EXPECT_EQ (params.floatValues[FloatParam::targetLoudnessV2], newLoudness);
    EXPECT_EQ (params.intValues[IntParam::timingModeV3], newTiming);
    EXPECT_EQ (params.boolValues[BoolParam::breath], ! oldBreath);
    EXPECT_EQ (processor.getIntParameter (IntParam::timingModeV3)->get(), newTiming);
    EXPECT_EQ (static_cast<bool> (tree["breath"]), ! oldBreath);

    // After an undo by key the next change opens a step of its own.
    processor.resetUndoGrouping();
    now += 10;
    params.setFloat (FloatParam::targetLoudnessV2, -20.0f);
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (params.floatValues[FloatParam::targetLoudnessV2], newLoudness);
}

TEST (PluginAudioParameterState, TreeValuesArePushedOutClampedOrIgnored)
{
    PluginAudioProcessor processor;
    auto& params = processor.getPluginParams();
    StoreChangeLog log;
    params.listeners.attach (&log);

    // An unknown id and a void value, as a removed property would give, have to pass without
    // touching the store, so the log stays empty.
    processor.applyAudioParameterStateProperty ("noSuchParameter", 3);
    processor.applyAudioParameterStateProperty ("timingModeV3", {});
    processor.applyAudioParameterStateProperty ("targetLoudnessV2", {});
    EXPECT_TRUE (log.changes.empty());

    // Ints clamp to 0 and 4, and 1.0e12 does not fit an int, so it has to be limited before it is
    // converted. Floats are snapped as from the host, and a NaN ends at the lower limit, -60. The
    // kinds are numbered 0 for int, 1 for float and 2 for bool.
    const struct
    {
        const char* id;
        juce::var value;
        int kind, index;
        float expected;
    } cases[] = {
        { "timingModeV3", 9, 0, IntParam::timingModeV3, 4.0f },
        { "timingModeV3", 1.0e12, 0, IntParam::timingModeV3, 4.0f },
        { "timingModeV3", -3, 0, IntParam::timingModeV3, 0.0f },
        { "targetLoudnessV2", -23.004, 1, FloatParam::targetLoudnessV2, -23.0f },
        { "targetLoudnessV2", std::numeric_limits<double>::quiet_NaN(), 1, FloatParam::targetLoudnessV2, -60.0f },
        { "breath", true, 2, BoolParam::breath, 1.0f },
    };

    for (const auto& c : cases)
    {
        processor.applyAudioParameterStateProperty (juce::Identifier (c.id), c.value);
        const float stored = c.kind == 1 ? params.floatValues[static_cast<size_t> (c.index)].load()
                           : c.kind == 0 ? static_cast<float> (params.intValues[static_cast<size_t> (c.index)])
                                         : (params.boolValues[static_cast<size_t> (c.index)] ? 1.0f : 0.0f);
        EXPECT_EQ (stored, c.expected) << c.id;
    }

    // These values went to the host and the store straight from the property call, not as changes
    // by the user, so no undo step may come of them.
    EXPECT_FALSE (processor.getUndoManager().canUndo());
    params.listeners.detach (&log);
}
} // namespace plugin_audio_parameter_state_test
