// The texts and refreshes of a view, which its selection carries out, and the local selection:
// filtering through the limits and ordering through the comparators.
#include <algorithm>

#include "foundation/page_advice.h"
#include "limits/limit_pass.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "views/morvex.h"
#include "views/multi_sort.h"

MX_UNIT("UMorvex");

namespace morvex {

namespace {

// The two trace jobs of a filtering pass.
constexpr int32_t kFilterJob = 0x4D580001;
constexpr int32_t kRecIdMeetsJob = 0x4D580002;

// A trace job that is ended on every path out of its scope; an error ends it as failed.
class TTraceJob {
 public:
  TTraceJob(bool on, int32_t id, std::string caption) : FOn(on), FId(id) {
    if (FOn) BeginJob(FId, caption);
  }
  ~TTraceJob() {
    if (FOn && !FEnded) EndJob(FId, kLogJobFailed, FEndText);
  }
  void End(const std::string& text) {
    if (FOn) EndJob(FId, kLogJobDone, text);
    FEnded = true;
  }
  TTraceJob(const TTraceJob&) = delete;
  TTraceJob& operator=(const TTraceJob&) = delete;
  std::string FEndText;

 private:
  bool FOn;
  int32_t FId;
  bool FEnded = false;
};

}  // namespace

bool TMorvex::PassesFilter(TRecId rec_id) {
  if (FMarkedCount > 0 && FMarks.Find(rec_id)) return true;
  for (const TComPtr<IMorvexLimit>& lim : FLims)
    if (!lim->Meets(rec_id)) return false;
  return true;
}

void TMorvex::RefreshSources() {
  if (FBase) FBase->Refresh();
  FTable->Refresh();
}

void TMorvex::RefreshFilterAndOrder(bool order) { FSelection->FilterAndOrder(order); }

void TMorvex::RefreshOrder() { FSelection->Order(); }

void TMorvex::Refresh() {
  CheckDefined("Refresh");
  FSelection->Refresh();
}

void TMorvex::Set_LimXML(const std::u16string& value) {
  CheckDefined("Set_LimXML");
  FSelection->PutLimText(WideToWin1251(value));
}

void TMorvex::SetLimXmlEx(const std::u16string& ALimXml, bool UpdateSort) {
  CheckDefined("SetLimXmlEx");
  FSelection->PutLimTextEx(WideToWin1251(ALimXml), UpdateSort);
}

void TMorvex::Set_SortXML(const std::u16string& value) {
  CheckDefined("Set_SortXML");
  FSelection->PutSortText(WideToWin1251(value));
}

void TMorvex::SetLimAndSortXML(const std::u16string& lim, const std::u16string& sort) {
  CheckDefined("SetLimAndSortXML");
  FSelection->PutTexts(WideToWin1251(lim), WideToWin1251(sort));
}

void TMorvex::RefreshSort() {
  CheckDefined("RefreshSort");
  FSelection->RefreshSort();
}

std::u16string TMorvex::Get_LimXML() { return Win1251ToWide(FLimText); }

std::u16string TMorvex::Get_SortXML() { return Win1251ToWide(FSortText); }

// --- Local selection ----------------------------------------------------------------------

void TLocalSelection::PutLimText(const std::string& text) {
  FView.SetLimText(text, false);
  if (FView.FTrace) LogMsg(kLogInfo, std::string(FView.ClassName()) + ".Set_LimXML: " + text);
  Refresh();
}

void TLocalSelection::PutLimTextEx(const std::string& text, bool update_sort) {
  FView.SetLimText(text, false);
  FView.RefreshSources();
  FView.RefreshFilterAndOrder(update_sort);
  FView.RebuildIndexes();
}

void TLocalSelection::PutSortText(const std::string& text) {
  FView.SetSortText(text, false);
  FView.RefreshSources();
  FView.RefreshOrder();
  FView.RebuildIndexes();
}

void TLocalSelection::PutTexts(const std::string& lim, const std::string& sort) {
  // The new order breaks ties in the order of the old one, as the two puts leave it.
  PutLimText(lim);
  PutSortText(sort);
}

void TLocalSelection::Refresh() {
  FView.RefreshSources();
  FView.RefreshFilterAndOrder(true);
  FView.RebuildIndexes();
}

void TLocalSelection::RefreshSort() {
  FView.RefreshOrder();
  FView.RebuildIndexes();
}

// The records that pass, in the order taken or in the comparators' order.
class TLocalSelection::TResults {
 public:
  TResults(const TList<TComPtr<IMorvexSort>>& sorts, bool order) {
    if (order && sorts.Count() > 0) FTree.emplace(sorts);
  }
  void Reserve(size_t count) {
    if (FTree) {
      FTree->Reserve(count);
    } else {
      ReserveHuge(FList, count);
      FAhead.emplace(FList);
      FAheadRoom = FList.data();
    }
  }
  void Take(TRecId rec) {
    if (FTree)
      FTree->Add(rec);
    else
      FList.push_back(rec);
  }
  void TakeAll(const TRecId* recs, size_t count) {
    if (FTree)
      for (size_t i = 0; i < count; ++i) FTree->Add(recs[i]);
    else
      Append(recs, count);
  }
  TRecIdList Finish() { return FTree ? FTree->Traverse() : std::move(FList); }

