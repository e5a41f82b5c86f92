// One ordered work queue: jobs numbered in order, run on a few worker threads within a memory
// budget, their outcomes taken by one consumer in the same order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codecs/codec.h"
#include "packs/pack_reader.h"
#include "toolkit/cores.h"
#include "toolkit/streams.h"

namespace rpq {

// Buffers and codec scratch larger than this are given back when a job is done instead of being
// kept for the next one.
inline constexpr int64_t kKeepMemory = 4 << 20;

// What a worker keeps from one job to the next (fresh memory costs a page fault per page): a
// codec set up for packs and two buffers. All are let go after a job that held more than
// kKeepMemory.
struct WorkerScratch {
    WorkerScratch() { Renew(); }
    void Renew() {
        Codec = std::make_unique<TTCodec>();
        SetPackCodec(*Codec);
        Buffer.Clear();
        Side.Clear();
    }
    std::unique_ptr<TTCodec> Codec;
    // A job may hand this buffer over with its outcome; the consumer gives it back through
    // Release, and a later job's worker takes it up again.
    MemoryStream Buffer;
    MemoryStream Side;  // stays with the worker
};

struct WorkLimits {
    size_t Workers = 1;        // at most this many threads, and at most one per core
    int64_t Budget = 0;        // memory the jobs granted in their turn may hold together
    int64_t EarlyBudget = 0;   // memory jobs may be granted before their turn
    size_t Window = SIZE_MAX;  // a job starts only this many jobs ahead of the consumer
    size_t TakeBatch = 1;      // a consumer that caught up sleeps until this many are ready
    // The consumer runs the first jobs itself, each when it takes it, until together they have
    // cost this much (what Prepare said); the workers start for the jobs after that. Work too
    // small to gain from threads (a small pack) then starts none. 0: the workers start at once.
    int64_t RunFirst = 0;
};

// `Job` does the work of one numbered job:
//   int64_t Prepare(size_t k, Outcome& outcome, WorkerScratch&)  before memory is granted: what
//       the job will hold (opening a file to learn its size, say);
//   bool Run(size_t k, Outcome& outcome, WorkerScratch&)  once granted; true when the outcome
//       still holds that memory until the consumer releases it, false to give it back at once.
// Either may throw: the error is raised to the consumer when it takes that job.
//
// Jobs are taken by the workers in order and granted memory in order: a job waits until every
// earlier job has been granted and the memory held by jobs granted in their turn leaves room for
// its own (or none is held), so the consumer never waits on a job that waits for it. A job may
// also be granted early, from EarlyBudget, before an earlier job is; its memory counts as granted
// in order once its turn has passed: all the jobs together hold at most Budget (or one job's
// memory alone, when larger) and twice EarlyBudget. Without threads (none could be started, or
// none yet while the jobs run so far are below RunFirst) the consumer runs each job itself when
// it takes it.
template <typename Outcome, typename Job>
class OrderedWork {
  public:
    OrderedWork(size_t jobs, Job& job, const WorkLimits& limits)
        : count_(jobs), job_(job), limits_(limits) {
        if (limits_.RunFirst <= 0)
            StartWorkers(0);
    }
    ~OrderedWork() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        granted_.notify_all();
        for (std::thread& t : threads_)
            t.join();  // each finishes the job in hand
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Waits for job `k` (the next in order) and hands over its outcome; raises its error.
    Outcome Take(size_t k) {
        if (threads_.empty()) {
            Outcome outcome{};  // value-initialised, as a worker's slot is
            const int64_t cost = std::max<int64_t>(job_.Prepare(k, outcome, ownScratch_), 0);
            job_.Run(k, outcome, ownScratch_);
            if (ownScratch_.Buffer.Capacity() > static_cast<size_t>(kKeepMemory) ||
                ownScratch_.Side.Capacity() > static_cast<size_t>(kKeepMemory))
                ownScratch_.Renew();
            if (!started_) {
                ranFirst_ += cost;
                if (ranFirst_ >= limits_.RunFirst)
                    StartWorkers(k + 1);  // the workers go on from the next job
            }
            return outcome;
        }
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (slots_.find(k) == slots_.end()) {
                wanted_ = k;
                batchEnd_ = std::min(k + limits_.TakeBatch, count_) - 1;
                consumerWaits_ = true;
                done_.wait(lock, [&] { return ConsumerMayGo(); });
                consumerWaits_ = false;
            }
            auto found = slots_.find(k);
            slot = std::move(found->second);
            slots_.erase(found);
            taken_ = k + 1;
            if (slot.Cost != 0)
                costs_[k] = slot.Cost;
        }
        if (limits_.Window != SIZE_MAX)
            granted_.notify_all();  // the window moved on
        if (slot.Error)
            std::rethrow_exception(slot.Error);
        return std::move(*slot.Value);
    }

