// A database of its own for a test suite on the private MariaDB of the test command, whose URL
// (mysql://USER:PASSWORD@HOST:PORT/DB) the variable MORVEX_MARIADB_URL carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvex::testing {

// The variable's value; none when it is not set (no instance: MariaDB tests skip).
std::optional<std::string> MariaDbTestUrl();
// What a test prints when it skips for want of an instance.
inline constexpr std::string_view kNoMariaDb =
    "MORVEX_MARIADB_URL is not set: no private MariaDB instance (scripts/test starts one when "
    "mariadbd is installed)";

// The parts of a URL mysql://USER:PASSWORD@HOST:PORT/DB as the test instance writes it
// (nothing encoded).
struct TMariaDbTestUrl {
  std::string User, Password, Host, Database;
  unsigned Port = 3306;
};
// std::runtime_error for a text of another form.
TMariaDbTestUrl SplitMariaDbTestUrl(const std::string& url);

// The first column of every row of a query on the database of `url`, as text ("NULL" for
// NULL), joined by "|"; std::runtime_error with the server's message.
std::string MariaDbQuery(const std::string& url, const std::string& sql);

class TMariaDbTestDatabase {
 public:
  // Creates the database "<base database>_<suffix>_<process id>", empty, on the server of
  // `base_url` (dropping one of that name left over); std::runtime_error when it cannot.
  TMariaDbTestDatabase(const std::string& base_url, std::string_view suffix);
  // Drops the database.
  ~TMariaDbTestDatabase();
  TMariaDbTestDatabase(const TMariaDbTestDatabase&) = delete;
  TMariaDbTestDatabase& operator=(const TMariaDbTestDatabase&) = delete;

  // The URL of the new database, same user and server.
  const std::string& Url() const { return FUrl; }
  const std::string& Name() const { return FName; }
  // Runs one statement on the new database; std::runtime_error with the server's message.
  void Exec(const std::string& sql) const;
  // The first column of every row of a query, as text ("NULL" for NULL), joined by "|".
  std::string Query(const std::string& sql) const;

 private:
  std::string FBaseUrl, FUrl, FName;
};

}  // namespace morvex::testing
