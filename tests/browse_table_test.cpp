// The entry table: every column sorted both ways (numbers as numbers, names without letter
// case, equal keys in the pack's order), the filter by substring and by pattern, and the rows
// kept in step with the entries they show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/entry.h"
#include "browse/entry_table.h"

namespace {

using rpq::BrowseEntry;
using rpq::EntryColumn;
using rpq::EntryTable;

// Builds a pack entry from its record fields, then decodes the stored name with the default code
// page so that Name, Extension and the folded keys the table sorts and filters on are filled in.
BrowseEntry Entry(uint32_t source, const std::string& name, int32_t offset, int32_t stored,
                  int32_t decoded) {
    BrowseEntry e;
    e.Source = source;
    e.Record.Offset = offset;
    e.Record.PackedSize = stored;
    e.Record.UnpackedSize = decoded;
    e.StoredName = name;
    rpq::DecodeEntryName(e, rpq::CodePage());
    return e;
}

// Seven entries: sizes of 9, 10 and 100 that sort wrongly as text, an entry without data,
// names in both letter cases, and a pending file (no stored size, no offset).
std::vector<BrowseEntry> Sample() {
    // Sources 0 to 5 match the vector positions, so a tie that keeps the pack's order puts the
    // lower one first, as readme.txt (stored 9) comes before Zeta.TXT (stored 9).
    std::vector<BrowseEntry> entries = {
        Entry(0, "readme.txt", 3000, 9, 20), Entry(1, "tree.bmp", 2000, 100, 100),
        Entry(2, "broken.dat", 1000, 10, 5), Entry(3, "data.bin", 4000, 50, 1000),
        Entry(4, "empty.nul", 5000, 0, 0),   Entry(5, "Zeta.TXT", 6000, 9, 9),
    };
    // The pending entry has File and FileSize but no record data: StoredSize, Ratio and Offset
    // read -1 for it (as SizesAndRatio checks) and DecodedSize gives 70. That places it first on
    // Stored and Offset, among the ones without a ratio on Ratio, and between 20 and 100 on
    // Decoded.
    BrowseEntry added;
    added.StoredName = "added.wav";
    added.File = "/somewhere/added.wav";
    added.FileSize = 70;
    rpq::DecodeEntryName(added, rpq::CodePage());
    entries.push_back(added);
    return entries;
}

// Lists the visible rows' names in row order; EntryAt maps a row to an index into the vector given
// to Refresh, so the same vector must be passed here.
std::vector<std::string> Names(const EntryTable& table, const std::vector<BrowseEntry>& entries) {
    std::vector<std::string> names;
    for (int row = 0; row < table.RowCount(); ++row)
        names.push_back(entries[static_cast<size_t>(table.EntryAt(row))].Name);
    return names;
}

TEST(BrowseTable, SortsOnEveryColumnBothWays) {
    struct Case {
        EntryColumn column;
        std::vector<std::string> ascending;
    };
    const std::vector<Case> cases = {
        {EntryColumn::Index,
         {"readme.txt", "tree.bmp", "broken.dat", "data.bin", "empty.nul", "Zeta.TXT",
          "added.wav"}},
        {EntryColumn::Name,
         {"added.wav", "broken.dat", "data.bin", "empty.nul", "readme.txt", "tree.bmp",
          "Zeta.TXT"}},
        // Equal extensions in name order: readme.txt before Zeta.TXT.
        {EntryColumn::Extension,
         {"data.bin", "tree.bmp", "broken.dat", "empty.nul", "readme.txt", "Zeta.TXT",
          "added.wav"}},
        // A pending file has no stored size yet; equal sizes keep the pack's order.
        {EntryColumn::Stored,
         {"added.wav", "empty.nul", "readme.txt", "Zeta.TXT", "broken.dat", "data.bin",
          "tree.bmp"}},
        // No data sorts first; 9 < 20 < 70 < 100 < 1000.
        {EntryColumn::Decoded,
         {"empty.nul", "broken.dat", "Zeta.TXT", "readme.txt", "added.wav", "tree.bmp",
          "data.bin"}},
        // 5 %, 45 %, 100 %, 100 %, 200 % after the ones without a ratio.
        {EntryColumn::Ratio,
         {"empty.nul", "added.wav", "data.bin", "readme.txt", "tree.bmp", "Zeta.TXT",
          "broken.dat"}},
        {EntryColumn::Offset,
         {"added.wav", "broken.dat", "tree.bmp", "readme.txt", "data.bin", "empty.nul",
          "Zeta.TXT"}},
    };
    // A fresh table for each column means every sort starts from the pack's order, with no sort
    // from an earlier case in place.
    const std::vector<BrowseEntry> entries = Sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.column));
        EntryTable table;
        table.Refresh(entries);
        table.Sort(c.column, true);
        EXPECT_EQ(Names(table, entries), c.ascending);
        table.Sort(c.column, false);
        std::vector<std::string> descending = Names(table, entries);
        // Descending is the reverse, except that equal keys keep the pack's order.
        std::vector<std::string> expected(c.ascending.rbegin(), c.ascending.rend());
        // On Stored, readme.txt and Zeta.TXT tie at 9 and stay in pack order when descending, so
        // the plain reverse would swap them; the others, -1 and 0 included, do reverse.
        if (c.column == EntryColumn::Stored)
            expected = {"tree.bmp", "data.bin",  "broken.dat", "readme.txt",
                        "Zeta.TXT", "empty.nul", "added.wav"};
        // On Ratio, tree.bmp and Zeta.TXT tie at 100 % (100/100 and 9/9), and empty.nul and
        // added.wav tie at no ratio (-1); both pairs keep pack order. Extension needs no override
        // because its tie is broken by name, which flips with the direction.
        if (c.column == EntryColumn::Ratio)
            expected = {"broken.dat", "tree.bmp",  "Zeta.TXT", "readme.txt",
                        "data.bin",   "empty.nul", "added.wav"};
        EXPECT_EQ(descending, expected);
    }
}

