#include "views/morvex.h"

#include "foundation/blanks.h"
#include "foundation/byte_maps.h"
#include "foundation/plain_numbers.h"
#include "foundation/registration.h"
#include "foundation/structure_epoch.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"

MX_UNIT("UMorvex");

namespace morvex {

namespace {

// A stale remote read (help context -10) fetches the keys again and is read once more; a
// second stale read's error stands.
constexpr int kStaleDataAttempts = 2;
constexpr int32_t kStaleDataHelpContext = -10;
// What RecIdByKey answers for a key that no record has.
constexpr TRecId kNoRecord = -2;

std::u16string WideName(std::string_view name) { return Win1251ToWide(name); }

}  // namespace

MX_REGISTER_CLASS(Morvex, TMorvex);

TMorvex::TMorvex() : FTrace(DebugTrace()) { ChooseSelection(false); }

TMorvex::~TMorvex() = default;

bool TMorvex::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvex2, IMorvexInside, IMorvexEventSender, IFieldRoutes, IMorvexFieldKinds,
                 IMorvexTexts, IKeyRecords, IMorvexRowBytes, IXMLDefinable>(this, iid, obj) ||
         TInterfacedObject::QueryInterface(iid, obj);
}

void TMorvex::Assemble(TComPtr<IMorvex> base, TComPtr<IMorvexTable> table,
                       const std::vector<TComPtr<ICalcField>>& calc_fields) {
  SetBaseAndTable(std::move(base), std::move(table));
  AddTableFields();
  for (const TComPtr<ICalcField>& calc : calc_fields) AddOwnField(calc->FieldName(), calc);
}

void TMorvex::ChooseSelection(bool in_based) {
  StructureChanged();  // the routes of reads
  if (in_based)
    FSelection = std::make_unique<TInBasedSelection>(*this);
  else
    FSelection = std::make_unique<TLocalSelection>(*this);
  FRoutedReads = FSelection->RoutesReads();
}

void TMorvex::FailUndefined(const char* method) const {
  throw EMorvexError(
      Format(u8"%s.%s: представление не определено: Init не вызывался или завершился ошибкой"_w,
             {ClassName(), method}));
}

void TMorvex::Undefine() {
  SetBaseAndTable(nullptr, nullptr);
  FLims.Clear();
  FSorts.Clear();
  FIndexes.Clear();
  FPrevValues.Clear();
  FLimIndex.reset();
  FShowOnlyMarked = false;
  FSavedRecList.reset();
}

void TMorvex::SetBaseAndTable(TComPtr<IMorvex> base, TComPtr<IMorvexTable> table) {
  // Identifiers carry the level in their top byte: a view above level 255 would wrap it.
  if (base && base->Level() >= kMaxLevel)
    throw EMorvexError(Format(u8"Цепочка представлений глубже %d уровней"_w, {kMaxLevel}));
  StructureChanged();
  FBase = std::move(base);
  FLevel = FBase ? FBase->Level() + 1 : 1;
  FTable = std::move(table);
  FTableKeys = Supports<ITableKeys>(FTable);
  TComPtr<IDbfRecords> dbf = Supports<IDbfRecords>(FTable);
  FOwnRecords = dbf ? &dbf->Records() : nullptr;
  FFields.Clear();
  FEditRecId = mxEditRecNone;
  FMarks.Clear();
  FMarkedCount = 0;
  FLastRecClass = TRecClass::Unknown;
  FLastRecId = 0;
  DropRecordList();
}

void TMorvex::AddTableFields() {
  int32_t count = FTable->FieldCount();
  for (int32_t k = 0; k < count; ++k) AddOwnField(FTable->FieldName(k), nullptr);
}

void TMorvex::AddOwnField(const std::u16string& name, TComPtr<ICalcField> calc) {
  StructureChanged();
  TFieldDefRec def;
  if (!FBase || !FBase->GetFieldIdByName(name, def.BaseFieldId)) def.BaseFieldId = 0;
  def.CalcField = std::move(calc);
  FFields.Put(AnsiLowerCase(WideToWin1251(name)), std::move(def));
}

