// TRemoteTable: the definition, the reading methods and the interfaces views drive.
#include "remote/remote_table.h"

#include <utility>

#include "foundation/flag_scope.h"
#include "foundation/registration.h"
#include "morvex/base64.h"
#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "remote/client_identity.h"

MX_UNIT("URemoteTable");

namespace morvex {

MX_REGISTER_CLASS(RemoteTable, TRemoteTable);

namespace {

// The smallest page that holds the record being read beside others.
constexpr int32_t kMinFetchCount = 2;

// "/" at the start and at the end of the script folder.
std::string ScriptFolder(std::string folder) {
  // The second test sees the result of the first, so an empty folder becomes "/" and not "//",
  // while "cgi" becomes "/cgi/".
  if (!folder.starts_with('/')) folder.insert(0, "/");
  if (!folder.ends_with('/')) folder += '/';
  return folder;
}

// A scheme written before "://" must be http or https; a host without one is http.
void CheckScheme(const std::string& host) {
  const size_t end = host.find("://");
  if (end == std::string::npos) return;
  const std::string_view scheme = std::string_view(host).substr(0, end);
  if (SameAsciiText(scheme, "http") || SameAsciiText(scheme, "https")) return;
  throw EMorvexError(
      Format(u8"%s.Init: схема \"%s\" адреса \"%s\" не поддерживается, только http и https"_w,
             {kRemoteTableClass, scheme, host}));
}

int32_t Seconds(IXmlNode* node, std::string_view xpath, int32_t def) {
  const int32_t value = NodeAsInt(node, xpath, def);
  if (value < 1)
    throw EMorvexError(Format(u8"%s.Init: \"%s\" должно быть не меньше 1 секунды, а не %d"_w,
                              {kRemoteTableClass, xpath, value}));
  return value;
}

// A count of the definition from `least` to `most`, `def` when it is not given.
int64_t Bound(IXmlNode* node, std::string_view xpath, int64_t least, int64_t most, int64_t def) {
  const std::string text = NodeAsStr(node, xpath, "");
  int64_t value = def;
  if (!TrimView(text).empty() &&
      (!TryStrToInt64(TrimView(text), value) || value < least || value > most))
    throw EMorvexError(Format(u8"%s.Init: \"%s\" должно быть числом от %d до %d, а не \"%s\""_w,
                              {kRemoteTableClass, xpath, static_cast<long long>(least),
                               static_cast<long long>(most), text}));
  return value;
}

}  // namespace

bool TRemoteTable::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexTable, IMorvexFieldKinds, IXMLDefinable, IMorvexRemoteTable, ITableKeys,
                 IMorvexEventSender>(this, iid, obj) ||
         TInterfacedObject::QueryInterface(iid, obj);
}

