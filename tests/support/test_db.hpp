#pragma once
// A database of its own for one test suite, created from db/schema.sql on the
// throwaway MariaDB that scripts/test starts, and dropped afterwards.
#include <string>

#include "db/pool.hpp"

namespace testing_support {

// The throwaway server's address and account (TMRD_TEST_DB_*).
struct ServerAccount {
  std::string host;  // "127.0.0.1:PORT"
  std::string user;
  std::string password;
};
ServerAccount serverAccount();

class TestDatabase {
 public:
  // Creates `tmrd_t_<suite>_<pid>` and loads db/schema.sql into it.
  explicit TestDatabase(const std::string& suite);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  db::Config config() const;
  // Runs SQL (several statements allowed) through the command-line client.
  void sql(const std::string& statements) const;
  // Loads a file of SQL, e.g. db/demo.sql.
  void load(const std::string& path) const;

 private:
  std::string name_;
};

// Absolute path of a file in the source tree.
std::string sourcePath(const std::string& relative);
// The text of a file in the source tree, e.g. db/demo.sql.
std::string sourceText(const std::string& relative);

}  // namespace testing_support
