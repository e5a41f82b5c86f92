// Edit plans (create, add, delete, rename) over a pack's directory, the files a create collects,
// and edits written in place or elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "packs/edit.h"
#include "packs/pack_format.h"
#include "tests/support/pack_builder.h"
#include "tests/support/recorder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

namespace fs = std::filesystem;
using test::ErrorText;
using test::PackBuilder;
using test::ReadFile;
using test::Recorder;
using test::TempDir;
using test::Tree;
using test::WriteFile;
using ::testing::ElementsAre;

// A pack path for the plan tests. The expected messages below name it only by its last component,
// "Maps.rpq".
const std::string kPack = "/data/Maps.rpq";

// Copies the pack's bytes into a memory stream and then rewinds it. Writing leaves the position at
// the end, so without the seek both reads would start past the data. The entry count is read
// first, and the records follow it.
std::vector<TPackEntry> DirectoryOf(const std::string& pack) {
    MemoryStream stream;
    stream.Write(pack.data(), pack.size());
    stream.Seek(0);
    const uint32_t count = ReadEntryCount(stream);
    return ReadDirectory(stream, count);
}

// tree.tga, shadow.tga (no data), rock.tga, and a second tree.tga.
std::vector<TPackEntry> MapsDirectory() {
    // Gives indices 0 tree.tga ("oak"), 1 shadow.tga (no data), 2 rock.tga and 3 tree.tga
    // ("pine"). The repeated name lets the cases check that an edit reaches every entry of a name,
    // not just the first.
    PackBuilder pack;
    pack.Add("tree.tga", "oak").AddEmpty("shadow.tga").Add("rock.tga", "stone");
    pack.Add("tree.tga", "pine");
    return DirectoryOf(pack.Build());
}

// A plan in one line: per entry "<source index>" or "new", then "<file" (a file that must be
// there; "<?" for any other kind) and "=name" when set.
std::string Describe(const RebuildPlan& plan) {
    // Example: a plan keeping entries 0 and 1, filling entry 2 from /f/rock.tga and appending
    // a.txt gives "0 1 2</f/rock.tga new</f/a.txt=a.txt". An empty Source marks a new entry. An
    // unset Name means the entry's name field is kept.
    std::string out;
    for (const PlanEntry& p : plan.Entries) {
        if (!out.empty())
            out += ' ';
        out += p.Source ? std::to_string(*p.Source) : "new";
        if (p.Gets.TakesFile())
            out += (p.Gets.Of == Content::File ? "<" : "<?") + p.Gets.Path;
        if (p.Name)
            out += "=" + *p.Name;
    }
    return out;
}

// The entry name is the text after the last '/', so "/b/z.txt" gives "z.txt". For a path with no
// '/', rfind gives npos, npos + 1 wraps to 0, and the whole path becomes the name.
std::vector<EntryFile> Files(const std::vector<std::string>& paths) {
    std::vector<EntryFile> files;
    for (const std::string& path : paths)
        files.push_back({path, path.substr(path.rfind('/') + 1)});
    return files;
}

