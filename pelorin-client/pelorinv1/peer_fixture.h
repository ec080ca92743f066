/*
 * Runs one child server process for a whole gtest suite and gives each test its own client for it.
 * Suite setup finds the program, picks a port, spawns the process and polls it until a response
 * arrives. Problems on the way are kept as text in static state, and the setup of each test
 * asserts that this text is empty, so every test reports the cause. Suite teardown ends and reaps
 * the child before its folder is deleted.
 */
#pragma once

// The real CouchDB-compatible peer of the client's end-to-end tests: pouchdb-server, installed by
// scripts/setup --tests, started once per test suite in memory on a free loopback port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/authenticator.h"
#include "pelorin-client/pelorinv1/generated/server_options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "testing/test_server.h"

// POSIX leaves it to the program to declare this variable; it passes the parent's environment to
// the child.
extern char** environ;

namespace pelorin_client::pelorinv1::testing_support {

// Binding to port 0 lets the system choose a port, and getsockname reads it back. The socket is
// closed so that the child can bind the same port. Returns 0 on failure.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Starts pouchdb-server in its own temporary folder and stops it at the end of the suite.
class PouchPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string bin = test_support::SourceDir() + "/.peers/node_modules/.bin/pouchdb-server";
    // The server runs in its own folder: name it by an absolute path.
    char* resolved = realpath(bin.c_str(), nullptr);
    if (resolved == nullptr) {
      setup_error_ = "pouchdb-server is missing at " + bin +
                     "; run scripts/setup --tests to install the pinned npm test peer";
      return;
    }
    bin = resolved;
    // With a null second argument realpath allocates the buffer, so it is released once copied.
    free(resolved);
    dir_ = new test_support::ScopedTempDir();
    port_ = FreePort();
    const std::string port = std::to_string(port_);
    const std::string config = dir_->File("config.json");
    const std::string log = dir_->File("pouchdb.log");
    std::vector<std::string> args = {bin,  "--in-memory",      "--host",   "127.0.0.1", "--port",
                                     port, "--no-stdout-logs", "--config", config};
    // Points into the strings of args, which must stay unchanged until the spawn. The list has to
    // end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added: stderr can join the log only after descriptor 1 has been
    // opened on it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir_->path().c_str());
    int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      setup_error_ = "could not start " + bin;
      // Keeps teardown from signalling a process that was never started.
      pid_ = 0;
      return;
    }
    // Wait until it answers (node takes a few seconds to load).
    auto client = MakeClient();
    for (int i = 0; i < 300; ++i) {
      GetServerInformationOptions options;
      // Any response counts, even an error status, since it proves that the server is listening.
      if (client && client->GetServerInformation(&options).response) return;
      int status = 0;
      // Returns at once while the child runs. When it has ended, this call also reaps it, so the
      // id must be cleared.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        setup_error_ = "pouchdb-server ended early; see its log: " + test_support::ReadFile(log);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    setup_error_ = "pouchdb-server did not answer within 30 seconds";
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    delete dir_;
    dir_ = nullptr;
  }

  static std::shared_ptr<PelorinV1> MakeClient() {
    PelorinV1Options options;
    options.URL = "http://127.0.0.1:" + std::to_string(port_);
    options.Authenticator = core::NewNoAuthAuthenticator();
    return NewPelorinV1(options).value;
  }

  void SetUp() override {
    env_.ClearProxies();
    ASSERT_EQ(setup_error_, "");
    client_ = MakeClient();
    ASSERT_NE(client_, nullptr);
  }

  static inline test_support::ScopedTempDir* dir_ = nullptr;
  static inline pid_t pid_ = 0;
  static inline int port_ = 0;
  static inline std::string setup_error_;
  test_support::ScopedEnv env_;
  std::shared_ptr<PelorinV1> client_;
};

}  // namespace pelorin_client::pelorinv1::testing_support
