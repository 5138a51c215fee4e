#include "options.h"

#include <charconv>
#include <string_view>

namespace mxserve {

const char* const kUsage =
    "usage: mxserve (--sqlite FILE.db | --mysql mysql://USER[:PASSWORD]@HOST[:PORT][,...]/DB)\n"
    "               [--listen ADDR:PORT] [--cgi-bin /cgi-bin/] [--tables a,b]\n"
    "               [--key-field TABLE=FIELD]... [--read-only] [--users FILE]\n"
    "               [--pack-min BYTES] [--threads N] [--max-connections N]\n"
    "               [--max-connections-per-address N] [--timeout SECONDS]\n"
    "               [--head-timeout SECONDS] [--statement-timeout SECONDS]\n"
    "               [--max-answer BYTES] [--max-body-memory BYTES]\n"
    "               [--allow-origin ORIGIN]... [--server-name NAME]... [--verbose]\n"
    "               [--retries N] [--retry-pause MS] [--request-ids-kept SECONDS]\n"
    "               [--read-your-writes] [--pid-file FILE]\n"
    "       mxserve import (--sqlite FILE.db | --mysql URL) --table NAME [--key-field id]\n"
    "               (DEFINITION.xml | --csv FILE.csv)\n"
    "       mxserve --help | -h | --version\n"
    "  --sqlite FILE.db        serve this SQLite file (import: created when missing)\n"
    "  --mysql URL             serve this MariaDB/MySQL database; without a password in the\n"
    "                          URL it is read from MXSERVE_MYSQL_PASSWORD; several HOST:PORT\n"
    "                          separated by commas are tried in order (a cluster's nodes)\n"
    "  --listen ADDR:PORT      where to listen (default 127.0.0.1:8080; port 0: a free one;\n"
    "                          IPv6 as [::1]:8080)\n"
    "  --cgi-bin PATH          the folder of the two scripts (default /cgi-bin/)\n"
    "  --tables a,b            serve only these tables (default: every table)\n"
    "  --key-field TABLE=FIELD the key column of a table (default id)\n"
    "  --read-only             refuse every edit\n"
    "  --users FILE            allow only the logins of FILE (lines \"login sid\")\n"
    "  --pack-min BYTES        pack answers of at least this size (default 65536; 0: never)\n"
    "  --threads N             server threads and database connections (default 4)\n"
    "  --max-connections N     connections at once; more are refused (default 128)\n"
    "  --max-connections-per-address N\n"
    "                          connections at once from one address (default 32; 0: no limit)\n"
    "  --timeout SECONDS       close a connection idle this long (default 60)\n"
    "  --head-timeout SECONDS  close a connection whose request line and headers take longer\n"
    "                          (default 10; 0: no deadline)\n"
    "  --statement-timeout SECONDS\n"
    "                          stop a database statement running longer (default 30)\n"
    "  --max-answer BYTES      refuse a request whose answer grows past this (default 1 GiB)\n"
    "  --max-body-memory BYTES what the request bodies being received hold together; more\n"
    "                          are refused with 503 (default 256 MiB)\n"
    "  --allow-origin ORIGIN   a page of ORIGIN (http://host:port) may call (repeatable);\n"
    "                          a request from any other page's origin is refused with 403\n"
    "  --server-name NAME      a host name the server is reached by (repeatable); a request\n"
    "                          for another host than these and the listening address: 421\n"
    "  --retries N             make a request again up to N times after a deadlock or a\n"
    "                          cluster's conflict (default 5)\n"
    "  --retry-pause MS        the pause before the first retry, doubled at each one and\n"
    "                          randomised (default 10)\n"
    "  --request-ids-kept SECONDS\n"
    "                          how long the request ids of inserts are kept (default 86400;\n"
    "                          0: not kept, an insert sent again is written again)\n"
    "  --read-your-writes      MariaDB Galera: reads wait for the node to apply what the\n"
    "                          cluster committed (wsrep_sync_wait = 1)\n"
    "  --verbose               log every request on stderr\n"
    "  --pid-file FILE         write the server's process id to FILE while it serves\n"
    "  --help, -h              print this text\n"
    "  --version               print the version\n"
    "  --csv FILE.csv          import: the records of a CSV file (a header row of names;\n"
    "                          UTF-8) in place of a view's\n"
    "import: copies the records of the view DEFINITION.xml (or of FILE.csv) into the new\n"
    "  table NAME; the key column (--key-field, default id) numbers the records from 1 unless\n"
    "  the source has it, whose keys are then kept.\n";

namespace {

template <class T>
T Number(std::string_view option, std::string_view text, T min) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min)
    throw EUsage(std::string(option) + " needs a number of " + std::to_string(min) +
                 " or more, not \"" + std::string(text) + "\"");
  return v;
}

