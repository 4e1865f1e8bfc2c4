/*
 * Feeds raw bytes to the product's readers for states, snapshots, presets, themes, settings and
 * ARA archives, and aborts the process when a rule about the result is broken, mostly that what is
 * written afterwards reads back. A table pairs each target name with a run function, and valid
 * starting inputs for the same names come from the product's own writers. Initialisation has to
 * come before a run, which may use a processor, a fake ARA host and a global resource store that
 * live on from one input to the next. Readers that want a file get the bytes through a scratch
 * folder, and archive decodings also run under a limit on their largest single allocation.
 */
#include "FuzzTargets.h"

#include "LoudnessARATestHost.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAArchiveWriter.h"
#include "ara/LoudnessARADocumentController.h"
#include "app/PluginCommandLine.h"
#include "files/PluginXmlReader.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/LoudnessStateSerializationBase.h"
#include "processor/PluginStateFile.h"
#include "records/LoudnessSnapshotFile.h"
#include "records/LoudnessSnapshots.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresetFiles.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"
#include "settings/PluginSettingsFile.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

//==============================================================================
// The largest single allocation the calling thread makes while a watch is
// armed: every malloc, calloc, realloc and operator new. Under the sanitisers
// their allocator reports each one through its hook; in a plain build the C
// allocator's entry points are wrapped around glibc's own.
namespace orlekfuzz::allocation
{
namespace
{
// Per thread, so allocations made by other threads during a watch are not counted. The
// initial-exec model reads the variable at a fixed offset from the thread pointer; the general
// model may call into the loader, which can allocate on first use and so re-enter the malloc
// defined below.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool armed = false;
// The biggest request, not a sum: requests of 100, 5000 and 300 bytes leave 5000 here.
__attribute__ ((tls_model ("initial-exec"))) thread_local std::size_t largest = 0;

// Runs inside the allocator, so it must not allocate, lock or throw.
inline void note (std::size_t size) noexcept
{
    if (armed && size > largest)
        largest = size;
}
} // namespace
} // namespace orlekfuzz::allocation

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  // The test for __has_feature stands on its own line above because a preprocessor without it
  // could not parse the calls in the same condition.
  #define ORLEK_FUZZ_SANITIZED_ALLOCATOR 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // GCC announces its sanitisers through these predefined macros, whether or not it knows
 // __has_feature.
 #define ORLEK_FUZZ_SANITIZED_ALLOCATOR 1
#endif

#if ORLEK_FUZZ_SANITIZED_ALLOCATOR
 #if __has_include(<sanitizer/allocator_interface.h>)
  #include <sanitizer/allocator_interface.h>
 #else
// GCC's sanitiser runtimes export the hook but ship no header declaring it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*onMalloc) (const volatile void*, std::size_t),
                                                          void (*onFree) (const volatile void*));
 #endif

