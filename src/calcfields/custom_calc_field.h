// The bases of calculated fields: TCustomCalcField (name, source field, the three own
// operations behind ICalcField) and TCustomDicCalcField (a value looked up by key in a
// dictionary view).
#pragma once

#include <string>
#include <string_view>

#include "foundation/child_object.h"
#include "morvex/interfaces.h"
#include "morvex/xml.h"

namespace morvex {

// A calculated field of a view. The view creates it from a "field" element of its
// "calc-fields" section (through CreateChild, which hands the view over in "parent-morvex")
// and keeps it for its own life; the field refers back to the view without owning it.
//
// Attributes read here:
//   @name    required; the field's name in the view
//   @source  optional; a field of the view the value is computed from, resolved by name once,
//            against the fields the view knows at that moment; 0 when absent or unknown
//
// The interface maps onto the own operations: IXMLDefinable.Init -> OwnInit (every override
// calls its base's first), ICalcField.GetFieldValue -> OwnGetValue, ICalcField.SetFieldValue
// -> OwnSetValue. Every value a field needs is read through the view, nothing is cached, and
// failures of the view pass through.
class TCustomCalcField : public TMorvexChildObject, public ICalcField {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  // ICalcField. FieldName is the "@name" text as read.
  std::u16string FieldName() override;
  bool GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  void SetFieldValue(const TVariant& fld_value) override;

  const std::string& NarrowFieldName() const { return FFieldName; }
  TFieldId SourceFieldId() const { return FSourceFieldId; }

 protected:
  // Reads "@name" (a missing one fails with the XML routines' message) and "@source".
  void OwnInit(IXmlNode* node) override;
  // Writes the value of this field for the record in the form value_type names (morvex/
  // values.h); false when the record has no value.
  virtual bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) = 0;
  // Writes `value` unchanged into the source field of the view's record in edit, through the
  // view's SetFieldValue (which raises for a field 0).
  virtual void OwnSetValue(const TVariant& value);

  // The view's field called `name`; `none` for an empty name or one the view does not know.
  TFieldId LookupField(std::string_view name, TFieldId none = 0) const;

 private:
  // Guards against a field that is computed through itself (a calculated field named like a
  // table field whose source is that name reads itself): it fails instead of recursing.
  class TReentryGuard;
  std::string FFieldName;
  TFieldId FSourceFieldId = 0;
  int32_t FDepth = 0;
};

// A field whose value is found in a dictionary view: the record's source value is a key, the
// dictionary record with that key (in its key field) gives the value (of its value field).
//
// Attributes, besides those of TCustomCalcField:
//   @dic          the registry name of the dictionary view (MorvexFactory); used when the
//                 element has no "morvex" child
//   <morvex>      a child element: the dictionary view's own definition, opened with the field
//                 and owned by it
//   @key-field    required; the dictionary's field that holds the keys ("ruid" asks the
//                 dictionary's tables)
//   @value-field  required; the dictionary's field delivered
// Init fails when neither a "morvex" child nor "@dic" is given, when the registry has no view
// of that name, and when the dictionary has no field of a name given.
class TCustomDicCalcField : public TCustomCalcField {
 public:
  // The dictionary view; empty before Init.
  IMorvex* Dictionary() const { return FDictionary.Get(); }

 protected:
  void OwnInit(IXmlNode* node) override;
  // The value field of the dictionary record whose key is the record's source value; false
  // when the source has no value or no dictionary record has that key.
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  // Writes the key of the first dictionary record whose value field equals `value` (the
  // reverse look-up) into the source field. An empty or null value writes null; a value that
  // no dictionary record has fails with "Значение \"<value>\" не найдено в словаре".
  void OwnSetValue(const TVariant& value) override;
  // The dictionary view the definition names: the "morvex" child made through the object
  // factory, or else the registry's view called "@dic".
  virtual TComPtr<IMorvex> CreateBaseMX(IXmlNode* node);

  // The dictionary's value field for the record whose key field holds `key`.
  bool GetDictionaryValue(int32_t key_type, const void* key, int32_t value_type, void* fld_value);

 private:
  TComPtr<IMorvex> FDictionary;
  TFieldId FKeyFieldId = 0;
  TFieldId FValueFieldId = 0;
};

}  // namespace morvex
