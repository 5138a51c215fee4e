// The frame of every field limit: TCustomLim (the field, the record-list answer, the log line)
// and TCustomLimWithNullMeets (what a record without a value gets).
//
// A field limit is created by the object factory from its "limit" element; Init takes the
// owning view from "parent-morvex" and then OwnInit reads the attributes, base class first.
// After Init a limit does not change (TStrDistinctLim's map is the one exception).
#pragma once

#include <string>
#include <string_view>

#include "foundation/child_object.h"
#include "morvex/interfaces.h"
#include "reading/limit_pass.h"

namespace morvex {

// Fails with "<class_name>.SQLLimit: не реализовано" (EMorvexError): the answer of a limit
// that has no SQL form.
[[noreturn]] void RaiseNoSQLForm(const char* class_name);

class TCustomLim : public TMorvexChildObject, public IMorvexLimit, public ILimitPasses {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  // The class name that LimitInfo and messages show ("TIntLim").
  virtual const char* ClassName() const = 0;

  // The field in the owning view, and its name as the definition gives it. A limit made with
  // "init-field" false (only to be translated into SQL) does not look its fields up in the
  // view: FieldId stays mxfNone, and only SQLLimit and LimitInfo may be asked.
  TFieldId FieldId() const { return FFieldId; }
  const std::string& FieldName() const { return FFieldName; }
  bool InitField() const { return FInitField; }

  // IMorvexLimit. RecIdMeets answers through RecIdsFromLimIndex; LimitInfo gives
  // "ClassName: <class>; FieldName: <field>"; SQLLimit fails as RaiseNoSQLForm.
  bool RecIdMeets(TIntKeyAVLtree& rec_ids) final { return RecIdsFromLimIndex(rec_ids); }
  std::u16string LimitInfo() override;
  std::u16string SQLLimit() override;

  // ILimitPasses: Meets itself, unless the class reads its field through a pass's reader.
  std::unique_ptr<TLimitPass> BeginPass() override;

 protected:
  // Reads "@field" (missing: the XML routines' failure) and "@init-field" (default true); with
  // "init-field" resolves the field with FieldIdOrDie.
  void OwnInit(IXmlNode* node) override;

  // The owning view's identifier of the field `name`; a field the view lacks fails with the
  // view's FieldIdByName message.
  TFieldId FieldIdOrDie(std::string_view name) const;

  // The record-list answer: fills the empty `rec_ids` with every record that passes and
  // returns true, or declines with false and leaves it empty, so that the view tests the
  // records one by one. Limits that can answer from the view's limit index override it.
  virtual bool RecIdsFromLimIndex(TIntKeyAVLtree& rec_ids) {
    (void)rec_ids;
    return false;
  }

 private:
  TFieldId FFieldId = mxfNone;
  std::string FFieldName;
  bool FInitField = true;
};

class TCustomLimWithNullMeets : public TCustomLim {
 public:
  // The answer of Meets for a record whose field has no value: true unless the definition says
  // "@not-null-meets" (a true value such as "1").
  bool NullMeets() const { return FNullMeets; }

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  bool FNullMeets = true;
};

}  // namespace morvex
