// The VST3 bundle's keeper of what a host shows of the values the plug-in
// moves itself (a first version's current form, the low-latency switch a
// timing sets, a look-ahead the timing clamps). The processor tells its host
// of them as a block's output parameter changes. A host like JUCE's hands
// those only to the plug-in's controller and keeps a view of its own, which
// follows only an edit or a re-read after restartComponent
// (kParamValuesChanged). A controller parameter tells the SDK's update
// handler of every value it takes; the one installed here sees the host hand
// the controller the value last told and, when that happens on a thread of
// the host's own, makes that one value an edit of the controller's there and
// then. The host's view takes it, and every other value stays as the host set
// it: a re-read would also read back, over the host's own, a value the host
// set on its audio thread and has not handed over yet. The edit comes back
// with a later block; the processor does not apply it when it has moved the
// value again since (LoudnessAudioProcessor::isStaleToldValue). A program the
// host chooses through the controller is loaded inside that call, every value
// may change at once, and the host reads them all again.
// The plug-in's own threads (its message thread, its workers, the audio
// thread) never call the host: a host may be called back only on its threads.
//
// It also gives a new controller's program parameter the program the instance
// runs. JUCE's wrapper makes that parameter with the running program as its
// default only; its value stays at program 0 until news of a program reaches
// the host's thread, so a host that shows the program list would show the
// first entry. The wrapper adds the controller as a listener before it makes
// its parameters, and reads every processor parameter's name once it has
// made them all, inside the host's connect call: the first of those reads
// that finds the program parameter sets it, before the host can read it.
#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/PluginFloatParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace
{
namespace vst = Steinberg::Vst;

// A controller whose program parameter has not had the running program yet.
struct UnreportedProgram
{
    LoudnessAudioProcessor* processor = nullptr;
    vst::EditController* controller = nullptr;
    Steinberg::int32 looked = 0; // the controller's parameters looked at so far
};

// The value the keeper is editing on a thread, and a value the host set of it
// meanwhile (negative none).
struct Editing
{
    Steinberg::Vst::EditController* controller = nullptr;
    Steinberg::Vst::ParamID id = Steinberg::Vst::kNoParamId;
    double value = 0.0;
    double hostValue = -1.0;
};

class Vst3HostView final : public LoudnessAudioProcessor::HostViewKeeper,
                           public Steinberg::IUpdateHandler,
                           private PluginFloatParameter::NameReadWatcher
{
public:
    Vst3HostView()
    {
        LoudnessAudioProcessor::hostViewKeeper.store (this);
    }

    ~Vst3HostView() override
    {
        LoudnessAudioProcessor::hostViewKeeper.store (nullptr);
        if (installed && Steinberg::FObject::getUpdateHandler() == this)
            Steinberg::FObject::setUpdateHandler (previous);
    }

    Vst3HostView (const Vst3HostView&) = delete;
    Vst3HostView& operator= (const Vst3HostView&) = delete;

    //==============================================================================
    // The processor's side (the host's thread: the controller's connection and
    // termination, the instance's end).

    void listenerAdded (LoudnessAudioProcessor& processor, juce::AudioProcessorListener& listener) override
    {
        auto* controller = dynamic_cast<vst::EditController*> (&listener);
        if (controller == nullptr)
            return;

        const std::lock_guard lock (mutex);
        if (! installed)
        {
            previous = Steinberg::FObject::getUpdateHandler();
            Steinberg::FObject::setUpdateHandler (this);
            installed = true;
        }
        instances.push_back ({ &processor, controller, {} });
        processor.noteControllerThread();

        if (processor.getNumPrograms() > 1)
        {
            unreportedProgram = { &processor, controller, 0 };
            PluginFloatParameter::nameReadWatcher = this;
        }
    }

    void listenerRemoved (LoudnessAudioProcessor& processor, juce::AudioProcessorListener& listener) override
    {
        if (unreportedProgram.processor == &processor)
            stopWatchingNames();
        const std::lock_guard lock (mutex);
        std::erase_if (instances, [&] (const Instance& instance)
                       { return instance.processor == &processor && instance.controller == dynamic_cast<vst::EditController*> (&listener); });
    }

    void processorEnding (LoudnessAudioProcessor& processor) override
    {
        if (unreportedProgram.processor == &processor)
            stopWatchingNames();
        const std::lock_guard lock (mutex);
        std::erase_if (instances, [&] (const Instance& instance) { return instance.processor == &processor; });
    }

    void tellMovedNow (LoudnessAudioProcessor& processor) override
    {
        if (! onHostsThread())
            return;
        const auto moved = processor.takeMovedOnHostsThread();
        if (moved.none())
            return;

        Steinberg::IPtr<vst::IComponentHandler> handler;
        Instance told;
        {
            const std::lock_guard lock (mutex);
            for (auto& instance : instances)
                if (instance.processor == &processor)
                {
                    if (! instance.learnt)
                        learnParameters (instance);
                    handler = instance.controller->getComponentHandler();
                    told = instance;
                    break;
                }
        }
        if (handler == nullptr)
            return;

        // The controller takes each value as the wrapper would on the
        // framework's message thread, and the host's view as an edit.
        const auto& parameters = processor.getParameters();
        for (std::size_t k = 0; k < told.ids.size() && k < moved.size() && k < static_cast<std::size_t> (parameters.size()); ++k)
        {
            if (! moved.test (k) || told.ids[k] == vst::kNoParamId)
                continue;
            const auto hostIndex = static_cast<int> (k);
            const double value = parameters[hostIndex]->getValue();
            {
                const juce::ScopedValueSetter<bool> updating (LoudnessAudioProcessor::s_keeperWritesController, true);
                if (told.controller->getParamNormalized (told.ids[k]) != value)
                    told.controller->setParamNormalized (told.ids[k], value);
            }
            processor.expectEditEcho (hostIndex, static_cast<float> (value), processor.moveCounts[k].load (std::memory_order_acquire));
            edit (told, *handler, hostIndex, value);
        }
    }

    //==============================================================================
    // The SDK's update handler.

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IUpdateHandler::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *object = static_cast<Steinberg::IUpdateHandler*> (this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives as long as the bundle.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API addDependent (Steinberg::FUnknown* object, Steinberg::IDependent* dependent) override
    {
        return previous != nullptr ? previous->addDependent (object, dependent) : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API removeDependent (Steinberg::FUnknown* object, Steinberg::IDependent* dependent) override
    {
        return previous != nullptr ? previous->removeDependent (object, dependent) : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API triggerUpdates (Steinberg::FUnknown* object, Steinberg::int32 message) override
    {
        // What an object's change did without a handler.
        const auto result = previous != nullptr ? previous->triggerUpdates (object, message) : updateDone (object, message);
        if (message == Steinberg::IDependent::kChanged)
            controllerValueChanged (object);
        return result;
    }

    Steinberg::tresult PLUGIN_API deferUpdates (Steinberg::FUnknown* object, Steinberg::int32 message) override
    {
        return previous != nullptr ? previous->deferUpdates (object, message) : updateDone (object, message);
    }

private:
    //==============================================================================
    // The parameters' name reads on the thread that connected a controller
    // (the host's, inside its connect call; never the audio thread).

    static void stopWatchingNames() noexcept
    {
        unreportedProgram = {};
        PluginFloatParameter::nameReadWatcher = nullptr;
    }

    void nameRead() override
    {
        const auto pending = unreportedProgram;
        {
            const std::lock_guard lock (mutex);
            const bool listed = std::any_of (instances.begin(), instances.end(), [&] (const Instance& instance)
                                             { return instance.processor == pending.processor && instance.controller == pending.controller; });
            if (! listed)
            {
                stopWatchingNames();
                return;
            }
        }

        // The wrapper makes the program parameter after the processor's own:
        // each read looks only at those made since the last.
        const auto count = pending.controller->getParameterCount();
        for (auto k = pending.looked; k < count; ++k)
        {
            vst::ParameterInfo info {};
            if (pending.controller->getParameterInfo (k, info) != Steinberg::kResultTrue
                || (info.flags & vst::ParameterInfo::kIsProgramChange) == 0)
                continue;

            stopWatchingNames();

            // Every parameter is made by now, and the host holds no view of
            // them yet: learnt here, the keeper never reads their information
            // while a host may read it on another thread (the SDK counts the
            // references of each read without a lock-free read on Linux).
            {
                const std::lock_guard lock (mutex);
                for (auto& instance : instances)
                    if (instance.processor == pending.processor && instance.controller == pending.controller && ! instance.learnt)
                        learnParameters (instance);
            }

            const int program = pending.processor->getCurrentProgram();
            if (info.stepCount > 0 && program >= 0 && program <= info.stepCount)
            {
                // The running program: the parameter sets no other, and the
                // host is not called.
                const juce::ScopedValueSetter<bool> updating (LoudnessAudioProcessor::s_keeperWritesController, true);
                pending.controller->setParamNormalized (info.id, static_cast<double> (program) / info.stepCount);
            }
            return;
        }
        unreportedProgram.looked = count;
    }

    struct Instance
    {
        LoudnessAudioProcessor* processor = nullptr;
        vst::EditController* controller = nullptr;
        // The controller's parameters, learnt on first use: which stands for
        // which host index, their ids, and the program's.
        std::unordered_map<Steinberg::FUnknown*, int> hostIndexOf {};
        std::vector<vst::ParamID> ids {};
        Steinberg::FUnknown* programObject = nullptr;
        vst::ParamID programId = vst::kNoParamId;
        int programSteps = 0;
        bool learnt = false;
    };

    // What FObject::changed does without a handler. Only an FObject of this
    // bundle tells the handler, passing itself (its FUnknown, which starts the
    // object), so the cast needs no interface query: a query would add and drop
    // a reference, and the SDK reads its reference count without an atomic on
    // Linux, a race with a host that reads the same parameter's information on
    // another thread at that moment.
    static Steinberg::tresult updateDone (Steinberg::FUnknown* object, Steinberg::int32 message)
    {
        if (object != nullptr)
            static_cast<Steinberg::FObject*> (static_cast<Steinberg::IDependent*> (object))->updateDone (message);
        return Steinberg::kResultOk;
    }

    // A thread of the host's own: not a block call's, not one this library started.
    static bool onHostsThread()
    {
        return ! Loudness::isAudioThread() && juce::Thread::getCurrentThread() == nullptr;
    }

    // The wrapper lists the processor's parameters first, in their order, and
    // the program last; it makes them once connected.
    static void learnParameters (Instance& instance)
    {
        if (instance.controller->getParameterCount() <= 0)
            return;
        instance.learnt = true;
        // Names read here are the keeper's own, under its lock: not the wrapper's.
        const juce::ScopedValueSetter<PluginFloatParameter::NameReadWatcher*> ownReads (PluginFloatParameter::nameReadWatcher, nullptr);
        const auto& parameters = instance.processor->getParameters();
        instance.ids.assign (static_cast<std::size_t> (parameters.size()), vst::kNoParamId);
        for (int k = 0; k < instance.controller->getParameterCount(); ++k)
        {
            vst::ParameterInfo info {};
            if (instance.controller->getParameterInfo (k, info) != Steinberg::kResultTrue)
                continue;
            auto* parameter = instance.controller->getParameterObject (info.id);
            if ((info.flags & vst::ParameterInfo::kIsProgramChange) != 0)
            {
                instance.programObject = parameter != nullptr ? parameter->unknownCast() : nullptr;
                instance.programId = info.id;
                instance.programSteps = info.stepCount;
                continue;
            }
            const auto title = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
            if (parameter != nullptr && k < parameters.size() && title == parameters[k]->getName (128))
            {
                instance.hostIndexOf[parameter->unknownCast()] = k;
                instance.ids[static_cast<std::size_t> (k)] = info.id;
            }
        }
    }

    // Brings every value of the controller up to the processor's and its
    // program up to the one the processor runs (after a program loaded).
    static void bringControllerUpToDate (const Instance& instance)
    {
        const juce::ScopedValueSetter<bool> updating (LoudnessAudioProcessor::s_keeperWritesController, true);
        const auto& parameters = instance.processor->getParameters();
        for (std::size_t k = 0; k < instance.ids.size() && k < static_cast<std::size_t> (parameters.size()); ++k)
        {
            const auto id = instance.ids[k];
            const float value = parameters[static_cast<int> (k)]->getValue();
            if (id != vst::kNoParamId && static_cast<float> (instance.controller->getParamNormalized (id)) != value)
                instance.controller->setParamNormalized (id, value);
        }

        const int program = instance.processor->getCurrentProgram();
        if (instance.programId != vst::kNoParamId && instance.programSteps > 0 && program >= 0 && program <= instance.programSteps
            && juce::roundToInt (instance.controller->getParamNormalized (instance.programId) * instance.programSteps) != program)
            instance.controller->setParamNormalized (instance.programId, static_cast<double> (program) / instance.programSteps);
    }

    void controllerValueChanged (Steinberg::FUnknown* object)
    {
        if (LoudnessAudioProcessor::s_keeperWritesController || ! onHostsThread())
            return;

        using HandOver = LoudnessAudioProcessor::HandOver;
        Steinberg::IPtr<vst::IComponentHandler> handler;
        Instance told;
        int hostIndex = -1;
        double value = 0.0;
        auto handOver = HandOver::hosts;
        LoudnessAudioProcessor* changed = nullptr;
        {
            const std::lock_guard lock (mutex);
            for (auto& instance : instances)
            {
                if (! instance.learnt)
                    learnParameters (instance);
                const auto found = instance.hostIndexOf.find (object);
                if (object != instance.programObject && found == instance.hostIndexOf.end())
                    continue;
                // The host calls this controller on this thread.
                instance.processor->noteControllerThread();
                changed = instance.processor;

                // The host chose a program through the controller, which had
                // the processor load it there and then: every value may have
                // moved at once.
                if (object == instance.programObject)
                {
                    if (instance.processor->takeProgramLoad())
                    {
                        handler = instance.controller->getComponentHandler();
                        told = instance;
                    }
                    break;
                }

                // The controller holds the value now, the host's own view not yet.
                const auto id = instance.ids[static_cast<std::size_t> (found->second)];
                value = instance.controller->getParamNormalized (id);
                // A block's value the wrapper found held already is back.
                instance.processor->blockValueCameBack (found->second, static_cast<float> (value));
                // The host bringing the controller to the value the keeper edits.
                if (editing.id == id && editing.controller == instance.controller && value == editing.value)
                    return;
                std::uint32_t moves = 0;
                float restore = 0.0f;
                handOver = instance.processor->takeHandOver (found->second, static_cast<float> (value), moves, restore);
                // A value the host set from inside the keeper's edit of it
                // (a listener of its own): the controller ends with it.
                if (handOver == HandOver::hosts && editing.id == id && editing.controller == instance.controller)
                    editing.hostValue = value;
                if (handOver == HandOver::told || handOver == HandOver::olderTold)
                {
                    handler = instance.controller->getComponentHandler();
                    told = instance;
                    hostIndex = found->second;
                    instance.processor->expectEditEcho (hostIndex, static_cast<float> (value), moves);
                }
                else if (handOver == HandOver::stale)
                {
                    told = instance;
                    hostIndex = found->second;
                    value = restore;
                }
                break;
            }
        }

        if (handOver == HandOver::stale)
        {
            // A told value the host has set its own over since: the host's
            // view keeps the host's, and the controller takes it back.
            const auto id = told.ids[static_cast<std::size_t> (hostIndex)];
            const juce::ScopedValueSetter<bool> updating (LoudnessAudioProcessor::s_keeperWritesController, true);
            if (told.controller->getParamNormalized (id) != value)
                told.controller->setParamNormalized (id, value);
            return;
        }

        // Calls into the controller and the host run outside the lock: the
        // host may end an instance from inside them.
        if (handler == nullptr)
        {
            // What the host's own change moved, with no block to tell it.
            if (handOver == HandOver::hosts && changed != nullptr)
                tellMovedNow (*changed);
            return;
        }

        if (hostIndex < 0)
        {
            // Nothing else the host set is on its way to the plug-in now: the
            // host reads every value again.
            const juce::ScopedValueSetter<bool> updating (LoudnessAudioProcessor::s_keeperWritesController, true);
            bringControllerUpToDate (told);
            // The host reads every value again, those the program moved too.
            told.processor->takeMovedOnHostsThread();
            handler->restartComponent (vst::kParamValuesChanged);
            return;
        }

        // An edit of that one value, as the user's would be: the host's view
        // takes it, and every other value it set stays as it set it. The host
        // sends the value back with a later block; should the instance have
        // moved it again by then, it keeps its own (isStaleToldValue).
        // The host's listeners run inside the edit, and may set values of
        // their own there: those are the host's, this one's too.
        edit (told, *handler, hostIndex, value);
    }

    // Makes that value an edit of the controller's on the host's thread.
    void edit (const Instance& told, vst::IComponentHandler& handler, int hostIndex, double value)
    {
        const auto id = told.ids[static_cast<std::size_t> (hostIndex)];
        Editing edited { told.controller, id, value, -1.0 };
        {
            const juce::ScopedValueSetter<Editing> editingScope (editing, edited);
            handler.beginEdit (id);
            handler.performEdit (id, value);
            handler.endEdit (id);
            edited = editing;
        }
        if (edited.hostValue >= 0.0 && told.controller->getParamNormalized (id) != edited.hostValue)
        {
            const juce::ScopedValueSetter<bool> updating (LoudnessAudioProcessor::s_keeperWritesController, true);
            told.controller->setParamNormalized (id, edited.hostValue);
        }

        const std::lock_guard lock (mutex);
        for (const auto& instance : instances)
            if (instance.processor == told.processor && instance.controller == told.controller)
            {
                instance.processor->boundEditEcho (hostIndex);
                break;
            }
    }

    static inline thread_local Editing editing {};
    static inline thread_local UnreportedProgram unreportedProgram {};

    std::mutex mutex;
    std::vector<Instance> instances;
    Steinberg::IUpdateHandler* previous = nullptr;
    bool installed = false;
};

Vst3HostView hostView;
} // namespace
