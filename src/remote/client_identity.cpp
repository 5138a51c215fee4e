/*
 * Supplies two identifiers: a lasting one for the user and one computed afresh from the machine on
 * each call. The first comes from the settings document or, failing that, from the settings
 * storage, with a random GUID generated on demand. The second joins processor, root file system
 * and BIOS date texts; an unreadable BIOS date is tolerated, while an unreadable processor file or
 * a failed statvfs raises an error.
 */
#include "remote/client_identity.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/regional.h"
#include "morvex/storage.h"
#include "morvex/text.h"

MX_UNIT("UUserId");

namespace morvex {

namespace {

constexpr const char* kCpuInfoFile = "/proc/cpuinfo";
constexpr const char* kBiosDateFile = "/sys/class/dmi/id/bios_date";

// Draws 128 random bits, of which 122 survive: the version takes four and the variant two.
std::string NewGuidText() {
  std::random_device random;
  uint32_t words[4];
  for (uint32_t& w : words) w = random();
  TGUID g;
  g.D1 = words[0];
  g.D2 = static_cast<uint16_t>(words[1] >> 16);
  // A random GUID (version 4, RFC 4122 variant), as the platform makes them.
  g.D3 = static_cast<uint16_t>((words[1] & 0x0FFF) | 0x4000);
  for (int i = 0; i < 4; ++i) g.D4[i] = static_cast<uint8_t>(words[2] >> (8 * i));
  for (int i = 0; i < 4; ++i) g.D4[4 + i] = static_cast<uint8_t>(words[3] >> (8 * i));
  // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the fourth group
  // begins with 8, 9, A or B.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.D1, g.D2,
                g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return text;
}

// The first value of `key` in "key : value" lines.
std::string_view CpuInfoValue(std::string_view cpuinfo, std::string_view key) {
  while (!cpuinfo.empty()) {
    const size_t end = cpuinfo.find('\n');
    std::string_view line = cpuinfo.substr(0, end);
    // The npos test ends the loop after a last line without a newline: npos + 1 wraps to 0, so
    // substr would give the same text forever.
    cpuinfo = end == std::string_view::npos ? std::string_view() : cpuinfo.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && TrimView(line.substr(0, colon)) == key)
      return TrimView(line.substr(colon + 1));
  }
  return {};
}

std::string_view CutAt(std::string_view text, size_t max) {
  text = text.substr(0, text.find('\0'));
  return text.substr(0, max);
}

// Leaves `text` untouched when the file cannot be opened; an empty file succeeds with an empty
// text.
bool ReadFileText(const char* file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

}  // namespace

std::string GetUserId(IXmlNode* settings) {
  MX_ASSERT(settings);
  std::string uid = NodeAsStr(settings, "//uid", "");
  if (!uid.empty()) return uid;
  // Read and made under the storage's lock: of processes that start at once, one makes the
  // identifier and the others take it.
  return GetOrAddValueInStorage(settings, "//uid", [] {
    std::string made = NewGuidText();
    LogMsgFmt(kLogInfo, u8"uid отсутствовал, сгенерирован и сохранен новый: \"%s\""_w, {made});
    return made;
  });
}

std::string ProcessorText(std::string_view cpuinfo) {
  std::string text(CutAt(CpuInfoValue(cpuinfo, "vendor_id"), 10));
  text += CutAt(CpuInfoValue(cpuinfo, "model name"), 48);
  return text;
}

TDateTime ParseBiosDate(std::string_view text) {
  TRegionalSettings settings = RegionalSettings();
  settings.DateSeparator = '/';
  // The separator reaches the parser through the regional settings, which the scope restores on
  // return, so DateToStr in GetComputerId formats with the caller's.
  TRegionalSettingsScope scope(settings);
  TDateTime date;
  // Two-digit years first: a four-digit pattern would read "05" as the year 5.
  for (const char* pattern : {"m/d/yy", "m/d/yyyy", "yy/m/d", "yyyy/m/d"})
    if (TryStrToDateFmt(text, pattern, date)) return date;
  return TDateTime{};
}

TDateTime GetBiosDate() {
  std::string text;
  if (!ReadFileText(kBiosDateFile, text)) return TDateTime{};
  return ParseBiosDate(TrimView(text));
}

std::string GetComputerId() {
  try {
    std::string cpuinfo;
    if (!ReadFileText(kCpuInfoFile, cpuinfo))
      throw EOSError(
          Format(u8"Не могу прочитать файл \"%s\": %s"_w, {kCpuInfoFile, SysErrorMessage(errno)}));
    struct statvfs root;
    if (::statvfs("/", &root) != 0)
      throw EOSError(Format(u8"statvfs(\"/\"): %s"_w, {SysErrorMessage(errno)}));
    // Converted before cutting, so the limits of 10 and 48 count single-byte characters, not UTF-8
    // bytes.
    return ProcessorText(Utf8ToWin1251(cpuinfo)) +
           std::to_string(static_cast<unsigned long>(root.f_fsid)) + DateToStr(GetBiosDate());
  } catch (const EMorvexError& e) {
    throw EMorvexError(Format("GetComputerId: %s", {e.Message()}));
  }
}

}  // namespace morvex
