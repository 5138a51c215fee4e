// A bounded load on mxserve, for the load test and bench/remote_load: clients that each keep
// one connection and send one request at a time for a given time, "GetData" pages of random
// keys and, in a share of the requests, edits of one field of the records, each client
// editing records of its own so that the last value it wrote is the value the record must
// hold afterwards. And the check of that: the whole table before and after, record for
// record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvex::testing {

struct TLoadSettings {
  // "http://127.0.0.1:PORT/cgi-bin/"
  std::string Url;
  std::string Table = "streets";
  // The text field the edits write.
  std::string EditField = "house";
  int Clients = 8;
  double Seconds = 2;
  int PageKeys = 200;
  // 0.1: one request in ten an edit.
  double EditShare = 0;
  uint32_t Seed = 1;
};

struct TLoadFigures {
  int64_t Pages = 0;
  int64_t Edits = 0;
  int64_t Errors = 0;
  // The first few failures, what they were.
  std::vector<std::string> FirstErrors;
  double Seconds = 0;
  // Milliseconds.
  double PageP50 = 0, PageP99 = 0, EditP50 = 0, EditP99 = 0;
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

// Runs the load against the records of `table` and gives what the clients saw; `written`
// gets the last text each edited record was given. A page is an error unless it comes with
// "+OK" and holds one record for each key asked, read as a remote table reads it; an edit
// unless it answers its key.
TLoadFigures RunLoad(const TLoadSettings& settings, const TTableSnapshot& table,
                     std::map<int32_t, std::string>& written);

// What differs between `after` and `before` with the `written` texts put into `field` (the
// checksums "crc" aside, which edits change): empty when nothing does, else the first
// differences.
std::string CompareAfterEdits(const TTableSnapshot& before, const TTableSnapshot& after,
                              const std::map<int32_t, std::string>& written,
                              const std::string& field);

}  // namespace morvex::testing
