// What the fuzz targets share: a working folder of the process, the small fixed data that
// views are built over, the reads that touch every value, and the rule of what a finding is.
//
// A finding is anything but the library's own answer to bad input: a sanitizer report, a
// crash, a hang, an exception that is no EMorvexError, and an assertion failure (input never
// reaches an assertion), except the few assertion failures the definitions document for
// themselves (a created object without the interface of its role, a registry name not found).
// A finding prints what happened on stderr and aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "morvex/errors.h"
#include "morvex/interfaces.h"

namespace morvex::fuzz {

// The process's own folder under $TMPDIR (default /tmp), made on first use and removed when
// the process ends normally. Its path as narrow text (absolute).
const std::string& WorkFolder();

// Writes `bytes` to the file `name` in the working folder, replacing it, and returns the full
// path. Aborts (a broken environment is no finding of the input) when it cannot.
std::string WriteWorkFile(std::string_view name, std::string_view bytes);

// The fixed dBASE file "streets.dbf" in the working folder (code page 866), made on first use;
// returns its full path. Fields, in this order:
//   ID N 4, STREET C 12, HOUSE C 6, AMOUNT N 10.2, CODE N 3, PAID C 8 (yyyymmdd),
//   DAYNUM N 6 (day numbers)
// and kFixedRecordCount records, one of them deleted, some blank in some fields.
std::string FixedDbfFile();
inline constexpr int32_t kFixedRecordCount = 8;

// The bytes of FixedDbfFile(), for seeds.
std::string FixedDbfImage();

// The dBASE file of kept_index_fuzz: ID N 20 (keys that repeat, negative ones, one beyond 32
// bits, out of order) and NAME C 6, eight records.
std::string KeptIndexDataImage();
// A view over `data_file` with an index of `cls` on ID whose keys are kept in `keys_file`.
TComPtr<IMorvex> OpenKeptIndexView(const std::string& data_file, const std::string& keys_file,
                                   const char* cls);

// Whether an assertion failure is one of those that definitions document: the view and the
// composite limits check the interface of each object they create ("Assertion failure" of the
// units UMorvex and UGenericLim), a registry name that is not found ("Не нашли ..."), and an
// unknown operation of a composite or comparison limit ("Не задана операция сравнения").
bool IsDocumentedDefinitionAssertion(const EAssertionFailed& e);

// Runs `body` on one input. EMorvexError ends the run quietly, unless it is an
// EAssertionFailed that `documented` (when given) does not accept; that, and any other
// exception, is a finding.
void RunInput(const std::function<void()>& body,
              bool (*documented)(const EAssertionFailed&) = nullptr);

// Reports a finding: prints `what` on stderr and aborts.
[[noreturn]] void Finding(std::string_view what);

// Reads every field (pseudo-fields included) of every listed record of the view as text,
// integer, currency, single and variant, and every field name. A failing read of a value
// (EMorvexError, e.g. a calculated field's conversion) ends only that read.
void ReadAll(IMorvex& mx);
// The same over a table's records: its fields by index, "ruid" and "rec_time".
void ReadAll(IMorvexTable& table);

// The input as text: its bytes as they are (narrow text of the library is Windows-1251, every
// byte a character).
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace morvex::fuzz
