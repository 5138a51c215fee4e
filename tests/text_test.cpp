/*
 * Checks the text helpers at the level of single bytes: conversions between Windows-1251, UTF-8,
 * UTF-16 and code page 866, letter case, comparison, trimming, folded search, Base64 and SQL
 * escaping. Many tests walk a table of cases, with SCOPED_TRACE telling which row failed. Others
 * go through all 256 byte values, or through random texts from a fixed seed, and compare the
 * result with a slow, plain computation made in the test. Literals with the _w suffix hold
 * Windows-1251, so an index into them counts characters as well as bytes.
 */
#include "morvex/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/folded_search.h"
#include "foundation/sql_escape.h"
#include "morvex/base64.h"
#include "morvex/errors.h"

namespace morvex {
namespace {

// Takes int codes because a braced list of char would refuse values such as 0xA8 as narrowing
// where char is signed. Zero bytes are kept, since the string grows by characters and not from a C
// string.
std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += static_cast<char>(c);
  return s;
}

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// A letter is a byte whose two case forms differ, so signs without a pair, such as µ, do not
// count.
bool IsLetter(char c) { return AnsiUpperChar(c) != AnsiLowerChar(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every Cyrillic letter of code page 866 and the other characters both pages have.
constexpr std::string_view kSharedText =
    u8"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя"
    u8"ЄєЇїЎў№¤°·\u00A0 0123456789 AZaz !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"_w;

TEST(TextLiteralTest, StoresWindows1251Bytes) {
  EXPECT_EQ(std::string(u8"Ёж№ A"_w), Bytes({0xA8, 0xE6, 0xB9, 0x20, 0x41}));
}

TEST(TextCodecTest, Win1251AndUtf8) {
  struct Case {
    const char* Name;
    std::string Ansi;
    std::string Utf8;
  } cases[] = {
      {"ascii", "Field_1 <x>", "Field_1 <x>"},
      {"cyrillic", std::string(u8"Привет, ёжик"_w), "Привет, ёжик"},
      {"capital yo", Byte(0xA8), "Ё"},
      {"numero sign", Byte(0xB9), "№"},
      {"euro", Byte(0x88), "€"},
      {"no-break space", Byte(0xA0), "\u00A0"},
      {"unassigned 0x98", Byte(0x98), "\xC2\x98"},
      {"empty", "", ""},
  };
  // Each row is checked in both directions, so only lossless pairs belong in this table. Even the
  // unassigned byte 0x98 has a partner, U+0098, written C2 98 in UTF-8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Win1251ToUtf8(c.Ansi), c.Utf8);
    EXPECT_EQ(Utf8ToWin1251(c.Utf8), c.Ansi);
  }
}

TEST(TextCodecTest, EveryByteRoundTripsThroughUtf8AndUtf16) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToWin1251(Win1251ToUtf8(all)), all);
  EXPECT_EQ(WideToWin1251(Win1251ToWide(all)), all);
  // These two lines tie the routes together: going through UTF-8 and going straight to UTF-16 must
  // give the same text.
  EXPECT_EQ(Utf8ToWide(Win1251ToUtf8(all)), Win1251ToWide(all));
  EXPECT_EQ(WideToUtf8(Win1251ToWide(all)), Win1251ToUtf8(all));
}

TEST(TextCodecTest, BrokenOrForeignUtf8BecomesQuestionMarks) {
  struct Case {
    const char* Name;
    std::string Utf8;
    std::string Ansi;
  } cases[] = {
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       "a??b"},
      {"overlong three bytes", "\xE0\x80\xAF", "???"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"stray continuation",
       "\x80"
       "A",
       "?A"},
      {"truncated at end", "A\xD0", "A?"},
      {"truncated before ascii",
       "\xE2\x82"
       "A",
       "?A"},
      {"truncated before letter", "\xE2\x82\xD0\x96", std::string("?") + Byte(0xC6)},
      {"invalid bytes", "\xFE\xFF", "??"},
      {"emoji", "\xF0\x9F\x98\x80!", "?!"},
      {"cjk", "\xE4\xB8\xAD", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Utf8ToWin1251(c.Utf8), c.Ansi);
  }
}

