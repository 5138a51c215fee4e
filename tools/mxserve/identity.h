// Who calls: the identity parameters of a request, the table of allowed logins (--users) and
// the form in which an identity is logged.
//
// Parameters: "login" (Base64 of the Windows-1251 login), "sid" (the 32-bit session number in
// hexadecimal, a negative one as its two's complement), "uid" (the user identifier) and "cid"
// (Base64 of the computer identifier).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form_data.h"

namespace mxserve {

struct TIdentity {
  std::optional<std::string> Login;  // Windows-1251; none when absent or not Base64
  std::optional<int32_t> Sid;        // none when absent or not hexadecimal
  std::string Uid;
  std::string Cid;  // decoded when it is Base64, else as sent
};

TIdentity ReadIdentity(const TParams& params);

// One line for the log, in UTF-8: login, sid masked (only whether one came), uid and cid, with
// control characters and quotes escaped so that a client cannot forge log lines.
std::string DescribeIdentity(const TIdentity& identity);

// The logins allowed to call, from a file of lines "login sid": the login (UTF-8; it may hold
// blanks: the sid is the last word) and the session number in decimal, as definitions write
// it. Blank lines and lines starting with "#" are skipped.
class TUsers {
 public:
  // Fails (std::runtime_error, UTF-8 message naming the file and line) when the file cannot
  // be read or a line is malformed.
  static TUsers Load(const std::string& path);
  // Whether login and sid match one line exactly.
  bool Allows(const TIdentity& identity) const;
  size_t Size() const { return FUsers.size(); }

 private:
  struct TUser {
    std::string Login;  // Windows-1251
    int32_t Sid;
  };
  std::vector<TUser> FUsers;
};

}  // namespace mxserve
