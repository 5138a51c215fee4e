// The code page of a dBASE file's text, and how a table finds it when it opens the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvex {

enum class TDbfCodePage { Oem866, Win1251 };

// "windows-1251" or "cp866", as messages name the page.
const char* DbfCodePageName(TDbfCodePage page);

// The page that `name` stands for, in any letter case, blanks around it ignored:
// windows-1251, cp1251 and 1251 name Windows-1251; cp866, ibm866, 866, dos and oem name code
// page 866. False for any other name.
bool DbfCodePageByName(std::string_view name, TDbfCodePage& page);

// The byte of a dBASE header that names the writer's language driver, and the page it names:
// 0xC9 Windows-1251, 0x65 and 0x26 code page 866; false for any other byte.
inline constexpr int kDbfLanguageDriverAt = 29;
bool DbfCodePageByDriver(uint8_t driver, TDbfCodePage& page);

// The code page of the dBASE file `file_name` (Windows-1251) that a table reads and writes:
// the one `encoding` names (the definition's "@encoding"; blank: none) when it is given; else
// the one named by the .cpg file beside the file (the file's name with the extension .cpg or
// .CPG), when there is one; else the one the language driver byte `driver` names; else code
// page 866. Fails with "TDBFTable.Init: кодировка \"<name>\" не известна; допустимы ..." for
// an "@encoding" that names no code page, the same message naming the .cpg file for such a
// .cpg file when no "@encoding" is given, and with the file routines' messages for a .cpg file
// that cannot be read. When a later source names another page than the one chosen, one line
// of kind kLogFailure says so.
TDbfCodePage ChooseDbfCodePage(std::string_view encoding, const std::string& file_name,
                               uint8_t driver);

}  // namespace morvex
