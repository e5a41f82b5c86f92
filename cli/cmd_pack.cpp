// rpq list / rpq verify / rpq info / rpq cat: look into packs without writing anything.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/report.h"
#include "packs/info.h"
#include "packs/pack_format.h"
#include "packs/verify.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq::cli {

namespace {

// Builds every row as strings first, header included, so each numeric column can be padded to its
// widest cell. Those columns are right-aligned with %*s, and the name column comes last without
// padding.
void PrintTable(const PackListing& listing, const CodePage& names) {
    struct Row {
        std::string index, offset, packed, unpacked, name;
    };
    std::vector<Row> rows;
    // One slot more than the entries, for the header row.
    rows.reserve(listing.Entries.size() + 1);
    rows.push_back({"Index", "Offset", "Packed", "Unpacked", "Name"});
    for (size_t i = 0; i < listing.Entries.size(); ++i) {
        const TPackEntry& e = listing.Entries[i];
        rows.push_back({std::to_string(i), std::to_string(e.Offset), std::to_string(e.PackedSize),
                        std::to_string(e.UnpackedSize), DisplayName(names.Decode(e.EntryName()))});
    }
    // Only the four numeric columns are measured; the name is last and needs no width. For
    // example, with 12 entries the Index column is 5 wide, because "Index" is longer than "11".
    size_t w[4] = {0, 0, 0, 0};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.index.size());
        w[1] = std::max(w[1], r.offset.size());
        w[2] = std::max(w[2], r.packed.size());
        w[3] = std::max(w[3], r.unpacked.size());
    }
    for (const Row& r : rows) {
        // Two spaces separate the columns. An index of 3 under a width of 5 prints as "    3".
        std::printf("%*s  %*s  %*s  %*s  %s\n", static_cast<int>(w[0]), r.index.c_str(),
                    static_cast<int>(w[1]), r.offset.c_str(), static_cast<int>(w[2]),
                    r.packed.c_str(), static_cast<int>(w[3]), r.unpacked.c_str(), r.name.c_str());
    }
}

// The JSON form of list: the pack as the user named it, the code page's name, the entry count and
// one object per entry. Each object merges JsonName's name fields with the index, offset and
// sizes.
Json ListJson(const std::string& pack, const PackListing& listing, const CodePage& names) {
    Json doc = JsonDocument("list");
    doc["pack"] = pack;
    doc["codepage"] = names.Name();
    doc["entry_count"] = listing.EntryCount;
    Json entries = Json::array();
    for (size_t i = 0; i < listing.Entries.size(); ++i) {
        const TPackEntry& e = listing.Entries[i];
        Json entry = {{"index", i}};
        entry.update(JsonName(e.EntryName(), names));
        entry["offset"] = e.Offset;
        entry["packed_size"] = e.PackedSize;
        entry["unpacked_size"] = e.UnpackedSize;
        entries.push_back(std::move(entry));
    }
    doc["entries"] = std::move(entries);
    return doc;
}

// The switch covers the five named kinds. A value outside them, such as an integer cast to
// ProblemKind, falls through to "damaged".
const char* KindName(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::UnsafeName:
            return "unsafe_name";
        case ProblemKind::PastEnd:
            return "past_end";
        case ProblemKind::Damaged:
            return "damaged";
        case ProblemKind::TooLarge:
            return "too_large";
        case ProblemKind::WrongSize:
            return "wrong_size";
    }
    return "damaged";
}

// name_bytes carries the stored name bytes in hex, so an entry whose name does not decode can
// still be told apart from the others.
Json ProblemsJson(const std::vector<EntryProblem>& problems) {
    Json list = Json::array();
    for (const EntryProblem& p : problems) {
        list.push_back({{"index", p.Index},
                        {"name", p.Name},
                        {"name_bytes", HexBytes(p.StoredName)},
                        {"kind", KindName(p.Kind)},
                        {"problem", p.Problem}});
    }
    return list;
}

// Picks the singular only for exactly one: Counted(1, "entry", "entries") gives "1 entry", and 0
// gives "0 entries".
std::string Counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The packs a command reads, by the names the user gave: "-" is standard input, read to its end
// into memory at the first "-" (a pipe can be read only once, and entries are read out of order)
// and the same bytes for every later "-". A FIFO given by name is refused as any file that is not
// a regular one.
class PackInputs {
  public:
    // The pack `name`, at position 0 (EFOpenError, EReadError).
    Stream& Open(const std::string& name) {
        // Each named open replaces file_, which destroys the FileStream opened before it. A
        // reference returned by an earlier Open is therefore valid only until the next Open of a
        // named file.
        if (name != "-") {
            file_ = std::make_unique<FileStream>(name, FileStream::Mode::OpenRead);
            return *file_;
        }
        // Only the first "-" reads standard input, capped at kMaxPackBytes; later ones reuse the
        // same bytes.
        if (!standardInput_) {
            auto bytes = std::make_unique<MemoryStream>();
            ReadStandardInput(*bytes, kMaxPackBytes);
            standardInput_ = std::move(bytes);
        }
        // Rewound on every call, so each reader of "-" starts at the first byte even after an
        // earlier reader moved the position.
        standardInput_->Seek(0);
        return *standardInput_;
    }

