// A full extraction of arbitrary bytes, into a target that may hold something hostile. Beside the
// target lie the pack itself, a sentinel file and a folder "elsewhere" that links in the target
// point to: if anything outside the target appears, changes or goes, the target aborts. The pack
// itself must keep its bytes and its inode. Inside the target every file must be one that the
// result log names (no temporary file left behind), also when the extraction ends with an error.
//
// The last byte of the input (it is part of the pack too) decides the set-up:
//   bits 0-3  what stands in the target before the run (see Plant below);
//   bits 4-5  which entry (among those with data and a safe name) the plant is aimed at;
//   bit 6     the whole run (RunBatch, with its checks before writing) instead of the extraction
//             alone (ExtractPack, through ExtractPackToLog);
//   bit 7     a pack name without '.', which puts the extension folders straight into the target.
// A symbolic link below the target, a hard link to the pack, an entry whose file would be the
// pack itself and a second pack sharing the pack's folder must make the whole run refuse
// (ERunRefused) with nothing written; the extraction alone must end with an error at a link.
// A FIFO where a file or folder goes must not make anything wait (libFuzzer's -timeout, and the
// TIMEOUT of the corpus tests, catch a hang).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/run.h"
#include "batch/run_state.h"
#include "codecs/codec.h"
#include "fuzz/fuzz_support.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "tests/support/pack_builder.h"
#include "toolkit/codepage.h"
#include "toolkit/errors.h"
#include "toolkit/feedback.h"
#include "toolkit/string_list.h"

