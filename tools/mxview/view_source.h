// What mxview opens: a view definition, a dBASE file without a definition, or a table behind a
// server's getdata.fpsp script.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvex/interfaces.h"

namespace mxview {

// The argument as the user gave it (UTF-8), read for what it names:
// - "http://" or "https://" (any letter case) starts a URL of the script getdata.fpsp,
//   `.../getdata.fpsp?table-name=T[&setting=value...]`: a remote view of the table T. The
//   further parameters are the remote table's settings (key-field, fetch-count,
//   connect-timeout, idle-timeout, keep-full-index, fetch-index-and-data, init-all,
//   use-synapse-http, get-request-http), percent-encoded as in any URL;
// - a name ending in ".dbf" (any letter case): a view over that dBASE file, its text in the
//   code page that a definition without "encoding" gives (866);
// - anything else: a definition file.
// A URL without table-name, of another script, or with a parameter that is no setting (or a
// setting twice) raises EUsage.
struct TSource {
  enum class TKind { Definition, Dbf, Remote } Kind = TKind::Definition;
  std::string Path;  // a definition or dBASE file; a URL as given
  // A URL's parts: "scheme://host[:port]", the script folder with its slashes, the table and
  // the settings in the order given (names and values decoded, UTF-8).
  std::string Host, CgiBin, Table;
  std::vector<std::pair<std::string, std::string>> Settings;
};

TSource ParseSource(std::string_view argument);

// Opens the view the source names. A URL gives a view in in-based mode over the remote view,
// so that limit and sort texts given later go to the server. Fails as the library fails to
// open a definition (a dBASE file that cannot be opened: "Не могу открыть файл ...").
morvex::TComPtr<morvex::IMorvex> OpenSource(const TSource& source);

}  // namespace mxview
