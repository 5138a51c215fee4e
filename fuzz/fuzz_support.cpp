/*
 * Gives the fuzz targets one temporary folder, fixed dBASE images and views over them, and sorts
 * the end of a run into a quiet refusal or an abort. A target writes its input with WriteWorkFile,
 * opens something over it inside RunInput, and hands the result to ReadAll, which asks for each
 * value in seven forms. The folder and the path of the fixed data file are function statics, so
 * they last from first use to normal exit. Failing to make the folder or to write a file leaves
 * through BrokenEnvironment instead of RunInput's exception rules.
 */
#include "fuzz_support.h"

#include <stdlib.h>  // mkdtemp

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/variant.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"

namespace morvex::fuzz {

namespace {

[[noreturn]] void BrokenEnvironment(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  // _Exit runs no exit handlers or static destructors and, unlike the abort in Finding, raises no
  // signal, so the input at hand is not kept as a crash.
  std::_Exit(2);
}

// Made on first use, removed with everything in it at normal exit.
class TWorkFolder {
 public:
  TWorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvex-fuzz-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
    // `pattern` holds the folder's real name only after the call.
    if (!::mkdtemp(pattern.data())) BrokenEnvironment("cannot make a folder like " + pattern);
    FPath = pattern;
  }
  ~TWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

testing::TDbfLayout FixedSpec() {
  testing::TDbfLayout layout;
  // PAID and DAYNUM name the same day where both hold a date, as 20240115 and 45306 in the first
  // record; the last record breaks this with "xx" and -1. CODE stays within 0 to 255 because
  // make_corpus indexes it as a byte. Adding a record also means changing kFixedRecordCount and
  // the sizes in make_corpus's limit index dictionary.
  layout.Fields = {{"ID", 'N', 4},   {"STREET", 'C', 12}, {"HOUSE", 'C', 6}, {"AMOUNT", 'N', 10, 2},
                   {"CODE", 'N', 3}, {"PAID", 'C', 8},    {"DAYNUM", 'N', 6}};
  layout.Records = {
      {"1", std::string(u8"Ленина"_w), "12", "1500.50", "7", "20240115", "45306"},
      {"2", std::string(u8"Мира"_w), std::string(u8"3а"_w), "99.90", "200", "20231231", "45291"},
      {"3", "Main", "100", "0.00", "0", "", ""},
      {"4", std::string(u8"Садовая"_w), "7", "12.00", "255", "20240301", "45352"},
      {"5", std::string(u8"Ёлочная"_w), std::string(u8"стр. 1"_w), "4.50", "", "19991231", "36525"},
      {"", "", "", "", "", "", ""},
      {"7", std::string(u8"Мира"_w), "10", "-5.50", "12", "20000229", "36585"},
      {"8", std::string(u8"ленина"_w), "2", "5.00", "1", "xx", "-1"},
  };
  layout.Deleted = {6};
  return layout;
}

}  // namespace

const std::string& WorkFolder() {
  static TWorkFolder folder;
  return folder.Path();
}

std::string WriteWorkFile(std::string_view name, std::string_view bytes) {
  const std::string path = WorkFolder() + "/" + std::string(name);
  try {
    testing::WriteFileBytes(path, bytes);
  } catch (const std::exception& e) {
    // Caught here because RunInput would count a plain std::exception as a finding of the input.
    BrokenEnvironment(e.what());
  }
  return path;
}

std::string FixedDbfImage() { return testing::DbfImage(FixedSpec()); }

std::string KeptIndexDataImage() {
  testing::TDbfLayout layout;
  layout.Fields = {{"ID", 'N', 20}, {"NAME", 'C', 6}};
  layout.Records = {{"5", "a"}, {"-3", "b"}, {"5", "c"}, {"12345678901234", "d"},
                    {"0", "e"}, {"7", "f"},  {"2", "g"}, {"-9223372036854775808", "h"}};
  return testing::DbfImage(layout);
}

TComPtr<IMorvex> OpenKeptIndexView(const std::string& data_file, const std::string& keys_file,
                                   const char* cls) {
  TComPtr<IXmlNode> node =
      CreateDOMDocument(R"(<morvex class="MX.Morvex" can-add-rec="1"><table class="MX.DBFTable"/>)"
                        R"(<indexes><index on-field="id"/></indexes></morvex>)")
          ->DocumentElement();
  NodeOrDie(node.Get(), "table")->SetAttribute("file", data_file);
  TComPtr<IXmlNode> index = NodeOrDie(node.Get(), "indexes/index");
  index->SetAttribute("class", cls);
  index->SetAttribute("index-file", keys_file);
  TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(node.Get()));
  if (!mx) Finding("the view's class gives no view");
  return mx;
}

