// Bare targets without a document: who owns a target's playback state for a
// processor (renderers as owner keys, the processor itself, a processor that
// goes away), and which settings a target saves and a restore may change.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARATarget.h"

#include <cmath>
#include <sstream>

namespace
{
// The sorted names of a saved parameter tree.
juce::StringArray savedSettingNames (const juce::ValueTree& tree)
{
    juce::StringArray names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add (tree.getPropertyName (i).toString());
    // Sorting, here case-sensitive, makes two lists equal whenever they hold the same names,
    // whatever order the properties were added in.
    names.sort (false);
    return names;
}

// Every parameter of an engine as (id, value), the transient meters left out.
std::vector<std::pair<juce::String, float>> settingsSnapshot (const Loudness& engine)
{
    // Entries are added in a fixed order, floats, then ints, then bools, so two snapshots can be
    // compared position by position. Ints and bools are turned into floats to fit one list, with
    // true as 1 and false as 0.
    std::vector<std::pair<juce::String, float>> snapshot;
    for (int index = 0; index < FloatParam::count; ++index)
        if (index != FloatParam::gainReduction && index != FloatParam::gainChangeWrite)
            snapshot.emplace_back (PluginParams::getFloatParamId (index), engine.floatValues[(size_t) index]);
    for (int index = 0; index < IntParam::count; ++index)
        snapshot.emplace_back (PluginParams::getIntParamId (index), (float) engine.intValues[(size_t) index]);
    for (int index = 0; index < BoolParam::count; ++index)
        snapshot.emplace_back (PluginParams::getBoolParamId (index), engine.boolValues[(size_t) index] ? 1.0f : 0.0f);
    return snapshot;
}
} // namespace

