// The served folder alone: a FolderFileSystem held in memory, mounted through the system, and
// driven with the system's own file calls, as any program would. Needs FUSE (/dev/fuse and the
// right to mount): without it the tests are skipped, or fail when RPQ_REQUIRE_FUSE=1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/folder_mount.h"

namespace rpq::test {
namespace {

// A flat folder in memory. Names longer than 16 bytes are too long, names with '*' invalid;
// `refuse` makes Create and Open of a name fail with the error given. Requests: "sync" counts and
// answers, "fail" answers with Io, anything else is Invalid.
class MemoryFolder : public FolderFileSystem {
  public:
    // The bytes are shared between the name and every handle opened on it. A handle therefore
    // keeps reading and writing them after Remove, Rename or Put drops the name's copy. The
    // default time of 1'000'000'000 ns is what the mount shows as mtime second 1.
    struct File {
        std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
        int64_t modifiedNs = 1'000'000'000;
    };

    // Consulted first by Open, and by Create just after the name check. Each name maps to the
    // error its open or create is answered with, as the errno test uses.
    std::map<std::string, FolderErr> refuse;

    // Installs a new vector, so handles opened earlier keep the old bytes. An existing entry keeps
    // its time.
    void Put(const std::string& name, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[name].bytes = std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
    }
    // The file's bytes, or "<none>".
    std::string Text(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(name);
        return it == files_.end() ? "<none>"
                                  : std::string(it->second.bytes->begin(), it->second.bytes->end());
    }
    std::set<std::string> Names() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<std::string> names;
        for (const auto& [name, file] : files_)
            names.insert(name);
        return names;
    }
    // Uses at(), so asking for a name that is not there throws instead of inventing one.
    int64_t Modified(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return files_.at(name).modifiedNs;
    }
    int Syncs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return syncs_;
    }
    // How often the bytes of `name` were read through the file system.
    int Reads(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_[name];
    }
    size_t OpenHandles() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_.size();
    }
    bool WasUnmounted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return unmounted_;
    }

    // The empty name is the served folder itself. For a file, Size and ModifiedNs are filled in
    // and IsFolder is left as the caller set it.
    FolderErr Facts(std::string_view name, FolderFacts& facts) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (name.empty()) {
            facts.IsFolder = true;
            return FolderErr::Ok;
        }
        auto it = files_.find(std::string(name));
        if (it == files_.end())
            return FolderErr::NotFound;
        facts.Size = static_cast<int64_t>(it->second.bytes->size());
        facts.ModifiedNs = it->second.modifiedNs;
        return FolderErr::Ok;
    }
    // Answers from the handle, not the name, so fstat still works after the file was unlinked
    // while open.
    FolderErr OpenFacts(uint64_t handle, FolderFacts& facts) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            return FolderErr::Invalid;
        facts.Size = static_cast<int64_t>(it->second->size());
        return FolderErr::Ok;
    }
    // Appends in std::map order, which is byte order: the read-ahead test's "f100".."f139" come
    // out in the order they were made.
    FolderErr List(std::vector<std::string>& names) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [name, file] : files_)
            names.push_back(name);
        return FolderErr::Ok;
    }
    // The write flag is ignored. Truncate clears the shared vector in place, so every handle on
    // the file sees it empty. The handle's name is kept so that Read can count reads per file.
    FolderErr Open(std::string_view name, bool, bool truncate, uint64_t& handle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto r = refuse.find(std::string(name)); r != refuse.end())
            return r->second;
        auto it = files_.find(std::string(name));
        if (it == files_.end())
            return FolderErr::NotFound;
        if (truncate)
            it->second.bytes->clear();
        handle = next_++;
        handles_[handle] = it->second.bytes;
        names_[handle] = std::string(name);
        return FolderErr::Ok;
    }
    // Checks the name, then `refuse`, then exclusivity. Without exclusive, an existing file is
    // reused and emptied in place; otherwise operator[] makes a new, empty entry.
    FolderErr Create(std::string_view name, bool exclusive, uint64_t& handle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (FolderErr err = Check(name); err != FolderErr::Ok)
            return err;
        if (auto r = refuse.find(std::string(name)); r != refuse.end())
            return r->second;
        auto it = files_.find(std::string(name));
        if (it != files_.end() && exclusive)
            return FolderErr::Exists;
        File& file = files_[std::string(name)];
        file.bytes->clear();
        handle = next_++;
        handles_[handle] = file.bytes;
        return FolderErr::Ok;
    }
    // Unknown handles make at() throw. Reading at or past the end yields got = 0. For example,
    // "alpha" read at offset 3 into 8 bytes gives got = 2 ("ha").
    FolderErr Read(uint64_t handle, int64_t offset, std::span<uint8_t> to, size_t& got) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::vector<uint8_t>& bytes = *handles_.at(handle);
        if (auto name = names_.find(handle); name != names_.end())
            ++reads_[name->second];
        got = 0;
        if (offset < static_cast<int64_t>(bytes.size())) {
            got = std::min(to.size(), bytes.size() - static_cast<size_t>(offset));
            std::memcpy(to.data(), bytes.data() + offset, got);
        }
        return FolderErr::Ok;
    }
    // Writing past the end first grows the vector, filling the gap with zeros.
    FolderErr Write(uint64_t handle, int64_t offset, std::span<const uint8_t> from) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t>& bytes = *handles_.at(handle);
        if (bytes.size() < offset + from.size())
            bytes.resize(offset + from.size());
        std::memcpy(bytes.data() + offset, from.data(), from.size());
        return FolderErr::Ok;
    }
    // Accepts every sync without work, since the bytes live only in memory.
    FolderErr SyncFile(uint64_t) override { return FolderErr::Ok; }
    // Dropping the handle's shared pointer frees the bytes only if no name or other handle still
    // holds them.
    void Release(uint64_t handle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.erase(handle);
        names_.erase(handle);
    }
    // Growing fills with zeros, which is why truncating "fr" to 4 reads back "fr\0\0".
    FolderErr Resize(std::string_view name, int64_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(std::string(name));
        if (it == files_.end())
            return FolderErr::NotFound;
        it->second.bytes->resize(static_cast<size_t>(size));
        return FolderErr::Ok;
    }
    // Only the name goes; open handles keep their shared bytes.
    FolderErr Remove(std::string_view name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return files_.erase(std::string(name)) == 1 ? FolderErr::Ok : FolderErr::NotFound;
    }
    // The target name goes through the same length and '*' checks as Create. The entry is copied
    // out before the erase because erasing destroys it->second. An existing target is overwritten
    // unless noReplace is set.
    FolderErr Rename(std::string_view from, std::string_view to, bool noReplace) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (FolderErr err = Check(to); err != FolderErr::Ok)
            return err;
        auto it = files_.find(std::string(from));
        if (it == files_.end())
            return FolderErr::NotFound;
        if (noReplace && files_.count(std::string(to)) != 0)
            return FolderErr::Exists;
        File file = it->second;
        files_.erase(it);
        files_[std::string(to)] = file;
        return FolderErr::Ok;
    }
    FolderErr SetModified(std::string_view name, int64_t modifiedNs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(std::string(name));
        if (it == files_.end())
            return FolderErr::NotFound;
        it->second.modifiedNs = modifiedNs;
        return FolderErr::Ok;
    }
    // "sync" numbers its answers, so "synced 1" and then "synced 2" prove each request ran exactly
    // once.
    FolderErr Request(std::string_view what, std::string& answer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (what == "sync") {
            answer = "synced " + std::to_string(++syncs_);
            return FolderErr::Ok;
        }
        if (what == "fail") {
            answer = "the pack changed on disk";
            return FolderErr::Io;
        }
        return FolderErr::Invalid;
    }
    // Lets the tests see that unmounting reached the file system.
    void Unmounted() override {
        std::lock_guard<std::mutex> lock(mutex_);
        unmounted_ = true;
    }

  private:
    // The limit is in bytes: "a-name-too-long.txt" has 19, over 16, so it gets NameTooLong.
    static FolderErr Check(std::string_view name) {
        if (name.size() > 16)
            return FolderErr::NameTooLong;
        if (name.find('*') != std::string_view::npos)
            return FolderErr::Invalid;
        return FolderErr::Ok;
    }

    std::mutex mutex_;
    std::map<std::string, File> files_;
    // Each open handle's view of its file's bytes, looked up by Read, Write and OpenFacts.
    std::map<uint64_t, std::shared_ptr<std::vector<uint8_t>>> handles_;
    std::map<uint64_t, std::string> names_;  // of the handles that Open made
    std::map<std::string, int> reads_;
    // Starts at 1 and only grows, so a released handle's number is never handed out again.
    uint64_t next_ = 1;
    int syncs_ = 0;
    bool unmounted_ = false;
};

