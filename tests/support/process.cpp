/*
 * Runs the real executable as a child process and watches it from outside. An installation holds a
 * copy of the binary, the configuration text goes beside it, and the child is then followed
 * through its exit status, its output files and its TCP port. The waiting functions poll against a
 * steady-clock deadline, so changes to the wall clock do not affect them.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_db.hpp"

extern char** environ;

namespace testing_support {
namespace {

// A file that cannot be opened reads as an empty text, not as an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// path_ is built from dir_ and folder_, so both must be declared before it. The folder "a b"
// becomes "a b/" and is appended to the temporary directory's path; an empty one adds nothing.
Installation::Installation(const std::string& folder)
    : folder_(folder.empty() ? "" : folder + "/"), path_(dir_.path() + folder_) {
  std::filesystem::create_directories(path_);
  std::filesystem::copy_file(TMRD_BINARY, executable());
  std::filesystem::permissions(executable(), std::filesystem::perms::owner_all);
}

std::string configFor(const std::string& database, int httpPort, const std::map<std::string, std::string>& extra) {
  const ServerAccount a = serverAccount();
  // The extra lines for one section, ended by a newline, or nothing when the caller gave none.
  auto more = [&](const std::string& section) {
    auto it = extra.find(section);
    return it == extra.end() ? std::string() : it->second + "\n";
  };
  std::ostringstream ini;
  ini << "[app]\nJwtSecret = test-secret\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
      << "LogFileExt = log\nTimeFormat = 20060102\n"
      << more("app") << "\n[server]\nRunMode = release\nHttpPort = " << httpPort
      << "\nReadTimeout = 60\nWriteTimeout = 60\n"
      << "ServerName = tmrd-test\nDisplayName = TMR test server\nDescription = tmrd under test\n"
      << more("server") << "\n[database]\nType = mysql\nUser = " << a.user << "\nPassword = " << a.password
      << "\nHost = " << a.host << "\nName = " << database << "\n"
      << more("database") << "\n[comm]\n"
      << more("comm");
  return ini.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string outPath = files_.path() + "stdout", errPath = files_.path() + "stderr";
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
  // posix_spawn() takes arrays of mutable char pointers ended by a null pointer. The pointers
  // refer into the strings of environment and copy, so both vectors must be complete before this
  // and stay alive until the spawn.
  std::vector<char*> envp, args;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  // The test runner may block signals; the child starts with the defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without this flag the empty signal mask set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  // Returns an error number directly instead of setting errno. args[0] is used as a path, with no
  // search through PATH. If it fails, the throw below leaves the constructor, so the destructor
  // never sees this pid_.
  const int failed = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  // Once status_ is set the child has been reaped and the system may give its number to another
  // process, so it must not be signalled. Otherwise waitpid() after the kill keeps it from staying
  // a zombie.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child can be reaped only once, so the result is kept for later calls. An exit code of 3
      // gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after the poll, so a timeout of zero still asks once; running() depends on that.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::signal(int number) const { kill(pid_, number); }

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)); }

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Both files are read whole each time, so text written before the call is found too.
  do {
    if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::string ChildProcess::out() const { return readAll(files_.path() + "stdout"); }
std::string ChildProcess::err() const { return readAll(files_.path() + "stderr"); }

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, which lets the system choose a free one; getsockname() then reads
  // back which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool portOpen(int port, const char* host) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &address.sin_addr);
  // This is a real connection, closed at once, so the server under test sees a client come and go
  // on each probe.
  const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

bool waitForPort(int port, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (portOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

SilentPeer::SilentPeer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // accept() is never called. The system completes the handshake for connections waiting in the
  // listen queue, so a client connects and can send, but gets no answer.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) {
    throw std::runtime_error("cannot open a silent peer");
  }
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

SilentPeer::~SilentPeer() { close(fd_); }

}  // namespace testing_support
