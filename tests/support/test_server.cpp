/*
 * Gives tests a live HTTP server on the loopback interface, plus temporary files and directories
 * for checking what a logger wrote. A test builds a router, hands it over, and talks to it through
 * clients that connect to the port chosen at bind time. The accept loop runs on a thread that
 * lives as long as the object, so destruction stops the loop first and then joins.
 */
#include "support/test_server.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/server.hpp"
#include "host/config.hpp"

namespace testing_support {

TestServer::TestServer(std::unique_ptr<http::Router> router, const setting::Server& settings, std::size_t uploadMax)
    : router_(std::move(router)) {
  app::configure(server_, *router_, settings, true, uploadMax);
  port_ = app::bindListener(server_, "127.0.0.1", 0);
  if (port_ <= 0) throw std::runtime_error("cannot bind a test port");
  // Listening blocks, so it gets its own thread; the constructor returns once the server reports
  // that it runs, and a client can connect at once.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  server_.stop();
  thread_.join();
}

httplib::Client TestServer::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(60);  // sanitized builds on a busy machine are slow; a hang still ends the test
  return c;
}

CapturedOutput::CapturedOutput() : file_(std::tmpfile()) {}
CapturedOutput::~CapturedOutput() { std::fclose(file_); }

std::string CapturedOutput::text() const {
  std::fflush(file_);
  // Reading from the start on to end of file leaves the position at the end, so later writes
  // append.
  std::rewind(file_);
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file_)) out.append(buffer, n);
  return out;
}

setting::App testLogSettings() {
  setting::App app;
  app.RuntimeRootPath = "runtime/";
  app.LogSavePath = "logs/";
  app.LogSaveName = "log";
  app.LogFileExt = "log";
  app.TimeFormat = "20060102";
  return app;
}

std::string logText(const std::string& base) {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    text += (std::ostringstream() << in.rdbuf()).str();
  }
  return text;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/tmrd-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(pattern) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = path_ + relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace testing_support
