// A served folder through FUSE (libfuse 3, the high-level interface and its multi-threaded loop).
// The kernel's requests arrive as paths "/<name>" and become calls of the FolderFileSystem; its
// FolderErr become the errno values the program that asked sees.
// The program's own requests are extended attributes of the folder (see folder_mount.h).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/folder_mount.h"

extern char** environ;

namespace rpq {

namespace {

constexpr std::string_view kRequestPrefix = "user.rpq.request.";
constexpr const char* kFusermount = "fusermount3";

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

int Fail(FolderErr err) {
    return -ErrnoOf(err);
}

// What the loop's threads share: the file system, the mount's facts and the answers made for a
// size query and not read yet.
struct Served {
    FolderFileSystem* fs = nullptr;
    FolderMountOptions options;
    std::string holder;  // the folder of the source, whose disk takes the held files
    uid_t uid = 0;
    gid_t gid = 0;
    std::mutex answersMutex;
    std::map<std::pair<pid_t, std::string>, std::string> answers;
};

Served& Self() {
    return *static_cast<Served*>(fuse_get_context()->private_data);
}

enum class PathIs { Folder, File, Deeper };

// The name a path gives: "/" is the folder itself, "/name" a file; anything deeper is no file of
// this flat folder.
PathIs NameOf(const char* path, std::string_view& name) {
    std::string_view p(path);
    if (!p.empty() && p.front() == '/')
        p.remove_prefix(1);
    name = p;
    if (p.empty())
        return PathIs::Folder;
    return p.find('/') == std::string_view::npos ? PathIs::File : PathIs::Deeper;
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

void FillStat(const Served& self, const FolderFacts& facts, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    const bool writable = facts.Writable && !self.options.ReadOnly;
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

void* OnInit(fuse_conn_info* conn, fuse_config* cfg) {
    // Every listing brings each file's facts, not only the first part of it (the kernel's own
    // choice otherwise): the opens after a listing then look nothing up.
    if ((conn->capable & FUSE_CAP_READDIRPLUS) != 0) {
        conn->want |= FUSE_CAP_READDIRPLUS;
        conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    }
    // An open file removed from the folder stays readable through its handle: the file system
    // keeps it, no hidden name is made for it. Requests on such a file come without a path.
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 0;
    cfg->use_ino = 0;
    // Contents change only through this folder, so what the kernel cached of a file stays true
    // from one open to the next.
    cfg->kernel_cache = 1;
    // Names and facts change only through this folder too, so the kernel keeps what it learned
    // of them (from a listing, a lookup) for a minute instead of asking again for each open.
    cfg->entry_timeout = 60;
    cfg->attr_timeout = 60;
    return fuse_get_context()->private_data;
}

int OnGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (path == nullptr) {
        // A file removed while open: its name is gone, its handle still reads it.
        if (fi == nullptr)
            return -ENOENT;
        FolderFacts facts;
        if (FolderErr err = Self().fs->OpenFacts(fi->fh, facts); err != FolderErr::Ok)
            return Fail(err);
        FillStat(Self(), facts, st);
        st->st_nlink = 0;
        return 0;
    }
    std::string_view name;
    if (NameOf(path, name) == PathIs::Deeper)
        return -ENOENT;
    Served& self = Self();
    FolderFacts facts;
    if (FolderErr err = self.fs->Facts(name, facts); err != FolderErr::Ok)
        return Fail(err);
    if (name.empty())
        facts.IsFolder = true;
    FillStat(self, facts, st);
    return 0;
}

int OnReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
              fuse_readdir_flags flags) {
    std::string_view name;
    if (path != nullptr && NameOf(path, name) != PathIs::Folder)
        return -ENOTDIR;
    Served& self = Self();
    std::vector<std::string> names;
    if (FolderErr err = self.fs->List(names); err != FolderErr::Ok)
        return Fail(err);
    names.insert(names.begin(), {".", ".."});
    // The listing goes out in parts, each name with the offset of the next one. When the kernel
    // asks for them, the names come with their facts: a program that lists the folder and then
    // opens every file makes no request per file to look it up.
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    for (size_t i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < names.size(); ++i) {
        struct stat st {};
        FolderFacts facts;
        const bool known = plus && i >= 2 && self.fs->Facts(names[i], facts) == FolderErr::Ok;
        if (known)
            FillStat(self, facts, &st);
        else if (i < 2)
            st.st_mode = S_IFDIR;
        if (fill(buf, names[i].c_str(), known || i < 2 ? &st : nullptr, static_cast<off_t>(i + 1),
                 known ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{}) != 0)
            break;
    }
    return 0;
}

// The file a request names, or the errno for a path that names none.
int FileName(const char* path, std::string_view& name) {
    if (path == nullptr)
        return -ENOENT;
    switch (NameOf(path, name)) {
        case PathIs::Folder:
            return -EISDIR;
        case PathIs::Deeper:
            return -ENOENT;
        case PathIs::File:
            break;
    }
    return 0;
}

int OnOpen(const char* path, fuse_file_info* fi) {
    std::string_view name;
    if (int e = FileName(path, name); e != 0)
        return e;
    const bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
    Served& self = Self();
    if (write && self.options.ReadOnly)
        return -EROFS;
    uint64_t handle = 0;
    if (FolderErr err = self.fs->Open(name, write, write && (fi->flags & O_TRUNC) != 0, handle);
        err != FolderErr::Ok)
        return Fail(err);
    fi->fh = handle;
    return 0;
}

int OnCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    std::string_view name;
    if (int e = FileName(path, name); e != 0)
        return e == -ENOENT ? -EPERM : e;  // no folders inside to create in
    if (!S_ISREG(mode))
        return -EPERM;
    Served& self = Self();
    if (self.options.ReadOnly)
        return -EROFS;
    uint64_t handle = 0;
    if (FolderErr err = self.fs->Create(name, (fi->flags & O_EXCL) != 0, handle);
        err != FolderErr::Ok)
        return Fail(err);
    fi->fh = handle;
    return 0;
}

int OnRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    size_t got = 0;
    if (FolderErr err = Self().fs->Read(
            fi->fh, offset, std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf), size), got);
        err != FolderErr::Ok)
        return Fail(err);
    return static_cast<int>(got);
}

int OnWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    Served& self = Self();
    if (self.options.ReadOnly)
        return -EROFS;
    if (FolderErr err = self.fs->Write(
            fi->fh, offset, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf), size));
        err != FolderErr::Ok)
        return Fail(err);
    return static_cast<int>(size);
}

int OnFsync(const char*, int, fuse_file_info* fi) {
    return Fail(Self().fs->SyncFile(fi->fh));
}

int OnRelease(const char*, fuse_file_info* fi) {
    Self().fs->Release(fi->fh);
    return 0;
}

int OnTruncate(const char* path, off_t size, fuse_file_info*) {
    std::string_view name;
    if (int e = FileName(path, name); e != 0)
        return e;
    Served& self = Self();
    if (self.options.ReadOnly)
        return -EROFS;
    return Fail(self.fs->Resize(name, size));
}

int OnUnlink(const char* path) {
    std::string_view name;
    if (int e = FileName(path, name); e != 0)
        return e == -EISDIR ? -EPERM : e;
    Served& self = Self();
    if (self.options.ReadOnly)
        return -EROFS;
    return Fail(self.fs->Remove(name));
}

int OnRename(const char* from, const char* to, unsigned int flags) {
    if ((flags & ~unsigned(RENAME_NOREPLACE)) != 0)
        return -EINVAL;  // RENAME_EXCHANGE, RENAME_WHITEOUT
    std::string_view fromName, toName;
    if (int e = FileName(from, fromName); e != 0)
        return e == -EISDIR ? -EBUSY : e;
    if (NameOf(to, toName) != PathIs::File)
        return toName.empty() ? -EBUSY : -ENOENT;
    Served& self = Self();
    if (self.options.ReadOnly)
        return -EROFS;
    return Fail(self.fs->Rename(fromName, toName, (flags & RENAME_NOREPLACE) != 0));
}

int OnUtimens(const char* path, const timespec tv[2], fuse_file_info*) {
    std::string_view name;
    if (path == nullptr || NameOf(path, name) == PathIs::Deeper)
        return -ENOENT;
    Served& self = Self();
    if (name.empty())
        return 0;  // the folder's time is the pack's; setting it changes nothing
    if (self.options.ReadOnly)
        return -EROFS;
    int64_t ns = 0;
    if (tv == nullptr || tv[1].tv_nsec == UTIME_NOW) {
        ns = NowNs();
    } else if (tv[1].tv_nsec == UTIME_OMIT) {
        FolderFacts facts;
        return Fail(self.fs->Facts(name, facts));
    } else {
        ns = int64_t(tv[1].tv_sec) * 1000000000 + tv[1].tv_nsec;
    }
    return Fail(self.fs->SetModified(name, ns));
}

// Modes and owners are the folder's own: a change is accepted and changes nothing, so that
// programs that copy them with the file do not fail.
int Accept(const char* path) {
    std::string_view name;
    if (path == nullptr || NameOf(path, name) == PathIs::Deeper)
        return -ENOENT;
    FolderFacts facts;
    return Fail(Self().fs->Facts(name, facts));
}

