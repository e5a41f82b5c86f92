// rpq mount / umount / sync: a pack served as a folder of its entries; the changes made there are
// written back as one edit of the pack, on demand (sync) and when the folder is unmounted.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/report.h"
#include "mount/pack_folder.h"
#include "toolkit/codepage.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/folder_mount.h"

namespace rpq::cli {

namespace {

// How long `rpq umount` waits for the serving process to end once the folder is unmounted: it
// writes back what changed after the sync, then ends.
constexpr int kServerEndMs = 120000;

// Filled in by CLI11 from the command line before the callback runs. The defaults stand when an
// option is not given: cacheMiB's 128 is the same value the help shows through default_str.
struct MountOptions {
    std::string pack, folder, codePage = "auto";
    bool readOnly = false, foreground = false, recover = false, discard = false;
    int64_t cacheMiB = 128;
};

// The one argument that sync and umount both take: the folder a pack is mounted at.
struct FolderOptions {
    std::string folder;
};

// An answer of the serving process as the cause of an error line: a sentence of ours, begun in
// lower case.
std::string AsCause(std::string answer) {
    // Lowers the first letter only when the second letter is lower case, so a leading acronym
    // keeps its case. For example, "Pack is busy" becomes "pack is busy", while "IO failed" and a
    // one-letter answer stay as they are.
    if (answer.size() > 1 && std::isupper(static_cast<unsigned char>(answer[0])) &&
        std::islower(static_cast<unsigned char>(answer[1])))
        answer[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
    return answer;
}

// Asks the pack mounted at `folder` (given as `typed`) to write its changes back and prints what
// was written. When the write-back is refused, the error line is its answer, with `refused`
// after it, and the command ends with status 1.
void WriteBack(const CLI::App* command, const std::string& folder, const std::string& typed,
               const std::string& refused = {}) {
    // FolderRequest reports through ok whether the write-back was done. The answer is either the
    // report to print or the text of the refusal.
    bool ok = false;
    const std::string answer = FolderRequest(folder, "sync", ok);
    if (!ok) {
        PrintError(typed, AsCause(answer) + refused);
        throw CommandExit{kExitError};
    }
    // Quiet suppresses the report, and an empty answer prints no line at all.
    if (VerbosityOf(command) != Verbosity::Quiet && !answer.empty())
        std::printf("%s\n", answer.c_str());
}

void AddMount(CLI::App& app) {
    // Held in a shared_ptr that the callback captures, so the options outlive AddMount and are
    // still there when CLI11 runs the callback after parsing.
    auto options = std::make_shared<MountOptions>();
    CLI::App* mount = app.add_subcommand(
        "mount",
        "Show a pack's entries as files in a folder; changes are written back to the pack");
    mount->add_option("pack", options->pack, "The resource pack (.rpq)")
        ->required()
        ->type_name("PACK");
    mount
        ->add_option("folder", options->folder,
                     "An empty folder where the entries show as files (flat, no folders)")
        ->required()
        ->type_name("DIR");
    mount->add_flag("--read-only", options->readOnly,
                    "Show the entries and refuse every change (Read-only file system)");
    AddCodePageOption(mount, options->codePage);
    mount->add_flag("-f,--foreground", options->foreground,
                    "Stay in the foreground until the folder is unmounted (Ctrl+C unmounts it); "
                    "by default rpq returns once the folder is mounted and serves it in the "
                    "background");
    CLI::Option* recover =
        mount->add_flag("--recover", options->recover,
                        "Take back the changes an earlier mount of the pack held and did not write "
                        "back (it was killed); they show in the folder and are written back as "
                        "any change");
    CLI::Option* discard = mount->add_flag(
        "--discard", options->discard,
        "Remove the changes an earlier mount of the pack held and did not write back");
    // Set in both directions, so giving both flags is refused whichever comes first.
    recover->excludes(discard);
    discard->excludes(recover);
    mount
        ->add_option("--cache-size", options->cacheMiB,
                     "Memory for decoded entries kept for reading, in MiB")
        ->type_name("MiB")
        ->default_str("128")
        ->check(CLI::Range(int64_t(1), int64_t(1) << 20));
    mount->footer(
        "Changed and new files are held beside the pack (.PACK.rpq-held) until they are written "
        "back by rpq sync or rpq umount.\nExample: rpq mount maps.rpq /tmp/maps");
    mount->callback([options, mount] {
        // Each pair holds the absolute path and the name as typed, so Failed can word its error in
        // the user's terms.
        const std::vector<NamedFile> given = {{ExpandFileName(options->pack), options->pack},
                                              {ExpandFileName(options->folder), options->folder}};
        try {
            const std::string& pack = given[0].path;
            const std::string& folder = given[1].path;
            // Before the pack is opened, which makes its held folder.
            CheckMountFolder(folder);
            PackFolderOptions packOptions;
            packOptions.Names = CodePage(options->codePage);
            packOptions.ReadOnly = options->readOnly;
            // The two flags exclude each other, so at most one is set. When neither is set, Refuse
            // is chosen.
            packOptions.Earlier = options->recover   ? PackFolderOptions::Held::Recover
                                  : options->discard ? PackFolderOptions::Held::Discard
                                                     : PackFolderOptions::Held::Refuse;
            // MiB to bytes; for example, the default 128 gives 134217728.
            packOptions.CacheBytes = options->cacheMiB << 20;
            std::unique_ptr<FolderFileSystem> fs = OpenPackFolder(pack, packOptions);
            FolderMountOptions mountOptions;
            mountOptions.ReadOnly = options->readOnly;
            mountOptions.Foreground = options->foreground;
            mountOptions.Source = pack;
            // Decided before ServeFolder is called. The mounted line is printed only in the
            // foreground and when not quiet.
            const bool talk = options->foreground && VerbosityOf(mount) != Verbosity::Quiet;
            ServeFolder(folder, *fs, mountOptions, [&] {
                if (talk) {
                    std::fprintf(
                        stderr, "%s is mounted at %s; rpq umount %s writes the changes back.\n",
                        options->pack.c_str(), options->folder.c_str(), options->folder.c_str());
                }
            });
            // Reached only after ServeFolder has returned.
            throw CommandExit{kExitOk};
        } catch (...) {
            Failed(given);
        }
    });
}

void AddSync(CLI::App& app) {
    auto options = std::make_shared<FolderOptions>();
    CLI::App* sync = app.add_subcommand(
        "sync", "Write the changes made in a mounted pack's folder back to the pack now");
    sync->add_option("folder", options->folder, "The folder where the pack is mounted")
        ->required()
        ->type_name("DIR");
    sync->footer("Example: rpq sync /tmp/maps");
    sync->callback([options, sync] {
        const std::vector<NamedFile> given = {{ExpandFileName(options->folder), options->folder}};
        try {
            // The folder as typed goes along for the error line; the expanded path is used for the
            // request.
            WriteBack(sync, given[0].path, options->folder);
            throw CommandExit{kExitOk};
        } catch (...) {
            Failed(given);
        }
    });
}

void AddUmount(CLI::App& app) {
    auto options = std::make_shared<FolderOptions>();
    CLI::App* umount = app.add_subcommand(
        "umount", "Write a mounted pack's changes back, then unmount its folder");
    umount->add_option("folder", options->folder, "The folder where the pack is mounted")
        ->required()
        ->type_name("DIR");
    umount->footer(
        "When the changes cannot be written back the folder stays mounted and the changes stay "
        "held.\nExample: rpq umount /tmp/maps");
    umount->callback([options, umount] {
        const std::vector<NamedFile> given = {{ExpandFileName(options->folder), options->folder}};
        try {
            const std::string& folder = given[0].path;
            // Runs before UnmountFolder. A refused write-back throws here, so the folder is never
            // unmounted and its changes stay held, as the footer promises.
            WriteBack(umount, folder, options->folder,
                      "; the folder stays mounted and its changes stay held");
            bool ok = false;
            // The pid is asked for before UnmountFolder, while requests on the folder still reach
            // the serving process.
            const std::string pid = FolderRequest(folder, "pid", ok);
            UnmountFolder(folder);
            int64_t server = 0;
            try {
                // A failed request or a non-numeric answer gives 0, and then there is no wait.
                // Note that std::stoll parses a leading number, so "123x" gives 123.
                server = ok ? std::stoll(pid) : 0;
            } catch (const std::exception&) {
                server = 0;
            }
            // Waits up to kServerEndMs (two minutes). When the process is still running after
            // that, the folder is already unmounted, yet the exit status is 1.
            if (server > 0 && !WaitForProcessEnd(server, kServerEndMs)) {
                PrintError(options->folder, "unmounted; the serving process (" + pid +
                                                ") is still writing the last changes back");
                throw CommandExit{kExitError};
            }
            throw CommandExit{kExitOk};
        } catch (...) {
            Failed(given);
        }
    });
}

}  // namespace

// Subcommands are registered in this order, which is the order CLI11 lists them in help.
void AddMountCommands(CLI::App& app) {
    AddMount(app);
    AddUmount(app);
    AddSync(app);
}

}  // namespace rpq::cli