TEST(TextCodecTest, Utf16SurrogatesAndReplacements) {
  const std::u16string emoji = u"x\U0001F600y";
  EXPECT_EQ(WideToUtf8(emoji), "x\xF0\x9F\x98\x80y");
  EXPECT_EQ(Utf8ToWide("x\xF0\x9F\x98\x80y"), emoji);
  // A surrogate pair is one character, so it becomes one question mark, not two.
  EXPECT_EQ(WideToWin1251(emoji), "x?y");

  // Half a pair has no UTF-8 form: it becomes U+FFFD, the bytes EF BF BD, or a question mark in
  // Windows-1251.
  const std::u16string lone_high = {u'a', 0xD800, u'b'};
  const std::u16string lone_low = {0xDC00};
  EXPECT_EQ(WideToUtf8(lone_high),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToUtf8(lone_low), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToWin1251(lone_high), "a?b");

  EXPECT_EQ(Utf8ToWide("a\xC0\xAF"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));
  // The accented é is not reduced to a plain e; it is replaced like the Chinese character.
  EXPECT_EQ(WideToWin1251(u"\u4E2D\u00E9"), "??");
  EXPECT_EQ(Win1251ToWide(u8"Ёё№"_w), u"Ёё№");
}

// The small letters are split in code page 866: up to 0xAF they lie 0x40 below their Windows-1251
// codes, from 0xE0 on only 0x10. The rows for п and р stand on the two sides of that gap.
TEST(OemTextTest, KnownCharacters) {
  struct Case {
    int Oem;
    int Ansi;
  } cases[] = {
      {0x80, 0xC0},  // А
      {0x9F, 0xDF},  // Я
      {0xA0, 0xE0},  // а
      {0xAF, 0xEF},  // п
      {0xE0, 0xF0},  // р
      {0xEF, 0xFF},  // я
      {0xF0, 0xA8},  // Ё
      {0xF1, 0xB8},  // ё
      {0xFC, 0xB9},  // №
      {0xFF, 0xA0},  // no-break space
      {0xF8, 0xB0},  // °
      {0x41, 0x41},  // A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Oem);
    EXPECT_EQ(OemToAnsi(Byte(c.Oem)), Byte(c.Ansi));
    EXPECT_EQ(AnsiToOem(Byte(c.Ansi)), Byte(c.Oem));
  }
}

// Tested in one direction only, since several signs share a substitute: both 0xC4 and 0xCD become
// a minus and can't be told apart afterwards.
TEST(OemTextTest, BoxDrawingBecomesLookAlikes) {
  // ─ │ ┼ ═ ║ ╬ ░ █ √ ■
  EXPECT_EQ(OemToAnsi(Bytes({0xC4, 0xB3, 0xC5, 0xCD, 0xBA, 0xCE, 0xB0, 0xDB, 0xFB, 0xFE})),
            "-|+-|+????");
}

TEST(OemTextTest, SharedCharactersRoundTrip) {
  const std::string oem = AnsiToOem(kSharedText);
  EXPECT_EQ(OemToAnsi(oem), kSharedText);
  // The text has a question mark of its own, so the test compares where the first one stands; an
  // earlier one would be a substitute.
  EXPECT_EQ(oem.find('?'), kSharedText.find('?'));

  // Both conversions work on the same buffer, the second on what the first left. Each character is
  // one byte in either page, so the size stays.
  std::string in_place = oem;
  OemToAnsiInPlace(in_place.data(), in_place.size());
  EXPECT_EQ(in_place, kSharedText);
  AnsiToOemInPlace(in_place.data(), in_place.size());
  EXPECT_EQ(in_place, oem);
}

