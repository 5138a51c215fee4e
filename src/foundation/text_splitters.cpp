/*
 * Cuts texts into items in three ways: comma text with quoting, which copies its items out, and
 * two plain cuts at one delimiter, which return views and so need the source text to outlive the
 * result.
 */
#include "foundation/text_splitters.h"

namespace morvex {

namespace {

// The cast matters where char is signed: the Cyrillic letters of Windows-1251 lie above 127, would
// turn negative and would count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  auto skip_blanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  skip_blanks();
  // Each pass consumes an item or a comma, so the loop always advances: ",a" gives an empty item,
  // then «a».
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      for (++i; i < n; ++i) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            ++i;
          } else {
            ++i;
            break;
          }
        }
        item += text[i];
      }
    } else {
      const size_t start = i;
      while (i < n && !IsBlank(text[i]) && text[i] != ',') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    skip_blanks();
    if (i < n && text[i] == ',') {
      if (i + 1 == n) items.emplace_back();
      ++i;
      skip_blanks();
    }
  }
  return items;
}

std::vector<std::string_view> SplitItems(std::string_view text, char delimiter) {
  std::vector<std::string_view> items;
  if (text.empty()) return items;
  for (size_t start = 0;;) {
    const size_t end = text.find(delimiter, start);
    // For the last item `end` is npos and substr clamps the huge count; "1," gives «1» and an
    // empty item.
    items.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return items;
    start = end + 1;
  }
}

void SplitWords(std::string_view text, char delimiter, std::vector<std::string_view>& words) {
  words.clear();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace morvex