std::vector<std::string> SplitList(std::string_view option, std::string_view text) {
  std::vector<std::string> items;
  size_t from = 0;
  while (true) {
    size_t comma = text.find(',', from);
    std::string_view item = text.substr(from, comma - from);
    if (item.empty()) throw EUsage(std::string(option) + " needs names separated by commas");
    items.emplace_back(item);
    if (comma == std::string_view::npos) return items;
    from = comma + 1;
  }
}

void ParseListen(std::string_view text, TServeOptions& o) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    throw EUsage("--listen needs ADDR:PORT, not \"" + std::string(text) + "\"");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  o.Address = host;
  o.Port = Number<unsigned>("--listen", text.substr(colon + 1), 0);
  if (o.Port > 65535) throw EUsage("--listen: no port " + std::to_string(o.Port));
}

// An origin as browsers send it: scheme "://" host, with ":" port where it is not the
// scheme's own; no path.
std::string Origin(std::string text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos || scheme == 0 || scheme + 3 == text.size() ||
      text.find('/', scheme + 3) != std::string::npos)
    throw EUsage("--allow-origin needs SCHEME://HOST[:PORT], not \"" + text + "\"");
  return text;
}

std::string ServerName(std::string text) {
  if (text.empty() || text.find_first_of(":/ ") != std::string::npos)
    throw EUsage("--server-name needs a host name without a port, not \"" + text + "\"");
  return text;
}