std::string FixedDbfFile() {
  // Written once per process, so a target that changed this file would change it for all later
  // inputs.
  static const std::string path = WriteWorkFile("streets.dbf", FixedDbfImage());
  return path;
}

bool IsDocumentedDefinitionAssertion(const EAssertionFailed& e) {
  const std::string& m = e.Message();
  // rfind with position 0 tests only the start of the message. The Russian prefixes go through _w
  // because Message() is in the library's narrow encoding.
  auto starts = [&](std::string_view prefix) { return m.rfind(prefix, 0) == 0; };
  return starts("Assertion failure (UMorvex, line ") ||
         starts("Assertion failure (UGenericLim, line ") || starts(std::string(u8"Не нашли "_w)) ||
         starts(std::string(u8"Не задана операция сравнения (UGenericLim, line "_w));
}

void Finding(std::string_view what) {
  std::fprintf(stderr, "\n== finding: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

void RunInput(const std::function<void()>& body, bool (*documented)(const EAssertionFailed&)) {
  try {
    body();
  } catch (const EAssertionFailed& e) {
    // Without `documented`, each assertion failure is a finding. This handler stands before the
    // one for EMorvexError because an EAssertionFailed is also an EMorvexError and the first
    // matching handler wins.
    if (!documented || !documented(e)) Finding(std::string("EAssertionFailed: ") + e.MessageUtf8());
  } catch (const EMorvexError&) {
    // The library's answer to bad input.
  } catch (const std::exception& e) {
    Finding(std::string("exception that is no EMorvexError: ") + e.what());
  } catch (...) {
    Finding("exception of an unknown type");
  }
}

namespace {

// One read in every value form; only EMorvexError of a single read is an answer, and it ends
// only that read.
template <class Read>
void EveryForm(Read read) {
  std::string text;
  int32_t integer = 0;
  int64_t integer64 = 0;
  TCurrency currency;
  float single = 0;
  std::u16string wide;
  TVariant variant;
  // The two arrays run in parallel: `read` gets an untyped pointer, so types[i] must name the type
  // of the variable that targets[i] points to, or a value is written over the wrong kind of
  // object.
  void* targets[] = {&text, &integer, &integer64, &currency, &single, &wide, &variant};
  const int32_t types[] = {vtString, vtInteger,    vtInt64,  vtCurrency,
                           vtSingle, vtWideString, vtVariant};
  for (size_t i = 0; i < std::size(types); ++i) {
    try {
      read(types[i], targets[i]);
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const EMorvexError&) {
    }
  }
}

}  // namespace

void ReadAll(IMorvex& mx) {
  const int32_t fields = mx.FieldCount();
  std::vector<TFieldId> ids;
  for (int32_t i = 0; i < fields; ++i) {
    ids.push_back(mx.FieldIdByIdx(i));
    std::u16string name;
    mx.GetFieldName(ids.back(), name);
  }
  // The pseudo-fields join after the name loop, so their values are read but their names are not
  // asked for.
  ids.push_back(mxfRecName);
  ids.push_back(mxfRecTime);
  const int32_t records = mx.RecordCount();
  for (int32_t pos = 0; pos < records; ++pos) {
    const TRecId rec = mx.RecIdByIdx(pos);
    for (TFieldId fld : ids)
      EveryForm([&](int32_t type, void* out) { mx.GetFieldValue(rec, fld, type, out); });
  }
}

void ReadAll(IMorvexTable& table) {
  const int32_t fields = table.FieldCount();
  for (int32_t i = 0; i < fields; ++i) table.FieldName(i);
  const int32_t records = table.RecordCount();
  std::vector<int32_t> indexes = {mxfRecName, mxfRecTime};
  for (int32_t fld = 0; fld < fields; ++fld) indexes.push_back(fld);
  for (int32_t rec = 0; rec < records; ++rec)
    for (int32_t fld : indexes)
      EveryForm([&](int32_t type, void* out) { table.GetFieldValue(rec, fld, type, out); });
}

}  // namespace morvex::fuzz
