// Dictionary packages: an archive that carries the XML files of a dictionary, unpacked once
// into a folder beside it.
//
// A package is a tar archive (plain, or compressed with gzip, bzip2 or xz) or a zip archive.
// Its regular files and folders are unpacked into the dictionary folder, keeping the paths they
// have inside the package; nothing else of an entry (owner, mode, times) is kept. Names inside
// a package are taken as UTF-8, as the archivers of Linux write them.
//
// All names crossing this header are Windows-1251 narrow texts; they reach the file system as
// UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// The dictionary folder of `package`: the package's file name followed by ".d", beside it
// ("/data/streets.tar" -> "/data/streets.tar.d"). No trailing separator; nothing is checked.
std::string DicPath(std::string_view package);

// `dir` with a trailing '/' added when it has none; the empty text stays empty.
std::string NormalDir(std::string_view dir);

// True when the file is a regular file (or a link to one); false for a folder, a missing
// file and anything else.
bool IsRegularFile(std::string_view file_name);

// What a package may unpack to unless its table says otherwise: 256 MiB in all, and no more
// than 100 times the package's own size. Every entry counts 512 bytes (a tar header) besides
// its data, so that a package of countless empty entries is bounded too.
inline constexpr int64_t kMaxUnpackedSize = int64_t{256} << 20;
inline constexpr int64_t kMaxUnpackRatio = 100;
int64_t DefaultUnpackLimit(int64_t package_size);

// Unpacks `package` into `folder` (created when missing, with its parents) and returns true,
// with `files` listing the regular files written, as paths relative to `folder` ("a/b.xml"),
// in package order. Returns false, writing nothing and leaving `files` empty, when the file
// is no package (neither a tar nor a zip archive, an empty file included). The package may
// unpack to `max_unpacked` bytes, by default DefaultUnpackLimit of its size; past that the
// unpacking stops with EMorvexError "Пакет \"<package>\" распаковывается больше чем в <n>
// байт; предел поднимает атрибут max-unpacked-size".
//
// Entries are refused, not written, and logged as failures (kind 3) with the package's and
// the entry's name: an absolute path, a path with a ".." part, a path that passes through a
// symbolic link already in the folder, and every entry that is neither a regular file nor a
// folder (symbolic and hard links, devices, pipes). A file already in the folder under an
// entry's name is replaced. Every file is written under a temporary name beside its place,
// and all are renamed into place once the whole package has been read, so that the folder
// never holds part of a package.
//
// Raises EOSError when the package cannot be opened (or is no regular file) or a file or
// folder cannot be written, EMorvexError naming the package when it is damaged after its start
// or unpacks past its limit; the temporary files and the folders this unpacking made are then
// removed, and the files that were in the folder before stay as they were.
bool ExtractPackage(std::string_view package, std::string_view folder,
                    std::vector<std::string>& files,
                    std::optional<int64_t> max_unpacked = std::nullopt);

}  // namespace morvex
