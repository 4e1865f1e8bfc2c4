// The engine's offline fast analysis: a buffer already in memory is cut into
// chunks per loudness type and measured by one worker per hardware thread with
// private meters into private buffers, taking no engine lock; the types over
// the same samples share one meter pass. The calling thread writes the measured
// blocks, each type's in their order, into the engine's timeline,
// histograms and source history, a slice at a time under the timeline and
// history locks, which it lends meanwhile to block processing, so the result is
// the same for every worker count and the audio thread never waits for it. The
// learn steps of the written blocks follow at the end. Used by the audio-file loader.

#include "engine/Loudness.h"
#include "engine/LoudnessLearn.h"
#include "engine/LoudnessTimelineUpdates.h"
#include "core/LockWaitStats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <limits>
#include <map>
#include <tuple>
#include <thread>

#include <pthread.h>

#if JUCE_LINUX
 #include <cerrno>
 #include <sched.h>
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace
{
// A meter's windows need one window plus 100 ms and a block to be full.
float preRollWindowMs (LoudnessWindowType type, float blockMs) noexcept
{
    switch (type)
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_MOMENTARY_LINKED:
            return 400.0f;
        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_SHORT_TERM_LINKED:
            return 3000.0f;
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
            return 300.0f;
        default:
            return blockMs;
    }
}

// Measured blocks written under one taking of the timeline and history locks,
// at most writeSlice blocks and about sliceTime of work, so that the progress
// and the writer's hold of the locks are looked at often. The clock is read
// every sliceClockStep blocks.
constexpr int writeSlice = 256;
constexpr auto sliceTime = std::chrono::microseconds (150);
constexpr int sliceClockStep = 16;

// Blocks of one chunk the writer writes before it turns to the next chunk
// over the same stretch of the buffer: rows of a few hundred blocks fit the
// cache, where every type writes its column of them.
constexpr int writeStretch = 256;

// How long the writer keeps the timeline and history locks at most before it
// gives them back to the interface's threads.
constexpr auto lendHoldTime = std::chrono::milliseconds (2);

// Blocks count as being processed while one ended this recently.
constexpr auto blockActivityWindow = std::chrono::milliseconds (20);

// The learn steps the analysis does itself when no blocks run, per hold of
// the engine locks.
constexpr int learnStepsPerHold = 64;

// Workers measure in the background, below the thread that writes their values
// under the engine locks: on a machine whose every core runs a worker, a
// writer preempted by one while it holds the locks keeps the audio thread
// waiting. Never at real-time priority either, which a worker inherits from a
// caller that has it: the kernel throttles real-time threads that take whole
// cores, and the audio thread would compete with them.
constexpr int workerNiceness = 5;

void lowerWorkerPriority() noexcept
{
   #if JUCE_LINUX
    int policy = 0;
    sched_param param {};
    if (pthread_getschedparam (pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER && policy != SCHED_BATCH
        && policy != SCHED_IDLE)
    {
        sched_param normal {};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &normal);
    }

    // Per thread on Linux: the calling thread's own niceness.
    const auto self = (id_t) syscall (SYS_gettid);
    errno = 0;
    const int current = getpriority (PRIO_PROCESS, self);
    if (errno == 0)
        setpriority (PRIO_PROCESS, self, std::min (current + workerNiceness, 19));
   #endif
}

// The workers of every fast analysis in the process: at most one per hardware
// thread, however many engines analyse at once (an ARA document starts many),
// and the meters they measure with, which live as long as the pool. A worker
// takes a meter for each chunk and puts it back after, the last one put back
// first, so the meters in use (whose megabytes are mapped in by measuring)
// are only as many as chunks were ever measured at once, not one per worker
// that ever ran; as analyses end, the idle ones the others do not need give
// their pages back to the system until they measure again. A worker that has
// had nothing to do for idleTime ends; when the last one has, the meters
// themselves go too.
class FastAnalysisWorkerPool
{
public:
    // One analysis's share of the pool: body run on up to count workers.
    class Crew
    {
    public:
        Crew (FastAnalysisWorkerPool& p, std::function<void()> work) : pool (p), body (std::move (work)) {}
        ~Crew() { pool.finish (*this); }
        Crew (const Crew&) = delete;
        Crew& operator= (const Crew&) = delete;

    private:
        friend class FastAnalysisWorkerPool;
        FastAnalysisWorkerPool& pool;
        std::function<void()> body;
        int waiting = 0; // runs of body not started yet; under the pool's mutex
        int running = 0; // runs of body in progress; under the pool's mutex
        bool active = false; // between start and finish; under the pool's mutex
        std::condition_variable ended;
    };

    static FastAnalysisWorkerPool& shared()
    {
        static FastAnalysisWorkerPool pool;
        return pool;
    }

