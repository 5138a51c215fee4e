#include "record_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "morvex/text.h"

namespace mxview {

namespace {

// The UTF-8 form of each Windows-1251 byte, taken once from the library's conversion, which
// converts byte by byte: a whole text then converts as it is copied into the output.
struct TUtf8Char {
  char Bytes[4];  // the last one only pads the copy
  uint8_t Len;
};

const std::array<TUtf8Char, 256>& Utf8Chars() {
  static const std::array<TUtf8Char, 256> table = [] {
    std::array<TUtf8Char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      const std::string utf8 = morvex::Win1251ToUtf8(std::string_view(&c, 1));
      std::copy(utf8.begin(), utf8.end(), t[b].Bytes);
      t[b].Len = static_cast<uint8_t>(utf8.size());
    }
    return t;
  }();
  return table;
}

// Appends Windows-1251 `text` to `out` as UTF-8.
void AppendUtf8(std::string& out, std::string_view text) {
  const std::array<TUtf8Char, 256>& chars = Utf8Chars();
  const size_t at = out.size();
  out.resize(at + 3 * text.size() + 1);  // three bytes a character at most, and the padding
  char* p = out.data() + at;
  for (char c : text) {
    const TUtf8Char& u = chars[static_cast<uint8_t>(c)];
    std::memcpy(p, u.Bytes, sizeof u.Bytes);
    p += u.Len;
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

// Output gathered in a buffer and written out in pieces of about this size.
constexpr size_t kFlushSize = 1 << 16;

class TBufferedWriter : public TRecordWriter {
 public:
  explicit TBufferedWriter(std::ostream& out) : FOut(out) { FBuffer.reserve(2 * kFlushSize); }
  ~TBufferedWriter() override { Flush(); }

 protected:
  void FlushWhenFull() {
    if (FBuffer.size() >= kFlushSize) Flush();
  }
  void Flush() {
    FOut.write(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
    FBuffer.clear();
  }

  std::string FBuffer;

 private:
  std::ostream& FOut;
};

class TTableWriter final : public TBufferedWriter {
 public:
  using TBufferedWriter::TBufferedWriter;

  // Every Windows-1251 byte is one character, so widths are lengths.
  void Begin(const std::vector<std::string>& names) override {
    FNames = names;
    FWidths.clear();
    for (const std::string& n : names) FWidths.push_back(n.size());
  }

  void Row(const std::vector<TCell>& cells) override {
    std::vector<std::string> row;
    for (size_t i = 0; i < cells.size(); ++i) {
      row.push_back(cells[i].value_or(std::string()));
      FWidths[i] = std::max(FWidths[i], row.back().size());
    }
    FRows.push_back(std::move(row));
  }

  void End() override {
    Line(FNames);
    std::vector<std::string> dashes;
    for (size_t w : FWidths) dashes.emplace_back(w, '-');
    Line(dashes);
    for (const std::vector<std::string>& row : FRows) Line(row);
    Flush();
  }

 private:
  void Line(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += "  ";
      line += cells[i];
      line.append(FWidths[i] - cells[i].size(), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    AppendUtf8(FBuffer, line);
    FBuffer += '\n';
    FlushWhenFull();
  }

  std::vector<std::string> FNames;
  std::vector<size_t> FWidths;
  std::vector<std::vector<std::string>> FRows;
};

class TCsvWriter final : public TBufferedWriter {
 public:
  using TBufferedWriter::TBufferedWriter;

  void Begin(const std::vector<std::string>& names) override {
    for (size_t i = 0; i < names.size(); ++i) Cell(i, names[i]);
    FBuffer += '\n';
  }
  void Row(const std::vector<TCell>& cells) override {
    for (size_t i = 0; i < cells.size(); ++i)
      Cell(i, cells[i] ? std::string_view(*cells[i]) : std::string_view());
    FBuffer += '\n';
    FlushWhenFull();
  }
  void End() override { Flush(); }

 private:
  static bool NeedsQuotes(std::string_view value) {
    return std::any_of(value.begin(), value.end(),
                       [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
  }

  void Cell(size_t i, std::string_view value) {
    if (i > 0) FBuffer += ',';
    if (!NeedsQuotes(value)) {
      AppendUtf8(FBuffer, value);
      return;
    }
    FBuffer += '"';
    for (size_t quote; (quote = value.find('"')) != std::string_view::npos;) {
      AppendUtf8(FBuffer, value.substr(0, quote + 1));
      FBuffer += '"';
      value.remove_prefix(quote + 1);
    }
    AppendUtf8(FBuffer, value);
    FBuffer += '"';
  }
};

class TJsonWriter final : public TBufferedWriter {
 public:
  using TBufferedWriter::TBufferedWriter;

  void Begin(const std::vector<std::string>& names) override {
    FKeys.clear();
    for (const std::string& n : names) {
      FKeys.emplace_back();
      AppendQuoted(FKeys.back(), n);
    }
    FBuffer += '[';
  }
  void Row(const std::vector<TCell>& cells) override {
    FBuffer += FRows++ ? ",\n  {" : "\n  {";
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) FBuffer += ", ";
      FBuffer += FKeys[i];
      FBuffer += ": ";
      if (cells[i])
        AppendQuoted(FBuffer, *cells[i]);
      else
        FBuffer += "null";
    }
    FBuffer += '}';
    FlushWhenFull();
  }
  void End() override {
    FBuffer += FRows ? "\n]\n" : "]\n";
    Flush();
  }

 private:
  // Appends the JSON string of Windows-1251 `s`, in UTF-8.
  static void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    size_t plain = 0;  // the start of the run that needs no escape
    auto escape = [&](size_t i, std::string_view with) {
      AppendUtf8(out, s.substr(plain, i - plain));
      out += with;
      plain = i + 1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
      switch (s[i]) {
        case '"':
          escape(i, "\\\"");
          break;
        case '\\':
          escape(i, "\\\\");
          break;
        case '\n':
          escape(i, "\\n");
          break;
        case '\r':
          escape(i, "\\r");
          break;
        case '\t':
          escape(i, "\\t");
          break;
        default:
          if (static_cast<unsigned char>(s[i]) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(s[i]));
            escape(i, esc);
          }
      }
    }
    AppendUtf8(out, s.substr(plain));
    out += '"';
  }

  std::vector<std::string> FKeys;
  size_t FRows = 0;
};

}  // namespace

std::unique_ptr<TRecordWriter> MakeRecordWriter(TOutputFormat format, std::ostream& out) {
  switch (format) {
    case TOutputFormat::Table:
      return std::make_unique<TTableWriter>(out);
    case TOutputFormat::Csv:
      return std::make_unique<TCsvWriter>(out);
    case TOutputFormat::Json:
      return std::make_unique<TJsonWriter>(out);
  }
  return nullptr;
}

}  // namespace mxview