// A substitute for a missing character must never read back as a letter or a digit: a
// letter or digit may only come out of a conversion that the other direction undoes.
TEST(OemTextTest, SubstitutesAreNeverLettersOrDigits) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string ansi = OemToAnsi(Byte(b));
    if (IsLetter(ansi[0]) || IsDigit(ansi[0])) {
      EXPECT_EQ(AnsiToOem(ansi), Byte(b));
    }
    // The other direction. If the euro sign 0x88 were replaced by E, it would read back as the
    // letter E, which is not 0x88, and the check would fail.
    const std::string oem = AnsiToOem(Byte(b));
    const std::string back = OemToAnsi(oem);
    if (IsLetter(back[0]) || IsDigit(back[0])) {
      EXPECT_EQ(back, Byte(b));
    }
  }
}

TEST(AnsiCaseTest, LetterPairsOfThePage) {
  // The two strings run in parallel: each position holds the two forms of one letter, so a pair
  // added to one has to be added to the other at the same place.
  const std::string upper =
      std::string(u8"ABCXYZ АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ ЂЃЉЊЌЋЏЎЈҐЄІЇЅ"_w);
  const std::string lower =
      std::string(u8"abcxyz абвгдеёжзийклмнопрстуфхцчшщъыьэюя ђѓљњќћџўјґєіїѕ"_w);
  EXPECT_EQ(AnsiUpperCase(lower), upper);
  EXPECT_EQ(AnsiLowerCase(upper), lower);
  EXPECT_EQ(AnsiUpperCase(upper), upper);
  EXPECT_EQ(AnsiLowerCase(lower), lower);

  std::string s = lower;
  AnsiUpperInPlace(s);
  EXPECT_EQ(s, upper);
  AnsiLowerInPlace(s);
  EXPECT_EQ(s, lower);
  // Index 10 is г and Г, after six Latin letters, a blank and three Cyrillic letters.
  EXPECT_EQ(AnsiUpperChar(lower[10]), upper[10]);
  EXPECT_EQ(AnsiLowerChar(upper[10]), lower[10]);
}

TEST(AnsiCaseTest, NonLettersStayAsTheyAre) {
  const std::string others = std::string(u8"0129 !?_~№°·€«»—µ"_w) + Byte(0x98) + Byte(0xA0);
  EXPECT_EQ(AnsiUpperCase(others), others);
  EXPECT_EQ(AnsiLowerCase(others), others);
}

TEST(AsciiCaseTest, OnlyAsciiCapitalsChange) {
  EXPECT_EQ(AsciiLowerCase(u8"FieldName Поле_Z"_w), u8"fieldname Поле_z"_w);
  EXPECT_TRUE(SameAsciiText("LimXML", "limxml"));
  EXPECT_TRUE(SameAsciiText("", ""));
  EXPECT_FALSE(SameAsciiText("lim", "limx"));
  // The codes of [ and { differ by 0x20, just as those of a capital and its small letter do, so
  // folding by that bit alone would make them equal.
  EXPECT_FALSE(SameAsciiText("a[", "A{"));
  EXPECT_FALSE(SameAsciiText(u8"Поле"_w, u8"поле"_w));
}

// Results are exactly -1, 0 or 1, and each row is also checked with its sides swapped. Ё is a
// letter of its own between Е and Ж, though its byte 0xA8 lies below that of А: "ЕЖ" comes before
// "ЁА" because the first letters already decide.
TEST(AnsiCompareTextTest, Cases) {
  struct Case {
    std::string_view A;
    std::string_view B;
    int Expected;
  } cases[] = {
      {"abc", "ABC", 0},
      {u8"Ёлка"_w, u8"ёЛКА"_w, 0},
      {"", "", 0},
      {"", "a", -1},
      {"ab", "abc", -1},
      {"ABC", "abd", -1},
      {"b", "A", 1},
      {"Z", "a1", 1},
      {"9", "a", -1},
      {"!", "0", -1},
      {" ", "0", -1},
      {"z", u8"а"_w, -1},
      {u8"Я"_w, "z", 1},
      {u8"е"_w, u8"Ё"_w, -1},
      {u8"ё"_w, u8"Ж"_w, -1},
      {u8"ЕЖ"_w, u8"ЁА"_w, -1},
      {u8"Юла"_w, u8"яблоко"_w, -1},
      {u8"Иванов"_w, u8"ИВАНОВА"_w, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Win1251ToUtf8(c.A) + " vs " + Win1251ToUtf8(c.B));
    EXPECT_EQ(AnsiCompareText(c.A, c.B), c.Expected);
    EXPECT_EQ(AnsiCompareText(c.B, c.A), -c.Expected);
  }
}

