/*
 * Serves the records of an XML element as a table of text fields, taken from the table's
 * definition or from a dictionary document unpacked from a package. Init settles which node holds
 * the data, collects the field names and ends in Refresh, which copies record attributes into
 * FRecords, index for index with FRecordNodes. Reads use that copy. An edit runs from EditRec
 * through SetFieldValue to PostChanges or CancelChanges; its values wait in FEditRec, and posting
 * sets them on the nodes in memory, then rereads.
 */
#include "tables/xml_table.h"

#include <utility>

#include "foundation/registration.h"
#include "foundation/stored_text.h"
#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "tables/dic_package.h"

MX_UNIT("UXMLTable");

namespace morvex {

MX_REGISTER_CLASS(XMLTable, TXMLTable);

namespace {

constexpr std::string_view kClassName = "TXMLTable";

// The text of a failed check: the class name, the method and what went wrong.
std::string Where(std::string_view method, std::string_view what) {
  std::string text(kClassName);
  text.append(method).append(what);
  return text;
}

// "@max-unpacked-size": how many bytes the dictionary package may unpack to; none when the
// attribute is missing or blank. Anything but a positive whole number fails the definition.
std::optional<int64_t> UnpackLimit(IXmlNode* def) {
  std::string text;
  // With no value, ExtractPackage falls back to DefaultUnpackLimit: a 1 MiB package may then
  // unpack to 100 MiB, the smaller of 256 MiB and 100 times its size.
  if (!GetNodeValue(def, "@max-unpacked-size", text) || TrimView(text).empty()) return {};
  int64_t limit = 0;
  if (!TryStrToInt64(TrimView(text), limit) || limit <= 0)
    throw EConvertError(Format(
        u8"Значение \"%s\" узла \"%s\" не является положительным целым числом в определении %s"_w,
        {text, "@max-unpacked-size", XmlForMessage(def)}));
  return limit;
}

// A line of the table's own log: the class name followed by `fmt` filled with `arg`.
void LogFailure(std::string_view fmt, std::string_view arg) {
  LogMsg(kLogFailure, Format(std::string(kClassName).append(fmt), {arg}));
}

}  // namespace

bool TXMLTable::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexTable, IXMLDefinable>(this, iid, obj) ||
         TInterfacedObject::QueryInterface(iid, obj);
}

void TXMLTable::Init(IInterface* xml_def) {
  TComPtr<IXmlNode> def = Supports<IXmlNode>(xml_def);
  MX_ASSERT(def);
  // The definition is the data node until LoadDataFile replaces it, so each early return in
  // OpenDictionary leaves the table on the definition's own content.
  FDataNode = def;
  FFieldNames.clear();
  FRecordNodes.clear();
  FRecords.clear();
  FEditRec.reset();
  FCurEditRecIdx = mxEditRecNone;

  const std::string package = GetNodeAsFileName(def.Get(), "dic", "");
  if (!package.empty()) {
    std::string xml_file = NodeAsStrOrDie(def.Get(), "dic/@xml-file");
    // Definitions are written on Windows too.
    for (char& c : xml_file)
      if (c == '\\') c = '/';
    // For package "/data/streets.tar" and xml-file "xml\main.xml" the path is
    // "/data/streets.tar.d/xml/main.xml".
    OpenDictionary(package, NormalDir(DicPath(package)) + xml_file, UnpackLimit(def.Get()));
  }

  // Must follow OpenDictionary, since the fields come from whichever node was chosen, and precede
  // Refresh, which sizes each record by FFieldNames.
  for (const TComPtr<IXmlNode>& field : FDataNode->SelectNodes("fields/field"))
    FFieldNames.push_back(NodeAsStrOrDie(field.Get(), "@name"));
  // PostChanges appends new records under a "records" element and asserts that one exists.
  if (!XPathExists(FDataNode.Get(), "records"))
    FDataNode->AppendChild(FDataNode->CreateElement("records").Get());
  Refresh();
}

