// Replacing a whole file so that a reader sees the old file or the new one, never half of one.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvex {

// Writes `bytes` to a temporary file beside `file` (a file-system path), flushes it to disk
// and renames it over `file`. With `private_folders`, missing folders of the path are created
// first, each readable by the user only (mode 0700), and the file is the user's only (0600);
// otherwise the file gets mode 0644. Returns 0, or the errno of the step that failed, the
// temporary file then removed and `file` untouched.
int ReplaceFile(const std::filesystem::path& file, std::string_view bytes, bool private_folders);

}  // namespace morvex
