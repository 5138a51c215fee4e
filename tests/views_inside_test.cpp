// Introspection of a view (IMorvexInside) and the event receiver and offline flag that a view
// hands down its chain (IMorvexEventSender).
#include <gtest/gtest.h>

#include <string>

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/registry.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "support/memory_table.h"
#include "support/open_view.h"
#include "support/temp_folder.h"
#include "views/morvex.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::MakeTable;
using testing::Rec;
using testing::TMemoryTable;
using testing::TRow;

// A table that takes the receiver and the offline flag, as the remote table does.
class TSenderTable : public TMemoryTable, public IMorvexEventSender {
 public:
  TSenderTable() : TMemoryTable({"id"}, {TRow{"1"}}) {}
  bool QueryInterface(const TGUID& iid, void** obj) override {
    // This class's own interface is tried first and the memory table answers for the rest. Without
    // this override a query for IMorvexEventSender would go straight to the memory table's answer.
    return QueryAs<IMorvexEventSender>(this, iid, obj) || TMemoryTable::QueryInterface(iid, obj);
  }
  void SetEventReceiver(IInterface* Value) override { FReceiver = Value; }
  TComPtr<IInterface> GetEventReceiver() override { return FReceiver; }
  void SetOffline(uint8_t flag) override { FOffline = flag; }

  // A counted reference, so the table keeps the receiver alive until another value, or null, is
  // set.
  TComPtr<IInterface> FReceiver;
  uint8_t FOffline = 0;
};

// Has no behaviour of its own; the test only compares its address at each level of the chain.
class TReceiver : public TInterfacedObject {};

// Builds a view straight from its parts, with no XML definition. Either the base or the table may
// be null. It returns the concrete TMorvex, so tests can call methods of several interfaces
// without querying for each.
TComPtr<TMorvex> Assembled(TComPtr<IMorvex> base, TComPtr<IMorvexTable> table) {
  TComPtr<TMorvex> view = MakeObj<TMorvex>();
  view->Assemble(std::move(base), std::move(table), {});
  return view;
}

TEST(ViewEventSender, HandsReceiverAndOfflineFlagDownToBaseAndSenderTables) {
  TComPtr<TSenderTable> base_table = MakeObj<TSenderTable>();
  TComPtr<TMorvex> base = Assembled(nullptr, base_table);
  // The view's own table takes no receiver: only the base view gets it.
  TComPtr<TMorvex> view = Assembled(base, MakeTable({"name"}, {{"x"}}));
  TComPtr<IInterface> receiver = MakeObj<TReceiver>();

  // Set on the top view only. The base view and its table are never addressed directly, so what
  // they hold below must have come down the chain.
  view->SetEventReceiver(receiver.Get());
  EXPECT_EQ(view->GetEventReceiver().Get(), receiver.Get());
  EXPECT_EQ(base->GetEventReceiver().Get(), receiver.Get());
  EXPECT_EQ(base_table->FReceiver.Get(), receiver.Get());

  view->SetOffline(1);
  EXPECT_EQ(base_table->FOffline, 1);

  // Null has to travel the same way, or the table at the bottom would go on holding the old
  // receiver.
  view->SetEventReceiver(nullptr);
  EXPECT_FALSE(view->GetEventReceiver());
  EXPECT_FALSE(base_table->FReceiver);
}

// One limit and no comparator are defined, so 0 is the only valid limit position and no comparator
// position is valid. Both sides of the range are tried: 1, just past the end, and -1.
TEST(ViewInside, LimitAndComparatorPositionsOutsideTheListsFailWithTheIndexError) {
  testing::TTempFolder folder;
  testing::TDbfLayout layout;
  layout.Fields = {{"id", 'N', 5}};
  layout.Records = {{"1"}, {"2"}};
  const std::string file = folder.Write("t.dbf", testing::DbfImage(layout)).string();
  TComPtr<IMorvex> mx = testing::OpenView(
      R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" + file +
      R"("/><lim><limit class="MX.IntLimit" field="id" min="2"/></lim></morvex>)");
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(mx);
  ASSERT_EQ(inside->LimCount(), 1);
  EXPECT_TRUE(Supports<IMorvexLimit>(inside->Lim(0)));
  EXPECT_EQ(FailureOf([&] { inside->Lim(1); }), u8"Индекс списка вне границ (1)"_w);
  EXPECT_EQ(FailureOf([&] { inside->Lim(-1); }), u8"Индекс списка вне границ (-1)"_w);
  // FailureOf above compares the message; this checks the exception type as well.
  EXPECT_THROW(inside->Lim(1), EListError);
  EXPECT_EQ(inside->SortCount(), 0);
  EXPECT_THROW(inside->Sort(0), EListError);
}

