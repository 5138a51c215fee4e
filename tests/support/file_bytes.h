// Whole files as bytes, for tests and the tools beside them (make_dbf links it too, so it
// reports failures by std::runtime_error).
#pragma once

#include <string>
#include <string_view>

namespace morvex::testing {

// Writes `bytes` to `path`, replacing it; std::runtime_error when it cannot.
void WriteFileBytes(const std::string& path, std::string_view bytes);
// The file's bytes; std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace morvex::testing
