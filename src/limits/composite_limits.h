// Limits that combine limits: TBooleanLim ("and"/"or" over any number of child limits),
// TNotLim (the inverse of one child limit), and the constant TFalseLim.
//
// Children are the "limit" elements inside the composite's element, created in document order
// through the object factory as the composite's view would create them: "parent-morvex" names
// the composite's view while the child is created (removed again whatever happens) and
// "init-field" carries the composite's own "@init-field" (default true) and stays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/child_object.h"
#include "morvex/interfaces.h"

namespace morvex {

// What the composites share: the child creation and the answers that do not depend on the
// children (RecIdMeets declines, LimitInfo is "ClassName: <class>"). A child's failure in
// SQLLimit fails the composite's SQLLimit with the child's message.
class TCompositeLim : public TMorvexChildObject, public IMorvexLimit {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  virtual const char* ClassName() const = 0;
  // The value handed to every child as "init-field".
  bool InitField() const { return FInitField; }

  bool RecIdMeets(TIntKeyAVLtree& rec_ids) override;
  std::u16string LimitInfo() override;

 protected:
  // Reads "@init-field".
  void OwnInit(IXmlNode* node) override;
  // The limit created from `element`. Failures of the factory and of the child's Init pass
  // through; a child that is not a limit fails with "Assertion failure" (unit UGenericLim).
  TComPtr<IMorvexLimit> CreateChildLimit(IXmlNode* element);

 private:
  bool FInitField = true;
};

enum class TBooleanOp : int32_t { And = 0, Or = 1 };

// "@op" (required) is "and" or "or", exactly; any other text fails Init with the assertion
// "Не задана операция сравнения". Meets evaluates the children in order and stops at the first
// that decides: "and" at the first false (true without children), "or" at the first true (false
// without children). A child's failure fails Meets.
//
// SQLLimit joins the children's conditions with "and" or "or", written without blanks and
// leaving out the empty ones, and encloses the result in parentheses; without conditions the
// text is empty. An "or" passes every record when one child sets no condition (the text is then
// empty) and none without children («(0)»).
class TBooleanLim : public TCompositeLim {
 public:
  const char* ClassName() const override { return "TBooleanLim"; }
  TBooleanOp Op() const { return FOp; }
  const std::vector<TComPtr<IMorvexLimit>>& Children() const { return FChildren; }
  bool Meets(TRecId rec_id) override;
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  TBooleanOp FOp = TBooleanOp::And;
  std::vector<TComPtr<IMorvexLimit>> FChildren;
};

// The first "limit" child element is the child (none fails Init as NodeOrDie does); Meets is
// its inverse. SQLLimit is «(not C)» for the child's condition C, and «(0)» when the child sets
// no condition (it passes every record).
class TNotLim : public TCompositeLim {
 public:
  const char* ClassName() const override { return "TNotLim"; }
  // The child; fails as FailUndefined before Init made one.
  IMorvexLimit& Child() const {
    if (!FChild) [[unlikely]]
      FailUndefined();
    return *FChild;
  }
  bool Meets(TRecId rec_id) override;
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  TComPtr<IMorvexLimit> FChild;
};

// Lets no record pass. It keeps no view: Init accepts any node and reads nothing.
class TFalseLim : public TInterfacedObject, public IMorvexLimit, public IXMLDefinable {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  void Init(IInterface* xml_def) override { (void)xml_def; }

  bool Meets(TRecId rec_id) override {
    (void)rec_id;
    return false;
  }
  bool RecIdMeets(TIntKeyAVLtree& rec_ids) override {
    (void)rec_ids;
    return false;
  }
  // "ClassName: TFalseLim".
  std::u16string LimitInfo() override;
  // Fails: "TFalseLim.SQLLimit: не реализовано".
  std::u16string SQLLimit() override;
};

}  // namespace morvex