// The what() of any rpq::Error that `f` raises, or "" when it raises none.
template <typename F>
std::string Refusal(F&& f) {
    // Only rpq::Error is caught, so any other exception escapes and fails the test. The empty
    // return lets accepted cases compare against "".
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(EditNames, NamesGivenByTheUserPassTheChecksOfPackNames) {
    // The tail shared by every unsafe-name message. It follows the quoted name and the pack's
    // name.
    const std::string unsafe =
        ": a name must not be empty, \".\" or \"..\", nor hold '/' or control characters";
    struct Case {
        std::string name, error;  // error without the "(from <file>)" part; "" when accepted
    };
    // Here 199 bytes pass and 200 are refused, and UTF-8 bytes and double quotes are accepted. The
    // message escapes control characters, so a newline shows as \n and byte 0x7F as \x7F.
    const std::vector<Case> cases = {
        {"a.txt", ""},
        {std::string(199, 'n'), ""},
        {"caf\xC3\xA9 \"1\".tga", ""},
        {std::string(200, 'n'), "Entry name \"" + std::string(200, 'n') +
                                    "\" for Maps.rpq has 200 bytes; a pack holds "
                                    "at most 199"},
        {"", "Unsafe entry name \"\" for Maps.rpq" + unsafe},
        {".", "Unsafe entry name \".\" for Maps.rpq" + unsafe},
        {"..", "Unsafe entry name \"..\" for Maps.rpq" + unsafe},
        {"a/b", "Unsafe entry name \"a/b\" for Maps.rpq" + unsafe},
        {"a\nb", "Unsafe entry name \"a\\nb\" for Maps.rpq" + unsafe},
        {"del\x7F", "Unsafe entry name \"del\\x7F\" for Maps.rpq" + unsafe},
    };
    for (const Case& c : cases) {
        // QuotedName makes the trace readable even for names holding newlines or control bytes.
        SCOPED_TRACE(QuotedName(c.name));
        // The new name of a rename.
        EXPECT_EQ(Refusal([&] { PlanRename(MapsDirectory(), "rock.tga", c.name, kPack); }),
                  c.error);
        // A file's name (or --name) for create and add: the file is named too.
        std::string withFile = c.error;
        // The offset 13 is the length of " for Maps.rpq". The file is named right after the pack,
        // as in "Unsafe entry name \"\" for Maps.rpq (from /in/file): a name must ...".
        if (!withFile.empty())
            withFile.insert(withFile.find(" for Maps.rpq") + 13, " (from /in/file)");
        // One file carries the name under test, so create and add must check it just as rename
        // checks its new name.
        const std::vector<EntryFile> files = {{"/in/file", c.name}};
        EXPECT_EQ(Refusal([&] { PlanCreate(files, kPack); }), withFile);
        EXPECT_EQ(Refusal([&] { PlanAdd(MapsDirectory(), files, false, kPack); }), withFile);
    }
}

TEST(EditPlans, CreateAddDeleteRename) {
    const std::vector<TPackEntry> maps = MapsDirectory();
    struct Case {
        const char* what;
        // Each plan is built inside a function, so a refusal or exception belongs to its own case
        // and traces under its label.
        std::function<RebuildPlan()> plan;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"create keeps the order given",
         [] {
             // The result is not sorted: z.txt stays before y.txt because the files came in that
             // order.
             return PlanCreate(Files({"/b/z.txt", "/a/y.txt"}), kPack);
         },
         "new</b/z.txt=z.txt new</a/y.txt=y.txt"},
        {"create with no file", [] { return PlanCreate({}, kPack); }, ""},
        {"add appends in order",
         [&] {
             // Add keeps entries 0 to 3 as they are and appends the files after them, in the order
             // given.
             return PlanAdd(maps, Files({"/f/new.wav", "/f/a.txt"}), false, kPack);
         },
         "0 1 2 3 new</f/new.wav=new.wav new</f/a.txt=a.txt"},
        {"add --replace keeps the entry's place and name field",
         [&] {
             // rock.tga is entry 2. With replace it takes the file's content in place and shows no
             // "=name", because its name field is kept. new.wav matches no entry, so it is
             // appended.
             return PlanAdd(maps, Files({"/f/rock.tga", "/f/new.wav"}), true, kPack);
         },
         "0 1 2</f/rock.tga 3 new</f/new.wav=new.wav"},
        {"add --replace reaches every entry of the name",
         [&] { return PlanAdd(maps, Files({"/f/tree.tga"}), true, kPack); },
         "0</f/tree.tga 1 2 3</f/tree.tga"},
        {"add --replace of a name in another letter case adds",
         [&] { return PlanAdd(maps, Files({"/f/ROCK.tga"}), true, kPack); },
         "0 1 2 3 new</f/ROCK.tga=ROCK.tga"},
        {"delete one", [&] { return PlanDelete(maps, {"rock.tga"}, kPack); }, "0 1 3"},
        {"delete every entry of a name", [&] { return PlanDelete(maps, {"tree.tga"}, kPack); },
         "1 2"},
        {"delete a name given twice",
         [&] {
             // A name given twice removes its entries once and is not refused.
             return PlanDelete(maps, {"rock.tga", "rock.tga"}, kPack);
         },
         "0 1 3"},
        {"delete all",
         [&] {
             // Deleting every name leaves an empty plan. EditPack later writes such a plan as a
             // pack of zero entries.
             return PlanDelete(maps, {"tree.tga", "shadow.tga", "rock.tga"}, kPack);
         },
         ""},
        {"rename one", [&] { return PlanRename(maps, "shadow.tga", "Shadow.TGA", kPack); },
         "0 1=Shadow.TGA 2 3"},
        {"rename every entry of a name",
         [&] { return PlanRename(maps, "tree.tga", "oak.tga", kPack); }, "0=oak.tga 1 2 3=oak.tga"},
    };
    // Each case's plan is compared through its one-line description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Describe(c.plan()), c.expected);
    }
}

