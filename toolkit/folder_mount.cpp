// What every served folder's file system shares, whatever serves it.
#include "toolkit/folder_mount.h"

namespace rpq {

// Reads a whole file through one Read at offset 0, sized by Facts: the stream is emptied and grown
// to that size, the handle is released, then the stream is cut to the bytes got and rewound. A
// failing Facts or Open returns before the stream is touched.
FolderErr FolderFileSystem::ReadWhole(std::string_view name, MemoryStream& into) {
    FolderFacts facts;
    if (FolderErr err = Facts(name, facts); err != FolderErr::Ok)
        return err;
    uint64_t handle = 0;
    if (FolderErr err = Open(name, false, false, handle); err != FolderErr::Ok)
        return err;
    into.Reset();
    into.SetSize(static_cast<size_t>(facts.Size));
    size_t got = 0;
    const FolderErr err =
        Read(handle, 0, std::span<uint8_t>(into.Data(), static_cast<size_t>(facts.Size)), got);
    Release(handle);
    into.SetSize(got);
    into.Seek(0);
    return err;
}

}  // namespace rpq
