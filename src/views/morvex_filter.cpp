// Filtering and ordering of the view's records in local mode.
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

void TMorvex::RefreshFilterAndOrder(bool order) {
  if (FInBased || FShowOnlyMarked) return;
  const std::string name = ClassName();
  TTraceJob job(FTrace, kFilterJob, name + ".RefreshFilterAndOrder start");
  job.FEndText = name + ".RefreshFilterAndOrder end";
  DropRecordList();
  if (FLims.Count() == 0 && FSorts.Count() == 0) {
    FLimitsChanged = FOrderChanged = false;
    job.End(job.FEndText);
    return;
  }

  TRecIdList list;
  std::optional<TMXMultiSortTree> tree;
  if (order && FSorts.Count() > 0) tree.emplace(FSorts);
  auto take = [&](TRecId rec) {
    if (tree)
      tree->Add(rec);
    else
      list.push_back(rec);
  };

  // Candidate phase: limits that can name their records at once, from the last to the first.
  const int32_t lim_count = FLims.Count();
  std::vector<bool> answered(lim_count, false);
  bool any_answered = false;
  std::vector<TRecId> candidates;
  for (int32_t i = lim_count - 1; i >= 0; --i) {
    TTraceJob meets_job(
        FTrace, kRecIdMeetsJob,
        name + ".RefreshFilterAndOrder: Begin RecIdMeets: " + WideToWin1251(FLims[i]->LimitInfo()));
    TIntKeyAVLtree set;
    if (FLims[i]->RecIdMeets(set)) {
      answered[i] = true;
      if (!any_answered) {
        candidates.assign(set.begin(), set.end());
        any_answered = true;
      } else {
        std::vector<TRecId> kept;
        std::set_intersection(candidates.begin(), candidates.end(), set.begin(), set.end(),
                              std::back_inserter(kept));
        candidates.swap(kept);
      }
    }
    meets_job.End(name + ".RefreshFilterAndOrder: End RecIdMeets. Found recs: " +
                  std::to_string(candidates.size()));
    if (any_answered && candidates.empty()) break;
  }

  // Each limit's form for this pass (a field limit reads its field through a reader made now).
  std::vector<std::unique_ptr<TLimitPass>> passes;
  passes.reserve(lim_count);
  for (const TComPtr<IMorvexLimit>& lim : FLims) passes.push_back(BeginLimitPass(lim.Get()));
  // PassesFilter through the passes.
  auto passes_filter = [&](TRecId rec) {
    if (FMarkedCount > 0 && FMarks.Find(rec)) return true;
    for (const std::unique_ptr<TLimitPass>& pass : passes)
      if (!pass->Meets(rec)) return false;
    return true;
  };

  if (any_answered) {
    // Identifiers from a limit index file, and marks, may name records the view does not have
    // (a file of another revision, a mark set by hand); only the view's own records are listed,
    // as the pass over all records lists them.
    auto holds = [this](TRecId rec) {
      int32_t position;
      return GetRecIdxById(rec, position);
    };
    std::vector<TRecId> marked(FMarks.begin(), FMarks.end());
    std::vector<bool> struck(marked.size(), false);
    if (tree)
      tree->Reserve(candidates.size() + marked.size());
    else
      list.reserve(candidates.size() + marked.size());
    for (TRecId rec : candidates) {
      if (!holds(rec)) continue;
      bool meets = true;
      for (int32_t i = 0; i < lim_count && meets; ++i)
        if (!answered[i]) meets = passes[i]->Meets(rec);
      if (!meets) continue;
      take(rec);
      auto it = std::lower_bound(marked.begin(), marked.end(), rec);
      if (it != marked.end() && *it == rec) struck[it - marked.begin()] = true;
    }
    for (size_t m = 0; m < marked.size(); ++m)
      if (!struck[m] && holds(marked[m])) take(marked[m]);
  } else {
    const int32_t count = AllRecordsCount();
    if (tree)
      tree->Reserve(count);
    else
      ReserveHuge(list, count);
    // The all-records sequence, the base view's part counted once: testing records changes
    // no count.
    const int32_t base_count = FBase ? FBase->RecordCount() : 0;
    for (int32_t pos = 0; pos < base_count; ++pos) {
      TRecId rec = FBase->RecIdByIdx(pos);
      if (passes_filter(rec)) take(rec);
    }
    int32_t ord = 0;
    const int32_t own_count = count - base_count;
    if (passes.size() == 1 && FMarkedCount == 0) {
      // One limit and no marks: the table's records go to the limit in runs, which it asks in
      // the same order. Identifiers past the last ordinal are left to the loop below, which
      // fails on the first as MakeCompoundId fails.
      constexpr int32_t kRun = 1024;
      TRecId kept[kRun];
      const int32_t run_end = std::min(own_count, kMaxOrdinal + 1);
      const TRecId level_bits = MakeCompoundId(static_cast<uint8_t>(FLevel), 0);
      TPresentAhead ahead(list);
      while (ord < run_end) {
        const int32_t n = std::min(kRun, run_end - ord);
        const size_t passed = passes[0]->KeepMeeting(level_bits | ord, n, kept);
        ord += n;
        if (tree) {
          for (size_t i = 0; i < passed; ++i) tree->Add(kept[i]);
        } else {
          ahead.Ahead(list.size() + passed);
          list.insert(list.end(), kept, kept + passed);
        }
      }
    }
    for (; ord < own_count; ++ord) {
      TRecId rec = MakeCompoundId(static_cast<uint8_t>(FLevel), ord);
      if (passes_filter(rec)) take(rec);
    }
  }

  if (tree) list = tree->Traverse();
  SetRecordList(std::move(list));
  FLimitsChanged = FOrderChanged = false;
  job.End(job.FEndText);
}

