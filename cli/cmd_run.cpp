// rpq extract / rpq insert: the run over packs, result logs or a project list, into a target
// directory given with -C (the current directory by default).
#include <cstdio>
#include <string>
#include <vector>

#include "batch/result_log.h"
#include "batch/run.h"
#include "batch/run_state.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "cli/terminal_feedback.h"
#include "toolkit/codepage.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/pattern.h"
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
    bool dryRun = false, keepUnchanged = false;  // insert
    std::string codePage = "auto";
    Verbosity verbosity = Verbosity::Normal;
};

// The entries an extraction writes: those matching an --include pattern (all when there is
// none) and no --exclude pattern. The names are UTF-8 but with the raw code page, whose names
// are the stored bytes and match byte by byte.
EntryFilter MakeFilter(const RunOptions& options, const CodePage& names) {
    if (options.include.empty() && options.exclude.empty())
        return {};
    const PatternUnit unit = names.IsRaw() ? PatternUnit::Byte : PatternUnit::Utf8Character;
    auto read = [unit](const std::vector<std::string>& texts) {
        std::vector<NamePattern> patterns;
        for (const std::string& text : texts)
            patterns.emplace_back(text, unit);
        return patterns;
    };
    std::vector<NamePattern> include = read(options.include), exclude = read(options.exclude);
    return [include = std::move(include), exclude = std::move(exclude)](std::string_view name) {
        auto any = [&](const std::vector<NamePattern>& patterns) {
            for (const NamePattern& pattern : patterns) {
                if (pattern.Matches(name))
                    return true;
            }
            return false;
        };
        return (include.empty() || any(include)) && !any(exclude);
    };
}

// Runs `inputs` of `kind` into `dir` and throws CommandExit with the process's status. `named`:
// the same inputs as the user gave them, for messages.
[[noreturn]] void Run(const RunOptions& options, std::vector<std::string> inputs,
                      std::vector<std::string> named, TInputKind kind) {
    TerminalFeedback feedback(options.verbosity);
    // The files an error may name: the inputs and the target folder, as given.
    std::vector<NamedFile> files;
    for (size_t i = 0; i < inputs.size(); ++i)
        files.push_back({inputs[i], i < named.size() ? named[i] : inputs[i]});
    files.push_back({ExpandFileName(options.dir.empty() ? std::string(".") : options.dir),
                     options.dir.empty() ? std::string(".") : options.dir});
    try {
        RunState state;
        RunRequest request;
        request.Inputs = std::move(inputs);
        request.Named = std::move(named);
        request.FKind = kind;
        request.TargetDir = ExpandFileName(options.dir.empty() ? std::string(".") : options.dir);
        request.Names = CodePage(options.codePage);
        request.KeepGoing = options.keepGoing;
        request.Filter = MakeFilter(options, request.Names);
        request.DryRun = options.dryRun;
        request.KeepUnchanged = options.keepUnchanged;
        request.KeepOldFiles = options.keepOldFiles;
        std::vector<InputFailure> failures;
        const RunOutcome outcome = RunBatch(state, feedback, request, &failures);
        feedback.FinishStatus();
        // Entries written with the wrong size or kept from damaged blocks make a run that
        // otherwise completed end with status 1, named on standard error.
        const bool damaged = outcome != RunOutcome::Empty && feedback.ReportDamage();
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
                                 state.DryCompressed,
                                 state.DryCompressed == 1 ? "entry" : "entries", state.DryKept);
                    throw CommandExit{kExitOk};
                }
                if (damaged)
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
    } catch (const Error&) {
        // The files written before the error stay: the damaged ones among them are named.
        feedback.FinishStatus();
        feedback.ReportDamage();
        Failed(files);
    } catch (...) {
        Failed(files, &feedback);
    }
}

std::vector<std::string> Absolute(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const std::string& p : paths)
        out.push_back(ExpandFileName(p));
    return out;
}

}  // namespace

void AddRunCommands(CLI::App& app) {
    auto extractOptions = std::make_shared<RunOptions>();
    CLI::App* extract = app.add_subcommand(
        "extract", "Unpack packs into DIR/<pack>/<EXT>/<name> and write DIR/result.log");
    extract
        ->add_option("-C,--directory", extractOptions->dir,
                     "Target directory (created if missing; default: current directory)")
        ->type_name("DIR");
    extract->add_option("packs", extractOptions->inputs, "Resource packs (.rpq)")
        ->required()
        ->type_name("PACK");
    extract->add_flag("-k,--keep-going", extractOptions->keepGoing,
                      "Go on with the next pack when one fails; list the failures at the end");
    extract
        ->add_option("--include", extractOptions->include,
                     "Write only entries whose name matches PATTERN (shell-style, letter case "
                     "ignored; repeatable). result.log keeps a line without a file for the others, "
                     "so that an insert keeps their stored bytes")
        ->type_name("PATTERN");
    extract
        ->add_option("--exclude", extractOptions->exclude,
                     "Leave out entries whose name matches PATTERN (repeatable)")
        ->type_name("PATTERN");
    extract->add_flag("--keep-old-files", extractOptions->keepOldFiles,
                      "Leave files that already exist as they are (edited since an earlier "
                      "extraction, say); result.log still names them, so insert takes them");
    AddCodePageOption(extract, extractOptions->codePage);
    extract->footer(
        "Examples:\n  rpq extract -C out --include '*.tga' maps.rpq\n"
        "  rpq extract -C out --codepage cp1251 russian.rpq   # a Russian Windows's names\n"
        "  rpq extract -C out --codepage cp932 japanese.rpq   # Shift-JIS names");
    extract->callback([extractOptions, extract] {
        extractOptions->verbosity = VerbosityOf(extract);
        Run(*extractOptions, Absolute(extractOptions->inputs), extractOptions->inputs, ikPack);
    });

    auto insertOptions = std::make_shared<RunOptions>();
    CLI::App* insert = app.add_subcommand(
        "insert", "Rebuild into DIR every pack that result logs (or a project list) name");
    insert
        ->add_option("-C,--directory", insertOptions->dir,
                     "Target directory (created if missing; default: current directory)")
        ->type_name("DIR");
    CLI::Option* logs =
        insert->add_option("logs", insertOptions->inputs, "Result logs (.log)")->type_name("LOG");
    CLI::Option* list = insert
                            ->add_option("--list", insertOptions->list,
                                         "Project list (.lst): one result log per line")
                            ->type_name("LST");
    insert->add_flag("-k,--keep-going", insertOptions->keepGoing,
                     "Go on with the next log when one fails; list the failures at the end");
    insert->add_flag("-n,--dry-run", insertOptions->dryRun,
                     "Say for each entry what it would get (coded from which file, or kept from "
                     "the source); write nothing");
    insert->add_flag("--keep-unchanged", insertOptions->keepUnchanged,
                     "Keep the stored bytes of an entry whose file holds exactly its decoded "
                     "bytes, so that an untouched round trip gives back the same pack");
    AddCodePageOption(insert, insertOptions->codePage);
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
            } catch (...) {
                Failed({{listPath, insertOptions->list}});
            }
            Run(*insertOptions, std::move(entries), std::move(asWritten), ikList);
        }
        Run(*insertOptions, Absolute(insertOptions->inputs), insertOptions->inputs, ikLog);
    });
}

}  // namespace rpq::cli
