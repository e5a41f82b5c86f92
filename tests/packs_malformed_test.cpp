// The malformed-input catalogue: damaged packs, result logs and project lists, each with the
// outcome it must get. Every row also proves that nothing was written outside the target folder
// and that the target holds exactly the files listed for the row, whole, under their final names
// (no partial file, no temporary file left behind), and that the process's current directory is
// left as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch/replay.h"
#include "batch/result_log.h"
#include "batch/run.h"
#include "batch/run_state.h"
#include "codecs/codec.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "tests/support/pack_builder.h"
#include "tests/support/recorder.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/string_list.h"

namespace rpq {
namespace {

namespace fs = std::filesystem;
using test::PackBuilder;
using test::PackEntrySpec;
using test::ReadFile;
using test::RleEncode;
using test::WriteFile;

// What a row feeds to the tool: a pack to extract (written as in/Maps.rpq), a result log to
// replay (in/x.log) or a project list to run (in/all.lst, its lines the run's inputs).
enum class Input { Pack, Log, List };

// Every row's folder holds in/src.rpq (tree.tga, an entry without data, note.txt), the
// replacement in/tree.tga, a directory in/dir and a sentinel file; the target is out/. "$D" in
// any text of a row stands for the row's folder.
const std::string kTree = std::string(150, 't') + "rings";
const std::string kNote = "a note\r\n";
// The replacement tree written to in/tree.tga in SetUp; RebuiltSource() encodes it, so a replay
// that picks up in/tree.tga yields exactly RebuiltSource().
const std::string kNewTree = std::string(40, 'n') + "edited tree";

// The entry order is part of the expected messages: rows quote note.txt as entry 2, and the entry
// without data sits between the two entries that have data.
PackBuilder SourcePack() {
    PackBuilder pack;
    pack.Add("tree.tga", kTree, 7).AddEmpty("shadow.tga", 9).Add("note.txt", kNote);
    return pack;
}

// The rebuild of SourcePack() with tree.tga replaced by kNewTree.
std::string RebuiltSource() {
    // Same names, order and third arguments as SourcePack(), so the only difference from
    // in/src.rpq is tree.tga's bytes; the replay rows compare out/src.rpq with this byte for byte.
    PackBuilder pack;
    pack.Add("tree.tga", kNewTree, 7).AddEmpty("shadow.tga", 9).Add("note.txt", kNote);
    return pack.Build();
}

// A one-entry pack makes the damaged entry entry 0, which is what kFirstPastEnd and kFirstDamaged
// quote.
PackBuilder OneEntry(PackEntrySpec spec) {
    PackBuilder pack;
    pack.Add(std::move(spec));
    return pack;
}

// Sets only the name and the raw bytes; every other field keeps PackEntrySpec's default, and the
// helpers below change one or two of them.
PackEntrySpec Entry(std::string name, std::string raw) {
    PackEntrySpec e;
    e.name = std::move(name);
    e.raw = std::move(raw);
    return e;
}

// Hands the builder stored bytes as they are, together with the UnpackedSize the directory should
// claim, and leaves raw empty; the damaged-data rows use this to feed byte sequences that are
// written by hand.
PackEntrySpec Stored(std::string name, std::string stored, int32_t unpackedSize) {
    PackEntrySpec e = Entry(std::move(name), "");
    e.stored = std::move(stored);
    e.unpackedSize = unpackedSize;
    return e;
}

// An empty optional leaves that directory field as the spec's default; a value sets it, which is
// how rows get offsets and sizes that no well-formed pack holds.
PackEntrySpec Head(std::string name, std::string raw, std::optional<int32_t> offset,
                   std::optional<int32_t> packedSize) {
    PackEntrySpec e = Entry(std::move(name), std::move(raw));
    e.offset = offset;
    e.packedSize = packedSize;
    return e;
}

// Each int becomes one char, so 0x00 bytes survive; a string literal would stop at them.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// substr clamps, so a size at or past the end returns the whole string unchanged.
std::string Cut(const std::string& s, size_t size) {
    return s.substr(0, size);
}

// The stored bytes of a pack whose only entry decodes to `pairs` * 130 bytes of 'x'.
std::string LongRuns(size_t pairs) {
    // Layout for pairs = 2: FF x FF x 00, which is 2*pairs+1 bytes. With 2000 pairs the entry
    // decodes to 260000 bytes, far past its claimed 10. With 16519105 pairs it decodes to
    // 2147483650 bytes, three more than 2147483647.
    std::string s(2 * pairs + 1, 'x');
    for (size_t i = 0; i < pairs; ++i)
        s[2 * i] = '\xFF';
    // The loop stops at index 2*pairs-2, so this last byte is still 'x' until it is set to the
    // 0x00 terminator.
    s.back() = '\0';
    return s;
}

// Rows pass two target lines for SourcePack's three entries because the entry without data takes
// none. The "too few target lines" row shows this: with one line it fails at entry 2.
std::string Log(const std::string& body) {
    return "#Format: RPQ\r\n#Source: $D/in/src.rpq\r\n" + body;
}

// 300 characters, over the 255 the row titles name; used as one path component, it makes the file
// system report "File name too long".
const std::string kLong = std::string(300, 'p');

// Errors of a pack whose only or first entry, "a.txt", is damaged.
const std::string kShortPack =
    "$D/in/Maps.rpq: Stream read error (the file is shorter than a pack's 4-byte entry count)";
// Both messages name entry 0 "a.txt" because the OneEntry rows build a single entry with that
// name.
const std::string kFirstPastEnd =
    "$D/in/Maps.rpq: Stream read error (entry 0 \"a.txt\" lies past the end of the pack)";
const std::string kFirstDamaged =
    "$D/in/Maps.rpq: Stream read error (entry 0 \"a.txt\" holds damaged data)";

// Replaces left to right and resumes after the inserted folder, so a "$D" inside dir is never
// expanded again; "$D/a$D" with dir "/t" gives "/t/a/t".
std::string Expand(std::string text, const std::string& dir) {
    for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at)) {
        text.replace(at, 2, dir);
        at += dir.size();
    }
    return text;
}

