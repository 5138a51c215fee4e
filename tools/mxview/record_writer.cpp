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
// their count in bits 24 to 26, and in bit 31 whether a CSV value holding the byte is quoted
// (comma, quote, CR, LF, which both code pages share).
constexpr uint32_t kQuoted = 1u << 31;

using TUtf8Chars = std::array<uint32_t, 256>;

TUtf8Chars MakeUtf8Chars(bool oem) {
  TUtf8Chars t{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string ansi = oem ? morvex::OemToAnsi(std::string(1, c)) : std::string(1, c);
    const std::string utf8 = morvex::Win1251ToUtf8(ansi);
    uint32_t entry = static_cast<uint32_t>(utf8.size()) << 24;
    for (size_t k = 0; k < utf8.size(); ++k)
      entry |= static_cast<uint32_t>(static_cast<uint8_t>(utf8[k])) << (8 * k);
    if (c == ',' || c == '"' || c == '\r' || c == '\n') entry |= kQuoted;
    t[b] = entry;
  }
  return t;
}
// Made when the program starts, so that a conversion asks for no initialisation.
const TUtf8Chars kUtf8Chars = MakeUtf8Chars(false);
const TUtf8Chars kOemUtf8Chars = MakeUtf8Chars(true);

// The table of a cell's code page.
const TUtf8Chars& CharsOf(const TCell& cell) { return cell.Oem ? kOemUtf8Chars : kUtf8Chars; }

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Whether one of the eight bytes of `w` is `c`.
constexpr bool HasByte(uint64_t w, char c) {
  const uint64_t x = w ^ (kEveryByte * static_cast<uint8_t>(c));
  return ((x - kEveryByte) & ~x & kHighBits) != 0;
}

// Whether one of eight ASCII bytes asks for quotes. They all lie below '-' (0x2D), which
// digits, letters, '.' and '-' do not: a word without such a byte is tested no further.
constexpr bool HasQuotedByte(uint64_t w) {
  const uint64_t below = ~(((w & ~kHighBits) + kEveryByte * (0x80 - 0x2D)) | w) & kHighBits;
  return below != 0 && (HasByte(w, ',') || HasByte(w, '"') || HasByte(w, '\r') || HasByte(w, '\n'));
}

// Writes `text`, in the code page of `chars`, at `p` as UTF-8 and returns the end; `p` has room
// for three bytes a character and one more (at least eight for a text of four or more).
// `quoted` gains kQuoted when the text holds a byte that makes a CSV value quoted. Eight ASCII
// bytes are copied as they are, at once.
[[gnu::always_inline]] inline char* WriteUtf8(char* p, std::string_view text, uint32_t& quoted,
                                              const TUtf8Chars& chars = kUtf8Chars) {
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
      if (HasQuotedByte(w)) quoted |= kQuoted;
      std::memcpy(p, &w, 8);  // within the room of three bytes a character and one
      return p + n;
    }
  }
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if ((w & kHighBits) == 0) {
      if (HasQuotedByte(w)) flags |= kQuoted;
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
  // `text` as UTF-8, in Windows-1251 or in the code page of `chars`.
  void AppendUtf8(std::string_view text, const TUtf8Chars& chars = kUtf8Chars) {
    uint32_t quoted = 0;
    Advance(WriteUtf8(Room(3 * text.size() + 1), text, quoted, chars));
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

  // Every Windows-1251 byte is one character, so widths are lengths.
  void Begin(const std::vector<std::string>& names) override {
    FNames = names;
    FWidths.clear();
    for (const std::string& n : names) FWidths.push_back(n.size());
  }

  void Row(const std::vector<TCell>& cells) override {
    std::vector<std::string> row;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string_view text = cells[i].Held ? cells[i].Text : std::string_view();
      row.push_back(cells[i].Oem ? morvex::OemToAnsi(text) : std::string(text));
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

class TCsvWriter final : public TBufferedWriter {
 public:
  using TBufferedWriter::TBufferedWriter;

  void Begin(const std::vector<std::string>& names) override {
    for (size_t i = 0; i < names.size(); ++i) Cell(i, names[i], kUtf8Chars);
    FBuffer.Append('\n');
  }
  void Row(const std::vector<TCell>& cells) override {
    for (size_t i = 0; i < cells.size(); ++i)
      Cell(i, cells[i].Held ? cells[i].Text : std::string_view(), CharsOf(cells[i]));
    FBuffer.Append('\n');
    FBuffer.FlushWhenFull();
  }
  void End() override { FBuffer.Flush(); }

 private:
  // The value is written as it is, and written again quoted when it holds a byte that asks
  // for quotes.
  [[gnu::always_inline]] void Cell(size_t i, std::string_view value, const TUtf8Chars& chars) {
    // A comma, the value (three bytes a character, one of padding), its quotes, and a quote
    // written twice for every quote in it.
    char* const start = FBuffer.Room(4 * value.size() + 4);
    char* p = start;
    if (i > 0) *p++ = ',';
    uint32_t quoted = 0;
    char* end = WriteUtf8(p, value, quoted, chars);
    if (quoted) {
      *p++ = '"';
      for (size_t quote; (quote = value.find('"')) != std::string_view::npos;) {
        p = WriteUtf8(p, value.substr(0, quote + 1), quoted, chars);
        *p++ = '"';
        value.remove_prefix(quote + 1);
      }
      p = WriteUtf8(p, value, quoted, chars);
      *p++ = '"';
      end = p;
    }
    FBuffer.Advance(end);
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
    FBuffer.Append('[');
  }
  void Row(const std::vector<TCell>& cells) override {
    FBuffer.Append(FRows++ ? ",\n  {" : "\n  {");
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) FBuffer.Append(", ");
      FBuffer.Append(FKeys[i]);
      FBuffer.Append(": ");
      if (cells[i].Held)
        AppendQuoted(FBuffer, cells[i].Text, CharsOf(cells[i]));
      else
        FBuffer.Append("null");
    }
    FBuffer.Append('}');
    FBuffer.FlushWhenFull();
  }
  void End() override {
    FBuffer.Append(FRows ? "\n]\n" : "]\n");
    FBuffer.Flush();
  }

 private:
  static void Put(std::string& out, std::string_view bytes) { out += bytes; }
  static void Put(TOutput& out, std::string_view bytes) { out.Append(bytes); }
  static void PutUtf8(std::string& out, std::string_view text, const TUtf8Chars&) {
    AppendUtf8(out, text);
  }
  static void PutUtf8(TOutput& out, std::string_view text, const TUtf8Chars& chars) {
    out.AppendUtf8(text, chars);
  }

  // Appends the JSON string of `s`, in Windows-1251 or in the code page of `chars`, as UTF-8 to
  // a text (Windows-1251 only) or the output. The bytes that are escaped are ASCII, which both
  // code pages share.
  template <class TSink>
  static void AppendQuoted(TSink& out, std::string_view s, const TUtf8Chars& chars = kUtf8Chars) {
    Put(out, "\"");
    size_t plain = 0;  // the start of the run that needs no escape
    auto escape = [&](size_t i, std::string_view with) {
      PutUtf8(out, s.substr(plain, i - plain), chars);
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
    PutUtf8(out, s.substr(plain), chars);
    Put(out, "\"");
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
