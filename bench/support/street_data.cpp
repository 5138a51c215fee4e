/*
 * Builds a dBASE file of street records by arithmetic alone, carrying no generator state from
 * record to record. WriteStreetFile writes the header, then for each record takes the key from
 * TIds and the texts from StreetRecordValues. Those texts come from Draw, a hash of record number
 * and salt, which division and remainder cut into separate choices.
 */
#include "support/street_data.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include "morvex/text.h"

namespace morvex::bench {

namespace {

// Names of the register; the last six hold «лен».
constexpr std::array<std::string_view, 36> kStreetNames = {
    "Мира",       "Садовая",       "Советская",     "Гагарина", "Пушкина",        "Лермонтова",
    "Набережная", "Центральная",   "Молодёжная",    "Школьная", "Лесная",         "Полевая",
    "Заречная",   "Октябрьская",   "Комсомольская", "Кирова",   "Чехова",         "Первомайская",
    "Матросова",  "Горького",      "Строителей",    "Рабочая",  "Южная",          "Северная",
    "Луговая",    "Новая",         "Ёлочная",       "Речная",   "Чкалова",        "Фрунзе",
    "Ленина",     "Ленинградская", "Зеленая",       "Оленья",   "Зеленодольская", "Тюленина"};
constexpr std::array<std::string_view, 6> kStreetKinds = {"ул.", "пр-т", "пер.",
                                                          "б-р", "ш.",   "пл."};
constexpr std::array<std::string_view, 3> kStreetOrdinals = {"1-я ", "2-я ", "3-я "};
constexpr std::array<std::string_view, 3> kHouseLetters = {"а", "б", "в"};

// The language driver byte of a dBASE header and its value for code page 866.
constexpr size_t kLanguageDriverAt = 29;
constexpr char kLanguageDriverOem866 = 0x65;

// A well-mixed 64-bit value of (i, salt): each attribute of a record draws its own.
uint64_t Draw(int64_t i, uint64_t salt) {
  // Salts 1 to 5 belong to street, house, amount, date and code; a new attribute needs its own, or
  // its values move in step with another's. The arithmetic wraps modulo 2^64.
  uint64_t z = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + salt * 0xD1B54A32D192ED03ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string Win(std::string_view utf8) { return Utf8ToWin1251(utf8); }

std::string Street(int64_t i) {
  // Each divisor steps over the choices already made: 10, then 10 * 3 ordinals = 30, then 30 * 36
  // names = 1080, so they must follow the array sizes. A draw of 1150 gives «2-я Советская пр-т».
  const uint64_t d = Draw(i, 1);
  std::string street;
  if (d % 10 == 0) street += kStreetOrdinals[(d / 10) % kStreetOrdinals.size()];
  street += kStreetNames[(d / 30) % kStreetNames.size()];
  street += ' ';
  street += kStreetKinds[(d / 1080) % kStreetKinds.size()];
  return Win(street);
}

std::string House(int64_t i) {
  const uint64_t d = Draw(i, 2);
  const std::string number = std::to_string(1 + (d / 100) % 150);
  // The last two digits pick the form, so the bounds below are cumulative percentages. A draw of
  // 20172 has form 72 and number 1 + 201 % 150 = 52, giving 52/2.
  const uint64_t shape = d % 100;
  if (shape < 55) return number;
  if (shape < 70) return number + Win(kHouseLetters[(d / 20000) % kHouseLetters.size()]);
  if (shape < 82) return number + "/" + std::to_string(1 + (d / 20000) % 9);
  if (shape < 90) return number + Win("к") + std::to_string(1 + (d / 20000) % 4);
  if (shape < 95) return number + " " + Win(kHouseLetters[(d / 20000) % kHouseLetters.size()]);
  return Win("стр. ") + std::to_string(1 + (d / 20000) % 12);
}

std::string Amount(int64_t i) {
  const uint64_t cents = Draw(i, 3) % 10'000'000;
  std::string fraction = std::to_string(cents % 100);
  // Keeps two decimals: 1205 cents become 12.05, not 12.5.
  if (fraction.size() < 2) fraction.insert(0, 1, '0');
  return std::to_string(cents / 100) + "." + fraction;
}

std::string Date(int64_t i) {
  const uint64_t d = Draw(i, 4);
  if (d % 50 == 0) return {};
  // Days stop at 28, so the day drawn exists in every month.
  const uint64_t year = 2015 + (d / 50) % 10, month = 1 + (d / 500) % 12, day = 1 + (d / 6000) % 28;
  return std::to_string(year * 10000 + month * 100 + day);
}

}  // namespace

testing::TDbfLayout StreetFileLayout() {
  testing::TDbfLayout layout;
  layout.Fields = {{"id", 'N', 8},         {"street", 'C', 30}, {"house", 'C', 8},
                   {"amount", 'N', 12, 2}, {"date", 'D', 8},    {"code", 'N', 3}};
  layout.Encoding = testing::TDbfEncoding::Oem866;
  return layout;
}

// The order must match Fields in StreetFileLayout. Only the key comes from id; the other values
// depend on i.
std::vector<std::string> StreetRecordValues(int64_t i, int64_t id) {
  return {std::to_string(id), Street(i), House(i),
          Amount(i),          Date(i),   std::to_string(Draw(i, 5) % 21)};
}

namespace {

// The key of record i of n in the order asked for. Shuffled: i times a step coprime to n,
// modulo n, which visits every key once and scatters neighbours far apart.
class TIds {
 public:
  TIds(int64_t n, TIdOrder order) : FCount(n), FOrder(order) {
    // Starts near 0.618 n and climbs to the first step that shares no factor with n: for n = 10, 6
    // becomes 7, and the shuffled keys begin 1, 8, 5, 2.
    FStep = std::max<int64_t>(1, n * 0.6180339887);
    while (std::gcd(FStep, std::max<int64_t>(n, 1)) != 1) ++FStep;
  }
  int64_t operator()(int64_t i) const {
    switch (FOrder) {
      case TIdOrder::Descending:
        return FCount - i;
      case TIdOrder::Shuffled:
        // The 128-bit product cannot overflow before the remainder is taken; the count must be
        // above 0 here.
        return static_cast<int64_t>((static_cast<unsigned __int128>(i) * FStep) % FCount) + 1;
      default:
        return i + 1;
    }
  }

 private:
  int64_t FCount;
  TIdOrder FOrder;
  int64_t FStep = 1;
};

}  // namespace

void WriteStreetFile(const std::string& path, int32_t records, TIdOrder order) {
  testing::TDbfLayout layout = StreetFileLayout();
  // The header and descriptors alone: the records follow one by one.
  layout.HeaderRecordCount = static_cast<uint32_t>(records);
  layout.Terminator = false;
  std::string header = testing::DbfImage(layout);
  header[kLanguageDriverAt] = kLanguageDriverOem866;

  const TIds ids(records, order);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (int32_t i = 0; i < records && out; ++i) {
    const std::string record = testing::DbfRecord(layout, StreetRecordValues(i, ids(i)));
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  out.put('\x1A');
  // Closing flushes the buffer, so a write error that shows only then is still caught by the test
  // below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace morvex::bench