    // The consumer is done with job `k`: the memory it held no longer counts. `buffer`, when
    // given and small, is kept for a later job's scratch (WorkerScratch::Buffer after a swap).
    void Release(size_t k, MemoryStream* buffer = nullptr) {
        const bool keep = buffer && buffer->Capacity() != 0 &&
                          buffer->Capacity() <= static_cast<size_t>(kKeepMemory);
        if (threads_.empty()) {
            // The consumer's own next job takes the buffer up again.
            if (keep && ownScratch_.Buffer.Capacity() == 0) {
                buffer->Reset();
                ownScratch_.Buffer = std::move(*buffer);
            }
            return;
        }
        int64_t cost = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto found = costs_.find(k); found != costs_.end()) {
                cost = found->second;
                held_ -= cost;
                costs_.erase(found);
            }
            if (keep && spare_.size() < 16) {
                buffer->Reset();
                spare_.push_back(std::move(*buffer));
            }
        }
        if (cost != 0)
            granted_.notify_all();
    }

  private:
    // Starts the workers, which take the jobs from `first` on (the consumer ran those before
    // itself). Called by the consumer while no worker runs.
    void StartWorkers(size_t first) {
        started_ = true;
        if (first >= count_)
            return;
        next_ = grant_ = taken_ = first;
        const size_t workers = std::min<size_t>({limits_.Workers, CoreCount(), count_ - first});
        try {
            for (size_t w = 0; w < workers; ++w)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // With none started the consumer runs every job itself.
        }
    }

    struct Slot {
        std::optional<Outcome> Value;
        std::exception_ptr Error;
        int64_t Cost = 0;  // memory held until the consumer releases it
    };

    void Work() {
        WorkerScratch scratch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            granted_.wait(
                lock, [&] { return quit_ || next_ >= count_ || next_ - taken_ < limits_.Window; });
            if (quit_ || next_ >= count_)
                return;
            const size_t k = next_++;
            lock.unlock();
            Slot slot;
            slot.Value.emplace();
            int64_t cost = 0;
            try {
                cost = std::max<int64_t>(job_.Prepare(k, *slot.Value, scratch), 0);
            } catch (...) {
                slot.Error = std::current_exception();
            }
            lock.lock();
            if (grant_ != k && heldEarly_ + cost <= limits_.EarlyBudget) {
                earlyCost_[k] = cost;
                heldEarly_ += cost;
            } else {
                while (!quit_ &&
                       !(grant_ == k && (InOrder() == 0 || InOrder() + cost <= limits_.Budget))) {
                    // Its turn, but the memory ahead is spent: only the consumer can give some
                    // back, so a consumer waiting for more outcomes must not wait any longer.
                    const bool forMemory = grant_ == k;
                    if (forMemory) {
                        ++memoryWaiters_;
                        WakeConsumerIfItMayGo();
                    }
                    granted_.wait(lock);
                    if (forMemory)
                        --memoryWaiters_;
                }
                if (quit_)
                    return;
                // The turn passes this job and every later one granted early.
                for (++grant_; grant_ < count_; ++grant_) {
                    const auto early = earlyCost_.find(grant_);
                    if (early == earlyCost_.end())
                        break;
                    heldEarly_ -= early->second;
                    earlyCost_.erase(early);
                }
            }
            held_ += cost;
            if (!spare_.empty() && cost != 0 && scratch.Buffer.Capacity() == 0) {
                scratch.Buffer = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            granted_.notify_all();
            bool holds = false;
            if (!slot.Error) {
                try {
                    holds = job_.Run(k, *slot.Value, scratch);
                } catch (...) {
                    slot.Error = std::current_exception();
                }
            }
            if (cost > kKeepMemory ||
                scratch.Buffer.Capacity() > static_cast<size_t>(kKeepMemory) ||
                scratch.Side.Capacity() > static_cast<size_t>(kKeepMemory))
                scratch.Renew();  // the scratch memory of a large job goes
            lock.lock();
            if (holds) {
                slot.Cost = cost;
            } else if (cost != 0) {
                // Nothing is left to hold: the memory goes back now, not when the consumer
                // comes to the job.
                Refund(k, cost);
            }
            slots_.emplace(k, std::move(slot));
            WakeConsumerIfItMayGo();
            if (!holds && cost != 0)
                granted_.notify_all();
        }
    }

    // Under mutex_: gives back memory granted to job `k`.
    void Refund(size_t k, int64_t cost) {
        held_ -= cost;
        if (auto early = earlyCost_.find(k); early != earlyCost_.end()) {
            early->second -= cost;  // granted early, and its turn has not come
            heldEarly_ -= cost;
        }
    }

    // Under mutex_: memory held by jobs whose turn has passed.
    int64_t InOrder() const { return held_ - heldEarly_; }

    // Under mutex_. A waiting consumer goes on once the outcome it needs is ready and either the
    // last one of its batch is ready too or a worker waits for memory: every job in between is
    // then being run or will be taken by a worker without the consumer's help.
    bool ConsumerMayGo() const {
        return slots_.count(wanted_) != 0 && (slots_.count(batchEnd_) != 0 || memoryWaiters_ != 0);
    }
    void WakeConsumerIfItMayGo() {
        if (consumerWaits_ && ConsumerMayGo())
            done_.notify_one();
    }

    const size_t count_;
    Job& job_;
    const WorkLimits limits_;
    WorkerScratch ownScratch_;  // the consumer's, when there are no workers
    bool started_ = false;      // the consumer's: the workers were started (or tried)
    int64_t ranFirst_ = 0;      // and before that, what the jobs it ran itself cost
    std::mutex mutex_;
    std::condition_variable granted_, done_;
    // Under mutex_:
    bool quit_ = false;
    size_t next_ = 0;        // the next job a worker takes
    size_t grant_ = 0;       // the next job whose turn it is to be granted memory
    size_t taken_ = 0;       // the next job the consumer takes
    int64_t held_ = 0;       // memory granted and not yet given back
    int64_t heldEarly_ = 0;  // of it, by jobs granted before their turn came
    std::unordered_map<size_t, int64_t> earlyCost_;  // what jobs were granted early
    std::unordered_map<size_t, Slot> slots_;         // outcomes ready, not yet taken
    std::unordered_map<size_t, int64_t> costs_;      // taken, held until released
    std::vector<MemoryStream> spare_;                // buffers handed back by the consumer
    size_t memoryWaiters_ = 0;                       // workers whose turn it is, waiting for memory
    bool consumerWaits_ = false;                     // the consumer sleeps until ConsumerMayGo()
    size_t wanted_ = 0, batchEnd_ = 0;  // the outcome it needs, the last one of its batch
    std::vector<std::thread> threads_;  // last: started when everything they use exists
};

}  // namespace rpq
