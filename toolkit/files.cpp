// The parts of the file helpers that are the same on every system.
#include "toolkit/files.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <set>
#include <thread>

#include "toolkit/copy_range.h"
#include "toolkit/errors.h"
#include "toolkit/platform_internal.h"

namespace rpq {

namespace {

// Where the last separator of `path` stands; npos when there is none.
size_t LastDelim(std::string_view path) {
    size_t at = std::string_view::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsNameDelim(path[i]))
            at = i;
    }
    return at;
}

}  // namespace

std::string ExtractFileName(std::string_view path) {
    const size_t slash = LastDelim(path);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
    const size_t slash = LastDelim(path);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string AnsiUpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

namespace {

// The levels of `path` from the top down; `cause` names a level above `top` by its path.
bool ForceLevels(const std::string& path, const std::string& top, std::string* cause) {
    if (DirectoryExists(path))
        return true;
    std::string trimmed = path;
    while (trimmed.size() > 1 && IsPathDelim(trimmed.back()))
        trimmed.pop_back();
    const std::string parent = ExtractFileDir(trimmed);
    if (!parent.empty() && parent != trimmed && !ForceLevels(parent, top, cause))
        return false;
    std::string why;
    CreateDir(trimmed, &why);
    if (DirectoryExists(trimmed))
        return true;
    if (cause)
        *cause = trimmed.size() < top.size() && !why.empty() ? trimmed + ": " + why : why;
    return false;
}

}  // namespace

bool ForceDirectories(const std::string& path, std::string* cause) {
    if (path.empty())
        return false;
    std::string top = path;
    while (top.size() > 1 && IsPathDelim(top.back()))
        top.pop_back();
    return ForceLevels(path, top, cause);
}

size_t FileIdentityHash::operator()(const FileIdentity& id) const noexcept {
    return std::hash<uint64_t>{}(id.inode ^ (id.device * 0x9E3779B97F4A7C15ull));
}

// ---- AtomicFile, the parts every system shares --------------------------------------------

void AtomicFile::StartWriteBack() {
    if (file_)
        file_->StartWriteBack(0, file_->Size());
}

void AtomicFile::SyncData() {
    if (!file_)
        throw EWriteError();
    file_->SyncData();
}

// ---- CommitGroup --------------------------------------------------------------------------

namespace {

// The folder a rename of `path` changes: the part before its last separator, "/" for a file
// there, "." for a name without a folder.
std::string FolderOfPath(const std::string& path) {
    const size_t slash = LastDelim(path);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// At most this many syncs run at once: enough for the file system to join them, few enough not
// to crowd a small machine.
constexpr size_t kSyncThreads = 8;

// Syncs every file of `files`, on up to kSyncThreads threads (the calling one among them when
// none can be started); `failures[i]` receives what file i raised.
void SyncAll(const std::vector<std::unique_ptr<AtomicFile>>& files,
             std::vector<std::exception_ptr>& failures) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            try {
                files[i]->SyncData();
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    const size_t wanted = std::min(kSyncThreads, files.size()) - 1;  // the caller is one
    for (size_t t = 0; t < wanted; ++t) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;  // fewer threads: the others do the rest
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace

CommitGroup::CommitGroup(size_t maxFiles, int64_t maxBytes)
    : maxFiles_(std::max<size_t>(maxFiles, 1)), maxBytes_(maxBytes) {}

CommitGroup::~CommitGroup() {
    Discard();
}

void CommitGroup::Add(std::unique_ptr<AtomicFile> file) {
    FileStream& data = file->File();
    const int64_t size = data.Size();  // asked once, for the write-back and the count
    data.StartWriteBack(0, size);
    bytes_ += size;
    files_.push_back(std::move(file));
}

std::vector<std::string> CommitGroup::TempPaths() const {
    std::vector<std::string> paths;
    for (const auto& file : files_)
        paths.push_back(file->TempPath());
    return paths;
}

bool CommitGroup::Awaits(const std::string& path) const {
    const std::string wanted = ExpandFileName(path);
    for (const auto& file : files_) {
        if (ExpandFileName(file->Path()) == wanted)
            return true;
    }
    return false;
}

void CommitGroup::Commit() {
    std::vector<std::unique_ptr<AtomicFile>> files = std::move(files_);
    files_.clear();
    bytes_ = 0;
    if (files.empty())
        return;
    std::vector<std::exception_ptr> failures(files.size());
    // Every file is on the device before any takes its name: a kill between the two leaves
    // only temporary files, which the next run's sweep removes.
    SyncAll(files, failures);
    std::exception_ptr first;
    std::set<std::string> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!failures[i]) {
            try {
                files[i]->Commit(false);
                folders.insert(FolderOfPath(files[i]->Path()));
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
        files[i].reset();  // a file not committed loses its temporary file here
        if (failures[i] && !first)
            first = failures[i];
    }
    for (const std::string& folder : folders) {
        try {
            SyncFolder(folder);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void CommitGroup::Discard() noexcept {
    files_.clear();  // each AtomicFile removes its temporary file
    bytes_ = 0;
}

void SaveFileAtomic(const std::string& path, const void* data, size_t size) {
    AtomicFile file(path);
    file.File().Write(data, size);
    file.Commit();
}

namespace platform {

namespace {

constexpr std::string_view kTempChars =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kTempUnique = 6;

}  // namespace

bool IsTemporaryName(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kTempSuffix))
        return false;
    name.remove_suffix(kTempSuffix.size());
    // ".", a name of at least one character, ".", the unique characters.
    if (name.size() < 3 + kTempUnique || name[name.size() - kTempUnique - 1] != '.')
        return false;
    return name.substr(name.size() - kTempUnique).find_first_not_of(kTempChars) ==
           std::string_view::npos;
}

std::string HiddenStem(const std::string& path) {
    const size_t slash = LastDelim(path);
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + '.' + path.substr(name) + '.';
}

std::string NextTemporaryName(const std::string& stem, std::string_view suffix) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t pid = ProcessId();  // one system call per process
    // A multiplicative mix spreads consecutive counters over all six characters.
    uint64_t v =
        (counter.fetch_add(1, std::memory_order_relaxed) + (pid << 24)) * 0x9E3779B97F4A7C15ull;
    std::string name = stem;
    for (size_t i = 0; i < kTempUnique; ++i) {
        name += kTempChars[(v >> 58) % kTempChars.size()];
        v <<= 6;
    }
    name += suffix;
    return name;
}

void CheckReplaceable(const std::string& path) {
    switch (GetPathKind(path)) {
        case PathKind::Directory:
            throw EFCreateError(path, "a folder of that name stands there");
        case PathKind::Link:
            throw EFCreateError(path,
                                "a symbolic link stands there; nothing is written through it");
        default:
            break;
    }
}

}  // namespace platform

UnnamedFile::UnnamedFile(std::unique_ptr<FileStream> file) : file_(std::move(file)) {}

UnnamedFile::~UnnamedFile() = default;

std::string Folder::PathOf(std::string_view name) const {
    std::string path = path_;
    if (path.empty() || !IsPathDelim(path.back()))
        path += PathDelim;
    path += name;
    return path;
}

void UnnamedFile::CopyToAtomicFile(const Folder& dir, std::string_view name) {
    AtomicFile out(dir, name);
    CopyFileRange(*file_, 0, out.File(), 0, file_->Size());
    out.Commit();
    file_.reset();
}

std::vector<std::string> ExpandFileNames(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const std::string& p : paths)
        out.push_back(ExpandFileName(p));
    return out;
}

}  // namespace rpq
