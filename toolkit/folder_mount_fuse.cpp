// A served folder through FUSE (libfuse 3, its low-level interface and multi-threaded loop).
// The kernel names files by inode numbers, which this layer gives the folder's names (the folder
// itself is the root); its requests become calls of the FolderFileSystem, whose FolderErr become
// the errno values the program that asked sees.
//
// Opening a file costs no request where the kernel allows it: a program that opens a file and
// reads it makes one request, or none when the bytes are in the kernel's page cache already. A
// program that reads the files in the order of the listing has the files ahead of it sent to that
// cache before it asks (the read-ahead below), so that it waits for no request at all.
// The program's own requests are extended attributes of the folder (see folder_mount.h).
#define FUSE_USE_VERSION 32

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/cores.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/folder_mount.h"

extern char** environ;

namespace rpq {

namespace {

constexpr std::string_view kRequestPrefix = "user.rpq.request.";
constexpr const char* kFusermount = "fusermount3";
// Names and facts change only through this folder, so the kernel keeps what it learned of them
// (from a listing, a lookup) for a minute instead of asking again for each open.
constexpr double kKeepFacts = 60.0;
// The read-ahead: how many files it sends at first past the one a reader asked for, how far that
// grows while the reader keeps walking the listing, and the largest file it sends.
constexpr size_t kAheadFirst = 4;
constexpr size_t kAheadMost = 512;
constexpr int64_t kAheadLargest = int64_t(16) << 20;
// Its threads: the cores besides the reader's (one at least, four at most); more than that only
// take the reader's core from it.
int AheadThreads() {
    return static_cast<int>(std::clamp(CoreCount(), 2u, 5u) - 1);
}
// It stops for the reader once this much went ahead of it.
constexpr int64_t kAheadBytes = int64_t(64) << 20;

int ErrnoOf(FolderErr err) {
    switch (err) {
        case FolderErr::Ok:
            return 0;
        case FolderErr::NotFound:
            return ENOENT;
        case FolderErr::Exists:
            return EEXIST;
        case FolderErr::Invalid:
            return EINVAL;
        case FolderErr::NameTooLong:
            return ENAMETOOLONG;
        case FolderErr::ReadOnly:
            return EROFS;
        case FolderErr::NotPermitted:
            return EPERM;
        case FolderErr::NoSpace:
            return ENOSPC;
        case FolderErr::Io:
            return EIO;
        case FolderErr::Busy:
            return EBUSY;
    }
    return EIO;
}

// One file the kernel knows by its inode number.
struct Inode {
    std::string name;
    uint64_t lookups = 0;  // how often the kernel was told of it and has not forgotten
    uint64_t version = 0;  // counts the changes of its bytes (for the read-ahead)
    // Removed (or replaced by a rename) while the kernel still knows it: a program may have it
    // open, and reads it through `pinned`, a handle taken before its name went.
    bool removed = false;
    uint64_t pinned = 0;
};

// A listing handed out in parts: the names as they were when it began.
struct Listing {
    std::vector<std::string> names;
};

// What the loop's threads share.
struct Served {
    FolderFileSystem* fs = nullptr;
    FolderMountOptions options;
    std::string holder;  // the folder of the source, whose disk takes the held files
    uid_t uid = 0;
    gid_t gid = 0;
    fuse_session* session = nullptr;
    std::atomic<bool> noOpen{false};  // the kernel opens files without a request

    // The size queries answered and not read yet, by process and request.
    std::mutex answersMutex;
    std::map<std::pair<pid_t, std::string>, std::string> answers;

    // The inodes, the names they stand for, and the order of the last listing.
    std::mutex mutex;
    std::unordered_map<fuse_ino_t, Inode> inodes;
    std::unordered_map<std::string, fuse_ino_t> byName;
    fuse_ino_t nextIno = FUSE_ROOT_ID + 1;
    std::shared_ptr<const Listing> order;
    std::unordered_map<std::string, size_t> place;  // a name's place in `order`

