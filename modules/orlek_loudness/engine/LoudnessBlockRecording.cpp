// The recording of each output block's measurements: the context's
// current-block measurements (read by the next block's leveler), the history's
// time-stamped dispersal queues (drained by the render pass at the pace of the
// clock), the learn window and the engine's timeline of every block, plus the
// block peaks and leveler state the interface draws.
#include "engine/Loudness.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "engine/LoudnessLearn.h"
#include "engine/LoudnessTimelineUpdates.h"

namespace
{
using LoudnessCommon::minusInfinity;

// The range test comes before the shift, because shifting by a negative or too large type would be
// undefined. Type 3 tests bit 3, which is the value 8.
bool maskHolds (unsigned mask, LoudnessWindowType type) noexcept
{
    return type >= 0 && type < LOUDNESS_TYPE_COUNT && (mask & (1u << (unsigned) type)) != 0;
}

// Without a source meter the mask is 0, so maskHolds fails for every type and the callers treat
// none of them as measured.
unsigned sourceMeterMask (const LoudnessContext& context) noexcept
{
    const auto& meter = context.meters[LoudnessContext::METER_SLOT_SOURCE];
    return meter != nullptr ? meter->typeMask : 0u;
}

// The output meter's latest value of a type for one channel (the linked value
// for a linked type); minus infinity when the meter has no such channel.
float currentOutputValue (const LoudnessMeter& meter, LoudnessWindowType type, int channel) noexcept
{
    const auto algorithm = (std::size_t) loudnessAlgorithmOf (type);
    // A linked type has one value for all channels, so the channel argument is ignored here and
    // not range checked.
    if (isLinkedLoudnessType (type))
        return meter.linked.current[algorithm];
    if (channel < 0 || (std::size_t) channel >= meter.perChannel.size())
        return minusInfinity;
    return meter.perChannel[(std::size_t) channel].current[algorithm];
}

// Only the SOURCE tasks of recordBlockMeasurements carry a real companion value; the others pass
// minus infinity.
UpdateLoudnessTask makeTask (int channel, LoudnessWindowType type, float value, MeasurementType measurement,
                             float companion) noexcept
{
    UpdateLoudnessTask task;
    task.channel = channel;
    task.loudnessType = type;
    task.value = value;
    task.measurementType = measurement;
    task.companionValue = companion;
    return task;
}

template <typename T>
float blockPeakDb (const T* samples, int count) noexcept
{
    if (samples == nullptr || count < 1)
        return minusInfinity;

    T peak = 0;
    // The running peak has to stay the first argument of std::max: a NaN sample then compares
    // false and the peak is kept, instead of the NaN taking its place.
    for (int i = 0; i < count; ++i)
        peak = std::max (peak, std::abs (samples[i]));

    // Silence skips the logarithm, which has no finite result for zero. A peak of 0.5 gives 20 *
    // log10 (0.5), about -6.02 dB.
    return peak > 0 ? (float) (20.0 * std::log10 ((double) peak)) : minusInfinity;
}
} // namespace

