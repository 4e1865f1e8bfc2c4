/*
 * Checks what a restored state brings back into a processor, what it leaves alone, and how the A,
 * B and C slots switch and copy. Tests save a processor to a binary block, decode it to a
 * ValueTree to inspect or edit it, encode it again and restore it into the same or another
 * processor. Observed copies the state before and after blocks that must be refused. The edition
 * has to be in force before a processor is created, because it decides which parameters are
 * registered. The parameterised tests run under both editions; the plain test at the end saves
 * under one and restores under the other.
 */
#include "processor/LoudnessAudioProcessor.h"

#include "params/ParamsTestSupport.h"
#include "processor/PluginStateFile.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace loudness_audio_processor_state_test
{
namespace
{
using paramstest::ScopedEdition;

juce::Identifier floatId (int index) { return PluginParams::getFloatParamId (index); }
juce::Identifier boolId (int index) { return PluginParams::getBoolParamId (index); }

juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return data;
}

void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& data)
{
    processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
}

// Gives an invalid tree when the header or the XML text cannot be read, so callers test isValid()
// instead of null. Numbers come back as text, which is why the checks below cast them or compare
// strings.
juce::ValueTree decode (const juce::MemoryBlock& data)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize()));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// The inverse of decode, for restoring a tree that a test has edited. The tree must be valid:
// createXml() gives null for an invalid one, and the result is dereferenced.
juce::MemoryBlock encode (const juce::ValueTree& tree)
{
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), data);
    return data;
}

// Everything of a processor that a restore may change, as plain values.
struct Observed
{
    PluginParameterState engine;
    std::array<LoudnessStateSlots::Slot, 3> slots;
    int activeSlot;
    int width;
    int height;
    bool canUndo;
    juce::String tree;

    explicit Observed (LoudnessAudioProcessor& p)
        : engine (static_cast<const PluginParameterState&> (p.engine)),
          slots { p.stateSlots[0], p.stateSlots[1], p.stateSlots[2] },
          activeSlot (p.getActiveState()),
          width (p.width),
          height (p.height),
          canUndo (p.getUndoManager().canUndo()),
          tree (p.getStateTree().toXmlString())
    {
    }

    // Byte-wise, so NaN and -0 count as what they are.
    bool operator== (const Observed& other) const
    {
        // Compares the bytes held in the objects themselves. That suits arrays stored in place;
        // for a container that points to its elements it would compare addresses instead of
        // values.
        const auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
        for (size_t s = 0; s < slots.size(); ++s)
            if (slots[s].hasState != other.slots[s].hasState || ! same (slots[s].values.floatValues, other.slots[s].values.floatValues)
                || slots[s].values.intValues != other.slots[s].values.intValues
                || slots[s].values.boolValues != other.slots[s].values.boolValues)
                return false;

        return same (engine.floatValues, other.engine.floatValues) && engine.intValues == other.engine.intValues
            && engine.boolValues == other.engine.boolValues && activeSlot == other.activeSlot && width == other.width
            && height == other.height && canUndo == other.canUndo && tree == other.tree;
    }
};

// A processor with settings of its own, a used slot and a recorded undo step.
void makeDistinct (LoudnessAudioProcessor& p)
{
    // The order matters: these values are set while A is active, and switching away stores them
    // there. The later edits belong to B, so A ends with a limiter ceiling of -2.5 and B with -6,
    // and a restore that mixed up the slots would show.
    p.engine.setFloat (FloatParam::limiterCeiling, -2.5f);
    p.engine.setInt (IntParam::timingModeV3, 2);
    p.engine.setBool (BoolParam::showAxis, ! p.engine.boolValues[BoolParam::showAxis]);
    p.switchStateSlot (SLOT_B);
    p.engine.setFloat (FloatParam::limiterCeiling, -6.0f);
    p.engine.setFloat (FloatParam::targetLoudnessV2, -18.0f);
    p.engine.setInt (IntParam::rasterType, 3);
    p.width = 1300;
    p.height = 820;
}

class LoudnessAudioProcessorStateTest : public ::testing::TestWithParam<PluginEdition::Kind>
{
protected:
    // Set up before the test body and undone after it, so processors that are locals of the body
    // are created and destroyed under the same edition.
    ScopedEdition edition { GetParam() };
};

