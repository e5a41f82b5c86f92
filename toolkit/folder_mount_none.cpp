// Serving folders on a system without FUSE (Windows, or a build without libfuse 3): nothing can
// be mounted, and every call says so.
#include "toolkit/errors.h"
#include "toolkit/folder_mount.h"

namespace rpq {

namespace {

constexpr const char* kNoMounts = "folders cannot be mounted on this system";

}  // namespace

bool FolderMountAvailable() {
    return false;
}

void CheckMountFolder(const std::string& folder) {
    throw EFOpenError(folder, kNoMounts);
}

void ServeFolder(const std::string& folder, FolderFileSystem&, const FolderMountOptions&,
                 const std::function<void()>&) {
    throw EFOpenError(folder, kNoMounts);
}

std::string FolderRequest(const std::string& folder, std::string_view, bool& ok) {
    ok = false;
    throw EFOpenError(folder, kNoMounts);
}

void UnmountFolder(const std::string& folder) {
    throw EFOpenError(folder, kNoMounts);
}

bool WaitForProcessEnd(int64_t, int) {
    return true;
}

}  // namespace rpq
