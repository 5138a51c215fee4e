/*
 * Builds the bytes of a dBASE file from a TDbfLayout, which a test fills in itself or
 * ParseDbfSource reads from text. DbfImage puts the pieces together in file order: header,
 * descriptors, the 0x0D mark, records and the end mark. Texts stay in Windows-1251 in the layout
 * and are converted only as they are written, so the encoding statement may stand anywhere in the
 * source. The optional header values replace the computed ones without a check against the
 * content, which is how a test gets a file that contradicts itself.
 */
#include "support/dbf_writer.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "morvex/numbers.h"
#include "morvex/text.h"

namespace morvex::testing {

namespace {

// Low byte first, whatever the machine's own order: 161 is stored as 0xA1 0x00. The string must
// already reach past at + 1.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

// The 1 is the flag byte in front of the fields.
uint16_t NaturalRecordLength(const TDbfLayout& layout) {
  size_t n = 1;
  for (const TDbfField& f : layout.Fields) n += f.Length;
  return static_cast<uint16_t>(n);
}

std::vector<std::string> SplitValues(std::string_view text) {
  std::vector<std::string> values;
  size_t start = 0;
  while (true) {
    size_t bar = text.find('|', start);
    // For the last value bar is npos, and the oversized count makes substr take the rest. Empty
    // text therefore gives one empty value, not none.
    values.push_back(Trim(text.substr(start, bar - start)));
    if (bar == std::string_view::npos) return values;
    start = bar + 1;
  }
}

}  // namespace

std::string DbfHeader(uint32_t record_count, uint16_t header_length, uint16_t record_length,
                      uint8_t year, uint8_t month, uint8_t day) {
  std::string h(32, '\0');
  h[0] = 0x03;  // dBASE III without memo
  h[1] = static_cast<char>(year);
  h[2] = static_cast<char>(month);
  h[3] = static_cast<char>(day);
  Put32(h, 4, record_count);
  Put16(h, 8, header_length);
  Put16(h, 10, record_length);
  return h;
}

std::string DbfDescriptor(std::string_view name, char type, uint8_t length, uint8_t decimals) {
  std::string d(32, '\0');
  // Bytes the name does not fill keep their NULs; a name of 11 bytes fills its place and has no
  // NUL behind it.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 11), d.begin());
  d[11] = type;
  d[16] = static_cast<char>(length);
  d[17] = static_cast<char>(decimals);
  return d;
}

std::string DbfRecord(const TDbfLayout& layout, const std::vector<std::string>& values,
                      bool deleted) {
  std::string r(1, deleted ? '*' : ' ');
  for (size_t i = 0; i < layout.Fields.size(); ++i) {
    const TDbfField& f = layout.Fields[i];
    std::string v = i < values.size() ? values[i].substr(0, f.Length) : std::string();
    if (layout.Encoding == TDbfEncoding::Oem866) v = AnsiToOem(v);
    // The subtraction is unsigned, so it relies on the cut above and on a conversion that does not
    // lengthen the value. In a field of length 4, "12" becomes "  12" for type N and "12  " for
    // type C.
    std::string pad(f.Length - v.size(), ' ');
    r += (f.Type == 'N' || f.Type == 'F') ? pad + v : v + pad;
  }
  // A written RecordLength wins over the fields: a larger one adds blanks, a smaller one cuts the
  // last fields.
  r.resize(layout.RecordLength.value_or(NaturalRecordLength(layout)), ' ');
  return r;
}

std::string DbfImage(const TDbfLayout& layout) {
  // Four fields and nothing behind the mark give 32 + 4 * 32 + 1 = 161.
  const uint16_t natural_header =
      static_cast<uint16_t>(32 + 32 * layout.Fields.size() + 1 + layout.AfterFields.size());
  const uint16_t header_length = layout.HeaderLength.value_or(natural_header);
  std::string image =
      DbfHeader(layout.HeaderRecordCount.value_or(static_cast<uint32_t>(layout.Records.size())),
                header_length, layout.RecordLength.value_or(NaturalRecordLength(layout)),
                layout.Year, layout.Month, layout.Day);
  // DbfHeader has set a fixed version and left the driver byte zero, so the layout's own values go
  // in afterwards.
  image[0] = static_cast<char>(layout.Version);
  image[29] = static_cast<char>(layout.LanguageDriver);
  for (const TDbfField& f : layout.Fields)
    image += DbfDescriptor(layout.Encoding == TDbfEncoding::Oem866 ? AnsiToOem(f.Name) : f.Name,
                           f.Type, f.Length, f.Decimals);
  image += '\x0D';
  image += layout.AfterFields;
  // Makes the records start exactly where the header says. A written length below the natural one
  // cuts AfterFields first, then the mark and the descriptors.
  image.resize(header_length, '\0');
  for (size_t i = 0; i < layout.Records.size(); ++i)
    image += DbfRecord(layout, layout.Records[i], layout.Deleted.count(i) != 0);
  if (layout.Terminator) image += '\x1A';
  return image;
}

TDbfLayout ParseDbfSource(std::string_view utf8_text) {
  TDbfLayout layout;
  std::istringstream lines{std::string(utf8_text)};
  std::string line;
  // Skipped lines are counted too, so that the number in a failure matches the source text.
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string text = Utf8ToWin1251(Trim(line));
    auto fail = [&] {
      throw std::runtime_error("line " + std::to_string(number) + ": cannot read \"" + line + "\"");
    };
    if (text.empty() || text[0] == '#') continue;
    const size_t space = text.find(' ');
    const std::string keyword = text.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : Trim(text.substr(space));
    if (keyword == "encoding") {
      if (rest == "cp866")
        layout.Encoding = TDbfEncoding::Oem866;
      else if (rest == "windows-1251")
        layout.Encoding = TDbfEncoding::Win1251;
      else
        fail();
    } else if (keyword == "field") {
      std::istringstream words(rest);
      TDbfField f;
      std::string type, length, decimals = "0";
      int32_t len = 0, dec = 0;
      if (!(words >> f.Name >> type >> length)) fail();
      // Without a fourth word the stream is already at its end and the extraction leaves the "0"
      // in place.
      words >> decimals;
      // Both numbers must fit the single byte each has in the descriptor, and a field of length 0
      // is refused.
      if (type.size() != 1 || !TryStrToInt(length, len) || len < 1 || len > 255 ||
          !TryStrToInt(decimals, dec) || dec < 0 || dec > 255)
        fail();
      f.Type = type[0];
      f.Length = static_cast<uint8_t>(len);
      f.Decimals = static_cast<uint8_t>(dec);
      layout.Fields.push_back(f);
    } else if (keyword == "record" || keyword == "deleted") {
      // Taken before the push, the size is the index this record is about to get: after two
      // records, 2.
      if (keyword == "deleted") layout.Deleted.insert(layout.Records.size());
      // The number of values is not compared with the fields; DbfRecord leaves missing ones blank
      // and ignores the surplus.
      layout.Records.push_back(SplitValues(rest));
    } else {
      fail();
    }
  }
  return layout;
}

}  // namespace morvex::testing
