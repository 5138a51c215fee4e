// The field readers of filtering passes, key scans and index rebuilds: every read through a
// reader with its routes, and every field's bytes a view gives in one call (IMorvexRowBytes),
// is the view's GetFieldValue, for every kind of field and record, with a record in edit and
// after records were added; and limits see what the view shows.
#include "views/field_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/variant.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "support/failure.h"
#include "support/order_views.h"
#include "support/temp_folder.h"
#include "support/test_children.h"
#include "views/morvex.h"

namespace morvex {
namespace {

using testing::TLambdaCalcField;

// What one read gave: "false", the value as text after "true ", or the failure's message.
std::string Outcome(const std::function<bool()>& read, const std::function<std::string()>& shown) {
  try {
    return read() ? "true " + shown() : "false";
  } catch (const EMorvexError& e) {
    return "failure " + e.Message();
  }
}

std::string Shown(const TVariant& v) {
  std::string text;
  return std::to_string(static_cast<int>(v.VarType())) + ":" + (TryVarToStr(v, text) ? text : "?");
}

// A view that reads every value the long way, none along routes: what routed reads must give.
class TLongWayView : public TMorvex {
 public:
  bool GetFieldValue(TRecId rec_id, TFieldId fld_id, int32_t value_type, void* fld_value) override {
    return ReadFieldValue(rec_id, fld_id, value_type, fld_value);
  }
  void AllowNewRecords() { FCanAddRec = true; }
};

// One read of every value type: its outcome.
using TRead = std::function<bool(int32_t value_type, void* value)>;
std::vector<std::string> Outcomes(const TRead& read) {
  std::vector<std::string> outcomes;
  int32_t integer = -99;
  outcomes.push_back(
      Outcome([&] { return read(vtInteger, &integer); }, [&] { return std::to_string(integer); }));
  TCurrency currency;
  outcomes.push_back(Outcome([&] { return read(vtCurrency, &currency); },
                             [&] { return std::to_string(currency.Raw); }));
  std::string text = "old";
  outcomes.push_back(Outcome([&] { return read(vtString, &text); }, [&] { return text; }));
  float single = 0;
  outcomes.push_back(
      Outcome([&] { return read(vtSingle, &single); }, [&] { return std::to_string(single); }));
  TVariant variant;
  outcomes.push_back(
      Outcome([&] { return read(vtVariant, &variant); }, [&] { return Shown(variant); }));
  std::u16string wide;
  outcomes.push_back(
      Outcome([&] { return read(vtWideString, &wide); }, [&] { return WideToWin1251(wide); }));
  return outcomes;
}

// The reader's reads (typed and not) and the view's reads give what the long way gives.
void ExpectReadsAsTheLongWay(IMorvex* long_way, IMorvex* view, TFieldReader& reader, TFieldId field,
                             TRecId rec) {
  SCOPED_TRACE("field " + FieldIdToStr(field) + ", record " + RecIdToStr(rec));
  const std::vector<std::string> expected = Outcomes(
      [&](int32_t type, void* value) { return long_way->GetFieldValue(rec, field, type, value); });
  EXPECT_EQ(Outcomes([&](int32_t type, void* value) {
              return view->GetFieldValue(rec, field, type, value);
            }),
            expected);
  EXPECT_EQ(Outcomes([&](int32_t type, void* value) { return reader.Read(rec, type, value); }),
            expected);
  EXPECT_EQ(Outcomes([&](int32_t type, void* value) {
              switch (type) {
                case vtInteger:
                  return reader.ReadInteger(rec, *static_cast<int32_t*>(value));
                case vtCurrency:
                  return reader.ReadCurrency(rec, *static_cast<TCurrency*>(value));
                case vtString:
                  return reader.ReadText(rec, *static_cast<std::string*>(value));
                default:
                  return reader.Read(rec, type, value);
              }
            }),
            expected);
  // Bytes where they lie read as the text is read.
  TFieldBytes bytes;
  if (reader.FieldBytes(rec, bytes)) {
    std::string text;
    bytes.Text(text);
    EXPECT_EQ("true " + text, expected[2]);
  }
}

// A base view over a code page 866 file, and a view over it with a Windows-1251 file of its
// own (its "id" is also the base's field), a calculated field and the base's "can-add-rec".
class FieldReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base_file = WriteDbf("base.dbf",
                                           R"(
      encoding cp866
      field id N 8
      field amount N 12 2
      field name C 12
      field code N 3
      record 1 | 12.50 | Ленина | 7
      record -42 | -0.01 | Ёлка | -3
      record | | |
      record 12.5 | 1e3 | Садовая | abc
      record +7 | 99999.99 | ул. 1-я | 0
      record 2147483647 | .5 | x | 999
    )");
    const std::string top_file = WriteDbf("top.dbf",
                                          R"(
      encoding windows-1251
      field id N 5
      field note C 6
      record 100 | Мир
      record | own
    )");
    base =
        Open("<morvex class=\"MX.Morvex\" can-add-rec=\"1\"><table class=\"MX.DBFTable\" file=\"" +
             base_file + "\"/></morvex>");
    TComPtr<IMorvexTable> table = Supports<IMorvexTable>(OskanFactory().CreateFromNode(
        CreateDOMDocument("<table class=\"MX.DBFTable\" encoding=\"windows-1251\" file=\"" +
                          top_file + "\"/>")
            ->DocumentElement()
            .Get()));
    const TComPtr<ICalcField> calc = MakeObj<TLambdaCalcField>("calc", [](TRecId rec) {
      return std::optional<std::string>(std::to_string(ExtractCompoundIdOrd(rec)));
    });
    top = MakeObj<TMorvex>();
    top->Assemble(base, table, {calc});
    // The same chain over the same tables, read the long way.
    TComPtr<TLongWayView> long_base = MakeObj<TLongWayView>();
    long_base->Assemble(nullptr, Supports<IMorvexTable>(Supports<IMorvexInside>(base)->Table()),
                        {});
    long_base->AllowNewRecords();
    long_way = MakeObj<TLongWayView>();
    long_way->Assemble(long_base, table, {calc});
  }

