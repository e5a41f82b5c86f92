#include "cli/help_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace rpq::cli {

namespace {

constexpr size_t kWidth = 80;
constexpr size_t kColumn = 24;  // where the descriptions of a list begin

// "rpq", "rpq codec", "rpq codec compress": the command as the user types it.
std::string CommandPath(const CLI::App* command) {
    std::string path = command->get_name();
    for (const CLI::App* p = command->get_parent(); p != nullptr; p = p->get_parent())
        path = p->get_name() + " " + path;
    return path;
}

bool TakesValue(const CLI::Option* o) {
    return o->get_type_size_max() > 0;
}

bool Repeats(const CLI::Option* o) {
    return o->get_items_expected_max() > 1;
}

// A positional argument as the usage line and the list show it: "PACK...", "OLD"; by its own
// name when another argument of the command has the same value name ("A", "B" of two packs).
std::string ArgumentName(const CLI::App* command, const CLI::Option* o) {
    std::string name = o->get_type_name();
    const bool shared = !command
                             ->get_options([o](const CLI::Option* other) {
                                 return other != o && other->get_positional() &&
                                        other->get_type_name() == o->get_type_name();
                             })
                             .empty();
    if (name.empty() || shared) {
        name = o->get_name();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return Repeats(o) ? name + "..." : name;
}

// The value name of an option, without the choices a check may have added ("NAME" of
// "NAME:{rle,lzss,none}").
std::string ValueName(const CLI::Option* o) {
    const std::string name = o->get_type_name();
    return name.substr(0, name.find(':'));
}

// An option as the list shows it: "-C, --directory DIR", "--json".
std::string OptionNames(const CLI::Option* o) {
    std::string names;
    for (const std::string& s : o->get_snames())
        names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : o->get_lnames())
        names += (names.empty() ? "--" : ", --") + l;
    if (TakesValue(o))
        names += " " + ValueName(o);
    return names;
}

std::string OptionDescription(const CLI::Option* o) {
    std::string text = o->get_description();
    if (TakesValue(o) && !o->get_default_str().empty())
        text += " (default: " + o->get_default_str() + ")";
    if (Repeats(o) && o->nonpositional())
        text += " Repeatable.";
    return text;
}

// One entry of a list: the term, then its description from column kColumn on (on a line of its
// own when the term reaches that far).
std::string ListEntry(const std::string& term, const std::string& description) {
    std::string line = "  " + term;
    if (line.size() + 2 <= kColumn) {
        line.append(kColumn - line.size(), ' ');
    } else {
        line += "\n" + std::string(kColumn, ' ');
    }
    return line + WrapText(description, kColumn, kWidth - kColumn + kColumn) + "\n";
}

bool IsHelpOption(const CLI::Option* o) {
    return o->check_lname("help");
}

// The usage line: the command, "[options]" when it has any beyond --help, its command or its
// arguments, optional ones in brackets, and an argument that excludes an option shown with it as
// a choice: "(LOG... | --list LST)".
std::string UsageLine(const CLI::App* app) {
    std::string usage = "usage: " + CommandPath(app);
    const std::vector<const CLI::Option*> options =
        app->get_options([](const CLI::Option* o) { return o->nonpositional(); });
    const bool more = std::any_of(options.begin(), options.end(),
                                  [](const CLI::Option* o) { return !IsHelpOption(o); });
    if (more)
        usage += " [options]";
    if (!app->get_subcommands({}).empty())
        usage += " COMMAND [ARGS]";
    for (const CLI::Option* o :
         app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        std::string shown = ArgumentName(app, o);
        for (const CLI::Option* other : o->get_excludes()) {
            if (other->nonpositional())
                shown += " | " + OptionNames(other);
        }
        if (!o->get_excludes().empty())
            shown = "(" + shown + ")";
        else if (!o->get_required())
            shown = "[" + shown + "]";
        usage += " " + shown;
    }
    return WrapText(usage, 7, kWidth) + "\n";
}

// The footer of a command: its examples, each on a line of its own under a heading.
std::string Footer(const CLI::App* app) {
    std::string footer = app->get_footer();
    if (footer.empty())
        return {};
    for (const char* heading : {"Example: ", "Examples: "}) {
        if (footer.starts_with(heading)) {
            std::string head(heading);
            head.pop_back();
            footer = head + "\n  " + footer.substr(head.size() + 1);
        }
    }
    if (footer.back() != '\n')
        footer += '\n';
    return "\n" + footer;
}

class HelpFormatter final : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string help =
            UsageLine(app) + "\n" + WrapText(app->get_description(), 0, kWidth) + "\n";

        const std::vector<const CLI::Option*> arguments =
            app->get_options([](const CLI::Option* o) { return o->get_positional(); });
        if (!arguments.empty()) {
            help += "\nArguments:\n";
            for (const CLI::Option* o : arguments)
                help += ListEntry(ArgumentName(app, o), o->get_description());
        }
        const std::vector<const CLI::App*> commands = app->get_subcommands({});
        if (!commands.empty()) {
            help += "\nCommands:\n";
            for (const CLI::App* sub : commands)
                help += ListEntry(sub->get_name(), sub->get_description());
        }
        help += "\nOptions:\n";
        for (const CLI::Option* o :
             app->get_options([](const CLI::Option* o) { return o->nonpositional(); }))
            help += ListEntry(OptionNames(o), OptionDescription(o));

        help += Footer(app);
        if (app->get_parent() == nullptr) {
            help += "\n" +
                    WrapText("Run '" + app->get_name() + " help COMMAND' (or '" + app->get_name() +
                                 " COMMAND --help') for the arguments and options of a command.",
                             0, kWidth) +
                    "\n";
        }
        return help;
    }
};

}  // namespace

std::string WrapText(const std::string& text, size_t indent, size_t width) {
    std::string out;
    size_t column = indent;  // the first line continues where its caller left it
    size_t start = 0;
    bool lineEmpty = true;
    while (start < text.size()) {
        if (text[start] == '\n') {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
            ++start;
            continue;
        }
        size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!lineEmpty && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = word.empty() && lineEmpty;
        start = end < text.size() && text[end] == ' ' ? end + 1 : end;
    }
    return out;
}

std::shared_ptr<CLI::FormatterBase> MakeHelpFormatter() {
    return std::make_shared<HelpFormatter>();
}

void AddHelpCommand(CLI::App& app) {
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* help = app.add_subcommand("help", "Show the help of rpq or of one of its commands");
    help->add_option("command", *words, "The command (\"codec compress\" as two words)")
        ->type_name("COMMAND");
    help->footer("Example: rpq help extract");
    help->callback([&app, words] {
        const CLI::App* command = &app;
        for (const std::string& word : *words) {
            const CLI::App* sub = nullptr;
            for (const CLI::App* candidate : command->get_subcommands({})) {
                if (candidate->get_name() == word)
                    sub = candidate;
            }
            if (sub == nullptr) {
                std::fprintf(stderr,
                             "rpq help: unknown command '%s'\nRun 'rpq --help' for the commands.\n",
                             word.c_str());
                throw CommandExit{kExitUsage};
            }
            command = sub;
        }
        // Straight from the formatter: App::help would show the help of the command that ran,
        // which is this one.
        const std::string text = command->get_formatter()->make_help(command, command->get_name(),
                                                                     CLI::AppFormatMode::Normal);
        std::fputs(text.c_str(), stdout);
        throw CommandExit{kExitOk};
    });
}

}  // namespace rpq::cli
