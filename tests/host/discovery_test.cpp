#include "host/discovery.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using host::Ipv4;

Ipv4 ip(const std::string& text) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &address), 1) << text;
  Ipv4 octets;
  std::memcpy(octets.data(), &address.s_addr, octets.size());
  return octets;
}

std::string dotted(const std::optional<Ipv4>& address) {
  return address ? host::replyFor(*address).substr(3) : "(none)";
}

// --- the choice of address -----------------------------------------------------

struct ChoiceCase {
  const char* what;
  std::vector<std::string> own;
  std::string sender;
  std::string chosen;  // "(none)": no reply
};

TEST(DiscoveryChoice, TheAddressSharingMostLeadingOctetsAnswers) {
  const ChoiceCase cases[] = {
      {"the sender's network beats another", {"10.0.0.5", "192.168.1.20"}, "192.168.1.77", "192.168.1.20"},
      {"no shared first octet: no reply", {"10.0.0.5", "192.168.1.20"}, "172.16.0.9", "(none)"},
      {"three shared octets beat two", {"192.168.1.20", "192.168.2.30"}, "192.168.1.5", "192.168.1.20"},
      {"three beat two, listed later", {"192.168.2.30", "192.168.1.20"}, "192.168.1.5", "192.168.1.20"},
      {"equal counts keep the earlier", {"192.168.2.30", "192.168.3.40"}, "192.168.1.5", "192.168.2.30"},
      {"counting stops at the first difference", {"10.9.0.5", "10.2.7.7"}, "10.2.0.5", "10.2.7.7"},
      {"one shared octet is enough", {"10.200.1.1"}, "10.0.0.1", "10.200.1.1"},
      {"the sender's own address shares all four", {"192.168.1.20", "192.168.1.5"}, "192.168.1.5", "192.168.1.5"},
      {"loopback never answers", {"127.0.0.1", "10.0.0.5"}, "127.0.0.1", "(none)"},
      {"loopback is skipped, not the rest", {"127.0.0.1", "127.1.1.1", "172.16.0.1"}, "172.16.9.9", "172.16.0.1"},
      {"no own address: no reply", {}, "192.168.1.5", "(none)"},
  };
  for (const ChoiceCase& c : cases) {
    std::vector<Ipv4> own;
    for (const std::string& address : c.own) own.push_back(ip(address));
    EXPECT_EQ(dotted(host::chooseAddress(own, ip(c.sender))), c.chosen) << c.what;
  }
}

TEST(DiscoveryChoice, ReplyIsIpAndTheDottedAddressAlone) {
  EXPECT_EQ(host::replyFor(ip("192.168.1.20")), "ip:192.168.1.20");
  EXPECT_EQ(host::replyFor(ip("10.0.255.0")), "ip:10.0.255.0");
}

// --- which datagrams are probes ----------------------------------------------------