// One target is taken through prepare and release calls, and findPlaybackState shows after each
// step whether the processor's state lives on. The state must survive while another owner remains
// and vanish with the last one. The second half adds another processor and checks that
// engine.araProcessor falls back to the one still holding a state.
void LoudnessARATest::runARATargetPlaybackOwnerTest()
{
    constexpr const char* function = "runARATargetPlaybackOwnerTest";
    constexpr double sampleRate = 48000.0;

    LoudnessAudioProcessor processor ("OrlekTest");
    processor.setRateAndBufferSizeDetails (sampleRate, 512);
    LoudnessARATarget target;
    // Only the addresses of these two ints matter. They are separate objects, so their addresses
    // differ and can serve as two owner keys; the equal values are never read.
    const int playbackRendererObject = 0, editorRendererObject = 0;
    const void* const playbackRendererOwner = &playbackRendererObject;
    const void* const editorRendererOwner = &editorRendererObject;

    target.prepareToPlay (&processor, sampleRate, playbackRendererOwner);
    auto* const playbackState = target.findPlaybackState (&processor);
    LOUDNESS_ARA_TEST_EXPECT (playbackState != nullptr, "playbackState != nullptr", function);

    // Neither a repeated prepare nor one from another owner may replace the state: the pointer
    // found first has to stay the same through all of these calls.
    target.prepareToPlay (&processor, sampleRate, playbackRendererOwner);
    target.prepareToPlay (&processor, sampleRate, editorRendererOwner);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&processor) == playbackState,
                              "target.findPlaybackState(&processor) == playbackState", function);
    // The editor key holds the state too, so the playback key is not the last owner yet.
    LOUDNESS_ARA_TEST_EXPECT (! target.isLastPlaybackOwner (&processor, playbackRendererOwner),
                              "!target.isLastPlaybackOwner(&processor, &playbackRendererOwner)", function);

    target.releaseResources (&processor, playbackRendererOwner);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&processor) == playbackState,
                              "target.findPlaybackState(&processor) == playbackState", function);

    // This second release matches the second prepare made with the same key. Only now does the
    // test require the editor key to be the last owner; after the first release it asks no more
    // than that the state still exists.
    target.releaseResources (&processor, playbackRendererOwner);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&processor) == playbackState,
                              "target.findPlaybackState(&processor) == playbackState", function);
    LOUDNESS_ARA_TEST_EXPECT (target.isLastPlaybackOwner (&processor, editorRendererOwner),
                              "target.isLastPlaybackOwner(&processor, &editorRendererOwner)", function);

    target.releaseResources (&processor, editorRendererOwner);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&processor) == nullptr,
                              "target.findPlaybackState(&processor) == nullptr", function);
    // Losing the last owner also resets the target's sample rate to 0.0, not just the playback
    // state.
    LOUDNESS_ARA_TEST_EXPECT (target.getARATargetSampleRate() == 0.0, "target.getARATargetSampleRate() == 0.0", function);

    // With a null owner the two prepares do not add up: the processor counts as last owner
    // straight away, and the single release below must remove the state.
    target.prepareToPlay (&processor, sampleRate, nullptr);
    target.prepareToPlay (&processor, sampleRate, nullptr);
    LOUDNESS_ARA_TEST_EXPECT (target.isLastPlaybackOwner (&processor), "target.isLastPlaybackOwner(&processor)",
                              function);

    target.releaseResources (&processor, nullptr);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&processor) == nullptr,
                              "target.findPlaybackState(&processor) == nullptr", function);

    // A second processor that goes away while it still holds a state.
    LoudnessAudioProcessor destroyedProcessor ("OrlekTest");
    // destroyedProcessor is declared after target and therefore destroyed before it, so the target
    // has to drop its pointers to this processor before the function ends. The releaseProcessor
    // calls do that.
    destroyedProcessor.setRateAndBufferSizeDetails (sampleRate, 512);
    target.prepareToPlay (&processor, sampleRate, playbackRendererOwner);
    // getPlaybackState must create the state when there is none, unlike findPlaybackState, which
    // reports null. The engine's processor is then set by hand, to put the target in the position
    // of pointing at a processor about to go away.
    target.getPlaybackState (&destroyedProcessor, nullptr);
    target.engine.araProcessor = &destroyedProcessor;
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&destroyedProcessor) != nullptr,
                              "target.findPlaybackState(&destroyedProcessor) != nullptr", function);

    target.releaseProcessor (&destroyedProcessor);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&destroyedProcessor) == nullptr,
                              "target.findPlaybackState(&destroyedProcessor) == nullptr", function);
    // The first processor's state must be left untouched, since it is what the engine falls back
    // to.
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&processor) != nullptr,
                              "target.findPlaybackState(&processor) != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (target.engine.araProcessor == &processor,
                              "target.getLoudness()->getProcessor() == &processor", function);

    // This time the processor enters through prepareToPlay, which has to switch the engine to it
    // without help, and it holds an owner key. That key is never released on its own:
    // releaseProcessor must clear the state regardless.
    target.prepareToPlay (&destroyedProcessor, sampleRate, editorRendererOwner);
    LOUDNESS_ARA_TEST_EXPECT (target.engine.araProcessor == &destroyedProcessor,
                              "target.getLoudness()->getProcessor() == &destroyedProcessor", function);

    target.releaseProcessor (&destroyedProcessor);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&destroyedProcessor) == nullptr,
                              "target.findPlaybackState(&destroyedProcessor) == nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (target.engine.araProcessor == &processor,
                              "target.getLoudness()->getProcessor() == &processor", function);

    // One release is enough, as this key was prepared once since the processor's state was last
    // removed.
    target.releaseResources (&processor, playbackRendererOwner);
    LOUDNESS_ARA_TEST_EXPECT (target.findPlaybackState (&processor) == nullptr,
                              "target.findPlaybackState(&processor) == nullptr", function);
}