namespace
{
void onMalloc (const volatile void*, std::size_t size) { orlekfuzz::allocation::note (size); }
// Hooks are installed as a pair, so the free side needs a function although the probe has no use
// for releases.
void onFree (const volatile void*) {}
// The initialiser of this constant is what installs the hooks, during static initialisation and so
// before any watch can be armed. Nothing reads the value.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#else
// C linkage makes these definitions take the place of the library's for the whole program,
// including the default operator new, which calls malloc. free needs no wrapper, since the blocks
// still come from glibc's allocator.
extern "C"
{
// glibc's own names for its allocator; calling malloc from inside the wrapper would recurse
// without end.
void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* block, std::size_t size);

void* malloc (std::size_t size)
{
    // Noted before the call, so a huge request counts even when the allocator turns it down.
    orlekfuzz::allocation::note (size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    orlekfuzz::allocation::note (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* block, std::size_t size)
{
    // The full new size is noted, not the growth: going from 1000 to 1500 bytes counts as 1500.
    orlekfuzz::allocation::note (size);
    return __libc_realloc (block, size);
}
}
#endif

namespace orlekfuzz
{
namespace
{
// The folder is created on the first call, and later calls return the same one.
juce::File scratchFolder()
{
    // Removed when the process exits (the fuzzer's own end, or the corpus
    // replay's), so no run leaves one behind.
    struct Scratch
    {
        // The random number in the name keeps fuzzer processes that run side by side out of each
        // other's files.
        Scratch()
            : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("orlek-fuzz-" + juce::String (juce::Random::getSystemRandom().nextInt64())))
        {
            dir.createDirectory();
        }
        ~Scratch() { dir.deleteRecursively(); }

        const juce::File dir;
    };
    static const Scratch folder;
    return folder.dir;
}

// The bytes as a file of the given name in the scratch folder.
juce::File asFile (const char* name, const std::uint8_t* data, std::size_t size)
{
    // Replaces any earlier file of that name, so the returned file holds these bytes only until
    // the next call with the same name.
    const auto file = scratchFolder().getChildFile (name);
    if (! file.replaceWithData (data, size))
        fail ("cannot write the scratch file");
    return file;
}

// Built once and never destroyed: the fuzzer ends the process at any moment.
LoudnessAudioProcessor& processor()
{
    // State carries over from input to input, so a finding in the state targets can depend on
    // inputs that ran earlier in the same process.
    static auto* instance = new LoudnessAudioProcessor();
    return *instance;
}

// What the processor saves must always be a state its own reader takes.
void checkSavedState (juce::AudioProcessor& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    juce::String error;
    // An invalid tree is how the reader refuses; the reason is left in error.
    if (! PluginXmlReader::parseStateTree (saved.getData(), saved.getSize(), error).isValid())
        fail (("a saved state does not read back: " + error).toRawUTF8());
}

void runState (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    // setStateInformation takes an int, so the size is capped at 1 << 30 (1073741824), which still
    // fits; a size above the int range would otherwise not survive the cast.
    p.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, 1 << 30)));
    // Checked whether or not the input was accepted: a refused state must also leave the processor
    // able to save a readable one.
    checkSavedState (p);
}

void runStateFile (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    // The outcome of the load is not looked at, since refusing a file is no finding; only the
    // state saved afterwards is judged.
    PluginStateFile::loadProcessorState (p, asFile ("state", data, size));
    checkSavedState (p);
}

void runSnapshotFile (const std::uint8_t* data, std::size_t size)
{
    juce::ValueTree tree;
    juce::StringArray skipped;
    // Reading returns an error text, and an empty text means success. A refused file ends the run
    // here.
    if (LoudnessSnapshotFile::read (asFile ("snapshot.xml", data, size), tree, skipped).isNotEmpty())
        return;

    // A new object for each input, so nothing from an earlier snapshot can hide or cause a
    // finding. The same count of two channels is used for setting up, importing and exporting.
    LoudnessSnapshots snapshots;
    snapshots.initialize (2);
    if (snapshots.fromValueTree (tree, MEASUREMENT_TYPE_TARGET, 2).isEmpty())
    {
        const auto written = scratchFolder().getChildFile ("written.xml");
        juce::ValueTree again;
        // Only a file that was written and then refused is a finding. When the write itself
        // reports an error, the read is skipped and the run ends normally.
        if (LoudnessSnapshotFile::write (snapshots.toValueTree (2, MEASUREMENT_TYPE_TARGET), written).isEmpty()
            && LoudnessSnapshotFile::read (written, again, skipped).isNotEmpty())
            fail ("an exported snapshot does not read back");
    }
}

