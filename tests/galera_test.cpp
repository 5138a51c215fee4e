// mxserve over the test command's private three-node Galera cluster, in the short form of
// bench/galera: edits of the same records through servers on two nodes, which the cluster's
// certification sets against each other, all succeed (the servers run them again); and a node
// killed under a load of pages, edits and inserts through haproxy, then started again, loses
// no acknowledged edit, writes no insert twice and leaves the nodes identical, while the
// /health of a server over that node alone goes 503 and back to 200.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "morvex/text.h"
#include "support/galera_test_cluster.h"
#include "support/http_client.h"
#include "support/load_generator.h"
#include "support/served_database.h"

namespace morvex {
namespace {

using namespace std::chrono_literals;

testing::TDbfLayout Streets(int count) {
  testing::TDbfLayout layout;
  layout.Encoding = testing::TDbfEncoding::Win1251;
  layout.Fields = {{"street", 'C', 24}, {"house", 'C', 12}};
  // Some house numbers carry a letter: the column holds texts.
  for (int i = 0; i < count; ++i)
    layout.Records.push_back({std::string(u8"Ленина ул."_w),
                              std::to_string(i % 97 + 1) + std::string(i % 5 ? "" : u8"а"_w)});
  return layout;
}

// "http://127.0.0.1:PORT" of a server's ".../cgi-bin/" URL.
std::string Origin(const testing::TMxserveProcess& server) {
  return server.Url().substr(0, server.Url().find("/cgi-bin/"));
}

std::string Address(const testing::TMxserveProcess& server) {
  return Origin(server).substr(std::string("http://").size());
}

// Certification failures and transactions aborted for another node's, summed over the nodes:
// how often the cluster set transactions against each other.
int64_t Conflicts(const testing::TGaleraTestCluster& cluster) {
  int64_t sum = 0;
  for (int node = 1; node <= static_cast<int>(cluster.Urls().size()); ++node)
    for (const char* name : {"WSREP_LOCAL_CERT_FAILURES", "WSREP_LOCAL_BF_ABORTS"}) {
      const std::string value = testing::MariaDbQuery(
          cluster.OnNode(cluster.Urls()[0], node),
          std::string("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                      "VARIABLE_NAME = '") +
              name + "'");
      sum += value.empty() ? 0 : std::stoll(value);
    }
  return sum;
}

class GaleraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cluster = testing::TGaleraTestCluster::FromEnvironment();
    if (!Cluster) GTEST_SKIP() << testing::kNoGalera;
    // Every node up, whatever an earlier run left.
    for (int node = 1; node <= static_cast<int>(Cluster->Urls().size()); ++node)
      Cluster->StartNode(node);
    Db = std::make_unique<testing::TServedDatabase>(MXSERVE_PATH, "galera", Cluster->Urls()[0]);
    Db->ImportRecords("streets", Streets(2000));
  }

  // A server over node `node`, failing over to the others when `failover`.
  std::unique_ptr<testing::TMxserveProcess> Serve(int node, bool failover,
                                                  std::vector<std::string> args = {}) const {
    const std::string url = failover ? Cluster->WithFailover(Db->MariaDbUrl(), node)
                                     : Cluster->OnNode(Db->MariaDbUrl(), node);
    args.insert(args.begin(), {"--mysql", url, "--read-your-writes"});
    return std::make_unique<testing::TMxserveProcess>(MXSERVE_PATH, args);
  }

  std::optional<testing::TGaleraTestCluster> Cluster;
  std::unique_ptr<testing::TServedDatabase> Db;
};

TEST_F(GaleraTest, ConflictingEditsThroughTwoNodesSucceed) {
  std::unique_ptr<testing::TMxserveProcess> one = Serve(1, false), two = Serve(2, false);
  const int64_t conflicts_before = Conflicts(*Cluster);
  // Four clients, two a node, edit the same three records for two seconds; and pairs of
  // inserts with one request id go to both nodes at once.
  std::atomic<int> failures{0}, edits{0};
  std::vector<std::string> first_failure(1);
  std::mutex lock;
  auto fail = [&](const std::string& what) {
    std::lock_guard guard(lock);
    if (!failures++) first_failure[0] = what;
  };
  // A conflict that outlasts the server's own retries answers code 9, which a client may send
  // again: these clients do so as the remote table does (three times, 200 ms apart).
  auto post = [](const std::string& url, const std::string& body) {
    testing::THttpAnswer a = testing::HttpPost(url, body);
    for (int retry = 0; retry < 3 && a.Body.find("<code>9</code>") != std::string::npos; ++retry) {
      std::this_thread::sleep_for(200ms);
      a = testing::HttpPost(url, body);
    }
    return a;
  };
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&, c] {
      const testing::TMxserveProcess& server = c % 2 ? *two : *one;
      for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
        const int key = 1 + n % 3;
        const testing::THttpAnswer a =
            post(server.Url() + "editdata.fpsp",
                 "table-name=streets&key=" + std::to_string(key) + "&set-value=" +
                     testing::UrlEncode("`house`=\"c" + std::to_string(c) + "-" +
                                        std::to_string(n) + "\""));
        if (a.XStatus != "+OK" || a.Body != std::to_string(key))
          fail(a.Error + a.Body);
        else
          ++edits;
      }
    });
  std::map<std::string, std::vector<std::string>> inserted;
  std::thread inserts([&] {
    for (int i = 0; i < 20; ++i) {
      const std::string id = "galera-" + std::to_string(i);
      std::string keys[2];
      std::thread twin([&] {
        keys[1] = post(two->Url() + "editdata.fpsp",
                       "table-name=streets&request-id=" + id +
                           "&set-value=" + testing::UrlEncode("`house`=\"" + id + "\""))
                      .Body;
      });
      keys[0] = post(one->Url() + "editdata.fpsp",
                     "table-name=streets&request-id=" + id +
                         "&set-value=" + testing::UrlEncode("`house`=\"" + id + "\""))
                    .Body;
      twin.join();
      std::lock_guard guard(lock);
      inserted[id] = {keys[0], keys[1]};
    }
  });
  for (std::thread& t : clients) t.join();
  inserts.join();
  EXPECT_EQ(failures, 0) << first_failure[0];
  EXPECT_GT(edits, 20);
  // The cluster did set them against each other.
  EXPECT_GT(Conflicts(*Cluster), conflicts_before);
  // Each request id made one record, whose key both servers answered.
  for (const auto& [id, keys] : inserted) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(keys[0].empty());
    EXPECT_EQ(keys[0].find_first_not_of("0123456789"), std::string::npos) << keys[0];
    EXPECT_EQ(keys[0], keys[1]);
  }
  const testing::TTableSnapshot a = testing::TakeSnapshot(one->Url(), "streets"),
                                b = testing::TakeSnapshot(two->Url(), "streets");
  EXPECT_EQ(a.Records, b.Records);
  EXPECT_EQ(a.Records.size(), 2000u + inserted.size());
  EXPECT_EQ(one->Stop(), 0) << one->Stderr();
  EXPECT_EQ(two->Stop(), 0) << two->Stderr();
}

