// Replay of one result log: every source line of the "RPQ" format rebuilds its pack into the
// run's target directory.
#pragma once

#include <string>

#include "batch/run_state.h"
#include "packs/rebuild.h"
#include "toolkit/feedback.h"

namespace rpq {

// The plan of a pack rebuilt from a log: the source's records are matched by position with the
// lines from `firstLine` on, one line for each record with data; a relative path is taken from
// `folder` (unless it is empty). Each such record gets its file if present (with
// `keepUnchanged`, unless unchanged); the others keep the source's stored bytes. When the lines
// run out before a record with data, the plan ends early there with "List index out of
// bounds". `next` receives the first line not taken.
RebuildPlan PlanFromLines(const std::vector<TPackEntry>& directory, const StringList& lines,
                          int firstLine, const std::string& folder, bool keepUnchanged, int& next);

// Loads the log at `path` and walks its lines: a format line sets the format in force, a
// source line opens its pack and, for "RPQ", rebuilds state.TargetDir/<pack name> from
// the target lines that follow (in a dry run, the same rebuild writes nothing and counts in
// state.Dry); text lines are skipped. Errors pass to the caller; the source
// pack is closed on every path.
void ReplayLog(RunState& state, Feedback& feedback, const std::string& path);

}  // namespace rpq
