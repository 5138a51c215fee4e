// mxserve under load, in the short form of bench/remote_load: clients asking pages of random
// keys, editing records and adding new ones for two seconds, over SQLite and the private
// MariaDB. Nothing fails, and afterwards the table holds exactly what the edits and inserts
// wrote.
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

TEST_P(RemoteLoadTest, EightClientsPagesEditsAndInsertsForTwoSeconds) {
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
  settings.InsertShare = 0.05;
  testing::TLoadWrites writes;
  const testing::TLoadFigures figures = testing::RunLoad(settings, before, writes);
  EXPECT_EQ(figures.Errors, 0) << (figures.FirstErrors.empty() ? "" : figures.FirstErrors[0]);
  EXPECT_GT(figures.Pages, 0);
  EXPECT_GT(figures.Edits, 0);
  EXPECT_GT(figures.Inserts, 0);
  EXPECT_FALSE(writes.Edited.empty());

  const testing::TTableSnapshot after = testing::TakeSnapshot(server->Url(), "streets");
  const testing::TLoadCheck check = testing::CheckAfterLoad(before, after, writes, "house");
  EXPECT_EQ(check.Differences, "");
  EXPECT_EQ(after.Records.size(), before.Records.size() + writes.Inserted.size());
  // The check sees an edit and an insert it was not told of, and an insert that is gone.
  testing::TLoadWrites untold = writes;
  untold.Edited.erase(untold.Edited.begin());
  EXPECT_EQ(testing::CheckAfterLoad(before, after, untold, "house").LostEdits, 1);
  untold = writes;
  untold.Inserted.erase(untold.Inserted.begin());
  EXPECT_NE(testing::CheckAfterLoad(before, after, untold, "house").Differences, "");
  untold = writes;
  untold.Inserted["n-never"] = 1 << 30;
  EXPECT_EQ(testing::CheckAfterLoad(before, after, untold, "house").LostInserts, 1);
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Backends, RemoteLoadTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace morvex
