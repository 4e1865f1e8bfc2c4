// The end of a host edit through the fake host, with a controller whose
// modifications and tracks probe the edit lock from inside their rebuilds: a
// reader on another thread must get it there, since renderers read the model
// while the targets rebuild.
#include "ARATestSupport.h"
#include "LoudnessARATest.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARADocumentController.h"
#include "ara/LoudnessARARegionSequence.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace loudness_ara_controller_edit_test
{
namespace
{
// What the probes saw, in order: the rebuild and whether a reader got the lock.
struct ProbeLog
{
    // Null until the test has a controller. With no lock, probe logs false, the same as for a lock
    // that is held, so this has to be set before the first probe.
    juce::ReadWriteLock* editLock = nullptr;
    std::vector<std::pair<std::string, bool>> rebuilds;

    void probe (const std::string& what)
    {
        bool read = false;
        if (editLock != nullptr)
        {
            // The attempt needs a thread of its own: juce::ReadWriteLock lets the thread that
            // holds the write lock enter for reading too, so asking from the calling thread would
            // give true even inside the edit.
            std::thread reader ([this, &read]
            {
                // A try, not a blocking enter: the calling thread may hold the write lock while it
                // waits in join, and a reader waiting for that lock would then never return.
                read = editLock->tryEnterRead();
                if (read)
                    editLock->exitRead();
            });
            reader.join();
        }
        rebuilds.emplace_back (what, read);
    }
};

ProbeLog& probeLog()
{
    // One log for the whole process, since the probing track and modification are constructed in
    // controller callbacks whose parameters leave no way to hand them a log.
    static ProbeLog log;
    return log;
}

struct ProbingModification : LoudnessARAAudioModification
{
    using LoudnessARAAudioModification::LoudnessARAAudioModification;
    void rebuildForEditedSpan() override
    {
        // Probed before the base class does its work, so the entry shows the lock as it stands
        // when the rebuild is called.
        probeLog().probe ("modification");
        LoudnessARAAudioModification::rebuildForEditedSpan();
    }
};

struct ProbingTrack : LoudnessARARegionSequence
{
    using LoudnessARARegionSequence::LoudnessARARegionSequence;
    void rebuildForEditedPlacement() override
    {
        probeLog().probe ("track");
        LoudnessARARegionSequence::rebuildForEditedPlacement();
    }
};

struct ProbingController : LoudnessARADocumentController
{
    using LoudnessARADocumentController::LoudnessARADocumentController;

    // The two overrides put the probes into the model. A track made by the base class would
    // rebuild without leaving an entry, and the expected list would come up short.
    ara::ARARegionSequence* doCreateRegionSequence (ara::ARADocument* document,
                                                    ara::ARARegionSequenceHostRef hostRef) override
    {
        return new ProbingTrack (document, hostRef);
    }

    ara::ARAAudioModification* doCreateAudioModification (ara::ARAAudioSource* source,
                                                          ara::ARAAudioModificationHostRef hostRef,
                                                          const ara::ARAAudioModification* clone) override
    {
        return new ProbingModification (source, hostRef, clone);
    }
};

const ara::ARAFactory* probingFactory()
{
    ara::ARAFactoryConfig config;
    config.factoryID = "test.probing";
    config.documentArchiveID = LoudnessARADocumentController::documentArchiveID;
    return ara::ARADocumentControllerSpecialisation::createARAFactory<ProbingController> (config);
}

class LoudnessARAControllerEditTest : public ::testing::Test, public LoudnessARATest
{
protected:
    // The log outlives the test, but editLock points into a controller owned by the host local to
    // the test body. The reset drops that pointer and the old entries.
    ~LoudnessARAControllerEditTest() override { probeLog() = {}; }

    // A member, so it outlives the host in the test body, whose audio source carries a host ref to
    // it.
    LoudnessARATestAudioSource hostSource;
};

TEST_F (LoudnessARAControllerEditTest, TheRebuildsRunWithTheEditLockFreeForReaders)
{
    LoudnessARATestDocument host ("probing", probingFactory(), [] (ara::ARADocumentControllerHostInstance&) {});
    ASSERT_TRUE (host.isValid());
    auto* controller = ara::ARADocumentController::fromRef (host.documentControllerRef);
    auto* specialisation = dynamic_cast<LoudnessARADocumentController*> (&controller->getSpecialisation());
    ASSERT_NE (specialisation, nullptr);
    probeLog().editLock = &specialisation->getEditLock();

    auto* c = host.interfaceStruct;
    auto* ref = host.documentControllerRef;
    c->beginEditing (ref);
    const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
    host.musicalContextRef = c->createMusicalContext (
        ref, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);
    const ara::ARARegionSequenceProperties track { sizeof (track), "track", 0, host.musicalContextRef, nullptr };
    host.regionSequenceRef = c->createRegionSequence (
        ref, LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (host.regionSequenceToken), &track);
    const ara::ARAAudioSourceProperties source { sizeof (source), "source", "source", 48000, 48000.0, 2, ara::kARAFalse };
    host.audioSourceRef = c->createAudioSource (ref, hostSource.getHostRef(), &source);
    const ara::ARAAudioModificationProperties modification { sizeof (modification), "m", "m" };
    host.audioModificationRef = c->createAudioModification (
        ref, host.audioSourceRef,
        LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (host.audioModificationToken),
        &modification);

    // Inside the edit a reader is kept out.
    probeLog().probe ("inside the edit");
    c->endEditing (ref);

    // The whole vector is compared, so this fixes the order (modification before track) and the
    // number of rebuilds (one each) as well as the lock. It is read straight after endEditing, so
    // the rebuilds must have run within that call.
    const std::vector<std::pair<std::string, bool>> expected { { "inside the edit", false },
                                                               { "modification", true },
                                                               { "track", true } };
    EXPECT_EQ (probeLog().rebuilds, expected);
}
} // namespace
} // namespace loudness_ara_controller_edit_test
