// The two scripts of the protocol: "getdata.fpsp" (field definitions, record indexes, record
// data) and "editdata.fpsp" (one record updated or added), answered over a database.
//
// Every answer is either a success ("+OK") with its body, or a failure ("-ERR") whose body is
// <error><code>N</code><message>...</message></error>: 1 unknown table, 2 bad request
// parameter (an answer past its bound among them), 3 refused condition or order text, 4 refused
// assignment list, 5 database failure (and anything unforeseen), 6 not allowed, 7 no record
// with that key, 8 the record changed since the client read it (the body also holds
// <crc>N</crc>, the record's checksum now), 9 the database busy (a conflict that stayed after
// the retries, a node not ready; nothing was done, the request may be sent again), 10 the
// database unreachable (nothing was done), 11 an edit whose outcome is unknown (the connection
// was lost while it was committed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection_pool.h"
#include "form_data.h"
#include "identity.h"
#include "request_ids.h"
#include "statement_watch.h"

namespace mxserve {

inline constexpr std::string_view kGetDataScript = "getdata.fpsp";
inline constexpr std::string_view kEditDataScript = "editdata.fpsp";

// At most this many keys in one data request.
inline constexpr size_t kMaxKeys = 100000;

struct TServeSettings {
  std::vector<std::string> Tables;  // UTF-8; empty: every table of the database
  std::vector<std::pair<std::string, std::string>> KeyFields;  // table, key field (UTF-8)
  bool ReadOnly = false;
  const TUsers* Users = nullptr;  // none: every caller is allowed
  size_t PackMin = 65536;
  // An answer that would grow past this is refused (code 2) before it is made whole.
  size_t MaxAnswer = size_t{1} << 30;
  unsigned StatementTimeoutSeconds = 30;
  // A statement that meets a deadlock or a cluster's conflict is made again (its whole
  // request) up to this many times, after a randomised pause from half to one and a half
  // times RetryPauseMs, doubled at each retry.
  unsigned Retries = 5;
  unsigned RetryPauseMs = 10;
  // The request ids of inserts; none: not kept.
  TRequestIds* RequestIds = nullptr;
};

// Where the body of a success answer goes as it is made.
class TAnswerSink {
 public:
  virtual ~TAnswerSink() = default;
  // The body's content type, and whether it is deflated (a zlib stream, RFC 1950, for
  // "Content-Encoding: deflate"); once more, before any byte went out, it starts the body
  // afresh.
  virtual void Begin(std::string_view content_type, bool deflated) = 0;
  virtual void Write(std::string_view bytes) = 0;
  // Whether bytes went out to the client: the answer can no longer become another.
  virtual bool Sent() const = 0;
};

struct TAnswer {
  int Code = 0;      // 0: success, its body written to the sink
  std::string Body;  // of a failure
  std::string ContentType;
  // Further header lines: "X-Crc" with the checksum of a record just written.
  std::vector<std::pair<std::string, std::string>> Headers;
  // For the log: the request type and the error message (UTF-8).
  std::string Request;
  std::string Error;
};

// The message (Windows-1251) of the code-1 answer that every request of the table `name`
// (UTF-8) gets: an unknown table, one that the settings leave out, one without an integer key
// column; empty for a table that is served.
std::string TableRefusal(IDatabase& db, const TServeSettings& settings, const std::string& name);

class TProtocol {
 public:
  TProtocol(const TServeSettings& settings, TConnectionPool& pool)
      : FSettings(settings), FPool(pool) {}

  // `script` is the file name the request asked for (kGetDataScript or kEditDataScript);
  // `client_gone` tells whether the client went away meanwhile (its statements are stopped
  // then). A success writes its body to `sink`: the whole-table and index-and-data answers as
  // their records come from the database. A getdata answer of at least PackMin bytes is
  // packed: deflated as it is written when the client takes `deflate`, else as a whole
  // "PACK" answer. Never throws: every failure is an answer (one that comes after bytes went
  // out is the end of the streamed answer).
  TAnswer Handle(std::string_view script, const TParams& params, const TIdentity& identity,
                 TAnswerSink& sink, bool deflate = false,
                 const std::function<bool()>& client_gone = {});

  // The body of a failure answer: the XML above, in Windows-1251, `message` Windows-1251;
  // with `crc` its element too.
  static std::string ErrorXml(int code, std::string_view message,
                              std::optional<uint32_t> crc = std::nullopt);

 private:
  const TServeSettings& FSettings;
  TConnectionPool& FPool;
  TStatementWatch FWatch;
};

}  // namespace mxserve
