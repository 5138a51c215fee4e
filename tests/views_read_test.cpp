// Reading through a view and chains of views: identifiers, positions, names, values, keys.
#include <gtest/gtest.h>

#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "support/memory_table.h"
#include "support/test_children.h"
#include "views/empty_table.h"
#include "views/morvex.h"

namespace morvex {
namespace {

using testing::MakeTable;
using testing::TLambdaCalcField;

TComPtr<TMorvex> MakeView(TComPtr<IMorvex> base, TComPtr<IMorvexTable> table,
                          std::vector<TComPtr<ICalcField>> calcs = {}) {
  TComPtr<TMorvex> mx = MakeObj<TMorvex>();
  mx->Assemble(std::move(base), std::move(table), calcs);
  return mx;
}

std::string Text(IMorvex* mx, TRecId rec, TFieldId fld) {
  std::string s;
  EXPECT_TRUE(mx->GetFieldValue(rec, fld, vtString, &s));
  return s;
}

std::string NarrowName(IMorvex* mx, TFieldId fld) { return WideToWin1251(mx->FieldName(fld)); }

TComPtr<ICalcField> ConstField(std::string name, std::string value) {
  return MakeObj<TLambdaCalcField>(std::move(name),
                                   [value](TRecId) { return std::optional<std::string>(value); });
}

// A view without base over a table of 3 records and 2 fields, with one calculated field.
class SingleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mx = MakeView(nullptr,
                  MakeTable({"ID", std::string(u8"Улица"_w)},
                            {{"1", std::string(u8"Ленина"_w)}, {"2", ""}, {"3", "Main"}}),
                  {ConstField("calc", "c")});
  }
  TComPtr<TMorvex> mx;
};

TEST_F(SingleViewTest, IdentifiersAndCounts) {
  EXPECT_EQ(mx->Level(), 1);
  EXPECT_EQ(mx->FieldCount(), 3);
  EXPECT_EQ(mx->RecordCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mx->FieldIdByIdx(i), 16777216 + i);
    EXPECT_EQ(mx->RecIdByIdx(i), 16777216 + i);
    EXPECT_EQ(mx->FieldIdxById(16777216 + i), i);
    EXPECT_EQ(mx->RecIdxById(16777216 + i), i);
  }
  TFieldId fld;
  EXPECT_FALSE(mx->GetFieldIdByIdx(3, fld));
  EXPECT_FALSE(mx->GetFieldIdByIdx(-1, fld));
  int32_t idx;
  // An own-level identifier whose ordinal is beyond the own fields, and other levels.
  EXPECT_FALSE(mx->GetFieldIdxById(MakeCompoundId(1, 3), idx));
  EXPECT_FALSE(mx->GetFieldIdxById(MakeCompoundId(2, 0), idx));
  EXPECT_FALSE(mx->GetRecIdxById(MakeCompoundId(1, 3), idx));
  EXPECT_FALSE(mx->GetRecIdxById(mxEditRecNew, idx));
  EXPECT_FALSE(mx->GetRecIdxById(mxEditRecNone, idx));
}

TEST_F(SingleViewTest, NamesAreLowerCaseAndFoundInAnyCase) {
  EXPECT_EQ(NarrowName(mx.Get(), mx->FieldIdByIdx(0)), "id");
  EXPECT_EQ(NarrowName(mx.Get(), mx->FieldIdByIdx(1)), u8"улица"_w);
  EXPECT_EQ(mx->FieldIdByName(u"Id"), mx->FieldIdByIdx(0));
  EXPECT_EQ(mx->FieldIdByName(u"УЛИЦА"), mx->FieldIdByIdx(1));
  EXPECT_EQ(mx->FieldIdByName(u"ruid"), mxfRecName);
  EXPECT_EQ(mx->FieldIdByName(u"rec_time"), mxfRecTime);
  EXPECT_EQ(mx->FieldName(mxfRecName), u"ruid");
  EXPECT_EQ(mx->FieldName(mxfRecTime), u"rec_time");
  TFieldId fld;
  EXPECT_FALSE(mx->GetFieldIdByName(u"RUID", fld));  // not the pseudo-field, and no such field
  std::u16string name;
  EXPECT_FALSE(mx->GetFieldName(mxfRecId, name));
  EXPECT_FALSE(mx->GetFieldName(-4, name));
}

