// Reading one value into a reused target variable: a field cut out of a mapped dBASE record
// (the table itself), and the same reads through a chain of one and of three views, over the
// street file and over a table in memory. A counting allocator shows that integer, currency and
// narrow-text reads allocate nothing on the heap.
#include <benchmark/benchmark.h>

#include "morvex/values.h"
#include "support/counting_allocator.h"
#include "support/memory_table.h"
#include "support/street_views.h"
#include "views/morvex.h"

namespace morvex {
namespace {

constexpr int32_t kRecords = 10'000;

void CountAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_read"] =
      benchmark::Counter(static_cast<double>(bench::AllocationCount() - before) /
                         static_cast<double>(state.iterations()));
}

const bench::TStreetFiles& Streets() {
  static const bench::TStreetFiles files(kRecords);
  return files;
}

// --- Over the street file -------------------------------------------------------------------

// A field of each kind as the workloads read it: id as an integer, amount as currency, street
// as narrow text (converted from code page 866).
struct TFieldRead {
  const char16_t* Name;
  int32_t ValueType;
};
constexpr TFieldRead kId{u"id", vtInteger}, kAmount{u"amount", vtCurrency},
    kStreet{u"street", vtString};

// Reused target variables of the three kinds.
struct TTargets {
  int32_t Integer = 0;
  TCurrency Currency;
  std::string Text;
  void* For(int32_t value_type) {
    return value_type == vtInteger    ? static_cast<void*>(&Integer)
           : value_type == vtCurrency ? static_cast<void*>(&Currency)
                                      : static_cast<void*>(&Text);
  }
};

void BM_DbfTable(benchmark::State& state, TFieldRead field) {
  TComPtr<IMorvexTable> table = Streets().OpenTable();
  int32_t fld = 0;
  table->GetFieldIdx(field.Name, fld);
  TTargets targets;
  void* target = targets.For(field.ValueType);
  int32_t rec = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->GetFieldValue(rec, fld, field.ValueType, target));
    rec = (rec + 1) % kRecords;
  }
  CountAllocations(state, before);
}

void BM_DbfViews(benchmark::State& state, TFieldRead field) {
  TComPtr<IMorvex> mx = Streets().OpenChain(static_cast<int>(state.range(0)));
  const TFieldId fld = mx->FieldIdByName(field.Name);
  TTargets targets;
  void* target = targets.For(field.ValueType);
  int32_t pos = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    TRecId rec = mx->RecIdByIdx(pos);
    benchmark::DoNotOptimize(mx->GetFieldValue(rec, fld, field.ValueType, target));
    pos = (pos + 1) % kRecords;
  }
  CountAllocations(state, before);
}

BENCHMARK_CAPTURE(BM_DbfTable, Integer, kId);
BENCHMARK_CAPTURE(BM_DbfTable, Currency, kAmount);
BENCHMARK_CAPTURE(BM_DbfTable, NarrowText, kStreet);
BENCHMARK_CAPTURE(BM_DbfViews, Integer, kId)->ArgName("views")->Arg(1)->Arg(3);
BENCHMARK_CAPTURE(BM_DbfViews, Currency, kAmount)->ArgName("views")->Arg(1)->Arg(3);
BENCHMARK_CAPTURE(BM_DbfViews, NarrowText, kStreet)->ArgName("views")->Arg(1)->Arg(3);

// --- Over a table in memory -----------------------------------------------------------------

// A chain of `levels` views over a table of 1000 records (id, name).
TComPtr<IMorvex> MakeChain(int levels) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({std::to_string(i), "name " + std::to_string(i)});
  TComPtr<TMorvex> view = MakeObj<TMorvex>();
  view->Assemble(nullptr, testing::MakeTable({"id", "name"}, rows), {});
  TComPtr<IMorvex> top = view;
  for (int level = 2; level <= levels; ++level) {
    TComPtr<TMorvex> next = MakeObj<TMorvex>();
    next->Assemble(top, testing::MakeTable({"extra"}, {}), {});
    top = next;
  }
  return top;
}

template <class T>
void ReadThroughChain(benchmark::State& state, int32_t value_type, int field) {
  TComPtr<IMorvex> mx = MakeChain(static_cast<int>(state.range(0)));
  TFieldId fld = mx->FieldIdByName(field == 0 ? u"id" : u"name");
  T target{};
  int32_t pos = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    TRecId rec = mx->RecIdByIdx(pos);
    benchmark::DoNotOptimize(mx->GetFieldValue(rec, fld, value_type, &target));
    pos = (pos + 1) % 1000;
  }
  CountAllocations(state, before);
}

void BM_ReadInteger(benchmark::State& state) { ReadThroughChain<int32_t>(state, vtInteger, 0); }
void BM_ReadNarrowText(benchmark::State& state) {
  ReadThroughChain<std::string>(state, vtString, 1);
}

BENCHMARK(BM_ReadInteger)->Arg(1)->Arg(3);
BENCHMARK(BM_ReadNarrowText)->Arg(1)->Arg(3);

}  // namespace
}  // namespace morvex

BENCHMARK_MAIN();
