#include "toolkit/errors.h"

#include <system_error>

namespace rpq {

namespace {

std::string WithCause(std::string text, std::string_view cause) {
    if (!cause.empty()) {
        text += " (";
        text += cause;
        text += ')';
    }
    return text;
}

}  // namespace

void Error::AddCause(std::string_view cause) {
    message_ = WithCause(std::move(message_), cause);
}

void Error::AddPlace(std::string_view where, std::string_view path) {
    if (where.empty())
        return;
    if (!path.empty() && message_.find(path) != std::string::npos)
        return;
    std::string prefix(where);
    prefix += ": ";
    if (message_.starts_with(prefix))
        return;
    message_.insert(0, prefix);
}

EFOpenError::EFOpenError(const std::string& path, std::string_view cause)
    : Error(WithCause("Cannot open file " + path, cause)) {}
EFCreateError::EFCreateError(const std::string& path, std::string_view cause)
    : Error(WithCause("Cannot create file " + path, cause)) {}
EReadError::EReadError(std::string_view detail) : Error(WithCause("Stream read error", detail)) {}
EWriteError::EWriteError(std::string_view detail)
    : Error(WithCause("Stream write error", detail)) {}
EListError::EListError(long long index)
    : Error("List index out of bounds (" + std::to_string(index) + ")") {}
EStopped::EStopped() : Error("Operation stopped.") {}

std::string SystemErrorText(int code) {
    return std::generic_category().message(code);  // thread-safe, unlike strerror
}

}  // namespace rpq
