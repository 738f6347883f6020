#pragma once
// Running one statement on one connection, in either delivery.
#include <span>
#include <string_view>

#include "db/pool.hpp"

namespace db {

// Log every statement to standard output (ShowXormlog).
void setStatementLog(bool on);

// A statement run many times on one connection (Repeated::Yes) is prepared
// once and kept with the connection until it goes back to the pool.
enum class Repeated { No, Yes };

// Text delivery applies to statements without parameters; with parameters the
// statement is always prepared (typed), as the client protocol does. AllText
// delivery gives text in both cases.
// Every result the statement returns is read to its end (a CALL returns several),
// so the connection is always ready for the next command.
std::expected<ResultSet, Error> runQuery(Connection& connection, std::string_view sql, std::span<const Value> params,
                                         Delivery delivery, Repeated repeated = Repeated::No);
// The same, streaming the first result's rows into a sink instead of keeping them.
std::expected<void, Error> runQuery(Connection& connection, std::string_view sql, std::span<const Value> params,
                                    Delivery delivery, RowSink& sink, Repeated repeated = Repeated::No);
std::expected<ExecResult, Error> runExec(Connection& connection, std::string_view sql, std::span<const Value> params,
                                         Repeated repeated = Repeated::No);
// A statement without parameters or results (BEGIN, COMMIT, ROLLBACK).
std::expected<void, Error> runCommand(Connection& connection, std::string_view sql);

// Letters, digits and "_", not starting with a digit: the only identifiers
// ever written into SQL from outside, and always back-quoted.
bool isPlainIdentifier(std::string_view text);
std::string quoteIdentifier(std::string_view plainIdentifier);

}  // namespace db