int OnChmod(const char* path, mode_t, fuse_file_info*) {
    return Accept(path);
}

int OnChown(const char* path, uid_t, gid_t, fuse_file_info*) {
    return Accept(path);
}

int OnMkdir(const char*, mode_t) {
    return -EPERM;
}

int OnMknod(const char*, mode_t, dev_t) {
    return -EPERM;
}

int OnSymlink(const char*, const char*) {
    return -EPERM;
}

int OnLink(const char*, const char*) {
    return -EPERM;
}

// The disk that holds the changed files: its free space is what the folder can take.
int OnStatfs(const char*, struct statvfs* st) {
    Served& self = Self();
    std::memset(st, 0, sizeof *st);
    struct statvfs disk {};
    if (!self.holder.empty() && statvfs(self.holder.c_str(), &disk) == 0) {
        st->f_bsize = disk.f_bsize;
        st->f_frsize = disk.f_frsize;
        st->f_blocks = disk.f_blocks;
        st->f_bfree = disk.f_bfree;
        st->f_bavail = self.options.ReadOnly ? 0 : disk.f_bavail;
    } else {
        st->f_bsize = st->f_frsize = 4096;
    }
    std::vector<std::string> names;
    if (self.fs->List(names) == FolderErr::Ok)
        st->f_files = names.size();
    st->f_ffree = st->f_favail = self.options.ReadOnly ? 0 : 1u << 20;
    st->f_namemax = 255;
    return 0;
}

int OnGetxattr(const char* path, const char* attribute, char* value, size_t size) {
    std::string_view name;
    const std::string_view attr(attribute);
    if (NameOf(path, name) != PathIs::Folder ||
        attr.substr(0, kRequestPrefix.size()) != kRequestPrefix)
        return -ENODATA;
    Served& self = Self();
    const std::pair<pid_t, std::string> key(fuse_get_context()->pid,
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
        const int length = static_cast<int>(text.size());
        std::lock_guard<std::mutex> lock(self.answersMutex);
        self.answers[key] = std::move(text);
        return length;
    }
    if (text.size() > size)
        return -ERANGE;
    std::memcpy(value, text.data(), text.size());
    return static_cast<int>(text.size());
}

// No attribute is listed: the requests are asked for by name.
int OnListxattr(const char*, char*, size_t) {
    return 0;
}

int OnSetxattr(const char*, const char*, const char*, size_t, int) {
    return -ENOTSUP;
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = OnInit;
    ops.getattr = OnGetattr;
    ops.readdir = OnReaddir;
    ops.open = OnOpen;
    ops.create = OnCreate;
    ops.read = OnRead;
    ops.write = OnWrite;
    // No flush: what was written is held already when a descriptor closes, and without it the
    // kernel stops asking at every close.
    ops.fsync = OnFsync;
    ops.release = OnRelease;
    ops.truncate = OnTruncate;
    ops.unlink = OnUnlink;
    ops.rename = OnRename;
    ops.utimens = OnUtimens;
    ops.chmod = OnChmod;
    ops.chown = OnChown;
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

    const fuse_operations ops = Operations();
    std::string messages;
    fuse* f = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMountMessagesMutex);
        gMountMessages = &messages;
        fuse_set_log_func(CollectMessage);
        f = fuse_new(&args, &ops, sizeof ops, &served);
        const bool ok = f != nullptr && fuse_mount(f, folder.c_str()) == 0;
        fuse_set_log_func(nullptr);
        gMountMessages = nullptr;
        if (!ok) {
            if (f != nullptr)
                fuse_destroy(f);
            fuse_opt_free_args(&args);
            throw EFOpenError(folder, messages.empty() ? "it could not be mounted" : messages);
        }
    }
    fuse_opt_free_args(&args);
    fuse_session* se = fuse_get_session(f);
    // Detaching forks: it comes after the mount and before the loop starts any thread. Every
    // path the file system uses is absolute, so the new process's folder ("/") does not matter.
    // A folder served in the foreground does not call it at all: libfuse would still change the
    // whole program's current folder to "/".
    if ((!options.Foreground && fuse_daemonize(0) != 0) ||
        (options.HandleSignals && fuse_set_signal_handlers(se) != 0)) {
        fuse_unmount(f);
        fuse_destroy(f);
        throw EFOpenError(folder, "the serving process could not start");
    }
    if (mounted)
        mounted();
    fuse_loop_mt(f, 0);
    if (options.HandleSignals)
        fuse_remove_signal_handlers(se);
    fuse_unmount(f);
    fuse_destroy(f);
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
