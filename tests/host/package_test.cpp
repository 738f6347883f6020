// scripts/package --stage: the Debian package's tree, laid out from the built
// executable, holds what an installation needs where Debian wants it, and
// its unit is one systemd accepts and the one "tmrd install" would write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/service.hpp"
#include "support/process.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::TempDir;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasLine(const std::string& text, const std::string& line) { return std::ranges::count(lines(text), line) > 0; }

// The value of "Key=..." (unit) or "Key: ..." (control) on its own line; empty when absent.
std::string field(const std::string& text, const std::string& prefix) {
  for (const auto& line : lines(text)) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return {};
}

// The value of an app.ini key as the example writes it ("Key = value").
std::string exampleValue(const std::string& ini, const std::string& key) { return field(ini, key + " = "); }

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The package's tree, made once for every test here.
class PackageTree : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree = new TempDir();
    ChildProcess child({testing_support::sourcePath("scripts/package"), "--stage", tree->path() + "stage"},
                       {{"TMRD_BINARY", TMRD_BINARY}});
    staged = child.wait(120s);
    output = child.out() + child.err();
  }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }
  void SetUp() override { ASSERT_EQ(staged, 0) << output; }

  static fs::path root() { return tree->path() + "stage"; }
  static std::string unit() { return readFile(root() / "lib/systemd/system/tmrd.service"); }

  static TempDir* tree;
  static std::optional<int> staged;
  static std::string output;
};
TempDir* PackageTree::tree = nullptr;
std::optional<int> PackageTree::staged;
std::string PackageTree::output;

TEST_F(PackageTree, HoldsTheProgramItsDocumentsAndMaintainerScripts) {
  const struct {
    const char* path;
    fs::perms mode;
  } files[] = {
      {"usr/lib/tmrd/tmrd", fs::perms(0755)},
      {"usr/bin/tmrd", fs::perms(0755)},
      {"etc/tmrd/app.ini.example", fs::perms(0644)},
      {"lib/systemd/system/tmrd.service", fs::perms(0644)},
      {"usr/share/tmrd/db/schema.sql", fs::perms(0644)},
      {"usr/share/tmrd/db/migrations/0001_downloadedplan_tmrtname.sql", fs::perms(0644)},
      {"usr/share/tmrd/console/index.html", fs::perms(0644)},
      {"usr/share/tmrd/console/static/console/app.js", fs::perms(0644)},
      {"usr/share/tmrd/console/static/console/pages/plan.js", fs::perms(0644)},
      {"usr/share/tmrd/console/static/console/uPlot.iife.min.js", fs::perms(0644)},
      {"usr/share/tmrd/console/static/console/uPlot.LICENSE", fs::perms(0644)},
      {"usr/share/doc/tmrd/copyright", fs::perms(0644)},
      {"usr/share/doc/tmrd/changelog.gz", fs::perms(0644)},
      {"usr/share/doc/tmrd/README.Debian", fs::perms(0644)},
      {"usr/share/man/man1/tmrd.1.gz", fs::perms(0644)},
      {"DEBIAN/control", fs::perms(0644)},
      {"DEBIAN/conffiles", fs::perms(0644)},
      {"DEBIAN/md5sums", fs::perms(0644)},
      {"DEBIAN/postinst", fs::perms(0755)},
      {"DEBIAN/prerm", fs::perms(0755)},
      {"DEBIAN/postrm", fs::perms(0755)},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    const fs::path path = root() / f.path;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, f.mode);
  }
  // Every migration is shipped, for "tmrd migrate" and for the admin to read.
  for (const auto& migration : fs::directory_iterator(testing_support::sourcePath("db/migrations"))) {
    EXPECT_TRUE(fs::exists(root() / "usr/share/tmrd/db/migrations" / migration.path().filename())) << migration.path();
  }
  // The farm's app.ini is its own: never shipped, so no upgrade replaces it.
  EXPECT_FALSE(fs::exists(root() / "etc/tmrd/app.ini"));
  EXPECT_EQ(readFile(root() / "DEBIAN/conffiles"), "/etc/tmrd/app.ini.example\n");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    ChildProcess syntax({"/bin/sh", "-n", (root() / "DEBIAN" / script).string()});
    EXPECT_EQ(syntax.wait(10s), 0) << script << ": " << syntax.err();
  }
}

