#include "db/named_lock.hpp"

#include <variant>
#include <vector>

namespace db {
namespace {

// The lock's name as the statement forms it.
const char* nameOf(NamedLock::Scope scope) {
  return scope == NamedLock::Scope::Database ? "CONCAT(DATABASE(), '.', ?)" : "?";
}

}  // namespace

NamedLock::NamedLock(Session& session, std::string name, Scope scope)
    : session_(session), name_(std::move(name)), scope_(scope) {}

NamedLock::~NamedLock() {
  if (!held_) return;
  const std::vector<Value> params{name_};
  (void)session_.query(std::string("SELECT RELEASE_LOCK(") + nameOf(scope_) + ")", params, Delivery::Typed);
}

std::expected<bool, Error> NamedLock::take(std::chrono::seconds wait) {
  const std::vector<Value> params{name_, int64_t{wait.count()}};
  auto got = session_.query(std::string("SELECT GET_LOCK(") + nameOf(scope_) + ", ?)", params, Delivery::Typed);
  if (!got) return std::unexpected(got.error());
  const Value* first = got->rows.empty() || got->rows[0].empty() ? nullptr : &got->rows[0][0];
  const int64_t* taken = first ? std::get_if<int64_t>(first) : nullptr;
  held_ = taken && *taken == 1;
  return held_;
}

}  // namespace db
