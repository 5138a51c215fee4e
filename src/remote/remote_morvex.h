// TRemoteMorvex: the view to put over a remote table when the server, not the library, is to
// filter and order the records. Its limit and sort definitions become an SQL condition and an
// SQL order list that the table sends with its requests; in-based fetches of the views above
// it (lim-and-sort-in-based-mx) end here and ask the server for the keys.
#pragma once

#include <string>

#include "views/morvex.h"

namespace morvex {

// Everything but the three operations below is TMorvex's: the view also filters and orders
// locally what the server sent.
class TRemoteMorvex : public TMorvex {
 public:
  const char* ClassName() const override { return "TRemoteMorvex"; }

  // The SQL condition of a limit text (the XML text of a "lim" element): the non-empty
  // SQLLimit texts of its "lim/limit" limits, in document order, joined with " and "; empty
  // for an empty text. The limits are made for this call only, as children of this view with
  // "init-field" false, so their fields need not be fields of the view. A limit that cannot be
  // created, or has no SQL form, fails the call with its message.
  std::u16string GetLimSQL(const std::string& lim_text);

  // The SQL order list of a sort text (the XML text of a "sort" element): for each child
  // element, in document order, "@field" (required), a space and "@order" (default "asc") as
  // written, the items joined with ", "; empty for an empty text. A field name of other than
  // letters, digits and "_", or a direction other than "asc" or "desc" in any letter case, fails
  // with a message naming it.
  std::u16string GetSortSQL(const std::string& sort_text);

 protected:
  // Over a remote table: hands it the condition of the definition's "lim" and the order list
  // of its "sort" (empty without them) as its own filter and order. Over any other table it
  // does nothing.
  void AfterTableCreated() override;
  // The keys and db-info that the remote table's FetchIndex gives for the condition and order
  // list of the texts; true when the server answered. A table that is not remote fails with an
  // assertion failure (unit URemoteMorvex).
  bool FetchRecordIdList(const std::string& lim, const std::string& sort, TComPtr<IXmlNode>& dbinfo,
                         TKeyList& keys) override;
};

}  // namespace morvex