  std::string WriteDbf(std::string_view name, std::string_view source) {
    return folder.Write(name, testing::DbfImage(testing::ParseDbfSource(source))).string();
  }
  static TComPtr<IMorvex> Open(const std::string& xml) {
    return Supports<IMorvex>(
        OskanFactory().CreateFromNode(CreateDOMDocument(xml)->DocumentElement().Get()));
  }

  // Every field of the top view, the pseudo-fields included.
  std::vector<TFieldId> Fields() const {
    std::vector<TFieldId> fields = {mxfRecId, mxfRecName, mxfRecTime, MakeCompoundId(9, 0)};
    for (int32_t i = 0; i < top->FieldCount(); ++i) fields.push_back(top->FieldIdByIdx(i));
    return fields;
  }
  // Every record of the top view, and identifiers that name none or the new record.
  std::vector<TRecId> Records() const {
    std::vector<TRecId> records = {mxEditRecNew, 0, MakeCompoundId(3, 0), MakeCompoundId(1, 100),
                                   MakeCompoundId(2, 50)};
    for (int32_t i = 0; i < top->RecordCount(); ++i) records.push_back(top->RecIdByIdx(i));
    return records;
  }
  void ExpectAllReadsAsTheLongWay(std::vector<TFieldReader>& readers) {
    const std::vector<TFieldId> fields = Fields();
    for (size_t f = 0; f < fields.size(); ++f)
      for (TRecId rec : Records())
        ExpectReadsAsTheLongWay(long_way.Get(), top.Get(), readers[f], fields[f], rec);
    // The bytes of all the fields of a record in one call: those held, converted from their
    // code page, are the texts the long way reads.
    size_t held = 0;
    std::vector<IMorvexRowBytes::TCellBytes> cells(fields.size());
    for (TRecId rec : Records()) {
      top->GetRowBytes(rec, fields.data(), static_cast<int32_t>(fields.size()), cells.data());
      for (size_t f = 0; f < fields.size(); ++f) {
        if (!cells[f].Held) continue;
        ++held;
        std::string text;
        ASSERT_TRUE(long_way->GetFieldValue(rec, fields[f], vtString, &text));
        EXPECT_EQ(cells[f].Oem ? OemToAnsi(cells[f].Text) : std::string(cells[f].Text), text)
            << FieldIdToStr(fields[f]) << " of " << RecIdToStr(rec);
      }
    }
    EXPECT_GT(held, 0u);
  }

