/*
 * Holds the untemplated part of the call thunks: the failures they raise as TComFailure, and the
 * conversion of late-bound arguments, which marks failures with the argument's position.
 */
#include "server/com_thunks.h"

#include "server/com_interfaces.h"

namespace morvex::server {

void FailNullPointer() {
  throw TComFailure{E_POINTER, std::string(u8"Пустой указатель на результат"_w)};
}

// Positions index rgvarg, which runs backwards: with three arguments, the first parameter is
// position 2.
void FailArgType(uint32_t position) {
  throw TComFailure{DISP_E_TYPEMISMATCH,
                    Format(u8"Несовместимый тип аргумента (позиция %d)"_w, {position}),
                    static_cast<int32_t>(position)};
}

void FailNotAcross(const TComSlot* slot) {
  throw TComFailure{E_NOTIMPL, Format(u8"%s: метод доступен только внутри библиотеки"_w,
                                      {std::string(slot->Def->Name)})};
}

void FailParamCount(uint32_t given, uint32_t wanted) {
  throw TComFailure{DISP_E_BADPARAMCOUNT,
                    Format(u8"Неверное число аргументов: %d вместо %d"_w, {given, wanted})};
}

TVariant DispValue(const VARIANT& v, uint32_t position) {
  try {
    return VariantToNative(v);
  } catch (TComFailure& failure) {
    // VariantToNative is not told the index, so it is added here on the way out.
    failure.Position = static_cast<int32_t>(position);
    throw;
  }
}

TDispArg<IInterface*>::TDispArg(const VARIANT& v, uint32_t position) {
  TVariant value = DispValue(v, position);
  // Empty and Null leave FValue empty, so the member receives a null pointer.
  if (value.IsEmptyOrNull()) return;
  if (value.VarType() != varUnknown) FailArgType(position);
  FValue = value.AsInterfaceRaw();
}

}  // namespace morvex::server
