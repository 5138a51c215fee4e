// The keyed containers every unit keeps its lists and maps in: the list, the read-only list
// laid over foreign memory, the hash (a map kept as a sorted array) and the hash list (a map
// that keeps insertion order plus a permutation sorted by key), and the library's named
// instances of them.
//
// Positions are 32-bit and count from 0. A position outside a container fails with EListError
// naming the position. Items are stored inline in one array; managed items (texts, variants,
// interface references) are copied with their own copy rules and released when their slot is
// deleted or cut off. New slots start as copies of the item type's default item (every field
// empty), and a map read for a missing key gives the default item's value.
//
// Comparisons are functors returning a negative number, 0 or a positive number as the first
// argument sorts before, with or after the second.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/stable_sort.h"
#include "morvex/com.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/types.h"

namespace morvex {

// Item types of the named instances below; a unit that instantiates those instances includes
// morvex/interfaces.h and morvex/variant.h.
class ICalcField;
class IMorvexIndex;
class TVariant;

// ---------------------------------------------------------------------------------------------
// Comparisons

// Numbers: -1, 0 or 1. The second argument is converted to the type of the first, so that an
// unsigned key orders 4294967295 after 1 and a signed one -1 before 1.
struct TNumericCompare {
  template <class T>
  int operator()(const T& a, const std::type_identity_t<T>& b) const {
    return (b < a) - (a < b);
  }
};

// Ordinal text: byte by byte (unsigned), a prefix before the longer text; letter case counts.
struct TOrdinalTextCompare {
  int operator()(std::string_view a, std::string_view b) const { return CompareStr(a, b); }
};

// Text without regard to letter case, by the library's Windows-1251 collation.
struct TNoCaseTextCompare {
  int operator()(std::string_view a, std::string_view b) const { return AnsiCompareText(a, b); }
};

// The bytes of the two values as they lie in memory, compared as a byte string. For integer
// keys these are the little-endian bytes, so 256 (00 01 ...) sorts before 1 (01 00 ...).
struct TByteStringCompare {
  template <class T>
  int operator()(const T& a, const std::type_identity_t<T>& b) const {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(std::endian::native == std::endian::little,
                  "keys compared as bytes are ordered by their little-endian layout");
    const int r = std::memcmp(&a, &b, sizeof(T));
    return (r > 0) - (r < 0);
  }
};

// ---------------------------------------------------------------------------------------------
// Shared pieces

// The one default item of an item type: every field empty. Created on first use, shared by
// every container of that type, released when the library is unloaded.
template <class T>
const T& DefaultItem() {
  static const T item{};
  return item;
}

// The index error of every container.
[[noreturn]] inline void RaiseListIndexError(int64_t pos) {
  throw EListError(Format(u8"Индекс списка вне границ (%d)"_w, {static_cast<long long>(pos)}));
}

namespace detail {

// Bisection over positions 0..count-1 whose items ascend; `cmp_at(i)` compares the item at i
// with the key sought. Returns whether the key occurs; `pos` receives the first position
// whose item is not below the key (the first equal one when found, else where the key would
// be inserted).
template <class CmpAt>
bool BinarySearch(int32_t count, CmpAt cmp_at, int32_t& pos) {
  int32_t lo = 0;
  int32_t hi = count;
  bool found = false;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = cmp_at(mid);
    if (c < 0) {
      lo = mid + 1;
    } else {
      found = found || c == 0;
      hi = mid;
    }
  }
  pos = lo;
  return found;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// List

// Items in the order of insertion (or of explicit positions). `Cmp` serves Find only.
template <class T, class Cmp = TNumericCompare>
class TList {
 public:
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = typename std::vector<T>::iterator;

