// The texts that tables store. A character that the stored code page lacks fails the write
// with a message naming it, rather than becoming '?' without a word.
#pragma once

#include <string>
#include <string_view>

#include "morvex/variant.h"

namespace morvex {

// Fails with EConvertError (code kCharNotInCodePage) "<class>.SetFieldValue: символ U+00AB
// («) значения поля \"<field>\" не записывается в кодовой странице <page>"; the character
// itself is shown in parentheses when Windows-1251 holds it.
[[noreturn]] void FailCharNotStored(std::string_view class_name, std::string_view field_name,
                                    char32_t code_point, std::string_view page);

// Fails as FailCharNotStored when `value` is a wide text holding a character that Windows-1251
// lacks, the narrow text of every table; `page` names the code page the table stores.
void CheckStoredText(const TVariant& value, std::string_view class_name,
                     std::string_view field_name, std::string_view page = "windows-1251");

// The Windows-1251 text of `value`, to be stored in the field `field_name` of a table of class
// `class_name` in code page `page`: what TryVarToStr gives, after CheckStoredText. False for a
// value without a text form.
bool TryStoredText(const TVariant& value, std::string_view class_name, std::string_view field_name,
                   std::string_view page, std::string& out);

}  // namespace morvex
