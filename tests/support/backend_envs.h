// Environments that the tests of a suite share, one per backend (a database, the servers over
// it): each made by the first test of its backend that asks for it, and ended after the test
// program's last test, where TEnv::Stop checks with EXPECT_... how its servers ended. TEnv is
// constructed from its TBackend. A test program registers the type once:
//
//   [[maybe_unused]] ::testing::Environment* const kEnvironment =
//       ::testing::AddGlobalTestEnvironment(new testing::TBackendEnvs<TBackendEnv>);
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "support/served_database.h"

namespace morvex::testing {

template <class TEnv>
class TBackendEnvs : public ::testing::Environment {
 public:
  // The environment of `backend`, made on first use; it lives until TearDown. What its
  // constructor throws goes to the caller, and the next test of the backend tries again.
  static TEnv& Get(TBackend backend) {
    std::unique_ptr<TEnv>& env = Envs()[backend];
    if (!env) env = std::make_unique<TEnv>(backend);
    return *env;
  }

  void TearDown() override {
    for (auto& [backend, env] : Envs())
      if (env) env->Stop();
    Envs().clear();
  }

 private:
  static std::map<TBackend, std::unique_ptr<TEnv>>& Envs() {
    static std::map<TBackend, std::unique_ptr<TEnv>> envs;
    return envs;
  }
};

}  // namespace morvex::testing
