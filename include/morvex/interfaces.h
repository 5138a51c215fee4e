// The interfaces of the type library "libMorvex", as C++ abstract classes with the system's
// names, member order and parameters.
//
// Conventions for every interface:
// - Strings of the type library (BSTR) are std::u16string (UTF-16); values are TVariant; the
//   fast form passes `void* fld_value` with a value_type code naming the caller's variable
//   (vtInteger int32_t, vtString std::string in Windows-1251, ...: morvex/values.h), which the
//   callee assigns with SetOutValue and reads with GetInValue.
// - A method whose name begins with Get and that answers bool (GetFieldName, GetRecIdByKey,
//   ...) reports a missing item by returning false, leaves its out parameters unspecified then
//   and does not fail; its partner without the prefix raises EMorvexError with the system's
//   message. Get_ and Set_ are the two sides of a property of the type library (Get_LimXML,
//   Set_LimXML). The type library also freezes four names that begin with Get and answer
//   otherwise, as their contracts say: IMorvex2::GetAllMarks, IMorvexSort::GetValue,
//   IMorvexEventSender::GetEventReceiver and IMorvexInside::GetLimAndSortInBasedMX (a mode).
// - Failures are exceptions derived from EMorvexError (morvex/errors.h). An object passes the
//   errors of the objects it calls (its table, its base view, its children) to its caller
//   unchanged. Internal checks fail with EAssertionFailed.
// - Interfaces handed out are added references (TComPtr): the caller owns one reference.
//   Plain pointer parameters are borrowed for the duration of the call; an object that keeps
//   one takes its own reference, unless the method says otherwise.
// - Objects are used by one thread at a time; none of them locks.
// - Identifiers (morvex/types.h): a field or record identifier of a view is compound, the
//   view's level in bits 31..24 and the ordinal in bits 23..0 (MakeCompoundId); the field -1
//   is the record identifier itself, -2 the pseudo-field "ruid" (the record's unique key as the
//   table gives it), -3 "rec_time"; the record -1 is none, -2 the new record. Positions
//   (fld_idx, rec_idx) count from 0.
//
// Implementing an interface: derive from TInterfacedObject and the interfaces, answer them in
// QueryInterface (QueryAs, morvex/com.h), and, for a class that definitions name, register a
// creator with the object factory (morvex/factory.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvex/codes.h"
#include "morvex/com.h"
#include "morvex/export.h"
#include "morvex/ordered_sets.h"
#include "morvex/types.h"
#include "morvex/variant.h"

namespace morvex {

class IXmlNode;
class TIndexListRO;

inline constexpr TGUID LIBID_libMorvex = GuidFromString("{80B57E7B-3D04-4134-9644-4476EF173DD8}");

// The view: the fields and records of its table and of an optional base view, filtered by its
// limits and ordered by its comparators, with one record at a time in edit.
//
// Fields: the own fields (the table's, in the table's order, then the calculated fields; a
// calculated field named like a table field takes its place) followed by the base view's.
// Records: the record list made by filtering and ordering, or, for a view without limits and
// comparators, the base view's listed records followed by every record of the table.
// Messages begin with the view's class name and the method ("TMorvex.FieldName: ...").
class MORVEX_API IMorvex : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{FB1AFDAE-0AEF-42D0-9989-117A1D7053E9}");

  // 1 for a view without base view, the base's level plus 1 otherwise.
  virtual int32_t Level() = 0;
  // Own fields (table fields and calculated fields) plus the base view's FieldCount.
  virtual int32_t FieldCount() = 0;

