// The JSON documents of --json and `rpq info`, as a user runs them: the documents hold what
// docs/json.md says they hold, field for field and type for type, and the values are right.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/pack_builder.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace rpq::test {
namespace {

using Json = nlohmann::json;

// What one rpq run left behind: its exit status and the full text of standard output and standard
// error.
struct Outcome {
    int status = -1;
    std::string out, err;
};

class CliJsonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every kind of entry the documents tell apart.
        PackBuilder mixed;
        // mixed.rpq has seven entries in index order 0 to 6. Two .tga names differ in the case of
        // their extension, one entry is empty, one name has no extension, and entries 4, 5 and 6
        // are the ones info and verify report.
        mixed.Add("tree.tga", "aaaaaa").Add("Rock.TGA", "rock").AddEmpty("none");
        // cut.bin, entry 4, is the entry that info and verify report as damaged data.
        mixed.Add("readme", "hi").AddStored("cut.bin", "\x05xy", 5);
        PackEntrySpec wrong;
        wrong.name = "wrong\r.bin";  // an unsafe name and the wrong size
        wrong.raw = "abc";
        wrong.unpackedSize = 4;
        mixed.Add(wrong);
        PackEntrySpec past;
        past.name = "past.dat";
        past.raw = "zz";
        // An offset of 100000 lies beyond the end of the written pack, which is 1541 bytes in
        // info's report. This gives the past_end kind.
        past.offset = 100000;
        mixed.Add(past);
        mixed.Write(dir_ / "mixed.rpq");
        // A pack with no entries gives the zero counts, the empty arrays and the null ratio.
        PackBuilder().Write(dir_ / "empty.rpq");

        // Both packs hold tree.tga unchanged and rock.tga with different data. The same data sits
        // under old.tga in a.rpq and new.tga in b.rpq, and each pack has one name of its own. So
        // the diff document gets entries present on both sides, changed entries and entries on one
        // side only.
        PackBuilder a;
        a.Add("tree.tga", "aaaaaa").Add("rock.tga", "rock").Add("old.tga", "sprite");
        a.Add("gone.wav", "beep");
        a.Write(dir_ / "a.rpq");
        PackBuilder b;
        b.Add("tree.tga", "aaaaaa").Add("rock.tga", "ROCK").Add("new.tga", "sprite");
        b.Add("x.txt", "text");
        b.Write(dir_ / "b.rpq");
    }

    // Runs `rpq <args>` in the scratch directory with standard output and error in files.
    Outcome Rpq(const std::string& args) {
        const std::string out = dir_ / ".stdout", err = dir_ / ".stderr";
        Outcome o;
        // The empty string passes no file for standard input. dir_ is the working directory, so
        // pack names in args are relative to it.
        o.status = RunProcess(RPQ_BINARY, ShellWords(args), dir_.path(), "", out, err);
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    // Standard output parsed; a failed test when it is not one JSON document.
    Json Document(const std::string& args) {
        // On a parse failure, ADD_FAILURE records a non-fatal failure with args, the parser
        // message and both streams, and a null Json is returned so the caller keeps running.
        const Outcome o = Rpq(args);
        try {
            return Json::parse(o.out);
        } catch (const Json::parse_error& e) {
            ADD_FAILURE() << args << ": " << e.what() << "\n" << o.out << o.err;
            return Json();
        }
    }

    // The scratch directory, created per test. It holds the packs, the result logs and the
    // .stdout/.stderr files of every run.
    TempDir dir_;
};

// docs/json.md's tables: for each document ("rpq-list", ...), each field path ("entries[].name")
// with the types it may have ("string", "integer or null" gives two).
using Schema = std::map<std::string, std::map<std::string, std::set<std::string>>>;

