// Feedback on a terminal: results lines on standard output (exactly one per line, for scripts),
// status text and a progress bar on standard error, as much of it as the verbosity asks for.
// SIGINT asks the run to stop between entries; a second SIGINT ends the process at once.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/console.h"
#include "toolkit/feedback.h"

namespace rpq::cli {

// How much a command prints besides its errors and its closing summary (-q, -v).
enum class Verbosity {
    Quiet,    // nothing else: no results lines, no status
    Normal,   // results lines; the status line on a terminal (redrawn in place where it can be)
    Verbose,  // results lines and every status as a line of its own, wherever standard error goes
};

class TerminalFeedback final : public Feedback {
  public:
    // `resultsOnStderr`: the results lines go to standard error too, leaving standard output to
    // a document that the command prints (--json).
    explicit TerminalFeedback(Verbosity verbosity = Verbosity::Normal,
                              bool resultsOnStderr = false);
    ~TerminalFeedback() override;

    void CurrentMessage(std::string_view text) override;
    void Progress(int64_t position, int64_t maximum) override;
    void Results(std::string_view line) override;
    void ClearResults() override {}
    void ProcessMessages() override;
    void EntryDone(EntryOutcome outcome, std::string_view name) override;
    bool StopRequested() const override;

    // Writes to standard error one line for each kind of damage met so far ("rpq: error: 2
    // entries had the wrong size: a.tga, b.wav"), naming the first entries; returns whether there
    // was any. A run that met damage ends with status 1 although it completed.
    bool ReportDamage();
    // How many files already there were left as they stood (an extraction keeping old files).
    size_t KeptExisting() const { return keptExisting_; }

    // Sends the results written so far and ends any status line drawn on standard error, so
    // what follows on either stream comes after them, on a fresh line.
    void FinishStatus();

  private:
    void Redraw();

    struct Damage {
        size_t count = 0;
        std::vector<std::string> first;  // the first names, as many as a summary shows
    };
    Damage wrongSize_, keptDamaged_;
    size_t keptExisting_ = 0;

    // Where the status lines go when standard error is no terminal.
    enum class StatusLines {
        Immediate,    // written at once, after the results before them (streams not known apart)
        WithResults,  // into standard output's buffer: both streams lead to one file or pipe
        Gathered,     // gathered and written to standard error in blocks: another file
    };
    void WriteStatusLine();
    // Writes the gathered status lines to standard error.
    void FlushGathered();

    bool quiet_ = false;   // no results lines and no status
    bool tty_ = false;     // one status line on standard error, redrawn in place, with a bar
    bool lines_ = false;   // each status on a line of its own
    bool outTty_ = false;  // the results' stream is a terminal: each results line flushed
    std::FILE* results_ = stdout;  // where the results lines go
    StatusLines statusLines_ = StatusLines::Immediate;
    std::string gathered_;  // status lines not yet written (StatusLines::Gathered)
    std::unique_ptr<InterruptCatcher> interrupt_;
    std::string status_;
    int64_t position_ = 0;
    int64_t maximum_ = 0;
    bool drawn_ = false;
    long long lastDrawMs_ = 0;
};

}  // namespace rpq::cli
