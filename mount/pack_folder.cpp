// The pack folder engine: the pack's entries as the nodes of a flat folder, changed files held
// in numbered files of the held folder, and the write-back as one edit of the pack.
#include "mount/pack_folder.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "codecs/codec.h"
#include "packs/edit.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "packs/rebuild.h"
#include "toolkit/feedback.h"
#include "toolkit/files.h"
#include "toolkit/held_files.h"

namespace rpq {

namespace {

constexpr std::string_view kManifestName = "manifest";
constexpr std::string_view kLockName = "lock";
constexpr std::string_view kManifestHead = "rpq-held 1";
// The longest file name the system's folders take.
constexpr size_t kMaxShownName = 255;

// A request the engine refuses, raised inside it and answered as its FolderErr.
struct Refused {
    FolderErr Err;
};

using Lock = std::unique_lock<std::mutex>;
using ChangeLock = std::shared_lock<std::shared_mutex>;
// An entry's decoded bytes, shared by the cache and the readers that hold them.
using Bytes = std::shared_ptr<const MemoryStream>;

// One shown file.
struct Node {
    int64_t Key = 0;                    // its place in the pack
    std::optional<uint32_t> Record;     // the source record: Opaque, Name field, stored bytes
    std::string Stored;                 // the name the pack stores
    std::string Shown;                  // the name the folder shows
    std::shared_ptr<FileStream> File;   // its held file; null while it is the record's content
    std::string HeldName;               // that file's name in the held folder
    std::optional<int64_t> ModifiedNs;  // a time given to an unchanged entry
    int Opened = 0;                     // open handles
    int Writers = 0;                    // of them, those open for writing
    bool Gone = false;                  // removed from the folder, kept for its open handles
};
using NodePtr = std::shared_ptr<Node>;

// The place an original entry left (removed, or renamed away): a file made later under its
// name takes that place, and the record when no other file has it.
struct Tomb {
    int64_t Key = 0;
    std::optional<uint32_t> Record;
    std::string Stored;
};

struct Handle {
    NodePtr File;
    bool Write = false;
    Bytes Decoded;  // the entry's decoded bytes, held for this reader
};

// ---- The manifest -----------------------------------------------------------------------------
//
// Lines of space-separated fields; names as "x" and their bytes in hex:
//   rpq-held 1
//   pack <device> <inode> <size> <modified ns>      the pack as mounted (or last written back)
//   written <device> <inode> <size> <modified ns>   the pack a write-back is putting in place
//   next <next key> <next held file number>
//   node <key> <record or -> <held file or -> <stored name> <shown name>
//   gone <record>
//   tomb <key> <record or -> <stored name> <shown name>
// Entries that no line names are shown as they are in the pack, in their place.

struct Manifest {
    FileFacts Pack;
    std::optional<FileFacts> Written;
    int64_t NextKey = 0;
    uint64_t NextHeld = 1;
    struct NodeLine {
        int64_t Key = 0;
        std::optional<uint32_t> Record;
        std::string Held, Stored, Shown;
    };
    std::vector<NodeLine> Nodes;
    std::vector<uint32_t> Gone;
    struct TombLine {
        std::string Shown;
        Tomb Place;
    };
    std::vector<TombLine> Tombs;

