/*
 * Stateless helpers for the database backends: stop messages, bound parameters and the lookup of
 * names.
 */
#include "database.h"

#include <utility>

#include "morvex/errors.h"
#include "morvex/text.h"

namespace mxserve {

using morvex::operator""_w;

std::string DeadlineMessage(unsigned seconds) {
  // Formatted first and converted last, so the number too passes through Win1251ToUtf8.
  return morvex::Win1251ToUtf8(
      morvex::Format(u8"выполнение запроса длилось больше %d с и прервано"_w, {seconds}));
}

std::string ClientGoneMessage() {
  return morvex::Win1251ToUtf8(u8"клиент отключился, выполнение запроса прервано"_w);
}

TParam TextParam(std::string text) {
  TParam p;
  p.Kind = TParam::TKind::Text;
  p.Text = std::move(text);
  return p;
}

TParam IntParam(int64_t value) {
  TParam p;
  p.Kind = TParam::TKind::Integer;
  p.Int = value;
  return p;
}

int MatchName(const std::vector<std::string>& names, std::string_view name) {
  int loose = -1, loose_count = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Ends the search even after loose matches: in {"Users", "users"}, "users" gives 1.
    if (names[i] == name) return static_cast<int>(i);
    if (morvex::SameAsciiText(names[i], name)) {
      loose = static_cast<int>(i);
      ++loose_count;
    }
  }
  // With the same names "USERS" counts 2 loose matches and gives -1, not the last one met.
  return loose_count == 1 ? loose : -1;
}

}  // namespace mxserve
