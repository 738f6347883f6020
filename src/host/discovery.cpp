/*
 * Answers UDP probes that hold the service name with the own IPv4 address closest to the sender's.
 * Responder::open collects the interface names, binds the socket and makes an eventfd; run then
 * polls both and takes each datagram through the name check, the limiter, a fresh address list,
 * the choice and the reply, dropping it at the first step that fails. startMdns puts Mdns, which
 * opens and runs a responder, on a detached thread.
 */
#include "host/discovery.hpp"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace host {
namespace {

using InterfaceList = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

// The returned pointer owns the whole list and releases it with freeifaddrs. Entries, and views of
// their names, hold only while it lives.
std::expected<InterfaceList, std::string> readInterfaceList() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return InterfaceList(list, &freeifaddrs);
}

// An address label such as "eth0:1" names its interface before the colon
// (interface names themselves never hold one).
std::string_view interfaceOf(const char* name) {
  const std::string_view text(name);
  // Without a colon find gives npos, and substr then takes the whole name. The view points into
  // the caller's text.
  return text.substr(0, text.find(':'));
}

// Interface names in the system's order, each once. Names rather than indices
// are kept: an interface that disappears and returns under its name (a VPN
// link, say) is served again.
std::vector<std::string> interfaceNames(const ifaddrs* list) {
  std::vector<std::string> names;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    const std::string_view name = interfaceOf(entry->ifa_name);
    // emplace_back makes a string of its own from the view, since the names outlive the list they
    // were read from.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

Ipv4 octetsOf(const in_addr& address) {
  Ipv4 octets;
  std::memcpy(octets.data(), &address.s_addr, octets.size());  // s_addr is in network order
  return octets;
}

int sharedLeadingOctets(const Ipv4& a, const Ipv4& b) {
  std::size_t n = 0;
  while (n < a.size() && a[n] == b[n]) ++n;
  return static_cast<int>(n);
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> discoveryServiceName(std::string_view configured) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = configured.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = configured.find_last_not_of(blanks);
  return std::string(configured.substr(first, last - first + 1));
}

bool isProbeFor(std::string_view datagram, std::string_view serviceName) {
  // The zeroed window gives a short datagram the same 20 bytes that run passes from its own zeroed
  // buffer. A name longer than the window is never found.
  std::array<char, probeBytes> window{};
  const std::size_t n = std::min(datagram.size(), window.size());
  std::copy_n(datagram.begin(), n, window.begin());
  return std::string_view(window.data(), window.size()).find(serviceName) != std::string_view::npos;
}

std::optional<Ipv4> chooseAddress(std::span<const Ipv4> own, Ipv4 sender) {
  std::optional<Ipv4> best;
  int bestCount = 0;  // only a count of at least 1 chooses an address
  for (const Ipv4& address : own) {
    if (address[0] == 127) continue;
    const int count = sharedLeadingOctets(address, sender);
    if (count > bestCount) {
      best = address;
      bestCount = count;
    }
  }
  return best;
}

std::string replyFor(Ipv4 address) {
  std::string text = "ip:";
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(address[i]);
  }
  return text;
}

