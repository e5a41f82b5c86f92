// A run over the inputs of the list: extraction of packs, replay of result logs and project
// lists, and the result log that a run saves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/result_log.h"
#include "batch/run_state.h"
#include "toolkit/feedback.h"
#include "toolkit/streams.h"

namespace rpq {

// Extracts the pack (ExtractPack) and appends to `ResultLog` a target line for every entry with
// data; an entry the filter left out gets a line without a path, which a replay reads as "keep
// the stored bytes".
void ExtractPackToLog(const std::string& PackPath, const std::string& TargetDir, TTCodec& codec,
                      StringList& ResultLog, Feedback& feedback,
                      const ExtractOptions& options = {});

// The per-input handler: sends a pack to extraction and a result log or project-list entry to
// the replay; any other kind does nothing.
void ProcessInput(RunState& state, Feedback& feedback, TInputKind kind, const std::string& path);

// True when a pack read from standard input can be kept under `name` in a run's target folder:
// a plain file name (see IsSafeEntryName) other than the run's result log, in any letter case.
bool IsPackCopyName(std::string_view name);
// Keeps `bytes`, a pack read from standard input, as TargetDir/name, so that an extraction can
// take it for its source pack and a later insert read it again; returns that path. TargetDir is
// created when missing; a file already there is replaced whole, never left half-written.
// Errors: ERunRefused (a name IsPackCopyName refuses), EFCreateError, EWriteError.
std::string KeepPackCopy(const MemoryStream& bytes, const std::string& TargetDir,
                         const std::string& name);

struct RunRequest {
    std::vector<std::string> Inputs;  // the input list, in order (absolute paths)
    std::vector<std::string> Named;   // the inputs as the user named them, for messages
                                      // (empty: Inputs)
    TInputKind FKind = ikPack;        // kind of every input
    std::string TargetDir;            // absolute; created (with its parents) when missing
    bool KeepGoing = false;           // an input that fails is reported and the run goes on
    EntryFilter Filter;               // extraction: only the entries it admits are written
    CodePage Names;                   // the code page of the packs' entry names
    bool KeepUnchanged = false;       // insertion: unchanged files keep the stored bytes
    bool DryRun = false;  // insertion: say what each entry would get; write and create nothing
    bool KeepOldFiles = false;  // extraction: files already there are left as they stand
};

enum class RunOutcome {
    Empty,      // the list had no entries: nothing was cleared, written or shown
    Completed,  // every input done; result.log saved unless the kind is ikLog
    Stopped,    // the user stopped the run between entries or inputs; no result.log saved
    Failures,   // KeepGoing: some inputs failed; result.log holds the groups of the others
};

// An input that failed in a run that keeps going, with the error's message.
struct InputFailure {
    std::string Input;
    std::string Message;
};

// The line that names a failed input in a run's closing summary: its full path, then the error,
// whose lead (the input's file name) the full path replaces; a message that names the path
// already is the line as it is. Every front end shows this same line.
std::string SummaryLine(const InputFailure& failure);

// The run: checks it (CheckRun) before anything is written, clears the results and ResultLog,
// creates TargetDir, and for every input appends its format and source lines (the format named
// after FKind) and calls ProcessInput between the feedback's InputBegins and InputEnds; then clears
// status and progress and saves ResultLog as TargetDir/result.log unless FKind is ikLog. The
// process's current directory is neither used nor changed. An error other than a stop ends the run
// and passes to the caller, its message led by the input's file name; result.log is then not saved.
// With KeepGoing such an input's lines leave ResultLog, its error goes to `failures` and the run
// goes on.
RunOutcome RunBatch(RunState& state, Feedback& feedback, const RunRequest& request,
                    std::vector<InputFailure>* failures = nullptr);

}  // namespace rpq