TEST(DiscoveryProbe, TheNameMustLieWithinTheFirst20Bytes) {
  using namespace std::string_literals;
  const std::string name = "tmr-feed";  // 8 bytes
  struct Case {
    const char* what;
    std::string datagram;
    std::string serviceName;
    bool asks;
  };
  const Case cases[] = {
      {"the name alone", name, name, true},
      {"the name among other bytes", "where is tmr-feed?", name, true},
      {"zero bytes before the name count as text", "\0\0\0tmr-feed"s, name, true},
      {"the name ending at byte 20", std::string(12, 'x') + name, name, true},
      {"the name of a 30-byte probe within its first 20", "hi tmr-feed, where are you?!!!", name, true},
      {"the name crossing byte 20", std::string(13, 'x') + name, name, false},
      {"the name beginning after byte 20 of 30", std::string(20, 'x') + name + "xx", name, false},
      {"no name", "who is there?", name, false},
      {"a part of the name", "tmr-fee", name, false},
      {"the name in other case", "TMR-FEED", name, false},
      {"an empty datagram", "", name, false},
      {"a name of 20 bytes", "tmr-feed-north-barn1", "tmr-feed-north-barn1", true},
      {"a name longer than 20 bytes never matches", "tmr-feed-north-barn-1", "tmr-feed-north-barn-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host::isProbeFor(c.datagram, c.serviceName), c.asks) << c.what;
}

// --- whether a responder starts ----------------------------------------------------

TEST(DiscoveryStart, BlankServiceNameStartsNoResponder) {
  for (const char* blank : {"", " ", "    ", " \t \r\n"}) {
    EXPECT_EQ(host::discoveryServiceName(blank), std::nullopt) << '"' << blank << '"';
    EXPECT_FALSE(host::startMdns(blank, 0)) << '"' << blank << '"';
  }
}

TEST(DiscoveryStart, ServiceNameIsTrimmed) {
  EXPECT_EQ(host::discoveryServiceName("tmr-feed"), "tmr-feed");
  EXPECT_EQ(host::discoveryServiceName("  tmr feed \t"), "tmr feed");
}

// --- the interface addresses looked at -----------------------------------------------

// A list shaped like getifaddrs's, built by hand.
class FakeInterfaces {
 public:
  void add(const char* name, unsigned flags, const char* address) {
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_flags = flags;
    sockaddr_storage& storage = addresses_.emplace_back();
    if (address && inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in&>(storage).sin_addr) == 1) {
      storage.ss_family = AF_INET;
    } else if (address && inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6&>(storage).sin6_addr) == 1) {
      storage.ss_family = AF_INET6;
    } else {
      storage.ss_family = AF_PACKET;  // the link's own entry
    }
    entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
  }
  const ifaddrs* list() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  std::deque<ifaddrs> entries_;  // a deque keeps the addresses of its elements
  std::deque<sockaddr_storage> addresses_;
};

TEST(DiscoveryInterfaces, IPv4AddressesOfKnownInterfacesThatAreUpInTheirOrder) {
  const unsigned up = IFF_UP | IFF_RUNNING;
  FakeInterfaces system;
  system.add("lo", up | IFF_LOOPBACK, nullptr);
  system.add("eth0", up, nullptr);
  system.add("eth1", up, "10.0.0.5");
  system.add("lo", up | IFF_LOOPBACK, "127.0.0.1");
  system.add("eth0", up, "192.168.1.20");
  system.add("eth0", up, "fe80::1");           // IPv6: skipped
  system.add("eth0:1", up, "192.168.5.5");     // a label of eth0
  system.add("wlan0", IFF_BROADCAST, "192.168.1.99");  // down: skipped
  system.add("eth10", up, "10.1.1.1");         // not known at start: skipped
  system.add("tun9", up, "192.168.1.30");      // not known at start: skipped

  const std::vector<std::string> known = {"lo", "eth0", "wlan0", "eth1"};
  std::vector<std::string> found;
  for (const Ipv4& address : host::interfaceAddresses(known, system.list())) found.push_back(dotted(address));
  EXPECT_EQ(found, (std::vector<std::string>{"127.0.0.1", "192.168.1.20", "192.168.5.5", "10.0.0.5"}));
}

// --- opening the socket --------------------------------------------------------------

// A UDP socket bound to a free port on all local addresses.
host::Socket boundSocket() {
  host::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  return socket;
}

std::uint16_t portOf(const host::Socket& socket) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

TEST(DiscoveryOpen, PortInUseOrOutOfRangeFails) {
  const host::Socket taken = boundSocket();
  const std::string port = std::to_string(portOf(taken));
  auto busy = host::Responder::open("tmr-feed", portOf(taken));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "listen udp :" + port + ": bind: Address already in use");

  for (std::int64_t bad : {-1, 65536}) {
    auto refused = host::Responder::open("tmr-feed", bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), "listen udp :" + std::to_string(bad) + ": invalid port");
  }
}

TEST(DiscoveryOpen, PortZeroTakesAFreePort) {
  auto responder = host::Responder::open("tmr-feed", 0);
  ASSERT_TRUE(responder.has_value()) << responder.error();
  EXPECT_NE(responder->port(), 0);
}

TEST(DiscoveryDeathTest, MdnsPrintsAStartFailureAndEndsTheProcess) {
  const host::Socket taken = boundSocket();
  const std::string port = std::to_string(portOf(taken));
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the line goes to standard output; let the death test read it
        host::Mdns("tmr-feed", portOf(taken));
      },
      ::testing::ExitedWithCode(1), "^listen udp :" + port + ": bind: Address already in use\n$");
}

}  // namespace
