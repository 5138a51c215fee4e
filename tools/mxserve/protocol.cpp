#include "protocol.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "morvex/base64.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "packing.h"
#include "record_data.h"
#include "sql_writer.h"

namespace mxserve {

using morvex::operator""_w;

namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";

// A failure answer in the making: its code and its message (Windows-1251).
class EProtocolError {
 public:
  EProtocolError(int code, std::string_view message) : FCode(code), FMessage(message) {}
  int Code() const { return FCode; }
  const std::string& Message() const { return FMessage; }

 private:
  int FCode;
  std::string FMessage;
};

enum TErrorCode {
  kUnknownTable = 1,
  kBadParameter = 2,
  kRefusedCondition = 3,
  kRefusedAssignment = 4,
  kDatabaseFailure = 5,
  kNotAllowed = 6,
  kNoSuchRecord = 7,
};

size_t Base64Size(size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string_view Param(const TParams& params, std::string_view name) {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

// An XML answer, written out as text: its declaration, then elements whose texts are
// Windows-1251. "<", ">" and "&" are written as entities, CR and 0x98 (no character in
// Windows-1251) as character references, and the control characters that XML cannot hold at
// all (those below 32 but tab, LF and CR) as "?", so that every answer parses.
class TXmlAnswer {
 public:
  TXmlAnswer() : FText(kXmlDeclaration) {}
  void Open(std::string_view name) { FText.append("<").append(name).append(">"); }
  void Close(std::string_view name) { FText.append("</").append(name).append(">"); }
  // <name>text</name>, or <name/> for an empty text; with an attribute (whose value needs no
  // escaping) <name attribute="value">text</name>.
  void Add(std::string_view name, std::string_view text, std::string_view attribute = {},
           std::string_view value = {}) {
    FText.append("<").append(name);
    if (!attribute.empty())
      FText.append(" ").append(attribute).append("=\"").append(value).append("\"");
    if (text.empty()) {
      FText.append("/>");
      return;
    }
    FText.append(">");
    Escaped(text);
    Close(name);
  }
  // <name>the Base64 text of the bytes</name>, which needs no escaping.
  void AddBase64(std::string_view name, std::string_view bytes) {
    Open(name);
    morvex::AppendBase64(bytes, FText);
    Close(name);
  }
  // Room for `more` bytes beyond what is written, ahead of long texts.
  void Reserve(size_t more) { FText.reserve(FText.size() + more); }
  std::string Take() { return std::move(FText); }

 private:
  void Escaped(std::string_view text) {
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const bool special =
          c == '<' || c == '>' || c == '&' || c == 0x98 || (c < 0x20 && c != '\t' && c != '\n');
      if (!special) continue;
      FText.append(text.substr(plain, i - plain));
      plain = i + 1;
      if (c == '<') {
        FText.append("&lt;");
      } else if (c == '>') {
        FText.append("&gt;");
      } else if (c == '&') {
        FText.append("&amp;");
      } else if (c < 0x20 && c != '\r') {
        FText.append("?");
      } else {
        FText.append("&#").append(std::to_string(c)).append(";");
      }
    }
    FText.append(text.substr(plain));
  }

  std::string FText;
};

// The table a request names, with its key, as served: a column named "crc" is left out, the
// name being the checksum's.
class TServedTable {
 public:
  TServedTable(IDatabase& db, const TServeSettings& settings, std::string_view name_ansi) {
    if (name_ansi.empty())
      throw EProtocolError(kBadParameter, u8"Не задан параметр \"table-name\""_w);
    const std::string name = morvex::Win1251ToUtf8(name_ansi);
    bool listed = settings.Tables.empty();
    for (const std::string& t : settings.Tables) listed = listed || t == name;
    std::string key_field = "id";
    for (const auto& [table, field] : settings.KeyFields)
      if (morvex::SameAsciiText(table, name)) key_field = field;
    if (!listed || !db.FindTable(name, key_field, FSchema))
      throw EProtocolError(kUnknownTable,
                           morvex::Format(u8"Неизвестная таблица \"%s\""_w, {name_ansi}));
    for (size_t i = 0; i < FSchema.Columns.size(); ++i) {
      if (!morvex::SameAsciiText(FSchema.Columns[i].NameAnsi, kCrcField)) continue;
      if (FSchema.Key == static_cast<int>(i)) FSchema.Key = -1;
      if (FSchema.Key > static_cast<int>(i)) --FSchema.Key;
      FSchema.Columns.erase(FSchema.Columns.begin() + static_cast<long>(i));
      break;
    }
    if (FSchema.Key < 0 || FSchema.Columns[FSchema.Key].Kind != TColumnKind::Integer)
      throw EProtocolError(
          kUnknownTable,
          morvex::Format(u8"В таблице \"%s\" нет целочисленного ключевого поля \"%s\""_w,
                         {name_ansi, morvex::Utf8ToWin1251(key_field)}));
    FNameAnsi = std::string(name_ansi);
  }

  const TTableSchema& Schema() const { return FSchema; }
  const std::string& NameAnsi() const { return FNameAnsi; }

  std::vector<std::string> FieldNames() const {
    std::vector<std::string> names;
    for (const TColumn& c : FSchema.Columns) names.push_back(c.NameAnsi);
    return names;
  }

  // The column of a field name as a client writes it: exactly, else in another letter case
  // when only one column matches.
  int Resolve(std::string_view name, std::string& why) const {
    int loose = -1, count = 0;
    const std::string upper = morvex::AnsiUpperCase(name);
    for (size_t i = 0; i < FSchema.Columns.size(); ++i) {
      const std::string& n = FSchema.Columns[i].NameAnsi;
      if (n == name) return static_cast<int>(i);
      if (morvex::AnsiUpperCase(n) == upper) {
        loose = static_cast<int>(i);
        ++count;
      }
    }
    if (count == 1) return loose;
    why = morvex::SameAsciiText(name, kCrcField)
              ? std::string(u8"поле \"crc\" вычисляет сервер"_w)
              : morvex::Format(u8"в таблице \"%s\" нет поля \"%s\""_w, {FNameAnsi, name});
    return -1;
  }

  TFieldResolver Resolver() const {
    return [this](std::string_view name, std::string& why) { return Resolve(name, why); };
  }

 private:
  TTableSchema FSchema;
  std::string FNameAnsi;
};

}  // namespace

std::string TableRefusal(IDatabase& db, const TServeSettings& settings, const std::string& name) {
  try {
    TServedTable table(db, settings, morvex::Utf8ToWin1251(name));
    return {};
  } catch (const EProtocolError& e) {
    return e.Message();
  }
}

namespace {

std::string RefusalMessage(std::string_view what, std::string_view text, const ERefused& e) {
  // The text from the refused piece on, cut short: enough to find it, never the whole body.
  std::string_view rest = text.substr(std::min(e.Position(), text.size()), 60);
  return morvex::Format(u8"%s: %s (позиция %d: \"%s\")"_w,
                        {what, e.Message(), static_cast<long long>(e.Position()), rest});
}

class TRequestHandler {
 public:
  TRequestHandler(IDatabase& db, const TServeSettings& settings, const TParams& params)
      : FDb(db),
        FSettings(settings),
        FParams(params),
        FTable(db, settings, Param(params, "table-name")) {}