    ~FastAnalysisWorkerPool()
    {
        std::vector<std::thread> all;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quitting = true;
            all = std::move (threads);
            for (auto& t : exited)
                all.push_back (std::move (t));
            exited.clear();
        }
        work.notify_all();
        for (auto& t : all)
            if (t.joinable())
                t.join();
    }

    // Queues count runs of the crew's body; false when the pool has no worker
    // at all and none could be started (the crew then never runs).
    bool start (Crew& crew, int count)
    {
        std::vector<std::thread> finished;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = std::move (exited);
            exited.clear();

            crew.waiting = std::max (count, 0);
            crews.push_back (&crew);
            if (! std::exchange (crew.active, true))
                ++activeCrews;

            int wanted = 0;
            for (const auto* c : crews)
                wanted += c->waiting;
            const int limit = workerLimit > 0 ? workerLimit : (int) std::max (1u, std::thread::hardware_concurrency());
            while (idle + starting < wanted && (int) threads.size() < limit)
            {
                try
                {
                    threads.emplace_back ([this] { run(); });
                    ++starting;
                }
                catch (...)
                {
                    break; // fewer workers still finish the queue
                }
            }

            if (threads.empty())
            {
                crews.erase (std::remove (crews.begin(), crews.end(), &crew), crews.end());
                crew.waiting = 0;
                crew.active = false;
                --activeCrews;
                return false;
            }
        }
        work.notify_all();
        for (auto& t : finished)
            t.join();
        return true;
    }

    // The most workers the pool runs at once; 0: one per hardware thread.
    void setWorkerLimit (int workers)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        workerLimit = std::max (workers, 0);
    }

    // A meter for one chunk, back to the pool when the lease goes.
    class MeterLease
    {
    public:
        explicit MeterLease (FastAnalysisWorkerPool& p) : pool (p), meter (p.takeMeter()) {}
        ~MeterLease() { pool.putBack (std::move (meter)); }
        MeterLease (const MeterLease&) = delete;
        MeterLease& operator= (const MeterLease&) = delete;

        LoudnessMeter& operator*() const noexcept { return *meter; }

    private:
        FastAnalysisWorkerPool& pool;
        std::unique_ptr<LoudnessMeter> meter;
    };

    // Withdraws the crew's runs that have not started and waits for the
    // others to end (the caller has told them to stop).
    void finish (Crew& crew)
    {
        std::unique_lock<std::mutex> lock (mutex);
        crew.waiting = 0;
        crews.erase (std::remove (crews.begin(), crews.end(), &crew), crews.end());
        crew.ended.wait (lock, [&] { return crew.running == 0; });

        // An analysis that ends leaves the idle meters that the analyses still
        // running do not need (those beyond one per running worker, the least
        // recently used) without memory until they measure again: between
        // analyses the pool holds nothing but its threads.
        if (std::exchange (crew.active, false))
        {
            --activeCrews;
            const auto needed = activeCrews > 0 ? (std::size_t) std::max (busyWorkers, 0) : 0;
            for (std::size_t i = 0; i + needed < spareMeters.size(); ++i)
                spareMeters[i]->releasePages();
        }
    }

private:
    FastAnalysisWorkerPool()
    {
        // A child made by fork() has none of the workers, though the pool's
        // state (copied with the process) counts them, idle ones included: an
        // analysis there would wait for them for ever. The child starts with
        // an empty pool; the mutex is held across the fork so that the copy is
        // never taken mid-change.
        pthread_atfork ([] { shared().mutex.lock(); }, [] { shared().mutex.unlock(); }, [] { shared().forgetWorkersAfterFork(); });
    }

    // In the child of a fork, with the mutex the fork held: the workers and
    // the analyses they served stayed behind in the parent. Their thread
    // objects name threads that do not exist here, so they are neither
    // joined nor destroyed, and the condition variable may hold their waits,
    // so it is made anew.
    void forgetWorkersAfterFork() noexcept
    {
        new std::vector<std::thread> (std::move (threads)); // left, never destroyed
        new std::vector<std::thread> (std::move (exited));
        threads.clear();
        exited.clear();
        crews.clear();
        idle = 0;
        starting = 0;
        activeCrews = 0;
        busyWorkers = 0;
        new (&work) std::condition_variable();
        mutex.unlock();
    }

    static constexpr auto idleTime = std::chrono::seconds (10);

    std::unique_ptr<LoudnessMeter> takeMeter()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (! spareMeters.empty())
            {
                auto meter = std::move (spareMeters.back());
                spareMeters.pop_back();
                return meter;
            }
        }
        return std::make_unique<LoudnessMeter>();
    }

    void putBack (std::unique_ptr<LoudnessMeter> meter)
    {
        if (meter == nullptr)
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        spareMeters.push_back (std::move (meter));
    }

    Crew* nextCrew() noexcept
    {
        for (auto* c : crews)
            if (c->waiting > 0)
                return c;
        return nullptr;
    }

    void run()
    {
        // Once per worker: it keeps the priority for every analysis it serves.
        lowerWorkerPriority();

        std::unique_lock<std::mutex> lock (mutex);
        --starting;
        for (;;)
        {
            if (auto* crew = nextCrew())
            {
                --crew->waiting;
                ++crew->running;
                ++busyWorkers;
                lock.unlock();
                crew->body(); // catches what it throws
                lock.lock();
                --busyWorkers;
                if (--crew->running == 0)
                    crew->ended.notify_all();
                continue;
            }

            if (quitting)
                return;

            ++idle;
            const bool woken = work.wait_for (lock, idleTime, [this] { return quitting || nextCrew() != nullptr; });
            --idle;
            if (! woken)
                break;
        }

        // Ending idle: the thread is joined by the next start or at the end.
        const auto self = std::this_thread::get_id();
        const auto it = std::find_if (threads.begin(), threads.end(), [&] (const std::thread& t) { return t.get_id() == self; });
        if (it != threads.end())
        {
            exited.push_back (std::move (*it));
            threads.erase (it);
        }

        // The last worker to go takes the idle meters with it.
        if (threads.empty())
        {
            auto meters = std::move (spareMeters);
            spareMeters.clear();
            lock.unlock();
            meters.clear();
        }
    }

    std::mutex mutex;
    std::condition_variable work;
    std::deque<Crew*> crews;
    std::vector<std::thread> threads;
    std::vector<std::thread> exited;
    std::vector<std::unique_ptr<LoudnessMeter>> spareMeters; // last put back last
    int idle = 0;
    int starting = 0;
    int workerLimit = 0;
    int activeCrews = 0; // crews between start and finish
    int busyWorkers = 0; // workers running a crew's body
    bool quitting = false;
};