// First compares which settings two targets save, one with a processor and one without. Then it
// adds a setting missing from the saved tree to a copy, applies that copy to a third target and
// compares snapshots taken before and after: apart from the saved settings, nothing may have
// moved.
void LoudnessARATest::runARAParameterScopeTest()
{
    constexpr const char* function = "runARAParameterScopeTest";

    LoudnessAudioProcessor processor ("OrlekTest");
    LoudnessARATarget preparedTarget;
    LoudnessARATarget unpreparedTarget;
    LoudnessARATarget restoreTarget;

    PluginTests::callSync ([&] { preparedTarget.prepareToPlay (&processor, 48000.0, nullptr); });
    // The guard is declared after the processor and the target, so it runs before either is
    // destroyed, however the function is left.
    const juce::ScopeGuard releaseGuard { [&]
    { PluginTests::callSync ([&] { preparedTarget.releaseResources (&processor, nullptr); }); } };

    // The comparison below means something only if the two targets really differ in having a
    // processor.
    LOUDNESS_ARA_TEST_EXPECT (preparedTarget.engine.araProcessor == &processor
                                  && unpreparedTarget.engine.araProcessor == nullptr,
                              "preparedTarget.getLoudness()->getProcessor() == &processor && unpreparedTarget.getLoudness()->getProcessor() == nullptr",
                              function);

    const auto savedTree = preparedTarget.createTargetState().parameters;
    const auto preparedNames = savedSettingNames (savedTree);
    const auto unpreparedNames = savedSettingNames (unpreparedTarget.createTargetState().parameters);
    {
        std::ostringstream text;
        text << "settings saved with a processor and without one: " << preparedNames.size() << " and "
             << unpreparedNames.size();
        LOUDNESS_ARA_TEST_EXPECT (! preparedNames.isEmpty() && preparedNames == unpreparedNames, text.str().c_str(),
                                  function);
    }

    // A setting a save leaves out, with a value the restore target does not hold.
    auto restoreTree = savedTree.createCopy();
    const char* straySetting = nullptr;
    juce::String strayID;
    for (int index = 0; index < FloatParam::count; ++index)
    {
        const float value = restoreTarget.engine.floatValues[(size_t) index];
        const auto id = PluginParams::getFloatParamId (index);
        // Besides the two meters and the settings a save includes, values that are not finite are
        // passed over: adding 1 to infinity or NaN gives no usable different value.
        if (index == FloatParam::gainReduction || index == FloatParam::gainChangeWrite || ! std::isfinite (value)
            || savedTree.hasProperty (id))
            continue;
        strayID = id;
        // The pointer refers to text owned by strayID. It stays valid because the loop ends before
        // strayID is assigned again.
        straySetting = strayID.toRawUTF8();
        // One more than the current value, so 0 becomes 1: if the restore wrongly applies it, the
        // snapshots show it.
        restoreTree.setProperty (id, (double) (value + 1.0f), nullptr);
        break;
    }
    // Without a stray setting the restore would have nothing to ignore, and the final check would
    // pass without testing it.
    LOUDNESS_ARA_TEST_EXPECT (straySetting != nullptr, "straySetting != nullptr", function);

    const auto before = settingsSnapshot (restoreTarget.engine);
    LoudnessARATarget::TargetState restoreState { restoreTree, {}, ARA_TARGET_STAGE_NONE };
    PluginTests::callSync ([&] { restoreTarget.applyTargetState (restoreState); });
    PluginTests::callSync ([] {});
    const auto after = settingsSnapshot (restoreTarget.engine);

    std::ostringstream changed;
    for (size_t i = 0; i < before.size(); ++i)
    {
        const float a = before[i].second, b = after[i].second;
        // Two NaN values count as unchanged, which needs its own test because NaN never equals
        // itself. Settings found in savedTree are skipped, since a restore is allowed to change
        // those.
        if (a == b || (std::isnan (a) && std::isnan (b)) || savedTree.hasProperty (before[i].first))
            continue;
        changed << " " << before[i].first << "(" << a << " to " << b << ")";
    }
    const auto list = changed.str();
    const auto text = "settings a restore changed without their being saved:" + (list.empty() ? std::string (" none") : list);
    LOUDNESS_ARA_TEST_EXPECT (list.empty(), text.c_str(), function);
}
