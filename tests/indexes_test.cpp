// The key indexes: what a look-up finds when keys repeat or move, the conversions of keys and
// values, Clear, and the definition.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/test_children.h"

namespace morvex {
namespace {

// Feeds change reports to the four key index classes and checks what look-ups then return. A view
// is built from an XML definition over an empty table, and its index on "name" receives
// OnDataChange calls with a record id, the old value and the new value, where a Null old value
// means there is no key to drop. Find() then asks by text, so integer and text classes share the
// same checks. The fixture keeps the view while its index is in use; making another index replaces
// the view, so each round starts empty.
constexpr TRecId kA = 0x01000000;
constexpr TRecId kB = 0x01000001;
// Differs from the record ids used here, so expected results can hold it beside real ids.
constexpr TRecId kNotFound = -2;
// Put into the output before a look-up; if it is still there afterwards, the look-up wrote
// nothing.
constexpr TRecId kUnwritten = 12345;

// The two groups differ on failure: integer classes convert both values before changing anything,
// while text classes drop the old key first.
const std::vector<std::string> kIntClasses = {"MX.IntIndex", "MX.TreeIntIndex"};
const std::vector<std::string> kStrClasses = {"MX.StrIndex", "MX.NoCaseStrIndex"};
const std::vector<std::string> kAllClasses = {"MX.IntIndex", "MX.TreeIntIndex", "MX.StrIndex",
                                              "MX.NoCaseStrIndex"};

class IndexTest : public ::testing::Test {
 protected:
  // The definitions name MX.TestTable, so the test classes have to be registered before a view is
  // opened.
  void SetUp() override { testing::RegisterTestClasses(); }

  // A view over an empty two-field table with one index of `cls` on `on_field`.
  TComPtr<IMorvex> OpenView(const std::string& cls, const std::string& on_field) {
    // Both arguments go into the XML as they are, so they must not contain quotes or markup
    // characters.
    TComPtr<IXmlNode> root =
        CreateDOMDocument(
            R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id,name"/>)"
            R"(<indexes><index class=")" +
            cls + R"(" on-field=")" + on_field + R"("/></indexes></morvex>)")
            ->DocumentElement();
    return Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
  }
  // The view's index on "name"; the view stays alive in FView.
  TComPtr<IMorvexIndex> MakeIndex(const std::string& cls) {
    // Storing the new view releases the fixture's hold on the previous one, so finish with one
    // index before asking for the next.
    FView = OpenView(cls, "name");
    TComPtr<IInterface> index;
    EXPECT_TRUE(
        Supports<IMorvexInside>(FView)->GetIndexFieldId(FView->FieldIdByName(u"name"), index));
    return Supports<IMorvexIndex>(index);
  }
  // The record the index gives for a narrow-text key, or kNotFound; a look-up that finds
  // nothing must leave rec_id alone.
  static TRecId Find(IMorvexIndex* index, const std::string& key) {
    TRecId rec = kUnwritten;
    // The key is passed as an untyped pointer, and vtString tells the index that it points to a
    // std::string.
    if (index->GetRecIdByKey(vtString, &key, rec)) return rec;
    EXPECT_EQ(rec, kUnwritten) << key;
    return kNotFound;
  }