  // The field's name: an own field's in lower case, a base field's as the base view names it,
  // "ruid" for -2, "rec_time" for -3. GetFieldName: false for any other identifier; FieldName
  // fails with "не могу найти поле с идентификатором <fld_id>".
  virtual bool GetFieldName(TFieldId fld_id, std::u16string& fld_name) = 0;
  virtual std::u16string FieldName(TFieldId fld_id) = 0;
  // The identifier of the field at position fld_idx (0..FieldCount()-1): own fields first,
  // then the base view's. FieldIdByIdx fails with "Не могу найти поле № <fld_idx>".
  virtual bool GetFieldIdByIdx(int32_t fld_idx, TFieldId& fld_id) = 0;
  virtual TFieldId FieldIdByIdx(int32_t fld_idx) = 0;
  // The identifier of a field by name: exactly "ruid" and "rec_time" are the pseudo-fields
  // -2 and -3; any other name is looked up in any letter case among the own fields, then in
  // the base view. FieldIdByName fails with "Не могу найти поле \"<name>\"".
  virtual bool GetFieldIdByName(const std::u16string& fld_name, TFieldId& fld_id) = 0;
  virtual TFieldId FieldIdByName(const std::u16string& fld_name) = 0;
  // The position of a field (the inverse of FieldIdByIdx); pseudo-fields have none.
  // FieldIdxById fails with "Не могу найти поле <FieldIdToStr(fld_id)>".
  virtual bool GetFieldIdxById(TFieldId fld_id, int32_t& fld_idx) = 0;
  virtual int32_t FieldIdxById(TFieldId fld_id) = 0;

  // The number of listed records.
  virtual int32_t RecordCount() = 0;
  // The record at a position, 0..RecordCount()-1. RecIdByIdx fails with "Не могу найти запись
  // № <rec_idx>".
  virtual bool GetRecIdByIdx(int32_t rec_idx, TRecId& rec_id) = 0;
  virtual TRecId RecIdByIdx(int32_t rec_idx) = 0;
  // The record whose field `fld_id` holds the key in the caller's variable of type
  // value_type. "ruid" (-2) asks the table (GetRecIdx), then the base view, and finds any of
  // their records, listed or not; another field asks the base view's index on it, then the
  // view's own index, or else compares the listed records' values in list order (the first
  // equal one; values that cannot be compared are unequal). False when no record has the key
  // or the key does not read in value_type.
  virtual bool GetRecIdByKey(TFieldId fld_id, int32_t value_type, const void* fld_value,
                             TRecId& rec_id) = 0;
  // As GetRecIdByKey with a variant; -2 when no record has the key (it does not fail).
  virtual TRecId RecIdByKey(TFieldId fld_id, const TVariant& fld_value) = 0;
  // The position of a listed record (the inverse of RecIdByIdx). RecIdxById fails with "Не
  // могу найти запись <RecIdToStr(rec_id)>".
  virtual bool GetRecIdxById(TRecId rec_id, int32_t& rec_idx) = 0;
  virtual int32_t RecIdxById(TRecId rec_id) = 0;

  // Writes the value of field `fld_id` of record `rec_id` into the caller's variable of type
  // value_type, converted as SetOutValue converts; the field -1 delivers rec_id itself. False
  // when the record or the field is unknown, the value is missing, or it does not convert
  // (the variable is then unspecified). Hot path: allocates nothing when the variable's
  // buffer holds the text already.
  virtual bool GetFieldValue(TRecId rec_id, TFieldId fld_id, int32_t value_type,
                             void* fld_value) = 0;
  // The value as a variant; a variant holding an empty text when GetFieldValue gives none.
  virtual TVariant FieldValue(TRecId rec_id, TFieldId fld_id) = 0;

