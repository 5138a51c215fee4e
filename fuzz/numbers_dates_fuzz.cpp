// Number and date texts: the parsers against reference readings written here from their
// contracts, limit bounds read through the creation of limits, and date patterns through
// FormatDateTime, TryStrToDateFmt and the date calculated field.
//
// Input: one byte that picks the check (and, with its bit 7, a regional decimal point instead
// of the comma), then the text; the date checks take their date or pattern split from the
// front of the text as they say.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "morvex/datetime.h"
#include "morvex/factory.h"
#include "morvex/numbers.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace morvex::fuzz {
namespace {

// --- Reference readings --------------------------------------------------------------------

bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// [sign] digits, within [min, max].
std::optional<__int128> RefInteger(std::string_view s, __int128 min, __int128 max) {
  s = Trimmed(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > max + 1) return std::nullopt;  // past both ends
  }
  if (negative) v = -v;
  if (v < min || v > max) return std::nullopt;
  return v;
}

// A real number text taken apart: [sign] int [mark frac] [e [sign] digits], the mark being the
// regional one or the point.
struct TRefNumber {
  bool Negative = false;
  std::string Int, Frac;
  int64_t Exponent = 0;  // capped far beyond anything that decides a value
  std::string CText;     // the text as strtod in the C locale reads it
};

std::optional<TRefNumber> RefScan(std::string_view s, char mark) {
  s = Trimmed(s);
  TRefNumber n;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.Negative = s[i++] == '-';
  while (i < s.size() && IsDigit(s[i])) n.Int += s[i++];
  bool has_mark = false;
  if (i < s.size() && (s[i] == mark || s[i] == '.')) {
    has_mark = true;
    ++i;
    while (i < s.size() && IsDigit(s[i])) n.Frac += s[i++];
  }
  if (n.Int.empty() && n.Frac.empty()) return std::nullopt;
  std::string exponent;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size() || !IsDigit(s[i])) return std::nullopt;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      exponent += s[i];
      if (n.Exponent < 1'000'000'000'000) n.Exponent = n.Exponent * 10 + (s[i] - '0');
    }
    if (negative) n.Exponent = -n.Exponent;
  }
  if (i != s.size()) return std::nullopt;
  n.CText = (n.Negative ? "-" : "") + n.Int + (has_mark ? "." : "") + n.Frac;
  if (!exponent.empty()) n.CText += (n.Exponent < 0 ? "e-" : "e") + exponent;
  return n;
}

// The exact decimal value in ten-thousandths, rounded half to even; none outside int64.
std::optional<int64_t> RefCurrency(const TRefNumber& n) {
  std::string digits = n.Int + n.Frac;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return 0;
  const int64_t shift = n.Exponent - static_cast<int64_t>(n.Frac.size()) + 4;
  const int64_t len = static_cast<int64_t>(digits.size());
  const __int128 limit = n.Negative ? (__int128{1} << 63) : (__int128{1} << 63) - 1;
  __int128 v = 0;
  auto push = [&](int digit) {
    v = v * 10 + digit;
    return v <= limit;
  };
  if (shift >= 0) {
    if (len + shift > 20) return std::nullopt;
    for (char c : digits)
      if (!push(c - '0')) return std::nullopt;
    for (int64_t k = 0; k < shift; ++k)
      if (!push(0)) return std::nullopt;
  } else {
    const int64_t keep = len + shift;  // digits in front of the point of value * 10^4
    if (keep > 20) return std::nullopt;
    for (int64_t k = 0; k < keep; ++k)
      if (!push(digits[k] - '0')) return std::nullopt;
    if (keep >= 0) {
      const int dropped = digits[keep] - '0';
      const bool rest = digits.find_first_not_of('0', keep + 1) != std::string::npos;
      if ((dropped > 5 || (dropped == 5 && (rest || (v & 1)))) && ++v > limit) return std::nullopt;
    }
  }
  return static_cast<int64_t>(n.Negative ? -v : v);
}

