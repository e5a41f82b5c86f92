// Replay of an arbitrary result log against a small fixture, made afresh for every input: a
// source pack src.rpq, replacement files, an empty file, a folder and a FIFO, and a folder dd/
// holding a different pack of the same name, dd/src.rpq. The log is written into the fixture
// folder, so relative paths in it are taken from there. Inputs holding '/' or ".." are passed
// over (the fuzzer does not wander through the host's files); a '@' stands for "dd/" in a whole
// run, so that a log can name the second pack.
//
// The last byte of the input (it is part of the log too) decides the set-up:
//   bit 0     the target is the source's folder (the fixture itself); with bit 3, spelt through
//             a symbolic link to it;
//   bit 3     without bit 0: the target is dd/, the second pack's folder;
//             neither: a fresh folder beside the fixture;
//   bit 1     the whole run (RunBatch, with its checks before writing) instead of ReplayLog;
//   bit 2     whole run: the same log is also written into dd/ and both are replayed, so that
//             "#Source: src.rpq" names two different packs;
//   bit 4     whole run: a dry run, which must create and write nothing at all;
//   bit 5     whole run: unchanged files keep the stored bytes.
// Afterwards nothing outside the target has changed, no source pack the log names has changed
// (bytes and inode), no source pack is left open, a refused run has written nothing, and every
// file the run wrote in the target is a whole pack named after a source (its directory and
// every block inside the file, the file as long as both). A whole run must be refused when two
// different packs would be rebuilt into one new pack, when a new pack would replace a file the
// run reads, and when its logs name nothing to rebuild. A FIFO named as source pack or
// replacement file must not make anything wait.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/replay.h"
#include "batch/result_log.h"
#include "batch/run.h"
#include "batch/run_state.h"
#include "fuzz/fuzz_support.h"
#include "packs/pack_format.h"
#include "tests/support/pack_builder.h"
#include "toolkit/errors.h"
#include "toolkit/feedback.h"
#include "toolkit/files.h"
#include "toolkit/string_list.h"

namespace {

namespace fs = std::filesystem;
using rpq::fuzz::Fail;

// The fixture, made afresh: a run may rightly replace a pack in it when it is the target.
std::string MakeFixture() {
    const std::string d = rpq::fuzz::ScratchRoot() + "/replay";
    std::error_code ec;
    fs::remove_all(d, ec);
    fs::create_directories(d + "/d");
    fs::create_directories(d + "/dd");
    rpq::test::PackBuilder pack;
    pack.Add("a.tga", std::string(300, 'a') + "tree")
        .AddEmpty("shadow.tga")
        .Add("b.txt", "hello hello")
        .Add("noext", "");
    pack.Write(d + "/src.rpq");
    rpq::test::PackBuilder other;
    other.Add("c.tga", "another pack of the same name").Add("a.tga", "its own a");
    other.Write(d + "/dd/src.rpq");
    rpq::fuzz::WriteAll(d + "/a.tga", std::string(1000, 'x') + "edited");
    rpq::fuzz::WriteAll(d + "/b.txt", "new text\r\n");
    rpq::fuzz::WriteAll(d + "/z", "");
    rpq::fuzz::WriteAll(d + "/dd/c.tga", "replaced c");
    if (::mkfifo((d + "/fifo").c_str(), 0666) != 0)
        Fail("mkfifo");
    const std::string link = rpq::fuzz::ScratchRoot() + "/fixlink";
    if (rpq::fuzz::KindAt(link) == "missing" && ::symlink("replay", link.c_str()) != 0)
        Fail("symlink");
    rpq::fuzz::WriteAll(rpq::fuzz::ScratchRoot() + "/sentinel", "beside the fixture\n");
    return d;
}

// A rebuilt pack must be whole: the directory and every block inside the file, and the file
// exactly as long as the directory and the blocks.
void CheckPack(const std::string& path) {
    const std::string bytes = rpq::fuzz::ReadAll(path);
    rpq::MemoryStream s;
    s.Write(bytes.data(), bytes.size());
    s.Seek(0);
    uint32_t count = 0;
    std::vector<rpq::TPackEntry> entries;
    try {
        count = rpq::ReadEntryCount(s);
        entries = rpq::ReadDirectory(s, count);
    } catch (const rpq::EReadError&) {
        Fail("rebuilt pack with a cut directory: " + path);
    }
    int64_t total = rpq::RecordPosition(count);
    for (const auto& e : entries) {
        if (!rpq::DataInside(e, static_cast<int64_t>(bytes.size())))
            Fail("rebuilt pack with a block outside the file: " + path);
        total += e.PackedSize;
    }
    if (total != static_cast<int64_t>(bytes.size()))
        Fail("rebuilt pack longer or shorter than its blocks: " + path);
}

// The directory of a pack, or nothing when it cannot be read as one.
// The descriptors this process holds open: a replay must close every pack it opened, also on
// the paths an error takes.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::optional<std::vector<rpq::TPackEntry>> DirectoryOf(const std::string& path) {
    try {
        rpq::FileStream pack(path, rpq::FileStream::Mode::OpenRead);
        const uint32_t count = rpq::ReadEntryCount(pack);
        return rpq::ReadDirectory(pack, count);
    } catch (const rpq::Error&) {
        return std::nullopt;
    }
}

