// Reading one value through a chain of views, into a reused target variable. A counting
// allocator shows that integer and narrow-text reads allocate nothing on the heap.
#include <benchmark/benchmark.h>

#include "morvex/values.h"
#include "support/counting_allocator.h"
#include "support/memory_table.h"
#include "views/morvex.h"

namespace morvex {
namespace {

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
  uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    TRecId rec = mx->RecIdByIdx(pos);
    benchmark::DoNotOptimize(mx->GetFieldValue(rec, fld, value_type, &target));
    pos = (pos + 1) % 1000;
  }
  state.counters["allocs_per_read"] =
      benchmark::Counter(static_cast<double>(bench::AllocationCount() - before) /
                         static_cast<double>(state.iterations()));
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