TEST_F(PackageTree, ControlNamesTheExecutablesVersionAndTheLibrariesItLinks) {
  ChildProcess version({(root() / "usr/lib/tmrd/tmrd").string(), "--version"});
  ASSERT_EQ(version.wait(10s), 0) << "the stripped executable must still run";
  std::string expected = version.out().substr(std::string("tmrd ").size());
  expected.pop_back();  // the line break
  std::ranges::replace(expected, '-', '~');
  const std::string control = readFile(root() / "DEBIAN/control");
  EXPECT_EQ(field(control, "Version: "), expected);
  EXPECT_EQ(field(control, "Architecture: "), "amd64");
  const std::string depends = field(control, "Depends: ");
  for (const char* package : {"libc6 ", "libmariadb3 ", "libcpp-httplib0.11 ", "libvips42 ", "adduser"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  }
  EXPECT_EQ(depends.find("@"), std::string::npos) << control;
}

TEST_F(PackageTree, Md5sumsListEveryFileOutsideDebian) {
  std::vector<std::string> listed;
  for (const auto& line : lines(readFile(root() / "DEBIAN/md5sums"))) listed.push_back(line.substr(34));
  std::vector<std::string> present;
  for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root()).string();
    if (relative == "DEBIAN") it.disable_recursion_pending();
    if (it->is_regular_file() && !it->is_symlink() && !relative.starts_with("DEBIAN/")) present.push_back(relative);
  }
  std::ranges::sort(listed);
  std::ranges::sort(present);
  EXPECT_EQ(listed, present);
  ChildProcess check({"/bin/sh", "-c", "cd \"$0\" && md5sum --check --quiet DEBIAN/md5sums", root().string()});
  EXPECT_EQ(check.wait(30s), 0) << check.out() << check.err();
}

// The server takes every folder of app.ini relative to its own: in the
// package conf/ and the writable folders lead out of /usr, and what they lead
// to is what the unit lets the service write.
TEST_F(PackageTree, FoldersOfTheExampleConfigurationLeadWhereTheServiceMayWrite) {
  const struct {
    const char* link;
    const char* target;
  } links[] = {
      {"conf", "/etc/tmrd"},
      {"runtime", "/var/log/tmrd"},
      {"uploads", "/var/lib/tmrd/uploads"},
      {"dist", "/var/lib/tmrd/dist"},
  };
  for (const auto& l : links) {
    const fs::path link = root() / "usr/lib/tmrd" / l.link;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::read_symlink(link).string(), l.target) << link;
  }

  const std::vector<std::string> writable = words(field(unit(), "ReadWritePaths="));
  ASSERT_FALSE(writable.empty()) << unit();
  const std::string example = readFile(root() / "etc/tmrd/app.ini.example");
  for (const char* key : {"RuntimeRootPath", "FileSavePath", "ImageSavePath", "ThumbnailSavePath", "UploadFilesPath"}) {
    SCOPED_TRACE(key);
    const std::string folder = exampleValue(example, key);
    ASSERT_FALSE(folder.empty());
    // The first element of the relative folder is one of the links out of /usr.
    const fs::path first = root() / "usr/lib/tmrd" / fs::path(folder).begin()->string();
    ASSERT_TRUE(fs::is_symlink(first)) << folder << " would lie in the read-only /usr/lib/tmrd";
    const std::string target = fs::read_symlink(first).string();
    EXPECT_TRUE(
        std::ranges::any_of(writable, [&](const std::string& w) { return target.starts_with(w + "/") || target == w; }))
        << target << " is not below ReadWritePaths=" << field(unit(), "ReadWritePaths=");
  }
  EXPECT_EQ(field(unit(), "ExecStart="), "/usr/lib/tmrd/tmrd");
  EXPECT_EQ(field(unit(), "WorkingDirectory="), "/usr/lib/tmrd");
}

TEST_F(PackageTree, UnitWaitsForTheConfigurationAndGuardsAsTmrdInstallDoes) {
  EXPECT_TRUE(hasLine(unit(), "ConditionPathExists=/etc/tmrd/app.ini")) << unit();
  EXPECT_TRUE(hasLine(unit(), "User=tmrd")) << unit();
  // Every line of the unit "tmrd install" writes but those naming its own
  // installation: the same ordering, restarts and protections.
  auto service = host::Service::create({"tmrd",
                                        "TMR feeding server",
                                        "",
                                        "/opt/tmrd/tmrd",
                                        "/opt/tmrd/",
                                        "tmrd",
                                        {"/opt/tmrd/runtime/", "/opt/tmrd/uploads/"}});
  ASSERT_TRUE(service) << service.error();
  for (const auto& line : lines(service->unitText())) {
    const bool ownInstallation = line.starts_with("ExecStart=") || line.starts_with("WorkingDirectory=") ||
                                 line.starts_with("ReadWritePaths=") || line.starts_with("X-Description=");
    if (line.empty() || ownInstallation) continue;
    EXPECT_TRUE(hasLine(unit(), line)) << "missing: " << line << "\n" << unit();
  }

  const char* const analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) GTEST_SKIP() << analyze << " is missing (scripts/deps installs systemd)";
  // systemd-analyze checks that the program exists: the copy it reads starts the staged one.
  TempDir check;
  std::string copy;
  for (const auto& line : lines(unit())) {
    copy += (line.starts_with("ExecStart=") ? "ExecStart=" + (root() / "usr/lib/tmrd/tmrd").string() : line) + "\n";
  }
  check.write("tmrd.service", copy);
  ChildProcess verify({analyze, "verify", "--man=no", check.path() + "tmrd.service"});
  EXPECT_EQ(verify.wait(30s), 0);
  // It warns of unknown keys and unparsable values without failing: nothing may be said.
  EXPECT_EQ(verify.out() + verify.err(), "") << copy;
}

}  // namespace