std::optional<std::pair<uint64_t, uint64_t>> Identity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

// What the logs ask for, read line by line as a replay reads them: a format line sets the
// format; a source line names a pack, and under "RPQ" the pack is rebuilt and takes one line for
// each record with data. A log is read up to its first source that cannot be read as a pack
// (the run ends there with that error).
struct Asked {
    std::set<std::string> sources;               // every source pack named, resolved
    std::set<std::string> inputs;                // the sources, the replacement files and the logs
    std::map<std::string, std::string> rebuilt;  // new pack name -> the source rebuilt into it
    bool rebuilds = false;                       // some source line comes under "RPQ"
    bool unread = false;                         // one of them cannot be read
    bool collision = false;                      // two different packs rebuilt under one name
};

Asked ReadAsked(const std::vector<std::string>& logs) {
    Asked asked;
    for (const std::string& log : logs) {
        asked.inputs.insert(log);
        rpq::StringList lines;
        rpq::LoadLogLines(log, lines);
        const std::string folder = rpq::FolderOf(log);
        bool rpqFormat = false;
        for (int i = 0; i < lines.Count();) {
            const std::string& line = lines.Get(i);
            const int keyword = rpq::FindKeyword(line);
            int next = i + 1;
            if (keyword == 0) {
                rpqFormat =
                    rpq::FormatCode(rpq::FirstWord(rpq::KeywordArgument(line, 0)).value_or("")) ==
                    rpq::ikPack;
            } else if (keyword == 1) {
                const std::string source =
                    rpq::ResolveAgainst(rpq::SourcePath(rpq::KeywordArgument(line, 1)), folder);
                asked.sources.insert(source);
                asked.inputs.insert(source);
                if (rpqFormat) {
                    asked.rebuilds = true;
                    const auto directory = DirectoryOf(source);
                    if (!directory) {
                        asked.unread = true;
                        break;
                    }
                    const std::string name = rpq::ExtractFileName(source);
                    const auto [it, fresh] = asked.rebuilt.emplace(name, source);
                    if (!fresh && Identity(it->second) != Identity(source))
                        asked.collision = true;
                    for (const rpq::TPackEntry& e : *directory) {
                        if (e.PackedSize == 0)
                            continue;
                        if (next >= lines.Count())
                            break;
                        const std::string file =
                            rpq::ResolveAgainst(rpq::ReplacementPath(lines.Get(next)), folder);
                        if (!file.empty())
                            asked.inputs.insert(file);
                        ++next;
                    }
                }
            }
            i = next;
        }
    }
    return asked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('/') != std::string::npos || text.find("..") != std::string::npos)
        return -1;  // not added to the corpus
    const uint8_t control = size != 0 ? data[size - 1] : 0;
    const bool wholeRun = (control & 2) != 0;
    if (wholeRun) {
        // "dd/": a path that loses its first character (as a target line's path may) still
        // starts with "d/", never with '/', and no ".." can come of it.
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
            text.replace(at, 1, "dd/");
    }
    const std::string root = rpq::fuzz::ScratchRoot();
    const std::string dir = MakeFixture();
    const std::string out = root + "/out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);

    std::string target = out, realTarget = out;
    if ((control & 1) != 0) {
        realTarget = dir;
        target = (control & 8) != 0 ? root + "/fixlink" : dir;
    } else if ((control & 8) != 0) {
        target = realTarget = dir + "/dd";
    }
    std::vector<std::string> logs = {dir + "/in.log"};
    if (wholeRun && (control & 4) != 0)
        logs.push_back(dir + "/dd/in.log");
    for (const std::string& log : logs)
        rpq::fuzz::WriteAll(log, text);
    const bool dryRun = wholeRun && (control & 16) != 0;

    const Asked asked = ReadAsked(logs);
    bool intoInput = false;  // a new pack would replace a file the run reads
    for (const auto& [name, source] : asked.rebuilt) {
        const auto id = Identity(realTarget + "/" + name);
        for (const std::string& input : asked.inputs)
            intoInput = intoInput || (id && Identity(input) == id);
    }
    const bool mustRefuse =
        wholeRun && (asked.collision || intoInput || (!asked.rebuilds && !asked.unread));
    std::map<std::string, std::string> sourceBytes;
    std::map<std::string, uint64_t> sourceInodes;
    for (const std::string& source : asked.sources) {
        if (rpq::fuzz::KindAt(source) == "file") {
            sourceBytes[source] = rpq::fuzz::ReadAll(source);
            sourceInodes[source] = rpq::fuzz::InodeAt(source);
        }
    }
    const std::string skip = fs::path(realTarget).lexically_relative(root).string();
    const rpq::fuzz::Snapshot before = rpq::fuzz::Snap(root, skip);
    const rpq::fuzz::Snapshot targetBefore = rpq::fuzz::Snap(realTarget);

    rpq::RunState state;
    rpq::NullFeedback feedback;
    bool refused = false;
    const size_t descriptorsBefore = OpenDescriptors();
    try {
        if (wholeRun) {
            rpq::RunRequest request;
            request.Inputs = logs;
            request.FKind = rpq::ikLog;
            request.TargetDir = target;
            request.DryRun = dryRun;
            request.KeepUnchanged = (control & 32) != 0;
            rpq::RunBatch(state, feedback, request);
        } else {
            state.TargetDir = target;
            rpq::ReplayLog(state, feedback, logs.front());
        }
    } catch (const rpq::ERunRefused&) {
        refused = true;
    } catch (const rpq::Error&) {
    }
    if (OpenDescriptors() != descriptorsBefore)
        Fail("a file is still open after the replay");

    rpq::fuzz::ExpectSame(before, rpq::fuzz::Snap(root, skip), root);
    for (const auto& [source, bytes] : sourceBytes) {
        if (rpq::fuzz::KindAt(source) != "file" || rpq::fuzz::ReadAll(source) != bytes ||
            rpq::fuzz::InodeAt(source) != sourceInodes[source])
            Fail("a source pack changed: " + source);
    }
    if (mustRefuse && !refused) {
        Fail(std::string("the run was not refused: ") + (asked.collision ? "two packs into one"
                                                         : intoInput     ? "over an input"
                                                                         : "nothing to do"));
    }
    const rpq::fuzz::Snapshot targetAfter = rpq::fuzz::Snap(realTarget);
    if ((refused || dryRun) && targetAfter != targetBefore)
        Fail("a run that must write nothing changed the target");
    for (const auto& [path, bytes] : targetBefore) {
        if (!targetAfter.count(path))
            Fail("disappeared from the target: " + path);
    }
    for (const auto& [path, bytes] : targetAfter) {
        const auto it = targetBefore.find(path);
        if (it != targetBefore.end() && it->second == bytes)
            continue;
        if (!asked.rebuilt.count(path) || rpq::fuzz::KindAt(realTarget + "/" + path) != "file")
            Fail("unexpected entry in the target: " + path);
        CheckPack(realTarget + "/" + path);
    }
    return 0;
}
