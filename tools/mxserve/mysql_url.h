// The address of a MariaDB or MySQL database: mysql://USER[:PASSWORD]@HOST[:PORT]/DATABASE
// (also mariadb://), user, password and database percent-encoded where need be.
#pragma once

#include <string>
#include <string_view>

namespace mxserve {

struct TMysqlUrl {
  std::string User;
  std::string Password;
  bool HasPassword = false;
  std::string Host;
  unsigned Port = 3306;
  std::string Database;

  // The URL without its password, for messages and logs.
  std::string Describe() const;
};

// False, with the reason in `why`, for a text that is no such URL.
bool ParseMysqlUrl(std::string_view url, TMysqlUrl& out, std::string& why);

// Overwrites the password of such a URL inside `arg` with asterisks, in place, so that the
// process list no longer shows it (as the MySQL client does with its -p option).
void HideUrlPassword(char* arg);

}  // namespace mxserve
