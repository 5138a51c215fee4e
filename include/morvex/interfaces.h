// The interfaces of the type library "libMorvex", as C++ abstract classes with the system's
// names, member order and parameters.
//
// Conventions for every interface:
// - Strings of the type library (BSTR) are std::u16string; values are TVariant; the fast form
//   passes `void* fld_value` with a value_type code (morvex/values.h).
// - A method whose name begins with Get reports a missing item by returning false and does not
//   fail; its partner without the prefix raises EMorvexError with the system's message.
// - Failures are exceptions derived from EMorvexError (morvex/errors.h); errors of tables,
//   base views and children pass through their callers unchanged.
// - Interfaces handed out are added references (TComPtr); plain pointer parameters are
//   borrowed for the duration of the call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "morvex/com.h"
#include "morvex/ordered_sets.h"
#include "morvex/types.h"
#include "morvex/variant.h"

namespace morvex {

class IXmlNode;
class TIndexListRO;

inline constexpr TGUID LIBID_libMorvex = GuidFromString("{80B57E7B-3D04-4134-9644-4476EF173DD8}");

// The view. Field identifiers and record identifiers are compound (morvex/values.h); positions
// (fld_idx, rec_idx) count from 0 in the view's field order and record list.
class IMorvex : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{FB1AFDAE-0AEF-42D0-9989-117A1D7053E9}");

  // 1 for a view without base view, the base's level plus 1 otherwise.
  virtual int32_t Level() = 0;
  // Own fields (table fields and calculated fields) plus the base view's fields.
  virtual int32_t FieldCount() = 0;
  // The field's name (own fields in lower case); -2 "ruid", -3 "rec_time"; false otherwise.
  virtual bool GetFieldName(TFieldId fld_id, std::u16string& fld_name) = 0;
  virtual std::u16string FieldName(TFieldId fld_id) = 0;
  // Own fields first, then the base view's.
  virtual bool GetFieldIdByIdx(int32_t fld_idx, TFieldId& fld_id) = 0;
  virtual TFieldId FieldIdByIdx(int32_t fld_idx) = 0;
  // "ruid" and "rec_time" exactly are the pseudo-fields; other names in any letter case.
  virtual bool GetFieldIdByName(const std::u16string& fld_name, TFieldId& fld_id) = 0;
  virtual TFieldId FieldIdByName(const std::u16string& fld_name) = 0;
  virtual bool GetFieldIdxById(TFieldId fld_id, int32_t& fld_idx) = 0;
  virtual int32_t FieldIdxById(TFieldId fld_id) = 0;
  // Records of the record list, or of the all-records sequence (base records, then own).
  virtual int32_t RecordCount() = 0;
  virtual bool GetRecIdByIdx(int32_t rec_idx, TRecId& rec_id) = 0;
  virtual TRecId RecIdByIdx(int32_t rec_idx) = 0;
  // The record whose field `fld_id` holds the key; "ruid" (-2) asks the tables.
  virtual bool GetRecIdByKey(TFieldId fld_id, int32_t value_type, const void* fld_value,
                             TRecId& rec_id) = 0;
  // As GetRecIdByKey with a variant; -2 when no record has the key (it does not fail).
  virtual TRecId RecIdByKey(TFieldId fld_id, const TVariant& fld_value) = 0;
  virtual bool GetRecIdxById(TRecId rec_id, int32_t& rec_idx) = 0;
  virtual int32_t RecIdxById(TRecId rec_id) = 0;
  // Writes the value into the caller's variable of type value_type; false when the record or
  // field is unknown, the value is missing or does not convert.
  virtual bool GetFieldValue(TRecId rec_id, TFieldId fld_id, int32_t value_type,
                             void* fld_value) = 0;
  // The value as a variant; a variant holding an empty text when it is missing.
  virtual TVariant FieldValue(TRecId rec_id, TFieldId fld_id) = 0;
  virtual void EditRec(TRecId rec_id) = 0;
  virtual TRecId CurEditRecId() = 0;
  virtual void SetFieldValue(TFieldId fld_id, const TVariant& fld_value) = 0;
  virtual void CancelChanges() = 0;
  virtual TRecId PostChanges() = 0;
  virtual void Refresh() = 0;
  virtual std::u16string Get_LimXML() = 0;
  virtual void Set_LimXML(const std::u16string& value) = 0;
  virtual void SetLimXmlEx(const std::u16string& ALimXml, bool UpdateSort) = 0;
  virtual std::u16string Get_SortXML() = 0;
  virtual void Set_SortXML(const std::u16string& value) = 0;
  virtual void RefreshSort() = 0;
};

