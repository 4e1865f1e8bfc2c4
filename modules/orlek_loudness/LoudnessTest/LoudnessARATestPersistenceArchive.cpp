// Two audio sources that the plug-in can never read, each with one
// modification, stored into the document archive and read back field by
// field; then restored from the stored archive, from hand-made and damaged
// copies of it, and once more after the host changed one source's length.
// An archived source entry lands only on a source of the same identity, the
// transient meter parameters never travel, and a restore never loads a source
// that no processor prepared.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAArchiveWriter.h"
#include "ara/LoudnessARAAudioSource.h"
#include "files/PluginXmlReader.h"
#include "processor/PluginAudioParameterState.h"

#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>

namespace
{
// Sizes the arrays and bounds the loops below. The two value sets, the ID lists and checkSources
// spell out two sources by hand, so a third one needs those extended as well.
constexpr int sourceCount = 2;
constexpr int floatProbe = FloatParam::inputGainV2;
constexpr int PLUGIN_PARAM_INT_LOOKAHEAD_MODE = IntParam::lookaheadModeV2;
constexpr int PLUGIN_PARAM_BOOL_DELTA_FIELD = BoolParam::deltaField;
// This meter and the next are set like the other probes, but the stored state must not contain
// them, whereas the three probes above must come back with the value they had at the store.
constexpr int PLUGIN_PARAM_FLOAT_GAIN_REDUCTION = FloatParam::gainReduction;
constexpr int PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE = FloatParam::gainChangeWrite;

// One value of each probe parameter per source.
struct ValueSet
{
    std::array<float, sourceCount> inputGain;
    std::array<int, sourceCount> lookaheadMode;
    std::array<bool, sourceCount> deltaField;
    std::array<float, sourceCount> gainReduction;
    std::array<float, sourceCount> gainChangeWrite;
};

// The two sets differ in every field for both sources, and the sources differ from each other
// within a set, so a check can tell a restored value from an untouched one and notices swapped
// entries. No meter value is 0, which leaves 0 as a clear sign that a restore has reset the meter.
const ValueSet firstValueSet { { -4.0f, -3.0f }, { 2, 3 }, { true, false }, { 5.0f, 7.0f }, { -2.0f, 3.0f } };
const ValueSet secondValueSet { { -8.0f, -6.0f }, { 0, 4 }, { false, true }, { 11.0f, 13.0f }, { -11.0f, -13.0f } };

// Offsets of one stored modification entry, for the damaged copies.
struct ModificationRecord
{
    std::int64_t position = 0; // of the entry's length field
    std::int64_t length = 0;   // what that field holds
    // Offset from the start of the archive, like position. It points at the 4-byte stage that
    // follows the ID and the two range fields, so a damaged copy can overwrite the stage alone.
    std::int64_t stagePosition = 0;
};

// Growing the archive at its end moves nothing that is already there, so the offsets kept in
// ModificationRecord stay valid for the copy.
void appendBytes (LoudnessARATestArchive& archive, std::initializer_list<unsigned char> bytes)
{
    archive.bytes.insert (archive.bytes.end(), bytes.begin(), bytes.end());
}
} // namespace

