/*
 * Keeps a set of frozen histogram counts per signal and moves them between the live histograms, a
 * ValueTree and a snapshot file. Counts arrive from a live capture, from another signal or from a
 * parsed tree, and all three routes end in store(), which swaps in the owned copy, points the
 * captured view at it and disarms the channel. A live capture needs three calls in order:
 * notifyEnabled arms, updateCurrent points at the live counts, capturePending copies them. Trees
 * are read in two stages, first into a Parsed value and then into the sets, so a refused tree
 * changes nothing.
 */
#include "LoudnessSnapshots.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/LoudnessEnums.h"
#include "engine/LoudnessParams.h"
#include "records/LoudnessHistograms.h"
#include "records/LoudnessSnapshotFile.h"

// toValueTree and parse pass each count through one 4-byte word, so an int of another width would
// not survive the round trip.
static_assert (sizeof (int) == sizeof (std::int32_t), "snapshot counts are stored as 32-bit ints");

namespace
{
const juce::Identifier snapshotsType ("Snapshots");
const juce::Identifier channelCountId ("channelCount");
const juce::Identifier measurementTypeId ("measurementType");
const juce::Identifier binCountId ("binCount");

// Tells whether a signal number can index sets and Parsed::signals, which both hold
// MEASUREMENT_TYPE_COUNT entries.
bool isSignal (int measurement) noexcept { return measurement >= 0 && measurement < MEASUREMENT_TYPE_COUNT; }

// Any value outside the signals is written as "Source".
juce::String signalName (int measurement)
{
    // The text is also the type of the signal's child in the tree, and a restore finds the child
    // by it, so a changed text would leave earlier saved data unread.
    return EnumMeasurementTypeTexts[(size_t) (measurement >= 1 && measurement <= 3 ? measurement : 0)];
}

// Channel 3 gives "channel_3_buckets". toValueTree writes under this name and parse looks it up,
// so both must go on using the same form.
juce::Identifier channelProperty (int channel)
{
    return "channel_" + juce::String (channel) + "_buckets";
}

// An int property as JUCE holds it: a number after a binary restore, decimal text
// after an XML one. Anything else (fractions, words, overflowing text) is refused.
bool readInteger (const juce::var& value, std::int64_t& result)
{
    if (value.isInt() || value.isInt64())
    {
        result = static_cast<juce::int64> (value);
        return true;
    }

    if (value.isDouble())
    {
        const double d = value;
        // Up to about 9.007e15 (2^53) a double holds whole numbers exactly, so this bound keeps
        // the cast below exact and within 64 bits. 48.0 gives 48, while 48.5, NaN and infinity are
        // refused.
        if (! std::isfinite (d) || d != std::floor (d) || std::abs (d) > 9.0e15)
            return false;
        result = (std::int64_t) d;
        return true;
    }

    if (! value.isString())
        return false;

    // from_chars accepts no leading space, hence the trim. It reports overflow in `error` and sets
    // `last` to the first character it did not use, so " 12 " gives 12, while "12.5" and "12a"
    // stop early and are refused. `result` may already hold 12 then, so it counts only when true
    // is returned.
    const auto text = value.toString().trim().toStdString();
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars (text.data(), end, result);
    return ! text.empty() && error == std::errc() && last == end;
}

// Reads an optional int property; a missing one is 0.
juce::String readCount (const juce::ValueTree& tree, const juce::Identifier& name, std::int64_t& result)
{
    // A child without "binCount" therefore reads as one with no bins, which parse accepts as empty
    // instead of refusing.
    result = 0;
    const auto* value = tree.getPropertyPointer (name);

    if (value == nullptr || value->isVoid())
        return {};

    if (! readInteger (*value, result))
        return "The snapshot's \"" + name.toString() + "\" of \"" + tree.getType().toString()
             + "\" is not a whole number: \"" + value->toString() + "\".";

    return {};
}
} // namespace

//==============================================================================
struct LoudnessSnapshots::Parsed
{
    // One channel that passed the checks; counts has exactly the binCount entries of its signal.
    struct Channel
    {
        int channel = 0;
        std::vector<int> counts;
    };

    // present says that the tree had a child for this signal. A child with binCount 0 is legal but
    // fills nothing.
    struct Signal
    {
        bool present = false;
        int binCount = 0;
        std::vector<Channel> channels;
    };

