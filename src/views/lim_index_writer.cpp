/*
 * Builds the limit index of a view in memory and writes it as one file beside the view's data. A
 * text list of fields is parsed into names and entry types, and each field then becomes one
 * section whose entries cover the same records, sorted for binary search. WriteLimIndex settles
 * the file name first, then has LimIndexImage build the whole image, and replaces the file only
 * when that has succeeded. Building the image clears the limits set on the view and leaves them
 * cleared.
 */
#include "morvex/lim_index_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/file_replace.h"
#include "morvex/errors.h"
#include "morvex/lim_index.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "views/lim_index.h"

MX_UNIT("ULimIndexWriter");

namespace morvex {

namespace {

// The writer's header word: the version of the layout. Readers skip it.
constexpr uint32_t kFormatVersion = 1;

struct TKind {
  std::string_view Name;
  int32_t EntryType;
};
// Names are matched in lower case, so an entry added here needs a lower-case name, a size in
// LimIndexEntrySize and a case in the switch of LimIndexImage.
constexpr TKind kKinds[] = {{"integer", vtInteger}, {"currency", vtCurrency}, {"byte", vtByte}};

// One record's entry before it is laid out: the key as the entry type holds it, widened.
struct TEntry {
  int64_t Key = 0;
  TRecId RecId = 0;
  bool IsNull = true;
};

// Copies the bytes as they lie in memory, so numbers get the machine's byte order and no padding
// is added between items.
void Append(std::string& out, const void* bytes, size_t size) {
  out.append(static_cast<const char*>(bytes), size);
}

void AppendInt32(std::string& out, int32_t v) { Append(out, &v, sizeof v); }

// Reads the field's value of every record into an entry.
std::vector<TEntry> ReadEntries(IMorvex& mx, const std::vector<TRecId>& records, TFieldId fld_id,
                                const TLimIndexField& field) {
  std::vector<TEntry> entries;
  entries.reserve(records.size());
  for (TRecId rec : records) {
    // Starts as an entry without a value; a read that returns false leaves it so, and the record
    // still gets its entry.
    TEntry e{0, rec, true};
    if (field.EntryType == vtCurrency) {
      TCurrency value;
      if (mx.GetFieldValue(rec, fld_id, vtCurrency, &value)) e = {value.Raw, rec, false};
    } else {
      // Read as the integer limits read it, so that a value the entries cannot hold fails here
      // rather than passing for no value, which the limits would answer otherwise.
      int64_t value = 0;
      if (GetInt64FieldValue(&mx, rec, fld_id, value)) e = {value, rec, false};
      const bool byte = field.EntryType == vtByte;
      if (!e.IsNull && (byte ? value < 0 || value > 255
                             : value < std::numeric_limits<int32_t>::min() ||
                                   value > std::numeric_limits<int32_t>::max()))
        throw EMorvexError(Format(byte ? u8"Значение %d поля \"%s\" записи %s не умещается в байт"_w
                                       : u8"Значение %d поля \"%s\" записи %s не умещается в "
                                         u8"32-битное целое"_w,
                                  {value, field.Name, RecIdToStr(rec)}));
    }
    entries.push_back(e);
  }
  // The entries without a value first, then ascending keys; equal keys keep the record order.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    if (a.IsNull != b.IsNull) return a.IsNull;
    return !a.IsNull && a.Key < b.Key;
  });
  return entries;
}

template <class Rec>
void AppendEntries(std::string& out, const std::vector<TEntry>& entries) {
  for (const TEntry& e : entries) {
    Rec rec{};
    // The narrowing loses nothing, because ReadEntries has already refused keys outside the entry
    // type's range.
    rec.Key = static_cast<decltype(rec.Key)>(e.Key);
    rec.RecId = e.RecId;
    rec.IsNull = e.IsNull ? 1 : 0;
    Append(out, &rec, sizeof rec);
  }
}

[[noreturn]] void FailWrite(const std::string& file_name, int err) {
  throw EOSError(Format(u8"Не могу записать файл \"%s\": %s"_w, {file_name, SysErrorMessage(err)}));
}

}  // namespace