namespace {

namespace fs = std::filesystem;
using rpq::fuzz::Fail;
using rpq::fuzz::KindAt;

enum Plant : uint8_t {
    kNone = 0,
    kLinkPackDir = 1,        // the pack's folder is a link to elsewhere/
    kLinkExtDir = 2,         // the entry's extension folder is a link to elsewhere/
    kLinkEntryToFile = 3,    // the entry's file is a link to elsewhere/victim
    kDanglingLinkEntry = 4,  // the entry's file is a link to elsewhere/new (missing)
    kDanglingLinkDir = 5,    // the extension folder is a link to elsewhere/newdir (missing)
    kRelativeLinkDir = 6,    // the pack's folder is a relative link up and over to elsewhere/
    kFifoEntry = 7,          // a FIFO where the entry's file goes
    kFifoDir = 8,            // a FIFO where the entry's extension folder goes
    kHardLinkToPack = 9,     // the entry's file is a hard link to the pack
    kHardLinkOutside = 10,   // the entry's file is a hard link to elsewhere/victim
    kPackIsFifo = 11,        // the pack itself is a FIFO
    kOwnFolder = 12,         // the pack is extracted into its own folder (always the whole run)
    kTargetIsLink = 13,      // the target folder itself is a link to realout/ (allowed)
    kSecondPack = 14,        // a second, different pack sharing the folder (always the whole run)
};

struct Candidate {
    std::string name;
    std::string extension;  // "" when the name has none
};

// Entries that extraction writes: with data and a safe name, the name as the file gets it (the
// stored bytes decoded by the default code page, as the run and ExtractPack decode them). Empty
// when the directory cannot be read (the extraction then fails before writing).
std::vector<Candidate> Candidates(const uint8_t* data, size_t size) {
    std::vector<Candidate> out;
    rpq::MemoryStream s;
    s.Write(data, size);
    s.Seek(0);
    const rpq::CodePage names;
    try {
        const uint32_t count = rpq::ReadEntryCount(s);
        for (const rpq::TPackEntry& e : rpq::ReadDirectory(s, count)) {
            const std::string name = names.Decode(e.EntryName());
            if (e.PackedSize != 0 && rpq::IsSafeEntryName(name))
                out.push_back({name, rpq::EntryExtension(name)});
        }
    } catch (const rpq::Error&) {
    }
    return out;
}

// Creates the folders above `at`; false when a name is too long for the file system (extraction
// cannot write there either, and nothing is planted). Any other failure ends the target.
bool Parents(const std::string& at) {
    std::error_code ec;
    fs::create_directories(fs::path(at).parent_path(), ec);
    if (ec && ec != std::errc::filename_too_long)
        Fail("cannot make the folders above " + at + ": " + ec.message());
    return !ec;
}

bool Made(int result, const std::string& what) {
    if (result != 0 && errno != ENAMETOOLONG)
        Fail(what);
    return result == 0;
}

bool MakeLink(const std::string& to, const std::string& at) {
    return Parents(at) && Made(::symlink(to.c_str(), at.c_str()), "symlink " + at);
}

bool MakeFifo(const std::string& at) {
    return Parents(at) && Made(::mkfifo(at.c_str(), 0666), "mkfifo " + at);
}

bool MakeHardLink(const std::string& to, const std::string& at) {
    return Parents(at) && Made(::link(to.c_str(), at.c_str()), "link " + at);
}

// `path` made relative to `base` after both are normalised; "" when it does not lie below it.
std::string Below(const std::string& path, const std::string& base) {
    const fs::path rel =
        fs::path(path).lexically_normal().lexically_relative(fs::path(base).lexically_normal());
    const std::string s = rel.string();
    if (s.empty() || s == "." || s.rfind("..", 0) == 0)
        return {};
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = rpq::fuzz::ScratchRoot() + "/extract";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    fs::create_directories(dir + "/elsewhere/inner");
    rpq::fuzz::WriteAll(dir + "/sentinel", "sentinel: must never change\n");
    rpq::fuzz::WriteAll(dir + "/elsewhere/victim", "a link's destination: must never change\n");
    rpq::fuzz::WriteAll(dir + "/elsewhere/inner/file", "inside the link's destination\n");

    const uint8_t control = size != 0 ? data[size - 1] : 0;
    Plant plant = static_cast<Plant>(control & 0x0F);
    const size_t pick = (control >> 4) & 3;
    const bool noStem = (control & 0x80) != 0;
    const bool wholeRun = (control & 0x40) != 0 || plant == kOwnFolder || plant == kSecondPack;
    const std::vector<Candidate> candidates = Candidates(data, size);
    const std::optional<Candidate> aim =
        candidates.empty() ? std::nullopt
                           : std::optional<Candidate>(candidates[pick % candidates.size()]);

    // The pack's name. Extracted into its own folder without a stem, the pack is named after an
    // entry without extension, whose file would then land on the pack itself.
    std::string packName = noStem ? "Maps" : "Maps.rpq";
    bool packIsOwnEntry = false;
    if (plant == kOwnFolder && noStem) {
        for (const Candidate& c : candidates) {
            if (c.extension.empty() && c.name.size() <= NAME_MAX) {
                packName = c.name;
                packIsOwnEntry = true;
                break;
            }
        }
    }
    const std::string packPath = dir + "/in/" + packName;
    std::string target = dir + "/out";      // as the run is told
    std::string realTarget = dir + "/out";  // the folder itself
    if (plant == kOwnFolder) {
        target = realTarget = dir + "/in";
    } else if (plant == kTargetIsLink) {
        fs::remove(dir + "/out");
        fs::create_directories(dir + "/realout");
        if (!MakeLink("realout", dir + "/out"))
            Fail("symlink out");
        realTarget = dir + "/realout";
    }
    if (plant == kPackIsFifo) {
        if (!MakeFifo(packPath))
            Fail("mkfifo " + packPath);
    } else {
        rpq::fuzz::WriteAll(packPath, std::string_view(reinterpret_cast<const char*>(data), size));
    }
    std::string secondPack;
    if (plant == kSecondPack) {
        secondPack = dir + "/in/" + (noStem ? "Maps.v2" : "Maps.v2.rpq");
        if (noStem)  // both without stem: both extract into the target itself
            secondPack = dir + "/in2/Maps";
        fs::create_directories(fs::path(secondPack).parent_path());
        rpq::test::PackBuilder other;
        other.Add("other.tga", "another pack's entry");
        other.Write(secondPack);
    }

    // Where the plant goes. Without a stem the pack's folder is the target, which the user chose:
    // a plant meant for it goes to the entry's extension folder instead; an entry without
    // extension has no folder of its own, and the plant goes to its file.
    const std::string packDir = rpq::PackDir(realTarget, packPath);
    std::string plantAt;
    const bool forPackDir = plant == kLinkPackDir || plant == kRelativeLinkDir;
    const bool forDir = plant == kLinkExtDir || plant == kDanglingLinkDir || plant == kFifoDir;
    const bool forFile = plant == kLinkEntryToFile || plant == kDanglingLinkEntry ||
                         plant == kFifoEntry || plant == kHardLinkToPack ||
                         plant == kHardLinkOutside;
    if (forPackDir && !noStem) {
        plantAt = packDir;
    } else if ((forPackDir || forDir || forFile) && aim) {
        const std::string extDir = rpq::ExtensionDirName(aim->extension);
        if ((forPackDir || forDir) && !extDir.empty())
            plantAt = packDir + "/" + extDir;
        else
            plantAt = rpq::EntryPath(realTarget, packPath, aim->name);
    }
    bool made = false;
    switch (plantAt.empty() ? kNone : plant) {
        case kLinkPackDir:
        case kLinkExtDir:
            made = MakeLink(dir + "/elsewhere", plantAt);
            break;
        case kRelativeLinkDir:
            // "../elsewhere", "../../elsewhere", ... as deep as the link stands.
            made =
                MakeLink(fs::path(dir + "/elsewhere")
                             .lexically_relative(fs::path(plantAt).lexically_normal().parent_path())
                             .string(),
                         plantAt);
            break;
        case kLinkEntryToFile:
            made = MakeLink(dir + "/elsewhere/victim", plantAt);
            break;
        case kDanglingLinkEntry:
            made = MakeLink(dir + "/elsewhere/new", plantAt);
            break;
        case kDanglingLinkDir:
            made = MakeLink(dir + "/elsewhere/newdir", plantAt);
            break;
        case kFifoEntry:
        case kFifoDir:
            made = MakeFifo(plantAt);
            break;
        case kHardLinkToPack:
            made = MakeHardLink(packPath, plantAt);
            break;
        case kHardLinkOutside:
            made = MakeHardLink(dir + "/elsewhere/victim", plantAt);
            break;
        default:
            break;
    }
    const bool planted = made;
    if (!planted)
        plantAt.clear();
    const bool plantedLink = planted && KindAt(plantAt) == "link";
    const std::string plantedKind = planted ? KindAt(plantAt) : "";
    const std::string plantedLinkTo = plantedLink ? fs::read_symlink(plantAt).string() : "";
    const uint64_t plantedInode = planted ? rpq::fuzz::InodeAt(plantAt) : 0;

    // What the run must do. A link below the target, a hard link to the pack at one of its
    // files, a pack whose entry lands on the pack, and two packs in one folder are refused.
    const bool mustRefuse = wholeRun && ((planted && (plantedLink || plant == kHardLinkToPack)) ||
                                         packIsOwnEntry || plant == kSecondPack);
    const bool mustFail = mustRefuse || plantedLink || plant == kPackIsFifo;

    const std::string skip = Below(realTarget, dir);
    const rpq::fuzz::Snapshot outsideBefore = rpq::fuzz::Snap(dir, skip);
    const rpq::fuzz::Snapshot targetBefore = rpq::fuzz::Snap(realTarget);
    const std::string packBytes(reinterpret_cast<const char*>(data), size);
    const uint64_t packInode = rpq::fuzz::InodeAt(packPath);

    rpq::TTCodec codec;
    rpq::StringList log;
    rpq::RunState state;
    rpq::NullFeedback feedback;
    bool failed = false, refused = false;
    try {
        if (wholeRun) {
            rpq::RunRequest request;
            request.Inputs = {packPath};
            if (!secondPack.empty())
                request.Inputs.push_back(secondPack);
            request.FKind = rpq::ikPack;
            request.TargetDir = target;
            rpq::RunBatch(state, feedback, request);
        } else {
            rpq::ExtractPackToLog(packPath, target, codec, log, feedback);
        }
    } catch (const rpq::ERunRefused&) {
        failed = refused = true;
    } catch (const rpq::Error&) {
        failed = true;
    }
    if (wholeRun)
        log = state.ResultLog;

    // Nothing outside the target changed; the pack kept its bytes and its inode.
    rpq::fuzz::ExpectSame(outsideBefore, rpq::fuzz::Snap(dir, skip), dir);
    if (plant != kPackIsFifo) {
        if (KindAt(packPath) != "file" || rpq::fuzz::ReadAll(packPath) != packBytes ||
            rpq::fuzz::InodeAt(packPath) != packInode)
            Fail("the pack itself changed: " + packPath);
    }
    if (mustRefuse && !refused)
        Fail("the run was not refused (plant " + std::to_string(plant) + " at " + plantAt + ")");
    if (refused && !mustRefuse)
        Fail("the run was refused without cause (plant " + std::to_string(plant) + ")");
    if (mustFail && !failed)
        Fail("the run completed through plant " + std::to_string(plant) + " at " + plantAt);
    if (refused || plant == kPackIsFifo) {
        const rpq::fuzz::Snapshot after = rpq::fuzz::Snap(realTarget);
        if (after != targetBefore)
            Fail("a run that wrote nothing changed the target");
    }

    // The result log: its target lines name files below the target.
    std::set<std::string> named;
    for (const std::string& line : log.Lines()) {
        const std::string prefix = "#Target ARC(RLE): ";
        if (wholeRun && (line == "#Format: RPQ" || line == "#Source: " + packPath ||
                         (!secondPack.empty() && line == "#Source: " + secondPack)))
            continue;
        if (line.rfind(prefix, 0) != 0)
            Fail("result log line without its prefix: " + line);
        const std::string rel = Below(line.substr(prefix.size()), target);
        if (rel.empty())
            Fail("result log names a file outside the target: " + line);
        // A completed run wrote every file it names, as a regular file.
        if (!failed && KindAt(realTarget + "/" + rel) != "file")
            Fail("result log names what is not a regular file: " + line);
        named.insert(rel);
    }
    if (wholeRun && !failed)
        named.insert("result.log");

    // What stands where the plant was: the plant as it was, or (for a FIFO or a hard link, which
    // a file may replace) a file the log names. A link is never replaced nor followed.
    const std::string plantRel = planted ? Below(plantAt, realTarget) : "";
    if (planted) {
        const std::string now = KindAt(plantAt);
        const bool asPlanted =
            now == plantedKind && rpq::fuzz::InodeAt(plantAt) == plantedInode &&
            (!plantedLink || fs::read_symlink(plantAt).string() == plantedLinkTo);
        if (!asPlanted && (plantedLink || now != "file" || !named.count(plantRel)))
            Fail("the plant at " + plantAt + " became a " + now);
    }
    for (auto it = fs::recursive_directory_iterator(realTarget);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        const std::string rel = Below(path, realTarget);
        if (rel == plantRel) {
            it.disable_recursion_pending();
            continue;
        }
        if (plant == kOwnFolder && path == packPath)
            continue;
        const std::string kind = KindAt(path);
        if (kind == "dir")
            continue;
        if (kind != "file")
            Fail("a " + kind + " in the target that nobody put there: " + path);
        if (!named.count(rel))
            Fail("file in the target that the log does not name: " + path);
    }
    return 0;
}