// Takes one saved state into a second processor, out of that one again, and through a file into a
// third. Comparing the second save with the first catches values that are restored but would be
// lost or altered by the next save.
TEST_P (LoudnessAudioProcessorStateTest, RoundTripIntoAFreshProcessor)
{
    LoudnessAudioProcessor first;
    makeDistinct (first);
    const auto data = save (first);

    // Written while B is active: B holds what was in force at the save.
    const auto savedTree = decode (data);
    const auto slotsTree = savedTree.getChildWithName ("ABSlotsStringIDs");
    // Index 1 is B. Its entry must hold the live ceiling of -6 although B was not left after that
    // edit; a save that wrote just the values stored at a switch would miss it.
    EXPECT_EQ (static_cast<int> (slotsTree["activeSlot"]), 1);
    EXPECT_TRUE (static_cast<bool> (slotsTree.getChild (1)["hasState"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (slotsTree.getChild (1)["f_limiterCeiling"]), -6.0);
    // Both are treated as outputs: a save leaves them out, and the comparison of the floats below
    // skips them for that reason.
    EXPECT_FALSE (savedTree.hasProperty (floatId (FloatParam::gainReduction)));
    EXPECT_FALSE (savedTree.hasProperty (floatId (FloatParam::gainChangeWrite)));
    EXPECT_EQ (savedTree.getChild (savedTree.getNumChildren() - 1).getType().toString(), "ABSlotsStringIDs");

    // Every registered parameter is republished to the host.
    struct HostListener : juce::AudioProcessorListener
    {
        // A set, so a parameter reported several times counts once. Reaching the size of the
        // parameter list then means that no index was left out.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> changed;
    };

    LoudnessAudioProcessor second;
    HostListener host;
    second.addListener (&host);
    restore (second, data);
    second.removeListener (&host);
    EXPECT_EQ (static_cast<int> (host.changed.size()), second.getParameters().size());

    for (int i = 0; i < FloatParam::count; ++i)
    {
        auto* parameter = first.getFloatParameter (i);
        if (parameter == nullptr || i == FloatParam::gainReduction || i == FloatParam::gainChangeWrite)
            continue;
        // Both copies of the value are checked, the engine's and the host parameter's, because a
        // restore could update one and leave the other behind.
        EXPECT_FLOAT_EQ (second.engine.floatValues[static_cast<size_t> (i)], parameter->get()) << floatId (i).toString();
        EXPECT_FLOAT_EQ (second.getFloatParameter (i)->get(), parameter->get()) << floatId (i).toString();
    }
    for (int i = 0; i < IntParam::count; ++i)
    {
        if (auto* parameter = first.getIntParameter (i); parameter != nullptr)
        {
            EXPECT_EQ (second.engine.intValues[static_cast<size_t> (i)], parameter->get()) << i;
        }
    }
    for (int i = 0; i < BoolParam::count; ++i)
    {
        if (auto* parameter = first.getBoolParameter (i); parameter != nullptr)
        {
            EXPECT_EQ (second.engine.boolValues[static_cast<size_t> (i)], parameter->get()) << i;
        }
    }

    EXPECT_EQ (second.width, 1300);
    EXPECT_EQ (second.height, 820);
    EXPECT_EQ (second.getActiveState(), SLOT_B);
    for (int s = 0; s < 3; ++s)
    {
        EXPECT_EQ (second.stateSlots[s].hasState, first.stateSlots[s].hasState) << s;
        EXPECT_EQ (second.stateSlots[s].values.floatValues, first.stateSlots[s].values.floatValues) << s;
        EXPECT_EQ (second.stateSlots[s].values.intValues, first.stateSlots[s].values.intValues) << s;
        EXPECT_EQ (second.stateSlots[s].values.boolValues, first.stateSlots[s].values.boolValues) << s;
    }
    EXPECT_FALSE (second.getUndoManager().canUndo());
    EXPECT_EQ (second.getStateTree().getType().toString(), "OrlekGainwright");

    // A second save holds the same properties with the same values.
    const auto again = decode (save (second));
    EXPECT_EQ (again.getNumProperties(), savedTree.getNumProperties());
    for (int i = 0; i < savedTree.getNumProperties(); ++i)
    {
        const auto name = savedTree.getPropertyName (i);
        EXPECT_EQ (again[name].toString(), savedTree[name].toString()) << name.toString();
    }
    EXPECT_TRUE (again.getChildWithName ("ABSlotsStringIDs").isEquivalentTo (slotsTree));

    // And through the state file the same way.
    const auto file = juce::File::createTempFile ("state");
    ASSERT_TRUE (PluginStateFile::saveProcessorState (first, file).wasOk());
    LoudnessAudioProcessor third;
    ASSERT_TRUE (PluginStateFile::loadProcessorState (third, file).wasOk());
    file.deleteFile();
    EXPECT_EQ (third.getActiveState(), SLOT_B);
    EXPECT_EQ (third.engine.floatValues[FloatParam::limiterCeiling], -6.0f);
}

// The blocks all go to the same target, and each result is compared with one observation taken
// before the first block, so a change that slipped in would also fail the cases after it.
TEST_P (LoudnessAudioProcessorStateTest, BytesThatAreNoStateChangeNothing)
{
    LoudnessAudioProcessor source;
    makeDistinct (source);
    const auto good = save (source);
    // The offsets and lengths below rely on this: with fewer than 60 bytes, getSize() - 60 would
    // wrap around to a huge unsigned number.
    ASSERT_GT (good.getSize(), 200u);

    const auto truncated = [&good] (size_t size) { return juce::MemoryBlock (good.getData(), size); };
    // Overwrites count bytes from offset. The block begins with a four-byte magic number and a
    // four-byte text length, followed by the XML text, so offset 0 hits the magic number and
    // offsets 4 to 7 are the length.
    const auto damaged = [&good] (size_t offset, std::uint8_t byte, size_t count)
    {
        auto copy = good;
        for (size_t i = 0; i < count; ++i)
            copy[offset + i] = static_cast<char> (byte);
        return copy;
    };
    auto otherTag = decode (good);
    // The source's properties and children under another root type, so that the block can be
    // refused for its type alone.
    juce::ValueTree renamed ("OtherProduct");
    renamed.copyPropertiesAndChildrenFrom (otherTag, nullptr);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", {} },
        { "text", juce::MemoryBlock ("hello world, not a state", 24) },
        { "header only", truncated (8) },
        { "truncated to a quarter", truncated (good.getSize() / 4) },
        { "truncated to a half", truncated (good.getSize() / 2) },
        { "truncated in the last slot", truncated (good.getSize() - 60) },
        { "magic number damaged", damaged (0, 0x00, 1) },
        { "length zero", damaged (4, 0x00, 4) },
        { "zeros in the middle", damaged (good.getSize() / 2, 0x00, 16) },
        { "other product", encode (renamed) },
    };

    LoudnessAudioProcessor target;
    makeDistinct (target);
    target.engine.setFloat (FloatParam::limiterCeiling, -11.0f); // differs from the source, recorded as an undo step
    // An accepted restore sets gainReduction to 0, so -4 staying in place shows that not even this
    // step was run.
    target.engine.setFloat (FloatParam::gainReduction, -4.0f);
    const Observed before (target);
    ASSERT_TRUE (before.canUndo);

    for (const auto& [name, bytes] : cases)
    {
        // Only the other product's block is well-formed; everything else fails to parse.
        EXPECT_EQ (decode (bytes).isValid(), std::string (name) == "other product") << name;
        target.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
        EXPECT_TRUE (Observed (target) == before) << name;
    }

    target.setStateInformation (nullptr, 0);
    EXPECT_TRUE (Observed (target) == before);
}

// A restore leaves the snapshots equal to what the state carries, keeps them at
// the engine's channel count, and reports what it could not take; bytes that are
// no state are reported as not applied.
TEST_P (LoudnessAudioProcessorStateTest, RestoreReplacesTheSnapshotsAndReportsWhatItLeftOut)
{
    const std::vector<int> counts (30, 7);
    const auto snapshotChannels = [] (LoudnessAudioProcessor& p, MeasurementType m)
    {
        const std::lock_guard lock (p.engine.snapshotMutex);
        std::vector<bool> present;
        for (const auto* buckets : p.engine.snapshots.getMeasurementData (m).captured.buckets)
            present.push_back (buckets != nullptr);
        return present;
    };

    LoudnessAudioProcessor source;
    source.prepareToPlay (48000.0, 512);
    source.engine.setFloat (FloatParam::limiterCeiling, -3.0f);
    const auto plain = decode (save (source));
    ASSERT_FALSE (plain.getChildWithName ("Snapshots").isValid());

    // Builds a state that declares two channels but has buckets for channel 0 alone. ValueTree
    // copies share their data, so edit can still change target after it was appended.
    const auto withSnapshots = [&] (auto&& edit)
    {
        juce::ValueTree snapshots ("Snapshots");
        juce::ValueTree target ("Target");
        target.setProperty ("binCount", (int) counts.size(), nullptr);
        target.setProperty ("channel_0_buckets", juce::MemoryBlock (counts.data(), counts.size() * 4), nullptr);
        snapshots.setProperty ("channelCount", 2, nullptr);
        snapshots.appendChild (target, nullptr);
        edit (snapshots, target);

        // A deep copy, since appending to a shared tree would put the child into plain and so into
        // the later cases.
        auto tree = plain.createCopy();
        tree.appendChild (snapshots, nullptr);
        return encode (tree);
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        bool applied;
        std::vector<bool> target; // captured channels of the target set afterwards
        const char* notTaken;     // a text the report must hold, or nullptr for none
    };
    // Before each restore the target holds channel 1, while the edited states carry channel 0. So
    // { true, false } means replaced, { false, false } cleared and { false, true } untouched. With
    // 64 declared channels the result still has two entries. An unreadable count rejects the whole
    // child, but an unreadable channel costs just that channel.
    const Case cases[] = {
        { "no snapshots", encode (plain), true, { false, false }, nullptr },
        { "64 channels", withSnapshots ([] (auto& s, auto&) { s.setProperty ("channelCount", 64, nullptr); }), true,
          { true, false }, nullptr },
        { "damaged child", withSnapshots ([] (auto& s, auto&) { s.setProperty ("channelCount", "two", nullptr); }), true,
          { false, false }, "channelCount" },
        { "damaged channel", withSnapshots ([] (auto&, auto& t) { t.setProperty ("channel_1_buckets", "1 2 3", nullptr); }),
          true, { true, false }, "Channel 1 of the \"Target\" snapshot" },
        { "no state", juce::MemoryBlock ("not a state", 11), false, { false, true }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessAudioProcessor target;
        target.prepareToPlay (48000.0, 512);
        target.engine.setSnapshotEnable (MEASUREMENT_TYPE_TARGET, true);
        {
            const std::lock_guard lock (target.engine.snapshotMutex);
            // Captures channel 1 with 30 bins under the engine's lock. The enclosing block ends
            // before the restore, so the lock is free when the restore replaces the snapshots.
            target.engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_TARGET, 1, 30, counts.data(), false);
        }

        restore (target, c.state);

        const auto report = target.getLastRestoreReport();
        EXPECT_EQ (report.applied, c.applied);
        if (c.notTaken != nullptr)
            EXPECT_TRUE (report.notTaken.joinIntoString ("\n").contains (c.notTaken)) << report.notTaken.joinIntoString ("\n");
        else
            EXPECT_TRUE (report.notTaken.isEmpty()) << report.notTaken.joinIntoString ("\n");

        EXPECT_EQ (snapshotChannels (target, MEASUREMENT_TYPE_TARGET), c.target);
        if (c.applied)
        {
            EXPECT_EQ (target.engine.floatValues[FloatParam::limiterCeiling], -3.0f);
            // The next save carries exactly what was taken.
            const auto saved = decode (save (target)).getChildWithName ("Snapshots");
            // No applied case ends with channel 1 captured, so channel 0 alone decides whether the
            // next save has a Snapshots child.
            EXPECT_EQ (saved.isValid(), c.target[0]);
        }
    }
}

// Both readers get the same lower-case block. The generic one then gets the same values under the
// original type, which shows that the refusal came from the spelling of the type and not from the
// content.
TEST_P (LoudnessAudioProcessorStateTest, ProductReaderAcceptsAnyCaseGenericReaderOnlyItsOwn)
{
    LoudnessAudioProcessor source;
    source.engine.setFloat (FloatParam::limiterCeiling, -7.0f);
    auto tree = decode (save (source));

    juce::ValueTree lower ("orlekgainwright");
    lower.copyPropertiesAndChildrenFrom (tree, nullptr);
    const auto lowerData = encode (lower);

    LoudnessAudioProcessor product;
    restore (product, lowerData);
    EXPECT_EQ (product.engine.floatValues[FloatParam::limiterCeiling], -7.0f);
    // The tree keeps the product's own type for later saves.
    EXPECT_EQ (decode (save (product)).getType().toString(), "OrlekGainwright");

    PluginAudioProcessor generic;
    const float genericBefore = generic.getPluginParams().floatValues[FloatParam::limiterCeiling];
    // Without this, the check for an unchanged value would pass even if the block had been taken.
    ASSERT_NE (genericBefore, -7.0f);
    restore (generic, lowerData);
    EXPECT_EQ (generic.getPluginParams().floatValues[FloatParam::limiterCeiling], genericBefore);
    restore (generic, encode (tree));
    EXPECT_EQ (generic.getPluginParams().floatValues[FloatParam::limiterCeiling], -7.0f);
}

TEST_P (LoudnessAudioProcessorStateTest, OutputsHintsAndSettingsOfTheTree)
{
    // The store is shared with other tests in the process, so its content is copied here and put
    // back at the end. The temporary lock lasts for this one statement.
    const auto previousSettings = *LoudnessSettingsStore::Protected::Lock (LoudnessSettingsStore::settings);
    {
        // The two flags start differently, and the tree brings true for both: true switches a
        // setting on and leaves one that is already on as it is. The inner block releases the lock
        // before the processor's restore works on the store.
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->loadPresetVisuals = true;
        settings->loadPresetRanges = false;
    }

    LoudnessAudioProcessor processor;
    auto tree = decode (save (processor));
    // The tree says -9 and the engine is set to -2 below, yet 0 is expected: neither value may
    // survive the restore.
    tree.setProperty (floatId (FloatParam::gainReduction), -9.0, nullptr);
    tree.setProperty (floatId (FloatParam::gainChangeWrite), 3.0, nullptr);
    tree.setProperty ("loadPresetVisuals", true, nullptr);
    tree.setProperty ("loadPresetRanges", true, nullptr);
    tree.setProperty ("presetMatchHint", "Some Preset", nullptr);
    tree.setProperty ("loadedPresetForcesLoadPresetRanges", true, nullptr);
    tree.setProperty ("unknownKey", "kept", nullptr);
    // The key is missing while the engine holds true, so ending at false shows that a fallback was
    // applied and the old value not simply kept.
    tree.removeProperty (boolId (BoolParam::enableGainCorrection), nullptr);
    processor.engine.setBool (BoolParam::enableGainCorrection, true);

    processor.engine.setFloat (FloatParam::gainReduction, -2.0f);
    restore (processor, encode (tree));

    EXPECT_EQ (processor.engine.floatValues[FloatParam::gainReduction], 0.0f);
    // Without the legacy "gainCorrection" (and with no parameter to follow) it ends off.
    EXPECT_FALSE (processor.engine.boolValues[BoolParam::enableGainCorrection]);
    EXPECT_EQ (static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (processor.engine).getPresetMatchHint(), "Some Preset");
    EXPECT_TRUE (static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (processor.engine).loadedPresetForcesLoadPresetRanges);
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        EXPECT_TRUE (settings->loadPresetVisuals); // a true value changes nothing
        EXPECT_TRUE (settings->loadPresetRanges);
    }

    const auto next = decode (save (processor));
    EXPECT_FALSE (next.hasProperty (floatId (FloatParam::gainReduction)));
    // The plug-in registers this output and removes it from the save. The application does not
    // register it, so the key is treated like an unknown one and stays in the tree with its value
    // of 3.
    EXPECT_EQ (next.hasProperty (floatId (FloatParam::gainChangeWrite)), GetParam() == PluginEdition::application);
    EXPECT_FALSE (next.hasProperty ("loadPresetVisuals"));
    EXPECT_FALSE (next.hasProperty ("loadPresetRanges"));
    EXPECT_EQ (next["unknownKey"].toString(), "kept");
    EXPECT_EQ (next["presetMatchHint"].toString(), "Some Preset");
    if (GetParam() == PluginEdition::application)
    {
        EXPECT_EQ (static_cast<double> (next[floatId (FloatParam::gainChangeWrite)]), 3.0);
    }

    *LoudnessSettingsStore::Protected::Lock (LoudnessSettingsStore::settings) = previousSettings;
}

