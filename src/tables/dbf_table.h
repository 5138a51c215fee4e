// TDBFTable ("MX.DBFTable"): the records of one dBASE file, read straight out of a read-only
// mapping of the file, with one record at a time in edit and written back at a post.
//
// Definition: <table class="MX.DBFTable" file="streets.dbf" encoding="windows-1251"/>.
// "@file" is required and resolved against the definition's folder; "@encoding" names the
// file's code page (ChooseDbfCodePage: without it, a .cpg file beside the file or the header's
// language driver byte, else code page 866): Windows-1251 text passes unchanged, code page 866
// text is converted on every read and write. "@revision", a decimal number of 0 or more, makes
// the file versioned (IVersionedDataFile; doc/lim_index_format.md).
//
// The layout as read: doc/dbase_format.md and the comments of dbf_table.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/containers.h"
#include "morvex/interfaces.h"
#include "tables/dbf_records.h"
#include "tables/file_map.h"
#include "tables/versioned_file.h"

namespace morvex {

// The record in edit: a private copy of the record's bytes.
struct TDbfEditRec {
  // The record's file offset; none for a new record.
  std::optional<int64_t> Position;
  // Record length bytes, as they will be written.
  std::string Buffer;
};

// Internal to the library: the mending of a dBASE file's header (morvex/dbf_file.h).
class IDbfHeaderRepair : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{3B8E6F14-9D27-4C5A-B1E0-7A4F2C9D8E61}");

  // Sets the header's record count to the whole records of the file and gives that count and
  // the file's name.
  virtual int32_t RepairRecordCount(std::string& file_name) = 0;
};

