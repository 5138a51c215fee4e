/*
 * Builds the SQL condition and order list that a remote table sends to its server. Two paths lead
 * through the same pair of translators: AfterTableCreated gives the table its own filter and order
 * from the view's definition, and FetchRecordIdList translates the texts of a single key request
 * and passes them straight to the table's FetchIndex. No SQL text is kept in the view between
 * calls.
 */
#include "remote/remote_morvex.h"

#include <vector>

#include "foundation/registration.h"
#include "limits/sql_text.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("URemoteMorvex");

namespace morvex {

MX_REGISTER_CLASS(RemoteMorvex, TRemoteMorvex);

namespace {

// The XML text of the definition's child `tag`, or the empty text without one.
std::string ChildXml(IXmlNode* definition, std::string_view tag) {
  TComPtr<IXmlNode> child;
  return definition && GetNode(definition, tag, child) ? child->Xml() : std::string();
}

// The name goes into the order list unquoted, so this check keeps spaces, commas and quotes out of
// the SQL. The empty name needs its own test because the loop would let it pass.
bool IsSortName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsSqlNameChar(c)) return false;
  return true;
}

}  // namespace

std::u16string TRemoteMorvex::GetLimSQL(const std::string& lim_text) {
  if (lim_text.empty()) return {};
  TComPtr<IXmlNode> doc = CreateNode(lim_text, "");
  const bool init_field = false;
  // All limits are created before the first SQL text is asked for, so a definition that cannot be
  // created fails the call before any condition is built.
  std::vector<TComPtr<IMorvexLimit>> limits;
  for (const TComPtr<IXmlNode>& el : doc->SelectNodes("lim/limit")) {
    TComPtr<IMorvexLimit> limit = Supports<IMorvexLimit>(CreateChild(el.Get(), this, &init_field));
    MX_ASSERT(limit);
    limits.push_back(std::move(limit));
  }
  std::u16string condition;
  for (const TComPtr<IMorvexLimit>& limit : limits) {
    const std::u16string c = limit->SQLLimit();
    // Skipped before the separator is added, so no " and " is left dangling: the texts "a=1", ""
    // and "b=2" give "a=1 and b=2".
    if (c.empty()) continue;
    if (!condition.empty()) condition += u" and ";
    condition += c;
  }
  return condition;
}

std::u16string TRemoteMorvex::GetSortSQL(const std::string& sort_text) {
  if (sort_text.empty()) return {};
  TComPtr<IXmlNode> sort = CreateDOMDocument(sort_text)->DocumentElement();
  MX_ASSERT(sort);
  std::string order;
  for (const TComPtr<IXmlNode>& item : sort->ChildElements()) {
    const std::string field = NodeAsStrOrDie(item.Get(), "@field");
    const std::string direction = NodeAsStr(item.Get(), "@order", "asc");
    if (!IsSortName(field))
      throw EMorvexError(
          Format(u8"%s.GetSortSQL: недопустимое имя поля \"%s\" для сортировки на сервере"_w,
                 {ClassName(), field}));
    if (!SameAsciiText(direction, "asc") && !SameAsciiText(direction, "desc"))
      throw EMorvexError(
          Format(u8"%s.GetSortSQL: недопустимое направление сортировки \"%s\" поля \"%s\""_w,
                 {ClassName(), direction, field}));
    if (!order.empty()) order += ", ";
    // A field "name" without "@order" followed by "id" with "DESC" gives "name asc, id DESC".
    order += field + " " + direction;
  }
  return Win1251ToWide(order);
}

void TRemoteMorvex::AfterTableCreated() {
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(FTable);
  if (!remote) return;
  remote->SetLimAndOrder(GetLimSQL(ChildXml(FInitNode.Get(), "lim")),
                         GetSortSQL(ChildXml(FInitNode.Get(), "sort")));
}

bool TRemoteMorvex::FetchRecordIdList(const std::string& lim, const std::string& sort,
                                      TComPtr<IXmlNode>& dbinfo, TKeyList& keys) {
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(FTable);
  MX_ASSERT(remote);
  return remote->FetchIndex(GetLimSQL(lim), GetSortSQL(sort), keys, dbinfo);
}

}  // namespace morvex
