// The key indexes of a view: maps from the values of one field to record identifiers, so that
// the view finds a record by key without scanning its records.
//
// Definition: <index class="MX.IntIndex" on-field="id"/> inside the view's "indexes" element.
// "@on-field" is required and resolved through the owning view's FieldIdByName.
//
// | Class           | Coclass        | Key                  | Keys are equal when       |
// |-----------------|----------------|----------------------|---------------------------|
// | TIntIndex       | IntIndex       | 64-bit integer       | the numbers are equal     |
// | TTreeIntIndex   | TreeIntIndex   | 64-bit integer       | the numbers are equal     |
// | TStrIndex       | StrIndex       | Windows-1251 text    | byte for byte             |
// | TNoCaseStrIndex | NoCaseStrIndex | Windows-1251 text    | letter case ignored       |
//
// An index never reads the view's records: it keeps what OnDataChange tells it, one record
// identifier per key. A key reported again takes the later record, so after the view's
// rebuild a key shared by several records finds the last of them in the view's order.
//
// The sorted-array indexes collect the new keys that follow each other (a rebuild reports
// every record so) and put them into the array at once when the index is asked a second time
// or a key is removed: one sort instead of an insertion per record, whatever the order of the
// keys; the first look-up searches the collected keys.
//
// "@index-file" (a file name, resolved against the definition's folder) keeps an integer
// index's keys in that file (indexes/kept_keys.h, doc/key_index_format.md): the view hands the
// index its dBASE table (KeepKeys) instead of reporting every record, and the index then holds
// the key of every record of the table as 64-bit integers and answers as an index filled
// afresh does, from the records the view lists. A text index takes no file: it says so in the
// log and keeps its keys in memory.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/child_object.h"
#include "foundation/containers.h"
#include "indexes/kept_keys.h"
#include "indexes/key_fill.h"
#include "morvex/interfaces.h"
#include "morvex/ordered_sets.h"
#include "morvex/values.h"
#include "morvex/variant.h"

namespace morvex {

// The frame of the four indexes: the indexed field and the definition.
class TCustomIndex : public TMorvexChildObject, public IMorvexIndex {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  // The indexed field's identifier in the owning view; 0 until Init has run.
  TFieldId FieldId() override { return FFieldId; }

 protected:
  // Reads "@on-field" (missing: the XML routines' failure) and resolves it through the view's
  // FieldIdByName (a name the view lacks: its failure), then "@index-file". Leaves the keys as
  // they are.
  void OwnInit(IXmlNode* node) override;
  // "@index-file" resolved; empty without it.
  const std::string& IndexFile() const { return FIndexFile; }

 private:
  TFieldId FFieldId = mxfNone;
  std::string FIndexFile;
};

// The integer indexes. GetRecIdByKey reads the key as a 64-bit integer (GetInValue) and answers
// not found for a key that does not convert. OnDataChange converts the new value first: one
// that is no integer (a null, a text that is no number) fails with the variant conversion's
// EConvertError and leaves the index unchanged. Then a non-null old value is converted (same
// failure) and its key removed, whichever record it pointed to, and the new key is stored
// with rec_id, replacing the record of a key present already.
//
// With "@index-file", while the keys are kept (KeepKeys answered true): GetRecIdByKey reads the
// key as a 64-bit integer (an integer, or a text that is a plain integer) and finds, of the
// table's records holding it, the one the view lists last in its order; OnDataChange moves the
// record's pair and, when the post began with the file current, writes the change into it.
class TCustomIntIndex : public TCustomIndex, public IIntKeyFill, public IKeptKeys {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  bool GetRecIdByKey(int32_t value_type, const void* fld_value, TRecId& rec_id) final;
  void OnDataChange(TRecId rec_id, const TVariant& old_value, const TVariant& new_value) final;
  void Clear() final;
  // IIntKeyFill: StoreKey of each pair.
  void StoreNewKeys(TIntKeys&& keys) override {
    for (const auto& item : keys) StoreKey(item.Key, item.Value);
  }
  // IKeptKeys.
  std::string KeptFileName() override { return IndexFile(); }
  bool KeepKeys(const TKeptSource& source) override;
  void BeforePost() override {
    if (FKept) FKept->BeforePost();
  }

 protected:
  void OwnInit(IXmlNode* node) override;
  // The storage. FindKey writes rec_id only when the key is present; StoreKey replaces the
  // record of a present key; RemoveKey of an absent key does nothing; ClearKeys empties it.
  virtual bool FindKey(int64_t key, TRecId& rec_id) = 0;
  virtual void StoreKey(int64_t key, TRecId rec_id) = 0;
  virtual void RemoveKey(int64_t key) = 0;
  virtual void ClearKeys() = 0;