    // The read-ahead: files [next, until) of `order` are still to be sent.
    std::mutex aheadMutex;
    std::condition_variable aheadWake;
    size_t next = 0;
    size_t until = 0;
    size_t window = kAheadFirst;
    int64_t sent = 0;  // bytes sent since the reader last asked
    bool stopping = false;
};

Served& Of(fuse_req_t req) {
    return *static_cast<Served*>(fuse_req_userdata(req));
}

void ReplyErrno(fuse_req_t req, int e) {
    fuse_reply_err(req, e);
}

void Reply(fuse_req_t req, FolderErr err) {
    ReplyErrno(req, ErrnoOf(err));
}

timespec TimeOf(int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        --t.tv_sec;
    }
    return t;
}

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void FillStat(const Served& self, fuse_ino_t ino, const FolderFacts& facts, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    const bool writable = facts.Writable && !self.options.ReadOnly;
    st->st_ino = ino;
    if (facts.IsFolder) {
        st->st_mode = S_IFDIR | (writable ? 0755 : 0555);
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFREG | (writable ? 0644 : 0444);
        st->st_nlink = 1;
    }
    st->st_uid = self.uid;
    st->st_gid = self.gid;
    st->st_size = facts.Size;
    st->st_blksize = 4096;
    st->st_blocks = (facts.Size + 511) / 512;
    st->st_mtim = st->st_ctim = st->st_atim = TimeOf(facts.ModifiedNs);
}

// ---- Inode numbers and names -------------------------------------------------------------------

// The inode of `name`, made when it has none; the kernel is told of it once more when `told`.
// With the mutex held.
fuse_ino_t InodeOf(Served& self, const std::string& name, bool told) {
    auto [it, made] = self.byName.try_emplace(name, 0);
    if (made) {
        it->second = self.nextIno++;
        self.inodes[it->second].name = name;
    }
    if (told)
        ++self.inodes[it->second].lookups;
    return it->second;
}

// What `ino` stands for now: the folder (""), a file's name, or a removed file's pinned handle.
struct Target {
    bool folder = false;
    std::string name;
    bool removed = false;
    uint64_t pinned = 0;
    uint64_t version = 0;
};

bool Find(Served& self, fuse_ino_t ino, Target& target) {
    if (ino == FUSE_ROOT_ID) {
        target.folder = true;
        return true;
    }
    std::lock_guard<std::mutex> lock(self.mutex);
    auto it = self.inodes.find(ino);
    if (it == self.inodes.end())
        return false;
    target.name = it->second.name;
    target.removed = it->second.removed;
    target.pinned = it->second.pinned;
    target.version = it->second.version;
    return true;
}

// Marks a change of `ino`'s bytes: what the read-ahead read of it before is no longer true.
void Changed(Served& self, fuse_ino_t ino) {
    std::lock_guard<std::mutex> lock(self.mutex);
    if (auto it = self.inodes.find(ino); it != self.inodes.end())
        ++it->second.version;
}

void ChangedByName(Served& self, const std::string& name) {
    std::lock_guard<std::mutex> lock(self.mutex);
    if (auto it = self.byName.find(name); it != self.byName.end())
        ++self.inodes[it->second].version;
}

// Takes `name` from its inode, which the kernel may still hold open: a handle opened before
// (`pinned`, 0 when none could be) keeps it readable until the kernel forgets it.
void NameGone(Served& self, const std::string& name, uint64_t pinned) {
    uint64_t unused = pinned;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        auto it = self.byName.find(name);
        if (it != self.byName.end()) {
            Inode& inode = self.inodes[it->second];
            inode.name.clear();
            inode.removed = true;
            ++inode.version;
            std::swap(inode.pinned, unused);
            self.byName.erase(it);
        }
    }
    if (unused != 0)
        self.fs->Release(unused);
}

// A handle for reading `name`, opened before a removal or a rename takes it, or 0 when the kernel
// knows no inode of that name.
uint64_t Pin(Served& self, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        if (self.byName.count(name) == 0)
            return 0;
    }
    uint64_t handle = 0;
    return self.fs->Open(name, false, false, handle) == FolderErr::Ok ? handle : 0;
}

void Forget(Served& self, fuse_ino_t ino, uint64_t count) {
    uint64_t pinned = 0;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        auto it = self.inodes.find(ino);
        if (it == self.inodes.end())
            return;
        Inode& inode = it->second;
        inode.lookups -= std::min(count, inode.lookups);
        if (inode.lookups > 0)
            return;
        if (!inode.removed)
            self.byName.erase(inode.name);
        pinned = inode.pinned;
        self.inodes.erase(it);
    }
    if (pinned != 0)
        self.fs->Release(pinned);
}

// Drops `ino`, made for a plain listing's entry that did not fit, unless the kernel has learned of
// it meanwhile.
void ForgetUnknown(Served& self, fuse_ino_t ino) {
    std::lock_guard<std::mutex> lock(self.mutex);
    auto it = self.inodes.find(ino);
    if (it == self.inodes.end() || it->second.lookups > 0 || it->second.removed)
        return;
    self.byName.erase(it->second.name);
    self.inodes.erase(it);
}

// ---- The read-ahead ----------------------------------------------------------------------------

