#include "host/discovery.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::Ipv4;
using namespace std::chrono_literals;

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

// --- how many answers go out ------------------------------------------------------

TEST(DiscoveryLimiter, EachSourceGetsAFewAnswersASecond) {
  using Clock = host::ReplyLimiter::Clock;
  host::ReplyLimiter limiter;  // 3 at once per address, 1 more a second
  const Clock::time_point t0{};
  const Ipv4 flooded = ip("192.168.1.5"), other = ip("192.168.1.6");
  auto answered = [&](Ipv4 source, Clock::time_point at, int probes) {
    int n = 0;
    for (int i = 0; i < probes; ++i) n += limiter.allow(source, at);
    return n;
  };
  EXPECT_EQ(answered(flooded, t0, 1000), 3);
  EXPECT_EQ(answered(other, t0, 1), 1);  // another sender is still answered
  EXPECT_EQ(answered(flooded, t0 + std::chrono::milliseconds(500), 100), 0);
  EXPECT_EQ(answered(flooded, t0 + std::chrono::seconds(1), 100), 1);
  EXPECT_EQ(answered(flooded, t0 + std::chrono::seconds(3), 100), 2);
  // A long silence fills the bucket, never past its size.
  EXPECT_EQ(answered(flooded, t0 + std::chrono::hours(1), 100), 3);
}

TEST(DiscoveryLimiter, TheTableAndTheWholeStayBounded) {
  using Clock = host::ReplyLimiter::Clock;
  host::ReplyLimiter limiter({.burst = 3, .perSecond = 1, .totalBurst = 10, .totalPerSecond = 5, .sources = 4});
  const Clock::time_point t0{};
  // Forged senders, each new: the table keeps 4 of them; 10 answers in all.
  int answered = 0;
  for (int i = 0; i < 1000; ++i) {
    answered += limiter.allow(Ipv4{10, 0, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250)}, t0);
    EXPECT_LE(limiter.tracked(), 4u);
  }
  EXPECT_EQ(answered, 10);
  EXPECT_FALSE(limiter.allow(ip("192.168.1.5"), t0));
  EXPECT_TRUE(limiter.allow(ip("192.168.1.5"), t0 + std::chrono::seconds(1)));
  // The sender heard from longest ago made room; the latest ones are kept.
  EXPECT_EQ(limiter.tracked(), 4u);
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
  system.add("eth0", up, "fe80::1");                   // IPv6: skipped
  system.add("eth0:1", up, "192.168.5.5");             // a label of eth0
  system.add("wlan0", IFF_BROADCAST, "192.168.1.99");  // down: skipped
  system.add("eth10", up, "10.1.1.1");                 // not known at start: skipped
  system.add("tun9", up, "192.168.1.30");              // not known at start: skipped

  const std::vector<std::string> known = {"lo", "eth0", "wlan0", "eth1"};
  std::vector<std::string> found;
  for (const Ipv4& address : host::interfaceAddresses(known, system.list())) found.push_back(dotted(address));
  EXPECT_EQ(found, (std::vector<std::string>{"127.0.0.1", "192.168.1.20", "192.168.5.5", "10.0.0.5"}));
}

// --- opening the socket --------------------------------------------------------------

// A UDP socket bound to a free port on all local addresses.
host::Descriptor boundSocket() {
  host::Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  return socket;
}

std::uint16_t portOf(const host::Descriptor& socket) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

TEST(DiscoveryOpen, PortInUseOrOutOfRangeFails) {
  const host::Descriptor taken = boundSocket();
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
  const host::Descriptor taken = boundSocket();
  const std::string port = std::to_string(portOf(taken));
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the line goes to standard output; let the death test read it
        host::Mdns("tmr-feed", portOf(taken));
      },
      ::testing::ExitedWithCode(1), "^listen udp :" + port + ": bind: Address already in use\n$");
}

// --- the responder seen from another network -----------------------------------------

struct Command {
  int status = -1;
  std::string output;
};

