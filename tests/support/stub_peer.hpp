#pragma once
// A stand-in for a service outside the farm (the partner platform, the WeChat
// API): an HTTP server on an ephemeral loopback port that records every
// request and answers through the test's function.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/config.hpp"

namespace testing_support {

class StubPeer {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit StubPeer(Answer answer);
  ~StubPeer();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Copies of the requests received so far, in order.
  std::vector<httplib::Request> requests() const;
  void setAnswer(Answer answer);

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<httplib::Request> seen_;
};

// An address where nothing listens: a port bound and closed again.
std::string unreachableUrl();

// The partner link switched on towards `url`, this farm being number 5120 there.
void linkToPartner(setting::Settings& s, const std::string& url);

}  // namespace testing_support