// A reader asked for the start of `name`: the files after it in the listing are sent to the
// kernel's cache. A reader that asks again at the end of what was sent (it caught up) gets twice
// as many sent the next time; one that asks elsewhere starts again with a few.
void ReadFrom(Served& self, const std::string& name) {
    size_t at = 0;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        auto it = self.place.find(name);
        if (it == self.place.end())
            return;
        at = it->second;
    }
    std::lock_guard<std::mutex> lock(self.aheadMutex);
    if (at + 1 >= self.next && at <= self.until + 1 && self.until > 0)
        self.window = std::min(self.window * 2, kAheadMost);
    else
        self.window = kAheadFirst;
    self.next = std::max(self.next, at + 1);
    if (self.next > at + 1 + self.window)
        self.next = at + 1;
    self.until = at + 1 + self.window;
    self.sent = 0;
    self.aheadWake.notify_all();
}

// Sends one file of the listing to the kernel's cache, if the kernel knows it and its bytes stay
// as they were read meanwhile; the bytes sent. `bytes` is the thread's own room for them.
int64_t SendAhead(Served& self, const std::string& name, MemoryStream& bytes) {
    fuse_ino_t ino = 0;
    uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        auto it = self.byName.find(name);
        if (it == self.byName.end())
            return 0;
        ino = it->second;
        version = self.inodes[ino].version;
    }
    FolderFacts facts;
    if (self.fs->Facts(name, facts) != FolderErr::Ok || facts.Size <= 0 ||
        facts.Size > kAheadLargest)
        return 0;
    if (self.fs->ReadWhole(name, bytes) != FolderErr::Ok || bytes.Size() != facts.Size)
        return 0;
    const size_t got = static_cast<size_t>(bytes.Size());
    fuse_bufvec buf = FUSE_BUFVEC_INIT(got);
    buf.buf[0].mem = bytes.Data();
    if (fuse_lowlevel_notify_store(self.session, ino, 0, &buf, fuse_buf_copy_flags{}) != 0)
        return 0;
    bool same = false;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        auto it = self.byName.find(name);
        same = it != self.byName.end() && it->second == ino && self.inodes[ino].version == version;
    }
    // Written, resized or renamed while it was read: the cache forgets what was sent.
    if (!same) {
        fuse_lowlevel_notify_inval_inode(self.session, ino, 0, 0);
        return 0;
    }
    return static_cast<int64_t>(got);
}

void RunReadAhead(Served& self) {
    MemoryStream bytes;
    for (;;) {
        std::string name;
        {
            std::unique_lock<std::mutex> lock(self.aheadMutex);
            self.aheadWake.wait(lock, [&] { return self.stopping || self.next < self.until; });
            if (self.stopping)
                return;
            const size_t at = self.next++;
            std::lock_guard<std::mutex> names(self.mutex);
            if (!self.order || at >= self.order->names.size()) {
                self.next = self.until;
                continue;
            }
            name = self.order->names[at];
        }
        const int64_t sent = SendAhead(self, name, bytes);
        std::lock_guard<std::mutex> lock(self.aheadMutex);
        self.sent += sent;
        if (self.sent >= kAheadBytes)
            self.next = std::max(self.next, self.until);
    }
}

// ---- Requests ----------------------------------------------------------------------------------

void OnInit(void* userdata, fuse_conn_info* conn) {
    Served& self = *static_cast<Served*>(userdata);
    // Every listing brings each file's facts, not only the first part of it (the kernel's own
    // choice otherwise): the opens after a listing then look nothing up.
    if ((conn->capable & FUSE_CAP_READDIRPLUS) != 0) {
        conn->want |= FUSE_CAP_READDIRPLUS;
        conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    }
    // Opens need no request: emptying a file as it opens then comes as a change of its size.
    self.noOpen = (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
    conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
}

// The facts of `ino` into `st`, or the error.
FolderErr StatOf(Served& self, fuse_ino_t ino, struct stat* st) {
    Target target;
    if (!Find(self, ino, target))
        return FolderErr::NotFound;
    FolderFacts facts;
    FolderErr err = FolderErr::Ok;
    if (target.removed)
        err = target.pinned != 0 ? self.fs->OpenFacts(target.pinned, facts) : FolderErr::NotFound;
    else
        err = self.fs->Facts(target.name, facts);
    if (err != FolderErr::Ok)
        return err;
    if (target.folder)
        facts.IsFolder = true;
    FillStat(self, ino, facts, st);
    if (target.removed)
        st->st_nlink = 0;
    return FolderErr::Ok;
}

void ReplyAttr(fuse_req_t req, fuse_ino_t ino) {
    struct stat st {};
    if (FolderErr err = StatOf(Of(req), ino, &st); err != FolderErr::Ok)
        return Reply(req, err);
    fuse_reply_attr(req, &st, kKeepFacts);
}

// Tells the kernel of the file `name` (an entry of a lookup or of a made file).
bool EntryOf(Served& self, const std::string& name, fuse_entry_param& e, FolderErr& err) {
    std::memset(&e, 0, sizeof e);
    FolderFacts facts;
    err = self.fs->Facts(name, facts);
    if (err != FolderErr::Ok)
        return false;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        e.ino = InodeOf(self, name, true);
    }
    FillStat(self, e.ino, facts, &e.attr);
    e.attr_timeout = e.entry_timeout = kKeepFacts;
    return true;
}