  private:
    // The last named file opened, owned here so the stream stays open while a reader uses it.
    std::unique_ptr<FileStream> file_;
    // Standard input's bytes, null until the first "-" is opened.
    std::unique_ptr<MemoryStream> standardInput_;
};

// Puts the pack, as the user named it, in front of `e`, unless the message names it already (an
// open error). Standard input's "-" is put in front always: any message may hold a dash.
void AddPackPlace(Error& e, const std::string& pack) {
    e.AddPlace(pack, pack == "-" ? std::string() : pack);
}

// Writes `data` to standard output whole (EWriteError).
void WriteOutput(const MemoryStream& data) {
    // With no data, fwrite is not called at all.
    if (data.Size() == 0)
        return;
    // A short write is turned into an EWriteError that carries errno's text.
    if (std::fwrite(data.Data(), 1, static_cast<size_t>(data.Size()), stdout) !=
        static_cast<size_t>(data.Size())) {
        throw EWriteError(SystemErrorText(errno));
    }
}

// The cat arguments: the pack, the exact entry names in output order, and the code page used to
// decode stored names.
struct CatOptions {
    std::string pack;
    std::vector<std::string> names;
    std::string codePage = "auto";
};

// rpq cat: the decoded data of each entry named, in the order of the names; a name several
// entries carry gives each of them in directory order. A name no entry carries and an entry that
// does not decode are reported on standard error after what came before them, and the others
// still written.
int RunCat(const CatOptions& options) {
    // The same code page decodes every stored name once, before any name is looked up.
    const CodePage names(options.codePage);
    PackInputs inputs;
    // Records any missing name or failed decode. The run goes on, but its status becomes 1.
    bool bad = false;
    auto complain = [&](const std::string& cause) {
        PrintError(options.pack, cause);
        bad = true;
    };
    try {
        // inputs lives for the whole try, so the stream the reader uses stays open.
        PackReader reader(inputs.Open(options.pack));
        std::vector<std::string> decoded;
        // decoded[i] holds entry i's decoded name, so the index found here is the one passed to
        // Decode.
        decoded.reserve(reader.Entries().size());
        for (const TPackEntry& entry : reader.Entries())
            decoded.push_back(names.Decode(entry.EntryName()));
        MemoryStream data;
        for (const std::string& name : options.names) {
            bool found = false;
            // Scans every entry instead of stopping at the first match, so each entry carrying the
            // name is written, in directory order.
            for (uint32_t i = 0; i < reader.EntryCount(); ++i) {
                if (decoded[i] != name)
                    continue;
                found = true;
                if (std::optional<DecodeProblem> problem = reader.Decode(i, data)) {
                    complain("entry " + std::to_string(i) + " " + QuotedName(name) + ": " +
                             problem->Text);
                    continue;
                }
                // Written as soon as it is decoded, so the output follows the order of the names
                // and then of the directory.
                WriteOutput(data);
            }
            if (!found) {
                // As extraction says it of a name that chose nothing.
                PrintError("", "not found in " + options.pack + ": " + DisplayName(name));
                bad = true;
            }
        }
        // Flushes here so that a write failure of buffered output, for example into a closed pipe,
        // surfaces as an EWriteError.
        if (std::fflush(stdout) != 0)
            throw EWriteError(SystemErrorText(errno));
    } catch (Error& e) {
        AddPackPlace(e, options.pack);
        Failed({{options.pack, options.pack}});
    }
    // Status 1 when any name was missing or any entry failed to decode, even though the others
    // were written.
    return bad ? kExitError : kExitOk;
}

struct ListOptions {
    bool json = false;
    std::string pack;
    std::string codePage = "auto";
};

// verify takes several packs, unlike list and info.
struct VerifyOptions {
    bool json = false;
    std::vector<std::string> packs;
    std::string codePage = "auto";
};

struct InfoOptions {
    bool json = false;
    std::string pack;
    std::string codePage = "auto";
};

// Entries without an extension are counted under "(none)".
std::string ExtensionLabel(const std::string& extension) {
    return extension.empty() ? "(none)" : DisplayName(extension);
}

