/*
 * Request starts the worker once and sets wanted_. The worker clears wanted_, flushes with the
 * mutex released, then sleeps again, so requests that arrive during a flush merge into one more
 * flush. Stop sets quit_ and joins the worker. Finish then rethrows the first failure the worker
 * kept.
 */
#include "toolkit/background_sync.h"

#include <system_error>

#include "toolkit/errors.h"

namespace rpq {

BackgroundSync::BackgroundSync(FileStream& file) : file_(file) {}

BackgroundSync::~BackgroundSync() {
    Stop(true);
}

void BackgroundSync::Request() {
    // Only one start is ever tried: after a failed start, tried_ makes every later request return
    // at once.
    if (!thread_.joinable()) {
        if (tried_)
            return;
        tried_ = true;
        try {
            thread_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            return;  // requests then do nothing
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = true;
    }
    changed_.notify_one();
}

void BackgroundSync::Finish() {
    Stop(false);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_)
        std::rethrow_exception(failure_);
}

void BackgroundSync::Stop(bool dropWanted) noexcept {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        if (dropWanted)
            wanted_ = false;
    }
    changed_.notify_one();
    thread_.join();
}

void BackgroundSync::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || wanted_; });
        // When quit_ is set, a pending request is still flushed before the loop ends, unless
        // Stop(true) has cleared it.
        if (!wanted_)
            return;  // asked to stop, and nothing more is wanted
        wanted_ = false;
        lock.unlock();
        std::exception_ptr failure;
        try {
            file_.SyncData();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_)
            failure_ = failure;
    }
}

}  // namespace rpq
