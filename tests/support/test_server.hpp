#pragma once
// The real route table served in-process on an ephemeral loopback port.
#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "host/config.hpp"
#include "http/router.hpp"

namespace testing_support {

class TestServer {
 public:
  // Serves `router` (built by the caller, e.g. app::InitRouter) with the
  // production server settings of app::configure.
  explicit TestServer(std::unique_ptr<http::Router> router, const setting::Server& settings = {},
                      std::size_t uploadMax = 0);
  ~TestServer();

  int port() const { return port_; }
  httplib::Client client() const;
  http::Router& router() { return *router_; }

 private:
  std::unique_ptr<http::Router> router_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A temporary file that captures what a logger writes; text() reads it back.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  std::FILE* file() const { return file_; }
  std::string text() const;

 private:
  std::FILE* file_;
};

// Log files as tests keep them: runtime/logs/log<date>.log below a base.
setting::App testLogSettings();
// Everything written to the log files below `base`.
std::string logText(const std::string& base);

// A fresh temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }  // ends in "/"
  void write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testing_support
