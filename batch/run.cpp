/*
 * Runs a batch over a list of inputs, sends each one to pack extraction or to log replay, and
 * builds a result log in RunState along the way. For each input, RunBatch appends a format line
 * and a source line. ProcessInput then adds the entry lines, inside an InputScope that reports the
 * start and end of that input to the feedback. With KeepGoing, a failed input's lines are removed
 * again and its error is recorded; SummaryLine later turns that record into a line. KeepPackCopy
 * writes pack bytes under a name that IsPackCopyName accepts.
 */
#include "batch/run.h"

#include <algorithm>
#include <cctype>

#include "batch/preflight.h"
#include "batch/replay.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq {

namespace {

// Tells the feedback that the run works on an input, until the scope ends by any path.
class InputScope {
  public:
    // Holds a reference to the caller's string, so that string must outlive the scope.
    InputScope(Feedback& feedback, const std::string& input) : feedback_(feedback), input_(input) {
        feedback_.InputBegins(input_);
    }
    // Runs on a throw as well, so every InputBegins gets its InputEnds.
    ~InputScope() { feedback_.InputEnds(input_); }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;

  private:
    Feedback& feedback_;
    const std::string& input_;
};

}  // namespace

void ExtractPackToLog(const std::string& PackPath, const std::string& TargetDir, TTCodec& codec,
                      StringList& ResultLog, Feedback& feedback, const ExtractOptions& options) {
    // Every entry with data gets its line, written or not, so that a replay stays positional.
    ExtractPack(
        PackPath, TargetDir, codec, feedback,
        [&](const std::string& path) { ResultLog.Add(std::string(kTargetPrefix) + path); },
        options);
}

bool IsPackCopyName(std::string_view name) {
    // Letter case aside, as the systems whose names ignore it would see the result log.
    const bool resultLog =
        std::equal(name.begin(), name.end(), kResultLogName.begin(), kResultLogName.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return IsSafeEntryName(name) && name.find('\\') == std::string_view::npos && !resultLog;
}

std::string KeepPackCopy(const MemoryStream& bytes, const std::string& TargetDir,
                         const std::string& name) {
    if (!IsPackCopyName(name)) {
        throw ERunRefused(QuotedName(name) +
                              " cannot name the copy of standard input's pack: give a plain file "
                              "name other than result.log",
                          Opening::Quoted);
    }
    std::string cause;
    // The folder must exist before AtomicFile can place the file in it.
    if (!ForceDirectories(TargetDir, &cause)) {
        throw EFCreateError(TargetDir,
                            "the folder cannot be created" + (cause.empty() ? "" : ": " + cause));
    }
    AtomicFile copy(TargetDir + PathDelim + name);
    copy.File().Write(bytes.Data(), static_cast<size_t>(bytes.Size()));
    // Commit comes after the whole write, so a Write that throws never reaches it.
    copy.Commit();
    return copy.Path();
}

void ProcessInput(RunState& state, Feedback& feedback, TInputKind kind, const std::string& path) {
    switch (kind) {
        case ikPack:
            ExtractPackToLog(path, state.TargetDir, state.TCodec, state.ResultLog, feedback,
                             state.Extract);
            break;
        case ikLog:
        case ikList:
            // The entries of a project list are result logs to replay.
            ReplayLog(state, feedback, path);
            break;
        case ikNone:
            break;
    }
}

// Example: for Input "/a/b/p.pak" and Message "p.pak: bad header", the lead "p.pak: " is swapped
// for the full path, giving "/a/b/p.pak: bad header". A message that already holds the full path
// is kept as it is, and any other message is prefixed with the path.
std::string SummaryLine(const InputFailure& failure) {
    const std::string lead = ExtractFileName(failure.Input) + ": ";
    if (failure.Message.starts_with(lead))
        return failure.Input + ": " + failure.Message.substr(lead.size());
    if (failure.Message.find(failure.Input) != std::string::npos)
        return failure.Message;
    return failure.Input + ": " + failure.Message;
}

RunOutcome RunBatch(RunState& state, Feedback& feedback, const RunRequest& request,
                    std::vector<InputFailure>* failures) {
    // Returns before anything is cleared, so the previous results remain visible.
    if (request.Inputs.empty())
        return RunOutcome::Empty;

    feedback.ClearResults();
    state.ResultLog.Clear();
    state.TargetDir = request.TargetDir;
    state.Extract = ExtractOptions{request.Filter, request.Names, request.KeepOldFiles};
    state.KeepUnchanged = request.KeepUnchanged;
    state.DryRun = request.DryRun;
    state.Dry = {};
    // Checked before any folder is created, so a refused run leaves the disk untouched.
    CheckRun(request);
    if (!request.DryRun) {
        std::string cause;
        if (!ForceDirectories(state.TargetDir, &cause)) {
            throw EFCreateError(state.TargetDir, "the folder cannot be created" +
                                                     (cause.empty() ? "" : ": " + cause));
        }
        RemoveStaleTemporaries(state.TargetDir);
    }

    // Built once, because FKind is the same for every input.
    const std::string formatLine =
        std::string(kFormatPrefix) +
        std::string(FormatNameForFilter(FilterIndexForKind(request.FKind)));
    bool failed = false;
    try {
        for (const std::string& input : request.Inputs) {
            if (feedback.StopRequested())
                throw EStopped();
            // Example: with 10 lines logged, this group adds 2 lines plus 5 entry lines, for 17.
            // On failure, the loop below deletes back to 10.
            const int mark = state.ResultLog.Count();
            state.ResultLog.Add(formatLine);
            state.ResultLog.Add(std::string(kSourcePrefix) + input);
            try {
                // Scoped inside the inner try, so InputEnds fires before either handler runs.
                const InputScope scope(feedback, input);
                ProcessInput(state, feedback, request.FKind, input);
            } catch (EStopped&) {
                // A stop skips the KeepGoing path and goes to the outer handler.
                throw;
            } catch (Error& e) {
                e.AddPlace(input, input);
                if (!request.KeepGoing)
                    throw;
                // The group of a failed input leaves the log: replayed, it would rebuild from
                // a half-written extraction.
                while (state.ResultLog.Count() > mark)
                    state.ResultLog.Delete(state.ResultLog.Count() - 1);
                if (failures)
                    failures->push_back(InputFailure{input, e.Message()});
                failed = true;
            }
        }
    } catch (const EStopped&) {
        // A stopped run leaves no result.log: one that lacked the inputs not yet handled would
        // rebuild only part of what the user extracted.
        feedback.CurrentMessage("");
        feedback.Progress(0, 0);
        return RunOutcome::Stopped;
    }

    feedback.CurrentMessage("");
    feedback.Progress(0, 0);
    // If every input failed under KeepGoing, the log is empty and no file is written.
    if (!state.ResultLog.Empty() && request.FKind != ikLog && !request.DryRun) {
        state.ResultLog.SaveToFile(state.TargetDir + PathDelim + std::string(kResultLogName));
    }
    return failed ? RunOutcome::Failures : RunOutcome::Completed;
}

}  // namespace rpq
