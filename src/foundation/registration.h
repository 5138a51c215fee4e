// Registration of a class with the object factory when the library loads.
#pragma once

#include "morvex/factory.h"

// MX_REGISTER_CLASS(IntLimit, TIntLim) registers TIntLim under "MX.IntLimit".
#define MX_REGISTER_CLASS(coclass, klass)                                         \
  static const bool kRegistered_##coclass = [] {                                  \
    ::morvex::OskanFactory().Register(#coclass, [] {                              \
      return ::morvex::TComPtr<::morvex::IInterface>(::morvex::MakeObj<klass>()); \
    });                                                                           \
    return true;                                                                  \
  }()
