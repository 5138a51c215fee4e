// mxview [options] (DEFINITION.xml | FILE.dbf | URL): opens the view a definition describes (or
// one over a dBASE file, or over a server's table) and prints, counts or edits its records.
// Text leaves in UTF-8; exit status 0, 1 on a failure of the library, 2 on a bad command line.
//
// Order in one run: the registry, the definition, the marks, only-marked, the limit and sort
// texts (--where and --order-by made into them; --explain prints them and ends), the edit,
// then the look-up, the count or the records. --write-lim-index, --repair-count and --schema
// run alone: the registry, the definition, then the index file, the header or the schema.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error_text.h"
#include "morvex/dbf_file.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/lim_index_writer.h"
#include "morvex/logging.h"
#include "morvex/mapped_files.h"
#include "morvex/registry.h"
#include "morvex/text.h"
#include "morvex/version.h"
#include "morvex/xml.h"
#include "options.h"
#include "record_writer.h"
#include "schema.h"
#include "stderr_log.h"

namespace mxview {

namespace {

using morvex::EMorvexError;
using morvex::Format;
using morvex::TComPtr;
using morvex::TFieldId;
using morvex::TRecId;
using morvex::operator""_w;

// Each <view name=".." remote="0|1"> of FILE's <views>, added to the registry by name.
void RegisterViews(const std::string& file) {
  for (const morvex::TViewsFileEntry& view : morvex::ReadViewsFile(morvex::Utf8ToWin1251(file)))
    morvex::MorvexFactory()->AddMXXmlDef(view.Name, view.Definition.Get(), view.Remote);
}

std::string Ruid(morvex::IMorvex* mx, TRecId rec_id) {
  std::string ruid;
  if (!mx->GetFieldValue(rec_id, morvex::mxfRecName, morvex::vtString, &ruid)) ruid.clear();
  return morvex::Win1251ToUtf8(ruid);
}

// The "ruid" of the record that RecIdByKey finds for the value as narrow text; empty for -2.
std::string FindRuid(morvex::IMorvex* mx, const std::string& field, const std::string& value) {
  TRecId rec = mx->RecIdByKey(mx->FieldIdByName(morvex::Utf8ToWide(field)),
                              morvex::TVariant(morvex::Utf8ToWin1251(value)));
  return rec == -2 ? std::string() : Ruid(mx, rec);
}

// Edits one record as the options say, posts it and returns the posted record's "ruid".
std::string EditAndPost(morvex::IMorvex* mx, const TOptions& o) {
  mx->EditRec(o.New ? morvex::mxEditRecNew : mx->RecIdByIdx(*o.Rec));
  for (const auto& [field, value] : o.Sets)
    mx->SetFieldValue(mx->FieldIdByName(morvex::Utf8ToWide(field)),
                      morvex::TextToStore(morvex::Utf8ToWide(value)));
  return Ruid(mx, mx->PostChanges());
}

TOutputFormat FormatOf(const TOptions& o) {
  return o.Format.value_or(::isatty(STDOUT_FILENO) ? TOutputFormat::Table : TOutputFormat::Csv);
}

void PrintRecords(morvex::IMorvex* mx, const TOptions& o, std::ostream& out) {
  std::vector<TFieldId> fields;
  if (o.Ruid) fields.push_back(morvex::mxfRecName);
  if (o.Fields.empty()) {
    for (int32_t i = 0, n = mx->FieldCount(); i < n; ++i) fields.push_back(mx->FieldIdByIdx(i));
  } else {
    for (const std::string& name : o.Fields)
      fields.push_back(mx->FieldIdByName(morvex::Utf8ToWide(name)));
  }
  std::vector<std::string> names;
  std::vector<morvex::TFieldKind> kinds;
  for (TFieldId fld : fields) {
    names.push_back(morvex::WideToWin1251(mx->FieldName(fld)));
    kinds.push_back(FieldKindOf(*mx, fld));
  }

  std::unique_ptr<TRecordWriter> writer = MakeRecordWriter(FormatOf(o), out);
  writer->Begin(names, kinds);
  int64_t count = mx->RecordCount();
  if (o.Head) count = std::min(count, *o.Head);
  // A record's fields that a dBASE file holds come as its bytes in one call, unconverted; the
  // others are read as text into buffers that serve every record.
  TComPtr<morvex::IMorvexRowBytes> row_bytes = morvex::Supports<morvex::IMorvexRowBytes>(mx);
  const int32_t width = static_cast<int32_t>(fields.size());
  std::vector<std::string> texts(fields.size());
  std::vector<TCell> cells(fields.size());
  for (int32_t i = 0; i < count; ++i) {
    const TRecId rec_id = mx->RecIdByIdx(i);
    if (row_bytes)
      row_bytes->GetRowBytes(rec_id, fields.data(), width, cells.data());
    else
      for (TCell& cell : cells) cell.Held = false;
    for (size_t k = 0; k < fields.size(); ++k) {
      TCell& cell = cells[k];
      if (cell.Held) continue;
      cell.Held = mx->GetFieldValue(rec_id, fields[k], morvex::vtString, &texts[k]);
      cell.Text = texts[k];
      cell.Oem = false;
    }
    writer->Row(cells);
  }
  writer->End();
}

int Run(const TOptions& o) {
  if (o.Registry) RegisterViews(*o.Registry);
  TComPtr<morvex::IMorvex> mx = OpenSource(o.Source);
  if (o.Schema) {
    PrintSchema(*mx, FormatOf(o), std::cout);
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (o.RepairCount) {
    std::string file_name;
    std::cout << morvex::RepairDbfRecordCount(*mx.Get(), file_name) << '\n';
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (!o.WriteLimIndex.empty()) {
    std::cout << morvex::Win1251ToUtf8(morvex::WriteLimIndex(*mx.Get(), o.WriteLimIndex)) << '\n';
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (o.Marks || o.OnlyMarked) {
    TComPtr<morvex::IMorvex2> marks = morvex::Supports<morvex::IMorvex2>(mx);
    if (o.Marks) marks->SetAllMarks(morvex::Utf8ToWide(*o.Marks));
    if (o.OnlyMarked) marks->Set_ShowOnlyMarked(true);
  }
  // The texts in Windows-1251: as given, or made from --where and --order-by.
  std::optional<std::string> lim, sort;
  if (o.Lim) lim = morvex::Utf8ToWin1251(*o.Lim);
  if (o.Where) lim = LimText(*o.Where, *mx);
  if (o.Sort) sort = morvex::Utf8ToWin1251(*o.Sort);
  if (o.OrderBy) sort = SortText(*o.OrderBy, *mx);
  if (o.Explain) {
    for (const std::optional<std::string>& text : {lim, sort})
      if (text) std::cout << morvex::Win1251ToUtf8(*text) << '\n';
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  // Both texts at once where the view takes them so: a view filtered by its server asks it once.
  TComPtr<morvex::IMorvexTexts> texts = morvex::Supports<morvex::IMorvexTexts>(mx);
  if (lim && sort && texts) {
    texts->SetLimAndSortXML(morvex::Win1251ToWide(*lim), morvex::Win1251ToWide(*sort));
  } else {
    if (lim) mx->Set_LimXML(morvex::Win1251ToWide(*lim));
    if (sort) mx->Set_SortXML(morvex::Win1251ToWide(*sort));
  }
  const bool edit = o.Rec || o.New;
  if (edit) std::cout << EditAndPost(mx.Get(), o) << '\n';
  if (o.Find) std::cout << FindRuid(mx.Get(), o.Find->first, o.Find->second) << '\n';
  if (o.Count) std::cout << mx->RecordCount() << '\n';
  if (!edit && !o.Find && !o.Count) PrintRecords(mx.Get(), o, std::cout);
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

}  // namespace mxview

int main(int argc, char** argv) {
  // A write past the file size limit fails with the system's "File too large" (the post then
  // fails with its message) instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // A data file that another process cuts shorter while it is printed ends the program with a
  // message instead of SIGBUS.
  morvex::InstallMappedFileGuard("mxview: ");
  mxview::TOptions options;
  try {
    options = mxview::ParseOptions(argc, argv);
  } catch (const mxview::EUsage& e) {
    std::fprintf(stderr, "mxview: %s\n%s", e.what(), mxview::kUsage);
    return 2;
  }
  if (options.Help) {
    std::fputs(mxview::kUsage, stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("mxview %s\n", morvex::MorvexVersion());
    return 0;
  }
  if (options.Debug) morvex::SetDebugTrace(true);
  mxview::TStderrLog log(options.Debug || options.Verbose, ::isatty(STDERR_FILENO) != 0);
  morvex::ILogSink* previous = morvex::SetLogSink(&log);
  struct TRestore {
    morvex::ILogSink* Sink;
    ~TRestore() { morvex::SetLogSink(Sink); }
  } restore{previous};
  try {
    return mxview::Run(options);
  } catch (const morvex::EMorvexError& e) {
    std::cout.flush();
    log.ShowPendingFailure();
    // A failure that the library logged before raising it is on stderr already.
    if (!log.WasShown(e.Message()))
      std::fprintf(stderr, "%s\n", mxview::FailureLine(e.Message()).c_str());
  } catch (const std::exception& e) {
    std::cout.flush();
    log.ShowPendingFailure();
    std::fprintf(stderr, "mxview: %s\n", e.what());
  }
  return 1;
}
