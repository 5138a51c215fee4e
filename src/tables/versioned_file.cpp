/*
 * Reads the revision from a data file's element, and asks a view's own table for the file and
 * revision behind it.
 */
#include "tables/versioned_file.h"

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace morvex {

std::optional<int32_t> ReadRevision(IXmlNode* node) {
  std::string text;
  // Blank text counts as missing, so NodeAsInt only meets text that holds something.
  if (!GetNodeValue(node, "@revision", text) || TrimView(text).empty()) return std::nullopt;
  const int32_t revision = NodeAsInt(node, "@revision", 0);
  if (revision < 0)
    throw EMorvexError(Format(u8"Номер ревизии должен быть неотрицательным (%d)"_w, {revision}));
  return revision;
}

bool GetTarn3ROFileNameAndRevisionFromMX(IInterface* mx, std::string& file_name,
                                         int32_t& revision) {
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(mx);
  if (!inside) return false;
  TComPtr<IVersionedDataFile> data_file = Supports<IVersionedDataFile>(inside->Table());
  // A table without the interface leaves data_file empty, which gives false before any call.
  return data_file && data_file->GetDataFileAndRevision(file_name, revision);
}

}  // namespace morvex
