// The subcommands of `rpq`. Each Add*Command registers its subcommand on the app; the callback
// it installs runs the command and throws CommandExit with the process's exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/terminal_feedback.h"
#include "toolkit/codepage.h"
#include "toolkit/errors.h"

namespace rpq::cli {

// Exit statuses: 0 success, 1 an error of the tool (message on standard error), 2 a usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

struct CommandExit {
    int status;
};

// --codepage CP on `command`, stored in `value` ("auto" unless given); an unknown code page is
// a usage error.
inline void AddCodePageOption(CLI::App* command, std::string& value) {
    command
        ->add_option("--codepage", value,
                     "Code page of the entry names: auto (UTF-8 when valid, else cp1252), raw "
                     "(bytes as they are), or cp1252, cp1251, cp932, cp936, cp949, ...")
        ->type_name("CP")
        ->default_str("auto")
        ->check([](const std::string& name) {
            try {
                CodePage check(name);
                return std::string();
            } catch (const Error& e) {
                return std::string(e.what());
            }
        });
}

// -q/--quiet and -v/--verbose on `app`, the top-level command; every command takes them, before
// or after its own name, since the commands pass the options they do not know on to `app`.
inline void AddVerbosityOptions(CLI::App& app) {
    app.fallthrough();
    const std::string quietHelp =
        "Print only errors and the closing summary: no results lines and no status";
    const std::string verboseHelp =
        "Also write every status line (one per entry) to standard error, wherever it leads; by "
        "default a file or a pipe gets none";
    CLI::Option* quiet = app.add_flag("-q,--quiet", quietHelp);
    CLI::Option* verbose = app.add_flag("-v,--verbose", verboseHelp);
    quiet->excludes(verbose);
    verbose->excludes(quiet);
}

// The verbosity that `command` was run with: -q or -v on the top-level command, else normal.
inline Verbosity VerbosityOf(const CLI::App* command) {
    while (command->get_parent() != nullptr)
        command = command->get_parent();
    if (command->get_option("--quiet")->count() > 0)
        return Verbosity::Quiet;
    if (command->get_option("--verbose")->count() > 0)
        return Verbosity::Verbose;
    return Verbosity::Normal;
}

void AddCodecCommand(CLI::App& app);  // rpq codec compress|decompress [--alg rle|lzss|none]
void AddDiffCommand(CLI::App& app);   // rpq diff [--json] A B
void AddPackCommands(CLI::App& app);  // rpq list|verify|info [--json] PACK...; rpq cat PACK NAME...
void AddRunCommands(CLI::App& app);   // rpq extract [-C DIR] PACK...; rpq insert [-C DIR] ...
void AddEditCommands(CLI::App& app);  // rpq create|add|delete|rename
void AddMountCommands(CLI::App& app);  // rpq mount PACK DIR; rpq umount DIR; rpq sync DIR

}  // namespace rpq::cli
