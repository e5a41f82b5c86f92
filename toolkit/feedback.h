// The one channel through which the core reports to a user: the status line, the progress bar,
// the results pane, and a chance for the front end to handle pending events. The window
// implements it with widgets, the command line with the terminal, the tests with a recorder.
#pragma once

#include <cstdint>
#include <string_view>

namespace rpq {

// What became of one entry, told to the front ends beside its results line so that none has to
// read the line to count: files written, files left standing, damaged entries.
enum class EntryOutcome {
    Written,       // decoded or coded and written as asked
    KeptExisting,  // a file already there was left as it was (extraction keeping old files)
    WrongSize,     // decoded to another size than its record says, written as decoded
    KeptDamaged,   // the rebuild kept stored bytes that do not decode to the recorded size
};

class Feedback {
  public:
    virtual ~Feedback() = default;

    // Replaces the status line ("Processing Maps.rpq ...").
    virtual void CurrentMessage(std::string_view text) = 0;
    // Sets the progress display. `maximum` may be below 0 (an empty pack or log): that is an
    // empty range, not an error.
    virtual void Progress(int64_t position, int64_t maximum) = 0;
    // Appends one line to the results pane.
    virtual void Results(std::string_view line) = 0;
    // Empties the results pane (at the start of a run).
    virtual void ClearResults() = 0;
    // Lets the front end handle pending events; called once per pack entry and per replayed line.
    virtual void ProcessMessages() = 0;
    // What became of the entry `name` (its name as the results line shows it). Called after the
    // entry's results line.
    virtual void EntryDone(EntryOutcome /*outcome*/, std::string_view /*name*/) {}
    // A run begins and ends one input (a pack, a result log): a front end's chance to show which
    // one it works on. The end comes also when the input failed or the run was stopped in it.
    virtual void InputBegins(std::string_view /*path*/) {}
    virtual void InputEnds(std::string_view /*path*/) {}
    // True once the user asked to stop. The core looks at it between entries and between inputs.
    virtual bool StopRequested() const { return false; }
};

// A Feedback that shows nothing; for callers that only want the files.
class NullFeedback final : public Feedback {
  public:
    void CurrentMessage(std::string_view) override {}
    void Progress(int64_t, int64_t) override {}
    void Results(std::string_view) override {}
    void ClearResults() override {}
    void ProcessMessages() override {}
};

// Passes everything on to another feedback; a base for one that looks at a part on the way.
class ForwardingFeedback : public Feedback {
  public:
    explicit ForwardingFeedback(Feedback& to) : to_(to) {}

    void CurrentMessage(std::string_view text) override { to_.CurrentMessage(text); }
    void Progress(int64_t position, int64_t maximum) override { to_.Progress(position, maximum); }
    void Results(std::string_view line) override { to_.Results(line); }
    void ClearResults() override { to_.ClearResults(); }
    void ProcessMessages() override { to_.ProcessMessages(); }
    void EntryDone(EntryOutcome outcome, std::string_view name) override {
        to_.EntryDone(outcome, name);
    }
    void InputBegins(std::string_view path) override { to_.InputBegins(path); }
    void InputEnds(std::string_view path) override { to_.InputEnds(path); }
    bool StopRequested() const override { return to_.StopRequested(); }

  private:
    Feedback& to_;
};

}  // namespace rpq