void TRemoteTable::Init(IInterface* xml_def) {
  TComPtr<IXmlNode> def = Supports<IXmlNode>(xml_def);
  MX_ASSERT(def);
  FRecords = TRemoteRecords();
  FPostedChecksums.clear();
  FTableName = NodeAsStrOrDie(def.Get(), "table-name");
  FRecords.KeyFieldName = NodeAsStr(def.Get(), "key-field", "id");
  FGetData = MountableNodeOrDie(def.Get(), "//get-data");
  IXmlNode* get_data = FGetData.Get();
  CheckScheme(NodeAsStrOrDie(get_data, "host"));
  FScriptFolder = ScriptFolder(NodeAsStrOrDie(get_data, "cgi-bin"));
  FFetchCount = NodeAsInt(get_data, "fetch-count", 200);
  if (FFetchCount < kMinFetchCount) {
    LogMsgFmt(kLogInfo, u8"%s.Init: fetch-count %d меньше %d, страница будет из %d записей"_w,
              {kRemoteTableClass, FFetchCount, kMinFetchCount, kMinFetchCount});
    FFetchCount = kMinFetchCount;
  }
  FHttp.ConnectSeconds = Seconds(get_data, "@connect-timeout", 15);
  FHttp.IdleSeconds = Seconds(get_data, "@idle-timeout", 60);
  const auto answer_size = static_cast<int64_t>(kMaxAnswerSize);
  FHttp.MaxAnswer =
      static_cast<size_t>(Bound(get_data, "@max-answer-size", 1, answer_size, answer_size));
  FRecords.MaxFields =
      static_cast<size_t>(Bound(get_data, "@max-fields", 1, kMaxFields, kMaxFields));
  FRetries = static_cast<int32_t>(Bound(get_data, "@retries", 0, 10, 3));
  FRetryPauseMs = static_cast<int32_t>(Bound(get_data, "@retry-pause", 1, 60000, 200));

  TComPtr<IXmlNode> proxy = MountableNodeOrDie(get_data, "proxy");
  FHttp.Proxy.Enabled = NodeAsBoolean(proxy.Get(), "@enabled", false);
  FHttp.Proxy.Host = NodeAsStr(proxy.Get(), "host", "");
  FHttp.Proxy.Port = NodeAsInt(proxy.Get(), "port", 80);
  FHttp.Proxy.Login = NodeAsStr(proxy.Get(), "login", "");
  FHttp.Proxy.Password = NodeAsStr(proxy.Get(), "password", "");

  TComPtr<IXmlNode> packer = NodeOrDie(get_data, "packer");
  FPacker = Supports<IPacker>(OskanFactory().CreateFromNode(packer.Get()));
  if (!FPacker)
    throw EMorvexError(Format(u8"%s.Init: класс элемента \"packer\" не является упаковщиком: %s"_w,
                              {kRemoteTableClass, XmlForMessage(packer.Get())}));

  FUseAltClient = NodeAsBoolean(get_data, "use-synapse-http", false);
  FGetRequest = NodeAsBoolean(get_data, "get-request-http", false);
  FKeepFullIndex = NodeAsBoolean(def.Get(), "@keep-full-index", true);
  FFetchIndexAndData = NodeAsBoolean(def.Get(), "@fetch-index-and-data", false);
  FIdentity.clear();
  if (NodeAsBoolean(get_data, "aaa/@enabled", false))
    FIdentity = "uid=" + UrlEncode(GetUserId(get_data)) +
                "&cid=" + UrlEncode(EncodeBase64(GetComputerId()));
  if (NodeAsBoolean(def.Get(), "@init-all", false)) FetchAll();
}

// The comparison is exact, letter case included, and works on the stored Windows-1251 names, so a
// wide name has to be converted first, as GetFieldIdx does.
int32_t TRemoteTable::FieldPos(std::string_view name) const {
  for (size_t i = 0; i < FRecords.FieldNames.size(); ++i)
    if (FRecords.FieldNames[i] == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t TRemoteTable::FieldCount() {
  FetchFieldsIfNeeded();
  return static_cast<int32_t>(FRecords.FieldNames.size());
}

std::u16string TRemoteTable::FieldName(int32_t fld_idx) {
  if (fld_idx == mxfRecName) return u"ruid";
  if (fld_idx == mxfRecTime) return u"rec_time";
  // A negative position is refused before it can cause a request. The upper bound is tested after
  // the fetch because the list may be empty until then.
  if (fld_idx < 0 || !FetchFieldsIfNeeded() ||
      fld_idx >= static_cast<int32_t>(FRecords.FieldNames.size()))
    return {};
  return Win1251ToWide(FRecords.FieldNames[fld_idx]);
}

bool TRemoteTable::GetFieldKind(int32_t fld, TFieldKind& kind) {
  // KeyFieldPos is -1 while unknown, so without the first test a position of -1 would pass for the
  // key field.
  if (fld >= 0 && fld == FRecords.KeyFieldPos) return kind = TFieldKind::Integer, true;
  if (fld < 0 || static_cast<size_t>(fld) >= FRecords.Kinds.size() || !FRecords.Kinds[fld])
    return false;
  kind = *FRecords.Kinds[fld];
  return true;
}

bool TRemoteTable::GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) {
  // The two reserved names are tested before the field list, so a server field called "ruid" or
  // "rec_time" cannot be reached by that name.
  if (fld_name == u"ruid") {
    if (!FetchFieldsIfNeeded()) return false;
    MX_ASSERT_MSG(FRecords.KeyFieldPos >= 0,
                  RemoteTableMessage(u8".GetFieldIdx: Поле RUID не найдено"_w));
    fld_idx = FRecords.KeyFieldPos;
    return true;
  }
  if (fld_name == u"rec_time") {
    fld_idx = mxfRecTime;
    return true;
  }
  if (!FetchFieldsIfNeeded()) return false;
  // The result goes through a local, so the caller's fld_idx stays unchanged when the name is not
  // found.
  const int32_t pos = FieldPos(WideToWin1251(fld_name));
  if (pos < 0) return false;
  fld_idx = pos;
  return true;
}

int32_t TRemoteTable::RecordCount() {
  // The db-info of the field list may already have set the count, so a known count does not mean
  // that an index was fetched.
  if (FRecords.RecordCount < 0) FetchIndexIfNeeded();
  return FRecords.RecordCount;
}

bool TRemoteTable::GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) {
  int32_t key;
  if (!TryStrToInt(WideToWin1251(ruid), key)) key = -1;
  if (FindHeldKey(key, rec_idx)) return true;
  return !FRecords.IndexComplete && FetchIndexIfNeeded() && FindHeldKey(key, rec_idx);
}