// Splits at commas, then each item at its last colon: "a:b:byte" gives the name "a:b" and the kind
// byte. An item without a colon keeps the default entry type. Empty text or a doubled comma yields
// an empty name and throws.
std::vector<TLimIndexField> ParseLimIndexFields(std::string_view text) {
  std::vector<TLimIndexField> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Without a further comma the length is huge and substr cuts it at the end of the text.
    std::string_view item = text.substr(start, comma - start);
    TLimIndexField field;
    if (const size_t colon = item.rfind(':'); colon != std::string_view::npos) {
      const std::string kind = AsciiLowerCase(Trim(item.substr(colon + 1)));
      const TKind* found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                        [&](const TKind& k) { return k.Name == kind; });
      if (found == std::end(kKinds))
        throw EMorvexError(Format(
            u8"Неизвестный вид ключей \"%s\" (допустимы integer, currency и byte)"_w, {kind}));
      field.EntryType = found->EntryType;
      item = item.substr(0, colon);
    }
    field.Name = Trim(item);
    if (field.Name.empty())
      throw EMorvexError(Format(u8"Пустое имя поля в списке \"%s\""_w, {text}));
    fields.push_back(std::move(field));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// After the header word each section holds the name length, the name, the entry type, the data
// size and the entries. For 1000 records a currency field "Price" takes 4 + 5 + 4 + 4 + 13000 =
// 13017 bytes.
std::string LimIndexImage(IMorvex& mx, const std::vector<TLimIndexField>& fields) {
  std::vector<TFieldId> ids;
  for (const TLimIndexField& field : fields) {
    MX_ASSERT(LimIndexEntrySize(field.EntryType) > 0);
    const TFieldId id = mx.FieldIdByName(Win1251ToWide(field.Name));
    // Comparing identifiers also catches two spellings of one field, such as names differing only
    // in case; a reader refuses a second section for a field.
    if (std::find(ids.begin(), ids.end(), id) != ids.end())
      throw EMorvexError(Format(u8"Поле \"%s\" указано дважды"_w, {field.Name}));
    ids.push_back(id);
  }

  // A view opens the file before its first filtering pass, so its entries are those of every
  // record it lists without limits.
  if (!mx.Get_LimXML().empty()) mx.Set_LimXML(u"");
  // Listed once for all sections, so that each has the same number of entries.
  std::vector<TRecId> records(static_cast<size_t>(mx.RecordCount()));
  for (size_t i = 0; i < records.size(); ++i) records[i] = mx.RecIdByIdx(static_cast<int32_t>(i));

  std::string out;
  const uint32_t header = kFormatVersion;
  Append(out, &header, sizeof header);
  for (size_t k = 0; k < fields.size(); ++k) {
    const TLimIndexField& field = fields[k];
    const int64_t data_size =
        LimIndexEntrySize(field.EntryType) * static_cast<int64_t>(records.size());
    // The size is stored in 32 bits: at 13 bytes an entry, 165191049 records still fit and one
    // more does not.
    if (data_size > std::numeric_limits<int32_t>::max())
      throw EMorvexError(Format(u8"Раздел поля \"%s\" слишком велик (%d байт)"_w,
                                {field.Name, static_cast<long long>(data_size)}));
    AppendInt32(out, static_cast<int32_t>(field.Name.size()));
    out += field.Name;
    AppendInt32(out, field.EntryType);
    AppendInt32(out, static_cast<int32_t>(data_size));
    const std::vector<TEntry> entries = ReadEntries(mx, records, ids[k], field);
    switch (field.EntryType) {
      case vtCurrency:
        AppendEntries<TCurrencyIndexRecDef>(out, entries);
        break;
      case vtByte:
        AppendEntries<TByteIndexRecDef>(out, entries);
        break;
      default:
        AppendEntries<TIntIndexRecDef>(out, entries);
        break;
    }
  }
  return out;
}

std::string WriteLimIndex(IMorvex& mx, const std::vector<TLimIndexField>& fields) {
  std::string file_name;
  // Asked before the image is built, so a view without such a file fails with its limits
  // untouched.
  if (!GetLimIndexFileName(&mx, file_name))
    throw EMorvexError(std::string(u8"Представление не читает файл данных с номером ревизии"_w));
  const std::string image = LimIndexImage(mx, fields);
  if (int err = ReplaceFile(Win1251ToUtf8(file_name), image, false)) FailWrite(file_name, err);
  return file_name;
}

}  // namespace morvex
