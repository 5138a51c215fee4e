// Editing through the view, and the key indexes it keeps current.
#include <utility>

#include "foundation/plain_numbers.h"
#include "indexes/kept_keys.h"
#include "indexes/key_fill.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "views/morvex.h"

// Passes one edit at a time to whichever holds the record, the own table or the base view, and
// keeps the key indexes in step. EditRec picks the holder and remembers the record in FEditRecId;
// SetFieldValue, CancelChanges and PostChanges classify that identifier again to find the holder.
// SetFieldValue saves old key values in FPrevValues, which PostChanges gives to the indexes along
// with the new ones. RebuildIndexes and FillIndex build the indexes afresh, from a kept file or
// from the listed records.
MX_UNIT("UMorvex");

namespace morvex {

namespace {
uint32_t PrevKey(TFieldId fld_id) { return static_cast<uint32_t>(fld_id); }
}  // namespace

void TMorvex::EditRec(TRecId rec_id) {
  CheckDefined("EditRec");
  FPrevValues.Clear();
  int32_t ord;
  switch (ClassifyRec(rec_id, ord)) {
    case TRecClass::Own:
      // An identifier can belong to this view's level and still name no record, so existence is
      // checked before the table starts an edit.
      if (!OwnTableHolds(ord))
        throw EMorvexError(
            Format(u8"%s.%s не найдена запись %s"_w, {ClassName(), "EditRec", RecIdToStr(rec_id)}));
      FTable->EditRec(ord);
      break;
    case TRecClass::Base:
      if (!FBase)
        throw EMorvexError(
            Format(u8"%s.%s не найден базовый Morvex (rikBase)"_w, {ClassName(), "EditRec"}));
      FBase->EditRec(rec_id);
      break;
    case TRecClass::New:
      // FCanAddRec decides whether a new record goes into the own table or down to the base. The
      // later steps of the edit test the same flag, so it must not change in between.
      if (FCanAddRec) {
        FTable->EditRec(mxEditRecNew);
      } else {
        if (!FBase)
          throw EMorvexError(
              Format(u8"%s.%s не найден базовый Morvex (rikNew)"_w, {ClassName(), "EditRec"}));
        FBase->EditRec(mxEditRecNew);
      }
      break;
    case TRecClass::Unknown:
      break;
  }
  // Assigned last, so a throw above leaves FEditRecId as it was.
  FEditRecId = rec_id;
}

TRecId TMorvex::CurEditRecId() {
  // With no edit of its own, the view reports one that was begun on the base.
  if (FEditRecId == mxEditRecNone && FBase) return FBase->CurEditRecId();
  return FEditRecId;
}

void TMorvex::WriteOwnField(int32_t k, const TVariant& value) {
  const TFieldDefRec& def = FFields.Items(k).Value;
  // Table fields head FFields in the table's order, so k is also the table's field number.
  if (def.CalcField)
    def.CalcField->SetFieldValue(value);
  else
    FTable->SetFieldValue(k, value);
}

void TMorvex::SetFieldValue(TFieldId fld_id, const TVariant& fld_value) {
  CheckDefined("SetFieldValue");
  MX_ASSERT_MSG(fld_id != mxfNone, u8"Не умею устанавливать значени никакого поля (mxfNone)"_w);
  TVariant previous;
  // The old key is read before the write below replaces it. Changing a key from 5 to 7 and then to
  // 9 keeps 5 here, so PostChanges reports 5 to 9.
  if (FEditRecId != mxEditRecNew && FIndexes.Exists(fld_id) &&
      GetFieldValue(FEditRecId, fld_id, vtVariant, &previous)) {
    // The value from before the first change of this edit is the one that counts.
    if (!FPrevValues.Exists(PrevKey(fld_id))) FPrevValues.Put(PrevKey(fld_id), previous);
  } else {
    // Null stands for no earlier value: a new record, a field without an index, or a failed read.
    FPrevValues.Put(PrevKey(fld_id), TVariant::Null());
  }

  int32_t k = 0, ord;
  switch (ClassifyField(fld_id, k)) {
    case TFieldClass::Own: {
      if (k >= FFields.Count()) return;
      // Used in the error text alone: a new record the own table may not take falls through to the
      // base case, and the message then names rikNew.
      const char* kind = "(rikBase)";
      switch (ClassifyRec(FEditRecId, ord)) {
        case TRecClass::Own:
          WriteOwnField(k, fld_value);
          return;
        case TRecClass::New:
          if (FCanAddRec) {
            WriteOwnField(k, fld_value);
            return;
          }
          kind = "(rikNew)";
          [[fallthrough]];
        case TRecClass::Base: {
          // A base record has no row in the own table, so the write goes to the base field behind
          // this own field; a BaseFieldId of 0 means there is none.
          TFieldId base_field = FFields.Items(k).Value.BaseFieldId;
          if (!FBase || base_field == 0)
            throw EMorvexError(
                Format(u8"%s.%s не умею такого делать %s"_w, {ClassName(), "SetFieldValue", kind}));
          FBase->SetFieldValue(base_field, fld_value);
          return;
        }
        case TRecClass::Unknown:
          return;
      }
      return;
    }
    case TFieldClass::Base:
      if (!FBase)
        throw EMorvexError(
            Format(u8"%s.%s не найден базовый Morvex (rikBase)"_w, {ClassName(), "SetFieldValue"}));
      FBase->SetFieldValue(fld_id, fld_value);
      return;
    default:
      return;
  }
}

void TMorvex::CancelChanges() {
  CheckDefined("CancelChanges");
  int32_t ord;
  switch (ClassifyRec(FEditRecId, ord)) {
    case TRecClass::Own:
      FTable->CancelChanges();
      break;
    case TRecClass::Base:
      // A missing base is passed over rather than reported, so the edit state below is still
      // cleared.
      if (FBase) FBase->CancelChanges();
      break;
    case TRecClass::New:
      if (FCanAddRec)
        FTable->CancelChanges();
      else if (FBase)
        FBase->CancelChanges();
      break;
    case TRecClass::Unknown:
      break;
  }
  // The indexes need no undoing, since an edit reaches them only in PostChanges.
  FPrevValues.Clear();
  FEditRecId = mxEditRecNone;
}

TRecId TMorvex::PostChanges() {
  CheckDefined("PostChanges");
  // Doubles as the mark of no result: if no branch below replaces it, the method throws.
  TRecId result = mxEditRecNew;
  int32_t ord;
  TRecClass cls = ClassifyRec(FEditRecId, ord);
  if (cls == TRecClass::Own || (cls == TRecClass::New && FCanAddRec)) {
    // Indexes with a key file must hear of the post before the table is written.
    for (const auto& item : FIndexes)
      if (TComPtr<IKeptKeys> keys = Supports<IKeptKeys>(item.Value)) keys->BeforePost();
    int32_t idx = FTable->PostChanges();
    // The table answers with an ordinal, which becomes an identifier of this view's level: level 2
    // and ordinal 5 give 0x02000005. An existing record must come back under the identifier it was
    // edited by.
    if (idx >= 0) result = MakeCompoundId(static_cast<uint8_t>(FLevel), idx);
    MX_ASSERT_MSG(FEditRecId == mxEditRecNew || FEditRecId == result,
                  u8"Неправильный номер после Post"_w);
  } else if (cls == TRecClass::Base || cls == TRecClass::New) {
    if (!FBase)
      throw EMorvexError(
          Format(u8"%s.%s не найден базовый Morvex"_w, {ClassName(), "PostChanges"}));
    result = FBase->PostChanges();
  }
  if (result == mxEditRecNew)
    throw EMorvexError(
        Format(u8"%s.%s не могу подтвердить изменения"_w, {ClassName(), "PostChanges"}));

  // Without a record list the view shows the all-records sequence, which needs no upkeep. With
  // one, only membership is updated: a record that now passes is appended at the end, and one
  // already listed keeps its position.
  if (FUpdateAfterPost && FHasRecList) {
    int32_t pos;
    bool listed = FPosMap.Find(result, pos);
    bool passes = PassesFilter(result);
    if (passes && !listed) {
      FRecList.push_back(result);
      FPosMap.Put(result, static_cast<int32_t>(FRecList.size()) - 1);
    } else if (!passes && listed) {
      FRecList.erase(FRecList.begin() + pos);
      FPosMap.Remove(result);
      // Records behind the erased one move up, so their positions are written again: erasing
      // position 2 of five renumbers those now at 2 and 3.
      for (size_t i = pos; i < FRecList.size(); ++i)
        FPosMap.Put(FRecList[i], static_cast<int32_t>(i));
    }
  }

  TVariant old_value, new_value;
  for (const auto& item : FIndexes) {
    TFieldId fld = item.Key;
    // Indexes whose field was not set in this edit are told too, with null as the old value.
    if (!FPrevValues.TryGet(PrevKey(fld), old_value)) old_value = TVariant::Null();
    if (!GetFieldValue(result, fld, vtVariant, &new_value))
      throw EMorvexError(Format(u8"Не погу получить значение ключевого поля \"%s\" записи %d"_w,
                                {WideToWin1251(FieldName(fld)), result}));
    item.Value->OnDataChange(result, old_value, new_value);
  }
  FPrevValues.Clear();
  FEditRecId = mxEditRecNone;
  return result;
}

bool TMorvex::GetKeptSource(TFieldId fld_id, TKeptSource& source) {
  int32_t k = 0;
  // Records of a base view lie outside the own dBASE file and a calculated field has no place in
  // it, so either rules a key file out.
  if (FBase || FSelection->InBased() || !FTable || ClassifyField(fld_id, k) != TFieldClass::Own ||
      k >= FFields.Count() || FFields.Items(k).Value.CalcField)
    return false;
  TComPtr<IDbfRecords> dbf = Supports<IDbfRecords>(FTable);
  if (!dbf || !dbf->GetFieldPlace(k, source.Place)) return false;
  source.DataFile = dbf->DataFileName();
  // A bare pointer to records that live with the table, so the source must not outlive FTable.
  source.Records = &dbf->Records();
  source.Level = static_cast<uint8_t>(FLevel);
  source.FieldName = FFields.Items(k).Key;
  return true;
}

void TMorvex::RebuildIndexes() {
  // An index that keeps its keys in a file takes the table's records at once; the others are
  // emptied first, then filled from the records the view lists, in its order.
  std::vector<bool> kept(FIndexes.Count(), false);
  for (int32_t i = 0; i < FIndexes.Count(); ++i) {
    const auto& item = FIndexes.Items(i);
    TKeptSource source;
    // Both must succeed: GetKeptSource says whether a file can serve, KeepKeys whether it did.
    // Otherwise the index is cleared here and filled below.
    if (TComPtr<IKeptKeys> keys = Supports<IKeptKeys>(item.Value))
      kept[i] = GetKeptSource(item.Key, source) && keys->KeepKeys(source);
    if (!kept[i]) item.Value->Clear();
  }
  for (int32_t i = 0; i < FIndexes.Count(); ++i)
    if (!kept[i]) FillIndex(FIndexes.Items(i).Key, FIndexes.Items(i).Value.Get());
}

void TMorvex::FillIndex(TFieldId fld, IMorvexIndex* index) {
  const int32_t count = RecordCount(), base_count = BaseRecordCount();
  TVariant value;
  // An integer index takes the integers of dBASE fields where they lie at once, in the order
  // of the records: what OnDataChange of their variants would store. The keys gathered go to
  // the index before any other record is reported, so that a failing one leaves the index
  // as reporting one by one would.
  TComPtr<IIntKeyFill> fill = Supports<IIntKeyFill>(index);
  // Without IIntKeyFill both quick branches below are closed, so each record is read through
  // GetFieldValue and no routes are needed.
  const TFieldReader reader = fill ? TFieldReader::WithRoutes(this, fld) : TFieldReader(this, fld);
  TIntKeys keys;
  // The exchange empties keys, so a later call stores nothing twice.
  auto hand_over = [&] {
    if (!keys.empty()) fill->StoreNewKeys(std::exchange(keys, {}));
  };
  TFieldBytes field;
  for (int32_t pos = 0; pos < count;) {
    TRecId rec = ListedRecord(pos, base_count);
    int64_t key;
    // The table's records in the all-records sequence are consecutive: read in runs at a
    // stride, up to the first whose key is read otherwise.
    constexpr int32_t kRun = 4096;
    // Cut to what is left: 10000 records read without a break take runs of 4096, 4096 and 1808.
    const int32_t run_length = std::min(kRun, count - pos);
    TFieldReader::TRun run;
    if (fill && !FHasRecList && pos >= base_count && reader.RunBytes(rec, run_length, run)) {
      if (keys.empty()) keys.reserve(count - pos);
      int32_t i = 0;
      for (; i < run_length && TryReadPlainInt64(run.Field().Bytes, key);
           ++i, run.Bytes += run.Stride)
        keys.push_back({key, rec + i});
      pos += i;
      if (i == run_length) continue;
      // When 100 keys of a run were taken, pos and rec both move on by 100, and the record that
      // stopped the run is read in full below in this same pass.
      rec += i;  // the next ordinal of the same level
    } else if (fill && reader.FieldBytes(rec, field) && TryReadPlainInt64(field.Bytes, key)) {
      // Records outside a run, such as those of a record list, still skip the variant when their
      // bytes can be reached, one key a pass.
      if (keys.empty()) keys.reserve(count - pos);
      keys.push_back({key, rec});
      ++pos;
      continue;
    }
    hand_over();
    if (!GetFieldValue(rec, fld, vtVariant, &value))
      throw EMorvexError(Format(u8"Не могу получить значение ключевого поля \"%s\" записи %d"_w,
                                {WideToWin1251(FieldName(fld)), pos}));
    // The old value is null because the index was emptied before the fill.
    index->OnDataChange(rec, TVariant::Null(), value);
    ++pos;
  }
  // Stores the keys gathered since the last record read in full, or all of them if there was none.
  hand_over();
}

}  // namespace morvex
