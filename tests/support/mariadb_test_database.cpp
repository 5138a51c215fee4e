#include "support/mariadb_test_database.h"

#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace morvex::testing {

namespace {

using TConnection = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

TConnection Connect(const TMariaDbTestUrl& u, const std::string& database) {
  TConnection db(mysql_init(nullptr), mysql_close);
  mysql_optionsv(db.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(db.get(), u.Host.c_str(), u.User.c_str(), u.Password.c_str(),
                          database.empty() ? nullptr : database.c_str(), u.Port, nullptr, 0))
    throw std::runtime_error(std::string("cannot connect to the test MariaDB: ") +
                             mysql_error(db.get()));
  return db;
}

void Run(MYSQL* db, const std::string& sql) {
  if (mysql_real_query(db, sql.data(), sql.size()))
    throw std::runtime_error(sql + ": " + mysql_error(db));
}

}  // namespace

TMariaDbTestUrl SplitMariaDbTestUrl(const std::string& url) {
  TMariaDbTestUrl u;
  const size_t s = url.find("://"), colon = url.find(':', s + 3), at = url.rfind('@'),
               port = url.find(':', at), slash = url.find('/', at);
  if (s == std::string::npos || colon == std::string::npos || at == std::string::npos ||
      port == std::string::npos || slash == std::string::npos)
    throw std::runtime_error("not a URL mysql://USER:PASSWORD@HOST:PORT/DB: " + url);
  u.User = url.substr(s + 3, colon - s - 3);
  u.Password = url.substr(colon + 1, at - colon - 1);
  u.Host = url.substr(at + 1, port - at - 1);
  u.Port = static_cast<unsigned>(std::stoul(url.substr(port + 1, slash - port - 1)));
  u.Database = url.substr(slash + 1);
  return u;
}

std::optional<std::string> MariaDbTestUrl() {
  const char* url = std::getenv("MORVEX_MARIADB_URL");
  if (!url || !*url) return std::nullopt;
  return std::string(url);
}

TMariaDbTestDatabase::TMariaDbTestDatabase(const std::string& base_url, std::string_view suffix)
    : FBaseUrl(base_url) {
  TMariaDbTestUrl u = SplitMariaDbTestUrl(base_url);
  FName = u.Database + "_" + std::string(suffix) + "_" + std::to_string(::getpid());
  TConnection db = Connect(u, "");
  Run(db.get(), "DROP DATABASE IF EXISTS `" + FName + "`");
  Run(db.get(), "CREATE DATABASE `" + FName + "`");
  FUrl = base_url.substr(0, base_url.rfind('/') + 1) + FName;
}

TMariaDbTestDatabase::~TMariaDbTestDatabase() {
  try {
    TConnection db = Connect(SplitMariaDbTestUrl(FBaseUrl), "");
    Run(db.get(), "DROP DATABASE IF EXISTS `" + FName + "`");
  } catch (const std::runtime_error&) {
    // The instance goes with the test command's run anyway.
  }
}

void TMariaDbTestDatabase::Exec(const std::string& sql) const {
  TConnection db = Connect(SplitMariaDbTestUrl(FBaseUrl), FName);
  Run(db.get(), sql);
}

std::string TMariaDbTestDatabase::Query(const std::string& sql) const {
  return MariaDbQuery(FUrl, sql);
}

std::string MariaDbQuery(const std::string& url, const std::string& sql) {
  const TMariaDbTestUrl u = SplitMariaDbTestUrl(url);
  TConnection db = Connect(u, u.Database);
  Run(db.get(), sql);
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(db.get()),
                                                                  mysql_free_result);
  std::string out;
  if (!result) return out;
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    if (!out.empty()) out += '|';
    out += row[0] ? row[0] : "NULL";
  }
  return out;
}

}  // namespace morvex::testing