Json InfoJson(const std::string& pack, const PackSummary& summary, const CodePage& names) {
    Json doc = JsonDocument("info");
    doc["pack"] = pack;
    doc["codepage"] = names.Name();
    doc["entry_count"] = summary.EntryCount;
    doc["entries_with_data"] = summary.EntriesWithData;
    doc["packed_size"] = summary.PackedSize;
    doc["unpacked_size"] = summary.UnpackedSize;
    const std::optional<double> ratio = summary.Ratio();
    // The ratio is JSON null when Ratio() has no value.
    doc["ratio"] = ratio ? Json(*ratio) : Json(nullptr);
    Json extensions = Json::array();
    for (const ExtensionCount& e : summary.Extensions)
        extensions.push_back({{"extension", e.Extension}, {"count", e.Count}});
    doc["extensions"] = std::move(extensions);
    doc["damaged"] = ProblemsJson(summary.Damaged);
    doc["names_codepage"] = summary.NamesCodePage.Name;
    doc["names_codepage_certain"] = summary.NamesCodePage.Certain;
    return doc;
}

// Labels are padded to one fixed width so the values line up.
void PrintInfo(const std::string& pack, const PackSummary& summary) {
    std::printf("Pack:            %s\n", DisplayName(pack).c_str());
    std::printf("Entries:         %u (%u with data)\n", summary.EntryCount,
                summary.EntriesWithData);
    std::printf("Packed size:     %lld bytes\n", static_cast<long long>(summary.PackedSize));
    std::printf("Unpacked size:   %lld bytes\n", static_cast<long long>(summary.UnpackedSize));
    if (const std::optional<double> ratio = summary.Ratio())
        std::printf("Ratio:           %.1f %%\n", *ratio * 100);
    else
        std::printf("Ratio:           -\n");
    std::string extensions;
    for (const ExtensionCount& e : summary.Extensions) {
        // Joined with commas, for example "tga 12, (none) 3". With no extensions the line shows
        // "-".
        extensions += (extensions.empty() ? "" : ", ") + ExtensionLabel(e.Extension) + " " +
                      std::to_string(e.Count);
    }
    std::printf("Extensions:      %s\n", extensions.empty() ? "-" : extensions.c_str());
    std::printf("Name code page:  %s%s\n", summary.NamesCodePage.Name.c_str(),
                summary.NamesCodePage.Certain ? "" : " (guess)");
    if (summary.Damaged.empty()) {
        std::printf("Damaged entries: none\n");
        return;
    }
    std::printf("Damaged entries: %zu\n", summary.Damaged.size());
    for (const EntryProblem& p : summary.Damaged) {
        std::printf("  entry %u %s: %s\n", p.Index, QuotedName(p.Name).c_str(), p.Problem.c_str());
    }
}

}  // namespace