TEST(BrowseTable, FiltersBySubstringOrPattern) {
    struct Case {
        const char* filter;
        std::vector<std::string> shown;
    };
    // Without wildcard characters the filter is a substring test that ignores letter case, so the
    // dot in "a.b" is literal and matches inside data.bin. With *, ? or [...] it is a pattern over
    // the whole name, still without case, which is why *.txt catches Zeta.TXT and *.b catches
    // nothing. Shown rows stay in pack order since nothing is sorted.
    const std::vector<Case> cases = {
        {"",
         {"readme.txt", "tree.bmp", "broken.dat", "data.bin", "empty.nul", "Zeta.TXT",
          "added.wav"}},
        {"TX", {"readme.txt", "Zeta.TXT"}},
        {"a.b", {"data.bin"}},
        {"*.txt", {"readme.txt", "Zeta.TXT"}},
        {"t?ee.*", {"tree.bmp"}},
        {"[bd]*", {"broken.dat", "data.bin"}},
        {"*.b", {}},  // a pattern matches whole names
        {"zzz", {}},
    };
    const std::vector<BrowseEntry> entries = Sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EntryTable table;
        table.Refresh(entries);
        table.SetFilter(c.filter);
        EXPECT_EQ(Names(table, entries), c.shown);
    }
}

TEST(BrowseTable, FilterIgnoresCaseBeyondAscii) {
    std::vector<BrowseEntry> entries = {Entry(0, "Éclair.txt", 0, 1, 1),
                                        Entry(1, "plain.txt", 0, 1, 1)};
    EntryTable table;
    table.Refresh(entries);
    // É and é differ outside ASCII, so folding only A to Z would miss this match, both as a
    // substring and as a pattern; plain.txt checks that the filter still leaves other names out.
    table.SetFilter("éCL");
    EXPECT_EQ(Names(table, entries), std::vector<std::string>{"Éclair.txt"});
    table.SetFilter("é*");
    EXPECT_EQ(Names(table, entries), std::vector<std::string>{"Éclair.txt"});
}

