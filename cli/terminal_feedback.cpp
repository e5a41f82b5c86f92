#include "cli/terminal_feedback.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "toolkit/console.h"

namespace rpq::cli {

namespace {

volatile std::sig_atomic_t gStopRequested = 0;

// The first SIGINT asks for a stop; the handler is reset with it, so a second SIGINT ends the
// process at once.
void OnInterrupt(int) {
    gStopRequested = 1;
}

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr long long kRedrawIntervalMs = 80;
constexpr int kBarWidth = 24;
constexpr size_t kMaxStatusWidth = 60;
// Names a damage summary shows before "and N more".
constexpr size_t kSummaryNames = 10;

}  // namespace

// Status lines gathered for standard error are written once they reach this size.
constexpr size_t kGatherBytes = 64 << 10;

TerminalFeedback::TerminalFeedback(Verbosity verbosity, bool resultsOnStderr)
    : quiet_(verbosity == Verbosity::Quiet),
      outTty_(IsTerminal(resultsOnStderr ? 2 : 1)),
      results_(resultsOnStderr ? stderr : stdout) {
    // A terminal that takes cursor control shows one status line, redrawn; one that does not
    // (TERM=dumb) shows each status on a line of its own, and so does any standard error when
    // asked to be verbose. A file or a pipe gets no status otherwise.
    const bool errTty = IsTerminal(2);
    tty_ = verbosity == Verbosity::Normal && errTty && CursorControl(2);
    lines_ = verbosity == Verbosity::Verbose || (verbosity == Verbosity::Normal && errTty && !tty_);
    // A log gets one line per status; written one by one they cost a system call each, so they
    // go in blocks, in their order with the results wherever both streams can be seen to meet.
    // Results on standard error meet the status lines there, each written as it comes.
    if (!errTty && !outTty_ && !resultsOnStderr) {
        if (const std::optional<bool> same = SameDestination(1, 2))
            statusLines_ = *same ? StatusLines::WithResults : StatusLines::Gathered;
    }
    gStopRequested = 0;
    interrupt_ = std::make_unique<InterruptCatcher>(OnInterrupt);
}

TerminalFeedback::~TerminalFeedback() {
    FinishStatus();
}

void TerminalFeedback::CurrentMessage(std::string_view text) {
    if (text == status_)
        return;
    status_ = std::string(text);
    if (lines_) {
        // Each status once, on its own line; the run's final clear is no line.
        if (!status_.empty())
            WriteStatusLine();
        return;
    }
    if (tty_)
        Redraw();
}

void TerminalFeedback::WriteStatusLine() {
    switch (statusLines_) {
        case StatusLines::Immediate:
            // The results before it go out first, so that one file holding both keeps their order.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", status_.c_str());
            break;
        case StatusLines::WithResults:
            std::fwrite(status_.data(), 1, status_.size(), stdout);
            std::fputc('\n', stdout);
            break;
        case StatusLines::Gathered:
            gathered_ += status_;
            gathered_ += '\n';
            if (gathered_.size() >= kGatherBytes)
                FlushGathered();
            break;
    }
}

void TerminalFeedback::FlushGathered() {
    std::fwrite(gathered_.data(), 1, gathered_.size(), stderr);
    gathered_.clear();
}

void TerminalFeedback::Progress(int64_t position, int64_t maximum) {
    position_ = position;
    maximum_ = maximum;
    if (tty_ && NowMs() - lastDrawMs_ >= kRedrawIntervalMs)
        Redraw();
}

void TerminalFeedback::Results(std::string_view line) {
    if (quiet_)
        return;
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
    std::fwrite(line.data(), 1, line.size(), results_);
    std::fputc('\n', results_);
    // A terminal shows each line at once; a file or a pipe gets them in blocks, and whatever
    // goes to standard error next is preceded by them (see CurrentMessage and FinishStatus).
    if (outTty_)
        std::fflush(results_);
}

void TerminalFeedback::ProcessMessages() {
    if (tty_ && NowMs() - lastDrawMs_ >= kRedrawIntervalMs)
        Redraw();
}

void TerminalFeedback::EntryDone(EntryOutcome outcome, std::string_view name) {
    if (outcome == EntryOutcome::KeptExisting)
        ++keptExisting_;
    Damage* damage = outcome == EntryOutcome::WrongSize     ? &wrongSize_
                     : outcome == EntryOutcome::KeptDamaged ? &keptDamaged_
                                                            : nullptr;
    if (!damage)
        return;
    ++damage->count;
    if (damage->first.size() < kSummaryNames)
        damage->first.emplace_back(name);
}

bool TerminalFeedback::ReportDamage() {
    auto report = [](const Damage& damage, const char* one, const char* many) {
        if (damage.count == 0)
            return;
        std::string line = "rpq: error: " + std::to_string(damage.count) + " " +
                           (damage.count == 1 ? one : many) + ": ";
        for (size_t i = 0; i < damage.first.size(); ++i)
            line += (i == 0 ? "" : ", ") + damage.first[i];
        if (damage.count > damage.first.size())
            line += " and " + std::to_string(damage.count - damage.first.size()) + " more";
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    if (wrongSize_.count == 0 && keptDamaged_.count == 0)
        return false;
    FinishStatus();
    report(wrongSize_, "entry had the wrong size", "entries had the wrong size");
    report(keptDamaged_, "entry kept stored bytes that do not decode to its size",
           "entries kept stored bytes that do not decode to their size");
    return true;
}

bool TerminalFeedback::StopRequested() const {
    return gStopRequested != 0;
}

void TerminalFeedback::FinishStatus() {
    // The results and status lines so far come before the closing words on standard error.
    std::fflush(stdout);
    FlushGathered();
    if (!drawn_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void TerminalFeedback::Redraw() {
    lastDrawMs_ = NowMs();
    if (status_.empty()) {
        // Nothing is being done: the line is cleared rather than left showing a bare bar.
        FinishStatus();
        return;
    }
    std::string text = status_;
    if (text.size() > kMaxStatusWidth)
        text = "..." + text.substr(text.size() - kMaxStatusWidth + 3);
    std::string bar;
    if (maximum_ > 0) {
        int64_t pos = position_ < 0 ? 0 : (position_ > maximum_ ? maximum_ : position_);
        const int filled = static_cast<int>(pos * kBarWidth / maximum_);
        bar = " [" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " +
              std::to_string(pos * 100 / maximum_) + "%";
    }
    std::fprintf(stderr, "\r\033[K%s%s", text.c_str(), bar.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace rpq::cli
