// make_seeds: writes the seed corpus of every fuzz target with the test pack builder.
//
//   make_seeds DIR     writes DIR/<target>/<seed> (DIR is fuzz/corpus in the repository)
//
// The output depends on nothing but this program, so the committed corpus can be made again.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "tests/support/pack_builder.h"
#include "toolkit/streams.h"

namespace {

namespace fs = std::filesystem;
using rpq::test::ContentKind;
using rpq::test::MakeContent;
using rpq::test::PackBuilder;
using rpq::test::PackEntrySpec;
using rpq::test::RleEncode;

std::string Lzss(const std::string& raw) {
    rpq::TTCodec codec;
    codec.Algorithm = rpq::algLZSS;
    rpq::MemoryStream s;
    s.Write(raw.data(), raw.size());
    s.Seek(0);
    codec.Compress(s);
    return std::string(reinterpret_cast<const char*>(s.Data()), static_cast<size_t>(s.Size()));
}

std::string Hex(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

struct Seeds {
    std::string root;
    void Put(const std::string& target, const std::string& name, const std::string& bytes) {
        fs::create_directories(root + "/" + target);
        rpq::test::WriteFile(root + "/" + target + "/" + name, bytes);
    }
};

std::vector<std::pair<std::string, std::string>> Contents() {
    return {
        {"empty", ""},
        {"one", "A"},
        {"pair", "AA"},
        {"run3", "AAA"},
        {"run131", std::string(131, 'A')},
        {"run300", std::string(300, 'A')},
        {"literals128", MakeContent(ContentKind::Random, 128, 1)},
        {"asset", MakeContent(ContentKind::AssetLike, 600, 2)},
        {"short_records", MakeContent(ContentKind::ShortRecords, 400, 3)},
        {"mixed", "BC" + std::string(5, 'A') + "ABBC" + std::string(126, 'x') + "yy"},
    };
}

std::vector<std::pair<std::string, PackBuilder>> Packs() {
    std::vector<std::pair<std::string, PackBuilder>> packs;
    PackBuilder plain;
    plain.Add("tree.tga", MakeContent(ContentKind::AssetLike, 300, 4))
        .AddEmpty("shadow.tga")
        .Add("readme", "plain text\r\n")
        .Add("ROCK.TGA", std::string(200, 'r'));
    packs.emplace_back("plain", plain);
    PackBuilder scrambled = plain;
    scrambled.Scrambled(5);
    packs.emplace_back("scrambled", scrambled);
    packs.emplace_back("empty", PackBuilder());
    PackBuilder zero;
    zero.Add("zero.bin", "");
    packs.emplace_back("zero_entry", zero);
    PackBuilder noNul;
    PackEntrySpec e;
    e.name = "long";
    e.raw = "data";
    e.nameWithoutNul = true;
    noNul.Add(e);
    packs.emplace_back("name_without_nul", noNul);
    PackBuilder shared;
    PackEntrySpec a;
    a.name = "a.txt";
    a.raw = "shared block";
    shared.Add(a);
    PackEntrySpec b = a;
    b.name = "b.txt";
    b.offset = static_cast<int32_t>(4 + 2 * 216);
    b.stored = std::string();  // no block of its own: it points at a's
    b.packedSize = static_cast<int32_t>(RleEncode("shared block").size());
    shared.Add(b);
    packs.emplace_back("shared_block", shared);
    PackBuilder wrong;
    wrong.AddStored("wrong.dat", RleEncode("12345"), 3);
    packs.emplace_back("wrong_size", wrong);
    return packs;
}

std::string Le16(unsigned v) {
    return Hex({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)});
}

std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// A TGA header: image type, colour map (type, first index, length, entry bits), size, pixel
// bits and descriptor.
std::string TgaHeader(int type, int mapType, unsigned mapFirst, unsigned mapLength, int mapBits,
                      unsigned width, unsigned height, int bits, int descriptor) {
    return Hex({0, mapType, type}) + Le16(mapFirst) + Le16(mapLength) + Hex({mapBits}) + Le16(0) +
           Le16(0) + Le16(width) + Le16(height) + Hex({bits, descriptor});
}

// A BMP of a 40-byte header, `masks`, `palette` and the rows (each padded to 4 bytes).
std::string Bmp(int width, int height, int bits, uint32_t compression, const std::string& masks,
                const std::string& palette, const std::vector<std::string>& rows) {
    std::string pixels;
    for (std::string row : rows) {
        row.resize((row.size() + 3) / 4 * 4, '\0');
        pixels += row;
    }
    const uint32_t at = static_cast<uint32_t>(14 + 40 + masks.size() + palette.size());
    return "BM" + Le32(at + static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(at) + Le32(40) +
           Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) +
           Le16(static_cast<unsigned>(bits)) + Le32(compression) +
           Le32(static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
           masks + palette + pixels;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    Seeds seeds{argv[1]};
    for (const auto& [name, raw] : Contents()) {
        seeds.Put("rle_roundtrip", name, raw);
        seeds.Put("lzss_roundtrip", name, raw);
        seeds.Put("rle_decode", name, RleEncode(raw));
        seeds.Put("lzss_decode", name, Lzss(raw));
    }
    // The decoder's edge cases: no terminator, a cut literal, a run byte at the end, a 0x00 in
    // the middle.
    seeds.Put("rle_decode", "no_terminator", Hex({0x03, 'A', 'B', 'C'}));
    seeds.Put("rle_decode", "cut_literal", Hex({0x05, 'A', 'B'}));
    seeds.Put("rle_decode", "run_at_end", Hex({0x02, 'A', 'A', 0x80}));
    seeds.Put("rle_decode", "zero_inside", Hex({0x01, 'A', 0x00, 0x80, 'B', 0x00}));
    seeds.Put("lzss_decode", "cut_match", Hex({0x00, 0x10}));

    for (const auto& [name, pack] : Packs()) {
        seeds.Put("verify", name, pack.Build());
        seeds.Put("extract", name, pack.Build());
    }
    // The plain pack with a last byte that sets up a hostile target (fuzz_extract.cpp): bits 0-3
    // the plant, bits 4-5 the entry it aims at, bit 6 the whole run, bit 7 a pack name without
    // '.'. (The byte lies past the last block, so the pack stays whole.)
    const std::vector<std::string> plants = {
        "none",          "link_pack_folder", "link_ext_folder",   "link_file",
        "dangling_file", "dangling_folder",  "relative_link",     "fifo_file",
        "fifo_folder",   "hard_link_pack",   "hard_link_outside", "pack_is_fifo",
        "own_folder",    "target_is_link",   "second_pack"};
    const std::string plain = Packs().front().second.Build();
    for (size_t plant = 0; plant < plants.size(); ++plant) {
        for (int mode = 0; mode < 4; ++mode) {
            // mode: bit 0 the whole run, bit 1 no stem; without a stem the plant aims at the
            // second entry with data ("readme", without extension), else at the first.
            const bool run = (mode & 1) != 0, noStem = (mode & 2) != 0;
            const int control = static_cast<int>(plant) | (noStem ? 0x10 : 0) | (run ? 0x40 : 0) |
                                (noStem ? 0x80 : 0);
            seeds.Put(
                "extract",
                "hostile_" + plants[plant] + (run ? "_run" : "_direct") + (noStem ? "_nostem" : ""),
                plain + std::string(1, static_cast<char>(control)));
        }
    }

    const std::string log =
        "#Format: RPQ\r\n#Source: src.rpq\r\n#Target ARC(RLE): a.tga\r\n"
        "#Target ARC(RLE): gone.txt\r\n#Target ARC(RLE): z\r\n";
    seeds.Put("log_lines", "result_log", log);
    seeds.Put("log_lines", "project_list", "one.log\r\ntwo.log\r\n\r\nthree.log");
    seeds.Put("log_lines", "cr_only", "#Format: RPQ\r#Source: x.rpq\r#Target ARC(RLE): a\r");
    seeds.Put("log_lines", "lf_only", "#Format:   RPQ 1999\n#Source: C:\\My Packs\\x.rpq\n");
    seeds.Put("log_lines", "long_word", "#Source: " + std::string(300, 'p') + "\r\n");
    seeds.Put("log_lines", "blanks_before_keywords",
              "  #Format: RPQ\r\n\t#Source: x.rpq\r\n \t#Target ARC(RLE): a.tga\r\n");
    seeds.Put("replay", "rebuild", log);
    seeds.Put("replay", "two_groups",
              log + "#Format: RPQ\r\n#Source: src.rpq\r\n#Target ARC(RLE): d\r\n");
    seeds.Put("replay", "too_few_lines",
              "#Format: RPQ\r\n#Source: src.rpq\r\n#Target x: b.txt\r\n");
    seeds.Put("replay", "no_format", "#Source: src.rpq\r\n#Target ARC(RLE): a.tga\r\n");
    seeds.Put("replay", "missing_pack", "#Format: RPQ\r\n#Source: gone.rpq\r\n");
    // An odd last byte makes the fixture directory the target: the rebuild must refuse it.
    seeds.Put("replay", "target_is_source", log + "#Source: src.rpq");
    // The last byte picks the set-up (fuzz_replay.cpp): '`' a fresh target and ReplayLog alone;
    // 'B' a whole run into a fresh target, 'C' into the source's folder, 'K' into it through a
    // symbolic link, 'J' into dd/ (the second pack's folder), 'F' with the log in dd/ as well,
    // 'R' a dry run, 'b' unchanged files kept. A '@' stands for "dd/" in a whole run.
    const std::string fifoReplacement =
        "#Format: RPQ\r\n#Source: src.rpq\r\n#Target ARC(RLE): fifo\r\n"
        "#Target ARC(RLE): b.txt\r\n#Target ARC(RLE): z\r\n";
    seeds.Put("replay", "fifo_replacement", fifoReplacement + "`");
    seeds.Put("replay", "fifo_replacement_run", fifoReplacement + "B");
    seeds.Put("replay", "fifo_source", "#Format: RPQ\r\n#Source: fifo\r\n#Target x: a.tga\r\n`");
    seeds.Put("replay", "fifo_source_run",
              "#Format: RPQ\r\n#Source: fifo\r\n#Target x: a.tga\r\nB");
    const std::string twoPacks = log +
                                 "#Source: @src.rpq\r\n#Target ARC(RLE): @c.tga\r\n"
                                 "#Target ARC(RLE): a.tga\r\n";
    seeds.Put("replay", "two_packs_one_name", twoPacks + "B");
    seeds.Put("replay", "two_logs_one_name", log + "F");
    seeds.Put("replay", "run_into_source_folder", log + "C");
    seeds.Put("replay", "run_into_source_folder_by_link", log + "K");
    const std::string second =
        "#Format: RPQ\r\n#Source: @src.rpq\r\n#Target ARC(RLE): @c.tga\r\n"
        "#Target ARC(RLE): a.tga\r\n";
    seeds.Put("replay", "second_pack_alone_into_source_folder", second + "C");
    seeds.Put("replay", "second_pack_into_its_folder", second + "J");
    seeds.Put("replay", "dry_run", twoPacks + "R");
    seeds.Put("replay", "dry_run_alone", second + "R");
    seeds.Put("replay", "keep_unchanged", log + "b");
    seeds.Put("replay", "nothing_to_do", "#Format: XYZ\r\n#Source: src.rpq\r\nB");
    // fuzz_edit.cpp: two bytes of pack length, the pack, then edits (operation byte, count byte,
    // fields). Name fields: a length below 0x80 and the bytes, or 0x80 + k for the source's entry
    // k; content fields: a length and the bytes.
    auto field = [](const std::string& bytes) {
        return std::string(1, static_cast<char>(bytes.size())) + bytes;
    };
    for (const auto& [name, pack] : Packs()) {
        const std::string bytes = pack.Build();
        const std::string head =
            Hex({static_cast<int>(bytes.size() & 0xFF), static_cast<int>(bytes.size() >> 8)}) +
            bytes;
        // add in place, add with replace to -o over an existing file, delete through -o naming
        // the pack, rename in place, then a rename of a name the pack does not hold.
        seeds.Put("edit", name + "_add",
                  head + Hex({0x00, 0x01}) + field("new.tga") + field("added content") +
                      field("b.txt") + field("bbb"));
        seeds.Put("edit", name + "_add_files",
                  head + Hex({0x20, 0x00}) + field("new.tga") + field(std::string(300, 'n')));
        seeds.Put("edit", name + "_add_folder",
                  head + Hex({0x45, 0x01}) + field("a") + field("1") + field("b") + field(""));
        seeds.Put("edit", name + "_replace", head + Hex({0x0D, 0x00, 0x80}) + field("replaced"));
        seeds.Put("edit", name + "_delete", head + Hex({0x16, 0x00, 0x81}));
        seeds.Put("edit", name + "_rename",
                  head + Hex({0x03, 0x00, 0x80}) + field("renamed.tga") + Hex({0x07, 0x00}) +
                      field("missing") + field("x"));
        seeds.Put("edit", name + "_sequence",
                  head + Hex({0x00, 0x00}) + field("one") + field("1") + Hex({0x02, 0x00, 0x80}) +
                      Hex({0x05, 0x00}) + field("one") + field("uno") + Hex({0x01, 0x00}) +
                      field("one") + field("2"));
        seeds.Put("edit", name + "_unsafe",
                  head + Hex({0x00, 0x00}) + field("a/b") + field("x") + Hex({0x03, 0x00, 0x80}) +
                      field(".."));
    }
    // fuzz_images.cpp: pictures of each kind the preview decodes itself.
    const std::string rgb = Hex({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255});
    seeds.Put("images", "tga_24_bottom", TgaHeader(2, 0, 0, 0, 0, 2, 2, 24, 0) + rgb);
    seeds.Put("images", "tga_32_alpha_top_right",
              TgaHeader(2, 0, 0, 0, 0, 1, 2, 32, 0x38) + Hex({1, 2, 3, 4, 5, 6, 7, 8}));
    seeds.Put("images", "tga_16",
              TgaHeader(2, 0, 0, 0, 0, 2, 1, 16, 0x21) + Le16(0xFC00) + Le16(0x001F));
    seeds.Put("images", "tga_grey_rle",
              TgaHeader(11, 0, 0, 0, 0, 3, 2, 8, 0x20) + Hex({0x82, 0x10, 0x02, 0x20, 0x30, 0x40}));
    seeds.Put("images", "tga_map_rle",
              TgaHeader(9, 1, 2, 2, 24, 2, 2, 8, 0x20) + Hex({0, 0, 255, 255, 0, 0}) +
                  Hex({0x81, 2, 0x01, 3, 2}));
    seeds.Put("images", "tga_true_rle",
              TgaHeader(10, 0, 0, 0, 0, 4, 1, 24, 0x20) + Hex({0x83, 1, 2, 3}));
    seeds.Put("images", "bmp_24", Bmp(2, 2, 24, 0, "", "", {rgb.substr(0, 6), rgb.substr(6)}));
    seeds.Put("images", "bmp_8_top",
              Bmp(2, -2, 8, 0, "", Hex({0, 0, 255, 0, 255, 0, 0, 0}) + std::string(1016, '\0'),
                  {Hex({0, 1}), Hex({1, 0})}));
    seeds.Put("images", "bmp_4", Bmp(3, 1, 4, 0, "", std::string(64, '\x40'), {Hex({0x12, 0x30})}));
    seeds.Put("images", "bmp_1",
              Bmp(9, 1, 1, 0, "", Hex({0, 0, 0, 0, 255, 255, 255, 0}), {Hex({0xA5, 0x80})}));
    seeds.Put("images", "bmp_16_565",
              Bmp(2, 1, 16, 3, Le32(0xF800) + Le32(0x07E0) + Le32(0x001F), "",
                  {Le16(0xF800) + Le16(0x07E0)}));
    seeds.Put("images", "bmp_32", Bmp(1, 1, 32, 0, "", "", {Hex({1, 2, 3, 4})}));
    return 0;
}
