#pragma once
// Whether every instance on the database sees the same upload folder, as it
// must when instances behind one proxy serve each other's downloads and
// removals (a network file system). Each instance writes a marker file named
// by its id into the upload root ([app] UploadFilesPath) and records its id
// in the table `instance`; a recently seen instance whose marker is not to
// be seen here writes to another folder.
#include <optional>
#include <set>
#include <string>

#include "core/context.hpp"

namespace files {

class SharedUploads {
 public:
  explicit SharedUploads(core::AppContext& ctx) : ctx_(ctx) {}
  ~SharedUploads();  // forgets this instance: its row and its marker
  SharedUploads(const SharedUploads&) = delete;
  SharedUploads& operator=(const SharedUploads&) = delete;

  // Checks in (the marker written, the row's `seen` now), then looks for the
  // markers of the instances seen within [server] InstanceSeenWithin. What
  // is wrong, or nothing; a change in the missing instances is logged.
  std::optional<std::string> problem();

  // The marker file of an instance in this instance's upload root.
  std::string markerOf(const std::string& instance) const;

 private:
  core::AppContext& ctx_;
  bool checkedIn_ = false;
  std::set<std::string> missing_;  // as last logged
};

}  // namespace files
