#include "protocol.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <unordered_set>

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

// A failure answer in the making: its code, its message (Windows-1251) and, for a record
// changed meanwhile, the record's checksum.
class EProtocolError {
 public:
  EProtocolError(int code, std::string_view message, std::optional<uint32_t> crc = std::nullopt)
      : FCode(code), FMessage(message), FCrc(crc) {}
  int Code() const { return FCode; }
  const std::string& Message() const { return FMessage; }
  std::optional<uint32_t> Crc() const { return FCrc; }

 private:
  int FCode;
  std::string FMessage;
  std::optional<uint32_t> FCrc;
};

enum TErrorCode {
  kUnknownTable = 1,
  kBadParameter = 2,
  kRefusedCondition = 3,
  kRefusedAssignment = 4,
  kDatabaseFailure = 5,
  kNotAllowed = 6,
  kNoSuchRecord = 7,
  kRecordChanged = 8,
  kDatabaseBusy = 9,
  kDatabaseUnreachable = 10,
  kOutcomeUnknown = 11,
};

// What an edit came to before a failure: whether its commit was sent, and whether it is an
// insert that a request id makes safe to send again.
struct TEditProgress {
  bool Committing = false;
  bool Idempotent = false;
};

bool FitsKey(int64_t key) {
  return key >= std::numeric_limits<int32_t>::min() && key <= std::numeric_limits<int32_t>::max();
}