  TAnswer GetData() {
    const std::string_view type = Param(FParams, "type-request");
    if (type == "GetFieldDef") return FieldDef();
    if (type == "GetIndex") return Index(false);
    if (type == "GetIndexAndData") return Index(true);
    if (type == "GetData") return DataByKeys();
    if (type == "GetAll") return All();
    throw EProtocolError(kBadParameter,
                         morvex::Format(u8"Неизвестный тип запроса \"%s\""_w, {type}));
  }

  TAnswer EditData() {
    if (FSettings.ReadOnly)
      throw EProtocolError(kNotAllowed, u8"Сервер работает только на чтение"_w);
    const std::string_view text = Param(FParams, "set-value");
    std::vector<TAssignment> list;
    try {
      list = ParseAssignments(text, FTable.Resolver());
      if (list.empty()) throw ERefused(std::string(u8"нет присваиваний"_w), 0);
    } catch (const ERefused& e) {
      throw EProtocolError(kRefusedAssignment,
                           RefusalMessage(u8"Список присваиваний отклонен"_w, text, e));
    }
    const TTableSchema& schema = FTable.Schema();
    std::vector<int> columns;
    std::vector<TParam> values;
    std::optional<int64_t> assigned_key;
    for (const TAssignment& a : list) {
      try {
        values.push_back(AssignmentParam(schema.Columns[a.Column], a.Value));
      } catch (const ERefused& e) {
        throw EProtocolError(kRefusedAssignment,
                             RefusalMessage(u8"Список присваиваний отклонен"_w, text, e));
      }
      columns.push_back(a.Column);
      if (a.Column == schema.Key && values.back().Kind == TParam::TKind::Integer)
        assigned_key = values.back().Int;
    }
    int64_t key;
    if (FParams.find("key") != FParams.end()) {
      key = HexKey(Param(FParams, "key"));
      if (!FDb.Update(schema, key, columns, values))
        throw EProtocolError(kNoSuchRecord,
                             morvex::Format(u8"В таблице \"%s\" нет записи с ключом %d"_w,
                                            {FTable.NameAnsi(), static_cast<long long>(key)}));
      if (assigned_key) key = *assigned_key;
    } else {
      key = FDb.Insert(schema, columns, values);
    }
    TAnswer answer;
    answer.Body = std::to_string(key);
    answer.ContentType = "text/plain; charset=windows-1251";
    return answer;
  }