bool TRemoteTable::FindHeldKey(int32_t key, int32_t& rec_idx) {
  int32_t position;
  return FRecords.Index && FRecords.Index->Find(key, rec_idx) &&
         (!FRecords.IndexComplete || FRecords.PositionOf(rec_idx, position));
}

int32_t TRemoteTable::OrdinalAt(int32_t position) {
  // Positions are asked of the table's order: it is fetched first while the table holds only
  // the records its answers named (RecordCount may have come with the field list).
  if (!FRecords.IndexComplete) FetchIndexIfNeeded();
  const std::optional<std::vector<int32_t>>& order = FRecords.Order;
  return order && position >= 0 && static_cast<size_t>(position) < order->size()
             ? (*order)[position]
             : position;
}

bool TRemoteTable::PositionOf(int32_t rec_idx, int32_t& position) {
  if (!FRecords.IndexComplete && !FetchIndexIfNeeded()) return false;
  return FRecords.PositionOf(rec_idx, position);
}

bool TRemoteTable::HoldsRecord(int32_t rec_idx) {
  if (FRecords.Index && rec_idx >= 0 && rec_idx < FRecords.Index->Count()) return true;
  return rec_idx >= 0 && rec_idx < RecordCount();
}

bool TRemoteTable::IndexFor(int32_t rec_idx) {
  if (FRecords.Index && FRecords.Slots && rec_idx >= 0 && rec_idx < FRecords.Index->Count())
    return true;
  return FetchIndexIfNeeded();
}

bool TRemoteTable::FetchKeysWhere(const std::u16string& condition, TKeyList& keys) {
  const std::u16string filter =
      FFilter.empty() ? condition : Win1251ToWide(FFilter) + u" and " + condition;
  TComPtr<IXmlNode> dbinfo;
  return FetchIndex(filter, Win1251ToWide(FOrder), keys, dbinfo);
}

void TRemoteTable::NotLoaded(int32_t rec_idx) {
  throw EMorvexError(RemoteTableMessage(
      ".GetFieldValue",
      Format(u8": запись %d не загружена, а таблица отключена от сервера после неудачного "
             u8"вызова (CancelChanges или SetOffline(0) подключают ее снова)"_w,
             {rec_idx})));
}

