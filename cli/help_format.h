// The help of rpq and its commands, laid out as git and the GNU tools lay theirs out: a usage
// line, what the command does, its arguments and options with their value names, its examples,
// all within 80 columns.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace rpq::cli {

// The formatter every command of `app` uses (set on `app` before its subcommands are added, so
// that they inherit it).
std::shared_ptr<CLI::FormatterBase> MakeHelpFormatter();

// `text` wrapped at word boundaries to lines of at most `width` columns (bytes, the help being
// ASCII), every line but the first indented by `indent` blanks.
std::string WrapText(const std::string& text, size_t indent, size_t width);

// rpq help [COMMAND]: the help of rpq, or of one of its commands (as `rpq COMMAND --help`).
void AddHelpCommand(CLI::App& app);

}  // namespace rpq::cli