TEST(EditPlans, RefusedEdits) {
    const std::vector<TPackEntry> maps = MapsDirectory();
    // Four spellings of tree.tga, with TREE.tga twice. The suggestion in the "several other letter
    // cases" case lists each spelling once, in directory order.
    PackBuilder cases3;
    cases3.Add("TREE.tga", "a").Add("tree.TGA", "b").Add("Tree.tga", "c").Add("TREE.tga", "d");
    const std::vector<TPackEntry> variants = DirectoryOf(cases3.Build());
    struct Case {
        const char* what;
        std::function<void()> edit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"create: two files of one name",
         [] {
             // The clash is reported between the first file of the name and the one that repeats
             // it. y.txt, which clashes with nothing, is not named.
             PlanCreate(Files({"/a/x.txt", "/b/y.txt", "/b/sub/x.txt"}), kPack);
         },
         "Two files give the entry name \"x.txt\" in Maps.rpq: /a/x.txt and /b/sub/x.txt"},
        {"add: a name the pack holds", [&] { PlanAdd(maps, Files({"/f/rock.tga"}), false, kPack); },
         "Maps.rpq already holds an entry \"rock.tga\""},
        {"add: two files of one name, even with --replace",
         [&] {
             // Replace only lets a file take an existing entry's place. Two files giving one name
             // are still refused.
             PlanAdd(maps, Files({"/a/new.txt", "/b/new.txt"}), true, kPack);
         },
         "Two files give the entry name \"new.txt\" in Maps.rpq: /a/new.txt and /b/new.txt"},
        {"add: a name given twice by --name",
         [&] {
             // Names set explicitly, as with --name, are checked for clashes just like names taken
             // from paths.
             PlanAdd(maps, {{"/a/1", "n.txt"}, {"/a/2", "n.txt"}}, false, kPack);
         },
         "Two files give the entry name \"n.txt\" in Maps.rpq: /a/1 and /a/2"},
        {"delete: no such entry",
         [&] {
             // rock.tga exists, but the whole delete is refused because gone.tga does not. The
             // message names only the missing one.
             PlanDelete(maps, {"rock.tga", "gone.tga"}, kPack);
         },
         "no entry \"gone.tga\" in Maps.rpq"},
        {"delete: another letter case", [&] { PlanDelete(maps, {"Tree.TGA"}, kPack); },
         "no entry \"Tree.TGA\" in Maps.rpq; did you mean \"tree.tga\"?"},
        {"delete: several other letter cases, each once",
         [&] { PlanDelete(variants, {"tree.tga"}, kPack); },
         "no entry \"tree.tga\" in Maps.rpq; did you mean \"TREE.tga\" or \"tree.TGA\" or "
         "\"Tree.tga\"?"},
        {"rename: no such entry", [&] { PlanRename(maps, "ROCK.TGA", "x.tga", kPack); },
         "no entry \"ROCK.TGA\" in Maps.rpq; did you mean \"rock.tga\"?"},
        {"rename: onto a name the pack holds",
         [&] { PlanRename(maps, "rock.tga", "shadow.tga", kPack); },
         "Maps.rpq already holds an entry \"shadow.tga\""},
        {"rename: onto itself", [&] { PlanRename(maps, "rock.tga", "rock.tga", kPack); },
         "Maps.rpq already holds an entry \"rock.tga\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal in the table is expected as EPackError, with exactly this text.
        EXPECT_EQ(ErrorText<EPackError>(c.edit), c.error);
    }
    // A name the pack holds is its own error type, so that a front end can say how to replace.
    EXPECT_EQ(ErrorText<EEntryExists>([&] { PlanAdd(maps, Files({"/rock.tga"}), false, kPack); }),
              "Maps.rpq already holds an entry \"rock.tga\"");
}

// An entry with an unsafe name can still be deleted or renamed: lookups are not checked.
TEST(EditPlans, EntriesWithBadNamesCanBeDeletedAndRenamed) {
    // PackBuilder writes "../evil" without the name checks, so the directory holds a name that
    // PlanRename or PlanAdd would refuse to make.
    const std::vector<TPackEntry> bad =
        DirectoryOf(PackBuilder().Add("../evil", "x").Add("ok.txt", "y").Build());
    // Deleting the unsafe entry leaves only index 1.
    EXPECT_EQ(Describe(PlanDelete(bad, {"../evil"}, kPack)), "1");
    // Only the new name is checked; the old one is just looked up.
    EXPECT_EQ(Describe(PlanRename(bad, "../evil", "fine.txt", kPack)), "0=fine.txt 1");
}

