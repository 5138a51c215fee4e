#include "server/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "foundation/file_replace.h"
#include "morvex/errors.h"
#include "morvex/morvex_client.h"
#include "morvex/text.h"

namespace morvex::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeading = "# libMorvex class registry: key=value, one a line";

[[noreturn]] void FailFile(std::string_view what, const std::string& file, int err) {
  throw EOSError(Format(u8"Не могу %s файл регистрации \"%s\": %s"_w,
                        {what, Utf8ToWin1251(file), SysErrorMessage(err)}));
}

}  // namespace

std::string RegistryFileName() {
  char name[4096];
  if (FAILED(MorvexRegistryFileName(name, sizeof(name))))
    throw EMorvexError(std::string(
        u8"Не могу найти файл регистрации: не заданы ни MORVEX_REGISTRY_FILE, ни XDG_CONFIG_HOME, ни HOME"_w));
  return name;
}

TRegistryFile::TRegistryFile(std::string file_name) : FFileName(std::move(file_name)) {
  struct stat st;
  if (::stat(FFileName.c_str(), &st) != 0) {
    if (errno != ENOENT) FailFile(u8"прочитать"_w, FFileName, errno);
    return;
  }
  std::ifstream in(FFileName);
  if (!in) FailFile(u8"прочитать"_w, FFileName, errno);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FLines.push_back(std::move(line));
  }
  if (in.bad()) FailFile(u8"прочитать"_w, FFileName, errno);
}

int TRegistryFile::RemoveTree(std::string_view key) {
  auto below = [key](std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with('#')) return false;
    std::string_view k = line.substr(0, eq);
    return SameAsciiText(k, key) || (k.size() > key.size() && k[key.size()] == '\\' &&
                                     SameAsciiText(k.substr(0, key.size()), key));
  };
  return static_cast<int>(std::erase_if(FLines, below));
}

void TRegistryFile::Add(std::string_view key, std::string_view value) {
  if (key.find_first_of("=\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos)
    throw EMorvexError(Format(u8"Недопустимая запись файла регистрации: \"%s\""_w,
                              {Utf8ToWin1251(std::string(key) + "=" + std::string(value))}));
  FLines.push_back(std::string(key) + "=" + std::string(value));
}

void TRegistryFile::Save() const {
  std::string text;
  if (FLines.empty() || FLines.front() != kHeading) text.append(kHeading).append("\n");
  for (const std::string& line : FLines) text.append(line).append("\n");

  if (int err = ReplaceFile(FFileName, text, true)) FailFile(u8"записать"_w, FFileName, err);
}

}  // namespace morvex::server
