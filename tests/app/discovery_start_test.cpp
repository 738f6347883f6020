// The built tmrd with discovery configured: its service body starts the
// responder beside the listeners, and a responder that cannot start ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/discovery.hpp"
#include "support/process.hpp"
#include "support/test_db.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::configFor;
using testing_support::freePort;
using testing_support::Installation;
using testing_support::TestDatabase;

TEST(DiscoveryStart, TakenDiscoveryPortEndsTheServerWithTheReasonOnStandardOutput) {
  TestDatabase database("discovery");
  host::Descriptor taken(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The port is left at 0, so the kernel picks a free one when the socket is bound.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  // Reads the chosen port back; it is in network byte order, hence ntohs below. The descriptor
  // stays open until the test ends, which keeps the port taken while the server starts.
  socklen_t length = sizeof any;
  ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&any), &length);
  const std::string port = std::to_string(ntohs(any.sin_port));

  Installation install;
  install.writeConfig(
      configFor(database.name(), freePort(), {{"server", "Mdns_servicename = tmr-feed\nMdns_serviceport = " + port}}));
  ChildProcess server({install.executable()});
  // The server has to give up by itself within ten seconds with status 1, not carry on without
  // discovery.
  EXPECT_EQ(server.wait(10s), 1) << server.err();
  // The reason is looked for on standard output, not on standard error.
  EXPECT_NE(server.out().find("listen udp :" + port + ": bind: Address already in use\n"), std::string::npos)
      << server.out();
}

}  // namespace