 private:
  // The kept keys, with "@index-file".
  std::unique_ptr<TKeptKeys> FKept;
};

// A sorted-array map with the keys put since it was last asked collected beside it.
//
// The first look-up after keys were collected searches them from the last one back, a pass
// over them, rather than putting them, which sorts them: a rebuild followed by one look-up
// (a program that opens a view to find one record) costs no sort. The next look-up puts them.
template <class TKeys>
class TCollectedKeys {
 public:
  using TItem = typename TKeys::TItem;
  using TValue = decltype(TItem::Value);

  void Put(TItem item) {
    FNew.push_back(std::move(item));
    FSearched = false;
  }
  // Put of each item in turn.
  void PutEach(std::vector<TItem>&& items) {
    if (FNew.empty())
      FNew = std::move(items);
    else
      FNew.insert(FNew.end(), items.begin(), items.end());
    FSearched = false;
  }
  // TryGet of the map with every collected key put.
  template <class Key>
  bool TryGet(const Key& key, TValue& value) {
    if (FNew.empty() || FSearched) return Keys().TryGet(key, value);
    FSearched = true;
    const typename TKeys::TCompare cmp;
    for (auto item = FNew.rbegin(); item != FNew.rend(); ++item)
      if (cmp(item->Key, key) == 0) {
        value = item->Value;
        return true;
      }
    return FKeys.TryGet(key, value);
  }
  // The map with every collected key put.
  TKeys& Keys() {
    if (!FNew.empty()) FKeys.PutAll(std::exchange(FNew, {}));
    return FKeys;
  }
  void Clear() {
    FNew = {};
    FKeys.Clear();
  }

 private:
  TKeys FKeys;
  std::vector<TItem> FNew;
  // The collected keys have been searched once.
  bool FSearched = false;
};

// Keys in a sorted array searched by bisection.
class TIntIndex final : public TCustomIntIndex {
 public:
  // The keys join the collected ones as they are.
  void StoreNewKeys(TIntKeys&& keys) override { FKeys.PutEach(std::move(keys)); }

 protected:
  void ClearKeys() override { FKeys.Clear(); }
  bool FindKey(int64_t key, TRecId& rec_id) override { return FKeys.TryGet(key, rec_id); }
  void StoreKey(int64_t key, TRecId rec_id) override { FKeys.Put({key, rec_id}); }
  void RemoveKey(int64_t key) override { FKeys.Keys().Remove(key); }

 private:
  TCollectedKeys<TInt64IntHash> FKeys;
};

// Keys in a balanced tree: no array to move on insertion.
class TTreeIntIndex final : public TCustomIntIndex {
 protected:
  void ClearKeys() override { FKeys = TIntKeyIntValueTree(); }
  bool FindKey(int64_t key, TRecId& rec_id) override { return FKeys.Find(key, rec_id); }
  void StoreKey(int64_t key, TRecId rec_id) override { FKeys.Add(key, rec_id); }
  void RemoveKey(int64_t key) override { FKeys.Del(key); }

 private:
  TIntKeyIntValueTree FKeys;
};

// The text of a new key of a text index. A key is cast strictly: unlike VarToStr, which gives
// the empty text for a null, a null fails here with EConvertError, as does a value without a
// text form.
std::string KeyText(const TVariant& value);

// Logs that a text index keeps its keys in memory only, "@index-file" notwithstanding.
void LogTextKeysNotKept(const std::string& file_name);

// The text indexes over a sorted-array hash whose comparison decides which texts are one key.
// GetRecIdByKey reads the key as narrow text (GetInValue) and answers not found for a key
// that does not convert. OnDataChange first removes the key of a non-null old value (failing
// with EConvertError when it has no text form), then converts the new value and stores it
// with rec_id, replacing the record of an equal key. A new value without a text form (a null
// among them) fails with EConvertError after the old key is gone.
template <class TKeys>
class TCustomStrIndex : public TCustomIndex {
 public:
  bool GetRecIdByKey(int32_t value_type, const void* fld_value, TRecId& rec_id) final {
    std::string key;
    return GetInValue(fld_value, value_type, key) && FKeys.TryGet(key, rec_id);
  }
  void OnDataChange(TRecId rec_id, const TVariant& old_value, const TVariant& new_value) final {
    if (!old_value.IsNull()) FKeys.Keys().Remove(VarToStr(old_value));
    FKeys.Put({KeyText(new_value), rec_id});
  }
  void Clear() final { FKeys.Clear(); }

 protected:
  void OwnInit(IXmlNode* node) override {
    TCustomIndex::OwnInit(node);
    if (!IndexFile().empty()) LogTextKeysNotKept(IndexFile());
  }

 private:
  TCollectedKeys<TKeys> FKeys;
};

// Texts equal byte for byte.
class TStrIndex final : public TCustomStrIndex<TStrIntHash> {};
// Texts equal without regard to letter case (Cyrillic and Latin, by the library's collation).
class TNoCaseStrIndex final : public TCustomStrIndex<TNoCaseStrIntHash> {};

}  // namespace morvex
