// TMorvex, the view: fields and records of a table and an optional base view, filtered
// through limits, ordered through comparators, with key indexes, record marks and editing of
// one record at a time.
//
// The class is split by family: morvex.cpp (structure and reading), morvex_definition.cpp
// (Init), morvex_filter.cpp (filtering and ordering), morvex_edit.cpp (editing and indexes),
// morvex_marks.cpp (record marks), morvex_inside.cpp (introspection and events), lim_index.cpp
// (the limit index file), morvex_inbased.cpp (filtering and ordering handed down the chain to
// the server). How the view chooses its records is its selection (views/selection.h).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "foundation/structure_epoch.h"
#include "indexes/kept_keys.h"
#include "morvex/interfaces.h"
#include "morvex/values.h"
#include "views/field_reader.h"
#include "views/key_records.h"
#include "views/lim_index.h"
#include "views/position_map.h"
#include "views/selection.h"

namespace morvex {

// Where a record identifier belongs, seen from one view.
enum class TRecClass : uint8_t { Own, Base, New, Unknown };
// Where a field identifier belongs, seen from one view.
enum class TFieldClass : uint8_t { RecId, RecName, RecTime, Own, Base, Unknown };

class TMorvex : public TInterfacedObject,
                public IMorvex2,
                public IMorvexInside,
                public IMorvexEventSender,
                public IFieldRoutes,
                public IMorvexFieldKinds,
                public IMorvexTexts,
                public IKeyRecords,
                public IMorvexRowBytes,
                public IXMLDefinable {
 public:
  TMorvex();
  ~TMorvex() override;

  bool QueryInterface(const TGUID& iid, void** obj) override;

  // The class name that messages start with.
  virtual const char* ClassName() const { return "TMorvex"; }

  // Puts the view together from its parts without a definition: the base view (may be
  // empty), the table, and the calculated fields in order. Builds the own field list and
  // drops the record list, the marks and the record in edit, as Init does.
  void Assemble(TComPtr<IMorvex> base, TComPtr<IMorvexTable> table,
                const std::vector<TComPtr<ICalcField>>& calc_fields);

  // IMorvex
  int32_t Level() override { return FLevel; }
  int32_t FieldCount() override;
  bool GetFieldName(TFieldId fld_id, std::u16string& fld_name) override;
  std::u16string FieldName(TFieldId fld_id) override;
  bool GetFieldIdByIdx(int32_t fld_idx, TFieldId& fld_id) override;
  TFieldId FieldIdByIdx(int32_t fld_idx) override;
  bool GetFieldIdByName(const std::u16string& fld_name, TFieldId& fld_id) override;
  TFieldId FieldIdByName(const std::u16string& fld_name) override;
  bool GetFieldIdxById(TFieldId fld_id, int32_t& fld_idx) override;
  int32_t FieldIdxById(TFieldId fld_id) override;
  int32_t RecordCount() override;
  bool GetRecIdByIdx(int32_t rec_idx, TRecId& rec_id) override;
  TRecId RecIdByIdx(int32_t rec_idx) override;
  bool GetRecIdByKey(TFieldId fld_id, int32_t value_type, const void* fld_value,
                     TRecId& rec_id) override;
  TRecId RecIdByKey(TFieldId fld_id, const TVariant& fld_value) override;
  bool GetRecIdxById(TRecId rec_id, int32_t& rec_idx) override;
  int32_t RecIdxById(TRecId rec_id) override;
  bool GetFieldValue(TRecId rec_id, TFieldId fld_id, int32_t value_type, void* fld_value) override;
  TVariant FieldValue(TRecId rec_id, TFieldId fld_id) override;
  void EditRec(TRecId rec_id) override;
  TRecId CurEditRecId() override;
  void SetFieldValue(TFieldId fld_id, const TVariant& fld_value) override;
  void CancelChanges() override;
  TRecId PostChanges() override;
  void Refresh() override;
  std::u16string Get_LimXML() override;
  void Set_LimXML(const std::u16string& value) override;
  void SetLimXmlEx(const std::u16string& ALimXml, bool UpdateSort) override;
  std::u16string Get_SortXML() override;
  void Set_SortXML(const std::u16string& value) override;
  void RefreshSort() override;

  // IMorvex2
  void ToggleMark(TRecId rec_id) override;
  bool IsMarked(TRecId rec_id) override;
  int32_t MarkedCount() override { return FMarkedCount; }
  void MarkAll() override;
  void ToggleAllMarks() override;
  void ClearAllMarks() override;
  void InverseAllMarks() override;
  TComPtr<IInterface> GetAllMarks() override;
  void SetAllMarks(const std::u16string& marks) override;
  bool Get_ShowOnlyMarked() override { return FShowOnlyMarked; }
  void Set_ShowOnlyMarked(bool value) override;

  // IMorvexInside
  TComPtr<IInterface> Table() override;
  TComPtr<IInterface> BaseMorvex() override;
  int32_t LimCount() override;
  TComPtr<IInterface> Lim(int32_t idx) override;
  int32_t SortCount() override;
  TComPtr<IInterface> Sort(int32_t idx) override;
  bool GetIndexFieldId(TFieldId fld_id, TComPtr<IInterface>& Index) override;
  bool GetLimIndexFieldId(TFieldId fld_id, const TIndexListRO*& Index) override;
  bool GetLimAndSortInBasedMX() override { return FSelection->InBased(); }
  bool SetLimXMLInBasedMX(const std::u16string& lim, const std::u16string& sort, bool store,
                          TKeyList& keys, TComPtr<IXmlNode>& dbinfo, bool keep_marked,
                          bool force) override;
  void EnsureRecordData(TRecId rec_id, TFieldId fld_id, int32_t position,
                        const TRecIdList* list) override;
  bool GetDbInfo(TComPtr<IXmlNode>& dbinfo) override;
  TComPtr<IInterface> InitNode() override;
  std::u16string SqlMarkedFieldName() override;

  // IMorvexEventSender
  void SetEventReceiver(IInterface* Value) override;
  TComPtr<IInterface> GetEventReceiver() override { return FEventReceiver; }
  void SetOffline(uint8_t flag) override;

  // IMorvexFieldKinds, by field identifier.
  bool GetFieldKind(int32_t fld, TFieldKind& kind) override;

  // IMorvexTexts
  void SetLimAndSortXML(const std::u16string& lim, const std::u16string& sort) override;

  // IKeyRecords
  void FindKeyRecords(std::span<const int32_t> keys, TRecIdList& records) override;

  // IMorvexRowBytes: the fields whose reads the view's routes give where they lie.
  void GetRowBytes(TRecId rec_id, const TFieldId* fields, int32_t count,
                   TCellBytes* cells) override;

  // IXMLDefinable
  void Init(IInterface* xml_def) override;

  // IFieldRoutes: where the selection lets reads go straight on (outside in-based mode), a
  // table field's own records read from the table and its base records through the base view;
  // a base field's records through the base view. (A class that reads otherwise in
  // GetFieldValue must say so here.)
  void AddFieldRoutes(TFieldId fld_id, TFieldReader& reader) override;
  IMorvex* PositionSource() override;
  bool GetTableField(TFieldId fld_id, TComPtr<IMorvexTable>& table, int32_t& fld_idx) override;

 protected:
  friend class TLocalSelection;
  friend class TInBasedSelection;

  // The view's own operations, in slot order; the remote view overrides the last three.
  // `force` rebuilds the list even when the text equals the one held (as Init does).
  virtual void SetLimText(const std::string& text, bool force);
  virtual void SetSortText(const std::string& text, bool force);
  virtual void RefreshFilterAndOrder(bool order);
  virtual void RefreshOrder();
  virtual void RebuildIndexes();
  virtual void RefreshLimIndex();
  virtual void AfterTableCreated() {}
  // GetRecIdByKey of IMorvex is the eighth.
  virtual bool FetchRecordIdList(const std::string& lim, const std::string& sort,
                                 TComPtr<IXmlNode>& dbinfo, TKeyList& keys);

  // Every method that reaches the table or the records begins here: a view that was never
  // defined, or whose Init failed, has no table and fails with "<class>.<method>: представление
  // не определено: Init не вызывался или завершился ошибкой".
  void CheckDefined(const char* method) const {
    if (!FTable) [[unlikely]]
      FailUndefined(method);
  }
  [[noreturn]] void FailUndefined(const char* method) const;
  // Init's work; Init undefines the view when it fails.
  void Define(IInterface* xml_def);
  // After a failed Init: no table, no base, no fields, limits, comparators, indexes or records.
  void Undefine();

  // The steps of putting a view together that Init and Assemble share.
  void SetBaseAndTable(TComPtr<IMorvex> base, TComPtr<IMorvexTable> table);
  void AddTableFields();
  // Adds a field to the own field list, or replaces the one of the same name in place.
  void AddOwnField(const std::u16string& name, TComPtr<ICalcField> calc);

  TRecClass ClassifyRec(TRecId rec_id, int32_t& ordinal);
  TFieldClass ClassifyField(TFieldId fld_id, int32_t& ordinal) const;
  // The routes of a field's reads (AddFieldRoutes) as GetFieldValue uses them: a read that a
  // route covers goes straight to the table that holds the record, past the views between.
  // Made on the first read of the field and kept while no view or table changes its structure
  // (StructureEpoch); a field that cannot be kept (a pseudo-field, an identifier of no level
  // of the chain) gets a reader without routes.
  const TFieldReader& RoutesOf(TFieldId fld_id) {
    const TRecentRoutes& recent = FRecentRoutes[RecentSlot(fld_id)];
    if (recent.Field == fld_id && recent.Epoch == StructureEpoch()) [[likely]]
      return *recent.Reader;
    return KeepRoutes(fld_id);
  }
  static size_t RecentSlot(TFieldId fld_id) {
    return (static_cast<uint32_t>(fld_id) ^ static_cast<uint32_t>(fld_id) >> 21) % kRecentRoutes;
  }
  // RoutesOf when the field is not among the recent ones: made or found, and made recent.
  const TFieldReader& KeepRoutes(TFieldId fld_id);
  // Reads table field k (an own field without calculated field) of a record.
  bool ReadTableField(int32_t k, TRecId rec_id, int32_t value_type, void* fld_value);
  // GetFieldValue in full; GetFieldValue itself passes base fields down, reads table fields
  // and leaves the rest to it. Never inlined, so that those stay bare calls.
  [[gnu::noinline]] bool ReadFieldValue(TRecId rec_id, TFieldId fld_id, int32_t value_type,
                                        void* fld_value);
  // Writes own field k of the record in edit: a calculated field turns it into a change of
  // its source, a table field goes to the table.
  void WriteOwnField(int32_t k, const TVariant& value);
  // Whether the record passes every limit (marked records always pass).
  bool PassesFilter(TRecId rec_id);
  // The length of the all-records sequence and its record at a position.
  int32_t AllRecordsCount();
  TRecId AllRecordsAt(int32_t position);
  // RecIdByIdx(position) of a position within RecordCount(), for passes over every record:
  // `base_count` is the base view's RecordCount (0 without base), taken once for the pass.
  TRecId ListedRecord(int32_t position, int32_t base_count) {
    if (FHasRecList) return FRecList[position];
    if (position < base_count) return FBase->RecIdByIdx(position);
    return OwnRecId(OwnOrdinalAt(position - base_count));
  }
  // MakeCompoundId of a record of the own table, `ordinal` at least 0.
  TRecId OwnRecId(int32_t ordinal) const {
    if (ordinal > kMaxOrdinal) return MakeCompoundId(static_cast<uint8_t>(FLevel), ordinal);
    return static_cast<TRecId>(static_cast<uint32_t>(FLevel) << 24 |
                               static_cast<uint32_t>(ordinal));
  }
  int32_t BaseRecordCount() { return FBase ? FBase->RecordCount() : 0; }
  // Filtering and ordering by the view itself, or by the server (in-based).
  void ChooseSelection(bool in_based);
  // Whether the own table has a record at `ordinal`: RecordCount's answer, unless the table
  // tells it without counting its records (ITableKeys).
  bool OwnTableHolds(int32_t ordinal);
  // The ordinal of the own table's record at a position of its order (below its
  // RecordCount), and the position of the record at an ordinal (false for none): the same
  // number, unless the table orders its records otherwise (ITableKeys).
  int32_t OwnOrdinalAt(int32_t position) {
    return FTableKeys ? FTableKeys->OrdinalAt(position) : position;
  }
  bool OwnPositionOf(int32_t ordinal, int32_t& position);
  // The ordinal of the own table's record whose "ruid" is `key`; false for none.
  bool OwnTableRecordOfKey(int32_t key, int32_t& ordinal);
  // The base view's Refresh and the table's, which every refresh of the view begins with.
  void RefreshSources();
  // Fills the index on fld_id, emptied before, from the key of every listed record in order.
  void FillIndex(TFieldId fld_id, IMorvexIndex* index);
  // Rebuilds the record list and marks from a server-side fetch of the limit and sort texts:
  // the records that carry the keys of the answer, found by key (FindKeyRecords), in the
  // server's order, and the marks of the records whose keys were marked.
  void FetchInBased(const std::string& lim, const std::string& sort, bool force);
  // The limit text handed down the chain: the own limits added below the top (store false),
  // and the marked records kept through a generated "or" when asked.
  std::string EffectiveLimText(const std::string& lim, bool store, bool keep_marked);
  // The "ruid" of a record as an integer; an assertion failure when it has none.
  int32_t RuidOf(TRecId rec_id);
  void SetRecordList(TRecIdList list);
  void DropRecordList();
  // Where an index on fld_id that keeps its keys in a file takes them from: the view's own
  // dBASE table, for a field of it, when the view has no base view and is not in in-based
  // mode. False otherwise: such an index is then filled as one without a file.
  bool GetKeptSource(TFieldId fld_id, TKeptSource& source);
  // The listed records in list order: the record list, or the all-records sequence.
  TRecIdList ListedRecords();
  // Marks those of `rec_ids` that are not marked yet, counting each record once.
  void MarkRecords(TRecIdList rec_ids);

  // State, in the order the view declares it.
  bool FShowOnlyMarked = false;
  bool FLimitsChanged = false;
  bool FOrderChanged = false;
  std::optional<TRecIdList> FSavedRecList;
  bool FTrace = false;
  TRecId FLastNotifiedRecId = 0;
  int32_t FLastNotifiedPos = -1;
  TComPtr<IXmlNode> FDbInfo;
  std::string FSqlMarkedFieldName = "id";
  bool FLimWithMarked = true;
  TComPtr<IMorvex> FBase;
  int32_t FLevel = 1;
  // Keyed by the field name in lower case, in the order fields were added.
  TStrFieldDefHashList FFields;
  TComPtr<IMorvexTable> FTable;
  // The table's ITableKeys, when it answers it.
  TComPtr<ITableKeys> FTableKeys;
  TRecId FEditRecId = mxEditRecNone;
  bool FCanAddRec = false;
  TList<TComPtr<IMorvexLimit>> FLims;
  TList<TComPtr<IMorvexSort>> FSorts;
  TFieldIdIndexHashList FIndexes;
  TDWordVarHashList FPrevValues;
  bool FHasRecList = false;
  TRecIdList FRecList;
  TRecPositionMap FPosMap;
  bool FUpdateAfterPost = false;
  std::string FLimText;
  std::string FSortText;
  TIntKeyAVLtree FMarks;
  int32_t FMarkedCount = 0;
  // Local filtering and ordering, or in-based ("lim-and-sort-in-based-mx"); whether its reads
  // may go straight to the tables, kept beside it for GetFieldValue.
  std::unique_ptr<TSelection> FSelection;
  bool FRoutedReads = true;
  bool FFindCalcInBased = false;
  TRecId FLastRecId = 0;
  TRecClass FLastRecClass = TRecClass::Unknown;
  int32_t FLastRecOrd = 0;
  TComPtr<IInterface> FEventReceiver;
  uint8_t FOffline = 0;
  TComPtr<IXmlNode> FInitNode;
  // The opened limit index file; none until RefreshLimIndex opens one.
  std::unique_ptr<TLimIndex> FLimIndex;
  // RoutesOf's readers, by field level and ordinal, each with the epoch it was made in, and
  // the fields read last, one a slot.
  struct TKeptRoutes {
    uint64_t Epoch = 0;
    TFieldReader Reader{nullptr, mxfNone};
  };
  std::vector<std::vector<std::unique_ptr<TKeptRoutes>>> FKeptRoutes;
  static constexpr size_t kRecentRoutes = 16;
  struct TRecentRoutes {
    TFieldId Field = mxfNone;
    uint64_t Epoch = 0;
    const TFieldReader* Reader = nullptr;
  };
  std::array<TRecentRoutes, kRecentRoutes> FRecentRoutes{};
  TFieldReader FNoRoutes{nullptr, mxfNone};
  // The records of the table when it is a dBASE file (they live with it), and how far ahead
  // of a record read in list order its successor's bytes are asked for from memory.
  const TDbfRecords* FOwnRecords = nullptr;
  static constexpr int32_t kPrefetchAhead = 16;
  // The base's PositionSource and the epoch it was asked in.
  IMorvex* FPositionSource = nullptr;
  uint64_t FPositionEpoch = 0;
};

}  // namespace morvex