// A transaction that ends in Rollback unless it was committed.
class TTransaction {
 public:
  explicit TTransaction(IDatabase& db) : FDb(db) { FDb.Begin(); }
  ~TTransaction() {
    if (FDone) return;
    try {
      FDb.Rollback();
    } catch (const EDatabaseError&) {
      // The connection failed: what was done goes with it.
    }
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit() {
    FDb.Commit();
    FDone = true;
  }

 private:
  IDatabase& FDb;
  bool FDone = false;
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
  // Without `declaration`, the rest of an answer begun elsewhere.
  explicit TXmlAnswer(bool declaration = true)
      : FText(declaration ? kXmlDeclaration : std::string_view()) {}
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
    std::string key_field = "id";
    for (const auto& [table, field] : settings.KeyFields)
      if (morvex::SameAsciiText(table, name)) key_field = field;
    if (!db.FindTable(name, key_field, FSchema) || FSchema.Name == kRequestTable ||
        !Listed(db, settings, key_field))
      throw EProtocolError(kUnknownTable,
                           morvex::Format(u8"Неизвестная таблица \"%s\""_w, {name_ansi}));
    for (size_t i = 0; i < FSchema.Columns.size(); ++i) {
      if (!morvex::SameAsciiText(FSchema.Columns[i].NameAnsi, kChecksumField)) continue;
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

  // Whether the table found is one that --tables names: its names there are matched as those
  // of requests are, so that a request in another letter case finds the table it lists, and
  // no other.
  bool Listed(IDatabase& db, const TServeSettings& settings, std::string_view key_field) const {
    if (settings.Tables.empty()) return true;
    for (const std::string& t : settings.Tables) {
      if (t == FSchema.Name) return true;
      TTableSchema listed;
      if (morvex::SameAsciiText(t, FSchema.Name) && db.FindTable(t, key_field, listed) &&
          listed.Name == FSchema.Name)
        return true;
    }
    return false;
  }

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
    why = morvex::SameAsciiText(name, kChecksumField)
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

// The bytes an answer takes so far, against its bound: a request whose answer would grow
// past it is refused before the answer is made whole.
class TAnswerBound {
 public:
  explicit TAnswerBound(size_t max) : FMax(max) {}
  void Check(size_t bytes) const {
    if (bytes > FMax)
      throw EProtocolError(kBadParameter,
                           morvex::Format(u8"Ответ на запрос длиннее %d байт: запрос отклонен"_w,
                                          {static_cast<long long>(FMax)}));
  }

 private:
  size_t FMax;
};

// The body of a success answer on its way to the sink: written in pieces of kPiece bytes,
// held against the answer bound, and packed when it grows to PackMin bytes: deflated as it
// goes for a client that takes it, else held whole and sent as a "PACK" answer.
class TAnswerOut {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  enum class TPacking { None, Whole, Deflate };

  TAnswerOut(TAnswerSink& sink, TPacking packing, size_t pack_min, const TAnswerBound& bound)
      : FSink(sink),
        FPacking(pack_min ? packing : TPacking::None),
        FPackMin(pack_min),
        FBound(bound) {}
  ~TAnswerOut() {
    if (FDeflating) deflateEnd(&FZ);
  }
  TAnswerOut(const TAnswerOut&) = delete;
  TAnswerOut& operator=(const TAnswerOut&) = delete;

  void Begin(std::string_view content_type) { FContentType = content_type; }
  // Fails (code 2) when the body passes the answer bound.
  void Write(std::string_view bytes) {
    FWritten += bytes.size();
    FBound.Check(FWritten);
    FHeld.append(bytes);
    if (FPacking == TPacking::Whole) return;
    if (FDeflating) {
      if (FHeld.size() >= kPiece) Deflate(Z_NO_FLUSH);
    } else if (FPacking == TPacking::Deflate) {
      if (FHeld.size() >= FPackMin) StartDeflate();
    } else if (FHeld.size() >= kPiece) {
      Pass();
    }
  }
  size_t Written() const { return FWritten; }
  void End() {
    if (FDeflating) return Deflate(Z_FINISH);
    if (FPacking == TPacking::Whole) FHeld = PackIfLarge(std::move(FHeld), FPackMin);
    Pass();
  }

 private:
  void Pass() {
    if (!FBegun) FSink.Begin(FContentType, false);
    FBegun = true;
    if (!FHeld.empty()) FSink.Write(FHeld);
    FHeld.clear();
  }
  void StartDeflate() {
    FZ = {};
    // Record data packs well already at the fastest level; the server's time counts more.
    if (deflateInit(&FZ, Z_BEST_SPEED) != Z_OK) throw std::bad_alloc();
    FDeflating = true;
    FSink.Begin(FContentType, true);
    FBegun = true;
    Deflate(Z_NO_FLUSH);
  }
  void Deflate(int flush) {
    FZ.next_in = reinterpret_cast<Bytef*>(FHeld.data());
    FZ.avail_in = static_cast<uInt>(FHeld.size());
    int rc;
    do {
      FPacked.resize(kPiece);
      FZ.next_out = reinterpret_cast<Bytef*>(FPacked.data());
      FZ.avail_out = static_cast<uInt>(FPacked.size());
      rc = deflate(&FZ, flush);
      if (rc == Z_STREAM_ERROR) throw std::bad_alloc();
      FPacked.resize(FPacked.size() - FZ.avail_out);
      if (!FPacked.empty()) FSink.Write(FPacked);
    } while (FZ.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    FHeld.clear();
  }

  TAnswerSink& FSink;
  const TPacking FPacking;
  const size_t FPackMin;
  const TAnswerBound& FBound;
  std::string FContentType;
  std::string FHeld, FPacked;
  size_t FWritten = 0;
  bool FBegun = false;
  bool FDeflating = false;
  z_stream FZ{};
};

// Base64 of bytes that come in pieces, written out as it is made.
class TBase64Out {
 public:
  explicit TBase64Out(TAnswerOut& out) : FOut(out) {}
  void Write(std::string_view bytes) {
    FPending.append(bytes);
    if (FPending.size() >= kGroup) Encode(FPending.size() / 3 * 3);
  }
  void End() { Encode(FPending.size()); }

 private:
  static constexpr size_t kGroup = 48 * 1024;  // a multiple of 3
  void Encode(size_t bytes) {
    FText.clear();
    morvex::AppendBase64(std::string_view(FPending).substr(0, bytes), FText);
    FPending.erase(0, bytes);
    FOut.Write(FText);
  }

  TAnswerOut& FOut;
  std::string FPending, FText;
};

class TRequestHandler {
 public:
  TRequestHandler(IDatabase& db, const TServeSettings& settings, const TParams& params,
                  TEditProgress& progress, TAnswerOut& out, const TAnswerBound& bound)
      : FProgress(progress),
        FDb(db),
        FSettings(settings),
        FParams(params),
        FTable(db, settings, Param(params, "table-name")),
        FOut(out),
        FBound(bound) {}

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
    // Keys travel in 32 bits: a record with a longer key would break every index of the table.
    if (assigned_key && !FitsKey(*assigned_key))
      throw EProtocolError(kRefusedAssignment, KeyRangeMessage(*assigned_key));
    const std::optional<uint32_t> if_crc = IfCrc();
    const bool update = FParams.find("key") != FParams.end();
    const std::optional<std::string_view> request_id = update ? std::nullopt : RequestId();
    if (request_id) {
      FProgress.Idempotent = true;
      FSettings.RequestIds->Expire(FDb);
    }

    // The record is read, checked and written in one transaction, which holds it meanwhile:
    // no other client's edit comes between the check and the write.
    TTransaction transaction(FDb);
    int64_t key;
    if (update) {
      key = HexKey(Param(FParams, "key"));
      if (if_crc) CheckUnchanged(key, *if_crc);
      if (!FDb.Update(schema, key, columns, values)) throw NoSuchRecord(key);
      if (assigned_key) key = *assigned_key;
    } else if (std::optional<int64_t> done = request_id ? InsertDone(*request_id) : std::nullopt) {
      key = *done;
    } else {
      key = FDb.Insert(schema, columns, values);
      if (!FitsKey(key)) throw EProtocolError(kRefusedAssignment, KeyRangeMessage(key));
      if (request_id) {
        try {
          FSettings.RequestIds->Record(FDb, *request_id, schema.Name, key);
        } catch (const EDuplicateKey& e) {
          // Another server's thread recorded the id meanwhile: made again, this insert finds it.
          throw EDatabaseBusy(EDatabaseBusy::TKind::Conflict, e.what());
        }
      }
    }
    const std::optional<uint32_t> crc = CurrentCrc(key);
    FProgress.Committing = true;
    transaction.Commit();
    TAnswer answer;
    FOut.Begin("text/plain; charset=windows-1251");
    FOut.Write(std::to_string(key));
    if (crc) answer.Headers.emplace_back("X-Crc", std::to_string(*crc));
    return answer;
  }

 private:
  // The insert's "request-id" when the server keeps them; code 2 for one it does not take.
  std::optional<std::string_view> RequestId() const {
    if (!FSettings.RequestIds || FParams.find("request-id") == FParams.end()) return std::nullopt;
    const std::string_view id = Param(FParams, "request-id");
    if (!IsRequestId(id))
      throw EProtocolError(kBadParameter,
                           morvex::Format(u8"Неверный идентификатор запроса \"%s\""_w, {id}));
    return id;
  }

  // The key of the record an earlier insert with the id made; none when there was none.
  std::optional<int64_t> InsertDone(std::string_view id) {
    std::string table;
    const std::optional<int64_t> key = FSettings.RequestIds->Find(FDb, id, table);
    if (key && table != morvex::Utf8ToWin1251(FTable.Schema().Name))
      throw EProtocolError(
          kBadParameter,
          morvex::Format(u8"Идентификатор запроса \"%s\" уже использован для таблицы \"%s\""_w,
                         {id, table}));
    return key;
  }

  std::string KeyRangeMessage(int64_t key) const {
    return morvex::Format(
        u8"Ключ %d не умещается в 32 бита: записи таблицы \"%s\" с таким ключом не пишутся"_w,
        {static_cast<long long>(key), FTable.NameAnsi()});
  }

  EProtocolError NoSuchRecord(int64_t key) const {
    return EProtocolError(kNoSuchRecord,
                          morvex::Format(u8"В таблице \"%s\" нет записи с ключом %d"_w,
                                         {FTable.NameAnsi(), static_cast<long long>(key)}));
  }

  // The checksum the client read the record with ("if-crc", unsigned decimal), or none.
  std::optional<uint32_t> IfCrc() const {
    if (FParams.find("if-crc") == FParams.end()) return std::nullopt;
    const std::string_view text = Param(FParams, "if-crc");
    uint32_t crc = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), crc);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      throw EProtocolError(kBadParameter,
                           morvex::Format(u8"Неверная контрольная сумма \"%s\""_w, {text}));
    return crc;
  }

  // The record's checksum now; none when no record has the key.
  std::optional<uint32_t> CurrentCrc(int64_t key, bool lock = false) {
    std::optional<uint32_t> crc;
    std::string scratch;
    const TRowSink sink = [&](TRow& row) { crc = RecordCrc(row, scratch); };
    if (lock)
      FDb.LockRecord(FTable.Schema(), key, sink);
    else
      FDb.SelectKeys(FTable.Schema(), {key}, sink);
    return crc;
  }

  // Refuses the edit (code 8) when the record is no longer the one the client read.
  void CheckUnchanged(int64_t key, uint32_t read_crc) {
    const std::optional<uint32_t> crc = CurrentCrc(key, true);
    if (!crc) throw NoSuchRecord(key);
    if (*crc == read_crc) return;
    throw EProtocolError(
        kRecordChanged,
        morvex::Format(u8"Запись с ключом %d таблицы \"%s\" изменена после того, как клиент ее "
                       u8"прочитал: контрольная сумма %s, а не %s"_w,
                       {static_cast<long long>(key), FTable.NameAnsi(), std::to_string(*crc),
                        std::to_string(read_crc)}),
        *crc);
  }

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

  // The db-info element; "rec-count" when the count is given.
  void AddDbInfo(TXmlAnswer& xml, std::optional<int64_t> count) {
    xml.Open("db-info");
    if (count) xml.Add("rec-count", std::to_string(*count));
    xml.Add("table-name", FTable.NameAnsi());
    xml.Close("db-info");
  }

  TAnswer Xml(TXmlAnswer& xml) {
    FOut.Begin(kXmlType);
    FOut.Write(xml.Take());
    return {};
  }

  TAnswer FieldDef() {
    TSqlNode where;
    const bool has = Condition(where);
    TXmlAnswer xml;
    xml.Open("field-def");
    // Counting costs a scan of the table (or of its key's index) that grows with it, and a
    // client needs the count only where a view counts the table's own records, when it reads
    // the index anyway: the field list counts only when asked to ("rec-count=1").
    std::optional<int64_t> count;
    if (Param(FParams, "rec-count") == "1")
      count = FDb.Count(FTable.Schema(), has ? &where : nullptr);
    AddDbInfo(xml, count);
    xml.Open("fields");
    // Each field's kind, so that a client knows it before it reads a value.
    for (const TColumn& column : FTable.Schema().Columns)
      xml.Add("field", column.NameAnsi, "kind",
              column.Kind == TColumnKind::Integer   ? "integer"
              : column.Kind == TColumnKind::Decimal ? "decimal"
                                                    : "text");
    xml.Add("field", kChecksumField, "kind", "text");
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
    int64_t count = 0;
    if (!with_data) {
      std::string scratch;
      FDb.Select(schema, has ? &where : nullptr, order, [&](TRow& row) {
        index.Add(RecordKey(row, schema.Key), RecordCrc(row, scratch));
        ++count;
        FBound.Check(Base64Size(index.Bytes().size()));
      });
      TXmlAnswer xml;
      xml.Reserve(Base64Size(index.Bytes().size()) + 256);
      xml.Open("index");
      AddDbInfo(xml, count);
      xml.AddBase64("index", index.Bytes());
      xml.Close("index");
      return Xml(xml);
    }
    // The records go out as the database gives them, ahead of the index, which is known only
    // after the last of them (a client finds the parts by their paths, whatever their order).
    FOut.Begin(kXmlType);
    FOut.Write(kXmlDeclaration);
    FOut.Write("<index-and-data><records>");
    TBase64Out records(FOut);
    records.Write(BlockHead(FTable.FieldNames()));
    std::string record;
    FDb.Select(schema, has ? &where : nullptr, order, [&](TRow& row) {
      const int32_t key = RecordKey(row, schema.Key);
      record.clear();
      index.Add(key, AppendRecord(record, row));
      records.Write(record);
      ++count;
      FBound.Check(FOut.Written() + Base64Size(record.size() + index.Bytes().size()));
    });
    records.End();
    TXmlAnswer xml(false);
    xml.Reserve(Base64Size(index.Bytes().size()) + 256);
    xml.Close("records");
    xml.Open("get-index");
    AddDbInfo(xml, count);
    xml.AddBase64("index", index.Bytes());
    xml.Close("get-index");
    xml.Close("index-and-data");
    FOut.Write(xml.Take());
    return {};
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
    // A key asked again is answered once: its record is there already.
    std::vector<int64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      std::vector<char> taken(sorted.size(), 0);
      std::erase_if(keys, [&](int64_t key) {
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), key) - sorted.begin();
        return std::exchange(taken[static_cast<size_t>(at)], 1) != 0;
      });
    }
    // The records come in the database's order, into one piece; they go out in the order
    // asked, found by key among their places (at once when they came in that order, as a
    // page of a table read in its order does).
    const TTableSchema& schema = FTable.Schema();
    struct TPlace {
      int64_t Key;
      size_t Begin, End;
    };
    std::string encoded;
    std::vector<TPlace> places;
    places.reserve(keys.size());
    FDb.SelectKeys(schema, sorted, [&](TRow& row) {
      const size_t begin = encoded.size();
      const int32_t key = RecordKey(row, schema.Key);
      AppendRecord(encoded, row);
      places.push_back({key, begin, encoded.size()});
      FBound.Check(encoded.size());
    });
    FOut.Begin(kBinaryType);
    FOut.Write(BlockHead(FTable.FieldNames()));
    size_t next = 0;
    for (size_t i = 0; i < keys.size() && next < places.size(); ++i)
      if (keys[i] == places[next].Key) ++next;
    if (next == places.size()) {
      FOut.Write(encoded);
      return {};
    }
    std::sort(places.begin(), places.end(),
              [](const TPlace& a, const TPlace& b) { return a.Key < b.Key; });
    for (int64_t key : keys) {
      auto it = std::lower_bound(places.begin(), places.end(), key,
                                 [](const TPlace& p, int64_t k) { return p.Key < k; });
      if (it != places.end() && it->Key == key)
        FOut.Write(std::string_view(encoded).substr(it->Begin, it->End - it->Begin));
    }
    return {};
  }

  // Every record, written out as the database gives it.
  TAnswer All() {
    FOut.Begin(kBinaryType);
    FOut.Write(BlockHead(FTable.FieldNames()));
    std::string record;
    FDb.Select(FTable.Schema(), nullptr, {}, [&](TRow& row) {
      record.clear();
      AppendRecord(record, row);
      FOut.Write(record);
    });
    return {};
  }

  TEditProgress& FProgress;

  static constexpr std::string_view kXmlType = "text/xml; charset=windows-1251";
  static constexpr std::string_view kBinaryType = "application/octet-stream";

  IDatabase& FDb;
  const TServeSettings& FSettings;
  const TParams& FParams;
  TServedTable FTable;
  TAnswerOut& FOut;
  const TAnswerBound& FBound;
};