  TComPtr<IMorvex> FView;
};

TEST_F(IndexTest, EachClassKeepsTheLastReporterAndDropsAMovedKey) {
  for (const std::string& cls : kAllClasses) {
    SCOPED_TRACE(cls);
    TComPtr<IMorvexIndex> index = MakeIndex(cls);
    EXPECT_EQ(index->FieldId(), FView->FieldIdByName(u"name"));
    // Values arrive as integers and are looked up as text: integer classes convert "7" to a
    // number, while text classes store 7 as "7".
    index->OnDataChange(kA, TVariant::Null(), TVariant(7));
    index->OnDataChange(kB, TVariant::Null(), TVariant(7));
    EXPECT_EQ(Find(index.Get(), "7"), kB);
    // A moves from 7 to 8: key 7 goes although it pointed to B.
    index->OnDataChange(kA, TVariant(7), TVariant(8));
    EXPECT_EQ(Find(index.Get(), "7"), kNotFound);
    EXPECT_EQ(Find(index.Get(), "8"), kA);
    // Removing a key that is not there does nothing.
    index->OnDataChange(kB, TVariant(99), TVariant(9));
    // The report above names 99 as B's old key. It matches nothing, so key 8 stays and key 9 is
    // still added.
    EXPECT_EQ(Find(index.Get(), "8"), kA);
    EXPECT_EQ(Find(index.Get(), "9"), kB);
  }
}

// Many keys reported in ascending, descending and shuffled order, repeated, with look-ups and
// moved keys in between: every look-up finds what reporting one key after the other gives, the
// last reporter of a key.
TEST_F(IndexTest, KeysInAnyOrderKeepTheLastReporter) {
  constexpr int32_t kRecords = 600;
  const std::vector<std::string> orders = {"ascending", "descending", "shuffled"};
  for (const std::string& cls : kAllClasses) {
    for (const std::string& order : orders) {
      SCOPED_TRACE(cls + ", " + order);
      TComPtr<IMorvexIndex> index = MakeIndex(cls);
      // A plain model of the index: the last record stored under a key wins, and erasing a key
      // ignores which record held it.
      std::map<int32_t, TRecId> expected;
      // The fixed seed gives the same sequence on each run. Unsigned arithmetic wraps by
      // definition, so the multiplication below is well defined.
      uint32_t draw = 12345;
      for (int32_t i = 0; i < kRecords; ++i) {
        draw = draw * 1103515245 + 12345;
        // Keys repeat: about three records a key.
        const int32_t key = order == "ascending"    ? i / 3
                            : order == "descending" ? (kRecords - i) / 3
                                                    : static_cast<int32_t>(draw >> 8) % 200 - 50;
        const TRecId rec = kA + i;
        index->OnDataChange(rec, TVariant::Null(), TVariant(key));
        expected[key] = rec;
        // True six times in 600 records, first at i = 96, so look-ups and removals fall between
        // batches of new keys.
        if (i % 97 == 96) {
          // A look-up puts the keys collected so far, a moved key removes one.
          EXPECT_EQ(Find(index.Get(), std::to_string(key)), rec);
          // The smallest key so far, whichever record holds it. In ascending order at i = 96 that
          // is key 0, and the current record, whose key is 32, reports a move from 0 to 1032. In
          // descending order it is the key just added, 168.
          const int32_t moved = expected.begin()->first;
          index->OnDataChange(rec, TVariant(moved), TVariant(key + 1000));
          expected.erase(moved);
          expected[key + 1000] = rec;
        }
      }
      // The range goes past both ends of the keys in use, -50 to below 1200, so it also asks for
      // keys that were never reported and for those moved away.
      for (int32_t key = -60; key < 1300; ++key) {
        const auto it = expected.find(key);
        EXPECT_EQ(Find(index.Get(), std::to_string(key)),
                  it == expected.end() ? kNotFound : it->second)
            << key;
      }
    }
  }
}

TEST_F(IndexTest, TextKeysCompareByteForByteOrWithoutCase) {
  struct TCase {
    std::string Cls;
    // The record expected for each of the four look-ups below, in the same order.
    TRecId Smith, Upper, Lower, CyrLower;
  };
  const std::vector<TCase> cases = {
      {"MX.StrIndex", kA, kB, kNotFound, kNotFound},
      {"MX.NoCaseStrIndex", kB, kB, kB, kB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cls);
    TComPtr<IMorvexIndex> index = MakeIndex(c.Cls);
    index->OnDataChange(kA, TVariant::Null(), TVariant("Smith"));
    // Without case this is the same key as "Smith", so B takes it over from A. Byte for byte it is
    // a second key, and both records are found.
    index->OnDataChange(kB, TVariant::Null(), TVariant("SMITH"));
    // B is reported again with no old value, so its earlier key stays and both texts lead to it.
    index->OnDataChange(kB, TVariant::Null(), TVariant(std::string(u8"ЁЛКИН"_w)));
    EXPECT_EQ(Find(index.Get(), "Smith"), c.Smith);
    EXPECT_EQ(Find(index.Get(), "SMITH"), c.Upper);
    EXPECT_EQ(Find(index.Get(), "smith"), c.Lower);
    EXPECT_EQ(Find(index.Get(), std::string(u8"ёлкин"_w)), c.CyrLower);
  }
}

TEST_F(IndexTest, KeysAreReadInTheIndexKeyType) {
  for (const std::string& cls : kAllClasses) {
    SCOPED_TRACE(cls);
    TComPtr<IMorvexIndex> index = MakeIndex(cls);
    // The key arrives as text and is then asked for in three other types. Integer classes convert
    // it on arrival; text classes convert the number when it is looked up.
    index->OnDataChange(kA, TVariant::Null(), TVariant("12"));
    int32_t number = 12;
    std::u16string wide = u"12";
    TVariant variant(12);
    TRecId rec = kUnwritten;
    // The variable behind the pointer must match the type code: int32_t for vtInteger,
    // std::u16string for vtWideString, TVariant for vtVariant.
    EXPECT_TRUE(index->GetRecIdByKey(vtInteger, &number, rec));
    EXPECT_EQ(rec, kA);
    rec = kUnwritten;
    EXPECT_TRUE(index->GetRecIdByKey(vtWideString, &wide, rec));
    EXPECT_EQ(rec, kA);
    rec = kUnwritten;
    EXPECT_TRUE(index->GetRecIdByKey(vtVariant, &variant, rec));
    EXPECT_EQ(rec, kA);
  }
  for (const std::string& cls : kIntClasses) {
    SCOPED_TRACE(cls);
    TComPtr<IMorvexIndex> index = MakeIndex(cls);
    // Record A sits under key 0, so a failed conversion taken for 0 would find it and fail the
    // checks below.
    index->OnDataChange(kA, TVariant::Null(), TVariant(0));
    // A text that is no number is not found, and not taken for 0.
    EXPECT_EQ(Find(index.Get(), "abc"), kNotFound);
    EXPECT_EQ(Find(index.Get(), ""), kNotFound);
    TVariant null = TVariant::Null();
    TRecId rec = kUnwritten;
    EXPECT_FALSE(index->GetRecIdByKey(vtVariant, &null, rec));
    // A type code the index does not know gives false and leaves the output alone, just as a null
    // key does.
    EXPECT_FALSE(index->GetRecIdByKey(999, &null, rec));
    EXPECT_EQ(rec, kUnwritten);
  }
}

TEST_F(IndexTest, IntegerIndexRefusingTheNewValueStaysAsItWas) {
  for (const std::string& cls : kIntClasses) {
    // Three ways to fail: no value, text that is no number, and a number far beyond int32.
    const std::vector<std::pair<std::string, TVariant>> bad_values = {
        {"null", TVariant::Null()}, {"seven", TVariant("seven")}, {"1.5e99", TVariant(1.5e99)}};
    for (const auto& [name, bad] : bad_values) {
      SCOPED_TRACE(cls + " new value " + name);
      TComPtr<IMorvexIndex> index = MakeIndex(cls);
      index->OnDataChange(kA, TVariant::Null(), TVariant(7));
      // The new value is converted before the old key is removed, so the exception leaves key 7
      // with A.
      EXPECT_THROW(index->OnDataChange(kA, TVariant(7), bad), EConvertError);
      EXPECT_EQ(Find(index.Get(), "7"), kA);
    }
    SCOPED_TRACE(cls + " old value that is no number");
    TComPtr<IMorvexIndex> index = MakeIndex(cls);
    index->OnDataChange(kA, TVariant::Null(), TVariant(7));
    // The old value is converted before the new key is added, so 8 never gets in although it is
    // valid.
    EXPECT_THROW(index->OnDataChange(kA, TVariant("x"), TVariant(8)), EConvertError);
    EXPECT_EQ(Find(index.Get(), "7"), kA);
    EXPECT_EQ(Find(index.Get(), "8"), kNotFound);
  }
}

TEST_F(IndexTest, TextIndexRefusingANullNewValueHasLostTheOldKey) {
  for (const std::string& cls : kStrClasses) {
    SCOPED_TRACE(cls);
    TComPtr<IMorvexIndex> index = MakeIndex(cls);
    index->OnDataChange(kA, TVariant::Null(), TVariant("Smith"));
    index->OnDataChange(kB, TVariant::Null(), TVariant("Jones"));
    try {
      // Here the old key is removed before the new value is converted. The exception therefore
      // comes after "Smith" has gone, and other keys are not touched. A caller that catches it has
      // to report the record again to make it findable.
      index->OnDataChange(kA, TVariant("Smith"), TVariant::Null());
      ADD_FAILURE() << "no failure";
    } catch (const EConvertError& e) {
      // Null appears in the message as an empty text between the quotes.
      EXPECT_EQ(e.Message(), std::string(u8"Не могу преобразовать значение \"\" в тип String"_w));
    }
    EXPECT_EQ(Find(index.Get(), "Smith"), kNotFound);
    EXPECT_EQ(Find(index.Get(), "Jones"), kB);
    // An empty text is a key like any other.
    index->OnDataChange(kA, TVariant::Null(), TVariant(""));
    EXPECT_EQ(Find(index.Get(), ""), kA);
  }
}

TEST_F(IndexTest, ClearForgetsEveryKey) {
  for (const std::string& cls : kAllClasses) {
    SCOPED_TRACE(cls);
    TComPtr<IMorvexIndex> index = MakeIndex(cls);
    for (int32_t key = 0; key < 50; ++key)
      index->OnDataChange(kA + key, TVariant::Null(), TVariant(key));
    // No look-up comes between the reports and this call, so Clear has to drop keys that are still
    // only collected as well as those already in place.
    index->Clear();
    for (int32_t key = 0; key < 50; ++key)
      EXPECT_EQ(Find(index.Get(), std::to_string(key)), kNotFound) << key;
    // The index stays usable after Clear. Key 3 belonged to kA + 3 before and now gives kB, which
    // is kA + 1, so an old entry would be noticed.
    index->OnDataChange(kB, TVariant::Null(), TVariant(3));
    EXPECT_EQ(Find(index.Get(), "3"), kB);
  }
}

TEST_F(IndexTest, DefinitionNeedsAFieldOfTheView) {
  for (const std::string& cls : kAllClasses) {
    SCOPED_TRACE(cls);
    try {
      // The failure comes while the view is being created, not at the first look-up, and carries
      // the message of the view's own field search.
      OpenView(cls, "nope");
      ADD_FAILURE() << "no failure";
    } catch (const EMorvexError& e) {
      EXPECT_EQ(e.Message(), std::string(u8"TMorvex.FieldIdByName: Не могу найти поле \"nope\""_w));
    }
  }
  // The field name is found in any letter case, as the view finds it.
  EXPECT_EQ(OpenView("MX.IntIndex", "ID")->RecordCount(), 0);
  try {
    // This definition leaves out on-field altogether, which fails earlier than an unknown name:
    // the attribute itself is not found.
    TComPtr<IXmlNode> root =
        CreateDOMDocument(R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id"/>)"
                          R"(<indexes><index class="MX.StrIndex"/></indexes></morvex>)")
            ->DocumentElement();
    OskanFactory().CreateFromNode(root.Get());
    ADD_FAILURE() << "no failure";
  } catch (const EMorvexError& e) {
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(e.Message().rfind(std::string(u8"Не найден узел \"@on-field\""_w), 0), 0u)
        << e.MessageUtf8();
  }
}

}  // namespace
}  // namespace morvex
