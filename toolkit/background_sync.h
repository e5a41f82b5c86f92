// Flushing a file being written to the device while its writer goes on.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "toolkit/streams.h"

namespace rpq {

// Puts the bytes written to a file so far on the device, on a thread of its own, whenever the
// writer asks, so that the sync that must come before the file is complete finds little left to
// do. The thread starts at the first request: a file written without one (a small pack) costs
// no thread. A failed flush is kept and raised by Finish: the system may not report a failure
// again to a later sync of the same file. Without a thread (none could be started) requests do
// nothing and the final sync does all the work. Request and Finish come from one thread, the
// writer's.
class BackgroundSync {
  public:
    explicit BackgroundSync(FileStream& file);
    // Waits for a flush in hand; one only asked for is dropped.
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Asks for a flush of everything written so far. Requests made while a flush runs are
    // covered by one more flush after it.
    void Request();
    // Waits for every flush asked for and stops; EWriteError when any of them failed.
    void Finish();

  private:
    void Work();
    void Stop(bool dropWanted) noexcept;

    FileStream& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    bool wanted_ = false, quit_ = false;
    std::exception_ptr failure_;  // the first flush's error (it names the file and the cause)
    // The writer's own: whether a start was tried, and the thread once started.
    bool tried_ = false;
    std::thread thread_;
};

}  // namespace rpq
