#pragma once
// The whole server in-process over a database of its own: settings, engine
// and catalogue, the real route table, a loopback listener.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace testing_support {

inline constexpr const char* testSecret = "test-secret";

// Rows of a query without parameters, every value as text: NULL as "NULL",
// dates as "2026-01-05" (with " hh:mm:ss" when they have a time).
using TextRows = std::vector<std::vector<std::string>>;
TextRows textRows(db::Pool& pool, const std::string& sql);

// A farm's table that spells some column names otherwise: the columns are
// renamed (from, to) while the object lives and get their names back at its end.
class RespelledColumns {
 public:
  using Renames = std::vector<std::pair<std::string, std::string>>;
  RespelledColumns(db::Pool& pool, std::string table, Renames renames);
  ~RespelledColumns();
  RespelledColumns(const RespelledColumns&) = delete;
  RespelledColumns& operator=(const RespelledColumns&) = delete;

 private:
  void rename(bool back);
  db::Pool& pool_;
  std::string table_;
  Renames renames_;
};

class AppServer {
 public:
  // `setup` runs SQL on the fresh database before the engine starts (and fills the cache).
  // `adjust` may change the settings the context is built with.
  explicit AppServer(const std::string& suite, const std::string& setup = "",
                     const std::function<void(setting::Settings&)>& adjust = {});
  ~AppServer();

  // Settings for tests: the test secret, release mode, ids from node 1.
  static setting::Settings testSettings();

  TestDatabase& database() { return db_; }
  core::AppContext& context() { return *ctx_; }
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
  std::unique_ptr<core::AppContext> ctx_;
  std::unique_ptr<TestServer> server_;
};

// A test suite whose tests share one AppServer: derived suites call start()
// in SetUpTestSuite. After every test no background registration is pending
// and no request holds a database connection.
class AppSuite : public ::testing::Test {
 public:
  // The suite's application context (its pool, settings, id generator).
  static core::AppContext& context() { return app->context(); }

 protected:
  static void start(const std::string& suite, const std::string& setup = "",
                    const std::function<void(setting::Settings&)>& adjust = {}) {
    app = std::make_unique<AppServer>(suite, setup, adjust);
  }
  static void TearDownTestSuite() { app.reset(); }
  void TearDown() override;

  inline static std::unique_ptr<AppServer> app;
};

}  // namespace testing_support