// The file a request names in the folder, or false with the errno replied.
bool NameIn(fuse_req_t req, fuse_ino_t parent, const char* name, int notFolder = ENOENT) {
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(req, notFolder);
        return false;
    }
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        fuse_reply_err(req, EINVAL);
        return false;
    }
    return true;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID)
        return Reply(req, FolderErr::NotFound);
    fuse_entry_param e;
    FolderErr err = FolderErr::Ok;
    if (!EntryOf(Of(req), name, e, err))
        return Reply(req, err);
    if (fuse_reply_entry(req, &e) != 0)
        Forget(Of(req), e.ino, 1);
}

void OnForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
    Forget(Of(req), ino, count);
    fuse_reply_none(req);
}

void OnForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    for (size_t i = 0; i < count; ++i)
        Forget(Of(req), forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    ReplyAttr(req, ino);
}

void OnSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info*) {
    Served& self = Of(req);
    Target target;
    if (!Find(self, ino, target))
        return Reply(req, FolderErr::NotFound);
    const bool times = (toSet & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) != 0;
    const bool size = (toSet & FUSE_SET_ATTR_SIZE) != 0;
    // Modes and owners are the folder's own, and the folder's time is the pack's: a change of
    // them is accepted and changes nothing, so that programs that copy them do not fail.
    if (!target.folder && (size || times)) {
        if (self.options.ReadOnly)
            return Reply(req, FolderErr::ReadOnly);
        if (target.removed)
            return Reply(req, FolderErr::NotFound);
        if (size) {
            const FolderErr err = self.fs->Resize(target.name, attr->st_size);
            Changed(self, ino);
            if (err != FolderErr::Ok)
                return Reply(req, err);
        }
        if (times) {
            const int64_t ns =
                (toSet & FUSE_SET_ATTR_MTIME_NOW) != 0
                    ? NowNs()
                    : int64_t(attr->st_mtim.tv_sec) * 1000000000 + attr->st_mtim.tv_nsec;
            if (FolderErr err = self.fs->SetModified(target.name, ns); err != FolderErr::Ok)
                return Reply(req, err);
        }
    }
    ReplyAttr(req, ino);
}

// The listing's parts are handed out from the names as they were at its start, each name with
// the offset of the next one; the last listing's order guides the read-ahead.
void OnOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if (ino != FUSE_ROOT_ID)
        return ReplyErrno(req, ENOTDIR);
    Served& self = Of(req);
    auto listing = std::make_shared<Listing>();
    if (FolderErr err = self.fs->List(listing->names); err != FolderErr::Ok)
        return Reply(req, err);
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        self.order = listing;
        self.place.clear();
        for (size_t i = 0; i < listing->names.size(); ++i)
            self.place.emplace(listing->names[i], i);
    }
    fi->fh = reinterpret_cast<uint64_t>(new std::shared_ptr<const Listing>(listing));
    fi->cache_readdir = 0;
    if (fuse_reply_open(req, fi) != 0)
        delete reinterpret_cast<std::shared_ptr<const Listing>*>(fi->fh);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    delete reinterpret_cast<std::shared_ptr<const Listing>*>(fi->fh);
    fuse_reply_err(req, 0);
}

