// plain_loops: the yardsticks of bench/compare, plain loops over the mapped bytes of a
// dBASE file in code page 866 that do what an mxview workload does and print what it prints:
//
//   plain_loops csv FILE                   every record as CSV (mxview --format csv)
//   plain_loops count-range FILE F MIN MAX  records whose integer field F lies in MIN..MAX
//   plain_loops count-text FILE F TEXT      records whose field F holds TEXT (UTF-8) in any
//                                           letter case
//   plain_loops find FILE F VALUE           the index of the first record whose field F is
//                                           VALUE, or an empty line (mxview --find)
//
// They know nothing of views: the header gives the fields, the records are read where they
// lie, text goes through tables of 256 bytes made once. The counts and the look-up copy
// nothing: digits are read and bytes folded to lower case in place, each compared as it is
// read, as a loop written for the one job would.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_tables.h"
#include "morvex/text.h"

namespace {

struct TField {
  std::string Name;
  int Offset = 0, Length = 0;
};

struct TFile {
  const char* Records = nullptr;
  int64_t Count = 0;
  int RecordLength = 0;
  std::vector<TField> Fields;

  const TField& Field(std::string_view name) const {
    for (const TField& f : Fields)
      if (f.Name == name) return f;
    std::fprintf(stderr, "plain_loops: no field %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::exit(1);
  }
};

TFile Open(const char* path) {
  const int fd = open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 32) {
    std::perror(path);
    std::exit(1);
  }
  const char* map = static_cast<const char*>(
      mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0));
  close(fd);
  auto u16 = [&](int at) {
    return static_cast<uint8_t>(map[at]) | static_cast<uint8_t>(map[at + 1]) << 8;
  };
  TFile file;
  const int header_length = u16(8);
  file.RecordLength = u16(10);
  int offset = 1;
  for (int k = 1; k <= (header_length - 33) / 32; ++k) {
    const char* d = map + 32 * k;
    TField f{std::string(d, strnlen(d, 11)), offset, static_cast<uint8_t>(d[16])};
    offset += f.Length;
    file.Fields.push_back(f);
  }
  file.Records = map + header_length;
  file.Count = (st.st_size - header_length) / file.RecordLength;
  return file;
}

std::string_view Trim(const char* p, int length) {
  int first = 0, last = length;
  while (first < last && static_cast<uint8_t>(p[first]) <= 32) ++first;
  while (last > first && static_cast<uint8_t>(p[last - 1]) <= 32) --last;
  return {p + first, static_cast<size_t>(last - first)};
}

// Each code page 866 byte as UTF-8 (its bytes, written four at a time, and their count), and
// as a lower-case Windows-1251 byte, from the library's constant tables (the program loads no
// library).
struct TTables {
  struct TUtf8 {
    char Bytes[4];
    uint8_t Length;
  };
  std::array<TUtf8, 256> Utf8{};
  std::array<char, 256> Lower;
  TTables() {
    for (int b = 0; b < 256; ++b) {
      const uint8_t ansi = b < 0x80 ? b : morvex::detail::kOemToAnsiHigh[b - 0x80];
      const char32_t cp = ansi < 0x80 ? ansi : morvex::detail::kWin1251High[ansi - 0x80];
      TUtf8& u = Utf8[b];
      if (cp < 0x80) {
        u = {{static_cast<char>(cp)}, 1};
      } else if (cp < 0x800) {
        u = {{static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))}, 2};
      } else {
        u = {{static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))},
             3};
      }
      Lower[b] = static_cast<char>(morvex::detail::kAnsiLower[ansi]);
    }
  }
};

// UTF-8 text as Windows-1251 bytes in lower case; a character that code page lacks gives a
// byte no text holds (0).
std::string LowerWin1251(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k)
      cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    const int ansi = morvex::detail::Win1251FromCodePoint(cp);
    out += static_cast<char>(ansi < 0 ? 0 : morvex::detail::kAnsiLower[ansi]);
    i += length;
  }
  return out;
}

