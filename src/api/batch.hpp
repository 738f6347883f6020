#pragma once
// Configured batches: a tree of catalogue statements run in one transaction,
// children once per row of their parent, values resolved from shared values,
// parent rows, siblings and earlier results.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/session.hpp"
#include "http/context.hpp"

namespace api {

// POST /authdata/ExecDataByConfig
void ExecDataByConfig(http::Context& c);

// Levels of children a batch may nest.
constexpr int maxBatchDepth = 32;

// What one batch run shares: the common values, the top-level nodes and the session.
struct BatchRun {
  nlohmann::json& common;
  nlohmann::json& topNodes;
  db::Session& session;
  int depth = 0;  // levels of children being run
};

// Runs one node (and its children where its type allows); the list it hands back, if any.
std::expected<std::optional<nlohmann::json>, std::string> ExecDataParam(nlohmann::json& node, BatchRun& run,
                                                                        const nlohmann::json* parentRow,
                                                                        const nlohmann::json* siblings);

// The value a parameter named `name` of `parammaps` resolves to.
std::string resolveValue(const nlohmann::json& parammaps, const std::string& name, const BatchRun& run,
                         const nlohmann::json* parentRow, const nlohmann::json* siblings);

// A reference "@X.K" looked up in a list of results ({"resultname", "resultmaps"}); literals pass.
std::string getParamValue(const nlohmann::json& parammaps, const std::string& name, const nlohmann::json& results);
// A reference "@X.K" looked up as column K of the parent row; nothing when absent.
std::optional<std::string> getParamValue_(const nlohmann::json& parammaps, const std::string& name,
                                          const nlohmann::json& parentRow);
// The text form of a result value: texts, integers, doubles as 1.5E+00; others empty.
std::string interfacetostring(const nlohmann::json& value);

}  // namespace api