std::string NormaliseCgiBin(std::string path) {
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine cl;
  size_t i = 0;
  if (!args.empty() && args[0] == "import") {
    cl.Import = true;
    i = 1;
  }
  std::vector<std::string> positional;
  TDatabaseOption& db = cl.Import ? cl.ImportOptions.Database : cl.Serve.Database;
  bool options_done = false;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!options_done && arg == "-h") {
      cl.Help = true;
      continue;
    }
    if (options_done || arg.size() < 2 || arg.substr(0, 2) != "--") {
      positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name(arg), value;
    bool has_value = false;
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw EUsage(name + " needs a value");
      return args[++i];
    };
    auto flag = [&] {
      if (has_value) throw EUsage(name + " takes no value");
    };
    auto serve_only = [&] {
      if (cl.Import) throw EUsage(name + " is not an option of import");
    };
    if (name == "--help") {
      flag();
      cl.Help = true;
    } else if (name == "--version") {
      flag();
      cl.Version = true;
    } else if (name == "--sqlite") {
      db.Sqlite = take();
    } else if (name == "--mysql") {
      db.MysqlUrl = take();
    } else if (name == "--key-field") {
      std::string v = take();
      if (cl.Import) {
        cl.ImportOptions.KeyField = v;
      } else {
        size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
          throw EUsage("--key-field needs TABLE=FIELD, not \"" + v + "\"");
        cl.Serve.KeyFields.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      }
    } else if (name == "--table" && cl.Import) {
      cl.ImportOptions.Table = take();
    } else if (name == "--csv" && cl.Import) {
      cl.ImportOptions.Csv = take();
    } else if (name == "--listen") {
      serve_only();
      ParseListen(take(), cl.Serve);
    } else if (name == "--cgi-bin") {
      serve_only();
      cl.Serve.CgiBin = NormaliseCgiBin(take());
    } else if (name == "--tables") {
      serve_only();
      cl.Serve.Tables = SplitList(name, take());
    } else if (name == "--read-only") {
      serve_only();
      flag();
      cl.Serve.ReadOnly = true;
    } else if (name == "--users") {
      serve_only();
      cl.Serve.UsersFile = take();
    } else if (name == "--pack-min") {
      serve_only();
      cl.Serve.PackMin = Number<size_t>(name, take(), 0);
    } else if (name == "--threads") {
      serve_only();
      cl.Serve.Threads = Number<unsigned>(name, take(), 1);
    } else if (name == "--max-connections") {
      serve_only();
      cl.Serve.MaxConnections = Number<unsigned>(name, take(), 1);
    } else if (name == "--max-connections-per-address") {
      serve_only();
      cl.Serve.MaxConnectionsPerAddress = Number<unsigned>(name, take(), 0);
    } else if (name == "--timeout") {
      serve_only();
      cl.Serve.TimeoutSeconds = Number<unsigned>(name, take(), 1);
    } else if (name == "--head-timeout") {
      serve_only();
      cl.Serve.HeadTimeoutSeconds = Number<unsigned>(name, take(), 0);
    } else if (name == "--statement-timeout") {
      serve_only();
      cl.Serve.StatementTimeoutSeconds = Number<unsigned>(name, take(), 1);
    } else if (name == "--max-answer") {
      serve_only();
      cl.Serve.MaxAnswer = Number<size_t>(name, take(), 1);
    } else if (name == "--max-body-memory") {
      serve_only();
      cl.Serve.MaxBodyMemory = Number<size_t>(name, take(), 1);
    } else if (name == "--allow-origin") {
      serve_only();
      cl.Serve.AllowOrigins.push_back(Origin(take()));
    } else if (name == "--server-name") {
      serve_only();
      cl.Serve.ServerNames.push_back(ServerName(take()));
    } else if (name == "--retries") {
      serve_only();
      cl.Serve.Retries = Number<unsigned>(name, take(), 0);
    } else if (name == "--retry-pause") {
      serve_only();
      cl.Serve.RetryPauseMs = Number<unsigned>(name, take(), 0);
    } else if (name == "--request-ids-kept") {
      serve_only();
      cl.Serve.RequestIdsKeptSeconds = Number<unsigned>(name, take(), 0);
    } else if (name == "--read-your-writes") {
      serve_only();
      flag();
      cl.Serve.ReadYourWrites = true;
    } else if (name == "--verbose") {
      serve_only();
      flag();
      cl.Serve.Verbose = true;
    } else if (name == "--pid-file") {
      serve_only();
      cl.Serve.PidFile = take();
      if (cl.Serve.PidFile.empty()) throw EUsage("--pid-file needs a file name");
    } else {
      throw EUsage("unknown option " + name);
    }
  }
  if (cl.Help || cl.Version) return cl;
  if (db.Sqlite.empty() == db.MysqlUrl.empty())
    throw EUsage("give exactly one of --sqlite and --mysql");
  if (cl.Import) {
    if (cl.ImportOptions.Table.empty()) throw EUsage("import needs --table NAME");
    if (cl.ImportOptions.KeyField.empty()) throw EUsage("--key-field needs a name");
    if (positional.size() != (cl.ImportOptions.Csv.empty() ? 1 : 0))
      throw EUsage(cl.ImportOptions.Csv.empty() ? "import needs exactly one DEFINITION.xml"
                                                : "import takes --csv FILE.csv or DEFINITION.xml, "
                                                  "not both");
    if (!positional.empty()) cl.ImportOptions.Definition = positional[0];
  } else if (!positional.empty()) {
    throw EUsage("unexpected argument \"" + positional[0] + "\"");
  }
  return cl;
}

}  // namespace mxserve