  TList() = default;
  // A copy has the capacity of its original.
  TList(const TList& other) : FCapacity(other.FCapacity) {
    FItems.reserve(static_cast<size_t>(FCapacity));
    FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
  }
  // The moved-from list is empty, with capacity 0.
  TList(TList&& other) noexcept
      : FItems(std::move(other.FItems)), FCapacity(std::exchange(other.FCapacity, 0)) {}
  TList& operator=(TList other) noexcept {
    FItems.swap(other.FItems);
    std::swap(FCapacity, other.FCapacity);
    return *this;
  }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The number of items the list holds before it must grow its array.
  int32_t Capacity() const { return FCapacity; }
  // Sizes the array for `capacity` items; below Count (or negative) raises EListError.
  void SetCapacity(int32_t capacity) {
    if (capacity < Count()) RaiseListIndexError(capacity);
    if (capacity == FCapacity) return;
    if (capacity < FCapacity) {
      std::vector<T> resized;
      resized.reserve(static_cast<size_t>(capacity));
      std::move(FItems.begin(), FItems.end(), std::back_inserter(resized));
      FItems.swap(resized);
    } else {
      FItems.reserve(static_cast<size_t>(capacity));
    }
    FCapacity = capacity;
  }

  // The item at `pos`; outside 0..Count-1 raises EListError.
  const T& operator[](int32_t pos) const { return FItems[CheckedPos(pos)]; }
  T& operator[](int32_t pos) { return FItems[CheckedPos(pos)]; }
  const T& Items(int32_t pos) const { return (*this)[pos]; }
  T& Items(int32_t pos) { return (*this)[pos]; }

  // Appends `value` and returns its position.
  int32_t Add(T value) {
    Reserve(1);
    FItems.push_back(std::move(value));
    return Count() - 1;
  }
  // Puts `value` at `pos` (0..Count), moving the items from there up by one.
  void Insert(int32_t pos, T value) {
    if (pos < 0 || pos > Count()) RaiseListIndexError(pos);
    Reserve(1);
    FItems.insert(FItems.begin() + pos, std::move(value));
  }
  // Deletes the `count` items from `pos`; every position of the run must exist (EListError
  // names the first one that does not). The capacity stays.
  void Delete(int32_t pos, int32_t count = 1) {
    if (pos < 0 || pos >= Count()) RaiseListIndexError(pos);
    if (count < 0 || count > Count() - pos) RaiseListIndexError(count < 0 ? pos : Count());
    FItems.erase(FItems.begin() + pos, FItems.begin() + pos + count);
  }
  // Removes every item and frees the array.
  void Clear() {
    std::vector<T>().swap(FItems);
    FCapacity = 0;
  }
  // Replaces every item by `items`; the capacity becomes their number.
  void Assign(std::vector<T> items) {
    FItems = std::move(items);
    FItems.shrink_to_fit();
    FCapacity = Count();
  }
  // Cuts the list to `count` items or extends it with default items; negative raises
  // EListError.
  void SetCount(int32_t count) {
    if (count < 0) RaiseListIndexError(count);
    if (count > FCapacity) SetCapacity(count);
    FItems.resize(static_cast<size_t>(count), DefaultItem<T>());
  }

  // Sequential search from the first item: true and the first position whose item `Cmp`
  // finds equal to `value`, or false and -1.
  template <class Value>
  bool Find(const Value& value, int32_t& pos) const {
    const Cmp cmp;
    for (int32_t i = 0; i < Count(); ++i) {
      if (cmp(FItems[i], value) == 0) {
        pos = i;
        return true;
      }
    }
    pos = -1;
    return false;
  }

  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }
  iterator begin() { return FItems.begin(); }
  iterator end() { return FItems.end(); }

 private:
  size_t CheckedPos(int32_t pos) const {
    if (pos < 0 || pos >= Count()) RaiseListIndexError(pos);
    return static_cast<size_t>(pos);
  }
  // Grows the capacity, doubling it, so that `more` items fit after the current ones.
  void Reserve(int32_t more) {
    const int64_t needed = int64_t{Count()} + more;
    if (needed <= FCapacity) return;
    const int64_t grown = std::max<int64_t>({needed, int64_t{FCapacity} * 2, 4});
    SetCapacity(
        static_cast<int32_t>(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max())));
  }