// An import into the store, then the round through the settings file's value.
void runImport (PresetType type, const std::uint8_t* data, std::size_t size)
{
    {
        // The store is global and outlives the input, so loading an empty property set first
        // removes what the previous import added. The inner scope releases the lock before
        // importIntoStore is called.
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        store->load (juce::PropertySet());
    }

    if (! LoudnessPresetFiles::importIntoStore (type, asFile ("import", data, size)))
        return;

    juce::PropertySet written;
    // Held to the end of the function, so that saving, checking and loading work on the same
    // contents.
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    store->save (written);
    const auto key = type == PRESET_TYPE_THEMES ? LoudnessResourceStore::themesKey : LoudnessResourceStore::presetsKey;
    // The list is kept as a single value, and a line break inside it breaks the rule of one line
    // per list. A missing key reads as empty text and passes.
    if (written.getValue (key).containsAnyOf ("\r\n"))
        fail ("a list is written on more than one line");
    // Nothing is compared afterwards; this load is there to run the reader on the product's own
    // output.
    store->load (written);
}

void runPreset (const std::uint8_t* data, std::size_t size) { runImport (PRESET_TYPE_PRESETS, data, size); }
void runTheme (const std::uint8_t* data, std::size_t size) { runImport (PRESET_TYPE_THEMES, data, size); }

// The settings file as every instance reads it at start-up: its pairs (or what
// can be salvaged), the product's values taken from them and written back. What
// is written must read back pair for pair.
void runSettings (const std::uint8_t* data, std::size_t size)
{
    // false makes the keys case-sensitive, so "Gain" and "gain" stay two pairs. The arrays
    // compared at the end need the same setting, or pairs would merge on one side.
    juce::StringPairArray pairs (false);
    juce::String error;
    // Salvaged pairs replace whatever the failed parse had put into the array.
    if (! PluginSettingsFile::parse (data, size, pairs, error))
        pairs = PluginSettingsFile::salvage (data, size);

    // Built on an empty juce::File, which names no path, and kept for the whole process. globals
    // is constructed from this object, so the order of the two declarations matters.
    static PluginGlobalsStorage fileless (juce::File(), "Orlek-fuzz");
    static LoudnessGlobals globals (fileless);

    // Created anew for each input, so pairs of an earlier settings file do not linger.
    juce::PropertiesFile properties (juce::File(), PluginGlobalsStorage::makeOptions());
    properties.getAllProperties().addArray (pairs);
    globals.loadProductGlobals (properties);

    juce::PropertySet written (false);
    globals.saveProductGlobals (written);
    // Written values overwrite pairs with the same key, and other pairs of the input stay. With
    // a=1 and x=2 read and a=3 written, the file gets a=3 and x=2, so keys the product does not
    // know go through the round as well.
    properties.getAllProperties().addArray (written.getAllProperties());

    const auto file = scratchFolder().getChildFile ("written.settings");
    if (! PluginSettingsFile::write (file, properties.getAllProperties()))
        fail ("cannot write the scratch settings file");

    juce::StringPairArray again (false);
    if (! PluginSettingsFile::read (file, again, error))
        fail (("the settings file written does not read back: " + error).toRawUTF8());
    if (again != properties.getAllProperties())
        fail ("the settings file written reads back other values");
}

// An archive decoder may allocate what the records it builds take (vectors of
// records grow by doubling, a record takes up to about 2.4 times its encoded
// bytes) and what its XML reader keeps per element; never an amount that a
// length field declares without the bytes behind it.
constexpr std::size_t allocationFactor = 4;
// Keeps small inputs from failing on fixed costs that have nothing to do with their size.
constexpr std::size_t allocationMargin = 256 * 1024;

// Arms the probe for one decoding and checks what it saw.
class AllocationWatch
{
public:
    // An input of 1000 bytes may cause single allocations of up to 1000 * 4 + 262144 = 266144
    // bytes.
    explicit AllocationWatch (std::size_t inputSize) : bound (inputSize * allocationFactor + allocationMargin)
    {
        // Cleared before arming, so that the peak of an earlier watch is not charged to this one.
        // The counters are shared by the whole thread, so only one watch may be alive on it at a
        // time.
        allocation::largest = 0;
        allocation::armed = true;
    }