long long roundUpToBlocks (long long samples, int blockSize) noexcept
{
    return samples <= 0 ? 0 : (samples + blockSize - 1) / blockSize * blockSize;
}
} // namespace

//==============================================================================
int Loudness::getFastAnalysisPreRoll() const
{
    const double rate = getUsableSampleRate();
    const int blockSize = getBlocksize();

    if (rate <= 0.0 || blockSize <= 0)
        return 0;

    const float blockMs = (float) blockSize * 1000.0f / (float) rate;
    const float x = getAnalyzeAll() ? 3.0f * (float) rate + (float) blockSize
                                    : (preRollWindowMs (getCurrentLoudnessType(), blockMs) / 1000.0f + 0.1f) * (float) rate
                                          + (float) blockSize;
    return (int) roundUpToBlocks ((long long) x, blockSize);
}

std::vector<Loudness::FastAnalysisChunk> Loudness::getFastAnalysisChunks (int sampleCount) const
{
    std::vector<FastAnalysisChunk> chunks;
    const double rate = getUsableSampleRate();
    const int blockSize = getBlocksize();

    if (rate <= 0.0 || blockSize <= 0 || sampleCount <= 0)
        return chunks;

    // Positions are ints: a buffer whose padded length would not fit is cut at the last whole block.
    const long long padded = std::min (roundUpToBlocks (sampleCount, blockSize),
                                       (long long) std::numeric_limits<int>::max() / blockSize * blockSize);
    // At least one block, so that a very low rate cannot queue empty chunks without end.
    const long long windowChunk = std::max (roundUpToBlocks ((long long) (30.0 * rate), blockSize), (long long) blockSize);

    const auto queueType = [&] (LoudnessWindowType type)
    {
        const bool integrated = type == LOUDNESS_TYPE_INTEGRATED || type == LOUDNESS_TYPE_INTEGRATED_LINKED;
        const long long length = integrated ? padded : windowChunk;

        for (long long start = 0; start < padded; start += length)
            chunks.push_back ({ type, (int) start, (int) std::min (start + length, padded) });
    };

    if (getAnalyzeAll())
        for (const auto type : EnumLoudnessTypes)
            queueType (type);
    else
        queueType (getCurrentLoudnessType());

    return chunks;
}

//==============================================================================
struct Loudness::FastAnalysisJob
{
    const juce::AudioBuffer<float>* buffer = nullptr;
    long long bufferSamples = 0;
    int meterChannels = 0;
    double rate = 0.0;
    int blockSize = 0;
    int preRoll = 0;
    bool gainCorrection = true;
    bool adaptiveStartup = false;
    std::optional<juce::AudioChannelSet> layout;
    LoudnessDetectorEQ::Params detectorEQParams;
    const std::atomic<bool>* stop = nullptr;
};

// Written by one worker, read by the calling thread: the values of the blocks
// measured so far (valuesPerBlock each), published block by block through
// measured. On a cache line of its own so that workers never share one.
struct alignas (64) Loudness::FastAnalysisChunkResult
{
    std::vector<float> values;
    int valuesPerBlock = 0;
    int blocks = 0;
    std::atomic<int> measured { 0 };
    std::atomic<bool> finished { false };

    // Chunks of other types over the same samples, measured in the same pass:
    // one filter pass feeds every type's window, and each type's values come out
    // as its own meter would give them (its windows read only their own sums).
    struct Companion
    {
        LoudnessWindowType type;
        FastAnalysisChunkResult* result;
    };
    std::vector<Companion> companions;
};

void Loudness::measureFastAnalysisChunk (const FastAnalysisChunk& chunk, const FastAnalysisJob& job,
                                         FastAnalysisChunkResult& result) const
{
    const juce::ScopedNoDenormals noDenormals;
    const int blockSize = job.blockSize;

    std::vector<FastAnalysisChunkResult::Companion> outputs { { chunk.type, &result } };
    outputs.insert (outputs.end(), result.companions.begin(), result.companions.end());

    // A meter of the pool, reset for every chunk rather than built afresh: a
    // meter's states hold megabytes, which need not be allocated and freed for
    // every chunk on every core.
    const FastAnalysisWorkerPool::MeterLease lease (FastAnalysisWorkerPool::shared());
    auto& meter = *lease;
    meter.initialize (job.meterChannels, job.rate, chunk.type, blockSize, job.gainCorrection, job.layout);

    for (const auto& output : outputs)
    {
        auto& values = *output.result;
        values.valuesPerBlock = isLinkedLoudnessType (output.type) ? 1 : job.meterChannels;
        values.blocks = (chunk.end - chunk.start) / blockSize;
        values.values.assign ((std::size_t) values.blocks * (std::size_t) values.valuesPerBlock, 0.0f);

        // Only the types written are measured: the learn step reads none of
        // them (its windows are fed by block processing), and the per-channel
        // and linked passes share no state, so a linked type measured beside a
        // per-channel one for learning changed no value and cost a filter pass.
        meter.typeMask |= 1u << output.type;
    }

    configureMeter (meter, job.detectorEQParams, 1.0f);

    if (chunk.start == 0 && job.adaptiveStartup)
        armAdaptiveStartup (meter);

    const auto& buffer = *job.buffer;
    const int bufferChannels = buffer.getNumChannels();

    for (long long pos = std::max (0LL, (long long) chunk.start - job.preRoll); pos < chunk.end; pos += blockSize)
    {
        if (job.stop->load (std::memory_order_relaxed) || getOptimizationState() != OPTIMIZATION_STATE_ANALYZING)
            return;

        const bool beyondBuffer = pos + blockSize > job.bufferSamples;

        for (int i = 0; i < job.meterChannels; ++i)
        {
            const float* samples = nullptr;

            if (! beyondBuffer)
            {
                if (i < bufferChannels)
                    samples = buffer.getReadPointer (i) + pos;
                else if (bufferChannels == 1 && i == 1)
                    samples = buffer.getReadPointer (0) + pos;
            }

            meter.addSamples (i, samples, blockSize);
        }

        if (pos < chunk.start)
            continue;

        const auto k = (int) ((pos - chunk.start) / blockSize);
        for (const auto& output : outputs)
        {
            auto& measured = *output.result;
            float* values = measured.values.data() + (std::size_t) k * (std::size_t) measured.valuesPerBlock;
            for (int c = 0; c < measured.valuesPerBlock; ++c)
                values[c] = meter.getMeasurement (c, output.type, false);
            measured.measured.store (k + 1, std::memory_order_release);
        }
    }
}