  // Puts a record in edit where it lives (the table, or the base view for a base record);
  // mxEditRecNew (-2) starts a new record, in the own table when the definition lets the view
  // add records ("can-add-records"), otherwise in the base view. A record already in edit is
  // neither posted nor cancelled. Fails with "... не найдена запись <rec>" for an own record
  // the table does not hold and "... не найден базовый Morvex (rikBase|rikNew)" when the
  // record belongs to a base view that does not exist.
  virtual void EditRec(TRecId rec_id) = 0;
  // The record in edit: -1 none (then the base view's, when it has one in edit), -2 new.
  virtual TRecId CurEditRecId() = 0;
  // Changes one field of the record in edit (a calculated field turns the change into a
  // change of its source fields). Pseudo-fields and unknown fields change nothing; fld_id 0
  // (mxfNone) is an assertion failure; a field that the record in edit cannot take fails with
  // "... не умею такого делать (rikBase|rikNew)".
  virtual void SetFieldValue(TFieldId fld_id, const TVariant& fld_value) = 0;
  // Drops the changes of the record in edit; afterwards no record is in edit.
  virtual void CancelChanges() = 0;
  // Writes the record in edit and returns its identifier (a new record's new identifier);
  // afterwards no record is in edit, the key indexes know the record's keys and, when the
  // definition asks for it ("update-after-post"), the record list takes the record in or out
  // by the filter. Fails with "... не могу подтвердить изменения" when no record is in edit;
  // a failure of the table leaves the record in edit.
  virtual TRecId PostChanges() = 0;

  // Refreshes the base view and the table, then filters and orders the records anew and
  // refills the key indexes.
  virtual void Refresh() = 0;
  // The limit text: a "<lim>" element whose "limit" children define the limits (every
  // listed record passes every limit, or is marked); empty for none.
  virtual std::u16string Get_LimXML() = 0;
  // Replaces the limits by those of `value` and does what Refresh does. A text that is not
  // XML, or a limit that cannot be created, fails and leaves the view without limits.
  virtual void Set_LimXML(const std::u16string& value) = 0;
  // As Set_LimXML, ordering the filtered records only when UpdateSort is true.
  virtual void SetLimXmlEx(const std::u16string& ALimXml, bool UpdateSort) = 0;
  // The sort text: a "<sort>" element whose "cmp" children define the comparators, the first
  // deciding first; empty for none.
  virtual std::u16string Get_SortXML() = 0;
  // Replaces the comparators by those of `value` and orders the listed records anew, without
  // filtering them again. Fails as Set_LimXML, leaving the view without comparators.
  virtual void Set_SortXML(const std::u16string& value) = 0;
  // Orders the listed records anew by the comparators and refills the key indexes.
  virtual void RefreshSort() = 0;
};

// The view's record marks: a set of record identifiers that the view does not check. Marked
// records always pass the view's filter.
class MORVEX_API IMorvex2 : public IMorvex {
 public:
  using Base = IMorvex;
  static constexpr TGUID IID = GuidFromString("{896F6E92-A9D2-4DFF-9951-D36F822C8CD1}");

  // Marks an unmarked record, unmarks a marked one.
  virtual void ToggleMark(TRecId rec_id) = 0;
  // Whether the record is marked; false for any identifier that is not (an unknown one too).
  virtual bool IsMarked(TRecId rec_id) = 0;
  // The number of marked records, listed or not.
  virtual int32_t MarkedCount() = 0;
  // Marks exactly the listed records.
  virtual void MarkAll() = 0;
  // ClearAllMarks when some record is marked, MarkAll otherwise.
  virtual void ToggleAllMarks() = 0;
  // Unmarks every record, listed or not.
  virtual void ClearAllMarks() = 0;
  // Toggles the mark of every listed record; marks of records not listed stay.
  virtual void InverseAllMarks() = 0;
  // A new document (an IXmlNode, owned by the caller) "<marked>" holding one "<ruid>" element
  // with the record's "ruid" per marked listed record, in list order.
  virtual TComPtr<IInterface> GetAllMarks() = 0;
  // Adds the marks that a "<marked>" text names by "ruid" (as GetRecIdByKey finds them);
  // texts that name no record are skipped, marks set before stay. An empty text fails with
  // "<class>.SetAllMarks: текст отметок пуст"; a text that is not XML with the XML message.
  virtual void SetAllMarks(const std::u16string& marks) = 0;
  // On: the view lists only its marked records, in the order they had; the record list in
  // force is kept aside, and filtering waits. Off: that list comes back (filtered or ordered
  // anew when the limit or sort text changed meanwhile). Switching on while a marked record is
  // not in the view's record list (a record its limits left out, say) fails with
  // "<class>.Set_ShowOnlyMarked: отмеченной записи (ruid <ruid>) нет в списке записей
  // представления" and changes nothing.
  virtual bool Get_ShowOnlyMarked() = 0;
  // Switches as the text above says. Off while off changes nothing; on while on lists the
  // marked records of the list shown, and fails as above for a record marked meanwhile.
  virtual void Set_ShowOnlyMarked(bool value) = 0;
};

