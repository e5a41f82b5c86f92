// The ordered work queue: outcomes in order whatever the workers' pace, the memory budget, the
// window ahead of the consumer, errors raised in their turn, and the consumer running the jobs
// itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "packs/work_queue.h"

namespace rpq {
namespace {

struct Outcome {
    size_t Job = SIZE_MAX;
    std::string Text;
};

// Jobs of the given costs; job k's outcome names k. It records the memory held by the jobs
// running or waiting to be released, and how far ahead of the consumer each job started.
class RecordingJob {
  public:
    explicit RecordingJob(std::vector<int64_t> costs, size_t failAt = SIZE_MAX)
        : costs_(std::move(costs)), failAt_(failAt) {}

    int64_t Prepare(size_t k, Outcome&, WorkerScratch&) {
        std::lock_guard<std::mutex> lock(mutex_);
        aheadMost_ = std::max(aheadMost_, k - std::min(k, taken_));
        return costs_[k];
    }
    bool Run(size_t k, Outcome& outcome, WorkerScratch& scratch) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ += costs_[k];
            heldMost_ = std::max(heldMost_, held_);
        }
        if (k % 3 == 0)
            std::this_thread::yield();  // an uneven pace
        if (k == failAt_)
            throw std::runtime_error("job " + std::to_string(k) + " failed");
        outcome.Job = k;
        outcome.Text = "outcome " + std::to_string(k);
        scratch.Buffer.Reset();
        scratch.Buffer.Write(outcome.Text.data(), outcome.Text.size());
        return true;
    }
    // The consumer took job k and is done with it.
    void Released(size_t k) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= costs_[k];
        taken_ = k + 1;
    }
    int64_t HeldMost() const { return heldMost_; }
    size_t AheadMost() const { return aheadMost_; }

  private:
    const std::vector<int64_t> costs_;
    const size_t failAt_;
    std::mutex mutex_;
    int64_t held_ = 0, heldMost_ = 0;
    size_t taken_ = 0, aheadMost_ = 0;
};

std::vector<int64_t> Costs(size_t n, int64_t small, int64_t large) {
    std::vector<int64_t> costs;
    for (size_t k = 0; k < n; ++k)
        costs.push_back(k % 7 == 3 ? large : small + static_cast<int64_t>(k % 5));
    return costs;
}

TEST(OrderedWork, OutcomesComeInOrderWithinTheBudgetAndWindow) {
    struct Case {
        const char* what;
        WorkLimits limits;
        int64_t small, large;
    };
    const Case cases[] = {
        {"one worker", {1, 100, 0, SIZE_MAX, 1}, 10, 40},
        {"four workers", {4, 100, 0, SIZE_MAX, 1}, 10, 40},
        {"jobs larger than the budget", {4, 100, 0, SIZE_MAX, 1}, 10, 250},
        {"early grants", {4, 100, 30, SIZE_MAX, 1}, 10, 40},
        {"a batch", {8, 100, 30, SIZE_MAX, 8}, 10, 40},
        {"a window", {4, 1000, 0, 5, 1}, 10, 40},
        {"nothing costs", {4, 0, 0, SIZE_MAX, 3}, 0, 0},
        {"workers after the consumer's first jobs", {4, 100, 30, SIZE_MAX, 8, 200}, 10, 40},
        {"a window after the consumer's first jobs", {4, 1000, 0, 5, 1, 200}, 10, 40},
    };
    for (const Case& c : cases) {
        const std::vector<int64_t> costs = Costs(200, c.small, c.large);
        RecordingJob job(costs);
        {
            OrderedWork<Outcome, RecordingJob> work(costs.size(), job, c.limits);
            for (size_t k = 0; k < costs.size(); ++k) {
                Outcome outcome = work.Take(k);
                ASSERT_EQ(outcome.Job, k) << c.what;
                ASSERT_EQ(outcome.Text, "outcome " + std::to_string(k)) << c.what;
                job.Released(k);
                work.Release(k);
            }
        }
        // Memory granted in turn stays within the budget, or one job alone. Early grants hold at
        // most their own budget, and what they held joins the memory granted in turn when their
        // turn passes: at most that budget twice over.
        const int64_t largest = *std::max_element(costs.begin(), costs.end());
        EXPECT_LE(job.HeldMost(), std::max(c.limits.Budget, largest) + 2 * c.limits.EarlyBudget)
            << c.what;
        if (c.limits.Window != SIZE_MAX) {
            // The consumer's own count lags the queue's by the job it is taking.
            EXPECT_LE(job.AheadMost(), c.limits.Window) << c.what;
        }
    }
}