    bool RecordsChanges() const { return !Nodes.empty() || !Gone.empty() || !Tombs.empty(); }
};

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> Unhex(std::string_view text) {
    if (text.empty() || text[0] != 'x' || text.size() % 2 == 0)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string FormatFacts(const FileFacts& facts) {
    return std::to_string(facts.Identity.device) + ' ' + std::to_string(facts.Identity.inode) +
           ' ' + std::to_string(facts.Size) + ' ' + std::to_string(facts.ModifiedNs);
}

std::string OptionalNumber(const std::optional<uint32_t>& n) {
    return n ? std::to_string(*n) : "-";
}

std::string FormatManifest(const Manifest& m) {
    std::string out = std::string(kManifestHead) + '\n';
    out += "pack " + FormatFacts(m.Pack) + '\n';
    if (m.Written)
        out += "written " + FormatFacts(*m.Written) + '\n';
    out += "next " + std::to_string(m.NextKey) + ' ' + std::to_string(m.NextHeld) + '\n';
    for (const Manifest::NodeLine& n : m.Nodes) {
        out += "node " + std::to_string(n.Key) + ' ' + OptionalNumber(n.Record) + ' ' +
               (n.Held.empty() ? "-" : n.Held) + ' ' + Hex(n.Stored) + ' ' + Hex(n.Shown) + '\n';
    }
    for (uint32_t r : m.Gone)
        out += "gone " + std::to_string(r) + '\n';
    for (const Manifest::TombLine& t : m.Tombs) {
        out += "tomb " + std::to_string(t.Place.Key) + ' ' + OptionalNumber(t.Place.Record) + ' ' +
               Hex(t.Place.Stored) + ' ' + Hex(t.Shown) + '\n';
    }
    return out;
}

// Parses the manifest's text; nullopt when it is not one this engine wrote.
std::optional<Manifest> ParseManifest(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kManifestHead)
        return std::nullopt;
    Manifest m;
    bool sawPack = false;
    auto number = [](const std::string& s, auto& to) {
        if (s.empty())
            return false;
        std::istringstream in(s);
        in >> to;
        return !in.fail() && in.eof();
    };
    auto record = [&](const std::string& s, std::optional<uint32_t>& to) {
        if (s == "-")
            return true;
        uint32_t r = 0;
        if (!number(s, r))
            return false;
        to = r;
        return true;
    };
    auto facts = [&](const std::vector<std::string>& f, FileFacts& to) {
        return f.size() == 5 && number(f[1], to.Identity.device) &&
               number(f[2], to.Identity.inode) && number(f[3], to.Size) &&
               number(f[4], to.ModifiedNs);
    };
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream words(line);
        for (std::string w; words >> w;)
            f.push_back(w);
        if (f.empty())
            continue;
        if (f[0] == "pack") {
            if (!facts(f, m.Pack))
                return std::nullopt;
            sawPack = true;
        } else if (f[0] == "written") {
            FileFacts written;
            if (!facts(f, written))
                return std::nullopt;
            m.Written = written;
        } else if (f[0] == "next") {
            if (f.size() != 3 || !number(f[1], m.NextKey) || !number(f[2], m.NextHeld))
                return std::nullopt;
        } else if (f[0] == "node") {
            Manifest::NodeLine n;
            std::optional<std::string> stored, shown;
            if (f.size() != 6 || !number(f[1], n.Key) || !record(f[2], n.Record) ||
                !(stored = Unhex(f[4])) || !(shown = Unhex(f[5])))
                return std::nullopt;
            n.Held = f[3] == "-" ? std::string() : f[3];
            n.Stored = *stored;
            n.Shown = *shown;
            m.Nodes.push_back(std::move(n));
        } else if (f[0] == "gone") {
            uint32_t r = 0;
            if (f.size() != 2 || !number(f[1], r))
                return std::nullopt;
            m.Gone.push_back(r);
        } else if (f[0] == "tomb") {
            Manifest::TombLine t;
            std::optional<std::string> stored, shown;
            if (f.size() != 5 || !number(f[1], t.Place.Key) || !record(f[2], t.Place.Record) ||
                !(stored = Unhex(f[3])) || !(shown = Unhex(f[4])))
                return std::nullopt;
            t.Place.Stored = *stored;
            t.Shown = *shown;
            m.Tombs.push_back(std::move(t));
        } else {
            return std::nullopt;
        }
    }
    if (!sawPack)
        return std::nullopt;
    return m;
}

// ---- Names ------------------------------------------------------------------------------------

// The names the folder shows for the entries of `directory`, "" for those it hides: names that
// are unsafe as file names, too long for one, or that the code page cannot decode (their
// undecodable bytes come out as "%XX"). A name shown already is shown as "<name>~2", "~3", ...
std::vector<std::string> ShownNames(const std::vector<TPackEntry>& directory,
                                    const CodePage& names) {
    std::vector<std::string> shown(directory.size());
    std::set<std::string> taken;
    for (size_t i = 0; i < directory.size(); ++i) {
        const std::string stored = directory[i].EntryName();
        const std::string decoded = names.Decode(stored);
        if (!IsSafeEntryName(decoded) || decoded.size() > kMaxShownName ||
            std::count(decoded.begin(), decoded.end(), '%') !=
                std::count(stored.begin(), stored.end(), '%'))
            continue;
        std::string name = decoded;
        for (int n = 2; taken.count(name); ++n)
            name = decoded + "~" + std::to_string(n);
        taken.insert(name);
        shown[i] = name;
    }
    return shown;
}

// The decoded bytes of `record` of `reader` into `out` (its memory reused), decoded on the
// caller's thread; EReadError, or EPackError past the format's limit, saying what went wrong:
// damaged data, data past the end of the pack or another size than the record says.
void DecodeRecord(const PackReader& reader, uint32_t record, MemoryStream& out) {
    const TPackEntry& entry = reader.Entries().at(record);
    // The folder shows the record's size, which an entry without data has no bytes for.
    if (entry.PackedSize == 0 && entry.UnpackedSize != 0)
        throw EReadError("an entry without data claims " + std::to_string(entry.UnpackedSize) +
                         " bytes");
    if (const std::optional<DecodeProblem> problem = reader.DecodeFromAnyThread(record, out)) {
        if (problem->Kind == ProblemKind::TooLarge)
            throw EPackError(problem->Text);
        throw EReadError(problem->Text);
    }
}

Bytes DecodeRecord(const PackReader& reader, uint32_t record) {
    auto out = std::make_shared<MemoryStream>();
    DecodeRecord(reader, record, *out);
    return out;
}

// Runs a request and answers how it went.
template <class F>
FolderErr Guarded(F&& request) {
    try {
        request();
        return FolderErr::Ok;
    } catch (const Refused& r) {
        return r.Err;
    } catch (const Error& e) {
        return e.NoSpace() ? FolderErr::NoSpace : FolderErr::Io;
    } catch (...) {
        return FolderErr::Io;
    }
}

// ---- The engine -------------------------------------------------------------------------------

class PackFolder final : public FolderFileSystem {
  public:
    PackFolder(const std::string& packPath, const PackFolderOptions& options);

    FolderErr Facts(std::string_view name, FolderFacts& facts) override;
    FolderErr OpenFacts(uint64_t handle, FolderFacts& facts) override;
    FolderErr List(std::vector<std::string>& names) override;
    FolderErr Open(std::string_view name, bool write, bool truncate, uint64_t& handle) override;
    FolderErr Create(std::string_view name, bool exclusive, uint64_t& handle) override;
    FolderErr Read(uint64_t handle, int64_t offset, std::span<uint8_t> to, size_t& got) override;
    FolderErr Write(uint64_t handle, int64_t offset, std::span<const uint8_t> from) override;
    FolderErr SyncFile(uint64_t handle) override;
    void Release(uint64_t handle) override;
    FolderErr ReadWhole(std::string_view name, MemoryStream& into) override;
    FolderErr Resize(std::string_view name, int64_t size) override;
    FolderErr Remove(std::string_view name) override;
    FolderErr Rename(std::string_view from, std::string_view to, bool noReplace) override;
    FolderErr SetModified(std::string_view name, int64_t modifiedNs) override;
    FolderErr Request(std::string_view what, std::string& answer) override;
    void Unmounted() override;

  private:
    std::string PackName() const { return ExtractFileName(packPath_); }
    std::string HeldPath(std::string_view name) const {
        return held_ + PathDelim + std::string(name);
    }
    std::string RecordName(uint32_t record) const { return directory_[record].EntryName(); }
    std::string HeldChangesMessage() const;
    std::string ChangedOnDiskMessage() const;