// A project saved when the timing list still held the low-latency windows:
// "timingMode" 4 was the focus window with low latency, and a restore says so
// to the engine, to the host and in the next save.
TEST_P (LoudnessAudioProcessorStateTest, LegacyLowLatencyTimingRestoresAsLowLatency)
{
    const juce::Identifier legacyTiming = PluginParams::getIntParamId (IntParam::timingMode);
    const juce::Identifier window = PluginParams::getIntParamId (IntParam::timingModeV3);
    const juce::Identifier lowLatency = boolId (BoolParam::timingLowLatency);

    LoudnessAudioProcessor processor;
    processor.engine.setInt (IntParam::timingModeV3, 3);
    processor.engine.setBool (BoolParam::timingLowLatency, false);
    auto tree = decode (save (processor));
    // Saved keys of the newer parameters win over timingMode, so they must be absent for both
    // halves of the conversion to take place.
    tree.removeProperty (window, nullptr);
    tree.removeProperty (lowLatency, nullptr);
    tree.setProperty (legacyTiming, 4, nullptr);

    restore (processor, encode (tree));

    EXPECT_EQ (processor.engine.intValues[IntParam::timingModeV3], 1);
    EXPECT_TRUE (processor.engine.boolValues[BoolParam::timingLowLatency]);
    auto* hostParameter = processor.getBoolParameter (BoolParam::timingLowLatency);
    ASSERT_NE (hostParameter, nullptr);
    EXPECT_TRUE (hostParameter->get()) << "the host is told";

    const auto next = decode (save (processor));
    EXPECT_EQ (static_cast<int> (next[window]), 1);
    EXPECT_TRUE (static_cast<bool> (next[lowLatency]));
}

