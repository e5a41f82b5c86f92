#include "batch/replay.h"

#include <memory>

#include "batch/result_log.h"
#include "packs/pack_format.h"
#include "packs/rebuild.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"
#include "toolkit/string_list.h"

namespace rpq {

namespace {

// What one replay works with while it walks its log.
struct LogReplay {
    StringList ReplayLines;                  // the log's lines
    std::unique_ptr<FileStream> SourcePack;  // open only while a source line is handled
    std::string Folder;                      // relative paths are taken from here
    CommitGroup* Packs = nullptr;            // the packs written and not yet named (none dry)
};

// Passes everything on to the run's feedback and counts the results lines.
class CountingFeedback final : public ForwardingFeedback {
  public:
    using ForwardingFeedback::ForwardingFeedback;
    int ResultLines() const { return lines_; }

    void Results(std::string_view line) override {
        ++lines_;
        ForwardingFeedback::Results(line);
    }

  private:
    int lines_ = 0;
};

// Rebuilds `newPackPath` from the open source pack and the log's lines from `firstLine` on, or
// in a dry run says what each entry would get; returns the first line not taken.
int RebuildFromLog(RunState& state, LogReplay& replay, Feedback& feedback,
                   const std::string& newPackPath, int firstLine) {
    int next = firstLine;
    auto makePlan = [&](const std::vector<TPackEntry>& directory) {
        return PlanFromLines(directory, replay.ReplayLines, firstLine, replay.Folder,
                             state.KeepUnchanged, next);
    };
    RebuildPack(newPackPath, replay.SourcePack.get(), makePlan, state.TCodec, feedback, false,
                state.Extract.Names, state.DryRun ? &state.Dry : nullptr, replay.Packs);
    return next;
}

}  // namespace

RebuildPlan PlanFromLines(const std::vector<TPackEntry>& directory, const StringList& lines,
                          int firstLine, const std::string& folder, bool keepUnchanged, int& next) {
    RebuildPlan plan;
    plan.Entries.resize(directory.size());
    int line = firstLine;
    for (uint32_t i = 0; i < directory.size(); ++i) {
        PlanEntry& entry = plan.Entries[i];
        entry.Source = i;
        if (directory[i].PackedSize == 0 || plan.EndsEarly)
            continue;
        if (line >= lines.Count()) {
            // Raised at the entry's turn, when the ones before it are done.
            EListError error(line);
            error.AddCause("the log ends before " + EntryLabel(i, directory[i].EntryName()) +
                           " has its target line");
            plan.EndsEarly = RebuildPlan::EarlyEnd{i, std::make_exception_ptr(error)};
            continue;
        }
        entry.Gets = {keepUnchanged ? Content::FileUnlessUnchanged : Content::FileIfPresent,
                      ResolveAgainst(ReplacementPath(lines.Get(line)), folder)};
        ++line;
    }
    next = line;
    return plan;
}

namespace {

// The replay's walk: every source line opens its pack, and one under "RPQ" rebuilds it.
class Replay final : public LogVisitor {
  public:
    Replay(RunState& state, Feedback& feedback, LogReplay& replay, std::string status)
        : state_(state), feedback_(feedback), replay_(replay), status_(std::move(status)) {}

    void BeforeStep(int line, int lineCount) override {
        feedback_.CurrentMessage(status_);
        feedback_.Progress(line, lineCount - 1);
    }

    int Source(const LogSource& source) override {
        // A pack this log wrote earlier and that still waits for its name is read as written.
        if (replay_.Packs && replay_.Packs->Awaits(source.Pack))
            replay_.Packs->Commit();
        replay_.SourcePack =
            std::make_unique<FileStream>(source.Pack, FileStream::Mode::OpenReadWrite);
        const std::string packName = ExtractFileName(source.Pack);
        feedback_.CurrentMessage("Processing " + packName + "...");
        if (source.Format != ikPack) {
            replay_.SourcePack.reset();
            return source.Line + 1;
        }
        // A rebuild that ends after reporting entries says that they went into no pack, so that
        // its results do not end with lines of success.
        CountingFeedback counted(feedback_);
        auto sayNotWritten = [&] {
            if (counted.ResultLines() > 0 && !state_.DryRun)
                feedback_.Results(DisplayName(packName) + " was not written.");
        };
        int next = 0;
        try {
            next = RebuildFromLog(state_, replay_, counted, state_.TargetDir + PathDelim + packName,
                                  source.Line + 1);
            replay_.SourcePack.reset();
        } catch (EStopped&) {
            sayNotWritten();
            throw;
        } catch (Error& e) {
            sayNotWritten();
            e.AddPlace(source.Pack, source.Pack);
            throw;
        }
        // The packs waiting are named once enough of them wait; an error names its own pack.
        if (replay_.Packs && replay_.Packs->Full())
            replay_.Packs->Commit();
        return next;
    }

    void AfterStep(int line, int next, int lineCount) override {
        feedback_.Progress(line + 1, lineCount - 1);
        feedback_.ProcessMessages();
        if (next < lineCount && feedback_.StopRequested())
            throw EStopped();
    }

  private:
    RunState& state_;
    Feedback& feedback_;
    LogReplay& replay_;
    const std::string status_;
};

}  // namespace

void ReplayLog(RunState& state, Feedback& feedback, const std::string& path) {
    LogReplay replay;
    LoadLogLines(path, replay.ReplayLines);
    replay.Folder = FolderOf(path);

    // The replay's own status has no blank before the dots, unlike extraction's.
    const std::string status = "Processing " + ExtractFileName(path) + "...";
    feedback.CurrentMessage(status);
    feedback.Progress(0, replay.ReplayLines.Count() - 1);
    Replay walk(state, feedback, replay, status);
    // The log's packs are written beside their names and take them together: one round of syncs
    // for many packs rather than one each. A pack complete before an error or a stop still takes
    // its name, as it would have had it at once; a failure to name it then gives way to the
    // error that ended the walk.
    CommitGroup packs;
    if (!state.DryRun)
        replay.Packs = &packs;
    try {
        WalkLog(replay.ReplayLines, replay.Folder, walk);
    } catch (...) {
        try {
            packs.Commit();
        } catch (...) {
        }
        throw;
    }
    packs.Commit();
}

}  // namespace rpq
