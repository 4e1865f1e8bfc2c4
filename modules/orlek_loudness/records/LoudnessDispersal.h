// A time-stamped queue of history updates. The audio thread measures blocks in
// bursts (a host buffer split into many blocks, or faster-than-real-time
// playback); so that the drawn histories move at the speed of the audio, each
// block's values wait here, stamped one block apart in sample time, until the
// render pass (LoudnessHistory::disperse) finds the clock has reached them.
//
// LoudnessHistory owns one queue of UpdateLoudnessTask and one of
// UpdateLoudnessDeltaTask. The ring's capacity is fixed when the history is
// built, so enqueueing never allocates. No locking inside: every caller holds
// the engine's history mutex.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include <boost/circular_buffer.hpp>

class LoudnessHistory;

// One loudness value for a history: LoudnessHistory::updateLoudness, and for a
// SOURCE value also updateCompanionLoudness with the other input's loudness.
struct UpdateLoudnessTask
{
    int channel = 0;
    int loudnessType = 0;     // LoudnessWindowType
    float value = 0.0f;
    int measurementType = 0;  // MeasurementType
    float companionValue = 0.0f;

    void apply (LoudnessHistory& history) const;
};

// One block's loudness changes of a channel (LU): target and output minus source.
struct UpdateLoudnessDeltaTask
{
    int channel = 0;
    int loudnessType = 0; // LoudnessWindowType
    float targetDelta = 0.0f;
    float outputDelta = 0.0f;

    void apply (LoudnessHistory& history) const;
};

template <typename Task>
class LoudnessDispersal
{
    // Entries are copied in and out of a preallocated ring; anything owning memory would allocate.
    static_assert (std::is_trivially_copyable_v<Task>, "dispersal tasks must be plain values");

public:
    struct Entry
    {
        double time = 0.0; // samples
        Task task;
    };

    static constexpr std::size_t queueCapacity = 16384;

    explicit LoudnessDispersal (LoudnessHistory& target) : history (target), queue (queueCapacity) {}

    LoudnessDispersal (const LoudnessDispersal&) = delete;
    LoudnessDispersal& operator= (const LoudnessDispersal&) = delete;

    // Appends a task stamped with the time base. A full queue is emptied first,
    // after applying its tasks when applyWhenFull (an offline render must not lose
    // values), and restarts its time base at time. A time base that has fallen
    // more than one block behind time jumps to time.
    void enqueue (double time, Task&& task, bool applyWhenFull)
    {
        makeRoom (time, applyWhenFull);
        queue.push_back (Entry { timeBase, std::move (task) });
    }

    // enqueue of the task fill (Task&) writes into a default task in the ring:
    // a task just built field by field and then copied whole stalls the copy's
    // wide loads on the narrow stores before them.
    template <typename Fill>
    void enqueueFilled (double time, bool applyWhenFull, Fill&& fill)
    {
        makeRoom (time, applyWhenFull);
        queue.push_back (Entry { timeBase, Task {} });
        fill (queue.back().task);
    }

    // Applies every queued task in order when apply, ignoring the stamps; then
    // empties the queue and restarts the time base at time.
    void flush (double time, bool apply)
    {
        if (apply)
            applyAll();
        queue.clear();
        timeBase = time;
    }

    // Applies and removes, oldest first, every task stamped at or before time.
    // Returns how many were applied.
    int applyDue (double time)
    {
        int applied = 0;
        while (! queue.empty() && queue.front().time <= time)
        {
            const Task task = queue.front().task;
            queue.pop_front();
            task.apply (history);
            ++applied;
        }
        return applied;
    }

    // Drops every queued task; the time base stays.
    void discard() noexcept { queue.clear(); }

    // One block has been queued: the next block's tasks are due one block later.
    void advanceTimeBase() noexcept { timeBase += blockAdvance; }

    void setBlockAdvance (double samples) noexcept { blockAdvance = samples; }
    double getBlockAdvance() const noexcept { return blockAdvance; }
    double getTimeBase() const noexcept { return timeBase; }

    std::size_t size() const noexcept { return queue.size(); }
    bool empty() const noexcept { return queue.empty(); }
    bool full() const noexcept { return queue.full(); }
    const boost::circular_buffer<Entry>& getQueue() const noexcept { return queue; }

private:
    void makeRoom (double time, bool applyWhenFull)
    {
        if (queue.full())
        {
            if (applyWhenFull)
                applyAll();
            queue.clear();
            timeBase = time;
        }

        if (time > timeBase + blockAdvance)
            timeBase = time;
    }

    void applyAll()
    {
        for (const auto& entry : queue)
            entry.task.apply (history);
    }

    LoudnessHistory& history;
    double timeBase = 0.0;     // samples: the stamp of the next task
    double blockAdvance = 0.0; // samples: one engine block
    boost::circular_buffer<Entry> queue;
};
