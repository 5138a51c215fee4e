/*
 * Keeps a registration text file as a list of lines that is edited in memory and written back
 * whole. The constructor takes the lock and then reads; RemoveTree and Add touch only FLines, so
 * an edit that is not followed by Save leaves the file as it was. Failures to read or write the
 * file raise EOSError, while an entry the format cannot hold raises EMorvexError.
 */
#include "server/registry_file.h"

#include <cerrno>
#include <filesystem>

#include "foundation/file_open.h"
#include "foundation/file_replace.h"
#include "morvex/errors.h"
#include "morvex/morvex_client.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace morvex::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeading = "# libMorvex class registry: key=value, one a line";

[[noreturn]] void FailFile(std::string_view what, const std::string& file, int err) {
  throw EOSError(Format(u8"Не могу %s файл регистрации \"%s\": %s"_w,
                        {what, Utf8ToWin1251(file), FileErrorText(err)}));
}

}  // namespace

std::string RegistryFileName() {
  char name[4096];
  if (FAILED(MorvexRegistryFileName(name, sizeof(name))))
    throw EMorvexError(std::string(
        u8"Не могу найти файл регистрации: не заданы ни MORVEX_REGISTRY_FILE, ни XDG_CONFIG_HOME, ни HOME"_w));
  return name;
}

// FLock is built from FFileName, so FFileName has to stay declared before it. Both are ready
// before the body runs, which puts the read under the lock.
TRegistryFile::TRegistryFile(std::string file_name)
    : FFileName(std::move(file_name)), FLock(FFileName, true) {
  std::string text;
  int64_t size = 0;
  if (int err = ReadRegularFile(FFileName, kMaxDefinitionFileSize, text, size)) {
    if (err == ENOENT) return;
    if (err == EFBIG) FailFileTooLarge(Utf8ToWin1251(FFileName), size);
    FailFile(u8"прочитать"_w, FFileName, err);
  }
  // A last line without a line feed is kept, and a text that ends in one yields no extra empty
  // line.
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Save writes "\n" alone, so a file with CRLF line ends comes back with plain line feeds.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    FLines.emplace_back(line);
  }
}

int TRegistryFile::RemoveTree(std::string_view key) {
  auto below = [key](std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with('#')) return false;
    std::string_view k = line.substr(0, eq);
    // The backslash test keeps longer names apart: for the key "Lib.Doc" the line
    // "Lib.Doc\CLSID=..." goes, but "Lib.Document=..." stays, because its character 7 is 'u'.
    return SameAsciiText(k, key) || (k.size() > key.size() && k[key.size()] == '\\' &&
                                     SameAsciiText(k.substr(0, key.size()), key));
  };
  return static_cast<int>(std::erase_if(FLines, below));
}

void TRegistryFile::Add(std::string_view key, std::string_view value) {
  // A value may hold '=', since RemoveTree splits a line at the first one.
  if (key.find_first_of("=\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos)
    throw EMorvexError(Format(u8"Недопустимая запись файла регистрации: \"%s\""_w,
                              {Utf8ToWin1251(std::string(key) + "=" + std::string(value))}));
  FLines.push_back(std::string(key) + "=" + std::string(value));
}

void TRegistryFile::Save() const {
  std::string text;
  // The heading is added only when it is not the first line already, so repeated saves do not
  // stack it.
  if (FLines.empty() || FLines.front() != kHeading) text.append(kHeading).append("\n");
  for (const std::string& line : FLines) text.append(line).append("\n");

  if (int err = ReplaceFile(FFileName, text, true)) FailFile(u8"записать"_w, FFileName, err);
}

}  // namespace morvex::server