// A row source addressed by positions: what a view stands on. Field positions run
// 0..FieldCount()-1, record positions 0..RecordCount()-1. Besides them:
// - fld_idx -2 is the record's "ruid", its unique key as text, which GetRecIdx turns back into
//   the position (a table without keys of its own uses the position in decimal); -3 is its
//   "rec_time" where the source has one;
// - rec_idx -2 is the new record while one is in edit.
// Exactly one record is in edit at a time, or none: EditRec, SetFieldValue, then PostChanges
// or CancelChanges. A view calls its table on one thread, and only after Init when the table
// answers IXMLDefinable.
class MORVEX_API IMorvexTable : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{590C8B0D-9AFD-4526-9B1A-C46121E82C57}");

  // The number of fields, positions 0 to FieldCount() - 1 (a remote table asks the server for
  // its field list first, and fails as that call fails).
  virtual int32_t FieldCount() = 0;
  // The name of the field at a position, as the source spells it (the view lower-cases it).
  // Fails for a position outside the fields (an empty table answers the empty text).
  virtual std::u16string FieldName(int32_t fld_idx) = 0;
  // The position of the field so named; false and fld_idx untouched when there is none.
  virtual bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) = 0;
  // The number of records, positions 0 to RecordCount() - 1: a new record counts once it is
  // posted (a remote table asks the server for its record index first, as for FieldCount).
  virtual int32_t RecordCount() = 0;
  // The position of the record whose "ruid" is `ruid`; false when none has it. The view
  // checks the position against RecordCount().
  virtual bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) = 0;
  // Writes the value of a field of a record into the caller's variable of type value_type
  // (SetOutValue); false for a missing value, a value that does not convert, an fld_idx that
  // names no field. The record in edit reads with its changes. Called for every value a view
  // reads: keep it free of allocations and look-ups.
  virtual bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                             void* fld_value) = 0;
  // Reads the source anew (the records may change in number); the view filters afterwards.
  virtual void Refresh() = 0;
  // Puts the record at rec_idx in edit (-2: a new, empty record), dropping any record that
  // was in edit. The view calls it only with positions below RecordCount() or -2.
  virtual void EditRec(int32_t rec_idx) = 0;
  // Writes the record in edit and returns its position (a new record's new position); no
  // record is in edit afterwards. A negative result tells the view that nothing was posted.
  // On failure the record stays in edit.
  virtual int32_t PostChanges() = 0;
  // Drops the record in edit, if any.
  virtual void CancelChanges() = 0;
  // Changes a field of the record in edit; the value is the caller's, converted as the source
  // stores it. The view calls it only with a record in edit.
  virtual void SetFieldValue(int32_t fld_idx, const TVariant& fld_value) = 0;
  // -1 when no record is in edit, -2 for the new record, otherwise its position.
  virtual int32_t CurEditRecIdx() = 0;
};