    // The count the tree states, already checked against maxChannels. The signals may list fewer
    // channels than this.
    int channelCount = 0;
    std::array<Signal, MEASUREMENT_TYPE_COUNT> signals;
    juce::StringArray skipped; // one sentence per channel left out
};

int LoudnessSnapshots::maxBucketCount() noexcept
{
    return LoudnessHistograms::maxBucketCount;
}

LoudnessSnapshots::~LoudnessSnapshots() = default;

//==============================================================================
void LoudnessSnapshots::initialize (int channelCount)
{
    const auto n = (size_t) std::max (channelCount, 0);

    for (auto& data : sets)
    {
        // The lists must keep equal lengths: getChannelCount asks one of them, and the other
        // methods index the rest with the answer.
        data.pending.resize (n, false);
        data.current.buckets.resize (n, nullptr);
        data.captured.buckets.resize (n, nullptr);

        // Resizing moves the inner vectors, whose buffers (and so the captured
        // pointers into them) stay where they are.
        data.copies.resize (n);
    }
}

// Enabling a signal again arms its channels but keeps the captured counts, so the old snapshot
// stands until a capture replaces it channel by channel.
void LoudnessSnapshots::notifyEnabled (MeasurementType measurement, bool enabled)
{
    if (! isSignal (measurement))
        return;

    auto& data = sets[(size_t) measurement];

    if (! enabled)
    {
        // The pointers are cleared along with the buffers they point into; one left behind would
        // lead to freed memory.
        std::fill (data.captured.buckets.begin(), data.captured.buckets.end(), nullptr);
        data.captured.bucketCount = 0;

        // Swapping with an empty temporary gives the memory back, where vector::clear would keep
        // the capacity.
        for (auto& copy : data.copies)
            std::vector<int>().swap (copy);
    }

    std::fill (data.pending.begin(), data.pending.end(), enabled);
}

// The sets end disarmed, so nothing is captured again until notifyEnabled is called with true. The
// current views are left as they are.
void LoudnessSnapshots::clear()
{
    for (auto m : EnumMeasurementTypes)
        notifyEnabled (m, false);
}

void LoudnessSnapshots::updateSnapshotDynamics (MeasurementType measurement, int channel, int bucketCount,
                                                const int* counts, bool)
{
    // store() does no checks of its own, so they are made here. A refused call leaves the pending
    // flag as it was, and an armed channel can be tried again.
    if (! isSignal (measurement) || channel < 0 || channel >= getChannelCount() || counts == nullptr
        || bucketCount <= 0 || bucketCount > maxBucketCount())
        return;

    store (sets[(size_t) measurement], channel, bucketCount, counts);
}

// The caller guarantees a channel inside the set, a positive bucketCount and at least that many
// readable counts.
void LoudnessSnapshots::store (MeasurementData& data, int channel, int bucketCount, const int* counts)
{
    // One bucket count covers every channel of a set, so channels captured at
    // another size (the display switched between loudness and delta histograms)
    // are dropped rather than read past their end.
    if (bucketCount != data.captured.bucketCount)
    {
        // With channels 0 and 1 held at 100 buckets, storing channel 0 at 40 drops channel 1 here,
        // while channel 0 is replaced below. A dropped channel is not armed again by this.
        for (size_t c = 0; c < data.captured.buckets.size(); ++c)
        {
            if ((int) c != channel && data.captured.buckets[c] != nullptr)
            {
                data.captured.buckets[c] = nullptr;
                std::vector<int>().swap (data.copies[c]);
            }
        }
    }

    // A fresh vector, so the source may even be this channel's own copy.
    std::vector<int> copy (counts, counts + bucketCount);
    data.copies[(size_t) channel].swap (copy);
    // Taken after the swap, because the channel now owns a new buffer and the old one is freed
    // with `copy` when the method ends.
    data.captured.buckets[(size_t) channel] = data.copies[(size_t) channel].data();
    data.captured.bucketCount = bucketCount;
    // Disarming here covers each route into the set, so a later capturePending does not overwrite
    // imported or copied counts with live ones.
    data.pending[(size_t) channel] = false;
}

