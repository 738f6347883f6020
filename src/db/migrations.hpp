#pragma once
// Upgrades of the database's layout: the numbered steps of db/migrations/,
// built into the executable, and the table schema_version recording which of
// them a database has been through. Every step changes the layout around the
// data; none drops a farm's rows.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace db {

struct Migration {
  int version = 0;        // NNNN of the file's name
  std::string_view name;  // the file's name without ".sql", e.g. "0001_downloadedplan_tmrtname"
  std::string_view sql;   // its statements, separated by ";"
};

// The migrations of db/migrations/ as this executable was built, by version.
std::span<const Migration> builtInMigrations();
// The highest version of the list (0 when it is empty).
int newestVersion(std::span<const Migration> migrations);

// The statements of a migration's text, split at the ";" outside quotes,
// back-quoted names and comments; line comments are left out, and so are
// pieces holding nothing but blanks and comments. A line "DELIMITER //"
// changes the separator, as in the mariadb client.
std::vector<std::string> splitStatements(std::string_view sql);

// MAX(version) of schema_version; 0 when the table is missing or empty (a
// database made before versions were kept). Changes nothing.
std::expected<int, Error> databaseVersion(Pool& pool);

// What the server says at start about a database at another version than
// `migrations` lead to (nothing when it is at the newest): below, that
// `tmrd migrate` brings it up; above, that a newer tmrd is installed there.
std::optional<std::string> versionWarning(Pool& pool, std::span<const Migration> migrations);

// Brings the database up to the newest of `migrations`: creates
// schema_version when missing, then applies every migration above the
// database's version in order, each with its version row, calling `applied`
// after each commit. Returns the version the database is at. A database
// above the newest is refused untouched; a failing statement ends the run at
// the last migration that went through. The error is a whole sentence.
std::expected<int, std::string> migrate(Pool& pool, std::span<const Migration> migrations,
                                        const std::function<void(const Migration&)>& applied);

}  // namespace db
