// A Feedback that records everything the core reports, for assertions.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/feedback.h"

namespace rpq::test {

class Recorder final : public Feedback {
  public:
    void CurrentMessage(std::string_view text) override {
        messages.emplace_back(text);
        if (onMessage)
            onMessage(text);
    }
    void Progress(int64_t position, int64_t maximum) override {
        this->position = position;
        this->maximum = maximum;
        ++progressCalls;
    }
    void Results(std::string_view line) override { results.emplace_back(line); }
    void EntryDone(EntryOutcome outcome, std::string_view name) override {
        outcomes.emplace_back(outcome, name);
    }
    void ClearResults() override { results.clear(); }
    void ProcessMessages() override {
        ++processCalls;
        if (stopAfter >= 0 && processCalls >= stopAfter)
            stop = true;
    }
    void InputBegins(std::string_view path) override { inputs.emplace_back(path); }
    void InputEnds(std::string_view path) override {
        ended.emplace_back(path);
        if (onInputEnd)
            onInputEnd(path);
    }
    bool StopRequested() const override { return stop; }

    std::vector<std::string> messages;                           // every status text, in order
    std::vector<std::string> results;                            // the results pane
    std::vector<std::pair<EntryOutcome, std::string>> outcomes;  // what became of each entry
    std::vector<std::string> inputs, ended;  // the inputs a run began and ended, in order
    int64_t position = 0, maximum = 0;
    int progressCalls = 0, processCalls = 0;
    int stopAfter = -1;  // request a stop once ProcessMessages ran this often
    bool stop = false;
    // Called with every status text as it comes: a test's chance to act at a chosen moment.
    std::function<void(std::string_view text)> onMessage;
    // Called at the end of every input of a run.
    std::function<void(std::string_view path)> onInputEnd;
};

}  // namespace rpq::test
