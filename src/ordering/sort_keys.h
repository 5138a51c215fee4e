// Sort keys that order as plain numbers, so that an ordering of many records keeps a few bytes
// a record and a comparator instead of a variant, and compares numbers instead of calling
// Compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/com.h"
#include "morvex/types.h"

namespace morvex {

enum class TSortKeyKind : uint8_t {
  // Every key is an unsigned 64-bit number (NumberSortKey).
  Number,
  // Every key is a text (SortText), texts ordered by CompareSortTexts.
  Text,
};

// Internal to the library; not part of the type library. A comparator answers it when its order
// is the order of such keys: for any two records, Compare of their GetValue keys has the sign
// of the comparison of their sort keys. The keys are fetched as GetValue fetches them and fail
// as it fails, and the comparator's direction is already applied to them.
class ISortKeySource : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{7C0B2E54-91D3-4A8F-B6E1-2F4D83A95C17}");

  virtual TSortKeyKind SortKeyKind() = 0;
  // Number kind: true with the record's key in `key`. False for a null key; `key` then holds
  // the key that the nulls sort with, 0 (before every value) or UINT64_MAX (after every
  // value). A value whose key is the same sorts between the nulls and the other values.
  virtual bool NumberSortKey(TRecId rec_id, uint64_t& key) = 0;
  // Text kind: the record's key, as text, into `text`.
  virtual void SortText(TRecId rec_id, std::string& text) = 0;
  // Text kind: negative, 0 or positive as the key `a` sorts before, with or after `b`.
  virtual int32_t CompareSortTexts(std::string_view a, std::string_view b) = 0;
};

// Signed numbers and singles as unsigned keys of the same order.
constexpr uint64_t OrderedKey(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }
// -0 and +0 give one key; every NaN gives one key above +infinity.
uint64_t OrderedKey(float v);

}  // namespace morvex
