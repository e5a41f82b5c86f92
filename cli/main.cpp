// rpq: the command-line front end. Every subcommand is a thin shell over the core library.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/help_format.h"
#include "cli/report.h"
#include "rpq_version.h"
#include "toolkit/console.h"
#include "toolkit/memory.h"

namespace {

// "rpq", "rpq codec", "rpq codec compress": the command as the user typed it.
std::string CommandPath(const CLI::App* command) {
    std::string path = command->get_name();
    for (const CLI::App* p = command->get_parent(); p != nullptr; p = p->get_parent())
        path = p->get_name() + " " + path;
    return path;
}

// The subcommands of `command`, one a line with what each does.
std::string CommandList(const CLI::App* command) {
    const std::vector<const CLI::App*> subs = command->get_subcommands({});
    size_t width = 0;
    for (const CLI::App* sub : subs)
        width = std::max(width, sub->get_name().size());
    std::string list = "Commands:\n";
    for (const CLI::App* sub : subs) {
        list += "  " + sub->get_name() + std::string(width + 2 - sub->get_name().size(), ' ') +
                sub->get_description() + "\n";
    }
    return list;
}

// True when `command` needs a subcommand and none was given.
bool WantsCommand(const CLI::App* command) {
    return command->get_require_subcommand_min() > 0 && command->get_subcommands().empty();
}

// An option as the usage line shows it: "PACK...", "LST" for positionals, "--list" otherwise.
std::string Shown(const CLI::Option* o) {
    if (o->nonpositional())
        return o->get_name();
    return o->get_type_name() + (o->get_items_expected_max() > 1 ? "..." : "");
}

// What is wrong with the command line, in the user's words. `command` is the deepest
// subcommand the parse reached; `extras` the arguments no option or subcommand took.
std::string Problem(const CLI::App* command, const std::vector<std::string>& extras,
                    const CLI::Error& e) {
    const bool wantsCommand = WantsCommand(command);
    if (!extras.empty()) {
        const std::string& first = extras.front();
        if (first.size() > 1 && first[0] == '-')
            return "unknown option '" + first + "'";
        return (wantsCommand ? "unknown command '" : "unexpected argument '") + first + "'";
    }
    if (wantsCommand)
        return "no command given";
    // The command's own options and those of the commands above it (-q, -v).
    std::vector<const CLI::Option*> options;
    for (const CLI::App* c = command; c != nullptr; c = c->get_parent()) {
        for (const CLI::Option* o : c->get_options())
            options.push_back(o);
    }
    for (const CLI::Option* o : options) {
        if (e.get_name() == "RequiredError" && o->get_required() && o->count() == 0) {
            std::string noun = o->get_type_name();
            std::transform(noun.begin(), noun.end(), noun.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            return "no " + noun + " given (" + Shown(o) + ")";
        }
        for (const CLI::Option* other : o->get_excludes()) {
            if (e.get_name() == "ExcludesError" && o->count() > 0 && other->count() > 0)
                return "give " + Shown(o) + " or " + Shown(other) + ", not both";
        }
    }
    return e.what();
}

// Every usage error: what is wrong, the commands when one is missing, and where to read more.
std::string UsageMessage(const CLI::App* app, const CLI::Error& e) {
    const CLI::App* command = app;
    while (!command->get_subcommands().empty())
        command = command->get_subcommands().front();
    const std::string path = CommandPath(command);
    std::string message = path + ": " + Problem(command, app->remaining(true), e) + "\n";
    if (WantsCommand(command))
        message += CommandList(command);
    return message + "Run '" + path + " --help' for more information.\n";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Extract and rebuild .rpq resource packs: unpack them into folders, rebuild them "
        "from the edited files, edit, compare and check them.",
        "rpq"};
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // "/dir/x.rpq" is a path on every system
    app.set_version_flag("--version", "rpq " RPQ_VERSION);
    app.failure_message(UsageMessage);
    app.formatter(rpq::cli::MakeHelpFormatter());
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.get_option("--version")->description("Show the version and exit");
    rpq::cli::AddVerbosityOptions(app);
    rpq::cli::AddCodecCommand(app);
    rpq::cli::AddDiffCommand(app);
    rpq::cli::AddPackCommands(app);
    rpq::cli::AddRunCommands(app);
    rpq::cli::AddEditCommands(app);
    rpq::cli::AddMountCommands(app);
    rpq::cli::AddHelpCommand(app);
    // After the commands, which would inherit it.
    app.footer(
        "Examples:\n  rpq extract -C out maps.rpq\n  rpq insert -C new out/result.log\n"
        "  rpq list maps.rpq");
    rpq::PrepareStandardStreams();
    rpq::KeepFreedMemory();
    std::vector<std::string> args = rpq::Utf8Arguments(argc, argv);
    std::vector<char*> utf8Argv;
    for (std::string& arg : args)
        utf8Argv.push_back(arg.data());
    try {
        app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? 0 : rpq::cli::kExitUsage;
    } catch (...) {
        // A command's own status, or an error no command caught.
        return rpq::cli::ExitStatusFor(std::current_exception());
    }
    return rpq::cli::kExitOk;
}