void LoudnessSnapshots::updateCurrent (MeasurementType measurement, const LoudnessHistograms& histograms,
                                       LoudnessWindowType type)
{
    if (! isSignal (measurement))
        return;

    auto& current = sets[(size_t) measurement].current;
    current.bucketCount = histograms.getBucketCount();

    for (size_t c = 0; c < current.buckets.size(); ++c)
    {
        const auto& counts = histograms.getHistogramCounts ((int) c, type, measurement);
        // Whoever uses a view reads bucketCount entries through its pointer, as capturePending
        // does, so a channel whose list has another length gets null instead.
        const bool complete = current.bucketCount > 0 && counts.size() == (size_t) current.bucketCount;
        current.buckets[c] = complete ? counts.data() : nullptr;
    }
}

void LoudnessSnapshots::capturePending (MeasurementType measurement)
{
    if (! isSignal (measurement))
        return;

    auto& data = sets[(size_t) measurement];

    // An armed channel without live counts stays armed and is taken by a later call once
    // updateCurrent has found counts for it, so the channels of one signal may be captured at
    // different times.
    for (size_t c = 0; c < data.pending.size(); ++c)
        if (data.pending[c] && data.current.buckets[c] != nullptr)
            updateSnapshotDynamics (measurement, (int) c, data.current.bucketCount, data.current.buckets[c], false);
}

void LoudnessSnapshots::copyCaptured (MeasurementType from, MeasurementType to)
{
    if (from == to || ! isSignal (from) || ! isSignal (to))
        return;

    const auto& source = sets[(size_t) from];

    // All sets share one channel count, so c fits both. A channel empty in `from` does not clear
    // the one in `to`; that keeps its counts unless store() drops them because the bucket count
    // changed.
    for (int c = 0; c < getChannelCount(); ++c)
    {
        // Each channel's own copy says how many counts it holds.
        const auto* counts = source.captured.buckets[(size_t) c];
        const auto& copy = source.copies[(size_t) c];

        if (counts != nullptr && counts == copy.data())
            updateSnapshotDynamics (to, c, (int) copy.size(), counts, false);
    }
}

//==============================================================================
juce::ValueTree LoudnessSnapshots::toValueTree (int channelCount, std::optional<MeasurementType> measurement) const
{
    juce::ValueTree root (snapshotsType);
    root.setProperty (channelCountId, channelCount, nullptr);

    // A number that is no signal gives a child without properties, which the test at the end keeps
    // out of the root.
    const auto addChild = [&] (int m)
    {
        juce::ValueTree child (signalName (m));

        if (isSignal (m))
        {
            const auto& data = sets[(size_t) m];
            const int binCount = data.captured.bucketCount;
            child.setProperty (binCountId, binCount, nullptr);

            for (int c = 0; c < channelCount && c < (int) data.captured.buckets.size(); ++c)
            {
                const auto* counts = data.captured.buckets[(size_t) c];

                if (counts == nullptr || binCount <= 0 || data.copies[(size_t) c].size() != (size_t) binCount)
                    continue;

                // Little-endian 32-bit counts in bucket order, whatever the machine.
                juce::MemoryBlock block ((size_t) binCount * 4);
                auto* bytes = static_cast<char*> (block.getData());

                for (int i = 0; i < binCount; ++i)
                {
                    // The low byte comes first, so a count of 258 is stored as the bytes 2, 1, 0,
                    // 0.
                    const auto word = juce::ByteOrder::swapIfBigEndian ((juce::uint32) counts[i]);
                    std::memcpy (bytes + (size_t) i * 4, &word, 4);
                }

                child.setProperty (channelProperty (c), juce::var (std::move (block)), nullptr);
            }
        }

        // "binCount" is the first property, so more than one means that at least one channel was
        // written. A set without captured channels leaves no child, which exportSnapshot takes as
        // nothing to write.
        if (child.getNumProperties() > 1)
            root.appendChild (child, nullptr);
    };

    if (measurement.has_value())
    {
        addChild (*measurement);
        // Set even when no child was added. parse does not read it, so counts exported from one
        // signal can be imported into another.
        root.setProperty (measurementTypeId, signalName (*measurement), nullptr);
    }
    else
    {
        for (auto m : EnumMeasurementTypes)
            addChild (m);
    }

    return root;
}