class TDBFTable : public TInterfacedObject,
                  public IMorvexTable,
                  public IMorvexFieldKinds,
                  public IXMLDefinable,
                  public IVersionedDataFile,
                  public IDbfHeaderRepair,
                  public IDbfRecords {
 public:
  TDBFTable();
  ~TDBFTable() override;

  bool QueryInterface(const TGUID& iid, void** obj) override;

  // The class name that messages start with.
  const char* ClassName() const { return "TDBFTable"; }

  // IXMLDefinable. Starts from scratch: drops the mapping, the record in edit and the fields,
  // then opens and maps the file, reads its header and field descriptors and chooses its code
  // page. Fails with the file view's message for a file that cannot be opened, with the
  // small-header message for a file under 32 bytes, with the large-header message for a file
  // shorter than its header length, as ChooseDbfCodePage fails, and when the field lengths sum
  // past the record length. `xml_def` must be a node (assertion failure otherwise); a node
  // without "@file" fails as NodeOrDie does.
  void Init(IInterface* xml_def) override;

  // IMorvexTable, reading.
  // Field 0 is the deletion flag "_", then one field per descriptor (a repeated name counts
  // once).
  int32_t FieldCount() override { return FFields.Count(); }
  // Outside 0..FieldCount()-1: "Неправильный номер поля (<idx> из <count>)".
  std::u16string FieldName(int32_t fld_idx) override;
  // Exact, case-sensitive lookup; fld_idx is written only when found.
  bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) override;
  // IMorvexFieldKinds: numeric fields (types N and F) are Integer without decimal places and
  // Decimal with them; every other field, "_" included, is Text.
  bool GetFieldKind(int32_t fld, TFieldKind& kind) override;
  // Whole records that the file holds behind its header, whatever the header's count says.
  int32_t RecordCount() override { return FRecords.Count; }
  // The "ruid" of a record is its index in decimal. Any integer but -1 is accepted, without
  // a range check; other text gives false.
  bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) override;
  // fld_idx -2 delivers rec_idx itself (false for the new record -2). The record in edit is
  // read from its copy; any other rec_idx outside 0..RecordCount()-1 is an assertion failure.
  // Every field is delivered as its trimmed text (blank for a numeric field of '*' only and a
  // date field of '0' only), converted to the requested value_type;
  // false for an fld_idx outside the fields, for a text that does not convert, and for a
  // record that the mapping does not hold (a file whose header length changed since Init, or
  // a refresh that failed during an append).
  bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                     void* fld_value) override;
  // Maps the file anew and recounts its records with the header length the file now states.
  // Requires a successful Init (assertion failure otherwise). A file that cannot be opened
  // fails with the file view's message and leaves the previous mapping; a file that no longer
  // holds a header is mapped all the same, counts no record, and fails with the small-header
  // message.
  void Refresh() override;

  // IMorvexTable, editing.
  // Drops any record in edit; -2 starts a new record of spaces, any other index copies that
  // record, which must lie in 0..RecordCount()-1 (assertion failure otherwise, and then no
  // record is in edit). A record the mapping does not hold fails with a message naming it.
  void EditRec(int32_t rec_idx) override;
  // Writes the record in edit into the file: in place, or, for a new record, behind the last
  // record that the file's header counts, raising that count. Returns the record's index.
  // Requires a record in edit and a mapping (assertion failures otherwise). A post writes
  // nothing behind the end of the file: when the file was cut shorter since Init, a record it
  // no longer holds fails with "TDBFTable.PostChanges: запись <idx> лежит за концом файла ...",
  // an append to a file that lacks records its header counts with "... нет всех <n> записей,
  // которые насчитывает его заголовок". On failure the record stays in edit and the file keeps
  // whatever the steps already done wrote.
  int32_t PostChanges() override;
  // Drops the record in edit; nothing happens when there is none.
  void CancelChanges() override;
  // Writes the value into the record in edit in the form its field's type takes, trimmed and
  // right-aligned, as WriteDbfField (dbf_values.h) does: a text cut to the field is logged; a
  // value the field does not take (too wide, of another type, with a character the code page
  // lacks) fails with EConvertError and leaves the record as it was; a null, an empty value and
  // a value without a text form write blanks. Requires a record in edit (assertion failure
  // otherwise); an fld_idx outside the fields changes nothing.
  void SetFieldValue(int32_t fld_idx, const TVariant& fld_value) override;
  // -1 none, -2 the new record, otherwise the index of the record in edit.
  int32_t CurEditRecIdx() override { return FEditRecIdx; }

  // IVersionedDataFile: the file's path as opened and "@revision"; false without the attribute
  // or before a successful Init.
  bool GetDataFileAndRevision(std::string& file_name, int32_t& revision) override;

  // IDbfHeaderRepair. Requires a successful Init (assertion failure otherwise). Opens the file
  // as a post does (failing with the post's open message), reads the header the file has now,
  // counts the whole records behind its header length, writes that count into the header and
  // refreshes the table. A header that states no record length, and a failing read or write,
  // fail with "TDBFTable.RepairRecordCount: ...".
  int32_t RepairRecordCount(std::string& file_name) override;

  // IDbfRecords.
  const TDbfRecords& Records() override { return FRecords; }
  std::string DataFileName() override { return FView ? FView->FileName() : std::string(); }
  bool GetFieldPlace(int32_t fld_idx, TDbfFieldDef& place) override;

  // How posts open the file; OpenPostFile unless a test puts in one that fails on purpose.
  void SetPostFileOpener(TPostFileOpener opener) { FOpenPostFile = std::move(opener); }

 private:
  // Reads the header length from the mapping, failing with the small-header message of
  // `method` when the mapping cannot hold a header.
  int32_t MappedHeaderLength(const TFileMapView& view, const char* method) const;
  int32_t CountRecords(const TFileMapView& view, int32_t header_length) const;
  // Replaces the mapping (none: nullptr) and finds the whole records it holds behind the
  // header length of Init.
  void SetView(std::unique_ptr<TFileMapView> view);
  // The bytes of record rec_idx in the mapping; nullptr when the mapping does not hold them.
  const char* MappedRecord(int32_t rec_idx) const;
  bool ReadField(const char* record, int32_t fld_idx, int32_t value_type, void* fld_value);
  // Puts `rec` in edit as record rec_idx (none: nullptr and mxEditRecNone).
  void SetEditRec(std::unique_ptr<TDbfEditRec> rec, int32_t rec_idx);
  // Opens the file for a post (or a repair), failing with "<class>.<method>: Не удалось
  // открыть файл ...".
  std::unique_ptr<IPostFile> OpenForWriting(const char* method);
  // The size of the file a post writes, failing with the post's message.
  int64_t PostFileSize(IPostFile& file);
  // The two ways of a post; each returns the index of the record written. Neither writes
  // behind the end of the file (a file cut shorter since Init fails the post).
  int32_t PostInPlace(IPostFile& file);
  int32_t PostAppend(IPostFile& file);

  std::optional<int32_t> FRevision;
  std::unique_ptr<TFileMapView> FView;
  // The whole records that FView holds behind FHeaderLength, the record count and length, the
  // code page, and the record in edit, as readers of many records see them (IDbfRecords).
  TDbfRecords FRecords;
  int32_t FHeaderLength = 0;
  TStrDbfFieldDefHashList FFields;
  // Changed together, through SetEditRec, so that FRecords.InEdit stays true.
  std::unique_ptr<TDbfEditRec> FEditRec;
  int32_t FEditRecIdx = mxEditRecNone;
  TPostFileOpener FOpenPostFile;
};

}  // namespace morvex