TEST_F(SingleViewTest, FailingFormsCarryTheirMessages) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"FieldName", [&] { mx->FieldName(-4); },
       std::string(u8"TMorvex.FieldName: не могу найти поле с идентификатором -4"_w)},
      {"FieldIdByIdx", [&] { mx->FieldIdByIdx(7); },
       std::string(u8"TMorvex.FieldIdByIdx: Не могу найти поле № 7"_w)},
      {"FieldIdByName", [&] { mx->FieldIdByName(u"нет"); },
       std::string(u8"TMorvex.FieldIdByName: Не могу найти поле \"нет\""_w)},
      {"FieldIdxById", [&] { mx->FieldIdxById(MakeCompoundId(1, 9)); },
       std::string(u8"TMorvex.FieldIdxById: Не могу найти поле "_w) +
           FieldIdToStr(MakeCompoundId(1, 9))},
      {"RecIdByIdx", [&] { mx->RecIdByIdx(3); },
       std::string(u8"TMorvex.RecIdByIdx: Не могу найти запись № 3"_w)},
      {"RecIdxById", [&] { mx->RecIdxById(mxEditRecNew); },
       std::string(u8"TMorvex.RecIdxById: Не могу найти запись "_w) + RecIdToStr(mxEditRecNew)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no failure";
    } catch (const EMorvexError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(SingleViewTest, ValuesInEveryType) {
  TRecId r0 = mx->RecIdByIdx(0), r1 = mx->RecIdByIdx(1);
  TFieldId id = mx->FieldIdByIdx(0), street = mx->FieldIdByIdx(1), calc = mx->FieldIdByIdx(2);
  int32_t i = 0;
  EXPECT_TRUE(mx->GetFieldValue(r0, id, vtInteger, &i));
  EXPECT_EQ(i, 1);
  EXPECT_EQ(Text(mx.Get(), r0, street), u8"Ленина"_w);
  EXPECT_EQ(Text(mx.Get(), r1, calc), "c");
  std::u16string w;
  EXPECT_TRUE(mx->GetFieldValue(r0, street, vtWideString, &w));
  EXPECT_EQ(w, u"Ленина");
  EXPECT_FALSE(mx->GetFieldValue(r0, street, vtInteger, &i));  // text is no number
  // A missing value: false for the fast form, an empty text for the variant form.
  std::string s;
  EXPECT_FALSE(mx->GetFieldValue(r1, street, vtString, &s));
  TVariant v = mx->FieldValue(r1, street);
  EXPECT_EQ(v.VarType(), varString);
  EXPECT_EQ(VarToStr(v), "");
  // Pseudo-fields: the record identifier without any check, the table's "ruid".
  EXPECT_TRUE(mx->GetFieldValue(123456, mxfRecId, vtString, &s));
  EXPECT_EQ(s, "123456");
  EXPECT_TRUE(mx->GetFieldValue(r1, mxfRecName, vtInteger, &i));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(mx->GetFieldValue(MakeCompoundId(2, 0), mxfRecName, vtInteger, &i));
  EXPECT_FALSE(mx->GetFieldValue(r0, -4, vtString, &s));
  EXPECT_FALSE(mx->GetFieldValue(r0, MakeCompoundId(1, 3), vtString, &s));
  // The new record belongs to the table only when the view may add records.
  EXPECT_FALSE(mx->GetFieldValue(mxEditRecNew, id, vtString, &s));
}

TEST_F(SingleViewTest, RecIdByKeyScansAndLooksUpRuid) {
  TFieldId id = mx->FieldIdByIdx(0), street = mx->FieldIdByIdx(1);
  EXPECT_EQ(mx->RecIdByKey(id, TVariant(int32_t{2})), mx->RecIdByIdx(1));
  EXPECT_EQ(mx->RecIdByKey(id, TVariant("3")), mx->RecIdByIdx(2));
  EXPECT_EQ(mx->RecIdByKey(street, TVariant("Main")), mx->RecIdByIdx(2));
  // No match, and values that cannot be compared with the key, give -2.
  EXPECT_EQ(mx->RecIdByKey(id, TVariant(int32_t{9})), -2);
  EXPECT_EQ(mx->RecIdByKey(street, TVariant(int32_t{5})), -2);
  TRecId rec;
  TVariant nine(int32_t{9});
  EXPECT_FALSE(mx->GetRecIdByKey(id, vtVariant, &nine, rec));
  std::string ruid = "2";
  EXPECT_TRUE(mx->GetRecIdByKey(mxfRecName, vtString, &ruid, rec));
  EXPECT_EQ(rec, mx->RecIdByIdx(2));
  ruid = "7";
  EXPECT_FALSE(mx->GetRecIdByKey(mxfRecName, vtString, &ruid, rec));
}

// A scan compares a text key with each text value as the two wide texts compare, whatever the
// key's form: a key with a character that Windows-1251 lacks finds no text, not even the "?"
// it would become in Windows-1251.
TEST(ViewReadTest, ScanByTextKeyInEveryForm) {
  TComPtr<TMorvex> mx =
      MakeView(nullptr, MakeTable({"a"}, {{"?"}, {"x"}, {std::string(u8"Ленина"_w)}, {"7"}}));
  const TFieldId a = mx->FieldIdByIdx(0);
  struct TCase {
    const char* name;
    TVariant key;
    int32_t position;  // -1: not found
  };
  const TCase cases[] = {
      {"wide", TVariant(u"Ленина"), 2},
      {"narrow", TVariant(std::string(u8"Ленина"_w)), 2},
      {"other letter case", TVariant(std::string(u8"ленина"_w)), -1},
      {"a character Windows-1251 lacks", TVariant(u"\u4E2D"), -1},
      {"question mark", TVariant("?"), 0},
      {"number against texts", TVariant(7.0), 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mx->RecIdByKey(a, c.key), c.position < 0 ? -2 : mx->RecIdByIdx(c.position));
  }
}

// A table that parses a ruid without a range check, as the dBASE and XML tables do.
class TUncheckedRuidTable : public testing::TMemoryTable {
 public:
  TUncheckedRuidTable() : TMemoryTable({"a"}, {{std::string("x")}}) {}
  bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) override {
    return TryStrToInt(WideToWin1251(ruid), rec_idx);
  }
};

