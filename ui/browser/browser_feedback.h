// The Feedback of the browser's long work (opening, extracting, saving), which runs on a worker
// thread: the status text and the progress reach the window through queued signals, and the
// window's Stop reaches the core through an atomic flag.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "toolkit/feedback.h"

namespace rpq {

class BrowserFeedback final : public QObject, public Feedback {
    Q_OBJECT

  public:
    explicit BrowserFeedback(QObject* parent = nullptr) : QObject(parent) {}

    void CurrentMessage(std::string_view text) override;
    // Signals only when the shown value (in thousandths) changes, so that a pack of many entries
    // does not flood the window with events.
    void Progress(int64_t position, int64_t maximum) override;
    void Results(std::string_view line) override;
    void ClearResults() override;
    void ProcessMessages() override {}
    bool StopRequested() const override { return stop_.load(std::memory_order_relaxed); }

    // Any thread.
    void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
    // Before a job starts: no stop request, no results, progress 0.
    void Reset();
    // The results lines of the job so far.
    std::vector<std::string> ResultLines() const;

  signals:
    void MessageChanged(const QString& text);
    void ProgressChanged(int permille);

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> permille_{-1};
    mutable std::mutex mutex_;
    std::vector<std::string> results_;
};

}  // namespace rpq
