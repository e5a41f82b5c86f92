#include "ui/browser/browser_feedback.h"

#include <algorithm>

namespace rpq {

void BrowserFeedback::CurrentMessage(std::string_view text) {
    emit MessageChanged(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void BrowserFeedback::Progress(int64_t position, int64_t maximum) {
    const int permille =
        maximum <= 0 ? 0
                     : static_cast<int>(std::clamp<int64_t>(position * 1000 / maximum, 0, 1000));
    if (permille_.exchange(permille) != permille)
        emit ProgressChanged(permille);
}

void BrowserFeedback::Results(std::string_view line) {
    std::lock_guard lock(mutex_);
    results_.emplace_back(line);
}

void BrowserFeedback::ClearResults() {
    std::lock_guard lock(mutex_);
    results_.clear();
}

void BrowserFeedback::Reset() {
    stop_.store(false);
    permille_.store(-1);
    ClearResults();
}

std::vector<std::string> BrowserFeedback::ResultLines() const {
    std::lock_guard lock(mutex_);
    return results_;
}

}  // namespace rpq