  std::vector<T> FItems;
  // Kept apart from the vector's own capacity so that it is exactly what SetCapacity set: the
  // hash list holds its order list to the same number.
  int32_t FCapacity = 0;
};

// ---------------------------------------------------------------------------------------------
// Read-only lists over foreign memory

// Records of type `Rec` laid end to end in memory the list does not own (a file mapping).
// `Rec` describes one record byte for byte: a trivially copyable struct, declared
// [[gnu::packed]] where alignment would pad it (the 9-, 6- and 13-byte index entries).
// Records are copied out, never referenced in place, so they may lie at any address.
template <class Rec>
class TReadOnlyList {
  static_assert(std::is_trivially_copyable_v<Rec>);

 public:
  // `data` must hold count * sizeof(Rec) bytes and outlive the list.
  TReadOnlyList(const void* data, int32_t count)
      : FData(static_cast<const std::byte*>(data)), FCount(count) {}

  int32_t Count() const { return FCount; }
  // The record at `pos`; outside 0..Count-1 raises EListError.
  Rec operator[](int32_t pos) const {
    if (pos < 0 || pos >= FCount) RaiseListIndexError(pos);
    return At(pos);
  }
  Rec Items(int32_t pos) const { return (*this)[pos]; }

 protected:
  Rec At(int32_t pos) const {
    Rec rec;
    std::memcpy(&rec, FData + static_cast<size_t>(pos) * sizeof(Rec), sizeof(Rec));
    return rec;
  }

 private:
  const std::byte* FData;
  int32_t FCount;
};

// A read-only list whose records ascend by `Cmp`, a functor int(const Rec&, const Key&).
template <class Rec, class Cmp>
class TReadOnlySortedList : public TReadOnlyList<Rec> {
 public:
  using TReadOnlyList<Rec>::TReadOnlyList;

  // Binary search: true and the first position whose record equals `key`, or false and the
  // position where such a record would stand.
  template <class Key>
  bool Find(const Key& key, int32_t& pos) const {
    const Cmp cmp;
    return detail::BinarySearch(
        this->Count(), [&](int32_t i) { return cmp(this->At(i), key); }, pos);
  }
};

// ---------------------------------------------------------------------------------------------
// Maps

template <class K, class V>
struct TKeyValue {
  K Key{};
  V Value{};
};

// The look-ups both maps answer through their own Find and items.
template <class TMap, class V>
class TMapLookups {
 public:
  template <class Key>
  bool Exists(const Key& key) const {
    int32_t pos;
    return Self().Find(key, pos);
  }
  // True and the key's value in `value`; false with `value` untouched when the key is missing.
  template <class Key>
  bool TryGet(const Key& key, V& value) const {
    int32_t pos;
    if (!Self().Find(key, pos)) return false;
    value = Self()[pos].Value;
    return true;
  }
  // The key's value, or the default item's value (0, empty text, empty variant, no reference)
  // when the key is missing. The reference lasts until the map next changes.
  template <class Key>
  const V& Get(const Key& key) const {
    int32_t pos;
    return Self().Find(key, pos) ? Self()[pos].Value : DefaultItem<V>();
  }

 private:
  const TMap& Self() const { return static_cast<const TMap&>(*this); }
};

// A map kept as one array of items in ascending key order (by `Cmp`), keys unique. Lookups
// bisect, O(log n); Put of a new key moves the items after its place.
//
// Lookups take any key type that `Cmp` compares with K (a std::string_view for text keys).
template <class K, class V, class Cmp>
class THash : public TMapLookups<THash<K, V, Cmp>, V> {
 public:
  using TItem = TKeyValue<K, V>;
  using TCompare = Cmp;
  using const_iterator = typename TList<TItem>::const_iterator;

  int32_t Count() const { return FItems.Count(); }
  // The item at `pos`, in key order; outside 0..Count-1 raises EListError.
  const TItem& operator[](int32_t pos) const { return FItems[pos]; }
  const TItem& Items(int32_t pos) const { return FItems[pos]; }

