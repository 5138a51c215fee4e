// The dBASE file as the table reads and writes it. All integers little-endian.
//
//   offset 0   dbf_header, 32 bytes: +4 RecordCount (uint32, only appends read and raise it),
//              +8 header length (uint16, the offset of record 0), +10 record length (uint16),
//              +29 language driver (the code page when nothing else names it); the other
//              bytes are kept as they are.
//   offset 32k descriptor k = 1 .. (header length - 33) div 32, up to the first that begins
//              with the 0x0D mark, 32 bytes: +0 name (11 bytes up to the first NUL, trimmed, in
//              the file's code page), +11 type letter, +16 field length (uint8), +17 decimal
//              places (uint8). Nothing else is read: the bytes behind the mark up to the header
//              length (a FoxPro backlink) are skipped.
//   records    record i at header length + i * record length: the flag byte (field "_", "*"
//              for deleted), then the fields in descriptor order. Only whole records count;
//              a trailing 0x1A or a partial record does not.
//
// The type letter decides what a write takes (dbf_values.h), and what reads as no value: a
// numeric field of '*' only, a date field of '0' only, as GDAL and shapelib mark one.
#include "tables/dbf_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/file_open.h"
#include "foundation/little_endian.h"
#include "foundation/plain_numbers.h"
#include "foundation/registration.h"
#include "foundation/structure_epoch.h"
#include "morvex/dbf_file.h"
#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "tables/dbf_code_page.h"
#include "tables/dbf_values.h"

MX_UNIT("UDbfTable");

namespace morvex {

namespace {

constexpr int32_t kHeaderSize = 32;
constexpr int kRecordCountAt = 4;
constexpr int kHeaderLengthAt = 8;
constexpr int kRecordLengthAt = 10;
constexpr int32_t kDescriptorSize = 32;
constexpr int kDescriptorNameSize = 11;
constexpr int kDescriptorTypeAt = 11;
constexpr int kDescriptorLengthAt = 16;
constexpr int kDescriptorDecimalsAt = 17;
constexpr char kDescriptorsEnd = 0x0D;
constexpr char kDbfFileTerminator = 0x1A;

// The fill with which other writers mark a field of type `type` as empty.
char NullFill(char type) {
  switch (type) {
    case 'N':
    case 'F':
      return '*';
    case 'D':
      return '0';
    default:
      return 0;
  }
}

std::string SmallHeaderMessage(const char* method, const TFileMapView& view) {
  return Format(
      u8"%s.%s: размер файла \"%s\" (%d) меньше размера ожидаемого малого dbf-заголовка (%d)"_w,
      {"TDBFTable", method, view.FileName(), view.Size(), kHeaderSize});
}

std::string BeyondEndMessage(const char* method, int32_t rec_idx, const std::string& file_name,
                             int64_t size) {
  return Format(u8"%s.%s: запись %d лежит за концом файла \"%s\" (%d)"_w,
                {"TDBFTable", method, rec_idx, file_name, static_cast<long long>(size)});
}

// SetOutValue of code page 866 text, converted in a buffer on the stack first (a field is at
// most 255 bytes long, its length being one byte of the descriptor). Out of line, so that the
// buffer weighs on this rare way only.
[[gnu::noinline]] bool SetOutOemValue(std::string_view text, int32_t value_type, void* fld_value) {
  char converted[std::numeric_limits<uint8_t>::max()];
  std::memcpy(converted, text.data(), text.size());
  OemToAnsiInPlace(converted, text.size());
  return SetOutValue(std::string_view(converted, text.size()), value_type, fld_value);
}

// A failed system call of a post: "TDBFTable.PostChanges: <call> failed: <system message>".
void CheckPost(int err, std::string_view call) {
  if (err == 0) return;
  std::string message = "TDBFTable.PostChanges: ";
  message += call;
  message += " failed: ";
  message += SysErrorMessage(err);
  throw EOSError(std::move(message));
}

}  // namespace

TDBFTable::TDBFTable() : FOpenPostFile(OpenPostFile) {}

TDBFTable::~TDBFTable() = default;

bool TDBFTable::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexTable, IMorvexFieldKinds, IXMLDefinable, IVersionedDataFile,
                 IDbfHeaderRepair, IDbfRecords>(this, iid, obj) ||
         TInterfacedObject::QueryInterface(iid, obj);
}

