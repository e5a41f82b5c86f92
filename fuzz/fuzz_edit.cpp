// Edits of an arbitrary pack through packs/edit.h: add, add with replace, delete and rename, each
// run by EditPack in place or to another file (-o), one after the other on the pack the previous
// edit left. The pack lies alone in a folder pack/ of a scratch folder; the files to add lie in
// files/ beside it, with a sentinel file.
//
// Input: two bytes (little endian) give the length of the pack's bytes that follow; the rest is a
// script of edits. Each edit is an operation byte, then its fields:
//   bits 0-1  add, add with replace, delete, rename;
//   bit 2     the new pack goes to pack/out.rpq (-o) instead of replacing the pack;
//   bit 3     with bit 2: a file already stands at pack/out.rpq (it must be replaced whole, or
//             stay as it was when the edit fails);
//   bit 4     with bit 2: -o names the pack itself by another spelling (pack/./Maps.rpq): in place;
//   bits 5-6  add: the files are given as EntryFile directly (0), through FilesToAdd (1), or
//             through CollectFiles of a folder (2, 3); the last two only for names a file can
//             take (others are given directly);
//   bit 7     unused.
// Then a byte n: add takes 1 + n % 4 files (a name field and a content field each), delete
// 1 + n % 4 names, rename two names. A name field is a byte k: below 0x80, k raw bytes follow;
// 0x80-0xBF, the name of the source's entry (k - 0x80) % count (when the directory reads);
// 0xC0-0xFF, 150 + 2 * (k - 0xC0) copies of the next byte (names around the 199-byte limit). A
// content field is a byte c: c raw bytes follow, or, for c = 0xFF, 5000 copies of the next byte.
//
// The expected outcome comes from a model of the edit written here: the names a new entry may
// take (IsSafeEntryName's rules, at most 199 bytes), names that must exist or must not. When the
// model refuses the edit, EditPack must throw. Whenever EditPack throws an rpq::Error the pack
// keeps its bytes and inode, and the pack folder holds nothing new. When it succeeds the new pack
// reads back whole (directory, every block inside the file, the file as long as directory and
// blocks), holds the entries the model gives in its order, each untouched entry with the
// source's record (Opaque, sizes, the 200-byte Name field, or the new name for a renamed one) and
// stored bytes, each entry coded from a file with that file's content, and no deleted name; the
// source pack is unchanged after -o. Nothing outside the pack folder ever changes and no
// temporary file is left behind.
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/rle.h"
#include "fuzz/fuzz_support.h"
#include "packs/edit.h"
#include "packs/pack_format.h"
#include "toolkit/errors.h"
#include "toolkit/feedback.h"
#include "toolkit/streams.h"

namespace {

namespace fs = std::filesystem;
using rpq::fuzz::Fail;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Take(size_t n) {
        const size_t k = std::min(n, size - std::min(at, size));
        std::string s(reinterpret_cast<const char*>(data + at), k);
        at += k;
        return s;
    }
};

struct Pack {
    bool whole = false;  // the directory reads
    std::vector<rpq::TPackEntry> entries;
};

Pack ReadPack(const std::string& bytes) {
    Pack p;
    rpq::MemoryStream s;
    s.Write(bytes.data(), bytes.size());
    s.Seek(0);
    try {
        const uint32_t count = rpq::ReadEntryCount(s);
        p.entries = rpq::ReadDirectory(s, count);
        p.whole = true;
    } catch (const rpq::Error&) {
    }
    return p;
}

std::string Block(const std::string& bytes, const rpq::TPackEntry& e) {
    if (!rpq::DataInside(e, static_cast<int64_t>(bytes.size())))
        return {};
    return bytes.substr(static_cast<size_t>(e.Offset), static_cast<size_t>(e.PackedSize));
}

std::string Decoded(const std::string& block) {
    if (block.empty())
        return {};
    rpq::MemoryStream in, out;
    in.Write(block.data(), block.size());
    in.Seek(0);
    try {
        rpq::RLEDecode(in, out, rpq::kRLEChunk, rpq::kRLELow);
    } catch (const rpq::Error&) {
        Fail("an entry coded from a file does not decode");
    }
    return rpq::fuzz::Bytes(out);
}