struct Row {
    // Also the source of the test's name (see RowName).
    const char* what;
    Input input;
    // Runs inside the test body with the current directory set to the row's folder, so relative
    // paths it writes land there, and they exist before the snapshot is taken.
    std::function<std::string()> make;         // the input's bytes
    // Compared after Expand, so "$D" stands for the row's folder here too.
    std::string error;                         // the exact message, or "" when it must succeed
    std::vector<std::string> results;          // the results pane afterwards
    // Keys are relative to out/, such as "Maps/TXT/a.txt"; directories are not listed.
    std::map<std::string, std::string> files;  // every file under out/, with its bytes
};

// Test output names the case by its label, not by its bytes.
void PrintTo(const Row& c, std::ostream* os) {
    *os << c.what;
}

// Built once, on first call; the make lambdas do not run here but once per test, so each row's
// side files are written into that row's own fresh folder.
const std::vector<Row>& Catalogue() {
    static const std::vector<Row> rows = {
        // ---- packs: the count, the size of the file, the directory --------------------------
        {"count 0xFFFFFFFF",
         Input::Pack,
         [] { return PackBuilder().Add("a.txt", "abc").Count(0xFFFFFFFF).Build(); },
         "$D/in/Maps.rpq: Stream read error (the directory of 4294967295 entries runs past the end "
         "of "
         "the pack)",
         {},
         {}},
        {"file of 0 bytes", Input::Pack, [] { return std::string(); }, kShortPack, {}, {}},
        {"file of 3 bytes",
         Input::Pack,
         [] { return std::string("\x01\x00\x00", 3); },
         kShortPack,
         {},
         {}},
        {"count 0: the pack directory and nothing else",
         Input::Pack,
         [] { return PackBuilder().Build(); },
         "",
         {},
         {}},
        {"cut inside the directory",
         Input::Pack,
         [] { return Cut(SourcePack().Build(), 4 + 216 + 100); },
         "$D/in/Maps.rpq: Stream read error (the directory of 3 entries runs past the end of the "
         "pack)",
         {},
         {}},
        {"cut inside an entry's data: nothing is written",
         Input::Pack,
         [] {
             // The last 3 bytes belong to note.txt's data, the last block. The expected file list
             // is empty even though entries 0 and 1 are intact, so no entry may be written before
             // all of them are read.
             const std::string pack = SourcePack().Build();
             return Cut(pack, pack.size() - 3);
         },
         "$D/in/Maps.rpq: Stream read error (entry 2 \"note.txt\" lies past the end of the pack)",
         {},
         {}},
        // ---- packs: offsets and sizes --------------------------------------------------------
        {"offset past the end",
         Input::Pack,
         [] { return OneEntry(Head("a.txt", "abc", 5000, std::nullopt)).Build(); },
         kFirstPastEnd,
         {},
         {}},
        {"offset near 2^31",
         Input::Pack,
         [] { return OneEntry(Head("a.txt", "abc", 0x7FFFFFF0, std::nullopt)).Build(); },
         kFirstPastEnd,
         {},
         {}},
        {"size near 2^31",
         Input::Pack,
         [] { return OneEntry(Head("a.txt", "abc", std::nullopt, 0x7FFFFFFF)).Build(); },
         kFirstPastEnd,
         {},
         {}},
        {"size that wraps (negative)",
         Input::Pack,
         [] { return OneEntry(Head("a.txt", "abc", std::nullopt, -1)).Build(); },
         kFirstPastEnd,
         {},
         {}},
        {"offset that wraps (negative)",
         Input::Pack,
         [] { return OneEntry(Head("a.txt", "abc", INT32_MIN, std::nullopt)).Build(); },
         kFirstPastEnd,
         {},
         {}},
        {"offset + size past 2^31",
         Input::Pack,
         [] { return OneEntry(Head("a.txt", "abc", 0x7FFFFFFF, 0x7FFFFFFF)).Build(); },
         kFirstPastEnd,
         {},
         {}},
        {"two entries sharing one block",
         Input::Pack,
         [] {
             // b's offset, 4 + 2*216, is where a two-entry pack's data begins (the 4-byte count
             // plus two 216-byte directory records), and its packed size equals a's encoding. With
             // no stored bytes of its own, b reads a's block, so overlapping blocks must extract
             // twice.
             PackBuilder pack;
             pack.Add("a.txt", "shared block");
             PackEntrySpec b = Head("b.txt", "shared block", 4 + 2 * 216,
                                    static_cast<int32_t>(RleEncode("shared block").size()));
             b.stored = std::string();
             return pack.Add(b).Build();
         },
         "",
         {"a.txt decompressed sucessfully.", "b.txt decompressed sucessfully."},
         {{"Maps/TXT/a.txt", "shared block"}, {"Maps/TXT/b.txt", "shared block"}}},
        // ---- packs: names --------------------------------------------------------------------
        {"Name without NUL takes all 200 bytes",
         Input::Pack,
         [] {
             // The expected name, "long" plus 196 'x', is 200 characters, so the name field is
             // read up to its end when no NUL ends it. A name without an extension lands directly
             // in Maps/, not in a type folder.
             PackEntrySpec e = Entry("long", "data");
             e.nameWithoutNul = true;
             return OneEntry(e).Build();
         },
         "",
         {"long" + std::string(196, 'x') + " decompressed sucessfully."},
         {{"Maps/long" + std::string(196, 'x'), "data"}}},
        {"empty name",
         Input::Pack,
         [] { return OneEntry(Entry("", "data")).Build(); },
         "Unsafe entry name \"\" in pack $D/in/Maps.rpq (an empty name makes no file; renaming or "
         "deleting the entry mends the pack (rpq rename, rpq delete))",
         {},
         {}},
        {"name \"..\"",
         Input::Pack,
         [] { return OneEntry(Entry("..", "data")).Build(); },
         "Unsafe entry name \"..\" in pack $D/in/Maps.rpq (it names a folder, not a file; renaming "
         "or deleting the entry mends the pack (rpq rename, rpq delete))",
         {},
         {}},
        {"name \".\"",
         Input::Pack,
         [] { return OneEntry(Entry(".", "data")).Build(); },
         "Unsafe entry name \".\" in pack $D/in/Maps.rpq (it names a folder, not a file; renaming "
         "or deleting the entry mends the pack (rpq rename, rpq delete))",
         {},
         {}},
        {"name climbing out with ../",
         Input::Pack,
         [] { return OneEntry(Entry("../../sentinel", "evil")).Build(); },
         "Unsafe entry name \"../../sentinel\" in pack $D/in/Maps.rpq (a '/' would put the file "
         "into another folder; renaming or deleting the entry mends the pack (rpq rename, rpq "
         "delete))",
         {},
         {}},
        {"absolute name",
         Input::Pack,
         [] { return OneEntry(Entry("/tmp/evil.txt", "evil")).Build(); },
         "Unsafe entry name \"/tmp/evil.txt\" in pack $D/in/Maps.rpq (a '/' would put the file "
         "into another folder; renaming or deleting the entry mends the pack (rpq rename, rpq "
         "delete))",
         {},
         {}},
        {"name with '/' inside",
         Input::Pack,
         [] { return OneEntry(Entry("TXT/a.txt", "data")).Build(); },
         "Unsafe entry name \"TXT/a.txt\" in pack $D/in/Maps.rpq (a '/' would put the file into "
         "another folder; renaming or deleting the entry mends the pack (rpq rename, rpq delete))",
         {},
         {}},
        {"name with CR LF (would split its log line)",
         Input::Pack,
         [] { return OneEntry(Entry("a\r\n#Source: x.txt", "data")).Build(); },
         "Unsafe entry name \"a\\r\\n#Source: x.txt\" in pack $D/in/Maps.rpq (a control character "
         "would break its line in the result log; renaming or deleting the entry mends the pack "
         "(rpq rename, rpq delete))",
         {},
         {}},
        {"name with a control character",
         Input::Pack,
         [] { return OneEntry(Entry(std::string("bell\x07.txt"), "data")).Build(); },
         "Unsafe entry name \"bell\\x07.txt\" in pack $D/in/Maps.rpq (a control character would "
         "break its line in the result log; renaming or deleting the entry mends the pack (rpq "
         "rename, rpq delete))",
         {},
         {}},
        {"unsafe name after a good entry: nothing is written",
         Input::Pack,
         [] {
             // The good entry comes first and the expected files are empty, so every name is
             // checked before any file is written.
             PackBuilder pack;
             return pack.Add("ok.txt", "fine").Add("..", "evil").Build();
         },
         "Unsafe entry name \"..\" in pack $D/in/Maps.rpq (it names a folder, not a file; renaming "
         "or deleting the entry mends the pack (rpq rename, rpq delete))",
         {},
         {}},
        // ---- packs: damaged data -------------------------------------------------------------
        {"literal record running past the data",
         Input::Pack,
         [] {
             // The record claims more bytes than the two that follow it.
             return OneEntry(Stored("a.txt", Bytes({0x05, 'A', 'B'}), 5)).Build();
         },
         kFirstDamaged,
         {},
         {}},
        {"run control byte at the end",
         Input::Pack,
         [] {
             // The control byte is the last byte, so nothing follows for it to use.
             return OneEntry(Stored("a.txt", Bytes({0x02, 'A', 'A', 0x80}), 5)).Build();
         },
         kFirstDamaged,
         {},
         {}},
        {"0x00 in the middle is a record of no bytes",
         Input::Pack,
         [] {
             // Decodes to "ABBB", four bytes, matching the claimed UnpackedSize of 4; the middle
             // 0x00 adds nothing and does not end the data early. The .bin extension sends the
             // file to Maps/BIN.
             return OneEntry(Stored("z.bin", Bytes({0x01, 'A', 0x00, 0x80, 'B', 0x00}), 4)).Build();
         },
         "",
         {"z.bin decompressed sucessfully."},
         {{"Maps/BIN/z.bin", "ABBB"}}},
        {"data without its terminator",
         Input::Pack,
         [] {
             // Three literal bytes with no closing 0x00 still give "abc", the claimed 3 bytes, so
             // a missing terminator is accepted.
             return OneEntry(Stored("t.txt", Bytes({0x03, 'a', 'b', 'c'}), 3)).Build();
         },
         "",
         {"t.txt decompressed sucessfully."},
         {{"Maps/TXT/t.txt", "abc"}}},
        {"entry that decodes far past its UnpackedSize",
         Input::Pack,
         [] { return OneEntry(Stored("big.bin", LongRuns(2000), 10)).Build(); },
         "",
         {"big.bin wrong size."},
         {{"Maps/BIN/big.bin", std::string(260000, 'x')}}},
        {"entry that decodes past 2^31-1 bytes is refused before decoding",
         Input::Pack,
         [] { return OneEntry(Stored("huge.bin", LongRuns(16519105), 10)).Build(); },
         "Entry \"huge.bin\" in pack $D/in/Maps.rpq decodes to more than 2147483647 bytes",
         {},
         {}},
        // ---- result logs ---------------------------------------------------------------------
        {"log rebuilding a pack (the baseline)",
         Input::Log,
         [] { return Log("#Target ARC(RLE): $D/in/tree.tga\r\n#Target ARC(RLE): $D/gone\r\n"); },
         "",
         {"tree.tga compressed succesfull.", "note.txt inserted from source."},
         {{"src.rpq", RebuiltSource()}}},
        {"log whose target path is a directory",
         Input::Log,
         [] { return Log("#Target ARC(RLE): $D/in/dir\r\n#Target ARC(RLE): $D/gone\r\n"); },
         "$D/in/src.rpq: Cannot open file $D/in/dir (it is a directory)",
         {},
         {}},
        {"log whose new pack's path is a directory: refused before the first entry",
         Input::Log,
         [] {
             // make runs in the row's folder, so this is out/src.rpq, where the rebuilt pack would
             // go. Snapshot skips out/, and Files() lists no directories, so this folder counts
             // neither as a change nor as an unexpected file.
             fs::create_directories(fs::path("out") / "src.rpq");
             // Both targets name a missing file; in the baseline a missing target makes its entry
             // "inserted from source".
             return Log("#Target ARC(RLE): $D/gone\r\n#Target ARC(RLE): $D/gone\r\n");
         },
         "$D/in/src.rpq: Cannot create file $D/out/src.rpq (a folder of that name stands there)",
         {},
         {}},
        {"log that names a missing pack",
         Input::Log,
         [] { return "#Format: RPQ\r\n#Source: $D/in/gone.rpq\r\n"; },
         "Cannot open file $D/in/gone.rpq (No such file or directory)",
         {},
         {}},
        {"log with too few target lines",
         Input::Log,
         [] { return Log("#Target ARC(RLE): $D/in/tree.tga\r\n"); },
         "$D/in/src.rpq: List index out of bounds (3) (the log ends before entry 2 \"note.txt\" "
         "has its "
         "target line)",
         {"tree.tga compressed succesfull.", "src.rpq was not written."},
         {}},
        {"log naming a damaged source pack",
         Input::Log,
         [] {
             // 300 bytes is less than 4 + 3*216 = 652, so the directory of three entries is cut
             // short. The file is written before the snapshot, so it counts as untouched input.
             WriteFile("in/cut.rpq", Cut(SourcePack().Build(), 300));
             return "#Format: RPQ\r\n#Source: $D/in/cut.rpq\r\n#Target ARC(RLE): "
                    "$D/in/tree.tga\r\n";
         },
         "$D/in/cut.rpq: Stream read error (the directory of 3 entries runs past the end of the "
         "pack)",
         {},
         {}},
        {"log with CR-only line ends",
         Input::Log,
         [] {
             // Same outcome as the CR LF baseline, so a bare CR ends a line.
             return "#Format: RPQ\r#Source: $D/in/src.rpq\r#Target ARC(RLE): $D/in/tree.tga\r"
                    "#Target ARC(RLE): $D/gone\r";
         },
         "",
         {"tree.tga compressed succesfull.", "note.txt inserted from source."},
         {{"src.rpq", RebuiltSource()}}},
        {"log with LF-only line ends",
         Input::Log,
         [] {
             // The last line has no line end at all and is still read.
             return "#Format: RPQ\n#Source: $D/in/src.rpq\n#Target ARC(RLE): $D/in/tree.tga\n"
                    "#Target ARC(RLE): $D/gone";
         },
         "",
         {"tree.tga compressed succesfull.", "note.txt inserted from source."},
         {{"src.rpq", RebuiltSource()}}},
        {"source line over 255 characters: the whole path, taken from the log's folder, is tried",
         Input::Log,
         [] { return "#Format: RPQ\r\n#Source: " + kLong + "\r\n"; },
         "Cannot open file $D/in/" + kLong + " (File name too long)",
         {},
         {}},
        {"first word over 255 characters is a text line",
         Input::Log,
         [] { return "#Format:" + kLong + "\r\n#Target ARC(RLE): x\r\n"; },
         "",
         {},
         {}},
        {"target line over 255 characters is taken whole",
         Input::Log,
         [] {
             // A 200-character folder and a 100-character file name keep each component short
             // while the target line passes 255 characters, so the line must be taken whole. The
             // file holds kNewTree, so the result equals the baseline.
             const std::string dir = "in/" + std::string(200, 'd');
             fs::create_directories(dir);
             WriteFile(dir + "/" + std::string(100, 'f'), kNewTree);
             return Log("#Target ARC(RLE): $D/" + dir + "/" + std::string(100, 'f') +
                        "\r\n#Target ARC(RLE): $D/gone\r\n");
         },
         "",
         {"tree.tga compressed succesfull.", "note.txt inserted from source."},
         {{"src.rpq", RebuiltSource()}}},
        // ---- project lists -------------------------------------------------------------------
        {"project list naming itself: nothing to do, refused",
         Input::List,
         [] { return "$D/in/all.lst\r\n"; },
         "Nothing to do: no pack to rebuild is named in the result log $D/in/all.lst (a "
         "\"#Source:\" line after \"#Format: RPQ\")",
         {},
         {}},
        {"project list with CR-only line ends",
         Input::List,
         [] {
             // Written with "$D" already replaced by the current directory (the row's folder),
             // because the test expands only the bytes that make returns. Both targets are
             // missing, so out/src.rpq comes out identical to the source pack.
             WriteFile("in/x.log", Expand(Log("#Target ARC(RLE): $D/gone\r\n"
                                              "#Target ARC(RLE): $D/gone\r\n"),
                                          fs::current_path().string()));
             // The list names x.log and then itself. Here the run succeeds, while a list naming
             // only itself is refused with "Nothing to do".
             return "$D/in/x.log\r$D/in/all.lst\r";
         },
         "",
         {"tree.tga inserted from source.", "note.txt inserted from source."},
         {{"src.rpq", SourcePack().Build()},
          {"result.log",
           "#Format: \r\n#Source: $D/in/x.log\r\n#Format: \r\n#Source: $D/in/all.lst\r\n"}}},
        {"project list with LF-only line ends naming a missing log",
         Input::List,
         [] { return "$D/in/all.lst\n$D/in/gone.log\n"; },
         "Cannot open file $D/in/gone.log (No such file or directory)",
         {},
         {}},
        {"project list line over 255 characters",
         Input::List,
         [] { return "$D/in/" + kLong + "\r\n"; },
         "Cannot open file $D/in/" + kLong + " (File name too long)",
         {},
         {}},
    };
    return rows;
}