// What the texts of a field stand for, for clients that hand values on typed (the Python
// module gives integers and decimal numbers as numbers). Values are still read as texts
// (vtString); the kind only says how a client may read them:
// - Text: any text.
// - Integer: a decimal integer with an optional sign ("17", "-3"), of any length.
// - Decimal: a decimal number with an optional sign and a point or a comma as its decimal mark
//   ("1500.50", "12,5"), its places as stored.
// A number field also reads as the empty text when it holds no number; a value that does not
// read as its kind says (a damaged file) is best passed on as text.
enum class TFieldKind : int32_t { Text = 0, Integer = 1, Decimal = 2 };

// The kinds of a row source's or a view's fields. A table answers by field position (a dBASE
// numeric field without decimal places is Integer, one with places Decimal); a view by field
// identifier: its own table fields as its table says (Text when the table does not answer this
// interface), its base fields as the base view says, calculated fields, "ruid" and "rec_time"
// Text, the record identifier (-1) Integer. False for a field the source does not have, and
// for one whose kind it cannot tell yet (a source that learns the kinds from the values it
// reads, before it has read one): ask again after reading a value of the field.
class MORVEX_API IMorvexFieldKinds : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{0EEC3162-8254-4EFE-9C86-0AF347D01C42}");

  // The kind of field `fld` (a position or an identifier, as above) in `kind`; false as above,
  // `kind` untouched then.
  virtual bool GetFieldKind(int32_t fld, TFieldKind& kind) = 0;
};

// A view's limit text and sort text set in one call. Not part of the type library.
class MORVEX_API IMorvexTexts : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{5E935A8D-9C76-438D-BFA6-89D3DAA8C7ED}");

  // Leaves the view as Set_LimXML(lim) followed by Set_SortXML(sort) leaves it. In in-based
  // mode, while ShowOnlyMarked is off, both texts travel down to the server in one fetch of
  // the keys instead of one fetch for each; a failure of that fetch keeps both texts and the
  // record list as they were. Fails as the two calls fail.
  virtual void SetLimAndSortXML(const std::u16string& lim, const std::u16string& sort) = 0;
};

// The texts of several fields of one record as the bytes a view's dBASE tables hold them, for a
// host that reads many records and converts their text itself (mxview writes them as UTF-8).
// Not part of the type library.
class MORVEX_API IMorvexRowBytes : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{C4A1E6B2-58D3-4F07-9B2E-71D0A3F5C864}");

  struct TCellBytes {
    // The field's text, trimmed and not converted: converted from code page 866 when Oem is
    // set, it is what GetFieldValue(rec_id, field, vtString, ...) gives.
    std::string_view Text;
    bool Oem = false;
    // False when the view holds no such bytes for the field of this record (a calculated
    // field, "ruid", the record in edit, a table that is no dBASE file, ...): GetFieldValue
    // reads it.
    bool Held = false;
  };
  // Fills cells[k] for fields[k], k from 0 to count - 1. The bytes lie in a table's mapping and
  // stay valid until a view or table of the view's chain changes, is refreshed or is defined
  // anew; never fails for a field or record the view does not have (not Held).
  virtual void GetRowBytes(TRecId rec_id, const TFieldId* fields, int32_t count,
                           TCellBytes* cells) = 0;
};

// A filter of a view's records. A limit is a child of its view (it keeps a plain pointer to
// it, given through "parent-morvex" at Init) and reads values through the view.
class MORVEX_API IMorvexLimit : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{10BFBDAE-ADEF-4213-A317-00B6DB83F64A}");

  // Whether the record passes; called once per record a filtering tests.
  virtual bool Meets(TRecId rec_id) = 0;
  // The fast path of a filtering: either declines (false, the set left empty), and the view
  // tests every record with Meets, or answers true after adding to the empty set every record
  // that Meets would pass (as a limit index file lets integer and currency limits do).
  virtual bool RecIdMeets(TIntKeyAVLtree& RecIdList) = 0;
  // A one-line description for trace lines.
  virtual std::u16string LimitInfo() = 0;
  // The limit as a self-contained SQL condition for a server that filters (MySQL dialect,
  // values quoted and escaped); empty when it sets no condition. A limit that cannot be
  // translated fails with "<class>.SQLLimit: не реализовано".
  virtual std::u16string SQLLimit() = 0;
};

