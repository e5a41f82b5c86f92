// rpq extract / rpq insert: the run over packs, result logs or a project list, into a target
// directory given with -C (the current directory by default).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/result_log.h"
#include "batch/run.h"
#include "batch/run_state.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/report.h"
#include "cli/terminal_feedback.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "toolkit/codepage.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/feedback.h"
#include "toolkit/files.h"
#include "toolkit/pattern.h"
#include "toolkit/streams.h"
#include "toolkit/string_list.h"

namespace rpq::cli {

namespace {

// Exit status of a run the user stopped with SIGINT (128 + SIGINT, as a shell reports it).
constexpr int kExitStopped = 130;

struct RunOptions {
    std::string dir;
    std::vector<std::string> inputs;
    std::string list;
    bool keepGoing = false;
    bool keepOldFiles = false;                   // extract
    std::vector<std::string> include, exclude;   // extract: shell patterns on entry names
    std::vector<std::string> entries;            // extract: exact entry names
    std::string stdinName;                       // extract: the name "-"'s pack is kept under
    bool dryRun = false, keepUnchanged = false;  // insert
    std::string codePage = "auto";
    bool json = false;  // the run's document on standard output, every human line on standard error
    Verbosity verbosity = Verbosity::Normal;
};

// What a run with --json tells at its end: each input with what became of its entries, and how
// the run ended.
struct RunRecord {
    struct Entry {
        std::string name;  // as the results line shows it
        EntryOutcome outcome;
    };
    struct Input {
        std::string named, path;
        std::optional<std::string> error;
        std::vector<Entry> entries;
    };
    std::vector<Input> inputs;
    std::string outcome = "error";
    std::optional<std::string> error, resultLog;
    std::vector<std::string> notFound;
};

// Passes every event on to the terminal and keeps the inputs and entries in `record`.
class RecordingFeedback final : public ForwardingFeedback {
  public:
    RecordingFeedback(Feedback& to, RunRecord& record, const std::vector<std::string>& named)
        : ForwardingFeedback(to), record_(record), named_(named) {}
    void InputBegins(std::string_view path) override {
        const size_t index = record_.inputs.size();
        record_.inputs.push_back(
            {index < named_.size() ? named_[index] : std::string(path), std::string(path), {}, {}});
        ForwardingFeedback::InputBegins(path);
    }
    void EntryDone(EntryOutcome outcome, std::string_view name) override {
        if (!record_.inputs.empty())
            record_.inputs.back().entries.push_back({std::string(name), outcome});
        ForwardingFeedback::EntryDone(outcome, name);
    }