void TXMLTable::OpenDictionary(const std::string& package, const std::string& data_file,
                               std::optional<int64_t> max_unpacked) {
  // A file unpacked earlier is used without looking at the package, so a replaced package has no
  // effect while that file exists. This load is outside the try below, so its exceptions leave
  // Init.
  if (IsRegularFile(data_file)) {
    LoadDataFile(data_file);
    return;
  }
  if (!IsRegularFile(package)) {
    LogFailure(u8": файл %s не найден"_w, package);
    return;
  }
  try {
    std::vector<std::string> files;
    if (!ExtractPackage(package, DicPath(package), files, max_unpacked)) {
      LogFailure(u8": файл %s не является упакованным словарем"_w, package);
      return;
    }
    // An archive without regular files yields true and an empty list; the definition then stays
    // the data node.
    if (!files.empty()) LoadDataFile(data_file);
  } catch (const EMorvexError& e) {
    // The table goes on with the definition's own fields and records.
    LogFailure(u8": ошибка при открытии файла \"%s\""_w, e.Message());
  }
}

void TXMLTable::LoadDataFile(const std::string& data_file) {
  // The assignment comes after loading, so a load that throws leaves FDataNode as it was.
  FDataNode = LoadDOMDocument(data_file)->DocumentElement();
  LogMsgFmt(kLogInfo, u8"Открыт файл %s"_w, {data_file});
}

std::u16string TXMLTable::FieldName(int32_t fld_idx) {
  if (fld_idx == mxfRecName) return u"ruid";
  if (fld_idx == mxfRecTime) return u"rec_time";
  MX_ASSERT(fld_idx >= 0 && fld_idx < FieldCount());
  return Win1251ToWide(FFieldNames[fld_idx]);
}