// The rules a new name must pass, written out here.
bool NewNameOk(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 199)
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// A name a file can take on the host (and that CollectFiles gives back unchanged).
bool FileNameOk(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string ReadName(Reader& r, const Pack& source) {
    const uint8_t k = r.Byte();
    if (k < 0x80)
        return r.Take(k);
    if (k < 0xC0) {
        if (source.entries.empty())
            return {};
        return source.entries[(k - 0x80) % source.entries.size()].EntryName();
    }
    const size_t n = 150 + 2 * static_cast<size_t>(k - 0xC0);
    return std::string(n, static_cast<char>(r.Byte()));
}

std::string ContentField(Reader& r) {
    const uint8_t c = r.Byte();
    if (c == 0xFF)
        return std::string(5000, static_cast<char>(r.Byte()));
    return r.Take(c);
}

// One entry the model expects in the new pack: from a source record (kept or with a new name)
// or coded from a file's content.
struct Expected {
    std::optional<uint32_t> source;
    std::optional<std::string> name;     // a new name (rename, added entry)
    std::optional<std::string> content;  // coded anew from this content
};

// A new pack must be whole and hold what the model gives.
void CheckResult(const std::string& newBytes, const std::string& oldBytes, const Pack& source,
                 const std::vector<Expected>& model, const std::set<std::string>& gone) {
    const Pack got = ReadPack(newBytes);
    if (!got.whole)
        Fail("the new pack's directory does not read");
    int64_t total = rpq::RecordPosition(static_cast<uint32_t>(got.entries.size()));
    for (const rpq::TPackEntry& e : got.entries) {
        if (!rpq::DataInside(e, static_cast<int64_t>(newBytes.size())))
            Fail("the new pack has a block outside the file");
        total += e.PackedSize;
    }
    if (total != static_cast<int64_t>(newBytes.size()))
        Fail("the new pack is longer or shorter than its directory and blocks");
    if (got.entries.size() != model.size())
        Fail("the new pack holds " + std::to_string(got.entries.size()) + " entries, not " +
             std::to_string(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
        const rpq::TPackEntry& e = got.entries[i];
        const Expected& m = model[i];
        const std::string label = "entry " + std::to_string(i) + ": ";
        if (gone.count(e.EntryName()))
            Fail(label + "a deleted name is still there");
        if (m.name && e.Name != rpq::NameField(*m.name))
            Fail(label + "the Name field is not the new name");
        if (m.source) {
            const rpq::TPackEntry& s = source.entries[*m.source];
            if (e.Opaque != s.Opaque)
                Fail(label + "Opaque changed");
            if (!m.name && e.Name != s.Name)
                Fail(label + "the Name field changed");
        } else if (e.Opaque != 0) {
            Fail(label + "a new entry with Opaque other than 0");
        }
        if (m.content) {
            if (Decoded(Block(newBytes, e)) != *m.content)
                Fail(label + "the stored bytes do not decode to the file's content");
            if (e.UnpackedSize != static_cast<int32_t>(m.content->size()))
                Fail(label + "UnpackedSize is not the file's size");
        } else {
            const rpq::TPackEntry& s = source.entries[*m.source];
            if (e.PackedSize != s.PackedSize || e.UnpackedSize != s.UnpackedSize)
                Fail(label + "the sizes of an untouched entry changed");
            if (Block(newBytes, e) != Block(oldBytes, s))
                Fail(label + "the stored bytes of an untouched entry changed");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = rpq::fuzz::ScratchRoot() + "/edit";
    std::error_code ec;
    fs::remove_all(dir, ec);
    const std::string packDir = dir + "/pack";
    const std::string packPath = packDir + "/Maps.rpq";
    const std::string outPath = packDir + "/out.rpq";
    fs::create_directories(packDir);
    fs::create_directories(dir + "/files");
    rpq::fuzz::WriteAll(dir + "/sentinel", "beside the pack folder: must never change\n");

    Reader r{data, size};
    const size_t packSize = r.Byte() | (static_cast<size_t>(r.Byte()) << 8);
    std::string current = r.Take(packSize);
    rpq::fuzz::WriteAll(packPath, current);

    rpq::TTCodec codec;
    rpq::NullFeedback feedback;
    int step = 0;
    while (!r.Done()) {
        const std::string files = dir + "/files/" + std::to_string(step++);
        const uint8_t op = r.Byte();
        const int kind = op & 3;
        const bool toOut = (op & 4) != 0;
        const bool outExists = toOut && (op & 8) != 0;
        const bool outIsPack = toOut && (op & 16) != 0;
        const int via = (op >> 5) & 3;
        const uint8_t n = r.Byte();
        const Pack source = ReadPack(current);

        // The edit's arguments and the model's expectation.
        std::vector<rpq::EntryFile> given;
        std::vector<std::string> names;
        std::vector<std::string> contents;
        std::string oldName, newName;
        bool refuse = false;
        std::vector<Expected> model;
        std::set<std::string> gone;
        for (uint32_t i = 0; i < source.entries.size(); ++i)
            model.push_back({i, std::nullopt, std::nullopt});
        auto holds = [&](const std::string& name) {
            for (const rpq::TPackEntry& e : source.entries)
                if (e.EntryName() == name)
                    return true;
            return false;
        };
        if (kind <= 1) {
            const bool replace = kind == 1;
            std::set<std::string> seen;
            for (int i = 0; i <= n % 4; ++i) {
                names.push_back(ReadName(r, source));
                contents.push_back(ContentField(r));
            }
            bool allFileNames = via != 0;
            for (const std::string& name : names)
                allFileNames = allFileNames && FileNameOk(name);
            for (size_t i = 0; i < names.size(); ++i) {
                const std::string& name = names[i];
                const std::string folder = files + "/" + std::to_string(i);
                fs::create_directories(folder);
                const std::string path = folder + "/" + (allFileNames ? name : "content");
                rpq::fuzz::WriteAll(path, contents[i]);
                given.push_back({path, name});
                if (!NewNameOk(name) || !seen.insert(name).second)
                    refuse = true;
                if (holds(name)) {
                    if (!replace)
                        refuse = true;
                    for (Expected& m : model)  // (entries added here have no source)
                        if (m.source && source.entries[*m.source].EntryName() == name)
                            m.content = contents[i];
                } else {
                    model.push_back({std::nullopt, name, contents[i]});
                }
            }
            if (allFileNames) {
                std::vector<std::string> paths;
                for (const rpq::EntryFile& f : given)
                    paths.push_back(f.Path);
                const std::vector<rpq::EntryFile> found =
                    via == 1 ? rpq::FilesToAdd(paths) : rpq::CollectFiles({files});
                if (found.size() != given.size())
                    Fail("the files to add were not all found");
                for (size_t i = 0; i < found.size(); ++i)
                    if (found[i].Path != given[i].Path || found[i].Name != given[i].Name)
                        Fail("a file to add came back as " + found[i].Path);
                given = found;
            }
        } else if (kind == 2) {
            for (int i = 0; i <= n % 4; ++i)
                names.push_back(ReadName(r, source));
            for (const std::string& name : names) {
                if (!holds(name))
                    refuse = true;
                gone.insert(name);
            }
            std::vector<Expected> kept;
            for (const Expected& m : model)
                if (!gone.count(source.entries[*m.source].EntryName()))
                    kept.push_back(m);
            model = kept;
        } else {
            oldName = ReadName(r, source);
            newName = ReadName(r, source);
            if (!holds(oldName) || !NewNameOk(newName) || holds(newName))
                refuse = true;
            for (Expected& m : model)
                if (source.entries[*m.source].EntryName() == oldName)
                    m.name = newName;
            if (oldName != newName)
                gone.insert(oldName);
        }
        if (!source.whole)
            refuse = true;  // the pack's directory does not read: EditPack must fail

        const std::string outBefore = "an older file at out.rpq\n";
        if (outExists)
            rpq::fuzz::WriteAll(outPath, outBefore);
        else
            fs::remove(outPath, ec);
        const bool inPlace = !toOut || outIsPack;
        const std::string out = !toOut      ? std::string()
                                : outIsPack ? packDir + "/./Maps.rpq"
                                            : outPath;
        const rpq::fuzz::Snapshot outside = rpq::fuzz::Snap(dir, "pack");
        const rpq::fuzz::Snapshot folderBefore = rpq::fuzz::Snap(packDir);
        const uint64_t inode = rpq::fuzz::InodeAt(packPath);

        bool failed = false;
        try {
            rpq::EditPack(
                packPath, out,
                [&](const std::vector<rpq::TPackEntry>& directory) {
                    if (kind <= 1)
                        return rpq::PlanAdd(directory, given, kind == 1, packPath);
                    if (kind == 2)
                        return rpq::PlanDelete(directory, names, packPath);
                    return rpq::PlanRename(directory, oldName, newName, packPath);
                },
                codec, feedback);
        } catch (const rpq::Error&) {
            failed = true;
        }

        rpq::fuzz::ExpectSame(outside, rpq::fuzz::Snap(dir, "pack"), dir);
        if (refuse && !failed)
            Fail("an edit the model refuses succeeded (operation " + std::to_string(kind) + ")");
        if (failed) {
            if (rpq::fuzz::Snap(packDir) != folderBefore)
                Fail("a failed edit changed the pack folder");
            if (rpq::fuzz::InodeAt(packPath) != inode)
                Fail("a failed edit replaced the pack by a copy");
            continue;
        }
        // Exactly the pack, and out.rpq after -o, stand in the folder: no temporary file.
        std::set<std::string> present;
        for (const auto& e : fs::directory_iterator(packDir))
            present.insert(e.path().filename().string());
        const std::set<std::string> want =
            inPlace ? (outExists ? std::set<std::string>{"Maps.rpq", "out.rpq"}
                                 : std::set<std::string>{"Maps.rpq"})
                    : std::set<std::string>{"Maps.rpq", "out.rpq"};
        if (present != want)
            Fail("the pack folder holds other files than the packs after an edit");
        if (rpq::fuzz::KindAt(packPath) != "file")
            Fail("the pack is no longer a regular file");
        if (outExists && inPlace && rpq::fuzz::ReadAll(outPath) != outBefore)
            Fail("an edit in place changed out.rpq");
        const std::string written = rpq::fuzz::ReadAll(inPlace ? packPath : outPath);
        if (!inPlace &&
            (rpq::fuzz::ReadAll(packPath) != current || rpq::fuzz::InodeAt(packPath) != inode))
            Fail("an edit to -o changed the source pack");
        CheckResult(written, current, source, model, gone);
        if (!inPlace) {  // the next edit works on the new pack, in place of the old one
            fs::rename(outPath, packPath);
        }
        current = written;
    }
    return 0;
}
