// The command line of mxserve: serving, and `mxserve import`.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mxserve {

extern const char* const kUsage;

// A bad command line; the message says why (UTF-8).
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDatabaseOption {
  std::string Sqlite;    // a file, or
  std::string MysqlUrl;  // mysql://USER[:PASSWORD]@HOST[:PORT]/DB
};

struct TServeOptions {
  TDatabaseOption Database;
  std::string Address = "127.0.0.1";
  unsigned Port = 8080;
  std::string CgiBin = "/cgi-bin/";  // with a slash at both ends
  std::vector<std::string> Tables;
  std::vector<std::pair<std::string, std::string>> KeyFields;
  bool ReadOnly = false;
  std::string UsersFile;
  size_t PackMin = 65536;
  unsigned Threads = 4;
  unsigned MaxConnections = 128;
  unsigned MaxConnectionsPerAddress = 32;
  unsigned TimeoutSeconds = 60;
  unsigned HeadTimeoutSeconds = 10;
  unsigned StatementTimeoutSeconds = 30;
  unsigned Retries = 5;
  unsigned RetryPauseMs = 10;
  unsigned RequestIdsKeptSeconds = 86400;  // 0: request ids are not kept
  bool ReadYourWrites = false;
  size_t MaxAnswer = size_t{1} << 30;
  size_t MaxBodyMemory = size_t{256} << 20;
  // Origins (scheme://host[:port]) whose pages may call besides the server's own, and the
  // names (host, without a port) the server is reached by besides its address.
  std::vector<std::string> AllowOrigins;
  std::vector<std::string> ServerNames;
  bool Verbose = false;
  std::string PidFile;  // empty: none
};

struct TImportOptions {
  TDatabaseOption Database;
  std::string Table;
  std::string KeyField = "id";
  std::string Definition;
  std::string Csv;  // --csv FILE.csv, in place of a definition
};

struct TCommandLine {
  bool Help = false;
  bool Version = false;
  bool Import = false;
  TServeOptions Serve;
  TImportOptions ImportOptions;
};

// Reads the arguments after the program's name; with --help (-h) or --version anywhere, only
// those are set. Fails with EUsage.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace mxserve
