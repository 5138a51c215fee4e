// What a field of a dBASE record takes when a value is written into it, by the field's type
// letter, and the bytes it then holds, so that other programs read the value as it was given:
//
// | Type      | Takes                                          | Stores |
// |-----------|------------------------------------------------|-----------------------------------|
// | N, F      | a number: optional sign, digits, at most one   | the number rounded half away from
// | |           | decimal mark (the point or the regional one);  | zero to the field's decimal | |
// | or a numeric value                             | places, exactly that many behind  | | | | a
// point                           | | D         | a date as yyyymmdd, in the regional short date |
// yyyymmdd                          | |           | format (dd.mm.yyyy) or as yyyy-mm-dd; or a | |
// |           | date value                                     | | | L         | T, F, Y, N or ? in
// any case, true, false, 1,   | T, F or ?                         | |           | 0; or a boolean
// value                          |                                   | | any other | any text (the
// field "_" included)              | the text, cut to the field's      | |           | | length,
// which is logged           |
//
// Every value is trimmed (codes 0 to 32) and stored right-aligned; a null, an empty value and
// a blank text store blanks, the field's "no value", whatever its type.
#pragma once

#include <string_view>

#include "foundation/containers.h"
#include "morvex/variant.h"
#include "tables/dbf_code_page.h"

namespace morvex {

// Writes `value` into the def.Length bytes at `field` of a record of a file in `page`; `name`
// is the field's name (Windows-1251) for messages. A text cut to the field is reported with
// one line of kind kLogFailure, "TDBFTable.SetFieldValue: текст длиной <n> обрезан до ширины
// поля \"<name>\" (<length>)". Fails with EConvertError and leaves the bytes as they were:
//   kValueOfWrongType: "TDBFTable.SetFieldValue: значение \"<value>\" поля \"<name>\" не
//     является числом" (датой (yyyymmdd, <regional format>, yyyy-mm-dd); логическим значением
//     (T, F, Y, N, ?, true, false, 1, 0));
//   kValueTooWide: "TDBFTable.SetFieldValue: значение \"<value>\" не помещается в поле
//     \"<name>\" шириной <length>", for the stored form of a number, date or logical;
//   kCharNotInCodePage: a text holding a character that the page (or Windows-1251) lacks, as
//     FailCharNotStored.
void WriteDbfField(const TVariant& value, std::string_view name, const TDbfFieldDef& def,
                   TDbfCodePage page, char* field);

}  // namespace morvex