  // True and the key's position, or false and the position where it would be inserted.
  template <class Key>
  bool Find(const Key& key, int32_t& pos) const {
    const Cmp cmp;
    return detail::BinarySearch(
        Count(), [&](int32_t i) { return cmp(FItems[i].Key, key); }, pos);
  }
  // Replaces the value of a present key, or inserts the key in its place; returns the item's
  // position.
  int32_t Put(K key, V value) {
    int32_t pos;
    if (Find(key, pos)) {
      FItems[pos].Value = std::move(value);
    } else {
      FItems.Insert(pos, TItem{std::move(key), std::move(value)});
    }
    return pos;
  }
  // Puts `items` one after another as Put does (of equal keys the last one's value stays), in
  // O((n + m) log n) for n items and m present ones, where Put would move the items behind
  // each new key.
  void PutAll(std::vector<TItem> items) {
    const Cmp cmp;
    auto less = [&](const TItem& a, const TItem& b) { return cmp(a.Key, b.Key) < 0; };
    if (!std::is_sorted(items.begin(), items.end(), less)) {
      if constexpr (std::is_integral_v<K> && std::is_same_v<Cmp, TNumericCompare>) {
        // Integers in their order as unsigned numbers, by radix sorts.
        std::vector<uint32_t> order(items.size());
        std::iota(order.begin(), order.end(), 0u);
        SortStably(
            order,
            [&](uint32_t i) {
              return static_cast<uint64_t>(static_cast<int64_t>(items[i].Key)) ^
                     (std::is_signed_v<K> ? uint64_t{1} << 63 : 0);
            },
            [] {});
        std::vector<TItem> sorted;
        sorted.reserve(items.size());
        for (uint32_t i : order) sorted.push_back(std::move(items[i]));
        items.swap(sorted);
      } else {
        std::stable_sort(items.begin(), items.end(), less);
      }
    }
    if (FItems.Count() == 0) {
      // The last of each run of equal keys, in place.
      size_t kept = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        if (i + 1 < items.size() && cmp(items[i].Key, items[i + 1].Key) == 0) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
      }
      items.resize(kept);
      FItems.Assign(std::move(items));
      return;
    }
    // The last of each run of equal keys, merged with the present items, the new ones winning.
    std::vector<TItem> merged;
    merged.reserve(items.size() + FItems.Count());
    auto present = FItems.begin();
    for (size_t i = 0; i < items.size(); ++i) {
      if (i + 1 < items.size() && cmp(items[i].Key, items[i + 1].Key) == 0) continue;
      for (; present != FItems.end() && cmp(present->Key, items[i].Key) < 0; ++present)
        merged.push_back(std::move(*present));
      if (present != FItems.end() && cmp(present->Key, items[i].Key) == 0) ++present;
      merged.push_back(std::move(items[i]));
    }
    for (; present != FItems.end(); ++present) merged.push_back(std::move(*present));
    FItems.Assign(std::move(merged));
  }
  // Deletes the key's item; false when the key is missing.
  template <class Key>
  bool Remove(const Key& key) {
    int32_t pos;
    if (!Find(key, pos)) return false;
    FItems.Delete(pos);
    return true;
  }
  void Clear() { FItems.Clear(); }

  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }

 private:
  TList<TItem> FItems;
};

// A map whose items stay in insertion order, with an order list: the item positions sorted by
// the items' keys (by `Cmp`), keys unique. Lookups bisect the order list, O(log n); Put of a
// new key appends the item and moves only order-list entries. Iteration and positions follow
// insertion order.
//
// Invariant, checked before and after Put and Remove (EAssertionFailed naming the unit): the
// order list has one entry per item and the same capacity as the item array, and every item
// position occurs in it once.
template <class K, class V, class Cmp>
class THashList : public TMapLookups<THashList<K, V, Cmp>, V> {
  MX_UNIT("UContainers");

 public:
  using TItem = TKeyValue<K, V>;
  using const_iterator = typename TList<TItem>::const_iterator;