    // Disarms when the decoding throws and check() is never reached; after a normal check() it
    // changes nothing.
    ~AllocationWatch() { allocation::armed = false; }

    void check (const char* what)
    {
        // Disarmed first, so that allocations made while reporting do not alter the figure being
        // reported.
        allocation::armed = false;
        // An allocation of exactly the bound still passes.
        if (allocation::largest > bound)
        {
            std::fprintf (stderr, "orlek fuzz finding: %s allocated %zu bytes at once (bound %zu)\n", what,
                          allocation::largest, bound);
            std::abort();
        }
    }

private:
    std::size_t bound;
};

// The fake host's document and one archive it serves: the bytes reach the
// decoder through the layer's input stream over a host archive reader, as a
// restore receives them. Built once and never destroyed.
struct ArchiveHost
{
    ArchiveHost()
    {
        document = new LoudnessARATestDocument ("Fuzz");
        // Turns the reference the host holds into the plug-in's controller object, which the input
        // stream needs.
        controller = ara::ARADocumentController::fromRef (document->documentControllerRef);
        if (controller == nullptr)
            fail ("the fake host cannot create a document controller");
    }

    LoudnessARATestDocument* document = nullptr;
    ara::ARADocumentController* controller = nullptr;
    // Its bytes are replaced for each decoding, while document and controller stay the same.
    LoudnessARATestArchive archive;
};

ArchiveHost& archiveHost()
{
    static auto* host = new ArchiveHost();
    return *host;
}

// The same bytes from a stream that does not tell its length.
class UnknownLengthStream : public juce::InputStream
{
public:
    // Keeps only a reference, so the source must outlive this stream. Both share one position:
    // reading here moves the source too.
    explicit UnknownLengthStream (juce::InputStream& source) : inner (source) {}

    // JUCE streams return -1 when their length is unknown. This is the only answer that differs
    // from the source's.
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return inner.isExhausted(); }
    int read (void* destination, int count) override { return inner.read (destination, count); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool setPosition (juce::int64 position) override { return inner.setPosition (position); }

private:
    juce::InputStream& inner;
};

using ARAController = LoudnessARADocumentController;

// Compares type and properties, with the properties in the same order. Values are compared as
// text, so the number 3 equals the string "3". Two invalid trees count as equal, which matters for
// states that have no frozen parameters.
bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (! a.isValid())
        return true;
    if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties())
        return false;
    for (int i = 0; i < a.getNumProperties(); ++i)
        if (a.getPropertyName (i) != b.getPropertyName (i) || a[a.getPropertyName (i)].toString() != b[b.getPropertyName (i)].toString())
            return false;
    return true;
}

// MemoryBlock's own comparison hands memcmp null pointers when both are empty.
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

bool sameState (const LoudnessARATarget::TargetState& a, const LoudnessARATarget::TargetState& b)
{
    return a.stage == b.stage && sameTree (a.parameters, b.parameters) && sameTree (a.frozenParameters, b.frozenParameters);
}

// Leaves out the outcome and the region sequences, because a decoding without a known length stops
// before those. sameRecords() adds them for the full comparison.
bool sameEntries (const ARAController::DecodedArchive& a, const ARAController::DecodedArchive& b)
{
    // Equal sizes are settled first, because the loops below index both lists with one counter.
    if (a.audioSources.size() != b.audioSources.size() || a.audioModifications.size() != b.audioModifications.size())
        return false;

    for (std::size_t i = 0; i < a.audioSources.size(); ++i)
    {
        const auto& x = a.audioSources[i];
        const auto& y = b.audioSources[i];
        // Numbers must match exactly, with no tolerance, since writing and reading them back is
        // not meant to round.
        if (x.persistentID != y.persistentID || x.sampleRate != y.sampleRate || x.sampleCount != y.sampleCount
            || x.channelCount != y.channelCount || ! sameState (x.targetState, y.targetState)
            || ! sameBytes (x.analysisState, y.analysisState))
            return false;
    }

    for (std::size_t i = 0; i < a.audioModifications.size(); ++i)
    {
        const auto& x = a.audioModifications[i];
        const auto& y = b.audioModifications[i];
        if (x.persistentID != y.persistentID || x.sourceRange != y.sourceRange || ! sameState (x.targetState, y.targetState)
            || ! sameBytes (x.analysisState, y.analysisState))
            return false;
    }
    return true;
}

