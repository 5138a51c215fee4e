// The creatable classes of the module and their class factories.
#pragma once

#include <span>
#include <string_view>

#include "morvex/com.h"
#include "morvex/types.h"

namespace morvex::server {

enum class TThreadingModel : uint8_t {
  // No threading model declared: objects live in the host's main single-threaded apartment.
  Single,
  // Objects may be created in any single-threaded apartment.
  Apartment,
};

struct TServerClass {
  std::string_view Coclass;
  TGUID Clsid;
  TThreadingModel Threading;
  // Makes the library object; null: the object factory's class of that coclass name, looked
  // up when an object is asked for.
  TComPtr<IInterface> (*Create)();
};

// Every class with a factory, in registration order: the forty-one classes of the type
// library in the order of their source units, then the XML document helper.
std::span<const TServerClass> ServerClasses();

}  // namespace morvex::server