  testing::TTempFolder folder;
  TComPtr<IMorvex> base;
  TComPtr<TMorvex> top;
  TComPtr<TLongWayView> long_way;
};

TEST_F(FieldReaderTest, ReadsAsTheLongWayReads) {
  std::vector<TFieldReader> readers;
  for (TFieldId field : Fields()) readers.push_back(TFieldReader::WithRoutes(top.Get(), field));
  ExpectAllReadsAsTheLongWay(readers);

  // A record of each level in edit, with values that are not posted: the readers made before
  // read the copies in edit, as the view does.
  top->EditRec(top->RecIdByIdx(1));
  top->SetFieldValue(top->FieldIdByName(u"id"), TVariant(std::string("  777")));
  top->SetFieldValue(top->FieldIdByName(u"amount"), TVariant(std::string("3,25")));
  ExpectAllReadsAsTheLongWay(readers);
  top->CancelChanges();
  top->EditRec(top->RecIdByIdx(top->RecordCount() - 1));
  top->SetFieldValue(top->FieldIdByName(u"note"), TVariant(std::string("edited")));
  ExpectAllReadsAsTheLongWay(readers);
  top->CancelChanges();

  // Records appended after the readers were made, the file mapped anew.
  base->EditRec(mxEditRecNew);
  base->SetFieldValue(base->FieldIdByName(u"id"), TVariant(std::string("55")));
  base->SetFieldValue(base->FieldIdByName(u"name"), TVariant(std::string(u8"Новая"_w)));
  base->PostChanges();
  top->Refresh();
  ExpectAllReadsAsTheLongWay(readers);
}

// The routes a view keeps for its reads follow the views and tables below it when they are
// defined anew.
TEST_F(FieldReaderTest, KeptRoutesFollowViewsAndTablesDefinedAnew) {
  const TFieldId id = top->FieldIdByName(u"id"), name = top->FieldIdByName(u"name");
  const TRecId first = top->RecIdByIdx(0);
  auto text = [&](TFieldId field) {
    std::string value;
    return top->GetFieldValue(first, field, vtString, &value) ? value : "-";
  };
  EXPECT_EQ(text(id), "1");
  EXPECT_EQ(text(name), std::string(u8"Ленина"_w));
  // The base's table opened anew over a file whose fields lie elsewhere, in the other code
  // page.
  const std::string other = WriteDbf("other.dbf", R"(
      encoding windows-1251
      field code C 2
      field id N 3
      field amount N 4
      field name C 5
      record 1 | 2 | 3 | Мост
    )");
  Supports<IXMLDefinable>(Supports<IMorvexInside>(base)->Table())
      ->Init(CreateDOMDocument("<table class=\"MX.DBFTable\" encoding=\"windows-1251\" file=\"" +
                               other + "\"/>")
                 ->DocumentElement()
                 .Get());
  // The views read the table's fields by position: "id" is the second field, "code" now.
  EXPECT_EQ(text(id), "1");
  EXPECT_EQ(text(name), "3");
  std::string long_way_text;
  ASSERT_TRUE(long_way->GetFieldValue(first, name, vtString, &long_way_text));
  EXPECT_EQ(long_way_text, "3");
  // The base defined anew over a table of another kind: its first field is "code" now.
  testing::RegisterTestClasses();
  Supports<IXMLDefinable>(base)->Init(
      CreateDOMDocument(
          R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="code" rows="south"/>)"
          "</morvex>")
          ->DocumentElement()
          .Get());
  EXPECT_EQ(text(MakeCompoundId(1, 0)), "south");
  EXPECT_EQ(text(id), "-");  // the base has no second field
}

