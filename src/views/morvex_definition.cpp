// Building a view from its XML definition, and the limit and comparator lists made from the
// limit and sort texts.
#include <array>

#include "foundation/structure_epoch.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "views/empty_table.h"
#include "views/morvex.h"
#include "views/morvex_factory.h"
#include "views/mx_to_mx_table.h"

// Builds a view from an XML definition and turns limit and sort texts into lists of limit and
// comparator objects. Init runs Define and undefines the view if that throws. Define clears the
// old state, picks the base view and the table, lists the own fields, then creates limits,
// comparators and indexes with the view as their parent, and finally filters, orders and fills the
// indexes. SetLimText and SetSortText replace a list and raise its changed flag; applying the list
// is left to the refresh methods.
MX_UNIT("UMorvex");

namespace morvex {

namespace {

// The values index both kChildTags and the array ChildElements returns, so the two lists must keep
// the same order, with kChildCount last because it sizes them.
enum TChild { kBasedOn, kTable, kCalcFields, kLim, kSort, kIndexes, kChildCount };
constexpr std::array<std::string_view, kChildCount> kChildTags = {
    "based-on", "table", "calc-fields", "lim", "sort", "indexes"};

// The definition's child elements by tag, checked for unknown and repeated tags.
std::array<TComPtr<IXmlNode>, kChildCount> ChildElements(IXmlNode* node) {
  std::array<TComPtr<IXmlNode>, kChildCount> found;
  for (const TComPtr<IXmlNode>& child : node->ChildElements()) {
    // Tags compare in lower case, so Lim and lim are the same child and having both counts as a
    // repeat.
    std::string tag = AsciiLowerCase(child->NodeName());
    size_t i = 0;
    while (i < kChildTags.size() && kChildTags[i] != tag) ++i;
    if (i == kChildTags.size())
      throw EMorvexError(
          Format(u8"Неизвестный тег \"%s\" в определении %s"_w, {tag, XmlForMessage(node)}));
    if (found[i])
      throw EMorvexError(
          Format(u8"Тег \"%s\" повторяется в определении %s"_w, {tag, XmlForMessage(node)}));
    found[i] = child;
  }
  return found;
}

// Asserts on a miss, so callers use the result without a null test.
TComPtr<IMorvex> RegisteredOrDie(const std::string& name) {
  TComPtr<IMorvex> mx = FindRegisteredMorvex(Win1251ToWide(name));
  MX_ASSERT_MSG(mx, std::string(u8"Не нашли "_w) + name);
  return mx;
}

}  // namespace

void TMorvex::Init(IInterface* xml_def) {
  // A view that is half built from a definition would reach a table that is not there, or the
  // wrong one: it is left undefined until it is defined again.
  try {
    Define(xml_def);
  } catch (...) {
    Undefine();
    throw;
  }
}

void TMorvex::Define(IInterface* xml_def) {
  TComPtr<IXmlNode> node = Supports<IXmlNode>(xml_def);
  MX_ASSERT(node);
  FInitNode = node;

  FBase.Reset();
  FFields.Clear();
  FLims.Clear();
  FSorts.Clear();
  FEditRecId = mxEditRecNone;
  FMarkedCount = 0;

  // Moves the epoch that RoutesOf compares with, so field readers kept from the previous structure
  // are not used again.
  StructureChanged();
  // Must precede the indexes below: GetKeptSource asks FSelection whether the view is in-based.
  ChooseSelection(NodeAsBoolean(node.Get(), "@lim-and-sort-in-based-mx", false));
  FSqlMarkedFieldName = NodeAsStr(node.Get(), "@sql-marked-field-name", "id");
  FLimWithMarked = NodeAsBoolean(node.Get(), "@lim-with-marked", true);

  std::array<TComPtr<IXmlNode>, kChildCount> child = ChildElements(node.Get());

  std::string based_on;
  bool has_based_on = GetNodeValue(node.Get(), "@based-on", based_on);
  TComPtr<IMorvex> base;
  FDbInfo.Reset();
  if (child[kBasedOn]) {
    TComPtr<IXmlNode> inline_def = NodeOrDie(child[kBasedOn].Get(), "morvex");
    base = Supports<IMorvex>(OskanFactory().CreateFromNode(inline_def.Get()));
    MX_ASSERT(base);
  } else if (has_based_on) {
    base = RegisteredOrDie(based_on);
    // A registered base hands on its database info and its marked field name, which replaces the
    // one read from the attribute above. An inline base does neither.
    if (TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(base)) {
      inside->GetDbInfo(FDbInfo);
      FSqlMarkedFieldName = WideToWin1251(inside->SqlMarkedFieldName());
    }
  }

  TComPtr<IMorvexTable> table;
  bool table_from_node = false;
  if (child[kTable]) {
    table = Supports<IMorvexTable>(OskanFactory().CreateFromNode(child[kTable].Get()));
    MX_ASSERT(table);
    table_from_node = true;
  } else if (child[kBasedOn] && has_based_on) {
    // With a based-on child and a based-on attribute together, the child is the base view and the
    // view named by the attribute is wrapped as the own table.
    table = MakeObj<TMXToMXTable>(RegisteredOrDie(based_on));
  } else {
    // FTable must not stay null, since CheckDefined takes a null table for an undefined view.
    table = MakeObj<TEmptyTable>();
  }
  SetBaseAndTable(std::move(base), std::move(table));
  if (table_from_node) AfterTableCreated();
  AddTableFields();

  // The table is asked only when the base supplied no info.
  if (!FDbInfo) {
    if (TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(FTable))
      remote->GetDbInfo(FDbInfo);
  }

  FCanAddRec = NodeAsBoolean(node.Get(), "@can-add-rec", false);
  FUpdateAfterPost = NodeAsBoolean(node.Get(), "@update-after-post", false);
  FFindCalcInBased = NodeAsBoolean(node.Get(), "@find-calc-in-based-mx", false);

  if (child[kCalcFields]) {
    for (const TComPtr<IXmlNode>& el : child[kCalcFields]->SelectNodes("field")) {
      TComPtr<ICalcField> calc = Supports<ICalcField>(CreateChild(el.Get(), this));
      MX_ASSERT(calc);
      // Calculated fields come after the table's, so one that bears a table field's name replaces
      // it and keeps its ordinal.
      AddOwnField(calc->FieldName(), calc);
    }
  }

  // Forced, because a text equal to the previous definition's must still give new objects bound to
  // the new fields. A missing child gives an empty text and so an empty list.
  SetLimText(child[kLim] ? child[kLim]->Xml() : std::string(), true);
  SetSortText(child[kSort] ? child[kSort]->Xml() : std::string(), true);

  if (child[kIndexes]) {
    for (const TComPtr<IXmlNode>& el : child[kIndexes]->SelectNodes("index")) {
      TComPtr<IMorvexIndex> index = Supports<IMorvexIndex>(CreateChild(el.Get(), this));
      MX_ASSERT(index);
      FIndexes.Put(index->FieldId(), index);
      // Filled just to learn whether a file can be used; RebuildIndexes asks again for the source
      // it works with. A refusal is logged and the index stays in use.
      TKeptSource source;
      if (TComPtr<IKeptKeys> keys = Supports<IKeptKeys>(index);
          keys && !GetKeptSource(index->FieldId(), source))
        LogMsgFmt(kLogFailure,
                  u8"%s: индекс поля \"%s\" не хранится в файле \"%s\": представление не "
                  u8"читает поле из своего файла dBASE"_w,
                  {ClassName(), WideToWin1251(FieldName(index->FieldId())), keys->KeptFileName()});
    }
  }

  // Marks go first because marked records pass every limit. Indexes come last because they are
  // filled from the records that filtering and ordering have listed.
  ClearAllMarks();
  RefreshLimIndex();
  RefreshFilterAndOrder(true);
  RebuildIndexes();
  FLimitsChanged = false;
  FOrderChanged = false;
}

namespace {

// The children that `xpath` selects in a limit or sort text, created with "init-field" true.
// The list is complete or, when a child fails, empty.
template <class I>
TList<TComPtr<I>> CreateChildrenFromText(const std::string& text, std::string_view xpath,
                                         IInterface* parent) {
  TList<TComPtr<I>> list;
  if (text.empty()) return list;
  TComPtr<IXmlNode> doc = CreateDOMDocument(text);
  const bool init_field = true;
  for (const TComPtr<IXmlNode>& el : doc->SelectNodes(xpath)) {
    TComPtr<I> child = Supports<I>(CreateChild(el.Get(), parent, &init_field));
    MX_ASSERT(child);
    list.Add(child);
  }
  return list;
}

}  // namespace

// A text that fails leaves the view without those limits (or comparators) and without its
// record list, showing the all-records sequence; the text is kept.
void TMorvex::SetLimText(const std::string& text, bool force) {
  if (!force && text == FLimText) return;
  FLims.Clear();
  FLimText = text;
  FLimitsChanged = true;
  try {
    FLims = CreateChildrenFromText<IMorvexLimit>(text, "lim/limit", this);
  } catch (...) {
    // The record list came from limits that are no longer held, so it goes before the exception
    // leaves.
    DropRecordList();
    throw;
  }
}

void TMorvex::SetSortText(const std::string& text, bool force) {
  if (!force && text == FSortText) return;
  FSorts.Clear();
  FSortText = text;
  FOrderChanged = true;
  try {
    FSorts = CreateChildrenFromText<IMorvexSort>(text, "sort/cmp", this);
  } catch (...) {
    DropRecordList();
    throw;
  }
}

}  // namespace morvex
