// A limit's Meets, once per record over a view of 1000 records, as a filtering pass calls it:
// each numeric limit, the text limit in its ways of matching, and the set, field-comparison and
// composite limits. A counting allocator shows that Meets allocates nothing once its buffers
// have grown.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morvex/factory.h"
#include "morvex/xml.h"
#include "support/counting_allocator.h"
#include "support/memory_table.h"
#include "views/morvex.h"

namespace morvex {
namespace {

constexpr int kRecords = 1000;

// id: 0..999; price: id / 8 with two decimals; name: a street name with the id in it;
// tags: three integers as comma text.
TComPtr<TMorvex> MakeView() {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < kRecords; ++i) {
    const std::string id = std::to_string(i);
    rows.push_back({id, std::to_string(i / 8) + "." + std::to_string(i % 8 * 12),
                    "Lenina street " + id, id + "," + std::to_string(i + 1) + ",7"});
  }
  TComPtr<TMorvex> view = MakeObj<TMorvex>();
  view->Assemble(nullptr, testing::MakeTable({"id", "price", "name", "tags"}, rows), {});
  return view;
}

void MeetsPerRecord(benchmark::State& state, const char* xml) {
  TComPtr<TMorvex> view = MakeView();
  const bool init_field = true;
  TComPtr<IMorvexLimit> limit = Supports<IMorvexLimit>(
      CreateChild(CreateDOMDocument(xml)->DocumentElement().Get(), view.Get(), &init_field));
  std::vector<TRecId> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(view->RecIdByIdx(i));
  // One pass first, so that the reused buffers have their size.
  for (TRecId rec : records) limit->Meets(rec);
  size_t k = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(limit->Meets(records[k]));
    k = (k + 1) % records.size();
  }
  state.counters["allocs_per_meets"] =
      benchmark::Counter(static_cast<double>(bench::AllocationCount() - before) /
                         static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(MeetsPerRecord, IntLimit,
                  R"(<limit class="MX.IntLimit" field="id" min="100" max="800"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, SingleLimit,
                  R"(<limit class="MX.SingleLimit" field="price" min="10" max="80"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, CurrencyLimit,
                  R"(<limit class="MX.CurrencyLimit" field="price" eq="50"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, HasValueLimit,
                  R"(<limit class="MX.HasValueLimit" field="name" non-empty-value="1"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, StrLimitIgnoreCase,
                  R"(<limit class="MX.StrLimit" field="name" eq="street 12"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, StrLimitCaseSensitive,
                  R"(<limit class="MX.StrLimit" field="name" eq="street 12" ignore-case="0"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, StrLimitWhole,
                  R"(<limit class="MX.StrLimit" field="name" eq="Lenina street 12"
                            eq-subst="0"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, StrLimitRegex,
                  R"(<limit class="MX.StrLimit" field="name" eq="=~ 1[0-9]$"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, StrLimitCommaList,
                  R"(<limit class="MX.StrLimit" field="name" eq="x, y, street 5"
                            eq-comma-list="1"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, IntSetLimit,
                  R"(<limit class="MX.IntSetLimit" field="id" values="1,5,9,200,501,777"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, IntSetLimitCommaText,
                  R"(<limit class="MX.IntSetLimit" field="tags" values="3,500"
                            field-comma-text="1"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, IntCompareLimit,
                  R"(<limit class="MX.IntCompareLimit" field="id" field2="price" op="great"/>)");
BENCHMARK_CAPTURE(MeetsPerRecord, BooleanLimit,
                  R"(<limit class="MX.BooleanLimit" op="and">
                       <limit class="MX.IntLimit" field="id" min="100"/>
                       <limit class="MX.HasValueLimit" field="name" non-empty-value="1"/>
                     </limit>)");

}  // namespace
}  // namespace morvex

BENCHMARK_MAIN();
