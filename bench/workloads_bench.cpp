// The workloads of bench/compare that have no peer and are measured inside one process, each
// against its yardstick in the same run:
//   4  every value of three fields (id, street, amount) read through a chain of one or three
//      views, against the same reads on the table directly;
//   5  an integer range of 1% of the records, filtered by scanning and through the limit index
//      file;
//   6  RecIdByKey through an IntIndex, against the scan that a view without index does;
//   and scanning with one integer limit against a plain loop that parses the same field out of
//   the mapped file, the practical limit of a scan.
//
// The data is the folder that MORVEX_BENCH_DATA names, as bench/compare prepares it
// (streets.dbf and the definitions of bench/views); without it, a temporary folder with
// 200,000 records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "morvex/factory.h"
#include "morvex/lim_index_writer.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/street_data.h"
#include "support/temp_folder.h"
#include "tables/file_map.h"

namespace morvex::bench {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kStandaloneRecords = 200'000;

// The folder of the data file and the view definitions; made once per process.
class TBenchData {
 public:
  static const TBenchData& Get() {
    static const TBenchData data;
    return data;
  }
  std::string Path(std::string_view name) const { return (FFolder / name).string(); }
  int32_t Records() const { return FRecords; }
  // The view that the definition file `name` of the folder describes.
  TComPtr<IMorvex> OpenView(std::string_view name) const {
    TComPtr<IXmlNode> root = LoadDOMDocument(Path(name))->DocumentElement();
    return Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
  }

 private:
  TBenchData() {
    if (const char* given = std::getenv("MORVEX_BENCH_DATA"); given && *given) {
      FFolder = given;
    } else {
      FTemp = std::make_unique<testing::TTempFolder>();
      FFolder = FTemp->Path();
      WriteStreetFile(Path("streets.dbf"), kStandaloneRecords);
      for (const auto& entry : fs::directory_iterator(MORVEX_BENCH_VIEWS))
        fs::copy_file(entry.path(), FFolder / entry.path().filename());
    }
    FRecords = OpenView("streets.xml")->RecordCount();
    // The limit index file of revision 1, for the id field.
    if (!fs::exists(Path("streets.dbf.1.idx")))
      WriteLimIndex(*OpenView("streets_revision.xml"), {{"id"}});
  }