// Expected order: a folder gives its files sorted by their whole path's bytes. So ".hidden" (0x2E)
// comes before "B" (0x42), which comes before "a". "sub.txt" comes before "sub/..." because '.' is
// 0x2E and '/' is 0x2F. "été.wav" comes last because its first byte 0xC3 is above ASCII. Paths
// given directly follow in the order given.
TEST(CollectFiles, FoldersGiveTheirRegularFilesInByteOrderWithoutFollowingLinks) {
    TempDir tmp;
    fs::create_directories(tmp / "art/sub/deeper");
    fs::create_directories(tmp / "elsewhere");
    for (const char* name :
         {"art/B.txt", "art/a.txt", "art/sub.txt", "art/sub/deeper/d.bin", "art/sub/c.txt",
          "art/\xC3\xA9t\xC3\xA9.wav", "art/.hidden", "elsewhere/linked.txt", "one.dat"})
        WriteFile(tmp / name, name);
    // Neither link inside art shows up in the result, so links met while walking a folder are
    // skipped.
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "art/folder-link");
    fs::create_symlink(tmp / "elsewhere/linked.txt", tmp / "art/file-link.txt");
    // A link given directly is kept and named by the link itself, "given-link.dat", not by its
    // target.
    fs::create_symlink(tmp / "one.dat", tmp / "given-link.dat");

    const std::vector<EntryFile> files =
        CollectFiles({tmp / "art", tmp / "one.dat", tmp / "given-link.dat"});

    std::vector<std::string> seen;
    // Strips the temporary directory and its '/' so the expectations stay independent of where tmp
    // lies.
    for (const EntryFile& f : files)
        seen.push_back(f.Path.substr(tmp.path().size() + 1) + " -> " + f.Name);
    EXPECT_THAT(seen, ElementsAre("art/.hidden -> .hidden", "art/B.txt -> B.txt",
                                  "art/a.txt -> a.txt", "art/sub.txt -> sub.txt",
                                  "art/sub/c.txt -> c.txt", "art/sub/deeper/d.bin -> d.bin",
                                  "art/\xC3\xA9t\xC3\xA9.wav -> \xC3\xA9t\xC3\xA9.wav",
                                  "one.dat -> one.dat", "given-link.dat -> given-link.dat"));
}

// A FIFO is refused whether it is found inside a folder or given by its own path. It is named by
// that path in both cases.
TEST(CollectFiles, RefusesWhatIsNoRegularFile) {
    TempDir tmp;
    fs::create_directories(tmp / "art/sub");
    WriteFile(tmp / "art/a.txt", "a");
    // A FIFO is used because it is neither a regular file nor a directory, yet opening it is not
    // needed to tell what it is.
    ASSERT_EQ(::mkfifo((tmp / "art/sub/pipe").c_str(), 0600), 0);
    struct Case {
        std::string path, error;
    };
    const std::vector<Case> cases = {
        {tmp / "art",
         "Cannot open file " + tmp / "art/sub/pipe" + " (it is a FIFO, not a regular file)"},
        {tmp / "art/sub/pipe",
         "Cannot open file " + tmp / "art/sub/pipe" + " (it is a FIFO, not a regular file)"},
        {"/dev/null", "Cannot open file /dev/null (it is a device, not a regular file)"},
        {tmp / "gone.txt", "Cannot open file " + tmp / "gone.txt" + " (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ErrorText<EFOpenError>([&] { CollectFiles({c.path}); }), c.error);
    }
    // FilesToAdd refuses a folder outright, where CollectFiles expands it.
    EXPECT_EQ(ErrorText<EFOpenError>([&] { FilesToAdd({tmp / "art"}); }),
              "Cannot open file " + tmp / "art" + " (it is a directory)");
}

// A pack on disk to edit: <tmp>/packs/Maps.rpq, files to add in <tmp>/files.
struct EditFixture {
    // Each fixture gets its own temporary tree. The pack lives in packs/ and files to add in
    // files/, so a stray temporary beside the pack shows up in the Tree checks.
    TempDir tmp;
    std::string pack;
    // Kept so tests can check that a refused edit left the pack byte for byte as it was, and
    // compare old directory entries with new ones.
    std::string source;  // the pack's bytes before the edit
    TTCodec codec;
    // Collects the per-entry messages the edit reports, in order.
    Recorder feedback;

    explicit EditFixture(const PackBuilder& builder) {
        fs::create_directory(tmp / "packs");
        fs::create_directory(tmp / "files");
        pack = tmp / "packs/Maps.rpq";
        source = builder.Build();
        WriteFile(pack, source);
    }
    // Writes the file into files/ and returns its full path, ready to be used as an EntryFile
    // path.
    std::string File(const std::string& name, const std::string& content) {
        WriteFile(tmp / ("files/" + name), content);
        return tmp / ("files/" + name);
    }
    // An empty `out` edits the pack in place; otherwise the result is written to `out` and the
    // pack is left alone.
    uint32_t Edit(const PlanMaker& makePlan, const std::string& out = {}) {
        return EditPack(pack, out, makePlan, codec, feedback);
    }
};

// An entry's stored bytes: PackedSize bytes starting at its Offset, with no decoding.
std::string Block(const std::string& pack, const TPackEntry& e) {
    return pack.substr(static_cast<size_t>(e.Offset), static_cast<size_t>(e.PackedSize));
}

// The raw directory record of entry `i`: kPackEntrySize bytes at RecordPosition(i).
std::string RecordBytes(const std::string& pack, uint32_t i) {
    return pack.substr(static_cast<size_t>(RecordPosition(i)), kPackEntrySize);
}

TEST(EditPack, ReplaceKeepsPlaceOpaqueAndNameFieldAndCopiesTheOthersStoredBytes) {
    test::PackEntrySpec rock;
    // The name field holds "rock.tga", a NUL, then junk. The 17-byte string keeps the NUL and the
    // junk that a C string would cut off.
    rock.name = std::string("rock.tga\0old junk", 17);
    rock.raw = "stone";
    rock.opaque = 0xCAFEF00D;
    PackBuilder builder;
    // Stored bytes that are no RLE output of anything: they must be copied, never decoded.
    builder.AddStored("tree.tga", "\x83zzzz-not-rle", 999).Add(rock).Add("sky.tga", "blue", 7);
    EditFixture f(builder);
    const std::string file = f.File("rock.tga", std::string(300, 'R'));

    // EditPack returns the number of entries in the written pack, here 3.
    EXPECT_EQ(f.Edit([&](const std::vector<TPackEntry>& d) {
        return PlanAdd(d, {{file, "rock.tga"}}, true, f.pack);
    }),
              3u);

    const std::string out = ReadFile(f.pack);
    const std::vector<TPackEntry> before = DirectoryOf(f.source), after = DirectoryOf(out);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].Opaque, 0xCAFEF00Du);
    // Every byte of the record after kHeadSize is the same before and after, including the junk
    // after the name's NUL.
    EXPECT_EQ(RecordBytes(out, 1).substr(kHeadSize), RecordBytes(f.source, 1).substr(kHeadSize));
    // 300 bytes of 'R' are re-encoded; the size and the block must match the RLE of the new file.
    EXPECT_EQ(after[1].UnpackedSize, 300);
    EXPECT_EQ(Block(out, after[1]), test::RleEncode(std::string(300, 'R')));
    // Entries 0 and 2 are not in the plan's files. Their blocks, sizes and opaque values come over
    // from the source unchanged.
    for (uint32_t i : {0u, 2u}) {
        EXPECT_EQ(Block(out, after[i]), Block(f.source, before[i])) << i;
        EXPECT_EQ(after[i].UnpackedSize, before[i].UnpackedSize) << i;
        EXPECT_EQ(after[i].Opaque, before[i].Opaque) << i;
    }
    // Copied entries report "inserted from source" and re-encoded ones report "compressed", one
    // message per entry in directory order.
    EXPECT_THAT(f.feedback.results,
                ElementsAre("tree.tga inserted from source.", "rock.tga compressed succesfull.",
                            "sky.tga inserted from source."));
    // Only Maps.rpq remains, so the temporary the edit wrote through is gone.
    EXPECT_EQ(Tree(f.tmp / "packs"), (std::set<std::string>{"Maps.rpq"}));
}

