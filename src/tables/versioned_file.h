// Data files that carry a revision number, and the routine that finds the one a view reads.
//
// A table over a versioned data file answers IVersionedDataFile. The dBASE table is versioned
// when its element carries "@revision" (doc/lim_index_format.md); files prepared for one
// revision of the data, such as limit index files, name that revision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "morvex/com.h"

namespace morvex {

class IXmlNode;

// Internal to the library; not part of the type library.
class IVersionedDataFile : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{5D0E7A31-8C2B-4F6E-A9D4-3B71C60E2F58}");

  // True with the data file's path (Windows-1251, as the table opened it) and its revision;
  // false, the arguments untouched, when the file carries no revision.
  virtual bool GetDataFileAndRevision(std::string& file_name, int32_t& revision) = 0;
};

// The "@revision" of a data file's element: none when the attribute is missing or blank. A
// text that is no 32-bit decimal integer fails as NodeAsInt does; a negative number fails with
// "Номер ревизии должен быть неотрицательным (<n>)".
std::optional<int32_t> ReadRevision(IXmlNode* node);

// Whether the data of the view `mx` come from a versioned data file: the view's own table (seen
// through IMorvexInside) answers IVersionedDataFile with a path and revision. False for
// anything else, a view over another view's records included.
bool GetTarn3ROFileNameAndRevisionFromMX(IInterface* mx, std::string& file_name, int32_t& revision);

}  // namespace morvex
