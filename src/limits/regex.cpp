#define PCRE2_CODE_UNIT_WIDTH 8
#include "morvex/regex.h"

#include <pcre2.h>

#include <new>

#include "foundation/shared_library.h"
#include "morvex/errors.h"

namespace morvex {

namespace {

// PCRE2, loaded when the first expression is compiled rather than with the library: most
// processes compile none.
struct TPcre2Library {
  decltype(&pcre2_compile) Compile = nullptr;
  decltype(&pcre2_jit_compile) JitCompile = nullptr;
  decltype(&pcre2_match_data_create_from_pattern) MatchDataCreate = nullptr;
  decltype(&pcre2_match) Match = nullptr;
  decltype(&pcre2_match_data_free) MatchDataFree = nullptr;
  decltype(&pcre2_code_free) CodeFree = nullptr;
};

void Resolve(TSharedLibrary& lib, TPcre2Library& f) {
  lib.Resolve("pcre2_compile_8", f.Compile) && lib.Resolve("pcre2_jit_compile_8", f.JitCompile) &&
      lib.Resolve("pcre2_match_data_create_from_pattern_8", f.MatchDataCreate) &&
      lib.Resolve("pcre2_match_8", f.Match) &&
      lib.Resolve("pcre2_match_data_free_8", f.MatchDataFree) &&
      lib.Resolve("pcre2_code_free_8", f.CodeFree);
}

// The library, loaded by the first caller; one that cannot be loaded fails every call with
// EMorvexError "libpcre2-8: <the loader's message>".
const TPcre2Library& Pcre2() {
  return LibraryFunctions<EMorvexError>("libpcre2-8.so.0", "libpcre2-8", Resolve);
}

}  // namespace

TRegex::~TRegex() { Reset(); }

void TRegex::Reset() {
  // Only an expression compiled before holds anything, so the library is loaded then.
  if (FMatchData) Pcre2().MatchDataFree(FMatchData);
  if (FCode) Pcre2().CodeFree(FCode);
  FMatchData = nullptr;
  FCode = nullptr;
}

bool TRegex::Compile(std::string_view pattern) {
  Reset();
  const TPcre2Library& pcre2 = Pcre2();
  int error_code;
  PCRE2_SIZE error_offset;
  FCode = pcre2.Compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                        &error_code, &error_offset, nullptr);
  if (!FCode) return false;
  // Where the platform offers no JIT the interpreter serves; both give the same matches.
  pcre2.JitCompile(FCode, PCRE2_JIT_COMPLETE);
  FMatchData = pcre2.MatchDataCreate(FCode, nullptr);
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
  return Pcre2().Match(FCode, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), 0, 0, FMatchData,
                       nullptr) >= 0;
}

}  // namespace morvex