// --- Classification -------------------------------------------------------------------------

TFieldClass TMorvex::ClassifyField(TFieldId fld_id, int32_t& ordinal) const {
  switch (fld_id) {
    case mxfRecId:
      return TFieldClass::RecId;
    case mxfRecName:
      return TFieldClass::RecName;
    case mxfRecTime:
      return TFieldClass::RecTime;
    default:
      break;
  }
  int32_t h = ExtractCompoundIdLevel(fld_id);
  ordinal = ExtractCompoundIdOrd(fld_id);
  if (h < FLevel) return TFieldClass::Base;
  if (h == FLevel) return TFieldClass::Own;
  return TFieldClass::Unknown;
}

TRecClass TMorvex::ClassifyRec(TRecId rec_id, int32_t& ordinal) {
  // Reading every field of one record classifies it once.
  if (rec_id != FLastRecId || FLastRecClass == TRecClass::Unknown) {
    FLastRecId = rec_id;
    FLastRecOrd = ExtractCompoundIdOrd(rec_id);
    int32_t h = ExtractCompoundIdLevel(rec_id);
    if (rec_id == mxEditRecNew)
      FLastRecClass = TRecClass::New;
    else if (h < FLevel)
      FLastRecClass = TRecClass::Base;
    else if (h == FLevel)
      FLastRecClass = TRecClass::Own;
    else
      FLastRecClass = TRecClass::Unknown;
  }
  ordinal = FLastRecOrd;
  return FLastRecClass;
}

// --- Fields ---------------------------------------------------------------------------------

int32_t TMorvex::FieldCount() { return FFields.Count() + (FBase ? FBase->FieldCount() : 0); }

bool TMorvex::GetFieldName(TFieldId fld_id, std::u16string& fld_name) {
  int32_t k = 0;
  switch (ClassifyField(fld_id, k)) {
    case TFieldClass::RecName:
      fld_name = u"ruid";
      return true;
    case TFieldClass::RecTime:
      fld_name = u"rec_time";
      return true;
    case TFieldClass::Own:
      if (k >= FFields.Count()) return false;
      fld_name = WideName(FFields.Items(k).Key);
      return true;
    case TFieldClass::Base:
      return FBase && FBase->GetFieldName(fld_id, fld_name);
    default:
      return false;
  }
}

std::u16string TMorvex::FieldName(TFieldId fld_id) {
  std::u16string name;
  if (!GetFieldName(fld_id, name))
    throw EMorvexError(Format(u8"%s.%s: не могу найти поле с идентификатором %d"_w,
                              {ClassName(), "FieldName", fld_id}));
  return name;
}

bool TMorvex::GetFieldKind(int32_t fld, TFieldKind& kind) {
  int32_t k = 0;
  switch (ClassifyField(fld, k)) {
    case TFieldClass::RecId:
      kind = TFieldKind::Integer;
      return true;
    case TFieldClass::RecName:
    case TFieldClass::RecTime:
      kind = TFieldKind::Text;
      return true;
    case TFieldClass::Own:
      if (k >= FFields.Count()) return false;
      kind = TFieldKind::Text;
      // A table field's position in the table is its ordinal.
      if (!FFields.Items(k).Value.CalcField)
        if (TComPtr<IMorvexFieldKinds> table = Supports<IMorvexFieldKinds>(FTable))
          return table->GetFieldKind(k, kind);
      return true;
    case TFieldClass::Base: {
      if (!FBase) return false;
      if (TComPtr<IMorvexFieldKinds> base = Supports<IMorvexFieldKinds>(FBase))
        return base->GetFieldKind(fld, kind);
      std::u16string name;
      kind = TFieldKind::Text;
      return FBase->GetFieldName(fld, name);
    }
    default:
      return false;
  }
}