 private:
  // A run of records at the end of the list, its pages made present ahead while the list
  // stays in the room reserved for it.
  void Append(const TRecId* recs, size_t count) {
    if (FAhead && FList.data() == FAheadRoom && FList.size() + count <= FList.capacity())
      FAhead->Ahead(FList.size() + count);
    FList.insert(FList.end(), recs, recs + count);
  }

  std::optional<TMXMultiSortTree> FTree;
  TRecIdList FList;
  std::optional<TPresentAhead<TRecId>> FAhead;
  const TRecId* FAheadRoom = nullptr;  // where the list was when FAhead was made
};

void TLocalSelection::FilterAndOrder(bool order) {
  TMorvex& view = FView;
  if (view.FShowOnlyMarked) return;
  const std::string name = view.ClassName();
  TTraceJob job(view.FTrace, kFilterJob, name + ".RefreshFilterAndOrder start");
  job.FEndText = name + ".RefreshFilterAndOrder end";
  view.DropRecordList();
  if (view.FLims.Count() > 0 || view.FSorts.Count() > 0) {
    TResults results(view.FSorts, order);
    const TCandidates candidates = FindCandidates();
    // Each limit's form for this pass (a field limit reads its field through a reader made
    // now).
    std::vector<std::unique_ptr<TLimitPass>> passes;
    passes.reserve(view.FLims.Count());
    for (const TComPtr<IMorvexLimit>& lim : view.FLims) passes.push_back(BeginLimitPass(lim.Get()));
    if (candidates.Any)
      TestCandidates(candidates, passes, results);
    else
      TestAllRecords(passes, results);
    view.SetRecordList(results.Finish());
  }
  view.FLimitsChanged = view.FOrderChanged = false;
  job.End(job.FEndText);
}

TLocalSelection::TCandidates TLocalSelection::FindCandidates() {
  TMorvex& view = FView;
  const std::string name = view.ClassName();
  const int32_t lim_count = view.FLims.Count();
  TCandidates found;
  found.Answered.assign(lim_count, false);
  // From the last limit to the first; an empty intersection ends the phase.
  for (int32_t i = lim_count - 1; i >= 0; --i) {
    TTraceJob meets_job(view.FTrace, kRecIdMeetsJob,
                        name + ".RefreshFilterAndOrder: Begin RecIdMeets: " +
                            WideToWin1251(view.FLims[i]->LimitInfo()));
    TIntKeyAVLtree set;
    if (view.FLims[i]->RecIdMeets(set)) {
      found.Answered[i] = true;
      if (!found.Any) {
        found.Records.assign(set.begin(), set.end());
        found.Any = true;
      } else {
        std::vector<TRecId> kept;
        std::set_intersection(found.Records.begin(), found.Records.end(), set.begin(), set.end(),
                              std::back_inserter(kept));
        found.Records.swap(kept);
      }
    }
    meets_job.End(name + ".RefreshFilterAndOrder: End RecIdMeets. Found recs: " +
                  std::to_string(found.Records.size()));
    if (found.Any && found.Records.empty()) break;
  }
  return found;
}

void TLocalSelection::TestCandidates(const TCandidates& candidates,
                                     const std::vector<std::unique_ptr<TLimitPass>>& passes,
                                     TResults& results) {
  TMorvex& view = FView;
  // Identifiers from a limit index file, and marks, may name records the view does not have
  // (a file of another revision, a mark set by hand); only the view's own records are listed,
  // as the pass over all records lists them.
  auto holds = [&view](TRecId rec) {
    int32_t position;
    return view.GetRecIdxById(rec, position);
  };
  std::vector<TRecId> marked(view.FMarks.begin(), view.FMarks.end());
  std::vector<bool> struck(marked.size(), false);
  results.Reserve(candidates.Records.size() + marked.size());
  for (TRecId rec : candidates.Records) {
    if (!holds(rec)) continue;
    bool meets = true;
    for (size_t i = 0; i < passes.size() && meets; ++i)
      if (!candidates.Answered[i]) meets = passes[i]->Meets(rec);
    if (!meets) continue;
    results.Take(rec);
    auto it = std::lower_bound(marked.begin(), marked.end(), rec);
    if (it != marked.end() && *it == rec) struck[it - marked.begin()] = true;
  }
  for (size_t m = 0; m < marked.size(); ++m)
    if (!struck[m] && holds(marked[m])) results.Take(marked[m]);
}

void TLocalSelection::TestAllRecords(const std::vector<std::unique_ptr<TLimitPass>>& passes,
                                     TResults& results) {
  TMorvex& view = FView;
  auto passes_filter = [&](TRecId rec) {
    if (view.FMarkedCount > 0 && view.FMarks.Find(rec)) return true;
    for (const std::unique_ptr<TLimitPass>& pass : passes)
      if (!pass->Meets(rec)) return false;
    return true;
  };
  const int32_t count = view.AllRecordsCount();
  results.Reserve(count);
  // The all-records sequence, the base view's part counted once: testing records changes no
  // count.
  const int32_t base_count = view.BaseRecordCount();
  for (int32_t pos = 0; pos < base_count; ++pos) {
    TRecId rec = view.FBase->RecIdByIdx(pos);
    if (passes_filter(rec)) results.Take(rec);
  }
  const uint8_t level = static_cast<uint8_t>(view.FLevel);
  int32_t ord = 0;
  const int32_t own_count = count - base_count;
  if (passes.size() == 1 && view.FMarkedCount == 0 && !view.FTableKeys) {
    // One limit and no marks: the table's records go to the limit in runs, which it asks in
    // the same order (a table that may order its records otherwise gives them one by one).
    // Identifiers past the last ordinal are left to the loop below, which fails on the first as
    // MakeCompoundId fails.
    constexpr int32_t kRun = 1024;
    TRecId kept[kRun];
    const int32_t run_end = std::min(own_count, kMaxOrdinal + 1);
    const TRecId level_bits = MakeCompoundId(level, 0);
    while (ord < run_end) {
      const int32_t n = std::min(kRun, run_end - ord);
      const size_t passed = passes[0]->KeepMeeting(level_bits | ord, n, kept);
      ord += n;
      results.TakeAll(kept, passed);
    }
  }
  for (; ord < own_count; ++ord) {
    TRecId rec = MakeCompoundId(level, view.OwnOrdinalAt(ord));
    if (passes_filter(rec)) results.Take(rec);
  }
}

void TLocalSelection::Order() {
  TMorvex& view = FView;
  // The list is dropped before ordering, so that a comparator failing half-way leaves the
  // view showing its all-records sequence, as a failed filtering does.
  TRecIdList records;
  if (view.FHasRecList) {
    records = std::move(view.FRecList);
    view.DropRecordList();
  } else {
    const int32_t count = view.AllRecordsCount();
    records.reserve(count);
    for (int32_t pos = 0; pos < count; ++pos) records.push_back(view.AllRecordsAt(pos));
  }
  if (view.FSorts.Count() > 0) {
    TMXMultiSortTree tree(view.FSorts);
    tree.Reserve(records.size());
    for (TRecId rec : records) tree.Add(rec);
    TRecIdList().swap(records);  // the tree holds them now
    records = tree.Traverse();
  }
  view.SetRecordList(std::move(records));
}

}  // namespace morvex