TEST(BrowseTable, RowsFollowTheEntriesThroughFilterSortAndChanges) {
    std::vector<BrowseEntry> entries = Sample();
    EntryTable table;
    table.Refresh(entries);
    // *.t* keeps only readme.txt and Zeta.TXT; descending by folded name puts zeta before readme,
    // so Order lists entry 5, then entry 0.
    table.SetFilter("*.t*");
    table.Sort(EntryColumn::Name, false);
    EXPECT_EQ(table.Order(), (std::vector<int>{5, 0}));  // Zeta.TXT, readme.txt
    // RowOf is the inverse of EntryAt: entry 0 sits on row 1, and an entry hidden by the filter
    // has no row, reported as -1.
    EXPECT_EQ(table.RowOf(0), 1);
    EXPECT_EQ(table.RowOf(1), -1);  // hidden by the filter
    EXPECT_EQ(table.EntryAt(0), 5);
    // The entries change (one renamed into the filter): the filter and the sort hold.
    entries[1].StoredName = "tree.txt";
    rpq::DecodeEntryName(entries[1], rpq::CodePage());
    table.Refresh(entries);
    EXPECT_EQ(Names(table, entries),
              (std::vector<std::string>{"Zeta.TXT", "tree.txt", "readme.txt"}));
    // Clearing the filter keeps the sort, so all 7 rows show and Zeta.TXT (entry 5) stays on top.
    table.SetFilter("");
    EXPECT_EQ(table.RowCount(), 7);
    EXPECT_EQ(table.EntryAt(0), 5);
}

TEST(BrowseEntry, NamesAndKeysComeFromTheCodePage) {
    struct Case {
        const char* page;
        std::string stored;
        std::string name, extension, nameKey, extensionKey;
    };
    // The same stored bytes read as different text under cp1251 and under auto. In both, the
    // extension is the text after the last dot, kept as spelled, and the keys are the folded name
    // and extension; a name without a dot has an empty extension and extension key.
    const std::vector<Case> cases = {
        {"cp1251", "\xcf\xf0\xe8\xe2\xe5\xf2.TXT", "Привет.TXT", "TXT", "привет.txt", "txt"},
        {"auto", "\xcf\xf0\xe8\xe2\xe5\xf2.TXT", "Ïðèâåò.TXT", "TXT", "ïðèâåò.txt", "txt"},
        {"auto", "no extension", "no extension", "", "no extension", ""},
        {"auto", "two.dots.Tga", "two.dots.Tga", "Tga", "two.dots.tga", "tga"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowseEntry e;
        e.StoredName = c.stored;
        rpq::DecodeEntryName(e, rpq::CodePage(c.page));
        EXPECT_EQ(e.Name, c.name);
        EXPECT_EQ(e.Extension, c.extension);
        EXPECT_EQ(e.NameKey, c.nameKey);
        EXPECT_EQ(e.ExtensionKey, c.extensionKey);
    }
}

TEST(BrowseEntry, FoldCase) {
    struct Case {
        std::string text, folded;
    };
    // Each letter folds to its lower case on its own: every Σ becomes σ, the last one too, and
    // accented capitals fold as well. Brackets and underscores are kept, and a byte that is not
    // valid UTF-8 passes through unchanged instead of failing.
    const std::vector<Case> cases = {
        {"Zeta.TXT", "zeta.txt"},
        {"ÉCLAIR", "éclair"},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
        {"a_[Z]", "a_[z]"},
        {"bad \xff byte", "bad \xff byte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rpq::FoldCase(c.text), c.folded) << c.text;
}

TEST(BrowseEntry, SizesAndRatio) {
    // Ratio is the stored size over the decoded size: 50 / 200 gives 0.25.
    const BrowseEntry stored = Entry(0, "a", 100, 50, 200);
    EXPECT_EQ(stored.StoredSize(), 50);
    EXPECT_EQ(stored.DecodedSize(), 200);
    EXPECT_DOUBLE_EQ(stored.Ratio(), 0.25);
    EXPECT_EQ(stored.Offset(), 100);
    EXPECT_FALSE(stored.Pending());
    // A replacement File makes the entry pending: the pack's stored size, ratio and offset no
    // longer apply and read -1, while the decoded size becomes the file's size, 7.
    BrowseEntry replaced = stored;
    replaced.File = "/x";
    replaced.FileSize = 7;
    EXPECT_EQ(replaced.StoredSize(), -1);
    EXPECT_EQ(replaced.DecodedSize(), 7);
    EXPECT_EQ(replaced.Ratio(), -1);
    EXPECT_EQ(replaced.Offset(), -1);
    EXPECT_TRUE(replaced.Pending());
    // With both sizes 0 the entry holds no data, and its ratio reads -1 rather than a quotient of
    // zero by zero.
    const BrowseEntry empty = Entry(0, "e", 100, 0, 0);
    EXPECT_FALSE(empty.HasData());
    EXPECT_EQ(empty.Ratio(), -1);
}

}  // namespace