// Width and height are judged separately: 0 by 700 keeps the remembered width of 1111 and takes
// the height of 700. At the edges 240, 120 and a width of 16384 are accepted, while 239, 119 and a
// height of 16385 are refused.
TEST_P (LoudnessAudioProcessorStateTest, EditorSizeOnlyWithinTheEditorsLimits)
{
    struct SizeCase
    {
        juce::var width;
        juce::var height;
        int expectedWidth;
        int expectedHeight;
    };

    // Under "--unit-tests" the editor's minimum is 240 x 120; the remembered size is 1111 x 666.
    const SizeCase cases[] {
        { 1300, 800, 1300, 800 },
        { 240, 120, 240, 120 },
        { 0, 700, 1111, 700 },
        { 239, 119, 1111, 666 },
        { -5, 16385, 1111, 666 },
        { 16384, "abc", 16384, 666 },
        { "nan", "1e30", 1111, 666 },
        { {}, {}, 1111, 666 },
    };

    LoudnessAudioProcessor processor;
    const auto tree = decode (save (processor));

    for (const auto& c : cases)
    {
        // Set again for each case, because a size accepted by the case before would otherwise pass
        // for the remembered one.
        processor.width = 1111;
        processor.height = 666;

        auto changed = tree.createCopy();
        changed.removeProperty ("editorWidth", nullptr);
        changed.removeProperty ("editorHeight", nullptr);
        if (! c.width.isVoid())
            changed.setProperty ("editorWidth", c.width, nullptr);
        if (! c.height.isVoid())
            changed.setProperty ("editorHeight", c.height, nullptr);

        restore (processor, encode (changed));
        EXPECT_EQ (processor.width, c.expectedWidth) << c.width.toString();
        EXPECT_EQ (processor.height, c.expectedHeight) << c.height.toString();
    }
}

