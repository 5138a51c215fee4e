// TRemoteTable: the fetch protocol of "getdata.fpsp": field definitions, record indexes, pages
// of record data and the whole table.
#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>

#include "foundation/flag_scope.h"
#include "morvex/base64.h"
#include "morvex/codes.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "remote/remote_table.h"

MX_UNIT("URemoteTable");

namespace morvex {

namespace {

constexpr std::string_view kGetData = "getdata.fpsp";

// The failure of a record whose key was not asked for, or came twice.
std::string StrayRecordMessage(std::string_view method, int32_t key) {
  return RemoteTableMessage(
      method,
      Format(u8": получена запись с ключом %d, которую не запрашивали или уже получили"_w, {key}));
}

TComPtr<IXmlNode> AnswerRoot(const std::string& answer) {
  TComPtr<IXmlNode> root = CreateDOMDocument(answer)->DocumentElement();
  MX_ASSERT(root);
  return root;
}

// The element copied into a document of its own: the db-info kept from an answer would keep
// the whole answer alive (the index text of a million keys, 10 MB).
TComPtr<IXmlNode> Detached(IXmlNode* element) {
  return CreateDOMDocument(element->Xml())->DocumentElement();
}

// The kind a field list may tell in an attribute "kind" of a field (mxserve does); none for
// another text or none, left to the values to tell.
std::optional<TFieldKind> KindOfName(std::string_view name) {
  if (name == "integer") return TFieldKind::Integer;
  if (name == "decimal") return TFieldKind::Decimal;
  if (name == "text") return TFieldKind::Text;
  return std::nullopt;
}

// An index-and-data answer read as it arrives: the Base64 text of its "records" element is
// decoded and its records read as they come (held under their keys until the index, which may
// follow them, places them); the rest of the document is kept, to be parsed once whole. A
// "records" element not written as the plain start tag is read from the document at the end.
class TIndexAndDataReader {
 public:
  explicit TIndexAndDataReader(TRemoteRecords& records) : FRecords(records, TBinDataMode::Held) {}

  void Feed(std::string_view bytes) {
    if (FState == TState::After) {
      FDocument.append(bytes);
      return;
    }
    if (FState == TState::Before) {
      const size_t from = FDocument.size() < kTag.size() ? 0 : FDocument.size() - kTag.size();
      FDocument.append(bytes);
      const size_t at = FDocument.find(kTag, from);
      if (at == std::string::npos) return;
      FState = TState::In;
      const std::string rest = FDocument.substr(at + kTag.size());
      FDocument.resize(at + kTag.size());
      return Records(rest);
    }
    Records(bytes);
  }
  // The document without the records' text.
  const std::string& Document() const { return FDocument; }
  // The records, once the document is whole: those of `text` when the element was not met as
  // the answer came.
  TBinDataReader& Finish(const std::function<std::string()>& text) {
    if (FState == TState::Before) {
      FRecords.Feed(DecodeBase64(text()));
    } else {
      FRecords.Feed(DecodeBase64(FText));
      FText.clear();
    }
    FRecords.Finish();
    return FRecords;
  }

 private:
  static constexpr std::string_view kTag = "<records>";
  static constexpr size_t kGroup = 64 * 1024;  // Base64 characters decoded at once
  enum class TState { Before, In, After };