    // Opening.
    void Start();
    std::optional<Manifest> ReadManifest() const;
    bool ChangesThePack(const Manifest& m) const;
    void Restore(const Manifest& m);
    void ShowEntries(const std::set<uint32_t>& skip, const std::set<int64_t>& keysTaken);
    void ClearHeldFolder();
    void RemoveHeldFolder();

    // State, with mutex_ held.
    void CheckWritable() const {
        if (options_.ReadOnly)
            throw Refused{FolderErr::ReadOnly};
    }
    // A request that changes the file it names: the change lock held shared, then mutex_.
    struct Change {
        ChangeLock Changing;
        Lock State;
        NodePtr File;
    };
    // Begins a change of the file `name`: ReadOnly on a read-only mount, NotFound when the
    // folder has no such file.
    Change BeginChange(std::string_view name);
    NodePtr Find(std::string_view name) const;
    // The size and time `node` shows.
    void NodeFacts(const Node& node, FolderFacts& facts) const;
    std::string CheckNewName(std::string_view name) const;
    uint64_t AddHandle(const NodePtr& node, bool write);
    NodePtr OpenNode(Lock& lock, const NodePtr& node, bool write, bool truncate, uint64_t& handle);
    Bytes CacheFind(uint32_t record);
    void CacheStore(uint32_t record, const Bytes& bytes);
    Bytes GetDecoded(Lock& lock, uint32_t record);
    bool EnsureHeld(Lock& lock, const NodePtr& node, bool empty);
    void CreateHeld(Node& node, const MemoryStream* content);
    void RemoveHeld(Node& node);
    void Drop(const NodePtr& node);
    void LeaveTomb(const Node& node, bool withRecord);
    void TakePlace(const NodePtr& node, const Tomb& tomb);
    bool RecordUsed(uint32_t record) const;
    Manifest CurrentManifest() const;
    void SaveManifest();
    bool WriteBack(Lock& lock, std::string& answer);

    const std::string packPath_;
    const std::string held_;
    const PackFolderOptions options_;
    const CodePage& names_ = options_.Names;

    // Every request that changes the folder holds it shared, a write-back alone, so that the plan
    // it writes stays the folder's until the new pack is in place; reads take mutex_ only.
    std::shared_mutex changeMutex_;
    mutable std::mutex mutex_;  // the state below
    std::shared_ptr<PackReader> reader_;
    std::vector<TPackEntry> directory_;
    std::vector<std::string> defaultShown_;  // per record, "" when hidden
    FileFacts facts_;                        // the pack as mounted or last written
    std::optional<FileFacts> written_;       // the pack a write-back is putting in place
    std::unique_ptr<FileLock> lock_;

    std::map<std::string, NodePtr, std::less<>> nodes_;
    std::map<std::string, Tomb, std::less<>> tombs_;
    int64_t nextKey_ = 0;
    uint64_t nextHeld_ = 1;

    std::unordered_map<uint64_t, Handle> handles_;
    uint64_t nextHandle_ = 1;

