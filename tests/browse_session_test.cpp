// The edit session: each edit's effect on the pending plan, its undo restoring the plan it
// changed and its redo doing it again, the refusals by the edit rules with their exact texts,
// the modified state across undo, redo and Save, and Save writing the pack through the rebuild.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browse/edit_session.h"
#include "browse/entry_reader.h"
#include "packs/extract.h"
#include "packs/verify.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/files.h"

namespace {

using rpq::CodePage;
using rpq::EditKind;
using rpq::EditSession;
using rpq::EntryFile;
using rpq::RebuildPlan;
using rpq::test::DecodedEntries;
using rpq::test::PackBuilder;
using rpq::test::ReadFile;
using rpq::test::TempDir;
using rpq::test::WriteFile;

// Four entries, indexes 0 to 3, one with an upper-case name so letter case can be told apart.
PackBuilder Sample() {
    PackBuilder pack;
    pack.Add("readme.txt", "Hello\n")
        .Add("tree.bmp", "BMxxxx")
        .Add("data.bin", "\x01\x02")
        .Add("Zeta.TXT", "z");
    return pack;
}

// The session over Sample() written into `dir`, and the files the edits take.
EditSession OpenSample(const TempDir& dir, const CodePage& names = CodePage()) {
    // Besides the pack, it writes three loose files. tree.bmp on disk holds other bytes than the
    // tree.bmp entry, so a replaced entry can be told from the stored one.
    const std::string path = dir / "Maps.rpq";
    Sample().Write(path);
    WriteFile(dir / "new.txt", "new content\n");
    WriteFile(dir / "tree.bmp", "BMnew");
    WriteFile(dir / "added.txt", "added\n");
    EditSession session;
    // The session takes the directory as read from disk and decodes names in the given code page.
    session.Open(path, rpq::ReadPackDirectory(path), names);
    return session;
}

// A plan as text, one entry a line: "source file name".
std::string Show(const RebuildPlan& plan) {
    std::string text;
    for (const rpq::PlanEntry& p : plan.Entries) {
        // Source is the entry's index in the opened pack, or "-" for a new entry. Content is "-"
        // when the stored bytes stay and a file's name when a file supplies them. Name is "-" when
        // unchanged.
        text += (p.Source ? std::to_string(*p.Source) : std::string("-")) + " " +
                (p.Gets.Of == rpq::Content::Stored ? "-"
                 : p.Gets.Of == rpq::Content::File ? rpq::ExtractFileName(p.Gets.Path)
                                                   : "?") +
                " " + (p.Name ? *p.Name : std::string("-")) + "\n";
    }
    return text;
}

std::vector<std::string> Names(const EditSession& session) {
    std::vector<std::string> names;
    for (const rpq::BrowseEntry& e : session.Entries())
        names.push_back(e.Name);
    return names;
}

// A freshly opened Sample(): every entry from its own index, with stored content and its own name.
const std::string kUntouched = "0 - -\n1 - -\n2 - -\n3 - -\n";

TEST(BrowseSession, EachEditChangesThePlanAndUndoRestoresIt) {
    struct Case {
        const char* label;
        std::function<void(EditSession&, const TempDir&)> edit;
        EditKind kind;
        std::string plan;
    };
    const std::vector<Case> cases = {
        {"replace", [](EditSession& s, const TempDir& d) { s.Replace(0, d / "new.txt"); },
         EditKind::Replace, "0 new.txt -\n1 - -\n2 - -\n3 - -\n"},
        {"add one new, replace one held",
         [](EditSession& s, const TempDir& d) {
             // With replacing allowed, the pair counts one file added and one replacing: tree.bmp
             // takes over entry 1 in place, while added.txt is appended with no source and its
             // name set.
             EXPECT_EQ(
                 s.AddFiles({{d / "added.txt", "added.txt"}, {d / "tree.bmp", "tree.bmp"}}, true),
                 std::make_pair(1, 1));
         },
         EditKind::Add, "0 - -\n1 tree.bmp -\n2 - -\n3 - -\n- added.txt added.txt\n"},
        {"delete two",
         [](EditSession& s, const TempDir&) {
             // Indexes name pending entries; the repeated 2 and the order make no difference, so
             // entries 0 and 2 go.
             s.Delete({2, 0, 2});
         },
         EditKind::Delete, "1 - -\n3 - -\n"},
        {"rename", [](EditSession& s, const TempDir&) { s.Rename(1, "forest.bmp"); },
         EditKind::Rename, "0 - -\n1 - forest.bmp\n2 - -\n3 - -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        EditSession session = OpenSample(dir);
        ASSERT_EQ(Show(session.Plan()), kUntouched);
        EXPECT_FALSE(session.CanUndo());
        c.edit(session, dir);
        EXPECT_EQ(Show(session.Plan()), c.plan);
        EXPECT_TRUE(session.Modified());
        ASSERT_TRUE(session.CanUndo());
        EXPECT_EQ(session.UndoKind(), c.kind);
        EXPECT_FALSE(session.CanRedo());

        session.Undo();
        EXPECT_EQ(Show(session.Plan()), kUntouched);
        EXPECT_EQ(Names(session),
                  (std::vector<std::string>{"readme.txt", "tree.bmp", "data.bin", "Zeta.TXT"}));
        // Back at the state the pack was opened in, the session is unmodified, and the undone edit
        // waits for Redo with the same kind.
        EXPECT_FALSE(session.Modified());
        EXPECT_FALSE(session.CanUndo());
        ASSERT_TRUE(session.CanRedo());
        EXPECT_EQ(session.RedoKind(), c.kind);

        session.Redo();
        EXPECT_EQ(Show(session.Plan()), c.plan);
        EXPECT_TRUE(session.Modified());
        EXPECT_FALSE(session.CanRedo());
    }
}

TEST(BrowseSession, UndoWalksBackThroughSeveralEdits) {
    TempDir dir;
    EditSession session = OpenSample(dir);
    std::vector<std::string> plans = {Show(session.Plan())};
    session.Rename(1, "forest.bmp");
    plans.push_back(Show(session.Plan()));
    // added.txt is appended as pending entry 4.
    session.AddFiles({{dir / "added.txt", "added.txt"}}, false);
    plans.push_back(Show(session.Plan()));
    session.Delete({1, 4});  // the renamed entry and the added one
    plans.push_back(Show(session.Plan()));
    session.Replace(0, dir / "new.txt");
    plans.push_back(Show(session.Plan()));
    EXPECT_EQ(plans.back(), "0 new.txt -\n2 - -\n3 - -\n");
    // Each Undo steps back one edit, landing on the plan recorded just before it.
    for (size_t i = plans.size() - 1; i > 0; --i) {
        session.Undo();
        EXPECT_EQ(Show(session.Plan()), plans[i - 1]) << "undo to " << i - 1;
    }
    session.Undo();  // nothing left: no change
    EXPECT_EQ(Show(session.Plan()), plans[0]);
    for (size_t i = 1; i < plans.size(); ++i) {
        session.Redo();
        EXPECT_EQ(Show(session.Plan()), plans[i]) << "redo to " << i;
    }
    // A new edit after an undo drops what could be redone.
    session.Undo();
    // The undo removed the replacement of entry 0, so this rename acts on the stored content and
    // the replacement can no longer be redone.
    session.Rename(0, "first.txt");
    EXPECT_FALSE(session.CanRedo());
    EXPECT_EQ(Show(session.Plan()), "0 - first.txt\n2 - -\n3 - -\n");
}

// The system's reason why `name` (in a scratch folder shown as "<dir>") cannot be read.
std::string OpenError(const std::string& name) {
    TempDir dir;
    // An empty name opens the scratch folder itself, giving the error a folder gives when opened
    // for reading.
    const std::string path = name.empty() ? dir.path() : dir / name;
    std::string error = rpq::test::ErrorText<rpq::Error>(
        [&] { rpq::FileStream file(path, rpq::FileStream::Mode::OpenRead); });
    error.replace(error.find(dir.path()), dir.path().size(), "<dir>");
    return error;
}

TEST(BrowseSession, RefusedEditsChangeNothing) {
    struct Case {
        const char* label;
        std::function<void(EditSession&, const TempDir&)> edit;
        std::string error;
    };
    // The shared tail of each unsafe-name message, after the quoted name.
    const std::string unsafe =
        " for Maps.rpq: a name must not be empty, \".\" or \"..\", nor hold '/' or control "
        "characters";
    const std::vector<Case> cases = {
        {"rename to empty", [](EditSession& s, const TempDir&) { s.Rename(1, ""); },
         "Unsafe entry name \"\"" + unsafe},
        {"rename into a folder", [](EditSession& s, const TempDir&) { s.Rename(1, "a/b.txt"); },
         "Unsafe entry name \"a/b.txt\"" + unsafe},
        {"rename to ..", [](EditSession& s, const TempDir&) { s.Rename(1, ".."); },
         "Unsafe entry name \"..\"" + unsafe},
        {"rename to a name taken",
         [](EditSession& s, const TempDir&) { s.Rename(1, "readme.txt"); },
         "Maps.rpq already holds an entry \"readme.txt\""},
        {"rename to 200 bytes",
         [](EditSession& s, const TempDir&) { s.Rename(1, std::string(200, 'n')); },
         "Entry name \"" + std::string(200, 'n') +
             "\" for Maps.rpq has 200 bytes; a pack holds at most 199"},
        {"a name the code page cannot hold",
         [](EditSession& s, const TempDir&) { s.Rename(1, "日本.txt"); },
         "The name \"日本.txt\" cannot be written in code page cp1251; choose another with "
         "--codepage"},
        {"replace from a missing file",
         [](EditSession& s, const TempDir& d) { s.Replace(0, d / "missing.txt"); },
         OpenError("missing.txt")},
        {"replace from a folder", [](EditSession& s, const TempDir& d) { s.Replace(0, d.path()); },
         OpenError("")},
        {"two files for one name",
         [](EditSession& s, const TempDir& d) {
             // Neither name is held, yet two files giving one name refuse the whole add, and the
             // message names both files.
             s.AddFiles({{d / "added.txt", "x.txt"}, {d / "new.txt", "x.txt"}}, false);
         },
         "Two files give the entry name \"x.txt\" in Maps.rpq: " +
             rpq::test::Native("<dir>/added.txt") + " and " + rpq::test::Native("<dir>/new.txt")},
        {"add a name held without replacing",
         [](EditSession& s, const TempDir& d) {
             // Without replacing, one held name refuses the whole add, so added.txt is not added
             // either.
             s.AddFiles({{d / "added.txt", "added.txt"}, {d / "tree.bmp", "tree.bmp"}}, false);
         },
         "Maps.rpq already holds an entry \"tree.bmp\""},
        {"add under an unsafe name",
         [](EditSession& s, const TempDir& d) {
             // A name taken from a file puts that file's path in the message.
             s.AddFiles({{d / "added.txt", ".."}}, false);
         },
         "Unsafe entry name \"..\" for Maps.rpq (from " + rpq::test::Native("<dir>/added.txt") +
             "): a name must not be empty, "
             "\".\" or \"..\", nor hold '/' or control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Names use cp1251, so a name outside that page can be refused.
        EditSession session = OpenSample(dir, CodePage("cp1251"));
        // zeta.txt differs from Zeta.TXT only in letter case, and the rename is accepted.
        session.Rename(3, "zeta.txt");  // an edit before, which the refusal must leave
        const std::string before = Show(session.Plan());
        std::string error = rpq::test::ErrorText<rpq::Error>([&] { c.edit(session, dir); });
        // Every occurrence of the scratch path is replaced, since some messages name two files.
        for (size_t at; (at = error.find(dir.path())) != std::string::npos;)
            error.replace(at, dir.path().size(), "<dir>");
        EXPECT_EQ(error, c.error);
        // The refused edit leaves the plan as it was. The undo stack still ends with the earlier
        // rename, and one undo empties it, so the refusal recorded no step.
        EXPECT_EQ(Show(session.Plan()), before);
        EXPECT_EQ(session.UndoKind(), EditKind::Rename);
        session.Undo();
        EXPECT_FALSE(session.CanUndo());
    }
}

TEST(BrowseSession, EditsThatChangeNothingAreNoEdits) {
    TempDir dir;
    EditSession session = OpenSample(dir);
    // Renaming to the current name, deleting no indexes and adding no files record no undo step
    // and leave the session unmodified.
    session.Rename(0, "readme.txt");
    session.Delete({});
    EXPECT_EQ(session.AddFiles({}, false), std::make_pair(0, 0));
    EXPECT_FALSE(session.CanUndo());
    EXPECT_FALSE(session.Modified());
}

TEST(BrowseSession, HeldNamesAreTheNamesAnAddReplaces) {
    struct Case {
        const char* label;
        std::vector<std::string> names;  // the files' entry names
        std::vector<std::string> held;
    };
    // HeldNames compares with letter case against the pending names and lists each held name once,
    // in file order. A name the code page cannot encode is left for AddFiles to refuse.
    const std::vector<Case> cases = {
        {"none held", {"added.txt", "new.txt"}, {}},
        {"one held among new ones", {"added.txt", "tree.bmp"}, {"tree.bmp"}},
        {"another letter case is another name", {"TREE.BMP", "readme.TXT"}, {}},
        {"each once, in the files' order",
         {"Zeta.TXT", "readme.txt", "Zeta.TXT"},
         {"Zeta.TXT", "readme.txt"}},
        {"a name the code page cannot hold is left to the add",
         {"日本.txt", "data.bin"},
         {"data.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        EditSession session = OpenSample(dir, CodePage("cp1251"));
        std::vector<EntryFile> files;
        for (const std::string& name : c.names)
            files.push_back({dir / "added.txt", name});
        EXPECT_EQ(session.HeldNames(files), c.held);
    }
    // The names the pending entries hold, not those on disk.
    TempDir dir;
    EditSession session = OpenSample(dir);
    // After renaming entry 1, tree.bmp is no longer held but forest.bmp is.
    session.Rename(1, "forest.bmp");
    EXPECT_EQ(session.HeldNames({{dir / "tree.bmp", "tree.bmp"}, {dir / "x", "forest.bmp"}}),
              (std::vector<std::string>{"forest.bmp"}));
}

TEST(BrowseSession, ReplacingATgaWithOtherBytesWarns) {
    // A 1x1 uncompressed true-colour TGA: an 18-byte header, then one blue-green-red pixel.
    const std::string tga = std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0", 18) +
                            std::string("\x10\x20\x30", 3);
    struct Case {
        const char* label;
        std::string entry;    // the entry's name
        std::string content;  // the replacing file's bytes
        std::string warning;
    };
    // A warning comes when the entry's extension is tga in any letter case and the file is not a
    // readable TGA; it names both the file and the entry.
    const std::vector<Case> cases = {
        {"a TGA for a TGA", "tree.tga", tga, ""},
        {"a PNG for a TGA", "tree.tga", "\x89PNG\r\n\x1a\n0000",
         "new.bin is not a TGA picture; the game reads tree.tga as one"},
        {"the extension in any letter case", "Tree.TGA", "hello",
         "new.bin is not a TGA picture; the game reads Tree.TGA as one"},
        {"a TGA cut short", "tree.tga", tga.substr(0, 19),
         "new.bin is not a TGA picture; the game reads tree.tga as one"},
        {"an empty file", "tree.tga", "",
         "new.bin is not a TGA picture; the game reads tree.tga as one"},
        {"another kind of entry takes anything", "readme.txt", "\x89PNG", ""},
        {"a name that only contains tga", "tga.bin", "hello", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFile(dir / "new.bin", c.content);
        rpq::BrowseEntry entry;
        entry.StoredName = c.entry;
        // Fills the entry's decoded name from StoredName with the default code page.
        rpq::DecodeEntryName(entry, CodePage());
        EXPECT_EQ(rpq::ReplacementWarning(entry, dir / "new.bin"), c.warning);
    }
    TempDir dir;
    rpq::BrowseEntry entry;
    entry.StoredName = "tree.tga";
    rpq::DecodeEntryName(entry, CodePage());
    // A file that cannot be opened throws EFOpenError rather than giving a warning.
    EXPECT_THROW(rpq::ReplacementWarning(entry, dir / "missing.bin"), rpq::EFOpenError);
}

TEST(BrowseSession, ModifiedFollowsTheSavedState) {
    TempDir dir;
    EditSession session = OpenSample(dir);
    session.Rename(0, "a.txt");
    session.Rename(0, "b.txt");
    // Marks the current point of the undo history as saved; Undo away from it sets Modified, and
    // Redo back clears it.
    session.MarkSaved();
    EXPECT_FALSE(session.Modified());
    session.Undo();
    EXPECT_TRUE(session.Modified());
    session.Redo();
    EXPECT_FALSE(session.Modified());
    // Once an edit replaces what was undone, the saved state cannot come back.
    session.Undo();
    // This rename drops the redo step that led to the saved state, so no point left in the history
    // matches it.
    session.Rename(0, "c.txt");
    session.Undo();
    EXPECT_TRUE(session.Modified());
    session.Undo();
    EXPECT_TRUE(session.Modified());  // the pack as opened is not the pack as saved
    // Opening again starts afresh.
    session.Open(session.PackPath(), session.Directory(), session.Names());
    EXPECT_FALSE(session.Modified());
    EXPECT_FALSE(session.CanUndo());
    EXPECT_FALSE(session.CanRedo());
}

TEST(BrowseSession, NamesFollowTheCodePageThroughUndo) {
    TempDir dir;
    PackBuilder pack;
    pack.Add("\xcf\xf0\xe8\xe2\xe5\xf2.txt", "x");  // cp1251 bytes
    pack.Write(dir / "ru.rpq");
    EditSession session;
    session.Open(dir / "ru.rpq", rpq::ReadPackDirectory(dir / "ru.rpq"), CodePage("cp1251"));
    EXPECT_EQ(Names(session), std::vector<std::string>{"Привет.txt"});
    session.Rename(0, "Мир.txt");
    // The new name is encoded in the session's code page, cp1251, into the StoredName bytes.
    EXPECT_EQ(session.Entries()[0].StoredName, "\xcc\xe8\xf0.txt");
    // SetNames redecodes the stored bytes with cp866 without changing them, so the same bytes show
    // another name.
    session.SetNames(CodePage("cp866"));
    EXPECT_EQ(Names(session), std::vector<std::string>{"╠шЁ.txt"});
    // Undo restores the old stored bytes, which show in cp866, the page now set, not the one the
    // pack was opened with.
    session.Undo();
    EXPECT_EQ(Names(session), std::vector<std::string>{"╧ЁштхЄ.txt"});
    EXPECT_EQ(session.Entries()[0].StoredName, "\xcf\xf0\xe8\xe2\xe5\xf2.txt");
}

TEST(BrowseSession, SaveWritesThePendingPlan) {
    struct Case {
        const char* label;
        bool saveAs;
    };
    for (const Case& c : std::vector<Case>{{"save", false}, {"save as", true}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        EditSession session = OpenSample(dir);
        session.Replace(0, dir / "new.txt");
        session.AddFiles({{dir / "added.txt", "added.txt"}}, false);
        session.Delete({2});
        session.Rename(1, "forest.bmp");
        const std::string out = c.saveAs ? dir / "Copy.rpq" : session.PackPath();
        rpq::TTCodec codec;
        rpq::NullFeedback feedback;
        // Run reports 4 here, one for each entry the saved pack holds once data.bin is deleted.
        EXPECT_EQ(session.MakeSave(out).Run(codec, feedback), 4u);
        // Entry 0 keeps its name with the new file's content, and entry 1 keeps its stored bytes
        // under its new name.
        const std::map<std::string, std::string> expected = {{"readme.txt", "new content\n"},
                                                             {"forest.bmp", "BMxxxx"},
                                                             {"Zeta.TXT", "z"},
                                                             {"added.txt", "added\n"}};
        EXPECT_EQ(DecodedEntries(out), expected);
        rpq::PackReader saved(out);
        EXPECT_TRUE(rpq::VerifyEntries(saved).empty());
        // The opened pack stays as built only under save as; saving in place rewrites it.
        EXPECT_EQ(ReadFile(dir / "Maps.rpq") == Sample().Build(), c.saveAs);
    }
}

TEST(BrowseSession, SaveRefusesAPackChangedSinceItWasOpened) {
    TempDir dir;
    EditSession session = OpenSample(dir);
    session.Delete({0});
    // The request is made before the pack on disk is rewritten with an extra entry.
    const rpq::SaveRequest save = session.MakeSave(session.PackPath());
    PackBuilder other = Sample();
    other.Add("more.txt", "more");
    other.Write(dir / "Maps.rpq");
    rpq::TTCodec codec;
    rpq::NullFeedback feedback;
    // Running it finds the pack differs from the one opened and throws EPackError with this text.
    EXPECT_EQ(rpq::test::ErrorText<rpq::EPackError>([&] { save.Run(codec, feedback); }),
              "Maps.rpq changed on disk since it was opened; open it again to edit it");
    // The refused save leaves the other pack on disk as it was written.
    EXPECT_EQ(ReadFile(dir / "Maps.rpq"), other.Build());
}

TEST(BrowseSession, DecodedFilesForADrag) {
    TempDir dir;
    EditSession session = OpenSample(dir);
    // Entry 1 now takes tree.bmp from disk, whose bytes differ from the stored ones.
    session.Replace(1, dir / "tree.bmp");
    std::filesystem::create_directory(dir / "drag");
    const std::vector<std::string> paths =
        rpq::WriteDecodedFiles(session.PackPath(), session.Entries(), {0, 1}, dir / "drag");
    ASSERT_EQ(paths, (std::vector<std::string>{rpq::test::Native(dir / "drag/readme.txt"),
                                               rpq::test::Native(dir / "drag/tree.bmp")}));
    EXPECT_EQ(ReadFile(paths[0]), "Hello\n");
    // The replaced entry comes from its replacing file and the untouched one from the pack's
    // decoded bytes.
    EXPECT_EQ(ReadFile(paths[1]), "BMnew");
}

}  // namespace