// A view over views that list no records of their own choosing finds its positions at the
// bottom of them, and follows a view between that comes to list its records and stops again.
TEST(FieldReaderChainTest, PositionsFollowTheViewsBetween) {
  testing::TTempFolder folder;
  const std::string file =
      folder
          .Write("chain.dbf", testing::DbfImage(testing::ParseDbfSource(
                                  "field id N 4\nrecord 3\nrecord 1\nrecord 2\nrecord 5\n")))
          .string();
  TComPtr<IMorvex> top = Supports<IMorvex>(OskanFactory().CreateFromNode(
      CreateDOMDocument(R"(<morvex class="MX.Morvex"><based-on><morvex class="MX.Morvex">)"
                        R"(<based-on><morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" +
                        file + R"("/></morvex></based-on></morvex></based-on></morvex>)")
          ->DocumentElement()
          .Get()));
  TComPtr<IMorvex> middle = Supports<IMorvex>(Supports<IMorvexInside>(top)->BaseMorvex());
  auto ids = [&] {
    std::vector<std::string> shown;
    for (int32_t i = 0; i < top->RecordCount(); ++i) {
      std::string id;
      EXPECT_TRUE(top->GetFieldValue(top->RecIdByIdx(i), top->FieldIdByName(u"id"), vtString, &id));
      shown.push_back(id);
    }
    TRecId beyond;
    EXPECT_FALSE(top->GetRecIdByIdx(top->RecordCount(), beyond));
    return shown;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"3", "1", "2", "5"}));
  middle->Set_LimXML(u"<lim><limit class=\"MX.IntLimit\" field=\"id\" min=\"2\"/></lim>");
  middle->Set_SortXML(u"<sort><cmp class=\"MX.IntCmp\" field=\"id\"/></sort>");
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "3", "5"}));
  middle->Set_SortXML(u"");  // the list keeps its order
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "3", "5"}));
  middle->Set_LimXML(u"");  // no limit, no order: no list
  EXPECT_EQ(ids(), (std::vector<std::string>{"3", "1", "2", "5"}));
}

// Limits see the records as the view shows them: a record in edit with its values in edit,
// records past the first run of a pass, every kind of value.
TEST(FieldReaderLimitsTest, LimitsSeeTheRecordsAsTheViewShowsThem) {
  std::string source = "encoding cp866\nfield id N 8\nfield amount N 10 2\nfield name C 10\n";
  constexpr int kRecords = 2500;
  for (int i = 0; i < kRecords; ++i)
    source += "record " + std::to_string(i) + " | " + std::to_string(i) + ".50 | " +
              (i % 100 == 0 ? std::string("Лен") : std::string("x")) + "\n";
  testing::TDbfViewFile file(source);
  TComPtr<IMorvex> view = file.Open();
  // The record in edit lies in the second run of the pass.
  view->EditRec(view->RecIdByIdx(1500));
  view->SetFieldValue(view->FieldIdByName(u"id"), TVariant(std::string("-1")));
  view->SetFieldValue(view->FieldIdByName(u"amount"), TVariant(std::string("-1")));
  view->SetFieldValue(view->FieldIdByName(u"name"), TVariant(std::string(u8"лЕн"_w)));
  struct TCase {
    const char* Limit;
    std::vector<int32_t> Ordinals;
  };
  const TCase cases[] = {
      {R"(<limit class="MX.IntLimit" field="id" max="0"/>)", {0, 1500}},
      {R"(<limit class="MX.IntLimit" field="id" min="1499" max="1501"/>)", {1499, 1501}},
      {R"(<limit class="MX.CurrencyLimit" field="amount" max="0,5"/>)", {0, 1500}},
      {R"(<limit class="MX.StrLimit" field="name" eq="лен"/>)",
       {0,    100,  200,  300,  400,  500,  600,  700,  800,  900,  1000, 1100, 1200,
        1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300, 2400}},
      {R"(<limit class="MX.HasValueLimit" field="name" non-empty-value="1"/>)", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Limit);
    view->Set_LimXML(Utf8ToWide(std::string("<lim>") + c.Limit + "</lim>"));
    if (std::string_view(c.Limit).find("HasValue") != std::string_view::npos) {
      EXPECT_EQ(view->RecordCount(), kRecords);
      continue;
    }
    EXPECT_EQ(testing::Ordinals(view.Get()), c.Ordinals);
  }
}

