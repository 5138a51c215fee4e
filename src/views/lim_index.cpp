// The limit index file: opening it section by section, and the view's operations over it.
//
// Every length and offset read from the file is checked against the mapping before it is used,
// in 64-bit arithmetic, so that a damaged file fails with a message instead of a read outside
// the mapping.
#include "views/lim_index.h"

#include <sys/stat.h>

#include "foundation/little_endian.h"
#include "morvex/codes.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "tables/versioned_file.h"
#include "views/lim_index_lists.h"
#include "views/morvex.h"

MX_UNIT("ULimIndex");

namespace morvex {

namespace {

// The file's own header word, which this system does not read.
constexpr int64_t kFileHeaderSize = 4;
// L, the entry type and S around the name.
constexpr int64_t kSectionHeaderSize = 12;

// The little-endian word is taken as signed, so a length with its top bit set comes out negative
// and ReadSection can refuse it.
int32_t Load32(const char* p) { return static_cast<int32_t>(LoadLE32(p)); }

// `count` is in entries, not bytes. The cases must match those of LimIndexEntrySize: a type given
// a size there but no list here would pass ReadSection's check and end in the assertion.
std::unique_ptr<const TIndexListRO> MakeEntryList(int32_t entry_type, const char* data,
                                                  int32_t count) {
  switch (entry_type) {
    case vtInteger:
      return std::make_unique<TIntIndexListRO>(data, count);
    case vtCurrency:
      return std::make_unique<TCurrencyIndexListRO>(data, count);
    case vtByte:
      return std::make_unique<TByteIndexListRO>(data, count);
    default:
      MX_FAIL_ASSERT("entry type checked before");
  }
}

// The name is held in Windows-1251 while the file system is given UTF-8. Any failure of stat
// counts as a missing file.
bool FileExists(const std::string& file_name) {
  struct stat st;
  return ::stat(Win1251ToUtf8(file_name).c_str(), &st) == 0;
}

}  // namespace

// Bytes per entry, or 0 for a type that has no list class, which ReadSection takes as its sign to
// refuse the section.
int64_t LimIndexEntrySize(int32_t entry_type) {
  switch (entry_type) {
    case vtInteger:
      return sizeof(TIntIndexRecDef);
    case vtCurrency:
      return sizeof(TCurrencyIndexRecDef);
    case vtByte:
      return sizeof(TByteIndexRecDef);
    default:
      return 0;
  }
}

// The revision is part of the name, so an index written for another revision is not picked up:
// data file "a.ro" at revision 7 gives "a.ro.7.idx". When there is no data file name the result is
// false and file_name stays as it was.
bool GetLimIndexFileName(IInterface* mx, std::string& file_name) {
  std::string data_file;
  int32_t revision;
  if (!GetTarn3ROFileNameAndRevisionFromMX(mx, data_file, revision)) return false;
  file_name = data_file + "." + IntToStr(revision) + ".idx";
  return true;
}

// --- TLimIndex ------------------------------------------------------------------------------

TLimIndex::TLimIndex(const std::string& file_name, IMorvex& mx, int32_t record_count,
                     std::string_view class_name)
    : FMap(file_name) {
  // Each section starts where the one before it ended. The loop stops when fewer than four bytes
  // remain, so a shorter tail is ignored, and an exception from any section abandons the whole
  // index.
  int64_t offset = kFileHeaderSize;
  while (FMap.CanAccess(offset, 4)) offset = ReadSection(offset, mx, record_count, class_name);
}

// Reads one section and returns the offset of the next. The layout is name length, name, entry
// type, data size, data: with a 5-byte name at offset 4, the type is at 13, the size at 17 and the
// data at 21; 400 bytes of data put the next section at 421.
int64_t TLimIndex::ReadSection(int64_t offset, IMorvex& mx, int32_t record_count,
                               std::string_view class_name) {
  const std::string where = std::string(class_name) + ".RefreshLimIndex: ";
  const int32_t name_length = Load32(FMap.Access(offset, 4));
  // Checked before the length enters any size: a length of -12 would reduce the header to zero
  // bytes.
  if (name_length < 0)
    throw EMorvexError(where + Format(u8"отрицательная длина имени поля (%d) в разделе со "
                                      u8"смещением %d"_w,
                                      {name_length, static_cast<long long>(offset)}));
  // One check covers the three words and the name together, so the reads from `header` below need
  // no others.
  if (!FMap.CanAccess(offset, kSectionHeaderSize + name_length))
    throw EMorvexError(where + Format(u8"заголовок раздела со смещением %d выходит за конец "
                                      u8"файла (%d байт)"_w,
                                      {static_cast<long long>(offset), FMap.Size()}));
  const char* header = FMap.Access(offset, kSectionHeaderSize + name_length);
  const std::string name(header + 4, static_cast<size_t>(name_length));
  const int32_t entry_type = Load32(header + 4 + name_length);
  const int32_t data_size = Load32(header + 8 + name_length);
  const int64_t data_offset = offset + kSectionHeaderSize + name_length;

  const int64_t entry_size = LimIndexEntrySize(entry_type);
  if (entry_size == 0)
    throw EMorvexError(where + Format(u8"Контейнер с типом %d не поддерживается"_w, {entry_type}));
  // The product is 64-bit and cannot wrap. Equality also rules out a negative data_size and an
  // index built for a different number of records.
  if (data_size != entry_size * record_count)
    throw EMorvexError(where +
                       Format(u8"размер данных поля \"%s\" (%d байт) не равен числу "
                              u8"записей (%d), умноженному на размер элемента (%d)"_w,
                              {name, data_size, record_count, static_cast<long long>(entry_size)}));
  // A size that agrees with the record count can still run past the end of a truncated file.
  if (!FMap.CanAccess(data_offset, data_size))
    throw EMorvexError(where +
                       Format(u8"данные поля \"%s\" (%d байт со смещения %d) выходят за "
                              u8"конец файла (%d байт)"_w,
                              {name, data_size, static_cast<long long>(data_offset), FMap.Size()}));
  std::unique_ptr<const TIndexListRO> list =
      MakeEntryList(entry_type, FMap.Access(data_offset, data_size), record_count);

  // Sections are keyed by the decimal text of the field identifier, which Find must build the same
  // way. Two names that the view resolves to one identifier therefore count as a duplicate.
  const std::string key = IntToStr(mx.FieldIdByName(Win1251ToWide(name)));
  if (FSections.Exists(key))
    throw EMorvexError(where + Format(u8"второй раздел поля \"%s\" со смещения %d"_w,
                                      {name, static_cast<long long>(offset)}));
  FSections.Put(key, std::move(list));
  return data_offset + data_size;
}

// The list belongs to this index, so the pointer is valid only as long as the index; null when the
// field has no section.
const TIndexListRO* TLimIndex::Find(TFieldId fld_id) const {
  int32_t pos;
  if (!FSections.Find(IntToStr(fld_id), pos)) return nullptr;
  return FSections[pos].Value.get();
}

// --- The view's limit index -----------------------------------------------------------------

void TMorvex::RefreshLimIndex() {
  // Dropped first, so that every early return below leaves the view without an index rather than
  // with an outdated one. Lists handed out by GetLimIndexFieldId from the old index die here.
  FLimIndex.reset();
  std::string file_name;
  if (!GetLimIndexFileName(this, file_name)) return;
  if (FTrace) LogMsg(kLogInfo, std::string(ClassName()) + ".RefreshLimIndex: " + file_name);
  // A missing index file is an ordinary case: the method returns before a job is begun, and no
  // failure is logged.
  if (!FileExists(file_name)) return;

  BeginJobFmt(kLimIndexJob, u8"Открытие: \"%s\" . . ."_w, {file_name});
  try {
    // FLimIndex is assigned only after every section has been read, so a failure leaves it null.
    FLimIndex = std::make_unique<TLimIndex>(file_name, *this, RecordCount(), ClassName());
  } catch (const EMorvexError& e) {
    // Without the index the limits test the records one by one, with the same result.
    EndJobFmt(kLimIndexJob, kLogJobFailed, u8"\"%s\" возникла ошибка: \"%s\""_w,
              {file_name, e.Message()});
    return;
  }
  EndJobFmt(kLimIndexJob, kLogJobDone, u8"\"%s\" успешно открыт"_w, {file_name});
}

// The base view is asked first, and its list wins over this view's own for the same field. Index
// is left unset by this view when it has no list.
bool TMorvex::GetLimIndexFieldId(TFieldId fld_id, const TIndexListRO*& Index) {
  if (FBase) {
    TComPtr<IMorvexInside> base = Supports<IMorvexInside>(FBase);
    if (base && base->GetLimIndexFieldId(fld_id, Index)) return true;
  }
  const TIndexListRO* list = FLimIndex ? FLimIndex->Find(fld_id) : nullptr;
  if (!list) return false;
  Index = list;
  return true;
}

}  // namespace morvex