template <class T>
void CheckReal(bool parsed, T got, const std::optional<TRefNumber>& ref, const char* what) {
  if (!ref) {
    if (parsed) Finding(std::string(what) + " read a text that is no number");
    return;
  }
  errno = 0;
  const T want = sizeof(T) == sizeof(float) ? std::strtof(ref->CText.c_str(), nullptr)
                                            : std::strtod(ref->CText.c_str(), nullptr);
  if (std::isinf(want)) {
    if (parsed) Finding(std::string(what) + " read an overflowing number");
    return;
  }
  if (!parsed) Finding(std::string(what) + " refused a number");
  // Underflow gives zero with the sign; a subnormal result may also come out exactly.
  const bool tiny = want == 0 || std::fpclassify(want) == FP_SUBNORMAL;
  if (std::memcmp(&got, &want, sizeof(T)) == 0) return;
  if (tiny && got == 0 && std::signbit(got) == ref->Negative) return;
  Finding(std::string(what) + " read another value than the correctly rounded one");
}

// --- Checks --------------------------------------------------------------------------------

void CheckIntegers(std::string_view text) {
  int32_t v32 = 12345;
  const bool ok32 = TryStrToInt(text, v32);
  const auto ref32 = RefInteger(text, INT32_MIN, INT32_MAX);
  if (ok32 != ref32.has_value() || (ok32 && v32 != *ref32) || (!ok32 && v32 != 12345))
    Finding("TryStrToInt differs from the reference reading");
  int64_t v64 = 12345;
  const bool ok64 = TryStrToInt64(text, v64);
  const auto ref64 = RefInteger(text, INT64_MIN, INT64_MAX);
  if (ok64 != ref64.has_value() || (ok64 && v64 != *ref64) || (!ok64 && v64 != 12345))
    Finding("TryStrToInt64 differs from the reference reading");
}

void CheckReals(std::string_view text) {
  const auto ref = RefScan(text, RegionalSettings().DecimalSeparator);
  double d = 0;
  CheckReal(TryStrToFloat(text, d), d, ref, "TryStrToFloat");
  float f = 0;
  CheckReal(TryStrToSingle(text, f), f, ref, "TryStrToSingle");

  TCurrency c;
  c.Raw = 77;
  const bool ok = TryStrToCurr(text, c);
  const std::optional<int64_t> want = ref ? RefCurrency(*ref) : std::nullopt;
  if (ok != want.has_value() || (ok && c.Raw != *want) || (!ok && c.Raw != 77))
    Finding("TryStrToCurr differs from the exact decimal reading");
  if (ok) {
    TCurrency back;
    if (!TryStrToCurr(CurrToStr(c), back) || back.Raw != c.Raw)
      Finding("CurrToStr does not read back to the same currency");
  }
}

// The view that limits and date fields are made for: the fixed file, nothing else.
IMorvex& FixedView() {
  static TComPtr<IMorvex> view = [] {
    TComPtr<IXmlNode> node =
        CreateDOMDocument(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable"/></morvex>)")
            ->DocumentElement();
    NodeOrDie(node.Get(), "table")->SetAttribute("file", FixedDbfFile());
    return Supports<IMorvex>(OskanFactory().CreateFromNode(node.Get()));
  }();
  return *view;
}

// The part of a text that an attribute can hold: XML has no NUL character.
std::string_view AttributeText(std::string_view text) { return text.substr(0, text.find('\0')); }

TComPtr<IMorvexLimit> MakeLimit(const char* xml, const char* attribute, std::string_view value) {
  TComPtr<IXmlNode> element = CreateDOMDocument(xml)->DocumentElement();
  element->SetAttribute(attribute, value);
  const bool init_field = true;
  return Supports<IMorvexLimit>(CreateChild(element.Get(), &FixedView(), &init_field));
}

