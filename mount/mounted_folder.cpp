#include "mount/mounted_folder.h"

#include <chrono>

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

    std::promise<void> mounted;
    std::future<void> isMounted = mounted.get_future();
    std::promise<void> served;
    served_ = served.get_future().share();
    server_ = std::thread(
        [this, mountOptions, mounted = std::move(mounted), served = std::move(served)]() mutable {
            bool told = false;
            try {
                ServeFolder(folder_, *fs_, mountOptions, [&] {
                    told = true;
                    mounted.set_value();
                });
                served.set_value();
            } catch (...) {
                if (!told)
                    mounted.set_exception(std::current_exception());
                served.set_exception(std::current_exception());
            }
            if (!told)  // served and returned without ever mounting: nothing to wait for
                try {
                    mounted.set_value();
                } catch (const std::future_error&) {
                }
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
    return served_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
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
    served_.get();  // the serving thread's own error, if it had one
    return answer;
}

}  // namespace rpq
