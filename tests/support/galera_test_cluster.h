// The private Galera cluster of the test command (scripts/galera-test-cluster, started by
// scripts/test), whose folder the variable MORVEX_GALERA_DIR names: its nodes' URLs, a node
// ended as by a crash and started again, and haproxy in front of servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::testing {

// What a test prints when it skips for want of a cluster.
inline constexpr std::string_view kNoGalera =
    "MORVEX_GALERA_DIR is not set: no private Galera cluster (scripts/test starts one when "
    "galera-4 is installed)";

class TGaleraTestCluster {
 public:
  // The cluster of MORVEX_GALERA_DIR (the script is found through MORVEX_SOURCE_DIR, which
  // ctest sets); none when either is not set.
  static std::optional<TGaleraTestCluster> FromEnvironment();

  // mysql://USER:PASSWORD@127.0.0.1:PORT/mxtest, one a node, in node order.
  const std::vector<std::string>& Urls() const { return FUrls; }
  // `url` (one of Urls(), or one of a database made on it) with the host and port of node
  // `node` (from 1).
  std::string OnNode(const std::string& url, int node) const;
  // The host:port of each node after the first node's, `url`'s own first: how mxserve is told
  // to fail over between them.
  std::string WithFailover(const std::string& url, int first_node) const;

  // Ends node `node` with SIGKILL; starts it again and waits until it has joined and is
  // synced. std::runtime_error with the script's message when it fails.
  void Kill(int node) const;
  void StartNode(int node) const;
  // haproxy in front of the servers ("127.0.0.1:PORT" each), checking their /health: the
  // front's "http://127.0.0.1:PORT/cgi-bin/". Unbalance stops it.
  std::string Balance(const std::vector<std::string>& servers) const;
  void Unbalance() const;

 private:
  void Run(const std::vector<std::string>& args, std::string* out = nullptr) const;

  std::string FScript, FDir;
  std::vector<std::string> FUrls;
};

}  // namespace morvex::testing
