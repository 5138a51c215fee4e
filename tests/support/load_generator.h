// A bounded load on mxserve, for the load tests and bench/remote_load: clients that each keep
// one connection and send one request at a time for a given time, "GetData" pages of random
// keys and, in a share of the requests, edits of one field of the records (each client editing
// records of its own, so that the last value it wrote is the value the record must hold
// afterwards) and inserts of new records, each with a "request-id" that its retries keep. A
// request that fails in a way that may be tried again is sent again, up to a bound. And the
// check of that: the whole table before and after, record for record: no acknowledged edit
// lost, no insert missing or written twice.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvex::testing {

struct TLoadSettings {
  // "http://127.0.0.1:PORT/cgi-bin/"
  std::string Url;
  std::string Table = "streets";
  // The text field the edits and the inserts write.
  std::string EditField = "house";
  int Clients = 8;
  double Seconds = 2;
  int PageKeys = 200;
  // 0.1: one request in ten an edit.
  double EditShare = 0;
  // 0.05: one request in twenty adds a record.
  double InsertShare = 0;
  // Sends of one request at most: a failure that may be tried again (no answer, a balancer's
  // 502, 503 or 504, codes 9, 10 and 11) is sent again after a randomised pause that doubles
  // from 20 ms up to 1 s, so that eight sends outlast a cluster's few seconds without a node.
  int Attempts = 1;
  uint32_t Seed = 1;
};

struct TLoadFigures {
  // Requests answered well, each once however often it was sent.
  int64_t Pages = 0;
  int64_t Edits = 0;
  int64_t Inserts = 0;
  // Requests that failed for good.
  int64_t Errors = 0;
  // By outcome ("code 9", "no answer", "HTTP 503", "wrong answer"): the requests that failed
  // for good, and the sends that failed and were made again.
  std::map<std::string, int64_t> Failed, Retried;
  // The first few failures, what they were.
  std::vector<std::string> FirstErrors;
  double Seconds = 0;
  // Milliseconds, from the first send to the answer that counted.
  double PageP50 = 0, PageP99 = 0, EditP50 = 0, EditP99 = 0, InsertP50 = 0, InsertP99 = 0;
};

// What the edits and inserts of a load wrote, for the check afterwards.
struct TLoadWrites {
  struct TEdited {
    // The last text acknowledged; none when no edit of the record was.
    std::optional<std::string> Acknowledged;
    // Texts sent after it whose edits failed for good: the record may hold any of them.
    std::vector<std::string> Unknown;
  };
  std::map<int32_t, TEdited> Edited;
  // The texts of acknowledged inserts, with the key each was answered.
  std::map<std::string, int32_t> Inserted;
  // The texts of inserts that failed for good: each may be in the table once, or not at all.
  std::set<std::string> InsertsUnknown;
};

struct TLoadCheck {
  int64_t LostEdits = 0;
  int64_t LostInserts = 0;
  int64_t DoubledInserts = 0;
  // Empty when the table holds what the load wrote and nothing else changed; else the first
  // differences.
  std::string Differences;
};

// Every record of a table as the whole-table request gives it: the field names ("crc" the
// last), and the texts of each record by key.
struct TTableSnapshot {
  std::vector<std::string> Fields;
  std::map<int32_t, std::vector<std::string>> Records;
};

// The table through "GetAll", read as a remote table reads it; std::runtime_error when the
// server fails.
TTableSnapshot TakeSnapshot(const std::string& url, const std::string& table);

// Runs the load against the records of `table` and gives what the clients saw; `writes` gets
// what the edits and inserts wrote. A page is an error unless it comes with "+OK" and holds
// one record for each key asked, read as a remote table reads it; an edit or an insert unless
// it answers a key (an edit its own).
TLoadFigures RunLoad(const TLoadSettings& settings, const TTableSnapshot& table,
                     TLoadWrites& writes);

// Whether `after` is `before` with the `writes` put into `field` (the checksums "crc" aside,
// which edits change): each edited record holds its last acknowledged text (or one of those
// sent after it with an unknown outcome), each acknowledged insert is there once under its key,
// no insert is there twice, and nothing else differs.
TLoadCheck CheckAfterLoad(const TTableSnapshot& before, const TTableSnapshot& after,
                          const TLoadWrites& writes, const std::string& field);

}  // namespace morvex::testing
