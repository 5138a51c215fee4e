/*
 * Checks the formatting and error types of morvex by comparing finished text. Format is run over a
 * table of inputs, and its argument type is tested for who owns the characters. The error tests
 * then throw through the assertion macros and compare the message, which carries the unit name and
 * the line of the macro.
 */
#include "morvex/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "morvex/text.h"

namespace morvex {
namespace {

// The assertion messages expected below quote this name, so the two must change together.
MX_UNIT("UErrorsTest");

// Format reads left to right and "%%" is used up first: "%%s %s" with "a" gives "%", a plain "s",
// a space, then "a".
TEST(FormatTest, Cases) {
  const std::string cyrillic(u8"Поле"_w);
  struct Case {
    const char* Name;
    std::string Result;
    std::string Expected;
  } cases[] = {
      {"text and number", Format("%s: %d", {"x", 42}), "x: 42"},
      {"in order", Format("%d-%s-%d", {1, "two", 3}), "1-two-3"},
      {"percent sign", Format("100%% of %s", {"it"}), "100% of it"},
      {"double percent before placeholder", Format("%%s %s", {"a"}), "%s a"},
      {"surplus placeholders stay", Format("%s and %s and %d", {"a"}), "a and %s and %d"},
      {"surplus arguments dropped", Format("%s", {"a", "b", 3}), "a"},
      {"no arguments", Format("%s %d", {}), "%s %d"},
      {"other directives stay", Format("%x %5d %s", {"a"}), "%x %5d a"},
      {"trailing percent", Format("50%", {}), "50%"},
      {"int64 minimum", Format("%d", {-9223372036854775807LL - 1}), "-9223372036854775808"},
      {"unsigned", Format("%d", {4000000000U}), "4000000000"},
      {"windows-1251 text", Format(u8"Нет поля \"%s\""_w, {cyrillic}),
       std::string(u8"Нет поля \"Поле\""_w)},
      {"std::string and view", Format("%s%s", {std::string("ab"), std::string_view("cd")}), "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Result, c.Expected);
  }
}

// Number arguments own their digits; a copy must not point into the original's buffer.
TEST(FormatTest, CopiedNumberArgumentsKeepTheirText) {
  std::vector<TFormatArg> args;
  // Growing the vector without a reserve moves earlier arguments to new addresses, which would
  // expose a pointer into the old object.
  for (int i = 0; i < 20; ++i) args.push_back(TFormatArg(1000 + i));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(args[i].Text(), std::to_string(1000 + i));
  TFormatArg copy = args[3];
  // Destroys the originals, so the copy has to answer from its own digits.
  args.clear();
  EXPECT_EQ(copy.Text(), "1003");
  TFormatArg assigned("text");
  assigned = copy;
  EXPECT_EQ(assigned.Text(), "1003");
  const std::string owner = "view";
  assigned = TFormatArg(owner);
  // Equal pointers show that a string argument only refers to its owner, which must outlive it.
  EXPECT_EQ(assigned.Text().data(), owner.data());
}

TEST(ErrorsTest, MessageCodeAndUtf8Rendering) {
  const EMorvexError e(std::string(u8"Ошибка №5"_w), 7, -10);
  EXPECT_EQ(e.Message(), u8"Ошибка №5"_w);
  EXPECT_EQ(e.MessageUtf8(), "Ошибка №5");
  EXPECT_STREQ(e.what(), "Ошибка №5");
  EXPECT_EQ(e.Code(), 7);
  EXPECT_EQ(e.HelpContext(), -10);
  EXPECT_STREQ(e.ClassName(), "EMorvexError");

  const EMorvexError plain("x");
  EXPECT_EQ(plain.Code(), 0);
  EXPECT_EQ(plain.HelpContext(), 0);
}

TEST(ErrorsTest, AssertionsNameTheUnitAndLine) {
  int line = 0;
  try {
    // Must stay directly above the macro, since the expected line is this one plus 1. It also
    // makes line nonzero, so the condition fails.
    line = __LINE__ + 1;
    MX_ASSERT(line == 0);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failure (UErrorsTest, line " + std::to_string(line) + ")");
  }
  try {
    line = __LINE__ + 1;
    MX_ASSERT_MSG(line == 0, u8"Нет вида"_w);
    FAIL() << "no exception";
  } catch (const EMorvexError& e) {
    EXPECT_EQ(e.MessageUtf8(), "Нет вида (UErrorsTest, line " + std::to_string(line) + ")");
  }
  try {
    line = __LINE__ + 1;
    MX_FAIL_ASSERT("Unreachable");
  } catch (const EMorvexError& e) {
    // Caught by the base type, yet the name is that of the thrown class.
    EXPECT_STREQ(e.ClassName(), "EAssertionFailed");
    EXPECT_EQ(e.Message(), "Unreachable (UErrorsTest, line " + std::to_string(line) + ")");
  }
  EXPECT_NO_THROW(MX_ASSERT(line != 0));
}

TEST(ErrorsTest, SysErrorMessageIsTheSystemText) {
  // Tests run in the C locale, whose messages are English.
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(SysErrorMessage(EACCES), "Permission denied");
  // The wording for an unknown number varies between systems, so only its presence is checked.
  EXPECT_FALSE(SysErrorMessage(123456).empty());
}

}  // namespace
}  // namespace morvex