TEST(ViewInside, GetIndexFieldIdLooksOnlyAtTheViewsOwnIndexes) {
  testing::TTempFolder folder;
  testing::TDbfLayout layout;
  layout.Fields = {{"id", 'N', 5}};
  layout.Records = {{"10"}, {"20"}};
  const std::string file = folder.Write("t.dbf", testing::DbfImage(layout)).string();
  // The index is declared in the base definition only; the view wrapped around it below has none
  // of its own.
  const std::string base_def = R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" +
                               file +
                               R"("/><indexes><index class="MX.IntIndex" on-field="id"/>)"
                               R"(</indexes></morvex>)";
  TComPtr<IMorvex> view = testing::OpenView(R"(<morvex class="MX.Morvex"><based-on>)" + base_def +
                                            "</based-on></morvex>");
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(view);
  TComPtr<IMorvexInside> base = Supports<IMorvexInside>(inside->BaseMorvex());
  ASSERT_TRUE(base);

  // The same field id is put to both views, so their different answers come from where the index
  // is declared, not from the field.
  const TFieldId id = view->FieldIdByName(u"id");
  TComPtr<IInterface> index;
  EXPECT_TRUE(base->GetIndexFieldId(id, index));
  EXPECT_TRUE(Supports<IMorvexIndex>(index));
  // Emptied first, or the pointer found through the base would still be there and the check after
  // the refused call would prove nothing.
  index.Reset();
  EXPECT_FALSE(inside->GetIndexFieldId(id, index));
  EXPECT_FALSE(index);
  // Finding by key asks the base view itself.
  EXPECT_EQ(view->RecIdByKey(id, TVariant(20)), Rec(1));
}

// The kinds a client types values by: numeric dBASE fields by their decimal places, through
// inline base views and through a registered view read as a table; calculated fields are text,
// also one that takes the place of a number field.
TEST(ViewFieldKinds, FollowTheDbaseFieldsDownTheChain) {
  testing::TTempFolder folder;
  testing::TDbfLayout layout;
  // The last number is the count of decimal places: "flat" has none and is expected as Integer,
  // "amount" has 2 and "rate" 3, so both are Decimal. "house" is numeric here too, but the
  // calculated field of the same name below hides it.
  layout.Fields = {{"street", 'C', 10},  {"flat", 'N', 4}, {"amount", 'N', 10, 2},
                   {"rate", 'F', 12, 3}, {"paid", 'D', 8}, {"house", 'N', 4}};
  layout.Records = {{"Мира", "5", "12.50", "1.125", "20240101", "7"}};
  const std::string file = folder.Write("t.dbf", testing::DbfImage(layout)).string();
  const std::string table = R"(<table class="MX.DBFTable" file=")" + file + R"("/>)";
  const std::string own = R"(<morvex class="MX.Morvex">)" + table +
                          R"(<calc-fields><field class="MX.DefValueField" name="house" )"
                          R"(source="street" default="-"/></calc-fields></morvex>)";
  MorvexFactory()->AddMXXmlDef(u"kinds_base", CreateNode(own, "morvex").Get(), false);
  // The registration outlives the test body, so a destructor removes it, even when a failed ASSERT
  // leaves the test early. Being declared after the folder, it runs before the folder is
  // destroyed.
  struct TClearRegistry {
    ~TClearRegistry() { MorvexFactory()->UnRegisterMX(u"kinds_base"); }
  } clear;
  const std::string inline_base =
      R"(<morvex class="MX.Morvex"><based-on>)" + own + "</based-on></morvex>";
  // Names the registered view in the attribute and also has an inline base, so the same fields are
  // reachable in two ways.
  const std::string through_table =
      R"(<morvex class="MX.Morvex" based-on="kinds_base"><based-on>)" + own +
      "</based-on></morvex>";

  const struct {
    const char* Field;
    TFieldKind Kind;
  } kCases[] = {{"_", TFieldKind::Text},       {"street", TFieldKind::Text},
                {"flat", TFieldKind::Integer}, {"amount", TFieldKind::Decimal},
                {"rate", TFieldKind::Decimal}, {"paid", TFieldKind::Text},
                {"house", TFieldKind::Text},   {"ruid", TFieldKind::Text}};
  for (const std::string& definition : {own, inline_base, through_table}) {
    TComPtr<IMorvex> mx = testing::OpenView(definition);
    TComPtr<IMorvexFieldKinds> kinds = Supports<IMorvexFieldKinds>(mx);
    ASSERT_TRUE(kinds);
    // In the last view the registered view's fields are the own table's, listed first.
    for (const auto& c : kCases) {
      // The checks below run for 3 definitions times 8 fields; the trace tells which pair failed.
      SCOPED_TRACE(definition + " / " + c.Field);
      // Declared anew for each field, so a kind left from the previous one cannot pass for this
      // one's answer.
      TFieldKind kind = TFieldKind::Text;
      ASSERT_TRUE(kinds->GetFieldKind(mx->FieldIdByName(Win1251ToWide(c.Field)), kind));
      EXPECT_EQ(kind, c.Kind);
    }
    TFieldKind kind;
    // The record id asked for by its constant is an Integer, while the field found by the name
    // "ruid" in the table above is Text.
    EXPECT_TRUE(kinds->GetFieldKind(mxfRecId, kind));
    EXPECT_EQ(kind, TFieldKind::Integer);
    // Ids that match no field are refused, not given Text as a default.
    EXPECT_FALSE(kinds->GetFieldKind(MakeCompoundId(1, 99), kind));
    EXPECT_FALSE(kinds->GetFieldKind(MakeCompoundId(9, 0), kind));
  }
}

