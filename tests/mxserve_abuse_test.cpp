// mxserve against malformed requests (the long form: scripts/mxserve-malformed): random
// parameters and texts, broken encodings, oversized and lying bodies, broken request lines and
// headers, random bytes. The server answers or closes each, stays up with steady memory, and
// then answers a well-formed request; in the sanitized build nothing is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/http_client.h"
#include "support/malformed_requests.h"
#include "support/served_database.h"

namespace morvex {
namespace {

// 500 requests; scripts/mxserve-malformed runs 10,000 by MORVEX_ABUSE_REQUESTS.
TEST(MxserveAbuseTest, MalformedRequests) {
  const char* asked = std::getenv("MORVEX_ABUSE_REQUESTS");
  const int count = asked ? std::max(50, std::atoi(asked)) : 500;
  testing::TDbfLayout layout;
  layout.Fields = {{"street", 'C', 20}, {"house", 'C', 8}};
  for (int i = 0; i < 200; ++i) layout.Records.push_back({"Main " + std::to_string(i), "1a"});
  testing::TServedDatabase served(testing::TBackend::Sqlite, MXSERVE_PATH, "abuse");
  served.ImportRecords("streets", layout);
  // Under AddressSanitizer freed memory waits in a quarantine of 256 MiB before it is used
  // again; a small one lets the memory settle within the run.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::unique_ptr<testing::TMxserveProcess> server = served.Serve(
      {"--timeout", "1"},
      {"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=16"});
  const std::string& url = server->Url();
  const int port = std::atoi(url.c_str() + url.rfind(':') + 1);

  const testing::TAbuseFigures figures =
      testing::SendMalformedRequests(port, server->Pid(), count, 8, 21, count / 5, 5);
  EXPECT_EQ(figures.Failure, "");
  EXPECT_EQ(figures.Sent, count);
  EXPECT_GT(figures.Answered, count / 2) << "most requests are answered, the rest closed";
  std::string samples;
  for (long kib : figures.ResidentKiB) samples += " " + std::to_string(kib);
  std::printf("mxserve's resident KiB after each fifth of %d requests:%s\n", count,
              samples.c_str());
  ASSERT_EQ(figures.ResidentKiB.size(), 5u);
  // Memory once the first requests have made the buffers kept: steady from then on.
  EXPECT_LT(figures.ResidentKiB.back() - figures.ResidentKiB.front(), 64 * 1024) << samples;

  const testing::THttpAnswer fine =
      testing::HttpPost(url + "getdata.fpsp", "table-name=streets&type-request=GetFieldDef");
  EXPECT_EQ(fine.XStatus, "+OK") << fine.Body;
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
  const std::string err = server->Stderr();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

}  // namespace
}  // namespace morvex