// An error is raised when its job is taken, after every outcome before it: from a worker, or
// from the consumer running the job itself (job 7 costs the 40th unit).
TEST(OrderedWork, AnErrorComesInItsTurn) {
    for (int64_t runFirst : {int64_t{0}, int64_t{20}, int64_t{40}, int64_t{1000}}) {
        const size_t workers = runFirst == 0 ? 1 : 4;
        RecordingJob job(std::vector<int64_t>(20, 5), 7);
        OrderedWork<Outcome, RecordingJob> work(20, job,
                                                WorkLimits{workers, 50, 0, SIZE_MAX, 1, runFirst});
        std::vector<size_t> taken;
        std::string error;
        try {
            for (size_t k = 0; k < 20; ++k) {
                taken.push_back(work.Take(k).Job);
                job.Released(k);
                work.Release(k);
            }
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "job 7 failed") << workers;
        EXPECT_THAT(taken, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6)) << workers;
    }
}

// Without workers the consumer runs each job when it takes it.
TEST(OrderedWork, NoWorkersRunsEachJobOnTake) {
    RecordingJob job(std::vector<int64_t>(5, 1));
    OrderedWork<Outcome, RecordingJob> work(5, job, WorkLimits{0, 10, 0, SIZE_MAX, 1});
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(job.AheadMost(), 0u);
        EXPECT_EQ(work.Take(k).Job, k);
        job.Released(k);
        work.Release(k);
    }
}

// With RunFirst the consumer runs the first jobs itself, each when it takes it, until they have
// cost that much together; the workers run the rest. Work that never reaches it starts none.
TEST(OrderedWork, TheConsumerRunsTheFirstJobsUntilTheyCostRunFirst) {
    struct ThreadJob {
        int64_t Prepare(size_t k, Outcome&, WorkerScratch&) { return k == 2 ? 0 : 10; }
        bool Run(size_t k, Outcome& outcome, WorkerScratch&) {
            std::lock_guard<std::mutex> lock(mutex);
            ranOn[k] = std::this_thread::get_id();
            outcome.Job = k;
            return true;
        }
        std::mutex mutex;
        std::vector<std::thread::id> ranOn = std::vector<std::thread::id>(12);
    };
    struct Case {
        int64_t runFirst;
        size_t consumerRuns;  // jobs 0 to this one less ran on the consumer's thread
    };
    // Job 2 costs nothing: 10, 10, 0, 10, ...
    for (const Case& c : {Case{1, 1}, Case{30, 4}, Case{40, 5}, Case{110, 12}, Case{1000, 12}}) {
        ThreadJob job;
        std::vector<size_t> taken;
        {
            OrderedWork<Outcome, ThreadJob> work(12, job,
                                                 WorkLimits{2, 100, 0, SIZE_MAX, 1, c.runFirst});
            for (size_t k = 0; k < 12; ++k) {
                taken.push_back(work.Take(k).Job);
                work.Release(k);
            }
        }
        EXPECT_THAT(taken, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
        for (size_t k = 0; k < 12; ++k) {
            if (k < c.consumerRuns)
                EXPECT_EQ(job.ranOn[k], std::this_thread::get_id()) << c.runFirst << " job " << k;
            else
                EXPECT_NE(job.ranOn[k], std::this_thread::get_id()) << c.runFirst << " job " << k;
        }
    }
}

// Buffers the consumer gives back are handed to later jobs instead of fresh ones.
TEST(OrderedWork, GivenBackBuffersAreUsedAgain) {
    struct BufferJob {
        int64_t Prepare(size_t, MemoryStream&, WorkerScratch&) { return 1; }
        bool Run(size_t, MemoryStream& outcome, WorkerScratch& scratch) {
            if (scratch.Buffer.Capacity() != 0)
                reused.fetch_add(1);
            scratch.Buffer.Reset();
            scratch.Buffer.Extend(1000);
            outcome = std::move(scratch.Buffer);
            return true;
        }
        std::atomic<int> reused{0};
    };
    // On the workers, and on the consumer running every job itself.
    for (const WorkLimits& limits :
         {WorkLimits{2, 1, 0, SIZE_MAX, 1}, WorkLimits{2, 1, 0, SIZE_MAX, 1, 1000}}) {
        BufferJob job;
        OrderedWork<MemoryStream, BufferJob> work(50, job, limits);
        for (size_t k = 0; k < 50; ++k) {
            MemoryStream outcome = work.Take(k);
            EXPECT_EQ(outcome.Size(), 1000) << k;
            work.Release(k, &outcome);
        }
        // With a budget of one job at a time every job after the first finds a buffer given
        // back.
        EXPECT_EQ(job.reused.load(), 49) << limits.RunFirst;
    }
}

}  // namespace
}  // namespace rpq
