// The dBASE tables of the table and fault tests: a small file of four streets and the table
// class opened over a file as a definition names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "morvex/interfaces.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "tables/dbf_table.h"

namespace morvex::testing {

// Fields STREET C 10, HOUSE N 4, AMOUNT N 8.2 and PAID D 8; four records, three with Cyrillic
// street names and one without a date.
TDbfLayout DbfStreets(TDbfEncoding encoding = TDbfEncoding::Oem866);
// Field offsets of DbfStreets: "_" 0, STREET 1 (10), HOUSE 11 (4), AMOUNT 15 (8), PAID 23 (8).
inline constexpr int32_t kStreetsHeaderLength = 32 + 4 * 32 + 1;
inline constexpr int32_t kStreetsRecordLength = 31;

// The definition <table class="MX.DBFTable" file="..."/>, with "encoding" when given.
TComPtr<IXmlNode> DbfTableDefinition(const std::string& file,
                                     std::optional<std::string> encoding = std::nullopt);
// A TDBFTable initialised from that definition; the failures of Init pass through.
TComPtr<TDBFTable> OpenDbfTable(const std::string& file,
                                std::optional<std::string> encoding = std::nullopt);

}  // namespace morvex::testing
