// remote_load: a bounded load of page queries with a share of edits, on mxserve or straight on
// its database through the database's own C client, and what it gave.
//
//   remote_load --url URL [--server-pid PID] [options]     clients over HTTP, as remote tables
//   remote_load --sqlite FILE | --mysql URL [options]      the same queries, a connection each
//
//   --clients N     concurrent clients, each one request at a time (default 64)
//   --seconds S     how long (default 60)
//   --page N        random keys a page asks for (default 200)
//   --edits F       the share of requests that edit a record (default 0)
//   --table NAME    default streets; the edits write its text field "house"
//   --inserts F     over HTTP: the share of requests that add a record, each with a request-id
//                   of its own (default 0)
//   --attempts N    over HTTP: sends of one request at most, a failure that may be tried again
//                   (no answer, 502-504, codes 9-11) sent again after a pause doubling from 20 ms
//                   (default 1)
//   --outcomes FILE over HTTP: writes there, a line each "NAME<TAB>VALUE", the requests answered
//                   (pages, edits, inserts), those that failed for good and the sends made again
//                   by outcome ("failed code 9", "retried no answer", ...), and the check's lost
//                   edits, lost inserts and doubled inserts
//
// Over HTTP the table is read whole before and after, and every record must hold what it held
// with the edits' last texts put in (each client edits records of its own), every acknowledged
// insert be there once and no insert twice. Prints one tab-separated line: pages a second, page
// latency p50 and p99 (ms), edits a second, edit latency p50 and p99 (ms), errors, "same" or
// "differs" (over HTTP; "-" else), the server's peak memory in KiB (with --server-pid; 0 else);
// and the first errors and differences on stderr. The exit status is 1 when anything failed
// or differed.
#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/load_generator.h"
#include "support/mariadb_test_database.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
  std::string Url, Sqlite, Mysql, Table = "streets";
  std::string Outcomes;
  long ServerPid = 0;
  int Clients = 64, Page = 200, Attempts = 1;
  double Seconds = 60, Edits = 0, Inserts = 0;
};

int Usage() {
  std::fputs(
      "usage: remote_load (--url URL [--server-pid PID] | --sqlite FILE | --mysql URL)\n"
      "                   [--clients N] [--seconds S] [--page N] [--edits F] [--table NAME]\n"
      "                   [--inserts F] [--attempts N] [--outcomes FILE]\n",
      stderr);
  return 2;
}