// Order counts throughout: the same sequences or regions in another order are reported as
// different.
bool sameRecords (const ARAController::DecodedArchive& a, const ARAController::DecodedArchive& b)
{
    if (a.outcome != b.outcome || ! sameEntries (a, b) || a.regionSequences.size() != b.regionSequences.size())
        return false;

    for (std::size_t i = 0; i < a.regionSequences.size(); ++i)
    {
        const auto& x = a.regionSequences[i];
        const auto& y = b.regionSequences[i];
        if (x.identity.name != y.identity.name || x.identity.orderIndex != y.identity.orderIndex
            || x.identity.regions.size() != y.identity.regions.size() || ! sameState (x.targetState, y.targetState)
            || ! sameBytes (x.analysisState, y.analysisState))
            return false;

        for (std::size_t k = 0; k < x.identity.regions.size(); ++k)
        {
            const auto& r = x.identity.regions[k];
            const auto& q = y.identity.regions[k];
            if (r.persistentID != q.persistentID || r.startInModificationTime != q.startInModificationTime
                || r.durationInModificationTime != q.durationInModificationTime
                || r.startInPlaybackTime != q.startInPlaybackTime || r.durationInPlaybackTime != q.durationInPlaybackTime
                || r.transformationFlags != q.transformationFlags)
                return false;
        }
    }
    return true;
}

ARAController::DecodedArchive decodeThroughHost (const void* data, std::size_t size, bool lengthKnown)
{
    auto& host = archiveHost();
    const auto* bytes = static_cast<const unsigned char*> (data);
    // The copy is made before the watch is armed, so the input's own bytes do not count as the
    // decoder's allocation.
    host.archive.bytes.assign (bytes, bytes + size);

    ara::ARAInputStream input (*host.controller, host.archive.getReaderRef());
    UnknownLengthStream unknown (input);

    // Armed only after both streams exist, so that the measurement covers the decoding alone.
    AllocationWatch watch (size);
    // The cast gives both branches the common base type; the two stream classes could not
    // otherwise meet in one conditional expression.
    auto decoded = ARAController::decodeArchive (lengthKnown ? static_cast<juce::InputStream&> (input) : unknown, nullptr);
    watch.check (lengthKnown ? "the archive decoder" : "the archive decoder on a stream of unknown length");
    return decoded;
}

// Decoded with and without the stream's length; a complete decoding must read
// the same without it (up to the entries, where such a decoding stops), and
// write back as an archive that decodes to the same records.
void runARAArchive (const std::uint8_t* data, std::size_t size)
{
    const auto decoded = decodeThroughHost (data, size, true);
    // Runs even when the first decoding was refused, so the path without a length meets damaged
    // archives under the watch too.
    const auto unknown = decodeThroughHost (data, size, false);

    // Partial decodings carry no promise of a round trip, so only complete ones go on.
    if (decoded.outcome != ARAController::ArchiveOutcome::complete)
        return;

    if (unknown.outcome != ARAController::ArchiveOutcome::complete || ! sameEntries (decoded, unknown))
        fail ("an archive decodes otherwise from a stream that does not tell its length");

    juce::MemoryOutputStream written;
    if (! ARAController::encodeArchive (written, decoded))
        fail ("a complete decoding does not write back");

    // The bound now follows from the size of the rewritten archive, not from that of the original
    // input.
    const auto again = decodeThroughHost (written.getData(), written.getDataSize(), true);
    // The comparison includes the outcome, so the second decoding has to be complete as well.
    if (! sameRecords (decoded, again))
        fail ("records written back decode to other records");
}