// --- Opening ----------------------------------------------------------------------------

void TDBFTable::Init(IInterface* xml_def) {
  StructureChanged();  // the fields' places may change
  SetView(nullptr);
  SetEditRec(nullptr, mxEditRecNone);
  FFields.Clear();
  FHeaderLength = 0;
  FRecords.Length = 0;
  FRecords.Count = 0;
  TComPtr<IXmlNode> node = Supports<IXmlNode>(xml_def);
  MX_ASSERT(node);
  FRevision = ReadRevision(node.Get());
  NodeOrDie(node.Get(), "@file");
  auto view = std::make_unique<TFileMapView>(GetNodeAsFileName(node.Get(), "@file", ""));

  const int32_t header_length = MappedHeaderLength(*view, "Init");
  if (view->Size() < header_length)
    throw EMorvexError(Format(
        u8"%s.%s: размер файла \"%s\" (%d) меньше размера ожидаемого большого dbf-заголовка (%d)"_w,
        {ClassName(), "Init", view->FileName(), view->Size(), header_length}));
  const char* header = view->Access(0, kHeaderSize);
  const int32_t record_length = LoadLE16(header + kRecordLengthAt);
  FRecords.Win1251 = ChooseDbfCodePage(NodeAsStr(node.Get(), "@encoding", ""), view->FileName(),
                                       static_cast<uint8_t>(header[kDbfLanguageDriverAt])) ==
                     TDbfCodePage::Win1251;

  FFields.Put("_", TDbfFieldDef{0, 1});
  int32_t offset = 1;
  // Every counted descriptor ends before the header length, which the file holds. The list
  // ends at its mark: what follows it (a FoxPro backlink, padding) is no descriptor.
  const int32_t descriptors = (header_length - 33) / kDescriptorSize;
  for (int32_t k = 1; k <= descriptors; ++k) {
    const char* d = view->Access(int64_t{k} * kDescriptorSize, kDescriptorSize);
    if (d[0] == kDescriptorsEnd) break;
    const char* nul = std::find(d, d + kDescriptorNameSize, '\0');
    std::string name = Trim(std::string_view(d, nul - d));
    if (!FRecords.Win1251) OemToAnsiInPlace(name.data(), name.size());
    const char type = d[kDescriptorTypeAt];
    const int32_t length = static_cast<uint8_t>(d[kDescriptorLengthAt]);
    FFields.Put(name, TDbfFieldDef{offset, length, type,
                                   static_cast<uint8_t>(d[kDescriptorDecimalsAt]), NullFill(type)});
    offset += length;
  }
  if (offset > record_length)
    throw EMorvexError(
        Format(u8"сумма размеров полей записи (%d) не совпадает с размером всей записи (%d)"_w,
               {offset, record_length}));

  FHeaderLength = header_length;
  FRecords.Length = record_length;
  FRecords.Count = CountRecords(*view, header_length);
  SetView(std::move(view));
}

bool TDBFTable::GetDataFileAndRevision(std::string& file_name, int32_t& revision) {
  if (!FView || !FRevision) return false;
  file_name = FView->FileName();
  revision = *FRevision;
  return true;
}

int32_t TDBFTable::MappedHeaderLength(const TFileMapView& view, const char* method) const {
  if (!view.CanAccess(0, kHeaderSize)) throw EMorvexError(SmallHeaderMessage(method, view));
  return LoadLE16(view.Access(0, kHeaderSize) + kHeaderLengthAt);
}

int32_t TDBFTable::CountRecords(const TFileMapView& view, int32_t header_length) const {
  // A file cut below its header length (possible only at a refresh) holds no record.
  return std::max(0, (view.Size() - header_length) / FRecords.Length);
}

void TDBFTable::Refresh() {
  MX_ASSERT(FView);
  // The mapping is shared and shows what writers put into the file, so the same file at the
  // same size is not mapped again. A file that cannot be opened any more leaves the old
  // mapping, whose file lives on while it is mapped. A file that opens replaces the old mapping
  // even when it holds no header: the old one may reach past the end of a file that was cut.
  if (!FView->Unchanged()) SetView(std::make_unique<TFileMapView>(FView->FileName()));
  FRecords.Count = 0;
  FRecords.Count = CountRecords(*FView, MappedHeaderLength(*FView, "Refresh"));
}

