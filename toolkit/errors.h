// The error types of the file, stream and list layer. Every failure that ends a run is one of
// these; its what() is the exact text the user sees.
//
// A message starts as the layer's own text ("Stream read error", "Cannot open file <path>") and
// gains context on its way up: the cause in parentheses where it is known
// ("Cannot open file x.log (it is a FIFO, not a regular file)") and, in front, the file it
// concerns ("maps.rpq: Stream read error (entry 27 "tree.tga" lies past the end of the pack)").
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace rpq {

// Base of every error the system raises.
class Error : public std::exception {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

    // Appends " (<cause>)"; an empty cause adds nothing.
    void AddCause(std::string_view cause);
    // Puts "<where>: " in front, unless the message already names `path` (an open error names
    // its file) or already begins with "<where>: ".
    void AddPlace(std::string_view where, std::string_view path = {});

  private:
    std::string message_;
};

// A file could not be opened: "Cannot open file <path>", with the cause when known.
class EFOpenError : public Error {
  public:
    explicit EFOpenError(const std::string& path, std::string_view cause = {});
};

// A file could not be created (or replaced): "Cannot create file <path>", with the cause.
class EFCreateError : public Error {
  public:
    explicit EFCreateError(const std::string& path, std::string_view cause = {});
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