void TMorvex::RefreshOrder() {
  if (FInBased) return;
  // The list is dropped before ordering, so that a comparator failing half-way leaves the
  // view showing its all-records sequence, as a failed filtering does.
  TRecIdList records;
  if (FHasRecList) {
    records = std::move(FRecList);
    DropRecordList();
  } else {
    const int32_t count = AllRecordsCount();
    records.reserve(count);
    for (int32_t pos = 0; pos < count; ++pos) records.push_back(AllRecordsAt(pos));
  }
  if (FSorts.Count() > 0) {
    TMXMultiSortTree tree(FSorts);
    tree.Reserve(records.size());
    for (TRecId rec : records) tree.Add(rec);
    TRecIdList().swap(records);  // the tree holds them now
    records = tree.Traverse();
  }
  SetRecordList(std::move(records));
}

void TMorvex::Refresh() {
  CheckDefined("Refresh");
  if (FBase) FBase->Refresh();
  FTable->Refresh();
  RefreshFilterAndOrder(true);
  RebuildIndexes();
}

void TMorvex::Set_LimXML(const std::u16string& value) {
  CheckDefined("Set_LimXML");
  std::string text = WideToWin1251(value);
  if (FInBased) {
    FetchInBased(text, FSortText, false);
    return;
  }
  SetLimText(text, false);
  if (FTrace) LogMsg(kLogInfo, std::string(ClassName()) + ".Set_LimXML: " + text);
  Refresh();
}

void TMorvex::SetLimXmlEx(const std::u16string& ALimXml, bool UpdateSort) {
  CheckDefined("SetLimXmlEx");
  if (FInBased) {
    FetchInBased(WideToWin1251(ALimXml), FSortText, false);
    return;
  }
  SetLimText(WideToWin1251(ALimXml), false);
  if (FBase) FBase->Refresh();
  FTable->Refresh();
  RefreshFilterAndOrder(UpdateSort);
  RebuildIndexes();
}

void TMorvex::Set_SortXML(const std::u16string& value) {
  CheckDefined("Set_SortXML");
  std::string text = WideToWin1251(value);
  if (FInBased) {
    SortInBased(text);
    return;
  }
  SetSortText(text, false);
  if (FBase) FBase->Refresh();
  FTable->Refresh();
  RefreshOrder();
  RebuildIndexes();
}

void TMorvex::SetLimAndSortXML(const std::u16string& lim, const std::u16string& sort) {
  CheckDefined("SetLimAndSortXML");
  // The two texts go down together only where that leaves what the two calls leave: in local
  // mode the new order breaks ties in the order of the old one, and while only marked records
  // show, the sort keeps to the records shown.
  if (!FInBased || FShowOnlyMarked) {
    Set_LimXML(lim);
    Set_SortXML(sort);
    return;
  }
  FetchInBased(WideToWin1251(lim), WideToWin1251(sort), false);
}

void TMorvex::RefreshSort() {
  CheckDefined("RefreshSort");
  RefreshOrder();
  RebuildIndexes();
}

std::u16string TMorvex::Get_LimXML() { return Win1251ToWide(FLimText); }

std::u16string TMorvex::Get_SortXML() { return Win1251ToWide(FSortText); }

}  // namespace morvex