void Loudness::setFastAnalysisWorkerLimit (int workers)
{
    FastAnalysisWorkerPool::shared().setWorkerLimit (workers);
}

bool Loudness::fastAnalyze (juce::AudioBuffer<float>& buffer, std::function<bool (float)> progress, int workerCount)
{
    const double rate = getUsableSampleRate();
    const int blockSize = getBlocksize();

    // Without a rate the core measures at, or without a block, nothing could be measured.
    if (rate <= 0.0 || blockSize <= 0)
        return false;

    const LockWaitStats::ScopedRole analysisRole (LockWaitStats::Role::analysis);
    startAnalyzing();

    std::atomic<bool> stop { false };
    FastAnalysisJob job;
    job.buffer = &buffer;
    job.bufferSamples = buffer.getNumSamples();
    job.rate = rate;
    job.blockSize = blockSize;
    job.gainCorrection = getGainCorrection();
    job.adaptiveStartup = getAdaptiveStartup();
    job.stop = &stop;

    const bool histogramHold = getHistogramHold();
    const long long paddedSamples = roundUpToBlocks (job.bufferSamples, blockSize);

    // The timeline and history locks for a stretch of writing, held lent to
    // block processing of the own context (see processBlockImpl): a block that
    // finds them lent borrows them, leaves alone what is written here (the
    // analysed rows, the main histograms, the source history) and queues its
    // own rows, which are applied before the locks are given back or by the
    // next holder. Taking and giving back the lent hold are single steps on
    // the locks' gate, so that no block ever finds them held and not lent; the
    // writer waits for a borrowing block to end first.
    struct LentLocks
    {
        explicit LentLocks (Loudness& e) : engine (e), timelineAccess (e.timeline, std::defer_lock)
        {
            while (! engine.analysisGate.tryLend())
                std::this_thread::yield();
            LockWaitStats::writerLockPause();
        }

        // The queued records are applied while the locks are still lent (a
        // borrowing block adds to the queue meanwhile, which one producer and one
        // consumer may share); what a block queues after the last of these is
        // applied by the next holder of the locks.
        ~LentLocks()
        {
            LockWaitStats::writerLockPause();
            engine.applyDeferredRecords (*timelineAccess);
            while (! engine.analysisGate.tryEndLend())
            {
                std::this_thread::yield();
                engine.applyDeferredRecords (*timelineAccess);
            }
        }

        LentLocks (const LentLocks&) = delete;
        LentLocks& operator= (const LentLocks&) = delete;

        Loudness& engine;
        TimelineProtector::Lock timelineAccess; // access only: the gate holds the locks
    };

    const auto contextCopy = readContextForAnalysis();
    job.meterChannels = contextCopy.inputChannelCount;
    job.layout = channelLayout;
    job.detectorEQParams = contextCopy.detectorEQParams;
    const int delay = contextCopy.processingDelaySamples;

    // The queue of blocks on lent locks: made once, outside every lock (a block
    // never allocates), and published before the locks are first lent.
    if (deferredRecords.load (std::memory_order_acquire) == nullptr)
    {
        deferredRecordsStore = std::make_unique<DeferredRecords>();
        deferredRecords.store (deferredRecordsStore.get(), std::memory_order_release);
    }

    // The learn window restarts with the analysis. Block processing feeds it
    // even on lent locks, so the next block clears it before it does.
    if (! histogramHold)
        restartLearnWindowForAnalysis();

    // A learn step that starts learning afresh empties the histograms of the
    // leveler's type, the source's among them: the first of the written
    // blocks' steps is taken before anything is written, so that what the
    // analysis counts stays counted. The steps' order does not matter (see
    // performAnalysisLearnSteps).
    const bool learnStepTaken = paddedSamples > 0;
    if (learnStepTaken)
        performAnalysisLearnSteps (1);

    // What the analysis reads of the timeline, and the main histograms it
    // clears (megabytes of them): under the locks lent, since blocks on lent
    // locks leave the analysed rows and the main histograms alone.
    long long timelineBlocks = 0;
    LoudnessTimeline::Shape timelineShape;
    std::size_t blankCount = 0;
    std::vector<LoudnessTimeline::Room> roomToMap;
    {
        LentLocks locks (*this);

        // The room the timeline lacks for the whole buffer: blank segments the
        // workers make before they measure and the writer appends as they come, so
        // that neither the writer nor the locks it holds spend time filling rows.
        timelineBlocks = (paddedSamples + std::max (delay, 0)) / blockSize + 1;
        const auto& table = locks.timelineAccess->timeline;
        if (timelineBlocks >= 1 && timelineBlocks <= std::numeric_limits<int>::max())
        {
            timelineShape = table.getShape();
            blankCount = table.getMissingSegments ((int) timelineBlocks);
            roomToMap = table.getRoomPastRecordedRows();

            // Only the rows this analysis writes: the rest of the reservation
            // stays unmapped until something records there.
            auto rowsBytes = (std::size_t) timelineBlocks * (std::size_t) std::max (table.getStride(), 0)
                           * sizeof (LoudnessMeasurement);
            for (auto& room : roomToMap)
            {
                room.bytes = std::min (room.bytes, rowsBytes);
                rowsBytes -= room.bytes;
            }
        }

        if (! histogramHold)
            history.getLoudnessHistograms().clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
    }
    // The room the timeline has already is reserved memory the writer would
    // otherwise map in page by page while holding the engine locks, keeping
    // the audio thread waiting; mapped here, before anything is written.
    LoudnessTimeline::prefaultRoom (roomToMap);

    std::vector<LoudnessTimeline::Segment> blanks (blankCount);
    const auto blankReady = std::make_unique<std::atomic<bool>[]> (blankCount);
    std::atomic<std::size_t> nextBlank { 0 };
    std::size_t appendedBlanks = 0; // the writer's

    job.preRoll = getFastAnalysisPreRoll();

    const auto chunks = getFastAnalysisChunks ((int) std::min (job.bufferSamples, (long long) std::numeric_limits<int>::max()));
    const std::size_t chunkCount = chunks.size();
    const auto results = std::make_unique<FastAnalysisChunkResult[]> (chunkCount);
    long long totalWork = 0; // in samples; 64-bit because all twelve types of a long buffer exceed an int
    for (const auto& chunk : chunks)
        totalWork += chunk.end - chunk.start;

    // Asked before any worker starts, so that refusing at once writes nothing.
    if (totalWork > 0 && progress && ! progress (0.0f))
        return false;

    if (workerCount <= 0)
        workerCount = (int) std::max (1u, std::thread::hardware_concurrency());


    // The chunk queue: workers take chunks in order, at most aheadLimit positions
    // past the one being written, so that the measured values waiting to be written
    // stay a few chunks' worth however fast the workers are.
    const std::size_t aheadLimit = 2 * (std::size_t) workerCount + 2;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::size_t nextChunk = 0;    // under queueMutex; an index into takeOrder
    std::size_t writingPosition = 0; // under queueMutex
    // Value buffers of written chunks, handed to the next chunks taken: freeing
    // and mapping them afresh for every chunk would make every core stop for
    // the kernel's page-table work, the writer among them. Under queueMutex.
    std::vector<std::vector<float>> spareValues;

    // The order the blocks are written in: position by position through the
    // buffer, at each position every chunk covering it in queue order. Each
    // type still gets its blocks in their order, and nothing the writer updates
    // is shared between types (the learn step reads only what the writer does
    // not write), so the result is the one of writing whole chunks in queue
    // order; but the writer follows the workers through the buffer instead of
    // waiting for the last type's chunks.
    struct WriteStep
    {
        std::size_t chunk;
        int from, to;            // blocks of the chunk
        std::size_t position;    // the index of the stretch between two chunk boundaries
    };
    std::vector<WriteStep> plan;
    {
        std::vector<int> cuts;
        for (const auto& chunk : chunks)
            cuts.insert (cuts.end(), { chunk.start / blockSize, chunk.end / blockSize });
        std::sort (cuts.begin(), cuts.end());
        cuts.erase (std::unique (cuts.begin(), cuts.end()), cuts.end());

        // Each stretch goes a few rows at a time through every chunk covering
        // it, so that the rows all types write stay in the cache between them
        // instead of being read back from memory once per type.
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
        {
            for (int first = cuts[i]; first < cuts[i + 1]; first += writeStretch)
            {
                const int last = std::min (first + writeStretch, cuts[i + 1]);
                for (std::size_t k = 0; k < chunkCount; ++k)
                {
                    const int start = chunks[k].start / blockSize;
                    const int end = chunks[k].end / blockSize;
                    if (start <= cuts[i] && cuts[i + 1] <= end)
                        plan.push_back ({ k, first - start, last - start, i });
                }
            }
        }
    }
    // The position at which the writer first needs a chunk.
    std::vector<std::size_t> firstPosition (chunkCount, 0);
    for (auto step = plan.rbegin(); step != plan.rend(); ++step)
        firstPosition[step->chunk] = step->position;

    // The order workers take chunks in. The chunks that span the whole buffer
    // (the integrated types) start first: the writer needs their first blocks
    // at the first position it writes, and measured in queue order they would
    // run on alone at the end. They are exempt from the ahead limit; their
    // values are held for the whole buffer anyway.
    const auto spansBuffer = [&] (std::size_t k) {
        return chunks[k].type == LOUDNESS_TYPE_INTEGRATED || chunks[k].type == LOUDNESS_TYPE_INTEGRATED_LINKED;
    };
    // The windowed types over the same samples are measured in one pass by the
    // chunk of the first of them in queue order, except where a window may
    // restart at an edge: a restart empties the sums the state's other windows
    // read. The two integrated types share no state (per channel and linked),
    // so a pass of both would only put two whole-buffer filter passes on one
    // worker, which then runs on alone long after the others: each gets a
    // worker of its own.
    const bool oneFilterPass = ! getAdaptiveEdges();
    std::vector<std::size_t> takeOrder;
    takeOrder.reserve (chunkCount);
    {
        std::map<std::pair<int, int>, std::size_t> firstOfRange;
        for (std::size_t k = 0; k < chunkCount; ++k)
        {
            const auto& chunk = chunks[k];
            if (! spansBuffer (k) && oneFilterPass && ! (chunk.start == 0 && job.adaptiveStartup))
            {
                const auto [first, isFirst] = firstOfRange.try_emplace ({ chunk.start, chunk.end }, k);
                if (! isFirst)
                {
                    results[first->second].companions.push_back ({ chunk.type, &results[k] });
                    continue;
                }
            }
            takeOrder.push_back (k);
        }
    }
    const std::size_t takeCount = takeOrder.size();
    std::stable_sort (takeOrder.begin(), takeOrder.end(), [&] (std::size_t a, std::size_t b) {
        return std::make_pair (! spansBuffer (a), firstPosition[a]) < std::make_pair (! spansBuffer (b), firstPosition[b]);
    });
    std::atomic<bool> failed { false };

    // The calling thread waits here for measured blocks.
    std::mutex resultMutex;
    std::condition_variable resultCondition;

    const auto stopAll = [&]
    {
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            stop.store (true);
        }
        queueCondition.notify_all();
    };

    const auto worker = [&]
    {
        const LockWaitStats::ScopedRole workerRole (LockWaitStats::Role::analysis);

        // Whatever ends a worker (a failed allocation, say) ends the analysis,
        // never the process, and never leaves anyone waiting.
        try
        {
            for (std::size_t k; (k = nextBlank.fetch_add (1)) < blankCount && ! stop.load();)
            {
                blanks[k] = LoudnessTimeline::makeBlankSegment (timelineShape);
                blankReady[k].store (true, std::memory_order_release);
            }

            for (;;)
            {
                std::size_t index = 0;
                {
                    std::unique_lock<std::mutex> lock (queueMutex);
                    queueCondition.wait (lock, [&] {
                        return stop.load() || nextChunk >= takeCount || firstPosition[takeOrder[nextChunk]] < writingPosition + aheadLimit
                            || spansBuffer (takeOrder[nextChunk]);
                    });
                    if (stop.load() || nextChunk >= takeCount)
                        break;
                    index = takeOrder[nextChunk++];
                    const auto reuse = [&] (FastAnalysisChunkResult& result) {
                        if (! spareValues.empty())
                        {
                            result.values = std::move (spareValues.back());
                            spareValues.pop_back();
                        }
                    };
                    reuse (results[index]);
                    for (const auto& companion : results[index].companions)
                        reuse (*companion.result);
                }

                measureFastAnalysisChunk (chunks[index], job, results[index]);
                for (const auto& companion : results[index].companions)
                    companion.result->finished.store (true, std::memory_order_release);
                results[index].finished.store (true, std::memory_order_release);
                resultCondition.notify_one();
            }
        }
        catch (...)
        {
            failed.store (true);
            stopAll();
            resultCondition.notify_one();
        }
    };

    // The pool's workers, shared with every other analysis in the process: a
    // worker runs one analysis's share to the end, then the next one's.
    FastAnalysisWorkerPool::Crew workers (FastAnalysisWorkerPool::shared(), worker);
    if (! FastAnalysisWorkerPool::shared().start (workers, workerCount))
        return false;

    // The learn steps of the written blocks, done after the writing.
    long long learnStepsOwed = 0;

    // The timeline and history locks stay with the writer for several slices
    // (block processing borrows them meanwhile) and are given back at least
    // every lendHoldTime, for the interface's threads.
    std::optional<LentLocks> held;
    auto heldSince = std::chrono::steady_clock::now();

    // The writer's room for batched histogram updates, one per channel.
    std::vector<LoudnessHistograms::BatchScratch> batchScratch;

    // Writes blocks [from, to) of a chunk under the engine's locks in their
    // order, or as many of them as one slice's time allows; returns the block
    // after the last one written, or -1 when the analysis was ended meanwhile
    // (checked under the timeline lock, so that nothing lands after a clear).
    const auto writeBlocks = [&] (const FastAnalysisChunk& chunk, const FastAnalysisChunkResult& result, int from, int to)
    {
        if (! held)
        {
            held.emplace (*this);
            heldSince = std::chrono::steady_clock::now();
        }
        auto& timelineLock = held->timelineAccess;
        const auto sliceEnd = std::chrono::steady_clock::now() + sliceTime;

        if (getOptimizationState() != OPTIMIZATION_STATE_ANALYZING)
            return -1;

        const int recorded = std::min (result.valuesPerBlock,
                                       isLinkedLoudnessType (chunk.type) ? 1 : timelineLock->timeline.getChannelCount());
        auto& histograms = history.getLoudnessHistograms();
        const int firstBlock = chunk.start / blockSize;

        auto& table = timelineLock->timeline;
        for (; appendedBlanks < blankCount && blankReady[appendedBlanks].load (std::memory_order_acquire); ++appendedBlanks)
        {
            if (table.getMissingSegments ((int) timelineBlocks) > 0)
                table.appendBlankSegment (timelineShape, blanks[appendedBlanks]);
            blanks[appendedBlanks].reset(); // one the table did not take
        }

        // The slice's rows are made at once rather than one block at a time.
        table.ensureBlockCount (firstBlock + to);

        // The blocks go in groups of sliceClockStep: each group's learn steps
        // first, then channel by channel its timeline stores and history
        // appends. Nothing the learn step reads is written here, and channels
        // share nothing, so the result is the one of writing block by block.
        auto& sourceHistory = history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, chunk.type);
        const int historyCount = history.getHistoryCount();
        if (batchScratch.size() < (std::size_t) std::max (recorded, 0))
            batchScratch.resize ((std::size_t) recorded);
        std::vector<std::optional<LoudnessHistograms::SlotBatch>> batches ((std::size_t) std::max (recorded, 0));
        for (int c = 0; c < recorded; ++c)
            batches[(std::size_t) c].emplace (histograms, c, chunk.type, MEASUREMENT_TYPE_SOURCE, batchScratch[(std::size_t) c]);

        for (int k = from; k < to; k += sliceClockStep)
        {
            if (k > from && std::chrono::steady_clock::now() >= sliceEnd)
                return k;

            const int groupEnd = std::min (to, k + sliceClockStep);
            const int blockState = getProcessBlockState (firstBlock + k);
            const bool timelineHistograms = blockState == PROCESS_BLOCK_STATE_ANALYZING
                                         || blockState == PROCESS_BLOCK_STATE_OPTIMIZED;
            const bool appendHistory = blockState == PROCESS_BLOCK_STATE_LIVE || blockState == PROCESS_BLOCK_STATE_TEST;

            learnStepsOwed += groupEnd - k;

            for (int c = 0; c < recorded; ++c)
            {
                auto& batch = *batches[(std::size_t) c];
                float group[sliceClockStep];

                for (int b = k; b < groupEnd; ++b)
                {
                    const float value = result.values[(std::size_t) b * (std::size_t) result.valuesPerBlock + (std::size_t) c];
                    group[b - k] = value;

                    // LoudnessTimelineUpdates::updateLoudnessMeasurement, its
                    // histogram updates batched (the rows exist already).
                    if (auto* slot = table.getMeasurement (firstBlock + b, chunk.type, c))
                    {
                        if (timelineHistograms)
                        {
                            const float old = slot->getMeasurement (MEASUREMENT_TYPE_SOURCE);
                            if (! std::isinf (old))
                                batch.remove (old);
                            if (! std::isinf (value))
                                batch.add (value);
                        }
                        slot->setMeasurement (MEASUREMENT_TYPE_SOURCE, value);
                    }
                }

                if (appendHistory)
                    LoudnessHistory::addHistorySamples (sourceHistory, batch, c, group, groupEnd - k, historyCount,
                                                        histogramHold);
            }
        }
        return to;
    };

    bool complete = true;
    long long written = 0;
    auto lastReport = std::chrono::steady_clock::now();
    std::size_t step = 0;
    int writtenInChunk = plan.empty() ? 0 : plan.front().from;

    while (step < plan.size())
    {
        if (failed.load())
        {
            complete = false;
            break;
        }

        const auto& current = plan[step];
        auto& result = results[current.chunk];
        const bool finished = result.finished.load (std::memory_order_acquire);
        const int measured = result.measured.load (std::memory_order_acquire);

        if (writtenInChunk >= current.to)
        {
            // A chunk written to its end gives its values to the chunks still to be taken.
            const bool chunkDone = current.to >= result.blocks;
            ++step;
            writtenInChunk = step < plan.size() ? plan[step].from : 0;
            const std::size_t position = step < plan.size() ? plan[step].position : plan.back().position + 1;
            if (chunkDone || position != current.position)
            {
                {
                    const std::lock_guard<std::mutex> lock (queueMutex);
                    if (chunkDone)
                        spareValues.push_back (std::move (result.values));
                    writingPosition = position;
                }
                queueCondition.notify_all();
            }
        }
        else if (measured > writtenInChunk)
        {
            // The audio thread waits for at most one slice.
            const int to = writeBlocks (chunks[current.chunk], result, writtenInChunk,
                                        std::min ({ measured, current.to, writtenInChunk + writeSlice }));
            if (to < 0)
            {
                complete = false;
                break;
            }
            written += (long long) (to - writtenInChunk) * blockSize;
            writtenInChunk = to;
        }
        else if (finished)
        {
            // A chunk that ended short was stopped: the analysis was ended.
            complete = false;
            break;
        }
        else
        {
            // Work that is no longer measured is never counted: end as on a cancellation.
            if (getOptimizationState() != OPTIMIZATION_STATE_ANALYZING)
            {
                complete = false;
                break;
            }
            std::unique_lock<std::mutex> lock (resultMutex);
            resultCondition.wait_for (lock, std::chrono::milliseconds (1));
        }

        const auto now = std::chrono::steady_clock::now();
        if (held && now - heldSince >= lendHoldTime)
        {
            held.reset();
            std::this_thread::yield();
        }

        if (progress && now - lastReport >= std::chrono::milliseconds (10))
        {
            lastReport = now;
            held.reset(); // the progress function may take engine locks
            if (! progress ((float) ((double) written / (double) totalWork)))
            {
                complete = false;
                break;
            }
        }
    }

    held.reset();
    stopAll();
    FastAnalysisWorkerPool::shared().finish (workers);

    performAnalysisLearnSteps (learnStepTaken ? std::max (learnStepsOwed - 1, 0LL) : learnStepsOwed);
    return complete;
}