  void Records(std::string_view bytes) {
    const size_t end = bytes.find('<');
    FText.append(bytes.substr(0, end));
    if (end != std::string_view::npos) {
      FState = TState::After;
      FDocument.append(bytes.substr(end));
    }
    if (FText.size() < kGroup) return;
    // Whole groups of four characters, white space left out.
    std::erase_if(FText, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    const size_t whole = FText.size() / 4 * 4;
    FRecords.Feed(DecodeBase64(std::string_view(FText).substr(0, whole)));
    FText.erase(0, whole);
  }

  TBinDataReader FRecords;
  TState FState = TState::Before;
  std::string FDocument, FText;
};

}  // namespace

void TRemoteTable::FindKeyField() {
  FRecords.KeyFieldPos = FieldPos(FRecords.KeyFieldName);
  if (FRecords.KeyFieldPos < 0)
    throw EServerAnswerError(RemoteTableMessage(
        ".FetchFieldsIfNeeded", Format(u8": не найдено поле \"%s\""_w, {FRecords.KeyFieldName})));
}

bool TRemoteTable::FetchFieldsIfNeeded() {
  if (!FRecords.FieldNames.empty()) return true;
  std::string answer;
  if (!GetURL("type-request=GetFieldDef&lim=" + UrlEncode(FFilter), "", kGetData, answer))
    return false;
  // A field list past the bound is refused before the answer becomes a document, which would
  // take many times its size: every field is an element, and every element begins with "<".
  constexpr size_t kOtherElements = 1000;
  if (static_cast<size_t>(std::count(answer.begin(), answer.end(), '<')) >
      2 * FRecords.MaxFields + kOtherElements)
    throw EMorvexError(
        TooManyFieldsMessage(".FetchFieldsIfNeeded", "GetFieldDef", FRecords.MaxFields));
  ReadAnswer(".FetchFieldsIfNeeded", "GetFieldDef", answer.size(), [&] {
    TComPtr<IXmlNode> root = AnswerRoot(answer);
    if (GetNode(root.Get(), "db-info", FDbInfo))
      FRecords.RecordCount = NodeAsInt(root.Get(), "db-info/rec-count", -1);
    TXmlNodeList fields;
    if (!GetNodeList(root.Get(), "fields/*", fields))
      throw EServerAnswerError(RemoteTableMessage(
          ".FetchFieldsIfNeeded", u8": в ответе нет описания полей \"fields/*\""_w));
    if (fields.size() > FRecords.MaxFields)
      throw EMorvexError(
          TooManyFieldsMessage(".FetchFieldsIfNeeded", "GetFieldDef", FRecords.MaxFields));
    FRecords.Kinds.clear();
    for (const TComPtr<IXmlNode>& field : fields) {
      FRecords.FieldNames.push_back(field->Text());
      FRecords.Kinds.push_back(KindOfName(NodeAsStr(field.Get(), "@kind", "")));
    }
  });
  FindKeyField();
  return true;
}

bool TRemoteTable::FetchIndexIfNeeded() {
  if (FRecords.IndexComplete && FRecords.RecordCount >= 0 && FRecords.Index &&
      FRecords.OrderCount() == FRecords.RecordCount)
    return true;
  FDbInfo.Reset();
  return FetchIndexInto(FFilter, FOrder, nullptr, FDbInfo);
}

bool TRemoteTable::WithinOwnFilter(std::string_view filter) const {
  if (FFilter.empty() || filter == FFilter) return true;
  return filter.starts_with(FFilter) && filter.substr(FFilter.size()).starts_with(" and ");
}

bool TRemoteTable::FetchIndexInto(const std::string& filter, const std::string& order,
                                  TRecordIndex* result, TComPtr<IXmlNode>& dbinfo) {
  const bool own = result == nullptr;
  // A view's keys join the keys the table holds while it has not fetched its own index: the
  // records of a selection are what the table holds for the view. A filter that may select
  // records outside the table's own one is met with the own index, fetched first.
  bool held = !own && FKeepFullIndex && !FRecords.IndexComplete;
  if (held && !WithinOwnFilter(filter)) {
    if (!FetchIndexIfNeeded()) return false;
    held = false;
  }
  // The records of an index-and-data answer are read against the field list as they come.
  if (FFetchIndexAndData && !FetchFieldsIfNeeded()) return false;
  Notify(TNotifyCode::FetchBegins);
  const std::string query = std::string("index-ver=4&type-request=") +
                            (FFetchIndexAndData ? "GetIndexAndData" : "GetIndex") +
                            "&order=" + UrlEncode(order) + "&lim=" + UrlEncode(filter);
  const char* const request = FFetchIndexAndData ? "GetIndexAndData" : "GetIndex";
  std::string whole;
  std::optional<TIndexAndDataReader> streamed;
  size_t size = 0;
  if (FFetchIndexAndData) {
    streamed.emplace(FRecords);
    if (!GetURL(query, "", kGetData, [&](std::string_view bytes) {
          size += bytes.size();
          ReadAnswer(".FetchIndex", request, size, [&] { streamed->Feed(bytes); });
        }))
      return false;
  } else if (!GetURL(query, "", kGetData, whole)) {
    return false;
  } else {
    size = whole.size();
  }
  const std::string& answer = streamed ? streamed->Document() : whole;
  TComPtr<IXmlNode> root;
  std::vector<TKeyValue<int32_t, int32_t>> entries;
  ReadAnswer(".FetchIndex", request, size, [&] {
    root = AnswerRoot(answer);
    TComPtr<IXmlNode> part = FFetchIndexAndData ? NodeOrDie(root.Get(), "get-index") : root;
    if (GetNode(part.Get(), "db-info", dbinfo))
      dbinfo = Detached(dbinfo.Get());
    else
      dbinfo.Reset();
    entries = ReadIndexBytes(DecodeBase64(NodeAsStrOrDie(part.Get(), "index")));
  });

  // The own index joins the keys held, whose places views may hold, and gives the table's
  // order; a view's index joins them, is checked against the own one, or replaces it. A
  // replaced index gets its empty slots at once, so that no slot can hold the record of
  // another place, whatever fails after.
  bool outdated = false;
  ReadAnswer(".FetchIndex", request, size, [&] {
    if (own && FRecords.Index && FRecords.Index->Count() > 0) {
      JoinKeys(entries);
      FRecords.SetOrder(entries);
      FRecords.RecordCount = FRecords.OrderCount();
      FRecords.IndexComplete = true;
    } else if (own || !FKeepFullIndex) {
      FRecords.Index.emplace().PutAll(entries.begin(), entries.end());
      FRecords.Order.reset();
      FRecords.IndexComplete = true;
      FRecords.ResetSlots();
    } else if (held) {
      JoinKeys(entries);
    } else {
      int32_t place, position;
      for (const auto& entry : entries)
        if (!FRecords.Index->Find(entry.Key, place) || !FRecords.PositionOf(place, position)) {
          outdated = true;
          break;
        }
    }
    if (!own) result->PutAll(entries.begin(), entries.end());
  });

  if (FRefetching) {
    Notify(TNotifyCode::FetchEnded);
    return false;
  }
  if (outdated) NeedUpdateRecordIdList();
  if (FFetchIndexAndData) {
    // The records came held under their keys; the index places them, each of its keys once.
    // The keys held keep their slots.
    if (!held) FRecords.ResetSlots();
    std::vector<int32_t> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(entry.Key);
    TAskedKeys asked(keys);
    ReadAnswer(".FetchIndex", request, size, [&] {
      const TBinDataReader& records =
          streamed->Finish([&] { return NodeAsStrOrDie(root.Get(), "records"); });
      TRecordIndex& index = *FRecords.Index;
      for (const int32_t key : records.HeldKeys) {
        int32_t pos;
        if (asked.Take(key) != TAskedKeys::TTake::First || !index.Find(key, pos)) {
          // A record under a key its index lacks, or a second one: neither may stand.
          FRecords.Cache.Erase(key);
          asked.Refused = key;
          break;
        }
        (*FRecords.Slots)[pos] = FRecords.Cache.Find(key);
      }
    });
    if (asked.Refused)
      FailCall(StrayRecordMessage(".FetchIndex", *asked.Refused), kStaleDataHelpContext,
               kStaleDataHelpContext);
  } else if (!own && !held) {
    // A record whose checksum changed on the server is dropped, to be read again.
    DropChangedRecords(entries);
  }
  Notify(TNotifyCode::FetchEnded);
  return true;
}

void TRemoteTable::JoinKeys(std::span<const TKeyValue<int32_t, int32_t>> entries) {
  if (!FRecords.Index) FRecords.Index.emplace();
  DropChangedRecords(entries);
  FRecords.Index->PutAll(entries.begin(), entries.end());
  if (!FRecords.Slots) FRecords.Slots.emplace();
  FRecords.Slots->resize(static_cast<size_t>(FRecords.Index->Count()), TRecordStore::kNone);
}

void TRemoteTable::DropChangedRecords(std::span<const TKeyValue<int32_t, int32_t>> entries) {
  if (!FRecords.Slots || !FRecords.Index || FRecords.Cache.Size() == 0) return;
  TRecordIndex& index = *FRecords.Index;
  for (const auto& entry : entries) {
    int32_t pos;
    if (entry.Value == 0 || !index.Find(entry.Key, pos)) continue;
    const std::optional<TRecordStore::TRecord> record = FRecords.SlotRecord(pos);
    if (!record || record->Checksum() == entry.Value) continue;
    FRecords.DropRecord(entry.Key, pos);
    index.Put(entry.Key, entry.Value);
  }
}

void TRemoteTable::NeedUpdateRecordIdList() {
  LogMsg(kLogInfo, "begin: -=NeedUpdateRecordIdList=-");
  // The keys held keep their places (views hold records by them); the order is the new one.
  {
    TFlagScope refetching(FRefetching);
    FetchIndexInto(FFilter, FOrder, nullptr, FDbInfo);
  }
  FRecords.ResetSlots();
  LogMsg(kLogInfo, "end: -=NeedUpdateRecordIdList=-");
}

bool TRemoteTable::EnsureLoaded(int32_t rec_idx, int32_t fld_idx, const TRecIdList* positions,
                                int32_t position) {
  if (fld_idx == FRecords.KeyFieldPos || fld_idx == mxfRecName) return false;
  std::vector<TRecordStore::THandle>& slots = *FRecords.Slots;
  if (slots[rec_idx] != TRecordStore::kNone) return true;

  const TRecordIndex& index = *FRecords.Index;
  const int32_t slot_count = std::min(static_cast<int32_t>(slots.size()), index.Count());
  // The candidates: the records of the view's list when given, otherwise those of the table's
  // order; a record outside the order (read by key) is its own page.
  const std::vector<int32_t>* order = !positions && FRecords.Order ? &*FRecords.Order : nullptr;
  int32_t candidates = slot_count, start = rec_idx;
  if (positions) {
    candidates = static_cast<int32_t>(positions->size());
    start = position;
  } else if (order && !FRecords.PositionOf(rec_idx, start)) {
    candidates = 0;
  } else if (order) {
    candidates = static_cast<int32_t>(order->size());
  }
  std::vector<int32_t> keys;
  // A view's list may name a record twice; it is asked for once.
  std::unordered_set<int32_t> taken_places;
  auto consider_place = [&](int32_t pos) {
    if (pos >= slot_count || slots[pos] != TRecordStore::kNone) return;
    const auto& [key, checksum] = index[pos];
    // A cached record serves unless the index knows of a newer one.
    if (const TRecordStore::THandle cached = FRecords.Cache.Find(key);
        cached != TRecordStore::kNone &&
        (checksum == 0 || checksum == FRecords.Cache.At(cached).Checksum())) {
      slots[pos] = cached;
      return;
    }
    if (positions && !taken_places.insert(pos).second) return;
    keys.push_back(key);
  };
  auto consider = [&](int32_t i) {
    if (!positions)
      consider_place(order ? (*order)[i] : i);
    else if ((*positions)[i] != 0)  // 0: a key the view has no record for, not place 0
      consider_place(ExtractCompoundIdOrd((*positions)[i]));
  };
  // Without a view's list or an order, candidate i is slot i: the loaded run at the start ends
  // the search.
  int32_t low = 0;
  if (!positions && !order) {
    int32_t& loaded = FRecords.LoadedBelow;
    while (loaded < slot_count && slots[loaded] != TRecordStore::kNone) ++loaded;
    low = loaded;
  }
  if (candidates == 0) consider_place(rec_idx);
  auto taken = [&] { return static_cast<int32_t>(keys.size()); };
  for (int32_t i = std::min(start, candidates - 1); i >= low && taken() < FFetchCount / 2; --i)
    consider(i);
  for (int32_t i = std::max(start + 1, 0); taken() < FFetchCount && i < candidates; ++i)
    consider(i);
  if (keys.empty()) return true;
  return FetchData(keys);
}

bool TRemoteTable::FetchData(const std::vector<int32_t>& keys) {
  if (keys.empty()) return false;
  const int32_t count = static_cast<int32_t>(keys.size());
  std::string list;
  for (int32_t key : keys) {
    if (!list.empty()) list += ',';
    list += std::to_string(key);
  }
  Notify(TNotifyCode::FetchBegins);
  std::string answer;
  if (!GetURL("index-ver=2&type-request=GetData&params=" + list, "count=" + std::to_string(count),
              kGetData, answer))
    return false;
  TAskedKeys asked(keys);
  int32_t read = 0;
  ReadAnswer(".FetchData", "GetData", answer.size(),
             [&] { read = ParseFetchBinData(FRecords, answer, TBinDataMode::ByKey, &asked); });
  Notify(TNotifyCode::FetchEnded);
  if (asked.Refused)
    FailCall(StrayRecordMessage(".FetchData", *asked.Refused), kStaleDataHelpContext,
             kStaleDataHelpContext);
  if (read != count)
    FailCall(
        RemoteTableMessage(".FetchData", Format(": FetchCount %d, ParseCount %d", {count, read})),
        kStaleDataHelpContext, kStaleDataHelpContext);
  return true;
}

bool TRemoteTable::FetchAll() {
  FRecords.FieldNames.clear();
  FRecords.Kinds.clear();
  FRecords.Index.emplace();
  FRecords.Order.reset();
  FRecords.IndexComplete = true;
  FRecords.Slots.emplace();
  FRecords.RecordCount = -1;
  FRecords.LoadedBelow = 0;
  // The records are read as they arrive.
  TBinDataReader reader(FRecords, TBinDataMode::WholeTable);
  size_t size = 0;
  if (!GetURL("index-ver=2&type-request=GetAll", "", kGetData, [&](std::string_view bytes) {
        size += bytes.size();
        ReadAnswer(".FetchAll", "GetAll", size, [&] { reader.Feed(bytes); });
      }))
    return false;
  ReadAnswer(".FetchAll", "GetAll", size, [&] { reader.Finish(); });
  FindKeyField();
  if (FRecords.RecordCount == 0)
    LogMsgFmt(kLogInfo, RemoteTableMessage(".FetchAll", u8": Нет записей в таблице \"%s\""_w),
              {FTableName});
  return true;
}

}  // namespace morvex