// Runs a shell command built from our own names only; its output includes errors.
Command sh(const std::string& command) {
  Command result;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

// A network namespace joined to this host by veth pairs; the pairs and the
// namespace are removed with their owner, whatever the test's outcome.
class TestNetwork {
 public:
  // The namespace, or why the machine refuses it.
  static std::expected<std::unique_ptr<TestNetwork>, std::string> create(const std::string& name) {
    if (::geteuid() != 0) return std::unexpected("network namespaces need root");
    sh("ip netns del " + name);  // left by a crashed run of the same process id
    const Command added = sh("ip netns add " + name);
    if (added.status != 0) return std::unexpected("the machine refuses network namespaces: " + added.output);
    auto network = std::unique_ptr<TestNetwork>(new TestNetwork(name));
    // Commands run inside it (ip -n) first make the root mount a slave, which
    // a chroot, whose root is no mount point, refuses.
    const Command entered = sh("ip -n " + name + " link show lo");
    if (entered.status != 0) return std::unexpected("the machine cannot enter network namespaces: " + entered.output);
    return network;
  }

  ~TestNetwork() {
    // Removing a pair's host side removes both at once; the namespace's own
    // removal would free them only later.
    for (const std::string& link : hostSides_) sh("ip link del " + link);
    sh("ip netns del " + name_);
  }
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // A veth pair, both sides up: `hostSide` here with `hostCidr`, `inside` in the namespace with `insideCidr`.
  std::expected<void, std::string> link(const std::string& hostSide, const std::string& inside,
                                        const std::string& hostCidr, const std::string& insideCidr) {
    sh("ip link del " + hostSide);  // left by a crashed run of the same process id
    const Command made = sh("ip link add " + hostSide + " type veth peer name " + inside + " netns " + name_);
    if (made.status != 0) return std::unexpected("ip link add: " + made.output);
    hostSides_.push_back(hostSide);
    return run({"ip addr add " + hostCidr + " dev " + hostSide, "ip link set " + hostSide + " up",
                "ip -n " + name_ + " addr add " + insideCidr + " dev " + inside,
                "ip -n " + name_ + " link set " + inside + " up"});
  }

  // One more address on each side of an existing pair.
  std::expected<void, std::string> address(const std::string& hostSide, const std::string& inside,
                                           const std::string& hostCidr, const std::string& insideCidr) {
    return run({"ip addr add " + hostCidr + " dev " + hostSide,
                "ip -n " + name_ + " addr add " + insideCidr + " dev " + inside});
  }

  // A UDP socket of the namespace: made by a thread that joined it (a socket
  // stays in the namespace it was made in).
  host::Descriptor udpSocket() const {
    int fd = -1;
    std::thread([&] {
      const int space = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (space < 0) return;
      if (::setns(space, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ::close(space);
    }).join();
    return host::Descriptor(fd);
  }

 private:
  explicit TestNetwork(std::string name) : name_(std::move(name)) {}

  static std::expected<void, std::string> run(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      const Command done = sh(command);
      if (done.status != 0) return std::unexpected(command + ": " + done.output);
    }
    return {};
  }

  std::string name_;
  std::vector<std::string> hostSides_;
};

// A responder answering on a thread of its own until it goes.
class Serving {
 public:
  explicit Serving(host::Responder responder)
      : responder_(std::move(responder)), thread_([this](std::stop_token stop) { responder_.run(stop); }) {}
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  std::uint16_t port() const { return responder_.port(); }

 private:
  host::Responder responder_;
  std::jthread thread_;  // declared last: stopped and joined before the responder closes
};

constexpr auto replyWait = 10s;   // an awaited answer normally comes at once
constexpr auto silenceWait = 2s;  // how long "no answer" is listened for

// Probes sent from a namespace of their own over a veth pair:
// 192.168.77.1/24 on this host, 192.168.77.2/24 inside.
class DiscoveryNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    static int testNumber = 0;
    tag_ = std::to_string(::getpid()) + "n" + std::to_string(testNumber++);
    auto network = TestNetwork::create("tmrd-discovery-" + tag_);
    if (!network) GTEST_SKIP() << network.error();
    network_ = std::move(*network);
    auto linked = network_->link(hostSide(), inside(), "192.168.77.1/24", "192.168.77.2/24");
    ASSERT_TRUE(linked.has_value()) << linked.error();
  }

  // Interface names of at most 15 bytes, unique per process and test.
  std::string hostSide(char pair = 'a') const { return std::string("td") + pair + tag_ + "h"; }
  std::string inside(char pair = 'a') const { return std::string("td") + pair + tag_ + "i"; }

  // A responder opened now, so with the interfaces that exist now.
  std::unique_ptr<Serving> serve(const std::string& serviceName) {
    auto responder = host::Responder::open(serviceName, 0);
    if (!responder) {
      ADD_FAILURE() << responder.error();
      return nullptr;
    }
    return std::make_unique<Serving>(std::move(*responder));
  }

  // Sends `probe` from inside the namespace to `to`:`port`; the first answer,
  // or nothing when none comes within `wait`.
  std::optional<std::string> ask(std::uint16_t port, const std::string& probe, const std::string& to,
                                 std::chrono::seconds wait) const {
    const host::Descriptor socket = network_->udpSocket();
    if (socket.get() < 0) {
      ADD_FAILURE() << "no socket inside the namespace";
      return std::nullopt;
    }
    const int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    const timeval timeout{static_cast<time_t>(wait.count()), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, to.c_str(), &target.sin_addr);
    const ssize_t sent =
        ::sendto(socket.get(), probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    EXPECT_EQ(sent, static_cast<ssize_t>(probe.size())) << "sending to " << to << ": " << std::strerror(errno);
    char answer[64];
    const ssize_t received = ::recv(socket.get(), answer, sizeof answer, 0);
    if (received < 0) return std::nullopt;
    return std::string(answer, static_cast<std::size_t>(received));
  }

  std::string tag_;
  std::unique_ptr<TestNetwork> network_;
};

struct ProbeCase {
  const char* name;  // of the test
  std::string serviceName;
  std::string probe;
  std::string to;
  std::optional<std::string> reply;
};

class DiscoveryProbes : public DiscoveryNetwork, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(DiscoveryProbes, AnswerOrSilence) {
  const ProbeCase& c = GetParam();
  auto serving = serve(c.serviceName);
  ASSERT_TRUE(serving);
  EXPECT_EQ(ask(serving->port(), c.probe, c.to, c.reply ? replyWait : silenceWait), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    FromTheNamespace, DiscoveryProbes,
    ::testing::Values(ProbeCase{"MatchingProbeSentToTheHost", "tmr-feed", "tmr-feed", "192.168.77.1",
                                "ip:192.168.77.1"},
                      ProbeCase{"MatchingProbeBroadcast", "tmr-feed", "tmr-feed", "192.168.77.255", "ip:192.168.77.1"},
                      ProbeCase{"NameWithinTheFirst20BytesOf30", "tmr-feed", "hi tmr-feed, where are you?!!!",
                                "192.168.77.255", "ip:192.168.77.1"},
                      ProbeCase{"NameBeginningAfterByte20Of30", "tmr-feed", std::string(20, 'x') + "tmr-feed" + "xx",
                                "192.168.77.255", std::nullopt},
                      ProbeCase{"NameLongerThan20Bytes", "tmr-feed-north-barn-1", "tmr-feed-north-barn-1",
                                "192.168.77.255", std::nullopt},
                      ProbeCase{"ProbeWithoutTheName", "tmr-feed", "who is there?", "192.168.77.255", std::nullopt}),
    [](const ::testing::TestParamInfo<ProbeCase>& probe) { return std::string(probe.param.name); });

TEST_F(DiscoveryNetwork, ABurstFromOneSenderGetsAFewAnswersAndAnotherSenderStillItsOwn) {
  auto serving = serve("tmr-feed");
  ASSERT_TRUE(serving);
  auto added = network_->address(hostSide(), inside(), "10.77.0.1/24", "10.77.0.2/24");
  ASSERT_TRUE(added.has_value()) << added.error();

  // 50 probes at once from 192.168.77.2; answers counted until none came for a second.
  const host::Descriptor flood = network_->udpSocket();
  ASSERT_GE(flood.get(), 0);
  const timeval quiet{1, 0};
  ::setsockopt(flood.get(), SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(serving->port());
  inet_pton(AF_INET, "192.168.77.1", &target.sin_addr);
  for (int i = 0; i < 50; ++i) {
    ::sendto(flood.get(), "tmr-feed", 8, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
  }
  int answers = 0;
  for (char answer[64]; ::recv(flood.get(), answer, sizeof answer, 0) > 0;) ++answers;
  EXPECT_GE(answers, 1);
  EXPECT_LE(answers, 4);  // 3 at once, and perhaps the one a second brings

  // The namespace's other address is another sender.
  EXPECT_EQ(ask(serving->port(), "tmr-feed", "10.77.0.1", replyWait), "ip:10.77.0.1");
}

TEST_F(DiscoveryNetwork, AddressesAreReadAnewForEveryProbe) {
  auto serving = serve("tmr-feed");
  ASSERT_TRUE(serving);
  ASSERT_EQ(ask(serving->port(), "tmr-feed", "192.168.77.1", replyWait), "ip:192.168.77.1");

  auto added = network_->address(hostSide(), inside(), "10.77.0.1/24", "10.77.0.2/24");
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(ask(serving->port(), "tmr-feed", "10.77.0.1", replyWait), "ip:10.77.0.1");
}

TEST_F(DiscoveryNetwork, InterfacesAddedAfterTheStartAreNotServed) {
  auto before = serve("tmr-feed");
  ASSERT_TRUE(before);
  auto linked = network_->link(hostSide('b'), inside('b'), "10.78.0.1/24", "10.78.0.2/24");
  ASSERT_TRUE(linked.has_value()) << linked.error();
  auto after = serve("tmr-feed");
  ASSERT_TRUE(after);

  // The probe does arrive: a responder that knows the new interface names its address.
  EXPECT_EQ(ask(after->port(), "tmr-feed", "10.78.0.1", replyWait), "ip:10.78.0.1");
  EXPECT_NE(ask(before->port(), "tmr-feed", "10.78.0.1", silenceWait), "ip:10.78.0.1");
}

}  // namespace