TEST_P (LoudnessAudioProcessorStateTest, SlotSwitchAndCopy)
{
    LoudnessAudioProcessor processor;
    auto& engine = processor.engine;

    engine.setFloat (FloatParam::limiterCeiling, -3.0f);
    processor.stateSlots[SLOT_B].hasState = false;

    // An empty target keeps the current values.
    EXPECT_FALSE (processor.switchStateSlot (SLOT_B));
    // The return value tells whether values were loaded, not whether the switch happened: B is
    // active although the call gave false.
    EXPECT_EQ (processor.getActiveState(), SLOT_B);
    EXPECT_EQ (engine.floatValues[FloatParam::limiterCeiling], -3.0f);
    EXPECT_FALSE (processor.switchStateSlot (SLOT_B)); // already active

    // Edited while B is active. The later switches expect -3 from A and -8 from B, so leaving a
    // slot must store its current values.
    engine.setFloat (FloatParam::limiterCeiling, -8.0f);
    // This output has a host parameter in the plug-in alone. It is raised to 2 so that the 0
    // expected after the switch shows a reset and not just an untouched default.
    if (processor.getFloatParameter (FloatParam::gainChangeWrite) != nullptr)
        engine.setFloat (FloatParam::gainChangeWrite, 2.0f, true);

    EXPECT_TRUE (processor.switchStateSlot (SLOT_A));
    EXPECT_EQ (engine.floatValues[FloatParam::limiterCeiling], -3.0f);
    EXPECT_EQ (engine.floatValues[FloatParam::gainChangeWrite], 0.0f);
    EXPECT_EQ (processor.getFloatParameter (FloatParam::limiterCeiling)->get(), -3.0f);

    EXPECT_TRUE (processor.switchStateSlot (SLOT_B));
    EXPECT_EQ (engine.floatValues[FloatParam::limiterCeiling], -8.0f);

    // Copy from B over A, then A is active with B's values.
    processor.copyStateSlot();
    EXPECT_EQ (processor.getActiveState(), SLOT_A);
    EXPECT_EQ (processor.stateSlots[SLOT_A].values.floatValues, processor.stateSlots[SLOT_B].values.floatValues);
    EXPECT_EQ (engine.floatValues[FloatParam::limiterCeiling], -8.0f);

    // With C active the copy does nothing.
    processor.switchStateSlot (SLOT_C);
    const auto slotsBefore = processor.stateSlots[SLOT_A].values.floatValues;
    // Changed after slotsBefore was taken, so a copy from C that ran anyway would bring -1 into A
    // and be noticed.
    engine.setFloat (FloatParam::limiterCeiling, -1.0f);
    processor.copyStateSlot();
    EXPECT_EQ (processor.getActiveState(), SLOT_C);
    EXPECT_EQ (processor.stateSlots[SLOT_A].values.floatValues, slotsBefore);
}