// The CSV of every record: each value trimmed, quoted when it holds a comma, a quote, CR or
// LF, converted byte by byte through the table into a buffer written out in large pieces.
int Csv(const TFile& file) {
  const TTables tables;
  constexpr size_t kFlush = 1 << 16;
  // Room for a whole record behind the flush mark: four bytes a field byte and the commas.
  std::vector<char> buffer(kFlush + 4 * static_cast<size_t>(file.RecordLength) + 64);
  char* const begin = buffer.data();
  char* p = begin;
  auto cell = [&](std::string_view text, bool first) {
    if (!first) *p++ = ',';
    bool quote = false;
    for (char c : text) quote |= c == ',' || c == '"' || c == '\r' || c == '\n';
    if (quote) *p++ = '"';
    for (char c : text) {
      if (c == '"') *p++ = '"';
      const TTables::TUtf8& u = tables.Utf8[static_cast<uint8_t>(c)];
      std::memcpy(p, u.Bytes, 4);
      p += u.Length;
    }
    if (quote) *p++ = '"';
  };
  std::string header;
  for (size_t i = 0; i < file.Fields.size(); ++i) {
    if (i > 0) header += ',';
    for (char c : file.Fields[i].Name) {
      const TTables::TUtf8& u = tables.Utf8[static_cast<uint8_t>(c)];
      header.append(u.Bytes, u.Length);
    }
  }
  header += '\n';
  std::fwrite(header.data(), 1, header.size(), stdout);
  for (int64_t r = 0; r < file.Count; ++r) {
    const char* record = file.Records + r * file.RecordLength;
    for (size_t i = 0; i < file.Fields.size(); ++i)
      cell(Trim(record + file.Fields[i].Offset, file.Fields[i].Length), i == 0);
    *p++ = '\n';
    if (static_cast<size_t>(p - begin) >= kFlush) {
      std::fwrite(begin, 1, static_cast<size_t>(p - begin), stdout);
      p = begin;
    }
  }
  std::fwrite(begin, 1, static_cast<size_t>(p - begin), stdout);
  return 0;
}

// The blanks (codes 0 to 32) that pad fixed-width fields.
bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }

// Blanks, an optional minus, digits, blanks: the value read where it lies.
int CountRange(const TFile& file, const TField& f, int64_t min, int64_t max) {
  int64_t count = 0;
  for (int64_t r = 0; r < file.Count; ++r) {
    const char* p = file.Records + r * file.RecordLength + f.Offset;
    const char* const end = p + f.Length;
    while (p < end && IsBlank(*p)) ++p;
    const bool negative = p < end && *p == '-';
    p += negative;
    const char* const digits = p;
    int64_t v = 0;
    for (; p < end && !IsBlank(*p); ++p) v = v * 10 + (*p - '0');
    if (negative) v = -v;
    count += p > digits && v >= min && v <= max;
  }
  std::printf("%lld\n", static_cast<long long>(count));
  return 0;
}

// Each start of the field's bytes compared with the needle through the table of lower-case
// bytes, byte by byte, until the first byte that differs.
int CountText(const TFile& file, const TField& f, std::string_view utf8) {
  const TTables tables;
  const std::string needle = LowerWin1251(utf8);
  const auto* lower = reinterpret_cast<const uint8_t*>(tables.Lower.data());
  const auto* n = reinterpret_cast<const uint8_t*>(needle.data());
  const int length = static_cast<int>(needle.size());
  int64_t count = 0;
  for (int64_t r = 0; r < file.Count && length > 0; ++r) {
    const auto* p =
        reinterpret_cast<const uint8_t*>(file.Records + r * file.RecordLength + f.Offset);
    for (int i = 0; i + length <= f.Length; ++i) {
      if (lower[p[i]] != n[0]) continue;
      int j = 1;
      while (j < length && lower[p[i + j]] == n[j]) ++j;
      if (j == length) {
        ++count;
        break;
      }
    }
  }
  std::printf("%lld\n", static_cast<long long>(count));
  return 0;
}

// The value compared with the field's bytes behind its leading blanks, then only blanks.
int Find(const TFile& file, const TField& f, std::string_view value) {
  for (int64_t r = 0; r < file.Count; ++r) {
    const char* p = file.Records + r * file.RecordLength + f.Offset;
    const char* const end = p + f.Length;
    while (p < end && IsBlank(*p)) ++p;
    if (static_cast<size_t>(end - p) < value.size() ||
        std::memcmp(p, value.data(), value.size()) != 0)
      continue;
    p += value.size();
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) {
      std::printf("%lld\n", static_cast<long long>(r));
      return 0;
    }
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view job = argc > 2 ? argv[1] : "";
  if (job == "csv" && argc == 3) return Csv(Open(argv[2]));
  if (job == "count-range" && argc == 6) {
    const TFile file = Open(argv[2]);
    return CountRange(file, file.Field(argv[3]), std::atoll(argv[4]), std::atoll(argv[5]));
  }
  if (job == "count-text" && argc == 5) {
    const TFile file = Open(argv[2]);
    return CountText(file, file.Field(argv[3]), argv[4]);
  }
  if (job == "find" && argc == 5) {
    const TFile file = Open(argv[2]);
    return Find(file, file.Field(argv[3]), argv[4]);
  }
  std::fputs(
      "usage: plain_loops csv FILE | count-range FILE F MIN MAX | count-text FILE F TEXT | "
      "find FILE F VALUE\n",
      stderr);
  return 2;
}
