// Arithmetic fields: the source field combined with a parameter by one operation, and the
// inverse operation when a value is written, so that reading gives back what was written.
#pragma once

#include "calcfields/custom_calc_field.h"
#include "morvex/types.h"

namespace morvex {

// Reading, writing, parameter and rounding for both number forms; subclasses give the
// operation and its inverse.
//   @is-currency          boolean, default true: values are currency (exact, four decimal
//                         places); false: single-precision floats
//   @truncate-fractional  boolean, default false: round every result to a whole number,
//                         halves to the even neighbour
//   @param                a field name of the view, or else a number (the regional decimal
//                         separator or a point); default 0. A text that is neither fails
//                         Init with the number conversion's message
// A missing source or parameter value counts as 0. An operation that cannot be computed (a
// division by 0, a currency result beyond its range) leaves the record without a value when
// reading and fails a write with "Не могу установить значение поля", the source unchanged.
class TAbstractMathOpField : public TCustomCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  // Reads the parameter for the view's record in edit and writes the inverse of `value` into
  // the source field, as a currency or a single variant.
  void OwnSetValue(const TVariant& value) override;

  // X is the source's value (reading) or the written value (writing), Y the parameter; each
  // returns whether the result could be computed.
  virtual bool ApplySingle(float x, float y, float& result) = 0;
  virtual bool ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) = 0;
  virtual bool InvertSingle(float x, float y, float& result) = 0;
  virtual bool InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) = 0;

 private:
  TCurrency CurrencyParam(TRecId rec_id);
  float SingleParam(TRecId rec_id);

  bool FIsCurrency = true;
  bool FTruncateFractional = false;
  TFieldId FParamFieldId = 0;
  TCurrency FParamCurrency;
  float FParamSingle = 0;
};

// X × Y; written values are divided by Y (failing for Y = 0).
class TMulField : public TAbstractMathOpField {
 protected:
  bool ApplySingle(float x, float y, float& result) override;
  bool ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
  bool InvertSingle(float x, float y, float& result) override;
  bool InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
};

// X ÷ Y (no value for Y = 0); written values are multiplied by Y.
class TDivField : public TAbstractMathOpField {
 protected:
  bool ApplySingle(float x, float y, float& result) override;
  bool ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
  bool InvertSingle(float x, float y, float& result) override;
  bool InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
};

// X + Y; written values have Y subtracted.
class TAddField : public TAbstractMathOpField {
 protected:
  bool ApplySingle(float x, float y, float& result) override;
  bool ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
  bool InvertSingle(float x, float y, float& result) override;
  bool InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
};

// X − Y; written values have Y added.
class TSubField : public TAbstractMathOpField {
 protected:
  bool ApplySingle(float x, float y, float& result) override;
  bool ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
  bool InvertSingle(float x, float y, float& result) override;
  bool InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) override;
};

// Currency arithmetic on the raw counts of ten-thousandths, exact and rounded once to the
// nearest raw unit, halves to even; false when the result leaves the range of TCurrency (or,
// for the quotient, when y is 0).
bool CurrencyMul(TCurrency x, TCurrency y, TCurrency& result);
bool CurrencyDiv(TCurrency x, TCurrency y, TCurrency& result);
bool CurrencyAdd(TCurrency x, TCurrency y, TCurrency& result);
bool CurrencySub(TCurrency x, TCurrency y, TCurrency& result);

}  // namespace morvex
