// The registry file of this platform (doc/com_server.md): one "key=value" entry a line, keys
// shaped as those of the Windows registry below HKEY_CLASSES_ROOT.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_replace.h"

namespace morvex::server {

// The file's name as morvex/morvex_client.h gives it; fails when none of its variables is set.
std::string RegistryFileName();

// The lines of a registry file, changed in memory and written back whole. From reading to
// saving the object holds the registry's lock (TReplaceLock of foundation/file_replace.h), so
// that processes that register at once keep each other's lines.
class TRegistryFile {
 public:
  // Takes the lock, then reads the file; a file that does not exist gives no lines, one that
  // cannot be read (or is no regular file, or larger than 64 MiB) fails with EOSError, as does
  // a lock that another process holds for longer than the lock's wait.
  explicit TRegistryFile(std::string file_name);

  // Removes the entry `key` and every entry below it ("key\..."), ASCII letter case aside;
  // other lines (comments, other keys) stay as they are. Gives the number of lines removed.
  int RemoveTree(std::string_view key);
  // Appends an entry. A key or value holding a line break, or a key holding '=', fails.
  void Add(std::string_view key, std::string_view value);
  // Replaces the file by the lines: they go to a temporary file beside it, which is renamed
  // over it, so that readers see the old file or the new one. Creates the file's folders,
  // private to the user. Fails with EOSError naming the file.
  void Save() const;

 private:
  std::string FFileName;
  TReplaceLock FLock;
  std::vector<std::string> FLines;
};

}  // namespace morvex::server
