/*
 * Answers table calls by asking another view. Positions that come in are turned into the source's
 * identifiers, the call goes to the source, and identifiers that come back are turned into
 * positions again. Each method reaches the source through Source(), which throws when no view was
 * given. The edit in progress is the source's own, so EditRec, SetFieldValue and then PostChanges
 * or CancelChanges act on the record that the source holds in edit.
 */
#include "views/mx_to_mx_table.h"

#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/text.h"

MX_UNIT("UMorvex");

namespace morvex {

MX_REGISTER_CLASS(MXToMXTable, TMXToMXTable);

bool TMXToMXTable::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexTable, IMorvexFieldKinds>(this, iid, obj) ||
         TInterfacedObject::QueryInterface(iid, obj);
}

IMorvex& TMXToMXTable::Source() {
  // A definition can name the class without a source view: that is bad input, not a fault.
  if (!FSource)
    throw EMorvexError(u8"TMXToMXTable: не задано представление, из которого читать"_w.data());
  return *FSource;
}

int32_t TMXToMXTable::FieldCount() { return Source().FieldCount(); }

std::u16string TMXToMXTable::FieldName(int32_t fld_idx) {
  return Source().FieldName(Source().FieldIdByIdx(fld_idx));
}

bool TMXToMXTable::GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) {
  TFieldId id;
  return Source().GetFieldIdByName(fld_name, id) && Source().GetFieldIdxById(id, fld_idx);
}

bool TMXToMXTable::GetFieldKind(int32_t fld, TFieldKind& kind) {
  TFieldId id;
  // Source() runs first, so a table without a view throws here before FSource is used directly
  // below.
  if (!Source().GetFieldIdByIdx(fld, id)) return false;
  TComPtr<IMorvexFieldKinds> source = Supports<IMorvexFieldKinds>(FSource);
  // A source without IMorvexFieldKinds has its fields reported as Text, with true; otherwise the
  // source's own answer is returned.
  kind = TFieldKind::Text;
  return !source || source->GetFieldKind(id, kind);
}

int32_t TMXToMXTable::RecordCount() { return Source().RecordCount(); }

// The key is looked up among the source's records first; a record found that way but without a
// position there also gives false.
bool TMXToMXTable::GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) {
  TFieldId ruid_field = Source().FieldIdByName(u"ruid");
  TRecId rec;
  return Source().GetRecIdByKey(ruid_field, vtWideString, &ruid, rec) &&
         Source().GetRecIdxById(rec, rec_idx);
}

bool TMXToMXTable::GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                                 void* fld_value) {
  // The positions of "ruid" and "rec_time" are those of every table, and the identifiers of
  // those fields in every view.
  TFieldId fld =
      fld_idx == mxfRecName || fld_idx == mxfRecTime ? fld_idx : Source().FieldIdByIdx(fld_idx);
  return Source().GetFieldValue(Source().RecIdByIdx(rec_idx), fld, value_type, fld_value);
}

void TMXToMXTable::Refresh() { Source().Refresh(); }

void TMXToMXTable::EditRec(int32_t rec_idx) { Source().EditRec(Source().RecIdByIdx(rec_idx)); }

// The source posts before the position is looked up, so the result is where the record stands
// after the change.
int32_t TMXToMXTable::PostChanges() { return Source().RecIdxById(Source().PostChanges()); }

void TMXToMXTable::CancelChanges() { Source().CancelChanges(); }

void TMXToMXTable::SetFieldValue(int32_t fld_idx, const TVariant& fld_value) {
  Source().SetFieldValue(Source().FieldIdByIdx(fld_idx), fld_value);
}

int32_t TMXToMXTable::CurEditRecIdx() {
  TRecId rec = Source().CurEditRecId();
  // These two values are markers and not record identifiers, so they are returned without a
  // look-up.
  if (rec == mxEditRecNone || rec == mxEditRecNew) return rec;
  return Source().RecIdxById(rec);
}

}  // namespace morvex
