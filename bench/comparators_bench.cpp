// A comparator's two calls, as the view's ordering makes them: GetValue once per record (the
// key fetched through the view), and Compare of two keys. Over the street file, with each
// comparator on the field it suits. A counting allocator shows what a key costs on the heap.
#include <benchmark/benchmark.h>

#include <vector>

#include "morvex/factory.h"
#include "morvex/xml.h"
#include "support/counting_allocator.h"
#include "support/street_views.h"

namespace morvex {
namespace {

constexpr int32_t kRecords = 10'000;

struct TComparator {
  TComPtr<IMorvex> View;
  TComPtr<IMorvexSort> Cmp;
};

TComparator MakeComparator(const char* xml) {
  static const bench::TStreetFiles files(kRecords);
  TComparator c{files.OpenChain(1), nullptr};
  c.Cmp = Supports<IMorvexSort>(
      CreateChild(CreateDOMDocument(xml)->DocumentElement().Get(), c.View.Get()));
  return c;
}

void BM_GetValue(benchmark::State& state, const char* xml) {
  TComparator c = MakeComparator(xml);
  int32_t pos = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Cmp->GetValue(c.View->RecIdByIdx(pos)));
    pos = (pos + 1) % kRecords;
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(bench::AllocationCount() - before) /
                         static_cast<double>(state.iterations()));
}

void BM_Compare(benchmark::State& state, const char* xml) {
  TComparator c = MakeComparator(xml);
  std::vector<TVariant> keys;
  for (int32_t pos = 0; pos < kRecords; ++pos)
    keys.push_back(c.Cmp->GetValue(c.View->RecIdByIdx(pos)));
  size_t k = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Cmp->Compare(keys[k], keys[k + 1]));
    k = (k + 1) % (keys.size() - 1);
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(bench::AllocationCount() - before) /
                         static_cast<double>(state.iterations()));
}

#define MX_COMPARATOR_BENCHMARKS(name, xml)  \
  BENCHMARK_CAPTURE(BM_GetValue, name, xml); \
  BENCHMARK_CAPTURE(BM_Compare, name, xml)

MX_COMPARATOR_BENCHMARKS(IntCmp, R"(<cmp class="MX.IntCmp" field="id"/>)");
MX_COMPARATOR_BENCHMARKS(CurrencyCmp, R"(<cmp class="MX.CurrencyCmp" field="amount"/>)");
MX_COMPARATOR_BENCHMARKS(SingleCmp, R"(<cmp class="MX.SingleCmp" field="amount"/>)");
MX_COMPARATOR_BENCHMARKS(StrCmp, R"(<cmp class="MX.StrCmp" field="street"/>)");
MX_COMPARATOR_BENCHMARKS(StrCmpCaseSensitive,
                         R"(<cmp class="MX.StrCmp" field="street" case="yes"/>)");
MX_COMPARATOR_BENCHMARKS(HouseStrAsIntCmp, R"(<cmp class="MX.HouseStrAsIntCmp" field="house"/>)");

}  // namespace
}  // namespace morvex

BENCHMARK_MAIN();