// An ordering rule over one field: a key per record, and the comparison of two keys. A
// comparator is a child of its view, as a limit is.
class MORVEX_API IMorvexSort : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{56A97B54-057D-4C20-8BCE-232BFF28EA29}");

  // The record's key, read once per record an ordering places; null or empty for none.
  virtual TVariant GetValue(TRecId rec_id) = 0;
  // Negative, 0 or positive as Val1 sorts before, with or after Val2 (keys of GetValue). A
  // total order: the view's ordering relies on it.
  virtual int32_t Compare(const TVariant& Val1, const TVariant& Val2) = 0;
};

// A field computed from other fields of its view. A calculated field is a child of its view,
// as a limit is; its name joins the view's own fields.
class MORVEX_API ICalcField : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{1B76AC41-065A-4830-A2E0-6CE9169E0520}");

  // The field's name in the view, as the definition gives it.
  virtual std::u16string FieldName() = 0;
  // The record's value into the caller's variable of type value_type, as IMorvex's
  // GetFieldValue; false for no value.
  virtual bool GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) = 0;
  // Turns the value into a change of the field(s) it is computed from, on the view's record
  // in edit; a field that cannot be written fails with its message.
  virtual void SetFieldValue(const TVariant& fld_value) = 0;
};

// A key index over one field of a view. The index never reads the view: it stores the keys it
// is told about, at most one record per key (the last one told).
class MORVEX_API IMorvexIndex : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{1E269824-34D0-4CCD-B63C-4470D14CE956}");

  // The indexed field of the view.
  virtual TFieldId FieldId() = 0;
  // The record stored under the key in the caller's variable of type value_type; false, and
  // rec_id not written, when the key is absent or does not read in the index's key type.
  virtual bool GetRecIdByKey(int32_t value_type, const void* fld_value, TRecId& rec_id) = 0;
  // The key of rec_id changed from old_value (null: it had none) to new_value: the old key is
  // removed, whichever record it pointed to, and the new one stored for rec_id. A new value
  // that is no key of the index's type fails.
  virtual void OnDataChange(TRecId rec_id, const TVariant& old_value,
                            const TVariant& new_value) = 0;
  // Removes every key.
  virtual void Clear() = 0;
};

// The registry of named views (vtable only, not dispatchable). Names are compared exactly
// (letter case counts). morvex/registry.h gives the process's registry, the one views consult.
class MORVEX_API IMorvexFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{E74FB5EA-75F8-4F22-8BF0-37AF0DA06B06}");

  // Registers an open view (an IMorvex; the registry keeps a reference) under the name, with
  // the client's remote mark. A name that had only a definition keeps it. A name whose view is
  // open already fails with "TMorvexFactory.RegisterMX: Existed \"<name>\"".
  virtual void RegisterMX(const std::u16string& MorvexName, IInterface* mx, bool IsRemote) = 0;
  // Forgets the name (nothing for an unknown one); the view lives on while others hold it.
  virtual void UnRegisterMX(const std::u16string& MorvexName) = 0;
  // Forgets every name when IsRemote is true, only those not marked remote otherwise.
  virtual void Clear(bool IsRemote) = 0;
  // The view (an IMorvex) registered under the name, opened from its definition on the first
  // Find and kept open afterwards; false for an unknown name. Opening fails with the
  // definition's failure and leaves the name unopened, so that the next Find tries again.
  virtual bool Find(const std::u16string& MorvexName, TComPtr<IInterface>& mx) = 0;
  // Registers the definition element of a view (an IXmlNode; the registry keeps a reference
  // to it and its document), opened on the first Find. A name present already fails with
  // "TMorvexFactory.AddMXXmlDef: Existed \"<name>\"".
  virtual void AddMXXmlDef(const std::u16string& MorvexName, IInterface* MXXmlDef,
                           bool IsRemote) = 0;
  // Whether the name is registered with an open view.
  virtual bool IsOpenMX(const std::u16string& MorvexName) = 0;
  // The name's remote mark; an unknown name fails with "TMorvexFactory.IsRemote: Не найден
  // Morvex \"<name>\"".
  virtual bool IsRemote(const std::u16string& MorvexName) = 0;
};

