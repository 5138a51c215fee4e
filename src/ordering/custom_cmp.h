// TCustomCmp: the frame of every comparator, an ordering rule over one field of the owning
// view. A comparator is created by the object factory from a "cmp" element of the view's sort
// text; Init takes the view from "parent-morvex" and then OwnInit reads the attributes, base
// class first. After Init a comparator keeps nothing but its settings, so GetValue and Compare
// may be called any number of times and in any order while the view lives.
//
// The view fetches each record's key once (GetValue) and orders records by comparing keys
// (Compare), which never reads a record.
#pragma once

#include "foundation/child_object.h"
#include "morvex/interfaces.h"
#include "ordering/sort_keys.h"

namespace morvex {

// Every comparator of the library also answers ISortKeySource.
class TCustomCmp : public TMorvexChildObject, public IMorvexSort, public ISortKeySource {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  // ISortKeySource: the kinds that a class does not use are never asked for; these fail an
  // assertion.
  bool NumberSortKey(TRecId rec_id, uint64_t& key) override;
  void SortText(TRecId rec_id, std::string& text) override;
  int32_t CompareSortTexts(std::string_view a, std::string_view b) override;

  // The owning view's field whose values are compared.
  TFieldId FieldId() const { return FFieldId; }
  // Reverses the order; how far depends on the class (see its Compare).
  bool Descending() const { return FDescending; }

 protected:
  // Reads "@field" (missing: the XML routines' failure) and resolves it with the view's
  // GetFieldIdByName; a field the view lacks fails with "Не найдено поле <name> (<the node's
  // XML>)". Then "@order": "desc" in any ASCII letter case makes the comparator descending,
  // any other text (the default "asc" included) ascending.
  void OwnInit(IXmlNode* node) override;

 private:
  TFieldId FFieldId = mxfNone;
  bool FDescending = false;
};

}  // namespace morvex