 private:
  // The key as the client writes it: hexadecimal, a negative key as its 32-bit two's
  // complement.
  static int64_t HexKey(std::string_view hex) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size())
      throw EProtocolError(kBadParameter, morvex::Format(u8"Неверный ключ записи \"%s\""_w, {hex}));
    return static_cast<int32_t>(v);
  }

  bool Condition(TSqlNode& where) {
    const std::string_view text = Param(FParams, "lim");
    bool has;
    try {
      has = ParseCondition(text, FTable.Resolver(), where);
      if (has && CountLiterals(where) > FDb.MaxParams())
        throw ERefused(std::string(u8"слишком много значений"_w), 0);
    } catch (const ERefused& e) {
      throw EProtocolError(kRefusedCondition,
                           RefusalMessage(u8"Условие отбора отклонено"_w, text, e));
    }
    return has;
  }

  std::vector<TOrderItem> Order() {
    const std::string_view text = Param(FParams, "order");
    try {
      return ParseOrder(text, FTable.Resolver());
    } catch (const ERefused& e) {
      throw EProtocolError(kRefusedCondition,
                           RefusalMessage(u8"Порядок записей отклонен"_w, text, e));
    }
  }

  void AddDbInfo(TXmlAnswer& xml, int64_t count) {
    xml.Open("db-info");
    xml.Add("rec-count", std::to_string(count));
    xml.Add("table-name", FTable.NameAnsi());
    xml.Close("db-info");
  }

  TAnswer Xml(TXmlAnswer& xml) {
    TAnswer answer;
    answer.Body = xml.Take();
    answer.ContentType = "text/xml; charset=windows-1251";
    return answer;
  }

  TAnswer Binary(std::string bytes) {
    TAnswer answer;
    answer.Body = std::move(bytes);
    answer.ContentType = "application/octet-stream";
    return answer;
  }

  TAnswer FieldDef() {
    TSqlNode where;
    const bool has = Condition(where);
    TXmlAnswer xml;
    xml.Open("field-def");
    AddDbInfo(xml, FDb.Count(FTable.Schema(), has ? &where : nullptr));
    xml.Open("fields");
    // Each field's kind, so that a client knows it before it reads a value.
    for (const TColumn& column : FTable.Schema().Columns)
      xml.Add("field", column.NameAnsi, "kind",
              column.Kind == TColumnKind::Integer   ? "integer"
              : column.Kind == TColumnKind::Decimal ? "decimal"
                                                    : "text");
    xml.Add("field", kCrcField, "kind", "text");
    xml.Close("fields");
    xml.Close("field-def");
    return Xml(xml);
  }

  TAnswer Index(bool with_data) {
    if (Param(FParams, "index-ver") != "4")
      throw EProtocolError(kBadParameter,
                           morvex::Format(u8"Неподдерживаемая версия индекса \"%s\""_w,
                                          {Param(FParams, "index-ver")}));
    TSqlNode where;
    const bool has = Condition(where);
    const std::vector<TOrderItem> order = Order();
    const TTableSchema& schema = FTable.Schema();
    TIndexBytes index;
    TRecordBlock block(FTable.FieldNames());
    int64_t count = 0;
    std::string scratch;
    FDb.Select(schema, has ? &where : nullptr, order, [&](TRow& row) {
      int32_t key = RecordKey(row, schema.Key);
      index.Add(key, with_data ? block.Add(row) : RecordCrc(row, scratch));
      ++count;
    });
    TXmlAnswer xml;
    const std::string root = with_data ? "index-and-data" : "index";
    xml.Reserve(Base64Size(index.Bytes().size()) +
                (with_data ? Base64Size(block.Bytes().size()) : 0) + 256);
    xml.Open(root);
    if (with_data) xml.Open("get-index");
    AddDbInfo(xml, count);
    xml.AddBase64("index", index.Bytes());
    if (with_data) {
      xml.Close("get-index");
      xml.AddBase64("records", block.Bytes());
    }
    xml.Close(root);
    return Xml(xml);
  }