// Reads the tree into `result` and touches no set. An error text refuses the whole tree and may
// leave `result` half filled; damaged channels are noted in result.skipped while the returned text
// stays empty.
juce::String LoudnessSnapshots::parse (const juce::ValueTree& tree, std::optional<MeasurementType> measurement,
                                       int engineChannelCount, Parsed& result)
{
    if (! tree.isValid())
        return "There are no snapshot data.";

    if (! tree.hasType (snapshotsType))
        return "The data hold no snapshot: the element is \"" + tree.getType().toString() + "\", not \"Snapshots\".";

    // The signal indexes result.signals below, so a value outside the range has to stop here.
    if (measurement.has_value() && ! isSignal (*measurement))
        return "There is no signal " + juce::String ((int) *measurement) + " to import a snapshot into.";

    std::int64_t channelCount = 0;
    if (auto error = readCount (tree, channelCountId, channelCount); error.isNotEmpty())
        return error;

    // Compared as 64 bits before the cast: 4294967298 would otherwise shrink to 2 and pass.
    if (channelCount < 0 || channelCount > maxChannels)
        return "The snapshot's channel count " + juce::String (channelCount) + " is outside 0 to "
             + juce::String (maxChannels) + ".";

    result.channelCount = (int) channelCount;

    // An import fills the channels the sets have and ignores the rest by design;
    // a restore into an engine with fewer channels says what it leaves out.
    const int takenChannels = (measurement.has_value() || engineChannelCount <= 0)
                                ? result.channelCount
                                : std::min (result.channelCount, engineChannelCount);

    const auto parseSignal = [&] (const juce::ValueTree& child, Parsed::Signal& signal) -> juce::String
    {
        // getChildWithName gives an invalid tree for a missing child. That is no error: present
        // stays false and the signal's set keeps its data.
        if (! child.isValid())
            return {};

        signal.present = true;

        std::int64_t binCount = 0;
        if (auto error = readCount (child, binCountId, binCount); error.isNotEmpty())
            return error;

        if (binCount < 0 || binCount > maxBucketCount())
            return "The \"" + child.getType().toString() + "\" snapshot's bin count " + juce::String (binCount)
                 + " is outside 0 to " + juce::String (maxBucketCount()) + ".";

        signal.binCount = (int) binCount;

        if (binCount == 0)
            return {};

        const auto expectedBytes = (std::uint64_t) binCount * 4;

        // A damaged channel is left out on its own: the others are sound data.
        const auto skip = [&] (int c, const juce::String& why)
        {
            result.skipped.add ("Channel " + juce::String (c) + " of the \"" + child.getType().toString()
                                + "\" snapshot " + why + "; it was skipped.");
        };

        for (int c = 0; c < result.channelCount; ++c)
        {
            const auto name = channelProperty (c);

            // JUCE keeps an XML attribute it could not decode under its raw name.
            const bool undecoded = child.hasProperty ("base64:" + name.toString());
            const auto* value = child.getPropertyPointer (name);

            // A channel found under neither name has no counts to offer, which is not damage, so
            // it gets no message.
            if (value == nullptr && ! undecoded)
                continue;

            // Restoring an 8-channel tree into an engine with 2 reports channels 2 to 7 here, as
            // far as they have data. In an import takenChannels equals the tree's count, so this
            // does not apply.
            if (c >= takenChannels)
            {
                skip (c, "lies beyond the " + juce::String (takenChannels) + " channels in use");
                continue;
            }

            // Has to come before `value` is used, which is null when only the raw name exists.
            if (undecoded)
            {
                skip (c, "is damaged");
                continue;
            }

            const auto* block = value->getBinaryData();
            if (block == nullptr)
            {
                skip (c, "is not binary data");
                continue;
            }

            // Keeps the loop below inside the block, since it reads 4 bytes for each of binCount
            // counts; 100 bins need exactly 400 bytes.
            if ((std::uint64_t) block->getSize() != expectedBytes)
            {
                skip (c, "holds " + juce::String ((juce::int64) block->getSize()) + " bytes instead of "
                             + juce::String ((juce::int64) expectedBytes));
                continue;
            }

            Parsed::Channel channel;
            channel.channel = c;
            channel.counts.resize ((size_t) binCount);
            const auto* bytes = static_cast<const char*> (block->getData());

            for (size_t i = 0; i < channel.counts.size(); ++i)
                channel.counts[i] = (int) juce::ByteOrder::littleEndianInt (bytes + i * 4);

            signal.channels.push_back (std::move (channel));
        }

        return {};
    };

    // An import takes the first child whatever its type. A root without children gives an invalid
    // child, which passes as an empty snapshot.
    if (measurement.has_value())
        return parseSignal (tree.getChild (0), result.signals[(size_t) *measurement]);

    for (auto m : EnumMeasurementTypes)
        if (auto error = parseSignal (tree.getChildWithName (signalName (m)), result.signals[(size_t) m]);
            error.isNotEmpty())
            return error;

    return {};
}