std::vector<Ipv4> interfaceAddresses(std::span<const std::string> interfaces, const ifaddrs* list) {
  std::vector<Ipv4> addresses;
  for (const std::string& name : interfaces) {
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      // getifaddrs may list an interface without an address, so the pointer is tested before its
      // family is read.
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      if (!(entry->ifa_flags & IFF_UP) || interfaceOf(entry->ifa_name) != name) continue;
      addresses.push_back(octetsOf(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
    }
  }
  return addresses;
}

void ReplyLimiter::refill(Bucket& bucket, double burst, double perSecond, Clock::time_point now) {
  if (now > bucket.refilled) {
    const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
    bucket.tokens = std::min(burst, bucket.tokens + seconds * perSecond);
  }
  bucket.refilled = std::max(bucket.refilled, now);
}

bool ReplyLimiter::allow(Ipv4 source, Clock::time_point now) {
  auto found = buckets_.find(source);
  if (found == buckets_.end()) {
    // With no room for even one source the map stays empty, and the eviction below would erase the
    // end iterator.
    if (rates_.sources == 0) return false;
    if (buckets_.size() >= rates_.sources) {
      // allow refills a source's bucket on refused probes too, so refilled is the time the source
      // was last heard from. The search passes over the whole map, which the sources cap keeps
      // bounded.
      auto oldest = std::min_element(buckets_.begin(), buckets_.end(), [](const auto& a, const auto& b) {
        return a.second.refilled < b.second.refilled;
      });
      buckets_.erase(oldest);
    }
    found = buckets_.emplace(source, Bucket{rates_.burst, now}).first;
  }
  Bucket& own = found->second;
  refill(own, rates_.burst, rates_.perSecond, now);
  refill(total_, rates_.totalBurst, rates_.totalPerSecond, now);
  // Both buckets are tested before either is charged, so a probe refused for the total does not
  // use up its source's tokens.
  if (own.tokens < 1 || total_.tokens < 1) return false;
  own.tokens -= 1;
  total_.tokens -= 1;
  return true;
}

std::expected<Responder, std::string> Responder::open(std::string serviceName, std::int64_t port) {
  auto list = readInterfaceList();
  if (!list) return std::unexpected("net.Interfaces failed, err: " + list.error());
  std::vector<std::string> interfaces = interfaceNames(list->get());

  const std::string address = "listen udp :" + std::to_string(port);
  // Checked before the cast to 16 bits, which would turn 65536 into 0 and so bind any free port.
  if (port < 0 || port > 65535) return std::unexpected(address + ": invalid port");
  Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(systemError(address + ": socket"));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::unexpected(systemError(address + ": bind"));
  }
  Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(systemError(address + ": eventfd"));
  return Responder(std::move(serviceName), std::move(interfaces), std::move(socket), std::move(wake));
}

// Asks the socket itself, so a responder opened with port 0 reports the port the system picked.
// The result is 0 when the query fails.
std::uint16_t Responder::port() const {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.sin_port);
}

void Responder::run(const std::stop_token& stop) {
  // The callback runs in the thread that requests the stop, or right here if that has already
  // happened. Its write makes wake_ readable and so ends a poll that has no timeout. It holds
  // this, so the responder must stay in place while run is active.
  std::stop_callback wakeOnStop(stop, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
  });
  pollfd watched[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    // After an interrupted poll, or when only the eventfd is ready, control returns to the loop
    // condition, which sees a requested stop.
    if (::poll(watched, 2, -1) < 0 || watched[0].revents == 0) continue;

    char probe[probeBytes] = {};  // bytes the datagram leaves unfilled stay zero
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // A datagram reported by poll can still be gone by now; MSG_DONTWAIT then returns an error
    // instead of blocking where a stop would go unnoticed. Bytes beyond the buffer are discarded
    // with the datagram.
    const ssize_t received = ::recvfrom(socket_.get(), probe, sizeof probe, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0 || sender.sin_family != AF_INET) continue;
    if (!isProbeFor(std::string_view(probe, sizeof probe), serviceName_)) continue;
    // Before any work for the probe: a flood costs no more than its reading.
    if (!limiter_.allow(octetsOf(sender.sin_addr), ReplyLimiter::Clock::now())) continue;

    // Addresses are read anew for every probe, so changes of known interfaces are seen.
    auto list = readInterfaceList();
    if (!list) continue;
    const std::vector<Ipv4> own = interfaceAddresses(interfaces_, list->get());
    // The choice needs an address sharing the sender's first octet; otherwise the probe gets no
    // answer, though the limiter has already counted it.
    const std::optional<Ipv4> chosen = chooseAddress(own, octetsOf(sender.sin_addr));
    if (!chosen) continue;
    const std::string reply = replyFor(*chosen);
    ::sendto(socket_.get(), reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sender),
             senderLength);
  }
}

void Mdns(std::string servicename, std::int64_t server_port) {
  auto responder = Responder::open(std::move(servicename), server_port);
  if (!responder) {
    // The responder's start-up failure ends the process, also though the HTTP listeners run beside it.
    std::fputs((responder.error() + "\n").c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(1);
  }
  // The default stop token can never be requested, so this call does not return.
  responder->run();
}

bool startMdns(std::string_view configuredName, std::int64_t port) {
  std::optional<std::string> name = discoveryServiceName(configuredName);
  if (!name) return false;
  // std::thread stores its own name and port, so nothing refers to this frame once the function
  // has returned.
  std::thread(Mdns, std::move(*name), port).detach();  // serves for the life of the process
  return true;
}

}  // namespace host
