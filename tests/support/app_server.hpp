#pragma once
// The whole server in-process over a database of its own: settings, engine
// and catalogue, the real route table, a loopback listener.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace testing_support {

inline constexpr const char* testSecret = "test-secret";

class AppServer {
 public:
  // `setup` runs SQL on the fresh database before the engine starts (and fills the cache).
  explicit AppServer(const std::string& suite, const std::string& setup = "");
  ~AppServer();

  TestDatabase& database() { return db_; }
  TestServer& server() { return *server_; }
  httplib::Client client() const { return server_->client(); }
  std::string loggerOutput() const { return out_.text(); }

  // A token for the user name, signed with the test secret.
  static std::string token(const std::string& username);

  // POST with a JSON body (and the token when not empty); the parsed answer.
  nlohmann::json post(const std::string& path, const nlohmann::json& body, const std::string& token = "") const;
  nlohmann::json postRaw(const std::string& path, const std::string& body, const std::string& token = "") const;

 private:
  TestDatabase db_;
  CapturedOutput out_;
  std::unique_ptr<TestServer> server_;
};

// A test suite whose tests share one AppServer: derived suites call start()
// in SetUpTestSuite. After every test no background registration is pending
// and no request holds a database connection.
class AppSuite : public ::testing::Test {
 protected:
  static void start(const std::string& suite, const std::string& setup = "") {
    app = std::make_unique<AppServer>(suite, setup);
  }
  static void TearDownTestSuite() { app.reset(); }
  void TearDown() override;

  inline static std::unique_ptr<AppServer> app;
};

}  // namespace testing_support