// Runs the full parse and drops the counts and the skip lines, so a tree with damaged channels
// still passes.
juce::String LoudnessSnapshots::checkValueTree (const juce::ValueTree& tree, std::optional<MeasurementType> measurement,
                                                int engineChannelCount)
{
    Parsed parsed;
    return parse (tree, measurement, engineChannelCount, parsed);
}

juce::String LoudnessSnapshots::fromValueTree (const juce::ValueTree& tree, std::optional<MeasurementType> measurement,
                                               int engineChannelCount)
{
    // Everything is read and checked before the first set changes.
    Parsed parsed;
    if (auto error = parse (tree, measurement, engineChannelCount, parsed); error.isNotEmpty())
        return error;

    int count = parsed.channelCount;

    if (measurement.has_value())
    {
        count = std::min (count, getChannelCount());
    }
    else
    {
        // The sets follow the engine's channels once it has some.
        if (engineChannelCount > 0)
            count = std::min (engineChannelCount, maxChannels);
        // Without engine channels, count is still the tree's own. The sets must have this size
        // before the stores below index them.
        initialize (count);
    }

    for (auto m : EnumMeasurementTypes)
    {
        const auto& signal = parsed.signals[(size_t) m];

        if (! signal.present || signal.binCount <= 0)
            continue;

        // Channels the tree lacks keep their old counts while the bin count stays the same;
        // store() drops them when it differs.
        for (const auto& channel : signal.channels)
            if (channel.channel < count)
                store (sets[(size_t) m], channel.channel, signal.binCount, channel.counts.data());
    }

    // A text from here lists skipped channels after the sets were filled, whereas the early return
    // above means that nothing changed.
    return parsed.skipped.joinIntoString ("\n");
}

//==============================================================================
juce::String LoudnessSnapshots::exportSnapshot (MeasurementType measurement, const juce::File& file,
                                                std::mutex& snapshotMutex) const
{
    juce::ValueTree tree;
    {
        // The channel count and the counts are read under one lock, so they belong to the same
        // state of the sets.
        const std::lock_guard<std::mutex> lock (snapshotMutex);
        tree = toValueTree (getChannelCount(), measurement);
    }

    // The tree owns copies of the counts, so the file is written without the lock.
    if (! tree.isValid() || tree.getNumChildren() == 0)
        return {};

    return LoudnessSnapshotFile::write (tree, file);
}

juce::String LoudnessSnapshots::importSnapshot (MeasurementType measurement, const juce::File& file,
                                                std::mutex& snapshotMutex, LoudnessParams& params)
{
    juce::ValueTree tree;
    juce::StringArray skipped;
    if (auto error = LoudnessSnapshotFile::read (file, tree, skipped); error.isNotEmpty())
        return error;

    // fromValueTree would make the same check, but too late: a refused file must not enable the
    // signal below.
    if (auto error = checkValueTree (tree, measurement); error.isNotEmpty())
        return error;

    // Its reaction arms the set under the snapshot mutex, so it runs before the lock.
    params.setSnapshotEnable (measurement, true);

    const std::lock_guard<std::mutex> lock (snapshotMutex);
    // The unchanged tree passed the same check above, so this text can hold skip lines but no
    // error. They join those the file reader collected.
    skipped.addLines (fromValueTree (tree, measurement));
    skipped.removeEmptyStrings();
    return skipped.joinIntoString ("\n");
}

void LoudnessSnapshots::copySnapshot (MeasurementType from, MeasurementType to, std::mutex& snapshotMutex,
                                      LoudnessParams& params)
{
    // Comes before the lock because the reaction takes the same mutex, which one thread cannot
    // lock twice. Arming first also lets copyCaptured disarm the channels it fills.
    params.setSnapshotEnable (to, true);

    const std::lock_guard<std::mutex> lock (snapshotMutex);
    copyCaptured (from, to);
}

//==============================================================================
int LoudnessSnapshots::getChannelCount() const noexcept
{
    return (int) sets[0].pending.size();
}

const LoudnessSnapshots::MeasurementData& LoudnessSnapshots::getMeasurementData (MeasurementType measurement) const
{
    // A number outside the signals gets this shared empty set with no channels, so the returned
    // reference stays valid.
    static const MeasurementData none;
    return isSignal (measurement) ? sets[(size_t) measurement] : none;
}
