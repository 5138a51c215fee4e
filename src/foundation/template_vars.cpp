#include "foundation/template_vars.h"

#include <algorithm>

#include "morvex/text.h"

namespace morvex {

namespace {

// One piece of a template: a literal run or a variable reference.
struct TTemplatePiece {
  bool IsVariable = false;
  std::string_view Text;     // the literal text, or the variable's name
  std::string_view Written;  // the reference as written, braces included
};

// Calls `on_piece` for each piece of the template in order.
template <class F>
void ScanTemplate(std::string_view t, F&& on_piece) {
  size_t literal_start = 0;
  auto flush_literal = [&](size_t end) {
    if (end > literal_start)
      on_piece(TTemplatePiece{false, t.substr(literal_start, end - literal_start), {}});
  };
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '{') {
      ++i;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '{') {
      // The literal run ends with the first brace; the second one is dropped.
      flush_literal(i + 1);
      i += 2;
      literal_start = i;
      continue;
    }
    size_t close = t.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || t[close] != '}' || close == i + 1) {
      ++i;
      continue;
    }
    flush_literal(i);
    on_piece(TTemplatePiece{true, t.substr(i + 1, close - i - 1), t.substr(i, close - i + 1)});
    i = close + 1;
    literal_start = i;
  }
  flush_literal(t.size());
}

bool SameName(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

}  // namespace

std::vector<std::string> PrepareVarsList(std::string_view template_text) {
  std::vector<std::string> names;
  ScanTemplate(template_text, [&](const TTemplatePiece& piece) {
    if (!piece.IsVariable) return;
    bool known = std::any_of(names.begin(), names.end(),
                             [&](const std::string& n) { return SameName(n, piece.Text); });
    if (!known) names.emplace_back(piece.Text);
  });
  return names;
}

std::string SubstVars(std::string_view template_text, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(template_text.size());
  ScanTemplate(template_text, [&](const TTemplatePiece& piece) {
    if (!piece.IsVariable) {
      out += piece.Text;
      return;
    }
    for (const std::string& pair : values) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      if (SameName(std::string_view(pair).substr(0, eq), piece.Text)) {
        out.append(pair, eq + 1);
        return;
      }
    }
    out += piece.Written;
  });
  return out;
}

}  // namespace morvex
