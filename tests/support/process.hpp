#pragma once
// The real executable run as a child process in an installation directory of
// its own: a copy of tmrd with conf/app.ini beside it.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace testing_support {

class Installation {
 public:
  // Copies the built tmrd into a fresh directory, or into a folder of that
  // name inside it (for names with blanks and the like).
  explicit Installation(const std::string& folder = "");
  const std::string& dir() const { return path_; }  // ends in "/"
  std::string executable() const { return path_ + "tmrd"; }
  void writeConfig(const std::string& ini) const { write("conf/app.ini", ini); }
  void write(const std::string& relative, const std::string& content) const { dir_.write(folder_ + relative, content); }

 private:
  TempDir dir_;
  std::string folder_;
  std::string path_;
};

// A working configuration for the throwaway database (schema `database`),
// with the given extra lines appended to each section.
std::string configFor(const std::string& database, int httpPort,
                      const std::map<std::string, std::string>& extraBySection = {});

class ChildProcess {
 public:
  // Starts argv[0] with the rest as arguments; standard output and error go to files.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status, or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int number) const;
  bool running();
  // Waits until standard output or error contains the text.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  TempDir files_;
};

// A peer on 127.0.0.1 that accepts connections and then never says a word.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// A TCP port that was free a moment ago.
int freePort();
// True when something accepts connections on host:port (host an IPv4 address).
bool portOpen(int port, const char* host = "127.0.0.1");
// Waits until the port accepts connections.
bool waitForPort(int port, std::chrono::milliseconds timeout);

}  // namespace testing_support