// The integer bound: blank is no bound; an integer text (a sign and digits) is read exactly,
// within int64; any other text with both marks read as points, rounded half to even, within
// int64; and the limit passes exactly the records with that id (and those without an id,
// which pass by default).
void CheckIntBound(std::string_view text) {
  text = AttributeText(text);
  std::optional<int64_t> want;
  const std::string_view trimmed = Trimmed(text);
  bool blank = trimmed.empty();
  const size_t sign = !blank && (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  const bool integer = trimmed.size() > sign &&
                       trimmed.find_first_not_of("0123456789", sign) == std::string_view::npos;
  if (integer) {
    if (auto v = RefInteger(trimmed, INT64_MIN, INT64_MAX)) want = static_cast<int64_t>(*v);
  } else if (!blank) {
    std::string points(trimmed);
    for (char& c : points)
      if (c == ',') c = '.';
    if (auto ref = RefScan(points, '.')) {
      const double v = std::nearbyint(std::strtod(ref->CText.c_str(), nullptr));  // half even
      if (v >= -0x1p63 && v < 0x1p63) want = static_cast<int64_t>(v);
    }
  }
  TComPtr<IMorvexLimit> limit;
  try {
    limit = MakeLimit(R"(<limit class="MX.IntLimit" field="id"/>)", "eq", text);
  } catch (const EConvertError&) {
    if (blank || want) Finding("IntLimit refused a bound that is a number");
    return;
  }
  if (!blank && !want) Finding("IntLimit took a bound that is no number");
  IMorvex& mx = FixedView();
  const TFieldId id = mx.FieldIdByName(u"id");
  for (int32_t pos = 0; pos < mx.RecordCount(); ++pos) {
    const TRecId rec = mx.RecIdByIdx(pos);
    int64_t value;
    const bool has = GetInt64FieldValue(&mx, rec, id, value);
    if (limit->Meets(rec) != (!has || blank || value == *want))
      Finding("IntLimit passes another record than its bound says");
  }
}

// Single and currency bounds: a bound is a number exactly when its text, with the first point
// and the first comma made the regional mark, is one for the parser of its type.
void CheckRealBounds(std::string_view text) {
  text = AttributeText(text);
  std::string marked(text);
  for (char c : {'.', ','})
    if (size_t p = marked.find(c); p != std::string::npos)
      marked[p] = RegionalSettings().DecimalSeparator;
  const bool blank = Trimmed(text).empty();
  float f;
  TCurrency c;
  const struct {
    const char* Xml;
    bool Number;
  } kinds[] = {{R"(<limit class="MX.SingleLimit" field="amount"/>)", TryStrToSingle(marked, f)},
               {R"(<limit class="MX.CurrencyLimit" field="amount"/>)", TryStrToCurr(marked, c)}};
  for (const auto& kind : kinds) {
    for (const char* attribute : {"min", "max", "eq"}) {
      TComPtr<IMorvexLimit> limit;
      try {
        limit = MakeLimit(kind.Xml, attribute, text);
      } catch (const EConvertError&) {
        if (blank || kind.Number) Finding("a real limit refused a bound that is a number");
        continue;
      }
      if (!blank && !kind.Number) Finding("a real limit took a bound that is no number");
      IMorvex& mx = FixedView();
      for (int32_t pos = 0; pos < mx.RecordCount(); ++pos) limit->Meets(mx.RecIdByIdx(pos));
    }
  }
}

// Front byte: the day number of the date (int32 from four bytes), its time of day from the
// next two; the rest is the pattern.
void CheckFormat(std::string_view text) {
  if (text.size() < 6) return;
  int32_t day;
  std::memcpy(&day, text.data(), 4);
  const uint16_t part = static_cast<uint8_t>(text[4]) | static_cast<uint8_t>(text[5]) << 8;
  TDateTime dt;
  dt.Value = day + (day < 0 ? -1 : 1) * (part / 65536.0);
  const std::string_view pattern = text.substr(6);
  FormatDateTime(pattern, dt);
  DateToStr(dt);
  DateTimeToStr(dt);
  TDateTime back;
  TryStrToDateFmt(FormatDateTime(pattern, dt), pattern, back);
}

// Front byte: the length of the text to read; the rest is the pattern.
void CheckParse(std::string_view text) {
  if (text.empty()) return;
  const size_t n = std::min<size_t>(static_cast<uint8_t>(text[0]), text.size() - 1);
  const std::string_view value = text.substr(1, n);
  const std::string_view pattern = text.substr(1 + n);
  TDateTime dt;
  dt.Value = 1234.5;
  if (!TryStrToDateFmt(value, pattern, dt)) {
    if (dt.Value != 1234.5) Finding("TryStrToDateFmt changed the date and failed");
    return;
  }
  int y, m, d;
  DecodeDate(dt, y, m, d);
  TDateTime check;
  if (!TryEncodeDate(y, m, d, check)) Finding("TryStrToDateFmt gave a date that does not exist");
}

// Patterns made of a day, a month and a four-digit year, each followed by a separator that is
// no digit: every date of years 1..9999 reads back as itself.
void CheckRoundTrip(std::string_view text) {
  if (text.size() < 5) return;
  static constexpr const char* kDay[] = {"d", "dd"};
  static constexpr const char* kMonth[] = {"m", "mm"};
  static constexpr const char* kOrder[][3] = {{"D", "M", "Y"}, {"Y", "M", "D"}, {"M", "D", "Y"}};
  static constexpr const char kSeparators[] = "./- ,_";
  const uint8_t shape = static_cast<uint8_t>(text[0]);
  int32_t day;
  std::memcpy(&day, text.data() + 1, 4);
  const int32_t span = 3652059;  // days of years 1..9999
  TDateTime first;
  TryEncodeDate(1, 1, 1, first);
  TDateTime dt;
  dt.Value = first.Value + static_cast<double>((static_cast<int64_t>(day) % span + span) % span);
  std::string pattern;
  for (int k = 0; k < 3; ++k) {
    const char letter = kOrder[shape % 3][k][0];
    if (letter == 'D') pattern += kDay[shape >> 2 & 1];
    if (letter == 'M') pattern += kMonth[shape >> 3 & 1];
    if (letter == 'Y') pattern += "yyyy";
    if (k < 2) pattern += kSeparators[(shape >> (4 + k)) % (sizeof(kSeparators) - 1)];
  }
  const std::string formatted = FormatDateTime(pattern, dt);
  TDateTime back;
  if (!TryStrToDateFmt(formatted, pattern, back) || back.Value != dt.Value)
    Finding("\"" + formatted + "\" does not read back by \"" + pattern + "\"");
}

// A date field with the text as its pattern over the fixed file's text and day-number dates,
// read for every record and written back for the first.
void CheckDateField(std::string_view text) {
  const char* const kFields[] = {
      R"(<field class="MX.DateCalcField" name="d" source="paid"/>)",
      R"(<field class="MX.DateCalcField" name="d" source="daynum" date-type="tarn1"/>)",
      R"(<field class="MX.DateCalcField" name="d" source="daynum"/>)",
  };
  const char* const kAttributes[] = {"inner-format", "outer-format", "outer-format"};
  for (size_t k = 0; k < std::size(kFields); ++k) {
    TComPtr<IXmlNode> node =
        CreateDOMDocument(std::string(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable"/>)"
                                      "<calc-fields>") +
                          kFields[k] + "</calc-fields></morvex>")
            ->DocumentElement();
    NodeOrDie(node.Get(), "table")->SetAttribute("file", FixedDbfFile());
    NodeOrDie(node.Get(), "calc-fields/field")->SetAttribute(kAttributes[k], text);
    TComPtr<IMorvex> mx;
    RunInput([&] { mx = Supports<IMorvex>(OskanFactory().CreateFromNode(node.Get())); },
             IsDocumentedDefinitionAssertion);
    if (!mx) continue;
    RunInput([&] {
      ReadAll(*mx);
      const TFieldId d = mx->FieldIdByName(u"d");
      std::string value;
      if (mx->RecordCount() == 0 || !GetFieldValue(mx.Get(), mx->RecIdByIdx(0), d, value)) return;
      mx->EditRec(mx->RecIdByIdx(0));
      mx->SetFieldValue(d, TVariant(value));
      mx->CancelChanges();
    });
  }
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  if (size == 0) return 0;
  using TCheck = void (*)(std::string_view);
  static constexpr TCheck kChecks[] = {CheckIntegers, CheckReals, CheckIntBound,  CheckRealBounds,
                                       CheckFormat,   CheckParse, CheckRoundTrip, CheckDateField};
  TRegionalSettings settings;
  if (data[0] & 0x80) settings.DecimalSeparator = '.';
  TRegionalSettingsScope scope(settings);
  const std::string_view text = AsText(data + 1, size - 1);
  RunInput([&] { kChecks[(data[0] & 0x7F) % std::size(kChecks)](text); });
  return 0;
}