    // Decoded entries, the most recently used first, within options_.CacheBytes.
    std::list<std::pair<uint32_t, Bytes>> lru_;
    std::unordered_map<uint32_t, std::list<std::pair<uint32_t, Bytes>>::iterator> cached_;
    int64_t cachedBytes_ = 0;
    // The last entry read that is larger than the whole budget: a reader takes it in parts, and
    // each part would decode it again.
    std::optional<std::pair<uint32_t, Bytes>> large_;
    uint64_t generation_ = 0;  // counts the packs the engine has stood on
    bool unmounted_ = false;
};

PackFolder::PackFolder(const std::string& packPath, const PackFolderOptions& options)
    : packPath_(packPath), held_(HeldFolderOf(packPath)), options_(options) {
    Start();
}

std::string PackFolder::HeldChangesMessage() const {
    return "held changes of an earlier mount of " + PackName() + " are in " + held_ +
           ": mount with --recover to take them back or --discard to remove them";
}

std::string PackFolder::ChangedOnDiskMessage() const {
    return PackName() + " changed on disk since it was mounted; it is not overwritten and the " +
           "changes stay in " + held_;
}

void PackFolder::Start() {
    try {
        reader_ = std::make_shared<PackReader>(packPath_);
    } catch (EReadError& e) {
        e.AddPlace(packPath_, packPath_);
        throw;
    }
    directory_ = reader_->Entries();
    const std::optional<FileFacts> facts = GetFileFacts(packPath_);
    if (!facts)
        throw EFOpenError(packPath_);
    facts_ = *facts;
    defaultShown_ = ShownNames(directory_, names_);
    nextKey_ = static_cast<int64_t>(directory_.size());

    if (!options_.ReadOnly && !DirectoryExists(held_)) {
        std::string cause;
        if (!CreateDir(held_, &cause))
            throw EFCreateError(held_, cause);
    }
    bool restored = false;
    if (DirectoryExists(held_)) {
        lock_ = FileLock::TryTake(HeldPath(kLockName));
        if (!lock_) {
            ThrowAt(EPackError(PackName() + " is mounted already (its held folder " + held_ +
                                   " is in use)",
                               Opening::Quoted),
                    packPath_);
        }
        RemoveStaleTemporaries(held_);
        std::optional<Manifest> earlier = ReadManifest();
        if (earlier && ChangesThePack(*earlier)) {
            if (earlier->Written && *earlier->Written == facts_) {
                // A write-back that put its pack in place and was killed before it cleared up.
                ClearHeldFolder();
            } else if (options_.Earlier == PackFolderOptions::Held::Refuse) {
                ThrowAt(EHeldChanges(HeldChangesMessage()), held_);
            } else if (options_.Earlier == PackFolderOptions::Held::Discard) {
                ClearHeldFolder();
            } else if (options_.ReadOnly) {
                ThrowAt(
                    EHeldChanges("held changes of an earlier mount of " + PackName() + " are in " +
                                 held_ + ": mount without --read-only to take them back"),
                    held_);
            } else if (earlier->Pack == facts_) {
                Restore(*earlier);
                restored = true;
            } else {
                ThrowAt(EHeldChanges(PackName() + " changed on disk since the earlier mount " +
                                     "whose held changes are in " + held_ +
                                     "; they stay there: mount with --discard to remove them"),
                        held_);
            }
        } else {
            ClearHeldFolder();
        }
    }
    if (!restored)
        ShowEntries({}, {});
    if (!options_.ReadOnly)
        SaveManifest();
}

// True when `m` records changes to the pack: always when it was made on another pack; a file
// that only shows under another name than the pack would give it changes nothing.
bool PackFolder::ChangesThePack(const Manifest& m) const {
    if (!m.Gone.empty() || !m.Tombs.empty() || (m.Written && *m.Written == facts_))
        return true;
    if (m.Pack != facts_)
        return m.RecordsChanges();
    return std::any_of(m.Nodes.begin(), m.Nodes.end(), [&](const Manifest::NodeLine& n) {
        return !n.Held.empty() || !n.Record || *n.Record >= directory_.size() ||
               n.Key != *n.Record || n.Stored != RecordName(*n.Record);
    });
}

std::optional<Manifest> PackFolder::ReadManifest() const {
    const std::string path = HeldPath(kManifestName);
    if (GetPathKind(path) != PathKind::File)
        return std::nullopt;
    MemoryStream text;
    text.LoadFromFile(path);
    std::optional<Manifest> m =
        ParseManifest(std::string(reinterpret_cast<const char*>(text.Data()), text.Size()));
    if (!m)
        ThrowAt(EPackError(path + " is not a manifest of held changes", Opening::Quoted), path);
    return m;
}

void PackFolder::Restore(const Manifest& m) {
    const std::string manifestPath = HeldPath(kManifestName);
    auto damaged = [&](const std::string& why) {
        ThrowAt(EPackError(manifestPath + " is damaged (" + why + ")", Opening::Quoted),
                manifestPath);
    };
    std::set<uint32_t> used;
    std::set<int64_t> keys;
    for (const Manifest::NodeLine& line : m.Nodes) {
        auto node = std::make_shared<Node>();
        node->Key = line.Key;
        node->Record = line.Record;
        node->Stored = line.Stored;
        node->Shown = line.Shown;
        if (line.Record && (*line.Record >= directory_.size() || !used.insert(*line.Record).second))
            damaged("record " + std::to_string(*line.Record));
        if (!keys.insert(line.Key).second || nodes_.count(line.Shown))
            damaged("file " + QuotedName(line.Shown));
        if (!line.Held.empty()) {
            // Held files are numbered; any other name is no file of this folder.
            if (line.Held.find_first_not_of("0123456789") != std::string::npos)
                damaged("held file " + QuotedName(line.Held));
            node->HeldName = line.Held;
            node->File =
                std::make_shared<FileStream>(HeldPath(line.Held), FileStream::Mode::OpenReadWrite);
        } else if (!line.Record) {
            damaged("file " + QuotedName(line.Shown) + " has no content");
        }
        nodes_[line.Shown] = std::move(node);
    }
    for (uint32_t r : m.Gone)
        used.insert(r);
    ShowEntries(used, keys);
    for (const Manifest::TombLine& t : m.Tombs)
        tombs_[t.Shown] = t.Place;
    nextKey_ = std::max<int64_t>(m.NextKey, static_cast<int64_t>(directory_.size()));
    nextHeld_ = m.NextHeld;
    // Files made before a kill kept them from the manifest hold nothing anyone was told of.
    std::set<std::string> kept = {std::string(kManifestName), std::string(kLockName)};
    for (const Manifest::NodeLine& line : m.Nodes)
        kept.insert(line.Held);
    for (const std::string& name : FolderNames(held_)) {
        if (!kept.count(name))
            RemoveFile(HeldPath(name));
    }
}

void PackFolder::ShowEntries(const std::set<uint32_t>& skip, const std::set<int64_t>& keysTaken) {
    for (uint32_t r = 0; r < directory_.size(); ++r) {
        if (defaultShown_[r].empty() || skip.count(r) || keysTaken.count(r))
            continue;
        if (nodes_.count(defaultShown_[r]))
            ThrowAt(EPackError(HeldPath(kManifestName) + " is damaged (file " +
                                   QuotedName(defaultShown_[r]) + ")",
                               Opening::Quoted),
                    HeldPath(kManifestName));
        auto node = std::make_shared<Node>();
        node->Key = r;
        node->Record = r;
        node->Stored = RecordName(r);
        node->Shown = defaultShown_[r];
        nodes_[node->Shown] = std::move(node);
    }
}

void PackFolder::ClearHeldFolder() {
    for (const std::string& name : FolderNames(held_)) {
        if (name != kLockName)
            RemoveFile(HeldPath(name));
    }
}

void PackFolder::RemoveHeldFolder() {
    for (auto& [name, node] : nodes_)
        node->File.reset();
    for (auto& [id, handle] : handles_)
        handle.File->File.reset();
    ClearHeldFolder();
    RemoveFile(HeldPath(kLockName));
    lock_.reset();
    RemoveEmptyFolder(held_);
}

// ---- State ------------------------------------------------------------------------------------

NodePtr PackFolder::Find(std::string_view name) const {
    auto it = nodes_.find(name);
    return it == nodes_.end() ? nullptr : it->second;
}

// The stored bytes of a new name: Invalid when it is no safe file name or the code page cannot
// hold it (or would show it otherwise), NameTooLong past 199 bytes.
std::string PackFolder::CheckNewName(std::string_view name) const {
    if (!IsSafeEntryName(name))
        throw Refused{FolderErr::Invalid};
    const std::optional<std::string> stored = names_.Encode(name);
    if (!stored || names_.Decode(*stored) != name)
        throw Refused{FolderErr::Invalid};
    if (stored->size() > static_cast<size_t>(kNameSize - 1))
        throw Refused{FolderErr::NameTooLong};
    return *stored;
}

uint64_t PackFolder::AddHandle(const NodePtr& node, bool write) {
    const uint64_t id = nextHandle_++;
    handles_[id] = Handle{node, write, nullptr};
    ++node->Opened;
    if (write)
        ++node->Writers;
    return id;
}

Bytes PackFolder::CacheFind(uint32_t record) {
    if (large_ && large_->first == record)
        return large_->second;
    auto it = cached_.find(record);
    if (it == cached_.end())
        return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
}

void PackFolder::CacheStore(uint32_t record, const Bytes& bytes) {
    if (bytes->Size() > options_.CacheBytes) {
        large_.emplace(record, bytes);
        return;
    }
    if (cached_.count(record))
        return;
    lru_.emplace_front(record, bytes);
    cached_[record] = lru_.begin();
    cachedBytes_ += bytes->Size();
    while (cachedBytes_ > options_.CacheBytes) {
        cachedBytes_ -= lru_.back().second->Size();
        cached_.erase(lru_.back().first);
        lru_.pop_back();
    }
}

// The decoded bytes of `record`, from the cache or decoded without the lock held.
Bytes PackFolder::GetDecoded(Lock& lock, uint32_t record) {
    if (Bytes bytes = CacheFind(record))
        return bytes;
    const std::shared_ptr<PackReader> reader = reader_;
    const uint64_t generation = generation_;
    lock.unlock();
    Bytes bytes;
    try {
        bytes = DecodeRecord(*reader, record);
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
    if (generation == generation_)
        CacheStore(record, bytes);
    return bytes;
}

// Gives `node` a held file: empty, or holding its entry's decoded bytes. True when it made one
// (the manifest is then to be saved).
bool PackFolder::EnsureHeld(Lock& lock, const NodePtr& node, bool empty) {
    for (;;) {
        if (node->File)
            return false;
        if (empty || !node->Record) {
            CreateHeld(*node, nullptr);
            return true;
        }
        const uint32_t record = *node->Record;
        const uint64_t generation = generation_;
        const Bytes bytes = GetDecoded(lock, record);
        if (node->File)
            return false;
        if (generation != generation_ || node->Record != record)
            continue;  // written back meanwhile: the record is another one now
        CreateHeld(*node, bytes.get());
        return true;
    }
}

void PackFolder::CreateHeld(Node& node, const MemoryStream* content) {
    const std::string name = std::to_string(nextHeld_++);
    auto file = std::make_shared<FileStream>(HeldPath(name), FileStream::Mode::Create);
    if (content && content->Size() > 0)
        WriteFileAt(*file, 0, content->Data(), static_cast<size_t>(content->Size()));
    node.File = std::move(file);
    node.HeldName = name;
}

void PackFolder::RemoveHeld(Node& node) {
    if (!node.File)
        return;
    node.File.reset();
    RemoveFile(HeldPath(node.HeldName));
    node.HeldName.clear();
}

// Takes `node` out of the folder; its held file goes once no handle holds it.
void PackFolder::Drop(const NodePtr& node) {
    node->Gone = true;
    if (node->Opened == 0)
        RemoveHeld(*node);
}

bool PackFolder::RecordUsed(uint32_t record) const {
    return std::any_of(nodes_.begin(), nodes_.end(),
                       [&](const auto& n) { return n.second->Record == record; });
}

PackFolder::Change PackFolder::BeginChange(std::string_view name) {
    CheckWritable();
    Change change{ChangeLock(changeMutex_), Lock(mutex_), nullptr};
    change.File = Find(name);
    if (!change.File)
        throw Refused{FolderErr::NotFound};
    return change;
}

// `node`, an original entry (its record under the record's own name) about to leave the name it
// shows, leaves its place there, with its record when `withRecord`, to a file made later under
// that name.
void PackFolder::LeaveTomb(const Node& node, bool withRecord) {
    if (node.Record && node.Stored == RecordName(*node.Record))
        tombs_[node.Shown] = Tomb{node.Key, withRecord ? node.Record : std::nullopt, node.Stored};
}

// `node`, new in the folder, takes the place an original entry of its name left: the file that
// still stands there (the entry renamed away) becomes a new entry with its own copy of the bytes.
void PackFolder::TakePlace(const NodePtr& node, const Tomb& tomb) {
    for (auto& [name, other] : nodes_) {
        if (other == node || other->Key != tomb.Key)
            continue;
        if (!other->File) {
            Bytes bytes = CacheFind(*other->Record);
            if (!bytes)
                bytes = DecodeRecord(*reader_, *other->Record);
            CreateHeld(*other, bytes.get());
        }
        other->Key = nextKey_++;
        other->Record.reset();
    }
    node->Key = tomb.Key;
    node->Record = tomb.Record && !RecordUsed(*tomb.Record) ? tomb.Record : std::nullopt;
    node->Stored = tomb.Stored;
    for (auto it = tombs_.begin(); it != tombs_.end();)
        it = it->second.Key == tomb.Key ? tombs_.erase(it) : std::next(it);
}

Manifest PackFolder::CurrentManifest() const {
    Manifest m;
    m.Pack = facts_;
    m.Written = written_;
    m.NextKey = nextKey_;
    m.NextHeld = nextHeld_;
    std::set<uint32_t> used;
    for (const auto& [name, node] : nodes_) {
        if (node->Record)
            used.insert(*node->Record);
        const bool asInPack = node->Record && node->Key == *node->Record && !node->File &&
                              node->Stored == RecordName(*node->Record) &&
                              node->Shown == defaultShown_[*node->Record];
        if (!asInPack)
            m.Nodes.push_back({node->Key, node->Record, node->HeldName, node->Stored, node->Shown});
    }
    for (uint32_t r = 0; r < directory_.size(); ++r) {
        if (!defaultShown_[r].empty() && !used.count(r))
            m.Gone.push_back(r);
    }
    for (const auto& [name, tomb] : tombs_)
        m.Tombs.push_back({name, tomb});
    return m;
}

void PackFolder::SaveManifest() {
    const std::string text = FormatManifest(CurrentManifest());
    SaveFileAtomic(HeldPath(kManifestName), text.data(), text.size());
}

// ---- Requests ---------------------------------------------------------------------------------

FolderErr PackFolder::Facts(std::string_view name, FolderFacts& facts) {
    return Guarded([&] {
        Lock lock(mutex_);
        facts = FolderFacts{};
        facts.Writable = !options_.ReadOnly;
        if (name.empty()) {
            facts.IsFolder = true;
            facts.ModifiedNs = facts_.ModifiedNs;
            return;
        }
        const NodePtr node = Find(name);
        if (!node)
            throw Refused{FolderErr::NotFound};
        NodeFacts(*node, facts);
    });
}

FolderErr PackFolder::OpenFacts(uint64_t handle, FolderFacts& facts) {
    return Guarded([&] {
        Lock lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            throw Refused{FolderErr::Invalid};
        facts = FolderFacts{};
        facts.Writable = !options_.ReadOnly;
        NodeFacts(*it->second.File, facts);
    });
}

void PackFolder::NodeFacts(const Node& node, FolderFacts& facts) const {
    if (node.File) {
        // A held file removed while open has no name in the held folder any more: its size is
        // the open file's.
        if (const std::optional<FileFacts> held = GetFileFacts(HeldPath(node.HeldName))) {
            facts.Size = held->Size;
            facts.ModifiedNs = held->ModifiedNs;
        } else {
            facts.Size = node.File->Size();
            facts.ModifiedNs = facts_.ModifiedNs;
        }
    } else {
        facts.Size = std::max<int64_t>(directory_.at(*node.Record).UnpackedSize, 0);
        facts.ModifiedNs = node.ModifiedNs.value_or(facts_.ModifiedNs);
    }
}

FolderErr PackFolder::List(std::vector<std::string>& names) {
    return Guarded([&] {
        Lock lock(mutex_);
        std::vector<const Node*> order;
        for (const auto& [name, node] : nodes_)
            order.push_back(node.get());
        std::sort(order.begin(), order.end(),
                  [](const Node* a, const Node* b) { return a->Key < b->Key; });
        names.clear();
        for (const Node* node : order)
            names.push_back(node->Shown);
    });
}

// Opens `node` with the lock held; for writing (or emptying) it gets its held file first.
NodePtr PackFolder::OpenNode(Lock& lock, const NodePtr& node, bool write, bool truncate,
                             uint64_t& handle) {
    if (write || truncate) {
        bool changed = EnsureHeld(lock, node, truncate);
        if (truncate && !changed)
            ResizeFile(*node->File, 0);
        if (changed)
            SaveManifest();
    }
    handle = AddHandle(node, write);
    return node;
}

FolderErr PackFolder::Open(std::string_view name, bool write, bool truncate, uint64_t& handle) {
    return Guarded([&] {
        if (write || truncate)
            CheckWritable();
        ChangeLock changing(changeMutex_, std::defer_lock);
        if (write || truncate)
            changing.lock();
        Lock lock(mutex_);
        const NodePtr node = Find(name);
        if (!node)
            throw Refused{FolderErr::NotFound};
        OpenNode(lock, node, write, truncate, handle);
    });
}

FolderErr PackFolder::Create(std::string_view name, bool exclusive, uint64_t& handle) {
    return Guarded([&] {
        CheckWritable();
        ChangeLock changing(changeMutex_);
        Lock lock(mutex_);
        if (const NodePtr node = Find(name)) {
            if (exclusive)
                throw Refused{FolderErr::Exists};
            OpenNode(lock, node, true, true, handle);
            return;
        }
        const std::string stored = CheckNewName(name);
        auto node = std::make_shared<Node>();
        node->Key = nextKey_++;
        node->Shown = std::string(name);
        node->Stored = stored;
        CreateHeld(*node, nullptr);
        nodes_[node->Shown] = node;
        if (auto tomb = tombs_.find(name); tomb != tombs_.end()) {
            const Tomb place = tomb->second;
            TakePlace(node, place);
        }
        SaveManifest();
        handle = AddHandle(node, true);
    });
}

FolderErr PackFolder::Read(uint64_t handle, int64_t offset, std::span<uint8_t> to, size_t& got) {
    got = 0;
    return Guarded([&] {
        if (offset < 0)
            throw Refused{FolderErr::Invalid};
        Lock lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end())
            throw Refused{FolderErr::Invalid};
        const NodePtr node = it->second.File;
        Bytes bytes = it->second.Decoded;
        if (!node->File && !bytes) {
            if (!node->Record)
                throw Refused{FolderErr::Io};
            bytes = GetDecoded(lock, *node->Record);
            if (auto again = handles_.find(handle); again != handles_.end())
                again->second.Decoded = bytes;
        }
        if (const std::shared_ptr<FileStream> file = node->File) {
            lock.unlock();
            while (got < to.size()) {
                const size_t n = file->ReadAt(offset + static_cast<int64_t>(got), to.data() + got,
                                              to.size() - got);
                if (n == 0)
                    break;
                got += n;
            }
            return;
        }
        lock.unlock();
        if (offset < bytes->Size()) {
            got = std::min<size_t>(to.size(), static_cast<size_t>(bytes->Size() - offset));
            std::copy_n(bytes->Data() + offset, got, to.data());
        }
    });
}

FolderErr PackFolder::Write(uint64_t handle, int64_t offset, std::span<const uint8_t> from) {
    return Guarded([&] {
        if (offset < 0)
            throw Refused{FolderErr::Invalid};
        ChangeLock changing(changeMutex_);
        Lock lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end() || !it->second.Write)
            throw Refused{FolderErr::Invalid};
        const NodePtr node = it->second.File;
        if (EnsureHeld(lock, node, false) && !node->Gone)
            SaveManifest();
        const std::shared_ptr<FileStream> file = node->File;
        lock.unlock();
        WriteFileAt(*file, offset, from.data(), from.size());
    });
}