void ListPart(fuse_req_t req, size_t size, off_t offset, fuse_file_info* fi, bool plus) {
    Served& self = Of(req);
    const Listing& listing = **reinterpret_cast<std::shared_ptr<const Listing>*>(fi->fh);
    std::vector<char> buf(size);
    size_t used = 0;
    const size_t count = listing.names.size() + 2;
    for (size_t i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < count; ++i) {
        const std::string name = i == 0 ? "." : i == 1 ? ".." : listing.names[i - 2];
        fuse_entry_param e{};
        FolderFacts facts;
        const bool file = i >= 2 && self.fs->Facts(name, facts) == FolderErr::Ok;
        bool made = false;
        if (file) {
            // A file the kernel is told of in full (with its facts) counts one more lookup, taken
            // back below when it does not fit.
            std::lock_guard<std::mutex> lock(self.mutex);
            made = self.byName.count(name) == 0;
            e.ino = InodeOf(self, name, plus);
            FillStat(self, e.ino, facts, &e.attr);
        } else {
            e.attr.st_ino = i < 2 ? FUSE_ROOT_ID : 0;
            e.attr.st_mode = i < 2 ? S_IFDIR : S_IFREG;
        }
        e.attr_timeout = e.entry_timeout = kKeepFacts;
        const off_t nextOffset = static_cast<off_t>(i + 1);
        const size_t need = plus ? fuse_add_direntry_plus(req, buf.data() + used, size - used,
                                                          name.c_str(), &e, nextOffset)
                                 : fuse_add_direntry(req, buf.data() + used, size - used,
                                                     name.c_str(), &e.attr, nextOffset);
        const bool fits = need <= size - used;
        if (!fits) {
            if (file && plus)
                Forget(self, e.ino, 1);
            else if (file && made)
                ForgetUnknown(self, e.ino);
            break;
        }
        used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void OnReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
    ListPart(req, size, offset, fi, false);
}

void OnReaddirplus(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
    ListPart(req, size, offset, fi, true);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Served& self = Of(req);
    // Where the kernel can, no file is opened: reads and writes then come without a handle and
    // name their file by its inode.
    if (self.noOpen)
        return ReplyErrno(req, ENOSYS);
    Target target;
    if (!Find(self, ino, target) || target.removed)
        return Reply(req, FolderErr::NotFound);
    if (target.folder)
        return ReplyErrno(req, EISDIR);
    const bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (write && self.options.ReadOnly)
        return Reply(req, FolderErr::ReadOnly);
    uint64_t handle = 0;
    if (FolderErr err = self.fs->Open(target.name, write, false, handle); err != FolderErr::Ok)
        return Reply(req, err);
    fi->fh = handle;
    // Contents change only through this folder, so what the kernel cached of a file stays true
    // from one open to the next.
    fi->keep_cache = 1;
    if (fuse_reply_open(req, fi) != 0)
        self.fs->Release(handle);
}

void OnCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
              fuse_file_info* fi) {
    if (!NameIn(req, parent, name, EPERM))
        return;
    if (!S_ISREG(mode))
        return Reply(req, FolderErr::NotPermitted);
    Served& self = Of(req);
    if (self.options.ReadOnly)
        return Reply(req, FolderErr::ReadOnly);
    uint64_t handle = 0;
    if (FolderErr err = self.fs->Create(name, (fi->flags & O_EXCL) != 0, handle);
        err != FolderErr::Ok)
        return Reply(req, err);
    ChangedByName(self, name);
    fuse_entry_param e;
    FolderErr err = FolderErr::Ok;
    if (!EntryOf(self, name, e, err)) {
        self.fs->Release(handle);
        return Reply(req, err);
    }
    fi->fh = handle;
    fi->keep_cache = 1;
    if (fuse_reply_create(req, &e, fi) != 0) {
        self.fs->Release(handle);
        Forget(self, e.ino, 1);
    }
}

// Runs `use` with a handle of `ino`'s file: the request's own, the pinned one of a removed file,
// or one opened for this request by the file's name (and checked to still be that file's after).
template <typename Use>
FolderErr WithHandle(Served& self, fuse_ino_t ino, const fuse_file_info* fi, bool write, Use use) {
    if (fi != nullptr && fi->fh != 0)
        return use(fi->fh);
    for (int attempt = 0; attempt < 3; ++attempt) {
        Target target;
        if (!Find(self, ino, target))
            return FolderErr::NotFound;
        if (target.folder)
            return FolderErr::Invalid;
        if (target.removed) {
            if (target.pinned == 0 || write)
                return FolderErr::Io;
            return use(target.pinned);
        }
        uint64_t handle = 0;
        FolderErr err = self.fs->Open(target.name, write, false, handle);
        if (err == FolderErr::Ok) {
            err = use(handle);
            self.fs->Release(handle);
        }
        Target after;
        if (Find(self, ino, after) && !after.removed && after.name == target.name)
            return err;
        // Renamed or removed meanwhile: the name may have led to another file.
    }
    return FolderErr::Io;
}

void OnRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    Served& self = Of(req);
    if (offset == 0) {
        Target target;
        if (Find(self, ino, target) && !target.removed && !target.folder)
            ReadFrom(self, target.name);
    }
    std::unique_ptr<char[]> buf(new char[size]);
    size_t got = 0;
    const FolderErr err = WithHandle(self, ino, fi, false, [&](uint64_t handle) {
        return self.fs->Read(handle, offset,
                             std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.get()), size), got);
    });
    if (err != FolderErr::Ok)
        return Reply(req, err);
    fuse_reply_buf(req, buf.get(), got);
}