TEST(ViewReadTest, RuidNamingNoRecordIsNotFound) {
  TComPtr<TMorvex> mx = MakeView(nullptr, MakeObj<TUncheckedRuidTable>());
  EXPECT_EQ(mx->RecIdByKey(mxfRecName, TVariant("0")), mx->RecIdByIdx(0));
  EXPECT_EQ(mx->RecIdByKey(mxfRecName, TVariant("7")), -2);
  EXPECT_EQ(mx->RecIdByKey(mxfRecName, TVariant("-1")), -2);
}

TEST(ViewReadTest, CalculatedFieldHidesTableFieldOfSameName) {
  TComPtr<TMorvex> mx =
      MakeView(nullptr, MakeTable({"A", "B"}, {{"a0", "b0"}}), {ConstField("b", "calc")});
  EXPECT_EQ(mx->FieldCount(), 2);
  EXPECT_EQ(Text(mx.Get(), mx->RecIdByIdx(0), mx->FieldIdByIdx(1)), "calc");
  EXPECT_EQ(mx->FieldIdByName(u"B"), mx->FieldIdByIdx(1));
}

TEST(ViewReadTest, ViewOverEmptyTable) {
  TComPtr<TMorvex> mx = MakeView(nullptr, MakeObj<TEmptyTable>(), {ConstField("x", "1")});
  EXPECT_EQ(mx->FieldCount(), 1);
  EXPECT_EQ(mx->RecordCount(), 0);
}

// A chain: bottom (level 1, 10 records), middle (level 2, 2 own records), top (level 3, 1).
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({std::to_string(i), "n" + std::to_string(i)});
    bottom = MakeView(nullptr, MakeTable({"id", "name"}, rows));
    middle = MakeView(bottom, MakeTable({"name", "extra"}, {{"m0", "e0"}, {"m1", ""}}),
                      {ConstField("mid", "M")});
    top = MakeView(middle, MakeTable({"Extra"}, {{"t0"}}));
  }
  TComPtr<TMorvex> bottom, middle, top;
};

