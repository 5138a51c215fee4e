// TRemoteTable: editing one record and writing it through "editdata.fpsp".

#include <cstdio>
#include <random>

#include "foundation/sql_escape.h"
#include "foundation/stored_text.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "remote/remote_table.h"

// Edits one record in memory and sends the changes to the server as a list of SQL assignments.
// EditRec opens the edit and fills FEditBuffer, SetFieldValue and GetEditValue work on that
// buffer, and PostChanges or CancelChanges closes it. One edit can be open at a time, and
// FEditRecIdx tells which record it belongs to. PostChanges leaves the edit open when the server
// call is not made or fails, so the values are still there to post again or cancel.
MX_UNIT("URemoteTable");

namespace morvex {

namespace {

// "`name`=\"value\"": the name in backquotes (a backquote in it doubled), the value escaped
// for an SQL string literal.
void AppendAssignment(std::string& list, std::string_view name, std::string_view value) {
  // PostChanges takes a list that stayed empty as nothing to send.
  if (!list.empty()) list += ", ";
  list += '`';
  for (char c : name) {
    if (c == '`') list += '`';
    list += c;
  }
  list += "`=\"";
  list += myEscape(value);
  list += '"';
}

// The failure of a post over a record that another user changed since it was read.
std::string ChangedRecordMessage(int32_t key) {
  return RemoteTableMessage(
      ".PostChanges",
      Format(u8": запись с ключом %d изменена другим пользователем после того, как была "
             u8"прочитана; изменения не записаны, запись будет прочитана заново"_w,
             {key}));
}

// The failure of a post whose outcome the server does not know.
std::string OutcomeUnknownMessage(int32_t key) {
  return RemoteTableMessage(
      ".PostChanges",
      key != 0 ? Format(u8": сервер потерял связь с базой данных, когда записывал запись с ключом "
                        u8"%d; записана ли она, неизвестно, запись будет прочитана заново"_w,
                        {key})
               : std::string(u8": сервер потерял связь с базой данных, когда записывал новую "
                             u8"запись; записана ли она, неизвестно, а новый PostChanges "
                             u8"запишет ее не больше одного раза"_w));
}

// A request id no other post is likely to have: 128 random bits in hexadecimal.
std::string NewRequestId() {
  std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    id += part;
  }
  return id;
}

}  // namespace

void TRemoteTable::EditRec(int32_t rec_idx) {
  MX_ASSERT_MSG(!FEditBuffer, RemoteTableMessage(".EditRec", " EditRec <> nil"));
  MX_ASSERT_MSG(rec_idx == mxEditRecNew || HoldsRecord(rec_idx),
                RemoteTableMessage(".EditRec", " bad rec_idx"));
  TDWordVarHashList buffer;
  if (rec_idx != mxEditRecNew) {
    TVariant value;
    for (int32_t i = 0, n = FieldCount(); i < n; ++i)
      if (GetFieldValue(rec_idx, i, vtVariant, &value)) buffer.Put(static_cast<uint32_t>(i), value);
  }
  FEditBuffer = std::move(buffer);
  FEditRecIdx = rec_idx;
  FEditRequestId.clear();
}

void TRemoteTable::SetFieldValue(int32_t fld_idx, const TVariant& fld_value) {
  MX_ASSERT_MSG(fld_idx >= 0 && fld_idx < static_cast<int32_t>(FRecords.FieldNames.size()),
                RemoteTableMessage(".SetFieldValue", " fld_idx"));
  MX_ASSERT_MSG(FEditBuffer, RemoteTableMessage(".SetFieldValue", " EditRec = nil"));
  CheckStoredText(fld_value, kRemoteTableClass, FRecords.FieldNames[fld_idx]);
  FEditBuffer->Put(static_cast<uint32_t>(fld_idx), fld_value);
}

bool TRemoteTable::GetEditValue(int32_t fld_idx, int32_t value_type, void* fld_value) {
  // mxfRecName stands for the key field and must be translated before the range check.
  if (fld_idx == mxfRecName) fld_idx = FRecords.KeyFieldPos;
  MX_ASSERT_MSG(fld_idx >= 0 && fld_idx < static_cast<int32_t>(FRecords.FieldNames.size()),
                RemoteTableMessage(".GetFieldValue", " fld_idx"));
  return SetOutVariantValue(FEditBuffer->Get(static_cast<uint32_t>(fld_idx)), value_type,
                            fld_value);
}

void TRemoteTable::CancelChanges() {
  MX_ASSERT_MSG(FEditBuffer, RemoteTableMessage(".CancelChanges", " EditRec = nil"));
  FEditBuffer.reset();
  FEditRecIdx = mxEditRecNone;
  FEditRequestId.clear();
  FOffline = false;
}

int32_t TRemoteTable::CurEditRecIdx() {
  throw EMorvexError(RemoteTableMessage(".CurEditRecIdx", u8": Не реализовано, только чтение"_w));
}

