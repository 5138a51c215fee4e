// Helpers for tests of ordering and filtering through views: a dBASE file written from a
// readable source, views over it made from definitions, and what a view shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "morvex/interfaces.h"
#include "support/temp_folder.h"

namespace morvex::testing {

// One dBASE file in a fresh folder (removed with the object), written from a source text in
// the form of ParseDbfSource (UTF-8).
class TDbfViewFile {
 public:
  explicit TDbfViewFile(std::string_view utf8_source);

  // The view of the definition <morvex class="MX.Morvex"><table class="MX.DBFTable"
  // file="..."/>INNER</morvex>, created through the object factory as clients do; `inner`
  // (UTF-8) holds the definition's lim and sort elements. Failures pass through.
  TComPtr<IMorvex> Open(std::string_view inner = "") const;

 private:
  TTempFolder FFolder;
  std::string FFile;
};

// The texts of `field` (UTF-8) of the view's records in position order, in UTF-8; "-" stands
// for a record without a value.
std::vector<std::string> Column(IMorvex* view, std::string_view field);

// The record ordinals of the view's records in position order (the view's own records).
std::vector<int32_t> Ordinals(IMorvex* view);

// The view's record identifier of the ordinal `ordinal` of its own table.
TRecId OwnRecId(IMorvex* view, int32_t ordinal);

// Adds a GoogleTest failure unless the view's positions and record identifiers map onto each
// other both ways: GetRecIdxById of the record at each position gives that position.
void ExpectPositionsInverse(IMorvex* view);

}  // namespace morvex::testing