// The learn step of every written block, as the analysis would have done them
// block by block: nothing the analysis writes is read by the step, and a step
// that changes nothing leaves every later one of the same inputs without
// effect, so doing them after the writing gives the same state. While blocks
// are processed they do the steps, a few per block, under the own context
// lock they hold anyway; when blocks stop, the rest are done here.
void Loudness::performAnalysisLearnSteps (long long steps)
{
    if (steps <= 0)
        return;

    analysisLearnSteps.store (steps, std::memory_order_release);

    // A few steps at a time under the locks, held lent (see learnHoldState): a
    // block that starts again meanwhile borrows them between two steps, never
    // waiting for the hold to end, and blocks then take the rest over. The
    // locks are only tried: a holder that keeps them is not queued behind, as
    // a block would then be behind this thread.
    while (analysisLearnSteps.load (std::memory_order_acquire) > 0)
    {
        if (blocksRunning() || contextWaiters.load() > 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            continue;
        }

        Context::Lock contextLock (context, std::try_to_lock);
        TimelineProtector::Lock timelineLock (timeline, std::try_to_lock);
        std::unique_lock<HistoryMutex> historyLock (historyMutex, std::defer_lock);
        if (! contextLock.ownsLock() || ! timelineLock.ownsLock() || ! historyLock.try_lock())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            continue;
        }

        // A block that looked before they were lent announced itself first,
        // which the first step sees. Given back (on every way out) once no block
        // borrows them, before the locks are released.
        struct LentHold
        {
            explicit LentHold (std::atomic<int>& s) : state (s) { state.store (learnHoldLent); }
            ~LentHold()
            {
                state.fetch_and (~learnHoldStepping);
                for (int lent = learnHoldLent; ! state.compare_exchange_weak (lent, 0); lent = learnHoldLent)
                    std::this_thread::yield();
            }
            LentHold (const LentHold&) = delete;
            LentHold& operator= (const LentHold&) = delete;
            std::atomic<int>& state;
        } const hold { learnHoldState };

        LockWaitStats::writerLockPause();
        performOwedAnalysisLearnSteps (*contextLock, learnStepsPerHold, true);
        LockWaitStats::writerLockPause();
    }
}