// --- Reading ----------------------------------------------------------------------------

std::u16string TDBFTable::FieldName(int32_t fld_idx) {
  if (fld_idx < 0 || fld_idx >= FieldCount())
    throw EMorvexError(Format(u8"Неправильный номер поля (%d из %d)"_w, {fld_idx, FieldCount()}));
  return Win1251ToWide(FFields[fld_idx].Key);
}

bool TDBFTable::GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) {
  int32_t pos;
  if (!FFields.Find(WideToWin1251(fld_name), pos)) return false;
  fld_idx = pos;
  return true;
}

bool TDBFTable::GetFieldPlace(int32_t fld_idx, TDbfFieldDef& place) {
  if (fld_idx < 0 || fld_idx >= FFields.Count()) return false;
  place = FFields[fld_idx].Value;
  return true;
}

bool TDBFTable::GetFieldKind(int32_t fld, TFieldKind& kind) {
  if (fld < 0 || fld >= FFields.Count()) return false;
  const TDbfFieldDef& def = FFields[fld].Value;
  const bool number = def.Type == 'N' || def.Type == 'F';
  kind = !number ? TFieldKind::Text : def.Decimals ? TFieldKind::Decimal : TFieldKind::Integer;
  return true;
}

bool TDBFTable::GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) {
  int32_t v;
  if (!TryStrToInt(WideToWin1251(ruid), v) || v == -1) return false;
  rec_idx = v;
  return true;
}

bool TDBFTable::GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                              void* fld_value) {
  if (fld_idx == mxfRecName)
    return rec_idx != mxEditRecNew && SetOutValue(rec_idx, value_type, fld_value);
  if (FEditRec && rec_idx == FEditRecIdx)
    return ReadField(FEditRec->Buffer.data(), fld_idx, value_type, fld_value);
  MX_ASSERT(rec_idx >= 0 && rec_idx < FRecords.Count);
  const char* record = MappedRecord(rec_idx);
  return record && ReadField(record, fld_idx, value_type, fld_value);
}

void TDBFTable::SetView(std::unique_ptr<TFileMapView> view) {
  FView = std::move(view);
  FRecords.Mapped = 0;
  FRecords.Header = {};
  FRecords.FileSize = FView ? FView->Size() : 0;
  if (FView && FView->CanAccess(0, FHeaderLength) && FHeaderLength > 0)
    FRecords.Header = std::string_view(FView->Access(0, FHeaderLength), FHeaderLength);
  if (FView && FView->Size() > FHeaderLength) {
    FRecords.Mapped = (FView->Size() - FHeaderLength) / FRecords.Length;
    FRecords.First = FView->Access(FHeaderLength, int64_t{FRecords.Mapped} * FRecords.Length);
  }
}

const char* TDBFTable::MappedRecord(int32_t rec_idx) const {
  if (rec_idx < 0 || rec_idx >= FRecords.Mapped) return nullptr;
  return FRecords.First + int64_t{rec_idx} * FRecords.Length;
}

bool TDBFTable::ReadField(const char* record, int32_t fld_idx, int32_t value_type,
                          void* fld_value) {
  if (fld_idx < 0 || fld_idx >= FFields.Count()) return false;
  const TDbfFieldDef& def = FFields[fld_idx].Value;
  const std::string_view field =
      DbfFieldBytes(std::string_view(record + def.Offset, def.Length), def.NullFill);
  // Numbers that scans and orderings ask for are read where they lie, blanks and all. What
  // these readings take is ASCII, which both code pages hold alike.
  if (value_type == vtInteger && TryReadPlainInt(field, *static_cast<int32_t*>(fld_value)))
    return true;
  int32_t plain;
  if (value_type == vtInt64 && TryReadPlainInt(field, plain)) {
    *static_cast<int64_t*>(fld_value) = plain;
    return true;
  }
  if (value_type == vtCurrency && TryReadPlainCurr(field, RegionalSettings().DecimalSeparator,
                                                   *static_cast<TCurrency*>(fld_value)))
    return true;
  const std::string_view text = TrimView(field);
  // Converted where it lands: in the caller's text, or for numbers in a buffer of their own.
  if (value_type == vtString && !FRecords.Win1251) {
    AssignOemToAnsi(*static_cast<std::string*>(fld_value), text);
    return true;
  }
  // The two code pages share the ASCII half: numbers and dates are read where they lie, the
  // integers of scans straight away.
  if (FRecords.Win1251 || IsAscii(text)) {
    if (value_type == vtInteger) return TryStrToInt(text, *static_cast<int32_t*>(fld_value));
    return SetOutValue(text, value_type, fld_value);
  }
  return SetOutOemValue(text, value_type, fld_value);
}

