/*
 * Tests a record by comparing two of its own integer fields. OwnInit turns the operation's text
 * into a TCompareOp once, so that Meets only reads two values and switches on the enum.
 */
#include "limits/compare_limits.h"

#include <array>
#include <string_view>

#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/types.h"
#include "morvex/xml.h"

MX_UNIT("UGenericLim");

namespace morvex {

MX_REGISTER_CLASS(IntCompareLimit, TIntCompareLim);

namespace {
// Indexed by TCompareOp.
constexpr std::array<std::string_view, 6> kOpNames = {"eq",    "not eq",     "less",
                                                      "great", "less or eq", "great or eq"};
}  // namespace

void TIntCompareLim::OwnInit(IXmlNode* node) {
  TCustomLimWithNullMeets::OwnInit(node);
  FField2Name = NodeAsStrOrDie(node, "@field2");
  if (InitField()) FField2Id = FieldIdOrDie(FField2Name);
  const std::string op = NodeAsStrOrDie(node, "@op");
  size_t k = 0;
  while (k < kOpNames.size() && kOpNames[k] != op) ++k;
  if (k == kOpNames.size()) MX_FAIL_ASSERT(u8"Не задана операция сравнения"_w);
  // The position is the enum value: "less" is found at 2, which is TCompareOp::Less. Names and
  // enumerators must keep the same order.
  FOp = static_cast<TCompareOp>(k);
}

bool TIntCompareLim::Meets(TRecId rec_id) {
  int64_t a;
  int64_t b;
  // One missing value is enough for NullMeets, whatever the operation; two missing values are not
  // treated as equal.
  if (!GetInt64FieldValue(GetMorvex(), rec_id, FieldId(), a) ||
      !GetInt64FieldValue(GetMorvex(), rec_id, FField2Id, b))
    return NullMeets();
  switch (FOp) {
    case TCompareOp::Eq:
      return a == b;
    case TCompareOp::NotEq:
      return a != b;
    case TCompareOp::Less:
      return a < b;
    case TCompareOp::Great:
      return a > b;
    case TCompareOp::LessOrEq:
      return a <= b;
    case TCompareOp::GreatOrEq:
      return a >= b;
  }
  return false;
}

}  // namespace morvex
