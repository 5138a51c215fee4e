// mxserve under load, in the short form of bench/remote_load: clients asking pages of random
// keys and editing records for two seconds, over SQLite and the private MariaDB. Nothing
// fails, and afterwards the table holds exactly what the edits wrote.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "morvex/text.h"
#include "support/load_generator.h"
#include "support/served_database.h"

namespace morvex {
namespace {

using testing::TBackend;

// 3000 street records: names with Cyrillic letters, house numbers (some with a letter, so that
// the column is text), amounts.
testing::TDbfLayout Streets() {
  testing::TDbfLayout layout;
  layout.Encoding = testing::TDbfEncoding::Win1251;
  layout.Fields = {{"street", 'C', 24}, {"house", 'C', 12}, {"amount", 'N', 10, 2}};
  const std::string names[] = {std::string(u8"Ленина ул."_w), std::string(u8"Мира пр-т"_w),
                               std::string(u8"Садовая"_w), "Main St."};
  for (int i = 0; i < 3000; ++i) {
    std::string house = std::to_string(i % 97 + 1);
    if (i % 5 == 0) house += u8"а"_w;
    layout.Records.push_back({names[i % 4], house, std::to_string(i * 37 % 10000) + ".25"});
  }
  return layout;
}

class RemoteLoadTest : public ::testing::TestWithParam<TBackend> {};

TEST_P(RemoteLoadTest, EightClientsPagesAndEditsForTwoSeconds) {
  if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
  testing::TServedDatabase served(GetParam(), MXSERVE_PATH, "load");
  served.ImportRecords("streets", Streets());
  std::unique_ptr<testing::TMxserveProcess> server = served.Serve({"--threads", "4"});
  const testing::TTableSnapshot before = testing::TakeSnapshot(server->Url(), "streets");
  ASSERT_EQ(before.Records.size(), 3000u);

  testing::TLoadSettings settings;
  settings.Url = server->Url();
  settings.Clients = 8;
  settings.Seconds = 2;
  settings.EditShare = 0.1;
  std::map<int32_t, std::string> written;
  const testing::TLoadFigures figures = testing::RunLoad(settings, before, written);
  EXPECT_EQ(figures.Errors, 0) << (figures.FirstErrors.empty() ? "" : figures.FirstErrors[0]);
  EXPECT_GT(figures.Pages, 0);
  EXPECT_GT(figures.Edits, 0);
  EXPECT_FALSE(written.empty());

  const testing::TTableSnapshot after = testing::TakeSnapshot(server->Url(), "streets");
  EXPECT_EQ(testing::CompareAfterEdits(before, after, written, "house"), "");
  // The check sees an edit it was not told of.
  written.erase(written.begin());
  EXPECT_NE(testing::CompareAfterEdits(before, after, written, "house"), "");
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Backends, RemoteLoadTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace morvex
