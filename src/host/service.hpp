#pragma once
// Registration as a systemd service, and the run-until-signalled wrapper.
#include <expected>
#include <functional>
#include <string>

namespace host {

struct ServiceConfig {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string Executable;        // absolute path of this program
  std::string WorkingDirectory;  // the installation directory
};

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that only Service::Run takes them. Call first thing in main.
void blockStopSignals();

class Service {
 public:
  // Fails when the description cannot describe a unit (no name, unsafe characters).
  static std::expected<Service, std::string> create(ServiceConfig config);

  // Writes and enables <dir>/<Name>.service. The directory is /etc/systemd/system,
  // or TMRD_SYSTEMD_DIR when set (then systemctl is not called).
  std::expected<void, std::string> Install() const;
  std::expected<void, std::string> Uninstall() const;

  // Calls start, waits for SIGINT or SIGTERM, calls stop.
  void Run(const std::function<void()>& start, const std::function<void()>& stop) const;

  std::string unitText() const;
  std::string unitPath() const;

 private:
  explicit Service(ServiceConfig config) : config_(std::move(config)) {}
  bool managedBySystemctl() const;
  ServiceConfig config_;
};

}  // namespace host