TEST_F(ChainTest, LevelsCountsAndPositions) {
  EXPECT_EQ(bottom->Level(), 1);
  EXPECT_EQ(middle->Level(), 2);
  EXPECT_EQ(top->Level(), 3);
  EXPECT_EQ(middle->RecordCount(), 12);
  EXPECT_EQ(top->RecordCount(), 13);
  // Base records first, in the base's order, then own records.
  EXPECT_EQ(middle->RecIdByIdx(9), MakeCompoundId(1, 9));
  EXPECT_EQ(middle->RecIdByIdx(10), MakeCompoundId(2, 0));
  EXPECT_EQ(top->RecIdByIdx(12), MakeCompoundId(3, 0));
  EXPECT_EQ(top->RecIdByIdx(11), MakeCompoundId(2, 1));
  EXPECT_EQ(middle->RecIdxById(MakeCompoundId(1, 4)), 4);
  EXPECT_EQ(top->RecIdxById(MakeCompoundId(2, 1)), 11);
  EXPECT_EQ(top->RecIdxById(MakeCompoundId(3, 0)), 12);
  // Own fields first, then the base's: top "extra" | middle "name" "extra" "mid" | bottom.
  EXPECT_EQ(middle->FieldCount(), 5);
  EXPECT_EQ(top->FieldCount(), 6);
  EXPECT_EQ(top->FieldIdByIdx(0), MakeCompoundId(3, 0));
  EXPECT_EQ(top->FieldIdByIdx(1), MakeCompoundId(2, 0));
  EXPECT_EQ(top->FieldIdByIdx(4), MakeCompoundId(1, 0));
  EXPECT_EQ(top->FieldIdxById(MakeCompoundId(1, 1)), 5);
  // A name is found in the own fields first, then down the chain.
  EXPECT_EQ(top->FieldIdByName(u"extra"), MakeCompoundId(3, 0));
  EXPECT_EQ(top->FieldIdByName(u"mid"), MakeCompoundId(2, 2));
  EXPECT_EQ(top->FieldIdByName(u"ID"), MakeCompoundId(1, 0));
  EXPECT_EQ(NarrowName(top.Get(), MakeCompoundId(1, 1)), "name");
}

TEST_F(ChainTest, ValuesComeFromWhereTheRecordLives) {
  TFieldId top_extra = MakeCompoundId(3, 0), mid_name = MakeCompoundId(2, 0),
           mid_calc = MakeCompoundId(2, 2), id = MakeCompoundId(1, 0);
  TRecId base_rec = MakeCompoundId(1, 3), mid_rec = MakeCompoundId(2, 0),
         top_rec = MakeCompoundId(3, 0);
  // The middle's "name" is its table's field for its own records and the bottom's for base
  // records; "extra" of the top reads the middle's field of the same name for its records.
  EXPECT_EQ(Text(top.Get(), mid_rec, mid_name), "m0");
  EXPECT_EQ(Text(top.Get(), base_rec, mid_name), "n3");
  EXPECT_EQ(Text(top.Get(), top_rec, top_extra), "t0");
  EXPECT_EQ(Text(top.Get(), mid_rec, top_extra), "e0");
  std::string s;
  EXPECT_FALSE(top->GetFieldValue(base_rec, top_extra, vtString, &s));  // bottom has no "extra"
  EXPECT_FALSE(top->GetFieldValue(top_rec, mid_name, vtString, &s));    // own record, base field
  EXPECT_EQ(Text(top.Get(), base_rec, mid_calc), "M");
  EXPECT_EQ(Text(top.Get(), base_rec, id), "3");
  // "ruid" is the table index of the view that owns the record.
  EXPECT_EQ(Text(top.Get(), base_rec, mxfRecName), "3");
  EXPECT_EQ(Text(top.Get(), mid_rec, mxfRecName), "0");
  EXPECT_EQ(Text(top.Get(), top_rec, mxfRecName), "0");
}

TEST_F(ChainTest, RuidLookUpAsksTheOwnTableFirst) {
  TRecId rec;
  std::u16string ruid = u"1";
  EXPECT_TRUE(middle->GetRecIdByKey(mxfRecName, vtWideString, &ruid, rec));
  EXPECT_EQ(rec, MakeCompoundId(2, 1));
  ruid = u"5";  // the middle table has 2 records: the bottom answers
  EXPECT_TRUE(top->GetRecIdByKey(mxfRecName, vtWideString, &ruid, rec));
  EXPECT_EQ(rec, MakeCompoundId(1, 5));
  ruid = u"x";
  EXPECT_FALSE(top->GetRecIdByKey(mxfRecName, vtWideString, &ruid, rec));
  // A scan by value goes through the whole chain.
  EXPECT_EQ(top->RecIdByKey(MakeCompoundId(1, 1), TVariant("n7")), MakeCompoundId(1, 7));
}

}  // namespace
}  // namespace morvex