void OnWrite(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t offset,
             fuse_file_info* fi) {
    Served& self = Of(req);
    if (self.options.ReadOnly)
        return Reply(req, FolderErr::ReadOnly);
    const FolderErr err = WithHandle(self, ino, fi, true, [&](uint64_t handle) {
        return self.fs->Write(
            handle, offset, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf), size));
    });
    Changed(self, ino);
    if (err != FolderErr::Ok)
        return Reply(req, err);
    fuse_reply_write(req, size);
}

void OnFsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info* fi) {
    Served& self = Of(req);
    Reply(req, WithHandle(self, ino, fi, false,
                          [&](uint64_t handle) { return self.fs->SyncFile(handle); }));
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    if (fi->fh != 0)
        Of(req).fs->Release(fi->fh);
    fuse_reply_err(req, 0);
}

void OnUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (!NameIn(req, parent, name))
        return;
    Served& self = Of(req);
    if (self.options.ReadOnly)
        return Reply(req, FolderErr::ReadOnly);
    const uint64_t pinned = Pin(self, name);
    if (FolderErr err = self.fs->Remove(name); err != FolderErr::Ok) {
        if (pinned != 0)
            self.fs->Release(pinned);
        return Reply(req, err);
    }
    NameGone(self, name, pinned);
    fuse_reply_err(req, 0);
}

void OnRename(fuse_req_t req, fuse_ino_t parent, const char* from, fuse_ino_t newParent,
              const char* to, unsigned int flags) {
    if ((flags & ~unsigned(RENAME_NOREPLACE)) != 0)
        return ReplyErrno(req, EINVAL);  // RENAME_EXCHANGE, RENAME_WHITEOUT
    if (!NameIn(req, parent, from) || !NameIn(req, newParent, to))
        return;
    Served& self = Of(req);
    if (self.options.ReadOnly)
        return Reply(req, FolderErr::ReadOnly);
    const bool noReplace = (flags & RENAME_NOREPLACE) != 0;
    const uint64_t pinned = noReplace ? 0 : Pin(self, to);
    if (FolderErr err = self.fs->Rename(from, to, noReplace); err != FolderErr::Ok) {
        if (pinned != 0)
            self.fs->Release(pinned);
        return Reply(req, err);
    }
    NameGone(self, to, pinned);
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        if (auto it = self.byName.find(from); it != self.byName.end()) {
            const fuse_ino_t ino = it->second;
            self.byName.erase(it);
            self.byName[to] = ino;
            self.inodes[ino].name = to;
            ++self.inodes[ino].version;
        }
    }
    fuse_reply_err(req, 0);
}

void OnRefuse(fuse_req_t req) {
    Reply(req, FolderErr::NotPermitted);
}

void OnMkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) {
    OnRefuse(req);
}

void OnMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
    OnRefuse(req);
}

void OnSymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) {
    OnRefuse(req);
}

void OnLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
    OnRefuse(req);
}

// The disk that holds the changed files: its free space is what the folder can take.
void OnStatfs(fuse_req_t req, fuse_ino_t) {
    Served& self = Of(req);
    struct statvfs st {};
    struct statvfs disk {};
    if (!self.holder.empty() && statvfs(self.holder.c_str(), &disk) == 0) {
        st.f_bsize = disk.f_bsize;
        st.f_frsize = disk.f_frsize;
        st.f_blocks = disk.f_blocks;
        st.f_bfree = disk.f_bfree;
        st.f_bavail = self.options.ReadOnly ? 0 : disk.f_bavail;
    } else {
        st.f_bsize = st.f_frsize = 4096;
    }
    std::vector<std::string> names;
    if (self.fs->List(names) == FolderErr::Ok)
        st.f_files = names.size();
    st.f_ffree = st.f_favail = self.options.ReadOnly ? 0 : 1u << 20;
    st.f_namemax = 255;
    fuse_reply_statfs(req, &st);
}