// --- Editing ----------------------------------------------------------------------------

void TDBFTable::SetEditRec(std::unique_ptr<TDbfEditRec> rec, int32_t rec_idx) {
  FEditRec = std::move(rec);
  FEditRecIdx = rec_idx;
  FRecords.InEdit = FEditRec ? rec_idx : mxEditRecNone;
}

void TDBFTable::EditRec(int32_t rec_idx) {
  SetEditRec(nullptr, mxEditRecNone);
  auto rec = std::make_unique<TDbfEditRec>();
  if (rec_idx == mxEditRecNew) {
    rec->Buffer.assign(FRecords.Length, ' ');
  } else {
    MX_ASSERT(rec_idx >= 0 && rec_idx < FRecords.Count);
    const char* bytes = MappedRecord(rec_idx);
    if (!bytes)
      throw EMorvexError(BeyondEndMessage("EditRec", rec_idx, FView->FileName(), FView->Size()));
    rec->Position = FHeaderLength + int64_t{rec_idx} * FRecords.Length;
    rec->Buffer.assign(bytes, FRecords.Length);
  }
  SetEditRec(std::move(rec), rec_idx);
}

void TDBFTable::CancelChanges() { SetEditRec(nullptr, mxEditRecNone); }

void TDBFTable::SetFieldValue(int32_t fld_idx, const TVariant& fld_value) {
  MX_ASSERT(FEditRec);
  if (fld_idx < 0 || fld_idx >= FieldCount()) return;
  const auto& field = FFields[fld_idx];
  WriteDbfField(fld_value, field.Key, field.Value,
                FRecords.Win1251 ? TDbfCodePage::Win1251 : TDbfCodePage::Oem866,
                FEditRec->Buffer.data() + field.Value.Offset);
}

std::unique_ptr<IPostFile> TDBFTable::OpenForWriting(const char* method) {
  const std::string& file_name = FView->FileName();
  int err = 0;
  std::unique_ptr<IPostFile> file = FOpenPostFile(file_name, err);
  if (!file)
    throw EOSError(Format(u8"%s.%s: Не удалось открыть файл \"%s\": %s"_w,
                          {ClassName(), method, file_name, FileErrorText(err)}));
  return file;
}

int32_t TDBFTable::PostChanges() {
  MX_ASSERT(FEditRec);
  MX_ASSERT(FView);
  std::unique_ptr<IPostFile> file = OpenForWriting("PostChanges");
  const int32_t result = FEditRec->Position ? PostInPlace(*file) : PostAppend(*file);
  file.reset();
  SetEditRec(nullptr, mxEditRecNone);
  return result;
}

// A post never writes behind the end of the file: in a file that was cut shorter since it was
// mapped, the gap would fill with zero bytes, records that nobody wrote.
int64_t TDBFTable::PostFileSize(IPostFile& file) {
  int64_t size = 0;
  CheckPost(file.Size(size), "Windows.GetFileSize");
  return size;
}

int32_t TDBFTable::PostInPlace(IPostFile& file) {
  const int64_t position = *FEditRec->Position;
  const int64_t size = PostFileSize(file);
  if (size < position + FRecords.Length)
    throw EMorvexError(BeyondEndMessage("PostChanges", FEditRecIdx, FView->FileName(), size));
  CheckPost(file.Seek(position), "Windows.SetFilePointer(" + std::to_string(position) + ")");
  CheckPost(file.Write(FEditRec->Buffer.data(), FRecords.Length),
            "Windows.WriteFile(" + std::to_string(FRecords.Length) + ")");
  return FEditRecIdx;
}

