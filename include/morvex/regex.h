// A regular expression (PCRE2, the dialect MariaDB's REGEXP shares) over Windows-1251 bytes:
// compiled once, then searched for in many texts without allocating. The text limit matches
// with it, and so does a server that must select what the limit selects.
#pragma once

#include <string_view>

#include "morvex/export.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace morvex {

class MORVEX_API TRegex {
 public:
  TRegex() = default;
  ~TRegex();
  TRegex(const TRegex&) = delete;
  TRegex& operator=(const TRegex&) = delete;

  // Compiles `pattern` byte for byte, case-sensitively and without UTF mode, replacing any
  // expression held. Returns false, and holds none, when the pattern does not compile; that is
  // no error. The engine's library (libpcre2-8.so.0) is loaded by the first compilation of the
  // process; one that cannot be loaded fails this call with EMorvexError "libpcre2-8: ...".
  bool Compile(std::string_view pattern);
  // Whether an expression is held.
  bool Compiled() const { return FCode != nullptr; }
  // Whether the expression matches somewhere in `subject`; false when none is held. A search
  // that the engine gives up (its match limit) counts as no match.
  bool Search(std::string_view subject);

 private:
  void Reset();

  pcre2_real_code_8* FCode = nullptr;
  pcre2_real_match_data_8* FMatchData = nullptr;  // sized for FCode, reused by every search
};

}  // namespace morvex
