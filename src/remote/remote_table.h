// TRemoteTable ("MX.RemoteTable"): a table whose fields and records live in a database behind
// two HTTP server scripts, "getdata.fpsp" (field list, record index, record data) and
// "editdata.fpsp" (writes). It keeps what it has read: the field list, the record index (the
// keys in the server's order with their checksums) and a cache of records by key; record
// data is fetched lazily, one page of "fetch-count" records around the record being read.
// doc/remote_table.md describes the definition and the protocol.
//
// Every exchange goes through GetURL. A call the server did not make (codes 9 and 10) is made
// again, up to "@retries" times. A failed exchange is logged (kind 3), notified to the event
// receiver (code 4), puts the table offline and raises EAbort; while offline every fetch
// reports failure at once (a read of data not loaded raises) until CancelChanges or
// SetOffline(0).
// The table is used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/containers.h"
#include "morvex/codes.h"
#include "morvex/interfaces.h"
#include "morvex/packer.h"
#include "morvex/variant.h"
#include "morvex/xml.h"
#include "remote/http_transport.h"
#include "remote/remote_records.h"
#include "views/key_records.h"

namespace morvex {

// The server's code of an edit refused because the record changed since it was read.
inline constexpr int32_t kRecordChangedCode = 8;
// The server's codes of a call it did not make, which may be made again: its database busy (a
// conflict, a node not ready) or unreachable.
inline constexpr int32_t kServerBusyCode = 9;
inline constexpr int32_t kServerUnreachableCode = 10;
// The server's code of an edit whose outcome it does not know (its database connection was
// lost at the commit).
inline constexpr int32_t kOutcomeUnknownCode = 11;

class TRemoteTable final : public TInterfacedObject,
                           public IMorvexTable,
                           public IMorvexFieldKinds,
                           public IXMLDefinable,
                           public IMorvexRemoteTable,
                           public ITableKeys,
                           public IMorvexEventSender {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  // IXMLDefinable. Reads "table-name" (required), "key-field" (default "id"), the document's
  // "//get-data" element (required) with "host" (required; a scheme other than http or https
  // fails), "cgi-bin" (required), "fetch-count" (default 200; below 2 raised to 2, logged),
  // "@connect-timeout" and "@idle-timeout" (seconds, default 15 and 60, at least 1), "proxy"
  // (required) with "@enabled", "host", "port" (default 80), "login" and "password", "packer"
  // (required: the packer's definition), "use-synapse-http" and "get-request-http"; then the
  // table element's "@keep-full-index" (default true), "@fetch-index-and-data" and
  // "@init-all" (default false). With "get-data/aaa/@enabled" the identity text "uid=..&cid=.."
  // is made (the user and computer identifiers); with "@init-all" the whole table is fetched.
  // "@retries" (default 3, 0 to 10) and "@retry-pause" (milliseconds, default 200) on
  // "get-data": how often a call answered code 9 or 10 is made again, and the pause before the
  // first retry (doubled at each further one, randomised by half either way).
  // Missing required items fail with the XML routines' messages.
  void Init(IInterface* xml_def) override;

  // IMorvexTable, reading.
  // The fields' number, fetching the field list first when it is empty (0 while offline).
  int32_t FieldCount() override;
  // -2 "ruid", -3 "rec_time", a field position its name; anything else the empty name.
  std::u16string FieldName(int32_t fld_idx) override;
  // IMorvexFieldKinds: the key field is Integer; any other field takes the kind that the field
  // list tells ("kind" of a field element: "integer", "decimal" or "text", as mxserve writes
  // it), else the type code of its first value read (integer codes Integer, currency Decimal,
  // single and text Text); false while neither told it, and for positions outside the fields.
  // Records fetched later do not change a kind once told.
  bool GetFieldKind(int32_t fld, TFieldKind& kind) override;
  // "ruid" gives the key field's position (assertion failure "TRemoteTable.GetFieldIdx: Поле
  // RUID не найдено" without one), "rec_time" -3, other names the first field of exactly that
  // name; false for none.
  bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) override;
  // Fetches the table's own index while the count is unknown; -1 while it stays unknown.
  int32_t RecordCount() override;
  // The position of the key that `ruid` gives in decimal; false for none. A key the table
  // holds needs no fetch; another one fetches the own index unless the table has it.
  bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) override;
  // The record in edit reads its edit buffer. Otherwise the field list, and the own index for
  // a position the table does not hold, are fetched when needed; the key field (and -2) come from
  // the index without a data request; other fields fetch the page around rec_idx when its record is
  // not loaded; -3 is today's date. False for a negative rec_idx, while a read is already running
  // (a nested call from a receiver), and when the value does not convert. While offline, a read
  // that needs data not loaded fails ("TRemoteTable.GetFieldValue: ... не загружена ...").
  bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                     void* fld_value) override;
  // Nothing: a changed server is noticed through a new index fetch.
  void Refresh() override {}

  // IMorvexTable, editing (one record at a time; the messages name the failing check, as
  // "TRemoteTable.EditRec EditRec <> nil").
  // Opens an edit of rec_idx (-2: a new record); an existing record's buffer starts with
  // every field the table delivers.
  void EditRec(int32_t rec_idx) override;
  // Puts the value into the edit buffer.
  void SetFieldValue(int32_t fld_idx, const TVariant& fld_value) override;
  // Writes the changed fields (a text that differs in any byte from the one read) through
  // "editdata.fpsp" ("key=<hex>&if-crc=<checksum read>&set-value=<assignments>") and closes the
  // edit; gives the record's position (a new record is appended with the key the server
  // answers). Nothing changed: nothing is written, but the record is read again to see that it
  // is still the one read. A record that another user changed meanwhile (the server's code 8,
  // or another checksum) fails the post with EAbort code 8 "TRemoteTable.PostChanges: запись с
  // ключом <key> изменена другим пользователем ...", keeps the edit open and is read again on
  // the next read. A post that carries no key (a new record) sends a "request-id" of the edit,
  // the same at every post until the edit closes, so that a post made again after a failed one
  // is not written twice. The server's code 11 (the outcome unknown) fails the post with EAbort
  // code 11 saying so, keeps the edit open and the table online, and a record edited is read
  // again on the next read. Offline: the edit stays open and the record in edit is given; a
  // failed call raises and keeps the edit too.
  int32_t PostChanges() override;
  // Drops the edit and brings the table back online.
  void CancelChanges() override;
  // Always fails: "TRemoteTable.CurEditRecIdx: Не реализовано, только чтение".
  int32_t CurEditRecIdx() override;

  // IMorvexRemoteTable. A view's index (FetchIndex) joins the keys the table holds, at the end
  // and each once, while the table has not fetched its own index and the view's filter is
  // the table's own filter, or begins with it and " and " (the records named are then records
  // of the table); with any other filter the own index is fetched first, against which the
  // view's keys are checked.
  bool FetchIndex(const std::u16string& filter, const std::u16string& order, TKeyList& index,
                  TComPtr<IXmlNode>& dbinfo) override;
  bool EnsureRecordData(int32_t rec_idx, int32_t fld_idx, const TRecIdList* positions,
                        int32_t position) override;
  bool GetDbInfo(TComPtr<IXmlNode>& dbinfo) override;
  std::u16string TableName() override;
  void SetLimAndOrder(const std::u16string& filter, const std::u16string& order) override;

  // ITableKeys.
  bool HoldsAllRecords() override { return FRecords.IndexComplete; }
  bool HoldsRecord(int32_t rec_idx) override;
  int32_t OrdinalAt(int32_t position) override;
  bool PositionOf(int32_t rec_idx, int32_t& position) override;
  bool FindHeldKey(int32_t key, int32_t& rec_idx) override;
  bool FetchKeysWhere(const std::u16string& condition, TKeyList& keys) override;

  // IMorvexEventSender. The receiver is kept as given; notices go to its
  // IMorvexEventReceiver when it answers one.
  void SetEventReceiver(IInterface* Value) override { FEventReceiver = Value; }
  TComPtr<IInterface> GetEventReceiver() override { return FEventReceiver; }
  void SetOffline(uint8_t flag) override { FOffline = flag != 0; }

  // The read state, for tests and the fuzz targets.
  const TRemoteRecords& Records() const { return FRecords; }

 private:
  // remote_call.cpp: one exchange with a script. False only while offline; every other
  // failure takes the failure path and raises EAbort.
  bool GetURL(std::string_view params, std::string_view log_suffix, std::string_view script,
              std::string& answer, std::string* headers = nullptr);
  // The reader of an answer's body in pieces.
  using TAnswerReader = std::function<void(std::string_view bytes)>;
  // GetURL handing the body to `read` as it arrives (a "PACK" answer whole, once unpacked). A
  // failure of `read` ends the call and passes through unchanged, as the reading's, not the
  // call's. A streamed answer whose trailer reports a failure (X-Status -ERR, X-Error), or
  // lacks its X-Status, is a failed call, whatever was read of it.
  bool GetURL(std::string_view params, std::string_view log_suffix, std::string_view script,
              const TAnswerReader& read);
  bool Call(std::string_view params, std::string_view log_suffix, std::string_view script,
            std::string* answer, std::string* headers, const TAnswerReader* read);
  std::string UnpackIfNeeded(std::string received);
  // Runs `read`, the reading of the answer (`size` bytes) to the request `request`: memory
  // that runs out meanwhile fails with a message naming them, not a bare std::bad_alloc.
  void ReadAnswer(std::string_view method, std::string_view request, size_t size,
                  const std::function<void()>& read);
  // The failure path of GetURL for a failure of `failure_class` with `message` and `code`:
  // the default client released, offline (but for codes kRecordChangedCode and
  // kOutcomeUnknownCode), the job ended,
  // then FailCall with the message that names the URL.
  [[noreturn]] void FailedCall(const std::string& url, std::string_view failure_class,
                               const std::string& message, int32_t code);
  // Fails the read of a record at rec_idx that is not loaded while the table is offline.
  [[noreturn]] void NotLoaded(int32_t rec_idx);
  // The pause in milliseconds before retry `attempt` (from 0) of a call.
  int32_t RetryPause(int32_t attempt);
  // Logs `message` (kind 3), notifies code 4 and raises EAbort with `code` and
  // `help_context`.
  [[noreturn]] void FailCall(const std::string& message, int32_t code, int32_t help_context);
  // Sends the code to the receiver; the fetch codes not while offline.
  void Notify(TNotifyCode code);

  // remote_fetch.cpp: the fetch protocol.
  bool FetchFieldsIfNeeded();
  bool FetchIndexIfNeeded();
  // The index holds rec_idx, or the own index was fetched for it; false when that fetch was.
  bool IndexFor(int32_t rec_idx);
  // Whether a view's filter selects only records of the table's own filter (FetchIndex).
  bool WithinOwnFilter(std::string_view filter) const;
  // Puts the entries' keys into the table's index: a key held keeps its position (and its
  // record, unless the entry's checksum is another one), a new one is appended with an empty
  // slot.
  void JoinKeys(std::span<const TKeyValue<int32_t, int32_t>> entries);
  // Drops the loaded records whose checksum differs from an entry's that is not 0, and takes
  // the entry's checksum into the index for them.
  void DropChangedRecords(std::span<const TKeyValue<int32_t, int32_t>> entries);
  // The index for the filter and order into `result`, or into the table's own index when
  // `result` is null (whose db-info then becomes the table's; the keys held keep their
  // positions).
  bool FetchIndexInto(const std::string& filter, const std::string& order, TRecordIndex* result,
                      TComPtr<IXmlNode>& dbinfo);
  void NeedUpdateRecordIdList();
  // Loads the page around rec_idx (a valid slot position) unless its record is there.
  bool EnsureLoaded(int32_t rec_idx, int32_t fld_idx, const TRecIdList* positions,
                    int32_t position);
  // One data request for `keys`; a record for a key not asked (or a second one) fails as a
  // failed call does, as an answer with other than one record a key does.
  bool FetchData(const std::vector<int32_t>& keys);
  bool FetchAll();
  // Sets the key field's position from the field list; without it, fails with
  // EServerAnswerError "TRemoteTable.FetchFieldsIfNeeded: не найдено поле \"<key field>\"".
  void FindKeyField();
  int32_t FieldPos(std::string_view name) const;

  // remote_edit.cpp.
  bool GetEditValue(int32_t fld_idx, int32_t value_type, void* fld_value);

  TRemoteRecords FRecords;
  std::string FTableName;
  TComPtr<IXmlNode> FGetData;
  std::string FScriptFolder;
  int32_t FFetchCount = 200;
  THttpClientSettings FHttp;
  int32_t FRetries = 3;
  int32_t FRetryPauseMs = 200;
  bool FUseAltClient = false;
  bool FGetRequest = false;
  bool FKeepFullIndex = true;
  bool FFetchIndexAndData = false;
  TComPtr<IPacker> FPacker;
  std::string FIdentity;
  std::unique_ptr<THttpClient> FDefaultClient;
  bool FOffline = false;
  TComPtr<IInterface> FEventReceiver;
  TComPtr<IXmlNode> FDbInfo;
  std::string FFilter;
  std::string FOrder;
  bool FReading = false;
  bool FRefetching = false;
  // The record in edit: -1 none, -2 a new record; its values by field position.
  int32_t FEditRecIdx = mxEditRecNone;
  std::optional<TDWordVarHashList> FEditBuffer;
  // The request id of the edit's posts without a key; made at the first such post.
  std::string FEditRequestId;
  // Records posted: key -> the checksum the record was read with (which it keeps until read
  // again) and the server's checksum of it as posted.
  std::unordered_map<int32_t, std::pair<int32_t, int32_t>> FPostedChecksums;
};

}  // namespace morvex
