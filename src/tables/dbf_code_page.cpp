/*
 * Decides in which code page the text of a dBASE file is read. ChooseDbfCodePage gathers
 * statements from the encoding attribute, the .cpg file and the driver byte in that order; the
 * first one gathered wins, and the later ones serve only to report a contradiction. The attribute
 * and the .cpg file share one table of names, while the driver byte has its own mapping.
 */
#include "tables/dbf_code_page.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/file_open.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"

namespace morvex {

namespace {

namespace fs = std::filesystem;

struct TPageName {
  std::string_view Name;
  TDbfCodePage Page;
};
// Names are compared without regard to ASCII case, so one spelling of each is enough.
constexpr TPageName kPageNames[] = {
    {"windows-1251", TDbfCodePage::Win1251}, {"cp1251", TDbfCodePage::Win1251},
    {"1251", TDbfCodePage::Win1251},         {"cp866", TDbfCodePage::Oem866},
    {"ibm866", TDbfCodePage::Oem866},        {"866", TDbfCodePage::Oem866},
    {"dos", TDbfCodePage::Oem866},           {"oem", TDbfCodePage::Oem866}};

// A .cpg file names its page in a few bytes; anything long is no such name.
constexpr int64_t kMaxCpgSize = 256;

// `where` is put straight behind the quoted name, so it is either empty or begins with a blank.
[[noreturn]] void FailUnknownName(std::string_view name, std::string_view where) {
  throw EMorvexError(Format(
      u8"TDBFTable.Init: кодировка \"%s\"%s не известна; допустимы windows-1251, cp1251, 1251 "
      u8"(Windows-1251) и cp866, ibm866, 866, dos, oem (cp866)"_w,
      {Trim(name), where}));
}

// "C9" for 0xC9.
std::string HexByte(uint8_t b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0xF]};
}

// A statement of the page: where it comes from (for the log line) and the page it names.
struct TPageStatement {
  std::string Source;
  TDbfCodePage Page = TDbfCodePage::Oem866;
};

// The statement of the .cpg file beside `file_name`, if there is one. A name it does not know
// fails when the file decides (`decides`), and is no statement otherwise.
std::optional<TPageStatement> CpgStatement(const std::string& file_name, bool decides) {
  // The table's name is Windows-1251 but the path is opened as UTF-8; messages convert it back.
  const fs::path data(Win1251ToUtf8(file_name));
  // File names are case-sensitive on Linux, so both spellings are tried; a mixed one such as
  // ".Cpg" is not found.
  for (const char* extension : {".cpg", ".CPG"}) {
    fs::path cpg = data;
    cpg.replace_extension(extension);
    std::string bytes;
    int64_t size = 0;
    const int err = ReadRegularFile(cpg, kMaxCpgSize, bytes, size);
    // Only a missing file leads on to the next spelling. Any other error fails the call, even when
    // the encoding attribute has already decided.
    if (err == ENOENT) continue;
    const std::string cpg_name = Utf8ToWin1251(cpg.string());
    if (err == EFBIG) FailFileTooLarge(cpg_name, size);
    if (err != 0) FailOpenFile(cpg_name, err);
    TPageStatement statement{Format(u8"файл \"%s\""_w, {cpg_name}), TDbfCodePage::Oem866};
    if (DbfCodePageByName(bytes, statement.Page)) return statement;
    if (decides) FailUnknownName(bytes, Format(u8" файла \"%s\""_w, {cpg_name}));
    // The first .cpg file found settles the search: after an unknown name in it the other spelling
    // is not tried.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const char* DbfCodePageName(TDbfCodePage page) {
  return page == TDbfCodePage::Win1251 ? "windows-1251" : "cp866";
}

// On false `page` keeps its value, so callers must test the result before using it.
bool DbfCodePageByName(std::string_view name, TDbfCodePage& page) {
  const std::string_view trimmed = TrimView(name);
  for (const TPageName& known : kPageNames)
    if (SameAsciiText(trimmed, known.Name)) {
      page = known.Page;
      return true;
    }
  return false;
}

bool DbfCodePageByDriver(uint8_t driver, TDbfCodePage& page) {
  switch (driver) {
    case 0xC9:
      page = TDbfCodePage::Win1251;
      return true;
    case 0x65:
    case 0x26:
      page = TDbfCodePage::Oem866;
      return true;
    default:
      return false;
  }
}

TDbfCodePage ChooseDbfCodePage(std::string_view encoding, const std::string& file_name,
                               uint8_t driver) {
  // Every source that says something, the one that decides first.
  std::vector<TPageStatement> statements;
  if (!TrimView(encoding).empty()) {
    TPageStatement statement;
    statement.Source = u8"атрибут encoding"_w;
    if (!DbfCodePageByName(encoding, statement.Page)) FailUnknownName(encoding, "");
    statements.push_back(std::move(statement));
  }
  // The .cpg file decides exactly when the attribute gave no statement, that is, while the list is
  // still empty.
  if (std::optional<TPageStatement> cpg = CpgStatement(file_name, statements.empty()))
    statements.push_back(std::move(*cpg));
  TPageStatement by_driver{Format(u8"байт драйвера языка 0x%s"_w, {HexByte(driver)}),
                           TDbfCodePage::Oem866};
  if (DbfCodePageByDriver(driver, by_driver.Page)) statements.push_back(std::move(by_driver));
  // Nothing names a page, so the default is taken without a log line.
  if (statements.empty()) return TDbfCodePage::Oem866;

  const TPageStatement& chosen = statements.front();
  // The first element is the chosen one itself and never differs. With encoding "cp866", a .cpg
  // file saying "1251" and driver byte 0xC9, the list is 866, 1251, 1251: the result is code page
  // 866, and the log line names the .cpg file.
  for (const TPageStatement& other : statements)
    if (other.Page != chosen.Page) {
      LogMsgFmt(
          kLogFailure,
          u8"TDBFTable.Init: файл \"%s\" читается в кодировке %s (%s), хотя %s указывает %s"_w,
          {file_name, DbfCodePageName(chosen.Page), chosen.Source, other.Source,
           DbfCodePageName(other.Page)});
      // One contradiction is enough; further sources that disagree are not logged.
      break;
    }
  return chosen.Page;
}

}  // namespace morvex