// The collation keys sorted maps: it has to be a total order whose equality is equality of
// the upper-case forms.
TEST(AnsiCompareTextTest, TotalOrderConsistentWithUpperCase) {
  std::vector<std::string> chars;
  for (int b = 0; b < 256; ++b) chars.push_back(Byte(b));
  for (const std::string& a : chars) {
    for (const std::string& b : chars) {
      int ab = AnsiCompareText(a, b);
      // ASSERT stops at the first bad pair; with 65536 pairs, EXPECT could bury it in output.
      ASSERT_EQ(ab == 0, AnsiUpperCase(a) == AnsiUpperCase(b))
          << static_cast<int>(static_cast<uint8_t>(a[0])) << " "
          << static_cast<int>(static_cast<uint8_t>(b[0]));
      ASSERT_EQ(ab, -AnsiCompareText(b, a));
      ASSERT_TRUE(ab >= -1 && ab <= 1);
    }
  }
}

TEST(AnsiCompareTextTest, AlphabetOrder) {
  auto position = [](std::string_view s, const std::vector<std::string>& sorted) {
    return std::find(sorted.begin(), sorted.end(), std::string(s)) - sorted.begin();
  };
  std::vector<std::string> sorted;
  for (int b = 0; b < 256; ++b) sorted.push_back(Byte(b));
  // The stable sort keeps bytes that compare equal in the order of their codes, so A stands before
  // a and the positions found below are fixed.
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return AnsiCompareText(a, b) < 0;
  });
  const std::string_view cyrillic = u8"АБВГҐЃДЂЕЁЄЖЗЅИІЇЙЈКЌЛЉМНЊОПРСТЋУЎФХЦЧЏШЩЪЫЬЭЮЯ"_w;
  const std::string_view ordered[] = {"0", "9", "A", "Z", cyrillic.substr(0, 1)};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(position(ordered[i], sorted), position(ordered[i + 1], sorted)) << i;
  for (std::string_view symbol : {"~", " ", "\x01", "\xA0", "\xB9"})
    EXPECT_LT(position(symbol, sorted), position("0", sorted));
  // Takes neighbours of the alphabet, such as Г and Ґ, and expects a strict step between them,
  // then checks that the capital equals its own small letter.
  for (size_t i = 0; i + 1 < cyrillic.size(); ++i) {
    SCOPED_TRACE(Win1251ToUtf8(cyrillic.substr(i, 2)));
    EXPECT_EQ(AnsiCompareText(cyrillic.substr(i, 1), cyrillic.substr(i + 1, 1)), -1);
    EXPECT_EQ(AnsiCompareText(cyrillic.substr(i, 1), AnsiLowerCase(cyrillic.substr(i, 1))), 0);
  }
}

// The result is the difference of the first unequal bytes, taken as unsigned: 0xE0 against a gives
// 224 - 97 = 127. When one text begins the other, it is the difference of the lengths, so ""
// against "abc" gives -3.
TEST(CompareStrTest, Cases) {
  struct Case {
    std::string A;
    std::string B;
    int Expected;
  } cases[] = {
      {"abc", "abc", 0},
      {"a", "b", -1},
      {"b", "a", 1},
      {"a", "A", 'a' - 'A'},
      {Byte(0xE0), "a", 0xE0 - 'a'},
      {"ab", "a", 1},
      {"", "abc", -3},
      {"abc", "abd", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.A + " vs " + c.B);
    EXPECT_EQ(CompareStr(c.A, c.B), c.Expected);
  }
}

