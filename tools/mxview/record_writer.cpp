#include "record_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "morvex/text.h"

namespace mxview {

namespace {

// The UTF-8 form of each Windows-1251 byte, and of each code page 866 byte, taken once from the
// library's conversions, which convert byte by byte: a whole text then converts as it is copied
// into the output. An entry holds the bytes in its low three bytes (written four at a time),
// their count in bits 24 to 26, and in bit 31 whether a CSV or TSV value holding the byte is
// quoted (the delimiter, a quote, CR, LF, which both code pages share).
constexpr uint32_t kQuoted = 1u << 31;

using TUtf8Chars = std::array<uint32_t, 256>;

TUtf8Chars MakeUtf8Chars(char delimiter, bool oem) {
  TUtf8Chars t{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string ansi = oem ? morvex::OemToAnsi(std::string(1, c)) : std::string(1, c);
    const std::string utf8 = morvex::Win1251ToUtf8(ansi);
    uint32_t entry = static_cast<uint32_t>(utf8.size()) << 24;
    for (size_t k = 0; k < utf8.size(); ++k)
      entry |= static_cast<uint32_t>(static_cast<uint8_t>(utf8[k])) << (8 * k);
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') entry |= kQuoted;
    t[b] = entry;
  }
  return t;
}
// Made when the program starts, so that a conversion asks for no initialisation.
const TUtf8Chars kCsvChars = MakeUtf8Chars(',', false);
const TUtf8Chars kTsvChars = MakeUtf8Chars('\t', false);
const TUtf8Chars kCsvOemChars = MakeUtf8Chars(',', true);
const TUtf8Chars kTsvOemChars = MakeUtf8Chars('\t', true);

// The table of a text in code page 866 (`oem`) or in Windows-1251.
template <char Delimiter>
const TUtf8Chars& Utf8Chars(bool oem) {
  if (Delimiter == ',') return oem ? kCsvOemChars : kCsvChars;
  return oem ? kTsvOemChars : kTsvChars;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Whether one of the eight bytes of `w` is `c`.
constexpr bool HasByte(uint64_t w, char c) {
  const uint64_t x = w ^ (kEveryByte * static_cast<uint8_t>(c));
  return ((x - kEveryByte) & ~x & kHighBits) != 0;
}

// Whether one of eight ASCII bytes asks for quotes. They all lie below '-' (0x2D), which
// digits, letters, '.' and '-' do not: a word without such a byte is tested no further.
template <char Delimiter>
constexpr bool HasQuotedByte(uint64_t w) {
  const uint64_t below = ~(((w & ~kHighBits) + kEveryByte * (0x80 - 0x2D)) | w) & kHighBits;
  return below != 0 &&
         (HasByte(w, Delimiter) || HasByte(w, '"') || HasByte(w, '\r') || HasByte(w, '\n'));
}

// Writes `text`, in Windows-1251 or with `oem` in code page 866, at `p` as UTF-8 and returns the
// end; `p` has room for three bytes a character and one more (at least eight for a text of four
// or more). `quoted` gains kQuoted when the text holds a byte that makes a value quoted where
// Delimiter separates the values. Eight ASCII bytes are copied as they are, at once.
template <char Delimiter = ','>
[[gnu::always_inline]] inline char* WriteUtf8(char* p, std::string_view text, uint32_t& quoted,
                                              bool oem = false) {
  const TUtf8Chars& chars = Utf8Chars<Delimiter>(oem);
  const char* s = text.data();
  const size_t n = text.size();
  uint32_t flags = 0;
  auto one = [&](char c) {
    const uint32_t entry = chars[static_cast<uint8_t>(c)];
    std::memcpy(p, &entry, 4);
    p += (entry >> 24) & 7;
    flags |= entry;
  };
  // Four to eight bytes as one word, the bytes behind them zeros.
  if (n >= 4 && n <= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, s, 4);
    std::memcpy(&hi, s + n - 4, 4);
    const uint64_t w = uint64_t{lo} | (uint64_t{hi} << (8 * (n - 4)));
    if ((w & kHighBits) == 0) {
      if (HasQuotedByte<Delimiter>(w)) quoted |= kQuoted;
      std::memcpy(p, &w, 8);  // within the room of three bytes a character and one
      return p + n;
    }
  }
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if ((w & kHighBits) == 0) {
      if (HasQuotedByte<Delimiter>(w)) flags |= kQuoted;
      std::memcpy(p, &w, 8);
      p += 8;
      i += 8;
    } else {
      for (const size_t end = i + 8; i < end; ++i) one(s[i]);
    }
  }
  for (; i < n; ++i) one(s[i]);
  quoted |= flags & kQuoted;
  return p;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is in the machine form already: an optional minus, "0" or digits that do not
// begin with 0, and a point with digits or nothing. One pass, for every number written.
[[gnu::always_inline]] inline bool InMachineForm(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && *p == '-') ++p;
  if (p == end || !IsDigit(*p)) return false;
  if (*p++ == '0' && p != end && *p != '.') return false;
  while (p != end && IsDigit(*p)) ++p;
  if (p == end) return true;
  if (*p++ != '.' || p == end) return false;
  while (p != end && IsDigit(*p)) ++p;
  return p == end;
}

// Output gathered in a buffer and written out in pieces of about this size.
constexpr size_t kFlushSize = 1 << 16;

// The buffer: room asked for before writing, no byte written twice.
class TOutput {
 public:
  explicit TOutput(std::ostream& out) : FOut(out), FData(new char[2 * kFlushSize]) {}