//==============================================================================
void Loudness::recordCurrentMeasurements (LoudnessContext& lockedContext, const Timeline& engineTimeline,
                                          const BlockRecording& block)
{
    // Fills row 0 of the context's current measurements, the only row used here.
    // recordBlockMeasurements reads that row, so for a block this has to run first.
    auto& current = lockedContext.currentMeasurements;
    if (current.getBlockCount() < 1)
        current.ensureBlockCount (1);

    const int engineChannels = engineTimeline.timeline.getChannelCount();
    const auto& records = lockedContext.channels;
    // With a sidechain the captured NORMAL value is taken as the block's source, otherwise the
    // captured SOURCE value.
    const auto signal = block.sidechain ? MEASUREMENT_TYPE_NORMAL : MEASUREMENT_TYPE_SOURCE;

    // The block leaving the main FIFO now is the one captured at the read index.
    for (const auto type : EnumLoudnessTypes)
    {
        const int channelTotal = isLinkedLoudnessType (type) ? 1 : engineChannels;
        for (int c = 0; c < channelTotal; ++c)
        {
            auto* entry = current.getMeasurement (0, type, c);
            if (entry == nullptr)
                continue;

            const auto* capture = lockedContext.lookaheadTimeline.getMeasurement (lockedContext.lookaheadReadIndex, type, c);
            const float source = capture != nullptr ? capture->getMeasurement (signal) : minusInfinity;

            // A linked type uses channel 0 here and so takes the gain of the first channel record.
            // A missing record or a gain that is not finite counts as 0 dB, so that target equals
            // source.
            float gain = (std::size_t) c < records.size() ? records[(std::size_t) c].appliedGainDb : 0.0f;
            if (! std::isfinite (gain))
                gain = 0.0f;

            entry->setMeasurement (MEASUREMENT_TYPE_SOURCE, source);
            // The target is the source level moved by the applied gain: -23 with a gain of +3.5
            // gives -19.5. An infinite source has no level to move and is copied as it is.
            entry->setMeasurement (MEASUREMENT_TYPE_TARGET, std::isinf (source) ? source : source + gain);
        }
    }

    // Source and target are stored by now; without an output meter the OUTPUT values of the row
    // stay what they were.
    const auto& output = lockedContext.meters[LoudnessContext::METER_SLOT_OUTPUT];
    if (output == nullptr)
        return;

    const unsigned mask = sourceMeterMask (lockedContext);
    // At least 1, since the modulo below would otherwise divide by zero when the engine has no
    // channels.
    const int wrap = std::max (engineChannels, 1);

    for (const auto type : EnumLoudnessTypes)
    {
        if (! maskHolds (mask, type))
            continue;

        const bool linked = isLinkedLoudnessType (type);
        // The block may have more channels than the engine. With two engine channels, block
        // channel 2 lands in entry 0 and channel 3 in entry 1, each replacing the value written
        // before. For a linked type every pass writes the same value to entry 0.
        for (int c = 0; c < block.channelCount; ++c)
            if (auto* entry = current.getMeasurement (0, type, linked ? 0 : c % wrap))
                entry->setMeasurement (MEASUREMENT_TYPE_OUTPUT, currentOutputValue (*output, type, c));
    }
}

// Walks row 0 of the current measurements by type and channel and hands each entry on to up to
// three places: the dispersal queues, the learn window and the engine's timeline. Each has its own
// conditions, so an entry can reach one and skip the others.
void Loudness::recordBlockMeasurements (LoudnessContext& lockedContext, Timeline& engineTimeline,
                                        const BlockRecording& block)
{
    const int blockIndex = block.outputBlockIndex;
    const int blockState = getProcessBlockState (blockIndex);
    const bool analysing = blockState == PROCESS_BLOCK_STATE_ANALYZING;

    // An analysis of the host timeline records into the timeline only; the
    // history learns of it from there.
    const bool recordValues = ! analysing && ! block.deltaRaster;
    const bool disperse = history.isDisperseEnabled();

    // One reading of the dispersal clock serves the whole block: every task of a
    // block is stamped with the same time base anyway.
    const double now = disperse ? history.getDispersalNow() : 0.0;
    const bool offline = isTimelineOffline();
    const unsigned mask = sourceMeterMask (lockedContext);

    auto& current = lockedContext.currentMeasurements;
    auto& analysed = engineTimeline.timeline;
    const int engineChannels = analysed.getChannelCount();
    const auto& records = lockedContext.channels;
    auto& learnWindow = lockedContext.rollingWindows.learnWindow;
    // INT_MAX is left out because recordAnalysedRow asks for blockIndex + 1 rows, which would
    // overflow.
    const bool validIndex = blockIndex >= 0 && blockIndex < INT_MAX;

    for (const auto type : EnumLoudnessTypes)
    {
        // A type the source meter does not measure still has its source and target queued below,
        // but no output, learn window or delta entry.
        const bool measured = maskHolds (mask, type);
        const int channelTotal = isLinkedLoudnessType (type) ? 1 : engineChannels;

        for (int c = 0; c < channelTotal; ++c)
        {
            const auto* entryPointer = current.getMeasurement (0, type, c);
            if (entryPointer == nullptr)
                continue;

            const LoudnessMeasurement entry = *entryPointer;
            const float source = entry.getMeasurement (MEASUREMENT_TYPE_SOURCE);
            const float target = entry.getMeasurement (MEASUREMENT_TYPE_TARGET);
            const float output = entry.getMeasurement (MEASUREMENT_TYPE_OUTPUT);

            if (recordValues && disperse)
            {
                // The companion of a source value is the loudness the channel's detector last had
                // for this type, or minus infinity when the channel has no record.
                const float companion = (std::size_t) c < records.size()
                                          ? records[(std::size_t) c].lastDetectorLoudness[(std::size_t) type]
                                          : minusInfinity;
                queueLoudnessTask (makeTask (c, type, source, MEASUREMENT_TYPE_SOURCE, companion), now);
                queueLoudnessTask (makeTask (c, type, target, MEASUREMENT_TYPE_TARGET, minusInfinity),
                                   now);
            }

            if (measured)
            {
                // The learn window follows a single type, the block's window type. It is fed
                // whether or not dispersal is enabled, and for delta blocks too.
                if (type == block.windowType && ! analysing)
                    history.updateRollingWindowLoudness (learnWindow, history.getHistoryCount(), c, type, source);

                if (! block.deltaRaster)
                {
                    if (! analysing && disperse)
                    {
                        queueLoudnessTask (makeTask (c, type, output, MEASUREMENT_TYPE_OUTPUT, minusInfinity),
                                           now);
                        // The source value goes out a second time under NORMAL, in a task of its
                        // own.
                        queueLoudnessTask (makeTask (c, type, source, MEASUREMENT_TYPE_NORMAL, minusInfinity),
                                           now);
                    }
                }
                else if (disperse)
                {
                    // A delta block queues differences to the source instead of levels. Source
                    // -20, target -17 and output -18 give a target delta of 3 and an output delta
                    // of 2.
                    UpdateLoudnessDeltaTask task;
                    task.channel = c;
                    task.loudnessType = type;
                    task.targetDelta = target - source;
                    task.outputDelta = output - source;
                    history.getDeltaDispersal().enqueue (now, std::move (task), offline);
                }
            }

            // Only these three states write to the timeline. In any other state the entry is done
            // once the history has been served.
            if (! validIndex
                || (blockState != PROCESS_BLOCK_STATE_ANALYZING && blockState != PROCESS_BLOCK_STATE_TEST
                    && blockState != PROCESS_BLOCK_STATE_OPTIMIZED))
                continue;

            // The record holds copies of all that recordAnalysedRow needs, because the context's
            // row may belong to a later block by the time a deferred record is applied.
            DeferredRecord record;
            record.blockIndex = blockIndex;
            record.blockState = blockState;
            record.type = type;
            record.channel = c;
            record.source = source;
            record.target = target;
            record.output = output;
            record.publish = block.publish;
            record.measured = measured;

            // Deferring needs a queue that exists and has room for the records of the block, as
            // neither is tested here; borrowAnalysisLocks tests for both. applyDeferredRecords
            // later passes the records to the same function that the direct path calls.
            if (block.deferShared)
                deferredRecords.load (std::memory_order_relaxed)->push (record);
            else
                recordAnalysedRow (engineTimeline, record);
        }
    }
}

