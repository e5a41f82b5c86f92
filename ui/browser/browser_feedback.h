// The Feedback of the browser's long work (opening, extracting, saving), which runs on a worker
// thread: the status text and the progress reach the window through queued signals, and the
// window's Stop reaches the core through an atomic flag.
#pragma once

#include <atomic>
#include <cstdint>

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
    void Results(std::string_view) override {}
    void ClearResults() override {}
    void EntryDone(EntryOutcome outcome, std::string_view name) override;
    void ProcessMessages() override {}
    bool StopRequested() const override { return stop_.load(std::memory_order_relaxed); }

    // Any thread.
    void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
    // Before a job starts: no stop request, no files written, progress 0.
    void Reset();
    // The files the job wrote so far (entries decoded and written, whole or of the wrong size).
    int64_t FilesWritten() const { return written_.load(); }

  signals:
    void MessageChanged(const QString& text);
    void ProgressChanged(int permille);

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> permille_{-1};
    std::atomic<int64_t> written_{0};
};

}  // namespace rpq