bool TMorvex::GetFieldIdByIdx(int32_t fld_idx, TFieldId& fld_id) {
  if (fld_idx >= 0 && fld_idx < FFields.Count()) {
    fld_id = MakeCompoundId(static_cast<uint8_t>(FLevel), fld_idx);
    return true;
  }
  return FBase && fld_idx >= FFields.Count() &&
         FBase->GetFieldIdByIdx(fld_idx - FFields.Count(), fld_id);
}

TFieldId TMorvex::FieldIdByIdx(int32_t fld_idx) {
  TFieldId id;
  if (!GetFieldIdByIdx(fld_idx, id))
    throw EMorvexError(
        Format(u8"%s.%s: Не могу найти поле № %d"_w, {ClassName(), "FieldIdByIdx", fld_idx}));
  return id;
}

bool TMorvex::GetFieldIdByName(const std::u16string& fld_name, TFieldId& fld_id) {
  // The pseudo-field names are compared exactly, before the case is folded.
  if (fld_name == u"ruid") return fld_id = mxfRecName, true;
  if (fld_name == u"rec_time") return fld_id = mxfRecTime, true;
  int32_t pos;
  if (FFields.Find(AnsiLowerCase(WideToWin1251(fld_name)), pos)) {
    fld_id = MakeCompoundId(static_cast<uint8_t>(FLevel), pos);
    return true;
  }
  return FBase && FBase->GetFieldIdByName(fld_name, fld_id);
}

TFieldId TMorvex::FieldIdByName(const std::u16string& fld_name) {
  TFieldId id;
  if (!GetFieldIdByName(fld_name, id))
    throw EMorvexError(Format(u8"%s.%s: Не могу найти поле \"%s\""_w,
                              {ClassName(), "FieldIdByName", WideToWin1251(fld_name)}));
  return id;
}

bool TMorvex::GetFieldIdxById(TFieldId fld_id, int32_t& fld_idx) {
  int32_t k = 0;
  switch (ClassifyField(fld_id, k)) {
    case TFieldClass::Own:
      if (k >= FFields.Count()) return false;
      fld_idx = k;
      return true;
    case TFieldClass::Base: {
      int32_t base_idx;
      if (!FBase || !FBase->GetFieldIdxById(fld_id, base_idx)) return false;
      fld_idx = FFields.Count() + base_idx;
      return true;
    }
    default:
      return false;
  }
}

int32_t TMorvex::FieldIdxById(TFieldId fld_id) {
  int32_t idx;
  if (!GetFieldIdxById(fld_id, idx))
    throw EMorvexError(Format(u8"%s.%s: Не могу найти поле %s"_w,
                              {ClassName(), "FieldIdxById", FieldIdToStr(fld_id)}));
  return idx;
}

// --- Records --------------------------------------------------------------------------------

int32_t TMorvex::AllRecordsCount() {
  return (FBase ? FBase->RecordCount() : 0) + FTable->RecordCount();
}

TRecId TMorvex::AllRecordsAt(int32_t position) {
  int32_t base_count = FBase ? FBase->RecordCount() : 0;
  if (position < base_count) return FBase->RecIdByIdx(position);
  return MakeCompoundId(static_cast<uint8_t>(FLevel), OwnOrdinalAt(position - base_count));
}

int32_t TMorvex::RecordCount() {
  CheckDefined("RecordCount");
  return FHasRecList ? static_cast<int32_t>(FRecList.size()) : AllRecordsCount();
}

