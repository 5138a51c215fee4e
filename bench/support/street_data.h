// The benchmarks' data: a dBASE file of street records in code page 866, as an address
// register would keep them. Record i depends on i alone, so any number of records gives the
// same first records, and every run of the generator the same bytes.
//
// | Field  | Type | Length | Values                                                        |
// |--------|------|--------|---------------------------------------------------------------|
// | id     | N    | 8      | the key 1 .. N: i + 1 (ascending), or in another order        |
// | street | C    | 30     | Cyrillic street names such as «Ленина ул.», «1-я Садовая ул.» |
// | house  | C    | 8      | house numbers: 10, 10а, 12/2, 7к2, 3 б, стр. 1                |
// | amount | N    | 12.2   | 0.00 .. 99999.99                                              |
// | date   | D    | 8      | yyyymmdd in 2015 .. 2024; blank in about 2% of the records    |
// | code   | N    | 3      | 0 .. 20                                                       |
//
// About one street in six holds «лен» in some letter case (written «лен» or «Лен», never in
// capitals), which the text workloads search for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/dbf_writer.h"

namespace morvex::bench {

// The field definitions above, code page 866, no records.
testing::TDbfLayout StreetFileLayout();

// The order of the keys in the file: every key 1 .. N once, ascending, descending, or
// shuffled (a fixed permutation, the same for the same N).
enum class TIdOrder { Ascending, Descending, Shuffled };

// The values of record `i` (from 0) in field order, Windows-1251, with `id` as its key.
std::vector<std::string> StreetRecordValues(int64_t i, int64_t id);

// Writes a dBASE file of `records` street records to `path`, replacing it, record by record
// (the file is never held in memory). The header's language driver byte says code page 866,
// so that tools which read it convert the text. std::runtime_error when it cannot be written.
// The order of the keys aside, the same N gives the same records.
void WriteStreetFile(const std::string& path, int32_t records,
                     TIdOrder order = TIdOrder::Ascending);

}  // namespace morvex::bench