// Serves both the direct and the deferred path. The state is taken from the record and not asked
// of the engine, so a late record is still handled by the state its block was recorded in.
void Loudness::recordAnalysedRow (Timeline& engineTimeline, const DeferredRecord& record)
{
    auto& analysed = engineTimeline.timeline;
    const int blockIndex = record.blockIndex;
    const auto type = record.type;
    const int c = record.channel;
    const float source = record.source;
    const float target = record.target;
    const float output = record.output;
    const bool analysing = record.blockState == PROCESS_BLOCK_STATE_ANALYZING;

    switch (record.blockState)
    {
        case PROCESS_BLOCK_STATE_ANALYZING:
        case PROCESS_BLOCK_STATE_TEST:
        {
            // Block index 99 needs 100 rows. If the timeline cannot grow that far, the record is
            // dropped.
            if (blockIndex >= analysed.getBlockCount() && ! analysed.ensureBlockCount (blockIndex + 1))
                break;

            // Looked up after the growth, so that a row just added is found.
            const auto* row = analysed.getMeasurement (blockIndex, type, c);
            if (row == nullptr)
                break;

            // The analysed NORMAL value belongs to the analysis; it is kept.
            LoudnessMeasurement m;
            m.setMeasurement (MEASUREMENT_TYPE_SOURCE, source);
            m.setMeasurement (MEASUREMENT_TYPE_NORMAL, row->getMeasurement (MEASUREMENT_TYPE_NORMAL));

            // While analysing, target and output of m are left as its construction made them. The
            // loop passes those defaults on, not the target and output of the record, and leaves
            // NORMAL out.
            if (analysing)
            {
                for (const auto signal : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                    LoudnessTimelineUpdates::updateLoudnessMeasurement (history, analysed, blockIndex, type, c, m,
                                                                        signal, true);
            }
            else
            {
                m.setMeasurement (MEASUREMENT_TYPE_TARGET, target);
                m.setMeasurement (MEASUREMENT_TYPE_OUTPUT, output);
                // A test passes on every measurement type. NORMAL is among them, but m carries the
                // value just read from the row.
                for (const auto signal : EnumMeasurementTypes)
                    LoudnessTimelineUpdates::updateLoudnessMeasurement (history, analysed, blockIndex, type, c, m,
                                                                        signal, true);
            }
            break;
        }

        case PROCESS_BLOCK_STATE_OPTIMIZED:
            // An optimized timeline is never grown here, and its source values stay those already
            // in the row. Only target and output are replaced, directly in the row and without
            // going through the history, and only for measured types of a block that publishes.
            if (record.publish && record.measured && blockIndex < analysed.getBlockCount())
            {
                if (auto* row = analysed.getMeasurement (blockIndex, type, c))
                {
                    row->setMeasurement (MEASUREMENT_TYPE_TARGET, target);
                    row->setMeasurement (MEASUREMENT_TYPE_OUTPUT, output);
                }
            }
            break;

        default:
            break;
    }
}

// The reading side of the deferred queue: applies the waiting records in the order they were
// pushed. Without a queue there is nothing to do.
void Loudness::applyDeferredRecords (Timeline& engineTimeline)
{
    auto* const queued = deferredRecords.load (std::memory_order_acquire);
    if (queued == nullptr)
        return;

    auto& queue = *queued;
    auto head = queue.head.load (std::memory_order_relaxed);
    // The tail is read once, so records pushed during the loop wait for the next call.
    const auto tail = queue.tail.load (std::memory_order_acquire);

    // Head and tail are running counters and not ring positions; the modulo turns a counter into
    // its slot.
    for (; head != tail; ++head)
        recordAnalysedRow (engineTimeline, queue.ring[head % DeferredRecords::capacity]);

    // Stored only after the loop and with release order, so that the slots are given back once
    // their records have been read.
    queue.head.store (head, std::memory_order_release);
}

// On true the gate stays borrowed and the caller has to end the borrow; on false nothing is held.
// The records argument is the room the block needs in the queue.
bool Loudness::borrowAnalysisLocks (std::size_t records) noexcept
{
    if (! analysisGate.tryBorrow())
        return false;

    // The writer made the queue before it first lent its locks.
    if (const auto* queue = deferredRecords.load (std::memory_order_acquire); queue != nullptr && queue->freeSpace() >= records)
        return true;

    // The gate was already borrowed, so it is given back before refusing for a missing or too full
    // queue.
    analysisGate.endBorrow();
    return false;
}

void Loudness::queueLoudnessTask (const UpdateLoudnessTask& task, double now)
{
    // An offline render may not lose values: a full queue is applied first.
    history.getLoudnessDispersal().enqueueFilled (now, isTimelineOffline(), [&task] (UpdateLoudnessTask& queued) {
        // The task is written field by field into the slot the queue provides. A field added to
        // UpdateLoudnessTask has to be added here and in makeTask, or it will not reach the queue.
        queued.channel = task.channel;
        queued.loudnessType = task.loudnessType;
        queued.value = task.value;
        queued.measurementType = task.measurementType;
        queued.companionValue = task.companionValue;
    });
}

//==============================================================================
float Loudness::getBlockPeakDb (const float* samples, int count) noexcept
{
    return blockPeakDb (samples, count);
}

// Peak and logarithm are computed in double for these samples; only the decibel result is narrowed
// to float.
float Loudness::getBlockPeakDb (const double* samples, int count) noexcept
{
    return blockPeakDb (samples, count);
}

void Loudness::recordOutputPeak (int channelIndex, float peakDb)
{
    // A negative index has to be turned away before the unsigned cast below, which would make it a
    // huge channel number.
    if (! history.isDisperseEnabled() || channelIndex < 0 || channelIndex >= history.getPeakHistoryChannelCount())
        return;

    history.getPeakHistory().addSample (peakDb, (unsigned long) channelIndex);
}

// Like the output peaks, leveler states are stored only while dispersal is enabled; otherwise the
// call changes nothing.
void Loudness::recordLevelerState (int channelIndex, const LoudnessHistoryLevelerState::ChannelState& levelerState)
{
    if (! history.isDisperseEnabled())
        return;

    LoudnessLearn::updateChannelState (history.getLevelerState(), channelIndex, levelerState);
}
