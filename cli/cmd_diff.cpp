// rpq diff: what differs between the entries of two packs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/report.h"
#include "packs/diff.h"
#include "packs/pack_format.h"

namespace rpq::cli {

namespace {

// Exit statuses of diff, as of cmp and diff: 0 the same, 1 different, 2 trouble.
constexpr int kExitSame = 0;
// A difference is not trouble, so scripts can tell the two apart.
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

// The option values are filled in by CLI parsing and shared with the callback through a
// shared_ptr.
struct DiffOptions {
    bool json = false;
    std::string a, b;
    std::string codePage = "auto";
};

// Prints one line per name, grouped in a fixed order. Stored names are decoded through the code
// page before DisplayName shows them.
void PrintText(const PackDiff& diff, const CodePage& names) {
    auto shown = [&](const std::string& name) { return DisplayName(names.Decode(name)); };
    for (const std::string& name : diff.OnlyInA)
        std::printf("only in A: %s\n", shown(name).c_str());
    for (const std::string& name : diff.OnlyInB)
        std::printf("only in B: %s\n", shown(name).c_str());
    for (const std::string& name : diff.Changed)
        std::printf("changed: %s\n", shown(name).c_str());
    for (const RenamedEntry& r : diff.Renamed)
        std::printf("renamed: %s -> %s\n", shown(r.From).c_str(), shown(r.To).c_str());
}

// Each name goes in as JsonName renders it with the code page.
Json NamesJson(const std::vector<std::string>& stored, const CodePage& names) {
    Json list = Json::array();
    for (const std::string& name : stored)
        list.push_back(JsonName(name, names));
    return list;
}

// Beside the lists, "equal" holds the number of equal entries, not a flag.
Json DiffJson(const DiffOptions& options, const PackDiff& diff, const CodePage& names) {
    Json doc = JsonDocument("diff");
    doc["a"] = options.a;
    doc["b"] = options.b;
    doc["codepage"] = names.Name();
    doc["only_in_a"] = NamesJson(diff.OnlyInA, names);
    doc["only_in_b"] = NamesJson(diff.OnlyInB, names);
    doc["changed"] = NamesJson(diff.Changed, names);
    Json renamed = Json::array();
    for (const RenamedEntry& r : diff.Renamed)
        renamed.push_back({{"from", JsonName(r.From, names)}, {"to", JsonName(r.To, names)}});
    doc["renamed"] = std::move(renamed);
    doc["equal"] = diff.Equal;
    return doc;
}

}  // namespace

void AddDiffCommand(CLI::App& app) {
    auto options = std::make_shared<DiffOptions>();
    CLI::App* diff = app.add_subcommand(
        "diff", "Compare the entries of two packs by name and content; exit 1 when they differ");
    diff->add_flag("--json", options->json, "Print a JSON document instead of lines");
    diff->add_option("A", options->a, "Resource pack A (.rpq)")->required()->type_name("PACK");
    diff->add_option("B", options->b, "Resource pack B (.rpq)")->required()->type_name("PACK");
    AddCodePageOption(diff, options->codePage);
    diff->footer("Example: rpq diff --codepage cp1251 old.rpq new.rpq");
    diff->callback([options] {
        PackDiff result;
        try {
            result = DiffPacks(options->a, options->b);
        } catch (...) {
            // A failure while reading either pack exits with status 2, and the message names both
            // paths as given.
            Failed({{options->a, options->a}, {options->b, options->b}}, nullptr, kExitTrouble);
        }
        // The code page serves only to show names; DiffPacks compares the stored bytes.
        const CodePage names(options->codePage);
        if (options->json)
            PrintJson(DiffJson(*options, result, names));
        else
            PrintText(result, names);
        // Standard output is flushed first, so the summary on standard error follows the listing
        // when both go to one terminal.
        std::fflush(stdout);
        // The wording depends on the count: 1 gives "1 entry differs, 3 equal", any other count
        // "entries differ".
        const size_t differing = result.Differing();
        std::fprintf(stderr, "%zu %s, %zu equal\n", differing,
                     differing == 1 ? "entry differs" : "entries differ", result.Equal);
        // The exit status is 0 when nothing differs and 1 otherwise; the status for trouble was
        // already used above.
        throw CommandExit{differing == 0 ? kExitSame : kExitDifferent};
    });
}

}  // namespace rpq::cli
