#include "db/migrations.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "db/session.hpp"
#include "db_migrations.h"  // generated from db/migrations/ by cmake/migrations.cmake

namespace db {
namespace {

constexpr unsigned noSuchTable = 1146;  // ER_NO_SUCH_TABLE

// As db/schema.sql makes it.
constexpr std::string_view createVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version ("
    " version INT NOT NULL,"
    " name VARCHAR(100) NOT NULL,"
    " applied_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " PRIMARY KEY (version)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// "-- " (a blank or the end after the dashes, as MariaDB wants it) or "#".
bool startsLineComment(std::string_view sql, std::size_t at) {
  if (sql[at] == '#') return true;
  if (sql.compare(at, 2, "--") != 0) return false;
  return at + 2 == sql.size() || isBlank(sql[at + 2]) || std::iscntrl(static_cast<unsigned char>(sql[at + 2]));
}

constexpr std::string_view delimiterCommand = "DELIMITER ";

bool startsDelimiterCommand(std::string_view sql, std::size_t at) {
  if (sql.size() - at < delimiterCommand.size()) return false;
  return std::ranges::equal(sql.substr(at, delimiterCommand.size()), delimiterCommand,
                            [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// The end (one past the closing quote) of the quoted text starting at `at`:
// a doubled quote stands for itself, and in '…' and "…" so does a quote
// behind a backslash. An unclosed quote runs to the end.
std::size_t quotedEnd(std::string_view sql, std::size_t at) {
  const char quote = sql[at];
  std::size_t i = at + 1;
  while (i < sql.size()) {
    if (sql[i] == '\\' && quote != '`') {
      i += 2;
    } else if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return sql.size();
}

// The statement as an error names it: its first line, cut at 80 characters.
std::string excerpt(std::string_view statement) {
  std::string line(statement.substr(0, statement.find('\n')));
  if (line.size() > 80) line = line.substr(0, 77) + "...";
  return line;
}

std::string stays(int version) { return "; the database stays at version " + std::to_string(version); }

// One migration: its statements and its version row in one transaction.
//
// MariaDB commits DDL (ALTER, CREATE, DROP, RENAME) implicitly, before and
// after the statement, and no transaction can hold it. So with DDL the
// transaction covers the DML and the version row only, and a failure undoes
// the work since the last DDL statement, not the DDL itself: every migration
// must stay safe to run again (IF EXISTS, IF NOT EXISTS, ALTERs guarded by a
// look at information_schema). autocommit is off for the session, so after
// an implicit commit the next statements open a new transaction of their own
// instead of committing one by one; the pool's reset turns it on again.
std::expected<void, std::string> apply(Session& session, const Migration& m, int current) {
  const auto failed = [&](const std::string& what, const Error& e) {
    if (session.inTransaction()) (void)session.rollback();
    return std::unexpected("migration " + std::string(m.name) + " failed " + what + ": " + e.message + stays(current));
  };
  const std::vector<std::string> statements = splitStatements(m.sql);
  if (auto begun = session.begin(); !begun) return failed("to begin", begun.error());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (auto done = session.exec(statements[i], {}); !done) {
      return failed("at statement " + std::to_string(i + 1) + " of " + std::to_string(statements.size()) + " (" +
                        excerpt(statements[i]) + ")",
                    done.error());
    }
  }
  const std::vector<Value> row{int64_t{m.version}, std::string(m.name)};
  if (auto recorded = session.exec("INSERT INTO schema_version (version, name) VALUES (?, ?)", row); !recorded) {
    return failed("recording its version", recorded.error());
  }
  if (auto committed = session.commit(); !committed) return failed("at its commit", committed.error());
  return {};
}

}  // namespace

std::span<const Migration> builtInMigrations() { return builtInMigrationList; }

int newestVersion(std::span<const Migration> migrations) {
  int newest = 0;
  for (const Migration& m : migrations) newest = std::max(newest, m.version);
  return newest;
}

std::vector<std::string> splitStatements(std::string_view sql) {
  std::vector<std::string> statements;
  std::string current;
  bool meaningful = false;  // current holds more than blanks and comments
  const auto finish = [&] {
    if (meaningful) statements.push_back(trimmed(current));
    current.clear();
    meaningful = false;
  };
  std::string delimiter = ";";
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (!meaningful && (i == 0 || sql[i - 1] == '\n') && startsDelimiterCommand(sql, i)) {
      // "DELIMITER //" as the mariadb client reads it, for bodies (BEGIN … END) holding ";".
      const std::size_t end = std::min(sql.find('\n', i), sql.size());
      const std::string next = trimmed(sql.substr(i + delimiterCommand.size(), end - i - delimiterCommand.size()));
      if (!next.empty()) delimiter = next;
      current.clear();
      i = end;
    } else if (c == '\'' || c == '"' || c == '`') {
      const std::size_t end = quotedEnd(sql, i);
      current.append(sql.substr(i, end - i));
      meaningful = true;
      i = end;
    } else if (startsLineComment(sql, i)) {
      i = std::min(sql.find('\n', i), sql.size());
    } else if (sql.compare(i, 2, "/*") == 0) {
      // Kept: "/*! … */" is run by the server, and a plain one does no harm.
      const std::size_t close = sql.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? sql.size() : close + 2;
      if (sql.compare(i, 3, "/*!") == 0) meaningful = true;
      current.append(sql.substr(i, end - i));
      i = end;
    } else if (sql.compare(i, delimiter.size(), delimiter) == 0) {
      finish();
      i += delimiter.size();
    } else {
      if (!isBlank(c)) meaningful = true;
      current.push_back(c);
      ++i;
    }
  }
  finish();
  return statements;
}

std::expected<int, Error> databaseVersion(Pool& pool) {
  auto result = pool.query("SELECT IFNULL(MAX(version), 0) FROM schema_version", {}, Delivery::Text);
  if (!result) {
    if (result.error().code == noSuchTable) return 0;
    return std::unexpected(result.error());
  }
  const std::string text = result->rows.empty() ? "0" : std::get<std::string>(result->rows[0][0]);
  int version = 0;
  std::from_chars(text.data(), text.data() + text.size(), version);
  return version;
}

std::optional<std::string> versionWarning(Pool& pool, std::span<const Migration> migrations) {
  const int newest = newestVersion(migrations);
  auto found = databaseVersion(pool);
  if (!found) return "cannot read the database's version (schema_version): " + found.error().message;
  const std::string versions =
      "the database is at version " + std::to_string(*found) + ", this tmrd at " + std::to_string(newest);
  if (*found < newest) return versions + ": stop the service, back up and run `tmrd migrate`";
  if (*found > newest) return versions + ": the database was upgraded by a newer tmrd; install that one";
  return std::nullopt;
}

std::expected<int, std::string> migrate(Pool& pool, std::span<const Migration> migrations,
                                        const std::function<void(const Migration&)>& applied) {
  const int newest = newestVersion(migrations);
  auto found = databaseVersion(pool);
  if (!found) return std::unexpected("cannot read the database's version: " + found.error().message);
  int current = *found;
  if (current > newest) {
    return std::unexpected("the database is at version " + std::to_string(current) + ", newer than this tmrd (" +
                           std::to_string(newest) + "); install the newer tmrd");
  }

  Session session(pool);
  if (auto made = session.exec(createVersionTable, {}); !made) {
    return std::unexpected("cannot create schema_version: " + made.error().message);
  }
  if (auto off = session.exec("SET SESSION autocommit = 0", {}); !off) {
    return std::unexpected("cannot turn autocommit off: " + off.error().message);
  }
  std::vector<const Migration*> ordered;
  for (const Migration& m : migrations) ordered.push_back(&m);
  std::ranges::stable_sort(ordered, {}, [](const Migration* m) { return m->version; });
  for (const Migration* m : ordered) {
    if (m->version <= current) continue;
    if (auto done = apply(session, *m, current); !done) return std::unexpected(done.error());
    current = m->version;
    applied(*m);
  }
  return current;
}

}  // namespace db