// Strips spaces and backticks from both ends. For example, " `entries[].name` " gives
// "entries[].name", and a cell made only of those characters gives "".
std::string Trim(std::string s) {
    const size_t first = s.find_first_not_of(" `");
    const size_t last = s.find_last_not_of(" `");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// Reads docs/json.md line by line and keeps the table rows that start with "| `" under a "## rpq-"
// heading. Header rows and separator rows do not start that way, so they are skipped.
Schema DocumentedSchema() {
    std::ifstream in(RPQ_SOURCE_DIR "/docs/json.md");
    EXPECT_TRUE(in) << "docs/json.md";
    Schema schema;
    std::string document, line;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            // Any other level-two heading clears document, so rows under it are ignored until the
            // next rpq- heading. For example, "## rpq-list" gives "rpq-list".
            document = line.rfind("## rpq-", 0) == 0 ? line.substr(3) : "";
            continue;
        }
        if (document.empty() || line.rfind("| `", 0) != 0)
            continue;
        std::vector<std::string> cells;
        // Splitting starts at index 1 to skip the leading bar, and the text after the last bar is
        // never pushed. So "| `a` | string | text |" yields the three cells a, string and text.
        for (size_t from = 1, bar; (bar = line.find('|', from)) != std::string::npos;
             from = bar + 1) {
            cells.push_back(Trim(line.substr(from, bar - from)));
        }
        // A field row needs its name, type and description cells.
        if (cells.size() < 3) {
            ADD_FAILURE() << "not a field row: " << line;
            continue;
        }
        // operator[] creates the format and the field on first sight. A field listed twice under
        // one heading therefore merges its types.
        std::set<std::string>& types = schema[document][cells[0]];
        const std::string alternatives = cells[1];
        // Splits the type cell on " or ". For "integer or null", integer is taken from index 0,
        // then from moves past the 4-character separator. When find returns npos, substr takes the
        // rest, here null.
        for (size_t from = 0;;) {
            const size_t or_ = alternatives.find(" or ", from);
            types.insert(alternatives.substr(from, or_ - from));
            if (or_ == std::string::npos)
                break;
            from = or_ + 4;
        }
    }
    return schema;
}

// Maps a value to the type words that docs/json.md uses. Signed and unsigned numbers both read as
// integer, so a count parsed as unsigned still matches a documented integer.
std::string TypeOf(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        // Binary and discarded values become "other", which no table lists, so the caller's type
        // check fails for them.
        default:
            return "other";
    }
}

// Every field under `v` as (path, type): "entries" array, "entries[]" object,
// "entries[].name" string, ...
void Fields(const Json& v, const std::string& path,
            std::vector<std::pair<std::string, std::string>>& out) {
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            // Top-level keys get no leading dot. Each member is recorded before its own contents.
            const std::string p = path.empty() ? key : path + "." + key;
            out.emplace_back(p, TypeOf(value));
            Fields(value, p, out);
        }
    } else if (v.is_array()) {
        for (const Json& item : v) {
            // Each array item is recorded under path[], so seven entry objects give seven
            // (entries[], object) pairs. The caller collects them in a set, so the repeats are
            // harmless. An empty array records nothing below its own path.
            out.emplace_back(path + "[]", TypeOf(item));
            Fields(item, path + "[]", out);
        }
    }
}

