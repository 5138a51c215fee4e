// How a view chooses and orders its records: by itself, through its limits and comparators
// (TLocalSelection, morvex_filter.cpp), or, in in-based mode ("lim-and-sort-in-based-mx"), by
// the server behind the remote view at the bottom of its chain, to which it hands its texts
// down (TInBasedSelection, morvex_inbased.cpp). The view's methods that set its texts or
// refresh it, its filtering and ordering, and its reads of values go through its selection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "morvex/interfaces.h"

namespace morvex {

class TMorvex;
class TLimitPass;

class TSelection {
 public:
  explicit TSelection(TMorvex& view) : FView(view) {}
  virtual ~TSelection() = default;
  TSelection(const TSelection&) = delete;
  TSelection& operator=(const TSelection&) = delete;

  // Whether the texts go to the server (GetLimAndSortInBasedMX).
  virtual bool InBased() const = 0;
  // Whether a read of a value may go straight to the table that holds the record, past the
  // views between (IFieldRoutes); otherwise every read takes the view's own way, and
  // BeforeRead comes first.
  virtual bool RoutesReads() const = 0;
  // LimXML put, SetLimXmlEx, SortXML put, and both texts at once (IMorvexTexts).
  virtual void PutLimText(const std::string& text) = 0;
  virtual void PutLimTextEx(const std::string& text, bool update_sort) = 0;
  virtual void PutSortText(const std::string& text) = 0;
  virtual void PutTexts(const std::string& lim, const std::string& sort) = 0;
  // IMorvex's Refresh and RefreshSort.
  virtual void Refresh() = 0;
  virtual void RefreshSort() = 0;
  // The view's RefreshFilterAndOrder and RefreshOrder.
  virtual void FilterAndOrder(bool order) = 0;
  virtual void Order() = 0;
  // Whether SetLimXMLInBasedMX and the read notice go on to the base view rather than to the
  // remote table of this view.
  virtual bool HandsDown() const = 0;
  // Before a read of the field of the record through the view's own way.
  virtual void BeforeRead(TRecId rec_id, TFieldId fld_id) = 0;

 protected:
  TMorvex& FView;
};

// The view filters its records through its limits and orders them through its comparators.
class TLocalSelection final : public TSelection {
 public:
  using TSelection::TSelection;

  bool InBased() const override { return false; }
  bool RoutesReads() const override { return true; }
  void PutLimText(const std::string& text) override;
  void PutLimTextEx(const std::string& text, bool update_sort) override;
  void PutSortText(const std::string& text) override;
  void PutTexts(const std::string& lim, const std::string& sort) override;
  void Refresh() override;
  void RefreshSort() override;
  // Drops the record list and, unless only marked records are shown, lists the records that
  // pass the filter (ordered by the comparators when `order`): from the candidates that
  // limits answering RecIdMeets name, or else from every record of the all-records sequence.
  void FilterAndOrder(bool order) override;
  void Order() override;
  bool HandsDown() const override { return false; }
  void BeforeRead(TRecId, TFieldId) override {}

 private:
  // Where the records that pass go: the new list in the order taken, or the comparators'
  // ordered set.
  class TResults;
  // What the limits answering RecIdMeets named: the records of all their sets, ascending.
  struct TCandidates {
    std::vector<bool> Answered;  // by limit, in list order
    bool Any = false;
    std::vector<TRecId> Records;
  };
  TCandidates FindCandidates();
  // The candidates that the other limits let through, then the marked records that were not
  // among them, ascending; only records the view has.
  void TestCandidates(const TCandidates& candidates,
                      const std::vector<std::unique_ptr<TLimitPass>>& passes, TResults& results);
  // The records of the all-records sequence that pass the filter, in order.
  void TestAllRecords(const std::vector<std::unique_ptr<TLimitPass>>& passes, TResults& results);
};

// The view's texts travel down its chain to the server, which answers with the keys of the
// records that pass, in order; the view lists the records that carry them.
class TInBasedSelection final : public TSelection {
 public:
  using TSelection::TSelection;

  bool InBased() const override { return true; }
  bool RoutesReads() const override { return false; }
  void PutLimText(const std::string& text) override;
  void PutLimTextEx(const std::string& text, bool) override { PutLimText(text); }
  void PutSortText(const std::string& text) override;
  void PutTexts(const std::string& lim, const std::string& sort) override;
  void Refresh() override;
  void RefreshSort() override;
  // The server filters and orders: nothing to do.
  void FilterAndOrder(bool) override {}
  void Order() override {}
  bool HandsDown() const override;
  // Tells the remote table at the bottom which listed record is read and where it stands, so
  // that it fetches the page around it in the view's order.
  void BeforeRead(TRecId rec_id, TFieldId fld_id) override;
};

}  // namespace morvex
