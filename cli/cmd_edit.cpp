// rpq create / add / delete / rename: make a pack from files or edit one entry by entry. Edits
// replace the pack in place unless -o names another file; the new pack is written beside its
// final name and takes it only when complete, so a refused, failed or stopped edit changes
// nothing.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/terminal_feedback.h"
#include "codecs/codec.h"
#include "packs/edit.h"
#include "toolkit/codepage.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq::cli {

namespace {

// Exit status of an edit the user stopped with SIGINT (128 + SIGINT, as a shell reports it).
constexpr int kExitStopped = 130;

// Each options struct is filled in by CLI parsing and reached by its callback through a
// shared_ptr. "auto" is the code page used when none is named.
struct CreateOptions {
    std::string codePage = "auto";
    bool force = false;
    std::string pack;
    std::vector<std::string> paths;
};

// An empty out means no -o was given, so the pack is replaced in place.
struct AddOptions {
    std::string codePage = "auto";
    std::string out, name, pack;
    bool replace = false, force = false;
    std::vector<std::string> files;
};

struct DeleteOptions {
    std::string codePage = "auto";
    std::string out, pack;
    bool force = false;
    std::vector<std::string> names;
};

struct RenameOptions {
    std::string codePage = "auto";
    std::string out, pack, oldName, newName;
    bool force = false;
};

// An empty path stays empty, which means "no output file" to EditPack.
std::string AbsoluteOrEmpty(const std::string& path) {
    return path.empty() ? std::string() : ExpandFileName(path);
}

// The files an edit was given, as the core gets them (absolute) and as the user named them; an
// empty name (no -o) is left out.
std::vector<NamedFile> Given(const std::vector<std::string>& named) {
    // Each file keeps the name the user typed beside its absolute path, so error messages can show
    // the typed name.
    std::vector<NamedFile> files;
    for (const std::string& name : named) {
        if (!name.empty())
            files.push_back({ExpandFileName(name), name});
    }
    return files;
}

// Runs `edit` of `command` with the terminal as its feedback and throws CommandExit with the
// process's status: results lines on standard output, the outcome or the error on standard
// error, the error naming the file among `files` it concerns.
[[noreturn]] void Run(const CLI::App* command, const std::vector<NamedFile>& files,
                      const std::function<void(TTCodec&, Feedback&)>& edit) {
    // The feedback's verbosity is taken from the command's own options.
    TerminalFeedback feedback(VerbosityOf(command));
    try {
        TTCodec codec;
        edit(codec, feedback);
        // The status line is finished before the closing lines are printed below it.
        feedback.FinishStatus();
        // The pack is written; entries kept from damaged blocks are named and end it with 1.
        if (feedback.ReportDamage())
            throw CommandExit{kExitError};
        std::fprintf(stderr, "Operation complete!\n");
        throw CommandExit{kExitOk};
    } catch (const EStopped&) {
        feedback.FinishStatus();
        std::fprintf(stderr, "Operation stopped. Nothing was changed.\n");
        throw CommandExit{kExitStopped};
    } catch (...) {
        // Any other error goes to Failed, which is given the named files so the message can point
        // to the one concerned.
        Failed(files, &feedback);
    }
}

// -o and --force of the editing commands.
void AddOutputOptions(CLI::App* command, std::string& out, bool& force) {
    // The help text states how links, hard links and the replace-in-place default behave; EditPack
    // carries that out.
    command
        ->add_option("-o,--output", out,
                     "Write the edited pack to OUT (replaced if it exists) and leave PACK as it "
                     "is; by default PACK itself is replaced once the new pack is complete. A "
                     "symbolic link (PACK or OUT) names the file it points to, which is replaced "
                     "and the link kept; OUT naming PACK under another name (a link, a hard "
                     "link) edits PACK in place")
        ->type_name("OUT");
    command->add_flag("-f,--force", force,
                      "Replace a write-protected pack (or OUT) all the same; the file replaced "
                      "always keeps its mode, owner and group");
}

// EditPack, with the option that overrides a refusal named in its message.
void Edit(const std::string& pack, const std::string& out, bool force, const PlanMaker& makePlan,
          TTCodec& codec, Feedback& feedback, const CodePage& names) {
    try {
        // The output path is made absolute here; an empty one stays empty.
        EditPack(pack, AbsoluteOrEmpty(out), makePlan, codec, feedback, names, force);
    } catch (EWriteProtected& e) {
        e.AddCause("use --force to replace it all the same");
        throw;
    }
}

void AddCreate(CLI::App& app) {
    auto options = std::make_shared<CreateOptions>();
    CLI::App* create = app.add_subcommand("create", "Make a new pack from files and folders");
    create->add_flag("-f,--force", options->force, "Replace PACK if it exists");
    create->add_option("pack", options->pack, "The new resource pack (.rpq)")
        ->required()
        ->type_name("PACK");
    create
        ->add_option("paths", options->paths,
                     "Files and folders. A folder adds every regular file below it, at any "
                     "depth, in byte order of its path below the folder; symbolic links met "
                     "inside a folder are not followed (skipped). Each entry is named by its "
                     "file's name without folders; two files of one name are refused")
        ->required()
        ->type_name("PATH");
    AddCodePageOption(create, options->codePage);
    create->footer("Example: rpq create -f maps.rpq art/maps readme.txt");
    create->callback([options, create] {
        // The pack goes first among the named files, so errors about it name it as the user typed
        // it.
        std::vector<std::string> named = options->paths;
        named.insert(named.begin(), options->pack);
        Run(create, Given(named), [&](TTCodec& codec, Feedback& feedback) {
            const std::string pack = ExpandFileName(options->pack);
            // An existing regular file is replaced only with -f, and anything else already there
            // that is not a regular file is refused. Each case is checked before any file is
            // collected.
            switch (GetPathKind(pack)) {
                case PathKind::File:
                    if (!options->force)
                        throw EFCreateError(pack, "it exists; use -f to replace it");
                    break;
                case PathKind::Other:
                    throw EFCreateError(pack, "it is not a regular file");
                default:
                    break;  // nothing there; a folder or a link is refused when writing
            }
            const CodePage names(options->codePage);
            // The collected file names are converted to their stored form in the chosen code page.
            std::vector<EntryFile> files = CollectFiles(ExpandFileNames(options->paths));
            for (EntryFile& file : files)
                file.Name = StoredEntryName(names, file.Name);
            CreatePack(pack, files, codec, feedback, names);
        });
    });
}

void AddAdd(CLI::App& app) {
    auto options = std::make_shared<AddOptions>();
    CLI::App* add = app.add_subcommand("add", "Add files to a pack as new entries at its end");
    AddOutputOptions(add, options->out, options->force);
    add->add_flag("--replace", options->replace,
                  "A file whose name the pack already holds replaces that entry in its place "
                  "(every entry of that name), keeping the entry's other fields");
    CLI::Option* name = add->add_option("--name", options->name,
                                        "The entry name for the one FILE (default: its file name)")
                            ->type_name("NAME");
    add->add_option("pack", options->pack, "Resource pack (.rpq)")->required()->type_name("PACK");
    add->add_option("files", options->files,
                    "Files to add, in this order; each entry is named by its file's name")
        ->required()
        ->type_name("FILE");
    AddCodePageOption(add, options->codePage);
    add->footer(
        "Examples:\n  rpq add --replace maps.rpq edited/tree.tga\n"
        "  rpq add -o new.rpq --name Tree.tga maps.rpq drawing.tga");
    add->callback([options, add, name] {
        // --name counts as given even when empty. It is refused with several files before any work
        // starts.
        if (name->count() > 0 && options->files.size() != 1)
            throw CLI::ValidationError("--name", "takes exactly one FILE");
        std::vector<std::string> named = options->files;
        // The pack and -o are named first; Given drops -o when it is empty.
        named.insert(named.begin(), {options->pack, options->out});
        Run(add, Given(named), [&](TTCodec& codec, Feedback& feedback) {
            const std::string pack = ExpandFileName(options->pack);
            std::vector<EntryFile> files = FilesToAdd(ExpandFileNames(options->files));
            // The check above ensures there is exactly one file, so front() is that file.
            if (name->count() > 0)
                files.front().Name = options->name;
            const CodePage names(options->codePage);
            for (EntryFile& file : files)
                file.Name = StoredEntryName(names, file.Name);
            try {
                // PlanAdd is given the pack's directory as EditPack reads it; the pack path is
                // passed along for its messages.
                Edit(
                    pack, options->out, options->force,
                    [&](const std::vector<TPackEntry>& directory) {
                        return PlanAdd(directory, files, options->replace, pack);
                    },
                    codec, feedback, names);
            } catch (EEntryExists& e) {
                e.AddCause("use --replace to replace it");
                throw;
            }
        });
    });
}

void AddDelete(CLI::App& app) {
    auto options = std::make_shared<DeleteOptions>();
    CLI::App* remove = app.add_subcommand("delete", "Remove entries from a pack by name");
    AddOutputOptions(remove, options->out, options->force);
    remove->add_option("pack", options->pack, "Resource pack (.rpq)")
        ->required()
        ->type_name("PACK");
    remove
        ->add_option("names", options->names,
                     "Entry names, exactly as the pack holds them (letter case counts). When "
                     "the pack holds several entries of one name, all of them are removed")
        ->required()
        ->type_name("NAME");
    AddCodePageOption(remove, options->codePage);
    remove->footer("Example: rpq delete -o smaller.rpq maps.rpq shadow.tga old.txt");
    remove->callback([options, remove] {
        Run(remove, Given({options->pack, options->out}), [&](TTCodec& codec, Feedback& feedback) {
            const std::string pack = ExpandFileName(options->pack);
            const CodePage names(options->codePage);
            Edit(
                pack, options->out, options->force,
                [&](const std::vector<TPackEntry>& directory) {
                    std::vector<std::string> stored;
                    // Each typed name is matched against the directory through the code page, to
                    // give the name exactly as stored.
                    for (const std::string& text : options->names)
                        stored.push_back(FindEntryName(directory, names, text, pack));
                    return PlanDelete(directory, stored, pack);
                },
                codec, feedback, names);
        });
    });
}

void AddRename(CLI::App& app) {
    auto options = std::make_shared<RenameOptions>();
    CLI::App* rename = app.add_subcommand("rename", "Give an entry of a pack a new name");
    AddOutputOptions(rename, options->out, options->force);
    rename->add_option("pack", options->pack, "Resource pack (.rpq)")
        ->required()
        ->type_name("PACK");
    rename
        ->add_option("old", options->oldName,
                     "The entry's name, exactly as the pack holds it. When the pack holds "
                     "several entries of that name, all of them are renamed")
        ->required()
        ->type_name("OLD");
    rename
        ->add_option("new", options->newName,
                     "The new name: not one the pack holds already, at most 199 bytes")
        ->required()
        ->type_name("NEW");
    AddCodePageOption(rename, options->codePage);
    rename->footer("Example: rpq rename maps.rpq tree.tga oak.tga");
    rename->callback([options, rename] {
        Run(rename, Given({options->pack, options->out}), [&](TTCodec& codec, Feedback& feedback) {
            const std::string pack = ExpandFileName(options->pack);
            const CodePage names(options->codePage);
            Edit(
                pack, options->out, options->force,
                [&](const std::vector<TPackEntry>& directory) {
                    // The old name is looked up in the directory, and the new one is converted to
                    // its stored form before PlanRename checks it.
                    return PlanRename(directory,
                                      FindEntryName(directory, names, options->oldName, pack),
                                      StoredEntryName(names, options->newName), pack);
                },
                codec, feedback, names);
        });
    });
}

}  // namespace

// Registers the four editing commands on the application: create, add, delete and rename.
void AddEditCommands(CLI::App& app) {
    AddCreate(app);
    AddAdd(app);
    AddDelete(app);
    AddRename(app);
}

}  // namespace rpq::cli
