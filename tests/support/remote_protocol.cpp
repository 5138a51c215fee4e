/*
 * Builds the byte and XML forms that the client of a remote table reads, and a small server on top
 * of them. A request enters through Answer, which counts it, makes a body for its type from the
 * stored records, packs the body when it is large enough and wraps it as a script's answer. The
 * records are kept by key, with a separate list for the server's order, so both have to name the
 * same keys. Nothing here locks: Answer relies on a server that runs its handlers one at a time.
 */
#include "support/remote_protocol.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "foundation/little_endian.h"
#include "morvex/base64.h"
#include "morvex/factory.h"
#include "morvex/numbers.h"
#include "morvex/packer.h"
#include "morvex/text.h"

namespace morvex::testing {

namespace {

void PutU32(std::string& out, uint32_t v) {
  char b[4];
  StoreLE32(b, v);
  out.append(b, 4);
}

// A quote inside a quoted name is doubled, so a"b becomes "a""b" and a reader can tell it from the
// closing quote.
std::string QuotedName(const std::string& name) {
  if (name.find_first_of(", \"") == std::string::npos) return name;
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

void PutValue(std::string& out, const TBinValue& v) {
  using record_data::TValueCode;
  // The code goes out first even when no case below matches it; that is how a value made by
  // Unknown ends up as a bare code.
  PutU32(out, v.Code);
  switch (static_cast<TValueCode>(v.Code)) {
    case TValueCode::SmallInt:
    case TValueCode::Integer:
    case TValueCode::Byte:
      // The small types take four bytes as well, and a negative number keeps its two's complement
      // bits: -1 gives FF FF FF FF.
      PutU32(out, static_cast<uint32_t>(v.Int));
      break;
    case TValueCode::Single: {
      uint32_t bits;
      std::memcpy(&bits, &v.Single, 4);
      PutU32(out, bits);
      break;
    }
    case TValueCode::Currency:
      // Low half first, so that the two words form one 64-bit little-endian number: 1.5 is held as
      // 15000 and goes out as 98 3A and six zero bytes.
      PutU32(out, static_cast<uint32_t>(v.Int));
      PutU32(out, static_cast<uint32_t>(static_cast<uint64_t>(v.Int) >> 32));
      break;
    case TValueCode::Text:
      PutU32(out, static_cast<uint32_t>(v.Text.size()));
      out += v.Text;
      break;
    case TValueCode::Null:
      break;
  }
}

// The "`name`=\"value\", ..." list of an edit, as pairs; values unescaped.
std::vector<std::pair<std::string, std::string>> Assignments(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> list;
  size_t i = 0;
  auto fail = [] { throw std::runtime_error("the scripted table cannot read the assignments"); };
  while (i < text.size()) {
    if (text[i] != '`') fail();
    std::string name;
    for (++i; i < text.size(); ++i) {
      if (text[i] == '`') {
        if (i + 1 < text.size() && text[i + 1] == '`') {
          name += '`';
          ++i;
          continue;
        }
        break;
      }
      name += text[i];
    }
    // The index stands on the closing backtick here, or at the end of the text when there was
    // none, which leaves an empty piece and fails.
    if (text.substr(i, 3) != "`=\"") fail();
    std::string value;
    for (i += 3; i < text.size() && text[i] != '"'; ++i) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        c = text[++i];
        // A character without a special meaning stands for itself, which covers \" and \\. Taking
        // the escaped quote here also keeps it from ending the value in the loop condition.
        c = c == '0' ? '\0' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'Z' ? '\x1A' : c;
      }
      value += c;
    }
    if (i >= text.size()) fail();
    list.emplace_back(name, value);
    i += 1;
    if (text.substr(i, 2) == ", ") i += 2;
  }
  return list;
}

}  // namespace

