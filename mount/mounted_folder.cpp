#include "mount/mounted_folder.h"

#include <future>

#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/held_files.h"

namespace rpq {

std::string FreeMountFolder(const std::string& base, const std::string& packPath) {
    const std::string name = ExtractFileName(packPath);
    for (int n = 1;; ++n) {
        std::string folder = base + PathDelim + name;
        if (n > 1)
            folder += " (" + std::to_string(n) + ")";
        const PathKind kind = GetPathKind(folder);
        if (kind == PathKind::Missing)
            return folder;
        bool read = false;
        if (kind == PathKind::Directory && FolderNames(folder, &read).empty() && read)
            return folder;
    }
}

MountedFolder::MountedFolder(const std::string& packPath, const std::string& folder,
                             const PackFolderOptions& options)
    : pack_(packPath), folder_(folder), fs_(OpenPackFolder(packPath, options)) {
    std::string cause;
    if (!DirectoryExists(folder_) && !ForceDirectories(folder_, &cause))
        throw EFCreateError("Cannot create folder " + folder_ +
                            (cause.empty() ? "" : ": " + cause));

    FolderMountOptions mountOptions;
    mountOptions.ReadOnly = options.ReadOnly;
    mountOptions.Foreground = true;      // a thread of this process serves it
    mountOptions.HandleSignals = false;  // the program's signals stay the program's
    mountOptions.Source = packPath;

    // Set once: when the folder is mounted, or with what kept it from being mounted (nothing when
    // ServeFolder returned without mounting).
    std::promise<void> mounted;
    std::future<void> isMounted = mounted.get_future();
    server_ = std::thread([this, mountOptions, mounted = std::move(mounted)]() mutable {
        bool told = false;
        try {
            ServeFolder(folder_, *fs_, mountOptions, [&] {
                told = true;
                mounted.set_value();
            });
        } catch (...) {
            error_ = std::current_exception();
        }
        // Ended before a constructor still waiting hears of it, so that Mounted() is false then.
        serving_ = false;
        if (told)
            return;
        if (error_)
            mounted.set_exception(error_);
        else
            mounted.set_value();
    });
    try {
        isMounted.get();
    } catch (...) {
        server_.join();
        throw;
    }
}

MountedFolder::~MountedFolder() {
    if (Mounted()) {
        try {
            UnmountFolder(folder_);
        } catch (const Error&) {
            // Busy or gone: the serving thread still ends when the folder goes.
        }
    }
    if (server_.joinable())
        server_.join();
}

bool MountedFolder::Mounted() const {
    return serving_;
}

std::string MountedFolder::Sync() {
    std::string answer;
    if (fs_->Request("sync", answer) != FolderErr::Ok)
        throw Error(answer);
    return answer;
}

std::string MountedFolder::Close() {
    std::string answer = Mounted() ? Sync() : std::string();
    if (Mounted())
        UnmountFolder(folder_);
    server_.join();
    if (error_)  // the serving thread's own error
        std::rethrow_exception(error_);
    return answer;
}

}  // namespace rpq
