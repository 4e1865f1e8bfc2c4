// The VST3 bundle as a host outside JUCE loads it: the shared object opened by
// hand, the component and its controller made from the module's factory and
// connected both ways (hosts differ in which side they connect first), then
// read through the SDK's interfaces only. A host that lists the programs shows
// the one the program-change parameter holds, from the moment it can read it.
#include "processor/LoudnessAudioProcessor.h"

#include "Vst3BundleTest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace loudness_vst3_own_host_test
{
#if defined(ORLEK_PLUGIN_VST3_PATH)

namespace
{
namespace vst = Steinberg::Vst;
using Steinberg::tresult;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The host's context: a name, nothing to make.
class HostApplication final : public vst::IHostApplication
{
public:
    // Answers only for IHostApplication and FUnknown. Any other interface id gets a null pointer
    // and kNoInterface, so a caller never reads an unset pointer.
    tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (wanted, vst::IHostApplication::iid)
            || Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::FUnknown::iid))
        {
            *object = static_cast<vst::IHostApplication*> (this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    // The object lives on the test's stack, so both counting calls return a constant and release
    // never deletes it. The plug-in's references therefore don't keep it alive; its scope must
    // outlast them.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getName (vst::String128 name) override
    {
        const char16_t text[] = u"Own Host";
        // The size counts the terminating zero: 8 characters and the zero are 9 UTF-16 units, 18
        // bytes, well within the 128 units of a String128.
        std::memcpy (name, text, sizeof (text));
        return Steinberg::kResultOk;
    }
    // A plug-in asks here for host-made objects such as IMessage. It gets none, so its component
    // and controller have to manage without messages from this host.
    tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kResultFalse;
    }
};
#pragma GCC diagnostic pop

// A non-null result carries the reference that queryInterface added, and the caller must release
// it. A null object and an unsupported interface both give null.
template <typename Interface>
Interface* query (Steinberg::FUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &found) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*> (found);
}

// Reads up to the terminating zero, so the text must hold one. The cast is needed because JUCE's
// UTF-16 pointer has its own character type.
juce::String fromString128 (const vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// The bundle's shared object, as a host finds it inside the bundle.
juce::File findModule()
{
    const juce::File bundle (ORLEK_PLUGIN_VST3_PATH);
    // The search is recursive because the shared object sits in a folder named after the
    // architecture below Contents. A bundle Name.vst3 is searched for Name.so.
    const auto found = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, bundle.getFileNameWithoutExtension() + ".so");
    return found.isEmpty() ? juce::File() : found.getFirst();
}
} // namespace

TEST (LoudnessVst3OwnHost, HostReadsTheRunningProgramOnceConnected)
{
    // What a fresh instance runs: the preset its defaults match.
    int running = -1;
    juce::String runningName;
    {
        // The expected values come from the processor class linked into the test. They are copied
        // out, and the processor is gone before the module is loaded.
        LoudnessAudioProcessor processor;
        running = processor.getCurrentProgram();
        runningName = processor.getProgramName (running);
    }
    // A controller still at a normalised value of 0 would show program 0, so the comparison below
    // proves something only if the expected program is another one.
    ASSERT_GT (running, 0);

    const auto module = findModule();
    ASSERT_TRUE (module.existsAsFile()) << ORLEK_PLUGIN_VST3_PATH;
    // RTLD_NOW resolves the module's functions at once, so an unresolved one fails here with a
    // dlerror text and not in a later call.
    void* library = dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*) ();
    auto entry = reinterpret_cast<ModuleEntry> (dlsym (library, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ModuleExit> (dlsym (library, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (library, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    // The module's entry takes the dlopen handle and has to run before the factory is asked for;
    // moduleExit at the end balances it.
    ASSERT_TRUE (entry (library));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    Steinberg::TUID componentId {};
    for (Steinberg::int32 k = 0; k < factory->countClasses(); ++k)
    {
        Steinberg::PClassInfo info;
        // The category tells the audio component from the other classes the factory lists, such as
        // its controller.
        if (factory->getClassInfo (k, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            std::memcpy (componentId, info.cid, sizeof (componentId));
    }

    // Declared outside the loop so that it outlives each component and controller initialised with
    // it.
    HostApplication host;
    // Each order gets a fresh pair, so nothing the first connection set can help the second.
    for (const bool controllerFirst : { true, false })
    {
        SCOPED_TRACE (controllerFirst ? "the controller connected first" : "the component connected first");

        vst::IComponent* component = nullptr;
        ASSERT_EQ (factory->createInstance (componentId, vst::IComponent::iid, reinterpret_cast<void**> (&component)), Steinberg::kResultOk);
        ASSERT_EQ (component->initialize (&host), Steinberg::kResultOk);

        Steinberg::TUID controllerId {};
        ASSERT_EQ (component->getControllerClassId (controllerId), Steinberg::kResultOk);
        vst::IEditController* controller = nullptr;
        ASSERT_EQ (factory->createInstance (controllerId, vst::IEditController::iid, reinterpret_cast<void**> (&controller)), Steinberg::kResultOk);
        ASSERT_EQ (controller->initialize (&host), Steinberg::kResultOk);

        // Each query adds a reference of its own, released below apart from those of the component
        // and the controller.
        auto* componentPoint = query<vst::IConnectionPoint> (component);
        auto* controllerPoint = query<vst::IConnectionPoint> (controller);
        ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
        if (controllerFirst)
        {
            controllerPoint->connect (componentPoint);
            componentPoint->connect (controllerPoint);
        }
        else
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }

        vst::ParameterInfo program {};
        bool found = false;
        // The search stops at the first match, because another getParameterInfo call would
        // overwrite the description in program.
        for (Steinberg::int32 k = 0; k < controller->getParameterCount() && ! found; ++k)
            found = controller->getParameterInfo (k, program) == Steinberg::kResultOk
                 && (program.flags & vst::ParameterInfo::kIsProgramChange) != 0;
        ASSERT_TRUE (found);
        // stepCount is one less than the number of values: ten programs give 9, for indices 0 to
        // 9.
        ASSERT_GE (program.stepCount, running);

        // No component state was handed to the controller and no block was processed, so the value
        // can come only from creating, initialising and connecting the pair.
        const auto value = controller->getParamNormalized (program.id);
        vst::String128 text {};
        EXPECT_EQ (controller->getParamStringByValue (program.id, value, text), Steinberg::kResultOk);
        // The normalised value is index / stepCount: program 3 of 9 steps reads as 0.333, and
        // times 9 gives 3 again. Rounding absorbs the floating-point error that truncation could
        // turn into 2.
        EXPECT_EQ (juce::roundToInt (value * program.stepCount), running);
        EXPECT_EQ (fromString128 (text), runningName);

        // Both sides let go of each other before either is terminated, and the last references go
        // only after terminate.
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
        EXPECT_EQ (controller->terminate(), Steinberg::kResultOk);
        EXPECT_EQ (component->terminate(), Steinberg::kResultOk);
        controller->release();
        component->release();
    }

    // The factory belongs to the module, so its reference is given back before the module's exit
    // runs.
    factory->release();
    EXPECT_TRUE (moduleExit());
    // The module stays loaded, as hosts keep theirs: JUCE's hosting in this
    // process may hold it too.
}

#endif
} // namespace loudness_vst3_own_host_test
