#include "testing/network_namespace.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testing/test_server.h"

namespace test_support {
namespace {

// Whether an IPv4 address can be bound here: whether a device of this network holds it.
bool Bindable(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A server on an address of the namespace answers there, and the address exists nowhere else:
// neither in the test's own network nor in a second namespace.
TEST(NetworkNamespaceTest, AnAddressOfItsOwnThatOnlyItHolds) {
  NetworkNamespace network({"10.55.0.7"});
  if (!network.error().empty()) GTEST_SKIP() << "no network namespace here: " << network.error();
  EXPECT_FALSE(Bindable("10.55.0.7")) << "the test's own network holds the address";
  std::unique_ptr<TestServer> server;
  bool inside = false;
  bool connected = false;
  network.Run([&] {
    inside = Bindable("10.55.0.7") && Bindable("127.0.0.1");
    server = std::make_unique<TestServer>("10.55.0.7");
    // A client inside reaches it (only inside: outside, the address could lead off the machine).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server->port()));
    ::inet_pton(AF_INET, "10.55.0.7", &addr.sin_addr);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string request = "GET /inside HTTP/1.1\r\nHost: 10.55.0.7\r\n\r\n";
    if (connected) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    connected = connected && server->WaitForRequests(1);
    ::close(fd);
  });
  EXPECT_TRUE(inside);
  EXPECT_TRUE(connected);
  EXPECT_EQ(server->url(), "http://10.55.0.7:" + std::to_string(server->port()));
  EXPECT_EQ(server->last().path, "/inside");

  NetworkNamespace other({});
  ASSERT_EQ(other.error(), "");
  bool elsewhere = true;
  other.Run([&] { elsewhere = Bindable("10.55.0.7"); });
  EXPECT_FALSE(elsewhere);
  network.Run([&] { server.reset(); });
}

}  // namespace
}  // namespace test_support
