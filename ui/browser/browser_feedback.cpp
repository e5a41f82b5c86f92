/*
 * Turns the core's status and progress calls into Qt signals, and keeps the stop flag and the
 * count of written files in atomics shared across threads.
 */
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
    // The stored value starts at -1, so the first report after Reset always signals. For example,
    // 512 of 2048 gives 250 once, and later reports of 250 stay silent.
    if (permille_.exchange(permille) != permille)
        emit ProgressChanged(permille);
}

void BrowserFeedback::EntryDone(EntryOutcome outcome, std::string_view) {
    if (outcome == EntryOutcome::Written || outcome == EntryOutcome::WrongSize)
        written_.fetch_add(1);
}

void BrowserFeedback::Reset() {
    stop_.store(false);
    permille_.store(-1);
    written_.store(0);
}

}  // namespace rpq
