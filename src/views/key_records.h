// Records found by their keys ("ruid") without a pass over every record: what an in-based
// view needs to turn the keys of a server's answer into its record list, and a remote table
// needs to hold the records of such answers without holding every record of its table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "morvex/interfaces.h"

namespace morvex {

// Internal to the library; not part of the type library. Answered by a table that may hold
// only some of its records: one behind a server, which holds the records whose keys its
// answers named (the selections of the views above it, the look-ups by key) until something
// asks for all of them. Its records keep the ordinal (rec_idx) they came with, which a view
// makes their record identifier of; the positions of its order (0 to RecordCount() - 1) are
// those ordinals, unless records came to it before it knew its order.
class ITableKeys : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{4C0B9E27-61A8-4F3D-B5E2-93D7A1C84F06}");

  // Whether the table knows every record that RecordCount counts, as a table that knows all
  // its records does; false while it holds only those its answers named.
  virtual bool HoldsAllRecords() = 0;
  // Whether `ordinal` is one of the table's records. One the table holds is answered without
  // a fetch; any other is checked against RecordCount, as a view checks other tables.
  virtual bool HoldsRecord(int32_t ordinal) = 0;
  // The ordinal of the record at `position` of the table's order, 0 <= position <
  // RecordCount() (which the caller asked first). The order is fetched first while the table
  // does not know it.
  virtual int32_t OrdinalAt(int32_t position) = 0;
  // The position in the table's order of the record at `ordinal`; false for one outside it.
  // The order is fetched first while the table does not know it, as RecordCount fetches it.
  virtual bool PositionOf(int32_t ordinal, int32_t& position) = 0;
  // The ordinal of the record whose key is `key` among the records the table holds (those of
  // its order, once it knows it); false for none. Fetches nothing.
  virtual bool FindHeldKey(int32_t key, int32_t& ordinal) = 0;
  // Asks the server for the keys of the table's records (those of its own filter) that also
  // pass the SQL condition `condition`, in the table's own order; the table holds them
  // afterwards. True and the keys when the server gave a list, false while offline.
  virtual bool FetchKeysWhere(const std::u16string& condition, TKeyList& keys) = 0;
};

// Internal to the library; not part of the type library. Answered by the views.
class IKeyRecords : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{9E51D3A0-7C24-4B86-A1F9-2D60C83B5E47}");

  // For each keys[i], the record of the view's record list (or, without one, of its
  // all-records sequence) whose "ruid" read as an integer is keys[i], put into records[i];
  // records[i] is left as it is when the view lists no such record. A key that records of
  // two levels carry gives the record of the upper level, which the all-records sequence
  // lists after the base view's. `records` has one entry per key.
  virtual void FindKeyRecords(std::span<const int32_t> keys, TRecIdList& records) = 0;
};

}  // namespace morvex