  // A place for `n` more bytes, to be followed by Advance to the end of what was written.
  char* Room(size_t n) {
    if (FCapacity - FSize < n) MakeRoom(n);
    return FData.get() + FSize;
  }
  void Advance(const char* end) { FSize = static_cast<size_t>(end - FData.get()); }

  void Append(std::string_view bytes) {
    char* p = Room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    Advance(p + bytes.size());
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // `text`, in Windows-1251 or with `oem` in code page 866, as UTF-8.
  void AppendUtf8(std::string_view text, bool oem = false) {
    uint32_t quoted = 0;
    Advance(WriteUtf8(Room(3 * text.size() + 1), text, quoted, oem));
  }

  void FlushWhenFull() {
    if (FSize >= kFlushSize) Flush();
  }
  void Flush() {
    FOut.write(FData.get(), static_cast<std::streamsize>(FSize));
    FSize = 0;
  }

 private:
  void MakeRoom(size_t n) {
    Flush();
    if (n <= FCapacity) return;
    FCapacity = std::max(n, 2 * FCapacity);
    FData.reset(new char[FCapacity]);
  }

  std::ostream& FOut;
  std::unique_ptr<char[]> FData;
  size_t FCapacity = 2 * kFlushSize;
  size_t FSize = 0;
};

// Appends Windows-1251 `text` to `out` as UTF-8: for texts made once (keys, lines).
void AppendUtf8(std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + 3 * text.size() + 1);
  uint32_t quoted = 0;
  out.resize(static_cast<size_t>(WriteUtf8(out.data() + at, text, quoted) - out.data()));
}

class TBufferedWriter : public TRecordWriter {
 public:
  explicit TBufferedWriter(std::ostream& out) : FBuffer(out) {}
  ~TBufferedWriter() override { FBuffer.Flush(); }

 protected:
  TOutput FBuffer;
};

class TTableWriter final : public TBufferedWriter {
 public:
  using TBufferedWriter::TBufferedWriter;

  void Row(const std::vector<TCell>& cells) override {
    std::vector<std::string> row;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string_view text = cells[i].Held ? cells[i].Text : std::string_view();
      row.push_back(cells[i].Oem ? morvex::OemToAnsi(std::string(text)) : std::string(text));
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
    FBuffer.Flush();
  }

 protected:
  // Every Windows-1251 byte is one character, so widths are lengths.
  void WriteBegin(const std::vector<std::string>& names) override {
    FNames = names;
    FWidths.clear();
    for (const std::string& n : names) FWidths.push_back(n.size());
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
    FBuffer.AppendUtf8(line);
    FBuffer.Append('\n');
    FBuffer.FlushWhenFull();
  }

  std::vector<std::string> FNames;
  std::vector<size_t> FWidths;
  std::vector<std::vector<std::string>> FRows;
};

// CSV with Delimiter ',', TSV with '\t'.
template <char Delimiter>
class TDelimitedWriter final : public TBufferedWriter {
 public:
  using TBufferedWriter::TBufferedWriter;

  void Row(const std::vector<TCell>& cells) override {
    if (cells.size() == 1 && (!cells[0].Held || cells[0].Text.empty())) {
      FBuffer.Append("\"\"\n");
      return;
    }
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string_view value = cells[i].Held ? cells[i].Text : std::string_view();
      if (IsNumber(i) && !value.empty() && !InMachineForm(value))
        value = MachineNumber(value, FNumber).value_or(value);
      Cell(i, value, cells[i].Oem);
    }
    FBuffer.Append('\n');
    FBuffer.FlushWhenFull();
  }
  void End() override { FBuffer.Flush(); }

 protected:
  void WriteBegin(const std::vector<std::string>& names) override {
    for (size_t i = 0; i < names.size(); ++i) Cell(i, names[i]);
    FBuffer.Append('\n');
  }

 private:
  // The value is written as it is, and written again quoted when it holds a byte that asks
  // for quotes.
  [[gnu::always_inline]] void Cell(size_t i, std::string_view value, bool oem = false) {
    // A delimiter, the value (three bytes a character, one of padding), its quotes, and a
    // quote written twice for every quote in it.
    char* const start = FBuffer.Room(4 * value.size() + 4);
    char* p = start;
    if (i > 0) *p++ = Delimiter;
    uint32_t quoted = 0;
    char* end = WriteUtf8<Delimiter>(p, value, quoted, oem);
    if (quoted) {
      *p++ = '"';
      for (size_t quote; (quote = value.find('"')) != std::string_view::npos;) {
        p = WriteUtf8<Delimiter>(p, value.substr(0, quote + 1), quoted, oem);
        *p++ = '"';
        value.remove_prefix(quote + 1);
      }
      p = WriteUtf8<Delimiter>(p, value, quoted, oem);
      *p++ = '"';
      end = p;
    }
    FBuffer.Advance(end);
  }

