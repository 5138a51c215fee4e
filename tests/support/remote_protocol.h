// The server's side of the remote protocol, for tests and benchmarks over the scripted HTTP
// server: binary record data, index bytes, the XML answers, and a table in memory that
// answers "getdata.fpsp" and "editdata.fpsp" as a server does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvex/record_data.h"
#include "support/scripted_http_server.h"

namespace morvex::testing {

// One value of binary record data (morvex/record_data.h): its type code and payload.
struct TBinValue {
  using TValueCode = record_data::TValueCode;

  uint32_t Code = static_cast<uint32_t>(TValueCode::Null);
  // The integer codes; the raw count of ten-thousandths for currency.
  int64_t Int = 0;
  float Single = 0;
  // Text: the Windows-1251 bytes.
  std::string Text;

  static TBinValue Null() { return {}; }
  static TBinValue Integer(int32_t v, TValueCode code = TValueCode::Integer) {
    return {static_cast<uint32_t>(code), v, 0, {}};
  }
  static TBinValue Real(float v) { return {static_cast<uint32_t>(TValueCode::Single), 0, v, {}}; }
  static TBinValue Currency(int64_t raw) {
    return {static_cast<uint32_t>(TValueCode::Currency), raw, 0, {}};
  }
  static TBinValue String(std::string v) {
    return {static_cast<uint32_t>(TValueCode::Text), 0, 0, std::move(v)};
  }
  // A bare code without payload, for codes the reader does not know.
  static TBinValue Unknown(uint32_t code) { return {code, 0, 0, {}}; }
};
using TBinRecord = std::vector<TBinValue>;

// The block of binary record data: the names as comma text (a name with a comma, a blank or
// a double quote in double quotes), then the records.
std::string BinData(const std::vector<std::string>& names, const std::vector<TBinRecord>& records);
// Index bytes: the flag byte, then each key with its checksum (with_checksums) or alone.
std::string IndexBytes(const std::vector<std::pair<int32_t, int32_t>>& entries,
                       bool with_checksums = true);
// The field-definition answer: "db-info/rec-count" when rec_count >= 0, then "fields/f".
std::string FieldDefAnswer(const std::vector<std::string>& fields, int32_t rec_count = -1);
// The index answer with the Base64 text of `index_bytes`.
std::string IndexAnswer(std::string_view index_bytes);

// The definition element of a remote table ("MX.RemoteTable") of the server's table `Table` at
// `Host`, with the pieces a test adds.
struct TRemoteDefinition {
  std::string Host;
  std::string Table = "streets";
  // Attributes of the table element, as XML text ("keep-full-index=\"0\"").
  std::string TableAttrs;
  // Further children of the table element ("<key-field>ruid</key-field>").
  std::string TableChildren;
  // Attributes of "get-data" ("idle-timeout=\"1\"") and its further children
  // ("<fetch-count>200</fetch-count>").
  std::string GetDataAttrs;
  std::string GetDataChildren;
  std::string Proxy = "<proxy/>";

  std::string Xml() const;
  // A view over the table.
  std::string ViewXml() const;
};

// A table in memory served through a scripted server. Its records are in server order; the
// key field "id", an integer, stands at `key_pos` among the fields. With checksums, the last
// field is "crc" and the index carries every record's checksum (a CRC-32 of its other values),
// which an edit changes. Filters and orders of requests are ignored.
class TScriptedRemoteTable {
 public:
  TScriptedRemoteTable(std::vector<std::string> fields, bool checksums, size_t key_pos = 0);

  // Appends a record of the given values, one per field but "id" and "crc".
  void AddRecord(int32_t key, std::vector<TBinValue> values);

  // Answers one request (use as the server's handler).
  TScriptedAnswer Answer(const THttpRequest& request);

  // Answers of at least this many bytes are packed (0: never).
  size_t PackFrom = 0;
  // Counts of the answered requests by "type-request" ("edit" for editdata.fpsp), and the
  // bytes of all answer bodies.
  std::map<std::string, int> RequestCounts;
  size_t BytesSent = 0;

  // The records' values as the server holds them, by key.
  std::map<int32_t, TBinRecord> Values;
  std::vector<int32_t> Order;

 private:
  // Appends the record's values (and its checksum as "crc") and gives its checksum.
  uint32_t AppendRecord(std::string& out, int32_t key) const;
  // Binary record data of these records.
  std::string Block(const std::vector<int32_t>& keys) const;
  std::string Edit(const THttpRequest& request);

  std::vector<std::string> FFields;
  bool FChecksums;
  size_t FKeyPos;
};

}  // namespace morvex::testing