bool TMorvex::GetRecIdByIdx(int32_t rec_idx, TRecId& rec_id) {
  CheckDefined("GetRecIdByIdx");
  if (rec_idx < 0) return false;
  if (FHasRecList) {
    const int32_t count = static_cast<int32_t>(FRecList.size());
    if (rec_idx >= count) return false;
    rec_id = FRecList[rec_idx];
    // A list read in its order reads records all over the file, each a wait for memory: the
    // record some way ahead is asked for now, so that it is there when it is read.
    if (FOwnRecords && rec_idx < count - kPrefetchAhead) {
      const TRecId ahead = FRecList[rec_idx + kPrefetchAhead];
      if (ExtractCompoundIdLevel(ahead) == FLevel)
        if (const char* record = FOwnRecords->Record(ExtractCompoundIdOrd(ahead))) {
          __builtin_prefetch(record);
          __builtin_prefetch(record + FOwnRecords->Length - 1);
        }
    }
    return true;
  }
  // The all-records sequence: the base view's records, then the table's. Asking the base
  // first costs one call per level of a chain, and views below it that list no records of
  // their own choosing are passed at once; its count is needed only for table records.
  if (FBase) {
    if (FPositionEpoch != StructureEpoch()) {
      TComPtr<IFieldRoutes> base = Supports<IFieldRoutes>(FBase);
      FPositionSource = base ? base->PositionSource() : FBase.Get();
      FPositionEpoch = StructureEpoch();
    }
    if (FPositionSource != FBase.Get() && FPositionSource->GetRecIdByIdx(rec_idx, rec_id))
      return true;
    if (FBase->GetRecIdByIdx(rec_idx, rec_id)) return true;
  }
  const int32_t ordinal = rec_idx - (FBase ? FBase->RecordCount() : 0);
  if (ordinal < 0 || ordinal >= FTable->RecordCount()) return false;
  rec_id = OwnRecId(OwnOrdinalAt(ordinal));
  return true;
}

TRecId TMorvex::RecIdByIdx(int32_t rec_idx) {
  CheckDefined("RecIdByIdx");
  TRecId id;
  if (!GetRecIdByIdx(rec_idx, id))
    throw EMorvexError(
        Format(u8"%s.%s: Не могу найти запись № %d"_w, {ClassName(), "RecIdByIdx", rec_idx}));
  return id;
}

bool TMorvex::GetRecIdxById(TRecId rec_id, int32_t& rec_idx) {
  CheckDefined("GetRecIdxById");
  if (FHasRecList) return FPosMap.Find(rec_id, rec_idx);
  int32_t ord;
  switch (ClassifyRec(rec_id, ord)) {
    case TRecClass::Own: {
      int32_t position;
      if (!OwnPositionOf(ord, position)) return false;
      rec_idx = (FBase ? FBase->RecordCount() : 0) + position;
      return true;
    }
    case TRecClass::Base:
      return FBase && FBase->GetRecIdxById(rec_id, rec_idx);
    default:
      return false;
  }
}

int32_t TMorvex::RecIdxById(TRecId rec_id) {
  CheckDefined("RecIdxById");
  int32_t idx;
  if (!GetRecIdxById(rec_id, idx))
    throw EMorvexError(Format(u8"%s.%s: Не могу найти запись %s"_w,
                              {ClassName(), "RecIdxById", RecIdToStr(rec_id)}));
  return idx;
}

bool TMorvex::OwnPositionOf(int32_t ordinal, int32_t& position) {
  if (FTableKeys) return FTableKeys->PositionOf(ordinal, position);
  if (ordinal < 0 || ordinal >= FTable->RecordCount()) return false;
  position = ordinal;
  return true;
}

bool TMorvex::OwnTableHolds(int32_t ordinal) {
  if (FTableKeys) return FTableKeys->HoldsRecord(ordinal);
  return ordinal >= 0 && ordinal < FTable->RecordCount();
}

IMorvex* TMorvex::PositionSource() {
  if (FHasRecList || !FBase) return this;
  TComPtr<IFieldRoutes> base = Supports<IFieldRoutes>(FBase);
  return base ? base->PositionSource() : FBase.Get();
}

void TMorvex::SetRecordList(TRecIdList list) {
  StructureChanged();  // PositionSource
  FRecList = std::move(list);
  FPosMap.Number(FRecList);
  FHasRecList = true;
}

void TMorvex::DropRecordList() {
  StructureChanged();  // PositionSource
  FRecList.clear();
  FPosMap.Clear();
  FHasRecList = false;
}

// --- Values ---------------------------------------------------------------------------------

