// TXMLTable ("MX.XMLTable"): a table whose fields and records are written in XML, either in
// the "table" element of a view's definition or in an XML file of a dictionary package.
//
// The data node holds "fields/field" elements (the "@name" of each is a field, in order) and
// "records/record" elements (a field's value is the record's attribute named like the field; a
// missing attribute is the empty text). Every value is copied as text at each refresh and
// reads are served from the copy. A post changes the document in memory only: the table
// never writes a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvex/interfaces.h"
#include "morvex/xml.h"

namespace morvex {

class TXMLTable : public TInterfacedObject, public IMorvexTable, public IXMLDefinable {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  // IXMLDefinable. `xml_def` must be an IXmlNode (assertion failure otherwise). Reads the
  // optional "dic" (a dictionary package file, resolved as a file name of the definition) and
  // its "@xml-file" (required then; backslashes count as slashes), the data file
  // NormalDir(DicPath(dic)) + xml-file:
  // - the data file exists: its root element becomes the data node and "Открыт файл <path>" is
  //   logged (kind 0); a file that cannot be loaded fails Init with the XML routines' message;
  // - otherwise the package exists: it is extracted (ExtractPackage, to at most
  //   "@max-unpacked-size" bytes when the table element has that attribute, a positive whole
  //   number, else DefaultUnpackLimit of the package's size) and, when it held a file,
  //   the data file loaded as above; a failure is logged (kind 3) as "TXMLTable: ошибка при
  //   открытии файла \"<message>\"", and a file that is no package as "TXMLTable: файл
  //   <package> не является упакованным словарем";
  // - otherwise "TXMLTable: файл <package> не найден" is logged (kind 3).
  // In the logged cases the definition node stays the data node. Then the field names are
  // read (a "field" without "@name" fails with the XML routines' message), an empty "records"
  // element is appended when the data node has none, and the records are copied.
  void Init(IInterface* xml_def) override;

  // IMorvexTable.
  int32_t FieldCount() override { return static_cast<int32_t>(FFieldNames.size()); }
  // -2 "ruid", -3 "rec_time"; any other index outside 0..FieldCount-1 is an assertion failure.
  std::u16string FieldName(int32_t fld_idx) override;
  // "ruid" -2 and "rec_time" -3 (exactly, before the declared fields); otherwise the first
  // field of that exact name; false when there is none.
  bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) override;
  int32_t RecordCount() override { return static_cast<int32_t>(FRecords.size()); }
  // The decimal integer of `ruid`; false for a negative number or a text that is no integer.
  // The number is not checked against RecordCount.
  bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) override;
  // fld_idx -2: rec_idx itself; -3: today's date in the regional short date format. Otherwise
  // the value of the record in edit when rec_idx is its index (a field not set there is empty),
  // or the copied text. A field or record index outside its range is an assertion failure
  // ("TXMLTable.GetFieldValue fld_idx" / "... rec_idx"). False when the value does not
  // convert to value_type.
  bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                     void* fld_value) override;
  // Copies the records again from the data node; the record in edit stays as it is.
  void Refresh() override;
  // Puts rec_idx (-2: a new record) in edit, with a copy of its values. Assertion failures:
  // a record already in edit ("TXMLTable.EditRec EditRec <> nil"), rec_idx neither -2 nor a
  // record ("TXMLTable.EditRec bad rec_idx").
  void EditRec(int32_t rec_idx) override;
  // Writes every field of the record in edit, as text, into its "record" element (a new record
  // gets a new element at the end of "records"; a field never set gets an empty attribute),
  // ends the edit, refreshes and returns the record's index. Assertion failure without a
  // record in edit ("TXMLTable.PostChanges EditRec = nil"); EMorvexError
  // "TXMLTable.PostChanges bad CurEditRecIdx" when the edited record is gone since EditRec
  // (the edit then stays). The document changes in memory only.
  int32_t PostChanges() override;
  // Ends the edit without writing; assertion failure without a record in edit
  // ("TXMLTable.CancelChanges EditRec = nil").
  void CancelChanges() override;
  // Stores the value unchanged for the field of the record in edit. Assertion failures: a
  // field index outside 0..FieldCount-1 ("TXMLTable.SetFieldValue fld_idx"), no record in
  // edit ("TXMLTable.SetFieldValue EditRec = nil").
  void SetFieldValue(int32_t fld_idx, const TVariant& fld_value) override;
  // -1 none, -2 a new record, otherwise the index of the record in edit.
  int32_t CurEditRecIdx() override { return FCurEditRecIdx; }

  // The node the fields and records are read from; empty before Init.
  const TComPtr<IXmlNode>& DataNode() const { return FDataNode; }

 private:
  // Makes the root element of the dictionary's data file the data node, extracting the
  // package first when needed; what cannot be found or read is logged (see Init).
  void OpenDictionary(const std::string& package, const std::string& data_file,
                      std::optional<int64_t> max_unpacked);
  void LoadDataFile(const std::string& data_file);

  TComPtr<IXmlNode> FDataNode;
  std::vector<std::string> FFieldNames;
  TXmlNodeList FRecordNodes;
  std::vector<std::vector<std::string>> FRecords;
  // One value per field while a record is in edit; an empty variant for a field not set.
  std::optional<std::vector<TVariant>> FEditRec;
  int32_t FCurEditRecIdx = -1;
};

}  // namespace morvex
