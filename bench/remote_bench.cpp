// Reading every value of 100,000 remote records through a view: the street records served by
// the scripted HTTP server on loopback as a server script serves them (binary record data, an
// index with checksums), paged by "fetch-count" 200 and 2000. Each iteration opens the view
// anew, so it fetches the field list, the index and every page. Reported per iteration: the
// requests and the bytes received; per record: the time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/numbers.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/remote_protocol.h"
#include "support/scripted_http_server.h"
#include "support/street_data.h"

namespace morvex {
namespace {

using testing::TBinValue;

constexpr int32_t kRecords = 100'000;

// The street records as a server holds them: integers and amounts typed, texts as texts, a
// blank as null.
testing::TScriptedRemoteTable& Streets() {
  static testing::TScriptedRemoteTable* table = [] {
    auto* t =
        new testing::TScriptedRemoteTable({"street", "house", "amount", "date", "code"}, true);
    for (int32_t i = 0; i < kRecords; ++i) {
      const std::vector<std::string> v = bench::StreetRecordValues(i, i + 1);
      TCurrency amount;
      int32_t code = 0;
      t->AddRecord(
          i + 1, {TBinValue::String(v[1]), TBinValue::String(v[2]),
                  TryStrToCurr(v[3], amount) ? TBinValue::Currency(amount.Raw) : TBinValue::Null(),
                  v[4].empty() ? TBinValue::Null() : TBinValue::String(v[4]),
                  TryStrToInt(v[5], code) ? TBinValue::Integer(code) : TBinValue::Null()});
    }
    return t;
  }();
  return *table;
}

void BM_RemoteReadAll(benchmark::State& state) {
  testing::TScriptedRemoteTable& data = Streets();
  testing::TScriptedHttpServer server(
      [&](const testing::THttpRequest& r) { return data.Answer(r); });
  testing::TRemoteDefinition def;
  def.Host = server.Host();
  def.GetDataChildren = "<fetch-count>" + std::to_string(state.range(0)) + "</fetch-count>";
  const std::string definition = def.ViewXml();
  data.RequestCounts.clear();
  data.BytesSent = 0;
  std::string text;
  for (auto _ : state) {
    TComPtr<IMorvex> mx = Supports<IMorvex>(
        OskanFactory().CreateFromNode(CreateDOMDocument(definition)->DocumentElement().Get()));
    const int32_t fields = mx->FieldCount();
    std::vector<TFieldId> ids;
    for (int32_t f = 0; f < fields; ++f) ids.push_back(mx->FieldIdByIdx(f));
    const int32_t count = mx->RecordCount();
    if (count != kRecords) state.SkipWithError("the view does not list every record");
    for (int32_t pos = 0; pos < count; ++pos) {
      const TRecId rec = mx->RecIdByIdx(pos);
      for (TFieldId fld : ids)
        benchmark::DoNotOptimize(mx->GetFieldValue(rec, fld, vtString, &text));
    }
  }
  int requests = 0;
  for (const auto& [type, n] : data.RequestCounts) requests += n;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["requests"] = benchmark::Counter(requests / iterations);
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(data.BytesSent) / iterations,
                         benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  state.counters["per_record"] = benchmark::Counter(
      kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_RemoteReadAll)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace morvex

BENCHMARK_MAIN();