// Checks both directions. Every printed field and type must be in the table, and every documented
// (field, type) pair must be printed by at least one run.
TEST_F(CliJsonTest, EveryDocumentHoldsExactlyTheFieldsDocsJsonMdLists) {
    const Schema schema = DocumentedSchema();
    // Between them, these runs give every documented field with each of its types.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"rpq-list", "list --json mixed.rpq"},
        {"rpq-list", "list --json empty.rpq"},
        {"rpq-diff", "diff --json a.rpq b.rpq"},
        {"rpq-verify", "verify --json mixed.rpq missing.rpq empty.rpq"},
        {"rpq-info", "info --json mixed.rpq"},
        {"rpq-info", "info --json empty.rpq"},
        {"rpq-extract", "extract --json -C o1 a.rpq --entry tree.tga --entry nope"},
        {"rpq-extract", "extract --json -k -C o2 a.rpq missing.rpq"},
        {"rpq-extract", "extract --json -C o3 missing.rpq"},
        {"rpq-insert", "insert --json -C n1 o1/result.log"},
        {"rpq-insert", "insert --json -k -C n2 o1/result.log missing.log"},
        {"rpq-insert", "insert --json -C n3 --list p.lst"},
        {"rpq-insert", "insert --json -C n4 missing.log"},
    };
    // The --list run reads this file. It and the other insert runs use o1/result.log, which exists
    // only after the first extract run, so the order of runs matters.
    WriteFile(dir_ / "p.lst", "o1/result.log\n");
    std::map<std::string, std::set<std::pair<std::string, std::string>>> seen;
    for (const auto& [format, args] : runs) {
        SCOPED_TRACE(args);
        const Json doc = Document(args);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc.value("format", ""), format);
        EXPECT_EQ(doc.value("version", 0), 1);
        // The two fields every reader looks at first come first.
        const auto ordered = nlohmann::ordered_json::parse(Rpq(args).out);
        ASSERT_GE(ordered.size(), 2u);
        EXPECT_EQ(ordered.begin().key(), "format");
        EXPECT_EQ(std::next(ordered.begin()).key(), "version");
        // The ASSERT ends the test for a format with no table, before schema.at would throw.
        ASSERT_TRUE(schema.count(format)) << "docs/json.md has no table for " << format;
        const auto& documented = schema.at(format);
        std::vector<std::pair<std::string, std::string>> fields;
        Fields(doc, "", fields);
        for (const auto& [path, type] : fields) {
            const auto field = documented.find(path);
            if (field == documented.end()) {
                ADD_FAILURE() << "undocumented field " << path;
                continue;
            }
            // A printed type must be one of the field's documented alternatives. A field
            // documented as "integer or null" passes with either.
            EXPECT_TRUE(field->second.count(type)) << path << " is " << type;
            seen[format].insert({path, type});
        }
    }
    // The count of rpq- tables. A table that no run produces would otherwise only show up as
    // fields that are never printed.
    EXPECT_EQ(schema.size(), 6u);
    for (const auto& [format, fields] : schema) {
        for (const auto& [path, types] : fields) {
            for (const std::string& type : types) {
                // seen[format] inserts an empty set for a format that no run printed, so each of
                // its fields then fails here.
                EXPECT_TRUE(seen[format].count({path, type}))
                    << format << " " << path << " never printed as " << type;
            }
        }
    }
}

