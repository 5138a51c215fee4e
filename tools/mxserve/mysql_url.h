// The address of a MariaDB or MySQL database: mysql://USER[:PASSWORD]@HOST[:PORT]/DATABASE
// (also mariadb://), user, password and database percent-encoded where need be. Several
// servers of one database (the nodes of a cluster), to fail over between, are listed in order
// of preference: mysql://USER@HOST1[:PORT1],HOST2[:PORT2]/DATABASE.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mxserve {

struct TMysqlUrl {
  std::string User;
  std::string Password;
  bool HasPassword = false;
  struct TAddress {
    std::string Host;
    unsigned Port = 3306;
  };
  std::vector<TAddress> Addresses;  // at least one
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