TEST_F(GaleraTest, NodeKilledUnderLoadLosesNothingAndHealthTellsIt) {
  if (!std::filesystem::exists("/usr/sbin/haproxy")) GTEST_SKIP() << "haproxy is not installed";
  std::vector<std::unique_ptr<testing::TMxserveProcess>> servers;
  for (int node = 1; node <= 3; ++node) servers.push_back(Serve(node, true, {"--threads", "4"}));
  // A server over node 3 alone: its /health tells the node's state.
  std::unique_ptr<testing::TMxserveProcess> watch = Serve(3, false);
  ASSERT_EQ(testing::HttpGet(Origin(*watch) + "/health").Status, 200);
  const std::string front =
      Cluster->Balance({Address(*servers[0]), Address(*servers[1]), Address(*servers[2])});
  struct TUnbalance {
    const testing::TGaleraTestCluster& Cluster;
    ~TUnbalance() { Cluster.Unbalance(); }
  } unbalance{*Cluster};
  // haproxy takes every server once its checks have passed.
  std::this_thread::sleep_for(1500ms);

  const testing::TTableSnapshot before = testing::TakeSnapshot(front, "streets");
  testing::TLoadSettings settings;
  settings.Url = front;
  settings.Clients = 6;
  settings.Seconds = 6;
  settings.PageKeys = 50;
  settings.EditShare = 0.3;
  settings.InsertShare = 0.2;
  // Sends enough to outlast the node's absence and return (about 6 s of pauses): a request
  // answered busy or unreachable all through it is the balancer's and the client's lot, not
  // a lost edit.
  settings.Attempts = 12;
  testing::TLoadWrites writes;
  testing::TLoadFigures figures;
  std::thread load([&] { figures = testing::RunLoad(settings, before, writes); });

  // Node 3 goes at 1.5 s and comes back; the watch's /health follows.
  auto health_until = [&](long status) {
    for (int i = 0; i < 200; ++i) {
      const testing::THttpAnswer a = testing::HttpGet(Origin(*watch) + "/health");
      if (a.Status == status) return a;
      std::this_thread::sleep_for(50ms);
    }
    return testing::THttpAnswer();
  };
  std::this_thread::sleep_for(1500ms);
  Cluster->Kill(3);
  const testing::THttpAnswer down = health_until(503);
  std::this_thread::sleep_for(1s);
  Cluster->StartNode(3);
  const testing::THttpAnswer up = health_until(200);
  load.join();

  EXPECT_EQ(down.Status, 503);
  EXPECT_NE(down.Body, "");
  EXPECT_EQ(up.Status, 200) << up.Body;
  EXPECT_GT(figures.Edits, 0);
  EXPECT_GT(figures.Inserts, 0);
  EXPECT_EQ(figures.Errors, 0) << (figures.FirstErrors.empty() ? "" : figures.FirstErrors[0]);
  // Every node holds what the load wrote: read through the server on each one alone.
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE("node " + std::to_string(node));
    std::unique_ptr<testing::TMxserveProcess> reader = Serve(node, false);
    const testing::TLoadCheck check = testing::CheckAfterLoad(
        before, testing::TakeSnapshot(reader->Url(), "streets"), writes, "house");
    EXPECT_EQ(check.Differences, "");
    EXPECT_EQ(check.LostEdits + check.LostInserts + check.DoubledInserts, 0);
  }
  for (auto& server : servers) EXPECT_EQ(server->Stop(), 0) << server->Stderr();
  EXPECT_EQ(watch->Stop(), 0) << watch->Stderr();
}

}  // namespace
}  // namespace morvex