// Every code up to 32 is cut at both ends, zero included, and blanks inside the text stay. The
// second row passes its length because the literal begins with a zero byte.
TEST(TrimTest, Cases) {
  struct Case {
    std::string In;
    std::string Out;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {std::string("\0\x01x\x20", 4), "x"},
      {"   ", ""},
      {"", ""},
      {"x", "x"},
      // Codes above 127 are no blanks, the no-break space included.
      {"\xA0"
       "x\xA0",
       "\xA0"
       "x\xA0"},
      {std::string(u8" Ёж "_w), std::string(u8"Ёж"_w)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(TrimView(c.In), c.Out);
    EXPECT_EQ(Trim(c.In), c.Out);
  }
}

// Texts of every length up to three words, of blanks, ASCII and other bytes in runs, as the
// conversions and the trim take them word by word: the same as byte by byte.
TEST(TextByWordsTest, ConversionsAndTrimAsByteByByte) {
  // A fixed seed gives the same texts on every run, so a failing round can be repeated. The
  // lengths go from 0 to 24 bytes.
  std::mt19937 random(11);
  const char pool[] = {' ', '\0', '\t', 'a', '7', ',', '"', '\x80', '\xA0', '\xE0', '\xFF'};
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 25, ' ');
    for (char& c : text) c = pool[random() % sizeof pool];
    SCOPED_TRACE(testing::PrintToString(text));
    std::string oem_by_byte, ansi_by_byte;
    for (char c : text) {
      oem_by_byte += OemToAnsi(std::string(1, c));
      ansi_by_byte += AnsiToOem(std::string(1, c));
    }
    ASSERT_EQ(OemToAnsi(text), oem_by_byte);
    ASSERT_EQ(AnsiToOem(text), ansi_by_byte);
    // Starts with other content to show that the call replaces it and does not append.
    std::string assigned = "old";
    AssignOemToAnsi(assigned, text);
    ASSERT_EQ(assigned, oem_by_byte);
    // The casts matter: as a signed char 0xA0 is negative and would count as a blank. In a text of
    // blanks alone first reaches last, the second loop has nothing to do, and the expected view is
    // empty.
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    ASSERT_EQ(TrimView(text), std::string_view(text).substr(first, last - first));
  }
}