// Keys fetched from a server: (record key "ruid", table's checksum), in the server's order.
using TKeyPair = std::pair<int32_t, int32_t>;
using TKeyList = std::vector<TKeyPair>;
// A view's record list: record identifiers by position.
using TRecIdList = std::vector<TRecId>;

// Introspection of a view, for the objects around it (its children, views based on it, the
// adapter table that reads it) within one process.
class MORVEX_API IMorvexInside : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{13422C2D-F6AF-4768-A882-51F1C7EF37C4}");

  // The view's table (an IMorvexTable).
  virtual TComPtr<IInterface> Table() = 0;
  // The base view (an IMorvex); empty without one.
  virtual TComPtr<IInterface> BaseMorvex() = 0;
  // The limits of the limit text, in document order.
  virtual int32_t LimCount() = 0;
  // Outside 0..LimCount()-1: EListError.
  virtual TComPtr<IInterface> Lim(int32_t idx) = 0;
  // The comparators of the sort text, in document order.
  virtual int32_t SortCount() = 0;
  // Outside 0..SortCount()-1: EListError.
  virtual TComPtr<IInterface> Sort(int32_t idx) = 0;
  // The view's own index (an IMorvexIndex) on the field; the base view's indexes are not
  // looked at.
  virtual bool GetIndexFieldId(TFieldId fld_id, TComPtr<IInterface>& Index) = 0;
  // The limit index entry list for the field (morvex/lim_index.h), asking the base view
  // first; false when neither has a limit index file section for it. The list is borrowed:
  // it belongs to the view that holds it and lives until that view reopens its index or is
  // destroyed.
  virtual bool GetLimIndexFieldId(TFieldId fld_id, const TIndexListRO*& Index) = 0;
  // Whether the view hands its filtering and ordering down to the server behind the view at
  // the bottom of its chain ("lim-and-sort-in-based-mx").
  virtual bool GetLimAndSortInBasedMX() = 0;
  // Hands the limit and sort texts down the chain: an in-based view with a base view adds
  // its own limits (and, with keep_marked, a condition that keeps its marked records) and
  // asks its base; the view at the bottom asks its remote table for the key list. Does
  // nothing and gives false when the texts equal the view's and `force` is false. With
  // `store` the view keeps the texts once a key list was fetched. True and `keys` (and
  // `dbinfo`, the server's database element) when a key list was fetched.
  virtual bool SetLimXMLInBasedMX(const std::u16string& lim, const std::u16string& sort, bool store,
                                  TKeyList& keys, TComPtr<IXmlNode>& dbinfo, bool keep_marked,
                                  bool force) = 0;
  // The read notice of in-based mode: record rec_id at `position` of `list` (the top view's
  // record list, borrowed for the call) is about to be read, so the remote table at the
  // bottom fetches its page; nothing over a local table.
  virtual void EnsureRecordData(TRecId rec_id, TFieldId fld_id, int32_t position,
                                const TRecIdList* list) = 0;
  // The server's database element, taken from the remote table at the bottom of the chain;
  // false when there is none.
  virtual bool GetDbInfo(TComPtr<IXmlNode>& dbinfo) = 0;
  // The definition node given to Init (an IXmlNode).
  virtual TComPtr<IInterface> InitNode() = 0;
  // The server-side name of the record key field in generated limits (default "id").
  virtual std::u16string SqlMarkedFieldName() = 0;
};