FolderErr PackFolder::SyncFile(uint64_t handle) {
    return Guarded([&] {
        Lock lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end())
            throw Refused{FolderErr::Invalid};
        const std::shared_ptr<FileStream> file = it->second.File->File;
        lock.unlock();
        if (file)
            file->Sync();
    });
}

void PackFolder::Release(uint64_t handle) {
    Lock lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return;
    const NodePtr node = it->second.File;
    --node->Opened;
    if (it->second.Write)
        --node->Writers;
    handles_.erase(it);
    if (node->Gone && node->Opened == 0)
        RemoveHeld(*node);
}

// An unchanged entry is decoded straight into `into`, and not kept: a reader of whole files
// keeps what it read itself.
FolderErr PackFolder::ReadWhole(std::string_view name, MemoryStream& into) {
    bool held = false;
    const FolderErr err = Guarded([&] {
        Lock lock(mutex_);
        const NodePtr node = Find(name);
        if (!node)
            throw Refused{FolderErr::NotFound};
        if (node->File || !node->Record) {
            held = true;
            return;
        }
        if (const Bytes bytes = CacheFind(*node->Record)) {
            lock.unlock();
            into.Reset();
            into.Write(bytes->Data(), static_cast<size_t>(bytes->Size()));
            into.Seek(0);
            return;
        }
        const std::shared_ptr<PackReader> reader = reader_;
        const uint32_t record = *node->Record;
        lock.unlock();
        DecodeRecord(*reader, record, into);
    });
    return held ? FolderFileSystem::ReadWhole(name, into) : err;
}