// The peak resident size of a process, from /proc (0 when it cannot be read).
long PeakKiB(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double Percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// One client's connection straight to the database: a page of keys read whole, one record's
// text field set.
class IDirect {
 public:
  virtual ~IDirect() = default;
  // The number of rows read.
  virtual size_t Page(const std::vector<int32_t>& keys) = 0;
  virtual void Edit(int32_t key, const std::string& text) = 0;
};

class TSqliteDirect : public IDirect {
 public:
  TSqliteDirect(const std::string& file, const std::string& table, size_t page) {
    if (sqlite3_open_v2(file.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("cannot open " + file);
    sqlite3_busy_timeout(FDb, 10000);
    std::string sql = "SELECT * FROM \"" + table + "\" WHERE id IN (";
    for (size_t i = 0; i < page; ++i) sql += i ? ",?" : "?";
    Prepare(sql + ")", FSelect);
    Prepare("UPDATE \"" + table + "\" SET house = ? WHERE id = ?", FUpdate);
  }
  ~TSqliteDirect() override {
    sqlite3_finalize(FSelect);
    sqlite3_finalize(FUpdate);
    sqlite3_close(FDb);
  }
  size_t Page(const std::vector<int32_t>& keys) override {
    sqlite3_reset(FSelect);
    for (size_t i = 0; i < keys.size(); ++i)
      sqlite3_bind_int(FSelect, static_cast<int>(i + 1), keys[i]);
    size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(FSelect)) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(FSelect); ++c) sqlite3_column_text(FSelect, c);
      ++rows;
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
    return rows;
  }
  void Edit(int32_t key, const std::string& text) override {
    sqlite3_reset(FUpdate);
    sqlite3_bind_text(FUpdate, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(FUpdate, 2, key);
    if (sqlite3_step(FUpdate) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
  }

 private:
  void Prepare(const std::string& sql, sqlite3_stmt*& st) {
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FSelect = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
};

class TMariaDbDirect : public IDirect {
 public:
  TMariaDbDirect(const morvex::testing::TMariaDbTestUrl& url, const std::string& table)
      : FTable(table) {
    mysql_thread_init();
    FDb = mysql_init(nullptr);
    mysql_optionsv(FDb, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(FDb, url.Host.c_str(), url.User.c_str(), url.Password.c_str(),
                            url.Database.c_str(), url.Port, nullptr, 0))
      throw std::runtime_error(mysql_error(FDb));
  }
  ~TMariaDbDirect() override {
    mysql_close(FDb);
    mysql_thread_end();
  }
  size_t Page(const std::vector<int32_t>& keys) override {
    std::string sql = "SELECT * FROM `" + FTable + "` WHERE id IN (";
    for (size_t i = 0; i < keys.size(); ++i) sql += (i ? "," : "") + std::to_string(keys[i]);
    Query(sql + ")");
    MYSQL_RES* result = mysql_use_result(FDb);
    if (!result) throw std::runtime_error(mysql_error(FDb));
    size_t rows = 0;
    while (mysql_fetch_row(result)) ++rows;
    const bool failed = mysql_errno(FDb) != 0;
    mysql_free_result(result);
    if (failed) throw std::runtime_error(mysql_error(FDb));
    return rows;
  }
  void Edit(int32_t key, const std::string& text) override {
    std::string escaped(text.size() * 2 + 1, '\0');
    escaped.resize(mysql_real_escape_string(FDb, escaped.data(), text.data(), text.size()));
    Query("UPDATE `" + FTable + "` SET house = '" + escaped +
          "' WHERE id = " + std::to_string(key));
  }

 private:
  void Query(const std::string& sql) {
    if (mysql_real_query(FDb, sql.data(), sql.size())) throw std::runtime_error(mysql_error(FDb));
  }
  MYSQL* FDb;
  std::string FTable;
};

std::vector<int32_t> DirectKeys(const TOptions& o) {
  std::vector<int32_t> keys;
  if (!o.Sqlite.empty()) {
    sqlite3* db;
    sqlite3_open_v2(o.Sqlite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st;
    if (sqlite3_prepare_v2(db, ("SELECT id FROM \"" + o.Table + "\"").c_str(), -1, &st, nullptr) ==
        SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) keys.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  } else {
    const morvex::testing::TMariaDbTestUrl u = morvex::testing::SplitMariaDbTestUrl(o.Mysql);
    MYSQL* db = mysql_init(nullptr);
    if (mysql_real_connect(db, u.Host.c_str(), u.User.c_str(), u.Password.c_str(),
                           u.Database.c_str(), u.Port, nullptr, 0) &&
        mysql_query(db, ("SELECT id FROM `" + o.Table + "`").c_str()) == 0)
      if (MYSQL_RES* r = mysql_store_result(db)) {
        while (MYSQL_ROW row = mysql_fetch_row(r)) keys.push_back(std::atoi(row[0]));
        mysql_free_result(r);
      }
    mysql_close(db);
  }
  if (keys.empty()) throw std::runtime_error("no keys in the table " + o.Table);
  return keys;
}

// The same load as the HTTP clients', each thread with a connection of its own.
morvex::testing::TLoadFigures RunDirect(const TOptions& o) {
  const std::vector<int32_t> keys = DirectKeys(o);
  struct TFigures {
    int64_t Pages = 0, Edits = 0, Errors = 0;
    std::vector<double> PageMs, EditMs;
    std::string FirstError;
  };
  std::vector<TFigures> figures(static_cast<size_t>(o.Clients));
  const auto start = TClock::now();
  const auto deadline = start + std::chrono::duration_cast<TClock::duration>(
                                    std::chrono::duration<double>(o.Seconds));
  auto client = [&](int id) {
    TFigures& mine = figures[static_cast<size_t>(id)];
    std::mt19937 random(7919u * static_cast<uint32_t>(id) + 1);
    std::uniform_int_distribution<size_t> any(0, keys.size() - 1);
    std::uniform_real_distribution<double> share(0, 1);
    const size_t page_size = std::min<size_t>(static_cast<size_t>(o.Page), keys.size());
    try {
      std::unique_ptr<IDirect> db;
      if (!o.Sqlite.empty())
        db = std::make_unique<TSqliteDirect>(o.Sqlite, o.Table, page_size);
      else
        db = std::make_unique<TMariaDbDirect>(morvex::testing::SplitMariaDbTestUrl(o.Mysql),
                                              o.Table);
      std::vector<int32_t> page;
      int64_t serial = 0;
      while (TClock::now() < deadline) {
        const bool edit = share(random) < o.Edits;
        const auto sent = TClock::now();
        try {
          if (edit) {
            db->Edit(keys[any(random)], "d" + std::to_string(id) + "-" + std::to_string(++serial));
            ++mine.Edits;
          } else {
            page.clear();
            while (page.size() < page_size) {
              const int32_t key = keys[any(random)];
              if (std::find(page.begin(), page.end(), key) == page.end()) page.push_back(key);
            }
            if (db->Page(page) != page.size()) throw std::runtime_error("rows missing");
            ++mine.Pages;
          }
          (edit ? mine.EditMs : mine.PageMs)
              .push_back(std::chrono::duration<double, std::milli>(TClock::now() - sent).count());
        } catch (const std::exception& e) {
          if (!mine.Errors++) mine.FirstError = e.what();
        }
      }
    } catch (const std::exception& e) {
      ++mine.Errors;
      mine.FirstError = e.what();
    }
  };
  if (!o.Mysql.empty()) mysql_library_init(0, nullptr, nullptr);
  std::vector<std::thread> threads;
  for (int id = 0; id < o.Clients; ++id) threads.emplace_back(client, id);
  for (std::thread& t : threads) t.join();
  morvex::testing::TLoadFigures total;
  total.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
  std::vector<double> page_ms, edit_ms;
  for (TFigures& f : figures) {
    total.Pages += f.Pages;
    total.Edits += f.Edits;
    total.Errors += f.Errors;
    if (!f.FirstError.empty() && total.FirstErrors.size() < 5)
      total.FirstErrors.push_back(f.FirstError);
    page_ms.insert(page_ms.end(), f.PageMs.begin(), f.PageMs.end());
    edit_ms.insert(edit_ms.end(), f.EditMs.begin(), f.EditMs.end());
  }
  total.PageP50 = Percentile(page_ms, 0.5);
  total.PageP99 = Percentile(page_ms, 0.99);
  total.EditP50 = Percentile(edit_ms, 0.5);
  total.EditP99 = Percentile(edit_ms, 0.99);
  return total;
}

void WriteOutcomes(const std::string& file, const morvex::testing::TLoadFigures& f,
                   const morvex::testing::TLoadCheck& check) {
  std::ofstream out(file);
  out << "pages\t" << f.Pages << "\nedits\t" << f.Edits << "\ninserts\t" << f.Inserts
      << "\nseconds\t" << f.Seconds << "\n";
  for (const auto& [name, n] : f.Failed) out << "failed " << name << "\t" << n << "\n";
  for (const auto& [name, n] : f.Retried) out << "retried " << name << "\t" << n << "\n";
  out << "lost edits\t" << check.LostEdits << "\nlost inserts\t" << check.LostInserts
      << "\ndoubled inserts\t" << check.DoubledInserts << "\n";
  if (!out) throw std::runtime_error("cannot write " + file);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--url")
      o.Url = value;
    else if (arg == "--sqlite")
      o.Sqlite = value;
    else if (arg == "--mysql")
      o.Mysql = value;
    else if (arg == "--table")
      o.Table = value;
    else if (arg == "--server-pid")
      o.ServerPid = std::atol(value);
    else if (arg == "--clients")
      o.Clients = std::atoi(value);
    else if (arg == "--seconds")
      o.Seconds = std::atof(value);
    else if (arg == "--page")
      o.Page = std::atoi(value);
    else if (arg == "--edits")
      o.Edits = std::atof(value);
    else if (arg == "--inserts")
      o.Inserts = std::atof(value);
    else if (arg == "--attempts")
      o.Attempts = std::atoi(value);
    else if (arg == "--outcomes")
      o.Outcomes = value;
    else
      return Usage();
  }
  if ((!o.Url.empty()) + (!o.Sqlite.empty()) + (!o.Mysql.empty()) != 1 || o.Clients < 1 ||
      o.Page < 1 || o.Seconds <= 0 || o.Edits < 0 || o.Inserts < 0 || o.Edits + o.Inserts > 1 ||
      o.Attempts < 1 || (o.Url.empty() && (o.Inserts > 0 || o.Attempts > 1 || !o.Outcomes.empty())))
    return Usage();
  try {
    morvex::testing::TLoadFigures f;
    std::string same = "-";
    if (!o.Url.empty()) {
      const morvex::testing::TTableSnapshot before = morvex::testing::TakeSnapshot(o.Url, o.Table);
      morvex::testing::TLoadSettings settings;
      settings.Url = o.Url;
      settings.Table = o.Table;
      settings.Clients = o.Clients;
      settings.Seconds = o.Seconds;
      settings.PageKeys = o.Page;
      settings.EditShare = o.Edits;
      settings.InsertShare = o.Inserts;
      settings.Attempts = o.Attempts;
      morvex::testing::TLoadWrites writes;
      f = morvex::testing::RunLoad(settings, before, writes);
      const morvex::testing::TLoadCheck check = morvex::testing::CheckAfterLoad(
          before, morvex::testing::TakeSnapshot(o.Url, o.Table), writes, "house");
      same = check.Differences.empty() ? "same" : "differs";
      if (!check.Differences.empty())
        std::fprintf(stderr, "remote_load: %s", check.Differences.c_str());
      if (!o.Outcomes.empty()) WriteOutcomes(o.Outcomes, f, check);
    } else {
      f = RunDirect(o);
    }
    for (const std::string& e : f.FirstErrors) std::fprintf(stderr, "remote_load: %s\n", e.c_str());
    std::printf("%.1f\t%.2f\t%.2f\t%.1f\t%.2f\t%.2f\t%lld\t%s\t%ld\n", f.Pages / f.Seconds,
                f.PageP50, f.PageP99, f.Edits / f.Seconds, f.EditP50, f.EditP99,
                static_cast<long long>(f.Errors), same.c_str(),
                o.ServerPid ? PeakKiB(o.ServerPid) : 0L);
    return f.Errors == 0 && same != "differs" ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "remote_load: %s\n", e.what());
    return 1;
  }
}