bool TMorvex::ReadTableField(int32_t k, TRecId rec_id, int32_t value_type, void* fld_value) {
  int32_t ord;
  switch (ClassifyRec(rec_id, ord)) {
    case TRecClass::Own:
      return FTable->GetFieldValue(ord, k, value_type, fld_value);
    case TRecClass::Base: {
      TFieldId base_field = FFields.Items(k).Value.BaseFieldId;
      return base_field != 0 && FBase &&
             FBase->GetFieldValue(rec_id, base_field, value_type, fld_value);
    }
    case TRecClass::New:
      return FCanAddRec && FTable->GetFieldValue(mxEditRecNew, k, value_type, fld_value);
    default:
      return false;
  }
}

const TFieldReader& TMorvex::KeepRoutes(TFieldId fld_id) {
  // Views of this many fields a level are not known; a bogus identifier is not kept.
  constexpr int32_t kKeptOrdinals = 4096;
  const int32_t level = ExtractCompoundIdLevel(fld_id), ordinal = ExtractCompoundIdOrd(fld_id);
  if (level < 1 || level > FLevel || ordinal >= kKeptOrdinals) return FNoRoutes;
  if (FKeptRoutes.size() <= static_cast<size_t>(level)) FKeptRoutes.resize(level + 1);
  std::vector<std::unique_ptr<TKeptRoutes>>& kept = FKeptRoutes[level];
  if (kept.size() <= static_cast<size_t>(ordinal)) kept.resize(ordinal + 1);
  if (!kept[ordinal]) kept[ordinal] = std::make_unique<TKeptRoutes>();
  TKeptRoutes& routes = *kept[ordinal];
  const uint64_t epoch = StructureEpoch();
  if (routes.Epoch != epoch) {
    routes.Reader = TFieldReader(this, fld_id);
    AddFieldRoutes(fld_id, routes.Reader);
    routes.Epoch = epoch;
  }
  FRecentRoutes[RecentSlot(fld_id)] = TRecentRoutes{fld_id, epoch, &routes.Reader};
  return routes.Reader;
}

bool TMorvex::GetFieldValue(TRecId rec_id, TFieldId fld_id, int32_t value_type, void* fld_value) {
  // The common reads, where the selection lets them (outside in-based mode), a base view's
  // field and a field of the table, go straight on: to the table that holds the record when a
  // route covers it, otherwise to the base view or the table; every other read takes the long
  // way, kept out of line so that these cost little more than their calls.
  if (FRoutedReads) {
    bool read;
    if (RoutesOf(fld_id).ReadRouted(rec_id, value_type, fld_value, read)) return read;
    int32_t k = 0;
    const TFieldClass field_class = ClassifyField(fld_id, k);
    if (field_class == TFieldClass::Base)
      return FBase && FBase->GetFieldValue(rec_id, fld_id, value_type, fld_value);
    if (field_class == TFieldClass::Own && k < FFields.Count() && !FFields.Items(k).Value.CalcField)
      return ReadTableField(k, rec_id, value_type, fld_value);
  }
  return ReadFieldValue(rec_id, fld_id, value_type, fld_value);
}

bool TMorvex::ReadFieldValue(TRecId rec_id, TFieldId fld_id, int32_t value_type, void* fld_value) {
  CheckDefined("GetFieldValue");
  if (!FRoutedReads) FSelection->BeforeRead(rec_id, fld_id);
  int32_t k = 0;
  switch (ClassifyField(fld_id, k)) {
    case TFieldClass::RecId:
      return SetOutValue(static_cast<int32_t>(rec_id), value_type, fld_value);
    case TFieldClass::RecName:
    case TFieldClass::RecTime: {
      int32_t ord;
      switch (ClassifyRec(rec_id, ord)) {
        case TRecClass::Own:
          return FTable->GetFieldValue(ord, fld_id, value_type, fld_value);
        case TRecClass::Base:
          return FBase && FBase->GetFieldValue(rec_id, fld_id, value_type, fld_value);
        default:
          return false;
      }
    }
    case TFieldClass::Own: {
      if (k >= FFields.Count()) return false;
      const TFieldDefRec& def = FFields.Items(k).Value;
      if (!def.CalcField) return ReadTableField(k, rec_id, value_type, fld_value);
      if (FFindCalcInBased && def.BaseFieldId != 0 && ExtractCompoundIdLevel(rec_id) != FLevel)
        return FBase->GetFieldValue(rec_id, def.BaseFieldId, value_type, fld_value);
      return def.CalcField->GetFieldValue(rec_id, value_type, fld_value);
    }
    case TFieldClass::Base:
      return FBase && FBase->GetFieldValue(rec_id, fld_id, value_type, fld_value);
    default:
      return false;
  }
}