void OnGetxattr(fuse_req_t req, fuse_ino_t ino, const char* attribute, size_t size) {
    const std::string_view attr(attribute);
    if (ino != FUSE_ROOT_ID || attr.substr(0, kRequestPrefix.size()) != kRequestPrefix)
        return ReplyErrno(req, ENODATA);
    Served& self = Of(req);
    const std::pair<pid_t, std::string> key(fuse_req_ctx(req)->pid,
                                            std::string(attr.substr(kRequestPrefix.size())));
    std::string text;
    bool made = false;
    if (size > 0) {
        std::lock_guard<std::mutex> lock(self.answersMutex);
        if (auto it = self.answers.find(key); it != self.answers.end()) {
            text = std::move(it->second);
            self.answers.erase(it);
            made = true;
        }
    }
    if (!made) {
        std::string answer;
        const FolderErr err = self.fs->Request(key.second, answer);
        text = (err == FolderErr::Ok ? "0\n" : "1\n") + answer;
    }
    if (size == 0) {
        const size_t length = text.size();
        {
            std::lock_guard<std::mutex> lock(self.answersMutex);
            self.answers[key] = std::move(text);
        }
        fuse_reply_xattr(req, length);
        return;
    }
    if (text.size() > size)
        return ReplyErrno(req, ERANGE);
    fuse_reply_buf(req, text.data(), text.size());
}

// No attribute is listed: the requests are asked for by name.
void OnListxattr(fuse_req_t req, fuse_ino_t, size_t size) {
    if (size == 0)
        fuse_reply_xattr(req, 0);
    else
        fuse_reply_buf(req, nullptr, 0);
}

void OnSetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
    fuse_reply_err(req, ENOTSUP);
}

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops{};
    ops.init = OnInit;
    ops.lookup = OnLookup;
    ops.forget = OnForget;
    ops.forget_multi = OnForgetMulti;
    ops.getattr = OnGetattr;
    ops.setattr = OnSetattr;
    ops.opendir = OnOpendir;
    ops.releasedir = OnReleasedir;
    ops.readdir = OnReaddir;
    ops.readdirplus = OnReaddirplus;
    ops.open = OnOpen;
    ops.create = OnCreate;
    ops.read = OnRead;
    ops.write = OnWrite;
    // No flush: what was written is held already when a descriptor closes, and without it the
    // kernel stops asking at every close.
    ops.fsync = OnFsync;
    ops.release = OnRelease;
    ops.unlink = OnUnlink;
    ops.rename = OnRename;
    ops.mkdir = OnMkdir;
    ops.mknod = OnMknod;
    ops.symlink = OnSymlink;
    ops.link = OnLink;
    ops.statfs = OnStatfs;
    ops.getxattr = OnGetxattr;
    ops.listxattr = OnListxattr;
    ops.setxattr = OnSetxattr;
    return ops;
}

// libfuse's messages while the folder is mounted become the cause of the error; they are written
// nowhere else.
std::string* gMountMessages = nullptr;
std::mutex gMountMessagesMutex;

void CollectMessage(fuse_log_level, const char* format, va_list ap) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, ap);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.rfind("fuse: ", 0) == 0)
        text.erase(0, 6);
    if (gMountMessages != nullptr && !text.empty()) {
        if (!gMountMessages->empty())
            *gMountMessages += "; ";
        *gMountMessages += text;
    }
}

// A mount option's value with the characters libfuse's option parser takes for its own escaped.
std::string OptionValue(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        if (c == ',' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Why `folder` cannot take a mount, or "" when it can: it must be an empty folder.
std::string RefusalOf(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return std::strerror(errno);
    bool empty = true;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty ? std::string() : "the folder is not empty";
}

// Runs `program` (found on PATH) with `args`; its exit status, or -1 when it could not run. What
// it writes on standard error is returned in `errors`.
int RunProgram(const char* program, const std::vector<std::string>& args, std::string& errors) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        errors = std::strerror(spawned);
        return -1;
    }
    char buf[512];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            errors.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when `pid` has ended and waits for its parent to take its status (a zombie).
bool Ended(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(line, ')');  // after the program's name, which may hold blanks
    return n > 0 && close != nullptr && close[1] == ' ' && close[2] == 'Z';
}

}  // namespace

