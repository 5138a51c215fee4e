/*
 * Remembers in a database table which key an insert gave under its request id, so that a repeated
 * insert can be answered with that key. Prepare has to run before the other database calls, which
 * expect the table to exist. The threads share only the time of the last removal, an atomic that
 * Expire uses to pick one of them for the work.
 */
#include "request_ids.h"

#include <algorithm>
#include <ctime>

namespace mxserve {

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

constexpr int64_t kExpireEverySeconds = 60;

}  // namespace

bool IsRequestId(std::string_view id) {
  // 64 is also the width of the id column that Prepare makes.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == ':'))
      return false;
  return true;
}

void TRequestIds::Prepare(IDatabase& db) {
  // The same text on SQLite and MariaDB; a primary key, which a Galera cluster needs of
  // every table it replicates.
  const std::string table(kRequestTable);
  db.Run("CREATE TABLE IF NOT EXISTS " + table +
             " (id VARCHAR(64) NOT NULL PRIMARY KEY, table_name VARCHAR(255) NOT NULL, "
             "rec_key BIGINT NOT NULL, made BIGINT NOT NULL)",
         {});
  db.Run("CREATE INDEX IF NOT EXISTS " + table + "_made ON " + table + " (made)", {});
}

std::optional<int64_t> TRequestIds::Find(IDatabase& db, std::string_view id, std::string& table) {
  std::optional<int64_t> key;
  // The id is the primary key, so at most one row comes; with none, `key` stays empty and `table`
  // keeps what it held.
  db.Run("SELECT rec_key, table_name FROM " + std::string(kRequestTable) + " WHERE id = ?",
         {TextParam(std::string(id))}, {TColumnKind::Integer, TColumnKind::Text}, [&](TRow& row) {
           key = row[0].Int;
           table = row[1].Text;
         });
  return key;
}

void TRequestIds::Record(IDatabase& db, std::string_view id, std::string_view table, int64_t key) {
  db.Run(
      "INSERT INTO " + std::string(kRequestTable) +
          " (id, table_name, rec_key, made) VALUES (?, ?, ?, ?)",
      {TextParam(std::string(id)), TextParam(std::string(table)), IntParam(key), IntParam(Now())});
}

void TRequestIds::Expire(IDatabase& db) {
  const int64_t now = Now();
  int64_t last = FLastExpired.load();
  // With ids kept 20 seconds this is 20, with ids kept a day it is 60.
  const int64_t every = std::min<int64_t>(kExpireEverySeconds, FKeptSeconds);
  // Of several threads that read the same `last`, one wins the exchange and the others return. The
  // time is set before the delete, so a failed one waits a full interval too.
  if (now - last < every || !FLastExpired.compare_exchange_strong(last, now)) return;
  try {
    db.Run("DELETE FROM " + std::string(kRequestTable) + " WHERE made < ?",
           {IntParam(now - static_cast<int64_t>(FKeptSeconds))});
  } catch (const EDatabaseError&) {
    // Busy or in conflict with another server's removal: the ids go the next time.
  }
}

}  // namespace mxserve