// The view's record marks.
class IMorvex2 : public IMorvex {
 public:
  using Base = IMorvex;
  static constexpr TGUID IID = GuidFromString("{896F6E92-A9D2-4DFF-9951-D36F822C8CD1}");

  virtual void ToggleMark(TRecId rec_id) = 0;
  virtual bool IsMarked(TRecId rec_id) = 0;
  virtual int32_t MarkedCount() = 0;
  virtual void MarkAll() = 0;
  virtual void ToggleAllMarks() = 0;
  virtual void ClearAllMarks() = 0;
  virtual void InverseAllMarks() = 0;
  // A "marked" document with one "ruid" element per listed marked record (an IXmlNode).
  virtual TComPtr<IInterface> GetAllMarks() = 0;
  // Marks the records whose "ruid" a "marked" text lists. An empty text fails with
  // "<class>.SetAllMarks: текст отметок пуст"; a text that is not XML with the XML message.
  virtual void SetAllMarks(const std::u16string& marks) = 0;
  virtual bool Get_ShowOnlyMarked() = 0;
  // Switching on while a marked record is not in the view's record list (a record its limits
  // left out, say) fails with "<class>.Set_ShowOnlyMarked: отмеченной записи (ruid <ruid>) нет
  // в списке записей представления" and changes nothing.
  virtual void Set_ShowOnlyMarked(bool value) = 0;
};

// A row source addressed by positions. fld_idx -2 and -3 are "ruid" and "rec_time";
// rec_idx -2 is the new record.
class IMorvexTable : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{590C8B0D-9AFD-4526-9B1A-C46121E82C57}");

  virtual int32_t FieldCount() = 0;
  virtual std::u16string FieldName(int32_t fld_idx) = 0;
  virtual bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) = 0;
  virtual int32_t RecordCount() = 0;
  virtual bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) = 0;
  virtual bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                             void* fld_value) = 0;
  virtual void Refresh() = 0;
  virtual void EditRec(int32_t rec_idx) = 0;
  virtual int32_t PostChanges() = 0;
  virtual void CancelChanges() = 0;
  virtual void SetFieldValue(int32_t fld_idx, const TVariant& fld_value) = 0;
  virtual int32_t CurEditRecIdx() = 0;
};

// A filter of a view's records.
class IMorvexLimit : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{10BFBDAE-ADEF-4213-A317-00B6DB83F64A}");

  virtual bool Meets(TRecId rec_id) = 0;
  // Either declines (false) or answers true after adding to the empty set every record that
  // the limit lets through.
  virtual bool RecIdMeets(TIntKeyAVLtree& RecIdList) = 0;
  // A one-line description for trace lines.
  virtual std::u16string LimitInfo() = 0;
  // The limit as a self-contained SQL condition; empty when it sets none.
  virtual std::u16string SQLLimit() = 0;
};

// An ordering rule over one field: a key per record, and the comparison of two keys.
class IMorvexSort : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{56A97B54-057D-4C20-8BCE-232BFF28EA29}");

  virtual TVariant GetValue(TRecId rec_id) = 0;
  // Negative, 0 or positive as Val1 sorts before, with or after Val2.
  virtual int32_t Compare(const TVariant& Val1, const TVariant& Val2) = 0;
};

// A field computed from other fields of its view.
class ICalcField : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{1B76AC41-065A-4830-A2E0-6CE9169E0520}");

  virtual std::u16string FieldName() = 0;
  virtual bool GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) = 0;
  // Turns the value into a change of the field(s) it is computed from, on the view's record
  // in edit.
  virtual void SetFieldValue(const TVariant& fld_value) = 0;
};

// A key index over one field of a view.
class IMorvexIndex : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{1E269824-34D0-4CCD-B63C-4470D14CE956}");

  virtual TFieldId FieldId() = 0;
  // rec_id is not written when the key is absent.
  virtual bool GetRecIdByKey(int32_t value_type, const void* fld_value, TRecId& rec_id) = 0;
  // The key of rec_id changed from old_value (null: none) to new_value.
  virtual void OnDataChange(TRecId rec_id, const TVariant& old_value,
                            const TVariant& new_value) = 0;
  virtual void Clear() = 0;
};