// Every path under `root` with the bytes of each file ("<dir>" for a directory), leaving out the
// subtree `skip`.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
    // Keys are paths relative to root; a std::map keeps the comparison independent of directory
    // order.
    std::map<std::string, std::string> snap;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Only the top-level path equal to skip matches, so neither "out" itself nor anything
        // below it is recorded.
        if (rel == skip) {
            // Stops the iterator from descending into the skipped folder; continue alone would
            // still walk its contents.
            it.disable_recursion_pending();
            continue;
        }
        // A directory is recorded as "<dir>", so a folder that is created or removed outside the
        // target also shows up as a change.
        snap[rel] = it->is_directory() ? "<dir>" : ReadFile(it->path().string());
    }
    return snap;
}

// Every file (not directory) under `root`, with its bytes.
std::map<std::string, std::string> Files(const std::string& root) {
    // Directories are left out, so an empty folder under out/, such as the one one row creates, is
    // not an unexpected file.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_directory())
            files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    }
    return files;
}

class MalformedInput : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        // Restored in TearDown, so no later test runs in a deleted folder.
        savedCwd_ = fs::current_path();
        // mkdtemp fills in the XXXXXX in place, through the string's writable buffer.
        std::string pattern = (fs::temp_directory_path() / "rpq-malformed-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // canonical resolves any symlink in the temp path, so dir_ equals what fs::current_path()
        // returns after the chdir. Both the current-directory check and the expanded messages
        // depend on this.
        dir_ = fs::canonical(pattern).string();
        // From here on, relative paths in SetUp and in make land in the row's folder.
        fs::current_path(dir_);
        fs::create_directories("in/dir");
        fs::create_directories("out");
        SourcePack().Write("in/src.rpq");
        WriteFile("in/tree.tga", kNewTree);
        // Sits at the root of the row's folder: an entry named "../../sentinel" written under
        // out/Maps would reach exactly this file, and the snapshot would catch the change.
        WriteFile("sentinel", "beside the target\n");
    }
    void TearDown() override {
        // Leaves the folder before removing it. The error_code keeps a failed removal from
        // throwing in TearDown.
        fs::current_path(savedCwd_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string dir_;
    fs::path savedCwd_;
};

TEST_P(MalformedInput, GetsItsOutcomeAndWritesNothingElse) {
    const Row& row = GetParam();
    const std::string out = dir_ + "/out";
    // make runs here, after SetUp, so any files it writes are already in place for the snapshot
    // below.
    const std::string bytes = Expand(row.make(), dir_);
    test::Recorder feedback;
    RunState state;
    state.TargetDir = out;
    std::string input;
    // The input's name is fixed per kind, which is why messages quote $D/in/Maps.rpq, $D/in/x.log
    // or $D/in/all.lst.
    switch (row.input) {
        case Input::Pack:
            input = dir_ + "/in/Maps.rpq";
            break;
        case Input::Log:
            input = dir_ + "/in/x.log";
            break;
        case Input::List:
            input = dir_ + "/in/all.lst";
            break;
    }
    // Written before the snapshot, so the tool must also leave its own input file unchanged.
    WriteFile(input, bytes);
    const auto before = Snapshot(dir_, "out");

    std::string error;
    // Only Error is caught and turned into text; any other exception fails the test through gtest.
    try {
        switch (row.input) {
            case Input::Pack:
                ExtractPackToLog(input, out, state.TCodec, state.ResultLog, feedback);
                break;
            case Input::Log:
                ReplayLog(state, feedback, input);
                break;
            case Input::List: {
                RunRequest request;
                // Loading happens inside the try, so an error raised while reading the list is
                // compared like any other.
                request.Inputs = LoadProjectList(input);
                request.FKind = ikList;
                request.TargetDir = out;
                RunBatch(state, feedback, request);
                break;
            }
        }
    } catch (const Error& e) {
        error = e.what();
    }
    // Checked whether or not the run threw.
    EXPECT_EQ(fs::current_path().string(), dir_) << "the run changed the current directory";

    // An empty string on both sides means the row had to succeed.
    EXPECT_EQ(error, Expand(row.error, dir_));
    std::vector<std::string> results;
    for (const std::string& line : row.results)
        results.push_back(Expand(line, dir_));
    EXPECT_EQ(feedback.results, results);
    EXPECT_EQ(Snapshot(dir_, "out"), before) << "something outside the target changed";
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : row.files)
        files[path] = Expand(content, dir_);
    const auto got = Files(out);
    // The size check together with the lookups below makes the file set exact: a missing file
    // shows in the size, an extra one in the loop.
    EXPECT_EQ(got.size(), files.size());
    for (const auto& [path, content] : got) {
        auto it = files.find(path);
        if (it == files.end()) {
            ADD_FAILURE() << "unexpected file in the target: " << path;
        } else {
            // EXPECT_TRUE reports only the expression on failure, so contents as large as
            // big.bin's 260000 bytes are not printed.
            EXPECT_TRUE(content == it->second) << "wrong bytes in " << path;
        }
    }
    // Every target line of the result log names a file that is there, written whole.
    for (const std::string& line : state.ResultLog.Lines()) {
        // rfind at position 0 is a prefix test; 18 is the length of "#Target ARC(RLE): ", so the
        // substring is the path.
        if (line.rfind("#Target ARC(RLE): ", 0) == 0) {
            EXPECT_TRUE(fs::is_regular_file(line.substr(18))) << line;
        }
    }
}

// gtest names may hold only letters, digits and underscores, so every other character becomes '_'.
// The index prefix keeps labels unique even when they collide after mapping or cutting to 60, e.g.
// row 15 becomes "15_name_____".
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return std::to_string(info.index) + "_" + name.substr(0, 60);
}

// Each row's label becomes its test name through RowName.
INSTANTIATE_TEST_SUITE_P(Catalogue, MalformedInput, ::testing::ValuesIn(Catalogue()), RowName);

}  // namespace
}  // namespace rpq