bool TMorvex::GetTableField(TFieldId fld_id, TComPtr<IMorvexTable>& table, int32_t& fld_idx) {
  int32_t k = 0;
  switch (ClassifyField(fld_id, k)) {
    case TFieldClass::Base: {
      TComPtr<IFieldRoutes> base = Supports<IFieldRoutes>(FBase);
      return base && base->GetTableField(fld_id, table, fld_idx);
    }
    case TFieldClass::Own:
      if (!FTable || k >= FFields.Count() || FFields.Items(k).Value.CalcField) return false;
      table = FTable;
      fld_idx = k;
      return true;
    default:
      return false;
  }
}

void TMorvex::AddFieldRoutes(TFieldId fld_id, TFieldReader& reader) {
  // Where the selection takes every read its own way (in in-based mode a read may fetch
  // first), there are no routes; a view without a table is not defined.
  if (!FRoutedReads || !FTable) return;
  int32_t k = 0;
  switch (ClassifyField(fld_id, k)) {
    case TFieldClass::Base:
      if (TComPtr<IFieldRoutes> base = Supports<IFieldRoutes>(FBase))
        base->AddFieldRoutes(fld_id, reader);
      return;
    case TFieldClass::Own: {
      if (k >= FFields.Count()) return;
      const TFieldDefRec& def = FFields.Items(k).Value;
      if (def.CalcField) return;
      reader.AddRoute(FLevel, FTable, k);
      if (def.BaseFieldId != 0)
        if (TComPtr<IFieldRoutes> base = Supports<IFieldRoutes>(FBase))
          base->AddFieldRoutes(def.BaseFieldId, reader);
      return;
    }
    default:
      return;
  }
}

void TMorvex::GetRowBytes(TRecId rec_id, const TFieldId* fields, int32_t count, TCellBytes* cells) {
  CheckDefined("GetRowBytes");
  for (int32_t k = 0; k < count; ++k) {
    TFieldBytes bytes;
    TCellBytes& cell = cells[k];
    cell.Held = RoutesOf(fields[k]).FieldBytes(rec_id, bytes);
    if (!cell.Held) continue;
    cell.Text = TrimBlanks(bytes.Bytes);
    cell.Oem = bytes.Oem;
  }
}

TVariant TMorvex::FieldValue(TRecId rec_id, TFieldId fld_id) {
  for (int attempt = 1;; ++attempt) {
    try {
      TVariant value;
      if (!GetFieldValue(rec_id, fld_id, vtVariant, &value)) return TVariant(std::string());
      return value;
    } catch (const EMorvexError& e) {
      if (e.HelpContext() != kStaleDataHelpContext || attempt == kStaleDataAttempts) throw;
      FetchInBased(FLimText, FSortText, true);
    }
  }
}

