/*
 * Builds the texts of the error types: constructors join a fixed sentence with an optional cause
 * in parentheses, and SystemCause codes become text through the generic category, with ENOSPC also
 * setting the no-space flag. AddPlace puts a file in front and keeps the prefix's length, so
 * Cause() can cut it off again. It skips a path already named or a lead already present, so an
 * error rethrown through several layers gains its place only once.
 */
#include "toolkit/errors.h"

#include <cerrno>
#include <system_error>

namespace rpq {

namespace {

// An empty cause leaves the text unchanged; "Stream read error" with "x" becomes "Stream read
// error (x)".
std::string WithCause(std::string text, std::string_view cause) {
    if (!cause.empty()) {
        text += " (";
        text += cause;
        text += ')';
    }
    return text;
}

// Code 0 yields empty text, so WithCause then adds nothing.
std::string TextOf(SystemCause cause) {
    return cause.Code != 0 ? SystemErrorText(cause.Code) : std::string();
}

}  // namespace

void Error::AddCause(std::string_view cause) {
    message_ = WithCause(std::move(message_), cause);
}

void Error::AddPlace(std::string_view where, std::string_view path) {
    if (where.empty())
        return;
    const std::string_view file = path.empty() ? where : path;
    // A path found anywhere in the message counts as named; only the file is recorded, and only if
    // none was known.
    if (!path.empty() && message_.find(path) != std::string::npos) {
        if (file_.empty())
            file_ = file;
        return;
    }
    std::string prefix(where);
    prefix += ": ";
    if (message_.starts_with(prefix)) {
        if (file_.empty())
            file_ = file;
        return;
    }
    message_.insert(0, prefix);
    // A cause that now begins with the file an earlier lead named begins with a name.
    if (lead_ > 0)
        opening_ = Opening::Quoted;
    // Only the newest prefix is counted; e.g. "a.rpq: " gives 7, and any older prefix stays part
    // of the cause.
    lead_ = prefix.size();
    file_ = file;
}

void Error::SetEntry(uint32_t index, std::string_view name) {
    // The first entry named wins; later calls change nothing.
    if (!entry_)
        entry_ = ErrorEntry{index, std::string(name)};
}

void Error::SetSystemCode(int code) {
    if (code == ENOSPC)
        noSpace_ = true;
}

EFOpenError::EFOpenError(const std::string& path, std::string_view cause)
    : Error(WithCause("Cannot open file " + path, cause), Opening::Quoted) {
    SetFile(path);
}
EFCreateError::EFCreateError(const std::string& path, std::string_view cause)
    : Error(WithCause("Cannot create file " + path, cause), Opening::Quoted) {
    SetFile(path);
}
EFCreateError::EFCreateError(const std::string& path, SystemCause cause)
    : EFCreateError(path, TextOf(cause)) {
    SetSystemCode(cause.Code);
}
EReadError::EReadError(std::string_view detail)
    : Error(WithCause("Stream read error", detail), Opening::Quoted) {}
EWriteError::EWriteError(std::string_view detail)
    : Error(WithCause("Stream write error", detail), Opening::Quoted) {}
EWriteError::EWriteError(SystemCause cause) : EWriteError(TextOf(cause)) {
    SetSystemCode(cause.Code);
}
EListError::EListError(long long index)
    : Error("List index out of bounds (" + std::to_string(index) + ")", Opening::Quoted) {}
EStopped::EStopped() : Error("Operation stopped.") {}

std::string SystemErrorText(int code) {
    return std::generic_category().message(code);  // thread-safe, unlike strerror
}

}  // namespace rpq
