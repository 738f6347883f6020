#pragma once
// The admin listener for monitors and load balancers, on a port of its own
// ([server] AdminPort): /live, /ready and /metrics. It has no login and no
// route table; keep it on this machine or a monitoring network.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "endpoint/pipeline.hpp"
#include "files/shared_uploads.hpp"

namespace app {

// The listeners this configuration opens and whether each is open now.
class Listeners {
 public:
  void expect(const std::string& name);  // closed until it opens
  void opened(const std::string& name, bool open);
  std::vector<std::string> closed() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> open_;
};

// Whether the database answers: a connection from the pool, "SELECT 1" and a
// statement in the catalogue; then whether every recent instance shares this
// one's upload folder. The check runs on a thread of its own, so a
// frozen database holds no caller past its time limit, and one at a time.
class DatabaseCheck {
 public:
  DatabaseCheck(core::AppContext& ctx, files::SharedUploads& uploads);
  ~DatabaseCheck();
  DatabaseCheck(const DatabaseCheck&) = delete;
  DatabaseCheck& operator=(const DatabaseCheck&) = delete;

  // What is wrong, or nothing when the database answered within `limit`.
  std::optional<std::string> problem(std::chrono::milliseconds limit);

 private:
  void work(const std::stop_token& stop);

  core::AppContext& ctx_;
  files::SharedUploads& uploads_;  // looked at after the database answered
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t asked_ = 0;     // checks asked for
  std::uint64_t answered_ = 0;  // the last check answered
  std::optional<std::string> answer_;
  std::jthread worker_;  // last: stops and joins before the state it uses
};

class Admin {
 public:
  // `uploads` is this instance's upload check; it outlives the admin.
  Admin(core::AppContext& ctx, const Listeners& listeners, files::SharedUploads& uploads);
  ~Admin();
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  // Binds address:port (0: any free port) and serves on a thread of its own; the port.
  std::expected<int, std::string> start(const std::string& address, int port);

  // What /ready finds wrong: the database, the upload folders, a listener not open.
  std::vector<std::string> reasons();

 private:
  core::AppContext& ctx_;
  const Listeners& listeners_;
  DatabaseCheck database_;
  httplib::Server server_;
  std::jthread thread_;
};

// GET /authdata/health: /ready's answer for signed-in users of the main
// listener (the admin listener may be bound to this machine only).
endpoint::Result GetHealth(endpoint::Request& r);

}  // namespace app
