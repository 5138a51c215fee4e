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
// asks for all of them.
class ITableKeys : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{4C0B9E27-61A8-4F3D-B5E2-93D7A1C84F06}");

  // Whether the table holds every record that RecordCount counts, as a table that knows
  // all its records does; false while it holds only those its answers named.
  virtual bool HoldsAllRecords() = 0;
  // Whether rec_idx is a position of one of the table's records. A position the table holds
  // is answered without a fetch; any other is checked against RecordCount, as a view checks
  // the positions of other tables.
  virtual bool HoldsRecord(int32_t rec_idx) = 0;
  // The position of the record whose key is `key` among the records the table holds; false
  // when it holds none with that key. Fetches nothing.
  virtual bool FindHeldKey(int32_t key, int32_t& rec_idx) = 0;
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