  int32_t Count() const { return FItems.Count(); }
  int32_t Capacity() const { return FItems.Capacity(); }
  // Sizes the item array and the order list alike; below Count raises EListError.
  void SetCapacity(int32_t capacity) {
    FItems.SetCapacity(capacity);
    FOrder.SetCapacity(capacity);
  }

  // The item at `pos`, in insertion order; outside 0..Count-1 raises EListError.
  const TItem& operator[](int32_t pos) const { return FItems[pos]; }
  const TItem& Items(int32_t pos) const { return FItems[pos]; }
  // The position of the item whose key is the `i`-th in key order; outside 0..Count-1 raises
  // EListError.
  int32_t Order(int32_t i) const { return FOrder[i]; }

  // True and the item's position (insertion order), or false and the position in the order
  // list where the key would be inserted.
  template <class Key>
  bool Find(const Key& key, int32_t& pos) const {
    int32_t i;
    if (!SearchOrder(key, i)) {
      pos = i;
      return false;
    }
    pos = FOrder[i];
    return true;
  }
  // Replaces the value of a present key in place (its position stays), or appends a new item;
  // returns the item's position.
  int32_t Put(K key, V value) {
    CheckInvariant();
    int32_t i;
    int32_t pos;
    if (SearchOrder(key, i)) {
      pos = FOrder[i];
      FItems[pos].Value = std::move(value);
    } else {
      pos = FItems.Add(TItem{std::move(key), std::move(value)});
      FOrder.SetCapacity(FItems.Capacity());
      FOrder.Insert(i, pos);
    }
    CheckInvariant();
    return pos;
  }
  // Puts the items of [first, last) one after the other, with the outcome of a Put for each:
  // a key already present (or met earlier in the run) keeps its position and takes the last
  // value given for it; new keys are appended in the order met. The order list is sorted once
  // for the whole run, so putting n new keys costs O(n log n) rather than n moves of the
  // order list (a record index of 100,000 keys in the server's order, say).
  template <class It>
  void PutAll(It first, It last) {
    CheckInvariant();
    std::vector<TItem> fresh;
    for (; first != last; ++first) {
      int32_t pos;
      if (Find(first->Key, pos))
        FItems[pos].Value = first->Value;
      else
        fresh.push_back(TItem{first->Key, first->Value});
    }
    // The new keys in key order, each group of equal keys in the order met.
    std::vector<int32_t> by_key(fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) by_key[i] = static_cast<int32_t>(i);
    const Cmp cmp;
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](int32_t a, int32_t b) { return cmp(fresh[a].Key, fresh[b].Key) < 0; });
    std::vector<bool> kept(fresh.size(), false);
    for (size_t g = 0; g < by_key.size();) {
      size_t end = g + 1;
      while (end < by_key.size() && cmp(fresh[by_key[g]].Key, fresh[by_key[end]].Key) == 0) ++end;
      if (end - g > 1) fresh[by_key[g]].Value = fresh[by_key[end - 1]].Value;
      kept[by_key[g]] = true;
      g = end;
    }
    // Positions of the kept items once appended, in the order met.
    std::vector<int32_t> new_pos(fresh.size(), -1);
    const int64_t total = int64_t{Count()} + std::count(kept.begin(), kept.end(), true);
    if (total > std::numeric_limits<int32_t>::max()) RaiseListIndexError(total);
    FItems.SetCapacity(std::max(FItems.Capacity(), static_cast<int32_t>(total)));
    for (size_t i = 0; i < fresh.size(); ++i)
      if (kept[i]) new_pos[i] = FItems.Add(std::move(fresh[i]));
    std::vector<int32_t> added;
    added.reserve(static_cast<size_t>(total - FOrder.Count()));
    for (int32_t i : by_key)
      if (kept[i]) added.push_back(new_pos[i]);
    TList<int32_t> order;
    order.SetCapacity(FItems.Capacity());
    order.SetCount(static_cast<int32_t>(total));
    std::merge(FOrder.begin(), FOrder.end(), added.begin(), added.end(), order.begin(),
               [&](int32_t a, int32_t b) { return cmp(FItems[a].Key, FItems[b].Key) < 0; });
    FOrder = std::move(order);
    CheckInvariant();
  }
  // Deletes the key's item, renumbering the positions after it; false when the key is missing.
  template <class Key>
  bool Remove(const Key& key) {
    CheckInvariant();
    int32_t pos;
    const bool found = Find(key, pos);
    if (found) Delete(pos, 1);
    CheckInvariant();
    return found;
  }
  // Deletes the `count` items from `pos` (EListError as for TList::Delete). Order-list entries
  // of deleted items go; entries above the run are lowered by `count`, those below it stay.
  void Delete(int32_t pos, int32_t count) {
    FItems.Delete(pos, count);
    int32_t kept = 0;
    for (int32_t e : FOrder) {
      if (e < pos) {
        FOrder[kept++] = e;
      } else if (e >= pos + count) {
        FOrder[kept++] = e - count;
      }
    }
    FOrder.SetCount(kept);
  }
  void Clear() {
    FItems.Clear();
    FOrder.Clear();
  }

  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }

 private:
  // Bisects the order list: true and the order position of the key, or false and the order
  // position where it belongs.
  template <class Key>
  bool SearchOrder(const Key& key, int32_t& i) const {
    const Cmp cmp;
    return detail::BinarySearch(
        FOrder.Count(), [&](int32_t j) { return cmp(FItems[FOrder[j]].Key, key); }, i);
  }
  // The cheap part of the invariant; that every position occurs once follows from Put and
  // Delete being the only writers of the order list.
  void CheckInvariant() const {
    MX_ASSERT(FOrder.Count() == FItems.Count());
    MX_ASSERT(FOrder.Capacity() == FItems.Capacity());
  }

  TList<TItem> FItems;
  TList<int32_t> FOrder;
};