  std::string FNumber;
};

// JSON, or with `lines` JSONL.
class TJsonWriter final : public TBufferedWriter {
 public:
  TJsonWriter(std::ostream& out, bool lines) : TBufferedWriter(out), FLines(lines) {}

  void Row(const std::vector<TCell>& cells) override {
    if (!FLines) FBuffer.Append(FRows ? ",\n  {" : "\n  {");
    if (FLines) FBuffer.Append('{');
    ++FRows;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) FBuffer.Append(", ");
      FBuffer.Append(FKeys[i]);
      FBuffer.Append(": ");
      const TCell& cell = cells[i];
      if (!cell.Held) {
        FBuffer.Append("null");
      } else if (!IsNumber(i)) {
        AppendQuoted(FBuffer, cell.Text, cell.Oem);
      } else if (InMachineForm(cell.Text)) {
        FBuffer.Append(cell.Text);
      } else if (std::optional<std::string_view> number = MachineNumber(cell.Text, FNumber)) {
        FBuffer.Append(*number);
      } else if (morvex::TrimView(cell.Text).empty()) {
        FBuffer.Append("null");
      } else {
        AppendQuoted(FBuffer, cell.Text, cell.Oem);
      }
    }
    FBuffer.Append(FLines ? "}\n" : "}");
    FBuffer.FlushWhenFull();
  }
  void End() override {
    if (!FLines) FBuffer.Append(FRows ? "\n]\n" : "]\n");
    FBuffer.Flush();
  }

 protected:
  void WriteBegin(const std::vector<std::string>& names) override {
    FKeys.clear();
    for (const std::string& n : names) {
      FKeys.emplace_back();
      AppendQuoted(FKeys.back(), n);
    }
    if (!FLines) FBuffer.Append('[');
  }

 private:
  static void Put(std::string& out, std::string_view bytes) { out += bytes; }
  static void Put(TOutput& out, std::string_view bytes) { out.Append(bytes); }
  static void PutUtf8(std::string& out, std::string_view text, bool) { AppendUtf8(out, text); }
  static void PutUtf8(TOutput& out, std::string_view text, bool oem) { out.AppendUtf8(text, oem); }

  // Appends the JSON string of `s`, in Windows-1251 or with `oem` in code page 866, as UTF-8 to
  // a text (Windows-1251 only) or the output. The bytes that are escaped are ASCII, which both
  // code pages share.
  template <class TSink>
  static void AppendQuoted(TSink& out, std::string_view s, bool oem = false) {
    Put(out, "\"");
    size_t plain = 0;  // the start of the run that needs no escape
    auto escape = [&](size_t i, std::string_view with) {
      PutUtf8(out, s.substr(plain, i - plain), oem);
      Put(out, with);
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
    PutUtf8(out, s.substr(plain), oem);
    Put(out, "\"");
  }

  const bool FLines;
  std::vector<std::string> FKeys;
  std::string FNumber;
  size_t FRows = 0;
};

}  // namespace

std::unique_ptr<TRecordWriter> MakeRecordWriter(TOutputFormat format, std::ostream& out) {
  switch (format) {
    case TOutputFormat::Table:
      return std::make_unique<TTableWriter>(out);
    case TOutputFormat::Csv:
      return std::make_unique<TDelimitedWriter<','>>(out);
    case TOutputFormat::Tsv:
      return std::make_unique<TDelimitedWriter<'\t'>>(out);
    case TOutputFormat::Json:
      return std::make_unique<TJsonWriter>(out, false);
    case TOutputFormat::Jsonl:
      return std::make_unique<TJsonWriter>(out, true);
  }
  return nullptr;
}

std::optional<std::string_view> MachineNumber(std::string_view text, std::string& scratch) {
  if (InMachineForm(text)) return text;
  text = morvex::TrimView(text);
  std::string_view digits = text;
  const bool minus = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  const size_t mark = digits.find_first_of(".,");
  std::string_view whole = digits.substr(0, mark);
  std::string_view fraction =
      mark == std::string_view::npos ? std::string_view() : digits.substr(mark + 1);
  auto all_digits = [](std::string_view d) { return std::all_of(d.begin(), d.end(), IsDigit); };
  if (whole.size() + fraction.size() == 0 || !all_digits(whole) || !all_digits(fraction))
    return std::nullopt;
  while (!whole.empty() && whole[0] == '0') whole.remove_prefix(1);
  scratch.clear();
  if (minus) scratch += '-';
  if (whole.empty()) scratch += '0';
  scratch += whole;
  if (!fraction.empty()) scratch.append(".").append(fraction);
  return std::string_view(scratch);
}

}  // namespace mxview