// A text limit searches a dBASE field's bytes as it searches the value, in either code page.
TEST(FieldReaderLimitsTest, TextLimitsOverBothCodePages) {
  const std::string records =
      "record Ленина ул.\nrecord ЛЕНИНА\nrecord   ленинградская\nrecord Пролетарская ул.\n"
      "record ул. Ленина\nrecord Зеленая\n";
  struct TCase {
    const char* Attributes;
    std::vector<int32_t> Ordinals;
  };
  const TCase cases[] = {
      {R"(eq="лен")", {0, 1, 2, 4, 5}},
      {R"(eq="лен" ignore-case="0")", {2, 5}},
      {R"(eq="ЛЕН" ignore-case="0")", {1}},
      {R"(eq="ул. ")", {4}},
      {R"(eq="ул.")", {0, 3, 4}},
      {R"(eq="ленина" eq-subst="0")", {1}},
      // Not the plain search: the expression finds «лен» in 2 and 5 as they are.
      {R"(eq="лен" eq-subst-pos="1")", {0, 1, 2, 5}},
  };
  testing::TTempFolder folder;
  for (const char* encoding : {"cp866", "windows-1251"}) {
    const std::string path =
        folder
            .Write(std::string(encoding) + ".dbf",
                   testing::DbfImage(testing::ParseDbfSource(std::string("encoding ") + encoding +
                                                             "\nfield name C 20\n" + records)))
            .string();
    TComPtr<IMorvex> view = Supports<IMorvex>(OskanFactory().CreateFromNode(
        CreateDOMDocument("<morvex class=\"MX.Morvex\"><table class=\"MX.DBFTable\" file=\"" +
                          path + "\" encoding=\"" + encoding + "\"/></morvex>")
            ->DocumentElement()
            .Get()));
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(encoding) + " " + c.Attributes);
      view->Set_LimXML(Utf8ToWide(std::string(R"(<lim><limit class="MX.StrLimit" field="name" )") +
                                  c.Attributes + "/></lim>"));
      EXPECT_EQ(testing::Ordinals(view.Get()), c.Ordinals);
    }
  }
}

// An integer index rebuilt from the keys where they lie keeps what reporting every record's
// variant would keep: the last of equal keys, a key that is no plain number read as the
// variant's conversion reads it, and on a key that does not convert, the failure of the
// conversion with the keys of the records before it kept.
TEST(FieldReaderIndexTest, RebuildKeepsWhatReportingEachRecordKeeps) {
  auto conversion_failure = [](const char* text) {
    return testing::FailureOf([&] { VarToInt64(TVariant(std::string(text))); });
  };
  for (const char* cls : {"MX.IntIndex", "MX.TreeIntIndex"}) {
    SCOPED_TRACE(cls);
    const std::string indexes =
        std::string(R"(<indexes><index class=")") + cls + R"(" on-field="id"/></indexes>)";
    // Twenty digits are no 64-bit integer: the definition fails.
    testing::TDbfViewFile too_long("field id C 20\nrecord 5\nrecord 12345678901234567890\n");
    EXPECT_EQ(testing::FailureOf([&] { too_long.Open(indexes); }),
              conversion_failure("12345678901234567890"));

    testing::TDbfViewFile file(
        "field id C 12\nrecord 5\nrecord   -3\nrecord +7\nrecord 5\nrecord 0007\n"
        "record 2147483647\nrecord 000000000001\n");
    TComPtr<IMorvex> view = file.Open(indexes);
    const TFieldId id = view->FieldIdByName(u"id");
    auto find = [&](std::string key) {
      return ExtractCompoundIdOrd(view->RecIdByKey(id, TVariant(std::move(key))));
    };
    EXPECT_EQ(find("5"), 3);
    EXPECT_EQ(find("-3"), 1);
    EXPECT_EQ(find("7"), 4);
    EXPECT_EQ(find("2147483647"), 5);
    EXPECT_EQ(find("1"), 6);  // eleven leading zeros: read as the variant is converted
    // A record in edit whose key does not convert fails the rebuild there, the keys of the
    // records before it kept.
    view->EditRec(view->RecIdByIdx(2));
    view->SetFieldValue(id, TVariant(std::string("x")));
    EXPECT_EQ(testing::FailureOf([&] { view->Refresh(); }), conversion_failure("x"));
    EXPECT_EQ(find("-3"), 1);
    EXPECT_EQ(find("5"), 0);
    EXPECT_EQ(view->RecIdByKey(id, TVariant(std::string("2147483647"))), -2);
    view->SetFieldValue(id, TVariant(std::string()));
    EXPECT_EQ(testing::FailureOf([&] { view->Refresh(); }), conversion_failure(""));
    view->CancelChanges();
    view->Refresh();
    EXPECT_EQ(find("7"), 4);
    EXPECT_EQ(find("5"), 3);
  }
}

}  // namespace
}  // namespace morvex