bool Loudness::beginLentLearnStep() noexcept
{
    // A block that announced itself may be waiting for the context lock, not
    // borrowing: the hold ends for it. One that ran lately takes the steps over.
    if (contextWaiters.load() > 0 || blocksRunning())
        return false;

    int lent = learnHoldLent;
    return learnHoldState.compare_exchange_strong (lent, learnHoldLent | learnHoldStepping);
}

void Loudness::endLentLearnStep() noexcept
{
    learnHoldState.fetch_and (~learnHoldStepping);
}

void Loudness::restartLearnWindowForAnalysis()
{
    learnRestartState.store (learnRestartAsked, std::memory_order_release);
    while (learnRestartState.load (std::memory_order_acquire) != learnRestartIdle && blocksRunning())
        std::this_thread::sleep_for (std::chrono::microseconds (200));

    // No blocks run: cleared here. A block that starts meanwhile waits for
    // the locks, then finds nothing asked.
    if (learnRestartState.load (std::memory_order_acquire) == learnRestartAsked)
    {
        const TimelineProtector::Lock timelineLock (timeline);
        const std::lock_guard historyLock (historyMutex);
        applyLearnWindowRestart();
    }
}

void Loudness::applyLearnWindowRestart()
{
    int asked = learnRestartAsked;
    if (learnRestartState.load (std::memory_order_relaxed) != learnRestartAsked
        || ! learnRestartState.compare_exchange_strong (asked, learnRestartIdle, std::memory_order_acq_rel))
        return;

    history.getLearnHistograms().clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
    history.getRollingWindows().learnWindow.channels.clear();
}

