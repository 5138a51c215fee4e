#include "protocol.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "morvex/base64.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"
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

std::string_view Param(const TParams& params, std::string_view name) {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

// An XML answer: a document whose texts are Windows-1251, written out with its declaration.
class TXmlAnswer {
 public:
  explicit TXmlAnswer(std::string_view root)
      : FDoc(morvex::CreateDOMDocument("<" + std::string(root) + "/>")) {}
  morvex::TComPtr<morvex::IXmlNode> Root() { return FDoc->DocumentElement(); }
  morvex::TComPtr<morvex::IXmlNode> Add(morvex::IXmlNode* parent, std::string_view name,
                                        std::string_view text = {}) {
    auto element = parent->AppendChild(FDoc->CreateElement(name).Get());
    if (!text.empty()) element->SetText(text);
    return element;
  }
  std::string Text() { return std::string(kXmlDeclaration) + FDoc->Xml(); }

 private:
  morvex::TComPtr<morvex::IXmlNode> FDoc;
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

  void AddDbInfo(TXmlAnswer& xml, morvex::IXmlNode* parent, int64_t count) {
    auto info = xml.Add(parent, "db-info");
    xml.Add(info.Get(), "rec-count", std::to_string(count));
    xml.Add(info.Get(), "table-name", FTable.NameAnsi());
  }

  TAnswer Xml(TXmlAnswer& xml) {
    TAnswer answer;
    answer.Body = xml.Text();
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
    TXmlAnswer xml("field-def");
    auto root = xml.Root();
    AddDbInfo(xml, root.Get(), FDb.Count(FTable.Schema(), has ? &where : nullptr));
    auto fields = xml.Add(root.Get(), "fields");
    for (const std::string& name : FTable.FieldNames()) xml.Add(fields.Get(), "field", name);
    xml.Add(fields.Get(), "field", kCrcField);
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
    FDb.Select(schema, has ? &where : nullptr, order, [&](TRow& row) {
      int32_t key = RecordKey(row, schema.Key);
      index.Add(key, with_data ? block.Add(row) : RecordCrc(row));
      ++count;
    });
    TXmlAnswer xml(with_data ? "index-and-data" : "index");
    auto root = xml.Root();
    auto part = with_data ? xml.Add(root.Get(), "get-index") : root;
    AddDbInfo(xml, part.Get(), count);
    xml.Add(part.Get(), "index", morvex::EncodeBase64(index.Bytes()));
    if (with_data) xml.Add(root.Get(), "records", morvex::EncodeBase64(block.Bytes()));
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
    const TTableSchema& schema = FTable.Schema();
    std::unordered_map<int64_t, std::string> records;
    records.reserve(keys.size());
    FDb.SelectKeys(schema, keys, [&](TRow& row) {
      records.emplace(RecordKey(row, schema.Key), TRecordBlock::Encode(row));
    });
    TRecordBlock block(FTable.FieldNames());
    for (int64_t key : keys)
      if (auto it = records.find(key); it != records.end()) block.AddEncoded(it->second);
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
  TXmlAnswer xml("error");
  auto root = xml.Root();
  xml.Add(root.Get(), "code", std::to_string(code));
  xml.Add(root.Get(), "message", message);
  return xml.Text();
}

TAnswer TProtocol::Handle(std::string_view script, const TParams& params,
                          const TIdentity& identity) {
  TAnswer answer;
  try {
    if (FSettings.Users && !FSettings.Users->Allows(identity))
      throw EProtocolError(kNotAllowed, u8"Неизвестный пользователь или сеанс"_w);
    TConnectionPool::TLease db = FPool.Acquire();
    try {
      TRequestHandler handler(*db, FSettings, params);
      answer = script == kEditDataScript ? handler.EditData() : handler.GetData();
    } catch (const EDatabaseError&) {
      db.Discard();
      throw;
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
