// The keys of an index's rebuild handed over at once, for the integer indexes of the library.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/containers.h"
#include "morvex/interfaces.h"

namespace morvex {

// Pairs of an integer key and the record that reports it, in the order reported.
using TIntKeys = std::vector<TKeyValue<int64_t, TRecId>>;

// Internal to the library; not part of the type library. Answered by the integer indexes.
class IIntKeyFill : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{0D6B3E92-7F14-4A25-9C81-5E2A0F4B7D36}");

  // What OnDataChange(rec_id, null, key) of each pair in turn does, the keys being integers
  // already: each is stored with its record, replacing the record of a key present already.
  virtual void StoreNewKeys(TIntKeys&& keys) = 0;
};

}  // namespace morvex
