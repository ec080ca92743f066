#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "testing/test_server.h"

namespace test_support {

// For tests of code that reads a service's external configuration: for its lifetime the working
// folder and HOME are an empty temporary folder (so no credentials file takes part), the
// service's and the platform's configuration variables are unset, proxies are cleared and the
// kit's colours are off (HALCYR_COLOR=false). The caller re-runs the kit's colour decision.
class IsolatedServiceEnv {
 public:
  explicit IsolatedServiceEnv(const std::string& prefix = "PELORIN") {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) != nullptr) cwd_ = buf;
    if (::chdir(dir_.path().c_str()) != 0) std::abort();
    env_.Set("HOME", dir_.path());
    env_.Set("HALCYR_COLOR", "false");
    for (const char* suffix : {"_AUTH_TYPE", "_URL", "_USERNAME", "_PASSWORD", "_APIKEY",
                               "_BEARER_TOKEN", "_DISABLE_SSL", "_AUTH_URL"}) {
      env_.Unset(prefix + suffix);
    }
    for (const char* name : {"VCAP_SERVICES", "ZOLTRI_CREDENTIALS_FILE", "IAM_ENDPOINT",
                             "HALCYR_TRACE", "QUENLO_TRACE"}) {
      env_.Unset(name);
    }
    env_.ClearProxies();
  }
  ~IsolatedServiceEnv() {
    if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) std::abort();
  }
  IsolatedServiceEnv(const IsolatedServiceEnv&) = delete;
  IsolatedServiceEnv& operator=(const IsolatedServiceEnv&) = delete;

  ScopedTempDir& dir() { return dir_; }
  ScopedEnv& env() { return env_; }

 private:
  ScopedTempDir dir_;
  ScopedEnv env_;
  std::string cwd_;
};

}  // namespace test_support
