#define PCRE2_CODE_UNIT_WIDTH 8
#include "morvex/regex.h"

#include <pcre2.h>

#include <new>

namespace morvex {

TRegex::~TRegex() { Reset(); }

void TRegex::Reset() {
  pcre2_match_data_free(FMatchData);
  pcre2_code_free(FCode);
  FMatchData = nullptr;
  FCode = nullptr;
}

bool TRegex::Compile(std::string_view pattern) {
  Reset();
  int error_code;
  PCRE2_SIZE error_offset;
  FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                        &error_code, &error_offset, nullptr);
  if (!FCode) return false;
  // Where the platform offers no JIT the interpreter serves; both give the same matches.
  pcre2_jit_compile(FCode, PCRE2_JIT_COMPLETE);
  FMatchData = pcre2_match_data_create_from_pattern(FCode, nullptr);
  if (!FMatchData) {
    Reset();
    throw std::bad_alloc();
  }
  return true;
}

bool TRegex::Search(std::string_view subject) {
  if (!FCode) return false;
  // The engine refuses a null subject even when it is empty.
  static constexpr char kEmpty[] = "";
  const char* data = subject.data() ? subject.data() : kEmpty;
  return pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), 0, 0, FMatchData,
                     nullptr) >= 0;
}

}  // namespace morvex
