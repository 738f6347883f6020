#pragma once
// Whether every instance on the database sees the same upload folder, as it
// must when instances behind one proxy serve each other's downloads and
// removals (a network file system). Each instance writes a marker file named
// by its id into the upload root ([app] UploadFilesPath) and records its id
// in the table `instance`; a recently seen instance whose marker is not to
// be seen here writes to another folder.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/context.hpp"

namespace files {

class SharedUploads {
 public:
  explicit SharedUploads(core::AppContext& ctx) : ctx_(ctx) {}
  ~SharedUploads();  // stops the check-ins, then forgets this instance: its row and its marker
  SharedUploads(const SharedUploads&) = delete;
  SharedUploads& operator=(const SharedUploads&) = delete;

  // Checks in (the marker written, the row's `seen` now), then looks for the
  // markers of the instances seen within [server] InstanceSeenWithin. What
  // is wrong, or nothing; a change of the answer is logged. Safe from any thread.
  std::optional<std::string> problem();

  // Checks in now and every `period` on a thread of its own, so that the
  // other instances keep seeing this one and the log says when the folders
  // stop being shared, whether or not anything asks /ready.
  void checkInEvery(std::chrono::milliseconds period);

  // The marker file of an instance in this instance's upload root.
  std::string markerOf(const std::string& instance) const;

 private:
  std::optional<std::string> check();  // problem() without the log

  core::AppContext& ctx_;
  std::mutex mutex_;  // one check at a time
  bool checkedIn_ = false;
  std::optional<std::string> logged_;  // the answer as last logged
  std::jthread checkIns_;
};

}  // namespace files