// Patterns searched in texts as byte maps turn them, without turning them: found exactly when
// the mapped text holds the pattern, for texts shorter and longer than a word, patterns at the
// very end, first bytes that one byte, two bytes or many bytes map to, and bytes that make
// the word masks mark more than they should.
TEST(TextByWordsTest, FoldedSearchFindsWhatTheMappedTextHolds) {
  const TByteMap oem_upper = ComposedMap(kOemToAnsiMap, kAnsiUpperMap);
  // Map is a reference, so oem_upper has to be a named object that lives as long as the table.
  struct TMap {
    const char* Name;
    const TByteMap& Map;
  };
  const TMap maps[] = {{"866 to capitals", oem_upper},
                       {"capitals", kAnsiUpperMap},
                       {"866", kOemToAnsiMap},
                       {"the same bytes", kSameByteMap}};
  // Cyrillic letters of both cases in both code pages, Latin ones, bytes next to each other in
  // value; the texts also hold zeros and blanks.
  const std::string pool =
      std::string(u8"ЛЕНлен"_w) + Bytes({0xAB, 0x8B, 0xA5, 'a', 'b', 0x01, 0x02, 0x00, ' '});
  std::mt19937 random(5);
  for (const TMap& m : maps) {
    SCOPED_TRACE(m.Name);
    for (int round = 0; round < 20000; ++round) {
      std::string pattern(1 + random() % 3, ' ');
      // Leaves out the last two bytes of the pool, the zero and the blank, so patterns never hold
      // them while texts do.
      for (char& c : pattern) c = pool[random() % (pool.size() - 2)];
      // The pattern has to be in mapped form, because it is compared with mapped text: under the
      // capitals map an a would never be found, so it becomes A.
      for (char& c : pattern) c = static_cast<char>(m.Map[static_cast<uint8_t>(c)]);
      std::string text(random() % 30, ' ');
      for (char& c : text) c = pool[random() % pool.size()];
      // For each place the last byte that maps to the pattern's byte wins. Under the capitals map
      // an A is therefore written as a, and the search has to fold it to find it.
      if (round % 7 == 0 && text.size() >= pattern.size())  // the pattern at the very end
        for (size_t j = 0; j < pattern.size(); ++j)
          for (int b = 0; b < 256; ++b)
            if (m.Map[b] == static_cast<uint8_t>(pattern[j]))
              text[text.size() - pattern.size() + j] = static_cast<char>(b);
      // The reference result: map the whole text, then use an ordinary find.
      std::string mapped = text;
      for (char& c : mapped) c = static_cast<char>(m.Map[static_cast<uint8_t>(c)]);
      SCOPED_TRACE(testing::PrintToString(pattern) + " in " + testing::PrintToString(text));
      ASSERT_EQ(TFoldedSearch(pattern, m.Map).Found(text),
                mapped.find(pattern) != std::string::npos);
    }
  }
  // An empty pattern is found nowhere, unlike with std::string::find, which reports it at 0. That
  // is why the random patterns above have at least one byte and this case stands apart.
  EXPECT_FALSE(TFoldedSearch("", kSameByteMap).Found("abc"));
  EXPECT_FALSE(TFoldedSearch().Found("abc"));
}

// Inputs of one, two and three bytes cover two, one and no padding signs. The row of high bytes
// yields both / and +, the two signs in which Base64 alphabets differ.
TEST(Base64Test, EncodesAndDecodes) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg=="},
      {"two bytes", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"rfc sample", "foobar", "Zm9vYmFy"},
      {"high bytes and NUL", Bytes({0x00, 0xFF, 0xFE, 0x3E, 0x3F}), "AP/+Pj8="},
      {"cyrillic login", std::string(u8"Мир"_w), "zOjw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(EncodeBase64(c.Bytes), c.Text);
    EXPECT_EQ(DecodeBase64(c.Text), c.Bytes);
  }
}

TEST(Base64Test, DecodingSkipsLineBreaksAndRefusesForeignText) {
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(DecodeBase64("Zm8"), "fo");  // padding left out
  // In order: a sign outside the alphabet, text after the padding, a lone character whose 6 bits
  // can't fill a byte, the same after a full group, and the minus of the URL alphabet.
  for (const char* bad : {"Zm9v!", "Zg==Zg==", "Z", "Zm9vY", "Zm-v"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(DecodeBase64(bad), EConvertError);
  }
}

// Zero, line feed, carriage return and 0x1A become a backslash with 0, n, r or Z; quotes and
// backslashes get a backslash in front. The C++ literals double each backslash, so the expected
// "it\\'s" is it\'s. The row with the zero byte passes its length, 6, or the text would end after
// a.
TEST(MyEscapeTest, Cases) {
  struct Case {
    std::string In;
    std::string Out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"it's", "it\\'s"},
      {"\"q\" \\ '", "\\\"q\\\" \\\\ \\'"},
      {std::string("a\0b\n\r\x1A", 6), "a\\0b\\n\\r\\Z"},
      // Tabs, other control codes and the bytes of letters stay as they are.
      {std::string("\t\x01") + std::string(u8"Ёж"_w),
       std::string("\t\x01") + std::string(u8"Ёж"_w)},
      // A backslash at the end cannot swallow the closing quote.
      {"x\\", "x\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(myEscape(c.In), c.Out);
  }
}

}  // namespace
}  // namespace morvex
