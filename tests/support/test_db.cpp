/*
 * Gives each test suite a schema of its own: created and loaded with the project's schema at
 * construction, dropped at destruction. All SQL goes through the mariadb command-line client, fed
 * from a temporary file, with the account taken from environment variables or their defaults.
 */
#include "support/test_db.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return value && *value ? value : fallback;
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the text is closed, given an escaped
  // quote and reopened: it's becomes 'it'\''s'.
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The command-line client, so that files with several statements (and,
// later, procedures) load exactly as an operator would load them.
void client(const std::string& database, const std::string& input) {
  const ServerAccount a = serverAccount();
  const auto colon = a.host.rfind(':');
  char path[] = "/tmp/tmrd-test-sql-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  FILE* file = fdopen(fd, "w");
  std::fwrite(input.data(), 1, input.size(), file);
  std::fclose(file);
  const std::string command = "mariadb --no-defaults --default-character-set=utf8mb4 -h " +
                              shellQuote(a.host.substr(0, colon)) + " -P " + shellQuote(a.host.substr(colon + 1)) +
                              " -u " + shellQuote(a.user) + " -p" + shellQuote(a.password) + " " +
                              (database.empty() ? "" : shellQuote(database)) + " < " + path;
  const int status = std::system(command.c_str());
  // Removed before the status is checked, so a failed statement leaves no file behind.
  unlink(path);
  if (status != 0) throw std::runtime_error("SQL failed: " + input.substr(0, 400));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ServerAccount serverAccount() {
  return {env("TMRD_TEST_DB_HOST", "127.0.0.1:3306"), env("TMRD_TEST_DB_USER", "root"),
          env("TMRD_TEST_DB_PASSWORD", "")};
}

std::string sourcePath(const std::string& relative) { return std::string(TMRD_SOURCE_DIR) + "/" + relative; }

// Unlike readFile(), this gives an empty text when the file cannot be opened.
std::string sourceText(const std::string& relative) {
  std::ifstream in(sourcePath(relative));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process number keeps parallel runs apart: suite rows in process 4242 uses tmrd_t_rows_4242.
// Numbers come round again, so a schema left by an earlier run is dropped first. The client gets
// no database name because the schema does not exist yet.
TestDatabase::TestDatabase(const std::string& suite) : name_("tmrd_t_" + suite + "_" + std::to_string(getpid())) {
  client("", "DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ +
                 "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;");
  load(sourcePath("db/schema.sql"));
}

TestDatabase::~TestDatabase() {
  // An exception leaving a destructor would end the test process, so a failed drop is ignored.
  try {
    client("", "DROP DATABASE IF EXISTS `" + name_ + "`;");
  } catch (...) {
  }
}

db::Config TestDatabase::config() const {
  const ServerAccount a = serverAccount();
  db::Config c;
  (void)db::parseAddress(a.host, c);
  c.user = a.user;
  c.password = a.password;
  c.name = name_;
  return c;
}

void TestDatabase::sql(const std::string& statements) const { client(name_, statements); }

void TestDatabase::load(const std::string& path) const { client(name_, readFile(path)); }

}  // namespace testing_support