bool TRemoteTable::GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                                 void* fld_value) {
  if (FEditBuffer && rec_idx == FEditRecIdx) return GetEditValue(fld_idx, value_type, fld_value);
  if (rec_idx < 0 || FReading) return false;
  TFlagScope reading(FReading);
  if (!FetchFieldsIfNeeded() || !IndexFor(rec_idx)) NotLoaded(rec_idx);
  const TRecordIndex& index = *FRecords.Index;
  if (fld_idx == FRecords.KeyFieldPos || fld_idx == mxfRecName) {
    MX_ASSERT_MSG(rec_idx < index.Count(),
                  RemoteTableMessage(".GetFieldValue",
                                     Format(" rec_idx: %d; fld_idx: %d", {rec_idx, fld_idx})));
    return SetOutValue(index[rec_idx].Key, value_type, fld_value);
  }
  MX_ASSERT_MSG(FRecords.Slots && rec_idx < static_cast<int32_t>(FRecords.Slots->size()),
                RemoteTableMessage(".GetFieldValue", " rec_idx"));
  if (!EnsureLoaded(rec_idx, fld_idx, nullptr, 0)) NotLoaded(rec_idx);
  const std::optional<TRecordStore::TRecord> record = FRecords.SlotRecord(rec_idx);
  MX_ASSERT(record);
  if (fld_idx == mxfRecTime)
    return SetOutValue(std::string_view(DateToStr(Today())), value_type, fld_value);
  MX_ASSERT_MSG(fld_idx >= 0 && static_cast<size_t>(fld_idx) < record->Count(),
                RemoteTableMessage(".GetFieldValue", " fld_idx"));
  std::string key_text;
  return SetOutValue(record->Value(static_cast<size_t>(fld_idx), key_text), value_type, fld_value);
}

bool TRemoteTable::FetchIndex(const std::u16string& filter, const std::u16string& order,
                              TKeyList& index, TComPtr<IXmlNode>& dbinfo) {
  // A separate index is passed so that the answer counts as a view's. With "@keep-full-index" off,
  // the call still replaces the table's own index and empties its slots, so positions taken from
  // the old index no longer hold.
  TRecordIndex fetched;
  const bool found = FetchIndexInto(WideToWin1251(filter), WideToWin1251(order), &fetched, dbinfo);
  // The caller's list is replaced whatever the outcome; when the request itself fails, it ends up
  // empty.
  index.clear();
  index.reserve(static_cast<size_t>(fetched.Count()));
  for (const auto& entry : fetched) index.emplace_back(entry.Key, entry.Value);
  return found;
}

bool TRemoteTable::EnsureRecordData(int32_t rec_idx, int32_t fld_idx, const TRecIdList* positions,
                                    int32_t position) {
  if (!FetchFieldsIfNeeded() || !IndexFor(rec_idx)) return false;
  if (fld_idx == FRecords.KeyFieldPos || fld_idx == mxfRecName) return false;
  MX_ASSERT_MSG(rec_idx >= 0 && rec_idx < static_cast<int32_t>(FRecords.Slots->size()),
                RemoteTableMessage(".EnsureRecordData", " rec_idx"));
  return EnsureLoaded(rec_idx, fld_idx, positions, position);
}

bool TRemoteTable::GetDbInfo(TComPtr<IXmlNode>& dbinfo) {
  // Nothing is fetched for this; db-info is there only after an answer for the field list or the
  // own index carried it.
  if (!FDbInfo) return false;
  dbinfo = FDbInfo;
  return true;
}

std::u16string TRemoteTable::TableName() { return Win1251ToWide(FTableName); }

void TRemoteTable::SetLimAndOrder(const std::u16string& filter, const std::u16string& order) {
  // The texts are only stored, and go out with the next request for the field list or the own
  // index. They have to be set before the first read if that index is to be limited by them.
  FFilter = WideToWin1251(filter);
  FOrder = WideToWin1251(order);
}

void TRemoteTable::Notify(TNotifyCode code) {
  if (!FEventReceiver || (FOffline && code != TNotifyCode::CallFailed)) return;
  if (TComPtr<IMorvexEventReceiver> receiver = Supports<IMorvexEventReceiver>(FEventReceiver))
    receiver->Notify(static_cast<uint8_t>(code));
}

}  // namespace morvex
