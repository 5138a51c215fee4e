// TFieldReader: the values of one field of a view, read for many records in a row (a filtering
// pass, a scan for a key, an index rebuild) as the view's GetFieldValue reads them, but
// without passing each read down the chain of views.
//
// Made once per pass: the reader asks the views once where the field's values come from for
// records of each level (IFieldRoutes) and then reads a record of such a level straight from
// the table that holds it, a dBASE record where it lies in the mapping. Any other record (a
// calculated field, a record the routes do not cover, a view in in-based mode, a view of
// another kind) takes the view's GetFieldValue. Every read gives what GetFieldValue gives,
// failures included, for as long as no view of the chain and none of its tables is defined
// anew (Init): a reader does not outlive the pass it was made for, and the readers a view
// keeps for its own reads are made anew after any such change (StructureEpoch).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blanks.h"
#include "foundation/byte_maps.h"
#include "foundation/containers.h"
#include "foundation/plain_numbers.h"
#include "morvex/interfaces.h"
#include "morvex/numbers.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "tables/dbf_records.h"

namespace morvex {

class TFieldReader;

// Internal to the library; not part of the type library. A view answers it when it can say
// for which records its GetFieldValue of a field is the read of a table field, unchanged.
class IFieldRoutes : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{A3F1C86E-2D57-4B09-9E34-6C8B1F0D72A9}");

  // Adds to `reader` the route of every level of records whose GetFieldValue of fld_id this
  // view hands to a table field as it is (AddRoute); adds nothing for the others.
  virtual void AddFieldRoutes(TFieldId fld_id, TFieldReader& reader) = 0;
  // The view whose GetRecIdByIdx answers this view's for every position that it holds (this
  // view itself, or the base at the bottom of a stretch of views that list no records of
  // their own choosing); valid while the structure and the record lists stay as they are
  // (StructureEpoch).
  virtual IMorvex* PositionSource() = 0;
  // The table field that fld_id stands for: the view's own table field (its table and field
  // position), or for a base field what the base view answers; false for a calculated field,
  // a pseudo-field and a field the view does not have.
  virtual bool GetTableField(TFieldId fld_id, TComPtr<IMorvexTable>& table, int32_t& fld_idx) = 0;
};

// A field's bytes where they lie in a dBASE record, untrimmed (none for a field that holds its
// null fill, DbfFieldBytes), and whether they are code page 866 text (Windows-1251 otherwise).
struct TFieldBytes {
  std::string_view Bytes;
  bool Oem = false;

  // The field's text as the table reads it (vtString): trimmed, in Windows-1251.
  [[gnu::always_inline]] void Text(std::string& value) const {
    const std::string_view text = TrimBlanks(Bytes);
    if (Oem) {
      value.resize(text.size());
      MapBytes(text.data(), text.size(), value.data(), kOemToAnsiMap, true);
    } else {
      value.assign(text);
    }
  }
};

class TFieldReader {
 public:
  // The field fld_id of `view`, every read the view's GetFieldValue; the view must outlive
  // the reader.
  TFieldReader(IMorvex* view, TFieldId fld_id) : FView(view), FFieldId(fld_id) {}
  // The same reader with the routes the view gives (IFieldRoutes): what a pass makes.
  static TFieldReader WithRoutes(IMorvex* view, TFieldId fld_id);

  // Records of `level` read field fld_idx of `table` at their ordinal (the view's own table
  // field for its own records); a level that has a route keeps it. The table is kept alive
  // by the reader.
  void AddRoute(int32_t level, TComPtr<IMorvexTable> table, int32_t fld_idx);

