#pragma once
// A named lock of the database (GET_LOCK), held by one session's connection:
// one holder at a time across every server of the database. The session
// must keep its connection while the lock is held; handing it back to the
// pool resets it, which frees the lock.
#include <chrono>
#include <expected>
#include <string>

#include "db/session.hpp"

namespace db {

class NamedLock {
 public:
  // Where the name holds: on the whole server, or within the session's
  // database (the name is then prefixed with the database's name).
  enum class Scope { Server, Database };

  NamedLock(Session& session, std::string name, Scope scope = Scope::Server);
  ~NamedLock();  // lets go when held
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // True when taken within `wait`; false when another holder kept it.
  std::expected<bool, Error> take(std::chrono::seconds wait);

 private:
  Session& session_;
  std::string name_;
  Scope scope_;
  bool held_ = false;
};

}  // namespace db
