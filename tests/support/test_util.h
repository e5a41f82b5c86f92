// Small helpers shared by the tests: a scratch directory, a tree listing, an error's text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "toolkit/streams.h"

namespace rpq::test {

// `path` with each '/' spelled as the system's separator, as the program joins and expands paths
// ('\\' on Windows): expected paths are written with '/' and compared as the system spells them.
inline std::string Native(std::string path) {
    constexpr char delim = static_cast<char>(std::filesystem::path::preferred_separator);
    for (char& c : path) {
        if (c == '/')
            c = delim;
    }
    return path;
}

// A new directory "<system temporary directory>/<prefix><unique>" (/tmp on Linux), which no one
// else had: created exclusively, with another name when it exists.
inline std::string MakeTempDir(const std::string& prefix = "rpq-test-") {
    namespace fs = std::filesystem;
    static std::atomic<unsigned long long> counter{0};
    const fs::path base = fs::temp_directory_path();
    const unsigned long long clock = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned long long v = (clock + counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull;
        std::string name = prefix;
        for (int i = 0; i < 6; ++i, v >>= 5)
            name += "0123456789abcdefghijklmnopqrstuv"[v & 31];
        std::error_code ec;
        if (fs::create_directory(base / name, ec))
            return (base / name).string();
        if (ec)
            break;
    }
    throw std::runtime_error("cannot create a temporary directory in " + base.string());
}

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir() : path_(MakeTempDir()) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + kSep + name; }

    // The separator of the system's paths: what the core joins paths with.
#ifdef _WIN32
    static constexpr const char* kSep = "\\";
#else
    static constexpr const char* kSep = "/";
#endif

  private:
    std::string path_;
};

// Every path under `root`, relative to it, spelled with '/' on every system; directories end
// with '/'.
inline std::set<std::string> Tree(const std::string& root) {
    namespace fs = std::filesystem;
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        paths.insert(e.is_directory() && !e.is_symlink() ? rel + "/" : rel);
    }
    return paths;
}

// `v` as 2 or 4 bytes, least significant first, as the picture and sound headers hold numbers.
inline std::string Le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// A memory stream holding `bytes`, positioned at its start.
inline MemoryStream StreamOf(const std::string& bytes) {
    MemoryStream stream;
    stream.Write(bytes.data(), bytes.size());
    stream.Seek(0);
    return stream;
}

// The what() of the exception of type E that `f` throws, or "<no error of that type>".
template <typename E, typename F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error of that type>";
}

}  // namespace rpq::test