bool FolderMountAvailable() {
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return false;
    if (geteuid() == 0)
        return true;  // mounts by itself, without fusermount3
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + kFusermount;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

void CheckMountFolder(const std::string& folder) {
    if (std::string refusal = RefusalOf(folder); !refusal.empty())
        throw EFOpenError(folder, refusal);
    if (!FolderMountAvailable())
        throw EFOpenError(
            folder,
            "folders cannot be mounted on this system: /dev/fuse or fusermount3 is missing");
}

void ServeFolder(const std::string& folder, FolderFileSystem& fs, const FolderMountOptions& options,
                 const std::function<void()>& mounted) {
    CheckMountFolder(folder);

    Served served;
    served.fs = &fs;
    served.options = options;
    served.holder = ExtractFileDir(options.Source);
    served.uid = getuid();
    served.gid = getgid();

    std::string mountOptions = "subtype=rpq,default_permissions";
    if (!options.Source.empty())
        mountOptions += ",fsname=" + OptionValue(options.Source);
    if (options.ReadOnly)
        mountOptions += ",ro";
    std::vector<std::string> words = {"rpq", "-o", mountOptions};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

    const fuse_lowlevel_ops ops = Operations();
    std::string messages;
    fuse_session* se = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMountMessagesMutex);
        gMountMessages = &messages;
        fuse_set_log_func(CollectMessage);
        se = fuse_session_new(&args, &ops, sizeof ops, &served);
        const bool ok = se != nullptr && fuse_session_mount(se, folder.c_str()) == 0;
        fuse_set_log_func(nullptr);
        gMountMessages = nullptr;
        if (!ok) {
            if (se != nullptr)
                fuse_session_destroy(se);
            fuse_opt_free_args(&args);
            throw EFOpenError(folder, messages.empty() ? "it could not be mounted" : messages);
        }
    }
    fuse_opt_free_args(&args);
    served.session = se;
    // Detaching forks: it comes after the mount and before the loop starts any thread. Every
    // path the file system uses is absolute, so the new process's folder ("/") does not matter.
    // A folder served in the foreground does not call it at all: libfuse would still change the
    // whole program's current folder to "/".
    if ((!options.Foreground && fuse_daemonize(0) != 0) ||
        (options.HandleSignals && fuse_set_signal_handlers(se) != 0)) {
        fuse_session_unmount(se);
        fuse_session_destroy(se);
        throw EFOpenError(folder, "the serving process could not start");
    }
    if (mounted)
        mounted();
    std::vector<std::thread> ahead;
    for (int i = AheadThreads(); i > 0; --i)
        ahead.emplace_back([&served] { RunReadAhead(served); });
    fuse_loop_config config{};
    config.clone_fd = 0;
    config.max_idle_threads = 10;
    fuse_session_loop_mt(se, &config);
    {
        std::lock_guard<std::mutex> lock(served.aheadMutex);
        served.stopping = true;
        served.aheadWake.notify_all();
    }
    for (std::thread& t : ahead)
        t.join();
    if (options.HandleSignals)
        fuse_remove_signal_handlers(se);
    fuse_session_unmount(se);
    // The handles the inodes kept for removed files go with the session.
    for (auto& [ino, inode] : served.inodes) {
        if (inode.pinned != 0)
            fs.Release(inode.pinned);
    }
    fuse_session_destroy(se);
    fs.Unmounted();
}

std::string FolderRequest(const std::string& folder, std::string_view what, bool& ok) {
    const std::string attribute = std::string(kRequestPrefix) + std::string(what);
    std::vector<char> value(1 << 16);
    ssize_t n = -1;
    for (;;) {
        n = getxattr(folder.c_str(), attribute.c_str(), value.data(), value.size());
        if (n >= 0 || errno != ERANGE)
            break;
        value.resize(value.size() * 4);
    }
    if (n < 0) {
        const int e = errno;
        if (e == ENODATA || e == ENOTSUP || e == EOPNOTSUPP)
            throw EFOpenError(folder, "no pack is mounted there");
        throw EFOpenError(folder, std::strerror(e));
    }
    const std::string text(value.data(), static_cast<size_t>(n));
    if (text.size() < 2 || text[1] != '\n' || (text[0] != '0' && text[0] != '1'))
        throw EFOpenError(folder, "no pack is mounted there");
    ok = text[0] == '0';
    return text.substr(2);
}

void UnmountFolder(const std::string& folder) {
    if (umount2(folder.c_str(), UMOUNT_NOFOLLOW) == 0)
        return;
    if (errno != EPERM) {
        const int e = errno;
        throw EFOpenError(folder, e == EINVAL ? "it is not mounted" : std::strerror(e));
    }
    // Not allowed to unmount by itself: a mount of the user's, which fusermount3 undoes.
    std::string errors;
    const int status = RunProgram(kFusermount, {"-u", "-q", "--", folder}, errors);
    if (status == 0)
        return;
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
        errors.pop_back();
    if (const size_t colon = errors.rfind(": "); colon != std::string::npos)
        errors.erase(0, colon + 2);
    throw EFOpenError(folder, errors.empty() ? "it could not be unmounted" : errors);
}

bool WaitForProcessEnd(int64_t pid, int timeoutMs) {
    const timespec pause{0, 20 * 1000 * 1000};
    for (int waited = 0;; waited += 20) {
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return true;
        if (Ended(static_cast<pid_t>(pid)))
            return true;
        if (waited >= timeoutMs)
            return false;
        nanosleep(&pause, nullptr);
    }
}

}  // namespace rpq