// Skips the test where folders cannot be mounted, unless RPQ_REQUIRE_FUSE=1 makes that a failure.
#define REQUIRE_FUSE()                                                                    \
    do {                                                                                  \
        if (!FolderMountAvailable()) {                                                    \
            const char* require = std::getenv("RPQ_REQUIRE_FUSE");                        \
            if (require != nullptr && std::string(require) == "1")                        \
                FAIL() << "FUSE is required (RPQ_REQUIRE_FUSE=1) and not available here"; \
            GTEST_SKIP() << "FUSE is not available here (/dev/fuse, fusermount3)";        \
        }                                                                                 \
    } while (false)

// `fs` served at a fresh folder on a thread of its own, for one test; unmounted (lazily, when
// the test left it busy) before the folder is removed.
class Served {
  public:
    // Foreground makes ServeFolder block, so it runs on its own thread, and its callback marks the
    // mount live. The constructor waits until the thread leaves Starting. A failed mount ends in
    // Ended, which records a test failure but still returns, so tests check Serving().
    explicit Served(FolderFileSystem& fs, bool readOnly = false) {
        std::filesystem::create_directory(mountPoint_);
        FolderMountOptions options;
        options.ReadOnly = readOnly;
        options.Foreground = true;
        options.Source = root_ / "memory.rpq";
        // `fs` is captured by reference: every test declares its MemoryFolder before the Served,
        // so the folder outlives the serving thread.
        thread_ = std::thread([this, &fs, options] {
            try {
                ServeFolder(mountPoint_, fs, options, [this] { Signal(true); });
            } catch (const Error& e) {
                error_ = e.what();
            }
            // Reached after both a normal return and a caught Error, so the constructor and
            // WaitEnded always wake.
            Signal(false);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::Starting; });
        if (state_ != State::Serving)
            ADD_FAILURE() << "not mounted: " << error_;
    }
    // Unmounts only a live mount. If UnmountFolder throws, for example while a test still holds a
    // file open, a lazy detach lets ServeFolder return so that join() finishes. The temporary root
    // is removed only after this body, as the last member destroyed.
    ~Served() {
        if (Serving()) {
            try {
                UnmountFolder(mountPoint_);
            } catch (const Error&) {
                umount2(mountPoint_.c_str(), MNT_DETACH);
            }
        }
        thread_.join();
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
    // The mount point path, also usable as the target of FolderRequest and UnmountFolder.
    const std::string& Folder() const { return mountPoint_; }
    bool Serving() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ == State::Serving;
    }
    // Waits until ServeFolder has returned.
    void WaitEnded() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return state_ == State::Ended; });
    }

  private:
    enum class State { Starting, Serving, Ended };
    // notify_all wakes both the constructor's wait and WaitEnded.
    void Signal(bool serving) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = serving ? State::Serving : State::Ended;
        changed_.notify_all();
    }

    // Must stay declared before mountPoint_, whose initializer builds its path from root_.
    TempDir root_;
    std::string mountPoint_ = root_ / "mnt";
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    std::string error_;
};