// Stores the first value set, walks the stored bytes in order and notes where the modification
// entries lie, then uses those offsets to build damaged copies. Before a restore the live
// parameters hold the second set, so applied and ignored archives leave different values behind. A
// step that changes the parameters has to put the second set back, since the next case depends on
// it. The change of a source's length comes last because the unmodified archive no longer fits
// that source afterwards.
void LoudnessARATest::runARAAudioSourcePersistenceArchiveTest()
{
    constexpr const char* function = "runARAAudioSourcePersistenceArchiveTest";
    // Shared by all calls of this function, so two runs in one process take turns; the guard holds
    // it until the function returns.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    // Reader boundary: a 4-byte read does not fit a block of 2 and consumes nothing.
    {
        juce::MemoryBlock block;
        {
            // The stream lives in its own scope because JUCE's MemoryOutputStream gives an
            // external block its final size when it is flushed or destroyed. Reading the block
            // earlier could show more bytes than were written.
            juce::MemoryOutputStream output (block, false);
            LoudnessARAArchiveWriter writer (output);
            // The length says 2 but four bytes follow, so the data for an int is really there. The
            // length takes bytes 0 to 7 and the block ends at 10, while the int would end at 12:
            // the read has to fail on the block's end, not on the end of the stream.
            LOUDNESS_ARA_TEST_EXPECT (writer.writeInt64 (2), "writer.writeInt64(2)", function);
            LOUDNESS_ARA_TEST_EXPECT (writer.writeInt (0x01020304), "writer.writeInt(0x01020304)", function);
        }
        juce::MemoryInputStream input (block, false);
        LoudnessARAArchiveReader undersizedRecordReader (input);
        std::int64_t undersizedRecordEnd = 0;
        LOUDNESS_ARA_TEST_EXPECT (undersizedRecordReader.beginSizedBlock (undersizedRecordEnd),
                                  "undersizedRecordReader.beginSizedBlock(undersizedRecordEnd)", function);
        // Noted after the length field has been read, so it is the payload's start at 8. The
        // refused read must leave the reader exactly there.
        const auto undersizedRecordPayloadPosition = undersizedRecordReader.getPosition();
        int rejectedValue = 0;
        LOUDNESS_ARA_TEST_EXPECT (! undersizedRecordReader.readInt (rejectedValue),
                                  "!undersizedRecordReader.readInt(rejectedValue)", function);
        LOUDNESS_ARA_TEST_EXPECT (undersizedRecordReader.getPosition() == undersizedRecordPayloadPosition,
                                  "undersizedRecordReader.getPosition() == undersizedRecordPayloadPosition", function);
    }

    // The host objects: two sources without audio behind them.
    const std::array<const char*, sourceCount> sourceNames { "ARA Persistence Source A", "ARA Persistence Source B" };
    const std::array<const char*, sourceCount> sourcePersistentIDs { "orlek-ara-persistence-source-a",
                                                                     "orlek-ara-persistence-source-b" };
    // Rate and length differ between the sources, so an entry written for the wrong source shows
    // up in the layout check. The lengths return as the ranges of the modification entries.
    const std::array<double, sourceCount> audioSourceSampleRates { 48000.0, 44100.0 };
    const std::array<std::int64_t, sourceCount> audioSourceSampleCounts { 4096, 8192 };
    const std::array<int, sourceCount> audioSourceChannelCounts { 2, 2 };
    const std::array<std::string, sourceCount> modificationNames { "ARA Persistence Modification 0",
                                                                   "ARA Persistence Modification 1" };
    const std::array<std::string, sourceCount> audioModificationPersistentIDs {
        "orlek-ara-persistence-modification-0", "orlek-ara-persistence-modification-1"
    };

    // Kept for the whole test: the IDs are compared with the live sources and with the archive,
    // and the first element is the base for the changed length at the end.
    std::array<ara::ARAAudioSourceProperties, sourceCount> audioSourceProperties {};
    for (int i = 0; i < sourceCount; ++i)
        audioSourceProperties[(size_t) i] = { sizeof (ara::ARAAudioSourceProperties),
                                              sourceNames[(size_t) i],
                                              sourcePersistentIDs[(size_t) i],
                                              audioSourceSampleCounts[(size_t) i],
                                              audioSourceSampleRates[(size_t) i],
                                              audioSourceChannelCounts[(size_t) i],
                                              ara::kARAFalse };

    // Declared ahead of the document and therefore destroyed after it, so the host references made
    // from these objects still point at live ones while the document is torn down.
    std::array<LoudnessARATestAudioSource, sourceCount> fixtures;
    std::array<LoudnessARATestDocument::HostToken, sourceCount> modificationTokens;

    LoudnessARATestDocument document ("ARA Persistence Document");
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    // Filled with null first, so the slots can be assigned by index and a failed creation can be
    // seen as null. The store filter later points into these vectors, so they must not be resized
    // after that.
    document.audioSourceRefs.assign (sourceCount, nullptr);
    document.audioModificationRefs.assign (sourceCount, nullptr);
    // ARA allows changes to the document's objects between beginEditing and endEditing. The
    // sources get a loop of their own first, because a modification is created on an existing
    // source reference.
    documentControllerInterface->beginEditing (documentControllerRef);
    for (int i = 0; i < sourceCount; ++i)
        document.audioSourceRefs[(size_t) i] = documentControllerInterface->createAudioSource (
            documentControllerRef, fixtures[(size_t) i].getHostRef(), &audioSourceProperties[(size_t) i]);
    for (int i = 0; i < sourceCount; ++i)
    {
        // A source that could not be created gets no modification. Its null entry is reported by
        // the loop after endEditing, when the edit has been closed.
        if (document.audioSourceRefs[(size_t) i] == nullptr)
            continue;
        const ara::ARAAudioModificationProperties modification { sizeof (ara::ARAAudioModificationProperties),
                                                                 modificationNames[(size_t) i].c_str(),
                                                                 audioModificationPersistentIDs[(size_t) i].c_str() };
        document.audioModificationRefs[(size_t) i] = documentControllerInterface->createAudioModification (
            documentControllerRef, document.audioSourceRefs[(size_t) i],
            LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (modificationTokens[(size_t) i]),
            &modification);
    }
    documentControllerInterface->endEditing (documentControllerRef);

    for (int sourceIndex = 0; sourceIndex < sourceCount; ++sourceIndex)
    {
        LOUDNESS_ARA_TEST_EXPECT (document.audioSourceRefs[(size_t) sourceIndex] != nullptr,
                                  "document.audioSourceRefs[sourceIndex] != nullptr", function);
        LOUDNESS_ARA_TEST_EXPECT (document.audioModificationRefs[(size_t) sourceIndex] != nullptr,
                                  "document.audioModificationRefs[sourceIndex] != nullptr", function);
    }

    auto* controller = ara::ARADocumentController::fromRef (documentControllerRef);
    std::array<LoudnessARAAudioSource*, sourceCount> audioSourceTargets {};
    for (int sourceIndex = 0; sourceIndex < sourceCount; ++sourceIndex)
    {
        // The host's opaque reference is turned into the plug-in's own object, and a different
        // type gives null. The pointers are read again after the restores, so the test relies on a
        // restore writing into these objects rather than replacing them.
        auto* source = dynamic_cast<LoudnessARAAudioSource*> (
            controller->getAudioSource (document.audioSourceRefs[(size_t) sourceIndex]));
        audioSourceTargets[(size_t) sourceIndex] = source;
        LOUDNESS_ARA_TEST_EXPECT (source != nullptr, "audioSourceTargets[sourceIndex] != nullptr", function);
        LOUDNESS_ARA_TEST_EXPECT (source->getPersistentID() == audioSourceProperties[(size_t) sourceIndex].persistentID,
                                  "audioSourceTargets[sourceIndex]->getPersistentID() == audioSourceProperties[sourceIndex].persistentID",
                                  function);
        // Fixes the starting state that checkUnloaded looks for again after the restores: no audio
        // held and an optimization state below analyzed.
        LOUDNESS_ARA_TEST_EXPECT (source->holdsNoAudio(), "audioSourceTargets[sourceIndex]->getAudioFile()->isFileClosed()",
                                  function);
        const Loudness* targetLoudness = &source->engine;
        LOUDNESS_ARA_TEST_EXPECT (targetLoudness != nullptr
                                      && targetLoudness->getOptimizationState() < OPTIMIZATION_STATE_ANALYZED,
                                  "targetLoudness != nullptr && !targetLoudness->isAnalyzed()", function);
    }

    // Whether the meters are registered is looked up at run time, because it decides what a
    // restore does to them. The size is compared first, so a shorter list counts as not registered
    // and is not read past its end.
    const auto& registered = PluginAudioParameterState::getRegisteredParameters();
    const bool gainReductionRegistered = registered.registeredFloats.size() > (size_t) PLUGIN_PARAM_FLOAT_GAIN_REDUCTION
                                         && registered.registeredFloats[PLUGIN_PARAM_FLOAT_GAIN_REDUCTION];
    const bool gainChangeWriteRegistered = registered.registeredFloats.size()
                                               > (size_t) PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE
                                           && registered.registeredFloats[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];

    // What a restore that applies the sources leaves: the first set, the two
    // transient meters at 0 when the host knows them, else untouched.
    ValueSet restoredState = firstValueSet;
    for (int i = 0; i < sourceCount; ++i)
    {
        // For source 0 the expected gain reduction is 0 when the parameter is registered and
        // otherwise 11, the live value from the second set. It is not 5, the value at the time of
        // the store, because the archive does not carry it. This holds only while the second set
        // is live before the restore.
        restoredState.gainReduction[(size_t) i] = gainReductionRegistered ? 0.0f : secondValueSet.gainReduction[(size_t) i];
        restoredState.gainChangeWrite[(size_t) i] = gainChangeWriteRegistered ? 0.0f
                                                                              : secondValueSet.gainChangeWrite[(size_t) i];
    }

    // Writes both meters along with the other probes, so their absence from the archive cannot
    // come from their never having been set. The engines of the sources are the only ones written;
    // the modifications are left alone.
    const auto applyValues = [&] (const ValueSet& values)
    {
        for (int i = 0; i < sourceCount; ++i)
        {
            auto& engine = audioSourceTargets[(size_t) i]->engine;
            engine.setFloat (floatProbe, values.inputGain[(size_t) i], true);
            engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE, values.lookaheadMode[(size_t) i], true);
            engine.setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, values.deltaField[(size_t) i], true);
            engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, values.gainReduction[(size_t) i], true);
            engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, values.gainChangeWrite[(size_t) i], true);
        }
    };

    // Compares with == and no tolerance. The float probes are small whole numbers, which a float
    // holds exactly, so a value that went through the archive has to come back unchanged.
    const auto checkSource = [&] (int sourceIndex, const ValueSet& values)
    {
        const auto i = (size_t) sourceIndex;
        const auto* targetLoudness = &audioSourceTargets[i]->engine;
        LOUDNESS_ARA_TEST_EXPECT (targetLoudness->floatValues[floatProbe] == values.inputGain[i],
                                  "targetLoudness->getFloat(floatProbe) == floatValue", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (targetLoudness->intValues[PLUGIN_PARAM_INT_LOOKAHEAD_MODE] == values.lookaheadMode[i],
                                  "targetLoudness->getInt(PLUGIN_PARAM_INT_LOOKAHEAD_MODE) == lookaheadModeValue",
                                  "operator()");
        LOUDNESS_ARA_TEST_EXPECT (targetLoudness->boolValues[PLUGIN_PARAM_BOOL_DELTA_FIELD] == values.deltaField[i],
                                  "targetLoudness->getBool(PLUGIN_PARAM_BOOL_DELTA_FIELD) == deltaFieldValue",
                                  "operator()");
        LOUDNESS_ARA_TEST_EXPECT (targetLoudness->floatValues[PLUGIN_PARAM_FLOAT_GAIN_REDUCTION] == values.gainReduction[i],
                                  "targetLoudness->getFloat(PLUGIN_PARAM_FLOAT_GAIN_REDUCTION) == gainReductionValue",
                                  "operator()");
        LOUDNESS_ARA_TEST_EXPECT (targetLoudness->floatValues[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE]
                                      == values.gainChangeWrite[i],
                                  "targetLoudness->getFloat(PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE) == gainChangeWriteValue",
                                  "operator()");
    };

    // Takes a set per source because the last restore treats the two differently: source 0 keeps
    // its values while source 1 is restored.
    const auto checkSources = [&] (const ValueSet& source0, const ValueSet& source1)
    {
        checkSource (0, source0);
        checkSource (1, source1);
    };

    // Repeats the checks made on the fresh sources, so a restore that opened audio or started an
    // analysis is noticed even when the parameter values are right.
    const auto checkUnloaded = [&]
    {
        for (auto* audioSourceTarget : audioSourceTargets)
        {
            LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr, "audioSourceTarget != nullptr", "operator()");
            LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget->holdsNoAudio(),
                                      "audioSourceTarget->getAudioFile()->isFileClosed()", "operator()");
            const auto* targetLoudness = &audioSourceTarget->engine;
            LOUDNESS_ARA_TEST_EXPECT (targetLoudness->getOptimizationState() < OPTIMIZATION_STATE_ANALYZED,
                                      "targetLoudness != nullptr && !targetLoudness->isAnalyzed()", "operator()");
        }
    };

    // These are pointers to the ID texts declared above, not copies, so those arrays must live and
    // stay unchanged as long as the restore filter is used.
    std::array<ara::ARAPersistentID, sourceCount> sourceArchiveIDs { sourcePersistentIDs[0], sourcePersistentIDs[1] };
    std::array<ara::ARAPersistentID, sourceCount> modificationArchiveIDs { audioModificationPersistentIDs[0].c_str(),
                                                                           audioModificationPersistentIDs[1].c_str() };
    const ara::ARAStoreObjectsFilter storeFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, sourceCount,
                                                   document.audioSourceRefs.data(), sourceCount,
                                                   document.audioModificationRefs.data() };
    // The two nullptr entries stand where ARA takes an optional list of current IDs. Without it
    // the archived IDs are taken as the current ones, so the entries are matched to the live
    // objects under the IDs they were stored with.
    const ara::ARARestoreObjectsFilter restoreFilter { sizeof (ara::ARARestoreObjectsFilter),
                                                       ara::kARATrue,
                                                       sourceCount,
                                                       sourceArchiveIDs.data(),
                                                       nullptr,
                                                       sourceCount,
                                                       modificationArchiveIDs.data(),
                                                       nullptr };
    const auto restoreArchive = [&] (LoudnessARATestArchive& archiveToRestore)
    { return document.restore (archiveToRestore, &restoreFilter); };

    // Has to come before the store, since the layout check and restoredState both expect the first
    // set in the archive.
    applyValues (firstValueSet);

    // Store.
    LoudnessARATestArchive archive;
    const bool storedArchive = documentControllerInterface->storeObjectsToArchive (documentControllerRef,
                                                                                   archive.getWriterRef(), &storeFilter)
                               != ara::kARAFalse;
    {
        // The text carries the writer's counters and last error, so a failed store shows how far
        // the writing got.
        std::ostringstream text;
        text << "storedArchive=" << storedArchive << ", archiveBytes=" << archive.bytes.size()
             << ", writeCount=" << archive.writeCount << ", lastWritePosition=" << archive.lastWritePosition
             << ", lastWriteLength=" << archive.lastWriteSize << ", lastWriteFailure=" << archive.lastError;
        LOUDNESS_ARA_TEST_EXPECT (storedArchive, text.str().c_str(), function);
    }
    LOUDNESS_ARA_TEST_EXPECT (archive.bytes.size() > static_cast<size_t> (LoudnessARAArchiveFormat::headerBytes),
                              "archive.bytes.size() > static_cast<size_t>(LoudnessARAArchiveFormat::headerBytes)",
                              function);
    {
        // The smallest size that could hold the fixed amounts and the IDs. The IDs have 30 and 36
        // characters, so the sum is the header plus 2 * (48 + 30 + 44 + 36) = 316 bytes. The
        // comparison is strict because the parameter states are not counted here.
        size_t minExpectedArchiveBytes = (size_t) LoudnessARAArchiveFormat::headerBytes;
        for (int i = 0; i < sourceCount; ++i)
            minExpectedArchiveBytes += 48 + std::strlen (sourcePersistentIDs[(size_t) i]) + 44
                                       + audioModificationPersistentIDs[(size_t) i].size();
        std::ostringstream text;
        text << "archiveBytes=" << archive.bytes.size() << ", minExpectedArchiveBytes=" << minExpectedArchiveBytes;
        LOUDNESS_ARA_TEST_EXPECT (minExpectedArchiveBytes < archive.bytes.size(), text.str().c_str(), function);
    }

    // The stored layout, field by field.
    std::array<ModificationRecord, sourceCount> modificationRecords {};
    {
        // Passing false makes JUCE read the archive's bytes in place without a copy, so the
        // archive must not change while this block runs.
        juce::MemoryInputStream input (archive.bytes.data(), archive.bytes.size(), false);
        LoudnessARAArchiveReader archiveReader (input);
        // Reading the header moves the reader to the first source entry. From here on the reads
        // have to follow the stored order, with all source entries ahead of the modification
        // entries.
        const auto recordCounts = readARAArchiveHeader (archiveReader);
        const int archivedSourceCount = recordCounts.first;
        const int archivedModificationCount = recordCounts.second;
        LOUDNESS_ARA_TEST_EXPECT (archivedSourceCount == sourceCount, "archivedSourceCount == sourceCount", function);
        LOUDNESS_ARA_TEST_EXPECT (archivedModificationCount == sourceCount, "archivedModificationCount == sourceCount",
                                  function);

        // The stage (0), "APRM" and the parameter tree of an entry whose
        // target never started, holding source sourceIndex's first values.
        const auto readUnstartedState = [&] (int sourceIndex, bool checkElement)
        {
            // Starts at -1 so that a read which leaves it untouched cannot pass for the expected
            // 0.
            int committed = -1;
            std::uint32_t parameterMagic = 0;
            juce::MemoryBlock parameterStateData;
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt (committed), "archiveReader.readInt(committed)", function);
            LOUDNESS_ARA_TEST_EXPECT (committed == 0, "committed == 0", function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readUInt32 (parameterMagic),
                                      "archiveReader.readUInt32(parameterMagic)", function);
            LOUDNESS_ARA_TEST_EXPECT (parameterMagic == LoudnessARAArchiveFormat::parameterMagic,
                                      "parameterMagic == LoudnessARAArchiveFormat::parameterMagic", function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readMemoryBlock (parameterStateData,
                                                                     std::numeric_limits<std::size_t>::max()),
                                      "archiveReader.readMemoryBlock(parameterStateData)", function);
            juce::String error;
            const auto parameterStateXml = PluginXmlReader::parseStateBlock (parameterStateData.getData(),
                                                                             parameterStateData.getSize(), error);
            // Set for the source entries only. A modification entry skips these extra checks, but
            // its state still has to give a valid tree with the right input gain.
            if (checkElement)
            {
                LOUDNESS_ARA_TEST_EXPECT (parameterStateData.getSize() > 0, "parameterStateData.getSize() > 0", function);
                LOUDNESS_ARA_TEST_EXPECT (parameterStateXml != nullptr, "parameterStateXml != nullptr", function);
                LOUDNESS_ARA_TEST_EXPECT (parameterStateXml != nullptr
                                              && parameterStateXml->hasTagName ("LoudnessParameterState"),
                                          "parameterStateXml != nullptr && parameterStateXml->hasTagName(LoudnessStateSerialization::parameterStateNodeName)",
                                          function);
            }
            // If the data could not be parsed, an empty tree takes the place of the XML, so the
            // isValid check reports the failure and no null pointer is followed.
            const auto parameterState = parameterStateXml != nullptr
                                            ? PluginXmlReader::toValueTree (*parameterStateXml, error)
                                            : juce::ValueTree();
            LOUDNESS_ARA_TEST_EXPECT (parameterState.isValid(), "parameterState.isValid()", function);
            const auto i = (size_t) sourceIndex;
            // Used for modification entries as well, although applyValues never writes to a
            // modification. One that never started is thus expected to store the gain of its
            // source: -4 for the first and -3 for the second.
            LOUDNESS_ARA_TEST_EXPECT (static_cast<float> (parameterState.getProperty (PluginParams::getFloatParamId (floatProbe)))
                                          == firstValueSet.inputGain[i],
                                      "static_cast<float>(parameterState.getProperty(PluginParams::getFloatParamID(floatProbe))) == archivedFloatValues[sourceIndex]",
                                      function);
            return parameterState;
        };

        for (int sourceIndex = 0; sourceIndex < sourceCount; ++sourceIndex)
        {
            const auto i = (size_t) sourceIndex;
            const std::string expectedPersistentID = audioSourceProperties[i].persistentID;
            std::int64_t entryEndPosition = 0;
            std::string persistentID;
            double sampleRate = 0.0;
            std::int64_t sampleCount = 0;
            int channelCount = 0;

            LOUDNESS_ARA_TEST_EXPECT (archiveReader.beginSizedBlock (entryEndPosition),
                                      "archiveReader.beginSizedBlock(entryEndPosition)", function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readString (persistentID), "archiveReader.readString(persistentID)",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (persistentID == expectedPersistentID, "persistentID == expectedPersistentID",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readDouble (sampleRate), "archiveReader.readDouble(sampleRate)",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt64 (sampleCount), "archiveReader.readInt64(sampleCount)",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt (channelCount), "archiveReader.readInt(channelCount)",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (sampleRate == audioSourceSampleRates[i],
                                      "sampleRate == audioSourceSampleRates[sourceIndex]", function);
            LOUDNESS_ARA_TEST_EXPECT (sampleCount == audioSourceSampleCounts[i],
                                      "sampleCount == audioSourceSampleCounts[sourceIndex]", function);
            LOUDNESS_ARA_TEST_EXPECT (channelCount == audioSourceChannelCounts[i],
                                      "channelCount == audioSourceChannelCounts[sourceIndex]", function);
            const auto parameterState = readUnstartedState (sourceIndex, true);
            // Asks for the property itself rather than its value: a missing property reads as an
            // empty var, which converts to 0, so comparing values could not tell an absent meter
            // from one stored as 0.
            LOUDNESS_ARA_TEST_EXPECT (! parameterState.hasProperty (
                                          PluginParams::getFloatParamId (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION)),
                                      "!parameterState.hasProperty(PluginParams::getFloatParamID(PLUGIN_PARAM_FLOAT_GAIN_REDUCTION))",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (! parameterState.hasProperty (
                                          PluginParams::getFloatParamId (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)),
                                      "!parameterState.hasProperty(PluginParams::getFloatParamID(PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE))",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (static_cast<int> (parameterState.getProperty (
                                          PluginParams::getIntParamId (PLUGIN_PARAM_INT_LOOKAHEAD_MODE)))
                                          == firstValueSet.lookaheadMode[i],
                                      "static_cast<int>(parameterState.getProperty(PluginParams::getIntParamID(PLUGIN_PARAM_INT_LOOKAHEAD_MODE))) == archivedLookaheadModeValues[sourceIndex]",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (static_cast<bool> (parameterState.getProperty (
                                          PluginParams::getBoolParamId (PLUGIN_PARAM_BOOL_DELTA_FIELD)))
                                          == firstValueSet.deltaField[i],
                                      "static_cast<bool>(parameterState.getProperty(PluginParams::getBoolParamID(PLUGIN_PARAM_BOOL_DELTA_FIELD))) == archivedDeltaFieldValues[sourceIndex]",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.endSizedBlock (entryEndPosition),
                                      "archiveReader.endSizedBlock(entryEndPosition)", function);
        }

        for (int sourceIndex = 0; sourceIndex < sourceCount; ++sourceIndex)
        {
            const auto i = (size_t) sourceIndex;
            auto& record = modificationRecords[i];
            std::int64_t entryEndPosition = 0;
            std::string persistentID;
            std::int64_t sourceRangeStart = -1, sourceRangeLength = -1;

            // Taken before beginSizedBlock, which moves past the length field. A patch at this
            // offset therefore replaces the entry's length.
            record.position = archiveReader.getPosition();
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.beginSizedBlock (entryEndPosition),
                                      "archiveReader.beginSizedBlock(entryEndPosition)", function);
            // The end is an absolute position and the length does not count its own 8 bytes. An
            // entry at 1000 that ends at 1208 gives 1208 - 1008 = 200, the number the field holds.
            record.length = entryEndPosition - (record.position + 8);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readString (persistentID), "archiveReader.readString(persistentID)",
                                      function);
            LOUDNESS_ARA_TEST_EXPECT (persistentID == audioModificationPersistentIDs[i],
                                      "persistentID == audioModificationPersistentIDs[sourceIndex]", function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt64 (sourceRangeStart),
                                      "archiveReader.readInt64(sourceRangeStart)", function);
            LOUDNESS_ARA_TEST_EXPECT (sourceRangeStart == 0, "sourceRangeStart == 0", function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt64 (sourceRangeLength),
                                      "archiveReader.readInt64(sourceRangeLength)", function);
            LOUDNESS_ARA_TEST_EXPECT (sourceRangeLength == audioSourceSampleCounts[i],
                                      "sourceRangeLength == audioSourceSampleCounts[sourceIndex]", function);
            // Must be taken here, after the range has been read and before readUnstartedState
            // consumes the stage.
            record.stagePosition = archiveReader.getPosition();
            readUnstartedState (sourceIndex, false);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.endSizedBlock (entryEndPosition),
                                      "archiveReader.endSizedBlock(entryEndPosition)", function);
        }

        LOUDNESS_ARA_TEST_EXPECT (archiveReader.ok(), "archiveReader.ok()", function);
        // The last modification entry ends exactly where the archive ends. The cases below that
        // append bytes count on this.
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.getPosition() == static_cast<std::int64_t> (archive.bytes.size()),
                                  "archiveReader.getPosition() == static_cast<int64>(archive.bytes.size())", function);
    }

    // Replaces the stored values with different ones, or the next restore would have nothing
    // visible to do. The check right after it shows that the second set is in place before a
    // restore is judged by it.
    applyValues (secondValueSet);
    checkSources (secondValueSet, secondValueSet);

    // The stored archive restores both sources.
    LOUDNESS_ARA_TEST_EXPECT (restoreArchive (archive), "restoreArchive(archive)", function);
    checkSources (restoredState, restoredState);
    checkUnloaded();
    // Puts the second set back, which is the state expectRestore assumes when it is entered.
    applyValues (secondValueSet);

    // Hand-made and damaged archives: each restored once, in this order.
    const auto patch = [] (LoudnessARATestArchive& target, std::int64_t offset, std::uint64_t value, std::int64_t bytes)
    { writeARALittleEndian (target.bytes.data(), target.bytes.size(), (size_t) offset, value, bytes); };

    // The return value and the effect are given separately, because a restore can report success
    // and still apply nothing. The live values hold the second set on entry and on return: a
    // restore that takes effect is checked and undone, one that does not is checked against the
    // second set directly.
    const auto expectRestore = [&] (LoudnessARATestArchive& damaged, bool expectedResult, bool restores,
                                    const char* text)
    {
        LOUDNESS_ARA_TEST_EXPECT (restoreArchive (damaged) == expectedResult, text, function);
        checkUnloaded();
        if (restores)
        {
            checkSources (restoredState, restoredState);
            applyValues (secondValueSet);
        }
        else
        {
            checkSources (secondValueSet, secondValueSet);
        }
    };

    LoudnessARATestArchive unknownProbeArchive;
    // Four bytes that do not start like the stored archive. Such data is no error: the restore
    // returns true and leaves the sources alone.
    unknownProbeArchive.bytes = { 'P', 'R', 'O', 'B' };
    expectRestore (unknownProbeArchive, true, false, "restoreArchive(unknownProbeArchive)");

    LoudnessARATestArchive unversionedArchive (archive);
    LOUDNESS_ARA_TEST_EXPECT (unversionedArchive.bytes.size() > static_cast<size_t> (LoudnessARAArchiveFormat::intBytes * 2),
                              "unversionedArchive.bytes.size() > static_cast<size_t>(LoudnessARAArchiveFormat::intBytes * 2)",
                              function);
    // Removes the second 4-byte field and moves everything behind it forward, while the first four
    // bytes stay. The archive is still recognized by its start, so unlike the foreign bytes above
    // it has to be refused with false.
    unversionedArchive.bytes.erase (unversionedArchive.bytes.begin() + 4, unversionedArchive.bytes.begin() + 8);
    expectRestore (unversionedArchive, false, false, "!restoreArchive(unversionedArchive)");

    LoudnessARATestArchive unsupportedVersionArchive (archive);
    LOUDNESS_ARA_TEST_EXPECT (unsupportedVersionArchive.bytes.size() > static_cast<size_t> (LoudnessARAArchiveFormat::intBytes),
                              "unsupportedVersionArchive.bytes.size() > static_cast<size_t>(LoudnessARAArchiveFormat::intBytes)",
                              function);
    // Changes the low byte of the little-endian field at offset 4 to 2 and leaves all else as
    // stored, so the refusal can come from this field alone.
    unsupportedVersionArchive.bytes[4] = 2;
    expectRestore (unsupportedVersionArchive, false, false, "!restoreArchive(unsupportedVersionArchive)");

    LoudnessARATestArchive impossibleCountArchive (archive);
    LOUDNESS_ARA_TEST_EXPECT (impossibleCountArchive.bytes.size() > static_cast<size_t> (LoudnessARAArchiveFormat::headerBytes),
                              "impossibleCountArchive.bytes.size() > static_cast<size_t>(LoudnessARAArchiveFormat::headerBytes)",
                              function);
    // Keeps the header, which still announces two sources and two modifications, and drops the
    // entries. The restore reports success but must not touch any parameter.
    impossibleCountArchive.bytes.resize ((size_t) LoudnessARAArchiveFormat::headerBytes);
    expectRestore (impossibleCountArchive, true, false, "restoreArchive(impossibleCountArchive)");

    LoudnessARATestArchive truncatedEntryArchive (archive);
    LOUDNESS_ARA_TEST_EXPECT (! truncatedEntryArchive.bytes.empty(), "!truncatedEntryArchive.bytes.empty()", function);
    // The missing byte belongs to the last modification entry, and the source entries before it
    // are intact. The sources must still keep the second set, so nothing may stay applied from
    // entries that read well when a later one is cut short.
    truncatedEntryArchive.bytes.pop_back();
    expectRestore (truncatedEntryArchive, true, false, "restoreArchive(truncatedEntryArchive)");

    LoudnessARATestArchive trailingBytesArchive (archive);
    // A single byte after the last entry is too short for a section, which starts with a 4-byte
    // tag and an 8-byte length as built below. It is enough to keep the sources from being
    // restored.
    appendBytes (trailingBytesArchive, { 0 });
    expectRestore (trailingBytesArchive, true, false, "restoreArchive(trailingBytesArchive)");

    LoudnessARATestArchive invalidModificationStageArchive (archive);
    // Overwrites the stage of the second modification with 3 and leaves all lengths as they were.
    // The archive can still be walked to its end, so the bad stage does not stop the sources from
    // being restored.
    patch (invalidModificationStageArchive, modificationRecords[1].stagePosition, 3, 4);
    expectRestore (invalidModificationStageArchive, true, true, "restoreArchive(invalidModificationStageArchive)");

    LoudnessARATestArchive outOfBoundsModificationRecordArchive (archive);
    // The largest signed 64-bit value as a length: added to the entry's position it would
    // overflow. The entry has to be rejected as too long, and a wrapped sum must not make it look
    // as if it fitted.
    patch (outOfBoundsModificationRecordArchive, modificationRecords[0].position, 0x7FFFFFFFFFFFFFFFull, 8);
    expectRestore (outOfBoundsModificationRecordArchive, true, false,
                   "restoreArchive(outOfBoundsModificationRecordArchive)");

    LoudnessARATestArchive undersizedModificationRecordArchive (archive);
    // A length of 4 leaves no room even for the 36 characters of the ID. This is the reader check
    // from the start of the test, now made through a whole restore.
    patch (undersizedModificationRecordArchive, modificationRecords[0].position, 4, 8);
    expectRestore (undersizedModificationRecordArchive, true, false,
                   "restoreArchive(undersizedModificationRecordArchive)");

    LoudnessARATestArchive forwardCompatibleModificationArchive (archive);
    // The new bytes land directly behind the second modification entry because that one is last in
    // the archive. Raising its length by 4, say from 200 to 204, makes them part of the entry;
    // without that they would be stray bytes after it. Unknown data at the end of an entry must
    // not prevent the restore.
    appendBytes (forwardCompatibleModificationArchive, { 'U', 'N', 'K', 'N' });
    patch (forwardCompatibleModificationArchive, modificationRecords[1].position,
           (std::uint64_t) (modificationRecords[1].length + 4), 8);
    expectRestore (forwardCompatibleModificationArchive, true, true,
                   "restoreArchive(forwardCompatibleModificationArchive)");

    LoudnessARATestArchive laterSectionArchive (archive);
    // Taken before anything is appended, so it is the offset at which the new section starts.
    const auto oldSize = (std::int64_t) laterSectionArchive.bytes.size();
    // The section begins with a 4-byte tag and an 8-byte length that is still 0. The patch at
    // oldSize + 4 then sets the length to 3, and the three bytes appended last are the payload, so
    // the section takes 15 bytes. A complete section with an unknown tag is passed over and the
    // sources are restored.
    appendBytes (laterSectionArchive, { 'L', 'T', 'R', '1', 0, 0, 0, 0, 0, 0, 0, 0 });
    patch (laterSectionArchive, oldSize + 4, 3, 8);
    appendBytes (laterSectionArchive, { 0x01, 0x02, 0x03 });
    expectRestore (laterSectionArchive, true, true, "restoreArchive(laterSectionArchive)");

    LoudnessARATestArchive oversizedSectionArchive (laterSectionArchive);
    // The section still claims 3 bytes but has 2 left. The entries before it are the same as in
    // the case above, yet now neither source may change.
    oversizedSectionArchive.bytes.pop_back();
    expectRestore (oversizedSectionArchive, true, false, "restoreArchive(oversizedSectionArchive)");

    // Identity: source 0 now reports one sample more; its entry is skipped.
    auto changedProperties = audioSourceProperties[0];
    // The copy keeps ID, rate and channel count, so the length is the one difference: 4097 samples
    // against the 4096 in the archive.
    changedProperties.sampleCount = audioSourceSampleCounts[0] + 1;
    // A property update needs an edit cycle of its own, as the creation did, and the restore
    // follows once that cycle is closed.
    documentControllerInterface->beginEditing (documentControllerRef);
    documentControllerInterface->updateAudioSourceProperties (documentControllerRef, document.audioSourceRefs[0],
                                                              &changedProperties);
    documentControllerInterface->endEditing (documentControllerRef);

    LOUDNESS_ARA_TEST_EXPECT (restoreArchive (archive), "restoreArchive(archive)", function);
    checkUnloaded();
    // The second set is still live from the previous case, so source 0 shows it unchanged, while
    // source 1 takes its stored values from the same archive. One entry that no longer fits does
    // not hold back the other, and the restore still returns true.
    checkSources (secondValueSet, restoredState);
}