std::string BinData(const std::vector<std::string>& names, const std::vector<TBinRecord>& records) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ',';
    text += QuotedName(name);
  }
  std::string out;
  // The length counts the name text alone: "id" and "name" give 7, then "id,name". The records
  // follow without a count or separators, so a reader needs the number of names to split them.
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
  for (const TBinRecord& record : records)
    for (const TBinValue& v : record) PutValue(out, v);
  return out;
}

std::string IndexBytes(const std::vector<std::pair<int32_t, int32_t>>& entries,
                       bool with_checksums) {
  std::string out(1, static_cast<char>(with_checksums ? record_data::kIndexWithChecksums
                                                      : record_data::kIndexKeysOnly));
  // An entry takes eight bytes with its checksum and four without, so three entries make 25 or 13
  // bytes with the flag byte.
  for (const auto& [key, checksum] : entries) {
    PutU32(out, static_cast<uint32_t>(key));
    if (with_checksums) PutU32(out, static_cast<uint32_t>(checksum));
  }
  return out;
}

std::string FieldDefAnswer(const std::vector<std::string>& fields, int32_t rec_count) {
  std::string xml = "<answer>";
  // Zero is still written, so an empty table differs from one whose count is not told.
  if (rec_count >= 0)
    xml += "<db-info><rec-count>" + std::to_string(rec_count) + "</rec-count></db-info>";
  xml += "<fields>";
  for (const std::string& f : fields) xml += "<f>" + f + "</f>";
  return xml + "</fields></answer>";
}

std::string IndexAnswer(std::string_view index_bytes) {
  return "<answer><index>" + EncodeBase64(index_bytes) + "</index></answer>";
}

std::string TRemoteDefinition::Xml() const {
  // The members are inserted as they stand, so whatever a test puts in them must already be valid
  // XML text.
  return "<table class=\"MX.RemoteTable\" " + TableAttrs + "><table-name>" + Table +
         "</table-name>" + TableChildren + "<get-data " + GetDataAttrs + "><host>" + Host +
         "</host><cgi-bin>cgi-bin</cgi-bin>" + Proxy + "<packer class=\"MX.Packer\"/>" +
         GetDataChildren + "</get-data></table>";
}

std::string TRemoteDefinition::ViewXml() const {
  return "<morvex class=\"MX.Morvex\">" + Xml() + "</morvex>";
}

TScriptedRemoteTable::TScriptedRemoteTable(std::vector<std::string> fields, bool checksums,
                                           size_t key_pos)
    : FFields(std::move(fields)), FChecksums(checksums), FKeyPos(key_pos) {
  // The key goes in before "crc" is appended, so the checksum stays last: name and house with key
  // position 1 become name, id, house, crc. The position may be at most the number of given
  // fields.
  FFields.insert(FFields.begin() + static_cast<std::ptrdiff_t>(FKeyPos), "id");
  if (FChecksums) FFields.push_back(std::string(record_data::kChecksumField));
}

void TScriptedRemoteTable::AddRecord(int32_t key, std::vector<TBinValue> values) {
  values.insert(values.begin() + static_cast<std::ptrdiff_t>(FKeyPos), TBinValue::Integer(key));
  // A key that is already there keeps its first record and its place in the order.
  if (Values.emplace(key, std::move(values)).second) Order.push_back(key);
}

uint32_t TScriptedRemoteTable::AppendRecord(std::string& out, int32_t key) const {
  const size_t start = out.size();
  for (const TBinValue& v : Values.at(key)) PutValue(out, v);
  // Only the bytes appended since `start` count, type codes included, so the checksum does not
  // depend on what `out` held before. It is taken before its own "crc" value is added.
  const uint32_t checksum =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                                  static_cast<uInt>(out.size() - start)));
  if (FChecksums) PutValue(out, TBinValue::Integer(static_cast<int32_t>(checksum)));
  return checksum;
}

std::string TScriptedRemoteTable::Block(const std::vector<int32_t>& keys) const {
  std::string out = BinData(FFields, {});
  for (int32_t key : keys) AppendRecord(out, key);
  return out;
}

