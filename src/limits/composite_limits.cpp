/*
 * Builds limits out of child limits and combines their answers. Each composite's OwnInit runs the
 * base part first, then creates its children through CreateChildLimit, which passes on the view
 * and the init-field flag. Meets later asks those children and combines or inverts what they say.
 * The constant false limit stands apart, with no children and no view.
 */
#include "limits/composite_limits.h"

#include "foundation/registration.h"
#include "limits/custom_limit.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("UGenericLim");

namespace morvex {

MX_REGISTER_CLASS(BooleanLimit, TBooleanLim);
MX_REGISTER_CLASS(NotLimit, TNotLim);
MX_REGISTER_CLASS(FalseLimit, TFalseLim);

namespace {

std::u16string ClassNameInfo(const char* class_name) {
  return Win1251ToWide(std::string("ClassName: ") + class_name);
}

}  // namespace

// --- TCompositeLim --------------------------------------------------------------------------

bool TCompositeLim::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexLimit>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
}

// Returning false declines to supply a list and leaves rec_ids untouched; it does not mean that no
// record passes.
bool TCompositeLim::RecIdMeets(TIntKeyAVLtree& rec_ids) {
  (void)rec_ids;
  return false;
}

std::u16string TCompositeLim::LimitInfo() { return ClassNameInfo(ClassName()); }

void TCompositeLim::OwnInit(IXmlNode* node) {
  TMorvexChildObject::OwnInit(node);
  FInitField = NodeAsBoolean(node, "@init-field", true);
}

// Call this only after TCompositeLim::OwnInit has read "@init-field"; before that, the child would
// receive the initial true whatever the definition says.
TComPtr<IMorvexLimit> TCompositeLim::CreateChildLimit(IXmlNode* element) {
  TComPtr<IMorvexLimit> limit =
      Supports<IMorvexLimit>(CreateChild(element, GetMorvex(), &FInitField));
  MX_ASSERT(limit);
  return limit;
}

// --- TBooleanLim ----------------------------------------------------------------------------

void TBooleanLim::OwnInit(IXmlNode* node) {
  TCompositeLim::OwnInit(node);
  const std::string op = NodeAsStrOrDie(node, "@op");
  if (op == "and") {
    FOp = TBooleanOp::And;
  } else if (op == "or") {
    FOp = TBooleanOp::Or;
  } else {
    MX_FAIL_ASSERT(u8"Не задана операция сравнения"_w);
  }
  // Clearing here keeps a repeated Init from adding to the earlier children. An unknown operator
  // has already failed by this point, with the old list intact.
  FChildren.clear();
  TXmlNodeList elements;
  // The result is ignored because a composite without children is allowed. The path matches direct
  // children only, so limits nested deeper are left to their own composite.
  GetNodeList(node, "limit", elements);
  for (const TComPtr<IXmlNode>& element : elements)
    FChildren.push_back(CreateChildLimit(element.Get()));
}

bool TBooleanLim::Meets(TRecId rec_id) {
  // "and" looks for a child that fails, "or" for one that passes; the first decides.
  const bool deciding = FOp == TBooleanOp::Or;
  for (const TComPtr<IMorvexLimit>& child : FChildren)
    if (child->Meets(rec_id) == deciding) return deciding;
  // No child decided. For "and" over true, true the deciding value is false, so the answer is
  // true; for "or" over false, false it is the reverse.
  return !deciding;
}

// --- TNotLim --------------------------------------------------------------------------------

void TNotLim::OwnInit(IXmlNode* node) {
  TCompositeLim::OwnInit(node);
  // The node returned by NodeOrDie is a temporary that lives until the end of this statement, so
  // the raw pointer stays valid throughout the child's creation.
  FChild = CreateChildLimit(NodeOrDie(node, "limit").Get());
}

bool TNotLim::Meets(TRecId rec_id) { return !Child().Meets(rec_id); }

// --- TFalseLim ------------------------------------------------------------------------------

bool TFalseLim::QueryInterface(const TGUID& iid, void** obj) {
  // IXMLDefinable is answered here because this class does not derive from TMorvexChildObject.
  return QueryAs<IMorvexLimit, IXMLDefinable>(this, iid, obj) ||
         TInterfacedObject::QueryInterface(iid, obj);
}

std::u16string TFalseLim::LimitInfo() { return ClassNameInfo("TFalseLim"); }

std::u16string TFalseLim::SQLLimit() { RaiseNoSQLForm("TFalseLim"); }

}  // namespace morvex
