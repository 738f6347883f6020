/*
 * Runs an HTTP server on a thread of its own that records each GET and POST and answers through a
 * function the test can replace. One mutex guards the recorded requests and that function, which
 * server and test threads share.
 */
#include "support/stub_peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

StubPeer::StubPeer(Answer initial) : answer_(std::move(initial)) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    {
      // The lock covers only the recording and the copying of the function. The answer runs
      // outside it, so it may take its time or call requests() and setAnswer() without a deadlock.
      std::lock_guard hold(mutex_);
      seen_.push_back(request);
      answer = answer_;
    }
    answer(request, response);
  };
  server_.Get(".*", handle);
  server_.Post(".*", handle);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a stub port");
  // The port is bound before the thread starts, so url() is valid at once. The wait that follows
  // keeps the destructor from calling stop() on a server not yet running, which would leave join()
  // waiting.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubPeer::~StubPeer() {
  server_.stop();
  thread_.join();
}

std::vector<httplib::Request> StubPeer::requests() const {
  std::lock_guard hold(mutex_);
  return seen_;
}

void StubPeer::setAnswer(Answer answer) {
  std::lock_guard hold(mutex_);
  answer_ = std::move(answer);
}

std::string unreachableUrl() {
  // The socket is bound but never listens, and is closed before the address is used.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void linkToPartner(setting::Settings& s, const std::string& url) {
  s.server.BOVIS = "1";
  s.server.BOVISURL = url;
  s.server.BOVISFarmId = 5120;
}

}  // namespace testing_support
