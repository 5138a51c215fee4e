// The process-local table behind TParentRef: opaque tokens written into definitions, each
// naming a live object for as long as the scope that wrote it lasts.
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("UXmlParentRef");

namespace morvex {

namespace {

// SplitMix64's finaliser: a bijection of 64-bit values, so distinct inputs give distinct
// tokens, and a token tells nothing about its neighbours without the salt.
uint64_t Mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class TRefTable {
 public:
  std::string Add(IInterface* ref) {
    std::lock_guard lock(FMutex);
    std::string token = TokenText(Mix(FSalt ^ ++FCounter));
    FRefs.emplace(token, ref);
    return token;
  }
  void Remove(const std::string& token) {
    std::lock_guard lock(FMutex);
    FRefs.erase(token);
  }
  // An added reference while the table still holds the token: the writer's scope keeps the
  // object alive until it takes the token out, under the same lock.
  TComPtr<IInterface> Find(const std::string& token) {
    std::lock_guard lock(FMutex);
    auto it = FRefs.find(token);
    return it == FRefs.end() ? nullptr : TComPtr<IInterface>(it->second);
  }

 private:
  static std::string TokenText(uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHex[v & 15];
    return out;
  }
  static uint64_t RandomSalt() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }

  std::mutex FMutex;
  const uint64_t FSalt = RandomSalt();
  uint64_t FCounter = 0;
  std::unordered_map<std::string, IInterface*> FRefs;
};

TRefTable& RefTable() {
  static TRefTable table;
  return table;
}

}  // namespace

TParentRef::TParentRef(IXmlNode* element, std::string_view name, IInterface* ref)
    : FElement(element), FName(name) {
  MX_ASSERT(element && ref);
  FToken = RefTable().Add(ref);
  try {
    FElement->SetAttribute(FName, FToken);
  } catch (...) {
    RefTable().Remove(FToken);
    throw;
  }
}

TParentRef::~TParentRef() {
  RefTable().Remove(FToken);
  FElement->RemoveAttribute(FName);
}

TComPtr<IInterface> LoadIntfFromAttr(IXmlNode* node, std::string_view name) {
  MX_ASSERT(node);
  std::string token;
  if (!node->GetAttribute(name, token))
    throw EMorvexError(
        Format(u8"Нет атрибута \"%s\" в определении %s"_w, {name, XmlForMessage(node)}));
  TComPtr<IInterface> ref = RefTable().Find(token);
  if (!ref)
    throw EMorvexError(Format(u8"Атрибут \"%s\" не ссылается на живой объект в определении %s"_w,
                              {name, XmlForMessage(node)}));
  return ref;
}

}  // namespace morvex
