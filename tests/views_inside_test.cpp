// Introspection of a view (IMorvexInside) and the event receiver and offline flag that a view
// hands down its chain (IMorvexEventSender).
#include <gtest/gtest.h>

#include <string>

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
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
    return QueryAs<IMorvexEventSender>(this, iid, obj) || TMemoryTable::QueryInterface(iid, obj);
  }
  void SetEventReceiver(IInterface* Value) override { FReceiver = Value; }
  TComPtr<IInterface> GetEventReceiver() override { return FReceiver; }
  void SetOffline(uint8_t flag) override { FOffline = flag; }

  TComPtr<IInterface> FReceiver;
  uint8_t FOffline = 0;
};

class TReceiver : public TInterfacedObject {};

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

  view->SetEventReceiver(receiver.Get());
  EXPECT_EQ(view->GetEventReceiver().Get(), receiver.Get());
  EXPECT_EQ(base->GetEventReceiver().Get(), receiver.Get());
  EXPECT_EQ(base_table->FReceiver.Get(), receiver.Get());

  view->SetOffline(1);
  EXPECT_EQ(base_table->FOffline, 1);

  view->SetEventReceiver(nullptr);
  EXPECT_FALSE(view->GetEventReceiver());
  EXPECT_FALSE(base_table->FReceiver);
}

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
  const std::string base_def = R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" +
                               file +
                               R"("/><indexes><index class="MX.IntIndex" on-field="id"/>)"
                               R"(</indexes></morvex>)";
  TComPtr<IMorvex> view = testing::OpenView(R"(<morvex class="MX.Morvex"><based-on>)" + base_def +
                                            "</based-on></morvex>");
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(view);
  TComPtr<IMorvexInside> base = Supports<IMorvexInside>(inside->BaseMorvex());
  ASSERT_TRUE(base);

  const TFieldId id = view->FieldIdByName(u"id");
  TComPtr<IInterface> index;
  EXPECT_TRUE(base->GetIndexFieldId(id, index));
  EXPECT_TRUE(Supports<IMorvexIndex>(index));
  index.Reset();
  EXPECT_FALSE(inside->GetIndexFieldId(id, index));
  EXPECT_FALSE(index);
  // Finding by key asks the base view itself.
  EXPECT_EQ(view->RecIdByKey(id, TVariant(20)), Rec(1));
}

}  // namespace
}  // namespace morvex
