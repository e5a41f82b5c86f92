// rpq list / rpq verify: look into packs without writing anything.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "packs/pack_format.h"
#include "packs/verify.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq::cli {

namespace {

void PrintTable(const PackListing& listing, const CodePage& names) {
    struct Row {
        std::string index, offset, packed, unpacked, name;
    };
    std::vector<Row> rows;
    rows.reserve(listing.Entries.size() + 1);
    rows.push_back({"Index", "Offset", "Packed", "Unpacked", "Name"});
    for (size_t i = 0; i < listing.Entries.size(); ++i) {
        const TPackEntry& e = listing.Entries[i];
        rows.push_back({std::to_string(i), std::to_string(e.Offset), std::to_string(e.PackedSize),
                        std::to_string(e.UnpackedSize), DisplayName(names.Decode(e.EntryName()))});
    }
    size_t w[4] = {0, 0, 0, 0};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.index.size());
        w[1] = std::max(w[1], r.offset.size());
        w[2] = std::max(w[2], r.packed.size());
        w[3] = std::max(w[3], r.unpacked.size());
    }
    for (const Row& r : rows) {
        std::printf("%*s  %*s  %*s  %*s  %s\n", static_cast<int>(w[0]), r.index.c_str(),
                    static_cast<int>(w[1]), r.offset.c_str(), static_cast<int>(w[2]),
                    r.packed.c_str(), static_cast<int>(w[3]), r.unpacked.c_str(), r.name.c_str());
    }
}

// The stored bytes of a name in hex, so that entries whose decoded names print alike differ.
std::string HexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

void PrintJson(const PackListing& listing, const CodePage& names) {
    if (listing.Entries.empty()) {
        std::printf("[]\n");
        return;
    }
    std::printf("[\n");
    for (size_t i = 0; i < listing.Entries.size(); ++i) {
        const TPackEntry& e = listing.Entries[i];
        const std::string name = e.EntryName();
        std::printf(
            "  {\"index\": %zu, \"name\": %s, \"name_bytes\": \"%s\", \"offset\": %d, "
            "\"packed_size\": %d, \"unpacked_size\": %d}%s\n",
            i, JsonString(names.Decode(name)).c_str(), HexBytes(name).c_str(), e.Offset,
            e.PackedSize, e.UnpackedSize, i + 1 < listing.Entries.size() ? "," : "");
    }
    std::printf("]\n");
}

std::string Counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct ListOptions {
    bool json = false;
    std::string pack;
    std::string codePage = "auto";
};

struct VerifyOptions {
    std::vector<std::string> packs;
    std::string codePage = "auto";
};

}  // namespace

void AddPackCommands(CLI::App& app) {
    auto listOptions = std::make_shared<ListOptions>();
    CLI::App* list =
        app.add_subcommand("list", "Show the directory of a pack: index, offset, sizes, name");
    list->add_flag("--json", listOptions->json, "Print a JSON array instead of a table");
    list->add_option("pack", listOptions->pack, "Resource pack (.rpq)")
        ->required()
        ->type_name("PACK");
    AddCodePageOption(list, listOptions->codePage);
    list->footer("Example: rpq list --codepage cp932 --json japanese.rpq");
    list->callback([listOptions] {
        PackListing listing;
        try {
            listing = ListPack(listOptions->pack);
        } catch (Error& e) {
            e.AddPlace(listOptions->pack, listOptions->pack);
            std::fprintf(stderr, "%s\n", e.what());
            throw CommandExit{kExitError};
        }
        if (listOptions->json) {
            PrintJson(listing, CodePage(listOptions->codePage));
        } else {
            PrintTable(listing, CodePage(listOptions->codePage));
        }
        throw CommandExit{kExitOk};
    });

    auto verifyOptions = std::make_shared<VerifyOptions>();
    CLI::App* verify = app.add_subcommand(
        "verify", "Decode every entry in memory and report damaged or wrongly sized ones");
    verify->add_option("packs", verifyOptions->packs, "Resource packs (.rpq)")
        ->required()
        ->type_name("PACK");
    AddCodePageOption(verify, verifyOptions->codePage);
    verify->callback([verifyOptions] {
        const CodePage names(verifyOptions->codePage);
        bool bad = false;
        for (const std::string& pack : verifyOptions->packs) {
            try {
                uint32_t count = 0;
                const std::vector<EntryProblem> problems = VerifyPackFile(pack, &count, names);
                for (const EntryProblem& p : problems) {
                    std::printf("%s: entry %u %s: %s\n", pack.c_str(), p.Index,
                                QuotedName(p.Name).c_str(), p.Problem.c_str());
                }
                std::printf(
                    "%s: %s, %s\n", pack.c_str(), Counted(count, "entry", "entries").c_str(),
                    problems.empty() ? "no problems"
                                     : Counted(problems.size(), "problem", "problems").c_str());
                bad = bad || !problems.empty();
            } catch (const EFOpenError& e) {
                std::fflush(stdout);
                std::fprintf(stderr, "%s\n", e.what());  // the message names the pack
                bad = true;
            } catch (const Error& e) {
                std::fflush(stdout);
                std::fprintf(stderr, "%s: %s\n", pack.c_str(), e.what());
                bad = true;
            }
        }
        throw CommandExit{bad ? kExitError : kExitOk};
    });
}

}  // namespace rpq::cli
