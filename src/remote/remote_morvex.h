// TRemoteMorvex: the view to put over a remote table when the server, not the library, is to
// filter and order the records. Its limit and sort definitions become an SQL condition and an
// SQL order list that the table sends with its requests; in-based fetches of the views above
// it (lim-and-sort-in-based-mx) end here and ask the server for the keys.
#pragma once

#include <map>
#include <string>

#include "views/morvex.h"

namespace morvex {

// Everything but the operations below is TMorvex's: the view also filters and orders locally
// what the server sent.
//
// Finding a record by key asks the server for that key where reading every record's key would
// bring the whole table over: while the view lists its table's records as they are (no
// limits, comparators or marked-only list of its own), its integer indexes (IntIndex,
// TreeIntIndex) on fields of its table are not filled; a look-up through one, from this view
// or from a view above it (GetIndexFieldId), asks the server for the records whose field holds
// the key within the table's own filter, and gives the last of them in the table's order.
// A "ruid" that the table does not hold while it holds only some of its records is asked for
// the same way.
class TRemoteMorvex : public TMorvex {
 public:
  const char* ClassName() const override { return "TRemoteMorvex"; }

  bool GetRecIdByKey(TFieldId fld_id, int32_t value_type, const void* fld_value,
                     TRecId& rec_id) override;
  // The index on the field; for an index the server answers, an index object whose look-ups
  // ask the server (its OnDataChange and Clear do nothing: the server holds the keys).
  bool GetIndexFieldId(TFieldId fld_id, TComPtr<IInterface>& Index) override;
  // The ordinal of the table's record whose field at `table_field` (a field position of the
  // table) holds the integer `key`, asked of the server; of several, the last in the table's
  // order. False when the server has none, while offline, and over a table that is not
  // remote.
  bool FindOnServer(int32_t table_field, int32_t key, int32_t& ordinal);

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
  // Leaves the indexes the server answers empty, and fills the others as TMorvex does.
  void RebuildIndexes() override;

 private:
  // Whether the server answers look-ups through the index on fld_id, as the class's comment
  // says.
  bool ServerAnswers(TFieldId fld_id, IMorvexIndex* index);

  // The indexes the server answers, by field: their look-up objects.
  std::map<TFieldId, TComPtr<IMorvexIndex>> FServerIndexes;
};

}  // namespace morvex
