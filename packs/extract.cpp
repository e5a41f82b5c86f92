#include "packs/extract.h"

#include <cstdio>
#include <set>

#include "codecs/rle.h"
#include "packs/pack_format.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {

std::string PackStem(std::string_view PackPath) {
    const std::string fileName = ExtractFileName(PackPath);
    const size_t dot = fileName.find('.');
    // No '.' at all gives an empty stem, like a '.' in first place.
    return dot == std::string::npos ? std::string() : fileName.substr(0, dot);
}

std::string EntryExtension(std::string_view Name) {
    const size_t dot = Name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    if (Name.find(PathDelim, dot) != std::string_view::npos)
        return {};
    return std::string(Name.substr(dot));
}

std::string ExtensionDirName(std::string_view extension) {
    return UpperCaseUtf8(extension.empty() ? extension : extension.substr(1));
}

std::string PackDir(std::string_view TargetDir, std::string_view PackPath) {
    std::string dir(TargetDir);
    dir += PathDelim;
    dir += PackStem(PackPath);
    return dir;
}

std::string EntryPath(std::string_view TargetDir, std::string_view PackPath,
                      std::string_view Name) {
    std::string path = PackDir(TargetDir, PackPath);
    path += PathDelim;
    path += ExtensionDirName(EntryExtension(Name));
    path += PathDelim;
    path += Name;
    return path;
}

void RefuseLink(const std::string& path) {
    if (GetPathKind(path) == PathKind::Link)
        throw EFCreateError(path, "a symbolic link stands there; nothing is written through it");
}

namespace {

// Creates one directory level below the target, as extraction asks for it: a failure is left
// for the first file written there to report, but a symbolic link standing in its place is
// refused, so that nothing created under the target ends up outside it. Temporary files that a
// killed run left there are cleared away.
void CreateExtractionDir(const std::string& dir) {
    CreateDir(dir);
    RefuseLink(dir);
    RemoveStaleTemporaries(dir);
}

// Checks the whole directory before the first file is written: every name must make a file
// inside its folder and every block must lie inside the pack.
void CheckDirectory(const std::vector<TPackEntry>& directory, int64_t packSize,
                    const std::string& PackPath, const CodePage& names) {
    for (uint32_t i = 0; i < directory.size(); ++i) {
        const TPackEntry& entry = directory[i];
        if (entry.PackedSize == 0)
            continue;
        const std::string name = names.Decode(entry.EntryName());
        switch (CheckEntry(entry, packSize, name)) {
            case EntryFault::UnsafeName:
                CheckEntryName(name, PackPath);  // raises, naming entry and pack
                break;
            case EntryFault::PastEnd:
                throw EReadError(EntryLabel(i, name) + " lies past the end of the pack");
            case EntryFault::None:
                break;
        }
    }
}

}  // namespace

void ExtractPack(const std::string& PackPath, const std::string& TargetDir, TTCodec& codec,
                 Feedback& feedback, const EntryPathFn& onEntry, const ExtractOptions& options) {
    const std::string packFileName = ExtractFileName(PackPath);
    try {
        std::set<std::string> extensionDirs;  // extension folders already asked for
        MemoryStream buffer;  // stored data, then decoded data; its memory serves every entry
        FileStream pack(PackPath, FileStream::Mode::OpenRead);
        const int64_t packSize = pack.Size();

        const uint32_t count = ReadEntryCount(pack);
        feedback.Progress(0, static_cast<int64_t>(count) - 1);
        codec.Algorithm = algRLE;
        codec.RLEChunk = kRLEChunk;
        codec.RLELow = kRLELow;
        feedback.CurrentMessage("Processing " + packFileName + " ...");

        // One read for the whole directory; it fails before allocating when the count claims
        // more records than the file holds.
        const std::vector<TPackEntry> directory = ReadDirectory(pack, count);
        CheckDirectory(directory, packSize, PackPath, options.Names);

        const std::string packDir = PackDir(TargetDir, PackPath);
        // Without a stem the pack's folder is the target itself, which the user chose.
        if (!PackStem(PackPath).empty())
            CreateExtractionDir(packDir);

        for (uint32_t i = 0; i < count; ++i) {
            const TPackEntry& entry = directory[i];
            const std::string name =
                entry.PackedSize != 0 ? options.Names.Decode(entry.EntryName()) : std::string();
            if (entry.PackedSize != 0 && options.Filter && !options.Filter(name)) {
                onEntry(EntryPath(TargetDir, PackPath, name));  // named, not written
            } else if (entry.PackedSize != 0) {
                const size_t packed = static_cast<size_t>(entry.PackedSize);
                buffer.Reset();
                pack.Seek(entry.Offset);
                pack.ReadExact(buffer.Extend(packed), packed);  // inside the pack, checked above
                buffer.Seek(0);
                feedback.CurrentMessage("Decompressing " + name + " from " + packFileName + " ...");
                // Refuse what the format cannot hold before any memory is spent on it.
                try {
                    if (DecodesPastLimit(buffer.Data(), static_cast<size_t>(buffer.Size()))) {
                        throw EPackError("Entry " + QuotedName(name) + " in pack " + PackPath +
                                         " decodes to more than 2147483647 bytes");
                    }
                    codec.Decompress(buffer);
                } catch (EReadError& e) {
                    e.AddCause(EntryLabel(i, name) + " holds damaged data");
                    throw;
                }

                const std::string extensionDir = ExtensionDirName(EntryExtension(name));
                if (extensionDirs.insert(extensionDir).second && !extensionDir.empty())
                    CreateExtractionDir(packDir + PathDelim + extensionDir);
                const std::string path = EntryPath(TargetDir, PackPath, name);
                AtomicFile file(path);
                file.File().Write(buffer.Data(), static_cast<size_t>(buffer.Size()));
                file.Commit();

                feedback.Results(ExtractFileName(path) + (buffer.Size() == entry.UnpackedSize
                                                              ? " decompressed sucessfully."
                                                              : " wrong size."));
                onEntry(path);
            }
            feedback.Progress(static_cast<int64_t>(i) + 1, static_cast<int64_t>(count) - 1);
            feedback.ProcessMessages();
            if (i + 1 < count && feedback.StopRequested())
                throw EStopped();
        }
    } catch (EStopped&) {
        throw;
    } catch (Error& e) {
        e.AddPlace(packFileName, PackPath);
        throw;
    }
}

}  // namespace rpq