// An open failure comes back as "<strerror text>", so the assertion prints the reason instead of a
// silent empty string.
std::string ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "<" + std::string(std::strerror(errno)) + ">";
    std::string text;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// The errno of `call` (0 when it succeeded).
template <class F>
int ErrnoOf(F call) {
    // errno is cleared first, so a value left over from an earlier call is not mistaken for this
    // call's error.
    errno = 0;
    return call() < 0 ? errno : 0;
}

// Returns -1 with errno from whichever step failed. The close result counts as well, so an error
// reported only at close also fails the call.
int WriteAll(const std::string& path, const std::string& text,
             int flags = O_WRONLY | O_CREAT | O_TRUNC) {
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0)
        return -1;
    const ssize_t n = write(fd, text.data(), text.size());
    const int closed = close(fd);
    return n == static_cast<ssize_t>(text.size()) && closed == 0 ? 0 : -1;
}

// The 3-file folder seen through stat and statvfs. The mtime second 1 comes from the default
// 1'000'000'000 ns, the owner is the calling user, and f_files equals the number of files.
TEST(ServedFolder, ShowsTheFilesWithTheirSizesTimesAndBytes) {
    REQUIRE_FUSE();
    const std::filesystem::path cwd = std::filesystem::current_path();
    MemoryFolder fs;
    fs.Put("a.txt", "alpha");
    fs.Put("empty", "");
    fs.Put("big.bin", std::string(300000, 'x') + "end");
    Served served(fs);
    ASSERT_TRUE(served.Serving());

    std::set<std::string> listed;
    for (const auto& e : std::filesystem::directory_iterator(served.Folder()))
        listed.insert(e.path().filename().string());
    EXPECT_EQ(listed, (std::set<std::string>{"a.txt", "big.bin", "empty"}));

    struct stat st {};
    ASSERT_EQ(stat((served / "a.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(st.st_mtim.tv_sec, 1);
    EXPECT_EQ(st.st_uid, getuid());
    ASSERT_EQ(stat(served.Folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_EQ(ReadAll(served / "a.txt"), "alpha");
    EXPECT_EQ(ReadAll(served / "empty"), "");
    // Serving leaves the program's own state alone: its current folder stays where it was.
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    EXPECT_EQ(ReadAll(served / "big.bin"), std::string(300000, 'x') + "end");
    EXPECT_EQ(ErrnoOf([&] { return stat((served / "missing").c_str(), &st); }), ENOENT);
    // A path through a file gives ENOTDIR, not ENOENT.
    EXPECT_EQ(ErrnoOf([&] { return stat((served / "a.txt/x").c_str(), &st); }), ENOTDIR);

    struct statvfs vfs {};
    ASSERT_EQ(statvfs(served.Folder().c_str(), &vfs), 0);
    EXPECT_EQ(vfs.f_namemax, 255u);
    EXPECT_EQ(vfs.f_files, 3u);
    EXPECT_GT(vfs.f_blocks, 0u);
}

// A listing longer than one answer of the kernel's goes out in parts: every name comes once,
// with its size, and a file written after the listing shows its new size.
TEST(ServedFolder, ListsAFolderOfManyFilesInParts) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    std::set<std::string> names;
    // 1500 names with sizes 0 to 6 (i % 7), so each listed entry's size can be checked against its
    // number.
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "f" + std::to_string(i);
        fs.Put(name, std::string(static_cast<size_t>(i % 7), 'x'));
        names.insert(name);
    }
    Served served(fs);
    ASSERT_TRUE(served.Serving());

    // A multiset, so a name sent in two parts of the listing shows up as a mismatch.
    std::multiset<std::string> listed;
    for (const auto& e : std::filesystem::directory_iterator(served.Folder())) {
        listed.insert(e.path().filename().string());
        const int i = std::stoi(e.path().filename().string().substr(1));
        EXPECT_EQ(e.file_size(), static_cast<uintmax_t>(i % 7)) << e.path();
    }
    EXPECT_EQ(listed, std::multiset<std::string>(names.begin(), names.end()));

    // f6 holds 6 bytes (6 % 7); appending "more" must give 10, seen through stat right after the
    // write.
    const int fd = open((served / "f6").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "more", 4), 4);
    close(fd);
    EXPECT_EQ(std::filesystem::file_size(served / "f6"), 10u);
    EXPECT_EQ(ReadAll(served / "f6"), "xxxxxxmore");
}

// A program that reads the files in the order of the listing finds the files after the one it
// read in the kernel's cache already: the folder sent them ahead, each read once. What is
// written afterwards is what is read, ahead or not.
TEST(ServedFolder, SendsTheFilesAfterTheOneReadAheadOfTheReader) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    // Each file gets a different length (10000 + i) and letter, so a file served in place of
    // another fails the comparison.
    const auto text = [](int i) { return std::string(10000 + i, static_cast<char>('a' + i % 26)); };
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("f" + std::to_string(100 + i));
        fs.Put(names.back(), text(i));
    }
    Served served(fs);
    ASSERT_TRUE(served.Serving());
    std::vector<std::string> listed;
    for (const auto& e : std::filesystem::directory_iterator(served.Folder()))
        listed.push_back(e.path().filename().string());
    ASSERT_EQ(listed, names);  // the memory folder lists its names in order

    EXPECT_EQ(ReadAll(served / names[0]), text(0));
    // Polls every 10 ms for up to 5 s until the next `count` files have each been read once by the
    // file system.
    const auto sentAhead = [&](int count) {
        for (int waited = 0; waited < 5000; waited += 10) {
            bool all = true;
            for (int i = 1; i <= count; ++i)
                all = all && fs.Reads(names[i]) > 0;
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(sentAhead(4));
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(ReadAll(served / names[i]), text(i)) << names[i];
        // Exactly one read each: the ReadAll above was answered from what was sent ahead.
        EXPECT_EQ(fs.Reads(names[i]), 1) << names[i] << " was asked for again";
    }
    // A write after the read-ahead must win over the copy already sent, and so must a rename: f104
    // then holds f103's text.
    EXPECT_EQ(WriteAll(served / names[2], "changed"), 0);
    EXPECT_EQ(ReadAll(served / names[2]), "changed");
    EXPECT_EQ(rename((served / names[3]).c_str(), (served / names[4]).c_str()), 0);
    EXPECT_EQ(ReadAll(served / names[4]), text(3));
    for (int i = 5; i < 40; ++i)
        EXPECT_EQ(ReadAll(served / names[i]), text(i)) << names[i];
}

TEST(ServedFolder, WritesCreatesTruncatesRenamesAndRemoves) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    fs.Put("a.txt", "alpha");
    fs.Put("b.txt", "beta");
    Served served(fs);
    ASSERT_TRUE(served.Serving());

    // In place, at an offset.
    const int fd = open((served / "a.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // "PH" at offset 1 over "alpha" must give "aPHha" in the memory folder once fsync and close
    // are done.
    EXPECT_EQ(pwrite(fd, "PH", 2, 1), 2);
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(fs.Text("a.txt"), "aPHha");

    EXPECT_EQ(WriteAll(served / "new.txt", "fresh"), 0);
    EXPECT_EQ(fs.Text("new.txt"), "fresh");
    // O_EXCL on an existing name reaches Create with exclusive set and comes back as EEXIST.
    EXPECT_EQ(
        ErrnoOf([&] { return WriteAll(served / "new.txt", "x", O_WRONLY | O_CREAT | O_EXCL); }),
        EEXIST);
    EXPECT_EQ(truncate((served / "new.txt").c_str(), 2), 0);
    EXPECT_EQ(fs.Text("new.txt"), "fr");
    EXPECT_EQ(truncate((served / "new.txt").c_str(), 4), 0);
    EXPECT_EQ(fs.Text("new.txt"), std::string("fr\0\0", 4));

    // Over another file, not over one with RENAME_NOREPLACE, never exchanged.
    EXPECT_EQ(ErrnoOf([&] {
                  return renameat2(AT_FDCWD, (served / "new.txt").c_str(), AT_FDCWD,
                                   (served / "b.txt").c_str(), RENAME_NOREPLACE);
              }),
              EEXIST);
    // Exchanging two names is not supported and is refused with EINVAL, leaving both files as they
    // were.
    EXPECT_EQ(ErrnoOf([&] {
                  return renameat2(AT_FDCWD, (served / "new.txt").c_str(), AT_FDCWD,
                                   (served / "b.txt").c_str(), RENAME_EXCHANGE);
              }),
              EINVAL);
    EXPECT_EQ(rename((served / "new.txt").c_str(), (served / "b.txt").c_str()), 0);
    EXPECT_EQ(fs.Text("b.txt"), std::string("fr\0\0", 4));
    EXPECT_EQ(unlink((served / "b.txt").c_str()), 0);
    EXPECT_EQ(fs.Names(), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(ErrnoOf([&] { return unlink((served / "b.txt").c_str()); }), ENOENT);

    // A file removed while open is still read through its descriptor, and tells its facts.
    const int held = open((served / "a.txt").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    EXPECT_EQ(unlink((served / "a.txt").c_str()), 0);
    char buf[8] = {};
    EXPECT_EQ(pread(held, buf, sizeof buf, 0), 5) << std::strerror(errno);
    EXPECT_EQ(std::string(buf, 5), "aPHha");
    struct stat st {};
    ASSERT_EQ(fstat(held, &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(close(held), 0);
    EXPECT_TRUE(fs.Names().empty());
}

TEST(ServedFolder, SetsTimesAndAcceptsModesAndOwnersWithoutChangingThem) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    fs.Put("a.txt", "alpha");
    Served served(fs);
    ASSERT_TRUE(served.Serving());
    const std::string a = served / "a.txt";

    // The access time is left alone (UTIME_OMIT), and the modification time 1234 s + 500 ns
    // arrives as 1234'000'000'500 ns.
    const timespec times[2] = {{0, UTIME_OMIT}, {1234, 500}};
    EXPECT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    EXPECT_EQ(fs.Modified("a.txt"), 1234'000'000'500);
    // chmod and chown succeed but change nothing, so stat still shows mode 0644.
    EXPECT_EQ(chmod(a.c_str(), 0600), 0);
    EXPECT_EQ(chown(a.c_str(), getuid(), getgid()), 0);
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ErrnoOf([&] { return chmod((served / "missing").c_str(), 0600); }), ENOENT);
}

TEST(ServedFolder, RefusesFoldersLinksAndDevices) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    fs.Put("a.txt", "alpha");
    Served served(fs);
    ASSERT_TRUE(served.Serving());
    // Folders, symbolic links, hard links and fifos are all refused with EPERM, and none of them
    // adds a name.
    EXPECT_EQ(ErrnoOf([&] { return mkdir((served / "sub").c_str(), 0755); }), EPERM);
    EXPECT_EQ(ErrnoOf([&] { return symlink("a.txt", (served / "lnk").c_str()); }), EPERM);
    EXPECT_EQ(ErrnoOf([&] { return link((served / "a.txt").c_str(), (served / "hard").c_str()); }),
              EPERM);
    EXPECT_EQ(ErrnoOf([&] { return mkfifo((served / "fifo").c_str(), 0644); }), EPERM);
    EXPECT_EQ(fs.Names(), (std::set<std::string>{"a.txt"}));
}

// Each FolderErr as the program that asked sees it.
TEST(ServedFolder, TellsEachErrorAsItsErrno) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    const struct {
        FolderErr err;
        int expected;
    } cases[] = {
        {FolderErr::NotFound, ENOENT}, {FolderErr::Exists, EEXIST},
        {FolderErr::Invalid, EINVAL},  {FolderErr::NameTooLong, ENAMETOOLONG},
        {FolderErr::ReadOnly, EROFS},  {FolderErr::NotPermitted, EPERM},
        {FolderErr::NoSpace, ENOSPC},  {FolderErr::Io, EIO},
        {FolderErr::Busy, EBUSY},
    };
    // f0 to f8 are each refused with one FolderErr. Since none exists, WriteAll's O_CREAT goes
    // through Create, which returns the refusal.
    for (size_t i = 0; i < std::size(cases); ++i)
        fs.refuse["f" + std::to_string(i)] = cases[i].err;
    Served served(fs);
    ASSERT_TRUE(served.Serving());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ErrnoOf([&] { return WriteAll(served / ("f" + std::to_string(i)), "x"); }),
                  cases[i].expected)
            << "case " << i;
    }
    // The names the file system refuses, through create and rename.
    EXPECT_EQ(ErrnoOf([&] { return WriteAll(served / "a-name-too-long.txt", "x"); }), ENAMETOOLONG);
    EXPECT_EQ(ErrnoOf([&] { return WriteAll(served / "bad*name", "x"); }), EINVAL);
    EXPECT_TRUE(fs.Names().empty());
}

TEST(ServedFolder, ReadOnlyRefusesEveryChange) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    fs.Put("a.txt", "alpha");
    Served served(fs, /*readOnly=*/true);
    ASSERT_TRUE(served.Serving());
    const std::string a = served / "a.txt";
    EXPECT_EQ(ReadAll(a), "alpha");
    EXPECT_EQ(ErrnoOf([&] { return open(a.c_str(), O_WRONLY); }), EROFS);
    EXPECT_EQ(ErrnoOf([&] { return WriteAll(served / "new", "x"); }), EROFS);
    EXPECT_EQ(ErrnoOf([&] { return unlink(a.c_str()); }), EROFS);
    EXPECT_EQ(ErrnoOf([&] { return rename(a.c_str(), (served / "b").c_str()); }), EROFS);
    EXPECT_EQ(ErrnoOf([&] { return truncate(a.c_str(), 0); }), EROFS);
    EXPECT_EQ(fs.Text("a.txt"), "alpha");
    EXPECT_EQ(fs.Names(), (std::set<std::string>{"a.txt"}));
    // Requests are no changes of the folder: they are answered all the same.
    bool ok = false;
    EXPECT_EQ(FolderRequest(served.Folder(), "sync", ok), "synced 1");
    EXPECT_TRUE(ok);
}