  std::unique_ptr<testing::TTempFolder> FTemp;
  fs::path FFolder;
  int32_t FRecords = 0;
};

TComPtr<IMorvex> OpenView(std::string_view name) { return TBenchData::Get().OpenView(name); }

// An IntLimit over id that passes `percent` of the records, starting at the middle.
std::u16string IdRangeLimit(int32_t percent) {
  const int32_t n = TBenchData::Get().Records();
  const int32_t min = n / 2 + 1, max = n / 2 + n / 100 * percent;
  return Win1251ToWide("<lim><limit class=\"MX.IntLimit\" field=\"id\" min=\"" +
                       std::to_string(min) + "\" max=\"" + std::to_string(max) + "\"/></lim>");
}

// --- Workload 4 -----------------------------------------------------------------------------

void BM_ReadThreeFields_Table(benchmark::State& state) {
  TComPtr<IXmlNode> node = CreateDOMDocument("<table class=\"MX.DBFTable\"/>")->DocumentElement();
  SetAttr(node.Get(), "file", TBenchData::Get().Path("streets.dbf"));
  TComPtr<IMorvexTable> table = Supports<IMorvexTable>(OskanFactory().CreateFromNode(node.Get()));
  int32_t id_fld = 0, street_fld = 0, amount_fld = 0;
  table->GetFieldIdx(u"id", id_fld);
  table->GetFieldIdx(u"street", street_fld);
  table->GetFieldIdx(u"amount", amount_fld);
  const int32_t n = table->RecordCount();
  int32_t id = 0;
  std::string street;
  TCurrency amount;
  for (auto _ : state) {
    for (int32_t rec = 0; rec < n; ++rec) {
      benchmark::DoNotOptimize(table->GetFieldValue(rec, id_fld, vtInteger, &id));
      benchmark::DoNotOptimize(table->GetFieldValue(rec, street_fld, vtString, &street));
      benchmark::DoNotOptimize(table->GetFieldValue(rec, amount_fld, vtCurrency, &amount));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ReadThreeFields_Views(benchmark::State& state) {
  TComPtr<IMorvex> mx = OpenView(state.range(0) == 1 ? "streets.xml" : "chain3.xml");
  const TFieldId id_fld = mx->FieldIdByName(u"id"), street_fld = mx->FieldIdByName(u"street"),
                 amount_fld = mx->FieldIdByName(u"amount");
  const int32_t n = mx->RecordCount();
  int32_t id = 0;
  std::string street;
  TCurrency amount;
  for (auto _ : state) {
    for (int32_t pos = 0; pos < n; ++pos) {
      const TRecId rec = mx->RecIdByIdx(pos);
      benchmark::DoNotOptimize(mx->GetFieldValue(rec, id_fld, vtInteger, &id));
      benchmark::DoNotOptimize(mx->GetFieldValue(rec, street_fld, vtString, &street));
      benchmark::DoNotOptimize(mx->GetFieldValue(rec, amount_fld, vtCurrency, &amount));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ReadThreeFields_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadThreeFields_Views)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// --- Workload 5 and the scan's limit --------------------------------------------------------

// LimXML put with an id range of 1%: a scan of every record, or two searches in the limit
// index file.
void BM_IdRange1Percent(benchmark::State& state) {
  const bool indexed = state.range(0) == 1;
  TComPtr<IMorvex> mx = OpenView(indexed ? "streets_revision.xml" : "streets.xml");
  const std::u16string lim = IdRangeLimit(1);
  for (auto _ : state) {
    mx->Set_LimXML(lim);
    benchmark::DoNotOptimize(mx->RecordCount());
  }
  state.SetLabel(std::to_string(mx->RecordCount()) + " records pass");
}

BENCHMARK(BM_IdRange1Percent)->ArgName("lim_index")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The practical limit of that scan: the id field parsed straight out of the mapped file, the
// records in range counted.
void BM_IdRange1Percent_PlainLoop(benchmark::State& state) {
  const int32_t n = TBenchData::Get().Records();
  const int32_t min = n / 2 + 1, max = n / 2 + n / 100;
  TFileMapView map(TBenchData::Get().Path("streets.dbf"));
  const char* file = map.Access(0, map.Size());
  const int32_t header_length = static_cast<uint8_t>(file[8]) | static_cast<uint8_t>(file[9]) << 8;
  const int32_t record_length = static_cast<uint8_t>(file[10]) | static_cast<uint8_t>(file[11])
                                                                     << 8;
  constexpr int kIdOffset = 1, kIdLength = 8;  // behind the deletion flag
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    const char* record = file + header_length;
    for (int32_t i = 0; i < n; ++i, record += record_length) {
      int32_t id = 0;
      for (const char* p = record + kIdOffset; p < record + kIdOffset + kIdLength; ++p)
        if (*p != ' ') id = id * 10 + (*p - '0');
      count += id >= min && id <= max;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetLabel(std::to_string(count) + " records pass");
}

BENCHMARK(BM_IdRange1Percent_PlainLoop)->Unit(benchmark::kMillisecond);

// --- Workload 6 -----------------------------------------------------------------------------

// RecIdByKey of keys spread over the whole file, through the IntIndex or by scanning.
void BM_RecIdByKey(benchmark::State& state) {
  const bool indexed = state.range(0) == 1;
  TComPtr<IMorvex> mx = OpenView(indexed ? "streets_indexed.xml" : "streets.xml");
  const TFieldId id_fld = mx->FieldIdByName(u"id");
  const int32_t n = mx->RecordCount();
  std::vector<TVariant> keys;
  // The middles of 64 equal stretches: a scan reads half the records on average.
  for (int32_t k = 0; k < 64; ++k)
    keys.emplace_back(1 + static_cast<int32_t>((2 * k + 1) * int64_t{n} / 128));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mx->RecIdByKey(id_fld, keys[k]));
    k = (k + 1) % keys.size();
  }
}

BENCHMARK(BM_RecIdByKey)->ArgName("index")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvex::bench

BENCHMARK_MAIN();
