#pragma once
// Configured batches: a tree of catalogue statements run in one transaction,
// children once per row of their parent, values resolved from shared values,
// parent rows, siblings and earlier results.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/context_fwd.hpp"
#include "db/session.hpp"
#include "endpoint/failure.hpp"
#include "endpoint/pipeline.hpp"

namespace api {

// POST /authdata/ExecDataByConfig
endpoint::Result ExecDataByConfig(endpoint::Request& r);

// Levels of children a batch may nest.
constexpr int maxBatchDepth = 32;

// Where the value of a parameter may come from. Results are read from the
// result lists (sibling entries, top-level nodes), never from the parameter
// tree being resolved.
struct Scope {
  const nlohmann::json& common;
  const nlohmann::json& topNodes;
  const nlohmann::json* parentRow = nullptr;  // child nodes only
  const nlohmann::json* siblings = nullptr;   // child nodes only
};

// The text a "parammaps" member (null when absent) binds. First match wins,
// also when the matched value is empty: a common reference, a column of the
// parent row, a sibling's result, a top-level node's result; else empty.
std::string resolveValue(const nlohmann::json* member, const Scope& scope);

// The text form of a result value: texts, integers, doubles as 1.5E+00; others empty.
std::string interfacetostring(const nlohmann::json& value);

// What one batch run shares: the context, the session and the work done so far.
struct BatchRun {
  core::AppContext& ctx;
  nlohmann::json& common;
  nlohmann::json& topNodes;
  db::Session& session;    // the batch's transaction
  db::Session& reads;      // query nodes: outside the transaction, they see committed data only
  int depth = 0;           // levels of children being run
  int64_t statements = 0;  // statements run so far, against [server] MaxBatchStatements
};

// Runs one node (and its children where its type allows); the list it hands back, if any.
std::expected<std::optional<nlohmann::json>, endpoint::Failure> ExecDataParam(nlohmann::json& node, BatchRun& run,
                                                                              const nlohmann::json* parentRow,
                                                                              const nlohmann::json* siblings);

}  // namespace api
