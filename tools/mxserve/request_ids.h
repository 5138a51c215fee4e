// The request ids of inserts. A client sends a "request-id" with every insert and keeps it
// across its retries; the server records it with the new record's key in a table of its own,
// in the insert's transaction, and answers an id it has recorded with that key instead of
// adding the record again: an insert sent again after its answer was lost is not written
// twice. Ids are kept for a set time, then removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database.h"

namespace mxserve {

// The table of the ids, which the server never serves: (id, table_name, rec_key, made), made
// the time in seconds since 1970.
inline constexpr std::string_view kRequestTable = "mxserve_request_ids";

// Whether `id` is one as the server takes it: 1 to 64 letters A-Z and a-z, digits, "-", "_",
// "." and ":".
bool IsRequestId(std::string_view id);

class TRequestIds {
 public:
  // Ids kept `kept_seconds` after their insert.
  explicit TRequestIds(unsigned kept_seconds) : FKeptSeconds(kept_seconds) {}

  // Makes the table when it is missing; fails as the database fails.
  void Prepare(IDatabase& db);
  // Inside the insert's transaction: the key recorded for `id`, and in `table` the name of the
  // table it was recorded for (Windows-1251, as text cells come); none when the id is not
  // recorded.
  std::optional<int64_t> Find(IDatabase& db, std::string_view id, std::string& table);
  // Inside the insert's transaction: records the id with the new record's key in the table of
  // the name `table` (UTF-8). Another
  // transaction that recorded it meanwhile makes it fail: with EDuplicateKey, or at the
  // commit as a conflict (a cluster's other node).
  void Record(IDatabase& db, std::string_view id, std::string_view table, int64_t key);
  // Outside a transaction: removes the ids older than the kept time, at most once a minute
  // (or once in the kept time, when that is shorter) over all threads. A failure is left for
  // the next time.
  void Expire(IDatabase& db);

 private:
  const unsigned FKeptSeconds;
  std::atomic<int64_t> FLastExpired{0};
};

}  // namespace mxserve
