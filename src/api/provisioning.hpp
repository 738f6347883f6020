#pragma once
// A further farm's database created from the schema script kept in sql_new,
// and a small echo endpoint.
#include <string>
#include <vector>

#include "core/context_fwd.hpp"
#include "http/context.hpp"

namespace api {

// POST /authdata/Testpartitions
void Testpartitions(core::AppContext& ctx, http::Context& c);
// POST /authdata/testdata
void TestData(core::AppContext& ctx, http::Context& c);

// The pieces of a script cut at every ";", blank pieces left out.
std::vector<std::string> scriptPieces(const std::string& script);

}  // namespace api
