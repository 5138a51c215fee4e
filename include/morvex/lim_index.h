// The entry list of a limit index file: the (key, record) pairs of one field of a view, read in
// place from the mapped file. A view hands it out through IMorvexInside::GetLimIndexFieldId;
// it is an in-process object that only objects of the view's own process can use.
//
// Layout of the entries (doc/lim_index_format.md): the entries without a value come first,
// then those with a value in ascending order of key (signed for integer and currency keys,
// unsigned for byte keys); equal keys may stand in any order. Positions count from 0.
#pragma once

#include <bit>
#include <cstdint>

#include "morvex/export.h"
#include "morvex/ordered_sets.h"
#include "morvex/types.h"

namespace morvex {

// The entry records as the file holds them, packed without padding, little-endian. `IsNull` is
// 0 when the record has a value for the field; otherwise `Key` is meaningless.
struct [[gnu::packed]] TIntIndexRecDef {
  int32_t Key;
  TRecId RecId;
  uint8_t IsNull;
};
struct [[gnu::packed]] TByteIndexRecDef {
  uint8_t Key;
  TRecId RecId;
  uint8_t IsNull;
};
struct [[gnu::packed]] TCurrencyIndexRecDef {
  int64_t Key;  // TCurrency raw: ten-thousandths
  TRecId RecId;
  uint8_t IsNull;
};
static_assert(sizeof(TIntIndexRecDef) == 9);
static_assert(sizeof(TByteIndexRecDef) == 6);
static_assert(sizeof(TCurrencyIndexRecDef) == 13);
static_assert(std::endian::native == std::endian::little,
              "the entry records are copied to and from the file byte for byte");

// A read-only entry list. The list does not own the bytes it reads: it belongs to the view that
// opened the file and lives until that view reopens its index or is destroyed.
class MORVEX_API TIndexListRO {
 public:
  virtual ~TIndexListRO() = default;

  // The kind of keys: vtInteger (32-bit signed), vtCurrency (TCurrency raw) or vtByte
  // (unsigned 8-bit).
  virtual int32_t EntryType() const = 0;
  // The number of entries: one per record of the view when the file was opened.
  virtual int32_t Count() const = 0;

  // Of the entry at `pos`; a position outside 0..Count()-1 raises EListError. The key of every
  // kind is widened to 64 bits (a currency key is its raw count); it is meaningless for an
  // entry without a value.
  virtual int64_t Key(int32_t pos) const = 0;
  // Whether the entry's record has a value for the field (its IsNull byte is 0).
  virtual bool HasValue(int32_t pos) const = 0;
  // The entry's record: its identifier in the view, as the file holds it.
  virtual TRecId RecId(int32_t pos) const = 0;

  // The position of the first entry that has a value; Count() when none has.
  virtual int32_t FirstWithValue() const = 0;

  // The searches over the entries that have a value, by key compared as a 64-bit integer. With
  // `round`, a currency key is first rounded to whole units (halves to the even neighbour), as
  // a currency limit rounds a record's value; keys of the other kinds are whole already and
  // `round` changes nothing for them. An empty list reads no entry.
  //
  // FindLower: true and the smallest position whose key is at least `bound`; false, `pos`
  // untouched, when there is none.
  virtual bool FindLower(int64_t bound, bool round, int32_t& pos) const = 0;
  // FindUpper: true and the largest position whose key is at most `bound`; false, `pos`
  // untouched, when there is none.
  virtual bool FindUpper(int64_t bound, bool round, int32_t& pos) const = 0;

  // Adds the record identifiers of the entries at positions `first` to `last` (both included)
  // to `rec_ids`; nothing when `first` > `last`. A non-empty run outside 0..Count()-1 raises
  // EListError.
  virtual void AddRecIds(int32_t first, int32_t last, TIntKeyAVLtree& rec_ids) const = 0;
};

}  // namespace morvex