// The connection was lost while an edit was committed: whether it was written is unknown.
class EOutcomeUnknown : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

int DatabaseFailureCode(const EDatabaseError& e) {
  if (dynamic_cast<const EOutcomeUnknown*>(&e)) return kOutcomeUnknown;
  if (dynamic_cast<const EDatabaseBusy*>(&e)) return kDatabaseBusy;
  if (dynamic_cast<const EDatabaseUnreachable*>(&e)) return kDatabaseUnreachable;
  return kDatabaseFailure;
}

// What a client may make of a database failure, before the database's own message.
std::string_view DatabaseFailurePrefix(int code) {
  switch (code) {
    case kDatabaseBusy:
      return u8"База данных занята, запрос можно повторить: "_w;
    case kDatabaseUnreachable:
      return u8"База данных недоступна, запрос не выполнен: "_w;
    case kOutcomeUnknown:
      return u8"Связь с базой данных потеряна при записи, записаны ли изменения, неизвестно: "_w;
    default:
      return u8"Ошибка базы данных: "_w;
  }
}

// Waits before retry `n` (from 1): a random time from half to one and a half times `base_ms`,
// doubled at each retry, at most a second, so that the transactions in conflict part.
void RetryPause(unsigned n, unsigned base_ms) {
  thread_local std::mt19937 random(std::random_device{}());
  const double ms = std::min(1000.0, base_ms * std::ldexp(1.0, static_cast<int>(n) - 1) *
                                         std::uniform_real_distribution<double>(0.5, 1.5)(random));
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

std::string TProtocol::ErrorXml(int code, std::string_view message, std::optional<uint32_t> crc) {
  TXmlAnswer xml;
  xml.Open("error");
  xml.Add("code", std::to_string(code));
  xml.Add("message", message);
  if (crc) xml.Add("crc", std::to_string(*crc));
  xml.Close("error");
  return xml.Take();
}

TAnswer TProtocol::Handle(std::string_view script, const TParams& params, const TIdentity& identity,
                          TAnswerSink& sink, bool deflate,
                          const std::function<bool()>& client_gone) {
  TAnswer answer;
  std::optional<uint32_t> crc;
  bool by_database = false;
  try {
    if (FSettings.Users && !FSettings.Users->Allows(identity))
      throw EProtocolError(kNotAllowed, u8"Неизвестный пользователь или сеанс"_w);
    // A request whose connection was found lost (the database restarted, a cluster's node
    // went) is made once more, on a new connection: a reading request, and an edit that was
    // not committed yet (the database dropped it with the connection) or an insert whose
    // request id tells whether it was; another edit lost at its commit has an unknown outcome.
    // A deadlock or a cluster's conflict makes the request again, up to the retries, on the
    // same connection; a node not ready on a new one (another node with several addresses).
    // Once bytes of the answer went out, it cannot be made again.
    bool lost = false, unknown = false;
    try {
      for (unsigned conflicts = 0;;) {
        TEditProgress progress;
        try {
          TConnectionPool::TLease db = FPool.Acquire();
          try {
            db->BeginRequest(FSettings.StatementTimeoutSeconds);
            TStatementWatch::TScope watched(FWatch, *db, client_gone);
            const TAnswerBound bound(FSettings.MaxAnswer);
            const bool packs = script == kGetDataScript;
            TAnswerOut out(sink,
                           !packs    ? TAnswerOut::TPacking::None
                           : deflate ? TAnswerOut::TPacking::Deflate
                                     : TAnswerOut::TPacking::Whole,
                           FSettings.PackMin, bound);
            TRequestHandler handler(*db, FSettings, params, progress, out, bound);
            answer = script == kEditDataScript ? handler.EditData() : handler.GetData();
            out.End();
            break;
          } catch (const EConnectionLost&) {
            db.Discard();
            FPool.DiscardIdle();
            throw;
          } catch (const EDatabaseBusy& e) {
            if (e.Kind() == EDatabaseBusy::TKind::NotReady) db.Discard();
            throw;
          }
        } catch (const EConnectionLost& e) {
          if (progress.Committing) {
            if (!progress.Idempotent) throw EOutcomeUnknown(e.what());
            unknown = true;
          }
          if (sink.Sent()) throw;
          if (lost) throw EDatabaseUnreachable(e.what());
          lost = true;
        } catch (const EDatabaseBusy& e) {
          if (e.Kind() == EDatabaseBusy::TKind::Waited || ++conflicts > FSettings.Retries ||
              sink.Sent())
            throw;
          RetryPause(conflicts, FSettings.RetryPauseMs);
        }
      }
    } catch (const EDatabaseError& e) {
      // An insert lost at its commit and not made again: its outcome stays unknown.
      if (unknown && !dynamic_cast<const EOutcomeUnknown*>(&e)) throw EOutcomeUnknown(e.what());
      throw;
    }
  } catch (const EProtocolError& e) {
    answer = TAnswer();
    answer.Code = e.Code();
    answer.Error = morvex::Win1251ToUtf8(e.Message());
    crc = e.Crc();
  } catch (const EDatabaseError& e) {
    answer = TAnswer();
    answer.Code = DatabaseFailureCode(e);
    answer.Error = e.what();
    by_database = true;
  } catch (const morvex::EMorvexError& e) {
    answer = TAnswer();
    answer.Code = kDatabaseFailure;
    answer.Error = e.MessageUtf8();
    by_database = true;
  } catch (const std::bad_alloc&) {
    // Whatever else fails unforeseen is a failure answer too: the server goes on.
    answer = TAnswer();
    answer.Code = kDatabaseFailure;
    answer.Error = morvex::Win1251ToUtf8(u8"Серверу не хватило памяти на запрос"_w);
  } catch (const std::exception& e) {
    answer = TAnswer();
    answer.Code = kDatabaseFailure;
    answer.Error = morvex::Win1251ToUtf8(u8"Непредвиденная ошибка сервера: "_w) + e.what();
  }
  answer.Request = script == kEditDataScript
                       ? std::string(params.count("key") ? "Update" : "Insert")
                       : std::string(Param(params, "type-request"));
  if (answer.Code) {
    std::string message = by_database ? std::string(DatabaseFailurePrefix(answer.Code)) +
                                            morvex::Utf8ToWin1251(answer.Error)
                                      : morvex::Utf8ToWin1251(answer.Error);
    answer.Body = ErrorXml(answer.Code, message, crc);
    answer.ContentType = "text/xml; charset=windows-1251";
  }
  return answer;
}

}  // namespace mxserve