// extract and insert with --json: standard output holds the document alone, the results lines go
// to standard error, and the document tells each input's entries and how the run ended.
TEST_F(CliJsonTest, ExtractAndInsertDocumentTheRun) {
    struct Case {
        std::string args;
        int status;
        std::string outcome;
        // An input with no entries flattens to "missing.rpq:; ", and an input with one entry
        // flattens to "b.rpq: x.txt=written; ".
        std::string entries;  // per input "input: name=outcome ...; "
        Json notFound;        // extract only
        std::string resultsLine;
    };
    // The cases share the scratch directory and run in order. The second case finds rock.tga
    // already in o and keeps it, and the insert case reads o/result.log left by the extract runs.
    // --include 'g*' adds gone.wav in the first case. -k lets the third case go on past
    // missing.rpq, which ends as "failures" with status 1.
    const std::vector<Case> cases = {
        {"extract --json -C o a.rpq --entry rock.tga --include 'g*'", 0, "completed",
         "a.rpq: rock.tga=written gone.wav=written; ", Json::array(),
         "rock.tga decompressed sucessfully.\n"},
        {"extract --json -C o --keep-old-files a.rpq --entry rock.tga --include '*.bmp' --entry x",
         1, "completed", "a.rpq: rock.tga=kept_existing; ", Json{"x", "*.bmp"}, ""},
        {"extract --json -k -C o2 missing.rpq b.rpq --entry x.txt", 1, "failures",
         "missing.rpq:; b.rpq: x.txt=written; ", Json::array(),
         "x.txt decompressed sucessfully.\n"},
        {"insert --json -C n o/result.log", 0, "completed",
         "o/result.log: tree.tga=written rock.tga=written old.tga=written gone.wav=written; ",
         nullptr, "rock.tga compressed succesfull.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(c.args);
        // Parsing with exceptions off turns bad output into a discarded value. The ASSERT then
        // stops the test and shows the raw output.
        const Json doc = Json::parse(o.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << o.out;
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(doc["status"], c.status);
        EXPECT_EQ(doc["outcome"], c.outcome);
        std::string entries;
        for (const Json& input : doc["inputs"]) {
            entries += input["input"].get<std::string>() + ":";
            for (const Json& entry : input["entries"]) {
                entries += " " + entry["name"].get<std::string>() + "=" +
                           entry["outcome"].get<std::string>();
            }
            entries += "; ";
            // Only the input that cannot be opened carries an error string. Every other input's
            // error is not a string.
            EXPECT_EQ(input["error"].is_string(), input["input"] == "missing.rpq");
        }
        EXPECT_EQ(entries, c.entries);
        if (c.args.starts_with("extract")) {
            EXPECT_EQ(doc["not_found"], c.notFound);
            // extract saves result.log inside its target folder. insert prints null for result_log
            // and has no not_found field.
            EXPECT_EQ(doc["result_log"],
                      doc["target"].get<std::string>() + TempDir::kSep + "result.log");
        } else {
            EXPECT_FALSE(doc.contains("not_found"));
            EXPECT_TRUE(doc["result_log"].is_null());
        }
        // Inputs that failed under -k leave the document-level error null. Only a run-ending error
        // fills it, as the loop below shows.
        EXPECT_TRUE(doc["error"].is_null());
        if (!c.resultsLine.empty()) {
            EXPECT_NE(o.err.find(c.resultsLine), std::string::npos) << o.err;
        }
        // Each name or pattern that matched nothing also gets its own line on standard error. A
        // null notFound, as in the insert case, iterates as empty.
        for (const Json& name : c.notFound) {
            EXPECT_NE(o.err.find("not found in a.rpq: " + name.get<std::string>() + "\n"),
                      std::string::npos)
                << o.err;
        }
    }
    // An error that ends the run, or keeps it from beginning, is the document's error; no result
    // log is saved.
    // The pack was begun; the list kept the run from beginning.
    const std::vector<std::tuple<std::string, std::string, size_t>> errors = {
        {"extract --json -C o3 missing.rpq", "missing.rpq", 1},
        {"insert --json -C n3 --list missing.lst", "missing.lst", 0},
    };
    // begun is how many inputs the document lists. The extract run had started on missing.rpq,
    // while the insert run never got past reading its list, so its inputs array is empty.
    for (const auto& [args, missing, begun] : errors) {
        SCOPED_TRACE(args);
        const Outcome o = Rpq(args);
        const Json doc = Json::parse(o.out, nullptr, false);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(doc["status"], 1);
        EXPECT_EQ(doc["outcome"], "error");
        // The document's error gives the full path under dir_. The standard-error line below
        // prefixes that same text with the file name as typed.
        EXPECT_EQ(doc["error"],
                  "Cannot open file " + (dir_ / missing) + " (No such file or directory)");
        EXPECT_EQ(o.err, "rpq: error: " + missing + ": " + doc["error"].get<std::string>() + "\n");
        EXPECT_TRUE(doc["result_log"].is_null());
        EXPECT_EQ(doc["inputs"].size(), begun);
    }
}

TEST_F(CliJsonTest, InfoSummarizesAPack) {
    struct Case {
        std::string args, out;
    };
    // Ratio is packed size over unpacked size: 25 / 23 = 1.0869..., printed as 108.7 %. tree.tga
    // and Rock.TGA both count under TGA, and none and readme make the (none) group of 2. The empty
    // pack prints "-" for both ratio and extensions.
    const std::vector<Case> cases = {
        {"info mixed.rpq",
         "Pack:            mixed.rpq\n"
         "Entries:         7 (6 with data)\n"
         "Packed size:     25 bytes\n"
         "Unpacked size:   23 bytes\n"
         "Ratio:           108.7 %\n"
         "Extensions:      (none) 2, BIN 2, DAT 1, TGA 2\n"
         "Name code page:  ascii\n"
         "Damaged entries: 3\n"
         "  entry 4 \"cut.bin\": damaged data: Stream read error\n"
         "  entry 5 \"wrong\\r.bin\": decodes to 3 bytes, not 4\n"
         "  entry 6 \"past.dat\": data past the end of the pack (offset 100000, packed size 4, "
         "pack 1541 bytes)\n"},
        {"info empty.rpq",
         "Pack:            empty.rpq\n"
         "Entries:         0 (0 with data)\n"
         "Packed size:     0 bytes\n"
         "Unpacked size:   0 bytes\n"
         "Ratio:           -\n"
         "Extensions:      -\n"
         "Name code page:  ascii\n"
         "Damaged entries: none\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, 0) << c.args << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << c.args;
        EXPECT_EQ(o.err, "") << c.args;
    }

    const Json doc = Document("info --json mixed.rpq");
    EXPECT_EQ(doc["entry_count"], 7);
    EXPECT_EQ(doc["entries_with_data"], 6);
    EXPECT_EQ(doc["packed_size"], 25);
    EXPECT_EQ(doc["unpacked_size"], 23);
    // JSON carries the unrounded quotient, so it is compared as a double. Only the text form
    // rounds it.
    EXPECT_DOUBLE_EQ(doc["ratio"].get<double>(), 25.0 / 23.0);
    // In JSON, the group of names without an extension has the empty string as its extension.
    EXPECT_EQ(doc["extensions"], Json::parse(R"([{"extension": "", "count": 2},
        {"extension": "BIN", "count": 2}, {"extension": "DAT", "count": 1},
        {"extension": "TGA", "count": 2}])"));
    std::vector<std::string> damaged;
    // Each damaged record is flattened to "index name name_bytes kind". name_bytes is the stored
    // name as lowercase hex, two digits per byte.
    for (const Json& d : doc["damaged"]) {
        damaged.push_back(d["index"].dump() + " " + d["name"].get<std::string>() + " " +
                          d["name_bytes"].get<std::string>() + " " + d["kind"].get<std::string>());
    }
    EXPECT_EQ(damaged, (std::vector<std::string>{"4 cut.bin 6375742e62696e damaged",
                                                 "5 wrong\r.bin 77726f6e670d2e62696e wrong_size",
                                                 "6 past.dat 706173742e646174 past_end"}));
    // An empty pack has no ratio, so the field is null rather than the result of a division by
    // zero.
    EXPECT_EQ(Document("info --json empty.rpq")["ratio"], nullptr);
}

TEST_F(CliJsonTest, InfoGuessesTheCodePageOfTheNames) {
    struct Case {
        std::vector<std::string> names;
        std::string codePage;
        bool certain;
        std::string line;
    };
    // Each case rewrites names.rpq with one entry per name. In these cases certain is true only
    // for ascii and utf-8, and an uncertain guess adds " (guess)" to the text line.
    const std::vector<Case> cases = {
        {{"a.tga", "b.wav"}, "ascii", true, "ascii"},
        {{"a.tga", "\xC3\xA9t\xC3\xA9.wav"}, "utf-8", true, "utf-8"},
        {{"caf\xE9.txt",
          "Stra\xDF"
          "e.tga",
          "plain"},
         "cp1252",
         false,
         "cp1252 (guess)"},
        {{"\x83\x65\x83\x58\x83\x67.txt", "\x93\xFA\x96\x7B.tga"}, "cp932", false, "cp932 (guess)"},
        {{"\xEF\xF0\xE8\xE2\xE5\xF2.txt", "\xC4\xEE\xEC.tga"}, "cp1251", false, "cp1251 (guess)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        PackBuilder pack;
        for (const std::string& name : c.names)
            pack.Add(name, "x");
        pack.Write(dir_ / "names.rpq");
        const Json doc = Document("info --json names.rpq");
        EXPECT_EQ(doc["names_codepage"], c.codePage);
        EXPECT_EQ(doc["names_codepage_certain"], c.certain);
        EXPECT_NE(Rpq("info names.rpq").out.find("\nName code page:  " + c.line + "\n"),
                  std::string::npos);
    }
}

TEST_F(CliJsonTest, InfoErrors) {
    // An entry count of 2 followed by 300 bytes, which the error below reports as a directory
    // running past the end of the pack.
    WriteFile(dir_ / "cut.rpq", std::string("\x02\0\0\0", 4) + std::string(300, 'x'));
    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    // Runtime errors exit 1 and usage errors exit 2. Standard output stays empty in every case,
    // even with --json.
    const std::vector<Case> cases = {
        {"info missing.rpq", 1,
         "rpq: error: missing.rpq: Cannot open file missing.rpq (No such file or directory)\n"},
        {"info --json cut.rpq", 1,
         "rpq: error: cut.rpq: Stream read error (the directory of 2 entries runs past the end of "
         "the "
         "pack)\n"},
        {"info", 2,
         "rpq info: no pack given (PACK)\nRun 'rpq info --help' for more information.\n"},
        {"info a.rpq b.rpq", 2,
         "rpq info: unexpected argument 'b.rpq'\nRun 'rpq info --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_EQ(o.out, "") << c.args;
        EXPECT_EQ(o.err, c.err) << c.args;
    }
}

TEST_F(CliJsonTest, VerifyJsonListsEveryPackWithItsProblemsOrItsError) {
    // The three packs are one with problems, one that cannot be opened and an empty one. The
    // unopenable pack prints its error on standard error but still gets a record in packs, with a
    // null entry_count.
    const Outcome o = Rpq("verify --json mixed.rpq missing.rpq empty.rpq");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(
        o.err,
        "rpq: error: missing.rpq: Cannot open file missing.rpq (No such file or directory)\n");
    const Json doc = Json::parse(o.out);
    ASSERT_EQ(doc["packs"].size(), 3u);
    const Json& mixed = doc["packs"][0];
    EXPECT_EQ(mixed["pack"], "mixed.rpq");
    EXPECT_EQ(mixed["error"], nullptr);
    EXPECT_EQ(mixed["entry_count"], 7);
    std::vector<std::string> problems;
    for (const Json& p : mixed["problems"])
        problems.push_back(p["index"].dump() + " " + p["kind"].get<std::string>());
    // Entry 5 gives two records, unsafe_name and wrong_size. Info's damaged list above has no
    // unsafe_name record.
    EXPECT_EQ(problems, (std::vector<std::string>{"4 damaged", "5 unsafe_name", "5 wrong_size",
                                                  "6 past_end"}));
    EXPECT_EQ(mixed["problems"][0]["problem"], "damaged data: Stream read error");
    EXPECT_EQ(doc["packs"][1], Json::parse(R"j({"pack": "missing.rpq", "error":
        "Cannot open file missing.rpq (No such file or directory)", "entry_count": null,
        "problems": []})j"));
    EXPECT_EQ(doc["packs"][2], Json::parse(R"({"pack": "empty.rpq", "error": null, "entry_count": 0,
                  "problems": []})"));
    // Problems or errors are what make verify exit 1; the empty pack on its own passes.
    EXPECT_EQ(Rpq("verify --json empty.rpq").status, 0);
}

// Names that are not UTF-8 under --codepage raw: the document stays valid JSON, the name shows
// U+FFFD for what is not UTF-8 and name_bytes keeps the exact bytes.
TEST_F(CliJsonTest, NamesThatAreNotUtf8StayValidJson) {
    PackBuilder pack;
    pack.Add("\xE4.tga", "z").Add("ok\xC3\xA4", "y");
    pack.Write(dir_ / "p.rpq");
    struct Case {
        std::string args, first, second;
    };
    // name changes with --codepage, while name_bytes stays the stored bytes in every case.
    for (const Case& c :
         {Case{"list --json --codepage raw p.rpq", "\xEF\xBF\xBD.tga", "ok\xC3\xA4"},
          Case{"list --json p.rpq", "\xC3\xA4.tga", "ok\xC3\xA4"},
          Case{"list --json --codepage cp1251 p.rpq", "\xD0\xB4.tga", "ok\xD0\x93\xC2\xA4"}}) {
        const Json doc = Document(c.args);
        EXPECT_EQ(doc["entries"][0]["name"], c.first) << c.args;
        EXPECT_EQ(doc["entries"][0]["name_bytes"], "e42e746761") << c.args;
        EXPECT_EQ(doc["entries"][1]["name"], c.second) << c.args;
        EXPECT_EQ(doc["entries"][1]["name_bytes"], "6f6bc3a4") << c.args;
    }
    // names_codepage is the guess made from the stored bytes, whatever --codepage says. codepage
    // echoes the option as given.
    const Json info = Document("info --json --codepage raw p.rpq");
    EXPECT_EQ(info["names_codepage"], "cp1252");
    EXPECT_EQ(info["codepage"], "raw");
}

}  // namespace
}  // namespace rpq::test
