#include "support/galera_test_cluster.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/mariadb_test_database.h"
#include "support/mxserve_process.h"

namespace morvex::testing {

namespace {

// "127.0.0.1:PORT" of a node's URL.
std::string Address(const std::string& url) {
  const TMariaDbTestUrl u = SplitMariaDbTestUrl(url);
  return u.Host + ":" + std::to_string(u.Port);
}

// `url` with its host:port part replaced by `address`.
std::string WithAddress(const std::string& url, const std::string& address) {
  const size_t at = url.rfind('@'), slash = url.find('/', at);
  return url.substr(0, at + 1) + address + url.substr(slash);
}

}  // namespace

std::optional<TGaleraTestCluster> TGaleraTestCluster::FromEnvironment() {
  const char* dir = std::getenv("MORVEX_GALERA_DIR");
  const char* source = std::getenv("MORVEX_SOURCE_DIR");
  if (!dir || !*dir || !source || !*source) return std::nullopt;
  TGaleraTestCluster cluster;
  cluster.FDir = dir;
  cluster.FScript = std::string(source) + "/scripts/galera-test-cluster";
  std::ifstream urls(cluster.FDir + "/urls");
  for (std::string line; std::getline(urls, line);)
    if (!line.empty()) cluster.FUrls.push_back(line);
  if (cluster.FUrls.empty()) throw std::runtime_error("no cluster in " + cluster.FDir);
  return cluster;
}

std::string TGaleraTestCluster::OnNode(const std::string& url, int node) const {
  return WithAddress(url, Address(FUrls.at(static_cast<size_t>(node - 1))));
}

std::string TGaleraTestCluster::WithFailover(const std::string& url, int first_node) const {
  std::string addresses = Address(OnNode(url, first_node));
  for (size_t n = 1; n <= FUrls.size(); ++n)
    if (static_cast<int>(n) != first_node) addresses += "," + Address(FUrls[n - 1]);
  return WithAddress(url, addresses);
}

void TGaleraTestCluster::Run(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> all = {args[0], FDir};
  all.insert(all.end(), args.begin() + 1, args.end());
  const TProgramRun run = RunProgram(FScript, all);
  if (run.Status != 0)
    throw std::runtime_error("galera-test-cluster " + args[0] + " failed: " + run.Err);
  if (out) *out = run.Out.substr(0, run.Out.find('\n'));
}

void TGaleraTestCluster::Kill(int node) const { Run({"kill", std::to_string(node)}); }

void TGaleraTestCluster::StartNode(int node) const { Run({"start-node", std::to_string(node)}); }

std::string TGaleraTestCluster::Balance(const std::vector<std::string>& servers) const {
  std::vector<std::string> args = {"balance"};
  args.insert(args.end(), servers.begin(), servers.end());
  std::string url;
  Run(args, &url);
  return url;
}

void TGaleraTestCluster::Unbalance() const { Run({"unbalance"}); }

}  // namespace morvex::testing