FolderErr PackFolder::Resize(std::string_view name, int64_t size) {
    return Guarded([&] {
        // Under the change lock like every change: a write-back meanwhile would drop the held
        // file it resized.
        Change change = BeginChange(name);
        if (size < 0 || size > kMaxPackBytes)
            throw Refused{FolderErr::Invalid};
        const NodePtr node = change.File;
        const bool changed = EnsureHeld(change.State, node, size == 0);
        ResizeFile(*node->File, size);
        if (changed && !node->Gone)
            SaveManifest();
    });
}

FolderErr PackFolder::Remove(std::string_view name) {
    return Guarded([&] {
        const Change change = BeginChange(name);
        const NodePtr& node = change.File;
        nodes_.erase(node->Shown);
        LeaveTomb(*node, true);
        Drop(node);
        SaveManifest();
    });
}

FolderErr PackFolder::Rename(std::string_view from, std::string_view to, bool noReplace) {
    return Guarded([&] {
        const Change change = BeginChange(from);
        const NodePtr& moved = change.File;
        if (from == to)
            return;
        const std::string stored = CheckNewName(to);
        const NodePtr target = Find(to);
        if (target && noReplace)
            throw Refused{FolderErr::Exists};
        nodes_.erase(moved->Shown);
        // Over a target the moved file keeps its record and the place left has none; renamed to
        // a free name, the entry keeps its record and place until a file of its old name is made.
        LeaveTomb(*moved, !target);
        if (target) {
            // The target keeps its place and name; unless the moved file brings a record of its
            // own, the target's record too. Its content becomes the moved file's.
            nodes_.erase(target->Shown);
            moved->Key = target->Key;
            if (!moved->Record)
                moved->Record = target->Record;
            moved->Stored = target->Stored;
            moved->Shown = target->Shown;
            nodes_[moved->Shown] = moved;
            Drop(target);
            tombs_.erase(moved->Shown);
        } else {
            moved->Shown = std::string(to);
            moved->Stored = stored;
            nodes_[moved->Shown] = moved;
            if (auto tomb = tombs_.find(to); tomb != tombs_.end()) {
                const Tomb place = tomb->second;
                if (place.Key == moved->Key) {
                    // Renamed back: the entry is as it was.
                    moved->Stored = place.Stored;
                    tombs_.erase(tomb);
                } else if (!moved->Record) {
                    TakePlace(moved, place);
                } else {
                    tombs_.erase(tomb);
                }
            }
        }
        SaveManifest();
    });
}