  TAnswer DataByKeys() {
    const std::string_view text = Param(FParams, "params");
    std::vector<int64_t> keys;
    for (size_t from = 0; from < text.size();) {
      size_t comma = text.find(',', from);
      std::string_view item = text.substr(from, comma - from);
      int32_t key = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), key);
      if (item.empty() || ec != std::errc() || end != item.data() + item.size())
        throw EProtocolError(
            kBadParameter,
            morvex::Format(u8"Неверный ключ \"%s\" в параметре \"params\""_w, {item}));
      keys.push_back(key);
      if (keys.size() > kMaxKeys)
        throw EProtocolError(kBadParameter,
                             morvex::Format(u8"В одном запросе не больше %d ключей"_w,
                                            {static_cast<long long>(kMaxKeys)}));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    // The records come in the database's order, into one piece; they go out in the order
    // asked, found by key among their places.
    const TTableSchema& schema = FTable.Schema();
    struct TPlace {
      int64_t Key;
      size_t Begin, End;
    };
    std::string encoded;
    std::vector<TPlace> places;
    places.reserve(keys.size());
    FDb.SelectKeys(schema, keys, [&](TRow& row) {
      const size_t begin = encoded.size();
      const int32_t key = RecordKey(row, schema.Key);
      TRecordBlock::Append(encoded, row);
      places.push_back({key, begin, encoded.size()});
    });
    std::sort(places.begin(), places.end(),
              [](const TPlace& a, const TPlace& b) { return a.Key < b.Key; });
    TRecordBlock block(FTable.FieldNames());
    for (int64_t key : keys) {
      auto it = std::lower_bound(places.begin(), places.end(), key,
                                 [](const TPlace& p, int64_t k) { return p.Key < k; });
      if (it != places.end() && it->Key == key)
        block.AddEncoded(std::string_view(encoded).substr(it->Begin, it->End - it->Begin));
    }
    return Binary(block.Take());
  }

  TAnswer All() {
    TRecordBlock block(FTable.FieldNames());
    FDb.Select(FTable.Schema(), nullptr, {}, [&](TRow& row) { block.Add(row); });
    return Binary(block.Take());
  }

  IDatabase& FDb;
  const TServeSettings& FSettings;
  const TParams& FParams;
  TServedTable FTable;
};

}  // namespace

std::string TProtocol::ErrorXml(int code, std::string_view message) {
  TXmlAnswer xml;
  xml.Open("error");
  xml.Add("code", std::to_string(code));
  xml.Add("message", message);
  xml.Close("error");
  return xml.Take();
}

TAnswer TProtocol::Handle(std::string_view script, const TParams& params,
                          const TIdentity& identity) {
  TAnswer answer;
  try {
    if (FSettings.Users && !FSettings.Users->Allows(identity))
      throw EProtocolError(kNotAllowed, u8"Неизвестный пользователь или сеанс"_w);
    // A reading request whose connection was found lost (the database restarted) is made
    // once more, on a new connection; an edit is not, as it may have been done.
    for (int attempt = 1;; ++attempt) {
      TConnectionPool::TLease db = FPool.Acquire();
      try {
        TRequestHandler handler(*db, FSettings, params);
        answer = script == kEditDataScript ? handler.EditData() : handler.GetData();
        break;
      } catch (const EConnectionLost&) {
        db.Discard();
        FPool.DiscardIdle();
        if (attempt > 1 || script != kGetDataScript) throw;
      } catch (const EDatabaseError&) {
        db.Discard();
        throw;
      }
    }
    if (script == kGetDataScript)
      answer.Body = PackIfLarge(std::move(answer.Body), FSettings.PackMin);
  } catch (const EProtocolError& e) {
    answer = TAnswer();
    answer.Code = e.Code();
    answer.Error = morvex::Win1251ToUtf8(e.Message());
  } catch (const EDatabaseError& e) {
    answer = TAnswer();
    answer.Code = kDatabaseFailure;
    answer.Error = e.what();
  } catch (const morvex::EMorvexError& e) {
    answer = TAnswer();
    answer.Code = kDatabaseFailure;
    answer.Error = e.MessageUtf8();
  }
  answer.Request = script == kEditDataScript
                       ? std::string(params.count("key") ? "Update" : "Insert")
                       : std::string(Param(params, "type-request"));
  if (answer.Code) {
    std::string message =
        answer.Code == kDatabaseFailure
            ? std::string(u8"Ошибка базы данных: "_w) + morvex::Utf8ToWin1251(answer.Error)
            : morvex::Utf8ToWin1251(answer.Error);
    answer.Body = ErrorXml(answer.Code, message);
    answer.ContentType = "text/xml; charset=windows-1251";
  }
  return answer;
}

}  // namespace mxserve