std::string TScriptedRemoteTable::Edit(const THttpRequest& request) {
  int32_t key;
  const std::string hex = request.Param("key");
  if (hex.empty()) {
    // The map is sorted, so its last key is the largest: with 3 and 7 the new record gets 8,
    // whatever the server order is.
    key = Order.empty() ? 1 : Values.rbegin()->first + 1;
    // AddRecord puts in the key itself, and the checksum is not stored: four fields with "id" and
    // "crc" leave two empty texts.
    TBinRecord values(FFields.size() - (FChecksums ? 2 : 1), TBinValue::String(""));
    AddRecord(key, std::move(values));
  } else {
    // The request gives the key in hexadecimal, "1F" for 31 and "FFFFFFFF" for -1, while the
    // answer returns it in decimal. An unknown key makes the lookup below throw.
    key = static_cast<int32_t>(std::stoul(hex, nullptr, 16));
  }
  TBinRecord& record = Values.at(key);
  // Each assigned value is stored as text, whatever type the field held. Names that match no
  // stored field are skipped, and so is the key.
  for (const auto& [name, value] : Assignments(request.Param("set-value")))
    for (size_t i = 0; i < record.size(); ++i)
      if (i != FKeyPos && FFields[i] == name) record[i] = TBinValue::String(value);
  return std::to_string(key);
}

TScriptedAnswer TScriptedRemoteTable::Answer(const THttpRequest& request) {
  std::string body;
  const std::string type =
      request.Path.ends_with("editdata.fpsp") ? "edit" : request.Param("type-request");
  // Counted before the type is checked, so refused requests appear too, under the type they named.
  ++RequestCounts[type];
  if (type == "edit") {
    body = Edit(request);
  } else if (type == "GetFieldDef") {
    body = FieldDefAnswer(FFields, static_cast<int32_t>(Order.size()));
  } else if (type == "GetIndex" || type == "GetIndexAndData") {
    std::vector<std::pair<int32_t, int32_t>> entries;
    std::string scratch;
    for (int32_t key : Order) {
      // The scratch bytes are thrown away; only the checksum is wanted. Using the same method as
      // Block keeps the index equal to the "crc" values in the data.
      scratch.clear();
      entries.emplace_back(key, FChecksums ? static_cast<int32_t>(AppendRecord(scratch, key)) : 0);
    }
    const std::string index = EncodeBase64(IndexBytes(entries, FChecksums));
    body = type == "GetIndex"
               ? "<answer><index>" + index + "</index></answer>"
               : "<answer><get-index><index>" + index + "</index></get-index>" + "<records>" +
                     EncodeBase64(Block(Order)) + "</records></answer>";
  } else if (type == "GetData" || type == "GetAll") {
    std::vector<int32_t> keys;
    if (type == "GetAll") {
      keys = Order;
    } else {
      const std::string params = request.Param("params");
      for (size_t start = 0; start < params.size();) {
        size_t end = params.find(',', start);
        if (end == std::string::npos) end = params.size();
        int32_t key;
        // Unknown keys are dropped rather than refused, since Block throws for a key without a
        // record. A key asked for twice is sent twice.
        if (TryStrToInt(std::string_view(params).substr(start, end - start), key) &&
            Values.count(key))
          keys.push_back(key);
        start = end + 1;
      }
    }
    body = Block(keys);
  } else {
    return ScriptAnswer("<error><code>2</code><message>type-request</message></error>", "-ERR");
  }
  // Packing comes before the byte count, so BytesSent holds the packed size. The error answer
  // above has already returned and is neither packed nor counted there.
  if (PackFrom && body.size() >= PackFrom) {
    TComPtr<IPacker> packer = Supports<IPacker>(OskanFactory().CreateByName("Packer"));
    body = PackStream(*packer, body);
  }
  BytesSent += body.size();
  return ScriptAnswer(body);
}

}  // namespace morvex::testing
