// SPDX-License-Identifier: MIT
// WorkerPool: threads that run jobs in the order they are handed in.
//
// One thread, the owner, hands jobs in; the workers claim them in turn. A
// worker claims the next job with one atomic increment and then waits only
// on the ring slot that carries it, so no lock is shared by all threads: on
// many cores the threads meet only where they exchange a job. The ring
// bounds the jobs handed in and not yet claimed; the owner bounds the jobs
// in flight (and their memory) itself, by the number of job records it
// keeps.
//
// Results travel in the jobs. A worker that has something to show the owner
// (a job done, or a result known early) calls Signal, and the owner waits
// for such news with Events and WaitForEvent:
//
//   uint32_t seen = pool.Events();
//   while (!JobDone(job)) { pool.WaitForEvent(seen); seen = pool.Events(); }
//
// where JobDone reads a flag the worker set (with release order) before it
// signalled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

template <typename Job>
class WorkerPool {
public:
    using Work = std::function<void(Job& job, int worker)>;

    // Starts `workers` threads that pass each job to `work`, on the
    // worker's own number 0..workers-1.
    WorkerPool(int workers, int ringSize, Work work)
        : work_(std::move(work)), ring_(static_cast<size_t>(ringSize)), states_(static_cast<size_t>(ringSize))
    {
        for (size_t i = 0; i < states_.size(); i++)
            states_[i].store(Word(i, kFree), std::memory_order_relaxed);
        threads_.reserve(static_cast<size_t>(workers));
        for (int w = 0; w < workers; w++)
            threads_.emplace_back([this, w] { WorkerLoop(w); });
    }
    ~WorkerPool() { Close(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Workers() const { return static_cast<int>(threads_.size()); }

    // Hands `job` in, to be claimed after every job handed in before it.
    // Waits while the ring is full.
    void Submit(Job* job)
    {
        const uint64_t k = submitted_;
        WaitFor(k, kFree);
        ring_[Index(k)] = job;
        submitted_ = k + 1;
        count_.store(k + 1, std::memory_order_release);
        Set(k, kReady);
    }

    // News from the workers: a count that Signal raises.
    uint32_t Events() const { return events_.load(std::memory_order_acquire); }
    void WaitForEvent(uint32_t seen) const { events_.wait(seen, std::memory_order_acquire); }
    void Signal()
    {
        events_.fetch_add(1, std::memory_order_acq_rel);
        events_.notify_all();
    }

    // The workers finish the jobs handed in and end; they are joined.
    void Close()
    {
        if (threads_.empty())
            return;
        // The closed bit changes every slot's word, so that a worker waiting
        // on one wakes and sees it.
        for (std::atomic<uint64_t>& state : states_) {
            state.fetch_or(kClosedBit, std::memory_order_acq_rel);
            state.notify_all();
        }
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    // A slot's word: the number of the job it serves next, and whether the
    // job is there yet.
    static constexpr uint64_t kFree = 0;
    static constexpr uint64_t kReady = 1;
    // Set on every slot by Close, and kept by every later change of a slot.
    static constexpr uint64_t kClosedBit = 2;

    static uint64_t Word(uint64_t job, uint64_t phase) { return job << 2 | phase; }
    size_t Index(uint64_t k) const { return static_cast<size_t>(k % ring_.size()); }

    void Set(uint64_t k, uint64_t phase)
    {
        std::atomic<uint64_t>& state = states_[Index(k)];
        uint64_t word = state.load(std::memory_order_relaxed);
        while (!state.compare_exchange_weak(word, Word(k, phase) | (word & kClosedBit), std::memory_order_acq_rel)) {
        }
        state.notify_all();
    }

    // Waits until the slot of job k is in `phase`. False for a worker's
    // claim past the last job once the pool is closing.
    bool WaitFor(uint64_t k, uint64_t phase)
    {
        std::atomic<uint64_t>& state = states_[Index(k)];
        const uint64_t wanted = Word(k, phase);
        for (;;) {
            const uint64_t word = state.load(std::memory_order_acquire);
            if ((word & ~kClosedBit) == wanted)
                return true;
            if ((word & kClosedBit) != 0 && k >= count_.load(std::memory_order_acquire))
                return false;
            state.wait(word, std::memory_order_acquire);
        }
    }

    void WorkerLoop(int worker)
    {
        for (;;) {
            const uint64_t k = next_.fetch_add(1, std::memory_order_relaxed);
            if (!WaitFor(k, kReady))
                return;
            Job* const job = ring_[Index(k)];
            Set(k + ring_.size(), kFree);
            work_(*job, worker);
            Signal();
        }
    }

    Work work_;
    std::vector<Job*> ring_;
    std::vector<std::atomic<uint64_t>> states_;
    std::vector<std::thread> threads_;
    uint64_t submitted_ = 0;             // the owner's count
    std::atomic<uint64_t> count_{0};     // the same, for the workers
    std::atomic<uint64_t> next_{0};      // the next job to claim
    std::atomic<uint32_t> events_{0};
};

// The threads a setting asks for: 0 means one per core. More than
// kMostThreads only cost memory.
constexpr int kMostThreads = 512;
inline int ThreadsFor(int setting)
{
    if (setting <= 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        setting = cores > 0 ? static_cast<int>(cores) : 1;
    }
    return setting < kMostThreads ? setting : kMostThreads;
}

// How many of `threads` workers, each taking `share` bytes, fit in `room`
// bytes (a room of 0: no limit). At least one.
inline int ThreadsWithin(int threads, uint64_t room, uint64_t share)
{
    if (room == 0 || share == 0)
        return threads;
    const uint64_t fit = room / share;
    return fit < 1 ? 1 : fit < static_cast<uint64_t>(threads) ? static_cast<int>(fit) : threads;
}