// A table that learns its kinds from the values it reads, as the remote table does.
class TLearningTable : public TMemoryTable, public IMorvexFieldKinds {
 public:
  TLearningTable() : TMemoryTable({"n", "s"}, {TRow{"1", "x"}}) {}
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexFieldKinds>(this, iid, obj) || TMemoryTable::QueryInterface(iid, obj);
  }
  bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                     void* fld_value) override {
    // Set before the read itself, so even a read that fails makes the kinds known.
    FRead = true;
    return TMemoryTable::GetFieldValue(rec_idx, fld_idx, value_type, fld_value);
  }
  bool GetFieldKind(int32_t fld, TFieldKind& kind) override {
    // Refuses every field until the first read, and afterwards any index other than 0 ("n") and 1
    // ("s").
    if (!FRead || fld < 0 || fld > 1) return false;
    kind = fld == 0 ? TFieldKind::Integer : TFieldKind::Text;
    return true;
  }
  bool FRead = false;
};

TEST(ViewFieldKinds, AKindTheTableCannotTellYetIsNoneYet) {
  TComPtr<TLearningTable> table = MakeObj<TLearningTable>();
  TComPtr<TMorvex> base = Assembled(nullptr, table);
  // The view's own table has no rows, so the record read below comes from the base.
  TComPtr<TMorvex> view = Assembled(base, MakeTable({"own"}, {}));
  const TFieldId n = view->FieldIdByName(u"n");
  // Left unset on purpose of the calls: it is read only after GetFieldKind has returned true.
  TFieldKind kind;
  EXPECT_FALSE(view->GetFieldKind(n, kind));
  std::string text;
  // Reading through the top view reaches the learning table's GetFieldValue, which sets FRead.
  ASSERT_TRUE(view->GetFieldValue(view->RecIdByIdx(0), n, vtString, &text));
  // The same question as before the read now succeeds, so neither view may hold on to the earlier
  // refusal.
  ASSERT_TRUE(view->GetFieldKind(n, kind));
  EXPECT_EQ(kind, TFieldKind::Integer);
  // A table that does not answer the interface has text fields.
  ASSERT_TRUE(view->GetFieldKind(view->FieldIdByName(u"own"), kind));
  EXPECT_EQ(kind, TFieldKind::Text);
}

}  // namespace
}  // namespace morvex