void add (std::vector<std::pair<juce::String, juce::MemoryBlock>>& out, const juce::String& name, const juce::File& file)
{
    juce::MemoryBlock bytes;
    // A file that is missing or empty is left out, so a writer that failed shows up as an absent
    // seed and not as an empty one.
    if (file.loadFileAsData (bytes) && bytes.getSize() > 0)
        out.emplace_back (name, bytes);
}
} // namespace

void fail (const char* what)
{
    // Standard error is unbuffered, so the message is out before abort(), which flushes nothing.
    // libFuzzer treats the abort as a crash and saves the input.
    std::fprintf (stderr, "orlek fuzz finding: %s\n", what);
    std::abort();
}

const std::vector<Target>& targets()
{
    // The names also select the corpus folders, the seeds and the test names, so renaming a target
    // means moving its folders. The table never changes, which keeps the pointers findTarget()
    // returns valid.
    static const std::vector<Target> all {
        { "state", runState },     { "statefile", runStateFile }, { "snapshotfile", runSnapshotFile },
        { "preset", runPreset },   { "theme", runTheme },         { "settings", runSettings },
        { "araarchive", runARAArchive },
    };
    return all;
}

// The match is exact and case-sensitive; an unknown name gives nullptr, which the caller has to
// check.
const Target* findTarget (const juce::String& name)
{
    for (const auto& t : targets())
        if (name == t.name)
            return &t;
    return nullptr;
}

void initialise()
{
    // The initialiser of a static local runs once, so repeated calls cost nothing and cannot set
    // up JUCE twice.
    static const bool done = []
    {
        // The arguments must be in place before the cached answers are dropped, and both come
        // before the processor is built, so that whatever asks later sees the unit-test setting.
        PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
        PluginCommandLine::resetCachedPredicates();
        juce::initialiseJuce_GUI(); // for the process's life, like the processor
        // Building the processor and the host here keeps their start-up cost out of the first
        // input's time.
        processor();
        archiveHost();
        return true;
    }();
    (void) done;
}

