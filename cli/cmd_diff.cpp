// rpq diff: what differs between the entries of two packs.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "packs/diff.h"
#include "packs/pack_format.h"

namespace rpq::cli {

namespace {

// Exit statuses of diff, as of cmp and diff: 0 the same, 1 different, 2 trouble.
constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

void PrintText(const PackDiff& diff) {
    for (const std::string& name : diff.OnlyInA)
        std::printf("only in A: %s\n", DisplayName(name).c_str());
    for (const std::string& name : diff.OnlyInB)
        std::printf("only in B: %s\n", DisplayName(name).c_str());
    for (const std::string& name : diff.Changed)
        std::printf("changed: %s\n", DisplayName(name).c_str());
    for (const RenamedEntry& r : diff.Renamed)
        std::printf("renamed: %s -> %s\n", DisplayName(r.From).c_str(), DisplayName(r.To).c_str());
}

std::string JsonNames(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + JsonString(names[i]);
    return out + "]";
}

void PrintJson(const PackDiff& diff) {
    std::string renamed = "[";
    for (size_t i = 0; i < diff.Renamed.size(); ++i) {
        renamed += (i ? ", {\"from\": " : "{\"from\": ") + JsonString(diff.Renamed[i].From) +
                   ", \"to\": " + JsonString(diff.Renamed[i].To) + "}";
    }
    renamed += "]";
    std::printf(
        "{\n  \"only_in_a\": %s,\n  \"only_in_b\": %s,\n  \"changed\": %s,\n  \"renamed\": %s,\n"
        "  \"equal\": %zu\n}\n",
        JsonNames(diff.OnlyInA).c_str(), JsonNames(diff.OnlyInB).c_str(),
        JsonNames(diff.Changed).c_str(), renamed.c_str(), diff.Equal);
}

struct DiffOptions {
    bool json = false;
    std::string a, b;
    std::string codePage = "auto";
};

// The names of the result decoded from the packs' code page, as `rpq list` shows them.
void DecodeNames(PackDiff& diff, const CodePage& names) {
    for (auto* list : {&diff.OnlyInA, &diff.OnlyInB, &diff.Changed}) {
        for (std::string& name : *list)
            name = names.Decode(name);
    }
    for (RenamedEntry& r : diff.Renamed) {
        r.From = names.Decode(r.From);
        r.To = names.Decode(r.To);
    }
}

}  // namespace

void AddDiffCommand(CLI::App& app) {
    auto options = std::make_shared<DiffOptions>();
    CLI::App* diff = app.add_subcommand(
        "diff", "Compare the entries of two packs by name and content; exit 1 when they differ");
    diff->add_flag("--json", options->json, "Print a JSON object instead of lines");
    diff->add_option("A", options->a, "Resource pack A (.rpq)")->required()->type_name("PACK");
    diff->add_option("B", options->b, "Resource pack B (.rpq)")->required()->type_name("PACK");
    AddCodePageOption(diff, options->codePage);
    diff->footer("Example: rpq diff --codepage cp1251 old.rpq new.rpq");
    diff->callback([options] {
        PackDiff result;
        try {
            result = DiffPacks(options->a, options->b);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            throw CommandExit{kExitTrouble};
        }
        DecodeNames(result, CodePage(options->codePage));
        if (options->json)
            PrintJson(result);
        else
            PrintText(result);
        std::fflush(stdout);
        const size_t differing = result.Differing();
        std::fprintf(stderr, "%zu %s, %zu equal\n", differing,
                     differing == 1 ? "entry differs" : "entries differ", result.Equal);
        throw CommandExit{differing == 0 ? kExitSame : kExitDifferent};
    });
}

}  // namespace rpq::cli