TEST(ServedFolder, AnswersRequestsThroughTheFolder) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    Served served(fs);
    ASSERT_TRUE(served.Serving());
    bool ok = false;
    EXPECT_EQ(FolderRequest(served.Folder(), "sync", ok), "synced 1");
    EXPECT_TRUE(ok);
    EXPECT_EQ(FolderRequest(served.Folder(), "fail", ok), "the pack changed on disk");
    EXPECT_FALSE(ok);
    // An unknown request is answered with Invalid and no text, so the caller gets an empty string
    // and ok false.
    EXPECT_EQ(FolderRequest(served.Folder(), "what", ok), "");
    EXPECT_FALSE(ok);

    // Asking for the size first, as getfattr does, runs the request once.
    const std::string attr = "user.rpq.request.sync";
    // A size query followed by the read must run the request only once: the counter moves from 1
    // to 2 and not to 3. The value read is the line "0" followed by the answer.
    const ssize_t size = getxattr(served.Folder().c_str(), attr.c_str(), nullptr, 0);
    ASSERT_GT(size, 0);
    std::string value(static_cast<size_t>(size), '\0');
    EXPECT_EQ(getxattr(served.Folder().c_str(), attr.c_str(), value.data(), value.size()), size);
    EXPECT_EQ(value, "0\nsynced 2");
    EXPECT_EQ(fs.Syncs(), 2);

    // Nothing is listed, and other attributes are not there.
    EXPECT_EQ(listxattr(served.Folder().c_str(), nullptr, 0), 0);
    EXPECT_EQ(ErrnoOf([&] { return getxattr(served.Folder().c_str(), "user.other", nullptr, 0); }),
              ENODATA);
    EXPECT_EQ(fs.Syncs(), 2);
}

