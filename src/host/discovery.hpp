#pragma once
// The LAN discovery responder: clients broadcast a small UDP probe holding the
// service name, and the server answers "ip:" + the one of its own IPv4
// addresses that best matches the sender, so they find it without a configured
// address.
//
// Only IPv4 is served: the socket is an IPv4 one, so probes from IPv6 senders
// are not heard (the matching compares IPv4 octets, and the answer names an
// IPv4 address).
#include <ifaddrs.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/descriptor.hpp"

namespace host {

// An IPv4 address, octets in network order.
using Ipv4 = std::array<std::uint8_t, 4>;

// Only the first bytes of a probe are read; the service name must lie within them.
constexpr std::size_t probeBytes = 20;

// The service name the responder answers to: `configured` without leading and
// trailing blanks, or nothing when that leaves nothing (no responder then).
std::optional<std::string> discoveryServiceName(std::string_view configured);

// Whether a datagram asks for the service: its first probeBytes bytes, padded
// with zero bytes to that length, contain the name.
bool isProbeFor(std::string_view datagram, std::string_view serviceName);

// The own address that shares the most leading octets with the sender,
// counted up to the first difference; on equal counts the earlier one.
// Loopback addresses (127/8) never answer. Nothing when no address shares
// at least the first octet.
std::optional<Ipv4> chooseAddress(std::span<const Ipv4> own, Ipv4 sender);

// "ip:" + the address in dotted-decimal form, the whole answer datagram.
std::string replyFor(Ipv4 address);

// The IPv4 addresses of `list` (as getifaddrs gives it) on the named
// interfaces that are up: ordered by the names, then as listed. An address
// under a label ("eth0:1") belongs to its interface ("eth0").
std::vector<Ipv4> interfaceAddresses(std::span<const std::string> interfaces, const ifaddrs* list);

// How many answers the responder sends, so that probes with a forged source
// cannot turn it against a host: per source address a bucket of `burst`
// answers, refilled at `perSecond`; for all sources together one of
// `totalBurst`, refilled at `totalPerSecond`. At most `sources` addresses are
// tracked: a new one then takes the place of the one heard from longest ago
// (one idle long enough has a full bucket anyway).
class ReplyLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Rates {
    double burst = 3;
    double perSecond = 1;
    double totalBurst = 60;
    double totalPerSecond = 30;
    std::size_t sources = 1024;
  };
  ReplyLimiter() : ReplyLimiter(Rates{}) {}
  explicit ReplyLimiter(Rates rates) : rates_(rates), total_{rates.totalBurst, {}} {}

  // Whether a probe from `source` at `now` may be answered; an answer allowed is counted.
  bool allow(Ipv4 source, Clock::time_point now);
  std::size_t tracked() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point refilled;
  };
  static void refill(Bucket& bucket, double burst, double perSecond, Clock::time_point now);

  Rates rates_;
  Bucket total_;
  std::map<Ipv4, Bucket> buckets_;
};

class Responder {
 public:
  // Reads the interface list (kept for the responder's life: interfaces added
  // later are not seen) and binds UDP `port` on all local IPv4 addresses
  // (0: any free port). The error is the text to print.
  static std::expected<Responder, std::string> open(std::string serviceName, std::int64_t port);

  // The bound port.
  std::uint16_t port() const;

  // Answers probes one after another until `stop` is requested. Errors of a
  // single datagram are ignored.
  void run(const std::stop_token& stop = {});

 private:
  Responder(std::string serviceName, std::vector<std::string> interfaces, Descriptor socket, Descriptor wake)
      : serviceName_(std::move(serviceName)),
        interfaces_(std::move(interfaces)),
        socket_(std::move(socket)),
        wake_(std::move(wake)) {}

  std::string serviceName_;
  std::vector<std::string> interfaces_;  // names, in the system's order
  ReplyLimiter limiter_;
  Descriptor socket_;
  Descriptor wake_;  // an eventfd that ends run() when stop is requested
};

// Serves discovery probes for the life of the process. When it cannot start it
// prints the reason to standard output and ends the process with status 1.
void Mdns(std::string servicename, std::int64_t server_port);

// Starts Mdns on a thread of its own when discoveryServiceName(configuredName)
// gives a name; returns whether it did.
bool startMdns(std::string_view configuredName, std::int64_t port);

}  // namespace host