// The last a.txt is entry 2. Deleting a.txt reaches both entries of that name, and with b.txt gone
// nothing is left.
TEST(EditPack, DeletingEveryEntryGivesFourZeroBytes) {
    EditFixture f(PackBuilder().Add("a.txt", "a").AddEmpty("b.txt").Add("a.txt", "again"));
    EXPECT_EQ(f.Edit([&](const std::vector<TPackEntry>& d) {
        return PlanDelete(d, {"a.txt", "b.txt"}, f.pack);
    }),
              0u);
    // A pack with no entries is just its four-byte entry count, zero.
    EXPECT_EQ(ReadFile(f.pack), std::string(4, '\0'));
    // No entry was written, so nothing was reported.
    EXPECT_TRUE(f.feedback.results.empty());
}

// Each refused plan is tried both in place and with an output. The pack must keep its bytes,
// Out.rpq must not appear, and no temporary may be left.
TEST(EditPack, RefusedEditsLeaveEveryFileAsItWas) {
    EditFixture f(PackBuilder().Add("tree.tga", "oak").Add("rock.tga", "stone"));
    const std::string file = f.File("rock.tga", "new stone");
    const std::vector<std::pair<std::string, PlanMaker>> cases = {
        {"no entry \"Rock.tga\" in Maps.rpq; did you mean \"rock.tga\"?",
         [&](const std::vector<TPackEntry>& d) { return PlanDelete(d, {"Rock.tga"}, f.pack); }},
        {"Maps.rpq already holds an entry \"tree.tga\"",
         [&](const std::vector<TPackEntry>& d) {
             return PlanRename(d, "rock.tga", "tree.tga", f.pack);
         }},
        {"Maps.rpq already holds an entry \"rock.tga\"",
         [&](const std::vector<TPackEntry>& d) {
             return PlanAdd(d, {{file, "rock.tga"}}, false, f.pack);
         }},
    };
    for (const auto& [error, plan] : cases) {
        SCOPED_TRACE(error);
        // The empty string edits in place; the other value writes to files/Out.rpq.
        for (const std::string& out : {std::string(), f.tmp / "files/Out.rpq"}) {
            EXPECT_EQ(Refusal([&] { f.Edit(plan, out); }), error);
            EXPECT_EQ(ReadFile(f.pack), f.source);
            EXPECT_EQ(Tree(f.tmp / "packs"), (std::set<std::string>{"Maps.rpq"}));
            EXPECT_EQ(Tree(f.tmp / "files"), (std::set<std::string>{"rock.tga"}));
        }
    }
    // Refusals happen before any entry is written, so no message is reported.
    EXPECT_TRUE(f.feedback.results.empty());
}