TEST(ServedFolder, UnmountEndsTheServingAndTellsTheFileSystem) {
    REQUIRE_FUSE();
    MemoryFolder fs;
    fs.Put("a.txt", "alpha");
    Served served(fs);
    ASSERT_TRUE(served.Serving());
    // After the unmount and the thread's end, the file system has been told, the mount point is an
    // empty folder again, and every handle was released.
    UnmountFolder(served.Folder());
    served.WaitEnded();
    EXPECT_TRUE(fs.WasUnmounted());
    EXPECT_TRUE(std::filesystem::is_empty(served.Folder()));
    EXPECT_EQ(fs.OpenHandles(), 0u);

    // No longer served: the program's requests and an unmount are refused with the reason.
    bool ok = true;
    try {
        FolderRequest(served.Folder(), "sync", ok);
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + served.Folder() + " (no pack is mounted there)");
    }
    try {
        UnmountFolder(served.Folder());
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + served.Folder() + " (it is not mounted)");
    }
}

// ServeFolder is called directly, without a thread: each bad target is refused before anything is
// mounted, so Unmounted() never runs.
TEST(ServedFolder, RefusesAFolderThatIsNotEmptyOrMissing) {
    REQUIRE_FUSE();
    TempDir dir;
    MemoryFolder fs;
    const std::string full = dir / "full";
    std::filesystem::create_directory(full);
    std::FILE* f = std::fopen((full + "/x").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const struct {
        std::string folder, message;
    } cases[] = {
        {full, "Cannot open file " + full + " (the folder is not empty)"},
        {dir / "missing", "Cannot open file " + (dir / "missing") + " (No such file or directory)"},
        {full + "/x", "Cannot open file " + full + "/x (it is not a folder)"},
    };
    for (const auto& c : cases) {
        try {
            ServeFolder(c.folder, fs, FolderMountOptions{});
            ADD_FAILURE() << c.folder << " was served";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_FALSE(fs.WasUnmounted());
}

}  // namespace
}  // namespace rpq::test