// Each subcommand's options live in a shared_ptr captured by its callback, so they outlive this
// function.
void AddPackCommands(CLI::App& app) {
    auto listOptions = std::make_shared<ListOptions>();
    CLI::App* list =
        app.add_subcommand("list", "Show the directory of a pack: index, offset, sizes, name");
    list->add_flag("--json", listOptions->json, "Print a JSON document instead of a table");
    list->add_option("pack", listOptions->pack,
                     "Resource pack (.rpq); - reads it from standard input")
        ->required()
        ->type_name("PACK");
    AddCodePageOption(list, listOptions->codePage);
    list->footer("Example: rpq list --codepage cp932 --json japanese.rpq");
    list->callback([listOptions] {
        PackListing listing;
        // Only reading the pack is inside the try. PackInputs is local to it, and the listing is
        // copied out before the stream closes.
        try {
            PackInputs inputs;
            listing = ListPack(inputs.Open(listOptions->pack));
        } catch (Error& e) {
            AddPackPlace(e, listOptions->pack);
            Failed({{listOptions->pack, listOptions->pack}});
        }
        // The code page is needed only to print names; ListPack reads the entries without it.
        if (listOptions->json) {
            PrintJson(ListJson(listOptions->pack, listing, CodePage(listOptions->codePage)));
        } else {
            PrintTable(listing, CodePage(listOptions->codePage));
        }
        throw CommandExit{kExitOk};
    });

    auto verifyOptions = std::make_shared<VerifyOptions>();
    CLI::App* verify = app.add_subcommand(
        "verify", "Decode every entry in memory and report damaged or wrongly sized ones");
    verify
        ->add_option("packs", verifyOptions->packs,
                     "Resource packs (.rpq); - reads one from standard input")
        ->required()
        ->type_name("PACK");
    verify->add_flag("--json", verifyOptions->json, "Print a JSON document instead of lines");
    AddCodePageOption(verify, verifyOptions->codePage);
    // Goes through every pack even after one fails. Any problem or unreadable pack makes the
    // status 1.
    verify->callback([verifyOptions] {
        const CodePage names(verifyOptions->codePage);
        bool bad = false;
        Json doc = JsonDocument("verify");
        doc["codepage"] = names.Name();
        doc["packs"] = Json::array();
        // A pack that cannot be read is listed with its error's message, which standard error
        // shows after "rpq: error: PACK: ".
        auto failed = [&](const std::string& pack, const Error& e) {
            // Standard output is flushed before the error line, so the two streams appear in the
            // order they were written.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", ErrorLine(e, {{pack, pack}}).c_str());
            // An unreadable pack is listed with a null entry count and an empty problems list.
            doc["packs"].push_back({{"pack", pack},
                                    {"error", e.Message()},
                                    {"entry_count", nullptr},
                                    {"problems", Json::array()}});
            bad = true;
        };
        // One PackInputs serves all packs, so "-" given twice reads standard input once and
        // verifies the same bytes both times.
        PackInputs inputs;
        for (const std::string& pack : verifyOptions->packs) {
            try {
                uint32_t count = 0;
                const std::vector<EntryProblem> problems =
                    VerifyPack(inputs.Open(pack), &count, names);
                // Damaged entries set the status to 1, but the other packs are still verified.
                bad = bad || !problems.empty();
                if (verifyOptions->json) {
                    doc["packs"].push_back({{"pack", pack},
                                            {"error", nullptr},
                                            {"entry_count", count},
                                            {"problems", ProblemsJson(problems)}});
                    // In JSON mode nothing is printed per pack; the whole document is printed
                    // after the loop.
                    continue;
                }
                for (const EntryProblem& p : problems) {
                    std::printf("%s: entry %u %s: %s\n", pack.c_str(), p.Index,
                                QuotedName(p.Name).c_str(), p.Problem.c_str());
                }
                // Ends each pack with a tally such as "maps.rpq: 12 entries, 2 problems".
                std::printf(
                    "%s: %s, %s\n", pack.c_str(), Counted(count, "entry", "entries").c_str(),
                    problems.empty() ? "no problems"
                                     : Counted(problems.size(), "problem", "problems").c_str());
            } catch (const EFOpenError& e) {
                failed(pack, e);  // the message names the pack
            } catch (Error& e) {
                // Other errors get the pack put in front of their message.
                e.AddPlace(pack);
                failed(pack, e);
            }
        }
        if (verifyOptions->json)
            PrintJson(doc);
        // Status 1 when any pack had problems or could not be read.
        throw CommandExit{bad ? kExitError : kExitOk};
    });

    auto catOptions = std::make_shared<CatOptions>();
    CLI::App* cat =
        app.add_subcommand("cat", "Write the decoded data of the entries named to standard output");
    cat->add_option("pack", catOptions->pack,
                    "Resource pack (.rpq); - reads it from standard input")
        ->required()
        ->type_name("PACK");
    cat->add_option("names", catOptions->names,
                    "Exact names of entries, in the order to write them")
        ->required()
        ->type_name("NAME");
    AddCodePageOption(cat, catOptions->codePage);
    cat->footer("Example: rpq cat maps.rpq readme.txt | less");
    // RunCat returns the status instead of throwing it, so the callback throws it as a
    // CommandExit.
    cat->callback([catOptions] { throw CommandExit{RunCat(*catOptions)}; });

    auto infoOptions = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand(
        "info", "Summarize a pack: entries, sizes, extensions, damaged entries, names' code page");
    info->add_flag("--json", infoOptions->json, "Print a JSON document instead of lines");
    // Unlike list and cat, info's help offers no "-": SummarizePack is given the name, not an
    // opened stream.
    info->add_option("pack", infoOptions->pack, "Resource pack (.rpq)")
        ->required()
        ->type_name("PACK");
    AddCodePageOption(info, infoOptions->codePage);
    info->footer("Example: rpq info --json maps.rpq");
    info->callback([infoOptions] {
        const CodePage names(infoOptions->codePage);
        PackSummary summary;
        try {
            summary = SummarizePack(infoOptions->pack, names);
        } catch (Error& e) {
            AddPackPlace(e, infoOptions->pack);
            Failed({{infoOptions->pack, infoOptions->pack}});
        }
        // The summary is printed only after the try, once SummarizePack has succeeded.
        if (infoOptions->json)
            PrintJson(InfoJson(infoOptions->pack, summary, names));
        else
            PrintInfo(infoOptions->pack, summary);
        throw CommandExit{kExitOk};
    });
}

}  // namespace rpq::cli