bool TXMLTable::GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) {
  if (fld_name == u"ruid") return fld_idx = mxfRecName, true;
  if (fld_name == u"rec_time") return fld_idx = mxfRecTime, true;
  // The match is exact, case included, and the first of two equal names wins. A field named like
  // one of the two built-in names above cannot be found here.
  for (size_t i = 0; i < FFieldNames.size(); ++i) {
    if (Win1251ToWide(FFieldNames[i]) == fld_name) {
      fld_idx = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

bool TXMLTable::GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) {
  int32_t value;
  // A record's name is its index in decimal. Only negative numbers and non-numbers are refused;
  // the upper bound is checked when GetFieldValue reads a stored field.
  if (!TryStrToInt(WideToWin1251(ruid), value) || value < 0) return false;
  rec_idx = value;
  return true;
}

bool TXMLTable::GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                              void* fld_value) {
  if (fld_idx == mxfRecName) return SetOutValue(rec_idx, value_type, fld_value);
  // No time is stored per record: each read delivers the current date.
  if (fld_idx == mxfRecTime)
    return SetOutValue(std::string_view(DateToStr(Today())), value_type, fld_value);
  MX_ASSERT_MSG(fld_idx >= 0 && fld_idx < FieldCount(), Where(".GetFieldValue", " fld_idx"));
  // The record under edit shows its pending values. This precedes the range check because a new
  // record is addressed by mxEditRecNew until it is posted.
  if (FEditRec && rec_idx == FCurEditRecIdx)
    return SetOutVariantValue((*FEditRec)[fld_idx], value_type, fld_value);
  MX_ASSERT_MSG(rec_idx >= 0 && rec_idx < RecordCount(), Where(".GetFieldValue", " rec_idx"));
  // The same delivery as a variant holding the text, without making one.
  return SetOutValue(std::string_view(FRecords[rec_idx][fld_idx]), value_type, fld_value);
}

void TXMLTable::Refresh() {
  FRecords.clear();
  FRecordNodes.clear();
  if (!FDataNode) return;
  FRecordNodes = FDataNode->SelectNodes("records/record");
  FRecords.reserve(FRecordNodes.size());
  for (const TComPtr<IXmlNode>& node : FRecordNodes) {
    // Each record gets one string per field. With fields "name" and "code", a record holding only
    // name="A" becomes {"A", ""}, so a missing attribute reads like an empty one.
    std::vector<std::string>& record = FRecords.emplace_back(FFieldNames.size());
    for (size_t i = 0; i < FFieldNames.size(); ++i)
      if (!node->GetAttribute(FFieldNames[i], record[i])) record[i].clear();
  }
}

void TXMLTable::EditRec(int32_t rec_idx) {
  MX_ASSERT_MSG(!FEditRec, Where(".EditRec", " EditRec <> nil"));
  MX_ASSERT_MSG(rec_idx == mxEditRecNew || (rec_idx >= 0 && rec_idx < RecordCount()),
                Where(".EditRec", " bad rec_idx"));
  std::vector<TVariant> values(FFieldNames.size());
  // FEditRec is set only after this loop, so the stored values are read and an exception here
  // starts no edit.
  if (rec_idx != mxEditRecNew)
    for (int32_t i = 0; i < FieldCount(); ++i) GetFieldValue(rec_idx, i, vtVariant, &values[i]);
  FEditRec = std::move(values);
  FCurEditRecIdx = rec_idx;
}

void TXMLTable::SetFieldValue(int32_t fld_idx, const TVariant& fld_value) {
  MX_ASSERT_MSG(fld_idx >= 0 && fld_idx < FieldCount(), Where(".SetFieldValue", " fld_idx"));
  MX_ASSERT_MSG(FEditRec, Where(".SetFieldValue", " EditRec = nil"));
  // Checked before the assignment, so a value that makes it throw leaves the pending one in place.
  CheckStoredText(fld_value, kClassName, WideToWin1251(FieldName(fld_idx)));
  (*FEditRec)[fld_idx] = fld_value;
}

int32_t TXMLTable::PostChanges() {
  MX_ASSERT_MSG(FEditRec, Where(".PostChanges", " EditRec = nil"));
  // Refresh may run during an edit and find fewer records than EditRec saw. The edit stays open
  // after this exception until CancelChanges.
  if (FCurEditRecIdx != mxEditRecNew && (FCurEditRecIdx < 0 || FCurEditRecIdx >= RecordCount()))
    throw EMorvexError(Where(".PostChanges", " bad CurEditRecIdx"));

  // Every value is turned into text before the document changes, so that a value that has no
  // text leaves no half-written record behind.
  std::vector<std::string> texts;
  texts.reserve(FEditRec->size());
  for (const TVariant& value : *FEditRec) texts.push_back(VarToStr(value));

  TComPtr<IXmlNode> target;
  int32_t result;
  if (FCurEditRecIdx != mxEditRecNew) {
    target = FRecordNodes[FCurEditRecIdx];
    result = FCurEditRecIdx;
  } else {
    MX_ASSERT(FDataNode);
    TXmlNodeList records = FDataNode->SelectNodes("records");
    MX_ASSERT(!records.empty());
    const int32_t count = RecordCount();
    // The last "records" element, so that the new record is also the last one read.
    target = records.back()->AppendChild(FDataNode->CreateElement("record").Get());
    // Picks up the still empty record to confirm its place: with 3 records before, the count must
    // be 4 and the result is 3.
    Refresh();
    MX_ASSERT(RecordCount() == count + 1);
    result = RecordCount() - 1;
  }
  // Writes every field, changed or not; other attributes of the node are left alone. The sizes
  // agree because FEditRec was sized by FFieldNames, and Init, which rebuilds the names, drops any
  // edit.
  for (size_t i = 0; i < FFieldNames.size(); ++i) target->SetAttribute(FFieldNames[i], texts[i]);

  FEditRec.reset();
  FCurEditRecIdx = mxEditRecNone;
  Refresh();
  return result;
}

void TXMLTable::CancelChanges() {
  MX_ASSERT_MSG(FEditRec, Where(".CancelChanges", " EditRec = nil"));
  // The document was not touched during the edit, so no Refresh is needed.
  FEditRec.reset();
  FCurEditRecIdx = mxEditRecNone;
}

}  // namespace morvex
