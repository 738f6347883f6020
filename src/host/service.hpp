#pragma once
// Registration as a systemd service, and the run-until-signalled wrapper.
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace host {

struct ServiceConfig {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string Executable;        // absolute path of this program
  std::string WorkingDirectory;  // the installation directory
  std::string User;              // the system user the service runs as
  // Absolute folders the service writes (log and runtime files, uploads); all
  // else of the file system is read-only to it.
  std::vector<std::string> WritablePaths;
};

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that only Service::Run takes them. Call first thing in main.
void blockStopSignals();

// A thread that calls `stopped` once when SIGINT or SIGTERM arrives (they
// must be blocked, see above), and ends with its own stop; for commands that
// end their work early when asked to.
std::jthread onStopSignal(std::function<void()> stopped);

class Service {
 public:
  // Fails when the description cannot describe a unit (no name or user,
  // unsafe characters, relative paths).
  static std::expected<Service, std::string> create(ServiceConfig config);

  // Makes the writable folders, then writes and enables <dir>/<Name>.service.
  // The directory is /etc/systemd/system; there the user is created when
  // absent and given the writable folders. TMRD_SYSTEMD_DIR, when set, names
  // another directory: then only the folders and the unit are written (no
  // user, no systemctl), which is how the unit is tried out.
  std::expected<void, std::string> Install() const;
  std::expected<void, std::string> Uninstall() const;

  // Calls start, waits for SIGINT or SIGTERM, calls stop.
  void Run(const std::function<void()>& start, const std::function<void()>& stop) const;

  std::string unitText() const;
  std::string unitPath() const;

 private:
  explicit Service(ServiceConfig config) : config_(std::move(config)) {}
  bool installsIntoSystem() const;
  ServiceConfig config_;
};

}  // namespace host