FolderErr PackFolder::SetModified(std::string_view name, int64_t modifiedNs) {
    return Guarded([&] {
        const Change change = BeginChange(name);
        const NodePtr& node = change.File;
        if (node->File)
            SetFileModified(HeldPath(node->HeldName), modifiedNs);
        else
            node->ModifiedNs = modifiedNs;
    });
}

FolderErr PackFolder::Request(std::string_view what, std::string& answer) {
    answer.clear();
    if (what == "pack") {
        answer = packPath_;
        return FolderErr::Ok;
    }
    if (what == "pid") {
        answer = std::to_string(CurrentProcessId());
        return FolderErr::Ok;
    }
    if (what != "sync")
        return FolderErr::Invalid;
    std::unique_lock writing(changeMutex_);
    Lock lock(mutex_);
    if (options_.ReadOnly) {
        answer = PackName() + " is mounted read-only; nothing is written";
        return FolderErr::Ok;
    }
    return WriteBack(lock, answer) ? FolderErr::Ok : FolderErr::Io;
}

// Writes the folder's files back as one edit of the pack; with changeMutex_ held alone and `lock`
// held, which it lets go while the new pack is written, so that files may be read meanwhile.
// False, with the reason in `answer`, when nothing could be written; the held changes then stay.
bool PackFolder::WriteBack(Lock& lock, std::string& answer) {
    struct Planned {
        int64_t Key;
        NodePtr File;  // null for a hidden entry
        uint32_t Hidden = 0;
    };
    std::vector<Planned> order;
    std::set<uint32_t> used;
    for (const auto& [name, node] : nodes_) {
        order.push_back({node->Key, node});
        if (node->Record)
            used.insert(*node->Record);
    }
    int removed = 0;
    for (uint32_t r = 0; r < directory_.size(); ++r) {
        if (defaultShown_[r].empty())
            order.push_back({r, nullptr, r});
        else if (!used.count(r))
            ++removed;
    }
    std::sort(order.begin(), order.end(),
              [](const Planned& a, const Planned& b) { return a.Key < b.Key; });

    RebuildPlan plan;
    int changed = 0, added = 0, renamed = 0;
    bool same = order.size() == directory_.size();
    for (size_t i = 0; i < order.size(); ++i) {
        PlanEntry entry;
        const Node* node = order[i].File.get();
        if (!node) {
            entry.Source = order[i].Hidden;
        } else {
            entry.Source = node->Record;
            if (node->File)
                entry.Gets = Content{node->Record ? Content::FileUnlessUnchanged : Content::File,
                                     HeldPath(node->HeldName)};
            if (!node->Record || node->Stored != RecordName(*node->Record))
                entry.Name = node->Stored;
            changed += node->Record && node->File;
            added += !node->Record;
            renamed += node->Record && node->Stored != RecordName(*node->Record);
        }
        same = same && entry.Source == i && !entry.Gets.TakesFile() && !entry.Name;
        plan.Entries.push_back(std::move(entry));
    }
    if (same) {
        answer = "nothing to write to " + PackName();
        return true;
    }
    const std::optional<FileFacts> before = GetFileFacts(packPath_);
    if (!before || *before != facts_) {
        answer = ChangedOnDiskMessage();
        return false;
    }
    const std::vector<TPackEntry> mounted = directory_;
    lock.unlock();
    try {
        CommitGroup group;
        TTCodec codec;
        NullFeedback quiet;
        EditPack(
            packPath_, {},
            [&](const std::vector<TPackEntry>& directory) {
                auto sameRecord = [](const TPackEntry& a, const TPackEntry& b) {
                    return a.Offset == b.Offset && a.Opaque == b.Opaque &&
                           a.PackedSize == b.PackedSize && a.UnpackedSize == b.UnpackedSize &&
                           a.Name == b.Name;
                };
                if (directory.size() != mounted.size() ||
                    !std::equal(directory.begin(), directory.end(), mounted.begin(), sameRecord))
                    throw EPackError(ChangedOnDiskMessage(), Opening::Quoted);
                return plan;
            },
            codec, quiet, names_, false, &group);
        const std::vector<std::string> temporaries = group.TempPaths();
        const std::optional<FileFacts> written =
            temporaries.size() == 1 ? GetFileFacts(temporaries[0]) : std::nullopt;
        if (!written)
            throw EFCreateError(packPath_, "the new pack cannot be found");
        // Told before the new pack takes its name, so that a mount killed between the two finds
        // its changes in the pack.
        lock.lock();
        written_ = written;
        SaveManifest();
        lock.unlock();
        group.Commit();
    } catch (const std::exception& e) {
        if (!lock.owns_lock())
            lock.lock();
        answer = e.what();
        if (written_) {
            written_.reset();
            try {
                SaveManifest();
            } catch (...) {
            }
        }
        return false;
    }
    lock.lock();
    const std::optional<FileFacts> after = GetFileFacts(packPath_);
    if (!after || *after != *written_) {
        answer = PackName() + " was written, but another file stands there now; the changes " +
                 "stay in " + held_;
        return false;
    }

    // The engine goes on over the new pack: each file is the entry of its place.
    std::shared_ptr<PackReader> reader;
    try {
        reader = std::make_shared<PackReader>(packPath_);
    } catch (const std::exception& e) {
        answer = e.what();
        return false;
    }
    reader_ = reader;
    directory_ = reader_->Entries();
    defaultShown_ = ShownNames(directory_, names_);
    facts_ = *after;
    written_.reset();
    ++generation_;
    lru_.clear();
    cached_.clear();
    cachedBytes_ = 0;
    large_.reset();
    for (size_t i = 0; i < order.size() && i < directory_.size(); ++i) {
        if (const NodePtr& node = order[i].File) {
            node->Key = static_cast<int64_t>(i);
            node->Record = static_cast<uint32_t>(i);
            node->ModifiedNs.reset();
            if (node->Writers == 0)
                RemoveHeld(*node);
        }
    }
    for (auto& [id, handle] : handles_) {
        if (handle.File->Gone)
            handle.File->Record.reset();
    }
    tombs_.clear();
    nextKey_ = static_cast<int64_t>(directory_.size());
    try {
        SaveManifest();
    } catch (...) {
    }
    answer = "wrote " + PackName() + ": " + std::to_string(changed) + " changed, " +
             std::to_string(added) + " added, " + std::to_string(removed) + " removed, " +
             std::to_string(renamed) + " renamed";
    return true;
}

void PackFolder::Unmounted() {
    std::unique_lock writing(changeMutex_);
    Lock lock(mutex_);
    if (unmounted_)
        return;
    unmounted_ = true;
    if (options_.ReadOnly) {
        // A read-only mount changes nothing; it removes a held folder with nothing in it.
        if (lock_ && GetPathKind(HeldPath(kManifestName)) == PathKind::Missing)
            RemoveHeldFolder();
        lock_.reset();
        return;
    }
    std::string answer;
    if (!CurrentManifest().RecordsChanges() || WriteBack(lock, answer))
        RemoveHeldFolder();
    // What could not be written stays for a later mount, which may take the lock now.
    lock_.reset();
}

}  // namespace

std::string HeldFolderOf(const std::string& packPath) {
    const std::string folder = ExtractFileDir(packPath);
    return folder + PathDelim + "." + ExtractFileName(packPath) + ".rpq-held";
}

std::unique_ptr<FolderFileSystem> OpenPackFolder(const std::string& packPath,
                                                 const PackFolderOptions& options) {
    return std::make_unique<PackFolder>(packPath, options);
}

}  // namespace rpq