// Each seed is a name, used as its file name in the corpus, and its bytes. An unknown target gives
// an empty list.
std::vector<std::pair<juce::String, juce::MemoryBlock>> seeds (const juce::String& target)
{
    initialise();
    std::vector<std::pair<juce::String, juce::MemoryBlock>> out;

    if (target == "state" || target == "statefile")
    {
        // A processor of its own, because the shared one may carry state from earlier inputs and
        // would not give the default state.
        LoudnessAudioProcessor fresh;
        fresh.prepareToPlay (48000.0, 512);
        juce::MemoryBlock plain;
        fresh.getStateInformation (plain);
        out.emplace_back ("seed-default", plain);

        // Distinct values in two slots and captured snapshots.
        fresh.engine.setFloat (FloatParam::limiterCeiling, -2.5f);
        // The ceiling is set before the switch to slot B and the loudness after it, so each change
        // is made with a different slot current.
        fresh.switchStateSlot (SLOT_B);
        fresh.engine.setFloat (FloatParam::targetLoudnessV2, -18.0f);
        {
            // Guards the engine's snapshots during the update; the block releases it before the
            // state is saved.
            const std::lock_guard lock (fresh.engine.snapshotMutex);
            // Has eight entries to match the count passed below. The four bytes of 0x01020304 all
            // differ, so a mistake in byte order would change the value.
            const int counts[] = { 3, 0, 5, 0x01020304, 7, 1, 0, 2 };
            for (int channel = 0; channel < 2; ++channel)
                fresh.engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_TARGET, channel, 8, counts, false);
        }
        juce::MemoryBlock distinct;
        fresh.getStateInformation (distinct);
        out.emplace_back ("seed-slots-snapshots", distinct);
    }
    else if (target == "snapshotfile")
    {
        LoudnessSnapshots snapshots;
        snapshots.initialize (2);
        const int counts[] = { 3, 0, 5, 0x01020304, 7, 1, 0, 2 };
        for (auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET })
            for (int channel = 0; channel < 2; ++channel)
                snapshots.updateSnapshotDynamics (m, channel, 8, counts, false);

        const auto one = scratchFolder().getChildFile ("seed-one.xml");
        const auto all = scratchFolder().getChildFile ("seed-all.xml");
        LoudnessSnapshotFile::write (snapshots.toValueTree (2, MEASUREMENT_TYPE_TARGET), one);
        // Without a measurement type the tree is asked for all signals, which gives a second shape
        // of file next to the single-signal one.
        LoudnessSnapshotFile::write (snapshots.toValueTree (2, std::nullopt), all);
        add (out, "seed-target", one);
        add (out, "seed-all-signals", all);
    }
    else if (target == "preset" || target == "theme")
    {
        const auto type = target == "theme" ? PRESET_TYPE_THEMES : PRESET_TYPE_PRESETS;
        {
            // Starts from what an empty property set gives, so the export does not depend on
            // earlier imports.
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            store->load (juce::PropertySet());
        }
        const auto file = scratchFolder().getChildFile ("seed-export");
        LoudnessPresetFiles::exportEntries (LoudnessPresetFiles::getStoreEntries (type, { 0, 1, 2 }), file);
        add (out, "seed-export", file);
    }
    else if (target == "araarchive")
    {
        // The trees the targets capture: every host-registered parameter of an
        // engine, as the targets' states hold them.
        const auto engineTree = [] (float targetLoudness)
        {
            // Uses the shared processor, and the loudness set here stays in its engine afterwards.
            LoudnessAudioProcessor& p = processor();
            p.engine.setFloat (FloatParam::targetLoudnessV2, targetLoudness);
            juce::ValueTree tree ("LoudnessParameterState");
            LoudnessStateSerializationBase<true> (&p.engine).writeParametersToState (tree);
            return tree;
        };
        // A small tree with one double, one integer and one boolean, which keeps these seeds short
        // while covering several value types.
        const auto fewParameters = [] (double targetLoudness)
        {
            juce::ValueTree tree ("LoudnessParameterState");
            tree.setProperty ("targetLoudnessV2", targetLoudness, nullptr);
            tree.setProperty ("timingModeV3", 3, nullptr);
            tree.setProperty ("channelLink", true, nullptr);
            return tree;
        };
        using State = LoudnessARATarget::TargetState;
        const auto region = [] (const char* id, double playbackStart)
        { return LoudnessARARegionDescriptor { id, 0.25, 2.0, playbackStart, 2.0, 0 }; };
        // Hides the file-based add() inside this branch. A callback that returns false and a
        // writer that is no longer ok() both abort, so a half-written archive never becomes a
        // seed.
        const auto add = [&out] (const char* name, const std::function<bool (LoudnessARAArchiveWriter&)>& write)
        {
            juce::MemoryOutputStream stream;
            LoudnessARAArchiveWriter writer (stream);
            if (! write (writer) || ! writer.ok())
                fail ("the archive writer cannot write a seed");
            out.emplace_back (name, stream.getMemoryBlock());
        };

        add ("seed-live", [&] (LoudnessARAArchiveWriter& w)
        {
            const State live { engineTree (-16.0f), {}, ARA_TARGET_STAGE_STARTED };
            // The header's counts must match the entries that follow, here one source and one
            // modification, and the section's count likewise. The && chain fixes the order of
            // writing and stops at the first failure.
            return w.writeHeader (1, 1) && w.writeAudioSourceEntry ("source-1", 48000.0, 480000, 2, live)
                   && w.writeAudioModificationEntry ("modification-1", { 0, 480000 }, live)
                   && w.writeRegionSequenceSection (1)
                   && w.writeRegionSequenceEntry ({ "Vocals", { region ("modification-1", 0.0) }, 0 }, live);
        });

        add ("seed-frozen", [&] (LoudnessARAArchiveWriter& w)
        {
            // A committed state carries both trees, with different loudness values, so mixing up
            // current and frozen parameters would show.
            const State frozen { fewParameters (-14.0), fewParameters (-18.0), ARA_TARGET_STAGE_COMMITTED };
            return w.writeHeader (1, 2) && w.writeAudioSourceEntry ("source-1", 44100.0, 441000, 1, frozen)
                   && w.writeAudioModificationEntry ("modification-1", { 1000, 200000 }, frozen)
                   && w.writeAudioModificationEntry ("modification-2", { 0, 0 }, frozen)
                   && w.writeRegionSequenceSection (1)
                   && w.writeRegionSequenceEntry (
                       { "Drums", { region ("modification-1", 0.0), region ("modification-2", 4.0) }, 1 }, frozen);
        });

        add ("seed-tracks-analysis-section", [&] (LoudnessARAArchiveWriter& w)
        {
            const State live { fewParameters (-23.0), {}, ARA_TARGET_STAGE_STARTED };
            const State frozen { fewParameters (-20.0), fewParameters (-21.0), ARA_TARGET_STAGE_COMMITTED };
            std::int64_t start = 0;
            // The block's memory starts uninitialised, so filling it makes the seed the same on
            // every run.
            juce::MemoryBlock analysis (64);
            analysis.fillWith (0x5A);
            // The count of two covers "a" and the entry "b" put together by hand. The same start
            // variable has to go to beginSizedBlock and endSizedBlock, since it ties the two ends
            // of the block together.
            return w.writeHeader (0, 2) && w.writeAudioModificationEntry ("a", { 0, 100 }, live)
                   // An entry carrying an analysis block, as a later version may write.
                   && w.beginSizedBlock (start) && w.writeString ("b") && w.writeInt64 (5) && w.writeInt64 (0)
                   && w.writeTargetState (frozen) && w.writeAnalysisState (analysis) && w.endSizedBlock (start)
                   && w.writeRegionSequenceSection (3)
                   && w.writeRegionSequenceEntry ({ "One", { region ("a", 0.0) }, 0 }, live)
                   && w.writeRegionSequenceEntry ({ "Two", { region ("b", 1.0), region ("a", 3.0) }, 1 }, frozen)
                   && w.writeRegionSequenceEntry ({ "", { region ("b", 8.0) }, 2 }, live)
                   // A section of a later version, skipped by this one.
                   && w.writeUInt32 (0x41525458u) && w.writeInt64 (8) && w.writeInt64 (42);
        });
    }
    else if (target == "settings")
    {
        const auto file = scratchFolder().getChildFile ("seed.global.settings");
        // An earlier call in this process may have left the file; without it the first sync starts
        // from nothing.
        file.deleteFile();
        {
            PluginGlobalsStorage storage (file, PluginGlobalsStorage::makeLockName ("Orlek Fuzz seeds"));
            LoudnessGlobals globals (storage);
            globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
            {
                LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
                // A copy of the array, so the store changes only when setResourceList() puts the
                // longer list back. This relies on the key holding an array after the initial
                // sync.
                auto list = *store->presets.getProperty (LoudnessResourceStore::presetsKey, {}).getArray();
                list.add (juce::JSON::parse (R"({"name": "Mine", "user": true, "parametersFloat": {"deltaX": 2.5}})"));
                LoudnessResourceStore::setResourceList (store->presets, LoudnessResourceStore::presetsKey, list);
            }
            globals.syncGlobals (PluginGlobals::SYNC_WRITE);
            globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
        }
        // Read only after the block above has destroyed the globals and their storage, so that
        // nothing still has the file in use.
        add (out, "seed-written", file);
    }

    return out;
}
} // namespace orlekfuzz