// Hands an event receiver and an offline flag down a chain of views to the tables.
class MORVEX_API IMorvexEventSender : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{6BB40FFC-1238-4012-8722-BFC465447786}");

  // Keeps a reference to the receiver (an IMorvexEventReceiver; null: none) and hands it to
  // the base view, which must answer IMorvexEventSender (assertion failure otherwise), and to
  // the table when it answers IMorvexEventSender. Setting null lets the chain drop it.
  virtual void SetEventReceiver(IInterface* Value) = 0;
  // The receiver given last, or empty.
  virtual TComPtr<IInterface> GetEventReceiver() = 0;
  // Keeps the flag and hands it down the same way; a remote table makes no server call while
  // it is set.
  virtual void SetOffline(uint8_t flag) = 0;
};

// What a remote table notifies: a TNotifyCode (morvex/codes.h), 2 a fetch begins, 3 it ended,
// 4 a server call failed. Notify is called on the thread that made the call and must not fail.
class MORVEX_API IMorvexEventReceiver : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{7C1E0F4A-5B8D-4E2A-9F61-2D3B4A5C6E70}");

  // One notice; a code that the receiver does not know is to be ignored.
  virtual void Notify(uint8_t code) = 0;
};

// Initialisation from an XML definition node: what the object factory calls on every object
// it creates from an element (morvex/factory.h).
class MORVEX_API IXMLDefinable : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{AF5DD4C6-82AB-4CE6-9499-737522848EC0}");

  // Reads the object's definition from `xml_def`, an IXmlNode (borrowed; keep a reference to
  // hold on to it): its attributes and child elements, and for a child of a view the view
  // handed over in "parent-morvex" (LoadIntfFromAttr, morvex/xml.h). Something that is no
  // node is an assertion failure; a definition the object cannot use fails with a message
  // that names what is wrong.
  virtual void Init(IInterface* xml_def) = 0;
};

// The remote table's side through which views drive server-side fetches. Positions are the
// table's (IMorvexTable).
class MORVEX_API IMorvexRemoteTable : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{3A15DEAE-25DF-4601-BFB9-B2C0C367EF0D}");

  // Asks the server for the keys of the records that pass the SQL condition `filter`, in the
  // SQL order `order` (both may be empty); true and the keys (and the server's database
  // element) when the server gave a list, false when it gave none.
  virtual bool FetchIndex(const std::u16string& filter, const std::u16string& order,
                          TKeyList& index, TComPtr<IXmlNode>& dbinfo) = 0;
  // Makes sure the record at rec_idx has its data, fetching one page of records around
  // `position` of `positions` (a view's record list, borrowed for the call; null: the table's
  // own order) when it has not. True when the record has its data afterwards; false for the
  // key field, which needs none, and when the fetch reported failure (offline).
  virtual bool EnsureRecordData(int32_t rec_idx, int32_t fld_idx, const TRecIdList* positions,
                                int32_t position) = 0;
  // The server's database element of the last fetch; false before one.
  virtual bool GetDbInfo(TComPtr<IXmlNode>& dbinfo) = 0;
  // The table's name on the server.
  virtual std::u16string TableName() = 0;
  // The condition and order that later fetches of the record index send.
  virtual void SetLimAndOrder(const std::u16string& filter, const std::u16string& order) = 0;
};

// Convenience readers: the view's GetFieldValue as text (vtString, Windows-1251) or integer
// (vtInteger); false as GetFieldValue.
MORVEX_API bool GetFieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, std::string& value);
MORVEX_API bool GetFieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, int32_t& value);
// The field's value as a 64-bit integer (vtInt64), as the integer comparators, limits and
// indexes read it: true with it, false when the record has no integer value. A value that is
// an integer too large for 64 bits is no such missing value: it fails with EConvertError
// (CheckInt64Range, morvex/numbers.h).
MORVEX_API bool GetInt64FieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, int64_t& value);

}  // namespace morvex
