// The error types of the file, stream and list layer. Every failure that ends a run is one of
// these; its what() is the exact text the user sees.
//
// A message starts as the layer's own text ("Stream read error", "Cannot open file <path>") and
// gains context on its way up: the cause in parentheses where it is known
// ("Cannot open file x.log (it is a FIFO, not a regular file)") and, in front, the file it
// concerns ("maps.rpq: Stream read error (entry 27 "tree.tga" lies past the end of the pack)").
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace rpq {

// How a message begins: with a sentence of ours, or with a text quoted as it is (the file
// layer's own texts, "Cannot open file ...", and a name: a file's, an entry's).
enum class Opening { Sentence, Quoted };

// The entry an error concerns: its index in the directory it was read from, and its name as
// shown.
struct ErrorEntry {
    uint32_t Index = 0;
    std::string Name;
};

// Base of every error the system raises. Besides its text, an error knows its place, apart
// from the text: the file it concerns (by the path the layer that raised or wrapped it was
// given) and the entry, where one is concerned; and its cause, the text without the file put in
// front of it.
class Error : public std::exception {
  public:
    explicit Error(std::string message, Opening opening = Opening::Sentence)
        : message_(std::move(message)), opening_(opening) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

    // The file the error concerns, as the layer that named it was given it (absolute, or "-"
    // for standard input); empty when none is known.
    const std::string& File() const noexcept { return file_; }
    // The entry the error concerns, if any.
    const std::optional<ErrorEntry>& Entry() const noexcept { return entry_; }
    // What went wrong: the message without the "<where>: " AddPlace put in front.
    std::string_view Cause() const noexcept { return std::string_view(message_).substr(lead_); }
    // True when the cause begins with a sentence of ours, which a front end that writes words
    // of its own before it may begin in lower case; false when it begins with a quoted text.
    bool OpensWithSentence() const noexcept { return opening_ == Opening::Sentence; }

    // Appends " (<cause>)"; an empty cause adds nothing.
    void AddCause(std::string_view cause);
    // Puts "<where>: " in front, unless the message already names `path` (an open error names
    // its file) or already begins with "<where>: ". The file concerned becomes `path` (`where`
    // when `path` is empty) when the lead is put in front, or when no file was known.
    void AddPlace(std::string_view where, std::string_view path = {});
    // Names the file the error concerns, where the message names it in words of its own.
    void SetFile(std::string path) { file_ = std::move(path); }
    // Names the entry the error concerns, unless one is named already.
    void SetEntry(uint32_t index, std::string_view name);

    // True when the device had no room: the system refused a write, or the making of a file,
    // with ENOSPC (on Windows ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL). A caller tells a full
    // disk from other failures by it, never by the text.
    bool NoSpace() const noexcept { return noSpace_; }
    // Marks the error as the device's lack of room when the system's errno `code` is ENOSPC.
    void SetSystemCode(int code);

  private:
    std::string message_;
    Opening opening_;
    std::string file_;
    std::optional<ErrorEntry> entry_;
    size_t lead_ = 0;  // the length of the "<where>: " in front of the cause
    bool noSpace_ = false;
};

// The errno value a call of the system failed with, as an error's cause: the text gains the
// system's text for it (nothing for 0), and ENOSPC marks the error NoSpace().
struct SystemCause {
    int Code = 0;
};

// Raises `error` concerning `file`: SetFile, then throw. Keeps the error's own type.
template <class E>
[[noreturn]] void ThrowAt(E error, std::string file) {
    error.SetFile(std::move(file));
    throw error;
}

// A file could not be opened: "Cannot open file <path>", with the cause when known.
class EFOpenError : public Error {
  public:
    explicit EFOpenError(const std::string& path, std::string_view cause = {});
};

// A file could not be created (or replaced): "Cannot create file <path>", with the cause.
class EFCreateError : public Error {
  public:
    explicit EFCreateError(const std::string& path, std::string_view cause = {});
    EFCreateError(const std::string& path, SystemCause cause);
};

// A stream ended before the bytes asked for: "Stream read error", with what ended where.
class EReadError : public Error {
  public:
    explicit EReadError(std::string_view detail = {});
};

// A write did not reach the file (disk full, quota, I/O error): "Stream write error".
class EWriteError : public Error {
  public:
    explicit EWriteError(std::string_view detail = {});
    explicit EWriteError(SystemCause cause);
};

// A string list was indexed outside 0..Count-1: "List index out of bounds (<index>)".
class EListError : public Error {
  public:
    explicit EListError(long long index);
};

// A pack holds something that cannot be extracted or rebuilt safely (an entry name that would
// leave its directory, a size past the format's limits). The message names the entry and pack.
class EPackError : public Error {
  public:
    using Error::Error;
};

// A run that must not start: its outputs would overwrite its inputs, leave the target folder,
// or collide with each other; or its inputs name nothing to do. Nothing has been written.
class ERunRefused : public Error {
  public:
    using Error::Error;
};

// The user asked the run to stop; raised between entries and between inputs only.
class EStopped : public Error {
  public:
    EStopped();
};

// The system's text for errno `code` ("No such file or directory").
std::string SystemErrorText(int code);

}  // namespace rpq
