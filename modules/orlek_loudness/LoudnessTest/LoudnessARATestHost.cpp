/*
 * Plays the host side of ARA for tests: it serves audio samples and archive bytes to the plug-in
 * and drives the plug-in's document controller. The document hands the plug-in tables of static
 * callbacks, and each callback finds its object by casting the host ref it gets back to a pointer,
 * so these objects must stay at their address while the plug-in holds the refs. Model objects are
 * built parent first and destroyed child first, inside an edit cycle. The audio source, the
 * archive and the document keep counters and last values that a test can look at afterwards. A
 * bound instance forwards regions and selections to the roles the plug-in gave it.
 */
#include "LoudnessTest/LoudnessARATestHost.h"

#include "PluginTests/PluginTests.h"
#include "ara/AudioProcessorARAExtension.h"
#include "ara/LoudnessARADocumentController.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

//==============================================================================
// Audio source
bool LoudnessARATestAudioSource::open (juce::AudioFormatManager& formatManager, const juce::File& file)
{
    // The plug-in may be reading through the old reader: the swap and the new
    // format wait for its read, and its next read sees them together.
    std::unique_ptr<juce::AudioFormatReader> opened (formatManager.createReaderFor (file));
    // The file is opened before the lock is taken, so a slow open does not hold up a read in
    // progress.
    const std::lock_guard<std::mutex> lock (readMutex);
    reader = std::move (opened);
    // After a failed open the old reader is gone, while the format members keep their earlier
    // values. Reads then fail on the null reader.
    if (reader == nullptr)
        return false;

    channelLayout = reader->getChannelLayout();
    channelCount = (int) reader->numChannels;
    sampleCount = reader->lengthInSamples;
    sampleRate = reader->sampleRate;
    return true;
}

// Reads count samples from the start of the file, apart from any reader record the plug-in holds.
// The lock is needed because the plug-in's reads use the same JUCE reader, which is not made for
// concurrent reads.
bool LoudnessARATestAudioSource::readSamples (juce::AudioBuffer<float>& buffer, int count)
{
    const std::lock_guard<std::mutex> lock (readMutex);
    if (reader == nullptr)
        return false;
    return reader->read (&buffer, 0, count, 0, true, true);
}

// The ref returned is a heap record that belongs to the plug-in until it calls destroyAudioReader.
// It carries the sample format asked for, so readers of 32-bit and 64-bit samples can exist side
// by side on one source.
ara::ARAAudioReaderHostRef LoudnessARATestAudioSource::createAudioReaderForSource (ara::ARAAudioAccessControllerHostRef,
                                                                                  ara::ARAAudioSourceHostRef sourceRef,
                                                                                  ara::ARABool use64BitSamples)
{
    auto* source = reinterpret_cast<LoudnessARATestAudioSource*> (sourceRef);

    // A failed allocation is no reader, and nothing was counted.
    auto* record = new (std::nothrow) Reader { source, use64BitSamples != ara::kARAFalse, -1 };
    if (record == nullptr)
        return nullptr;

    // readerCreateCount only grows, while destroyAudioReader takes liveReaderCount down again. A
    // test can tell from the pair whether readers were made and whether they were all given back.
    if (source != nullptr)
    {
        ++source->readerCreateCount;
        ++source->liveReaderCount;
        // A call made while access is withdrawn is counted and still served, so the test learns of
        // it from the counter and not from a failed read.
        if (source->accessWithdrawn)
            ++source->callsWithoutAccess;
    }

    return reinterpret_cast<ara::ARAAudioReaderHostRef> (record);
}

ara::ARABool LoudnessARATestAudioSource::readAudioSamples (ara::ARAAudioAccessControllerHostRef,
                                                           ara::ARAAudioReaderHostRef readerRef,
                                                           ara::ARASamplePosition position, ara::ARASampleCount count,
                                                           void* const destinations[])
{
    auto* record = reinterpret_cast<Reader*> (readerRef);
    if (record == nullptr || record->source == nullptr)
        return ara::kARAFalse;
    // JUCE buffers and readers count samples in int, so a longer request is refused here before
    // serveSamples narrows the number.
    if (count < 0 || count > INT_MAX || destinations == nullptr)
        return ara::kARAFalse;

    // The plug-in reads from its own threads: a failed allocation of the read
    // buffer or a reader that throws is a failed read, never an exception.
    try
    {
        return serveSamples (*record, position, count, destinations);
    }
    catch (...)
    {
        return ara::kARAFalse;
    }
}