int32_t TDBFTable::PostAppend(IPostFile& file) {
  // The header's count is the authority: records that another writer appended since this
  // table counted are kept, and the new record goes behind them.
  char header[kHeaderSize] = {};
  size_t done;  // a short header is taken as read: its missing bytes count as zeros
  CheckPost(file.Read(header, kHeaderSize, done), "Windows.ReadFile(dbf_header)");
  const uint32_t header_count = LoadLE32(header + kRecordCountAt);
  if (FRecords.Count > int64_t{header_count})
    throw EMorvexError(
        Format("%s.%s: : dbf_header.RecordCount < FRecordCount", {ClassName(), "PostChanges"}));
  const int64_t position = FHeaderLength + int64_t{header_count} * FRecords.Length;
  CheckPost(file.Seek(position), "Windows.SetFilePointer(" + std::to_string(position) + ")");
  // The records the header counts lie in front of the new one; a file cut shorter lacks some.
  const int64_t size = PostFileSize(file);
  if (size < position)
    throw EMorvexError(
        Format(u8"%s.%s: в файле \"%s\" (%d байт) нет всех %d записей, которые "
               u8"насчитывает его заголовок"_w,
               {ClassName(), "PostChanges", FView->FileName(), static_cast<long long>(size),
                static_cast<long long>(header_count)}));
  // The move succeeded, so the count addresses a byte of a mappable file and fits.
  FRecords.Count = static_cast<int32_t>(header_count);
  CheckPost(file.Write(FEditRec->Buffer.data(), FRecords.Length),
            "Windows.WriteFile(" + std::to_string(FRecords.Length) + ")");
  CheckPost(file.Write(&kDbfFileTerminator, 1), "Windows.WriteFile(DbfFileTerminator)");
  CheckPost(file.Seek(0), "Windows.SetFilePointer(FILE_BEGIN)");
  StoreLE32(header + kRecordCountAt, static_cast<uint32_t>(FRecords.Count) + 1);
  CheckPost(file.Write(header, kHeaderSize), "Windows.WriteFile(dbf_header)");
  ++FRecords.Count;
  const int32_t appended = FRecords.Count - 1;
  Refresh();  // still under the lock, so the count it finds includes no later append
  return appended;
}

// --- Mending the header ------------------------------------------------------------------

int32_t TDBFTable::RepairRecordCount(std::string& file_name) {
  MX_ASSERT(FView);
  file_name = FView->FileName();
  std::unique_ptr<IPostFile> file = OpenForWriting("RepairRecordCount");
  auto check = [](int err, std::string_view call) {
    if (err != 0)
      throw EOSError(
          Format("TDBFTable.RepairRecordCount: %s failed: %s", {call, SysErrorMessage(err)}));
  };
  // The header as the file has it now, whatever this table read at Init.
  char header[kHeaderSize] = {};
  size_t done = 0;
  check(file->Read(header, kHeaderSize, done), "Windows.ReadFile(dbf_header)");
  const int32_t header_length = LoadLE16(header + kHeaderLengthAt);
  const int32_t record_length = LoadLE16(header + kRecordLengthAt);
  if (done < static_cast<size_t>(kHeaderSize) || record_length == 0)
    throw EMorvexError(
        Format(u8"%s.%s: заголовок файла \"%s\" не задает длину записи: нечего пересчитывать"_w,
               {ClassName(), "RepairRecordCount", file_name}));
  int64_t size = 0;
  check(file->Size(size), "Windows.GetFileSize");
  const int64_t whole = std::max<int64_t>(0, (size - header_length) / record_length);
  StoreLE32(header + kRecordCountAt, static_cast<uint32_t>(whole));
  check(file->Seek(kRecordCountAt), "Windows.SetFilePointer(RecordCount)");
  check(file->Write(header + kRecordCountAt, 4), "Windows.WriteFile(RecordCount)");
  Refresh();  // still under the lock
  return static_cast<int32_t>(whole);
}

int32_t RepairDbfRecordCount(IMorvex& mx, std::string& file_name) {
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(&mx);
  TComPtr<IDbfHeaderRepair> table = inside ? Supports<IDbfHeaderRepair>(inside->Table()) : nullptr;
  if (!table) throw EMorvexError(std::string(u8"Представление не читает файл dBASE"_w));
  return table->RepairRecordCount(file_name);
}

MX_REGISTER_CLASS(DBFTable, TDBFTable);

}  // namespace morvex