void Loudness::performOwedAnalysisLearnSteps (LoudnessContext& lockedContext, int limit, bool lentHold)
{
    long long steps = analysisLearnSteps.load (std::memory_order_acquire);
    if (steps <= 0)
        return;

    const auto settings = LoudnessLearn::readStepSettings (*this);
    const int resetDepth = paramResetDepth.load();
    const bool learnSource = getLearnSource();

    // One learn step of the count left; a step that finds nothing to learn ends them all.
    const auto learnOnce = [&] (long long& left)
    {
        --left;
        if (! LoudnessLearn::performLearn (*this, settings, resetDepth, history, learnSource, false, lockedContext,
                                           &learnCopy.get()))
            left = 0;
    };

    if (! lentHold)
    {
        for (int done = 0; steps > 0 && done < limit; ++done)
            learnOnce (steps);
        analysisLearnSteps.store (steps, std::memory_order_release);
        return;
    }

    // Between two steps of a lent hold a block may have borrowed the locks and
    // taken steps itself: the count is read afresh before each step and stored
    // before the next block can borrow.
    for (int done = 0; done < limit && beginLentLearnStep(); ++done)
    {
        steps = analysisLearnSteps.load (std::memory_order_acquire);
        if (steps > 0)
            learnOnce (steps);
        analysisLearnSteps.store (steps, std::memory_order_release);
        endLentLearnStep();
        if (steps <= 0)
            break;
    }
}

bool Loudness::blocksRunning() const noexcept
{
    const auto lastEnd = std::chrono::steady_clock::time_point (
        std::chrono::steady_clock::duration (lastBlockEnd.load (std::memory_order_acquire)));
    return std::chrono::steady_clock::now() - lastEnd <= blockActivityWindow;
}

Loudness::AnalysisContextCopy Loudness::readContextForAnalysis()
{
    contextCopyState.store (1, std::memory_order_release);
    while (contextCopyState.load (std::memory_order_acquire) != 2 && blocksRunning())
        std::this_thread::sleep_for (std::chrono::microseconds (200));

    AnalysisContextCopy copy;
    if (contextCopyState.load (std::memory_order_acquire) == 2)
        copy = analysisContextCopy;
    else
    {
        // No blocks run: the context is read under its lock. A block that
        // answers meanwhile waits for the lock, then writes a copy nobody reads.
        Context::Lock lock (context);
        copy.inputChannelCount = lock->inputChannelCount;
        copy.processingDelaySamples = lock->processingDelaySamples;
        copy.detectorEQParams = getMeterDetectorEQParams (*lock);
    }
    contextCopyState.store (0, std::memory_order_release);
    return copy;
}