  // GetFieldValue(rec_id, the field, value_type, value) of the view.
  bool Read(TRecId rec_id, int32_t value_type, void* value) {
    bool read;
    if (ReadRouted(rec_id, value_type, value, read)) return read;
    return FView->GetFieldValue(rec_id, FFieldId, value_type, value);
  }
  // The read of a record that a route covers: true, with what GetFieldValue answers in `read`;
  // false for any other record, left to the caller. Integers, currency and texts of a dBASE
  // record are taken where they lie when they can be.
  [[gnu::always_inline]] bool ReadRouted(TRecId rec_id, int32_t value_type, void* value,
                                         bool& read) const {
    const TRoute* route = RouteOf(rec_id);
    if (!route) return false;
    const int32_t ord = ExtractCompoundIdOrd(rec_id);
    if (const char* record = route->Dbf ? route->Dbf->Record(ord) : nullptr) {
      const TFieldBytes field{route->Bytes(record), !route->Dbf->Win1251};
      switch (value_type) {
        case vtInteger:
          if (TryReadPlainInt(field.Bytes, *static_cast<int32_t*>(value))) return read = true;
          break;
        case vtInt64: {
          int32_t plain;
          if (TryReadPlainInt(field.Bytes, plain)) {
            *static_cast<int64_t*>(value) = plain;
            return read = true;
          }
          break;
        }
        case vtCurrency:
          if (TryReadPlainCurr(field.Bytes, RegionalSettings().DecimalSeparator,
                               *static_cast<TCurrency*>(value)))
            return read = true;
          break;
        case vtString:
          field.Text(*static_cast<std::string*>(value));
          return read = true;
        default:
          break;
      }
    }
    read = route->Table->GetFieldValue(ord, route->Field, value_type, value);
    return true;
  }
  // Read with vtInteger, vtInt64, vtCurrency and vtString; ReadInt64 fails for an integer too
  // large for 64 bits as GetInt64FieldValue does.
  bool ReadInteger(TRecId rec_id, int32_t& value) { return Read(rec_id, vtInteger, &value); }
  bool ReadInt64(TRecId rec_id, int64_t& value) {
    if (Read(rec_id, vtInt64, &value)) return true;
    std::string text;
    if (ReadText(rec_id, text)) CheckInt64Range(text);
    return false;
  }
  bool ReadCurrency(TRecId rec_id, TCurrency& value) { return Read(rec_id, vtCurrency, &value); }
  bool ReadText(TRecId rec_id, std::string& value) { return Read(rec_id, vtString, &value); }

  // The field's bytes in the record when the record is read from a dBASE record where it
  // lies; false for any other record. The dBASE table's reads of such a record are its reads
  // of these bytes (TDBFTable::GetFieldValue).
  bool FieldBytes(TRecId rec_id, TFieldBytes& field) const {
    const TRoute* route = RouteOf(rec_id);
    const char* record =
        route && route->Dbf ? route->Dbf->Record(ExtractCompoundIdOrd(rec_id)) : nullptr;
    if (!record) return false;
    field = TFieldBytes{route->Bytes(record), !route->Dbf->Win1251};
    return true;
  }

  // The field's bytes in `count` records of consecutive ordinals from `first` (of one level):
  // the first record's, then every Stride bytes on, which Field() gives as FieldBytes gives
  // them. False when FieldBytes would give false for any of them.
  struct TRun {
    const char* Bytes;
    int64_t Stride;
    size_t Length;
    bool Oem;
    char NullFill;
    TFieldBytes Field() const {
      return TFieldBytes{DbfFieldBytes(std::string_view(Bytes, Length), NullFill), Oem};
    }
  };
  bool RunBytes(TRecId first, int32_t count, TRun& run) const {
    const TRoute* route = RouteOf(first);
    if (!route || !route->Dbf || count <= 0) return false;
    const TDbfRecords& records = *route->Dbf;
    const int32_t ord = ExtractCompoundIdOrd(first);
    if (count > std::min(records.Count, records.Mapped) - ord || count > kMaxOrdinal + 1 - ord ||
        (records.InEdit >= ord && records.InEdit - ord < count))
      return false;
    run = TRun{records.Record(ord) + route->Place.Offset, records.Length,
               static_cast<size_t>(route->Place.Length), !records.Win1251, route->Place.NullFill};
    return true;
  }

 private:
  struct TRoute {
    int32_t Level = -1;  // the level of the records it covers; -1 for none
    TComPtr<IMorvexTable> Table;
    int32_t Field = 0;
    // The dBASE table's records and the field's place in them, when the table is one.
    const TDbfRecords* Dbf = nullptr;
    TDbfFieldDef Place;

    // The field's bytes in a record of the table, as the table reads them.
    std::string_view Bytes(const char* record) const {
      return DbfFieldBytes(std::string_view(record + Place.Offset, Place.Length), Place.NullFill);
    }
  };

  const TRoute* RouteOf(TRecId rec_id) const {
    const int32_t level = ExtractCompoundIdLevel(rec_id);
    if (level == FFirst.Level) return &FFirst;
    for (const TRoute& route : FMore)
      if (route.Level == level) return &route;
    return nullptr;
  }

  IMorvex* FView;
  TFieldId FFieldId;
  // The route added first (most readers have one), then the others.
  TRoute FFirst;
  std::vector<TRoute> FMore;
};

}  // namespace morvex