// Delivers silence wherever the file has no samples: before position 0, past the end, or when a
// failure is simulated. It may throw; readAudioSamples is the boundary that turns exceptions into
// a failed read.
ara::ARABool LoudnessARATestAudioSource::serveSamples (Reader& readerRecord, ara::ARASamplePosition position,
                                                       ara::ARASampleCount count, void* const destinations[])
{
    auto* record = &readerRecord;

    auto& source = *record->source;
    if (source.accessWithdrawn)
        ++source.callsWithoutAccess;

    // The delay comes before the lock, so a slow read does not block open or readSamples for that
    // time.
    if (const int delayMs = source.readDelayMs.load(); delayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
    // Taken after the delay, so a test that sets failReads while a read is sleeping still makes
    // that read fail.
    const bool failing = source.failReads.load();

    // The reader and the format it gives are read together, under the lock
    // that open takes to replace them.
    const std::lock_guard<std::mutex> lock (source.readMutex);
    if (source.reader == nullptr)
        return ara::kARAFalse;

    // A request that starts up to 8 samples before the end of this reader's
    // previous read is served from that end.
    const std::int64_t previousEnd = record->nextPosition;
    const std::int64_t served = (previousEnd > position && previousEnd - position <= 8) ? previousEnd : position;
    record->nextPosition = served + count;

    // Splits a range that begins before the file. If served is -3 and count is 10, leading is 3,
    // fileStart is 0 and at most 7 file samples follow, placed from index 3 of the output.
    const std::int64_t leading = std::max<std::int64_t> (-served, 0);
    const std::int64_t fileStart = std::max<std::int64_t> (served, 0);
    const std::int64_t available = std::min (source.sampleCount - fileStart, count - leading);
    // available is negative when the range starts past the end, so it is raised to 0. The cast
    // fits because count was limited to INT_MAX.
    const int toRead = failing ? 0 : (int) std::max<std::int64_t> (0, available);

    // At least one channel and one sample are allocated, so the buffer has a valid shape even when
    // nothing is read.
    juce::AudioBuffer<float> read (std::max (source.channelCount, 1), std::max (toRead, 1));
    read.clear();
    if (toRead > 0)
        source.reader->read (&read, 0, toRead, fileStart, true, true);

    for (int c = 0; c < source.channelCount; ++c)
    {
        // A null destination skips that channel only; the others are still filled.
        if (destinations[c] == nullptr)
            continue;

        if (record->use64BitSamples)
        {
            auto* out = static_cast<double*> (destinations[c]);
            // The whole output is zeroed first, because the copy below covers only toRead samples
            // from leading on. Without it the plug-in would find stale memory around them.
            std::fill (out, out + count, 0.0);
            for (int i = 0; i < toRead; ++i)
                out[leading + i] = (double) read.getSample (c, i);
        }
        else
        {
            auto* out = static_cast<float*> (destinations[c]);
            std::fill (out, out + count, 0.0f);
            // The scratch buffer already holds floats, so the 32-bit case is a plain copy, while
            // the 64-bit case converts sample by sample.
            if (toRead > 0)
                std::memcpy (out + leading, read.getReadPointer (c), (size_t) toRead * sizeof (float));
        }
    }

    // A simulated failure still hands over zeroed buffers and reports the failure through the
    // return value alone.
    return failing ? ara::kARAFalse : ara::kARATrue;
}

void LoudnessARATestAudioSource::destroyAudioReader (ara::ARAAudioAccessControllerHostRef,
                                                     ara::ARAAudioReaderHostRef readerRef)
{
    auto* record = reinterpret_cast<Reader*> (readerRef);
    if (record == nullptr)
        return;
    // The source is reached through the record, so it must still exist when the plug-in gives its
    // last reader back.
    if (record->source != nullptr)
        --record->source->liveReaderCount;
    delete record;
}

//==============================================================================
// Archive
ara::ARASize LoudnessARATestArchive::getArchiveSize (ara::ARAArchivingControllerHostRef,
                                                     ara::ARAArchiveReaderHostRef archiveRef)
{
    auto* archive = reinterpret_cast<LoudnessARATestArchive*> (archiveRef);
    return archive != nullptr ? archive->bytes.size() : 0;
}

// All or nothing: a range that is not wholly inside the archive fails and leaves the buffer
// untouched. With 10 bytes stored, position 6 and length 4 succeed, while length 5 fails.
ara::ARABool LoudnessARATestArchive::readBytesFromArchive (ara::ARAArchivingControllerHostRef,
                                                           ara::ARAArchiveReaderHostRef archiveRef,
                                                           ara::ARASize position, ara::ARASize length,
                                                           ara::ARAByte buffer[])
{
    auto* archive = reinterpret_cast<LoudnessARATestArchive*> (archiveRef);
    if (archive == nullptr || (length != 0 && buffer == nullptr))
        return ara::kARAFalse;
    // Checked before the sum below, which could otherwise wrap to a small number and pass the size
    // test.
    if (length > std::numeric_limits<ara::ARASize>::max() - position)
        return ara::kARAFalse;
    if (position + length > archive->bytes.size())
        return ara::kARAFalse;

    // memcpy must not be given a null pointer even for zero bytes, and an empty read may come with
    // a null buffer.
    if (length != 0)
        std::memcpy (buffer, archive->bytes.data() + position, length);
    return ara::kARATrue;
}

// Writes may come at any position and may overlap: existing bytes are replaced in place and the
// archive grows only when the range passes its end. Refusals for a bad buffer, an overflow or an
// exception leave a text in lastError.
ara::ARABool LoudnessARATestArchive::writeBytesToArchive (ara::ARAArchivingControllerHostRef,
                                                          ara::ARAArchiveWriterHostRef archiveRef,
                                                          ara::ARASize position, ara::ARASize length,
                                                          const ara::ARAByte buffer[])
{
    auto* archive = reinterpret_cast<LoudnessARATestArchive*> (archiveRef);
    if (archive == nullptr)
        return ara::kARAFalse;

    // Recorded before the range is checked, so a refused write also shows up in the last position,
    // the last size and the count.
    archive->lastWritePosition = position;
    archive->lastWriteSize = length;
    ++archive->writeCount;

    if (length != 0 && buffer == nullptr)
    {
        archive->lastError = "null buffer";
        return ara::kARAFalse;
    }
    if (length > std::numeric_limits<ara::ARASize>::max() - position)
    {
        archive->lastError = "position overflow";
        return ara::kARAFalse;
    }

    // Growing to a position no vector can hold, a failed allocation or an
    // observer that throws refuses the write instead of unwinding into the plug-in.
    try
    {
        // The observer runs before the bytes change, so it sees the archive as it was, and if it
        // throws nothing has been stored. For an empty write the buffer it gets may be null.
        if (archive->writeObserver)
            archive->writeObserver (buffer, length);

        // A gap is filled with zeros: writing 4 bytes at position 10 into a 6-byte archive grows
        // it to 14, and bytes 6 to 9 become 0.
        if (position + length > archive->bytes.size())
            archive->bytes.resize (position + length, 0);
    }
    catch (const std::exception& error)
    {
        // A failed resize of a byte vector leaves its contents as they were, so the archive keeps
        // what earlier writes stored.
        archive->lastError = std::string ("write failed: ") + error.what();
        return ara::kARAFalse;
    }
    catch (...)
    {
        archive->lastError = "write failed";
        return ara::kARAFalse;
    }

    if (length != 0)
        std::memcpy (archive->bytes.data() + position, buffer, length);
    return ara::kARATrue;
}

// The pointer returned for an archive points into its documentArchiveID string, so it holds only
// until that string is changed or the archive goes away.
ara::ARAPersistentID LoudnessARATestArchive::getDocumentArchiveID (ara::ARAArchivingControllerHostRef,
                                                                   ara::ARAArchiveReaderHostRef archiveRef)
{
    auto* archive = reinterpret_cast<LoudnessARATestArchive*> (archiveRef);
    return archive != nullptr ? archive->documentArchiveID.c_str() : defaultDocumentArchiveID;
}

//==============================================================================
// Document
const ara::ARAAudioAccessControllerInterface LoudnessARATestDocument::s_audioAccessControllerInterface {
    sizeof (ara::ARAAudioAccessControllerInterface),
    &LoudnessARATestAudioSource::createAudioReaderForSource,
    &LoudnessARATestAudioSource::readAudioSamples,
    &LoudnessARATestAudioSource::destroyAudioReader,
};

// The entries are matched by position and must follow the order of the ARA struct. The compiler
// would not notice the two progress callbacks being swapped, because they have the same signature.
// The leading size tells the plug-in which entries are there.
const ara::ARAArchivingControllerInterface LoudnessARATestDocument::s_archivingControllerInterface {
    sizeof (ara::ARAArchivingControllerInterface),
    &LoudnessARATestArchive::getArchiveSize,
    &LoudnessARATestArchive::readBytesFromArchive,
    &LoudnessARATestArchive::writeBytesToArchive,
    &LoudnessARATestArchive::notifyDocumentArchivingProgress,
    &LoudnessARATestArchive::notifyDocumentUnarchivingProgress,
    &LoudnessARATestArchive::getDocumentArchiveID,
};

// The host ref handed to these callbacks is the document itself, set in create, so they can update
// its counters.
const ara::ARAModelUpdateControllerInterface LoudnessARATestDocument::s_modelUpdateControllerInterface {
    sizeof (ara::ARAModelUpdateControllerInterface),
    &LoudnessARATestDocument::notifyAudioSourceAnalysisProgress,
    &LoudnessARATestDocument::notifyAudioSourceContentChanged,
    &LoudnessARATestDocument::notifyAudioModificationContentChanged,
    &LoudnessARATestDocument::notifyPlaybackRegionContentChanged,
    &LoudnessARATestDocument::notifyDocumentDataChanged,
};

// Uses the plug-in's own factory and leaves the host instance as create fills it.
LoudnessARATestDocument::LoudnessARATestDocument (const char* name)
{
    create (name, createARAFactory(), {});
}

// Lets a test supply another factory, or change the host instance before the plug-in sees it.
LoudnessARATestDocument::LoudnessARATestDocument (
    const char* name, const ara::ARAFactory* factory,
    const std::function<void (ara::ARADocumentControllerHostInstance&)>& adjustHostInstance)
{
    create (name, factory, adjustHostInstance);
}

void LoudnessARATestDocument::create (const char* name, const ara::ARAFactory* factory,
                                      const std::function<void (ara::ARADocumentControllerHostInstance&)>& adjust)
{
    hostInstance.structSize = sizeof (ara::ARADocumentControllerHostInstance);
    // The refs are the document's own address, which is why it must not be copied or moved while
    // the controller exists. The audio and archive callbacks ignore this ref and work from the
    // source or archive ref instead.
    hostInstance.audioAccessControllerHostRef = reinterpret_cast<ara::ARAAudioAccessControllerHostRef> (this);
    hostInstance.audioAccessControllerInterface = &s_audioAccessControllerInterface;
    hostInstance.archivingControllerHostRef = reinterpret_cast<ara::ARAArchivingControllerHostRef> (this);
    hostInstance.archivingControllerInterface = &s_archivingControllerInterface;
    // Content access and playback control are optional in ARA; a null interface tells the plug-in
    // that this host does not offer them.
    hostInstance.contentAccessControllerHostRef = nullptr;
    hostInstance.contentAccessControllerInterface = nullptr;
    hostInstance.modelUpdateControllerHostRef = reinterpret_cast<ara::ARAModelUpdateControllerHostRef> (this);
    hostInstance.modelUpdateControllerInterface = &s_modelUpdateControllerInterface;
    hostInstance.playbackControllerHostRef = nullptr;
    hostInstance.playbackControllerInterface = nullptr;

    // Runs after the defaults are set and before the factory call, so the callback can replace or
    // remove any entry and the plug-in sees only the result.
    if (adjust)
        adjust (hostInstance);

    if (factory == nullptr || factory->createDocumentControllerWithDocument == nullptr)
        return;

    // The properties only need to last for this call. The host instance is a member because ARA
    // lets the plug-in use it for as long as the controller lives.
    const ara::ARADocumentProperties properties { sizeof (ara::ARADocumentProperties), name };
    if (const auto* instance = factory->createDocumentControllerWithDocument (&hostInstance, &properties))
    {
        interfaceStruct = instance->documentControllerInterface;
        documentControllerRef = instance->documentControllerRef;
    }
}

// Tears the model down from the refs held in the members. An object a test has already destroyed
// must have its ref set to null first, or it would be destroyed twice.
LoudnessARATestDocument::~LoudnessARATestDocument()
{
    if (! isValid())
        return;

    // Message-thread work queued before the teardown runs first.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (! messageManager->isThisTheMessageThread())
            PluginTests::callSync ([] {});

    auto* controller = interfaceStruct;
    auto* ref = documentControllerRef;

    // Access is withdrawn while the source still exists: ARA has the plug-in give back its readers
    // during this call, and destroyAudioReader still needs the source object.
    if (audioSourceRef != nullptr && samplesAccessEnabled)
        controller->enableAudioSourceSamplesAccess (ref, audioSourceRef, ara::kARAFalse);

    // An empty document needs no edit cycle. A new ref member has to be added here as well as to
    // the teardown below, or a document holding only that object would skip its destruction.
    const bool anything = musicalContextRef != nullptr || regionSequenceRef != nullptr || audioSourceRef != nullptr
                          || audioModificationRef != nullptr || clonedAudioModificationRef != nullptr
                          || playbackRegionRef != nullptr || ! regionSequenceRefs.empty() || ! audioSourceRefs.empty()
                          || ! audioModificationRefs.empty() || ! playbackRegionRefs.empty();

    if (anything)
    {
        controller->beginEditing (ref);

        // Playback regions go first because they refer to both a modification and a region
        // sequence. Each list is walked backwards, so the newest object goes first, and null
        // entries are passed over.
        for (auto it = playbackRegionRefs.rbegin(); it != playbackRegionRefs.rend(); ++it)
            if (*it != nullptr)
                controller->destroyPlaybackRegion (ref, *it);
        if (playbackRegionRef != nullptr)
            controller->destroyPlaybackRegion (ref, playbackRegionRef);

        // Modifications, clones among them, have to go before the audio source they were made
        // from.
        if (clonedAudioModificationRef != nullptr)
            controller->destroyAudioModification (ref, clonedAudioModificationRef);
        for (auto it = audioModificationRefs.rbegin(); it != audioModificationRefs.rend(); ++it)
            if (*it != nullptr)
                controller->destroyAudioModification (ref, *it);
        if (audioModificationRef != nullptr)
            controller->destroyAudioModification (ref, audioModificationRef);

        for (auto it = audioSourceRefs.rbegin(); it != audioSourceRefs.rend(); ++it)
            if (*it != nullptr)
                controller->destroyAudioSource (ref, *it);
        if (audioSourceRef != nullptr)
            controller->destroyAudioSource (ref, audioSourceRef);

        // Sequences can go now that no region is placed on them, and the musical context they
        // refer to follows last.
        for (auto it = regionSequenceRefs.rbegin(); it != regionSequenceRefs.rend(); ++it)
            if (*it != nullptr)
                controller->destroyRegionSequence (ref, *it);
        if (regionSequenceRef != nullptr)
            controller->destroyRegionSequence (ref, regionSequenceRef);

        if (musicalContextRef != nullptr)
            controller->destroyMusicalContext (ref, musicalContextRef);

        // The edit cycle must be closed before the controller itself is destroyed.
        controller->endEditing (ref);
    }

    controller->destroyDocumentController (ref);
}

// Opens and closes an edit cycle of its own, so it is meant to be called outside one. It does not
// ask isValid(), so the document must have a controller.
void LoudnessARATestDocument::updatePlaybackRegion (ara::ARAPlaybackRegionRef region,
                                                    const ara::ARAPlaybackRegionProperties& properties)
{
    interfaceStruct->beginEditing (documentControllerRef);
    interfaceStruct->updatePlaybackRegionProperties (documentControllerRef, region, &properties);
    interfaceStruct->endEditing (documentControllerRef);
}

// Puts one modification and one region on the audio source already in audioSourceRef. It opens no
// edit cycle, so the caller has to hold one around it. If a step fails, the refs made so far stay
// in the members for the destructor.
void LoudnessARATestDocument::createSourceClip (const char* name, double durationSeconds)
{
    if (! isValid() || audioSourceRef == nullptr)
        return;

    // An existing sequence is used again; a context and a sequence are made only when there is
    // none.
    if (regionSequenceRef == nullptr)
    {
        const ara::ARAMusicalContextProperties context { sizeof (ara::ARAMusicalContextProperties), name, 0, nullptr };
        musicalContextRef = interfaceStruct->createMusicalContext (
            documentControllerRef, hostRefOf<ara::ARAMusicalContextHostRef> (musicalContextToken), &context);

        if (musicalContextRef != nullptr)
        {
            const ara::ARARegionSequenceProperties sequence { sizeof (ara::ARARegionSequenceProperties), name, 0,
                                                              musicalContextRef, nullptr };
            regionSequenceRef = interfaceStruct->createRegionSequence (
                documentControllerRef, hostRefOf<ara::ARARegionSequenceHostRef> (regionSequenceToken), &sequence);
        }

        // Covers both a failed context and a failed sequence, since without a context no sequence
        // was tried.
        if (regionSequenceRef == nullptr)
            return;
    }

    // The name doubles as the persistent ID, by which ARA matches objects to archived state.
    const ara::ARAAudioModificationProperties modification { sizeof (ara::ARAAudioModificationProperties), name, name };
    audioModificationRef = interfaceStruct->createAudioModification (
        documentControllerRef, audioSourceRef, hostRefOf<ara::ARAAudioModificationHostRef> (audioModificationToken),
        &modification);
    if (audioModificationRef == nullptr)
        return;

    // The clip starts at 0 in both the modification and the playback timeline and has the same
    // length in both, so nothing is shifted or stretched: with durationSeconds 2.0, source seconds
    // 0 to 2 play at 0 to 2.
    const ara::ARAPlaybackRegionProperties region { sizeof (ara::ARAPlaybackRegionProperties),
                                                    ara::kARAPlaybackTransformationNoChanges,
                                                    0.0,
                                                    durationSeconds,
                                                    0.0,
                                                    durationSeconds,
                                                    nullptr,
                                                    regionSequenceRef,
                                                    name,
                                                    nullptr };
    playbackRegionRef = interfaceStruct->createPlaybackRegion (
        documentControllerRef, audioModificationRef, hostRefOf<ara::ARAPlaybackRegionHostRef> (playbackRegionToken),
        &region);
}

// Builds context, sequence and source in that order, as the sequence needs the context. The caller
// holds the edit cycle. Sample access is not enabled here, so that remains a separate step before
// the plug-in may read.
void LoudnessARATestDocument::createSourceTrack (const char* contextName, const char* sequenceName,
                                                 const char* sourceName, const char* sourceID,
                                                 LoudnessARATestAudioSource& sourceHost)
{
    if (! isValid())
        return;

    const ara::ARAMusicalContextProperties context { sizeof (ara::ARAMusicalContextProperties), contextName, 0, nullptr };
    musicalContextRef = interfaceStruct->createMusicalContext (
        documentControllerRef, hostRefOf<ara::ARAMusicalContextHostRef> (musicalContextToken), &context);
    if (musicalContextRef == nullptr)
        return;

    const ara::ARARegionSequenceProperties sequence { sizeof (ara::ARARegionSequenceProperties), sequenceName, 0,
                                                      musicalContextRef, nullptr };
    regionSequenceRef = interfaceStruct->createRegionSequence (
        documentControllerRef, hostRefOf<ara::ARARegionSequenceHostRef> (regionSequenceToken), &sequence);
    if (regionSequenceRef == nullptr)
        return;

    // Length, rate and channel count are copied from the source host, so its file must be open by
    // now. The last field says that the source gains nothing from 64-bit samples.
    const ara::ARAAudioSourceProperties source { sizeof (ara::ARAAudioSourceProperties),
                                                 sourceName,
                                                 sourceID,
                                                 sourceHost.sampleCount,
                                                 sourceHost.sampleRate,
                                                 sourceHost.channelCount,
                                                 ara::kARAFalse };
    // The plug-in keeps this host ref and passes it back when it makes readers, so sourceHost must
    // outlive the audio source.
    audioSourceRef = interfaceStruct->createAudioSource (documentControllerRef, sourceHost.getHostRef(), &source);
}

// The new ref is returned and not stored, so the destructor destroys the modification only if the
// caller puts the ref in one of the members it walks. The token's address serves as the host ref,
// so the token must live as long as the modification.
ara::ARAAudioModificationRef LoudnessARATestDocument::createAudioModification (const char* name,
                                                                               const char* persistentID,
                                                                               HostToken& token)
{
    if (! isValid() || audioSourceRef == nullptr)
        return nullptr;

    const ara::ARAAudioModificationProperties modification { sizeof (ara::ARAAudioModificationProperties), name,
                                                             persistentID };
    return interfaceStruct->createAudioModification (
        documentControllerRef, audioSourceRef, hostRefOf<ara::ARAAudioModificationHostRef> (token), &modification);
}

ara::ARAAudioModificationRef LoudnessARATestDocument::createSourceModel (const std::string& title,
                                                                         const std::string& id,
                                                                         LoudnessARATestAudioSource& sourceHost,
                                                                         HostToken& modificationToken)
{
    // The IDs depend on id alone: "a" gives "orlek-ara-a-source" and "orlek-ara-a-modification".
    // Two documents built with the same id therefore agree on them, which lets an archive stored
    // from one match the objects of the other.
    const auto sourceID = "orlek-ara-" + id + "-source";
    const auto modificationID = "orlek-ara-" + id + "-modification";
    // The joined strings are temporaries that last until the call returns. If the track fails,
    // audioSourceRef may be null and the call below then returns null.
    createSourceTrack ((title + " Context").c_str(), (title + " Sequence").c_str(), (title + " Source").c_str(),
                       sourceID.c_str(), sourceHost);
    return createAudioModification ((title + " Modification").c_str(), modificationID.c_str(), modificationToken);
}

ara::ARAPlaybackRegionRef LoudnessARATestDocument::createPlaybackRegion (ara::ARAAudioModificationRef modification,
                                                                         HostToken& token,
                                                                         ara::ARAPlaybackRegionProperties& properties)
{
    if (! isValid() || modification == nullptr)
        return nullptr;

    // Written into the caller's struct, which is why properties is not const: whatever sequence it
    // named before is replaced by the document's own.
    properties.regionSequenceRef = regionSequenceRef;
    return interfaceStruct->createPlaybackRegion (documentControllerRef, modification,
                                                  hostRefOf<ara::ARAPlaybackRegionHostRef> (token), &properties);
}

// Makes the source track, a modification and a region in a single edit cycle of its own. A failed
// modification is passed on as null, which createPlaybackRegion turns into a null region, so the
// cycle is closed on failure too. The caller looks after the two refs returned.
LoudnessARATestDocument::SourceClip LoudnessARATestDocument::createSourceModelClip (
    const std::string& title, const std::string& id, LoudnessARATestAudioSource& sourceHost,
    HostToken& modificationToken, HostToken& clipToken, ara::ARAPlaybackRegionProperties& properties)
{
    SourceClip clip;
    if (! isValid())
        return clip;

    interfaceStruct->beginEditing (documentControllerRef);
    clip.audioModification = createSourceModel (title, id, sourceHost, modificationToken);
    clip.playbackRegion = createPlaybackRegion (clip.audioModification, clipToken, properties);
    interfaceStruct->endEditing (documentControllerRef);
    return clip;
}

// A null filter stores the whole document in ARA. The bytes arrive through writeBytesToArchive
// during this call, so the archive must stay alive until it returns.
bool LoudnessARATestDocument::store (LoudnessARATestArchive& archive, const ara::ARAStoreObjectsFilter* filter)
{
    if (! isValid())
        return false;
    return interfaceStruct->storeObjectsToArchive (documentControllerRef, archive.getWriterRef(), filter)
           != ara::kARAFalse;
}

// ARA restores inside an edit cycle, so the objects to be filled must have been created before,
// with the persistent IDs of the archive. The cycle is closed whether or not the restore worked,
// and the result is kept until after that.
bool LoudnessARATestDocument::restore (LoudnessARATestArchive& archive, const ara::ARARestoreObjectsFilter* filter)
{
    if (! isValid())
        return false;

    interfaceStruct->beginEditing (documentControllerRef);
    const bool restored = interfaceStruct->restoreObjectsFromArchive (documentControllerRef, archive.getReaderRef(),
                                                                      filter)
                          != ara::kARAFalse;
    interfaceStruct->endEditing (documentControllerRef);
    return restored;
}

void LoudnessARATestDocument::notifyAudioSourceContentChanged (ara::ARAModelUpdateControllerHostRef document,
                                                               ara::ARAAudioSourceHostRef,
                                                               const ara::ARAContentTimeRange*,
                                                               ara::ARAContentUpdateFlags flags)
{
    if (auto* self = reinterpret_cast<LoudnessARATestDocument*> (document))
    {
        // Only the flags of the latest notification are kept, while the counter shows how many
        // there were.
        self->lastAudioSourceContentFlags = flags;
        ++self->audioSourceContentChanges;
    }
}

// Counts the notification and drops its range and flags; which modification changed is not
// recorded.
void LoudnessARATestDocument::notifyAudioModificationContentChanged (ara::ARAModelUpdateControllerHostRef document,
                                                                     ara::ARAAudioModificationHostRef,
                                                                     const ara::ARAContentTimeRange*,
                                                                     ara::ARAContentUpdateFlags)
{
    if (auto* self = reinterpret_cast<LoudnessARATestDocument*> (document))
        ++self->audioModificationContentChanges;
}

void LoudnessARATestDocument::notifyPlaybackRegionContentChanged (ara::ARAModelUpdateControllerHostRef document,
                                                                  ara::ARAPlaybackRegionHostRef,
                                                                  const ara::ARAContentTimeRange*,
                                                                  ara::ARAContentUpdateFlags)
{
    if (auto* self = reinterpret_cast<LoudnessARATestDocument*> (document))
        ++self->playbackRegionContentChanges;
}

//==============================================================================
// Bound instance
LoudnessARATestInstance::LoudnessARATestInstance (ara::AudioProcessorARAExtension& processorToBind,
                                                  LoudnessARATestDocument& document,
                                                  ara::ARAPlugInInstanceRoleFlags roles)
    : processor (processorToBind)
{
    if (document.isValid())
        instance = processor.bindToARA (document.documentControllerRef, allRoles, roles);
}

// An interface is null when the plug-in did not take on that role, so the call then does nothing
// and a test need not ask first.
void LoudnessARATestInstance::addToPlaybackRenderer (ara::ARAPlaybackRegionRef region) const
{
    if (instance != nullptr && instance->playbackRendererInterface != nullptr)
        instance->playbackRendererInterface->addPlaybackRegion (instance->playbackRendererRef, region);
}

void LoudnessARATestInstance::removeFromPlaybackRenderer (ara::ARAPlaybackRegionRef region) const
{
    if (instance != nullptr && instance->playbackRendererInterface != nullptr)
        instance->playbackRendererInterface->removePlaybackRegion (instance->playbackRendererRef, region);
}

// The editor renderer keeps its own set of regions, so a region added to the playback renderer has
// to be added here as well to be heard through it.
void LoudnessARATestInstance::addToEditorRenderer (ara::ARAPlaybackRegionRef region) const
{
    if (instance != nullptr && instance->editorRendererInterface != nullptr)
        instance->editorRendererInterface->addPlaybackRegion (instance->editorRendererRef, region);
}

void LoudnessARATestInstance::removeFromEditorRenderer (ara::ARAPlaybackRegionRef region) const
{
    if (instance != nullptr && instance->editorRendererInterface != nullptr)
        instance->editorRendererInterface->removePlaybackRegion (instance->editorRendererRef, region);
}

void LoudnessARATestInstance::notifySelection (const std::vector<ara::ARAPlaybackRegionRef>& regions) const
{
    if (instance == nullptr || instance->editorViewInterface == nullptr)
        return;

    // An empty list is sent as a count of 0 with a null pointer, which tells the view that nothing
    // is selected. Region sequences and the time range are left out. The struct points into the
    // caller's vector, so it holds for this call only.
    const ara::ARAViewSelection selection { sizeof (ara::ARAViewSelection),
                                            regions.size(),
                                            regions.empty() ? nullptr : regions.data(),
                                            0,
                                            nullptr,
                                            nullptr };
    instance->editorViewInterface->notifySelection (instance->editorViewRef, &selection);
}

void LoudnessARATestInstance::setEditorViewOpen (bool open) const
{
    // A processor without an editor view is left as it is.
    if (auto* view = processor.getEditorView())
        view->setEditorOpen (open);
}