namespace {

// Equality with one key as VarEquals decides it, with the key's forms made once. A narrow
// text value, as tables deliver their texts, is compared with the key's narrow text byte for
// byte: Windows-1251 maps one to one onto UTF-16, so that is VarEquals' comparison of the two
// wide texts. Values of other kinds go to VarEquals.
class TKeyEquals {
 public:
  explicit TKeyEquals(const TVariant& key) : FKey(key) {
    const TVarType type = key.VarType();
    FTextKey = type == varString || type == varOleStr || type == varEmpty;
    if (!FTextKey) return;
    const std::u16string wide = VarToWide(key);
    FNarrow = WideToWin1251(wide);
    // A key with a character that Windows-1251 lacks equals no narrow text.
    FNarrowExact = Win1251ToWide(FNarrow) == wide;
  }
  bool operator()(const TVariant& value) const {
    if (FTextKey && value.IsNarrowText()) return FNarrowExact && value.AsNarrowRaw() == FNarrow;
    return VarEquals(FKey, value).value_or(false);
  }
  // The same for the value of a dBASE field where it lies, whose variant is its narrow text,
  // when the key is a text: the trimmed bytes compared with the key, each converted on the
  // way (one byte to one byte), up to the first that differs.
  bool TextKey() const { return FTextKey; }
  bool operator()(const TFieldBytes& field) const {
    const std::string_view trimmed = TrimBlanks(field.Bytes);
    if (!FNarrowExact || trimmed.size() != FNarrow.size()) return false;
    if (!field.Oem) return trimmed == FNarrow;
    const TByteMap& oem_to_ansi = kOemToAnsiMap;
    for (size_t i = 0; i < trimmed.size(); ++i)
      if (oem_to_ansi[static_cast<uint8_t>(trimmed[i])] != static_cast<uint8_t>(FNarrow[i]))
        return false;
    return true;
  }

 private:
  const TVariant& FKey;
  bool FTextKey = false;
  bool FNarrowExact = false;
  std::string FNarrow;
};

}  // namespace

bool TMorvex::GetRecIdByKey(TFieldId fld_id, int32_t value_type, const void* fld_value,
                            TRecId& rec_id) {
  CheckDefined("GetRecIdByKey");
  if (fld_id == mxfRecName) {
    std::u16string key;
    if (!GetInValue(fld_value, value_type, key)) return false;
    int32_t idx;
    // Tables parse a ruid without asking whether it names one of their records; a key that
    // names none is not found, so that no caller ever gets a record that is not there.
    if (FTable->GetRecIdx(key, idx) && OwnTableHolds(idx)) {
      rec_id = MakeCompoundId(static_cast<uint8_t>(FLevel), idx);
      return true;
    }
    return FBase && FBase->GetRecIdByKey(fld_id, value_type, fld_value, rec_id);
  }
  if (FBase) {
    TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(FBase);
    TComPtr<IInterface> index;
    if (inside && inside->GetIndexFieldId(fld_id, index))
      return Supports<IMorvexIndex>(index)->GetRecIdByKey(value_type, fld_value, rec_id);
  }
  int32_t pos;
  if (FIndexes.Find(fld_id, pos))
    return FIndexes.Items(pos).Value->GetRecIdByKey(value_type, fld_value, rec_id);
  TVariant key;
  if (!GetInVariantValue(fld_value, value_type, key)) return false;
  const TKeyEquals equals(key);
  // The records in position order, their values read as GetFieldValue reads them.
  TFieldReader reader = TFieldReader::WithRoutes(this, fld_id);
  TVariant value;
  TFieldBytes field;
  const int32_t count = RecordCount(), base_count = BaseRecordCount();
  for (int32_t i = 0; i < count; ++i) {
    const TRecId id = ListedRecord(i, base_count);
    const bool found = equals.TextKey() && reader.FieldBytes(id, field)
                           ? equals(field)
                           : reader.Read(id, vtVariant, &value) && equals(value);
    if (found) {
      rec_id = id;
      return true;
    }
  }
  return false;
}

TRecId TMorvex::RecIdByKey(TFieldId fld_id, const TVariant& fld_value) {
  CheckDefined("RecIdByKey");
  TRecId id;
  return GetRecIdByKey(fld_id, vtVariant, &fld_value, id) ? id : kNoRecord;
}

bool TMorvex::FetchRecordIdList(const std::string&, const std::string&, TComPtr<IXmlNode>&,
                                TKeyList&) {
  MX_FAIL_ASSERT(std::string(ClassName()) + ".FetchRecordIdList");
}

}  // namespace morvex
