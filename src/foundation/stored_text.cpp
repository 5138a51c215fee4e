/*
 * Guards writes of wide text: the value is scanned for a character Windows-1251 lacks, and the
 * first one found ends the write with an exception naming it.
 */
#include "foundation/stored_text.h"

#include "morvex/errors.h"
#include "morvex/text.h"

namespace morvex {

void FailCharNotStored(std::string_view class_name, std::string_view field_name,
                       char32_t code_point, std::string_view page) {
  // At least four hex digits, more only as needed: 0xAB gives U+00AB, 0x1F600 gives U+1F600.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown = "U+";
  const int digits = code_point > 0xFFFF ? (code_point > 0xFFFFF ? 6 : 5) : 4;
  for (int k = digits - 1; k >= 0; --k) shown += kHex[(code_point >> (4 * k)) & 0xF];
  char32_t held;
  const std::u16string wide(1, static_cast<char16_t>(code_point));
  // The cast above keeps only 16 bits, so without the upper bound U+10041 would be shown as "A".
  if (code_point >= 0x20 && code_point <= 0xFFFF && !HasCharOutsideWin1251(wide, held))
    shown += " (" + WideToWin1251(wide) + ")";
  throw EConvertError(
      Format(u8"%s.SetFieldValue: символ %s значения поля \"%s\" не записывается в кодовой "
             u8"странице %s"_w,
             {class_name, shown, field_name, page}),
      kCharNotInCodePage);
}

void CheckStoredText(const TVariant& value, std::string_view class_name,
                     std::string_view field_name, std::string_view page) {
  // Set only when the scan finds something, hence read only then.
  char32_t first;
  if (value.VarType() == varOleStr && HasCharOutsideWin1251(value.AsWideRaw(), first))
    FailCharNotStored(class_name, field_name, first, page);
}

bool TryStoredText(const TVariant& value, std::string_view class_name, std::string_view field_name,
                   std::string_view page, std::string& out) {
  // Throws before `out` is touched.
  CheckStoredText(value, class_name, field_name, page);
  return TryVarToStr(value, out);
}

}  // namespace morvex
