// The subcommands of `rpq`. Each Add*Command registers its subcommand on the app; the callback
// it installs runs the command and throws CommandExit with the process's exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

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

void AddCodecCommand(CLI::App& app);  // rpq codec compress|decompress [--alg rle|lzss|none]
void AddDiffCommand(CLI::App& app);   // rpq diff [--json] A B
void AddPackCommands(CLI::App& app);  // rpq list|verify|info [--json] PACK...; rpq cat PACK NAME...
void AddRunCommands(CLI::App& app);   // rpq extract [-C DIR] PACK...; rpq insert [-C DIR] ...
void AddEditCommands(CLI::App& app);  // rpq create|add|delete|rename

}  // namespace rpq::cli