// The registry of named views (vtable only, not dispatchable).
class IMorvexFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{E74FB5EA-75F8-4F22-8BF0-37AF0DA06B06}");

  virtual void RegisterMX(const std::u16string& MorvexName, IInterface* mx, bool IsRemote) = 0;
  virtual void UnRegisterMX(const std::u16string& MorvexName) = 0;
  virtual void Clear(bool IsRemote) = 0;
  // The view, opened from its stored definition on first request; false for unknown names.
  virtual bool Find(const std::u16string& MorvexName, TComPtr<IInterface>& mx) = 0;
  virtual void AddMXXmlDef(const std::u16string& MorvexName, IInterface* MXXmlDef,
                           bool IsRemote) = 0;
  virtual bool IsOpenMX(const std::u16string& MorvexName) = 0;
  virtual bool IsRemote(const std::u16string& MorvexName) = 0;
};

// Keys fetched from a server: (record key "ruid", table's checksum), in the server's order.
using TKeyPair = std::pair<int32_t, int32_t>;
using TKeyList = std::vector<TKeyPair>;
// A view's record list: record identifiers by position.
using TRecIdList = std::vector<TRecId>;

// Introspection of a view, for the objects around it.
class IMorvexInside : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{13422C2D-F6AF-4768-A882-51F1C7EF37C4}");

  virtual TComPtr<IInterface> Table() = 0;
  // Empty without a base view.
  virtual TComPtr<IInterface> BaseMorvex() = 0;
  virtual int32_t LimCount() = 0;
  // Outside 0..LimCount()-1: EListError.
  virtual TComPtr<IInterface> Lim(int32_t idx) = 0;
  virtual int32_t SortCount() = 0;
  virtual TComPtr<IInterface> Sort(int32_t idx) = 0;
  // The view's own index on the field (the base view's indexes are not looked at).
  virtual bool GetIndexFieldId(TFieldId fld_id, TComPtr<IInterface>& Index) = 0;
  // The limit index entry list for the field, asking the base view first. The list belongs
  // to the view that holds it and lives until that view reopens its index or is destroyed.
  virtual bool GetLimIndexFieldId(TFieldId fld_id, const TIndexListRO*& Index) = 0;
  virtual bool GetLimAndSortInBasedMX() = 0;
  // Hands the limit and sort texts down the chain; true when a key list was fetched.
  virtual bool SetLimXMLInBasedMX(const std::u16string& lim, const std::u16string& sort, bool store,
                                  TKeyList& keys, TComPtr<IXmlNode>& dbinfo, bool keep_marked,
                                  bool force) = 0;
  // The read notice of in-based mode, forwarded down to the remote table.
  virtual void EnsureRecordData(TRecId rec_id, TFieldId fld_id, int32_t position,
                                const TRecIdList* list) = 0;
  virtual bool GetDbInfo(TComPtr<IXmlNode>& dbinfo) = 0;
  virtual TComPtr<IInterface> InitNode() = 0;
  virtual std::u16string SqlMarkedFieldName() = 0;
};

// Hands an event receiver and an offline flag down a chain of views to the tables.
class IMorvexEventSender : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{6BB40FFC-1238-4012-8722-BFC465447786}");

  virtual void SetEventReceiver(IInterface* Value) = 0;
  virtual TComPtr<IInterface> GetEventReceiver() = 0;
  virtual void SetOffline(uint8_t flag) = 0;
};

// What a remote table notifies: 2 a fetch begins, 3 it ended, 4 a server call failed.
class IMorvexEventReceiver : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{7C1E0F4A-5B8D-4E2A-9F61-2D3B4A5C6E70}");

  virtual void Notify(uint8_t code) = 0;
};

// Initialisation from an XML definition node (an IXmlNode passed as IInterface).
class IXMLDefinable : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{AF5DD4C6-82AB-4CE6-9499-737522848EC0}");

  virtual void Init(IInterface* xml_def) = 0;
};

// The remote table's side through which views drive server-side fetches.
class IMorvexRemoteTable : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{3A15DEAE-25DF-4601-BFB9-B2C0C367EF0D}");

  // A record index for the filter and order; false when the server gave none.
  virtual bool FetchIndex(const std::u16string& filter, const std::u16string& order,
                          TKeyList& index, TComPtr<IXmlNode>& dbinfo) = 0;
  // Makes sure the record at rec_idx has its data, fetching one page around `position` of
  // the view's record list.
  virtual bool EnsureRecordData(int32_t rec_idx, int32_t fld_idx, const TRecIdList* positions,
                                int32_t position) = 0;
  virtual bool GetDbInfo(TComPtr<IXmlNode>& dbinfo) = 0;
  virtual std::u16string TableName() = 0;
  virtual void SetLimAndOrder(const std::u16string& filter, const std::u16string& order) = 0;
};

// Convenience readers: the view's GetFieldValue as text (vtString) or integer (vtInteger).
bool GetFieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, std::string& value);
bool GetFieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, int32_t& value);

}  // namespace morvex
