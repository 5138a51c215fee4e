// The command line of mxview.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "morvex/lim_index_writer.h"
#include "query_texts.h"
#include "view_source.h"

namespace mxview {

enum class TOutputFormat { Table, Csv, Tsv, Json, Jsonl };

// What one run does. Texts are as given on the command line (UTF-8).
struct TOptions {
  TSource Source;  // the definition, dBASE file or URL
  std::optional<std::string> Lim;
  std::optional<std::string> Sort;
  std::shared_ptr<const TCondition> Where;         // --where EXPR
  std::optional<std::vector<TOrderItem>> OrderBy;  // --order-by LIST
  bool Explain = false;                            // --explain
  bool Schema = false;                             // --schema
  std::vector<std::string> Fields;                 // empty: every field of the view
  std::optional<TOutputFormat> Format;
  std::optional<int64_t> Head;
  bool Count = false;
  bool Ruid = false;
  std::optional<std::string> Registry;
  std::optional<int32_t> Rec;  // --rec N
  bool New = false;            // --new
  std::vector<std::pair<std::string, std::string>> Sets;
  std::optional<std::string> Marks;                         // --marks XML
  bool OnlyMarked = false;                                  // --only-marked
  std::optional<std::pair<std::string, std::string>> Find;  // --find field=value
  // --write-lim-index FIELD[:KIND][,...]; empty: none.
  std::vector<morvex::TLimIndexField> WriteLimIndex;
  bool RepairCount = false;  // --repair-count
  bool Debug = false;
  bool Verbose = false;
  bool Help = false;
  bool Version = false;  // --version
};

// A command line that mxview cannot run; what() says why.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one-line synopsis and the option list printed with --help and after a usage error.
extern const char* const kUsage;

// Parses argv[1..argc-1]. Options take their value as the next argument or after "=";
// blanks around the field names of --fields, --set and --find do not count;
// "--" ends the options. Raises EUsage for an unknown option, a missing or malformed value (a
// --where or --order-by text that does not parse, a URL that names no table), --set without
// --rec or --new (or those without --set), --rec with --new, --where with --lim, --order-by
// with --sort, options that --schema, --explain, --write-lim-index and --repair-count do not go
// with, and a missing or second definition file.
TOptions ParseOptions(int argc, const char* const* argv);

}  // namespace mxview