// ---------------------------------------------------------------------------------------------
// Named instances

// A field of a view's own field list: the field it stands for in the table or base view, and
// its calculated field when it is one.
struct TFieldDefRec {
  TFieldId BaseFieldId = 0;
  TComPtr<ICalcField> CalcField;
};

// A field of a dBASE table: where its bytes lie in a record.
struct TDbfFieldDef {
  int32_t Offset = 0;
  int32_t Length = 0;
  // The descriptor's type letter ('C', 'N', ...) and decimal places.
  char Type = 'C';
  uint8_t Decimals = 0;
  // The byte that, filling the field, marks it as holding no value ('*' for numbers, '0' for
  // dates, as other dBASE writers leave an empty value); 0 for a field without such a mark.
  char NullFill = 0;
};

// Field name -> field definition, in field order.
using TStrFieldDefHashList = THashList<std::string, TFieldDefRec, TOrdinalTextCompare>;
// Field identifier -> the view's index on that field.
using TFieldIdIndexHashList = THashList<TFieldId, TComPtr<IMorvexIndex>, TByteStringCompare>;
// Field identifier (unsigned) -> value, for edit buffers.
using TDWordVarHashList = THashList<uint32_t, TVariant, TNumericCompare>;
// dBASE field name -> its place in the record, in field order.
using TStrDbfFieldDefHashList = THashList<std::string, TDbfFieldDef, TOrdinalTextCompare>;
// Text -> integer, letter case significant.
using TStrIntHash = THash<std::string, int32_t, TOrdinalTextCompare>;
// Text -> integer, letter case ignored.
using TNoCaseStrIntHash = THash<std::string, int32_t, TNoCaseTextCompare>;
// Integer -> integer.
using TIntIntHash = THash<int32_t, int32_t, TNumericCompare>;
// 64-bit integer -> integer.
using TInt64IntHash = THash<int64_t, int32_t, TNumericCompare>;
// Integer -> integer, in insertion order.
using TIntIntHashList = THashList<int32_t, int32_t, TNumericCompare>;
using TStrList = TList<std::string, TOrdinalTextCompare>;
using TIntList = TList<int32_t, TNumericCompare>;

}  // namespace morvex