TEST(EditPack, DamagedPackIsNamedInTheError) {
    // Count(3) claims three entries while only one record is there, so reading the directory runs
    // past the end.
    EditFixture f(PackBuilder().Add("a.txt", "a").Count(3));
    EXPECT_EQ(ErrorText<EReadError>([&] {
                  f.Edit([&](const std::vector<TPackEntry>& d) {
                      return PlanDelete(d, {"a.txt"}, f.pack);
                  });
              }).rfind(f.pack + ": Stream read error", 0),
              0u);
    // A failed read must not touch the pack.
    EXPECT_EQ(ReadFile(f.pack), f.source);
}

// The names in `dir`, links by their own names (Tree would name a link by its target's path).
std::set<std::string> NamesIn(const std::string& dir) {
    // directory_iterator gives each link's own name, whether its target exists or not,
    // dangling.rpq included.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Every way of naming the pack or the output through links: the file a name stands for is
// written, every link stays a link, a hard link of the pack keeps naming the pack, and nothing
// else changes or is left behind.
TEST(EditPack, LinksNameTheFileTheyPointTo) {
    EditFixture f(PackBuilder().Add("tree.tga", "oak").Add("rock.tga", "stone"));
    auto dropRock = [&](const std::vector<TPackEntry>& d) {
        return PlanDelete(d, {"rock.tga"}, f.pack);
    };
    // The bytes every written output must hold: the pack without rock.tga.
    const std::string edited = PackBuilder().Add("tree.tga", "oak").Build();
    const std::string other = PackBuilder().Add("other.txt", "x").Build();
    // Links live in files/ and point into packs/, so "../packs/Maps.rpq" is another spelling of
    // the pack.
    const std::string files = f.tmp / "files", packs = f.tmp / "packs";
    struct Case {
        std::string what, pack, out;
        std::string packAfter, otherAfter;  // Maps.rpq and files/other.rpq afterwards
        // files/hard.rpq, a hard link of the pack: a name the edit is not given keeps the old
        // pack, a name it is given names the new pack too.
        bool hardIsPack;
        std::set<std::string> filesAfter;
    };
    // The names files/ holds before each round: three symbolic links, a hard link and the regular
    // file other.rpq.
    const std::set<std::string> links = {"link.rpq", "hard.rpq", "to-other.rpq", "other.rpq",
                                         "dangling.rpq"};
    // The set is taken by value, so `links` itself is never changed.
    auto plus = [](std::set<std::string> names, const std::string& name) {
        names.insert(name);
        return names;
    };
    // In place and -o onto the pack through another name both replace the pack with a new file.
    // hard.rpq then stops being the pack and keeps the old bytes. When the output is a hard link
    // of the pack, both names end up on the new file. Writing elsewhere leaves the pack and its
    // hard link as they were.
    const std::vector<Case> cases = {
        {"in place through a symbolic link", files + "/link.rpq", "", edited, other, false, links},
        {"-o a symbolic link to the pack", f.pack, files + "/link.rpq", edited, other, false,
         links},
        {"-o another spelling of the pack", f.pack, files + "/../packs/Maps.rpq", edited, other,
         false, links},
        {"-o a hard link of the pack", f.pack, files + "/hard.rpq", edited, other, true, links},
        {"-o through a symbolic link, a hard link of the pack", files + "/link.rpq",
         files + "/hard.rpq", edited, other, true, links},
        {"-o a symbolic link to another file", f.pack, files + "/to-other.rpq", f.source, edited,
         true, links},
        {"-o a new name", f.pack, files + "/New.rpq", f.source, other, true,
         plus(links, "New.rpq")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // fs::remove deletes links themselves, not their targets, so each round starts from the
        // same set of names.
        for (const std::string& name : plus(links, "New.rpq"))
            fs::remove(files + "/" + name);
        WriteFile(f.pack, f.source);
        WriteFile(files + "/other.rpq", other);
        fs::create_symlink(f.pack, files + "/link.rpq");
        // Made anew each round, because an in-place edit may have put a new file at the pack's
        // name, leaving the old hard link on the old file.
        fs::create_hard_link(f.pack, files + "/hard.rpq");
        fs::create_symlink(files + "/other.rpq", files + "/to-other.rpq");
        fs::create_symlink(files + "/nothing.rpq", files + "/dangling.rpq");

        // One entry remains after rock.tga is dropped.
        EXPECT_EQ(EditPack(c.pack, c.out, dropRock, f.codec, f.feedback), 1u);
        EXPECT_EQ(ReadFile(f.pack), c.packAfter);
        EXPECT_EQ(ReadFile(files + "/other.rpq"), c.otherAfter);
        if (c.out.ends_with("New.rpq")) {
            EXPECT_EQ(ReadFile(c.out), edited);
        }
        // fs::equivalent tells whether the two names lead to one file. This separates "still the
        // pack" from "holds the same bytes".
        EXPECT_EQ(fs::equivalent(f.pack, files + "/hard.rpq"), c.hardIsPack);
        EXPECT_EQ(ReadFile(files + "/hard.rpq"), c.hardIsPack ? c.packAfter : f.source);
        // Every symbolic link must still be a link, with its target unchanged: the edit wrote
        // through it, not over it.
        EXPECT_EQ(fs::read_symlink(files + "/link.rpq"), f.pack);
        EXPECT_EQ(fs::read_symlink(files + "/to-other.rpq"), files + "/other.rpq");
        EXPECT_EQ(Tree(packs), (std::set<std::string>{"Maps.rpq"}));
        EXPECT_EQ(NamesIn(files), c.filesAfter);
    }
    // Removed so that, in the check below, files/ holds exactly the links again.
    fs::remove(files + "/New.rpq");

    // A symbolic link to nothing is no file to write: refused, and nothing is made.
    EXPECT_EQ(ErrorText<EFCreateError>([&] {
                  // The output is a link whose target, nothing.rpq, does not exist. The edit
                  // refuses rather than creating that target.
                  EditPack(f.pack, files + "/dangling.rpq", dropRock, f.codec, f.feedback);
              }),
              "Cannot create file " + files +
                  "/dangling.rpq (a symbolic link to nothing stands there; nothing is written "
                  "through it)");
    EXPECT_FALSE(fs::exists(files + "/nothing.rpq"));
    EXPECT_EQ(NamesIn(files), links);
    EXPECT_EQ(ReadFile(f.pack), f.source);
}

// The mode, owner and group of the file an edit replaces (the pack, or a file at -o), and the
// refusal of a write-protected one.
struct Ownership {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // The defaulted == lets EXPECT_EQ compare all three fields at once.
    bool operator==(const Ownership&) const = default;
};

// gtest uses this to print a mismatch, with the mode shown in octal.
void PrintTo(const Ownership& o, std::ostream* os) {
    *os << "mode " << std::oct << o.mode << std::dec << ", owner " << o.owner << ", group "
        << o.group;
}

Ownership OwnershipOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the permission and set-id/sticky bits and drops the file-type bits that
    // st_mode also holds.
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// An owner and group to give a file, other than this user's own where the user may give them:
// as root another user's; otherwise this user with a supplementary group, if there is one.
Ownership OtherOwner() {
    // As root, a fixed other user and group.
    if (::geteuid() == 0)
        return {0, 65534, 65534};
    Ownership own{0, ::geteuid(), ::getegid()};
    // getgroups(0, nullptr) returns how many supplementary groups there are. A failure returns -1,
    // which max turns into an empty list.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (!groups.empty() && ::getgroups(static_cast<int>(groups.size()), groups.data()) > 0) {
        // The first supplementary group that is not the effective group, so chown changes
        // something a plain user may change.
        for (gid_t g : groups) {
            if (g != own.group)
                return {0, own.owner, g};
        }
    }
    // With no other group, the file keeps this user's own owner and group. The test still runs,
    // but only proves the values are kept.
    return own;
}

TEST(EditPack, TheReplacedFileKeepsItsModeOwnerAndGroup) {
    EditFixture f(PackBuilder().Add("tree.tga", "oak").Add("rock.tga", "stone"));
    auto dropRock = [&](const std::vector<TPackEntry>& d) {
        return PlanDelete(d, {"rock.tga"}, f.pack);
    };
    const std::string edited = PackBuilder().Add("tree.tga", "oak").Build();
    const std::string out = f.tmp / "files/Out.rpq";
    const Ownership owner = OtherOwner();
    // The empty target edits the pack in place; `out` replaces an existing file at -o.
    for (const std::string& target : {std::string(), out}) {
        const std::string replaced = target.empty() ? f.pack : target;
        // 0444 and 0400 have no write bit, so they take the refusal path first. The others are
        // edited directly.
        for (mode_t mode : {0600, 0640, 0604, 0664, 0444, 0400}) {
            char octal[8];
            // Writes the mode as four octal digits, for example 0640 as "0640".
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
            SCOPED_TRACE((target.empty() ? "in place, mode " : "-o, mode ") + std::string(octal));
            // Removed and rewritten, because a read-only mode left by the last round would stop
            // WriteFile from opening the file.
            fs::remove(f.pack);  // the last round may have left it read-only
            fs::remove(out);
            WriteFile(f.pack, f.source);
            WriteFile(out, "an older pack");
            // chmod comes after chown, so the mode in `before` is the one set here for this round.
            ASSERT_EQ(::chown(replaced.c_str(), owner.owner, owner.group), 0);
            ASSERT_EQ(::chmod(replaced.c_str(), mode), 0);
            const Ownership before = OwnershipOf(replaced);
            // Any write bit counts, whether for owner, group or others.
            const bool writable = (mode & 0222) != 0;
            if (!writable) {
                // Refused without force, also for root, who could write it.
                EXPECT_EQ(ErrorText<EWriteProtected>(
                              [&] { EditPack(f.pack, target, dropRock, f.codec, f.feedback); }),
                          replaced + " is write-protected by its mode 0" +
                              (mode == 0444 ? "444" : "400"));
                EXPECT_EQ(ReadFile(f.pack), f.source);
                EXPECT_EQ(OwnershipOf(replaced), before);
                EXPECT_EQ(Tree(f.tmp / "packs"), (std::set<std::string>{"Maps.rpq"}));
            }
            // The last argument forces the edit. It is true only for write-protected files, which
            // are then written anyway and keep their mode, owner and group.
            EditPack(f.pack, target, dropRock, f.codec, f.feedback, {}, !writable);
            EXPECT_EQ(ReadFile(replaced), edited);
            EXPECT_EQ(OwnershipOf(replaced), before);
            EXPECT_EQ(Tree(f.tmp / "packs"), (std::set<std::string>{"Maps.rpq"}));
        }
    }
    // A new file at -o is made as any new file is: this user's.
    fs::remove(out);
    fs::remove(f.pack);
    WriteFile(f.pack, f.source);
    // Out.rpq was just removed, so this -o creates a new file rather than replacing one.
    EditPack(f.pack, out, dropRock, f.codec, f.feedback);
    EXPECT_EQ(OwnershipOf(out).owner, ::geteuid());
}

TEST(EditPack, RemovesTemporariesAKilledEditLeftBesideThePack) {
    EditFixture f(PackBuilder().Add("tree.tga", "oak"));
    // A leftover temporary beside the pack, as a killed edit would leave one. The successful edit
    // below must remove it.
    WriteFile(f.tmp / "packs/.Maps.rpq.a1B2c3.rpq-tmp", "half a pack");
    f.Edit([&](const std::vector<TPackEntry>& d) { return PlanDelete(d, {"tree.tga"}, f.pack); });
    EXPECT_EQ(Tree(f.tmp / "packs"), (std::set<std::string>{"Maps.rpq"}));
}

TEST(CreatePack, WritesEveryFileAsANewEntry) {
    TempDir tmp;
    WriteFile(tmp / "b.txt", "bee");
    WriteFile(tmp / "a.tga", std::string(50, 'A'));
    Recorder feedback;
    TTCodec codec;
    // CreatePack returns the entry count. Its bytes must equal what PackBuilder makes from the
    // same names and contents, in the order the files were given.
    EXPECT_EQ(
        CreatePack(tmp / "New.rpq", CollectFiles({tmp / "b.txt", tmp / "a.tga"}), codec, feedback),
        2u);
    EXPECT_EQ(ReadFile(tmp / "New.rpq"),
              PackBuilder().Add("b.txt", "bee").Add("a.tga", std::string(50, 'A')).Build());
    EXPECT_THAT(feedback.results,
                ElementsAre("b.txt compressed succesfull.", "a.tga compressed succesfull."));
}

// Collecting the whole folder includes Old.rpq itself, so writing the new pack there would
// overwrite one of its own inputs.
TEST(CreatePack, RefusesToWriteOverOneOfItsFiles) {
    TempDir tmp;
    WriteFile(tmp / "Old.rpq", "not a pack");
    WriteFile(tmp / "x.txt", "x");
    Recorder feedback;
    TTCodec codec;
    EXPECT_EQ(
        ErrorText<EFCreateError>(
            [&] { CreatePack(tmp / "Old.rpq", CollectFiles({tmp.path()}), codec, feedback); }),
        "Cannot create file " + tmp / "Old.rpq" + " (it is one of the files to put into the pack)");
    // The refusal comes before anything is written: Old.rpq keeps its bytes and no other file
    // appears.
    EXPECT_EQ(ReadFile(tmp / "Old.rpq"), "not a pack");
    EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"Old.rpq", "x.txt"}));
}

}  // namespace
}  // namespace rpq
