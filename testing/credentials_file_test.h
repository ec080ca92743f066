#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/test_server.h"

namespace test_support {

// A fixture for tests of code that reads service credentials from a credentials file: HOME is an
// empty temporary folder, VCAP_SERVICES is unset and ZOLTRI_CREDENTIALS_FILE names a file in a
// folder of its own, written by Credentials().
class CredentialsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", home_.path());
    env_.Unset("VCAP_SERVICES");
    env_.Set("ZOLTRI_CREDENTIALS_FILE", dir_.File("creds.env"));
  }
  // Writes the credentials file with the lines given.
  void Credentials(const std::string& lines) { WriteFile(dir_.File("creds.env"), lines); }

  ScopedEnv env_;
  ScopedTempDir home_;
  ScopedTempDir dir_;
};

}  // namespace test_support