// A project that passes through the plug-in must not lose what the application stored. The plug-in
// keeps its own values for parameters it does not register, yet carries their keys in its tree to
// the next save.
TEST (LoudnessAudioProcessorStateAcrossEditions, ApplicationStateKeepsPluginStoreAndProperties)
{
    juce::MemoryBlock written;
    {
        const ScopedEdition application (PluginEdition::application);
        LoudnessAudioProcessor writer;
        writer.engine.setFloat (FloatParam::detectorEQTrim, 3.0f);
        writer.engine.setInt (IntParam::sidechainModeV2, 2);
        written = save (writer);
    }

    const ScopedEdition plugin (PluginEdition::plugin);
    LoudnessAudioProcessor reader;
    const float trimBefore = reader.engine.floatValues[FloatParam::detectorEQTrim];
    const int sidechainBefore = reader.engine.intValues[IntParam::sidechainModeV2];
    restore (reader, written);

    EXPECT_EQ (reader.engine.floatValues[FloatParam::detectorEQTrim], trimBefore);
    EXPECT_EQ (reader.engine.intValues[IntParam::sidechainModeV2], sidechainBefore);

    const auto original = decode (written);
    const auto again = decode (save (reader));
    for (const char* key : { "detectorEQTrim", "sidechainModeV2", "showDetectorEQ" })
        EXPECT_EQ (again[key].toString(), original[key].toString()) << key;
}

// Runs the parameterised tests once per edition. The suffix puts the edition into the test name,
// so a failure tells which one it belongs to.
INSTANTIATE_TEST_SUITE_P (Editions, LoudnessAudioProcessorStateTest,
                          ::testing::Values (PluginEdition::application, PluginEdition::plugin),
                          [] (const auto& test) { return test.param == PluginEdition::plugin ? "Plugin" : "Application"; });
} // namespace
} // namespace loudness_audio_processor_state_test