int32_t TRemoteTable::PostChanges() {
  MX_ASSERT_MSG(FEditBuffer, RemoteTableMessage(".PostChanges", " EditRec = nil"));
  const int32_t rec_idx = FEditRecIdx;
  auto close_edit = [&] {
    FEditBuffer.reset();
    FEditRecIdx = mxEditRecNone;
    FEditRequestId.clear();
  };
  if (FEditBuffer->Count() == 0) {
    close_edit();
    return rec_idx;
  }
  const bool is_new = rec_idx == mxEditRecNew;
  // A new record is appended to the index, which must be there before it is written (the keys
  // held serve).
  if (is_new && !FRecords.Index && !FetchIndexIfNeeded()) return rec_idx;
  if (!is_new && !HoldsRecord(rec_idx))
    throw EMorvexError(RemoteTableMessage(".PostChanges", " bad CurEditRecIdx"));
  const int32_t key = is_new ? 0 : (*FRecords.Index)[rec_idx].Key;
  const std::optional<TRecordStore::TRecord> stored =
      is_new ? std::nullopt : FRecords.SlotRecord(rec_idx);
  // The checksum of the record as it was read, the server's for it after a post of this table
  // ("X-Crc") while it is kept as posted: the server writes only over that record.
  int32_t read_checksum = stored ? stored->Checksum() : 0;
  if (auto posted = FPostedChecksums.find(key); posted != FPostedChecksums.end() &&
                                                read_checksum != 0 &&
                                                posted->second.first == read_checksum)
    read_checksum = posted->second.second;

  // A field is changed when its text differs from the one read in any byte, letter case too.
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(FEditBuffer->Count()));
  std::string assignments;
  std::string buffer;
  for (const auto& entry : *FEditBuffer) {
    const std::string& text = texts.emplace_back(VarToStr(entry.Value));
    const size_t fld = entry.Key;
    const bool unchanged = stored ? fld < stored->Count() && stored->Value(fld, buffer) == text
                                  : is_new && text.empty();
    if (!unchanged) AppendAssignment(assignments, FRecords.FieldNames[fld], text);
  }
  if (assignments.empty()) {
    // Nothing to write, but the post tells the caller that the record holds its values: it
    // must still be the record that was read.
    if (read_checksum != 0) {
      if (!FetchData({key})) return rec_idx;
      const std::optional<TRecordStore::TRecord> now = FRecords.SlotRecord(rec_idx);
      if (!now || now->Checksum() != read_checksum)
        FailCall(ChangedRecordMessage(key), kRecordChangedCode, 0);
    }
    LogMsg(kLogInfo, RemoteTableMessage(".PostChanges",
                                        u8": Данные без изменений, вызов скрипта пропущен"_w));
    close_edit();
    return rec_idx;
  }

  std::string params = key != 0 ? "key=" + UpperHex(key) + "&" : std::string();
  if (key != 0 && read_checksum != 0)
    params += "if-crc=" + std::to_string(static_cast<uint32_t>(read_checksum)) + "&";
  // The server adds a record for a post without a key: sent again with the same id, it is
  // answered with the record already added.
  if (key == 0) {
    if (FEditRequestId.empty()) FEditRequestId = NewRequestId();
    params += "request-id=" + FEditRequestId + "&";
  }
  params += "set-value=" + UrlEncode(assignments);
  std::string answer, headers;
  try {
    if (!GetURL(params, "", "editdata.fpsp", answer, &headers)) return rec_idx;
  } catch (const EAbort& e) {
    if (e.Code() == kOutcomeUnknownCode) {
      // Whatever the server holds now is read again; a new record waits for the next post.
      if (key != 0) FRecords.DropRecord(key, rec_idx);
      throw EAbort(OutcomeUnknownMessage(key), kOutcomeUnknownCode, 0);
    }
    if (e.Code() != kRecordChangedCode) throw;
    // The record on the server is no longer the one read: it is read again on the next read,
    // and the edit stays open. (The call was logged and notified already.)
    FRecords.DropRecord(key, rec_idx);
    throw EAbort(ChangedRecordMessage(key), kRecordChangedCode, 0);
  }
  const int32_t written_key = StrToInt(answer);

  // The record as written: a new record's fields empty but for those set; an existing one
  // keeps its checksum until an index brings the server's new one (the one an answer's
  // "X-Crc" gives is kept aside for the next post). An existing record dropped since the edit
  // began (a newer checksum) is left to the next read, which fetches it.
  std::vector<std::string> values(FRecords.FieldNames.size());
  int32_t checksum = 0;
  int32_t pos = rec_idx;
  if (is_new) {
    TRecordIndex& index = *FRecords.Index;
    // A key the index holds already keeps its place rather than standing twice.
    if (!index.Find(written_key, pos)) pos = index.Count();
    index.Put(written_key, 0);
    std::vector<TRecordStore::THandle>& slots = *FRecords.Slots;
    if (static_cast<size_t>(pos) >= slots.size())
      slots.resize(static_cast<size_t>(pos) + 1, TRecordStore::kNone);
    if (FRecords.Order && pos == static_cast<int32_t>(FRecords.PositionOfPlace.size())) {
      FRecords.PositionOfPlace.push_back(static_cast<int32_t>(FRecords.Order->size()));
      FRecords.Order->push_back(pos);
    }
    if (FRecords.IndexComplete) FRecords.RecordCount = FRecords.OrderCount();
  } else if (stored) {
    for (size_t i = 0; i < values.size() && i < stored->Count(); ++i)
      values[i] = stored->Value(i, buffer);
    checksum = stored->Checksum();
    int64_t posted_crc;
    if (checksum != 0 && written_key == key &&
        TryStrToInt64(HeaderValue(headers, "X-Crc"), posted_crc))
      FPostedChecksums[key] = {checksum, static_cast<int32_t>(static_cast<uint32_t>(posted_crc))};
  }
  if (is_new || stored) {
    size_t i = 0;
    for (const auto& entry : *FEditBuffer) {
      if (entry.Key < values.size()) values[entry.Key] = texts[i];
      ++i;
    }
    FRecords.Place(pos, is_new ? written_key : key, checksum, values,
                   static_cast<size_t>(FRecords.KeyFieldPos));
  }
  close_edit();
  return pos;
}

}  // namespace morvex