  private:
    RunRecord& record_;
    const std::vector<std::string>& named_;
};

const char* OutcomeName(EntryOutcome outcome) {
    switch (outcome) {
        case EntryOutcome::Written:
            return "written";
        case EntryOutcome::KeptExisting:
            return "kept_existing";
        case EntryOutcome::WrongSize:
            return "wrong_size";
        case EntryOutcome::KeptDamaged:
            return "kept_damaged";
    }
    return "written";
}

// The "rpq-extract" or "rpq-insert" document of a run that ended with `status`.
Json RunDocument(const RunRecord& record, TInputKind kind, const std::string& target, bool dryRun,
                 int status) {
    Json doc = JsonDocument(kind == ikPack ? "extract" : "insert");
    doc["status"] = status;
    doc["outcome"] = record.outcome;
    doc["error"] = record.error ? Json(*record.error) : Json(nullptr);
    doc["target"] = target;
    if (kind != ikPack)
        doc["dry_run"] = dryRun;
    doc["result_log"] = record.resultLog ? Json(*record.resultLog) : Json(nullptr);
    Json inputs = Json::array();
    for (const RunRecord::Input& input : record.inputs) {
        Json entries = Json::array();
        for (const RunRecord::Entry& entry : input.entries)
            entries.push_back(Json{{"name", entry.name}, {"outcome", OutcomeName(entry.outcome)}});
        inputs.push_back(Json{{"input", input.named},
                              {"path", input.path},
                              {"error", input.error ? Json(*input.error) : Json(nullptr)},
                              {"entries", std::move(entries)}});
    }
    doc["inputs"] = std::move(inputs);
    if (kind == ikPack)
        doc["not_found"] = record.notFound;
    return doc;
}

// The entries an extraction writes (null: all): see EntrySelection. The names are UTF-8 but with
// the raw code page, whose names are the stored bytes and match byte by byte.
std::shared_ptr<EntrySelection> MakeSelection(const RunOptions& options, const CodePage& names) {
    if (options.entries.empty() && options.include.empty() && options.exclude.empty())
        return nullptr;
    const PatternUnit unit = names.IsRaw() ? PatternUnit::Byte : PatternUnit::Utf8Character;
    return std::make_shared<EntrySelection>(options.entries, options.include, options.exclude,
                                            unit);
}

// The target folder, absolute.
std::string TargetDir(const RunOptions& options) {
    return ExpandFileName(options.dir.empty() ? std::string(".") : options.dir);
}

// Runs `inputs` of `kind` into `dir` and throws CommandExit with the process's status. `named`:
// the same inputs as the user gave them, for messages. `record`, when given, is told the inputs,
// their entries and how the run ended; results lines then go to standard error.
[[noreturn]] void RunAndReport(const RunOptions& options, std::vector<std::string> inputs,
                               std::vector<std::string> named, TInputKind kind, RunRecord* record) {
    TerminalFeedback terminal(options.verbosity, record != nullptr);
    TerminalFeedback& feedback = terminal;
    const std::vector<std::string> namedInputs = named.empty() ? inputs : named;
    std::optional<RecordingFeedback> recording;
    if (record)
        recording.emplace(terminal, *record, namedInputs);
    Feedback& events = recording ? static_cast<Feedback&>(*recording) : terminal;
    // The files an error may name: the inputs and the target folder, as given.
    std::vector<NamedFile> files;
    for (size_t i = 0; i < inputs.size(); ++i)
        files.push_back({inputs[i], namedInputs[i]});
    files.push_back({TargetDir(options), options.dir.empty() ? std::string(".") : options.dir});
    try {
        RunState state;
        RunRequest request;
        request.Inputs = std::move(inputs);
        request.Named = std::move(named);
        request.FKind = kind;
        request.TargetDir = TargetDir(options);
        request.Names = CodePage(options.codePage);
        request.KeepGoing = options.keepGoing;
        const std::shared_ptr<EntrySelection> selection = MakeSelection(options, request.Names);
        if (selection)
            request.Filter = EntrySelection::Filter(selection);
        request.DryRun = options.dryRun;
        request.KeepUnchanged = options.keepUnchanged;
        request.KeepOldFiles = options.keepOldFiles;
        std::vector<InputFailure> failures;
        const RunOutcome outcome = RunBatch(state, events, request, &failures);
        if (record) {
            record->outcome = outcome == RunOutcome::Empty      ? "empty"
                              : outcome == RunOutcome::Stopped  ? "stopped"
                              : outcome == RunOutcome::Failures ? "failures"
                                                                : "completed";
            for (const InputFailure& failure : failures) {
                for (RunRecord::Input& input : record->inputs) {
                    if (input.path == failure.Input)
                        input.error = SummaryLine(failure);
                }
            }
            if ((outcome == RunOutcome::Completed || outcome == RunOutcome::Failures) &&
                kind != ikLog && !request.DryRun && !state.ResultLog.Empty()) {
                record->resultLog = request.TargetDir + PathDelim + std::string(kResultLogName);
            }
        }
        feedback.FinishStatus();
        // Entries written with the wrong size or kept from damaged blocks make a run that
        // otherwise completed end with status 1, named on standard error.
        const bool damaged = outcome != RunOutcome::Empty && feedback.ReportDamage();
        // Names and include patterns that chose no entry in any pack are told after the rest was
        // extracted, and end the run with status 1.
        bool unmatched = false;
        if (selection && (outcome == RunOutcome::Completed || outcome == RunOutcome::Failures)) {
            const std::vector<std::string>& packs =
                request.Named.empty() ? request.Inputs : request.Named;
            const std::string where = packs.size() == 1 ? packs.front() : "any pack";
            for (const std::string& name : selection->Unmatched()) {
                std::fprintf(stderr, "rpq: error: not found in %s: %s\n", where.c_str(),
                             DisplayName(name).c_str());
                if (record)
                    record->notFound.push_back(name);
                unmatched = true;
            }
        }
        switch (outcome) {
            case RunOutcome::Empty:
                PrintError(options.list, "nothing to do: the project list names no result log");
                throw CommandExit{kExitError};
            case RunOutcome::Stopped:
                std::fprintf(stderr, "Operation stopped. No result.log was saved.\n");
                throw CommandExit{kExitStopped};
            case RunOutcome::Failures:
                std::fprintf(stderr, "%zu of %zu inputs failed:\n", failures.size(),
                             request.Inputs.size());
                for (const InputFailure& failure : failures)
                    std::fprintf(stderr, "  %s\n", SummaryLine(failure).c_str());
                throw CommandExit{kExitError};
            case RunOutcome::Completed:
                if (request.DryRun) {
                    std::fprintf(stderr,
                                 "Dry run: %d %s would be compressed, %d inserted from source; "
                                 "nothing was written.\n",
                                 state.Dry.Compressed,
                                 state.Dry.Compressed == 1 ? "entry" : "entries", state.Dry.Kept);
                    throw CommandExit{kExitOk};
                }
                if (damaged || unmatched)
                    throw CommandExit{kExitError};
                if (const size_t kept = feedback.KeptExisting(); kept > 0) {
                    std::fprintf(stderr, "Operation complete! %zu existing %s left as %s.\n", kept,
                                 kept == 1 ? "file" : "files", kept == 1 ? "it was" : "they were");
                    throw CommandExit{kExitOk};
                }
                std::fprintf(stderr, "Operation complete!\n");
                throw CommandExit{kExitOk};
        }
        throw CommandExit{kExitError};
    } catch (const Error& e) {
        // The files written before the error stay: the damaged ones among them are named.
        feedback.FinishStatus();
        feedback.ReportDamage();
        if (record)
            record->error = e.what();
        Failed(files);
    } catch (const std::bad_alloc&) {
        if (record)
            record->error = "out of memory";
        Failed(files, &feedback);
    } catch (...) {
        Failed(files, &feedback);
    }
}

// Runs `inputs` of `kind` into the target and throws CommandExit with the process's status;
// with --json the run's document follows on standard output.
[[noreturn]] void Run(const RunOptions& options, std::vector<std::string> inputs,
                      std::vector<std::string> named, TInputKind kind) {
    if (!options.json)
        RunAndReport(options, std::move(inputs), std::move(named), kind, nullptr);
    RunRecord record;
    try {
        RunAndReport(options, std::move(inputs), std::move(named), kind, &record);
    } catch (const CommandExit& exit) {
        PrintJson(RunDocument(record, kind, TargetDir(options), options.dryRun, exit.status));
        throw;
    }
}

// An error before the run could begin (reading standard input, a project list): its message, and
// with --json a document saying so; throws CommandExit.
[[noreturn]] void FailBeforeRun(const RunOptions& options, TInputKind kind, const Error& e,
                                const std::vector<NamedFile>& files = {}) {
    std::fprintf(stderr, "%s\n", ErrorLine(e, files).c_str());
    if (options.json) {
        RunRecord record;
        record.error = e.what();
        PrintJson(RunDocument(record, kind, TargetDir(options), options.dryRun, kExitError));
    }
    throw CommandExit{kExitError};
}

// The options extract and insert share, declared in the order their help lists them: -C, then
// what `addInputs` declares (the inputs), -k (going on with the next `input`), what `addOwn`
// declares, and last --json and --codepage.
void AddRunOptions(CLI::App* command, RunOptions& options, const std::string& input,
                   const std::function<void()>& addInputs, const std::function<void()>& addOwn) {
    command
        ->add_option("-C,--directory", options.dir,
                     "Target directory (created if missing; default: current directory)")
        ->type_name("DIR");
    addInputs();
    command->add_flag(
        "-k,--keep-going", options.keepGoing,
        "Go on with the next " + input + " when one fails; list the failures at the end");
    addOwn();
    command->add_flag("--json", options.json,
                      "Print the run as one JSON document (see docs/json.md); the results lines "
                      "go to standard error");
    AddCodePageOption(command, options.codePage);
}

}  // namespace

void AddRunCommands(CLI::App& app) {
    auto extractOptions = std::make_shared<RunOptions>();
    CLI::App* extract = app.add_subcommand(
        "extract", "Unpack packs into DIR/<pack>/<EXT>/<name> and write DIR/result.log");
    const auto addPacks = [extract, extractOptions] {
        extract
            ->add_option("packs", extractOptions->inputs,
                         "Resource packs (.rpq); - reads one from standard input (see "
                         "--stdin-name)")
            ->required()
            ->type_name("PACK");
    };
    const auto addExtractOptions = [extract, extractOptions] {
        extract
            ->add_option(
                "--include", extractOptions->include,
                "Write only entries whose name matches PATTERN (shell-style, letter case "
                "ignored; repeatable). result.log keeps a line without a file for the others, "
                "so that an insert keeps their stored bytes")
            ->type_name("PATTERN")
            ->allow_extra_args(false);
        extract
            ->add_option("--exclude", extractOptions->exclude,
                         "Leave out entries whose name matches PATTERN (repeatable)")
            ->type_name("PATTERN")
            ->allow_extra_args(false);
        extract
            ->add_option(
                "--entry", extractOptions->entries,
                "Write the entry named exactly NAME (with --include: the entries either "
                "chooses). A NAME or PATTERN that chooses no entry in any pack is named on "
                "standard error and the run ends with status 1, after the rest was "
                "extracted.")
            ->type_name("NAME")
            ->allow_extra_args(false);
        extract->add_flag("--keep-old-files", extractOptions->keepOldFiles,
                          "Leave files that already exist as they are (edited since an earlier "
                          "extraction, say); result.log still names them, so insert takes them");
        extract
            ->add_option(
                "--stdin-name", extractOptions->stdinName,
                "With '-' for a pack, read it from standard input and keep it as DIR/NAME, "
                "the source that result.log names")
            ->type_name("NAME");
    };
    AddRunOptions(extract, *extractOptions, "pack", addPacks, addExtractOptions);
    extract->footer(
        "Examples:\n  rpq extract -C out --include '*.tga' maps.rpq\n"
        "  rpq extract -C out maps.rpq --entry tree.tga --entry rock.tga\n"
        "  curl -s URL | rpq extract -C out - --stdin-name maps.rpq\n"
        "  rpq extract -C out --codepage cp1251 russian.rpq   # a Russian Windows's names\n"
        "  rpq extract -C out --codepage cp932 japanese.rpq   # Shift-JIS names");
    extract->callback([extractOptions, extract] {
        extractOptions->verbosity = VerbosityOf(extract);
        // A word after the first pack that names no pack is most likely an entry's name: it is
        // refused before anything is written, rather than failing after the packs before it.
        const RunOptions& options = *extractOptions;
        const std::vector<std::string>& packs = options.inputs;
        for (size_t i = 1; i < packs.size(); ++i) {
            if (packs[i] != "-" && !LooksLikePack(ExpandFileName(packs[i]))) {
                throw CLI::ValidationError("'" + packs[i] +
                                           "' is not a pack; to extract one entry use --entry " +
                                           packs[i]);
            }
        }
        const bool fromStdin = std::find(packs.begin(), packs.end(), "-") != packs.end();
        if (fromStdin && options.stdinName.empty())
            throw CLI::ValidationError(
                "a pack read from standard input ('-') needs --stdin-name "
                "NAME, the file it is kept as in DIR for a later insert");
        if (!fromStdin && !options.stdinName.empty())
            throw CLI::ValidationError(
                "--stdin-name names a pack read from standard input; "
                "give '-' among the packs");
        if (fromStdin && !IsPackCopyName(options.stdinName))
            throw CLI::ValidationError(
                "--stdin-name takes a plain file name other than "
                "result.log, not '" +
                options.stdinName + "'");
        std::vector<std::string> inputs = ExpandFileNames(packs), named = packs;
        if (fromStdin) {
            // Standard input is read once and kept in the target folder; the run takes that
            // copy for the pack, so that result.log names a file a later insert can read.
            std::string copy;
            try {
                MemoryStream bytes;
                ReadStandardInput(bytes, kMaxPackBytes);
                copy = KeepPackCopy(bytes, TargetDir(options), options.stdinName);
            } catch (const Error& e) {
                FailBeforeRun(options, ikPack, e);
            }
            for (size_t i = 0; i < packs.size(); ++i) {
                if (packs[i] == "-") {
                    inputs[i] = copy;
                    named[i] = options.stdinName;
                }
            }
        }
        Run(options, std::move(inputs), std::move(named), ikPack);
    });

    auto insertOptions = std::make_shared<RunOptions>();
    CLI::App* insert = app.add_subcommand(
        "insert", "Rebuild into DIR every pack that result logs (or a project list) name");
    CLI::Option* logs = nullptr;
    CLI::Option* list = nullptr;
    const auto addLogs = [insert, insertOptions, &logs, &list] {
        logs = insert->add_option("logs", insertOptions->inputs, "Result logs (.log)")
                   ->type_name("LOG");
        list = insert
                   ->add_option("--list", insertOptions->list,
                                "Project list (.lst): one result log per line")
                   ->type_name("LST");
    };
    const auto addInsertOptions = [insert, insertOptions] {
        insert->add_flag("-n,--dry-run", insertOptions->dryRun,
                         "Say for each entry what it would get (coded from which file, or kept "
                         "from the source); write nothing");
        insert->add_flag("--keep-unchanged", insertOptions->keepUnchanged,
                         "Keep the stored bytes of an entry whose file holds exactly its decoded "
                         "bytes, so that an untouched round trip gives back the same pack");
    };
    AddRunOptions(insert, *insertOptions, "log", addLogs, addInsertOptions);
    insert->footer("Example: rpq insert -C new --keep-unchanged out/result.log");
    logs->excludes(list);
    list->excludes(logs);
    insert->callback([insertOptions, insert, logs, list] {
        insertOptions->verbosity = VerbosityOf(insert);
        if (logs->count() == 0 && list->count() == 0) {
            throw CLI::RequiredError("LOG... or --list LST");
        }
        if (list->count() > 0) {
            // The list's entries are taken from the list's own folder when relative.
            std::vector<std::string> entries, asWritten;
            const std::string listPath = ExpandFileName(insertOptions->list);
            try {
                entries = LoadProjectList(listPath, &asWritten);
            } catch (const Error& e) {
                FailBeforeRun(*insertOptions, ikList, e, {{listPath, insertOptions->list}});
            }
            Run(*insertOptions, std::move(entries), std::move(asWritten), ikList);
        }
        Run(*insertOptions, ExpandFileNames(insertOptions->inputs), insertOptions->inputs, ikLog);
    });
}

}  // namespace rpq::cli
